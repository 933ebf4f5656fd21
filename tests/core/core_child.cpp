// A child program for the core tests that need a separate process: it sets up the
// services a mode needs, does one thing and ends.
//
//   crash <reporter>     register the crash report with the reporter, then crash
#include <cstdio>
#include <string>

#include "core/crash_report.h"
#include "core/program_mgr.h"
#include "platform/text.h"

namespace {

[[gnu::noinline]] void WriteThroughNull(volatile int* p) {
    *p = 1;
}

int Crash(const std::string& reporter) {
    KoProgramMgr mgr;
    KoRegisterService<IKoCrashReport, KoCrashReport>(mgr, {});
    auto params = mgr.GetInitParam("KoCrashReport");
    params->SetString("RunProgram", platform::FromUtf8(reporter));
    params->SetString("RunArgs", L"--pk QL --df ");
    mgr.CreateWhenReady("KoCrashReport", {});
    if (!mgr.IsCreated("KoCrashReport")) return 3;
    WriteThroughNull(nullptr);
    return 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "crash" && argc >= 3) return Crash(argv[2]);
    return 2;
}
