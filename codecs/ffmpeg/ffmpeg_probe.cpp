/*
 * Probes a media container through FFmpeg and turns what it reports into format info and one
 * record per stream. IoContextLocalFile opens a regular local file and serves FFmpeg's custom I/O:
 * ReadCallback and SeekCallback forward to the DecHelper methods Read, Seek, Tell and GetSize.
 * ReadPart narrows the file to a window that starts at from_ and ends at limit_, so every offset
 * FFmpeg sees is relative to from_. FfFile::ProbeIoContext clears earlier results, opens the
 * input, copies container fields and builds stream records through MakeRecord.
 */
#include "codecs/ffmpeg/ffmpeg_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_input.h"
#include "core/utilities.h"

namespace {

// Buffer size for a seekable context; forward-only contexts use the smaller size below.
constexpr int kIoBufferBytes = 32768;
// What is read at a time of a file read forward for its headers.
constexpr int kForwardBufferBytes = 2048;
// The buffer is allocated a little larger than FFmpeg is told, as padding.
constexpr size_t kIoPaddingBytes = 32;

// opaque is the DecHelper that CreateIoContext passed to avio_alloc_context.
int ReadCallback(void* opaque, uint8_t* buffer, int size) {
    const int n = static_cast<DecHelper*>(opaque)->Read(buffer, size);
    // FFmpeg reads 0 as "try again": at the end of the data it must hear EOF.
    return n == 0 ? AVERROR_EOF : n;
}

// Returns the new position within the window, or a negative AVERROR. AVSEEK_FORCE is masked off
// before the switch. Example: SEEK_END with offset -10 and a size of 1000 seeks to 990.
int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
    auto* helper = static_cast<DecHelper*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            return helper->Seek(offset);
        case SEEK_CUR: {
            const int64_t at = helper->Tell();
            return at < 0 ? at : helper->Seek(at + offset);
        }
        case SEEK_END: {
            const int64_t size = helper->GetSize();
            return size < 0 ? size : helper->Seek(size + offset);
        }
        // Asks only for the size; the position does not move.
        case AVSEEK_SIZE:
            return helper->GetSize();
        default:
            return AVERROR(EINVAL);
    }
}

// Saturates rather than wraps: a bit rate of 5,000,000,000 becomes INT32_MAX.
int32_t ClampToInt32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Profile, bit rate and duration: what audio and video records share.
void ReadMediaFields(FfStreamMedia& record, const AVStream& stream, const AVCodec* decoder) {
    const FfmpegApi& api = Ffmpeg();
    const AVCodecParameters& par = *stream.codecpar;
    // When no decoder is found, or the profile has no name, profileName is left untouched.
    if (decoder) {
        if (const char* name =
                FfCall(api.avcodec, api.avcodec.av_get_profile_name, nullptr, decoder, par.profile))
            record.profileName = name;
    }
    if (par.bit_rate > 0) record.bitRate = ClampToInt32(par.bit_rate);
    // Rescales from the stream's time base to microseconds: 90000 ticks at 1/90000 gives
    // 1,000,000.
    if (stream.duration != AV_NOPTS_VALUE)
        record.duration = FfCall(api.avutil, api.avutil.av_rescale_q, 0, stream.duration, stream.time_base,
                                 AVRational{1, 1000000});
}

// Every codec type yields a record, including unknown ones. This keeps a record's position in
// streams_ equal to its stream index.
FfStreamPtr MakeRecord(const AVStream& stream, const AVCodec* decoder) {
    const AVCodecParameters& par = *stream.codecpar;
    switch (par.codec_type) {
        case AVMEDIA_TYPE_AUDIO: {
            auto audio = std::make_shared<FfStreamAudio>();
            audio->sampleRate = par.sample_rate;
            audio->channels = par.ch_layout.nb_channels;
            // A channel mask exists only for native order; other orders leave channelLayout as it
            // was.
            if (par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE) audio->channelLayout = par.ch_layout.u.mask;
            audio->sampleFormat = par.format;
            ReadMediaFields(*audio, stream, decoder);
            return audio;
        }
        case AVMEDIA_TYPE_VIDEO: {
            auto video = std::make_shared<FfStreamVideo>();
            video->width = par.width;
            video->height = par.height;
            video->pixelFormat = par.format;
            video->bFrameDelay = par.video_delay;
            AVRational rate = stream.r_frame_rate;
            // If r_frame_rate has a zero part, avg_frame_rate is used instead; the rate is stored
            // unless both of its parts are zero.
            if (rate.num == 0 || rate.den == 0) rate = stream.avg_frame_rate;
            if (rate.num != 0 || rate.den != 0) {
                video->frameRateNum = rate.num;
                video->frameRateDen = rate.den;
            }
            ReadMediaFields(*video, stream, decoder);
            return video;
        }
        case AVMEDIA_TYPE_DATA:
            return std::make_shared<FfStreamData>();
        case AVMEDIA_TYPE_SUBTITLE:
            return std::make_shared<FfStreamSubtitle>();
        case AVMEDIA_TYPE_ATTACHMENT:
            return std::make_shared<FfStreamAttachment>();
        default:
            return std::make_shared<FfStreamUnknown>();
    }
}

}  // namespace

