// MP3 decoding speed inside one process: the MP3 decoder (opening the file, which walks
// its frame headers once for its exact length, then reading it to its end in the blocks a
// conversion asks for) beside libmpg123 called directly on the same file, decoding to 16-bit
// samples in the library's own output blocks. What the decoder adds to the library
// shows as the difference. Whole processes (the program's batch beside ffmpeg) are
// compared by bench/compare.sh, never here. The file, 60 s of stereo at 44100 Hz made
// by sox and lame (-V 2), is created once in a private folder. The open alone is also
// timed on 5 minutes at a constant 128 kbit/s, once with the LAME header that counts
// the frames and once without it (lame -t, as many encoders write constant-bit-rate
// files): the two should open alike, as neither needs more than its frame headers.
// A hole in the constant-bit-rate file with the header (3 MB overwritten, about 3
// minutes of lost frames, which the header's count tells) is decoded to its end with the
// process's peak memory beside it: the silence that fills the hole is made as the reads
// take it.
// Seeks are timed in 10 minutes of variable bit rate, intact, damaged and cut: each goes
// to its frame through the library's index, also where the decoder fills lost frames with
// silence or trims the stream itself.
// Counters: frames/s is decoded frames per second; "x realtime" is seconds of audio
// per second of wall time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/codecs/bench_files.h"
#include "codecs/mp3/mp3_decoder.h"
#include "core/utilities.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;

using codecbench::Folder;
using codecbench::RunQuiet;

// The test file, made on first use; empty when it cannot be made.
const std::string& Mp3File() {
    static const std::string file = []() -> std::string {
        if (Folder().empty()) return {};
        const std::string wav = Folder() + "/x.wav", mp3 = Folder() + "/x.mp3";
        if (!RunQuiet({"sox", "-r", std::to_string(kRate), "-c", "2", "-n", "-b", "16", wav, "synth",
                       std::to_string(kSeconds), "sine", "100-8000", "pinknoise", "vol", "0.5"}) ||
            !RunQuiet({"lame", "--quiet", "-V", "2", wav, mp3}))
            return {};
        return mp3;
    }();
    return file;
}

// 5 minutes at a constant 128 kbit/s: [0] without a LAME header, [1] with one. Both
// empty when they cannot be made.
const std::array<std::string, 2>& CbrFiles() {
    static const std::array<std::string, 2> files = []() -> std::array<std::string, 2> {
        if (Folder().empty()) return {};
        const std::string wav = Folder() + "/cbr.wav", bare = Folder() + "/bare.mp3",
                          counted = Folder() + "/counted.mp3";
        if (!RunQuiet({"sox", "-r", std::to_string(kRate), "-c", "2", "-n", "-b", "16", wav, "synth", "300",
                       "sine", "100-8000", "pinknoise", "vol", "0.5"}) ||
            !RunQuiet({"lame", "--quiet", "--cbr", "-b", "128", "-t", wav, bare}) ||
            !RunQuiet({"lame", "--quiet", "--cbr", "-b", "128", wav, counted}))
            return {};
        return {bare, counted};
    }();
    return files;
}

// The CBR file with its LAME header, 3 MB of its middle overwritten by 0x5A bytes.
const std::string& HoleFile() {
    static const std::string file = []() -> std::string {
        if (CbrFiles()[1].empty()) return {};
        std::ifstream in(CbrFiles()[1], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < (4u << 20)) return {};
        bytes.replace(bytes.size() / 2 - (3u << 19), 3u << 20, 3u << 20, char(0x5A));
        const std::string hole = Folder() + "/hole.mp3";
        std::ofstream out(hole, std::ios::binary);
        out << bytes;
        return out ? hole : std::string();
    }();
    return file;
}

