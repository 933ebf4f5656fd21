#include "app/program_entry.h"

#include <QSocketNotifier>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "codecs/acm/acm_provider.h"
#include "codecs/ape/ape_provider.h"
#include "codecs/cue/cue_provider.h"
#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_probe.h"
#include "codecs/ffmpeg/ffmpeg_provider.h"
#include "codecs/flac/flac_provider.h"
#include "codecs/id3/id3_provider.h"
#include "codecs/mp3/mp3_provider.h"
#include "codecs/mpc/mpc_provider.h"
#include "codecs/speex/speex_provider.h"
#include "codecs/tta/tta_provider.h"
#include "codecs/vorbis/ogg_provider.h"
#include "codecs/wavpack/wv_provider.h"
#include "codecs/wma/wma_provider.h"
#include "core/check_for_update.h"
#include "core/command_line.h"
#include "core/crash_report.h"
#include "core/event_proxy.h"
#include "core/hotkeys.h"
#include "core/language.h"
#include "core/multi_monitor.h"
#include "core/our_products.h"
#include "core/program_window.h"
#include "core/settings.h"
#include "core/store_texts.h"
#include "core/temp_path.h"
#include "core/ui_update.h"
#include "core/utilities.h"
#include "core/win7_specific.h"
#include "engine/active_effects_queue.h"
#include "engine/effects_mgr.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "engine/encoding_out_files.h"
#include "engine/format_conversion_join.h"
#include "engine/navigate_volume.h"
#include "engine/playback.h"
#include "platform/crash.h"
#include "platform/memory.h"
#include "platform/store_report.h"
#include "platform/window/message_box.h"
#include "platform/window/message_loop.h"
#include "playlist/item_meta.h"
#include "playlist/media_probe.h"
#include "playlist/playlist_fill.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_view.h"
#include "providers/cmdline_encoder.h"
#include "providers/provider_manager.h"
#include "shell/dispatch_window.h"
#include "shell/multi_monitor.h"
#include "shell/our_products.h"
#include "shell/program_window.h"
#include "shell/skin_startup.h"
#include "shell/ui_mgr.h"
#include "shell/ui_update.h"
#include "shell/win7_specific.h"
#include "ui/output_settings.h"
#include "ui/playlist_fill_dlg.h"
#include "ui/playlist_view.h"

