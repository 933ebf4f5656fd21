// MP3 decoding speed: the MP3 decoder reading a file to its end in the 1024-frame
// blocks a conversion asks for, beside `ffmpeg -i x.mp3 -f null -` decoding the same
// file in a process of its own. The files, 60 s (and 1 s, which shows ffmpeg's
// start-up alone) of stereo at 44100 Hz made by sox and lame (-V 2), are created once
// in a private folder.
// Counters: frames/s is decoded frames per second; "x realtime" is seconds of audio
// per second of wall time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/codecs/bench_files.h"
#include "codecs/mp3/mp3_decoder.h"
#include "core/utilities.h"

namespace {

constexpr int kRate = 44100;

using codecbench::Folder;
using codecbench::RunQuiet;

// A test file of `seconds` seconds, made on first use; empty when it cannot be made.
std::string Mp3File(int seconds) {
    if (Folder().empty()) return {};
    const std::string base = Folder() + "/x" + std::to_string(seconds);
    const std::string wav = base + ".wav", mp3 = base + ".mp3";
    if (std::filesystem::exists(mp3)) return mp3;
    if (!RunQuiet({"sox", "-r", std::to_string(kRate), "-c", "2", "-n", "-b", "16", wav, "synth",
                   std::to_string(seconds), "sine", "100-8000", "pinknoise", "vol", "0.5"}) ||
        !RunQuiet({"lame", "--quiet", "-V", "2", wav, mp3}))
        return {};
    return mp3;
}

void BM_Mp3Decoder(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const std::string file = Mp3File(seconds);
    if (file.empty()) {
        state.SkipWithError("sox or lame could not make the test file");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        frames = codecbench::DecodeFile<Mp3Decoder>(Utf8ToWide(file));
        if (frames < 0) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
    }
    codecbench::Report(state, frames, kRate);
}
BENCHMARK(BM_Mp3Decoder)->Arg(60)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegNull(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const std::string file = Mp3File(seconds);
    if (file.empty()) {
        state.SkipWithError("sox or lame could not make the test file");
        return;
    }
    for (auto _ : state) {
        if (!RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    codecbench::Report(state, int64_t(kRate) * seconds, kRate);
}
BENCHMARK(BM_FfmpegNull)->Arg(60)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
