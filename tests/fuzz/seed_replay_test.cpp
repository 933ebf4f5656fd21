// Every fuzz target's seed files (tests/fuzz/seeds/<target>/) handed to the target's entry
// point, as the fuzzer hands each its inputs, in the program's normal build: an input that once
// showed a fault stays a test wherever ctest runs, not only where scripts/fuzz.sh runs. A child
// process hands a target's inputs over one after another, each bounded as the fuzzer bounds an
// input: a seed whose fault takes all the memory it can (an endless walk that keeps what it
// finds) or loops for ever fails here, named, instead of taking the machine's memory or the whole
// test's time; the seeds after it go on in a child of their own. The bound of time is CPU time,
// which a busy machine does not stretch as it stretches the time on the clock. A target's own
// checks end the child (a trap, an abort) as under the fuzzer, and a sanitizer's leak check runs
// after each seed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUILLET_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLET_LEAK_CHECK 1
#endif
#endif
#ifdef QUILLET_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;

// What one seed may take: the fuzz runs' -rss_limit_mb, and CPU time far beyond what any seed
// takes under the sanitizers on a loaded machine.
constexpr long kSeedMostMemoryKb = 2048L * 1024;
constexpr long kSeedMostCpuSeconds = 60;

// How a child ended its run early, when it did so itself (statuses the sanitizers do not use).
enum ChildExit { kReturnedNonZero = 101, kLeaked = 102 };

// The peak resident memory of a process (kB) since it last reset it, 0 when it cannot be read.
long PeakMemoryKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// In the child, before each input: its peak memory counted afresh, and its CPU time bounded from
// what it has used so far (SIGXCPU ends it beyond).
void BoundNextInput() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    rlimit cpu{};
    getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_cur = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1 + kSeedMostCpuSeconds);
    if (cpu.rlim_max != RLIM_INFINITY) cpu.rlim_cur = std::min(cpu.rlim_cur, cpu.rlim_max);
    setrlimit(RLIMIT_CPU, &cpu);
}

// The inputs of a target in the order they are handed over: the empty input first, as the
// fuzzer runs it, then the seeds by name.
struct Inputs {
    std::vector<std::string> names, bytes;
};

Inputs InputsOf(const FuzzEntry& entry) {
    Inputs inputs{{"the empty input"}, {std::string()}};
    const char* source = std::getenv("QUILLET_SOURCE_DIR");
    if (!source) return inputs;
    const fs::path folder = fs::path(source) / "tests" / "fuzz" / "seeds" / entry.target;
    std::vector<fs::path> seeds;
    if (fs::is_directory(folder))
        for (const auto& file : fs::directory_iterator(folder))
            if (file.is_regular_file()) seeds.push_back(file.path());
    std::sort(seeds.begin(), seeds.end());
    for (const fs::path& seed : seeds) {
        inputs.names.push_back(seed.string());
        inputs.bytes.push_back(testsupport::ReadAll(seed));
    }
    return inputs;
}

struct Stop {
    size_t input = 0;  // the input the run stopped at; the count of them when none failed
    std::string why;
};

// A child process that hands a target's inputs from a given one on to its entry point, one after
// another, and then waits for the next target: one child for all of them (a new one after a
// failure), since starting one costs more than most targets' seeds take. It says, in a page it
// shares, which input it is on and how many runs it has finished.
class Replayer {
public:
    Replayer() = default;
    Replayer(const Replayer&) = delete;
    Replayer& operator=(const Replayer&) = delete;
    ~Replayer() { End(); }

