/*
 * Tests parsing of stream info from encoded files, along with the checksum routines and the WAV
 * header helpers. TwoFrameFile encodes a fixed sine into memory. Most tests patch its bytes with
 * Put16 and Put32 at fixed offsets before opening it through OpenError or ApeStreamInfo.
 * LegacyFile instead builds old-layout files byte by byte. CountingStream wraps a memory stream to
 * measure how many bytes opening reads. The cases cover every query, junk and ID3v2 prefixes,
 * refusal of bad header fields, what the MD5 covers, and the old layout.
 */
#include "ape/ape_info.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ape/ape_checksum.h"
#include "ape/ape_compress.h"
#include "tests/ape/ape_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file of two frames at level 1000 (73728 + 100 blocks of 16-bit stereo), followed by
// `terminating` bytes of WAV terminating data.
Bytes TwoFrameFile(const Bytes& terminating = {}) {
    // At level 1000's 73728 blocks per frame, 73828 blocks give one full frame and a last frame of
    // 100 blocks: 295312 bytes of PCM.
    const auto pcm = apetest::MakePcm(apetest::Signal::Sine, 16, 2, 44100, 73828);
    ApeMemoryStream stream;
    auto packer = CreateApePacker();
    // These checks use EXPECT because ASSERT cannot return from a helper that returns a value; a
    // failure still fails the calling test.
    EXPECT_EQ(packer->BeginStream(&stream, apetest::Format(16, 2, 44100), int64_t(pcm.size()), 1000, nullptr, -1),
              ApeError::Success);
    EXPECT_EQ(packer->PutBytes(pcm.data(), int64_t(pcm.size())), ApeError::Success);
    EXPECT_EQ(packer->EndFile(terminating.data(), int64_t(terminating.size()), int64_t(terminating.size())),
              ApeError::Success);
    return stream.Bytes();
}

// Only the constructor's status is returned; the info object is thrown away.
ApeError OpenError(const Bytes& file) {
    ApeError e = ApeError::Undefined;
    ApeStreamInfo info(&e, std::make_unique<ApeMemoryStream>(file));
    return e;
}

void Put16(Bytes& b, size_t at, uint32_t v) {
    ApePutLe16(&b[at], v);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    ApePutLe32(&b[at], v);
}

TEST(ApeChecksums, MatchThePublishedTestVectors) {
    const std::string crcInput = "123456789";
    // The CRC starts from all ones and the result is inverted before it is compared with the fixed
    // check value for "123456789".
    EXPECT_EQ(~ApeCrc32Update(0xFFFFFFFF, reinterpret_cast<const uint8_t*>(crcInput.data()), crcInput.size()),
              0xCBF43926u);
    struct Row {
        std::string input;
        const char* digest;
    };
    const Row rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Row& row : rows) {
        Md5State md5;
        // Fed in uneven pieces, which must not change the digest.
        for (size_t at = 0; at < row.input.size(); at += 7)
            md5.Update(reinterpret_cast<const uint8_t*>(row.input.data()) + at, std::min<size_t>(7, row.input.size() - at));
        const auto digest = md5.Final();
        char hex[33];
        // Each byte becomes two lowercase hex digits. The size of 3 leaves room for snprintf's
        // terminator, which the next byte overwrites; the last terminator ends the 33-char string.
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(hex, row.digest) << row.input.substr(0, 20);
    }
}

