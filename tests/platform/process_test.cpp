#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// The count of what waits in a pipe (FIONREAD) as Process takes it, with a child that empties the
// pipe first: while `countAfterEmptying` names a descriptor, the next count of it lets the stopped
// child `stoppedChild` go on and waits until it has taken everything, as a busy machine may let a
// child do between the write that found the pipe full and the writer's count.
std::atomic<int> countAfterEmptying{-1};
std::atomic<pid_t> stoppedChild{0};

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    int armed = fd;
    if (request == FIONREAD && countAfterEmptying.compare_exchange_strong(armed, -1)) {
        kill(stoppedChild.load(), SIGCONT);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int queued = 1;
        while (syscall(SYS_ioctl, fd, FIONREAD, &queued) == 0 && queued > 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

using platform::ExitStatus;
using platform::Process;
using platform::SpawnOptions;
using testsupport::Lines;
using testsupport::ReadAll;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

// A script that records its working folder, its argument count and each argument
// in brackets, one per line, into the file named by its first argument.
std::string MakeRecorder(const ScratchDir& dir) {
    auto path = dir / "record.sh";
    WriteAll(path,
             "#!/bin/sh\n"
             "out=\"$1\"; shift\n"
             "{ pwd; echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$out\"\n");
    chmod(path.c_str(), 0755);
    return path.string();
}

// Every guarantee of a start holds both for a child started with posix_spawn and for one
// tied to the thread that starts it.
class ProcessStart : public ::testing::TestWithParam<bool> {
protected:
    SpawnOptions Options() const {
        SpawnOptions options;
        options.dieWithParent = GetParam();
        return options;
    }
};

INSTANTIATE_TEST_SUITE_P(Both, ProcessStart, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Tied" : "Spawned";
                         });

TEST_P(ProcessStart, ArgumentsReachTheChildVerbatim) {
    ScratchDir dir;
    const std::string out = (dir / "args.txt").string();
    // Every argument a shell would interpret, plus blanks, quotes and an empty one.
    const std::vector<std::string> args = {"a;b", "$HOME", "`id`", "x && y", "it's \"quoted\"",
                                           "",    "*",     "a\nb"};
    std::vector<std::string> argv = {MakeRecorder(dir), out};
    argv.insert(argv.end(), args.begin(), args.end());

    Process p;
    ASSERT_TRUE(p.Start(argv, Options()));
    ExitStatus status;
    ASSERT_TRUE(p.Wait(5000, &status));
    EXPECT_TRUE(status.Success());

    auto lines = Lines(ReadAll(out));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], std::to_string(args.size()));
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]\n";
    std::string got;
    for (size_t i = 2; i < lines.size(); ++i) got += lines[i] + "\n";
    EXPECT_EQ(got, expected);
}

TEST_P(ProcessStart, RunsInTheGivenWorkingFolder) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "work dir");
    const std::string out = (dir / "args.txt").string();
    SpawnOptions options = Options();
    options.workingFolder = (dir / "work dir").string();
    Process p;
    ASSERT_TRUE(p.Start({MakeRecorder(dir), out}, options));
    ASSERT_TRUE(p.Wait(5000));
    auto lines = Lines(ReadAll(out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::filesystem::canonical(lines[0]), std::filesystem::canonical(dir / "work dir"));
}

TEST_P(ProcessStart, ExitCodesAndSignalsAreReported) {
    struct Case {
        std::string script;
        bool exited;
        int code;
        int signal;
    } cases[] = {
        {"exit 0", true, 0, 0},
        {"exit 3", true, 3, 0},
        {"kill -TERM $$", false, -1, SIGTERM},
    };
    for (const auto& c : cases) {
        Process p;
        ASSERT_TRUE(p.Start({"/bin/sh", "-c", c.script}, Options()));
        ExitStatus status;
        ASSERT_TRUE(p.Wait(5000, &status)) << c.script;
        EXPECT_EQ(status.exited, c.exited) << c.script;
        if (c.exited) {
            EXPECT_EQ(status.code, c.code) << c.script;
        }
        EXPECT_EQ(status.signal, c.signal) << c.script;
        EXPECT_FALSE(p.Running());
    }
}

