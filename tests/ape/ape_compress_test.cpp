/*
 * Tests the APE encoder against the layout it writes: descriptor and header fields, seek table
 * sizes, MD5, frame bytes for silence, handling of partial blocks, empty input and refused
 * formats. apetest::Encode and the packer's BeginStream/PutBytes/EndFile sequence produce the
 * files, and ApeDescriptor::Parse and ApeHeader::Parse read them back. Where ffmpeg is installed,
 * files are also decoded by it and compared with the source PCM bit for bit.
 */
#include "ape/ape_compress.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ape/ape_text.h"
#include "tests/ape/ape_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using apetest::Signal;

// The frame data starts after the descriptor, header, seek table and stored WAV header; in the
// first test that is 52 + 24 + 12 + 0 = 88 bytes.
Bytes FrameData(const Bytes& file) {
    const ApeDescriptor d = ApeDescriptor::Parse(file.data());
    const size_t start = d.descriptorBytes + d.headerBytes + d.seekTableBytes + d.wavHeaderBytes;
    return Bytes(file.begin() + long(start), file.begin() + long(start + d.frameDataBytes));
}

TEST(ApePacker, WritesTheCurrentHeadersSeekTableAndMd5) {
    // 2 * 73728 + 5 blocks make two full frames and a final frame of 5 blocks, so the seek table
    // holds 3 entries of 4 bytes.
    const auto pcm = apetest::MakePcm(Signal::Sine, 16, 2, 48000, 2 * 73728 + 5);
    ApeError e = ApeError::Undefined;
    const Bytes file = apetest::Encode(pcm, apetest::Format(16, 2, 48000), 1000, &e);
    ASSERT_EQ(e, ApeError::Success);
    ASSERT_GT(file.size(), 88u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "MAC ");
    const ApeDescriptor d = ApeDescriptor::Parse(file.data());
    EXPECT_EQ(d.version, 3990);
    // The 16-bit word after the version must be zero.
    EXPECT_EQ(ApeGetLe16(&file[6]), 0) << "padding";
    EXPECT_EQ(d.descriptorBytes, 52u);
    EXPECT_EQ(d.headerBytes, 24u);
    EXPECT_EQ(d.seekTableBytes, 12u);
    EXPECT_EQ(d.wavHeaderBytes, 0u);
    EXPECT_EQ(d.terminatingBytes, 0u);
    EXPECT_EQ(d.frameDataBytesHigh, 0u);
    EXPECT_EQ(int64_t(d.frameDataBytes), int64_t(file.size()) - 52 - 24 - 12);
    EXPECT_EQ(apetest::RecomputeMd5(file), d.md5);
    const ApeHeader h = ApeHeader::Parse(&file[52]);
    EXPECT_EQ(h.compressionLevel, 1000);
    // No source WAV header is passed, so the file is marked to have one created on decoding;
    // compare the next test, where a stored header leaves the flags at 0.
    EXPECT_EQ(h.formatFlags, kApeFlagCreateWavHeader);
    EXPECT_EQ(h.blocksPerFrame, 73728u);
    EXPECT_EQ(h.finalFrameBlocks, 5u);
    EXPECT_EQ(h.totalFrames, 3u);
    EXPECT_EQ(h.bitsPerSample, 16);
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.sampleRate, 48000u);
    // The seek table starts right after the descriptor and header at 52 + 24 = 76, so its first
    // entry is 76 + 12 = 88, and the later entries must grow.
    EXPECT_EQ(ApeGetLe32(&file[76]), 88u) << "the first frame follows the seek table";
    EXPECT_LT(ApeGetLe32(&file[80]), ApeGetLe32(&file[84]));
}