TEST(ApeFormat, FillsTheCanonicalWavHeader) {
    ApeWaveFormat f;
    ASSERT_EQ(FillPcmWaveFormat(&f, 44100, 16, 2), ApeError::Success);
    // blockAlign 4 is 2 channels × 2 bytes, and 176400 is 44100 blocks × 4 bytes per second.
    EXPECT_EQ(f.blockAlign, 4);
    EXPECT_EQ(f.avgBytesPerSec, 176400u);
    uint8_t h[44];
    ASSERT_EQ(FillPcmWaveHeader(h, 1000, f, 0), ApeError::Success);
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    // The RIFF size of 1036 is the 1000 data bytes plus the 36 header bytes that follow the size
    // field, since no terminating bytes are given.
    EXPECT_EQ(ApeGetLe32(h + 4), 1036u);
    EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(ApeGetLe16(h + 20), 1);
    EXPECT_EQ(ApeGetLe32(h + 40), 1000u);
    // Sizes the 32-bit fields cannot hold are refused, not wrapped.
    EXPECT_EQ(FillPcmWaveHeader(h, int64_t{0xFFFFFFFF}, f, 0), ApeError::BadParameter);
}

TEST(ApeStreamInfo, AnswersEveryQueryOfAFile) {
    const Bytes terminating = {1, 2, 3, 4, 5, 6};
    const Bytes file = TwoFrameFile(terminating);
    ApeError e = ApeError::Undefined;
    ApeStreamInfo info(&e, std::make_unique<ApeMemoryStream>(file));
    ASSERT_EQ(e, ApeError::Success);
    const int64_t size = int64_t(file.size());
    const int64_t data = 73828 * 4;
    // seek1 is the file offset of the second frame, so each frame's byte count below is a
    // difference of seek offsets.
    const int64_t seek1 = info.QueryInfo(ApeInfoId::SeekByte, 1);
    struct Row {
        ApeInfoId id;
        int64_t value;
        int64_t expected;
    };
    // LengthMs 1674 is 73828 / 44100 s cut to whole milliseconds. DecompressedBitrate 1411 is
    // 44100 × 16 × 2 / 1000, also cut. SeekByte 0 is 84: a 52-byte descriptor, a 24-byte header
    // and 8 bytes of seek table for two frames. Frame index 2, index -1 and the unknown id 1021
    // give -1, while SeekByte 2 gives 0.
    const Row rows[] = {
        {ApeInfoId::FileVersion, 0, 3990},
        {ApeInfoId::CompressionLevel, 0, 1000},
        {ApeInfoId::FormatFlags, 0, kApeFlagCreateWavHeader},
        {ApeInfoId::SampleRate, 0, 44100},
        {ApeInfoId::BitsPerSample, 0, 16},
        {ApeInfoId::BytesPerSample, 0, 2},
        {ApeInfoId::Channels, 0, 2},
        {ApeInfoId::BlockAlign, 0, 4},
        {ApeInfoId::BlocksPerFrame, 0, 73728},
        {ApeInfoId::FinalFrameBlocks, 0, 100},
        {ApeInfoId::TotalFrames, 0, 2},
        {ApeInfoId::WavHeaderBytes, 0, 44},
        {ApeInfoId::WavTerminatingBytes, 0, 6},
        {ApeInfoId::WavDataBytes, 0, data},
        {ApeInfoId::WavTotalBytes, 0, 44 + data + 6},
        {ApeInfoId::ApeTotalBytes, 0, size},
        {ApeInfoId::TotalBlocks, 0, 73828},
        {ApeInfoId::LengthMs, 0, 1674},
        {ApeInfoId::AverageBitrate, 0, size * 8 / 1674},
        {ApeInfoId::DecompressedBitrate, 0, 1411},
        {ApeInfoId::SeekByte, 0, 52 + 24 + 8},
        {ApeInfoId::SeekByte, 2, 0},
        {ApeInfoId::SeekBit, 0, 0},
        {ApeInfoId::FrameBlocks, 0, 73728},
        {ApeInfoId::FrameBlocks, 1, 100},
        {ApeInfoId::FrameBlocks, 2, -1},
        {ApeInfoId::FrameBytes, 0, seek1 - 84},
        // The last frame ends where the WAV terminating data begins.
        {ApeInfoId::FrameBytes, 1, size - 6 - seek1},
        {ApeInfoId::FrameBytes, -1, -1},
        {ApeInfoId::FrameBitrate, 1, (size - 6 - seek1) * 8 / 2},
        {static_cast<ApeInfoId>(1021), 0, -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(info.QueryInfo(r.id, r.value), r.expected) << "id " << int(r.id) << " (" << r.value << ")";

    uint8_t header[44];
    // The size argument must cover the whole 44-byte header; one byte short returns -1 and fills
    // nothing checked here.
    EXPECT_EQ(info.QueryInfo(ApeInfoId::WavHeaderData, 43, header), -1);
    ASSERT_EQ(info.QueryInfo(ApeInfoId::WavHeaderData, 44, header), 0);
    EXPECT_EQ(ApeGetLe32(header + 40), uint32_t(data));
    // The rebuilt RIFF size counts the terminating bytes too: 295312 + 6 + 36.
    EXPECT_EQ(ApeGetLe32(header + 4), uint32_t(data + 6 + 36));
    uint8_t tail[6] = {};
    EXPECT_EQ(info.QueryInfo(ApeInfoId::WavTerminatingData, 5, tail), -1);
    ASSERT_EQ(info.QueryInfo(ApeInfoId::WavTerminatingData, 6, tail), 0);
    EXPECT_EQ(Bytes(tail, tail + 6), terminating);
    ApeWaveFormat f;
    ASSERT_EQ(info.QueryInfo(ApeInfoId::WaveFormat, 0, &f), 0);
    EXPECT_EQ(f.sampleRate, 44100u);
    EXPECT_EQ(f.blockAlign, 4);
}

TEST(ApeStreamInfo, SkipsAnId3v2TagAndItsZeroPadding) {
    const Bytes file = TwoFrameFile();
    const uint32_t tagSize = 200;  // syncsafe: 1 << 7 | 72
    // This is a 10-byte ID3v2 header: the magic, version 3, flags 0, then the 4-byte size.
    Bytes prefixed = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 72};
    prefixed.resize(10 + tagSize + 100, 0);  // tag body, then 100 zero bytes of padding
    prefixed[20] = 'T';
    prefixed.insert(prefixed.end(), file.begin(), file.end());
    ApeError e = ApeError::Undefined;
    ApeStreamInfo info(&e, std::make_unique<ApeMemoryStream>(prefixed));
    ASSERT_EQ(e, ApeError::Success);
    // The skipped prefix is 10 header bytes + 200 body bytes + 100 zero padding bytes = 310, which
    // moves the first frame from 84 to 394.
    EXPECT_EQ(info.Record().junkHeaderBytes, tagSize + 110);
    EXPECT_EQ(info.QueryInfo(ApeInfoId::SeekByte, 0), 84 + tagSize + 110);
}

TEST(ApeStreamInfo, LooksForTheIdentifierWithinOneMebibyte) {
    const Bytes file = TwoFrameFile();
    // Exactly 1048576 junk bytes before the identifier still open; one byte more is refused.
    for (size_t junk : {size_t{1048576}, size_t{1048577}}) {
        Bytes padded(junk, 'x');
        padded.insert(padded.end(), file.begin(), file.end());
        EXPECT_EQ(OpenError(padded), junk == 1048576 ? ApeError::Success : ApeError::BadInputFile) << junk;
    }
}

// A memory file that counts the bytes read from it.
class CountingStream final : public IApeStream {
public:
    // count_ points at the test's counter, which must outlive the stream; every successful Read
    // adds the bytes it got.
    CountingStream(Bytes bytes, int64_t* count) : file_(std::move(bytes)), count_(count) {}
    ApeError Open(const std::wstring& path, bool readOnly) override { return file_.Open(path, readOnly); }
    ApeError Close() override { return file_.Close(); }
    ApeError Read(void* buffer, size_t bytes, size_t* bytesRead) override {
        size_t got = 0;
        const ApeError e = file_.Read(buffer, bytes, &got);
        *count_ += int64_t(got);
        if (bytesRead) *bytesRead = got;
        return e;
    }
    ApeError Write(const void* buffer, size_t bytes, size_t* written) override {
        return file_.Write(buffer, bytes, written);
    }
    ApeError Seek(int64_t distance, ApeSeekOrigin origin) override { return file_.Seek(distance, origin); }
    ApeError Create(const std::wstring& path) override { return file_.Create(path); }
    ApeError Delete() override { return file_.Delete(); }
    ApeError Truncate() override { return file_.Truncate(); }
    int64_t Position() override { return file_.Position(); }
    int64_t Size() override { return file_.Size(); }
    ApeError CopyPath(std::wstring* path) override { return file_.CopyPath(path); }
    bool IsReadOnly() const override { return false; }

private:
    ApeMemoryStream file_;
    int64_t* count_;
};

TEST(ApeStreamInfo, ReadsLittleMoreThanTheBytesBeforeTheDescriptor) {
    const Bytes file = TwoFrameFile();
    // Junk before "MAC ", and an ID3v2 tag (200 bytes) with zero padding before it.
    struct Row {
        size_t junk;
        bool tagged;
        size_t padding;
    };
    const Row rows[] = {{0, false, 0},  {100, false, 0},  {5000, false, 0},  {300000, false, 0},
                        {0, true, 100}, {0, true, 70000}, {9000, true, 3000}};
    for (const Row& row : rows) {
        Bytes prefixed;
        if (row.tagged) {
            prefixed = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 72};
            prefixed.resize(10 + 200 + row.padding, 0);
            prefixed[20] = 'T';
        }
        // Junk goes after the tag and its padding. For the row {9000, true, 3000}, the descriptor
        // starts at 10 + 200 + 3000 + 9000 = 12210.
        prefixed.resize(prefixed.size() + row.junk, 'x');
        const size_t before = prefixed.size();
        prefixed.insert(prefixed.end(), file.begin(), file.end());
        int64_t read = 0;
        ApeError e = ApeError::Undefined;
        ApeStreamInfo info(&e, std::make_unique<CountingStream>(prefixed, &read));
        ASSERT_EQ(e, ApeError::Success) << row.junk << " " << row.padding;
        EXPECT_EQ(info.Record().junkHeaderBytes, int64_t(before));
        // The headers, the seek table and the tags at the end take a few hundred bytes.
        EXPECT_LE(read, 2 * int64_t(before) + 1024) << row.junk << " " << row.padding;
    }
}

