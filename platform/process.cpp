#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/thread.h"

extern char** environ;

namespace platform {

namespace {

// From this size of the input pipe on, a writer that finds it full waits for half of it to
// be free (Process::WaitForRoom).
constexpr int kPacedPipeBytes = 256 * 1024;
// What is kept of a child's standard error (Output::LastLine), and of the line handed out.
constexpr size_t kErrorTailBytes = 4096;
constexpr size_t kErrorLineBytes = 400;
// How often at most a stalled wait looks whether the child works.
constexpr int kWorkLookMs = 1000;

int64_t NowMs() {
    return static_cast<int64_t>(GetTickCount64());
}

// Milliseconds left until `deadline` for poll(): -1 for no limit, never below 0.
int Remaining(int64_t deadline) {
    if (deadline < 0) return -1;
    int64_t left = deadline - NowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A step of a wait with a no-progress limit (deadline -1: none): stepMs, or what is left of the
// limit when that is less; 0 once the limit has passed.
int StepWithin(int stepMs, int64_t deadline) {
    if (deadline < 0) return stepMs;
    return std::min(stepMs, Remaining(deadline));
}

// Waits until `deadline` for `fd` to be readable, then reads what is there into `buf`:
// the byte count, 0 at the end of the output, -1 on a timeout or an error.
ssize_t ReadWithin(int fd, int64_t deadline, char* buf, size_t size) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, Remaining(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return -1;
        ssize_t n = read(fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : n;
    }
}

ExitStatus Decode(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) {
        s.exited = true;
        s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        s.signal = WTERMSIG(raw);
    }
    return s;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Spawns with the options; returns 0 and the pid, or an errno value.
int Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, int stdinFd, int stdoutFd,
          int stderrFd, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
    if (int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }

    int rc = 0;
    if (stdinFd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    else
        rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!rc && stdoutFd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else if (!rc && options.stdoutMode == SpawnOptions::Output::Null)
        rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!rc && stderrFd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    else if (!rc && options.stderrMode == SpawnOptions::Output::Null)
        rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else if (!rc && options.stderrMode == SpawnOptions::Output::Pipe && stdoutFd >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, stdoutFd, 2);
    if (!rc && !options.workingFolder.empty())
        rc = posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    // Nothing of ours beyond the three standard streams reaches the child.
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // Our ignored SIGPIPE and any blocked signals must not leak into the child.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (options.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        if (!rc) rc = posix_spawnattr_setpgroup(&attr, 0);
    }
    if (!rc) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (!rc) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (!rc) rc = posix_spawnattr_setflags(&attr, flags);

    if (!rc) {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (options.searchPath)
            rc = posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
        else
            rc = posix_spawn(pid, args[0], &actions, &attr, args.data(), environ);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// What a child tied to its parent needs between fork and exec, all made beforehand: that
// copy of the program may call nothing that takes a lock another thread could have held.
struct TiedChild {
    const char* program = nullptr;
    char* const* argv = nullptr;
    const char* workingFolder = nullptr;  // null: the parent's
    int stdinFd = -1;                     // -1: /dev/null
    int stdoutFd = -1;                    // -1: as stdoutNull says
    bool stdoutNull = false;
    bool stderrNull = false;
    bool stderrToStdout = false;  // standard error joins the output pipe
    int stderrFd = -1;            // >= 0: standard error goes there
    bool newSession = false;
    bool ownGroup = false;
    pid_t parent = -1;
    int report = -1;  // the close-on-exec pipe that takes an errno value when the start fails
    int maxFd = 1024;
};

[[noreturn]] void TiedChildFails(int report, int error) {
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

// A descriptor at 3 or above, so that putting the standard streams in place cannot close it.
int AboveStandardStreams(int fd, int report) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) TiedChildFails(report, errno);
    return moved;
}

void PutStream(int fd, int stream, int report) {
    if (dup2(fd, stream) < 0) TiedChildFails(report, errno);
}

void PutNull(int stream, int flags, int report) {
    const int null = AboveStandardStreams(open("/dev/null", flags | O_CLOEXEC), report);
    if (null < 0) TiedChildFails(report, errno);
    PutStream(null, stream, report);
}

// The child's side: system calls only. All signals are blocked on entry.
[[noreturn]] void RunTiedChild(const TiedChild& c) {
    const int report = AboveStandardStreams(c.report, c.report);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    // Our handlers and our ignored SIGPIPE must not reach the program (those that cannot be
    // changed refuse quietly).
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) TiedChildFails(report, errno);
    // A parent that ended before the line above would never send it.
    if (getppid() != c.parent) _exit(127);

    const int in = AboveStandardStreams(c.stdinFd, report);
    const int out = AboveStandardStreams(c.stdoutFd, report);
    const int err = AboveStandardStreams(c.stderrFd, report);
    if (in >= 0)
        PutStream(in, 0, report);
    else
        PutNull(0, O_RDONLY, report);
    if (out >= 0)
        PutStream(out, 1, report);
    else if (c.stdoutNull)
        PutNull(1, O_WRONLY, report);
    if (err >= 0)
        PutStream(err, 2, report);
    else if (c.stderrNull)
        PutNull(2, O_WRONLY, report);
    else if (c.stderrToStdout && out >= 0)
        PutStream(out, 2, report);
    if (c.workingFolder && chdir(c.workingFolder) != 0) TiedChildFails(report, errno);
    if (c.newSession && setsid() < 0) TiedChildFails(report, errno);
    if (!c.newSession && c.ownGroup && setpgid(0, 0) != 0) TiedChildFails(report, errno);
    // Nothing of ours beyond the three standard streams reaches the program; the report
    // pipe stays open until the exec succeeds.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < c.maxFd; ++fd)
            if (fd != report) close(fd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(c.program, c.argv);
    TiedChildFails(report, errno);
}

// Spawn for a child that must die with the calling thread: posix_spawn cannot ask for the
// parent-death signal, so this forks and sets it in the child before the exec. The same
// guarantees as Spawn; a name is looked up on PATH in the parent. Returns 0 and the pid, or
// an errno value (nothing is left running then).
int SpawnTied(const std::vector<std::string>& argv, const SpawnOptions& options, int stdinFd, int stdoutFd,
              int stderrFd, pid_t* pid) {
    std::string program = argv[0];
    if (options.searchPath && program.find('/') == std::string::npos) {
        program = FindProgramOnPath(program);
        if (program.empty()) return ENOENT;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    TiedChild c;
    c.program = program.c_str();
    c.argv = args.data();
    c.workingFolder = options.workingFolder.empty() ? nullptr : options.workingFolder.c_str();
    c.stdinFd = stdinFd;
    c.stdoutFd = stdoutFd;
    c.stdoutNull = options.stdoutMode == SpawnOptions::Output::Null;
    c.stderrNull = options.stderrMode == SpawnOptions::Output::Null;
    c.stderrToStdout = options.stderrMode == SpawnOptions::Output::Pipe;
    c.stderrFd = stderrFd;
    c.newSession = options.newSession;
    c.ownGroup = options.ownProcessGroup;
    c.parent = getpid();
    c.report = report[1];
    const long openMax = sysconf(_SC_OPEN_MAX);
    if (openMax > 0) c.maxFd = static_cast<int>(std::min<long>(openMax, 1 << 20));

    // No handler of ours may run in the child before it has put the defaults back.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = fork();
    if (child == 0) RunTiedChild(c);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return forkError;
    }
    // The pipe closes at the exec; a failed start writes why first.
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        int raw = 0;
        while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
        }
        return error != 0 ? error : ECHILD;
    }
    *pid = child;
    return 0;
}

}  // namespace

