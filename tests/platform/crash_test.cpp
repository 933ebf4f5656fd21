/*
 * Runs the platform child program in crash, stack overflow and termination modes and checks what
 * the crash handler leaves behind. On a crash it writes a private report, named from a prefix and
 * a number, in the folder it was given. It then starts the reporter with the child's extra
 * arguments followed by the report path. Each crash test reads the reporter's recorded arguments
 * from args.txt, then the report text. The child must still die by its own signal, and the report
 * must vanish when the reporter cannot start. Termination signals must reach the program's loop
 * rather than the handler.
 */
#include "platform/crash.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/test_support.h"

using platform::ExitStatus;
using platform::Process;
using platform::SpawnOptions;
using testsupport::Lines;
using testsupport::ReadAll;
using testsupport::ScratchDir;
using testsupport::WaitForFile;
using testsupport::WriteAll;

namespace {

// Path of the child program, fixed by the preprocessor; every run passes a mode word first.
const std::string kChild = PLATFORM_CHILD;

// A stand-in reporter: records its arguments in args.txt beside itself.
std::string MakeReporter(const ScratchDir& dir) {
    // The recorder's args.txt is read as a count line followed by one line per argument, so a run
    // with no extra arguments gives two lines: the count and the report path.
    auto path = dir / "reporter.sh";
    testsupport::WriteArgsRecorder(path);
    return path.string();
}

// Only .dmp files directly in the folder count, so args.txt and the script never do.
std::vector<std::filesystem::path> Reports(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".dmp") found.push_back(e.path());
    return found;
}

// Standard error is discarded and WaitOrKill bounds each run at 10000 ms; a failed start is only
// an EXPECT, so the wait still runs.
ExitStatus RunChild(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kChild};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions options;
    options.stderrMode = SpawnOptions::Output::Null;
    Process p;
    EXPECT_TRUE(p.Start(argv, options));
    return p.WaitOrKill(10000);
}

