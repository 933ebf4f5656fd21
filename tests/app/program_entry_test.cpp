// The program's outer frame: the registration of every service (names, dependency lists,
// parameters, the companion program's crash reporter and FFmpeg), the release order, the run
// around the dispatch window, the player frame, tags written through the program's own
// providers, and the `quillet` executable started offscreen in scratch folders and closed by
// SIGTERM.
#include <gtest/gtest.h>

#include <QMessageBox>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/program_entry.h"
#include "codecs/ffmpeg/ffmpeg_api.h"
#include "core/our_products.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "engine/navigate_volume.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/window/message_box.h"
#include "platform/window/message_loop.h"
#include "platform/window/window.h"
#include "playlist/playlist_mgr.h"
#include "providers/provider_manager_iface.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// Join puts a comma only between names, so an empty list gives an empty string and {"A","B"} gives
// "A,B", the same text as the brackets in ExpectedRegistrations.
std::string Join(const KoNameList& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}

// A start-up parameter bag that writes down every value set on it.
class RecordingParams : public IKoInterfaceInitParam {
public:
    // The bag wraps one service's real parameters. owner is that service's name in each log line,
    // and log refers to the manager's vector, so this bag must not outlive the RecordingMgr that
    // made it.
    RecordingParams(std::shared_ptr<IKoInterfaceInitParam> real, std::string owner,
                    std::vector<std::string>& log)
        : real_(std::move(real)), owner_(std::move(owner)), log_(log) {}
    // The getters pass straight through to the real bag without logging, so only set values reach
    // the log.
    std::wstring GetString(const std::string& name, const std::wstring& def) const override {
        return real_->GetString(name, def);
    }
    std::shared_ptr<void> GetObject(const std::string& name) const override { return real_->GetObject(name); }
    int32_t GetInt(const std::string& name, int32_t def) const override { return real_->GetInt(name, def); }
    void SetString(const std::string& name, const std::wstring& value) override {
        // Logged as "text <service> <name>=<value>", with the wide value converted to UTF-8,
        // before the value is forwarded.
        log_.push_back("text " + owner_ + " " + name + "=" + WideToUtf8(value));
        real_->SetString(name, value);
    }
    void SetObject(const std::string& name, std::shared_ptr<void> value) override {
        // Objects are logged by name only, since their value has no text form.
        log_.push_back("object " + owner_ + " " + name);
        real_->SetObject(name, value);
    }
    void SetInt(const std::string& name, int32_t value) override {
        // For example, SetInt("nodlls", 1) on KoMultiLanguage logs "int KoMultiLanguage nodlls=1".
        log_.push_back("int " + owner_ + " " + name + "=" + std::to_string(value));
        real_->SetInt(name, value);
    }

private:
    std::shared_ptr<IKoInterfaceInitParam> real_;
    std::string owner_;
    std::vector<std::string>& log_;
};

// The program manager with a log of every registration, parameter and creation request.
class RecordingMgr : public IKoQueryInterface {
public:
    // Each registration is logged before it is forwarded, so a registration that real refuses
    // still appears in the log. real's answer is returned unchanged.
    bool RegisterCreator(const std::string& name, KoCreator creator, const std::string& dependency) override {
        log.push_back("creator " + name + " [" + dependency + "]");
        return real.RegisterCreator(name, std::move(creator), dependency);
    }
    bool RegisterCreatorList(const std::string& name, KoCreator creator,
                             const KoNameList& dependencies) override {
        // The list form writes the same "creator" prefix as the single form, so the expected lines
        // do not show which overload the program called.
        log.push_back("creator " + name + " [" + Join(dependencies) + "]");
        return real.RegisterCreatorList(name, std::move(creator), dependencies);
    }
    bool RegisterInstance(const std::string& name, std::weak_ptr<void> object,
                          const std::string& dependency) override {
        log.push_back("instance " + name + " [" + dependency + "]");
        return real.RegisterInstance(name, std::move(object), dependency);
    }
    bool RegisterInstanceList(const std::string& name, std::weak_ptr<void> object,
                              const KoNameList& dependencies) override {
        log.push_back("instance " + name + " [" + Join(dependencies) + "]");
        return real.RegisterInstanceList(name, std::move(object), dependencies);
    }
    // Queries are forwarded without logging, so state checks after registration add nothing to the
    // log.
    bool IsRegistered(const std::string& name) override { return real.IsRegistered(name); }
    bool IsCreated(const std::string& name) override { return real.IsCreated(name); }
    std::weak_ptr<void> GetInterface(const std::string& name, const std::string& scope) override {
        return real.GetInterface(name, scope);
    }
    std::shared_ptr<IKoInterfaceInitParam> GetInitParam(const std::string& name) override {
        // Each call wraps a new RecordingParams around real's bag for that name. Values the
        // program sets go into the real manager and into the log, and reading through mgr.real
        // later sees them unlogged.
        return std::make_shared<RecordingParams>(real.GetInitParam(name), name, log);
    }
    bool CreateWhenReady(const std::string& name, const KoNameList& names) override {
        // Written as "create <name> [<names>]", which is how the expected list records the event
        // proxy being created during registration.
        log.push_back("create " + name + " [" + Join(names) + "]");
        return real.CreateWhenReady(name, names);
    }

