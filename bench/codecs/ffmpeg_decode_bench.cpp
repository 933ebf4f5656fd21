// The FFmpeg decoder: decoding speed of 60 s of stereo at 44100 Hz in the blocks a
// conversion asks for, per format (WavPack and TTA give integer samples, Vorbis
// planar float: all three go through the resampler to packed float; WMA gives float),
// and the WavPack provider's own decoder on the same WavPack file; the open of Ogg Opus and
// Speex files (opusenc's and speexenc's, and each followed by 1 MiB of "OggS\0" repeated,
// bytes that look like page headers everywhere), whole and for a list entry; and the time of
// one media probe, reading the stream information or the header alone; a seek in an Opus file
// and in a chain of two; the open of AAC in ADTS and in M4A, and a seek in the ADTS file; a cue
// sheet's track of an M4A file started at several places. Inside one process
// only: whole processes (the program's batch beside ffmpeg) are compared by bench/compare.sh. The files are
// made once by sox, wavpack and ffmpeg in a private folder. Also the open of 20- and 60-minute Opus and Speex
// files as the player opens them, alone and with their first two seconds read, with the bytes read as a share
// of the file's. Counters: frames/s is decoded frames per second; "x realtime" is seconds of audio per second
// of wall time.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/codecs/bench_files.h"
#include "codecs/cue/cue_track_decoder.h"
#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_decoder.h"
#include "codecs/ffmpeg/ffmpeg_probe.h"
#include "codecs/wavpack/wv_decoder.h"
#include "core/utilities.h"

namespace {

using codecbench::Folder;
using codecbench::RunQuiet;

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
const char* const kFormats[] = {"wv", "tta", "ogg", "wma", "mp4"};

bool LoadFfmpeg() {
    static const bool loaded = [] {
        const FfmpegFileNames n = SystemFfmpegFileNames();
        return LoadFfmpegLibraries(L"", n.avformat, n.avcodec, n.avutil, n.resample, L"", L"", L"");
    }();
    return loaded;
}

// The signal, made on first use; empty when it cannot be made.
std::string Wav() {
    if (Folder().empty()) return {};
    const std::string wav = Folder() + "/x.wav";
    if (!std::filesystem::exists(wav) &&
        !RunQuiet({"sox", "-r", std::to_string(kRate), "-c", "2", "-n", "-b", "16", wav, "synth",
                   std::to_string(kSeconds), "sine", "100-8000", "pinknoise", "vol", "0.5"}))
        return {};
    return wav;
}

// The test file of one format, made on first use; empty when it cannot be made.
std::string File(const std::string& extension) {
    const std::string wav = Wav(), file = Folder() + "/x." + extension;
    if (wav.empty()) return {};
    if (std::filesystem::exists(file)) return file;
    const bool made =
        extension == "wv"    ? RunQuiet({"wavpack", "-q", wav, "-o", file})
        : extension == "mp4" ? RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-f", "lavfi", "-i",
                                         "testsrc=size=320x240:rate=25", "-t", std::to_string(kSeconds),
                                         "-c:a", "aac", "-c:v", "mpeg4", file})
        : extension == "m4a" || extension == "aac"
            ? RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-c:a", "aac", file})
        : extension == "tta" ? RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-c:a", "tta", file})
        : extension == "ogg"
            ? RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-c:a", "libvorbis", file})
            : RunQuiet({"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-c:a", "wmav2", file});
    return made ? file : std::string();
}

// An Ogg file of opusenc's or speexenc's, or that file followed by 1 MiB of "OggS\0".
std::string OggFile(bool speex, bool flood) {
    const std::string extension = speex ? "spx" : "opus", wav = Wav();
    const std::string file = Folder() + "/x." + extension, flooded = Folder() + "/flood." + extension;
    if (wav.empty()) return {};
    if (!std::filesystem::exists(file)) {
        const std::string speech = Folder() + "/speech.wav";
        const bool made = speex ? RunQuiet({"sox", wav, "-r", "16000", "-c", "1", speech}) &&
                                      RunQuiet({"speexenc", "--quiet", "-w", speech, file})
                                : RunQuiet({"opusenc", "--quiet", wav, file});
        if (!made) return {};
    }
    if (flood && !std::filesystem::exists(flooded)) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (int i = 0; i < (1 << 20) / 5; ++i) bytes.append("OggS", 5);
        std::ofstream(flooded, std::ios::binary) << bytes;
    }
    return flood ? flooded : file;
}

