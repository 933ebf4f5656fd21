/*
 * Fills and empties the one process-wide table of FFmpeg entry points. A load opens a library's
 * module, binds every name on that library's list, reads the library's own version function into
 * the shared too-old flag, and unloads a library that lacks any name. LoadFfmpegLibraries checks
 * that the named libraries form one of the accepted sets, loads them in dependency order and
 * unloads all of them on the first failure. Ffmpeg() runs a deferred load once, under a lock,
 * before it hands out the table.
 */
#include "codecs/ffmpeg/ffmpeg_api.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "codecs/ffmpeg/ffmpeg_log.h"
#include "core/utilities.h"
#include "providers/damage_texts.h"

namespace {

// The load put off until the table is first used, and whether it is still to run.
std::recursive_mutex g_firstUseLock;
std::function<void()> g_firstUseLoad;
// The acquire load in Ffmpeg() pairs with the release stores here, so once the flag reads false
// the table's writes are visible without taking the lock.
std::atomic<bool> g_firstUsePending{false};

FfmpegApi& Table() {
    // Never destroyed: the libraries stay loaded until the process ends, and other
    // objects with static lifetime may still call through the table as it ends.
    static FfmpegApi* table = new FfmpegApi;
    return *table;
}

unsigned Major(unsigned version) {
    // Versions are packed with the major part above bit 16: 3616868 >> 16 is 55 (55.48.100).
    return version >> 16;
}

// Clears every pointer of a library and frees its module.
template <class Library>
void Unload(Library& library) {
    library = Library{};
}

// What a library load needs to know besides its entry points.
struct VersionRule {
    unsigned minimum;
    int major;  // the major version the headers describe; -1 when any will do
};

// Uses &= rather than &&, so every later name is still looked up after a missing one, and complete
// ends false.
#define QL_FF_BIND_TYPED(name) \
    complete &= (l.name = reinterpret_cast<decltype(l.name)>(l.module.Find(#name))) != nullptr;
// Untyped fields are FfUntypedFunction, so the same cast through decltype binds them too.
#define QL_FF_BIND_UNTYPED QL_FF_BIND_TYPED

bool BindAvformat(FfAvformat& l) {
    bool complete = true;
    QL_FFMPEG_AVFORMAT(QL_FF_BIND_TYPED)
    return complete;
}
bool BindAvcodec(FfAvcodec& l) {
    bool complete = true;
    QL_FFMPEG_AVCODEC(QL_FF_BIND_TYPED)
    return complete;
}
bool BindAvutil(FfAvutil& l) {
    bool complete = true;
    QL_FFMPEG_AVUTIL(QL_FF_BIND_TYPED)
    return complete;
}
bool BindResample(FfResample& l) {
    bool complete = true;
    QL_FFMPEG_SWRESAMPLE(QL_FF_BIND_TYPED)
    return complete;
}
bool BindSwscale(FfSwscale& l) {
    bool complete = true;
    QL_FFMPEG_SWSCALE(QL_FF_BIND_UNTYPED)
    return complete;
}
bool BindAvfilter(FfAvfilter& l) {
    bool complete = true;
    QL_FFMPEG_AVFILTER(QL_FF_BIND_UNTYPED)
    return complete;
}
bool BindPostproc(FfPostproc& l) {
    bool complete = true;
    QL_FFMPEG_POSTPROC(QL_FF_BIND_UNTYPED)
    return complete;
}

#undef QL_FF_BIND_TYPED
#undef QL_FF_BIND_UNTYPED

// Binds, then reads the version through the library's own version function.
template <class Library>
bool Load(Library& library, const std::string& path, VersionRule rule, bool (*bind)(Library&),
          FfVersionFunction (*version)(const Library&)) {
    // A library loaded before returns at once and leaves the too-old flag as the last load set it.
    if (library.module.Loaded()) return true;
    FfmpegApi& api = Table();
    if (!library.module.Load(path)) return false;
    const bool complete = bind(library);
    // Reset on every load, so the flag holds only this library's verdict; LoadFfmpegLibraries
    // checks it after each load, before the next one clears it.
    api.tooOld = false;
    if (FfVersionFunction get = version(library)) {
        const unsigned v = get();
        // For example, avcodec reporting 3622243 is below its minimum of 3622244, and one whose
        // major is not LIBAVCODEC_VERSION_MAJOR is refused whatever its minor is.
        api.tooOld = v < rule.minimum || (rule.major >= 0 && Major(v) != static_cast<unsigned>(rule.major));
    }
    // The version is read before an incomplete library is unloaded, so it can still set the flag;
    // the call then returns false.
    if (!complete) Unload(library);
    return library.module.Loaded();
}

FfVersionFunction AvformatVersion(const FfAvformat& l) {
    return l.avformat_version;
}
FfVersionFunction AvcodecVersion(const FfAvcodec& l) {
    return l.avcodec_version;
}
FfVersionFunction AvutilVersion(const FfAvutil& l) {
    return l.avutil_version;
}
FfVersionFunction ResampleVersion(const FfResample& l) {
    return l.swresample_version;
}
FfVersionFunction SwscaleVersion(const FfSwscale& l) {
    // These libraries bind untyped pointers, so the version function is recast to the signature it
    // is called through.
    return reinterpret_cast<FfVersionFunction>(l.swscale_version);
}
FfVersionFunction AvfilterVersion(const FfAvfilter& l) {
    return reinterpret_cast<FfVersionFunction>(l.avfilter_version);
}
FfVersionFunction PostprocVersion(const FfPostproc& l) {
    return reinterpret_cast<FfVersionFunction>(l.postproc_version);
}

// The sets of names the program may ask for, as bits in load order.
constexpr unsigned Bit(FfLibrary l) {
    // kAvcodec is 2, giving 4; the sets then come to 1, 3, 15, 31 and 127.
    return 1u << static_cast<int>(l);
}
constexpr unsigned kAvutilOnly = Bit(FfLibrary::kAvutil);
constexpr unsigned kWithResample = kAvutilOnly | Bit(FfLibrary::kResample);
constexpr unsigned kDecoding = kWithResample | Bit(FfLibrary::kAvcodec) | Bit(FfLibrary::kAvformat);
constexpr unsigned kWithSwscale = kDecoding | Bit(FfLibrary::kSwscale);
constexpr unsigned kAll = kWithSwscale | Bit(FfLibrary::kPostproc) | Bit(FfLibrary::kAvfilter);

void UnloadAll() {
    // Unloads in the reverse of the order LoadFfmpegLibraries loads them in.
    for (FfLibrary l : {FfLibrary::kAvfilter, FfLibrary::kPostproc, FfLibrary::kSwscale, FfLibrary::kAvformat,
                        FfLibrary::kAvcodec, FfLibrary::kResample, FfLibrary::kAvutil})
        UnloadFfmpegLibrary(l);
}

}  // namespace

const FfmpegApi& Ffmpeg() {
    // Another thread asking meanwhile waits for the load to end.
    if (g_firstUsePending.load(std::memory_order_acquire)) {
        std::lock_guard guard(g_firstUseLock);
        // Checked again under the lock, since another thread may have run the load while this one
        // waited.
        if (g_firstUsePending.load(std::memory_order_relaxed)) {
            // The function is taken out before it runs, so a nested Ffmpeg() on the same thread
            // (the mutex is recursive) finds nothing left to run. The flag stays true until the
            // load ends, so other threads wait on the lock.
            const std::function<void()> load = std::move(g_firstUseLoad);
            g_firstUseLoad = nullptr;
            if (load) load();
            g_firstUsePending.store(false, std::memory_order_release);
        }
    }
    return Table();
}

void SetFfmpegLoadOnFirstUse(std::function<void()> load) {
    std::lock_guard guard(g_firstUseLock);
    g_firstUseLoad = std::move(load);
    // An empty function leaves nothing pending, which cancels a load still to run.
    g_firstUsePending.store(static_cast<bool>(g_firstUseLoad), std::memory_order_release);
}

bool LoadFfmpegLibrary(FfLibrary library, const std::string& path) {
    FfmpegApi& api = Table();
    switch (library) {
        case FfLibrary::kAvformat:
            // Load and unload reach the table through Table(), not Ffmpeg(), so the deferred load
            // can call them without starting itself again.
            return Load(api.avformat, path, {kMinAvformatVersion, LIBAVFORMAT_VERSION_MAJOR}, &BindAvformat,
                        &AvformatVersion);
        case FfLibrary::kAvcodec:
            return Load(api.avcodec, path, {kMinAvcodecVersion, LIBAVCODEC_VERSION_MAJOR}, &BindAvcodec,
                        &AvcodecVersion);
        case FfLibrary::kAvutil:
            return Load(api.avutil, path, {kMinAvutilVersion, LIBAVUTIL_VERSION_MAJOR}, &BindAvutil,
                        &AvutilVersion);
        case FfLibrary::kResample:
            return Load(api.resample, path, {kMinSwresampleVersion, LIBSWRESAMPLE_VERSION_MAJOR},
                        &BindResample, &ResampleVersion);
        case FfLibrary::kSwscale:
            return Load(api.swscale, path, {kMinSwscaleVersion, -1}, &BindSwscale, &SwscaleVersion);
        case FfLibrary::kAvfilter:
            return Load(api.avfilter, path, {kMinAvfilterVersion, -1}, &BindAvfilter, &AvfilterVersion);
        case FfLibrary::kPostproc:
            return Load(api.postproc, path, {kMinPostprocVersion, -1}, &BindPostproc, &PostprocVersion);
    }
    // Reached only for a value outside the enum.
    return false;
}

void UnloadFfmpegLibrary(FfLibrary library) {
    FfmpegApi& api = Table();
    switch (library) {
        case FfLibrary::kAvformat:
            return Unload(api.avformat);
        case FfLibrary::kAvcodec:
            return Unload(api.avcodec);
        case FfLibrary::kAvutil:
            return Unload(api.avutil);
        case FfLibrary::kResample:
            return Unload(api.resample);
        case FfLibrary::kSwscale:
            return Unload(api.swscale);
        case FfLibrary::kAvfilter:
            return Unload(api.avfilter);
        case FfLibrary::kPostproc:
            return Unload(api.postproc);
    }
}

bool IsFfmpegLibraryLoaded(FfLibrary library) {
    // Unlike the load and unload calls, this goes through Ffmpeg(), so asking whether a library is
    // loaded runs the deferred load first.
    const FfmpegApi& api = Ffmpeg();
    switch (library) {
        case FfLibrary::kAvformat:
            return api.avformat.module.Loaded();
        case FfLibrary::kAvcodec:
            return api.avcodec.module.Loaded();
        case FfLibrary::kAvutil:
            return api.avutil.module.Loaded();
        case FfLibrary::kResample:
            return api.resample.module.Loaded();
        case FfLibrary::kSwscale:
            return api.swscale.module.Loaded();
        case FfLibrary::kAvfilter:
            return api.avfilter.module.Loaded();
        case FfLibrary::kPostproc:
            return api.postproc.module.Loaded();
    }
    return false;
}

bool FfmpegLibraryTooOld() {
    return Ffmpeg().tooOld;
}

bool LoadFfmpegLibraries(const std::wstring& folder, const std::wstring& avformat,
                         const std::wstring& avcodec, const std::wstring& avutil,
                         const std::wstring& resample, const std::wstring& swscale,
                         const std::wstring& avfilter, const std::wstring& postproc) {
    FfmpegApi& api = Table();
    // Set before anything can fail, so a rejected set of names also fixes the answer for later
    // calls.
    if (api.attempted) return api.loaded;
    api.attempted = true;

    std::string base = WideToUtf8(folder);
    // With an empty folder the bare names go to the system's library search.
    if (!base.empty() && base.back() != '/') base += '/';

    struct Step {
        FfLibrary library;
        // Refers to the caller's strings, which live only for this call.
        const std::wstring& name;
    };
    const Step steps[] = {{FfLibrary::kAvutil, avutil},    {FfLibrary::kResample, resample},
                          {FfLibrary::kAvcodec, avcodec},  {FfLibrary::kAvformat, avformat},
                          {FfLibrary::kSwscale, swscale},  {FfLibrary::kPostproc, postproc},
                          {FfLibrary::kAvfilter, avfilter}};
    unsigned named = 0;
    for (const Step& s : steps)
        if (!s.name.empty()) named |= Bit(s.library);
    // For example, avcodec named without avformat gives 1|2|4 = 7, which matches no set, and
    // nothing is loaded.
    if (named != kAvutilOnly && named != kWithResample && named != kDecoding && named != kWithSwscale &&
        named != kAll)
        return false;

    for (const Step& s : steps) {
        if (s.name.empty()) continue;
        // tooOld is read right after each load because the next load resets it.
        if (!LoadFfmpegLibrary(s.library, base + WideToUtf8(s.name)) || api.tooOld) {
            UnloadAll();
            return false;
        }
    }
    // Library messages would only reach the terminal; the decoders report what matters,
    // among it the damage demuxers report only to the log (ffmpeg_log.h).
    FfCallVoid(api.avutil, api.avutil.av_log_set_level, AV_LOG_QUIET);
    FfCallVoid(api.avutil, api.avutil.av_log_set_callback, &FfLogToWatches);
    api.loaded = true;
    return true;
}

void ResetFfmpegLibraries() {
    // The deferred load is cleared first, so a later Ffmpeg() does not reload what this unloads.
    SetFfmpegLoadOnFirstUse({});
    FfmpegApi& api = Table();
    UnloadAll();
    api.tooOld = false;
    api.attempted = false;
    api.loaded = false;
}

FfmpegFileNames SystemFfmpegFileNames() {
    const auto name = [](const char* library, int major) {
        // For example, ("avcodec", 59) gives L"libavcodec.so.59".
        return L"lib" + Utf8ToWide(library) + L".so." + std::to_wstring(major);
    };
    return {name("avformat", LIBAVFORMAT_VERSION_MAJOR), name("avcodec", LIBAVCODEC_VERSION_MAJOR),
            name("avutil", LIBAVUTIL_VERSION_MAJOR), name("swresample", LIBSWRESAMPLE_VERSION_MAJOR)};
}

std::wstring FfErrorText(int error) {
    const FfmpegApi& api = Ffmpeg();
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // Without avutil, FfCall answers -1, so the text falls back to the error number.
    if (FfCall(api.avutil, api.avutil.av_strerror, -1, error, text, sizeof text) < 0)
        return kDamageLibraryError.Format({error});
    return Utf8ToWide(text);
}

void FreeFfmpegDecoding(AVFrame*& frame, AVPacket*& packet, AVCodecContext*& codec) {
    const FfmpegApi& api = Ffmpeg();
    // Each call takes the pointer's address, so FFmpeg frees the object and nulls the caller's
    // pointer.
    FfCallVoid(api.avutil, api.avutil.av_frame_free, &frame);
    FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &packet);
    FfCallVoid(api.avcodec, api.avcodec.avcodec_free_context, &codec);
}
