// The layout of a Monkey's Audio file and the object that opens one. Offsets inside the
// audio data count from the first byte of "MAC "; bytes before it (an ID3v2 tag, say)
// are the junk header.
//
// Current layout (versions 3980 and later): a 52-byte descriptor, a 24-byte header, the
// seek table (one 32-bit frame offset per entry), the source WAV header unless format
// flag 0x20 says it was not stored, the frames, the WAV terminating data, then tags.
// Old layout (below 3980): a 32-byte header, optional peak level and seek entry count,
// the WAV header, the seek table and, up to version 3800, a seek bit table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ape/ape_error.h"
#include "ape/ape_format.h"
#include "ape/ape_stream.h"
#include "ape/ape_tag.h"

enum ApeFormatFlags : uint16_t {
    kApeFlag8Bit = 0x1,
    kApeFlagCrc = 0x2,  // old layout: frames carry a 32-bit CRC
    kApeFlagPeakLevel = 0x4,
    kApeFlag24Bit = 0x8,
    kApeFlagSeekElements = 0x10,
    kApeFlagCreateWavHeader = 0x20,  // the WAV header is not stored; one is made on demand
};

// The newest file version this library knows, and the one its encoder writes.
inline constexpr int32_t kApeNewestVersion = 3990;
// The largest frame any known encoder writes (level 5000).
inline constexpr int64_t kApeMaxBlocksPerFrame = 1179648;

struct ApeDescriptor {
    static constexpr size_t kSize = 52;
    uint16_t version = 0;
    uint32_t descriptorBytes = 0;
    uint32_t headerBytes = 0;
    uint32_t seekTableBytes = 0;
    uint32_t wavHeaderBytes = 0;
    uint32_t frameDataBytes = 0;
    uint32_t frameDataBytesHigh = 0;
    uint32_t terminatingBytes = 0;
    std::array<uint8_t, 16> md5{};

    static ApeDescriptor Parse(const uint8_t* bytes);
    std::array<uint8_t, kSize> Serialise() const;
};

struct ApeHeader {
    static constexpr size_t kSize = 24;
    uint16_t compressionLevel = 0;
    uint16_t formatFlags = 0;
    uint32_t blocksPerFrame = 0;
    uint32_t finalFrameBlocks = 0;
    uint32_t totalFrames = 0;
    uint16_t bitsPerSample = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;

    static ApeHeader Parse(const uint8_t* bytes);
    std::array<uint8_t, kSize> Serialise() const;
};

// What the header reader learnt of a file. Sizes are 64-bit.
struct ApeStreamRecord {
    int32_t fileVersion = 0;
    int32_t compressionLevel = 0;
    int32_t formatFlags = 0;
    int64_t totalFrames = 0;
    int64_t blocksPerFrame = 0;
    int64_t finalFrameBlocks = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t bytesPerSample = 0;
    int32_t blockAlign = 0;
    int64_t wavHeaderBytes = 0;
    int64_t wavDataBytes = 0;
    int64_t wavTerminatingBytes = 0;
    int64_t wavTotalBytes = 0;
    int64_t apeTotalBytes = 0;
    int64_t totalBlocks = 0;
    int64_t lengthMs = 0;
    int64_t averageBitrate = 0;
    int64_t decompressedBitrate = 0;
    int64_t junkHeaderBytes = 0;
    int64_t seekEntryCount = 0;
    bool md5Invalid = false;
    // The header states a last frame of no blocks or of more than a frame: the file's blocks
    // end before that frame, whose length is not known.
    bool finalFrameDamaged = false;
    std::vector<uint32_t> seekByteTable;
    std::vector<uint8_t> seekBitTable;  // old layout up to version 3800
    std::vector<uint8_t> wavHeaderData;
    std::vector<uint8_t> descriptor;  // the 52 descriptor bytes (current layout)
};

