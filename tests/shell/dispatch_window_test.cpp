// The dispatch window on a program manager filled by the test, in the test's own message
// loop: start-up order, the main window it makes and adopts, the close protocol.
#include "shell/dispatch_window.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "core/base_program_stuff.h"
#include "core/command_line.h"
#include "core/event_proxy.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "engine/navigate_volume.h"
#include "engine/playback.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_fill.h"
#include "playlist/playlist_mgr.h"
#include "resources/resource_ids.h"
#include "shell/dispatch_command_line.h"
#include "shell/ui_mgr.h"
#include "tests/support/test_support.h"
#include "ui/log_dlg.h"
#include "ui/window_binding.h"

using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

// The main window's logic as the test wants it to answer the close query.
class MainLogic : public KoEmptyLogic {
public:
    enum class Close { Allow, Refuse, Defer };
    Close close = Close::Allow;
    int queries = 0;
    int sessionEnds = 0;

    // Handles just two messages and returns false for the rest, so default handling goes on.
    // WM_ENDSESSION counts only when wParam is non-zero. Every close query is counted in queries
    // whatever the answer.
    bool ProcessWindowMessage(win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM, win::LRESULT& result,
                              uint32_t) override {
        if (msg == win::WM_ENDSESSION) {
            sessionEnds += wParam != 0;
            result = 0;
            return true;
        }
        if (msg != kKoMsgCloseQuery) return false;
        ++queries;
        // With Defer, wParam carries the address of an int32 that the handler sets to 1. The query
        // is still answered 1, because only Allow answers 0, so Defer differs from Refuse only by
        // that flag.
        if (close == Close::Defer) *reinterpret_cast<int32_t*>(static_cast<uintptr_t>(wParam)) = 1;
        result = close == Close::Allow ? 0 : 1;
        return true;
    }
};

// Members are built in declaration order, so dir exists before the three ScopedEnv members point
// the XDG config, system and data folders into it. The settings service therefore reads and writes
// only under the scratch folder.
class DispatchWindowTest : public ::testing::Test {
protected:
    ScratchDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv system{"XDG_CONFIG_DIRS", (dir / "etc").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    std::shared_ptr<IKoProgramInfo> info = create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    KoProgramMgr mgr;
    // Stays empty until the KoPlaylistMgr creator below runs. Then it holds the StoreState init
    // parameter as it was at that moment, or 1 if none was set.
    std::optional<int> storeStateAtCreation;
    std::shared_ptr<MainLogic> mainLogic;
    // One per call of the main logic factory, so it counts the main windows made, including those
    // from RecreateWindows.
    int logicsMade = 0;

    // Takes the files of the command line.
    struct RecordingFill : KoPlaylistFillEmpty {
        // Parallel to played: entry i holds the paths of the i-th AddPaths call, and played[i]
        // holds its play flag.
        std::vector<std::vector<std::wstring>> added;
        std::vector<bool> played;
        void AddPaths(const std::vector<std::wstring>& paths, bool play) override {
            added.push_back(paths);
            played.push_back(play);
        }
    };
    std::shared_ptr<RecordingFill> fill = std::make_shared<RecordingFill>();

    // Each registration lists the services that must exist before it, by name; KoUiMgr, for
    // example, needs the base stuff, the settings and the program info.
    void SetUp() override {
        KoRegisterObject<IKoProgramInfo>(mgr, info, {});
        KoRegisterService<IKoEventProxy, KoEventProxy>(mgr, {});
        KoRegisterService<IKoBaseProgramStuff, KoBaseProgramStuff>(mgr, {"KoProgramInfo", "KoEventProxy"});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {"KoProgramInfo"});
        KoRegisterService<IKoUiMgr, KoUiMgr>(mgr,
                                             {"KoBaseProgramStuff", "KoProgramSettings", "KoProgramInfo"});
        // The real playlist manager, which notes what it was told when it was made, and the
        // playback service, which makes it.
        KoRegisterService<IKoPlaybackNavigate, KoPlaybackNavigate>(mgr, {"KoProgramSettings"});
        // A custom creator reads StoreState just before delegating to the normal delayed creation.
        // This lets a test see whether the dispatch window had already changed the parameter when
        // the manager was made.
        mgr.RegisterCreatorList("KoPlaylistMgr",
                                [this](IKoQueryInterface& m) {
                                    storeStateAtCreation =
                                        m.GetInitParam("KoPlaylistMgr")->GetInt("StoreState", 1);
                                    return KoObjDelayCreate<KoPlaylistMgr, IKoPlaylistMgr>{}(m);
                                },
                                {"KoPlaybackNavigate", "KoProgramSettings"});
        KoRegisterService<IKoPlayback, KoPlayback>(mgr, {"KoBaseProgramStuff", "KoPlaylistMgr"});
        // The recording fill stands where the playlist fill service is looked up, so any
        // command-line files given to it land in added and played.
        KoRegisterObject<IKoPlaylistFill>(mgr, fill, {});
    }

