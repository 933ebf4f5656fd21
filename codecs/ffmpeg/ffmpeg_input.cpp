#include "codecs/ffmpeg/ffmpeg_input.h"

#include <cerrno>
#include <cstring>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_log.h"

namespace {

// Every open a demuxer asks for beyond the caller's own data.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// Demuxers that read other files or addresses named in the data, or that open their
// input themselves: the program reads exactly the one file it was given.
bool OpensOtherInputs(const AVInputFormat& format) {
    if (format.flags & AVFMT_NOFILE) return true;
    static const char* const kRefused[] = {"concat", "hls", "dash", "imf", "sdp"};
    for (const char* name : kRefused)
        if (format.name && std::strcmp(format.name, name) == 0) return true;
    return false;
}

// Whether the header declared every stream, each with its kind, and (`length`) the length.
bool HeaderDeclaresStreams(const AVFormatContext& ctx, bool length) {
    if ((ctx.ctx_flags & AVFMTCTX_NOHEADER) || ctx.nb_streams == 0 ||
        (length && ctx.duration == AV_NOPTS_VALUE))
        return false;
    for (unsigned i = 0; i < ctx.nb_streams; ++i) {
        const AVStream* stream = ctx.streams[i];
        if (!stream || !stream->codecpar || stream->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN)
            return false;
    }
    return true;
}

void CloseInput(AVFormatContext* ctx) {
    const FfmpegApi& api = Ffmpeg();
    FfCallVoid(api.avformat, api.avformat.avformat_close_input, &ctx);
}

// The demuxer of the bytes `io` gives, recognised by their content (with its `score`) so
// that one can be refused before it reads anything; null, and why in `result`, where none is
// or it is refused.
const AVInputFormat* RecognisedFormat(AVIOContext* io, int& score, int& result) {
    const FfmpegApi& api = Ffmpeg();
    const AVInputFormat* format = nullptr;
    score = FfCall(api.avformat, api.avformat.av_probe_input_buffer2, AVERROR(ENOSYS), io, &format, "",
                   nullptr, 0, 0);
    if (score < 0 || !format) {
        result = score < 0 ? score : AVERROR_INVALIDDATA;
        return nullptr;
    }
    if (OpensOtherInputs(*format)) {
        result = AVERROR(EPERM);
        return nullptr;
    }
    return format;
}

// The input over `io` that `format` demuxes, its header read, refused every other open;
// empty, and why in `result`, where it fails.
FfInput OpenWithFormat(AVIOContext* io, const AVInputFormat& format, FfLogWatch* watch, int& result) {
    const FfmpegApi& api = Ffmpeg();
    AVFormatContext* ctx = FfCall(api.avformat, api.avformat.avformat_alloc_context, nullptr);
    if (!ctx) {
        result = AVERROR(ENOMEM);
        return {};
    }
    ctx->pb = io;
    ctx->io_open = &RefuseNestedOpen;
    if (watch) watch->Watch(ctx);
    AVDictionary* options = nullptr;
    FfCall(api.avutil, api.avutil.av_dict_set, 0, &options, "protocol_whitelist", "file", 0);
    // On failure FFmpeg frees the context itself.
    result =
        FfCall(api.avformat, api.avformat.avformat_open_input, AVERROR(ENOSYS), &ctx, "", &format, &options);
    FfCallVoid(api.avutil, api.avutil.av_dict_free, &options);
    if (result < 0) {
        if (watch) watch->Watch(nullptr);
        return {};
    }
    return FfInput(ctx, &CloseInput);
}

}  // namespace

FfInput OpenFfmpegInput(AVIOContext* io, int* error, FfLogWatch* watch, FfInputDepth depth) {
    const FfmpegApi& api = Ffmpeg();
    int dummy = 0;
    int& result = error ? *error : dummy;
    result = AVERROR(ENOSYS);
    if (!io || !api.avformat.module.Loaded() || !api.avutil.module.Loaded()) return {};
    int score = 0;
    const AVInputFormat* format = RecognisedFormat(io, score, result);
    if (!format) return {};
    FfInput input = OpenWithFormat(io, *format, watch, result);
    if (!input) return {};
    AVFormatContext* ctx = input.get();
    ctx->probe_score = score;
    if (depth != FfInputDepth::kStreamInfo && HeaderDeclaresStreams(*ctx, depth == FfInputDepth::kHeader)) {
        result = 0;
        return input;
    }
    result = FfCall(api.avformat, api.avformat.avformat_find_stream_info, AVERROR(ENOSYS), ctx, nullptr);
    if (result < 0) {
        if (watch) watch->Watch(nullptr);
        return {};
    }
    result = 0;
    return input;
}
