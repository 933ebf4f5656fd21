// The media probe: opens one local file through FFmpeg without decoding it and reports
// the container (format, duration, bit rate, metadata) and one record per stream (kind,
// codec names, main parameters). The playlists ask it whether a file holds video and
// how long it is; the playback service asks it which player a file needs.
//
// The file is read through the program's own file access (a custom FFmpeg I/O context
// over a file descriptor), so FFmpeg opens no URL: the file's name plays no part in
// recognising it, and nothing but that one file is read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/ffmpeg/ffmpeg_input.h"
#include "platform/fs.h"
#include "providers/listing_bytes.h"

struct AVDictionary;
struct AVIOContext;

using FfMetadata = std::vector<std::pair<std::string, std::string>>;  // UTF-8, dictionary order

// Every entry of an FFmpeg dictionary whose key and value are both there, in order;
// empty when avutil is not loaded.
FfMetadata ReadFfmpegMetadata(const AVDictionary* dictionary);

struct FfFormatInfo {
    std::string formatName;
    std::string formatLongName;
    int32_t streamCount = 0;
    int64_t duration = 0;  // microseconds; 0 when unknown
    int32_t bitRate = 0;   // bits per second; 0 when unknown
    FfMetadata metadata;
};

enum FfStreamKind : int32_t {
    kFfStreamUnknown = 0,
    kFfStreamVideo = 1,
    kFfStreamAudio = 2,
    kFfStreamSubtitle = 3,
    kFfStreamAttachment = 4,
    kFfStreamData = 5,
};

struct FfStream {
    explicit FfStream(int32_t k) : kind(k) {}
    virtual ~FfStream() = default;
    int32_t kind = kFfStreamUnknown;
    int32_t disposition = 0;  // FFmpeg's AV_DISPOSITION_* bits
    std::string codecName;    // the decoder's short name, else the codec descriptor's
    std::string codecLongName;
    FfMetadata metadata;

    // A still picture attached to the file (a cover), not a moving picture.
    bool IsCoverPicture() const;
};

using FfStreamPtr = std::shared_ptr<FfStream>;

struct FfStreamUnknown : FfStream {
    FfStreamUnknown() : FfStream(kFfStreamUnknown) {}
};
struct FfStreamSubtitle : FfStream {
    FfStreamSubtitle() : FfStream(kFfStreamSubtitle) {}
};
struct FfStreamAttachment : FfStream {
    FfStreamAttachment() : FfStream(kFfStreamAttachment) {}
};
struct FfStreamData : FfStream {
    FfStreamData() : FfStream(kFfStreamData) {}
};

// What audio and video streams have in common.
struct FfStreamMedia : FfStream {
    using FfStream::FfStream;
    std::string profileName;
    int64_t duration = 0;  // microseconds; 0 when unknown
    int32_t bitRate = 0;   // bits per second; 0 when unknown
};

struct FfStreamAudio : FfStreamMedia {
    FfStreamAudio() : FfStreamMedia(kFfStreamAudio) {}
    int32_t sampleRate = 0;
    int32_t channels = 0;
    uint64_t channelLayout = 0;  // FFmpeg's speaker mask; 0 when unknown
    int32_t sampleFormat = -1;   // FFmpeg's sample format number; -1 unknown
};

struct FfStreamVideo : FfStreamMedia {
    FfStreamVideo() : FfStreamMedia(kFfStreamVideo) {}
    int32_t width = 0, height = 0;
    int32_t frameRateNum = 0, frameRateDen = 0;  // 0/0 when unknown
    int32_t pixelFormat = -1;                    // FFmpeg's pixel format number; -1 unknown
    int32_t gopSize = 0;                         // 0: not known from the container alone
    int32_t bFrameDelay = 0;
};

// A source of bytes for FFmpeg: owns the I/O context that calls back into it.
class DecHelper {
public:
    virtual ~DecHelper();
    DecHelper() = default;
    DecHelper(const DecHelper&) = delete;
    DecHelper& operator=(const DecHelper&) = delete;

