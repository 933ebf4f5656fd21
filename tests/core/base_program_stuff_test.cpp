// The base program services: windows and process state, the single-instance guard with
// a real second process, the batching of forwarded command lines, activating a minimised
// main window (a real offscreen widget), and SIGTERM/SIGINT closing a running program
// in order.
#include "core/base_program_stuff.h"

#include <signal.h>
#include <sys/stat.h>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/event_proxy.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "platform/window/window.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

const std::string kChild = CORE_CHILD;

// Path of the helper program, taken from the build definition CORE_CHILD; the tests start it with
// a mode word ("instance" or "term") as its first argument.
std::vector<std::wstring> Split(const std::wstring& line) {
    // Forwarded lines are compared after splitting, so quoting differences that split to the same
    // arguments do not fail a test.
    return KoSplitCommandLine(line);
}

// A private runtime folder per test, so that instances of parallel tests never meet.
class BaseProgramStuffTest : public ::testing::Test {
protected:
    // The fixture members are built before this body runs, so XDG_RUNTIME_DIR already points at
    // the scratch runtime folder. The event proxy is registered and created first, and the base
    // service is registered with it as a dependency.
    BaseProgramStuffTest() {
        std::filesystem::create_directory(dir_ / "runtime");
        // Gives the runtime folder owner-only access (0700).
        chmod((dir_ / "runtime").c_str(), 0700);
        KoRegisterService<IKoEventProxy, KoEventProxy>(mgr_, {});
        mgr_.CreateWhenReady("KoEventProxy", {});
        KoRegisterService<IKoBaseProgramStuff, KoBaseProgramStuff>(mgr_, {"KoEventProxy"});
    }
    ~BaseProgramStuffTest() override {
        // host_ is created for every test, but only some tests hand it to the service, so it is
        // destroyed here.
        if (host_) win::DestroyWindow(host_);
    }

    KoBaseProgramStuff& Base() {
        // static_pointer_cast does no type check; it relies on the fixture having registered
        // KoBaseProgramStuff for this interface.
        return *std::static_pointer_cast<KoBaseProgramStuff>(KoInterfaceRef<IKoBaseProgramStuff>(mgr_).Get());
    }
    // Every test that uses it calls it before Base(), so the setting is in place when the service
    // is first built.
    void GuardOn() { mgr_.GetInitParam("KoBaseProgramStuff")->SetInt("MultiInstanceAllowed", 0); }
    // Under the private runtime folder; GuardIsOffByDefault checks that it stays absent, and the
    // dispatch test sends to it directly.
    std::filesystem::path InstanceFolder() const { return dir_ / "runtime" / "quillet"; }

    // Declaration order matters: runtime_ reads dir_, and mgr_ is built only after the environment
    // variable is set.
    ScratchDir dir_;
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "runtime").string()};
    KoProgramMgr mgr_;
    win::HWND host_ = win::CreateMessageWindow();
};

TEST_F(BaseProgramStuffTest, WindowsThreadExitCodeAndRestartFlag) {
    auto& base = Base();
    int changes = 0;
    // Counts main-window change notifications, so the repeated SetMainWindow below can be shown to
    // fire nothing.
    base.ConnectMainWindowChanged([&] { ++changes; });
    win::HWND main = win::CreateMessageWindow();
    base.SetMainWindow(main);
    base.SetMainWindow(main);  // the same window again fires nothing
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(base.GetMainWindow(), main);
    base.SetMainWindow(nullptr);
    EXPECT_EQ(changes, 2);
    win::DestroyWindow(main);

    // Before any host window is set, no thread counts as the UI thread; afterwards only the thread
    // that set it does.
    EXPECT_FALSE(base.IsUiThread());
    base.SetHostWindow(host_);
    EXPECT_EQ(base.GetHostWindow(), host_);
    EXPECT_TRUE(base.IsUiThread());
    bool workerIsUi = true;
    // Joined before workerIsUi is read, so there is no race on the flag.
    std::thread([&] { workerIsUi = base.IsUiThread(); }).join();
    EXPECT_FALSE(workerIsUi);
    base.SetHostWindow(nullptr);
    EXPECT_EQ(base.GetHostWindow(), nullptr);

    // Pre-filled so the test can show that an unset exit code leaves the output untouched.
    int32_t code = 1234;
    EXPECT_FALSE(base.GetExitCode(&code));
    EXPECT_EQ(code, 1234);
    base.SetExitCode(-5);
    EXPECT_TRUE(base.GetExitCode(&code));
    EXPECT_EQ(code, -5);
    // A null output pointer is accepted and only reports whether a code was set.
    EXPECT_TRUE(base.GetExitCode(nullptr));

    EXPECT_FALSE(base.IsRestartRequested());
    base.SetRestartRequested(true);
    EXPECT_TRUE(base.IsRestartRequested());
}

