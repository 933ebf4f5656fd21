/*
 * Tests the APE decoders: frames with a flipped byte become silence of their length, the error is
 * reported once and at the right read, seeks and block ranges interact with that damage, and block
 * ranges give their sizes and clamped seeks. They also check 24-bit stereo files at level 5000 in
 * both stage arithmetics, the file extensions the entry points accept, and which decoder class a
 * file's version selects.
 */
#include <gtest/gtest.h>

#include "ape/ape_compress.h"
#include "ape/ape_legacy.h"
#include "ape/ape_text.h"
#include "ape/ape_unpacker.h"
#include "tests/ape/ape_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using apetest::Signal;

constexpr int64_t kFrame = 73728;  // blocks per frame at levels 1000 to 3000

// Keeps the source PCM next to its damaged encoding, so tests can compare decoded frames with the
// originals.
struct Damaged {
    Bytes source;
    Bytes file;
    // Bytes per block: bits / 8 * channels, for example 4 for 16-bit stereo.
    int64_t align;
};

// A five-frame file (level 2000) with one byte of its third frame flipped.
Damaged DamagedFile(int bits, int channels) {
    Damaged d;
    d.align = bits / 8 * channels;
    // 4 * kFrame + 1000 blocks give four full frames and a fifth of 1000 blocks.
    d.source = apetest::MakePcm(Signal::Sine, bits, channels, 44100, 4 * kFrame + 1000);
    ApeError e = ApeError::Undefined;
    d.file = apetest::Encode(d.source, apetest::Format(bits, channels, 44100), 2000, &e);
    EXPECT_EQ(e, ApeError::Success);
    // The seek table starts at 52 + 24, and its third 4-byte entry (index 2) is the file offset of
    // the third frame.
    const uint32_t third = ApeGetLe32(&d.file[52 + 24 + 8]);
    // The flipped byte lies 300 bytes into the third frame.
    d.file[third + 300] ^= 0x10;
    return d;
}

// A damaged frame becomes silence of its length; the frames around it are intact, and the
// read that met it says so.
TEST(ApeUnpacker, ReplacesADamagedFrameWithSilenceOfItsLength) {
    for (auto [bits, channels] : {std::pair{16, 2}, std::pair{8, 1}, std::pair{24, 2}}) {
        const Damaged d = DamagedFile(bits, channels);
        ApeError e = ApeError::Undefined;
        auto unpacker = apetest::OpenInMemory(d.file, &e);
        ASSERT_TRUE(unpacker);
        // The source is read in steps of 5000 blocks.
        const apetest::Decoded out = apetest::ReadToEnd(*unpacker, 5000);
        ASSERT_EQ(out.pcm.size(), d.source.size()) << bits;
        EXPECT_EQ(out.firstError, ApeError::FrameCrcMismatch) << bits;
        // The read that hands out the silence's first block reports the damage, once.
        EXPECT_EQ(out.callsWithErrors, 1) << bits;
        // The error is reported by the read holding frame 2's first block: 147456 / 5000 = 29
        // reads, so that read starts at block 145000.
        EXPECT_EQ(out.firstErrorBlock, 2 * kFrame / 5000 * 5000) << bits;
        const size_t frameBytes = size_t(kFrame * d.align);
        for (size_t f = 0; f < 5; ++f) {
            // The fifth frame is shorter, so its end is clamped to the output size.
            const size_t from = f * frameBytes, to = std::min(out.pcm.size(), from + frameBytes);
            const bool same = std::equal(out.pcm.begin() + long(from), out.pcm.begin() + long(to), d.source.begin() + long(from));
            EXPECT_EQ(same, f != 2) << bits << " frame " << f;
        }
        // Unsigned 8-bit silence is 128, and wider samples use 0.
        const uint8_t silence = bits == 8 ? 128 : 0;
        EXPECT_TRUE(std::all_of(out.pcm.begin() + long(2 * frameBytes), out.pcm.begin() + long(3 * frameBytes),
                                [&](uint8_t b) { return b == silence; }))
            << bits;
    }
}

// Reading in small steps leaves silence owed to the damaged frame when the FIFO is full; a
// seek must not hand that silence out at the new position.
TEST(ApeUnpacker, ASeekForgetsSilenceOwedToADamagedFrame) {
    const Damaged d = DamagedFile(16, 2);
    ApeError e = ApeError::Undefined;
    auto unpacker = apetest::OpenInMemory(d.file, &e);
    ASSERT_TRUE(unpacker);
    Bytes chunk(size_t(100 * d.align));
    int64_t got = 0;
    ApeError r = ApeError::Success;
    // 100-block reads, at most 5000 of them, cover more than the five frames, so the loop stops at
    // the damaged frame's error.
    for (int i = 0; i < 5000 && r == ApeError::Success; ++i) r = unpacker->ReadBlocks(chunk.data(), 100, &got);
    ASSERT_EQ(r, ApeError::FrameCrcMismatch);
    ASSERT_EQ(unpacker->SeekToBlock(10), ApeError::Success);
    Bytes again(size_t(kFrame * d.align));
    ASSERT_EQ(unpacker->ReadBlocks(again.data(), kFrame, &got), ApeError::Success);
    ASSERT_EQ(got, kFrame);
    // Block 10 must come from the source, with no owed silence before it.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), d.source.begin() + 10 * d.align));
}

