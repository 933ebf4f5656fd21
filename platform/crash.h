// What happens when the program crashes or is asked to end.
//
// A crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, the last also for std::terminate
// and pure virtual calls) is caught on an alternate stack and written as a text
// report (signal, fault address, backtrace, memory map) to a new file; then an
// external reporter program is started with the report's path as its last argument
// and the process ends by the original signal. The handler uses only
// async-signal-safe calls: everything it needs is prepared when it is installed.
//
// SIGTERM, SIGINT and SIGHUP are not crashes: they become bytes on a self-pipe that the
// message loop watches, so the program closes in order.
#pragma once

#include <string>
#include <vector>

namespace platform::crash {

struct CrashConfig {
    std::string reportFolder;      // where reports are written
    std::string prefix = "crash";  // report name: prefix + tick count + "." + extension
    std::string extension = "txt";
    std::vector<std::string> reporterArgv;  // program and its leading arguments; empty: no reporter
};

// Installs (or replaces) the crash handlers for the whole process and gives the
// calling thread an alternate signal stack. False when the configuration is unusable
// (no folder) or the handlers could not be installed.
bool InstallCrashHandler(const CrashConfig& config);
// Gives the calling thread an alternate signal stack of its own (freed as the thread
// ends); without one, a stack overflow on that thread kills the process before the
// handler can write anything. Threads of the program get it through StartThread
// (platform/thread.h); threads made by a library call this on their first callback.
// Cheap and harmless to repeat.
bool PrepareThreadStack();

// Routes SIGTERM, SIGINT and SIGHUP (unless SIGHUP was ignored when the program started,
// as nohup does) into a self-pipe and returns its (non-blocking) read end, the same one on
// every call; -1 on failure.
int InstallTerminationPipe();
// Takes one pending termination signal from the pipe: its number, or 0 when none.
int TakeTerminationSignal();
// The last termination signal that arrived in this run, whether taken from the pipe or not;
// 0 when none did.
int TerminationSignalReceived();

}  // namespace platform::crash