namespace {

// What /proc/.../stat tells of a process or thread.
struct ProcStat {
    char state = 0;
    pid_t group = 0;
    uint64_t ticks = 0;  // utime + stime + cutime + cstime
};

enum class StatRead { kRead, kGone, kUnreadable };

// "pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
// cutime cstime ...": the name may hold blanks and parentheses.
StatRead ReadProcStat(const char* path, ProcStat& out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ESRCH ? StatRead::kGone : StatRead::kUnreadable;
    char stat[1024];
    ssize_t n;
    do {
        n = read(fd, stat, sizeof stat - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return n < 0 && errno == ESRCH ? StatRead::kGone : StatRead::kUnreadable;
    const std::string_view text(stat, static_cast<size_t>(n));
    const size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string_view::npos || nameEnd + 2 >= text.size()) return StatRead::kUnreadable;
    out = {};
    out.state = text[nameEnd + 2];
    const char* p = text.data() + nameEnd + 2;
    const char* end = text.data() + text.size();
    // Fields from the state on: 0 state, 2 pgrp, 11-14 utime, stime, cutime, cstime.
    for (int field = 0; field <= 14 && p < end; ++field) {
        const char* next = std::find(p, end, ' ');
        uint64_t value = 0;
        if (field == 2 || field >= 11) {
            int64_t signedValue = 0;
            if (std::from_chars(p, next, signedValue).ec != std::errc()) return StatRead::kUnreadable;
            value = signedValue > 0 ? static_cast<uint64_t>(signedValue) : 0;
        }
        if (field == 2) out.group = static_cast<pid_t>(value);
        if (field >= 11) out.ticks += value;
        p = next + 1;
    }
    return StatRead::kRead;
}

bool IsNumber(const char* name) {
    if (!*name) return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// Whether a thread of the process runs or waits to run; the first thread's state is `state`.
bool AnyThreadRunnable(pid_t pid, char state) {
    if (state == 'R') return true;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return false;
    bool runnable = false;
    while (const dirent* entry = readdir(dir)) {
        if (!IsNumber(entry->d_name)) continue;
        ProcStat thread;
        if (ReadProcStat((tasks + "/" + entry->d_name + "/stat").c_str(), thread) == StatRead::kRead &&
            thread.state == 'R') {
            runnable = true;
            break;
        }
    }
    closedir(dir);
    return runnable;
}

}  // namespace

bool ProcessRuns(pid_t pid) {
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // A zombie has ended: only its parent has not collected its status yet.
    ProcStat stat;
    const StatRead read = ReadProcStat(("/proc/" + std::to_string(pid) + "/stat").c_str(), stat);
    if (read != StatRead::kRead) return read != StatRead::kGone;
    return stat.state != 'Z' && stat.state != 'X';
}

CpuUse ProcessCpuUse(pid_t pid, bool wholeGroup) {
    CpuUse use;
    if (pid <= 0) return use;
    const auto add = [&use](pid_t member, const ProcStat& stat) {
        use.known = true;
        use.ticks += stat.ticks;
        if (!use.runnable) use.runnable = AnyThreadRunnable(member, stat.state);
    };
    ProcStat stat;
    if (!wholeGroup) {
        if (ReadProcStat(("/proc/" + std::to_string(pid) + "/stat").c_str(), stat) == StatRead::kRead)
            add(pid, stat);
        return use;
    }
    // The kernel lists no group's members: every process is looked at.
    DIR* proc = opendir("/proc");
    if (!proc) return use;
    while (const dirent* entry = readdir(proc)) {
        if (!IsNumber(entry->d_name)) continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        if (ReadProcStat(path.c_str(), stat) != StatRead::kRead || stat.group != pid) continue;
        add(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)), stat);
    }
    closedir(proc);
    return use;
}

void IgnoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

Process::~Process() {
    Reset();
}

Process::Process(Process&& other) noexcept {
    *this = std::move(other);
}

void Process::Interrupt() {
    interrupted_.store(true);
    const int fd = wakeWrite_.load();
    if (fd >= 0) {
        const char one = 1;
        [[maybe_unused]] ssize_t n = write(fd, &one, 1);
    }
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        Reset();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        input_ = other.input_;
        pipeBytes_ = other.pipeBytes_;
        takesPerMs_ = other.takesPerMs_;
        output_ = other.output_;
        errors_ = other.errors_;
        errorTail_ = std::move(other.errorTail_);
        group_ = other.group_;
        wakeRead_ = other.wakeRead_;
        wakeWrite_.store(other.wakeWrite_.exchange(-1));
        interrupted_.store(other.interrupted_.load());
        other.wakeRead_ = -1;
        pending_ = std::move(other.pending_);
        reaped_ = other.reaped_;
        status_ = other.status_;
        workLookAt_ = other.workLookAt_;
        workTicks_ = other.workTicks_;
        other.pid_ = -1;
        other.pidfd_ = -1;
        other.input_ = -1;
        other.output_ = -1;
        other.errors_ = -1;
        other.group_ = false;
        other.reaped_ = false;
    }
    return *this;
}

