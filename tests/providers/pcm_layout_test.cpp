/*
 * Checks the conversion between planar sample blocks, one byte array per channel, and interleaved
 * PCM byte streams in both directions. A parameterised round trip packs random blocks with
 * PackInterleavedPcm and widens 24-in-32 streams with ExpandPcm24To32. It then feeds the bytes to
 * DeinterleavePcm through a PcmByteQueue in awkward chunks, and also rebuilds the block in one
 * call with BlockFromInterleaved, expecting the original bytes back each way. The plain tests pin
 * the edge cases: refused layouts, the sign of 24-bit samples, whole-frame consumption from the
 * queue, unsigned 8-bit data and Int32ToPlanes on 32-bit codec samples.
 */
#include "providers/pcm_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// One sample layout under test: its container and valid bits as a wave format states them, whether
// samples are integers or floating point, and the name used in generated test names.
struct Width {
    const char* name;
    uint16_t container;
    uint16_t valid;
    bool integer;
    int packedBytes;  // bytes per sample in the interleaved stream
};

// Seven layouts. s24in32 and s24packed both pack to 3 bytes per sample but keep 4 and 3 bytes per
// sample in their planes, so they take different paths.
const Width kWidths[] = {
    {"u8", 8, 8, true, 1},          {"s16", 16, 16, true, 2}, {"s24in32", 32, 24, true, 3},
    {"s24packed", 24, 24, true, 3}, {"s32", 32, 32, true, 4}, {"float", 32, 32, false, 4},
    {"double", 64, 64, false, 8},
};

// MakeWaveFormat sets only the container width, so the valid bits are written afterwards; for
// s24in32 this gives a 32-bit container with 24 valid bits, the one layout the round trip widens.
WAVEFORMATEXTENSIBLE FormatOf(const Width& w, int channels) {
    WAVEFORMATEXTENSIBLE f = MakeWaveFormat(44100, static_cast<uint16_t>(channels), w.container, w.integer);
    f.validBitsPerSample = w.valid;
    return f;
}

// A block of `frames` random samples in the width's in-program form.
KoSoundDataPtr RandomBlock(const Width& w, int channels, int frames, std::mt19937& rng) {
    // Plane bytes per sample follow the container, not the packed size: s24in32 keeps 4 bytes here
    // while its stream uses 3.
    const int bytes = w.container / 8;
    KoSoundDataPtr b = CreateSampleBuffer(frames, channels, bytes);
    for (int c = 0; c < channels; ++c) {
        uint8_t* p = b->planes[c].get();
        for (int i = 0; i < frames * bytes; ++i) p[i] = static_cast<uint8_t>(rng());
        // A 24-in-32 sample's top byte must repeat the sign of byte 2, because packing drops that
        // byte and widening rebuilds it from the sign; random top bytes would not survive the
        // round trip. Example: byte 2 of 0x9A has its top bit set, so byte 3 becomes 0xFF.
        if (w.container == 32 && w.valid == 24) {
            for (int i = 0; i < frames; ++i) p[i * 4 + 3] = (p[i * 4 + 2] & 0x80) ? 0xFF : 0x00;
        }
    }
    // The buffer holds no frames until frameCount is set, as EmptyBlockPacksToAnEmptyArray shows,
    // so this marks every generated frame as in use.
    b->frameCount = frames;
    return b;
}

// Splits the bytes into chunks whose sizes cycle through values that cut frames apart.
void QueueInPieces(PcmByteQueue& q, const uint8_t* data, size_t size) {
    // Sizes cycle through the table by k modulo its nine entries. Most are not multiples of any
    // frame size, so frames and even single samples are split across queued chunks, and the last
    // chunk is cut to what is left.
    static const size_t kPieces[] = {1, 5, 7, 2, 64, 3, 11, 1000, 13};
    size_t at = 0;
    for (size_t k = 0; at < size; ++k) {
        const size_t n = std::min(kPieces[k % std::size(kPieces)], size - at);
        q.PushCopy(data + at, n);
        at += n;
    }
}

// The parameters are one layout and one channel count.
class PcmRoundTrip : public ::testing::TestWithParam<std::tuple<Width, int>> {};