TEST(ApePacker, StoresTheSourceWavHeaderAndTerminatingDataUnderTheMd5) {
    const auto pcm = apetest::MakePcm(Signal::Noise, 16, 1, 22050, 1000);
    // The WAV header is 44 filler bytes, and the tail is five bytes of which EndFile is told that
    // 3 are terminating data.
    const Bytes wavHeader(44, 0x57), tail = {9, 8, 7, 6, 5};
    ApeMemoryStream stream;
    auto packer = CreateApePacker();
    ASSERT_EQ(packer->BeginStream(&stream, apetest::Format(16, 1, 22050), int64_t(pcm.size()), 2000, wavHeader.data(), 44),
              ApeError::Success);
    ASSERT_EQ(packer->PutBytes(pcm.data(), int64_t(pcm.size())), ApeError::Success);
    ASSERT_EQ(packer->EndFile(tail.data(), 5, 3), ApeError::Success);
    const Bytes& file = stream.Bytes();
    const ApeDescriptor d = ApeDescriptor::Parse(file.data());
    EXPECT_EQ(d.wavHeaderBytes, 44u);
    EXPECT_EQ(d.terminatingBytes, 3u);
    EXPECT_EQ(ApeHeader::Parse(&file[52]).formatFlags, 0);
    // All five tail bytes end the file, while the descriptor counts 3, and the recomputed MD5 must
    // still match.
    EXPECT_EQ(Bytes(file.end() - 5, file.end()), tail);
    EXPECT_EQ(apetest::RecomputeMd5(file), d.md5);
}

TEST(ApePacker, SizesTheSeekTableForAnUnknownLengthByWhatTheFormatCanHold) {
    const auto pcm = apetest::MakePcm(Signal::Sine, 16, 2, 44100, 1000);
    ApeError e = ApeError::Undefined;
    // A length of -1 means unknown, so the seek table is sized for the longest PCM a WAV header
    // can describe.
    const Bytes file = apetest::Encode(pcm, apetest::Format(16, 2, 44100), 3000, &e, -1);
    ASSERT_EQ(e, ApeError::Success);
    // At 4 bytes per 16-bit stereo block, the block count is divided by 73728 and rounded up:
    // 14564 entries, or 58256 bytes of seek table.
    const int64_t entries = (kApeMaxWavDataBytes / 4 + 73727) / 73728;
    EXPECT_EQ(entries, 14564);
    EXPECT_EQ(ApeDescriptor::Parse(file.data()).seekTableBytes, 4 * entries);
    if (testsupport::HaveProgram("ffmpeg")) {
        EXPECT_TRUE(apetest::FfmpegDecodesTo(file, 16, pcm));
    }
}

TEST(ApePacker, EncodesAFullFrameAsSoonAsItsBytesArrive) {
    // 73728 blocks of 16-bit stereo are 294912 bytes, exactly one frame at level 1000.
    const auto pcm = apetest::MakePcm(Signal::Noise, 16, 2, 44100, 73728);
    ApeMemoryStream stream;
    auto packer = CreateApePacker();
    ASSERT_EQ(packer->BeginStream(&stream, apetest::Format(16, 2, 44100), int64_t(pcm.size()), 1000, nullptr, -1),
              ApeError::Success);
    const int64_t headers = stream.Size();
    ASSERT_EQ(packer->PutBytes(pcm.data(), int64_t(pcm.size())), ApeError::Success);
    EXPECT_GT(stream.Size(), headers + 100000) << "the frame is written before EndFile";
    // Once the frame is written, the whole input's worth of buffer is free again.
    EXPECT_EQ(packer->FreeBufferBytes(), int64_t(pcm.size()));
    ASSERT_EQ(packer->EndFile(nullptr, 0, 0), ApeError::Success);
    EXPECT_EQ(ApeHeader::Parse(&stream.Bytes()[52]).totalFrames, 1u);
    EXPECT_EQ(ApeHeader::Parse(&stream.Bytes()[52]).finalFrameBlocks, 73728u);
}

// A silent 16-bit stereo frame: the CRC word with its codes flag, the codes (both channels
// zero, side zero) and the range coder's five closing bytes 00 01 00 00 00, as 32-bit
// little-endian words.
TEST(ApePacker, CodesASilentFrameAsItsCodesAlone) {
    const Bytes pcm(1000 * 4, 0);
    ApeError e = ApeError::Undefined;
    const Bytes file = apetest::Encode(pcm, apetest::Format(16, 2, 44100), 3000, &e);
    ASSERT_EQ(e, ApeError::Success);
    // The high bit flags the codes word, and the finished CRC is shifted right by one to make room
    // for it.
    const uint32_t crcWord = 0x80000000u | (~ApeCrc32Update(0xFFFFFFFF, pcm.data(), pcm.size()) >> 1);
    Bytes expected(16, 0);
    ApePutLe32(&expected[0], crcWord);
    ApePutLe32(&expected[4], kApeSecondChannelZero | kApeFirstChannelZero | kApeSideZero);
    // The third word holds the range coder's closing bytes; the fourth stays zero from Bytes(16,
    // 0).
    ApePutLe32(&expected[8], 0x00010000);
    EXPECT_EQ(FrameData(file), expected);
    if (testsupport::HaveProgram("ffmpeg")) {
        EXPECT_TRUE(apetest::FfmpegDecodesTo(file, 16, pcm));
    }
}