// Arguments: Opus 0 or Speex 1; the file alone 0 or followed by "OggS" 1; the open 0 or a
// list entry's 1.
void BM_FfmpegOggOpen(benchmark::State& state) {
    const bool speex = state.range(0) != 0, flood = state.range(1) != 0, list = state.range(2) != 0;
    const std::string file = OggFile(speex, flood);
    if (!LoadFfmpeg() || file.empty()) {
        state.SkipWithError("FFmpeg or the tools are missing");
        return;
    }
    state.SetLabel(std::string(speex ? "spx" : "opus") + (flood ? " then OggS" : "") +
                   (list ? ", list" : ""));
    for (auto _ : state) {
        FfmpegDecoder decoder;
        if ((list ? decoder.OpenStated(Utf8ToWide(file)) : decoder.Open(Utf8ToWide(file))) != KO_OK) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
        benchmark::DoNotOptimize(decoder.GetDuration());
    }
}
BENCHMARK(BM_FfmpegOggOpen)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A long Opus or Speex file (`minutes` of a tone sweep, made once by sox and opusenc or
// speexenc): its open as the player opens it, alone and with its first two seconds read (blocks
// of 4096 frames). Counters: the bytes read as a share of the file's, and the bytes read.
// Arguments: Opus 0 or Speex 1; the minutes; the seconds read.
std::string LongOggFile(bool speex, int minutes) {
    if (Folder().empty()) return {};
    const std::string name = Folder() + "/long" + std::to_string(minutes) + (speex ? ".spx" : ".opus");
    const std::string synth = "sox -n -r " + std::string(speex ? "16000 -c 1" : "48000 -c 2") +
                              " -b 16 -t wav - synth " + std::to_string(minutes * 60) +
                              " sine 100-7000 vol 0.5 | ";
    if (!std::filesystem::exists(name) &&
        !RunQuiet(
            {"sh", "-c", synth + (speex ? "speexenc --quiet -w - " : "opusenc --quiet --comp 0 - ") + name}))
        return {};
    return name;
}

void BM_FfmpegOggOpenLong(benchmark::State& state) {
    const bool speex = state.range(0) != 0;
    const int minutes = static_cast<int>(state.range(1));
    const std::string file = LongOggFile(speex, minutes);
    if (!LoadFfmpeg() || file.empty()) {
        state.SkipWithError("FFmpeg or the tools are missing");
        return;
    }
    const int rate = speex ? 16000 : 48000;
    const int64_t playFrames = state.range(2) * rate;
    state.SetLabel(std::string(speex ? "spx " : "opus ") + std::to_string(minutes) + " min" +
                   (playFrames ? ", then 2 s read" : ""));
    codecbench::MeasureStart<FfmpegDecoder>(state, file, playFrames);
}
BENCHMARK(BM_FfmpegOggOpenLong)
    ->ArgsProduct({{0, 1}, {20, 60}, {0, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A seek by fraction, as the player makes it, and the block after it, in opusenc's file alone
// (its exact length: FFmpeg's search for the page) or given twice (a chain, which is read again
// from its start to the place). Arguments: the file alone 0 or twice 1; the place in percent.
void BM_FfmpegOggSeek(benchmark::State& state) {
    const bool chained = state.range(0) != 0;
    const std::string one = OggFile(false, false), file = Folder() + "/twice.opus";
    if (!LoadFfmpeg() || one.empty()) {
        state.SkipWithError("FFmpeg or the tools are missing");
        return;
    }
    if (chained && !std::filesystem::exists(file)) {
        std::ifstream in(one, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(file, std::ios::binary) << bytes << bytes;
    }
    state.SetLabel(std::string(chained ? "opus twice" : "opus") + " to " + std::to_string(state.range(1)) +
                   " %");
    FfmpegDecoder decoder;
    if (decoder.Open(Utf8ToWide(chained ? file : one)) != KO_OK) {
        state.SkipWithError("the decoder cannot open the file");
        return;
    }
    for (auto _ : state) {
        if (decoder.SeekFraction(static_cast<float>(state.range(1)) / 100) != KO_OK) {
            state.SkipWithError("the seek failed");
            return;
        }
        benchmark::DoNotOptimize(decoder.Read(4096));
    }
}
BENCHMARK(BM_FfmpegOggSeek)->ArgsProduct({{0, 1}, {10, 90}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The open of AAC in ADTS (its length counted from its frames' headers, the file read whole) and
// in M4A (its length from the container) of the same 60 s. Argument: ADTS 0, M4A 1.
void BM_FfmpegAacOpen(benchmark::State& state) {
    const std::string file = File(state.range(0) != 0 ? "m4a" : "aac");
    if (!LoadFfmpeg() || file.empty()) {
        state.SkipWithError("FFmpeg or the tools are missing");
        return;
    }
    state.SetLabel(state.range(0) != 0 ? "m4a" : "adts");
    for (auto _ : state) {
        FfmpegDecoder decoder;
        if (decoder.Open(Utf8ToWide(file)) != KO_OK) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
        benchmark::DoNotOptimize(decoder.GetDuration());
    }
}
BENCHMARK(BM_FfmpegAacOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A seek by fraction to the sample, as the player makes it, and the block after it, in the ADTS
// file of 60 s, each from a new open (FFmpeg finds the place by reading the frames from the
// start up to it). Argument: the place in percent.
void BM_FfmpegAdtsSeek(benchmark::State& state) {
    const std::string file = File("aac");
    if (!LoadFfmpeg() || file.empty()) {
        state.SkipWithError("FFmpeg or the tools are missing");
        return;
    }
    state.SetLabel("adts to " + std::to_string(state.range(0)) + " %");
    for (auto _ : state) {
        FfmpegDecoder decoder;
        if (decoder.Open(Utf8ToWide(file)) != KO_OK ||
            decoder.SeekFraction(static_cast<float>(state.range(0)) / 100) != KO_OK) {
            state.SkipWithError("the open or the seek failed");
            return;
        }
        benchmark::DoNotOptimize(decoder.Read(4096));
    }
}
BENCHMARK(BM_FfmpegAdtsSeek)->Arg(10)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

// A cue sheet's track of an M4A file (AAC, whose length is known only once it is read), from
// its open to its first block: the file decoded from its start up to the track's. Argument:
// the track's start in seconds of the 60.
void BM_CueTrackStart(benchmark::State& state) {
    const std::string file = File("m4a");
    if (!LoadFfmpeg() || file.empty()) {
        state.SkipWithError("FFmpeg or the tools are missing");
        return;
    }
    const auto open = [&file]() -> std::shared_ptr<KoDecoderBase> {
        auto decoder = std::make_shared<FfmpegDecoder>();
        return decoder->Open(Utf8ToWide(file)) == KO_OK ? decoder : nullptr;
    };
    state.SetLabel("m4a, track at " + std::to_string(state.range(0)) + " s");
    for (auto _ : state) {
        std::shared_ptr<KoDecoderBase> whole = open();
        if (!whole) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
        CueTrackDecoder track(whole, open, double(state.range(0)), 0);
        const KoSoundDataPtr block = track.Read(16384);
        if (!block->valid || block->frameCount == 0) {
            state.SkipWithError("the track does not start");
            return;
        }
    }
    codecbench::Report(state, state.range(0) * int64_t{kRate}, kRate);
}
BENCHMARK(BM_CueTrackStart)->Arg(0)->Arg(15)->Arg(30)->Arg(55)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegDecoder(benchmark::State& state) {
    const std::string file = File(kFormats[state.range(0)]);
    if (!LoadFfmpeg() || file.empty()) {
        state.SkipWithError("FFmpeg or the tools are missing");
        return;
    }
    state.SetLabel(kFormats[state.range(0)]);
    int64_t frames = 0;
    for (auto _ : state) {
        frames = codecbench::DecodeFile<FfmpegDecoder>(Utf8ToWide(file));
        if (frames < 0) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
    }
    codecbench::Report(state, frames, kRate);
}
BENCHMARK(BM_FfmpegDecoder)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same WavPack file through the WavPack provider's decoder (libwavpack), which the
// program reads .wv files with ahead of FFmpeg.
void BM_WvDecoder(benchmark::State& state) {
    const std::string file = File("wv");
    if (file.empty()) {
        state.SkipWithError("the tools are missing");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        frames = codecbench::DecodeFile<WvDecoder>(Utf8ToWide(file));
        if (frames < 0) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
    }
    codecbench::Report(state, frames, kRate);
}
BENCHMARK(BM_WvDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening that file alone, as the playlists list it: its header and the walk over its blocks'
// headers that finds files joined end to end.
void BM_WvOpen(benchmark::State& state) {
    const std::string file = File("wv");
    if (file.empty()) {
        state.SkipWithError("the tools are missing");
        return;
    }
    for (auto _ : state) {
        WvDecoder decoder;
        if (decoder.Open(Utf8ToWide(file)) != KO_OK) {
            state.SkipWithError("the decoder cannot open the file");
            return;
        }
        benchmark::DoNotOptimize(decoder.GetTotalFrames());
    }
}
BENCHMARK(BM_WvOpen)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Second argument 0: the stream information (what a decoder needs); 1: the header
// alone where it tells the streams and the length (what the playlists ask).
void BM_MediaProbe(benchmark::State& state) {
    const std::string file = File(kFormats[state.range(0)]);
    if (!LoadFfmpeg() || file.empty()) {
        state.SkipWithError("FFmpeg or the tools are missing");
        return;
    }
    const bool header = state.range(1) != 0;
    state.SetLabel(std::string(kFormats[state.range(0)]) + (header ? ", header" : ", stream info"));
    for (auto _ : state) {
        FfFile probe;
        benchmark::DoNotOptimize(probe.ProbeMediaFile(
            Utf8ToWide(file), header ? FfInputDepth::kHeader : FfInputDepth::kStreamInfo));
    }
}
BENCHMARK(BM_MediaProbe)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