namespace {

std::mutex g_ffmpegLock;
KoFfmpegLoader g_ffmpegLoader;

// The creator of a service whose implementation is its null object: built with nothing.
template <class Impl, class Iface>
struct KoEmptyDelayCreate {
    std::shared_ptr<void> operator()(IKoQueryInterface&) const {
        std::shared_ptr<Iface> service = std::make_shared<Impl>();
        return std::static_pointer_cast<void>(service);
    }
};

template <class Impl, class Iface>
void Register(IKoQueryInterface& mgr, const KoNameList& dependencies) {
    mgr.RegisterCreatorList(KoServiceTraits<Iface>::name, KoObjDelayCreate<Impl, Iface>{}, dependencies);
}

template <class Impl, class Iface>
void RegisterEmpty(IKoQueryInterface& mgr, const KoNameList& dependencies) {
    mgr.RegisterCreatorList(KoServiceTraits<Iface>::name, KoEmptyDelayCreate<Impl, Iface>{}, dependencies);
}

// The program information lives for the whole process; the manager only holds a weak
// reference to it.
const std::shared_ptr<IKoProgramInfo>& ProgramInfoPointer() {
    static const std::shared_ptr<IKoProgramInfo> pointer =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    return pointer;
}

// The companion program's folder, when it is installed. Asking creates the
// companion-programs service.
bool FindCompanionFolder(IKoQueryInterface& mgr, std::wstring& folder) {
    std::wstring executable;
    if (!KoInterfaceRef<IKoOurProducts>(mgr, "GlobalUse")
             .Get()
             ->GetInstalledExePath(kCompanionProductCode, executable))
        return false;
    folder = CompanionFolder(executable);
    return true;
}

void RegisterCrashReport(IKoQueryInterface& mgr, const std::wstring& program, const std::wstring& args,
                         const std::wstring& prefix) {
    const char* name = KoServiceTraits<IKoCrashReport>::name;
    mgr.RegisterCreatorList(name, KoObjDelayCreate<KoCrashReport, IKoCrashReport>{}, {});
    auto params = mgr.GetInitParam(name);
    params->SetString("RunProgram", program);
    params->SetString("RunArgs", args);
    if (!prefix.empty()) params->SetString("FilePrefix", prefix);
    mgr.CreateWhenReady(name, {});
}

// The FFmpeg libraries: the companion program's when it is installed, else the
// system's, by the sonames of the versions the program was built against. Where they
// come from is decided now; they load when first used (a probe of an added file, a
// format only FFmpeg reads), so that a start, and a batch of formats the program reads
// itself, neither waits for them nor holds them in memory.
void LoadFfmpeg(IKoQueryInterface& mgr) {
    KoFfmpegLoader loader;
    {
        std::lock_guard<std::mutex> lock(g_ffmpegLock);
        loader = g_ffmpegLoader;
    }
    if (!loader) return;
    std::wstring folder;
    if (FindCompanionFolder(mgr, folder))
        folder = CompanionFile(folder, L"ffmpeg/");
    else
        folder.clear();
    const FfmpegFileNames names = SystemFfmpegFileNames();
    // The loader installed when the load runs does it.
    SetFfmpegLoadOnFirstUse([folder, names] {
        KoFfmpegLoader current;
        {
            std::lock_guard<std::mutex> lock(g_ffmpegLock);
            current = g_ffmpegLoader;
        }
        if (current) current(folder, {names.avformat, names.avcodec, names.avutil, names.resample, L"", L"", L""});
    });
}

bool LoadFfmpegWithNames(const std::wstring& folder, const std::vector<std::wstring>& files) {
    if (files.size() != 7) return false;
    return LoadFfmpegLibraries(folder, files[0], files[1], files[2], files[3], files[4], files[5], files[6]);
}

// The playlists' and the player's view of the media probe: the streams and the
// lengths, which the container's header gives where it declares its streams. A
// picture attached to an audio file (a cover) is no video.
bool ProbeWithFfmpeg(const std::wstring& path, MediaProbeResult& out) {
    FfFile file;
    if (!file.ProbeMediaFile(path, FfInputDepth::kHeader)) return false;
    out.durationUs = file.Info().duration;
    for (const FfStreamPtr& stream : file.Streams()) {
        MediaProbeStream s;
        s.kind = stream->IsCoverPicture() ? kFfStreamUnknown : stream->kind;
        if (const auto* media = dynamic_cast<const FfStreamMedia*>(stream.get())) s.durationUs = media->duration;
        out.streams.push_back(s);
    }
    return true;
}

// Reports of stores that no running message loop could show yet: those made before the
// loop ran show once it runs, those made as the program ends (the stores are written as
// the services go) show after the services have gone (ShowStoreNoticesLeft).
struct StoreNotices {
    std::mutex lock;
    bool looping = false;  // the program's message loop runs and takes the notices
    std::vector<platform::StoreReport> waiting;
};

StoreNotices& Notices() {
    static StoreNotices notices;
    return notices;
}

// Tells the user, on the UI thread, of a store that could not be read or saved; what
// cannot go to the loop now waits. The notice is worded when it shows, in the language
// chosen by then. The standard error has every report anyway.
void ShowStoreProblem(const platform::StoreReport& report) {
    KoProgramMgr* mgr = GlobalProgramMgr;
    {
        StoreNotices& notices = Notices();
        std::lock_guard guard(notices.lock);
        if (!notices.looping || !mgr || !mgr->IsCreated(KoServiceTraits<IKoEventProxy>::name)) {
            notices.waiting.push_back(report);
            return;
        }
    }
    KoInterfaceRef<IKoEventProxy>(*mgr, "GlobalUse")
        .Get()
        ->Post(
            [report] {
                if (KoProgramMgr* m = GlobalProgramMgr)
                    KoInterfaceRef<IKoUiMgr>(*m, "GlobalUse")
                        .Get()
                        ->ShowMessageBox(KoStoreReportText(report), win::MB_OK | win::MB_ICONWARNING, nullptr,
                                         nullptr);
            },
            "store problem");
}

// The loop runs: what waited goes to it.
void BeginStoreNotices() {
    std::vector<platform::StoreReport> waiting;
    {
        StoreNotices& notices = Notices();
        std::lock_guard guard(notices.lock);
        notices.looping = true;
        waiting.swap(notices.waiting);
    }
    for (const platform::StoreReport& report : waiting) ShowStoreProblem(report);
}

void EndStoreNotices() {
    StoreNotices& notices = Notices();
    std::lock_guard guard(notices.lock);
    notices.looping = false;
}

}  // namespace

void ShowStoreNoticesLeft() {
    std::vector<platform::StoreReport> waiting;
    {
        StoreNotices& notices = Notices();
        std::lock_guard guard(notices.lock);
        waiting.swap(notices.waiting);
    }
    if (waiting.empty()) return;
    // Ended from outside (the session, the terminal, a kill), before or while a box is open: no
    // one waits for a box, and the end must not; the standard error has the reports. The watch
    // of the program's own windows has gone with its services.
    bool ended = platform::crash::TerminationSignalReceived() != 0;
    std::unique_ptr<QSocketNotifier> watch;
    if (const int fd = platform::crash::InstallTerminationPipe(); fd >= 0) {
        watch = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(watch.get(), &QSocketNotifier::activated, [&ended] {
            while (platform::crash::TakeTerminationSignal() != 0) ended = true;
            if (ended) win::PostQuitMessage(0);
        });
    }
    const std::wstring caption = KoProgramInfo::Instance().GetFullProductName();
    for (const platform::StoreReport& report : waiting) {
        if (ended) break;
        win::MessageBox(nullptr, KoStoreReportText(report), caption, win::MB_OK | win::MB_ICONWARNING);
    }
}