TEST(ApeStreamInfo, AnId3v2TagFollowedOnlyByZerosEnds) {
    // The tag's size field says 10 bytes, and the file then holds only zeros up to 4 MiB, so the
    // search must stop with -1 rather than find an identifier.
    Bytes file = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10};
    file.resize(4 << 20, 0);
    ApeHeaderReader reader(nullptr);
    ApeMemoryStream stream(file);
    EXPECT_EQ(ApeHeaderReader(&stream).FindDescriptor(false), -1);
    EXPECT_EQ(OpenError(file), ApeError::BadInputFile);
}

TEST(ApeStreamInfo, SkipsALongerDescriptor) {
    Bytes file = TwoFrameFile();
    // Eight filler bytes go right after the 52-byte descriptor, and offset 8 records its new
    // length of 60. Both seek entries, now at 84 and 88, shift by 8 so they still point at the
    // frames; the first frame therefore starts at 92.
    file.insert(file.begin() + 52, 8, 0xEE);
    Put32(file, 8, 60);
    for (int frame = 0; frame < 2; ++frame) {
        const size_t at = 60 + 24 + 4 * size_t(frame);
        Put32(file, at, ApeGetLe32(&file[at]) + 8);
    }
    ApeError e = ApeError::Undefined;
    ApeStreamInfo info(&e, std::make_unique<ApeMemoryStream>(file));
    ASSERT_EQ(e, ApeError::Success);
    EXPECT_EQ(info.QueryInfo(ApeInfoId::CompressionLevel), 1000);
    EXPECT_EQ(info.QueryInfo(ApeInfoId::SeekByte, 0), 92);
}

