// What the codec benchmarks share: the program's allocator settings, a private folder
// for their files (removed at exit), the Debian tools that make the files (run quietly),
// a decoder read to its end in the blocks a conversion asks for, the speed counters and the
// bytes the process read.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "providers/provider_base.h"

namespace codecbench {

// The allocator as the program's start-up sets it (InstallProgramHooks): the memory of a
// freed block is kept for the next one instead of going back to the system and being
// faulted in again, which would otherwise weigh on every decoder that makes large blocks.
inline const bool kProgramAllocator = [] {
    platform::KeepBlockMemory();
    return true;
}();

// `nice` lowers the program's priority as the encoder bridge does.
inline bool RunQuiet(const std::vector<std::string>& argv, int nice = 0) {
    platform::SpawnOptions options;
    options.searchPath = true;
    options.stdoutMode = platform::SpawnOptions::Output::Null;
    options.stderrMode = platform::SpawnOptions::Output::Null;
    options.niceIncrement = nice;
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

// Opens a fresh decoder on the file and reads it to its end in blocks of 16384 frames,
// the most a conversion asks for at a time; the frame count, or -1 when it does not open.
template <class Decoder>
int64_t DecodeFile(const std::wstring& path) {
    Decoder decoder;
    if (decoder.Open(path) != KO_OK) return -1;
    int64_t frames = 0;
    for (;;) {
        KoSoundDataPtr block = decoder.Read(16384);
        if (!block->valid || block->frameCount == 0) break;
        frames += block->frameCount;
        benchmark::DoNotOptimize(block->planes[0].get());
    }
    return frames;
}

// The bytes the process has read so far (what its read calls handed it).
inline int64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// The start of playing `file` as the player makes it, in each iteration: a fresh decoder opened
// and its first `playFrames` frames read in blocks of 4096 frames. Counters: the bytes read as
// a share of the file's, and the bytes read.
template <class Decoder>
void MeasureStart(benchmark::State& state, const std::string& file, int64_t playFrames) {
    int64_t read = 0;
    for (auto _ : state) {
        const int64_t before = BytesRead();
        Decoder decoder;
        if (decoder.Open(Utf8ToWide(file)) != KO_OK) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
        for (int64_t done = 0; done < playFrames;) {
            const KoSoundDataPtr block = decoder.Read(4096);
            if (!block->valid || block->frameCount == 0) break;
            done += block->frameCount;
        }
        read += BytesRead() - before;
    }
    state.counters["read share"] =
        double(read) / double(state.iterations()) / double(std::filesystem::file_size(file));
    state.counters["bytes read"] = double(read) / double(state.iterations());
}

// frames/s: decoded frames per second; "x realtime": seconds of audio per second.
inline void Report(benchmark::State& state, int64_t frames, int rate) {
    state.counters["frames/s"] =
        benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x realtime"] =
        benchmark::Counter(double(frames) / rate * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace codecbench
