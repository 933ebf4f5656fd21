// Child processes started with an argument vector, never through a shell: the
// program's path and every argument reach the child exactly as given, so text from
// files or settings can never become a command. The child gets a chosen working
// folder, standard input from a pipe (or /dev/null), standard output and error
// inherited or sent to /dev/null, and no other descriptor of ours. Waiting has a
// timeout; a child that outlives it can be killed and is always reaped. A child can be
// tied to the program, so that it never outlives it, and can lead a process group of its
// own, so that what it starts in turn is ended with it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writing to a pipe whose reader has gone must fail with EPIPE instead of killing
// the program. Called by Process::Start; harmless to call more than once.
void IgnoreSigpipe();

struct SpawnOptions {
    // Pipe: standard output into a pipe the caller reads; standard error given Pipe joins that
    // same pipe (with stdoutMode Pipe only; else it is inherited).
    // LastLine (standard error only): into a pipe of its own that the object empties as it
    // writes and waits, keeping only the end of what came (Process::LastErrorLine).
    enum class Output { Inherit, Null, Pipe, LastLine };

    std::string workingFolder;  // empty: the caller's current folder
    bool stdinPipe = false;     // true: the caller writes the child's standard input
    int pipeSize = 0;           // > 0: capacity of that pipe in bytes (rounded up by the system)
    Output stdoutMode = Output::Inherit;
    Output stderrMode = Output::Inherit;
    int niceIncrement = 0;    // > 0: the child runs at a lower priority
    bool searchPath = false;  // true: a program name without '/' is looked up on PATH
    bool newSession = false;  // true: the child leaves our session and process group
    // true: the child leads a new process group. Signals the object sends (Kill, Terminate,
    // WaitOrKill) go to the whole group, and whatever of the group still runs when the child
    // has ended is killed (SIGKILL) before the child is reaped, while its id cannot be taken
    // by another process yet.
    bool ownProcessGroup = false;
    // true: the child is killed (SIGKILL) when the thread that starts it ends, and so when
    // the program ends in any way, a kill -9 included. The thread must outlive the child:
    // start it from the thread that waits for it.
    bool dieWithParent = false;
};

// How a child ended.
struct ExitStatus {
    bool exited = false;  // ended by exit(); `code` holds the status
    int code = -1;
    int signal = 0;  // the signal that ended it, 0 when it exited
    bool Success() const { return exited && code == 0; }
};

// How a wait on a child with a no-progress limit ended.
enum class ChildWait {
    kDone,         // what was asked happened
    kEnded,        // the child ended (or closed its input) first
    kStalled,      // the child made no progress for the whole limit
    kInterrupted,  // Interrupt() was called
    kFailed,       // a system call failed, or there is no such pipe or child
};

// One started child. The object owns the write end of the child's standard input
// and the duty to reap it: the destructor closes the input, waits up to a grace
// period and kills the child if it is still running.
//
// The waits with a no-progress limit (WriteWithin, DrainWithin, WaitExitWithin) wake
// as soon as the child ends or another thread calls Interrupt(); their limit starts
// again whenever the child makes progress. A child that takes no input but works (uses CPU
// time, or has a thread waiting to run: starved on a busy machine) makes progress in
// WriteWithin and DrainWithin, and so does one whose group works when it leads a group: only a
// child that is blocked, with nothing of it running, stalls.
class Process {
public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts argv[0] with the arguments argv[1..]. False (with errno-style `error`)
    // when the program cannot be started; nothing is left running then.
    bool Start(const std::vector<std::string>& argv, const SpawnOptions& options = {}, int* error = nullptr);

    bool Running() const { return pid_ > 0 && !reaped_; }
    pid_t Pid() const { return pid_; }

    // The write end of the child's standard input, -1 without a pipe or after CloseInput.
    int InputFd() const { return input_; }
    // The read end of the child's standard output with Output::Pipe, else -1.
    int OutputFd() const { return output_; }
    // Reads what the child writes to its standard output until it closes it or
    // timeoutMs (negative: no limit) passes. False on timeout or error.
    bool ReadOutput(std::string& out, int timeoutMs);
    // Reads one line (without its '\n') within timeoutMs; false at the end or on timeout.
    bool ReadLine(std::string& line, int timeoutMs);
    // Writes all bytes, blocking while the pipe is full. False when the child closed
    // its input or ended (EPIPE) or on another error.
    bool Write(const void* data, size_t size);
    // Writes all bytes, waiting while the pipe is full; progress is the child taking
    // some of them. `stallMs` negative: no limit.
    ChildWait WriteWithin(const void* data, size_t size, int stallMs);
    // Waits until the child has read everything written to its input (kEnded when it
    // ended with some of it unread); progress is the child taking more.
    ChildWait DrainWithin(int stallMs);
    // Waits for the child to end and reaps it (kDone, `status` filled). `progress`,
    // when given, is asked about once a second and restarts the limit when true.
    ChildWait WaitExitWithin(int stallMs, const std::function<bool()>& progress, ExitStatus* status);
    // Ends a running child: SIGTERM, up to graceMs to end, then SIGKILL; always reaped.
    ExitStatus Terminate(int graceMs);
    // Wakes the waits above at once, now and until the next Start; callable from any
    // thread while the object lives.
    void Interrupt();
    // Waits up to timeoutMs until the pipe can take data. False on timeout, or when
    // the reader has gone (then `readerGone` is set).
    bool WaitWritable(int timeoutMs, bool* readerGone = nullptr);
    void CloseInput();

