// The sample-rate converter beside libsoxr (its HQ and VHQ recipes) and libswresample (FFmpeg's
// default resampler, as `ffmpeg -ar` uses it), each called in this process, on the same 60 s stereo
// float input. Before the timed benchmarks, a table puts side by side for each rate pair: throughput in input
// frames per second (best of three runs), THD+N of a -6 dBFS tone at 1 kHz and 10 kHz, pass-band
// ripple to 90 % of the lower Nyquist frequency, and the worst alias or image over a sweep of tones; for
// the program's KoResampler stage, the THD+N of the chain into 24-bit integers (the output's rounding
// included).
#include <benchmark/benchmark.h>
#include <soxr.h>
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/ko_resampler.h"
#include "engine/sinc_resampler.h"
#include "tests/engine/signal_measure.h"

namespace {

// Frames per call for every engine's input, and frames asked of each KoResampler Read; 60 s at
// 44,100 Hz is 2,646,000 frames, so 2,583 full blocks and a last one of 1,008.
constexpr int kBlock = 1024;
constexpr int kSeconds = 60;

// One conversion, from `in` Hz to `out` Hz.
struct Pair {
    uint32_t in, out;
};
// Up-sampling by about 1.09, down-sampling by about 0.92, and down-sampling by more than two; each
// pair goes through every engine, in the table and as a timed benchmark.
constexpr Pair kPairs[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}};

// kOursChain times the KoResampler stage fed with planar float, while kOurs calls SincResampler
// directly.
enum class Engine { kOurs, kOursChain, kSoxrHq, kSoxrVhq, kSwr };
constexpr Engine kEngines[] = {Engine::kOurs, Engine::kOursChain, Engine::kSoxrHq, Engine::kSoxrVhq,
                               Engine::kSwr};

// Labels for the table rows and the benchmark names; the default case gives kSoxrVhq its label.
const char* Name(Engine e) {
    switch (e) {
        case Engine::kOurs:
            return "ours";
        case Engine::kOursChain:
            return "ours (KoResampler stage)";
        case Engine::kSoxrHq:
            return "soxr HQ";
        case Engine::kSwr:
            return "swresample (default)";
        default:
            return "soxr VHQ";
    }
}

// 60 s of stereo music-like material: a few tones and some noise, different in each channel.
const std::vector<std::vector<float>>& Input(uint32_t rate) {
    // One entry per input rate, found by a linear search; the pairs need only 44,100, 48,000 and
    // 96,000 Hz, so the table's runs fill it and the timed benchmarks reuse the signals.
    static std::vector<std::pair<uint32_t, std::vector<std::vector<float>>>> cache;
    for (auto& [r, planes] : cache)
        if (r == rate) return planes;
    // Seeded with the rate, so each rate's noise is the same from run to run.
    std::mt19937 gen(rate);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<std::vector<float>> planes(2, std::vector<float>(static_cast<size_t>(rate) * kSeconds));
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < planes[c].size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            // Channel 0 carries 220 Hz and channel 1 carries 330 Hz, and both add 3,520 Hz; peaks
            // stay near 0.5 plus noise with a standard deviation of 0.02, well below full scale.
            planes[c][i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (220.0 + 110 * c) * t) +
                                              0.2 * std::sin(2 * M_PI * 3520.0 * t) + noise(gen));
        }
    cache.emplace_back(rate, std::move(planes));
    return cache.back().second;
}

