// A child program for the process, crash and single-instance tests: it does one
// thing chosen by its first argument and ends, so that the tests can look at how a
// real separate process behaves.
//
//   crash <mode> <folder> <prefix> <reporter> [args...]   install the crash handler, then
//                                                        mode segv | abort | terminate |
//                                                        overflow-thread (a thread of the program's
//                                                        own) | overflow-bare (a bare std::thread)
//   term                                                  wait for SIGTERM/SIGINT/SIGHUP; print it; exit 0
//   send <folder> <name> <tag> <payload>                  forward a message; exit 0 when acknowledged
//   start <tied|free> <program> [args...]                 start the program (tied: it dies with
//                                                        us), print its pid, wait to be killed
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

// A real fault for the crash handler to catch: the undefined-behaviour sanitizer is told
// not to stop the store first.
__attribute__((noinline, no_sanitize("null"))) void WriteThroughNull(volatile int* p) {
    *p = 42;
}

// Recurses until the stack runs out, as it is meant to; the volatile frame keeps the compiler
// from turning the recursion into a loop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

int Crash(int argc, char** argv) {
    if (argc < 6) return 2;
    platform::crash::CrashConfig config;
    config.reportFolder = argv[3];
    config.prefix = argv[4];
    config.extension = "dmp";
    for (int i = 5; i < argc; ++i) config.reporterArgv.push_back(argv[i]);
    if (!platform::crash::InstallCrashHandler(config)) return 3;
    std::string mode = argv[2];
    if (mode == "segv") WriteThroughNull(nullptr);
    if (mode == "abort") std::abort();
    if (mode == "terminate") std::terminate();
    if (mode == "overflow-thread") platform::StartThread([] { Recurse(0); }).join();
    if (mode == "overflow-bare") std::thread([] { Recurse(0); }).join();
    return 4;
}

int Term() {
    int fd = platform::crash::InstallTerminationPipe();
    if (fd < 0) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, 20000);
    } while (rc < 0 && errno == EINTR);
    if (rc != 1) return 4;
    const int taken = platform::crash::TakeTerminationSignal();
    std::printf("signal %d, last %d\n", taken, platform::crash::TerminationSignalReceived());
    return 0;
}

int Send(int argc, char** argv) {
    if (argc < 6) return 2;
    auto r = platform::SendToInstance(argv[2], argv[3],
                                      static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)), argv[5]);
    return r == platform::SendResult::Acknowledged ? 0 : 10 + static_cast<int>(r);
}

int StartAndWait(int argc, char** argv) {
    if (argc < 4) return 2;
    platform::SpawnOptions options;
    options.dieWithParent = std::string(argv[2]) == "tied";
    std::vector<std::string> command(argv + 3, argv + argc);
    // Held for good: its destructor would end the child.
    auto* child = new platform::Process;
    if (!child->Start(command, options)) return 3;
    std::printf("%d\n", static_cast<int>(child->Pid()));
    std::fflush(stdout);
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string what = argv[1];
    if (what == "crash") return Crash(argc, argv);
    if (what == "term") return Term();
    if (what == "send") return Send(argc, argv);
    if (what == "start") return StartAndWait(argc, argv);
    return 2;
}