TEST_P(PcmRoundTrip, PackThenDeinterleaveGivesTheSameSamples) {
    const auto [w, channels] = GetParam();
    // A seed fixed per combination makes every failure reproducible; for s16 with 2 channels it is
    // 2 * 131 + 16 = 278.
    std::mt19937 rng(channels * 131 + w.container);
    const WAVEFORMATEXTENSIBLE format = FormatOf(w, channels);
    // 301 frames is 8 * 37 + 5, so the 37-frame reading blocks below end with a short block of 5
    // frames.
    const int frames = 301;
    KoSoundDataPtr source = RandomBlock(w, channels, frames, rng);

    PcmArray packed;
    size_t packedSize = 0;
    ASSERT_TRUE(PackInterleavedPcm(*source, packed, format, &packedSize));
    // The packed size is frames × channels × packed bytes; for s24in32 in stereo that is 301 × 2 ×
    // 3 = 1806 bytes.
    ASSERT_EQ(packedSize, static_cast<size_t>(frames) * channels * w.packedBytes);
    // Interleaved: frame after frame, channel 0 first, the low bytes of each sample.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            ASSERT_EQ(std::memcmp(packed.get() + (static_cast<size_t>(i) * channels + c) * w.packedBytes,
                                  source->planes[c].get() + static_cast<size_t>(i) * (w.container / 8),
                                  w.packedBytes),
                      0)
                << "frame " << i << " channel " << c;

    // The way back: a 24-in-32 stream is widened first, as the decoders do.
    WAVEFORMATEXTENSIBLE streamFormat = format;
    std::vector<uint8_t> stream(packed.get(), packed.get() + packedSize);
    // ExpandPcm24To32 works in place, so the vector is first grown to 4 bytes per sample to give
    // the widened samples room.
    if (w.container == 32 && w.valid == 24) {
        stream.resize(static_cast<size_t>(frames) * channels * 4);
        ExpandPcm24To32(stream.data(), frames, format);
    }
    PcmByteQueue queue;
    QueueInPieces(queue, stream.data(), stream.size());

    std::vector<std::vector<uint8_t>> planes(channels);
    const int bytes = w.container / 8;
    // Each pass takes whole frames from the queue. The stream holds only whole frames, so the
    // queue drains, and ASSERT_GT on frameCount stops the loop if a call ever consumes nothing.
    while (queue.Size() > 0) {
        // Each reading block holds at most 37 frames, so the 301 frames come back as eight full
        // blocks and one of 5.
        KoSoundDataPtr block = CreateSampleBufferForFormat(37, streamFormat);
        DeinterleavePcm(queue, block, streamFormat);
        ASSERT_TRUE(block->valid);
        ASSERT_GT(block->frameCount, 0);
        for (int c = 0; c < channels; ++c)
            planes[c].insert(planes[c].end(), block->planes[c].get(),
                             block->planes[c].get() + static_cast<size_t>(block->frameCount) * bytes);
    }
    // Joined in order, the blocks' planes must equal each source plane byte for byte, with no
    // extra frames.
    for (int c = 0; c < channels; ++c) {
        ASSERT_EQ(planes[c].size(), static_cast<size_t>(frames) * bytes);
        EXPECT_EQ(std::memcmp(planes[c].data(), source->planes[c].get(), planes[c].size()), 0)
            << "channel " << c;
    }

    // In one go from a buffer the caller keeps, as decoders with a buffer of their own do.
    KoSoundDataPtr whole = BlockFromInterleaved(stream.data(), frames, streamFormat);
    // BlockFromInterleaved returns a null pointer for input no block can hold, so the pointer is
    // checked before its fields.
    ASSERT_TRUE(whole);
    ASSERT_TRUE(whole->valid);
    ASSERT_EQ(whole->frameCount, frames);
    for (int c = 0; c < channels; ++c)
        EXPECT_EQ(std::memcmp(whole->planes[c].get(), source->planes[c].get(), static_cast<size_t>(frames) * bytes), 0)
            << "channel " << c;
}

// Seven layouts times channel counts 1 to 8 (Range excludes its end, 9) give 56 cases.
INSTANTIATE_TEST_SUITE_P(AllWidthsAndChannels, PcmRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kWidths), ::testing::Range(1, 9)),
                         [](const auto& info) {
                             // Names such as "s24packed_6ch" identify the failing case.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "ch";
                         });

WAVEFORMATEXTENSIBLE Stereo16() {
    return MakeWaveFormat(44100, 2, 16, true);
}