    // This is the manager that does the work. Tests read it directly to skip the logging layer, or
    // to register ahead of the program.
    KoProgramMgr real;
    std::vector<std::string> log;
};

// Stands in for an installed companion program.
class InstalledCompanion : public KoOurProductsEmpty {
public:
    explicit InstalledCompanion(std::wstring path) : path_(std::move(path)) {}
    // Only the code "DZR" is answered: it sets path and returns true. Any other code returns false
    // and leaves path unchanged.
    bool GetInstalledExePath(const std::string& code, std::wstring& path) override {
        if (code != "DZR") return false;
        path = path_;
        return true;
    }

private:
    std::wstring path_;
};

// Every registration of the program, in order, as the log writes it.
std::vector<std::string> ExpectedRegistrations(bool noLangs) {
    // The vector is the exact log order. Each service's parameter lines follow its creator line,
    // and "create KoEventProxy" comes right after that service's creator. The one line that varies
    // is nodlls, which falls between the KoMultiLanguage creator and its onfly parameter.
    std::vector<std::string> expected = {
        "instance KoProgramInfo []",
        "creator KoActiveEffectsQueue [KoEffectsMgr,KoProgramSettings]",
        "creator KoBaseProgramStuff [KoProgramInfo,KoEventProxy]",
        "creator KoCheckForUpdate [KoProgramInfo,KoProgramSettings,KoOurProducts]",
        "int KoCheckForUpdate EnabledByDefault=1",
        "creator KoEffectsMgr []",
        "creator KoEncodingDestination [KoProgramSettings]",
        "creator KoEncodingMgr [KoEncodingDestination,KoEncodingOutFiles,KoProviderManager,KoUiMgr,"
        "KoMultiLanguage,KoEventProxy,KoActiveEffectsQueue,KoPlaybackStreamSource]",
        "int KoEncodingMgr GetSamplesCount=1",
        "creator KoEncodingOutFiles [KoMultiLanguage,KoProgramSettings,KoPlaylistItemMeta]",
        "creator KoEventProxy []",
        "create KoEventProxy []",
        "creator KoHotkeys []",
        "creator KoMultiLanguage [KoProgramSettings,KoProgramInfo]",
    };
    // Without the switch the nodlls line is missing rather than set to 0. The test's read of
    // nodlls with default 0 covers that case.
    if (noLangs) expected.push_back("int KoMultiLanguage nodlls=1");
    const std::vector<std::string> rest = {
        "int KoMultiLanguage onfly=1",
        "creator KoMultiMonitor []",
        "creator KoOurProducts [KoProgramInfo]",
        "creator KoPlayback [KoBaseProgramStuff,KoPlaylistMgr]",
        "creator KoPlaybackNavigate [KoProgramSettings]",
        "creator KoPlaybackVolume [KoProgramSettings]",
        "creator KoPlayerFrame [KoBaseProgramStuff]",
        "creator KoPlaylistFill [KoMultiLanguage,KoOurProducts,KoPlayback,KoPlayerFrame,KoPlaylistMgr,"
        "KoProgramSettings,KoProgramWindow,KoProviderManager,KoUiMgr]",
        "creator KoPlaylistItemMeta [KoMultiLanguage]",
        "creator KoPlaylistMgr [KoPlaybackNavigate,KoProgramSettings]",
        "creator KoPlaylistView "
        "[KoPlayback,KoPlaylistMgr,KoPlaylistFill,KoPlaylistItemMeta,KoProgramSettings]",
        "creator KoProgramSettings [KoProgramInfo,KoMultiMonitor]",
        "creator KoProgramWindow [KoBaseProgramStuff,KoProgramSettings,KoPlayback,KoPlayerFrame]",
        "creator KoProviderManager "
        "[KoBaseProgramStuff,KoMultiLanguage,KoProgramInfo,KoProgramSettings,KoUiMgr]",
        "text KoProviderManager RestrictedFormats=cda",
        "text KoProviderManager HiddenFormats=koraw",
        "creator KoUiMgr [KoBaseProgramStuff,KoProgramSettings,KoMultiLanguage,KoProgramInfo]",
        "creator KoUiUpdate []",
        "creator KoWin7Specific [KoProgramInfo,KoProgramSettings]",
    };
    // The rest are appended after the optional line, so the order of the two parts is kept.
    expected.insert(expected.end(), rest.begin(), rest.end());
    return expected;
}

