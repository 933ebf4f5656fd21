/*
 * Implements the shared test helpers as two kinds of code. Scoped objects change process-wide
 * state (a file-size limit, an environment variable, a temporary folder, a child process holding a
 * lock) and undo it in their destructors. Free functions spawn programs, read /proc, poll for
 * files until a deadline, and pack or unpack byte fields. Nothing here is guarded by a lock, so
 * the scoped objects are meant to be made and destroyed from one thread.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// posix_spawnp is given the live environment, so a spawned program sees every change a ScopedEnv
// made.
extern char** environ;

namespace testsupport {

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    saved_ = limit.rlim_cur;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
    // process; the old handler is kept for the destructor.
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered and the hard limit is kept, which is what lets the destructor
    // raise the soft limit back without privileges.
    limit.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = saved_;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    signal(SIGXFSZ, oldHandler_);
}

ScratchDir::ScratchDir() {
    // mkdtemp replaces the XXXXXX in place, so the string's own writable buffer is passed.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Make everything writable again so that permission tests do not leave litter.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // An unset variable leaves old_ empty, so the destructor unsets it again rather than setting
    // it to an empty string.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

RunResult Run(const std::vector<std::string>& argv) {
    RunResult result;
    // An empty argv, a failed pipe or a failed spawn all give exitCode -1 and no output.
    if (argv.empty()) return result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's fd 1, so only the pipe's original descriptors close
    // at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Standard input comes from /dev/null so the tool never waits on the test's input; standard
    // error is inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed first, or the read loop would never see end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return result;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1; exit(3) gives 3.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // Empty PATH entries are skipped rather than taken as the current folder.
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened gives an empty string.
    ss << in.rdbuf();
    return ss.str();
}

int64_t BytesRead() {
    const std::string io = ReadAll("/proc/self/io");
    const size_t at = io.find("rchar: ");
    // The 7 skips "rchar: "; from "rchar: 1234\nwchar: ..." stoll reads up to the line end and
    // returns 1234.
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each line end: "a\nb" and "a\nb\n" both give {"a", "b"}, and "" gives none.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool WaitForFile(const std::filesystem::path& p, bool wholeLine, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::error_code ec;
        if (std::filesystem::exists(p, ec)) {
            if (!wholeLine) return true;
            const std::string text = ReadAll(p);
            // An empty file is not yet a whole line.
            if (!text.empty() && text.back() == '\n') return true;
        }
        // The deadline is checked after a look, so a zero timeout still looks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void WriteArgsRecorder(const std::filesystem::path& script) {
    // Called with "a b" and "c", the script leaves "2\na b\nc\n" in args.txt; mv within one folder
    // is a rename, so readers see all or nothing.
    WriteAll(script,
             "#!/bin/sh\n"
             "out=\"$(dirname \"$0\")/args.txt\"\n"
             "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$out.tmp\"\n"
             "mv \"$out.tmp\" \"$out\"\n");
    chmod(script.c_str(), 0755);
}

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

std::string Le16(uint16_t v) {
    // Le16(0x1234) gives the bytes 0x34 0x12.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string Le64(uint64_t v) {
    // The low 32 bits come first, as little-endian order requires.
    return Le32(static_cast<uint32_t>(v)) + Le32(static_cast<uint32_t>(v >> 32));
}

std::string Be32(uint32_t v) {
    // Be32(0x11223344) gives 0x11 0x22 0x33 0x44.
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

uint16_t GetLe16(const std::string& bytes, size_t at) {
    // Bytes are read as unsigned so 0x80 and above are not sign-extended; there is no bounds
    // check, so `at` plus the width must lie within `bytes`.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetLe32(const std::string& bytes, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

std::filesystem::path SourceDir() {
    const char* s = std::getenv("QUILLET_SOURCE_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::current_path();
}

std::filesystem::path BuildDir() {
    const char* s = std::getenv("QUILLET_BUILD_DIR");
    return s ? std::filesystem::path(s) : std::filesystem::current_path();
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

int EndedProcessId() {
    const pid_t child = fork();
    // The child exits at once; the parent reaps it so the id names neither a running process nor a
    // zombie.
    if (child == 0) _exit(0);
    if (child < 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return static_cast<int>(child);
}

ForeignLockHolder::ForeignLockHolder(const std::filesystem::path& file) {
    int ready[2];
    // The pipe carries one byte from child to parent once the lock is held.
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    const std::string path = file.string();
    const pid_t child = fork();
    if (child == 0) {
        // Only what is safe after a fork: the lock, one byte to say so, then a wait for the kill.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        // flock blocks until it gets the lock; on any failure the child exits without writing,
        // which the parent reads as not holding.
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        if (write(ready[1], "1", 1) != 1) _exit(1);
        for (;;) pause();
    }
    // With the parent's write end closed, a child that exits early gives end of file and Holding
    // stays false.
    close(ready[1]);
    if (child > 0) {
        pid_ = child;
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        // The parent waits at most 20 seconds for the ready byte.
        holding_ = poll(&wait, 1, 20000) == 1 && read(ready[0], &byte, 1) == 1;
    }
    close(ready[0]);
}

ForeignLockHolder::~ForeignLockHolder() {
    if (pid_ <= 0) return;
    // Killing the child closes its descriptor, which releases the flock; waitpid then reaps it.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::vector<int> RunningInGroup(int group, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<int> running;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = ReadAll(entry.path() / "stat");
            // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
            const size_t end = stat.rfind(')');
            if (end == std::string::npos) continue;
            char state = 0;
            int parent = 0, pgrp = 0;
            if (std::sscanf(stat.c_str() + end + 1, " %c %d %d", &state, &parent, &pgrp) == 3 &&
                pgrp == group && state != 'Z' && state != 'X')
                running.push_back(std::stoi(name));
        }
        // Returns at once when none remain; otherwise it looks again every 20 ms until the
        // deadline.
        if (running.empty() || std::chrono::steady_clock::now() >= deadline) return running;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool HasSignalStack() {
    stack_t current{};
    // An installed stack has SS_DISABLE clear and a nonzero size.
    return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size > 0;
}

}  // namespace testsupport