// A seek, or a block range, that starts inside the damaged frame hands out the rest of its
// silence, and the first read after it says so; one past the frame reads clean.
TEST(ApeUnpacker, ReportsADamagedFrameAfterASeekIntoIt) {
    const Damaged d = DamagedFile(16, 2);
    // The positions are the damaged frame's first block, one inside it, its last block, and the
    // first block of the next frame.
    for (int64_t at : {2 * kFrame, 2 * kFrame + 500, 3 * kFrame - 1, 3 * kFrame}) {
        const bool inside = at < 3 * kFrame;
        ApeError e = ApeError::Undefined;
        auto unpacker = apetest::OpenInMemory(d.file, &e);
        ASSERT_TRUE(unpacker);
        ASSERT_EQ(unpacker->SeekToBlock(at), ApeError::Success) << at;
        const apetest::Decoded out = apetest::ReadToEnd(*unpacker, 5000);
        ASSERT_EQ(out.pcm.size(), d.source.size() - size_t(at * d.align)) << at;
        EXPECT_EQ(out.callsWithErrors, inside ? 1 : 0) << at;
        // The block index counts from where reading began, so a seek into the frame reports at
        // block 0.
        EXPECT_EQ(out.firstErrorBlock, inside ? 0 : -1) << at;
        // The same positions opened as a block range (start at, no end) must give identical PCM
        // and the same number of error reports.
        auto ranged = apetest::OpenInMemory(d.file, &e, at, -1);
        ASSERT_TRUE(ranged);
        const apetest::Decoded part = apetest::ReadToEnd(*ranged, 5000);
        EXPECT_EQ(part.callsWithErrors, inside ? 1 : 0) << at;
        EXPECT_TRUE(part.pcm == out.pcm) << at;
    }
}

TEST(ApeUnpacker, DecodesABlockRange) {
    const auto source = apetest::MakePcm(Signal::Noise, 16, 2, 44100, 100000);
    ApeError e = ApeError::Undefined;
    const Bytes file = apetest::Encode(source, apetest::Format(16, 2, 44100), 3000, &e);
    // The range covers blocks 1000 up to 5000, so 4000 blocks.
    auto unpacker = apetest::OpenInMemory(file, &e, 1000, 5000);
    ASSERT_TRUE(unpacker);
    EXPECT_EQ(unpacker->QueryInfo(ApeInfoId::RangeBlocks), 4000);
    // 4000 * 1000 / 44100 rounds down to 90 ms.
    EXPECT_EQ(unpacker->QueryInfo(ApeInfoId::RangeLengthMs), 4000 * 1000 / 44100);
    EXPECT_EQ(unpacker->QueryInfo(ApeInfoId::WavHeaderBytes), 44);
    EXPECT_EQ(unpacker->QueryInfo(ApeInfoId::WavTerminatingBytes), 0);
    uint8_t header[44];
    ASSERT_EQ(unpacker->QueryInfo(ApeInfoId::WavHeaderData, 44, header), 0);
    // The created WAV header describes only the range: its data size at offset 40 is 4000 blocks
    // of 4 bytes.
    EXPECT_EQ(ApeGetLe32(header + 40), 4000u * 4);
    EXPECT_GT(unpacker->QueryInfo(ApeInfoId::RangeAverageBitrate), 0);
    const apetest::Decoded out = apetest::ReadToEnd(*unpacker, 1500);
    ASSERT_EQ(out.pcm.size(), 4000u * 4);
    EXPECT_TRUE(std::equal(out.pcm.begin(), out.pcm.end(), source.begin() + 1000 * 4));
    // Seeks beyond either end land on the range's last or first block.
    int64_t got = 0;
    uint8_t block[4];
    ASSERT_EQ(unpacker->SeekToBlock(1000000), ApeError::Success);
    // A seek past the end lands on the range's last block, 3999, which is source block 4999.
    EXPECT_EQ(unpacker->QueryInfo(ApeInfoId::CurrentBlock), 3999);
    ASSERT_EQ(unpacker->ReadBlocks(block, 1, &got), ApeError::Success);
    EXPECT_TRUE(std::equal(block, block + 4, source.begin() + 4999 * 4));
    ASSERT_EQ(unpacker->SeekToBlock(-5), ApeError::Success);
    ASSERT_EQ(unpacker->ReadBlocks(block, 1, &got), ApeError::Success);
    EXPECT_TRUE(std::equal(block, block + 4, source.begin() + 1000 * 4));
}