// Scratch settings, data and runtime folders for everything a test starts.
class ProgramTest : public ::testing::Test {
protected:
    // The runtime folder is created with owner-only permissions. The FFmpeg loader is replaced by
    // one that records each call as the folder followed by "|" and each file name, and reports
    // success. For example, an empty folder with files a and b is recorded as "|a|b".
    ProgramTest() {
        std::filesystem::create_directories(dir_ / "runtime");
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
        SetFfmpegLoader([this](const std::wstring& folder, const std::vector<std::wstring>& files) {
            ffmpegCalls_.push_back(WideToUtf8(folder));
            for (const auto& file : files) ffmpegCalls_.back() += "|" + WideToUtf8(file);
            return true;
        });
    }
    // The loader is cleared so no later call writes into this fixture's vector after it is gone.
    ~ProgramTest() override { SetFfmpegLoader({}); }

    // dir_ is declared before the ScopedEnv members, so it exists when their paths are built from
    // it. Members are destroyed in reverse order, so the variables are restored before the scratch
    // folder is removed.
    ScratchDir dir_;
    // The XDG variables point the program's settings, data and runtime folders into the scratch
    // folder. The executable test later finds the program's files under these paths.
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "runtime").string()};
    std::vector<std::string> ffmpegCalls_;
};

TEST_F(ProgramTest, RegistersEveryServiceWithItsDependenciesAndParameters) {
    struct Case {
        std::wstring commandLine;
        bool noLangs;
    };
    // The cases are a plain run, the switch alone, the switch inside a quoted file name, and a
    // different letter case that does not count, so the search is case-sensitive.
    const std::vector<Case> cases = {
        {L"/usr/bin/quillet", false},
        {L"/usr/bin/quillet --no-langs", true},
        // A plain text search: the switch inside a file name counts as well.
        {L"/usr/bin/quillet --convert-files \"/m/x--no-langs.wav\"", true},
        {L"/usr/bin/quillet --No-Langs", false},
    };
    for (const auto& c : cases) {
        // A new manager for each case keeps logs and created services from carrying over.
        // ffmpegCalls_ belongs to the fixture and is cleared at the end of each case.
        RecordingMgr mgr;
        RegisterProgramInterfaces(mgr, nullptr, c.commandLine);
        EXPECT_EQ(mgr.log, ExpectedRegistrations(c.noLangs)) << WideToUtf8(c.commandLine);

        // Created during the registration: the event proxy and the companion-programs service.
        EXPECT_TRUE(mgr.IsCreated("KoEventProxy"));
        EXPECT_TRUE(mgr.IsCreated("KoOurProducts"));
        // Registration creates only the services it asks for explicitly; settings stay registered
        // but not created.
        EXPECT_FALSE(mgr.IsCreated("KoProgramSettings"));
        // Without the companion program: no crash report, and FFmpeg from the system.
        EXPECT_FALSE(mgr.IsRegistered("KoCrashReport"));
        EXPECT_FALSE(mgr.IsRegistered("KoPlaybackStreamSource"));
        EXPECT_TRUE(ffmpegCalls_.empty());  // loaded on first use
        // Calling Ffmpeg() triggers the loader. With no companion the folder is empty, so the
        // record begins with "|", and the three empty names after libswresample show as "|||".
        Ffmpeg();
        EXPECT_EQ(ffmpegCalls_, std::vector<std::string>{"|libavformat.so.59|libavcodec.so.59|libavutil.so.57|"
                                                         "libswresample.so.4|||"});
        // The record is cleared so the next case's empty check and comparison start from nothing.
        ffmpegCalls_.clear();
        // The parameters are kept for the services to read.
        EXPECT_EQ(mgr.real.GetInitParam("KoMultiLanguage")->GetInt("nodlls", 0), c.noLangs ? 1 : 0);
        EXPECT_EQ(mgr.real.GetInitParam("KoProviderManager")->GetString("HiddenFormats", L""), L"koraw");
    }
}