void Process::Reset() {
    CloseInput();
    CloseFd(output_);
    int wake = wakeWrite_.exchange(-1);
    CloseFd(wake);
    CloseFd(wakeRead_);
    pending_.clear();
    if (Running()) WaitOrKill(0);
    CloseFd(pidfd_);
    CloseFd(errors_);
    errorTail_.clear();
    group_ = false;
    pid_ = -1;
    reaped_ = false;
    status_ = {};
}

bool Process::Start(const std::vector<std::string>& argv, const SpawnOptions& options, int* error) {
    Reset();
    auto fail = [error](int e) {
        if (error) *error = e;
        return false;
    };
    if (argv.empty() || argv[0].empty()) return fail(EINVAL);
    IgnoreSigpipe();

    int pipeFds[2] = {-1, -1};
    if (options.stdinPipe) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return fail(errno);
        // A larger pipe lets the child work while we prepare the next block; the
        // system may refuse the size, which only costs speed.
        if (options.pipeSize > 0) fcntl(pipeFds[1], F_SETPIPE_SZ, options.pipeSize);
    }

    int outFds[2] = {-1, -1};
    if (options.stdoutMode == SpawnOptions::Output::Pipe && pipe2(outFds, O_CLOEXEC) != 0) {
        int e = errno;
        CloseFd(pipeFds[0]);
        CloseFd(pipeFds[1]);
        return fail(e);
    }

    int errFds[2] = {-1, -1};
    if (options.stderrMode == SpawnOptions::Output::LastLine) {
        if (pipe2(errFds, O_CLOEXEC) != 0) {
            int e = errno;
            CloseFd(pipeFds[0]);
            CloseFd(pipeFds[1]);
            CloseFd(outFds[0]);
            CloseFd(outFds[1]);
            return fail(e);
        }
        // Emptied whenever we look, never waited on.
        fcntl(errFds[0], F_SETFL, fcntl(errFds[0], F_GETFL) | O_NONBLOCK);
    }

    pid_t pid = -1;
    int rc = options.dieWithParent ? SpawnTied(argv, options, pipeFds[0], outFds[1], errFds[1], &pid)
                                   : Spawn(argv, options, pipeFds[0], outFds[1], errFds[1], &pid);
    CloseFd(pipeFds[0]);
    CloseFd(outFds[1]);
    CloseFd(errFds[1]);
    if (rc != 0) {
        CloseFd(pipeFds[1]);
        CloseFd(outFds[0]);
        CloseFd(errFds[0]);
        return fail(rc);
    }

    if (options.niceIncrement > 0) {
        errno = 0;
        int base = getpriority(PRIO_PROCESS, 0);
        if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(pid), base + options.niceIncrement);
    }

    // Our end never blocks: the waits with a limit poll it, Write waits without one.
    if (pipeFds[1] >= 0) fcntl(pipeFds[1], F_SETFL, fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
    int wake[2] = {-1, -1};
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = wake[0];
        wakeWrite_.store(wake[1]);
    }
    interrupted_.store(false);
    pid_ = pid;
    pidfd_ = OpenPidFd(pid);
    input_ = pipeFds[1];
    pipeBytes_ = input_ >= 0 ? std::max(fcntl(input_, F_GETPIPE_SZ), 0) : 0;
    takesPerMs_ = 0;
    output_ = outFds[0];
    errors_ = errFds[0];
    errorTail_.clear();
    group_ = options.ownProcessGroup;
    pending_.clear();
    reaped_ = false;
    status_ = {};
    workLookAt_ = 0;
    workTicks_ = 0;
    if (error) *error = 0;
    return true;
}