// libswresample with its default options on planar float, in 1024-frame blocks, then drained; the
// output frame count. `keep` (when given) receives the first channel's output.
int64_t SwrConvert(Pair p, const std::vector<std::vector<float>>& in, int channels, size_t room,
                   std::vector<float>* keep) {
    // Input and output share one default layout for the channel count, so only the rate changes.
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    SwrContext* swr = nullptr;
    // If setup or initialisation fails, the context is freed and 0 frames are reported.
    if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, static_cast<int>(p.out), &layout,
                            AV_SAMPLE_FMT_FLTP, static_cast<int>(p.in), 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
        swr_free(&swr);
        return 0;
    }
    const int64_t frames = static_cast<int64_t>(in[0].size());
    // Each call rewrites these output planes of `room` frames; only the count and `keep`'s copy of
    // channel 0 survive.
    std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(room));
    uint8_t* dst[kMaxChannels] = {};
    for (int c = 0; c < channels; ++c) dst[c] = reinterpret_cast<uint8_t*>(out[c].data());
    int64_t produced = 0;
    // Returns false on no output or on a negative error code, which ends the drain loop below;
    // while feeding, the result is ignored, since an early block can yield nothing while the
    // filter fills.
    auto take = [&](int got) {
        if (got <= 0) return false;
        produced += got;
        if (keep) keep->insert(keep->end(), out[0].begin(), out[0].begin() + got);
        return true;
    };
    for (int64_t pos = 0; pos < frames; pos += kBlock) {
        const int n = static_cast<int>(std::min<int64_t>(kBlock, frames - pos));
        const uint8_t* src[kMaxChannels] = {};
        for (int c = 0; c < channels; ++c) src[c] = reinterpret_cast<const uint8_t*>(in[c].data() + pos);
        take(swr_convert(swr, dst, static_cast<int>(room), src, n));
    }
    // Null input flushes the frames the filter still holds; calls repeat until one yields none.
    while (take(swr_convert(swr, dst, static_cast<int>(room), nullptr, 0))) {
    }
    swr_free(&swr);
    return produced;
}

// Streams planar stereo through one engine in 1024-frame blocks; returns the output frame count.
int64_t Convert(Engine e, Pair p, const std::vector<std::vector<float>>& in) {
    const int64_t frames = static_cast<int64_t>(in[0].size());
    // 12,288 frames per channel, far more than one block's output at these ratios (about 1,115
    // frames for 1,024 in at 44,100 to 48,000); the samples are discarded and only the counts are
    // kept.
    std::vector<float> out0(kBlock * 8 + 4096), out1(out0.size());
    int64_t produced = 0;
    if (e == Engine::kOurs) {
        SincResampler r(p.in, p.out, 2);
        for (int64_t pos = 0; pos < frames; pos += kBlock) {
            const int n = static_cast<int>(std::min<int64_t>(kBlock, frames - pos));
            const float* src[] = {in[0].data() + pos, in[1].data() + pos};
            float* dst[] = {out0.data(), out1.data()};
            produced += r.Process(src, n, dst);
        }
        // Flush writes the frames the filter still holds into buffers sized by TailFrames.
        std::vector<float> t0(r.TailFrames()), t1(t0.size());
        float* dst[] = {t0.data(), t1.data()};
        produced += r.Flush(dst);
        return produced;
    }
    if (e == Engine::kOursChain) {
        // A 32-bit non-integer format on both sides, so planar float goes in and out and only the
        // rate changes in this stage.
        const auto inFormat = MakeWaveFormat(p.in, 2, 32, false),
                   outFormat = MakeWaveFormat(p.out, 2, 32, false);
        int64_t pos = 0;
        auto chain = std::make_shared<KoResampler>();
        chain->SetInputFormat(inFormat);
        chain->SetOutputFormat(outFormat);
        // The stage pulls input on demand: each request gets up to n frames from `pos`, and once
        // the input is used up the buffer holds 0 frames. `pos` is captured by reference, so the
        // chain must not outlive this call.
        chain->SetSource(KoSampleSource([&](int32_t n) {
            KoSoundDataPtr b = CreateSampleBufferForFormat(n, inFormat);
            const int count = static_cast<int>(std::min<int64_t>(n, frames - pos));
            for (int c = 0; c < 2; ++c)
                std::memcpy(b->planes[c].get(), in[c].data() + pos, sizeof(float) * count);
            b->frameCount = count;
            pos += count;
            return b;
        }));
        // Reading stops at the first invalid or empty buffer, which counts as the end of the
        // output.
        for (KoSoundDataPtr b = chain->Read(kBlock); b->valid && b->frameCount > 0; b = chain->Read(kBlock))
            produced += b->frameCount;
        return produced;
    }
    if (e == Engine::kSwr) return SwrConvert(p, in, 2, out0.size(), nullptr);
    // Split (planar) float on both sides, run on one thread.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t q = soxr_quality_spec(e == Engine::kSoxrHq ? SOXR_HQ : SOXR_VHQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t s = soxr_create(p.in, p.out, 2, &error, &io, &q, &rt);
    if (!s) return 0;
    float* dst[] = {out0.data(), out1.data()};
    size_t done = 0;
    for (int64_t pos = 0; pos < frames; pos += kBlock) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(kBlock, frames - pos));
        const float* src[] = {in[0].data() + pos, in[1].data() + pos};
        size_t used = 0;
        // Each call's output overwrites out0 and out1; only its count `done` is added.
        soxr_process(s, src, n, &used, dst, out0.size(), &done);
        produced += static_cast<int64_t>(done);
    }
    // Null input tells soxr that the input has ended; calls repeat until one returns no more
    // frames.
    do {
        soxr_process(s, nullptr, 0, nullptr, dst, out0.size(), &done);
        produced += static_cast<int64_t>(done);
    } while (done > 0);
    soxr_delete(s);
    return produced;
}