TEST_F(BaseProgramStuffTest, GuardIsOffByDefault) {
    auto& base = Base();
    EXPECT_TRUE(base.CheckSingleInstance());
    EXPECT_FALSE(base.IsGuardActive());
    EXPECT_FALSE(std::filesystem::exists(InstanceFolder()));  // nothing was created
    // The empty null-object variant also lets the program run.
    EXPECT_TRUE(KoBaseProgramStuffEmpty().CheckSingleInstance());
}

TEST_F(BaseProgramStuffTest, SecondInstanceForwardsItsCommandLineAndExits) {
    GuardOn();
    auto& base = Base();
    ASSERT_TRUE(base.CheckSingleInstance());
    ASSERT_TRUE(base.IsGuardActive());
    std::vector<std::wstring> received;
    base.ConnectCommandLinesReceived([&](const std::list<std::wstring>& lines) {
        EXPECT_TRUE(base.IsUiThread());
        received.insert(received.end(), lines.begin(), lines.end());
    });
    base.SetHostWindow(host_);  // the own command line is delivered like a forwarded one

    // The arguments hold a space, an embedded quote and a trailing backslash, so the forwarded
    // line must survive joining and splitting intact.
    const std::vector<std::string> childArgs = {kChild, "instance", "--convert-files", "a b.wav", "x\"y\\"};
    platform::Process child;
    ASSERT_TRUE(child.Start(childArgs));
    // The second process must not wait for this thread: it ends once the guard took it.
    platform::ExitStatus status = child.WaitOrKill(10000);
    EXPECT_TRUE(status.exited);
    // Exit code 7 is what the helper returns after handing its command line over.
    EXPECT_EQ(status.code, 7) << "the second instance did not hand over";

    // Lines reach the callback only while this thread pumps messages, which is also why the
    // callback can assert that it runs on the UI thread.
    ASSERT_TRUE(win::PumpUntil([&] { return received.size() >= 2; }, 5s));
    EXPECT_EQ(received[0], KoGetCommandLine());
    std::vector<std::wstring> expected;
    // The expected list includes the helper's own path as the first argument.
    for (const auto& a : childArgs) expected.push_back(platform::FromUtf8(a));
    EXPECT_EQ(Split(received[1]), expected);
}

TEST_F(BaseProgramStuffTest, LinesArrivingCloseTogetherComeAsOneList) {
    GuardOn();
    auto& base = Base();
    ASSERT_TRUE(base.CheckSingleInstance());
    std::vector<std::list<std::wstring>> calls;
    base.ConnectCommandLinesReceived([&](const std::list<std::wstring>& lines) { calls.push_back(lines); });
    base.SetHostWindow(host_);

    // This test stands in for a second instance with a thread: it sends straight to the instance
    // folder, without a child process.
    const std::string folder = (InstanceFolder()).string();
    auto payload = [](const std::wstring& text) {
        // The payload is UTF-16LE text sent under the command-line tag.
        return platform::Encode(text, platform::Encoding::kUtf16Le);
    };
    std::atomic<int> acknowledged{0};
    std::thread second([&] {
        for (const wchar_t* line : {L"second a.wav", L"third b.wav"}) {
            if (platform::SendToInstance(folder, "Quillet_Dispatch", kKoCommandLineTag, payload(line)) ==
                platform::SendResult::Acknowledged)
                ++acknowledged;
            std::this_thread::sleep_for(100ms);
        }
    });
    // Pumping comes before the join, so the sender thread runs while this thread handles the
    // incoming messages. PumpUntil stops at the first callback, so the single call must already
    // carry all three lines.
    bool delivered = win::PumpUntil([&] { return !calls.empty(); }, 5s);
    second.join();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(acknowledged, 2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::list<std::wstring>{KoGetCommandLine(), L"second a.wav", L"third b.wav"}));
}

TEST_F(BaseProgramStuffTest, ForwardedCommandLineRestoresTheMinimisedMainWindow) {
    GuardOn();
    auto& base = Base();
    ASSERT_TRUE(base.CheckSingleInstance());
    // A real offscreen widget, minimised before it becomes the main window, so the restore can be
    // observed.
    QWidget mainWidget;
    win::HWND main = win::AttachWidget(&mainWidget);
    mainWidget.showMinimized();
    ASSERT_TRUE(mainWidget.isMinimized());
    base.SetMainWindow(main);
    base.SetHostWindow(host_);
    bool delivered = false;
    base.ConnectCommandLinesReceived([&](const std::list<std::wstring>&) { delivered = true; });

    platform::Process child;
    ASSERT_TRUE(child.Start({kChild, "instance"}));
    EXPECT_EQ(child.WaitOrKill(10000).code, 7);
    ASSERT_TRUE(win::PumpUntil([&] { return delivered; }, 5s));
    // Receiving a forwarded line restored the window and left it visible.
    EXPECT_FALSE(mainWidget.isMinimized());
    EXPECT_TRUE(mainWidget.isVisible());
    // The main window is cleared before it is destroyed, so the service keeps no handle to a dead
    // window.
    base.SetMainWindow(nullptr);
    win::DestroyWindow(main);
}