TEST_F(ProgramTest, TheCompanionProgramBringsTheCrashReporterAndFfmpeg) {
    RecordingMgr mgr;
    auto companion = std::make_shared<InstalledCompanion>(L"/opt/dzr/bin/dzr");
    // Registered first, the stand-in keeps the name: the program's own registration is refused.
    KoRegisterObject<IKoOurProducts>(mgr.real, companion, {});
    RegisterProgramInterfaces(mgr, nullptr, L"quillet");

    auto at = std::find(mgr.log.begin(), mgr.log.end(), "creator KoOurProducts [KoProgramInfo]");
    ASSERT_NE(at, mgr.log.end());
    // The four lines after the KoOurProducts creator are the crash reporter's registration, its
    // two text parameters and its creation. The RunProgram path is the executable's folder
    // "/opt/dzr/bin/" plus "crash_report.exe".
    const std::vector<std::string> crash(at + 1, at + 5);
    EXPECT_EQ(crash,
              (std::vector<std::string>{
                  "creator KoCrashReport []", "text KoCrashReport RunProgram=/opt/dzr/bin/crash_report.exe",
                  "text KoCrashReport RunArgs=--pk QL --df ", "create KoCrashReport []"}));
    // The next line is the regular KoPlayback creator, so nothing else is placed between the crash
    // lines and the rest.
    EXPECT_EQ(*(at + 5), "creator KoPlayback [KoBaseProgramStuff,KoPlaylistMgr]");
    EXPECT_TRUE(mgr.IsCreated("KoCrashReport"));
    // The libraries load when first used, not at start-up, and only once.
    EXPECT_TRUE(ffmpegCalls_.empty());
    // Two calls give one record, so the libraries load once. The folder is the executable's folder
    // plus "ffmpeg/".
    Ffmpeg();
    Ffmpeg();
    EXPECT_EQ(ffmpegCalls_, std::vector<std::string>{"/opt/dzr/bin/ffmpeg/|libavformat.so.59|libavcodec.so.59|"
                                                     "libavutil.so.57|libswresample.so.4|||"});
}

TEST_F(ProgramTest, AnInstalledCompanionIsFoundThroughItsSettingsKey) {
    // The companion player installed as its installer leaves it: a folder with its
    // executable, named under the maker's key of the current user.
    const auto folder = dir_ / "opt" / "Dazzler";
    std::filesystem::create_directories(folder);
    // The executable is a shell script with owner-only permissions, so it exists and can run.
    testsupport::WriteAll(folder / "dazzler", "#!/bin/sh\n");
    std::filesystem::permissions(folder / "dazzler", std::filesystem::perms::owner_all);
    const std::wstring key = L"Software\\Brenmoor\\Dazzler";
    // The empty value name sets the key's default value, which holds the install folder.
    ASSERT_TRUE(
        platform::RegSetValue(platform::Hive::CurrentUser, key, L"", platform::RegString(folder.wstring())));
    {
        RecordingMgr mgr;
        RegisterProgramInterfaces(mgr, nullptr, L"quillet");
        // With only a folder and no executable name, the companion counts as not installed, so no
        // crash reporter is registered.
        EXPECT_FALSE(mgr.IsRegistered("KoCrashReport")) << "no executable named: not installed";
        EXPECT_TRUE(ffmpegCalls_.empty()) << "FFmpeg loads on first use";
    }
    // Adding program_exe_name completes the lookup: the executable is the folder plus this name,
    // and the companion folder is that folder with a trailing slash.
    ASSERT_TRUE(platform::RegSetValue(platform::Hive::CurrentUser, key, L"program_exe_name",
                                      platform::RegString(L"dazzler")));
    RecordingMgr mgr;
    RegisterProgramInterfaces(mgr, nullptr, L"quillet");
    // For example, a folder ".../opt/X" gives ".../opt/X/" here, and the crash reporter and FFmpeg
    // paths are built on it.
    const std::string companion = folder.string() + "/";
    EXPECT_NE(std::find(mgr.log.begin(), mgr.log.end(),
                        "text KoCrashReport RunProgram=" + companion + "crash_report.exe"),
              mgr.log.end());
    EXPECT_TRUE(mgr.IsCreated("KoCrashReport"));
    EXPECT_TRUE(ffmpegCalls_.empty());
    Ffmpeg();
    EXPECT_EQ(ffmpegCalls_, std::vector<std::string>{companion + "ffmpeg/|libavformat.so.59|libavcodec.so.59|"
                                                                 "libavutil.so.57|libswresample.so.4|||"});
}

