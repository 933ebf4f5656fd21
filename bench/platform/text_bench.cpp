// Code-page conversion speed: short tag texts (where opening a converter would
// dominate) and long texts (throughput).
#include <benchmark/benchmark.h>

#include "platform/text.h"

namespace {

std::string Sample(size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += "Caf\xC3\xA9 \xE2\x80\x93 Live at the Philharmonie \xF0\x9F\x8E\xB5 ";
    return s;
}

void DecodeUtf8(benchmark::State& state) {
    const std::string bytes = Sample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(platform::Decode(bytes, platform::Encoding::kUtf8));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeUtf8)->Arg(32)->Arg(1 << 20);

// Tag text of no declared encoding, against the plain Windows-1252 reading it replaced:
// what the UTF-8 check adds, for text that passes it (UTF-8) and for text that fails it
// late (Windows-1252 after a long run of ASCII), which is then converted twice over.
std::string WindowsSample(size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += "Live at the Philharmonie, Track ";
    s.resize(bytes - 1);
    return s + "\xE9";
}

void DecodeWindows1252(benchmark::State& state) {
    const std::string bytes = WindowsSample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(platform::Decode(bytes, platform::Encoding::kWindows1252));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeWindows1252)->Arg(32)->Arg(1 << 20);

void DecodeUndeclaredUtf8(benchmark::State& state) {
    const std::string bytes = Sample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(platform::DecodeUndeclared(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeUndeclaredUtf8)->Arg(32)->Arg(1 << 20);

void DecodeUndeclaredWindows1252(benchmark::State& state) {
    const std::string bytes = WindowsSample(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(platform::DecodeUndeclared(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeUndeclaredWindows1252)->Arg(32)->Arg(1 << 20);

void EncodeWindows1252WithBlanks(benchmark::State& state) {
    const std::wstring text = platform::FromUtf8(Sample(static_cast<size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            platform::Encode(text, platform::Encoding::kWindows1252, platform::OnInvalid::kReplace, L' '));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(EncodeWindows1252WithBlanks)->Arg(32)->Arg(1 << 20);

}  // namespace
