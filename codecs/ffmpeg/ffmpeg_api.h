// The FFmpeg libraries, loaded at run time rather than linked: one process-wide table
// of every entry point the program binds, library by library. Without FFmpeg the
// program runs unchanged: every call through the table first asks whether its library
// is loaded, and a library that is not gives a neutral answer (FfCall), so the media
// probe finds nothing and the FFmpeg decoder opens nothing.
//
// The libraries come from the companion program's "ffmpeg/" folder when that program
// is installed, otherwise from the system by their sonames. The entry points are those
// of FFmpeg 5.1. Structures are read through the headers this file includes, so a
// library must have the major version those headers describe as well as a minimum
// version.
#pragma once

#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <string>
#include <utility>

#include "platform/module.h"

// A function of a library whose headers the program does not read (swscale, avfilter,
// postproc): bound and required, never called but for the version.
using FfUntypedFunction = void (*)();
using FfVersionFunction = unsigned (*)();

#include "codecs/ffmpeg/ffmpeg_entry_points.h"

// The seven libraries, in the order LoadFfmpegLibraries loads them.
enum class FfLibrary { kAvutil, kResample, kAvcodec, kAvformat, kSwscale, kPostproc, kAvfilter };
inline constexpr int kFfLibraryCount = 7;

#define QL_FF_TYPED(name) decltype(&::name) name = nullptr;
#define QL_FF_UNTYPED(name) FfUntypedFunction name = nullptr;

struct FfAvformat {
    platform::Module module;
    QL_FFMPEG_AVFORMAT(QL_FF_TYPED)
};
struct FfAvcodec {
    platform::Module module;
    QL_FFMPEG_AVCODEC(QL_FF_TYPED)
};
struct FfAvutil {
    platform::Module module;
    QL_FFMPEG_AVUTIL(QL_FF_TYPED)
};
struct FfResample {
    platform::Module module;
    QL_FFMPEG_SWRESAMPLE(QL_FF_TYPED)
};
struct FfSwscale {
    platform::Module module;
    QL_FFMPEG_SWSCALE(QL_FF_UNTYPED)
};
struct FfAvfilter {
    platform::Module module;
    QL_FFMPEG_AVFILTER(QL_FF_UNTYPED)
};
struct FfPostproc {
    platform::Module module;
    QL_FFMPEG_POSTPROC(QL_FF_UNTYPED)
};

#undef QL_FF_TYPED
#undef QL_FF_UNTYPED

struct FfmpegApi {
    FfAvformat avformat;
    FfAvcodec avcodec;
    FfAvutil avutil;
    FfResample resample;
    FfSwscale swscale;
    FfAvfilter avfilter;
    FfPostproc postproc;
    // Written by every library load: the library reported a version below its minimum,
    // or a major version other than the one the program was built against.
    bool tooOld = false;
    bool attempted = false;  // LoadFfmpegLibraries ran
    bool loaded = false;     // ... and loaded everything it was asked for
};

// The table, after the load set by SetFfmpegLoadOnFirstUse when one is still to run.
// It is written only while loading (by a load at start-up, before any other thread
// exists, or by the first use, which other threads asking meanwhile wait for) and only
// read afterwards.
const FfmpegApi& Ffmpeg();

// Puts a load of the libraries off until the table is first used (Ffmpeg(),
// IsFfmpegLibraryLoaded, FfmpegLibraryTooOld): a program that reads only formats of
// its own never waits for FFmpeg and the libraries it brings. An empty function
// forgets a load still to run.
void SetFfmpegLoadOnFirstUse(std::function<void()> load);

// Calls `fn` of `library` when that library is loaded, else answers `neutral`.
template <class Library, class R, class... P, class N, class... A>
R FfCall(const Library& library, R (*fn)(P...), N neutral, A&&... args) {
    if (!library.module.Loaded() || !fn) return static_cast<R>(neutral);
    return fn(std::forward<A>(args)...);
}
// The same for functions without a result.
template <class Library, class... P, class... A>
void FfCallVoid(const Library& library, void (*fn)(P...), A&&... args) {
    if (library.module.Loaded() && fn) fn(std::forward<A>(args)...);
}

// FFmpeg's text for an error code ("error N" without FFmpeg).
std::wstring FfErrorText(int error);

// Frees what a decoder decodes with (each may be null) and sets each to null.
void FreeFfmpegDecoding(AVFrame*& frame, AVPacket*& packet, AVCodecContext*& codec);

// Loads the named libraries from `folder` (empty: by name through the system's library
// search), each only when its name is given, and binds their entry points. The
// accepted sets of names: avutil; avutil and the resampler; avformat, avcodec, avutil
// and the resampler; those and swscale; all seven. The first call decides: later calls
// return its result and do nothing. True when every named library loaded, bound every
// entry point and is new enough; on false nothing stays loaded.
bool LoadFfmpegLibraries(const std::wstring& folder, const std::wstring& avformat,
                         const std::wstring& avcodec, const std::wstring& avutil,
                         const std::wstring& resample, const std::wstring& swscale,
                         const std::wstring& avfilter, const std::wstring& postproc);

// One library by its full path (or bare name): true when it is loaded afterwards, also
// when it was loaded before (then nothing else happens). Each sets the too-old flag;
// a library lacking any entry point of its list is unloaded again and gives false.
bool LoadFfmpegLibrary(FfLibrary library, const std::string& path);
void UnloadFfmpegLibrary(FfLibrary library);
bool IsFfmpegLibraryLoaded(FfLibrary library);
// The too-old flag of the last library load.
bool FfmpegLibraryTooOld();

// Unloads everything and forgets that a load was attempted (tests).
void ResetFfmpegLibraries();

// The file names the program asks for: the Debian sonames of the major versions the
// program was built against.
struct FfmpegFileNames {
    std::wstring avformat, avcodec, avutil, resample;
};
FfmpegFileNames SystemFfmpegFileNames();

// Packed versions (major << 16 | minor << 8 | micro) below which a library is refused.
inline constexpr unsigned kMinAvformatVersion = 3616868;  // 55.48.100
inline constexpr unsigned kMinAvcodecVersion = 3622244;   // 55.69.100
inline constexpr unsigned kMinAvfilterVersion = 265060;   // 4.11.100
inline constexpr unsigned kMinAvutilVersion = 3431524;    // 52.92.100
inline constexpr unsigned kMinSwresampleVersion = 4964;   // 0.19.100
inline constexpr unsigned kMinSwscaleVersion = 132708;    // 2.6.100
inline constexpr unsigned kMinPostprocVersion = 3408740;  // 52.3.100