    // useCommandLine makes the dispatch window parse the given string instead of the process's
    // own. The factory overwrites mainLogic on each call, so after RecreateWindows it refers to
    // the newest main window's logic.
    std::shared_ptr<CDispatchWindow> Create(const std::wstring& commandLine) {
        KoDispatchSetup setup;
        setup.commandLine = commandLine;
        setup.useCommandLine = true;
        setup.mainLogicFactory = [this] {
            ++logicsMade;
            mainLogic = std::make_shared<MainLogic>();
            return mainLogic;
        };
        return CreateDispatchWindow(mgr, std::move(setup));
    }

    // The main window appears only once the start-up message is handled, so this pumps messages
    // until it exists or 20 seconds pass.
    bool Started(const CDispatchWindow& dispatch) {
        return win::PumpUntil([&] { return dispatch.GetMainWindow() != nullptr; }, 20000ms);
    }

    // Runs the outer loop; a loop that does not end in time fails with 99.
    int RunLoop() {
        // The guard is a local, so it is destroyed when Run returns and cannot post its quit into
        // a later loop of the same test.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { win::PostQuitMessage(99); });
        guard.start(5000);
        return win::MessageLoop::Current().Run();
    }

    // The base program stuff is where the dispatch window publishes the host and main window
    // handles that the tests compare against.
    std::shared_ptr<IKoBaseProgramStuff> Stuff() { return KoInterfaceRef<IKoBaseProgramStuff>(mgr).Get(); }
};

TEST_F(DispatchWindowTest, StartsWithTheStartupMessageAndClosingTheMainWindowEndsTheLoopWithZero) {
    auto dispatch = Create(L"quillet");
    ASSERT_NE(dispatch, nullptr);
    const win::HWND host = dispatch->GetHandle();
    EXPECT_EQ(Stuff()->GetHostWindow(), host);
    std::vector<win::UINT> handled;
    // The recorder returns false so it only watches and the dispatch window still handles every
    // message.
    win::PushHandler(host, [&](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM, win::LRESULT&) {
        handled.push_back(msg);
        return false;
    });
    EXPECT_EQ(dispatch->GetMainWindow(), nullptr) << "the main window comes from the start-up message";

    win::HWND mainWindow = nullptr;
    // Posted after the start-up message already queued at creation, so it runs once the main
    // window exists.
    win::PostCall([&] {
        mainWindow = dispatch->GetMainWindow();
        ASSERT_NE(mainWindow, nullptr);
        EXPECT_EQ(Stuff()->GetMainWindow(), mainWindow);
        EXPECT_TRUE(win::IsWindowVisible(mainWindow));
        EXPECT_EQ(win::GetWindowText(mainWindow), KoProgramInfo::Instance().GetFullProductName());
        EXPECT_EQ(win::Send(mainWindow, kKoMsgDialogIdQuery), kKoIdMainDialog);
        // The close box.
        win::Send(mainWindow, win::WM_CLOSE);
    });
    // Zero comes from the close allowed through the single close query; the guard's 99 would mean
    // the loop never ended.
    EXPECT_EQ(RunLoop(), 0);
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled.front(), kKoMsgStartup);
    EXPECT_EQ(mainLogic->queries, 1);
    EXPECT_FALSE(win::IsWindow(host));
    EXPECT_FALSE(win::IsWindow(mainWindow));
    // Closing clears both handles in the base program stuff and detaches the logic from its
    // window.
    EXPECT_EQ(Stuff()->GetHostWindow(), nullptr);
    EXPECT_EQ(Stuff()->GetMainWindow(), nullptr);
    EXPECT_EQ(mainLogic->GetWindow(), nullptr);
    EXPECT_TRUE(dispatch->GetCommandLineFiles().empty());
}