// The fresh buffer's frameCount is left untouched, so no frames are packed; the call still
// succeeds and overwrites the 99 with 0.
TEST(PcmLayout, EmptyBlockPacksToAnEmptyArray) {
    KoSoundDataPtr b = CreateSampleBuffer(16, 2, 2);
    PcmArray out;
    size_t size = 99;
    EXPECT_TRUE(PackInterleavedPcm(*b, out, Stereo16(), &size));
    EXPECT_EQ(size, 0u);
}

// Four layouts are refused: a 32-bit container with 16 valid bits, an altered subformat, 16-bit
// floating point and 9 channels. A refusal leaves the output array empty and the size at 0.
TEST(PcmLayout, RefusesLayoutsOutsideItsTable) {
    // 4 frames of 2 channels at 4 bytes per sample.
    KoSoundDataPtr b = CreateSampleBuffer(4, 2, 4);
    b->frameCount = 4;
    PcmArray out;
    size_t size = 99;
    WAVEFORMATEXTENSIBLE f = MakeWaveFormat(44100, 2, 32, true);
    f.validBitsPerSample = 16;  // a 32-bit container with 16 valid bits has no packing
    EXPECT_FALSE(PackInterleavedPcm(*b, out, f, &size));
    EXPECT_FALSE(out);
    EXPECT_EQ(size, 0u);
    f = MakeWaveFormat(44100, 2, 32, true);
    f.subFormat.data1 = 2;
    EXPECT_FALSE(PackInterleavedPcm(*b, out, f, &size));
    f = MakeWaveFormat(44100, 2, 16, false);  // 16-bit float
    EXPECT_FALSE(PackInterleavedPcm(*b, out, f, &size));
    // Nine channels, one more than the round trip ever uses.
    f = MakeWaveFormat(44100, 9, 32, true);
    EXPECT_FALSE(PackInterleavedPcm(*b, out, f, &size));
    // A block that claims more frames than its planes hold.
    b->frameCount = 9;  // the planes hold 8 (each is sized for the interleaved block)
    // A frameCount of 9 exceeds the 8 the planes hold, so packing is refused rather than reading
    // past them.
    EXPECT_FALSE(PackInterleavedPcm(*b, out, MakeWaveFormat(44100, 2, 32, true), &size));
}

TEST(PcmLayout, NarrowValidBitsDoNotShrinkTheOutput) {
    // 8 valid bits in a 16-bit container are still written as 2-byte samples.
    KoSoundDataPtr b = CreateSampleBuffer(3, 1, 2);
    b->frameCount = 3;
    WAVEFORMATEXTENSIBLE f = MakeWaveFormat(44100, 1, 16, true);
    f.validBitsPerSample = 8;
    PcmArray out;
    size_t size = 0;
    EXPECT_TRUE(PackInterleavedPcm(*b, out, f, &size));
    // 3 frames × 1 channel × 2 bytes = 6: the container sets the packed width, not the valid bits.
    EXPECT_EQ(size, 6u);
}

// -128 is stored little-endian as 80 FF FF FF; packing keeps the low three bytes, 80 FF FF, and
// drops the sign byte.
TEST(PcmLayout, TwentyFourBitSignHandling) {
    WAVEFORMATEXTENSIBLE f = MakeWaveFormat(44100, 1, 32, true);
    f.validBitsPerSample = 24;
    KoSoundDataPtr b = CreateSampleBuffer(1, 1, 4);
    const uint32_t minus128 = 0xFFFFFF80;
    std::memcpy(b->planes[0].get(), &minus128, 4);
    b->frameCount = 1;
    PcmArray out;
    size_t size = 0;
    ASSERT_TRUE(PackInterleavedPcm(*b, out, f, &size));
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xFF);

    // Nine bytes hold three packed samples. The array has 16 so that widening in place has the 12
    // bytes it needs, and the rest start as zero.
    uint8_t packed[16] = {0x80, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
    // Widening copies each sample's top bit into a new fourth byte: 80 FF FF becomes 0xFFFFFF80,
    // 00 00 80 becomes 0xFF800000 and FF FF 7F becomes 0x007FFFFF.
    ExpandPcm24To32(packed, 3, f);
    uint32_t widened[3];
    std::memcpy(widened, packed, sizeof widened);
    EXPECT_EQ(widened[0], 0xFFFFFF80u);
    EXPECT_EQ(widened[1], 0xFF800000u);
    EXPECT_EQ(widened[2], 0x007FFFFFu);

    uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // With 20 valid bits the format is no longer 24-in-32, so ExpandPcm24To32 leaves the buffer as
    // it is.
    f.validBitsPerSample = 20;
    ExpandPcm24To32(untouched, 2, f);
    EXPECT_EQ(untouched[3], 4);
    EXPECT_EQ(untouched[7], 8);
}