    Stop Run(size_t target, size_t first, size_t count) {
        if (pid_ < 0 && !Start())
            return {first, std::string("cannot start a child: ") + std::strerror(errno)};
        const size_t finished = shared_->finished;
        const size_t request[2] = {target, first};
        if (write(request_, request, sizeof request) != sizeof request) {
            End();
            return {first, std::string("the child took no request: ") + std::strerror(errno)};
        }
        // Its memory looked at every few milliseconds, its end seen at once.
        const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        bool tooLarge = false;
        int status = 0;
        for (;;) {
            pollfd p{ended, POLLIN, 0};
            if (ended >= 0) {
                poll(&p, 1, 5);
            } else {
                usleep(5000);
            }
            if (shared_->finished != finished) break;
            const pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_ || (got < 0 && errno != EINTR)) break;
            if (PeakMemoryKb(pid_) > kSeedMostMemoryKb) {
                tooLarge = true;
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
        }
        if (ended >= 0) close(ended);
        if (shared_->finished != finished) return {count, {}};
        Stop stop{shared_->on, {}};
        Forget();
        if (tooLarge) {
            stop.why = "it took more than " + std::to_string(kSeedMostMemoryKb / 1024) + " MB of memory";
        } else if (WIFEXITED(status)) {
            switch (WEXITSTATUS(status)) {
                case kReturnedNonZero:
                    stop.why = "the entry point returned non-zero";
                    break;
                case kLeaked:
                    stop.why = "it leaked memory (the leak check's report is above)";
                    break;
                default:
                    stop.why = "it exited with status " + std::to_string(WEXITSTATUS(status));
            }
        } else if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
            stop.why = "it took more than " + std::to_string(kSeedMostCpuSeconds) + " s of CPU time";
        } else if (WIFSIGNALED(status)) {
            stop.why = "it ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                       strsignal(WTERMSIG(status)) + ")";
        } else {
            stop.why = "the child was lost";
        }
        return stop;
    }

private:
    struct Shared {
        std::atomic<size_t> on{0};        // the input being handed over
        std::atomic<size_t> finished{0};  // runs finished
    };

    bool Start() {
        void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return false;
        shared_ = new (page) Shared;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        signal(SIGPIPE, SIG_IGN);  // a child that has gone fails the next request instead
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            close(fds[1]);
            Serve(fds[0]);
        }
        close(fds[0]);
        request_ = fds[1];
        return true;
    }

    [[noreturn]] void Serve(int requests) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        signal(SIGPIPE, SIG_DFL);
        size_t request[2];
        while (read(requests, request, sizeof request) == sizeof request) {
            const FuzzEntry& entry = FuzzEntries()[request[0]];
            const Inputs inputs = InputsOf(entry);
            for (size_t i = request[1]; i < inputs.bytes.size(); ++i) {
                shared_->on = i;
                BoundNextInput();
                const std::string& bytes = inputs.bytes[i];
                if (entry.testOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) != 0)
                    _exit(kReturnedNonZero);
#ifdef QUILLET_LEAK_CHECK
                if (__lsan_do_recoverable_leak_check() != 0) _exit(kLeaked);
#endif
            }
            ++shared_->finished;
        }
        _exit(0);
    }

    // The child has gone (and was reaped).
    void Forget() {
        if (request_ >= 0) close(request_);
        if (shared_) munmap(shared_, sizeof(Shared));
        request_ = -1;
        shared_ = nullptr;
        pid_ = -1;
    }

    void End() {
        if (pid_ < 0) return;
        close(request_);  // the child's end of requests: it leaves
        request_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        Forget();
    }

    pid_t pid_ = -1;
    int request_ = -1;
    Shared* shared_ = nullptr;
};

Replayer& TheReplayer() {
    static Replayer replayer;
    return replayer;
}

std::string EntryName(const testing::TestParamInfo<FuzzEntry>& info) {
    return info.param.target;
}

}  // namespace

void PrintTo(const FuzzEntry& entry, std::ostream* os) {
    *os << entry.target;
}

namespace {

class FuzzSeeds : public testing::TestWithParam<FuzzEntry> {};

TEST_P(FuzzSeeds, EachSeedRunsThroughTheEntryPoint) {
    ASSERT_TRUE(std::getenv("QUILLET_SOURCE_DIR")) << "QUILLET_SOURCE_DIR is not set";
    const auto& entries = FuzzEntries();
    size_t target = 0;
    while (target < entries.size() && entries[target].target != GetParam().target) ++target;
    ASSERT_LT(target, entries.size());
    const Inputs inputs = InputsOf(GetParam());
    ASSERT_GT(inputs.names.size(), 1u) << "no seed for " << GetParam().target;
    // After an input that fails, the next ones in a new child.
    for (size_t next = 0; next < inputs.names.size();) {
        const Stop stop = TheReplayer().Run(target, next, inputs.names.size());
        if (stop.input >= inputs.names.size()) break;
        ADD_FAILURE() << inputs.names[stop.input] << ": " << stop.why;
        next = stop.input + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzSeeds, testing::ValuesIn(FuzzEntries()), EntryName);

}  // namespace