TEST(CompanionPaths, FolderAndFiles) {
    // CompanionFolder keeps an absolute path up to and including its last slash, so "/opt/X/x"
    // gives "/opt/X/". A relative name comes back unchanged.
    EXPECT_EQ(CompanionFolder(L"/opt/X/x"), L"/opt/X/");
    EXPECT_EQ(CompanionFolder(L"x.exe"), L"x.exe");  // not absolute: as it is
    // CompanionFile adds a slash only when the folder lacks one: "/opt/X" and "ffmpeg/" give
    // "/opt/X/ffmpeg/". An absolute name ignores the folder.
    EXPECT_EQ(CompanionFile(L"/opt/X/", L"crash_report.exe"), L"/opt/X/crash_report.exe");
    EXPECT_EQ(CompanionFile(L"/opt/X", L"ffmpeg/"), L"/opt/X/ffmpeg/");
    EXPECT_EQ(CompanionFile(L"/opt/X/", L"/usr/lib/y"), L"/usr/lib/y");
    // ProcessExitStatus turns -1 into 255 and passes 0 and 3 through unchanged.
    EXPECT_EQ(ProcessExitStatus(-1), 255);
    EXPECT_EQ(ProcessExitStatus(0), 0);
    EXPECT_EQ(ProcessExitStatus(3), 3);
}

TEST_F(ProgramTest, ReleasesEveryServiceBeforeWhatItDependsOn) {
    std::vector<std::string> names;
    {
        RecordingMgr recorder;
        RegisterProgramInterfaces(recorder, nullptr, L"quillet");
        // Each "creator <name> [...]" line gives the text from position 8 up to the next space, so
        // names holds every service that has a creator, the crash reporter included if it is
        // present.
        for (const auto& line : recorder.log)
            if (line.rfind("creator ", 0) == 0) names.push_back(line.substr(8, line.find(' ', 8) - 8));
    }
    // This is a plain manager, so ReleaseOrder comes from KoProgramMgr itself and not from the
    // recorder.
    KoProgramMgr mgr;
    RegisterProgramInterfaces(mgr, nullptr, L"quillet");
    // Each service is created through GetInterface in the "GlobalUse" scope before the order is
    // read. An expired pointer here means creation failed, and the test names that service.
    for (const auto& name : names) ASSERT_FALSE(mgr.GetInterface(name, "GlobalUse").expired()) << name;
    const std::vector<std::string> order = mgr.ReleaseOrder();
    // Comparing as sets checks that exactly the created services are released, without regard to
    // their order.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
              std::set<std::string>(names.begin(), names.end()));
    // pos gives a name's index. A missing name gives order.size().
    auto pos = [&order](const std::string& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    // The encoding manager must go before the services it uses, the playlist manager after its
    // users, and settings after every service that depends on it.
    for (const char* later : {"KoProviderManager", "KoActiveEffectsQueue", "KoEncodingOutFiles"})
        EXPECT_LT(pos("KoEncodingMgr"), pos(later)) << later;
    for (const char* earlier : {"KoPlayback", "KoPlaylistFill", "KoPlaylistView"})
        EXPECT_LT(pos(earlier), pos("KoPlaylistMgr")) << earlier;
    for (const char* user :
         {"KoActiveEffectsQueue", "KoCheckForUpdate", "KoEncodingDestination", "KoEncodingMgr",
          "KoEncodingOutFiles", "KoMultiLanguage", "KoPlayback", "KoPlaybackNavigate", "KoPlaybackVolume",
          "KoPlaylistFill", "KoPlaylistItemMeta", "KoPlaylistMgr", "KoPlaylistView", "KoProgramWindow",
          "KoProviderManager", "KoUiMgr", "KoWin7Specific"})
        EXPECT_LT(pos(user), pos("KoProgramSettings")) << user;
}

