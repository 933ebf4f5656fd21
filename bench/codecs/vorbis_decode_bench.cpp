// The Ogg Vorbis decoder on 60 s of stereo at 44100 Hz made by oggenc, on a recording of
// that stream as a stream recorder makes it (the header pages, then the pages from 30 % of
// the bytes on, unchanged), on the file twice, end to end (a chain of two links with one
// serial number, as cat makes it), and on the file followed by 1 MiB of "OggS\0" repeated
// (bytes that look like page headers everywhere): the open alone, and a list entry's open;
// the open and decoding to the end in the blocks a conversion asks for, and seeks to random
// samples with the 1000 frames after each; beside vorbisfile called directly on the same file
// (ov_read_float to the end, ov_pcm_seek), so that what the decoder adds on top shows; and the
// granule survey alone (VorbisGranules, the first stream's pages held against the audio its
// packets hold, from the start to the end as a read to the end looks at them). Also the open
// of a file of 20 minutes and of an hour, alone and with its first two seconds read: the bytes
// read as a share of the file's. The files are made once by sox and oggenc in a private folder. Counters:
// frames/s is decoded frames per second; "x realtime" is seconds of audio per second of wall time; seeks/s.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/codecs/bench_files.h"
#include "codecs/vorbis/ogg_decoder.h"
#include "codecs/vorbis/vorbis_granules.h"
#include "core/utilities.h"

namespace {

using codecbench::Folder;
using codecbench::RunQuiet;

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
const char* const kKinds[] = {"clean", "recording", "chain", "then OggS"};

// What a recorder keeps of `bytes` when it joins at `fraction` of them: the pages with
// granule position 0 at the start (the headers), then everything from the first page at
// or after that point.
std::string Recording(const std::string& bytes, double fraction) {
    size_t at = 0, headersEnd = 0;
    bool inHeaders = true;
    while (at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0) {
        int64_t granule = 0;
        std::memcpy(&granule, bytes.data() + at + 6, 8);
        const size_t segments = static_cast<uint8_t>(bytes[at + 26]);
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments; ++i) size += static_cast<uint8_t>(bytes[at + 27 + i]);
        if (inHeaders && granule != 0) {
            inHeaders = false;
            headersEnd = at;
        }
        if (!inHeaders && static_cast<double>(at) >= fraction * static_cast<double>(bytes.size()))
            return bytes.substr(0, headersEnd) + bytes.substr(at);
        at += size;
    }
    return {};
}