// 10000 bytes of stereo 16-bit make 2500 frames of 4 bytes. A 1024-frame block takes 4096 bytes
// and leaves 5904; a 4096-frame block then takes the remaining 1476 frames, exactly 5904 bytes.
TEST(PcmLayout, DeinterleaveTakesWholeFramesAndKeepsTheRest) {
    std::vector<uint8_t> bytes(10000, 0);
    PcmByteQueue q;
    q.PushCopy(bytes.data(), bytes.size());
    KoSoundDataPtr b = CreateSampleBufferForFormat(1024, Stereo16());
    DeinterleavePcm(q, b, Stereo16());
    EXPECT_EQ(b->frameCount, 1024);
    EXPECT_EQ(q.Size(), 5904u);
    KoSoundDataPtr c = CreateSampleBufferForFormat(4096, Stereo16());
    DeinterleavePcm(q, c, Stereo16());
    EXPECT_EQ(c->frameCount, 1476);
    EXPECT_EQ(q.Size(), 0u);
}

// The first chunk holds one whole frame and the second holds two, so reading three frames crosses
// the chunk boundary. Frame 2 starts 4 bytes into each 2-byte-per-sample plane, hence index 4.
TEST(PcmLayout, DeinterleaveCrossesChunksBetweenFrames) {
    const uint8_t first[4] = {1, 0, 2, 0};
    const uint8_t second[8] = {3, 0, 4, 0, 5, 0, 6, 0};
    PcmByteQueue q;
    q.PushCopy(first, 4);
    q.PushCopy(second, 8);
    KoSoundDataPtr b = CreateSampleBufferForFormat(10, Stereo16());
    DeinterleavePcm(q, b, Stereo16());
    ASSERT_EQ(b->frameCount, 3);
    EXPECT_EQ(b->planes[0][0], 1);
    EXPECT_EQ(b->planes[1][0], 2);
    EXPECT_EQ(b->planes[0][4], 5);
    EXPECT_EQ(b->planes[1][4], 6);
}

// Three bytes are less than one 4-byte frame. The stale frameCount of 7 is cleared to 0, the block
// stays valid and the bytes remain queued for the next call.
TEST(PcmLayout, PartialFrameStaysQueued) {
    const uint8_t three[3] = {1, 2, 3};
    PcmByteQueue q;
    q.PushCopy(three, 3);
    KoSoundDataPtr b = CreateSampleBufferForFormat(10, Stereo16());
    b->frameCount = 7;
    DeinterleavePcm(q, b, Stereo16());
    EXPECT_EQ(b->frameCount, 0);
    EXPECT_TRUE(b->valid);
    EXPECT_EQ(q.Size(), 3u);
}

// 8-bit PCM is unsigned, so 0x00 and 0xFF are copied unchanged rather than shifted.
TEST(PcmLayout, EightBitSamplesStayUnsigned) {
    const WAVEFORMATEXTENSIBLE f = MakeWaveFormat(8000, 1, 8, true);
    PcmArray data(new uint8_t[2]{0x00, 0xFF});
    KoSoundDataPtr b = CreateSampleBufferForFormat(4, f);
    DeinterleaveBuffer(data, 2, b, f);
    ASSERT_EQ(b->frameCount, 2);
    EXPECT_EQ(b->planes[0][0], 0x00);
    EXPECT_EQ(b->planes[0][1], 0xFF);
}