TEST(ApeStreamInfo, ClampsTerminatingBytesTheFileDoesNotHold) {
    Bytes file = TwoFrameFile({1, 2, 3, 4, 5, 6});
    // Cutting 4 of the 6 terminating bytes leaves 2 in the file. The count is clamped to those 2,
    // and the MD5 is marked invalid while the open itself still succeeds.
    file.resize(file.size() - 4);
    ApeError e = ApeError::Undefined;
    ApeStreamInfo info(&e, std::make_unique<ApeMemoryStream>(file));
    ASSERT_EQ(e, ApeError::Success);
    EXPECT_EQ(info.QueryInfo(ApeInfoId::WavTerminatingBytes), 2);
    EXPECT_TRUE(info.Record().md5Invalid);
}

// Each header field outside what the format knows, or larger than the file, is refused at
// open instead of dividing by zero, allocating from the header or reading past a table.
TEST(ApeStreamInfo, RefusesFieldsOutsideTheFileAndTheKnownValues) {
    struct Row {
        const char* what;
        size_t at;
        int width;
        uint32_t value;
    };
    // Offsets 4 to 20 are descriptor fields: version, descriptor, header, seek table and WAV
    // header byte counts. Offsets from 52 lie in the 24-byte header that follows the 52-byte
    // descriptor.
    const Row rows[] = {
        {"version between old layouts", 4, 2, 3925},
        {"version between old decoders", 4, 2, 3895},
        {"version newer than known", 4, 2, 3991},
        {"descriptor shorter than 52", 8, 4, 40},
        {"header shorter than 24", 12, 4, 20},
        {"seek table shorter than the frames", 16, 4, 4},
        {"seek table larger than the file", 16, 4, 0x7FFFFFF0},
        {"WAV header larger than the file", 20, 4, 0x10000000},
        {"unknown level", 52, 2, 3500},
        {"level 0", 52, 2, 0},
        {"0 blocks per frame", 56, 4, 0},
        {"huge blocks per frame", 56, 4, 0x7FFFFFFF},
        {"12 bits", 68, 2, 12},
        {"32 bits", 68, 2, 32},
        {"no channels", 70, 2, 0},
        {"three channels", 70, 2, 3},
        {"rate 0", 72, 4, 0},
    };
    const Bytes file = TwoFrameFile();
    ASSERT_EQ(OpenError(file), ApeError::Success);
    // Each row patches one field of a fresh copy, so each refusal comes from that field alone.
    for (const Row& r : rows) {
        Bytes bad = file;
        if (r.width == 2)
            Put16(bad, r.at, r.value);
        else
            Put32(bad, r.at, r.value);
        EXPECT_EQ(OpenError(bad), ApeError::BadInputFile) << r.what;
    }
    // A last frame of no blocks, or of more than a frame holds: the header is damaged there, and
    // the file's blocks end before that frame (its decoder says so).
    for (const uint32_t final : {0u, 73729u, 0xFFFFFFFFu}) {
        Bytes bad = file;
        // Offset 60 holds the last frame's block count.
        Put32(bad, 60, final);
        ApeError e = ApeError::Undefined;
        ApeStreamInfo info(&e, std::make_unique<ApeMemoryStream>(bad));
        ASSERT_EQ(e, ApeError::Success) << final;
        EXPECT_TRUE(info.Record().finalFrameDamaged);
        // TotalBlocks drops to the one full frame of 73728 blocks, and the second frame reports no
        // blocks.
        EXPECT_EQ(info.QueryInfo(ApeInfoId::TotalBlocks), info.QueryInfo(ApeInfoId::BlocksPerFrame)) << final;
        EXPECT_EQ(info.QueryInfo(ApeInfoId::FrameBlocks, 1), 0) << final;
    }
    // The unpatched file is not flagged; the null error pointer here, as in check below, means the
    // status is not wanted.
    EXPECT_FALSE(ApeStreamInfo(nullptr, std::make_unique<ApeMemoryStream>(file)).Record().finalFrameDamaged);
}