// The program's conversion chain as a batch runs it into 24-bit files: float samples through the
// KoResampler stage to 24-bit integers (rounded to the nearest step) at the output rate, read back as
// floats, so that the measurements include the output's quantisation.
signalmeasure::Convert MonoChainInto24Bits(Pair p) {
    // Each call builds a fresh chain and read position, so successive test tones share no filter
    // state.
    return [p](const std::vector<float>& x) {
        const auto inFormat = MakeWaveFormat(p.in, 1, 32, false),
                   outFormat = MakeWaveFormat(p.out, 1, 24, true);
        auto chain = std::make_shared<KoResampler>();
        chain->SetInputFormat(inFormat);
        chain->SetOutputFormat(outFormat);
        size_t pos = 0;
        chain->SetSource(KoSampleSource([&](int32_t n) {
            KoSoundDataPtr b = CreateSampleBufferForFormat(n, inFormat);
            const int count = static_cast<int>(std::min<size_t>(static_cast<size_t>(n), x.size() - pos));
            std::memcpy(b->planes[0].get(), x.data() + pos, sizeof(float) * count);
            b->frameCount = count;
            pos += static_cast<size_t>(count);
            return b;
        }));
        // The stride between samples comes from the output format's bits per sample.
        const int bytes = outFormat.bitsPerSample / 8;
        std::vector<float> y;
        for (KoSoundDataPtr b = chain->Read(kBlock); b->valid && b->frameCount > 0; b = chain->Read(kBlock)) {
            const uint8_t* s = b->planes[0].get();
            for (int i = 0; i < b->frameCount; ++i, s += bytes) {
                // Little-endian samples of 24 valid bits, in 3 or 4 bytes.
                const int32_t v =
                    static_cast<int32_t>(uint32_t{s[0]} << 8 | uint32_t{s[1]} << 16 | uint32_t{s[2]} << 24) >>
                    8;
                // The three bytes fill the top of a 32-bit word, and the signed shift by 8
                // sign-extends them; 8,388,608 is 2^23, so bytes 00 00 40 give 4,194,304 and then
                // 0.5, while FF FF FF give -1 and then about -1.2e-7.
                y.push_back(static_cast<float>(v) / 8388608.0f);
            }
        }
        return y;
    };
}

// A mono converter for the quality measurements.
signalmeasure::Convert MonoConverter(Engine e, Pair p) {
    // Both of the program's engines are measured here through SincResampler itself: one Process
    // call over the whole signal, then a Flush.
    if (e == Engine::kOurs || e == Engine::kOursChain) {
        return [p](const std::vector<float>& x) {
            SincResampler r(p.in, p.out, 1);
            // The whole output is sized up front from ConvertPosition of the input length.
            std::vector<float> y(static_cast<size_t>(r.ConvertPosition(static_cast<int64_t>(x.size()))));
            const float* src[] = {x.data()};
            float* dst[] = {y.data()};
            const int n = r.Process(src, static_cast<int>(x.size()), dst);
            // Flush appends its frames after the n frames that Process wrote.
            dst[0] = y.data() + n;
            r.Flush(dst);
            return y;
        };
    }
    if (e == Engine::kSwr) {
        return [p](const std::vector<float>& x) {
            std::vector<float> y;
            // Same room as in Convert; `y` gathers the single channel's output.
            SwrConvert(p, {x}, 1, kBlock * 8 + 4096, &y);
            return y;
        };
    }
    return [e, p](const std::vector<float>& x) {
        const soxr_quality_spec_t q = soxr_quality_spec(e == Engine::kSoxrHq ? SOXR_HQ : SOXR_VHQ, 0);
        // Room for the expected output plus 64 frames, trimmed afterwards to what soxr wrote; for
        // example, 44,100 samples at 44,100 to 48,000 get 48,000 + 64 slots.
        std::vector<float> y(static_cast<size_t>(static_cast<double>(x.size()) * p.out / p.in) + 64);
        size_t done = 0;
        soxr_oneshot(p.in, p.out, 1, x.data(), x.size(), nullptr, y.data(), y.size(), &done, nullptr, &q,
                     nullptr);
        y.resize(done);
        return y;
    };
}

