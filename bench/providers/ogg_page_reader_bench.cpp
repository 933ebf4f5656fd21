// The Ogg page reader on files made to cost, in memory: a short Opus stream followed by N
// streams of one page each (N = 25,000 and 100,000), whose links are walked (LinkStarts),
// whose pages of a stream before the end are counted (StreamPagesBefore) and whose links a
// list finds by halving (LinksBisected); and the same stream followed by 1 MiB of "OggS\0"
// (bytes that look like page headers everywhere), searched forward and back. Each should cost
// what its bytes do.
#include <benchmark/benchmark.h>

#include <string>

#include "providers/ogg_page_reader.h"
#include "tests/providers/ogg_page_maker.h"

namespace {

std::string OpusFile() {
    oggmake::Stream s;
    s.head = oggmake::OpusHead(312);
    s.packet = oggmake::OpusPacket();
    s.firstGranule = s.step = 9600;
    return s.Bytes();
}

// The file followed by `streams` streams of a page each.
std::string WithStreams(int streams) {
    std::string bytes = OpusFile();
    for (int i = 0; i < streams; ++i)
        bytes += oggmake::Page(1000 + uint32_t(i), 0, oggmake::kFirst | oggmake::kLast, 0, {"a"});
    return bytes;
}

std::string Flooded() {
    std::string bytes = OpusFile();
    for (int i = 0; i < (1 << 20) / 5; ++i) bytes.append("OggS", 5);
    return bytes;
}

void BM_LinkStarts(benchmark::State& state) {
    const std::string bytes = WithStreams(int(state.range(0)));
    for (auto _ : state) {
        const OggPageReader reader = OggPagesInMemory(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(reader.LinkStarts());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LinkStarts)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StreamPagesBefore(benchmark::State& state) {
    const std::string bytes = WithStreams(int(state.range(0)));
    for (auto _ : state) {
        const OggPageReader reader = OggPagesInMemory(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(reader.StreamPagesBefore(bytes.size(), 1));
    }
}
BENCHMARK(BM_StreamPagesBefore)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LinksBisected(benchmark::State& state) {
    const std::string bytes = WithStreams(int(state.range(0)));
    for (auto _ : state) {
        const OggPageReader reader = OggPagesInMemory(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(reader.LinksBisected());
    }
}
BENCHMARK(BM_LinksBisected)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Arguments: forward 0 (NextWhole from the flood's start) or back 1 (the last whole page).
void BM_Flood(benchmark::State& state) {
    const std::string bytes = Flooded(), file = OpusFile();
    for (auto _ : state) {
        const OggPageReader reader = OggPagesInMemory(bytes.data(), bytes.size());
        OggPage page;
        benchmark::DoNotOptimize(state.range(0) ? reader.LastWhole(0, bytes.size(), page)
                                                : reader.NextWhole(file.size(), bytes.size(), page));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size() - file.size()));
}
BENCHMARK(BM_Flood)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