// The questions a file, and a decoder of it, answer.
enum class ApeInfoId : int32_t {
    FileVersion = 1000,
    CompressionLevel = 1001,
    FormatFlags = 1002,
    SampleRate = 1003,
    BitsPerSample = 1004,
    BytesPerSample = 1005,
    Channels = 1006,
    BlockAlign = 1007,
    BlocksPerFrame = 1008,
    FinalFrameBlocks = 1009,
    TotalFrames = 1010,
    WavHeaderBytes = 1011,
    WavTerminatingBytes = 1012,
    WavDataBytes = 1013,
    WavTotalBytes = 1014,
    ApeTotalBytes = 1015,
    TotalBlocks = 1016,
    LengthMs = 1017,
    AverageBitrate = 1018,
    FrameBitrate = 1019,  // (frame)
    DecompressedBitrate = 1020,
    SeekBit = 1022,             // (frame)
    SeekByte = 1023,            // (frame)
    WavHeaderData = 1024,       // (buffer bytes, buffer)
    WavTerminatingData = 1025,  // (buffer bytes, buffer)
    WaveFormat = 1026,          // (0, ApeWaveFormat*)
    FrameBytes = 1028,          // (frame)
    FrameBlocks = 1029,         // (frame)
    // Answered by decoders (their range):
    CurrentBlock = 2000,
    CurrentMs = 2001,
    RangeBlocks = 2002,
    RangeLengthMs = 2003,
    CurrentBitrate = 2004,
    RangeAverageBitrate = 2005,
    RangeEndBlock = 2006,  // the file's block after the range
};

// Reads the headers of a stream into a record, checking every field against the file's
// size and the values the format knows.
class ApeHeaderReader {
public:
    explicit ApeHeaderReader(IApeStream* stream) : stream_(stream) {}
    // Success, NoStream, or Undefined for anything that is not a readable file.
    ApeError Analyze(ApeStreamRecord* record);
    // The offset of "MAC " (the junk header bytes), or -1. With `seek` the stream is left
    // there, else where it was.
    int64_t FindDescriptor(bool seek);

private:
    // Where in a piece of the file the searched bytes begin, or -1.
    using PieceSearch = int64_t (*)(const uint8_t* piece, size_t bytes);
    // The offset where `search` first finds its bytes in the `most` bytes from `start`, read
    // in growing pieces; -1 when they are not there.
    int64_t SearchForward(int64_t start, int64_t most, PieceSearch search);
    ApeError ReadCurrent(ApeStreamRecord* record);
    ApeError ReadLegacy(ApeStreamRecord* record);
    bool ReadExactly(void* buffer, size_t bytes);

    IApeStream* stream_;
};

// True for the versions the library decodes: up to 3890, 3900 to 3920, 3930 to 3990.
bool IsKnownApeVersion(int32_t version);

// An open Monkey's Audio file: its stream, its tags and its header record.
class ApeStreamInfo {
public:
    // Opens the file (read/write, read-only when that fails) and analyses it; BadInputFile
    // when either fails. `tags` replaces the file's own tag set (an image link's, say).
    ApeStreamInfo(ApeError* error, const std::wstring& path, std::unique_ptr<IApeTagSet> tags = nullptr);
    // The same on a stream it takes over.
    ApeStreamInfo(ApeError* error, std::unique_ptr<IApeStream> stream,
                  std::unique_ptr<IApeTagSet> tags = nullptr);
    ~ApeStreamInfo();
    ApeStreamInfo(const ApeStreamInfo&) = delete;
    ApeStreamInfo& operator=(const ApeStreamInfo&) = delete;

    void Close();
    // The answer to `id`; -1 for ids it does not know and for queries outside the file.
    // `value` is the frame number, or the size of `buffer`.
    int64_t QueryInfo(ApeInfoId id, int64_t value = 0, void* buffer = nullptr);

    const ApeStreamRecord& Record() const { return record_; }
    IApeStream* Stream() const { return stream_.get(); }
    // The track's tags: the set handed in at construction, else the file's own.
    IApeTagSet* TagSet() const;
    ApeWaveFormat WaveFormat() const;
    // Bytes the file's own tags take at its end.
    int64_t TagBytes() const;
    // Whether the file's bytes give the MD5 signature its descriptor holds (read from the
    // file, which takes about as long as reading it once); none when the file has no
    // signature to check (an old version, an unfinished file, a cut one) or cannot be read.
    std::optional<bool> Md5Matches();

private:
    void Open(ApeError* error, std::unique_ptr<IApeTagSet> tags, bool analyseTags);
    void ClampTerminatingBytes();
    int64_t SeekByte(int64_t frame) const;
    int64_t FrameBytes(int64_t frame) const;

    bool analyzed_ = false;
    std::unique_ptr<IApeStream> stream_;
    std::unique_ptr<IApeTagSet> ownTags_;  // says where the audio data ends
    std::unique_ptr<IApeTagSet> tags_;
    ApeStreamRecord record_;
};