TEST_P(ProcessStart, MissingProgramFailsToStart) {
    Process p;
    int error = 0;
    EXPECT_FALSE(p.Start({"/nonexistent/program"}, Options(), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(p.Running());

    // A working folder that is not there fails the start as well.
    SpawnOptions elsewhere = Options();
    elsewhere.workingFolder = "/nonexistent/folder";
    EXPECT_FALSE(p.Start({"/bin/true"}, elsewhere, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(p.Running());

    // Without PATH search a bare name is not looked up.
    EXPECT_FALSE(p.Start({"sh", "-c", "exit 0"}, Options(), &error));
    SpawnOptions search = Options();
    search.searchPath = true;
    ASSERT_TRUE(p.Start({"sh", "-c", "exit 0"}, search, &error));
    EXPECT_TRUE(p.WaitOrKill(5000).Success());
}

TEST_P(ProcessStart, StandardInputComesFromThePipe) {
    ScratchDir dir;
    const std::string out = (dir / "in.bin").string();
    SpawnOptions options = Options();
    options.stdinPipe = true;
    options.pipeSize = 1 << 20;
    Process p;
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", "cat > \"$0\"", out}, options));
    ASSERT_GE(p.InputFd(), 0);

    // Several pipe-fulls, so that writing has to wait for the reader.
    std::string data(3 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));
    EXPECT_TRUE(p.WaitWritable(5000));
    ASSERT_TRUE(p.Write(data.data(), data.size()));
    p.CloseInput();
    EXPECT_TRUE(p.WaitOrKill(10000).Success());
    EXPECT_EQ(ReadAll(out), data);
}

TEST_P(ProcessStart, WithoutAPipeStandardInputIsEmpty) {
    Process p;
    SpawnOptions options = Options();
    options.stdoutMode = SpawnOptions::Output::Pipe;
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", "wc -c"}, options));
    std::string out;
    ASSERT_TRUE(p.ReadOutput(out, 5000));
    EXPECT_EQ(out, "0\n");
    EXPECT_TRUE(p.WaitOrKill(5000).Success());
}

TEST_P(ProcessStart, StandardErrorCanJoinTheOutputPipe) {
    // Standard error: into the output pipe, or to /dev/null.
    const struct {
        SpawnOptions::Output stderrMode;
        const char* expected;
    } cases[] = {
        {SpawnOptions::Output::Pipe, "out\nerr\n"},
        {SpawnOptions::Output::Null, "out\n"},
    };
    for (const auto& c : cases) {
        Process p;
        SpawnOptions options = Options();
        options.stdoutMode = SpawnOptions::Output::Pipe;
        options.stderrMode = c.stderrMode;
        ASSERT_TRUE(p.Start({"/bin/sh", "-c", "echo out; echo err >&2"}, options));
        std::string out;
        ASSERT_TRUE(p.ReadOutput(out, 5000));
        EXPECT_TRUE(p.WaitOrKill(5000).Success());
        EXPECT_EQ(out, c.expected);
    }
}

TEST_P(ProcessStart, WritingToAChildThatLeftFailsInsteadOfKillingUs) {
    SpawnOptions options = Options();
    options.stdinPipe = true;
    Process p;
    ASSERT_TRUE(p.Start({"/bin/true"}, options));
    ASSERT_TRUE(p.Wait(5000));
    std::string data(1 << 20, 'x');
    EXPECT_FALSE(p.Write(data.data(), data.size()));  // EPIPE, and no SIGPIPE took us down
    bool gone = false;
    EXPECT_FALSE(p.WaitWritable(1000, &gone));
    EXPECT_TRUE(gone);
}

