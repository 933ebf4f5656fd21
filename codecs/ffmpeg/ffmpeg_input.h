// Opening a container for the probe and the decoder: FFmpeg reads the one file behind
// the caller's I/O context and nothing else. Demuxers that would open further files or
// URLs (playlists, concatenation lists, segmented streams, external references) are
// refused every such open, and no protocol but "file" is allowed.
#pragma once

#include <memory>

struct AVFormatContext;
struct AVIOContext;
class FfLogWatch;

// The open input; releasing it closes the input (not the I/O context).
using FfInput = std::shared_ptr<AVFormatContext>;

// How far an open reads into the data.
enum class FfInputDepth {
    // The stream information FFmpeg finds by reading and decoding the start of every
    // stream (what a decoder needs).
    kStreamInfo,
    // The container's header alone where it declares every stream with its kind, and
    // the length; otherwise the stream information as above.
    kHeader,
    // The container's header alone where it declares every stream with its kind, whether it
    // states the length or not (which the caller finds elsewhere).
    kHeaderStreams,
};

// Recognises the container by its content and reads its stream information. Empty
// when FFmpeg is not loaded or the data is not recognised; `error` (when given) then
// holds FFmpeg's negative error code. `watch` (when given) collects what the demuxer
// logs from its start on, reading the stream information included; it watches the
// returned input, which its owner must leave before releasing the input, and nothing
// when the open fails.
FfInput OpenFfmpegInput(AVIOContext* io, int* error = nullptr, FfLogWatch* watch = nullptr,
                        FfInputDepth depth = FfInputDepth::kStreamInfo);