TEST_F(ProgramTest, PlayerFrameIsTheHostWindow) {
    KoProgramMgr mgr;
    RegisterProgramInterfaces(mgr, nullptr, L"quillet");
    // Before a host window is set, the player frame reports none.
    EXPECT_EQ(KoInterfaceRef<IKoPlayerFrame>(mgr).Get()->GetFrameWindow(), nullptr);
    win::HWND host = win::CreateMessageWindow();
    KoInterfaceRef<IKoBaseProgramStuff>(mgr).Get()->SetHostWindow(host);
    // The frame window is whatever the base services hold as host, so it follows SetHostWindow.
    EXPECT_EQ(KoInterfaceRef<IKoPlayerFrame>(mgr).Get()->GetFrameWindow(), host);
    // The host is cleared before the window is destroyed, so the services never hold a destroyed
    // handle.
    KoInterfaceRef<IKoBaseProgramStuff>(mgr).Get()->SetHostWindow(nullptr);
    win::DestroyWindow(host);
}

// Closes the host window once the loop runs.
void CloseHostWhenUp(IKoQueryInterface& mgr) {
    // The posted call runs only once a message loop dispatches it. It pumps messages for up to 10
    // seconds until the base services report a host window, then posts WM_CLOSE to that window.
    win::PostCall([&mgr] {
        win::PumpUntil(
            [&mgr] { return KoInterfaceRef<IKoBaseProgramStuff>(mgr).Get()->GetHostWindow() != nullptr; },
            10s);
        win::Post(KoInterfaceRef<IKoBaseProgramStuff>(mgr).Get()->GetHostWindow(), win::WM_CLOSE);
    });
}

TEST_F(ProgramTest, RunEndsWhenTheDispatchWindowCloses) {
    KoProgramMgr mgr;
    RegisterProgramInterfaces(mgr, nullptr, L"quillet --native-skin");
    // The helper must be posted before RunApplication, because RunApplication returns only after
    // the host window closes.
    CloseHostWhenUp(mgr);
    // The same command line goes to registration and to the run.
    EXPECT_EQ(RunApplication(mgr, L"quillet --native-skin"), 0);
    // An exit code set through the base program services is the result.
    CloseHostWhenUp(mgr);
    // The manager is run a second time. The exit code 7, set from inside the loop, becomes
    // RunApplication's result instead of 0.
    win::PostCall([&mgr] { KoInterfaceRef<IKoBaseProgramStuff>(mgr).Get()->SetExitCode(7); });
    EXPECT_EQ(RunApplication(mgr, L"quillet --native-skin"), 7);
}

TEST_F(ProgramTest, ASkinFailureEndsTheRunWithMinusOne) {
    // The tests' folder has no skin library, so the skins service cannot start.
    KoProgramMgr mgr;
    RegisterProgramInterfaces(mgr, nullptr, L"quillet");
    std::vector<std::string> shown;
    // The hook records each box's text and rejects the box, so the run does not wait for a user.
    win::SetMessageBoxHook([&shown](QMessageBox& box) {
        shown.push_back(box.text().toStdString());
        box.reject();
    });
    // The skin failure shows one box with "Program error" and ends the run with -1.
    EXPECT_EQ(RunApplication(mgr, L"quillet"), -1);
    win::SetMessageBoxHook({});
    EXPECT_EQ(shown, std::vector<std::string>{"Program error"});
}

// The SIGTERM bit of a process's caught-signal mask.
bool CatchesSigterm(pid_t pid) {
    // The SigCgt line of /proc/<pid>/status is a hexadecimal mask of handled signals in which bit
    // n-1 stands for signal n, so SIGTERM (15) is read by shifting right by 14.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (SIGTERM - 1)) & 1u;
    }
    // With no SigCgt line, for example when the file cannot be read, the result is false.
    return false;
}