TEST_F(BaseProgramStuffTest, SuspendedGuardLetsAnotherInstanceRun) {
    GuardOn();
    auto& base = Base();
    ASSERT_TRUE(base.CheckSingleInstance());
    // While suspended, the guard reports inactive and a second process runs as if it were the
    // first.
    base.SuspendInstanceGuard(true);
    EXPECT_FALSE(base.IsGuardActive());
    platform::Process child;
    ASSERT_TRUE(child.Start({kChild, "instance"}));
    platform::ExitStatus status = child.WaitOrKill(10000);
    // A success exit, not code 7, shows that the helper did not hand over.
    EXPECT_TRUE(status.Success()) << "exit " << status.code;  // it ran as the first instance
    base.SuspendInstanceGuard(false);
    EXPECT_TRUE(base.IsGuardActive());
}

TEST_F(BaseProgramStuffTest, OtherTagsOnTheHostWindowAreNotCommandLines) {
    auto& base = Base();
    base.SetHostWindow(host_);
    const char16_t text[] = u"abc";
    win::COPYDATASTRUCT data;
    data.dwData = 0x1234;
    // Six bytes cover the three UTF-16 units of "abc" and leave out the terminating zero.
    data.cbData = 6;
    data.lpData = text;
    // A WM_COPYDATA with a foreign tag returns 0, meaning not handled; the command-line tag
    // returns 1.
    EXPECT_EQ(win::Send(host_, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data)), 0);
    data.dwData = kKoCommandLineTag;
    EXPECT_EQ(win::Send(host_, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data)), 1);
    std::list<std::wstring> got;
    // The callback is connected only after the send and still receives the line, so delivery waits
    // for the message loop.
    base.ConnectCommandLinesReceived([&](const std::list<std::wstring>& lines) { got = lines; });
    ASSERT_TRUE(win::PumpUntil([&] { return !got.empty(); }, 5s));
    EXPECT_EQ(got, (std::list<std::wstring>{L"abc"}));
}

// Each signal gets a fresh helper. The helper prints "ready" once it is set up, and the signal is
// sent only after that line is read, so it cannot arrive before the handlers exist.
TEST(BaseProgramStuffTermination, TerminationSignalsCloseTheProgramInOrder) {
    for (int sig : {SIGTERM, SIGINT}) {
        platform::SpawnOptions options;
        options.stdoutMode = platform::SpawnOptions::Output::Pipe;
        platform::Process child;
        ASSERT_TRUE(child.Start({kChild, "term"}, options));
        std::string line;
        ASSERT_TRUE(child.ReadLine(line, 10000));
        ASSERT_EQ(line, "ready");
        ASSERT_TRUE(child.Kill(sig));
        platform::ExitStatus status = child.WaitOrKill(10000);
        EXPECT_TRUE(status.Success())
            << "signal " << sig << ": exit " << status.code << ", signal " << status.signal;
    }
}

TEST(CommandLineTest, JoinedArgumentsSplitBackByTheWindowsRules) {
    const std::vector<std::vector<std::wstring>> cases = {
        {L"/usr/bin/quillet"},
        {L"/opt/my apps/quillet", L"--convert-files", L"a b.wav", L"c.wav"},
        {L"p", L""},
        {L"p", L"quote\"inside", L"\"", L"tail\\", L"two\\\\", L"back\\\"slash"},
        {L"p", L"tab\there", L"new\nline", L"ünïcödé ♫"},
        {L"p", L"C:\\path\\", L"--x=\"y z\""},
    };
    // Every case must split back to exactly its arguments; the cases cover an empty argument,
    // embedded quotes, trailing and doubled backslashes, tab, newline and non-ASCII text.
    for (const auto& args : cases) EXPECT_EQ(Split(KoJoinCommandLine(args)), args) << KoJoinCommandLine(args);
    // Only arguments that need it are quoted: "a" stays bare, while "b c" gets quotes.
    EXPECT_EQ(KoJoinCommandLine({L"a", L"b c"}), L"a \"b c\"");
}

TEST(CommandLineTest, SplitFollowsTheWindowsRules) {
    struct Case {
        std::wstring line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"", {}},
        {L"  a   b\t c ", {L"a", L"b", L"c"}},
        {L"\"a b\" c", {L"a b", L"c"}},
        {L"a\"b c\"d", {L"ab cd"}},
        {L"a\\b", {L"a\\b"}},            // a lone backslash is literal
        {L"a\\\\\"b c\"", {L"a\\b c"}},  // 2n before a quote: n, and the quote opens
        {L"a\\\"b", {L"a\"b"}},          // 2n+1: n and a literal quote
        {L"\"a\"\"b\"", {L"a\"b"}},      // "" inside quotes
        {L"\"\"", {L""}},                // an empty argument
        {L"--convert-files \"/m/a b.wav\"", {L"--convert-files", L"/m/a b.wav"}},
    };
    // The line is printed on failure to show which case broke.
    for (const auto& c : cases) EXPECT_EQ(KoSplitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