TEST(CrashTest, CrashLeavesAReportAndStartsTheReporter) {
    struct Case {
        const char* mode;
        int signal;
        const char* name;
    } cases[] = {
        {"segv", SIGSEGV, "SIGSEGV"},
        {"abort", SIGABRT, "SIGABRT"},
        {"terminate", SIGABRT, "SIGABRT"},  // std::terminate, also for a pure virtual call
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::filesystem::create_directory(dir / "reports");
        const std::string reporter = MakeReporter(dir);
        // After the mode come the report folder, the report name prefix and the reporter path;
        // everything after that is handed to the reporter before the report path.
        ExitStatus status = RunChild(
            {"crash", c.mode, (dir / "reports").string(), "koreport", reporter, "--pk", "QL", "--df"});
        // The process still ends by its signal, as a crash.
        EXPECT_FALSE(status.exited) << c.mode;
        EXPECT_EQ(status.signal, c.signal) << c.mode;

        ASSERT_TRUE(WaitForFile(dir / "args.txt")) << c.mode;
        auto args = Lines(ReadAll(dir / "args.txt"));
        // Five lines: the count 4, the three extra arguments unchanged, then the report path.
        ASSERT_EQ(args.size(), 5u) << c.mode;
        EXPECT_EQ(args[0], "4");
        EXPECT_EQ(args[1], "--pk");
        EXPECT_EQ(args[2], "QL");
        EXPECT_EQ(args[3], "--df");
        const std::filesystem::path report = args[4];
        // The report must sit in the folder given to the child and be named as the prefix, digits
        // and .dmp.
        EXPECT_EQ(report.parent_path(), dir / "reports");
        EXPECT_TRUE(std::regex_match(report.filename().string(), std::regex("koreport[0-9]+\\.dmp")))
            << report;

        std::string text = ReadAll(report);
        EXPECT_NE(text.find(std::string("signal: ") + std::to_string(c.signal) + " (" + c.name + ")"),
                  std::string::npos)
            << text.substr(0, 300);
        EXPECT_NE(text.find("backtrace:\n"), std::string::npos);
        EXPECT_NE(text.find("platform_child"), std::string::npos);  // a frame of the crashing program
        EXPECT_NE(text.find("memory map:\n"), std::string::npos);
        EXPECT_NE(text.find("[stack]"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(stat(report.c_str(), &st), 0);
        // Only the owner may read or write the report.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(CrashTest, SegfaultReportsTheFaultAddress) {
    ScratchDir dir;
    const std::string reporter = MakeReporter(dir);
    RunChild({"crash", "segv", dir.str(), "koreport", reporter});
    ASSERT_TRUE(WaitForFile(dir / "args.txt"));
    auto args = Lines(ReadAll(dir / "args.txt"));
    ASSERT_EQ(args.size(), 2u);
    std::string text = ReadAll(args[1]);
    // The fault address is written as 0x and sixteen hex digits, and for the segv mode it is
    // expected to be zero.
    EXPECT_NE(text.find("address: 0x0000000000000000\n"), std::string::npos) << text.substr(0, 300);
}

TEST(CrashTest, AStackOverflowOnAThreadOfTheProgramIsReported) {
    // A thread started the program's way has a signal stack of its own; a bare thread has
    // none, and its overflow kills the process before anything can be written.
    struct Case {
        const char* mode;
        bool reported;
    } cases[] = {{"overflow-thread", true}, {"overflow-bare", false}};
    for (const auto& c : cases) {
        ScratchDir dir;
        std::filesystem::create_directory(dir / "reports");
        const std::string reporter = MakeReporter(dir);
        ExitStatus status = RunChild({"crash", c.mode, (dir / "reports").string(), "koreport", reporter});
        EXPECT_FALSE(status.exited) << c.mode;
        EXPECT_EQ(status.signal, SIGSEGV) << c.mode;
        if (!c.reported) {
            // With no report written, the reporter is never started, so args.txt never appears.
            EXPECT_TRUE(Reports(dir / "reports").empty()) << c.mode;
            EXPECT_FALSE(std::filesystem::exists(dir / "args.txt")) << c.mode;
            continue;
        }
        ASSERT_TRUE(WaitForFile(dir / "args.txt")) << c.mode;
        auto args = Lines(ReadAll(dir / "args.txt"));
        ASSERT_EQ(args.size(), 2u) << c.mode;
        std::string text = ReadAll(args[1]);
        EXPECT_NE(text.find("signal: 11 (SIGSEGV)"), std::string::npos) << text.substr(0, 300);
        EXPECT_NE(text.find("platform_child"), std::string::npos) << "a frame of the overflowing thread";
    }
}

TEST(CrashTest, ReportIsRemovedWhenTheReporterCannotStart) {
    ScratchDir dir;
    // The reporter path names no file, so starting it fails; the report already written must then
    // be deleted while the child still dies by SIGSEGV.
    ExitStatus status =
        RunChild({"crash", "segv", dir.str(), "koreport", (dir / "missing-reporter").string()});
    EXPECT_EQ(status.signal, SIGSEGV);
    EXPECT_TRUE(Reports(dir.path()).empty());
}

TEST(CrashTest, ATakenNameMovesToTheNextTick) {
    // Occupy a long run of names around now; the handler must step past them all
    // rather than overwrite one.
    ScratchDir dir;
    const std::string reporter = MakeReporter(dir);
    // Steady clock milliseconds, cut to 32 bits, give the start of a run of 400 consecutive names,
    // each filled with old.
    auto now = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    for (uint32_t t = now; t < now + 400; ++t)
        WriteAll(dir / ("koreport" + std::to_string(t) + ".dmp"), "old");
    RunChild({"crash", "segv", dir.str(), "koreport", reporter});
    ASSERT_TRUE(WaitForFile(dir / "args.txt"));
    auto args = Lines(ReadAll(dir / "args.txt"));
    ASSERT_EQ(args.size(), 2u);
    // The new report got a name outside the occupied run, and every occupied file still reads old
    // afterwards.
    EXPECT_NE(ReadAll(args[1]), "old");
    for (uint32_t t = now; t < now + 400; ++t)
        EXPECT_EQ(ReadAll(dir / ("koreport" + std::to_string(t) + ".dmp")), "old");
}

// SIGHUP (the terminal the program was started from closed) closes the program as SIGTERM
// does; under nohup it stays ignored, and a later SIGTERM still closes it.
TEST(CrashTest, TerminationSignalsAreDeliveredToTheLoopNotTreatedAsCrashes) {
    // An empty result means nohup was not found on the path.
    const std::string nohup = platform::FindProgramOnPath("nohup");
    const struct {
        std::vector<int> signals;  // sent in turn; the last one is the one delivered
        bool underNohup;
    } cases[] = {
        {{SIGTERM}, false},
        {{SIGINT}, false},
        {{SIGHUP}, false},
        {{SIGHUP, SIGTERM}, true},
    };
    for (const auto& c : cases) {
        const int sig = c.signals.back();
        if (c.underNohup && nohup.empty()) {
            ADD_FAILURE() << "nohup (coreutils) is not installed";
            continue;
        }
        SpawnOptions options;
        options.stdoutMode = SpawnOptions::Output::Pipe;
        Process p;
        std::vector<std::string> argv = {kChild, "term"};
        // nohup is put first, so the child starts with SIGHUP ignored.
        if (c.underNohup) argv.insert(argv.begin(), nohup);
        ASSERT_TRUE(p.Start(argv, options));
        std::string line;
        // Signals are sent only after the child prints ready, and each read waits at most ten
        // seconds.
        ASSERT_TRUE(p.ReadLine(line, 10000));
        ASSERT_EQ(line, "ready");
        for (int s : c.signals) ASSERT_TRUE(p.Kill(s));
        ASSERT_TRUE(p.ReadLine(line, 10000));
        // Both numbers in the child's reply must be the last signal sent, so under nohup the
        // earlier SIGHUP leaves no trace.
        EXPECT_EQ(line, "signal " + std::to_string(sig) + ", last " + std::to_string(sig));
        ExitStatus status = p.WaitOrKill(10000);
        // A clean exit, not a death by signal, shows the signal ended the loop and was not handled
        // as a crash.
        EXPECT_TRUE(status.Success()) << "signal " << status.signal;
    }
}

}  // namespace
