// A child program for the core tests that need a separate process: it sets up the
// services a mode needs, does one thing and ends.
//
//   crash <reporter>     register the crash report with the reporter, then crash
//   instance [args...]   start with the single-instance guard on; exit 7 when the
//                        command line was handed to a running instance, else 0
//   term                 run a message loop with a host window until its session ends;
//                        prints "ready" once the host window is set
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "core/base_program_stuff.h"
#include "core/crash_report.h"
#include "core/event_proxy.h"
#include "core/program_mgr.h"
#include "platform/text.h"
#include "platform/window/message_loop.h"
#include "platform/window/window.h"

namespace {

// A real fault for the crash handler to catch: the undefined-behaviour sanitizer is told
// not to stop the store first.
__attribute__((noinline, no_sanitize("null"))) void WriteThroughNull(volatile int* p) {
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

void RegisterBase(KoProgramMgr& mgr) {
    KoRegisterService<IKoEventProxy, KoEventProxy>(mgr, {});
    mgr.CreateWhenReady("KoEventProxy", {});
    KoRegisterService<IKoBaseProgramStuff, KoBaseProgramStuff>(mgr, {"KoEventProxy"});
}

int Instance() {
    KoProgramMgr mgr;
    RegisterBase(mgr);
    mgr.GetInitParam("KoBaseProgramStuff")->SetInt("MultiInstanceAllowed", 0);
    return KoInterfaceRef<IKoBaseProgramStuff>(mgr).Get()->CheckSingleInstance() ? 0 : 7;
}

int Term() {
    KoProgramMgr mgr;
    RegisterBase(mgr);
    auto base = KoInterfaceRef<IKoBaseProgramStuff>(mgr).Get();
    // The end of the session closes the host window and ends the loop with 0, as the dispatch
    // window does.
    win::HWND host = win::CreateMessageWindow(
        [](win::HWND w, win::UINT msg, win::WPARAM wParam, win::LPARAM, win::LRESULT& result) {
            if (msg != win::WM_ENDSESSION || wParam == 0) return false;
            win::DestroyWindow(w);
            win::PostQuitMessage(0);
            result = 0;
            return true;
        });
    base->SetHostWindow(host);
    std::printf("ready\n");
    std::fflush(stdout);
    return win::MessageLoop::Current().Run();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "crash" && argc >= 3) return Crash(argv[2]);
    QCoreApplication app(argc, argv);
    if (mode == "instance") return Instance();
    if (mode == "term") return Term();
    return 2;
}