// The file of one kind, made on first use; empty when it cannot be made.
std::string File(int kind) {
    if (Folder().empty()) return {};
    const std::string wav = Folder() + "/x.wav", clean = Folder() + "/clean.ogg",
                      recording = Folder() + "/recording.ogg", chain = Folder() + "/chain.ogg",
                      flood = Folder() + "/flood.ogg";
    if (!std::filesystem::exists(flood)) {
        if (!RunQuiet({"sox", "-r", std::to_string(kRate), "-c", "2", "-n", "-b", "16", wav, "synth",
                       std::to_string(kSeconds), "sine", "100-8000", "pinknoise", "vol", "0.5"}) ||
            !RunQuiet({"oggenc", "-Q", "-q", "4", "-o", clean, wav}))
            return {};
        std::ifstream in(clean, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string cut = Recording(bytes, 0.3);
        if (cut.empty()) return {};
        std::ofstream(recording, std::ios::binary) << cut;
        std::ofstream(chain, std::ios::binary) << bytes << bytes;
        std::string capture;
        for (int i = 0; i < (1 << 20) / 5; ++i) capture.append("OggS", 5);
        std::ofstream(flood, std::ios::binary) << bytes << capture;
    }
    return kind == 0 ? clean : kind == 1 ? recording : kind == 2 ? chain : flood;
}

std::string CaseFile(benchmark::State& state) {
    const std::string file = File(static_cast<int>(state.range(0)));
    if (file.empty()) state.SkipWithError("sox or oggenc is missing");
    state.SetLabel(kKinds[state.range(0)]);
    return file;
}

// Second argument 1: a list entry's open.
void BM_OggDecoderOpen(benchmark::State& state) {
    const std::string file = CaseFile(state);
    if (file.empty()) return;
    const bool list = state.range(1) != 0;
    if (list) state.SetLabel(std::string(kKinds[state.range(0)]) + ", list");
    for (auto _ : state) {
        OggDecoder decoder;
        if ((list ? decoder.OpenStated(Utf8ToWide(file)) : decoder.Open(Utf8ToWide(file))) != KO_OK) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
        benchmark::DoNotOptimize(decoder.GetTotalFrames());
    }
}
BENCHMARK(BM_OggDecoderOpen)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_OggDecoder(benchmark::State& state) {
    const std::string file = CaseFile(state);
    if (file.empty()) return;
    int64_t frames = 0;
    for (auto _ : state) {
        frames = codecbench::DecodeFile<OggDecoder>(Utf8ToWide(file));
        if (frames < 0) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
    }
    codecbench::Report(state, frames, kRate);
}
BENCHMARK(BM_OggDecoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Vorbisfile(benchmark::State& state) {
    const std::string file = CaseFile(state);
    if (file.empty()) return;
    int64_t frames = 0;
    for (auto _ : state) {
        OggVorbis_File vf;
        if (ov_fopen(file.c_str(), &vf) != 0) {
            state.SkipWithError("vorbisfile cannot open the file");
            return;
        }
        frames = 0;
        float** pcm = nullptr;
        int link = 0;
        for (long n; (n = ov_read_float(&vf, &pcm, 16384, &link)) != 0;)
            if (n > 0) frames += n;
        ov_clear(&vf);
    }
    codecbench::Report(state, frames, kRate);
}
BENCHMARK(BM_Vorbisfile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VorbisGranules(benchmark::State& state) {
    const std::string file = CaseFile(state);
    if (file.empty()) return;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const OggPageReader pages = OggPagesInMemory(bytes.data(), bytes.size());
    OggPage first;
    if (!pages.NextWhole(0, pages.Size(), first)) {
        state.SkipWithError("no page");
        return;
    }
    for (auto _ : state) {
        VorbisGranules granules;
        if (!granules.OpenHead(pages, first.serial)) {
            state.SkipWithError("no Vorbis stream");
            return;
        }
        granules.Reach(0, bytes.size(), true);
        benchmark::DoNotOptimize(granules.Lead());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_VorbisGranules)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A long file (`minutes` of a tone sweep, made once by sox and oggenc): its open, and its open
// with the first two seconds read as the player reads them (blocks of 4096 frames). Counters: the
// bytes read as a share of the file's, and the open's time.
std::string LongFile(int minutes) {
    if (Folder().empty()) return {};
    const std::string name = Folder() + "/long" + std::to_string(minutes) + ".ogg";
    if (!std::filesystem::exists(name) &&
        !RunQuiet({"sh", "-c",
                   "sox -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(minutes * 60) +
                       " sine 100-8000 vol 0.5 | oggenc -Q -q 3 -o " + name + " -"}))
        return {};
    return name;
}

void BM_OggDecoderOpenLong(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const int64_t playFrames = state.range(1) * kRate;
    const std::string file = LongFile(minutes);
    if (file.empty()) {
        state.SkipWithError("sox or oggenc is missing");
        return;
    }
    state.SetLabel(std::to_string(minutes) + " min" + (playFrames ? ", then 2 s read" : ""));
    codecbench::MeasureStart<OggDecoder>(state, file, playFrames);
}
BENCHMARK(BM_OggDecoderOpenLong)
    ->ArgsProduct({{20, 60}, {0, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Random samples, the same ones for each kind and each side.
std::vector<int64_t> Targets(int64_t frames) {
    std::mt19937 random(7);
    std::vector<int64_t> targets(64);
    for (int64_t& t : targets) t = std::uniform_int_distribution<int64_t>(0, frames - 1000)(random);
    return targets;
}

void BM_OggDecoderSeek(benchmark::State& state) {
    const std::string file = CaseFile(state);
    if (file.empty()) return;
    OggDecoder decoder;
    if (decoder.Open(Utf8ToWide(file)) != KO_OK) {
        state.SkipWithError("the decoder cannot open the file");
        return;
    }
    const int64_t frames = decoder.GetTotalFrames();
    const std::vector<int64_t> targets = Targets(frames);
    size_t i = 0;
    for (auto _ : state) {
        // As the player seeks: the position of the read goes with it.
        if (decoder.SeekFraction(float(double(targets[i++ % targets.size()]) / double(frames))) != KO_OK) {
            state.SkipWithError("a seek failed");
            return;
        }
        benchmark::DoNotOptimize(decoder.Read(1000)->frameCount);
    }
    state.counters["seeks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OggDecoderSeek)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_VorbisfileSeek(benchmark::State& state) {
    const std::string file = CaseFile(state);
    if (file.empty()) return;
    OggVorbis_File vf;
    if (ov_fopen(file.c_str(), &vf) != 0) {
        state.SkipWithError("vorbisfile cannot open the file");
        return;
    }
    const std::vector<int64_t> targets = Targets(ov_pcm_total(&vf, -1));
    size_t i = 0;
    float** pcm = nullptr;
    int link = 0;
    for (auto _ : state) {
        if (ov_pcm_seek(&vf, targets[i++ % targets.size()]) != 0) {
            state.SkipWithError("a seek failed");
            break;
        }
        benchmark::DoNotOptimize(ov_read_float(&vf, &pcm, 1000, &link));
    }
    ov_clear(&vf);
    state.counters["seeks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VorbisfileSeek)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
