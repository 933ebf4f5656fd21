// FLAC decoding inside one process, on one minute of 16-bit stereo pink noise at
// 44.1 kHz (made by sox and flac at start): the FLAC decoder reading the file to its end
// in the blocks a conversion asks for, beside libFLAC's stream decoder called directly.
// Whole processes (the program's batch beside flac and ffmpeg, encoding through the
// bridge as well as decoding) are compared by bench/compare.sh, never here.
#include <FLAC++/decoder.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/codecs/bench_files.h"
#include "codecs/flac/flac_decoder.h"
#include "core/utilities.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int64_t kFrames = int64_t{kSeconds} * kRate;

const std::string& InputWav() {
    static const std::string path = [] {
        const std::string p = codecbench::Folder() + "/in.wav";
        codecbench::RunQuiet({"sox", "-R", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16", p,
                              "synth", std::to_string(kSeconds), "pinknoise", "vol", "0.3"});
        return p;
    }();
    return path;
}

const std::string& InputFlac() {
    static const std::string path = [] {
        const std::string p = codecbench::Folder() + "/in.flac";
        codecbench::RunQuiet({"flac", "--silent", "--force", "-5", "-o", p, InputWav()});
        return p;
    }();
    return path;
}

void BM_FlacDecoder(benchmark::State& state) {
    const std::wstring path = Utf8ToWide(InputFlac());
    int64_t frames = 0;
    for (auto _ : state) frames = codecbench::DecodeFile<FlacDecoder>(path);
    if (frames != kFrames) state.SkipWithError("the file did not decode whole");
    codecbench::Report(state, kFrames, kRate);
}
BENCHMARK(BM_FlacDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

// libFLAC alone: a stream decoder on the file, every frame handed to a callback that
// only looks at it, MD5 checking on as in the decoder.
class NullFlacDecoder : public FLAC::Decoder::File {
public:
    int64_t frames = 0;

protected:
    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[]) override {
        benchmark::DoNotOptimize(buffer[0]);
        frames += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void error_callback(FLAC__StreamDecoderErrorStatus) override {}
};

void BM_LibflacDirect(benchmark::State& state) {
    int64_t frames = 0;
    for (auto _ : state) {
        NullFlacDecoder decoder;
        decoder.set_md5_checking(true);
        if (decoder.init(InputFlac()) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
            !decoder.process_until_end_of_stream()) {
            state.SkipWithError("libFLAC cannot decode the file");
            return;
        }
        decoder.finish();
        frames = decoder.frames;
    }
    if (frames != kFrames) state.SkipWithError("the file did not decode whole");
    codecbench::Report(state, kFrames, kRate);
}
BENCHMARK(BM_LibflacDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