TEST_F(DispatchWindowTest, ExitCommandsOfEitherWindowCloseTheProgram) {
    // Three routes on fresh dispatch windows sharing one manager: the exit command to the host,
    // the exit command to the main window, and IDCLOSE to the main window.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        auto dispatch = Create(L"quillet");
        ASSERT_TRUE(Started(*dispatch));
        if (which == 0) win::PostCommand(dispatch->GetHandle(), kKoIdAppExit);
        if (which == 1) win::PostCommand(dispatch->GetMainWindow(), kKoIdAppExit);
        if (which == 2) win::PostCommand(dispatch->GetMainWindow(), win::IDCLOSE);
        EXPECT_EQ(RunLoop(), 0);
        EXPECT_FALSE(win::IsWindow(dispatch->GetHandle()));
    }
}

TEST_F(DispatchWindowTest, FilesOnTheCommandLineStopThePlaylistStoreBeforeTheManagerIsMade) {
    // --no-langs before --convert-files does not stop the file list, and the quoted path keeps its
    // space as one file.
    auto dispatch = Create(L"quillet --no-langs --convert-files /music/a.wav \"/music/b c.wav\"");
    ASSERT_TRUE(Started(*dispatch));
    ASSERT_TRUE(storeStateAtCreation.has_value());
    // Zero seen at creation proves StoreState was set off before the playlist manager was made,
    // not afterwards.
    EXPECT_EQ(*storeStateAtCreation, 0);
    EXPECT_EQ(dispatch->GetCommandLineFiles(),
              (std::vector<std::wstring>{L"/music/a.wav", L"/music/b c.wav"}));
}

class StoreStateTest : public DispatchWindowTest, public ::testing::WithParamInterface<const wchar_t*> {};

// The parameter lines give no files: a bare line, one where the unknown --foo comes before
// --convert-files, and one with only --native-skin. The fill therefore gets nothing and StoreState
// keeps its default.
TEST_P(StoreStateTest, WithoutFilesThePlaylistStoreStaysOn) {
    auto dispatch = Create(GetParam());
    ASSERT_TRUE(Started(*dispatch));
    ASSERT_TRUE(storeStateAtCreation.has_value());
    EXPECT_EQ(*storeStateAtCreation, 1);
    EXPECT_TRUE(dispatch->GetCommandLineFiles().empty());
    EXPECT_TRUE(fill->added.empty());
}

INSTANTIATE_TEST_SUITE_P(Lines, StoreStateTest,
                         ::testing::Values(L"quillet", L"quillet --foo --convert-files a.wav",
                                           L"quillet --native-skin"));

struct CommandLineCase {
    const wchar_t* line;
    std::vector<std::wstring> files;
};

class ConvertFilesTest : public ::testing::TestWithParam<CommandLineCase> {};

// Runs only the splitter and the parser, with no windows or manager, since this suite does not use
// the fixture.
TEST_P(ConvertFilesTest, ParsedFiles) {
    EXPECT_EQ(KoParseConvertFiles(KoSplitCommandLine(GetParam().line)), GetParam().files);
}

// Traced cases: a stray word before --convert-files is skipped, and the list ends at the next
// option. An unknown option before it, as in "--foo --convert-files a.wav", yields no files. A
// bare --convert-files or "--native-skin=1" yields none, and non-ASCII names pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConvertFilesTest,
    ::testing::Values(CommandLineCase{L"quillet", {}},
                      CommandLineCase{L"quillet --convert-files a.wav b.wav", {L"a.wav", L"b.wav"}},
                      CommandLineCase{L"quillet --no-langs --convert-files a.wav", {L"a.wav"}},
                      CommandLineCase{L"quillet --convert-files a.wav --native-skin", {L"a.wav"}},
                      CommandLineCase{L"quillet stray --convert-files \"x y.flac\"", {L"x y.flac"}},
                      CommandLineCase{L"quillet --convert-files \u00e4\u00f6\u00fc.mp3",
                                      {L"\u00e4\u00f6\u00fc.mp3"}},
                      CommandLineCase{L"quillet --foo --convert-files a.wav", {}},
                      CommandLineCase{L"quillet --convert-files", {}},
                      CommandLineCase{L"quillet --native-skin=1", {}}));