void PrintTable() {
    // KernelName reports which inner loop SincResampler uses, since the throughput figures depend
    // on it.
    std::printf("Sample-rate conversion, 60 s stereo float, 1024-frame blocks; inner loop: %s\n",
                SincResampler::KernelName());
    std::printf("%-13s %-26s %12s %10s %10s %10s %10s %10s\n", "pair", "converter", "Mframes/s", "x realtime",
                "THD+N 1k", "THD+N 10k", "ripple dB", "alias dB");
    for (const Pair p : kPairs) {
        const auto& in = Input(p.in);
        for (Engine e : kEngines) {
            double best = 1e9;
            // The shortest of three runs is kept, so a single slow run does not set the figure.
            for (int run = 0; run < 3; ++run) {
                const auto t0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(Convert(e, p, in));
                best = std::min(best,
                                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            // Input frames per second, and that divided by the input rate as times real time; for
            // example, 2,646,000 frames in 0.05 s give 52.9 Mframes/s and 1,200x at 44,100 Hz.
            const double fps = static_cast<double>(in[0].size()) / best;
            const std::string pair = std::to_string(p.in) + "->" + std::to_string(p.out);
            // This row measures MonoChainInto24Bits rather than MonoConverter and has no sweep, so
            // a note takes the place of the ripple and alias columns.
            if (e == Engine::kOursChain) {
                // Its quality into 24-bit integers: the converter's and the output's rounding together.
                const auto convert = MonoChainInto24Bits(p);
                std::printf("%-13s %-26s %12.1f %10.0f %10.1f %10.1f   (into 24-bit integers)\n",
                            pair.c_str(), Name(e), fps / 1e6, fps / p.in,
                            signalmeasure::ThdN(convert, p.in, p.out, 1000, 0.5),
                            signalmeasure::ThdN(convert, p.in, p.out, 10000, 0.5));
                continue;
            }
            const auto convert = MonoConverter(e, p);
            // An amplitude of 0.5 is the -6 dBFS tone.
            const double thd1 = signalmeasure::ThdN(convert, p.in, p.out, 1000, 0.5);
            const double thd10 = signalmeasure::ThdN(convert, p.in, p.out, 10000, 0.5);
            // The sweep fills the last two columns, ripple and worst alias.
            const signalmeasure::Sweep s = signalmeasure::SweepConverter(convert, p.in, p.out, 120, 0.2);
            std::printf("%-13s %-26s %12.1f %10.0f %10.1f %10.1f %10.4f %10.1f\n", pair.c_str(), Name(e),
                        fps / 1e6, fps / p.in, thd1, thd10, s.ripple_db, s.worst_alias_db);
        }
    }
    // Flushed so the table appears before the benchmark library's own output.
    std::fflush(stdout);
}

void BM_Resample(benchmark::State& state, Engine e, Pair p) {
    const auto& in = Input(p.in);
    for (auto _ : state) benchmark::DoNotOptimize(Convert(e, p, in));
    // An iteration-invariant rate multiplies the input frames by the iterations and divides by the
    // time, giving input frames per second.
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(in[0].size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
    // The table runs before the flags are parsed, so it prints whatever filter is given, and it
    // fills Input's cache for the timed runs.
    PrintTable();
    for (const Pair p : kPairs) {
        for (Engine e : kEngines) {
            const std::string name = std::string("Resample/") + std::to_string(p.in) + "->" +
                                     std::to_string(p.out) + "/" + Name(e);
            // 3 pairs by 5 engines give 15 benchmarks, each named like Resample/44100->48000/soxr
            // HQ.
            benchmark::RegisterBenchmark(name.c_str(), BM_Resample, e, p)->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
