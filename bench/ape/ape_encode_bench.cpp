// Monkey's Audio encoding speed: the encoder compressing 30 s of 16-bit stereo at
// 44100 Hz (a chord with noise, made in the process) into memory at each level, beside
// `ffmpeg -i x.wav -c:a flac` encoding the same audio in a process of its own as a
// yardstick; and the sign-adaptive filter kernels, vector and plain, per filter order.
// Counters: "x realtime" is seconds of audio per second of wall time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ape/ape_compress.h"
#include "bench/ape/ape_bench_signal.h"
#include "bench/codecs/bench_files.h"

namespace {

constexpr int kRate = apebench::kRate;
constexpr int kSeconds = 30;

const std::vector<uint8_t>& Pcm() {
    static const std::vector<uint8_t> pcm = apebench::ChordPcm(kSeconds);
    return pcm;
}

void Report(benchmark::State& state, double seconds) {
    state.counters["x realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ApeEncode(benchmark::State& state) {
    const int level = int(state.range(0));
    const auto& pcm = Pcm();
    ApeWaveFormat format;
    FillPcmWaveFormat(&format, kRate, 16, 2);
    int64_t bytes = 0;
    for (auto _ : state) {
        ApeMemoryStream stream;
        ApePacker packer;
        if (packer.BeginStream(&stream, format, int64_t(pcm.size()), level, nullptr, -1) != ApeError::Success ||
            packer.PutBytes(pcm.data(), int64_t(pcm.size())) != ApeError::Success ||
            packer.EndFile(nullptr, 0, 0) != ApeError::Success) {
            state.SkipWithError("encoding failed");
            return;
        }
        bytes = stream.Size();
    }
    state.counters["ratio %"] = 100.0 * double(bytes) / double(pcm.size());
    Report(state, kSeconds);
}
BENCHMARK(BM_ApeEncode)->Arg(1000)->Arg(2000)->Arg(3000)->Arg(4000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegFlacEncode(benchmark::State& state) {
    if (codecbench::Folder().empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string wav = codecbench::Folder() + "/chord.wav", flac = codecbench::Folder() + "/chord.flac";
    {
        const auto& pcm = Pcm();
        std::ofstream out(wav, std::ios::binary);
        ApeWaveFormat format;
        FillPcmWaveFormat(&format, kRate, 16, 2);
        uint8_t header[44];
        FillPcmWaveHeader(header, int64_t(pcm.size()), format, 0);
        out.write(reinterpret_cast<const char*>(header), 44);
        out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size()));
    }
    for (auto _ : state) {
        if (!codecbench::RunQuiet({"ffmpeg", "-nostdin", "-y", "-threads", "1", "-i", wav, "-c:a", "flac", flac})) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
    Report(state, kSeconds);
}
BENCHMARK(BM_FfmpegFlacEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// One filter encoding 44100 values: order, shift, kernels (0 plain, 1 SSE2, 2 AVX2).
void BM_SignLmsFilter(benchmark::State& state) {
    SignLmsFilter filter(int(state.range(0)), int(state.range(1)), 3990);
    if (!filter.UseKernels(static_cast<SignLmsFilter::Kernels>(state.range(2)))) {
        state.SkipWithError("the processor lacks these kernels");
        return;
    }
    filter.Flush();
    std::mt19937 rng(1);
    std::vector<int32_t> values(kRate);
    for (auto& v : values) v = int32_t(rng() % 20001) - 10000;
    for (auto _ : state) {
        for (int32_t v : values) benchmark::DoNotOptimize(filter.Encode(v));
    }
    state.counters["values/s"] = benchmark::Counter(double(values.size()) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SignLmsFilter)
    ->ArgsProduct({{16}, {11}, {0, 1, 2}})
    ->ArgsProduct({{256}, {13}, {0, 1, 2}})
    ->ArgsProduct({{1280}, {15}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