TEST_F(ProgramTest, TheProgramRunsUntilClosedAndLeavesItsFiles) {
    // The executable must already exist in the build folder. The offscreen Qt platform lets it
    // start without a display.
    const std::string program = (testsupport::BuildDir() / "quillet").string();
    ASSERT_TRUE(std::filesystem::exists(program));
    ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
    platform::SpawnOptions options;
    // Both output streams are discarded, so the child's output does not mix with the test output.
    options.stdoutMode = platform::SpawnOptions::Output::Null;
    options.stderrMode = platform::SpawnOptions::Output::Null;
    platform::Process process;
    ASSERT_TRUE(process.Start({program}, options));

    // Up: its host window closes it in order on SIGTERM.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool up = false;
    while (!(up = CatchesSigterm(process.Pid())) && process.Running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // up holds the last check, so a timeout or an early exit fails here.
    ASSERT_TRUE(up);
#ifdef QUILLET_PROGRAM_HEAP
    // On its own heap, not the C library's (see platform/memory.h).
    {
        // The whole maps file is read, and the heap name from the macro must appear among the
        // process's mapped regions.
        std::ifstream maps("/proc/" + std::to_string(process.Pid()) + "/maps");
        const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
        EXPECT_NE(mapped.find(QUILLET_PROGRAM_HEAP), std::string::npos);
    }
#endif
    // After SIGTERM the test waits up to 20000 ms. A normal exit with code 0 shows that the
    // handler closed the program, rather than the signal ending it.
    ASSERT_TRUE(process.Kill(SIGTERM));
    platform::ExitStatus status;
    ASSERT_TRUE(process.Wait(20000, &status));
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);

    // These files are written under the scratch config and data folders, which the XDG variables
    // point to.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "config" / "Brenmoor" / "user.reg"));
    ASSERT_TRUE(std::filesystem::exists(dir_ / "data" / "Brenmoor" / "Quillet" / "playlists.bin"));
    // The store holds one "New Playlist".
    KoProgramMgr mgr;
    auto info = create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    KoRegisterObject<IKoProgramInfo>(mgr, info, {});
    KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {"KoProgramInfo"});
    KoRegisterService<IKoPlaybackNavigate, KoPlaybackNavigate>(mgr, {"KoProgramSettings"});
    KoRegisterService<IKoPlaylistMgr, KoPlaylistMgr>(mgr, {"KoPlaybackNavigate", "KoProgramSettings"});
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr).Get();
    // The store must hold exactly one playlist, and index 0 must be found.
    ASSERT_EQ(playlists->GetPlaylistCount(), 1);
    uint32_t id = 0;
    std::wstring name;
    ASSERT_TRUE(playlists->GetPlaylistAt(0, id, name));
    EXPECT_EQ(name, L"New Playlist");
}

}  // namespace