    // Bytes read; 0 at the end of the data; a negative FFmpeg error code on failure.
    virtual int Read(uint8_t* buffer, int count) = 0;
    // Bytes written, or a negative error code (read-only helpers refuse).
    virtual int Write(const uint8_t* buffer, int count);
    // The position, the size, or the new position after a seek to an absolute
    // position; a negative FFmpeg error code on failure.
    virtual int64_t Tell() = 0;
    virtual int64_t GetSize() = 0;
    virtual int64_t Seek(int64_t position) = 0;

    AVIOContext* IoContext() const { return io_.get(); }

protected:
    // A read-only I/O context over this object with a 32 KiB buffer (`forward`: a small one,
    // reading forward only, for a file's first bytes); false when FFmpeg is not loaded or has
    // no memory.
    bool CreateIoContext(bool forward = false);
    void ReleaseIoContext() { io_.reset(); }

private:
    std::shared_ptr<AVIOContext> io_;
};

// One local file, opened for reading.
class IoContextLocalFile final : public DecHelper {
public:
    // `result`: 0, or a negative error code when the file is not a readable regular
    // file (then no I/O context exists) or the context cannot be made (ENOMEM). `forward`:
    // FFmpeg reads the file forward only, in small pieces (its headers, for a list entry).
    IoContextLocalFile(const std::wstring& path, int& result, bool forward = false);
    ~IoContextLocalFile() override;

    int Read(uint8_t* buffer, int count) override;
    int64_t Tell() override;
    int64_t GetSize() override;
    int64_t Seek(int64_t position) override;
    // FFmpeg reads the file's bytes from `from` (its positions counted from there) to `to`
    // (-1: the end), through a fresh I/O context (`forward`: reading forward only); to be
    // called while no input reads through the context. False when none can be made.
    bool ReadPart(uint64_t from, int64_t to, bool forward = false);
    // Reads up to `n` bytes at byte `at` of the file (whatever part FFmpeg reads), without
    // moving FFmpeg's position: the count read, 0 at the end, -1 on failure. A file being
    // listed is read through the listing's shared bytes, as FFmpeg's reads are.
    int64_t ReadAt(uint64_t at, void* to, size_t n) const;
    // Each read's bytes, with where they lie, are handed to `copy` as well (none: nobody's).
    void CopyReadsTo(std::function<void(uint64_t, const uint8_t*, size_t)> copy) {
        copyReads_ = std::move(copy);
    }

private:
    // What a list entry's reader before this one read of the file (ListingBytesScope) at
    // byte `at`, where the file's position stands, as a read's result; nothing when the
    // thread lists no such file.
    std::optional<int> ReadListed(int64_t at, uint8_t* buffer, int count);

    platform::UniqueFd file_;
    ListedFileId listed_;
    int64_t from_ = 0;    // where the bytes FFmpeg reads begin in the file
    int64_t limit_ = -1;  // none
    std::function<void(uint64_t, const uint8_t*, size_t)> copyReads_;
};

class FfFile {
public:
    // True when the file was opened and FFmpeg recognised it with a probe score above
    // 25. What was read stays in the object either way. With the header depth, what
    // FFmpeg works out only from the data may be unknown (the container's bit rate, for
    // one).
    bool ProbeMediaFile(const std::wstring& path, FfInputDepth depth = FfInputDepth::kStreamInfo);
    bool ProbeIoContext(AVIOContext* io, FfInputDepth depth = FfInputDepth::kStreamInfo);

    FfStreamPtr GetVideoStream() const;
    FfStreamPtr FirstAudioStream() const;
    // Replaces `stream` by the next record of its kind; empty after the last, for an
    // empty pointer and for a record not in this file.
    void NextAudioStream(FfStreamPtr& stream) const;
    void NextVideoStream(FfStreamPtr& stream) const;
    void Clear();

    const FfFormatInfo& Info() const { return info_; }
    const std::vector<FfStreamPtr>& Streams() const { return streams_; }
    int ProbeScore() const { return probeScore_; }

private:
    void NextOfKind(FfStreamPtr& stream, int32_t kind) const;

    FfFormatInfo info_;
    std::vector<FfStreamPtr> streams_;
    int probeScore_ = 0;
};
