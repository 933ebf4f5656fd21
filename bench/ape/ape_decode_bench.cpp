// Monkey's Audio decoding speed: files of 60 s of 16-bit stereo at 44100 Hz (a chord with
// noise) made by our encoder at each level, decoded to their end by the library's decoder
// (ReadBlocks in 4096-block reads), by the program's decoder (16384-frame blocks, as a
// conversion reads; with the check of the file's MD5 signature at its end, also timed alone), by FFmpeg's
// decoder called in this process (libavformat's demuxer and libavcodec's ape decoder, one thread), and by
// `ffmpeg -threads 1 -i x.ape -f null -` in a process of its own (its start-up alone shows in the 1 s file).
// Counters: frames/s is decoded frames per second; "x realtime" is seconds of audio per
// second of wall time.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

#include "ape/ape_codec.h"
#include "ape/ape_info.h"
#include "ape/ape_text.h"
#include "bench/ape/ape_bench_signal.h"
#include "bench/codecs/bench_files.h"
#include "codecs/ape/ape_decoder.h"

namespace {

constexpr int kRate = apebench::kRate;

// A file of `seconds` at `level`, made on first use; empty when it cannot be made.
std::string ApeFile(int level, int seconds) {
    if (codecbench::Folder().empty()) return {};
    const std::string path =
        codecbench::Folder() + "/chord" + std::to_string(level) + "-" + std::to_string(seconds) + ".ape";
    static std::vector<std::string> made;
    for (const auto& p : made)
        if (p == path) return path;
    const std::vector<uint8_t> pcm = apebench::ChordPcm(seconds);
    ApeWaveFormat format;
    FillPcmWaveFormat(&format, kRate, 16, 2);
    auto packer = CreateApePacker();
    if (packer->BeginFile(Utf8ToWideAlloc(path), format, int64_t(pcm.size()), level, nullptr, -1) !=
            ApeError::Success ||
        packer->PutBytes(pcm.data(), int64_t(pcm.size())) != ApeError::Success ||
        packer->EndFile(nullptr, 0, 0) != ApeError::Success)
        return {};
    made.push_back(path);
    return path;
}

void BM_ApeLibraryDecode(benchmark::State& state) {
    const std::string file = ApeFile(int(state.range(0)), 60);
    if (file.empty()) return state.SkipWithError("the file could not be made");
    int64_t frames = 0;
    std::vector<uint8_t> buffer(4096 * 4);
    for (auto _ : state) {
        auto unpacker = OpenApeUnpacker(Utf8ToWideAlloc(file));
        if (!unpacker) return state.SkipWithError("the file does not open");
        frames = 0;
        int64_t got = 0;
        while (unpacker->ReadBlocks(buffer.data(), 4096, &got) == ApeError::Success && got > 0) frames += got;
    }
    codecbench::Report(state, frames, kRate);
}
BENCHMARK(BM_ApeLibraryDecode)->DenseRange(1000, 5000, 1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApeDecoder(benchmark::State& state) {
    const std::string file = ApeFile(int(state.range(0)), 60);
    if (file.empty()) return state.SkipWithError("the file could not be made");
    int64_t frames = 0;
    for (auto _ : state) frames = codecbench::DecodeFile<ApeDecoder>(Utf8ToWideAlloc(file));
    codecbench::Report(state, frames, kRate);
}
BENCHMARK(BM_ApeDecoder)->DenseRange(1000, 5000, 1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The check of the file's MD5 signature alone, which the program's decoder adds at the end of a
// file it decoded whole (the library's decoder does not).
void BM_ApeMd5Check(benchmark::State& state) {
    const std::string file = ApeFile(int(state.range(0)), 60);
    if (file.empty()) return state.SkipWithError("the file could not be made");
    for (auto _ : state) {
        ApeError error = ApeError::Undefined;
        ApeStreamInfo info(&error, Utf8ToWideAlloc(file));
        if (info.Md5Matches() != true) return state.SkipWithError("the signature does not match");
    }
    codecbench::Report(state, int64_t{60} * kRate, kRate);
}
BENCHMARK(BM_ApeMd5Check)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// FFmpeg's demuxer and decoder called directly, as `ffmpeg -threads 1` runs them; the
// frame count, or -1 when the file does not decode.
int64_t FfmpegDecodeFile(const std::string& path) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return -1;
    int64_t frames = -1;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (context && packet && frame &&
        avcodec_parameters_to_context(context, input->streams[stream]->codecpar) >= 0 &&
        (context->thread_count = 1, avcodec_open2(context, codec, nullptr) >= 0)) {
        frames = 0;
        bool draining = false;
        while (!draining) {
            if (av_read_frame(input, packet) < 0) {
                draining = true;
                avcodec_send_packet(context, nullptr);
            } else if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            } else {
                const int sent = avcodec_send_packet(context, packet);
                av_packet_unref(packet);
                if (sent < 0) {
                    frames = -1;
                    break;
                }
            }
            while (avcodec_receive_frame(context, frame) >= 0) {
                frames += frame->nb_samples;
                benchmark::DoNotOptimize(frame->data[0]);
                av_frame_unref(frame);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&input);
    return frames;
}

void BM_FfmpegApeDecodeInProcess(benchmark::State& state) {
    const std::string file = ApeFile(int(state.range(0)), 60);
    if (file.empty()) return state.SkipWithError("the file could not be made");
    int64_t frames = 0;
    for (auto _ : state) {
        frames = FfmpegDecodeFile(file);
        if (frames < 0) return state.SkipWithError("FFmpeg does not decode the file");
    }
    codecbench::Report(state, frames, kRate);
}
BENCHMARK(BM_FfmpegApeDecodeInProcess)
    ->DenseRange(1000, 5000, 1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arguments: level, seconds.
void BM_FfmpegApeDecode(benchmark::State& state) {
    const int seconds = int(state.range(1));
    const std::string file = ApeFile(int(state.range(0)), seconds);
    if (file.empty()) return state.SkipWithError("the file could not be made");
    for (auto _ : state) {
        if (!codecbench::RunQuiet({"ffmpeg", "-nostdin", "-threads", "1", "-i", file, "-f", "null", "-"}))
            return state.SkipWithError("ffmpeg failed");
    }
    codecbench::Report(state, int64_t(seconds) * kRate, kRate);
}
BENCHMARK(BM_FfmpegApeDecode)
    ->ArgsProduct({{1000, 2000, 3000, 4000, 5000}, {60}})
    ->Args({2000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