bool Process::Write(const void* data, size_t size) {
    return WriteWithin(data, size, -1) == ChildWait::kDone;
}

ChildWait Process::PollChild(int fd, short events, int timeoutMs) {
    const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    for (;;) {
        if (interrupted_.load()) return ChildWait::kInterrupted;
        // A child reaped by an earlier wait has no descriptor left to wake the poll.
        if (reaped_) return ChildWait::kEnded;
        pollfd p[4];
        nfds_t n = 0;
        const int wake = wakeRead_;
        if (wake >= 0) p[n++] = {wake, POLLIN, 0};
        if (pidfd_ >= 0) p[n++] = {pidfd_, POLLIN, 0};
        // A child whose standard error is full would stop: it is emptied as we wait.
        const nfds_t errorsAt = n;
        if (errors_ >= 0) p[n++] = {errors_, POLLIN, 0};
        if (fd >= 0) p[n++] = {fd, events, 0};
        // Without a pidfd (an old kernel) the child's end is looked for in short steps.
        int wait = Remaining(deadline);
        if (pidfd_ < 0 && !reaped_ && (wait < 0 || wait > 50)) wait = 50;
        const int rc = poll(p, n, wait);
        if (rc < 0 && errno != EINTR) return ChildWait::kFailed;
        if (interrupted_.load()) return ChildWait::kInterrupted;
        if (rc > 0 && errorsAt < n && p[errorsAt].fd == errors_ && p[errorsAt].revents != 0)
            TakeErrorOutput();
        if (rc > 0 && fd >= 0 && p[n - 1].revents != 0) return ChildWait::kDone;
        if (reaped_ || Wait(0)) return ChildWait::kEnded;
        if (deadline >= 0 && Remaining(deadline) == 0) return ChildWait::kStalled;
    }
}

ChildWait Process::WriteWithin(const void* data, size_t size, int stallMs) {
    TakeErrorOutput();
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (input_ < 0) return ChildWait::kFailed;
        if (interrupted_.load()) return ChildWait::kInterrupted;
        const ssize_t n = write(input_, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) return ChildWait::kEnded;
        if (n < 0 && errno != EAGAIN) return ChildWait::kFailed;
        // The pipe is full: wait until the child takes some, ends, or the time runs out.
        const ChildWait w =
            pipeBytes_ >= kPacedPipeBytes ? WaitForRoom(stallMs) : WaitWritableWithin(stallMs);
        if (w != ChildWait::kDone) return w;
    }
    return ChildWait::kDone;
}

bool Process::WorkedMeanwhile(int64_t deadline, int stallMs) {
    if (deadline < 0 || stallMs <= 0) return false;
    const int64_t now = NowMs();
    const int64_t every = std::clamp(stallMs / 4, 1, kWorkLookMs);
    // Only once the wait has gone without progress for a while: a child that takes its input
    // as it should is not looked at.
    if (now - (deadline - stallMs) < every || now - workLookAt_ < every) return false;
    workLookAt_ = now;
    const CpuUse use = ProcessCpuUse(pid_, group_);
    if (!use.known) return false;
    // The first look of a wait compares with an older one: a child that stops working now is
    // judged on the next look, a limit and one look after its last work at most.
    const bool worked = use.runnable || use.ticks > workTicks_;
    workTicks_ = use.ticks;
    return worked;
}

