#include "platform/crash.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

extern char** environ;

namespace platform::crash {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxArgs = 32;
constexpr int kMaxNameTries = 1000;

// Everything the handler reads, prepared at installation. A replaced state is
// never freed: a handler running on another thread may still read it.
struct State {
    char folder[PATH_MAX];  // ends with '/'
    char prefix[256];
    char extension[32];
    char* argv[kMaxArgs + 2];  // reporter arguments; the report path goes in the slot after them
    int argc = 0;              // 0: no reporter
    char path[PATH_MAX + 64];  // the report being written
};

std::atomic<State*> g_state{nullptr};
std::atomic<long> g_handlingThread{0};
std::mutex g_installLock;

// --- async-signal-safe helpers --------------------------------------------------

size_t Length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

bool Append(char* dst, size_t cap, size_t& used, const char* src) {
    size_t n = Length(src);
    if (used + n + 1 > cap) return false;
    memcpy(dst + used, src, n);
    used += n;
    dst[used] = '\0';
    return true;
}

// Decimal text of v into buf (at least 21 bytes); returns buf.
char* Decimal(uint64_t v, char* buf) {
    char tmp[21];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    buf[n] = '\0';
    return buf;
}

char* Hex(uintptr_t v, char* buf) {
    static const char digits[] = "0123456789abcdef";
    int nibbles = static_cast<int>(sizeof v * 2);
    buf[0] = '0';
    buf[1] = 'x';
    for (int i = 0; i < nibbles; ++i) buf[2 + i] = digits[(v >> (4 * (nibbles - 1 - i))) & 0xF];
    buf[2 + nibbles] = '\0';
    return buf;
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool Put(int fd, const char* s) {
    return WriteAll(fd, s, Length(s));
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

bool CopyFile(const char* from, int to) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(to, buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    close(in);
    return ok;
}

bool WriteReport(int fd, int sig, const siginfo_t* info) {
    char num[32];
    bool ok = Put(fd, "Crash report\n");
    ok = ok && Put(fd, "signal: ") && Put(fd, Decimal(static_cast<uint64_t>(sig), num)) && Put(fd, " (") &&
         Put(fd, SignalName(sig)) && Put(fd, ")\n");
    if (info) {
        ok = ok && Put(fd, "code: ") && Put(fd, info->si_code < 0 ? "-" : "") &&
             Put(fd,
                 Decimal(static_cast<uint64_t>(info->si_code < 0 ? -info->si_code : info->si_code), num)) &&
             Put(fd, "\n");
        ok = ok && Put(fd, "address: ") && Put(fd, Hex(reinterpret_cast<uintptr_t>(info->si_addr), num)) &&
             Put(fd, "\n");
        if (info->si_code <= 0)  // sent by a process (kill, raise, abort)
            ok = ok && Put(fd, "sender: ") && Put(fd, Decimal(static_cast<uint64_t>(info->si_pid), num)) &&
                 Put(fd, "\n");
    }
    ok = ok && Put(fd, "pid: ") && Put(fd, Decimal(static_cast<uint64_t>(getpid()), num)) && Put(fd, "\n");
    ok = ok && Put(fd, "thread: ") && Put(fd, Decimal(static_cast<uint64_t>(syscall(SYS_gettid)), num)) &&
         Put(fd, "\n");

    ok = ok && Put(fd, "\nbacktrace:\n");
    void* frames[128];
    int depth = backtrace(frames, 128);
    if (ok && depth > 0) backtrace_symbols_fd(frames, depth, fd);

    ok = ok && Put(fd, "\nmemory map:\n");
    if (ok) CopyFile("/proc/self/maps", fd);
    return ok;
}

// Creates a new report file under a free name; -1 when none can be made.
int CreateReport(State& s) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint32_t tick = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt, ++tick) {
        char num[32];
        size_t used = 0;
        s.path[0] = '\0';
        if (!Append(s.path, sizeof s.path, used, s.folder) ||
            !Append(s.path, sizeof s.path, used, s.prefix) ||
            !Append(s.path, sizeof s.path, used, Decimal(tick, num)) ||
            !Append(s.path, sizeof s.path, used, ".") || !Append(s.path, sizeof s.path, used, s.extension))
            return -1;
        int fd = open(s.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Starts the reporter with the report path as last argument. True once exec
// succeeded in the child; the child is not waited for.
bool StartReporter(State& s) {
    if (s.argc == 0) return false;
    s.argv[s.argc] = s.path;
    s.argv[s.argc + 1] = nullptr;
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) return false;
    pid_t pid = _Fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        setsid();
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0 && devnull != 0) {
            dup2(devnull, 0);
            close(devnull);
        }
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execve(s.argv[0], s.argv, environ);
        int e = errno;
        WriteAll(status[1], reinterpret_cast<const char*>(&e), sizeof e);
        _exit(127);
    }
    close(status[1]);
    if (pid < 0) {
        close(status[0]);
        return false;
    }
    int e = 0;
    ssize_t n;
    do {
        n = read(status[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    close(status[0]);
    if (n > 0) {  // exec failed: collect the child that reported it
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    return true;
}

// Lets the signal take its default course once the handler returns.
void Resignal(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);  // stays pending (the signal is blocked in its handler) until we return
}

void CrashHandler(int sig, siginfo_t* info, void*) {
    int savedErrno = errno;
    long self = syscall(SYS_gettid);
    long expected = 0;
    if (!g_handlingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {  // crashed while reporting: give up
            Resignal(sig);
            errno = savedErrno;
            return;
        }
        for (;;) pause();  // another thread reports; the process ends with it
    }

    State* s = g_state.load();
    bool reported = false;
    if (s) {
        int fd = CreateReport(*s);
        if (fd >= 0) {
            bool written = WriteReport(fd, sig, info);
            written = close(fd) == 0 && written;
            if (written && StartReporter(*s))
                reported = true;
            else
                unlink(s->path);  // a report nobody will read is not kept
        }
    }
    if (reported) {
        // The reporter has it; no core dump on top of it.
        struct rlimit none {};
        setrlimit(RLIMIT_CORE, &none);
    }
    Resignal(sig);
    errno = savedErrno;
}

// --- alternate stacks --------------------------------------------------------------

struct AltStack {
    void* base = nullptr;
    size_t size = 0;
    ~AltStack() {
        if (!base) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(base, size);
    }
};

thread_local AltStack t_altStack;

// --- termination pipe --------------------------------------------------------------

int g_termPipe[2] = {-1, -1};
// Set by the handler and read from any thread; a lock-free atomic is safe in a handler.
std::atomic<int> g_termSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void TerminationHandler(int sig) {
    int savedErrno = errno;
    g_termSignal.store(sig);
    unsigned char b = static_cast<unsigned char>(sig);
    if (g_termPipe[1] >= 0) (void)!write(g_termPipe[1], &b, 1);  // a full pipe already holds a request
    errno = savedErrno;
}

}  // namespace

bool PrepareThreadStack() {
    if (t_altStack.base) return true;
    long min = sysconf(_SC_MINSIGSTKSZ);
    size_t size = 64 * 1024;
    if (min > 0 && static_cast<size_t>(min) * 4 > size) size = static_cast<size_t>(min) * 4;
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return false;
    stack_t ss{};
    ss.ss_sp = base;
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(base, size);
        return false;
    }
    t_altStack.base = base;
    t_altStack.size = size;
    return true;
}

bool InstallCrashHandler(const CrashConfig& config) {
    if (config.reportFolder.empty() || config.reporterArgv.size() > kMaxArgs) return false;
    auto* s = new State();
    size_t used = 0;
    s->folder[0] = '\0';
    bool ok = Append(s->folder, sizeof s->folder, used, config.reportFolder.c_str());
    if (ok && s->folder[used - 1] != '/') ok = Append(s->folder, sizeof s->folder, used, "/");
    used = 0;
    s->prefix[0] = '\0';
    ok = ok && Append(s->prefix, sizeof s->prefix, used, config.prefix.c_str());
    used = 0;
    s->extension[0] = '\0';
    ok = ok && Append(s->extension, sizeof s->extension, used, config.extension.c_str());
    if (!ok) {
        delete s;
        return false;
    }
    for (const auto& a : config.reporterArgv) s->argv[s->argc++] = strdup(a.c_str());
    s->argv[s->argc] = nullptr;

    std::lock_guard<std::mutex> lock(g_installLock);
    // backtrace() loads its unwinder on first use, which is not safe inside a
    // handler; do that now.
    void* warm[2];
    backtrace(warm, 2);
    PrepareThreadStack();

    g_state.store(s);
    struct sigaction sa {};
    sa.sa_sigaction = CrashHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kCrashSignals)
        if (sigaction(sig, &sa, nullptr) != 0) return false;
    return true;
}

int InstallTerminationPipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        g_termPipe[0] = fds[0];
        g_termPipe[1] = fds[1];
        struct sigaction sa {};
        sa.sa_handler = TerminationHandler;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        // The terminal the program was started from has gone: the program closes as it would
        // on SIGTERM. Started under nohup (SIGHUP ignored), it stays ignored.
        struct sigaction hup {};
        if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN)
            sigaction(SIGHUP, &sa, nullptr);
    });
    return g_termPipe[0];
}

int TerminationSignalReceived() {
    return g_termSignal.load();
}

int TakeTerminationSignal() {
    if (g_termPipe[0] < 0) return 0;
    unsigned char b = 0;
    ssize_t n;
    do {
        n = read(g_termPipe[0], &b, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? b : 0;
}

}  // namespace platform::crash