TEST(ApePacker, CodesEightBitSilenceValueByValue) {
    // 128 is silence for unsigned 8-bit samples; 500 stereo blocks are 1000 bytes.
    const Bytes pcm(500 * 2, 128);
    ApeError e = ApeError::Undefined;
    const Bytes file = apetest::Encode(pcm, apetest::Format(8, 2, 8000), 2000, &e);
    ASSERT_EQ(e, ApeError::Success);
    const Bytes frame = FrameData(file);
    // Unlike 16-bit silence, this frame has no codes word and is longer than the 16-byte short
    // form.
    EXPECT_EQ(ApeGetLe32(frame.data()) & 0x80000000u, 0u) << "no codes word";
    EXPECT_GT(frame.size(), 16u);
    if (testsupport::HaveProgram("ffmpeg")) {
        EXPECT_TRUE(apetest::FfmpegDecodesTo(file, 8, pcm));
    }
}

TEST(ApePacker, DropsAPartialBlockAtTheEnd) {
    auto pcm = apetest::MakePcm(Signal::Sine, 16, 2, 44100, 1000);
    const Bytes whole = pcm;
    // Three bytes are less than one 4-byte block, so they cannot form a sample.
    pcm.insert(pcm.end(), {1, 2, 3});
    ApeMemoryStream stream;
    // A concrete ApePacker is used here because DroppedBytes is checked below.
    ApePacker packer;
    ASSERT_EQ(packer.BeginStream(&stream, apetest::Format(16, 2, 44100), int64_t(pcm.size()), 2000, nullptr, -1),
              ApeError::Success);
    ASSERT_EQ(packer.PutBytes(pcm.data(), int64_t(pcm.size())), ApeError::Success);
    ASSERT_EQ(packer.EndFile(nullptr, 0, 0), ApeError::Success);
    EXPECT_EQ(packer.DroppedBytes(), 3);
    const ApeHeader h = ApeHeader::Parse(&stream.Bytes()[52]);
    EXPECT_EQ(h.totalFrames, 1u);
    EXPECT_EQ(h.finalFrameBlocks, 1000u);
    if (testsupport::HaveProgram("ffmpeg")) {
        // ffmpeg must decode the file to the source without the three dropped bytes.
        EXPECT_TRUE(apetest::FfmpegDecodesTo(stream.Bytes(), 16, whole));
    }
}

TEST(ApePacker, WritesAnEmptySourceAsAFileWithoutFrames) {
    ApeError e = ApeError::Undefined;
    const Bytes file = apetest::Encode({}, apetest::Format(16, 2, 44100), 2000, &e);
    ASSERT_EQ(e, ApeError::Success);
    // Only the 52-byte descriptor and 24-byte header remain: there is no seek table and no frame.
    EXPECT_EQ(file.size(), 52u + 24u);
    ApeStreamInfo info(&e, std::make_unique<ApeMemoryStream>(file));
    ASSERT_EQ(e, ApeError::Success);
    EXPECT_EQ(info.QueryInfo(ApeInfoId::TotalFrames), 0);
    EXPECT_EQ(info.QueryInfo(ApeInfoId::TotalBlocks), 0);
    EXPECT_EQ(info.QueryInfo(ApeInfoId::LengthMs), 0);
}