// The MD5 signature covers the stored WAV header, the frames, the WAV terminating data, the header
// and the seek table: a change to any of them, or to the signature, gives a mismatch; a file
// whose encoder left no signature (all zeros) has none to check.
TEST(ApeStreamInfo, Md5SignatureOfTheFileBytes) {
    const Bytes file = TwoFrameFile({1, 2, 3, 4});
    const auto check = [](const Bytes& bytes) {
        return ApeStreamInfo(nullptr, std::make_unique<ApeMemoryStream>(bytes)).Md5Matches();
    };
    EXPECT_EQ(check(file), std::optional<bool>(true));
    struct Row {
        const char* what;
        size_t at;
    };
    // The seek table starts at 76, and offset 16 holds its byte count. Frames follow it directly
    // because SeekByte 0 showed no stored WAV header.
    const size_t seekTable = 52 + 24, frames = seekTable + ApeGetLe32(&file[16]);
    // Offset 40 lies inside the 16-byte signature at 36 to 51, and offset 74 lies inside the
    // sample rate at 72.
    for (const Row& r :
         {Row{"the signature", 40}, Row{"the header's sample rate", 74}, Row{"the seek table", seekTable + 5},
          Row{"the frames", frames + 100}, Row{"the terminating data", file.size() - 2}}) {
        Bytes changed = file;
        changed[r.at] ^= 0x01;
        EXPECT_EQ(check(changed), std::optional<bool>(false)) << r.what;
    }
    Bytes unsigned_ = file;
    // With all 16 signature bytes zeroed, Md5Matches has nothing to compare and gives nullopt.
    std::fill(unsigned_.begin() + 36, unsigned_.begin() + 52, 0);
    EXPECT_EQ(check(unsigned_), std::nullopt);
}

