// Test files of the codec benchmarks: a private folder removed at exit, and the Debian
// tools that make the files, run quietly.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace codecbench {

inline bool RunQuiet(const std::vector<std::string>& argv) {
    platform::SpawnOptions options;
    options.searchPath = true;
    options.stdoutMode = platform::SpawnOptions::Output::Null;
    options.stderrMode = platform::SpawnOptions::Output::Null;
    platform::Process process;
    if (!process.Start(argv, options)) return false;
    return process.WaitOrKill(120000).Success();
}

// The folder of the benchmark's files (empty when it cannot be made), removed at exit.
inline const std::string& Folder() {
    static const std::string dir = [] {
        char folder[] = "/tmp/quillet-codec-bench-XXXXXX";
        if (!mkdtemp(folder)) return std::string();
        return std::string(folder);
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            if (!dir.empty()) std::filesystem::remove_all(dir);
        });
        return true;
    }();
    (void)cleanup;
    return dir;
}

}  // namespace codecbench