ChildWait Process::WaitWritableWithin(int stallMs) {
    int64_t deadline = stallMs < 0 ? -1 : NowMs() + stallMs;
    const int step = stallMs < 0 ? -1 : std::clamp(stallMs / 4, 1, kWorkLookMs);
    for (;;) {
        const int wait = step < 0 ? -1 : StepWithin(step, deadline);
        if (wait == 0) return ChildWait::kStalled;
        const ChildWait w = PollChild(input_, POLLOUT, wait);
        if (w != ChildWait::kStalled) return w;
        if (WorkedMeanwhile(deadline, stallMs)) deadline = NowMs() + stallMs;
    }
}

ChildWait Process::WaitForRoom(int stallMs) {
    // The kernel wakes a writer waiting on a full pipe each time the reader has taken a
    // page: fed that way, a child reading 4 KB at a time (lame, flac) woke the writer, and
    // was interrupted by it (the child runs at a lower priority), 26,000 times for ten
    // minutes of CD audio. Instead, look again about when the child, at its pace, has taken
    // half the pipe, and fill it then.
    int64_t deadline = stallMs < 0 ? -1 : NowMs() + stallMs;
    int queued = 0;
    if (ioctl(input_, FIONREAD, &queued) != 0) return ChildWait::kFailed;
    int64_t at = NowMs();
    const int half = pipeBytes_ / 2;
    auto until = [&](int bytes) {
        return static_cast<int>(
            std::clamp<int64_t>(takesPerMs_ > 0 ? (bytes - half) / takesPerMs_ : 1, 1, 50));
    };
    // A child quick enough to have taken half the pipe since the write met it full (on a busy
    // machine, all of it) has room for more now: waiting for it to take more would never end.
    if (queued <= half) return ChildWait::kDone;
    int stepMs = until(queued);
    for (;;) {
        const int wait = StepWithin(stepMs, deadline);
        if (wait == 0) return ChildWait::kStalled;
        const ChildWait w = PollChild(-1, 0, wait);
        if (w != ChildWait::kStalled) return w;  // ended, interrupted or failed
        int now = 0;
        if (ioctl(input_, FIONREAD, &now) != 0) return ChildWait::kFailed;
        const int64_t t = NowMs();
        if (now < queued) {
            takesPerMs_ = std::max<int64_t>((queued - now) / std::max<int64_t>(t - at, 1), 1);
            if (now <= half) return ChildWait::kDone;
            deadline = stallMs < 0 ? -1 : t + stallMs;
            stepMs = until(now);
        } else {
            stepMs = std::min(stepMs * 2, 50);  // the child reads nothing now
            if (WorkedMeanwhile(deadline, stallMs)) deadline = t + stallMs;
        }
        queued = now;
        at = t;
    }
}

ChildWait Process::DrainWithin(int stallMs) {
    if (input_ < 0 || pid_ <= 0) return ChildWait::kFailed;
    int64_t deadline = stallMs < 0 ? -1 : NowMs() + stallMs;
    int last = -1;
    int64_t lastAt = NowMs();
    int stepMs = 1;
    for (;;) {
        int queued = 0;
        if (ioctl(input_, FIONREAD, &queued) != 0) return ChildWait::kFailed;
        if (queued == 0) return ChildWait::kDone;
        if (reaped_) return ChildWait::kEnded;  // whatever it left unread stays unread
        const int64_t now = NowMs();
        if (last >= 0 && queued < last) {
            deadline = stallMs < 0 ? -1 : now + stallMs;
            // The child takes so many bytes a millisecond: look again about when it should
            // have taken the rest.
            const int64_t perMs = std::max<int64_t>((last - queued) / std::max<int64_t>(now - lastAt, 1), 1);
            stepMs = static_cast<int>(std::clamp<int64_t>(queued / perMs + 1, 1, 50));
        } else if (last >= 0) {
            if (stepMs < 50) stepMs *= 2;
            if (WorkedMeanwhile(deadline, stallMs)) deadline = now + stallMs;
        }
        last = queued;
        lastAt = now;
        // The kernel tells no one when a pipe runs empty: look again after short waits
        // for the child's end.
        const int wait = StepWithin(stepMs, deadline);
        if (wait == 0) return ChildWait::kStalled;
        const ChildWait w = PollChild(-1, 0, wait);
        if (w == ChildWait::kInterrupted || w == ChildWait::kFailed) return w;
        if (w == ChildWait::kEnded)
            return ioctl(input_, FIONREAD, &queued) == 0 && queued == 0 ? ChildWait::kDone
                                                                        : ChildWait::kEnded;
    }
}