std::wstring CompanionFolder(const std::wstring& executable) {
    if (!IsAbsolutePath(executable)) return executable;
    return DirectoryOf(executable);
}

std::wstring CompanionFile(const std::wstring& folder, const std::wstring& name) {
    if (IsAbsolutePath(name)) return name;
    if (!folder.empty() && folder.back() != L'/') return folder + L"/" + name;
    return folder + name;
}

void SetFfmpegLoader(KoFfmpegLoader loader) {
    std::lock_guard<std::mutex> lock(g_ffmpegLock);
    g_ffmpegLoader = std::move(loader);
}

void InstallProgramHooks() {
    // A conversion hands on blocks of some hundred kilobytes, one after another, from a
    // worker thread: the allocator keeps the memory of a freed block for the next one
    // instead of giving it back to the system and faulting it in again every time.
    platform::KeepBlockMemory();
    RegisterFormatConversion();
    InstallPlaylistFillHooks();
    InstallOutputSettingsDialogs();
    // The codec providers, each under its format key, before the provider manager loads.
    platform::SetStoreProblemHandler(&ShowStoreProblem);
    InstallId3Provider();
    InstallMp3Provider();
    InstallFlacProvider();
    InstallOggProvider();
    InstallMpcProvider();
    InstallSpeexProvider();
    InstallTtaProvider();
    InstallWvProvider();
    InstallApeProvider();
    InstallCueProvider();
    InstallAcmProvider();
    InstallWmaProvider();
    InstallFfmpegProvider();
    SetFfmpegLoader(&LoadFfmpegWithNames);
    SetMediaProbe(&ProbeWithFfmpeg);
}

void RegisterProgramInterfaces(KoModuleHandle instance) {
    RegisterProgramInterfaces(*GlobalProgramMgr, instance, KoGetCommandLine());
}