TEST_F(DispatchWindowTest, DeferredCloseWaitsForTheResumeMessage) {
    auto dispatch = Create(L"quillet");
    ASSERT_TRUE(Started(*dispatch));
    const win::HWND host = dispatch->GetHandle();
    mainLogic->close = MainLogic::Close::Defer;
    // The first close asks once and is deferred, so the host lives on. The second close does not
    // ask again.
    win::Send(dispatch->GetMainWindow(), win::WM_CLOSE);
    EXPECT_TRUE(win::IsWindow(host));
    win::Send(dispatch->GetMainWindow(), win::WM_CLOSE);
    EXPECT_EQ(mainLogic->queries, 1) << "a deferred close ignores further requests";
    // Sent to the host with lParam 1, the close query answers 0 and leaves the host open.
    EXPECT_EQ(win::Send(host, kKoMsgCloseQuery, 0, 1), 0);
    EXPECT_TRUE(win::IsWindow(host));

    mainLogic->close = MainLogic::Close::Allow;
    // With lParam 0 the waiting close asks the main logic again and answers 1. A repeat answers 0
    // because nothing is waiting, and the loop then ends with the host gone.
    EXPECT_EQ(win::Send(host, kKoMsgCloseQuery, 0, 0), 1);
    EXPECT_EQ(win::Send(host, kKoMsgCloseQuery, 0, 0), 0) << "nothing waits any more";
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_FALSE(win::IsWindow(host));
    EXPECT_EQ(mainLogic->queries, 2);
}

TEST_F(DispatchWindowTest, RefusedCloseKeepsTheProgramAndCancelsARestart) {
    auto dispatch = Create(L"quillet");
    ASSERT_TRUE(Started(*dispatch));
    // Setting restart beforehand shows that a refused close clears the request as well as keeping
    // the host open.
    Stuff()->SetRestartRequested(true);
    mainLogic->close = MainLogic::Close::Refuse;
    win::Send(dispatch->GetHandle(), win::WM_CLOSE);
    EXPECT_TRUE(win::IsWindow(dispatch->GetHandle()));
    EXPECT_FALSE(Stuff()->IsRestartRequested());
    mainLogic->close = MainLogic::Close::Allow;
    win::Send(dispatch->GetHandle(), win::WM_CLOSE);
    EXPECT_EQ(RunLoop(), 0);
}

// The end of the session (SIGTERM, SIGINT) tells the main window, ends the modal window that is
// open, and closes the program once that window's loop has returned, without asking: neither a
// main window that would refuse nor one that would defer holds it.
TEST_F(DispatchWindowTest, TheEndOfTheSessionEndsTheOpenWindowsAndClosesWithoutAsking) {
    // Run once with a main logic that would refuse and once with one that would defer. Either way
    // no close query is made, as queries stays 0.
    for (const auto mode : {MainLogic::Close::Refuse, MainLogic::Close::Defer}) {
        auto dispatch = Create(L"quillet");
        ASSERT_TRUE(Started(*dispatch));
        const win::HWND host = dispatch->GetHandle();
        mainLogic->close = mode;
        win::ModalLoop::End end = win::ModalLoop::End::Exited;
        bool hostAfterTheBox = false;
        win::PostCall([&] {
            // The box's loop runs inside the outer one, and WM_ENDSESSION with wParam 1 is posted
            // to the host while it runs. Run returns Ended, and the host still exists at that
            // point.
            win::ModalLoop box;
            win::Post(host, win::WM_ENDSESSION, 1);
            end = box.Run();
            hostAfterTheBox = win::IsWindow(host);
        });
        EXPECT_EQ(RunLoop(), 0);
        EXPECT_EQ(end, win::ModalLoop::End::Ended);
        EXPECT_TRUE(hostAfterTheBox) << "nothing is destroyed under a running loop";
        EXPECT_FALSE(win::IsWindow(host));
        EXPECT_EQ(mainLogic->sessionEnds, 1);
        EXPECT_EQ(mainLogic->queries, 0);
    }
}