// 10 minutes at a variable bit rate (lame -V 2): [0] as lame wrote it, [1] with 512 bytes
// zeroed at five places, [2] cut at 70 % (its Info frame counts more frames than are left),
// [3] without the LAME header (lame -t) and zeroed at the same places. All empty when they
// cannot be made.
const std::array<std::string, 4>& SeekFiles() {
    static const std::array<std::string, 4> files = []() -> std::array<std::string, 4> {
        if (Folder().empty()) return {};
        const std::string wav = Folder() + "/long.wav", whole = Folder() + "/long.mp3",
                          bare = Folder() + "/long-bare.mp3";
        if (!RunQuiet({"sox", "-r", std::to_string(kRate), "-c", "2", "-n", "-b", "16", wav, "synth", "600",
                       "sine", "100-8000", "pinknoise", "vol", "0.5"}) ||
            !RunQuiet({"lame", "--quiet", "-V", "2", wav, whole}) ||
            !RunQuiet({"lame", "--quiet", "-t", "-V", "2", wav, bare}))
            return {};
        std::filesystem::remove(wav);
        const auto read = [](const std::string& file) {
            std::ifstream in(file, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        const auto zeroed = [](std::string bytes) {
            for (int i = 1; i <= 5; ++i) bytes.replace(bytes.size() * i / 6, 512, 512, '\0');
            return bytes;
        };
        const auto write = [](const std::string& file, const std::string& bytes) {
            std::ofstream out(file, std::ios::binary);
            out << bytes;
            return out ? file : std::string();
        };
        const std::string bytes = read(whole);
        return {whole, write(Folder() + "/long-damaged.mp3", zeroed(bytes)),
                write(Folder() + "/long-cut.mp3", bytes.substr(0, bytes.size() * 7 / 10)),
                write(Folder() + "/long-bare-damaged.mp3", zeroed(read(bare)))};
    }();
    return files;
}

// The process's peak resident memory in MB since the last call (the peak is reset then).
double PeakMegabytesSinceLast() {
    std::ifstream status("/proc/self/status");
    double peak = -1;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak;
}

void BM_Mp3Decoder(benchmark::State& state) {
    if (Mp3File().empty()) {
        state.SkipWithError("sox or lame could not make the test file");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        frames = codecbench::DecodeFile<Mp3Decoder>(Utf8ToWide(Mp3File()));
        if (frames < 0) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
    }
    codecbench::Report(state, frames, kRate);
}
BENCHMARK(BM_Mp3Decoder)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new change time for the file, so that the decoder's next open reads it as a file it has
// not seen (outside the timing).
void Touch(benchmark::State& state, const std::string& file) {
    state.PauseTiming();
    ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
    state.ResumeTiming();
}

// Opening alone: 0, a file not opened before (the walk over its frame headers that tells the
// exact length and whether a stream with a frame count is damaged); 1, the same unchanged file
// opened again, as a conversion opens the file the list opened before it.
void BM_Mp3DecoderOpen(benchmark::State& state) {
    if (Mp3File().empty()) {
        state.SkipWithError("sox or lame could not make the test file");
        return;
    }
    state.SetLabel(state.range(0) ? "opened again" : "first open");
    for (auto _ : state) {
        if (state.range(0) == 0) Touch(state, Mp3File());
        Mp3Decoder decoder;
        if (decoder.Open(Utf8ToWide(Mp3File())) != KO_OK) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
    }
}
BENCHMARK(BM_Mp3DecoderOpen)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening 5 minutes of constant-bit-rate MP3 not opened before: 0 without the LAME header,
// 1 with it.
void BM_Mp3DecoderOpenCbr(benchmark::State& state) {
    const std::string& file = CbrFiles()[static_cast<size_t>(state.range(0))];
    if (file.empty()) {
        state.SkipWithError("sox or lame could not make the test files");
        return;
    }
    state.SetLabel(state.range(0) ? "5 min CBR with a LAME header" : "5 min CBR without a header");
    for (auto _ : state) {
        Touch(state, file);
        Mp3Decoder decoder;
        if (decoder.Open(Utf8ToWide(file)) != KO_OK) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
    }
}
BENCHMARK(BM_Mp3DecoderOpenCbr)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file with a hole, decoded to its end; "peak MB" is the process's peak memory
// while it was (the benchmark program's own included).
void BM_Mp3DecoderHole(benchmark::State& state) {
    if (HoleFile().empty()) {
        state.SkipWithError("sox or lame could not make the test file");
        return;
    }
    int64_t frames = 0;
    double peak = 0;
    for (auto _ : state) {
        PeakMegabytesSinceLast();
        frames = codecbench::DecodeFile<Mp3Decoder>(Utf8ToWide(HoleFile()));
        peak = std::max(peak, PeakMegabytesSinceLast());
        if (frames < 0) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
    }
    codecbench::Report(state, frames, kRate);
    state.counters["peak MB"] = peak;
}
BENCHMARK(BM_Mp3DecoderHole)->Unit(benchmark::kMillisecond)->UseRealTime();

// A seek and the read of one frame's samples after it, in 10 minutes of variable bit rate
// opened once (SeekFiles: 0 intact, 1 damaged, 2 cut, 3 damaged without its LAME header),
// to places spread over its first 60 %. The CPU time per iteration is the cost of a seek
// in a player or a cue track's start.
void BM_Mp3DecoderSeek(benchmark::State& state) {
    static const char* const kLabels[] = {"intact", "damaged", "cut", "damaged, no LAME header"};
    const std::string& file = SeekFiles()[static_cast<size_t>(state.range(0))];
    if (file.empty()) {
        state.SkipWithError("sox or lame could not make the test files");
        return;
    }
    state.SetLabel(kLabels[state.range(0)]);
    Mp3Decoder decoder;
    if (decoder.Open(Utf8ToWide(file)) != KO_OK) {
        state.SkipWithError("the decoder cannot open the file");
        return;
    }
    const int64_t span = int64_t{kRate} * 600 * 6 / 10;
    int64_t target = 0;
    for (auto _ : state) {
        target = (target + span * 7 / 17 + 12345) % span;
        if (decoder.SeekSample(target) != KO_OK) {
            state.SkipWithError("the decoder cannot seek");
            return;
        }
        KoSoundDataPtr block = decoder.Read(1152);
        if (!block || !block->valid) {
            state.SkipWithError("the decoder cannot read after a seek");
            return;
        }
    }
}
BENCHMARK(BM_Mp3DecoderSeek)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// libmpg123 alone: open, decode every frame to 16-bit samples, close.
void BM_Mpg123Direct(benchmark::State& state) {
    if (Mp3File().empty()) {
        state.SkipWithError("sox or lame could not make the test file");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        mpg123_handle* h = mpg123_new(nullptr, nullptr);
        mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
        if (!h || mpg123_open(h, Mp3File().c_str()) != MPG123_OK) {
            if (h) mpg123_delete(h);
            state.SkipWithError("libmpg123 cannot open the file");
            return;
        }
        mpg123_format_none(h);
        mpg123_format(h, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        int64_t bytes = 0;
        for (;;) {
            off_t number = 0;
            unsigned char* audio = nullptr;
            size_t got = 0;
            const int result = mpg123_decode_frame(h, &number, &audio, &got);
            if (result == MPG123_NEW_FORMAT) continue;
            if (result != MPG123_OK) break;
            benchmark::DoNotOptimize(audio);
            bytes += static_cast<int64_t>(got);
        }
        mpg123_close(h);
        mpg123_delete(h);
        frames = bytes / 4;
    }
    codecbench::Report(state, frames, kRate);
}
BENCHMARK(BM_Mpg123Direct)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