// Codec libraries' 32-bit samples into planes of every container width, interleaved or one
// channel's own array: each sample's low bytes (8-bit: offset to unsigned), whatever lies in its
// upper bits, also past the vector loops' eight-frame steps.
TEST(PcmLayout, Int32SamplesTakeTheirLowBytes) {
    std::mt19937 rng(7);
    // 37 = 4 × 8 + 5, so five frames remain after the last full step.
    constexpr size_t kFrames = 37;
    for (int bytes = 1; bytes <= 4; ++bytes) {
        for (int channels = 1; channels <= kMaxChannels; ++channels) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(channels) + " channels");
            std::vector<int32_t> samples(kFrames * channels);
            for (int32_t& v : samples) v = static_cast<int32_t>(rng());
            // Edge values: -1 has every bit set, and 0x7FFF and 0x8000 sit on either side of the
            // 16-bit sign bit, so the conversion must keep the low bytes rather than clamp.
            samples[0] = -1;
            samples[1 % samples.size()] = 0x7FFF;
            samples[2 % samples.size()] = 0x8000;
            // The planes start as 0xEE, so any byte left unwritten shows up as a mismatch.
            std::vector<std::vector<uint8_t>> planes(channels, std::vector<uint8_t>(kFrames * bytes, 0xEE));
            std::vector<uint8_t*> at;
            for (auto& p : planes) at.push_back(p.data());
            ASSERT_TRUE(Int32ToPlanes(samples.data(), channels, at.data(), kFrames, bytes));
            for (size_t i = 0; i < kFrames; ++i)
                for (int c = 0; c < channels; ++c) {
                    // The expected bytes are the sample's low bytes, plus 128 when one byte is
                    // kept. For example, -1 at one byte is 0xFFFFFFFF + 128, which wraps to 0x7F,
                    // and 0x8000 at two bytes gives 00 80.
                    const auto v = static_cast<uint32_t>(samples[i * channels + c]) + (bytes == 1 ? 128 : 0);
                    for (int b = 0; b < bytes; ++b)
                        ASSERT_EQ(planes[c][i * bytes + b], static_cast<uint8_t>(v >> (8 * b)))
                            << "frame " << i << " channel " << c << " byte " << b;
                }
        }
    }
    int32_t sample = 1;
    uint8_t byte = 0;
    uint8_t* plane = &byte;
    // Eight bytes per sample and nine channels are both refused, and the untouched byte shows that
    // nothing was written first.
    EXPECT_FALSE(Int32ToPlanes(&sample, 1, &plane, 1, 8));
    EXPECT_FALSE(Int32ToPlanes(&sample, 9, &plane, 1, 2));
    EXPECT_EQ(byte, 0);
}

// Negative frame counts and nine channels give no block at all, while an unknown subformat gives a
// block marked invalid.
TEST(PcmLayout, BlockFromInterleavedRefusesWhatNoBlockHolds) {
    const int16_t samples[4] = {1, 2, 3, 4};
    EXPECT_EQ(BlockFromInterleaved(samples, -1, Stereo16()), nullptr);
    WAVEFORMATEXTENSIBLE f = Stereo16();
    f.channels = 9;
    f.blockAlign = 18;
    EXPECT_EQ(BlockFromInterleaved(samples, 1, f), nullptr);
    f = Stereo16();
    f.subFormat.data1 = 2;
    const KoSoundDataPtr b = BlockFromInterleaved(samples, 2, f);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->valid);
}

// An unknown subformat, or a block align that differs from channels × bytes per sample, marks the
// block invalid and leaves both its frameCount and the queue alone. Nine channels with a matching
// align instead give a valid empty block, still consuming nothing.
TEST(PcmLayout, UnknownLayoutsConsumeNothing) {
    std::vector<uint8_t> bytes(64, 0);
    PcmByteQueue q;
    q.PushCopy(bytes.data(), bytes.size());

    WAVEFORMATEXTENSIBLE f = Stereo16();
    f.subFormat.data1 = 2;
    KoSoundDataPtr b = CreateSampleBufferForFormat(8, Stereo16());
    b->frameCount = 5;
    DeinterleavePcm(q, b, f);
    EXPECT_FALSE(b->valid);
    EXPECT_EQ(b->frameCount, 5);
    EXPECT_EQ(q.Size(), 64u);

    // A block align larger or smaller than a frame would read the wrong bytes.
    f = Stereo16();
    f.blockAlign = 2;
    b = CreateSampleBufferForFormat(8, Stereo16());
    DeinterleavePcm(q, b, f);
    EXPECT_FALSE(b->valid);
    EXPECT_EQ(q.Size(), 64u);

    f = Stereo16();
    f.channels = 9;
    f.blockAlign = 18;
    b = CreateSampleBufferForFormat(8, Stereo16());
    DeinterleavePcm(q, b, f);
    EXPECT_TRUE(b->valid);
    EXPECT_EQ(b->frameCount, 0);
    EXPECT_EQ(q.Size(), 64u);
}

}  // namespace