    // Waits up to timeoutMs (negative: no limit) for the child to end. True with the
    // status filled when it ended; false when it is still running.
    bool Wait(int timeoutMs, ExitStatus* status = nullptr);
    // Sends a signal to a running child.
    bool Kill(int signal);
    // Waits up to timeoutMs; a child still running then is killed (SIGKILL) and reaped.
    ExitStatus WaitOrKill(int timeoutMs);
    // The status of a child that has ended and was reaped.
    const ExitStatus& Status() const { return status_; }
    // With stderrMode LastLine: the last line holding more than blanks that the child wrote
    // to its standard error so far ("\r" ends a line too), at most 400 bytes of it; empty
    // when there is none.
    std::string LastErrorLine();
    // With stderrMode LastLine: whether what is kept of the child's standard error (its last
    // 4 KiB at least) holds `text`.
    bool ErrorOutputHas(std::string_view text);

private:
    void Reset();

    // poll() on the child's end and Interrupt(), plus `fd` for `events` when fd >= 0,
    // for at most timeoutMs. kDone when fd is ready, kEnded when the child has ended,
    // kInterrupted, kStalled when the time ran out.
    ChildWait PollChild(int fd, short events, int timeoutMs);
    // With a large pipe full: waits until about half of it is free (kDone), at the pace at
    // which the child has been reading, or until the child ends, Interrupt() or the
    // no-progress limit.
    ChildWait WaitForRoom(int stallMs);
    // Reads what waits in the standard-error pipe (LastLine) into errorTail_, without
    // blocking; closes the pipe at its end.
    void TakeErrorOutput();
    // Sends the signal to the child, and to its whole group.
    bool Signal(int signal);
    // Reaps the child once it has ended (waiting for that when `block`), killing what is left of
    // its group first; false while it runs. Sets status_.
    bool Reap(bool block);
    // Waits until the input pipe takes data, the child ends, Interrupt() or the no-progress limit.
    ChildWait WaitWritableWithin(int stallMs);
    // For a wait whose limit (stallMs) runs out at `deadline` and that has seen no progress of its
    // own for a while: whether the child (or its group) has worked since the last look. Looks at
    // most four times a limit and once a second.
    bool WorkedMeanwhile(int64_t deadline, int stallMs);

    pid_t pid_ = -1;
    bool group_ = false;  // the child leads a process group of its own
    int pidfd_ = -1;      // a descriptor that becomes readable when the child ends, -1 when unavailable
    int wakeRead_ = -1;   // the read end of the Interrupt() pipe
    std::atomic<int> wakeWrite_{-1};
    std::atomic<bool> interrupted_{false};
    int input_ = -1;
    int pipeBytes_ = 0;       // what the input pipe holds
    int64_t takesPerMs_ = 0;  // bytes the child has been taking from it a millisecond, 0 unknown
    int output_ = -1;
    int errors_ = -1;        // the read end of the standard-error pipe (LastLine), -1 otherwise
    std::string errorTail_;  // the end of what came through it
    std::string pending_;    // output read past the last line handed out
    bool reaped_ = false;
    ExitStatus status_;
    int64_t workLookAt_ = 0;  // when WorkedMeanwhile last looked
    uint64_t workTicks_ = 0;  // the CPU time it found then
};

// True while a process with this id exists and has not ended (a zombie has ended), also
// when it belongs to another user.
bool ProcessRuns(pid_t pid);

// The work a process does, as the kernel counts it.
struct CpuUse {
    bool known = false;     // the process was there to look at
    uint64_t ticks = 0;     // CPU time used (user and system, its reaped children's included), clock ticks
    bool runnable = false;  // one of its threads runs or waits to run
};
// Of the process; with `wholeGroup`, of every process of the group it leads, summed.
CpuUse ProcessCpuUse(pid_t pid, bool wholeGroup = false);

// The first executable regular file named `name` in the folders of $PATH, or empty.
// A name holding '/' is no search: it is returned when it names such a file.
std::string FindProgramOnPath(const std::string& name);

// Starts a program that lives on by itself (an updater, a viewer): it gets its own
// session, /dev/null for all three standard streams, and is reaped without the
// caller waiting. False when it cannot be started.
bool StartDetached(const std::vector<std::string>& argv, const std::string& workingFolder = {},
                   int* error = nullptr);

}  // namespace platform