// Old-layout files: a 32-byte header and tables whose presence depends on flags and version.
Bytes LegacyFile(int version, int level, int flags, uint32_t frames, uint32_t seekCount, uint32_t wavHeaderBytes = 0) {
    // The 32-byte header holds the version at 4, level at 6, flags at 8, channels at 10, rate at
    // 12, WAV header bytes at 16 and the frame count at 24. The value 10 at 28 is why TotalBlocks
    // below is blocksPerFrame + 10 for two frames.
    Bytes b = {'M', 'A', 'C', ' '};
    b.resize(32);
    Put16(b, 4, uint32_t(version));
    Put16(b, 6, uint32_t(level));
    Put16(b, 8, uint32_t(flags));
    Put16(b, 10, 2);
    Put32(b, 12, 44100);
    Put32(b, 16, wavHeaderBytes);
    Put32(b, 20, 0);
    Put32(b, 24, frames);
    Put32(b, 28, 10);
    if (flags & kApeFlagPeakLevel) b.resize(b.size() + 4, 0);
    if (flags & kApeFlagSeekElements) {
        b.resize(b.size() + 4);
        Put32(b, b.size() - 4, seekCount);
    }
    // WAV header bytes are stored only when the flag is clear, capped at 64 so that a huge
    // declared size still builds a small file.
    if (!(flags & kApeFlagCreateWavHeader)) b.resize(b.size() + std::min<uint32_t>(wavHeaderBytes, 64), 0);
    // The tables as far as they fit in a small file (a huge count must be refused unread).
    const uint32_t stored = std::min<uint32_t>(seekCount, 16);
    const size_t table = b.size();
    // Versions up to 3800 get one extra byte per entry after the offsets, which is read as the
    // seek bit table. 256 zero bytes pad the end.
    b.resize(b.size() + 4 * stored + (version <= 3800 ? stored : 0) + 256, 0);
    // Entry i points 100 × i bytes past the end of the offsets.
    for (uint32_t i = 0; i < stored; ++i) Put32(b, table + 4 * i, uint32_t(table + 4 * stored + 100 * i));
    return b;
}