ChildWait Process::WaitExitWithin(int stallMs, const std::function<bool()>& progress, ExitStatus* status) {
    if (pid_ <= 0) return ChildWait::kFailed;
    int64_t deadline = stallMs < 0 ? -1 : NowMs() + stallMs;
    for (;;) {
        int wait = Remaining(deadline);
        if (progress && (wait < 0 || wait > 1000)) wait = 1000;
        const ChildWait w = PollChild(-1, 0, wait);
        if (w == ChildWait::kEnded) {
            Wait(-1, status);
            return ChildWait::kDone;
        }
        if (w != ChildWait::kStalled) return w;
        if (progress && progress()) deadline = stallMs < 0 ? -1 : NowMs() + stallMs;
        if (deadline >= 0 && Remaining(deadline) == 0) return ChildWait::kStalled;
    }
}

ExitStatus Process::Terminate(int graceMs) {
    ExitStatus status;
    if (pid_ <= 0) return status;
    if (Wait(0, &status)) return status;
    Kill(SIGTERM);
    return WaitOrKill(graceMs);
}

bool Process::WaitWritable(int timeoutMs, bool* readerGone) {
    if (readerGone) *readerGone = false;
    if (input_ < 0) {
        if (readerGone) *readerGone = true;
        return false;
    }
    const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    for (;;) {
        pollfd p{input_, POLLOUT, 0};
        int rc = poll(&p, 1, Remaining(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            if (readerGone) *readerGone = true;
            return false;
        }
        return (p.revents & POLLOUT) != 0;
    }
}

void Process::CloseInput() {
    CloseFd(input_);
}

bool Process::ReadOutput(std::string& out, int timeoutMs) {
    out = std::move(pending_);
    pending_.clear();
    if (output_ < 0) return false;
    const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    char buf[4096];
    for (;;) {
        ssize_t n = ReadWithin(output_, deadline, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

bool Process::ReadLine(std::string& line, int timeoutMs) {
    const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    char buf[4096];
    for (;;) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        if (output_ < 0) return false;
        ssize_t n = ReadWithin(output_, deadline, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

bool Process::Wait(int timeoutMs, ExitStatus* status) {
    if (pid_ <= 0) return false;
    if (!reaped_) {
        const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
        if (pidfd_ >= 0) {
            for (;;) {
                // A child that fills its standard error waits for it to be emptied.
                pollfd p[2] = {{pidfd_, POLLIN, 0}, {errors_, POLLIN, 0}};
                int rc = poll(p, errors_ >= 0 ? 2 : 1, Remaining(deadline));
                if (rc < 0 && errno == EINTR) continue;
                if (rc <= 0) return false;
                if (p[0].revents != 0) break;
                TakeErrorOutput();
            }
        }
        // With a pidfd the child has ended and this returns at once. Without one
        // (an old kernel) look in short steps until the deadline.
        while (!Reap(pidfd_ >= 0)) {
            if (deadline >= 0 && Remaining(deadline) == 0) return false;
            TakeErrorOutput();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        reaped_ = true;
        CloseFd(pidfd_);
        TakeErrorOutput();  // what it wrote before its end
    }
    if (status) *status = status_;
    return true;
}

bool Process::Reap(bool block) {
    for (;;) {
        if (group_) {
            siginfo_t info{};
            const int r =
                waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 && info.si_pid == 0) return false;  // still running
            // It has ended but is not reaped: its id, which names the group, is not given out
            // again yet, so this reaches its group and no other.
            if (r == 0) ::kill(-pid_, SIGKILL);
        }
        int raw = 0;
        const pid_t r = waitpid(pid_, &raw, block ? 0 : WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return false;
        // r < 0: reaped elsewhere, the status is lost.
        status_ = r == pid_ ? Decode(raw) : ExitStatus{};
        return true;
    }
}

bool Process::Signal(int signal) {
    const bool sent = ::kill(pid_, signal) == 0;
    // The child may have left its group; the group gets the signal all the same.
    if (group_) ::kill(-pid_, signal);
    return sent;
}

bool Process::Kill(int signal) {
    if (!Running()) return false;
    return Signal(signal);
}

void Process::TakeErrorOutput() {
    if (errors_ < 0) return;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(errors_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {  // the end, or a pipe that cannot be read
            CloseFd(errors_);
            return;
        }
        errorTail_.append(buf, static_cast<size_t>(n));
        if (errorTail_.size() > 2 * kErrorTailBytes) errorTail_.erase(0, errorTail_.size() - kErrorTailBytes);
    }
}

bool Process::ErrorOutputHas(std::string_view text) {
    TakeErrorOutput();
    return errorTail_.find(text) != std::string::npos;
}

std::string Process::LastErrorLine() {
    TakeErrorOutput();
    // The last line that says something: terminal controls (colour sequences, bells) are no
    // part of the text, and a line of nothing else (a program resetting its colours at its
    // end) says nothing.
    auto text = [](std::string_view raw) {
        std::string line;
        for (size_t i = 0; i < raw.size(); ++i) {
            const auto c = static_cast<unsigned char>(raw[i]);
            if (c == 0x1B && i + 1 < raw.size() && raw[i + 1] == '[') {
                i += 2;
                while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7E)) ++i;
                continue;
            }
            line += c < 0x20 || c == 0x7F ? ' ' : raw[i];
        }
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) return std::string();
        return line.substr(first, line.find_last_not_of(' ') - first + 1);
    };
    std::string line;
    for (size_t end = errorTail_.size(); end > 0 && line.empty();) {
        size_t begin = end;
        while (begin > 0 && errorTail_[begin - 1] != '\n' && errorTail_[begin - 1] != '\r') --begin;
        line = text(std::string_view(errorTail_).substr(begin, end - begin));
        end = begin > 0 ? begin - 1 : 0;
    }
    if (line.size() > kErrorLineBytes) {
        size_t cut = kErrorLineBytes;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        line.resize(cut);
    }
    return line;
}

ExitStatus Process::WaitOrKill(int timeoutMs) {
    ExitStatus status;
    if (pid_ <= 0) return status;
    if (Wait(timeoutMs, &status)) return status;
    Kill(SIGKILL);
    Wait(-1, &status);
    return status;
}

std::string FindProgramOnPath(const std::string& name) {
    auto executable = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string folders = path;
    size_t pos = 0;
    while (pos <= folders.size()) {
        size_t end = folders.find(':', pos);
        if (end == std::string::npos) end = folders.size();
        // Empty and relative entries name the current folder; it is never searched here.
        if (end > pos && folders[pos] == '/') {
            std::string candidate = folders.substr(pos, end - pos);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            if (executable(candidate)) return candidate;
        }
        pos = end + 1;
    }
    return {};
}

bool StartDetached(const std::vector<std::string>& argv, const std::string& workingFolder, int* error) {
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = EINVAL;
        return false;
    }
    IgnoreSigpipe();
    SpawnOptions options;
    options.workingFolder = workingFolder;
    options.stdoutMode = SpawnOptions::Output::Null;
    options.stderrMode = SpawnOptions::Output::Null;
    options.newSession = true;
    pid_t pid = -1;
    int rc = Spawn(argv, options, -1, -1, -1, &pid);
    if (error) *error = rc;
    if (rc != 0) return false;
    // Someone has to collect its exit status so that no zombie stays behind.
    StartThread([pid] {
        int raw = 0;
        while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace platform