TEST_P(ProcessStart, OnlyTheStandardStreamsAreInherited) {
    // A descriptor of ours that is not close-on-exec, at a recognisable number.
    int leak = open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 0);
    ASSERT_EQ(dup2(leak, 57), 57);
    close(leak);

    SpawnOptions options = Options();
    options.stdoutMode = SpawnOptions::Output::Pipe;
    Process p;
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", "test -e /proc/$$/fd/57 && echo leaked || echo closed"}, options));
    std::string out;
    ASSERT_TRUE(p.ReadOutput(out, 5000));
    close(57);
    EXPECT_TRUE(p.WaitOrKill(5000).Success());
    EXPECT_EQ(out, "closed\n");
}

TEST_P(ProcessStart, IgnoredSigpipeDoesNotLeakIntoTheChild) {
    platform::IgnoreSigpipe();
    SpawnOptions options = Options();
    options.stdoutMode = SpawnOptions::Output::Pipe;
    Process p;
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", "grep '^SigIgn' /proc/$$/status"}, options));
    std::string out;
    ASSERT_TRUE(p.ReadOutput(out, 5000));
    ASSERT_TRUE(p.WaitOrKill(5000).Success());
    auto pos = out.find_first_of("0123456789abcdef", out.find(':'));
    ASSERT_NE(pos, std::string::npos) << out;
    unsigned long long ignored = std::stoull(out.substr(pos), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
}

// The bridge to an encoder drains its input (which may reap a child that has ended) and
// then waits for the end: every wait on a child already reaped answers at once with its
// status. Without a limit, such a wait had nothing left to wake it and never returned.
TEST(ProcessTest, WaitsOnAChildAlreadyReapedEndAtOnce) {
    struct Case {
        const char* name;
        int stallMs;
        bool withProgress;
    };
    const Case cases[] = {
        {"no limit", -1, false}, {"no limit, progress asked", -1, true}, {"limit", 30000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpawnOptions options;
        options.stdinPipe = true;
        Process p;
        ASSERT_TRUE(p.Start({"/bin/sh", "-c", "head -c 5 >/dev/null; exit 3"}, options));
        ASSERT_TRUE(p.Write("12345", 5));
        // Drained, then reaped here at the latest.
        const platform::ChildWait drained = p.DrainWithin(10000);
        EXPECT_TRUE(drained == platform::ChildWait::kDone || drained == platform::ChildWait::kEnded);
        ASSERT_TRUE(p.Wait(10000));
        p.CloseInput();

        int progressAsked = 0;
        std::function<bool()> progress;
        if (c.withProgress) progress = [&] { return ++progressAsked, false; };
        ExitStatus status;
        auto waited =
            std::async(std::launch::async, [&] { return p.WaitExitWithin(c.stallMs, progress, &status); });
        const bool ended = waited.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!ended) p.Interrupt();  // frees the wait, so that the test ends
        ASSERT_TRUE(ended);
        EXPECT_EQ(waited.get(), platform::ChildWait::kDone);
        EXPECT_TRUE(status.exited);
        EXPECT_EQ(status.code, 3);
        EXPECT_EQ(progressAsked, 0);
    }
}

// A writer that meets a full pipe counts what the child has left in it and waits for half of that
// to be taken. A child that took everything between the write and the count has room for more at
// once: waiting for it to take more would never end (it waits for input), or end as a stall.
TEST(ProcessTest, AChildThatEmptiedThePipeBeforeTheCountIsFedOn) {
    SpawnOptions options;
    options.stdinPipe = true;
    options.pipeSize = 1 << 20;
    options.stdoutMode = SpawnOptions::Output::Pipe;
    Process p;
    ASSERT_TRUE(p.Start({platform::FindProgramOnPath("wc"), "-c"}, options));
    ASSERT_EQ(fcntl(p.InputFd(), F_GETPIPE_SZ), 1 << 20) << "the pipe was not made as large as asked";
    // Stopped, so that the pipe fills.
    ASSERT_TRUE(p.Kill(SIGSTOP));
    const std::string stat = "/proc/" + std::to_string(p.Pid()) + "/stat";
    const auto stopped = [&] {
        const std::string text = ReadAll(stat);
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
    };
    for (int i = 0; i < 30000 && !stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stopped());

    stoppedChild = p.Pid();
    countAfterEmptying = p.InputFd();
    const std::string data(3 << 20, 'q');
    EXPECT_EQ(p.WriteWithin(data.data(), data.size(), 20000), platform::ChildWait::kDone);
    EXPECT_EQ(countAfterEmptying.exchange(-1), -1) << "the writer never counted a full pipe";
    kill(p.Pid(), SIGCONT);
    p.CloseInput();
    std::string out;
    EXPECT_TRUE(p.ReadOutput(out, 30000));
    EXPECT_EQ(std::stoll(out), static_cast<long long>(data.size()));
    EXPECT_TRUE(p.WaitOrKill(10000).Success());
}

TEST_P(ProcessStart, TimeoutKillsAndReaps) {
    Process p;
    ASSERT_TRUE(p.Start({"/bin/sleep", "30"}, Options()));
    const pid_t pid = p.Pid();
    EXPECT_FALSE(p.Wait(50));
    EXPECT_TRUE(p.Running());
    ExitStatus status = p.WaitOrKill(100);
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_FALSE(p.Running());
    // Reaped: no zombie is left to wait for.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_P(ProcessStart, DestroyingARunningProcessReapsIt) {
    pid_t pid;
    {
        Process p;
        ASSERT_TRUE(p.Start({"/bin/sleep", "30"}, Options()));
        pid = p.Pid();
    }
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_P(ProcessStart, NiceIncrementLowersThePriority) {
    SpawnOptions options = Options();
    options.niceIncrement = 5;
    Process p;
    ASSERT_TRUE(p.Start({"/bin/sleep", "30"}, options));
    errno = 0;
    int base = getpriority(PRIO_PROCESS, 0);
    int child = getpriority(PRIO_PROCESS, static_cast<id_t>(p.Pid()));
    EXPECT_EQ(child, std::min(base + 5, 19));
    p.WaitOrKill(0);
}

// A child that leads a process group of its own takes what it started with it, whether it is
// ended (Terminate, as a caller that gives up on it does) or ends by itself; signals reach
// the whole group.
TEST_P(ProcessStart, AChildOfItsOwnGroupTakesWhatItStartedWithIt) {
    const struct {
        const char* what;
        const char* script;  // starts a helper, prints its id, then goes on
        bool endsByItself;
    } cases[] = {
        {"terminated", "sleep 600 & echo $!; exec sleep 600", false},
        {"ends by itself", "sleep 600 & echo $!; exit 3", true},
        {"helper ignores SIGTERM", "(trap '' TERM; exec sleep 600) & echo $!; exec sleep 600", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpawnOptions options = Options();
        options.ownProcessGroup = true;
        options.stdoutMode = SpawnOptions::Output::Pipe;
        Process p;
        ASSERT_TRUE(p.Start({"/bin/sh", "-c", c.script}, options));
        EXPECT_EQ(getpgid(p.Pid()), p.Pid());
        EXPECT_NE(getpgid(p.Pid()), getpgid(0));
        std::string line;
        ASSERT_TRUE(p.ReadLine(line, 10000));
        const pid_t helper = static_cast<pid_t>(std::stol(line));
        EXPECT_EQ(getpgid(helper), p.Pid());
        ExitStatus status;
        if (c.endsByItself) {
            ASSERT_TRUE(p.Wait(10000, &status));
            EXPECT_TRUE(status.exited);
            EXPECT_EQ(status.code, 3);
        } else {
            status = p.Terminate(200);
            EXPECT_EQ(status.signal, SIGTERM);
        }
        const std::vector<int> left = testsupport::RunningInGroup(p.Pid());
        EXPECT_EQ(left, std::vector<int>{});
        EXPECT_FALSE(platform::ProcessRuns(helper));
        for (int pid : left) kill(pid, SIGKILL);  // a failed case leaves nothing running either
        if (platform::ProcessRuns(helper)) kill(helper, SIGKILL);
    }
}

// Standard error into a pipe of its own: the last line that holds more than blanks is kept
// ("\r" ends a progress line), however much came before it, and a child that writes more
// than a pipe holds is never stopped by it.
TEST_P(ProcessStart, StandardErrorKeepsItsLastLine) {
    const struct {
        const char* script;
        const char* last;
    } cases[] = {
        {"echo first >&2; printf 'progress 1%%\rprogress 99%%\r' >&2; echo 'ERROR: last words' >&2; echo >&2",
         "ERROR: last words"},
        {"printf 'a\r\n\tcolour \033[1mbold\033[0m  \n\n' >&2", "colour bold"},
        // A program that resets the terminal's colours as it ends (mpcenc).
        {"printf 'disk full\n \033[0m\n' >&2", "disk full"},
        {"head -c 300000 /dev/zero | tr '\\0' x >&2; echo >&2; echo 'after a lot' >&2", "after a lot"},
        {"echo to the output", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        SpawnOptions options = Options();
        options.stderrMode = SpawnOptions::Output::LastLine;
        options.stdoutMode = SpawnOptions::Output::Null;
        Process p;
        ASSERT_TRUE(p.Start({"/bin/sh", "-c", c.script}, options));
        ExitStatus status;
        ASSERT_TRUE(p.Wait(10000, &status)) << "stopped by its full standard error";
        EXPECT_TRUE(status.Success());
        EXPECT_EQ(p.LastErrorLine(), c.last);
    }
    // A long line is cut after 400 bytes, at a whole character.
    SpawnOptions options = Options();
    options.stderrMode = SpawnOptions::Output::LastLine;
    Process p;
    ASSERT_TRUE(p.Start(
        {"/bin/sh", "-c", "{ printf x; for i in $(seq 300); do printf '\\303\\251'; done; echo; } >&2"},
        options));
    ASSERT_TRUE(p.Wait(10000));
    std::string expected = "x";
    for (int i = 0; i < 199; ++i) expected += "\xC3\xA9";
    EXPECT_EQ(p.LastErrorLine(), expected);
}

// A tied child goes as soon as the program that started it is killed (kill -9 leaves no
// handler of ours to run); an untied one lives on.
TEST(ProcessTest, ATiedChildDiesWithTheProgramAndAnUntiedOneLivesOn) {
    for (const bool tied : {true, false}) {
        SpawnOptions options;
        options.stdoutMode = SpawnOptions::Output::Pipe;
        Process parent;
        ASSERT_TRUE(
            parent.Start({PLATFORM_CHILD, "start", tied ? "tied" : "free", "/bin/sleep", "30"}, options));
        std::string line;
        ASSERT_TRUE(parent.ReadLine(line, 10000)) << tied;
        const pid_t child = static_cast<pid_t>(std::stol(line));
        const int watch = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(watch, 0);
        EXPECT_TRUE(platform::ProcessRuns(child));
        ASSERT_TRUE(parent.Kill(SIGKILL));
        ASSERT_TRUE(parent.Wait(10000));
        pollfd ended{watch, POLLIN, 0};
        if (tied) {
            EXPECT_EQ(poll(&ended, 1, 10000), 1) << "the tied child still runs";
            EXPECT_FALSE(platform::ProcessRuns(child));
        } else {
            EXPECT_EQ(poll(&ended, 1, 0), 0) << "the untied child went too";
            EXPECT_TRUE(platform::ProcessRuns(child));
            kill(child, SIGKILL);
        }
        close(watch);
    }
}

TEST(ProcessTest, OnlyALiveProcessRuns) {
    EXPECT_TRUE(platform::ProcessRuns(getpid()));
    EXPECT_TRUE(platform::ProcessRuns(1)) << "another user's process runs too";
    EXPECT_FALSE(platform::ProcessRuns(0));
    EXPECT_FALSE(platform::ProcessRuns(-1));
    // Ended but not yet collected: a zombie no longer runs.
    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    ASSERT_GT(zombie, 0);
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, zombie, 0));
    ASSERT_GE(watch, 0);
    pollfd ended{watch, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 10000), 1);
    EXPECT_FALSE(platform::ProcessRuns(zombie));
    close(watch);
    ASSERT_EQ(waitpid(zombie, nullptr, 0), zombie);
    EXPECT_FALSE(platform::ProcessRuns(zombie)) << "collected";
}

// The work the kernel counts of a child: one that computes uses CPU time and runs (or waits to
// run); a blocked one neither, and its count stands still. A group's leader that only waits for
// the member that computes shows that work with its group. A process that has gone tells nothing.
TEST(ProcessTest, CpuUseTellsAWorkingChildFromABlockedOne) {
    const auto waitFor = [](const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    SpawnOptions options;
    options.ownProcessGroup = true;
    options.stdoutMode = SpawnOptions::Output::Pipe;

    Process busy;
    ASSERT_TRUE(busy.Start({"/bin/sh", "-c", "while :; do :; done"}, options));
    EXPECT_TRUE(waitFor([&] { return platform::ProcessCpuUse(busy.Pid()).ticks > 0; }));
    const platform::CpuUse computing = platform::ProcessCpuUse(busy.Pid());
    EXPECT_TRUE(computing.known);
    EXPECT_TRUE(computing.runnable);  // running or waiting for a processor, never blocked

    Process blocked;
    ASSERT_TRUE(blocked.Start({"/bin/sh", "-c", "exec sleep 600"}, options));
    EXPECT_TRUE(waitFor([&] { return !platform::ProcessCpuUse(blocked.Pid()).runnable; }));
    const uint64_t before = platform::ProcessCpuUse(blocked.Pid()).ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const platform::CpuUse sleeping = platform::ProcessCpuUse(blocked.Pid(), true);
    EXPECT_TRUE(sleeping.known);
    EXPECT_FALSE(sleeping.runnable);
    EXPECT_EQ(sleeping.ticks, before);

    Process leader;
    ASSERT_TRUE(leader.Start({"/bin/sh", "-c", "(while :; do :; done) & echo $!; wait"}, options));
    std::string line;
    ASSERT_TRUE(leader.ReadLine(line, 30000));
    const pid_t member = static_cast<pid_t>(std::stol(line));
    EXPECT_TRUE(waitFor([&] { return platform::ProcessCpuUse(member).ticks > 0; }));
    EXPECT_TRUE(waitFor([&] { return !platform::ProcessCpuUse(leader.Pid()).runnable; }));
    const platform::CpuUse group = platform::ProcessCpuUse(leader.Pid(), true);
    EXPECT_TRUE(group.runnable);
    EXPECT_GE(group.ticks, platform::ProcessCpuUse(leader.Pid()).ticks + 1);

    const pid_t gone = blocked.Pid();
    blocked.Terminate(0);
    EXPECT_FALSE(platform::ProcessCpuUse(gone).known);
    EXPECT_FALSE(platform::ProcessCpuUse(gone, true).known);
    busy.Terminate(0);
    leader.Terminate(0);
}

TEST(ProcessTest, DetachedProgramRunsInItsFolderAndSession) {
    ScratchDir dir;
    const auto out = dir / "detached.txt";
    ASSERT_TRUE(platform::StartDetached(
        {"/bin/sh", "-c", "{ pwd; cut -d' ' -f6 /proc/$$/stat; } > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
         out.string()},
        dir.str()));
    ASSERT_TRUE(testsupport::WaitForFile(out, /*wholeLine=*/true));
    auto lines = Lines(ReadAll(out));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::filesystem::canonical(lines[0]), std::filesystem::canonical(dir.path()));
    EXPECT_NE(lines[1], std::to_string(getsid(0)));
}

}  // namespace