TEST(ApePacker, RefusesWhatTheFormatCannotHold) {
    struct Row {
        const char* what;
        int bits, channels;
        int level;
        int64_t maxBytes;
        ApeError expected;
    };
    const Row rows[] = {
        {"three channels", 16, 3, 2000, 1000, ApeError::UnsupportedChannels},
        {"no channels", 16, 0, 2000, 1000, ApeError::UnsupportedChannels},
        {"12 bits", 12, 2, 2000, 1000, ApeError::UnsupportedBits},
        {"32 bits", 32, 2, 2000, 1000, ApeError::UnsupportedBits},
        {"unknown level", 16, 2, 3500, 1000, ApeError::BadParameter},
        {"more PCM than a WAV header can describe", 16, 2, 2000, kApeMaxWavDataBytes + 1, ApeError::BadParameter},
        {"the most a WAV header can describe", 16, 2, 2000, kApeMaxWavDataBytes, ApeError::Success},
    };
    testsupport::ScratchDir dir;
    // Each row reuses the same path, which is removed after every check so the next row starts
    // with no file.
    for (const Row& r : rows) {
        const auto path = dir / "out.ape";
        auto packer = CreateApePacker();
        EXPECT_EQ(packer->BeginFile(Utf8ToWideAlloc(path.string()), apetest::Format(r.bits, r.channels, 44100),
                                    r.maxBytes, r.level, nullptr, -1),
                  r.expected)
            << r.what;
        // A refused file is not left behind half-made.
        EXPECT_EQ(std::filesystem::exists(path), r.expected == ApeError::Success) << r.what;
        std::filesystem::remove(path);
    }
    auto packer = CreateApePacker();
    // A folder that does not exist makes the output file impossible to create.
    EXPECT_EQ(packer->BeginFile(Utf8ToWideAlloc((dir / "missing" / "x.ape").string()), apetest::Format(16, 2, 44100),
                                100, 2000, nullptr, -1),
              ApeError::CannotCreateOutput);
    // After the failed BeginFile the packer counts as not begun, so writing, ending and taking a
    // buffer all fail.
    EXPECT_EQ(packer->PutBytes("ab", 2), ApeError::OutOfMemory) << "not begun";
    EXPECT_EQ(packer->EndFile(nullptr, 0, 0), ApeError::OutOfMemory) << "not begun";
    int64_t room = 0;
    EXPECT_EQ(packer->AcquireBuffer(&room), nullptr);
}

TEST(ApePacker, RefusesMoreFramesThanAnnouncedAndASecondShortFrame) {
    const auto pcm = apetest::MakePcm(Signal::Sine, 16, 2, 44100, 2 * 73728);
    ApeMemoryStream stream;
    auto packer = CreateApePacker();
    // The announced 73728 * 4 bytes are exactly one frame, so the seek table has one entry and a
    // second frame cannot be indexed.
    ASSERT_EQ(packer->BeginStream(&stream, apetest::Format(16, 2, 44100), 73728 * 4, 1000, nullptr, -1),
              ApeError::Success);
    EXPECT_EQ(packer->PutBytes(pcm.data(), int64_t(pcm.size())), ApeError::SeekTableFull);

    ApeMemoryStream other;
    ApeFileWriter writer;
    // ApeFileWriter is driven frame by frame with an unknown length.
    ASSERT_EQ(writer.Begin(&other, apetest::Format(16, 2, 44100), -1, 1000, nullptr, -1), ApeError::Success);
    EXPECT_EQ(writer.EncodeFrame(pcm.data(), 400), ApeError::Success);
    // A 400-block frame is short, which is allowed only once: the second one is refused.
    EXPECT_EQ(writer.EncodeFrame(pcm.data(), 400), ApeError::Undefined);
}

// Random bytes taken as PCM, in every format and at every level, through the encoder
// and back through ffmpeg.
TEST(ApePacker, RandomPcmDecodesBitExactThroughFfmpeg) {
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    uint32_t seed = 1;
    // Five levels, three sample widths and two channel counts give 30 cases, each with its own
    // seed and a length of 3000 + seed * 17 blocks (3017 to 3510).
    for (int level : {1000, 2000, 3000, 4000, 5000})
        for (int bits : {8, 16, 24})
            for (int channels : {1, 2}) {
                const auto pcm = apetest::MakePcm(Signal::RandomBytes, bits, channels, 44100, 3000 + seed * 17, seed);
                ++seed;
                ApeError e = ApeError::Undefined;
                const Bytes file = apetest::Encode(pcm, apetest::Format(bits, channels, 44100), level, &e);
                ASSERT_EQ(e, ApeError::Success);
                EXPECT_TRUE(apetest::FfmpegDecodesTo(file, bits, pcm)) << level << " " << bits << " bits " << channels;
            }
}

}  // namespace