TEST(ApeStreamInfo, ReadsTheOldLayout) {
    struct Row {
        int version, level, flags;
        int64_t blocksPerFrame;
        int bits;
    };
    const Row rows[] = {
        {3800, 4000, 0x20, 73728, 16},  {3790, 4000, 0x20, 9216, 16}, {3950, 2000, 0x20, 294912, 16},
        {3900, 1000, 0x21, 73728, 8},   {3810, 3000, 0x28, 9216, 24}, {3920, 2000, 0x34, 73728, 16},
        {3320, 1000, 0x22, 9216, 16},
    };
    for (const Row& r : rows) {
        // Rows whose flags include 0x10 store a seek count of 3 for their 2 frames; all others
        // store 2.
        const Bytes file = LegacyFile(r.version, r.level, r.flags, 2, (r.flags & 0x10) ? 3 : 2);
        ApeError e = ApeError::Undefined;
        ApeStreamInfo info(&e, std::make_unique<ApeMemoryStream>(file));
        ASSERT_EQ(e, ApeError::Success) << r.version;
        EXPECT_EQ(info.QueryInfo(ApeInfoId::BlocksPerFrame), r.blocksPerFrame) << r.version;
        EXPECT_EQ(info.QueryInfo(ApeInfoId::BitsPerSample), r.bits) << r.version;
        EXPECT_EQ(info.QueryInfo(ApeInfoId::TotalBlocks), r.blocksPerFrame + 10) << r.version;
        EXPECT_EQ(info.QueryInfo(ApeInfoId::WavHeaderBytes), 44) << r.version;
        // Only versions up to 3800 keep a seek bit table, here with two entries.
        EXPECT_EQ(static_cast<int64_t>(info.Record().seekBitTable.size()), r.version <= 3800 ? 2 : 0);
    }
    // A stored WAV header is kept and handed out.
    ApeError e = ApeError::Undefined;
    ApeStreamInfo stored(&e, std::make_unique<ApeMemoryStream>(LegacyFile(3900, 2000, 0, 1, 1, 44)));
    ASSERT_EQ(e, ApeError::Success);
    EXPECT_EQ(stored.QueryInfo(ApeInfoId::WavHeaderBytes), 44);
    uint8_t header[44];
    EXPECT_EQ(stored.QueryInfo(ApeInfoId::WavHeaderData, 44, header), 0);
}

TEST(ApeStreamInfo, RefusesBadOldHeaders) {
    // These files are refused for zero frames, 3 frames with 2 seek entries, version 3895, level
    // 5000 before version 3950, a 0x10000000-byte WAV header, and a seek count of 0x20000000 whose
    // table must be refused without being read.
    EXPECT_EQ(OpenError(LegacyFile(3900, 2000, 0x20, 0, 0)), ApeError::BadInputFile) << "no frames";
    EXPECT_EQ(OpenError(LegacyFile(3900, 2000, 0x30, 3, 2)), ApeError::BadInputFile) << "short seek table";
    EXPECT_EQ(OpenError(LegacyFile(3895, 2000, 0x20, 1, 1)), ApeError::BadInputFile) << "unknown version";
    EXPECT_EQ(OpenError(LegacyFile(3920, 5000, 0x20, 1, 1)), ApeError::BadInputFile) << "level 5000 before 3950";
    EXPECT_EQ(OpenError(LegacyFile(3900, 2000, 0, 1, 1, 0x10000000)), ApeError::BadInputFile) << "WAV header";
    EXPECT_EQ(OpenError(LegacyFile(3900, 2000, 0x30, 1, 0x20000000)), ApeError::BadInputFile) << "huge seek table";
}

}  // namespace