TEST_F(DispatchWindowTest, RecreatedMainWindowKeepsItsPlacementAndTheHostFollowsIt) {
    auto dispatch = Create(L"quillet");
    ASSERT_TRUE(Started(*dispatch));
    const win::HWND first = dispatch->GetMainWindow();
    QWidget* widget = win::WidgetOf(first);
    // setGeometry sets the client area, so the frame is taken afterwards to compare the recreated
    // window, and GetPosition reports the 110, 120 given here.
    widget->setGeometry(110, 120, 500, 300);
    const QRect frame = widget->frameGeometry();
    EXPECT_EQ(dispatch->GetPosition(), std::make_pair(110, 120));

    // Recreation calls the factory again, making logicsMade 2, destroys the first main window, and
    // gives the second the same frame. It also republishes the new handle in the base program
    // stuff.
    dispatch->RecreateWindows();
    EXPECT_EQ(logicsMade, 2);
    const win::HWND second = dispatch->GetMainWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(win::IsWindow(first));
    EXPECT_EQ(win::WidgetOf(second)->frameGeometry(), frame);
    EXPECT_EQ(Stuff()->GetMainWindow(), second);
    win::Send(second, win::WM_CLOSE);
    EXPECT_EQ(RunLoop(), 0);
}

TEST_F(DispatchWindowTest, TheLogCommandShowsTheLogWhichStaysVisibleAcrossARecreation) {
    auto dispatch = Create(L"quillet");
    ASSERT_TRUE(Started(*dispatch));
    CLogDlg& log = dispatch->GetLog();
    // A line added before the log window exists is kept and shows up in the edit once the window
    // is made.
    log.Log().AddLine(L"before the window");
    EXPECT_FALSE(win::IsWindow(log.handle()));
    // SendCommand is synchronous, so the log window exists as soon as it returns.
    win::SendCommand(dispatch->GetMainWindow(), kKoIdShowLog);
    ASSERT_TRUE(win::IsWindow(log.handle()));
    EXPECT_TRUE(win::IsWindowVisible(log.handle()));

    const win::HWND first = log.handle();
    // Recreation replaces a visible log window with a new visible one. The text carries over, and
    // the single QPlainTextEdit child shows the old controls did not stay behind.
    dispatch->RecreateWindows();
    EXPECT_FALSE(win::IsWindow(first));
    ASSERT_TRUE(win::IsWindow(log.handle()));
    EXPECT_TRUE(win::IsWindowVisible(log.handle()));
    auto* edit = qobject_cast<QPlainTextEdit*>(win::WidgetOf(win::GetDlgItem(log.handle(), kIdcLogEdit)));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->toPlainText().toStdString(), "before the window\n");
    EXPECT_EQ(log.findChildren<QPlainTextEdit*>().size(), 1) << "the old window's controls went with it";

    // Hidden, it stays hidden.
    win::Send(log.handle(), win::WM_CLOSE);
    dispatch->RecreateWindows();
    EXPECT_FALSE(win::IsWindowVisible(log.handle()));
    win::Send(dispatch->GetMainWindow(), win::WM_CLOSE);
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_FALSE(win::IsWindow(log.handle())) << "the log window goes with the host";
}

TEST_F(DispatchWindowTest, WithoutSkinsServiceNoMainWindowIsMadeAndTheProgramCloses) {
    // The bare manager registers only the program info, so no main window can be made. The loop
    // ends with 0 on its own, with no close sent, and the host is destroyed.
    KoProgramMgr bare;
    KoRegisterObject<IKoProgramInfo>(bare, info, {});
    KoDispatchSetup setup;
    setup.useCommandLine = true;
    setup.commandLine = L"quillet";
    auto dispatch = CreateDispatchWindow(bare, setup);
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(dispatch->GetMainWindow(), nullptr);
    EXPECT_FALSE(win::IsWindow(dispatch->GetHandle()));
}

}  // namespace