namespace {

// The program's own registration brings the ID3 tag writer: tags written into an MP3
// file through the provider manager read back through ffprobe.
TEST_F(ProgramTest, WritesId3TagsIntoMp3Files) {
    // The test is skipped when any of the external tools is missing.
    if (!testsupport::HaveProgram("lame") || !testsupport::HaveProgram("sox") ||
        !testsupport::HaveProgram("ffprobe"))
        GTEST_SKIP() << "needs lame, sox and ffprobe";
    const auto wav = dir_ / "s.wav", mp3 = dir_ / "s.mp3";
    // sox makes a 0.3-second, 440 Hz, mono, 16-bit tone at 44100 Hz, and lame turns it into the
    // MP3 that receives the tags.
    ASSERT_EQ(testsupport::Run({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", wav.string(), "synth", "0.3",
                                "sine", "440"})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", wav.string(), mp3.string()}).exitCode, 0);

    // The hooks are installed and the full registration runs, so the tag writer is the one the
    // program registers.
    InstallProgramHooks();
    KoProgramMgr mgr;
    RegisterProgramInterfaces(mgr, nullptr, L"quillet");
    auto tag = std::make_shared<KoTag>();
    // The title holds non-ASCII characters, and the probe below looks for their UTF-8 bytes, so
    // the text must survive the wide-to-file conversion.
    tag->SetText(kTagTitle, L"\u00C6r\u00F8 \u65E5\u672C");
    tag->SetText(kTagTrackNumber, L"3/12");
    tag->SetText(kTagGenre, L"Rock");
    // The tags are written through the provider manager for format "mp3", and the call must return
    // KO_OK.
    ASSERT_EQ(KoInterfaceRef<IKoProviderManager>(mgr).Get()->WriteTags(Utf8ToWide(mp3.string()), tag, L"mp3"),
              KO_OK);

    const auto probe = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,track,genre",
                                         "-of", "default=nw=1", mp3.string()});
    // ffprobe's default=nw=1 output prints one "TAG:key=value" line per tag. Each search includes
    // the newline so the whole value must match.
    EXPECT_NE(probe.out.find("TAG:title=\xC3\x86r\xC3\xB8 \xE6\x97\xA5\xE6\x9C\xAC\n"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("TAG:track=3/12\n"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("TAG:genre=Rock\n"), std::string::npos) << probe.out;
    const std::string bytes = testsupport::ReadAll(mp3);
    // "ID3" at the start marks an ID3v2 tag, and "TAG" 128 bytes before the end marks an ID3v1
    // record, so both tags are written.
    EXPECT_EQ(bytes.compare(0, 3, "ID3"), 0);
    EXPECT_EQ(bytes.compare(bytes.size() - 128, 3, "TAG"), 0);
}

// WAV to MP3 in the program as it registers itself: the MP3 carries the source's tags
// as an ID3v2 tag (and an ID3v1 record), and an independent reader finds them.
TEST_F(ProgramTest, WavToMp3CarriesItsTagsAsId3) {
    if (!testsupport::HaveProgram("lame") || !testsupport::HaveProgram("ffmpeg") ||
        !testsupport::HaveProgram("ffprobe"))
        GTEST_SKIP() << "needs lame and ffmpeg";
    const auto wav = dir_ / "song.wav", out = dir_ / "out";
    std::filesystem::create_directories(out);
    ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.5", "-metadata",
                                "artist=Singer", "-metadata", "copyright=Brenmoor", wav.string()})
                  .exitCode,
              0);

    InstallProgramHooks();
    KoProgramMgr mgr;
    RegisterProgramInterfaces(mgr, nullptr, L"quillet");
    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr).Get();
    // Output goes to a chosen folder inside the scratch area. Saving "mp3" as the last format
    // makes it the format the encoder uses.
    destination->SetType(kDestinationSpecificFolder);
    destination->SetFolder(Utf8ToWide(out.string()));
    ASSERT_TRUE(KoInterfaceRef<IKoProviderManager>(mgr).Get()->SaveLastFormat(L"mp3", nullptr));
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    item->SetFileName(Utf8ToWide(wav.string()));
    // The item's title is set in its metadata alongside the file name.
    item->meta[MetaType::Title] = L"Song";
    KoTrackFinishedParam outcome;
    auto encoding = KoInterfaceRef<IKoEncodingMgr>(mgr).Get();
    // The scoped connections disconnect when the test ends. The finished handler copies the result
    // into outcome.
    boost::signals2::scoped_connection finished =
        encoding->ConnectTrackFinished([&](KoTrackFinishedParam* const& r) { outcome = *r; });
    std::vector<std::string> log;
    boost::signals2::scoped_connection logged =
        encoding->ConnectLog([&](const std::wstring& line) { log.push_back(WideToUtf8(line)); });
    platform::Event cancel(true, false);
    // outcome is read right after EncodeList returns, so the test relies on the finished signal
    // having fired during the call. The cancel event is never signalled.
    encoding->EncodeList({{1, item}}, &cancel, nullptr);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    // Any log line containing "tags" fails the test.
    for (const std::string& line : log) EXPECT_EQ(line.find("tags"), std::string::npos) << line;

    // The output path comes from the finished signal, not from the folder set above.
    const std::filesystem::path mp3 = WideToUtf8(outcome.outputPath);
    const std::string bytes = testsupport::ReadAll(mp3);
    ASSERT_GT(bytes.size(), 128u);
    // The fourth byte 3 is the ID3v2 major version, so the tag is ID3v2.3. The file must also end
    // with a 128-byte ID3v1 record, which needs more than 128 bytes in all.
    EXPECT_EQ(bytes.compare(0, 4, "ID3\x03"), 0);
    EXPECT_EQ(bytes.compare(bytes.size() - 128, 3, "TAG"), 0);
    const auto probe = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags=artist,copyright",
                                         "-of", "default=nw=1", mp3.string()});
    EXPECT_NE(probe.out.find("TAG:artist=Singer\n"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("TAG:copyright=Brenmoor\n"), std::string::npos) << probe.out;
}

}  // namespace
