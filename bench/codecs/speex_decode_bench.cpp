// The Speex decoder: decoding speed of 60 s of sound in the blocks a
// conversion asks for, in two layouts (32 kHz stereo, ultra-wideband; 8 kHz mono,
// narrowband), beside the stream underneath it (the Ogg page walk and libspeex, samples
// appended to one buffer), so that what the decoder adds on top shows. The files are made
// once by sox and speexenc in a private folder.
// Counters: frames/s is decoded frames per second; "x realtime" is seconds of audio per
// second of wall time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/codecs/bench_files.h"
#include "codecs/speex/speex_decoder.h"
#include "codecs/speex/speex_stream.h"
#include "core/utilities.h"
#include "providers/binary_file.h"

namespace {

using codecbench::Folder;
using codecbench::RunQuiet;

constexpr int kSeconds = 60;

struct Layout {
    const char* name;
    int rate;
    int channels;
};
const Layout kLayouts[] = {{"32 kHz stereo", 32000, 2}, {"8 kHz mono", 8000, 1}};

// The test file of one layout, made on first use; empty when it cannot be made.
std::string File(const Layout& layout) {
    if (Folder().empty()) return {};
    const std::string stem =
        Folder() + "/x" + std::to_string(layout.rate) + "_" + std::to_string(layout.channels);
    const std::string raw = stem + ".raw", file = stem + ".spx";
    if (std::filesystem::exists(file)) return file;
    if (!RunQuiet({"sox",
                   "-n",
                   "-r",
                   std::to_string(layout.rate),
                   "-c",
                   std::to_string(layout.channels),
                   "-b",
                   "16",
                   "-e",
                   "signed-integer",
                   "-t",
                   "raw",
                   raw,
                   "synth",
                   std::to_string(kSeconds),
                   "sine",
                   "100-3000",
                   "pinknoise",
                   "vol",
                   "0.5"}))
        return {};
    std::vector<std::string> encode = {"speexenc", "--rate", std::to_string(layout.rate), "--16bit", "--le"};
    if (layout.channels == 2) encode.push_back("--stereo");
    encode.insert(encode.end(), {raw, file});
    return RunQuiet(encode) ? file : std::string();
}

// The case's file, its layout named in the label; empty, the case skipped, when it
// cannot be made.
std::string CaseFile(benchmark::State& state, const Layout& layout) {
    const std::string file = File(layout);
    if (file.empty()) {
        state.SkipWithError("sox or speexenc is missing");
        return {};
    }
    state.SetLabel(layout.name);
    return file;
}

void BM_SpeexDecoder(benchmark::State& state) {
    const Layout& layout = kLayouts[state.range(0)];
    const std::string file = CaseFile(state, layout);
    if (file.empty()) return;
    int64_t frames = 0;
    for (auto _ : state) {
        frames = codecbench::DecodeFile<SpeexDecoder>(Utf8ToWide(file));
        if (frames < 0) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
    }
    codecbench::Report(state, frames, layout.rate);
}
BENCHMARK(BM_SpeexDecoder)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpeexStream(benchmark::State& state) {
    const Layout& layout = kLayouts[state.range(0)];
    const std::string file = CaseFile(state, layout);
    if (file.empty()) return;
    int64_t frames = 0;
    for (auto _ : state) {
        KoBinaryFile in;
        uint64_t offset = 0;
        if (!in.OpenRead(Utf8ToWide(file))) {
            state.SkipWithError("the file cannot be read");
            return;
        }
        SpeexStream stream(
            [&](void* buffer, size_t count) {
                const int64_t got = in.ReadAt(offset, buffer, count);
                if (got <= 0) return size_t{0};
                offset += static_cast<uint64_t>(got);
                return static_cast<size_t>(got);
            },
            [&] {
                offset = 0;
                return true;
            });
        if (!stream.Open()) {
            state.SkipWithError("the stream cannot be opened");
            return;
        }
        std::vector<int16_t> samples;
        while (stream.Decode(samples) == SpeexStream::Step::kMore) {
            benchmark::DoNotOptimize(samples.data());
            samples.clear();
        }
        frames = stream.Produced();
    }
    codecbench::Report(state, frames, layout.rate);
}
BENCHMARK(BM_SpeexStream)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
