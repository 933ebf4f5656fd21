// The bytes a list entry's readers share (ReadOnceBytes, bounded as the listing bounds it) when
// a reader reads one byte at a time: every byte of the bound's worth in order, and every other
// byte (bytes no block can join). Each gives the heap it holds then (heap_bytes, from the
// allocator), what it counts against its bound (held), its blocks, and the time of one read
// across them all (BM_ReadAcross*).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <string>

#include "providers/read_once_bytes.h"

namespace {

const std::string& File() {
    static const std::string bytes = [] {
        std::string b(4 * kListingBytesKept, '\0');
        for (size_t i = 0; i < b.size(); ++i) b[i] = char(i * 7 + i / 251);
        return b;
    }();
    return bytes;
}

std::unique_ptr<ReadOnceBytes> Bytes() {
    return std::make_unique<ReadOnceBytes>(
        [](uint64_t at, void* to, size_t n) -> int64_t {
            const std::string& file = File();
            if (at > file.size()) return -1;
            n = std::min<size_t>(n, file.size() - at);
            std::memcpy(to, file.data() + at, n);
            return int64_t(n);
        },
        kListingBytesKept);
}

// One-byte reads over `span` bytes, `step` apart.
void ReadBytes(ReadOnceBytes& bytes, size_t span, size_t step) {
    uint8_t b = 0;
    for (size_t at = 0; at < span; at += step) bytes.Read(at, &b, 1);
}

void Report(benchmark::State& state, const ReadOnceBytes& bytes, size_t heapBefore) {
    state.counters["heap_bytes"] = double(mallinfo2().uordblks - heapBefore);
    state.counters["held"] = double(bytes.Held());
    state.counters["blocks"] = double(bytes.Blocks());
}

void BM_OneByteReads(benchmark::State& state) {
    const size_t step = size_t(state.range(0));
    File();
    for (auto _ : state) {
        const size_t heap = mallinfo2().uordblks;
        auto bytes = Bytes();
        ReadBytes(*bytes, kListingBytesKept * step, step);
        state.PauseTiming();
        Report(state, *bytes, heap);
        bytes.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OneByteReads)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ReadAcrossOneByteReads(benchmark::State& state) {
    const size_t step = size_t(state.range(0));
    const size_t span = kListingBytesKept * step;
    std::string all(span, '\0');
    const size_t heap = mallinfo2().uordblks;
    auto bytes = Bytes();
    ReadBytes(*bytes, span, step);
    for (auto _ : state) benchmark::DoNotOptimize(bytes->Read(0, all.data(), all.size()));
    Report(state, *bytes, heap);
}
BENCHMARK(BM_ReadAcrossOneByteReads)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