void RegisterProgramInterfaces(IKoQueryInterface& mgr, KoModuleHandle /*instance*/,
                               const std::wstring& commandLine) {
    mgr.RegisterInstanceList(KoServiceTraits<IKoProgramInfo>::name,
                             std::weak_ptr<void>(std::static_pointer_cast<void>(ProgramInfoPointer())), {});
    Register<ActiveEffectsQueue, IKoActiveEffectsQueue>(mgr, {"KoEffectsMgr", "KoProgramSettings"});
    Register<KoBaseProgramStuff, IKoBaseProgramStuff>(mgr, {"KoProgramInfo", "KoEventProxy"});
    Register<KoCheckForUpdate, IKoCheckForUpdate>(mgr,
                                                  {"KoProgramInfo", "KoProgramSettings", "KoOurProducts"});
    mgr.GetInitParam("KoCheckForUpdate")->SetInt("EnabledByDefault", 1);
    RegisterEmpty<KoEffectsMgrEmpty, IKoEffectsMgr>(mgr, {});
    Register<EncodingDestination, IKoEncodingDestination>(mgr, {"KoProgramSettings"});
    Register<EncodingMgr, IKoEncodingMgr>(
        mgr, {"KoEncodingDestination", "KoEncodingOutFiles", "KoProviderManager", "KoUiMgr",
              "KoMultiLanguage", "KoEventProxy", "KoActiveEffectsQueue", "KoPlaybackStreamSource"});
    mgr.GetInitParam("KoEncodingMgr")->SetInt("GetSamplesCount", 1);
    Register<EncodingOutFiles, IKoEncodingOutFiles>(
        mgr, {"KoMultiLanguage", "KoProgramSettings", "KoPlaylistItemMeta"});
    Register<KoEventProxy, IKoEventProxy>(mgr, {});
    mgr.CreateWhenReady("KoEventProxy", {});
    RegisterEmpty<KoHotkeysEmpty, IKoHotkeys>(mgr, {});
    Register<KoMultiLanguage, IKoMultiLanguage>(mgr, {"KoProgramSettings", "KoProgramInfo"});
    {
        auto params = mgr.GetInitParam("KoMultiLanguage");
        if (commandLine.find(kNoLangsSwitch) != std::wstring::npos) params->SetInt("nodlls", 1);
        params->SetInt("onfly", 1);
    }
    Register<KoMultiMonitor, IKoMultiMonitor>(mgr, {});
    Register<KoOurProducts, IKoOurProducts>(mgr, {"KoProgramInfo"});
    if (std::wstring folder; FindCompanionFolder(mgr, folder))
        RegisterCrashReport(mgr, CompanionFile(folder, kCrashReporterFile), kCrashReporterArgs, L"");
    Register<KoPlayback, IKoPlayback>(mgr, {"KoBaseProgramStuff", "KoPlaylistMgr"});
    Register<KoPlaybackNavigate, IKoPlaybackNavigate>(mgr, {"KoProgramSettings"});
    Register<KoPlaybackVolume, IKoPlaybackVolume>(mgr, {"KoProgramSettings"});
    Register<PlayerFrameFake, IKoPlayerFrame>(mgr, {"KoBaseProgramStuff"});
    Register<KoPlaylistFill, IKoPlaylistFill>(
        mgr, {"KoMultiLanguage", "KoOurProducts", "KoPlayback", "KoPlayerFrame", "KoPlaylistMgr",
              "KoProgramSettings", "KoProgramWindow", "KoProviderManager", "KoUiMgr"});
    Register<KoPlaylistItemMeta, IKoPlaylistItemMeta>(mgr, {"KoMultiLanguage"});
    Register<KoPlaylistMgr, IKoPlaylistMgr>(mgr, {"KoPlaybackNavigate", "KoProgramSettings"});
    Register<KoPlaylistView, IKoPlaylistView>(
        mgr, {"KoPlayback", "KoPlaylistMgr", "KoPlaylistFill", "KoPlaylistItemMeta", "KoProgramSettings"});
    Register<KoProgramSettings, IKoProgramSettings>(mgr, {"KoProgramInfo", "KoMultiMonitor"});
    Register<ProgramWindow, IKoProgramWindow>(
        mgr, {"KoBaseProgramStuff", "KoProgramSettings", "KoPlayback", "KoPlayerFrame"});
    Register<KoProviderManager, IKoProviderManager>(
        mgr, {"KoBaseProgramStuff", "KoMultiLanguage", "KoProgramInfo", "KoProgramSettings", "KoUiMgr"});
    {
        auto params = mgr.GetInitParam("KoProviderManager");
        params->SetString("RestrictedFormats", L"cda");
        params->SetString("HiddenFormats", L"koraw");
    }
    Register<KoUiMgr, IKoUiMgr>(
        mgr, {"KoBaseProgramStuff", "KoProgramSettings", "KoMultiLanguage", "KoProgramInfo"});
    Register<KoUiUpdate, IKoUiUpdate>(mgr, {});
    Register<KoWin7Specific, IKoWin7Specific>(mgr, {"KoProgramInfo", "KoProgramSettings"});
    LoadFfmpeg(mgr);
}

int RunApplication() {
    return RunApplication(*GlobalProgramMgr, KoGetCommandLine());
}

int RunApplication(IKoQueryInterface& mgr, const std::wstring& commandLine) {
    auto base = KoInterfaceRef<IKoBaseProgramStuff>(mgr, "GlobalUse").Get();
    if (!base->CheckSingleInstance()) return -1;
    // What a run killed while an encoder program wrote under a temporary name in the private
    // folder left there; the files of a running instance are locked and stay.
    RemoveAbandonedPrivateTempFiles(kEncoderTempPrefix);

    win::MessageLoop& loop = win::MessageLoop::Current();
    if (mgr.IsRegistered("KoUiUpdate")) KoInterfaceRef<IKoUiUpdate>(mgr).Get()->AttachMessageLoop(&loop);
    if (mgr.IsRegistered("KoMultiLanguage"))
        KoInterfaceRef<IKoMultiLanguage>(mgr).Get()->AttachResourceModule(true);

    int result = -1;
    if (KoInitializeSkins(mgr, commandLine)) {
        KoDispatchSetup setup;
        setup.commandLine = commandLine;
        setup.useCommandLine = true;
        // The dispatch window builds the rest of the user interface and ends the loop as it closes.
        if (auto dispatch = CreateDispatchWindow(mgr, std::move(setup))) {
            // The program window's behaviours follow the player from the first track on, not
            // only once some dialog has asked for the service.
            if (mgr.IsRegistered("KoProgramWindow")) KoInterfaceRef<IKoProgramWindow>(mgr).Get();
            win::PostCall(&BeginStoreNotices);
            result = loop.Run();
            EndStoreNotices();
        }
    }

    if (mgr.IsRegistered("KoUiUpdate")) KoInterfaceRef<IKoUiUpdate>(mgr).Get()->AttachMessageLoop(nullptr);
    base->RestartIfRequested();
    int32_t code = 0;
    if (base->GetExitCode(&code)) result = code;
    return result;
}