// Stereo 24-bit level 5000 files of other encoders keep the stage in 32 bits: a frame that
// fails one way is decoded again the other way.
TEST(ApeUnpacker, DecodesBothStageArithmeticsOfStereo24BitLevel5000) {
    const auto source = apetest::MakePcm(Signal::Noise, 24, 2, 44100, 5000);
    for (bool narrow : {false, true}) {
        ApeMemoryStream stream;
        ApePacker packer;
        // The narrow flag switches the packer to the 32-bit stage, so both kinds of file are
        // produced and decoded.
        packer.UseNarrowStage(narrow);
        ASSERT_EQ(packer.BeginStream(&stream, apetest::Format(24, 2, 44100), int64_t(source.size()), 5000, nullptr, -1),
                  ApeError::Success);
        ASSERT_EQ(packer.PutBytes(source.data(), int64_t(source.size())), ApeError::Success);
        ASSERT_EQ(packer.EndFile(nullptr, 0, 0), ApeError::Success);
        ApeError e = ApeError::Undefined;
        auto unpacker = apetest::OpenInMemory(stream.Bytes(), &e);
        ASSERT_TRUE(unpacker);
        const apetest::Decoded out = apetest::ReadToEnd(*unpacker);
        EXPECT_EQ(out.callsWithErrors, 0) << narrow;
        EXPECT_TRUE(out.pcm == source) << narrow;
    }
}

TEST(ApeEntryPoints, RecogniseTheirExtensions) {
    testsupport::ScratchDir dir;
    const auto pcm = apetest::MakePcm(Signal::Sine, 16, 1, 8000, 100);
    ApeError e = ApeError::Undefined;
    const Bytes file = apetest::Encode(pcm, apetest::Format(16, 1, 8000), 1000, &e);
    struct Row {
        const char* name;
        ApeError expected;
    };
    // Extensions are matched without regard to case; ".ape.bak", no extension and ".wav" are
    // refused even with valid content.
    for (const Row& r : {Row{"a.APE", ApeError::Success}, Row{"b.Mac", ApeError::Success},
                         Row{"c.ape.bak", ApeError::BadInputFile}, Row{"noextension", ApeError::BadInputFile},
                         Row{"d.wav", ApeError::BadInputFile}}) {
        apetest::WriteFile(dir / r.name, file);
        ApeError error = ApeError::Undefined;
        auto unpacker = OpenApeUnpacker(Utf8ToWideAlloc((dir / r.name).string()), &error);
        EXPECT_EQ(error, r.expected) << r.name;
        EXPECT_EQ(unpacker != nullptr, r.expected == ApeError::Success) << r.name;
    }
    // 5000 'x' bytes behind an accepted extension are still refused as input.
    apetest::WriteFile(dir / "notape.ape", Bytes(5000, 'x'));
    EXPECT_EQ(OpenApeUnpacker(Utf8ToWideAlloc((dir / "notape.ape").string()), &e), nullptr);
    EXPECT_EQ(e, ApeError::BadInputFile);
    EXPECT_EQ(OpenApeUnpacker(Utf8ToWideAlloc((dir / "missing.ape").string()), &e), nullptr);
    EXPECT_EQ(e, ApeError::BadInputFile);
    // An empty path is a bad parameter rather than a bad file.
    EXPECT_EQ(OpenApeUnpacker(L"", &e), nullptr);
    EXPECT_EQ(e, ApeError::BadParameter);
}

TEST(ApeEntryPoints, PickTheDecoderByVersion) {
    // An old-layout header of version 3920 and a current file of 3990.
    Bytes old = {'M', 'A', 'C', ' '};
    // 100 zeroed bytes after the magic hold the old layout; version 3920 at offset 4 selects the
    // legacy decoder, while the encoder's 3990 selects ApeUnpacker.
    old.resize(32 + 4 + 64, 0);
    ApePutLe16(&old[4], 3920);
    ApePutLe16(&old[6], 2000);
    ApePutLe16(&old[8], kApeFlagCreateWavHeader | kApeFlagCrc);
    ApePutLe16(&old[10], 2);
    ApePutLe32(&old[12], 44100);
    ApePutLe32(&old[24], 1);
    ApePutLe32(&old[28], 10);
    ApePutLe32(&old[32], 36);
    ApeError e = ApeError::Undefined;
    auto legacy = apetest::OpenInMemory(old, &e);
    ASSERT_TRUE(legacy) << int(e);
    EXPECT_NE(dynamic_cast<ApeLegacyUnpacker*>(legacy.get()), nullptr);
    const Bytes current = apetest::Encode(apetest::MakePcm(Signal::Sine, 16, 2, 44100, 10), apetest::Format(16, 2, 44100), 1000, &e);
    auto unpacker = apetest::OpenInMemory(current, &e);
    ASSERT_TRUE(unpacker);
    EXPECT_NE(dynamic_cast<ApeUnpacker*>(unpacker.get()), nullptr);
    // A non-zero error on entry only releases the stream info.
    e = ApeError::ReadFailed;
    auto info = std::make_unique<ApeStreamInfo>(&e, std::make_unique<ApeMemoryStream>(current));
    // The ApeStreamInfo constructor also wrote to e, so it is set again before the call sees it on
    // entry.
    e = ApeError::ReadFailed;
    EXPECT_EQ(CreateApeUnpacker(std::move(info), -1, -1, &e), nullptr);
    EXPECT_EQ(e, ApeError::ReadFailed);
}

}  // namespace