// An embedded image, such as cover art, appears as a video stream flagged as an attached picture.
bool FfStream::IsCoverPicture() const {
    return kind == kFfStreamVideo && (disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// Returns an empty list for a null dictionary. Entries with a null key or value are skipped, and
// duplicate keys are kept in FFmpeg's order.
FfMetadata ReadFfmpegMetadata(const AVDictionary* dictionary) {
    const FfmpegApi& api = Ffmpeg();
    FfMetadata out;
    if (!dictionary) return out;
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous entry
    // continues the walk after it.
    while ((entry = FfCall(api.avutil, api.avutil.av_dict_get, nullptr, dictionary, "", entry,
                           AV_DICT_IGNORE_SUFFIX))) {
        if (entry->key && entry->value) out.emplace_back(entry->key, entry->value);
    }
    return out;
}

// ---- DecHelper ------------------------------------------------------------------------

DecHelper::~DecHelper() = default;

// Contexts are created with the write flag at 0, so writing is refused.
int DecHelper::Write(const uint8_t*, int) {
    return AVERROR(EBADF);
}

// Replaces any existing context, which is what lets ReadPart rebuild one. Forward mode uses a
// small buffer and no seek callback, so FFmpeg can only read ahead. On failure io_ stays empty and
// false is returned.
bool DecHelper::CreateIoContext(bool forward) {
    const FfmpegApi& api = Ffmpeg();
    io_.reset();
    const int bytes = forward ? kForwardBufferBytes : kIoBufferBytes;
    auto* buffer = static_cast<unsigned char*>(
        FfCall(api.avutil, api.avutil.av_mallocz, nullptr, size_t(bytes) + kIoPaddingBytes));
    if (!buffer) return false;
    AVIOContext* io = FfCall(api.avformat, api.avformat.avio_alloc_context, nullptr, buffer, bytes, 0, this,
                             &ReadCallback, nullptr, forward ? nullptr : &SeekCallback);
    if (!io) {
        FfCallVoid(api.avutil, api.avutil.av_free, buffer);
        return false;
    }
    // Once the context exists it owns the buffer, so the buffer is released in the deleter.
    io_.reset(io, [](AVIOContext* context) {
        const FfmpegApi& a = Ffmpeg();
        // FFmpeg may have replaced the buffer it was given: free the current one.
        FfCallVoid(a.avutil, a.avutil.av_freep, &context->buffer);
        FfCallVoid(a.avformat, a.avformat.avio_context_free, &context);
    });
    return true;
}

// ---- IoContextLocalFile ---------------------------------------------------------------

IoContextLocalFile::IoContextLocalFile(const std::wstring& path, int& result, bool forward) {
    // Non-blocking, so that a FIFO named like a file cannot stall the open; the
    // regular-file test below refuses it anyway.
    platform::UniqueFd file(::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // On every failure path, result receives a negative AVERROR and the object is left without a
    // file or context.
    if (!file.Valid()) {
        result = AVERROR(errno);
        return;
    }
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) {
        result = AVERROR(errno);
        return;
    }
    // Only regular files are accepted: a directory reports EISDIR and anything else EINVAL.
    if (!S_ISREG(st.st_mode)) {
        result = AVERROR(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return;
    }
    // listed_ is derived from the same stat that passed the check, and ReadListedBytes uses it as
    // the file's identity.
    file_ = std::move(file);
    listed_ = ListedFileId::Of(st);
    result = CreateIoContext(forward) ? 0 : AVERROR(ENOMEM);
}

IoContextLocalFile::~IoContextLocalFile() {
    // The context calls back into this object: it goes before the file.
    ReleaseIoContext();
}

// Returns the count of bytes read, 0 at the window's end (ReadCallback turns this into EOF), or a
// negative AVERROR.
int IoContextLocalFile::Read(uint8_t* buffer, int count) {
    // Where the read starts in the file, asked once: for the limit, the listing's bytes and
    // the copies.
    const off_t at = ::lseek(file_.Get(), 0, SEEK_CUR);
    if (limit_ >= 0) {
        if (at < 0) return AVERROR(errno);
        // Example: with limit_ 1000, at 990 and count 32768, only 10 bytes are read; at or past
        // the limit the count becomes 0.
        count = static_cast<int>(std::clamp<int64_t>(limit_ - at, 0, count));
    }
    if (count <= 0) return 0;
    // Listed bytes are tried first, and only when the position is known.
    if (at >= 0) {
        if (const std::optional<int> listed = ReadListed(at, buffer, count)) return *listed;
    }
    // Reads interrupted by a signal are retried; any other error is returned.
    for (;;) {
        const ssize_t n = ::read(file_.Get(), buffer, static_cast<size_t>(count));
        if (n >= 0) {
            // copyReads_ receives the absolute file offset, not the offset within the window.
            if (copyReads_ && at >= 0 && n > 0)
                copyReads_(static_cast<uint64_t>(at), buffer, static_cast<size_t>(n));
            return static_cast<int>(n);
        }
        if (errno != EINTR) return AVERROR(errno);
    }
}

// nullopt means the listing does not cover this read. A negative count becomes EIO. Otherwise the
// file position is moved past the served bytes, so the next Read and Tell stay consistent.
std::optional<int> IoContextLocalFile::ReadListed(int64_t at, uint8_t* buffer, int count) {
    const std::optional<int64_t> got = ReadListedBytes(listed_, static_cast<uint64_t>(at), buffer, count);
    if (!got) return std::nullopt;
    if (*got < 0) return AVERROR(EIO);
    if (::lseek(file_.Get(), at + *got, SEEK_SET) < 0) return AVERROR(errno);
    if (copyReads_ && *got > 0) copyReads_(static_cast<uint64_t>(at), buffer, static_cast<size_t>(*got));
    return static_cast<int>(*got);
}

// Reports the position relative to the window start.
int64_t IoContextLocalFile::Tell() {
    const off_t at = ::lseek(file_.Get(), 0, SEEK_CUR);
    return at < 0 ? AVERROR(errno) : at - from_;
}

// Example: st_size 5000, limit_ 3000 and from_ 1000 give 2000. A window starting past the end
// gives 0, never a negative size.
int64_t IoContextLocalFile::GetSize() {
    struct stat st {};
    if (::fstat(file_.Get(), &st) != 0) return AVERROR(errno);
    const int64_t end = limit_ >= 0 ? std::min<int64_t>(st.st_size, limit_) : st.st_size;
    return std::max<int64_t>(end - from_, 0);
}

// Positions are in window terms and only negatives are rejected; reads past limit_ are cut off by
// Read instead.
int64_t IoContextLocalFile::Seek(int64_t position) {
    if (position < 0) return AVERROR(EINVAL);
    const off_t at = ::lseek(file_.Get(), static_cast<off_t>(position + from_), SEEK_SET);
    return at < 0 ? AVERROR(errno) : at - from_;
}

// from_ must be set before Seek(0) so the seek lands on the window start. A negative to leaves the
// window without an end limit.
bool IoContextLocalFile::ReadPart(uint64_t from, int64_t to, bool forward) {
    from_ = static_cast<int64_t>(from);
    limit_ = to;
    return Seek(0) >= 0 && CreateIoContext(forward);
}

// Takes an absolute offset, ignores the window and leaves the file position unchanged. Returns -1
// on a failed read.
int64_t IoContextLocalFile::ReadAt(uint64_t at, void* to, size_t n) const {
    if (const std::optional<int64_t> listed = ReadListedBytes(listed_, at, to, n)) return *listed;
    for (;;) {
        const ssize_t read = ::pread(file_.Get(), to, n, static_cast<off_t>(at));
        if (read >= 0) return read;
        if (errno != EINTR) return -1;
    }
}

// ---- FfFile ---------------------------------------------------------------------------

bool FfFile::ProbeMediaFile(const std::wstring& path, FfInputDepth depth) {
    int result = 0;
    IoContextLocalFile file(path, result);
    // Clearing here keeps a failed open from leaving results of an earlier probe.
    if (result < 0) {
        Clear();
        return false;
    }
    // The file object outlives the probe, which uses its context only within this call.
    return ProbeIoContext(file.IoContext(), depth);
}

bool FfFile::ProbeIoContext(AVIOContext* io, FfInputDepth depth) {
    const FfmpegApi& api = Ffmpeg();
    Clear();
    // Clear runs before these checks, so every early false leaves the object empty.
    if (!io || !api.avformat.module.Loaded()) return false;
    FfInput input = OpenFfmpegInput(io, nullptr, nullptr, depth);
    if (!input) return false;
    AVFormatContext* ctx = input.get();

    if (ctx->iformat) {
        if (ctx->iformat->name) info_.formatName = ctx->iformat->name;
        if (ctx->iformat->long_name) info_.formatLongName = ctx->iformat->long_name;
    }
    info_.streamCount = static_cast<int32_t>(ctx->nb_streams);
    if (ctx->duration != AV_NOPTS_VALUE) info_.duration = ctx->duration;
    if (ctx->bit_rate > 0) info_.bitRate = ClampToInt32(ctx->bit_rate);
    info_.metadata = ReadFfmpegMetadata(ctx->metadata);
    probeScore_ = ctx->probe_score;

    // Records are pushed in stream-index order, one per stream.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream& stream = *ctx->streams[i];
        const AVCodecParameters& par = *stream.codecpar;
        // The names and the profile come from the decoder; nothing is decoded.
        const AVCodec* decoder = FfCall(api.avcodec, api.avcodec.avcodec_find_decoder, nullptr, par.codec_id);
        FfStreamPtr record = MakeRecord(stream, decoder);
        record->disposition = stream.disposition;
        if (decoder) {
            if (decoder->name) record->codecName = decoder->name;
            if (decoder->long_name) record->codecLongName = decoder->long_name;
        } else if (const AVCodecDescriptor* d =
                       FfCall(api.avcodec, api.avcodec.avcodec_descriptor_get, nullptr, par.codec_id)) {
            if (d->name) record->codecName = d->name;
            if (d->long_name) record->codecLongName = d->long_name;
        }
        record->metadata = ReadFfmpegMetadata(stream.metadata);
        streams_.push_back(std::move(record));
    }
    // Fields are filled even when the score is low. A score of 25 or less returns false, so a
    // guessed format is not taken as a match.
    return probeScore_ > 25;
}

// Returns the first video stream, which may be a cover picture, or an empty pointer if there is
// none.
FfStreamPtr FfFile::GetVideoStream() const {
    for (const auto& s : streams_)
        if (s->kind == kFfStreamVideo) return s;
    return {};
}

FfStreamPtr FfFile::FirstAudioStream() const {
    for (const auto& s : streams_)
        if (s->kind == kFfStreamAudio) return s;
    return {};
}

// Matches stream by pointer identity, then moves it to the next later stream of that kind. If
// there is no later stream, or stream is not in the list, it is reset to empty. A null stream
// stays null.
void FfFile::NextOfKind(FfStreamPtr& stream, int32_t kind) const {
    if (!stream) return;
    bool found = false;
    for (const auto& s : streams_) {
        if (found && s->kind == kind) {
            stream = s;
            return;
        }
        if (s == stream) found = true;
    }
    stream.reset();
}

void FfFile::NextAudioStream(FfStreamPtr& stream) const {
    NextOfKind(stream, kFfStreamAudio);
}

void FfFile::NextVideoStream(FfStreamPtr& stream) const {
    NextOfKind(stream, kFfStreamVideo);
}

// Returns the object to the state of a failed probe: no info, no streams and a score of 0.
void FfFile::Clear() {
    info_ = FfFormatInfo{};
    streams_.clear();
    probeScore_ = 0;
}
