// Small helpers shared by the tests: a scratch folder that removes itself,
// environment overrides that restore themselves, and running a tool to capture its output.
#pragma once

#include <cstdlib>
#include <filesystem>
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

struct RunResult {
    int exitCode = -1;  // -1 when the program could not be run or was killed
    std::string out;    // standard output
};

// Runs a program with an argument vector (no shell) and captures its standard output.
RunResult Run(const std::vector<std::string>& argv);

// True when the named program is found on PATH.
bool HaveProgram(const std::string& name);

std::string ReadAll(const std::filesystem::path& p);
void WriteAll(const std::filesystem::path& p, const std::string& bytes);

// The source tree and the build tree, from the environment ctest sets.
std::filesystem::path SourceDir();
std::filesystem::path BuildDir();

}  // namespace testsupport
