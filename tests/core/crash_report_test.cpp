/*
 * Checks the crash report service from outside and inside. One test crashes the core_child program
 * and reads what its registered reporter was given. One builds the service in this process with
 * unusable reporter settings. One checks how the reporter's argument string is split. The crash
 * happens in a child, so this process keeps the SIGSEGV disposition that the second test reads at
 * its end.
 */
#include "core/crash_report.h"

#include <signal.h>
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/test_support.h"

using testsupport::Lines;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WaitForFile;

namespace {

const std::string kChild = CORE_CHILD;

TEST(CrashReportTest, CrashedProgramHandsItsReportToTheReporter) {
    ScratchDir dir;
    // The runtime folder gets owner-only rights, as a directory named by XDG_RUNTIME_DIR is
    // expected to have, and the dump is looked for beneath it.
    std::filesystem::create_directory(dir / "runtime");
    chmod((dir / "runtime").c_str(), 0700);
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "runtime").string());
    // The stand-in reporter records its arguments beside itself.
    const auto reporter = dir / "crash_report.exe";
    testsupport::WriteArgsRecorder(reporter);

    platform::SpawnOptions options;
    options.stderrMode = platform::SpawnOptions::Output::Null;
    platform::Process child;
    ASSERT_TRUE(child.Start({kChild, "crash", reporter.string()}, options));
    // The child must still die of SIGSEGV after its report is handed over; the exit code in the
    // message only helps explain a failure.
    platform::ExitStatus status = child.WaitOrKill(10000);
    EXPECT_EQ(status.signal, SIGSEGV) << "exit code " << status.code;

    // The reporter may run on after the child has ended, so the file is waited for rather than
    // read at once.
    ASSERT_TRUE(WaitForFile(dir / "args.txt"));
    auto args = Lines(ReadAll(dir / "args.txt"));
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "4");
    EXPECT_EQ(args[1], "--pk");
    EXPECT_EQ(args[2], "QL");
    EXPECT_EQ(args[3], "--df");
    // The last argument is the dump path, appended after the three words split from "--pk QL --df
    // ".
    const std::filesystem::path report = args[4];
    EXPECT_EQ(report.parent_path(), dir / "runtime" / "quillet");
    EXPECT_TRUE(std::regex_match(report.filename().string(), std::regex("koreport[0-9]+\\.dmp"))) << report;
    const std::string text = ReadAll(report);
    EXPECT_NE(text.find("(SIGSEGV)"), std::string::npos);
    EXPECT_NE(text.find("core_child"), std::string::npos);
}

TEST(CrashReportTest, NoUsableReporterInstallsNothing) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::wstring program;
        bool set;
    } cases[] = {
        {L"", false},                         // not configured
        {L"", true},                          // configured empty
        {(dir / "folder").wstring(), true},   // a folder
        {(dir / "missing").wstring(), true},  // nothing there
    };
    // Each case builds its own manager and constructs the service directly, so Installed() reports
    // what construction alone did.
    for (const auto& c : cases) {
        KoProgramMgr mgr;
        KoRegisterService<IKoCrashReport, KoCrashReport>(mgr, {});
        if (c.set) mgr.GetInitParam("KoCrashReport")->SetString("RunProgram", c.program);
        KoCrashReport report(mgr);
        EXPECT_FALSE(report.Installed());
    }
    // Nothing was installed: SIGSEGV still has its default disposition.
    struct sigaction sa {};
    sigaction(SIGSEGV, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
}

TEST(CrashReportTest, ReporterArgumentsAreSplitAtBlanks) {
    struct Case {
        std::wstring args;
        std::vector<std::string> expected;
    } cases[] = {
        {L"--pk QL --df ", {"/r", "--pk", "QL", "--df"}},
        {L"", {"/r"}},
        {L"  a\tb  ", {"/r", "a", "b"}},
    };
    // The program comes first, then the pieces split at blanks and tabs with empty pieces dropped:
    // "  a\tb  " gives "/r", "a", "b".
    for (const auto& c : cases) EXPECT_EQ(KoCrashReport::ReporterArgv(L"/r", c.args), c.expected);
}

}  // namespace
