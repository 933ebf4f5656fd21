// Small helpers shared by the tests: a scratch folder that removes itself,
// environment overrides that restore themselves, running a tool to capture its output,
// waiting for a file another process writes, and little- and big-endian byte fields.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Limits the size of the files this process writes, as a full disk would stop them,
// for the object's lifetime: a write past the limit fails (EFBIG, SIGXFSZ ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Active() const { return active_; }

private:
    bool active_ = false;
    uint64_t saved_ = 0;
    void (*oldHandler_)(int) = nullptr;
};

struct RunResult {
    int exitCode = -1;  // -1 when the program could not be run or was killed
    std::string out;    // standard output
};

// Runs a program with an argument vector (no shell) and captures its standard output.
RunResult Run(const std::vector<std::string>& argv);

// True when the named program is found on PATH.
bool HaveProgram(const std::string& name);

std::string ReadAll(const std::filesystem::path& p);
// The names of the entries of a folder, sorted; none when it does not exist.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder);
void WriteAll(const std::filesystem::path& p, const std::string& bytes);

// The lines of a text, without their line ends; a last line without one still counts.
std::vector<std::string> Lines(const std::string& text);

// Waits up to `timeout` for a file another process writes to appear; with `wholeLine`,
// also until its text ends with a line end, so a file caught half-written is not read.
// False when the time runs out.
bool WaitForFile(const std::filesystem::path& p, bool wholeLine = false,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Writes an executable shell script at `script` that records its argument count, then
// each argument, one per line, in args.txt beside itself (through a temporary name, so
// a reader never sees half of it).
void WriteArgsRecorder(const std::filesystem::path& script);

// Bytes of binary fixtures: bytes from their values, a value as little- or big-endian
// bytes, and the little-endian 16- or 32-bit value stored at `at` in `bytes`.
std::string Bytes(std::initializer_list<int> values);
std::string Le16(uint16_t v);
std::string Le32(uint32_t v);
std::string Le64(uint64_t v);
std::string Be32(uint32_t v);
uint16_t GetLe16(const std::string& bytes, size_t at);
uint32_t GetLe32(const std::string& bytes, size_t at);

// The bytes this process has read from files and pipes so far (its rchar), -1 where the
// kernel does not say.
int64_t BytesRead();

// The id of a process that ran and was collected: no process runs under it now (until the
// system gives the id out again, which takes a while). -1 when none could be started.
int EndedProcessId();

// Another process that holds an exclusive advisory lock (flock) on a file, as a writer in
// another program does, for the object's lifetime; the file is made when it is missing.
class ForeignLockHolder {
public:
    explicit ForeignLockHolder(const std::filesystem::path& file);
    ~ForeignLockHolder();
    ForeignLockHolder(const ForeignLockHolder&) = delete;
    ForeignLockHolder& operator=(const ForeignLockHolder&) = delete;
    // True once the other process holds the lock.
    bool Holding() const { return holding_; }

private:
    int pid_ = -1;
    bool holding_ = false;
};

// The processes of the process group that have not ended (zombies have); waits up to
// `timeout` for there to be none and returns those still running then.
std::vector<int> RunningInGroup(int group, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// True when the calling thread has an alternate signal stack, which the crash handler
// needs to report a stack overflow on it.
bool HasSignalStack();

// The source tree and the build tree, from the environment ctest sets.
std::filesystem::path SourceDir();
std::filesystem::path BuildDir();

}  // namespace testsupport
