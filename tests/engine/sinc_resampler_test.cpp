#include "engine/sinc_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "tests/engine/signal_measure.h"

namespace {

using Planes = std::vector<std::vector<float>>;

// Runs a whole stream through a converter in blocks of the sizes `blocks` yields (cycled).
Planes Stream(SincResampler& r, const Planes& in, const std::vector<int>& blocks) {
    const int channels = static_cast<int>(in.size());
    const int64_t frames = static_cast<int64_t>(in[0].size());
    Planes out(channels);
    int64_t pos = 0;
    size_t b = 0;
    auto take = [&](int64_t count, auto&& produce) {
        std::vector<float*> dst(channels);
        for (int c = 0; c < channels; ++c) {
            out[c].resize(out[c].size() + static_cast<size_t>(count));
            dst[c] = out[c].data() + out[c].size() - count;
        }
        EXPECT_EQ(produce(dst.data()), count);
    };
    while (pos < frames) {
        const int n = static_cast<int>(std::min<int64_t>(blocks[b++ % blocks.size()], frames - pos));
        std::vector<const float*> src(channels);
        for (int c = 0; c < channels; ++c) src[c] = in[c].data() + pos;
        take(r.OutputFor(n), [&](float* const* dst) { return r.Process(src.data(), n, dst); });
        pos += n;
    }
    take(r.TailFrames(), [&](float* const* dst) { return r.Flush(dst); });
    return out;
}

Planes Noise(int channels, int64_t frames, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    Planes p(channels, std::vector<float>(static_cast<size_t>(frames)));
    for (auto& c : p)
        for (auto& v : c) v = d(gen);
    return p;
}

// One converter (its table built once), reset for every signal.
signalmeasure::Convert Mono(uint32_t in, uint32_t out) {
    auto r = std::make_shared<SincResampler>(in, out, 1);
    return [r](const std::vector<float>& x) {
        r->Reset();
        return Stream(*r, Planes{x}, {4096})[0];
    };
}

TEST(SincResamplerTest, ExactRatioAndFrameCounts) {
    struct Case {
        uint32_t in, out;
        int64_t l, m;
    };
    const Case cases[] = {
        {44100, 48000, 160, 147}, {48000, 44100, 147, 160}, {192000, 8000, 1, 24},
        {8000, 192000, 24, 1},    {44100, 44150, 883, 882}, {11025, 48000, 640, 147},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        SincResampler r(c.in, c.out, 2);
        EXPECT_EQ(r.L(), c.l);
        EXPECT_EQ(r.M(), c.m);
        for (int64_t frames :
             {int64_t{0}, int64_t{1}, int64_t{7}, int64_t{1000}, int64_t{12345}, int64_t{c.in}}) {
            SincResampler s(c.in, c.out, 2);
            const Planes out = Stream(s, Noise(2, frames, 1), {1024});
            // round(N * out / in), half away from zero, computed exactly.
            const int64_t want = (frames * c.out * 2 + c.in) / (2 * int64_t{c.in});
            EXPECT_EQ(static_cast<int64_t>(out[0].size()), want) << frames;
            EXPECT_EQ(s.ConvertPosition(frames), want);
            EXPECT_EQ(s.TailFrames(), 0);
        }
    }
    // One second at 192 kHz is 8000 frames at 8 kHz, not the 8347.83 of an approximate ratio.
    EXPECT_EQ(SincResampler::OutputLength(192000, 1, 24), 8000);
    EXPECT_EQ(SincResampler::OutputLength(int64_t{1} << 50, 160, 147), 1225469286359319);
}

TEST(SincResamplerTest, OutputDoesNotDependOnBlockSizes) {
    struct Case {
        uint32_t in, out;
        int channels;
    };
    // Stereo pairs and an odd channel (the two inner loops), an interpolated table (44101 -> 48000),
    // large ratios both ways, and rates close together.
    const Case cases[] = {{44100, 48000, 3}, {48000, 44100, 2}, {44101, 48000, 1},
                          {192000, 8000, 2}, {8000, 96000, 1},  {44100, 44150, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        const Planes in = Noise(c.channels, 30011, 7);
        SincResampler whole(c.in, c.out, c.channels);
        const Planes reference = Stream(whole, in, {1 << 20});
        for (bool vector : {false, true}) {
            // The portable and the vector inner loops give the same samples.
            SincResampler::AllowVectorExtensions(vector);
            for (const std::vector<int>& blocks :
                 {std::vector<int>{1}, {1024}, {3, 1000, 17, 4096, 1, 255}}) {
                SincResampler split(c.in, c.out, c.channels);
                const Planes out = Stream(split, in, blocks);
                ASSERT_EQ(out.size(), reference.size());
                for (int ch = 0; ch < c.channels; ++ch)
                    EXPECT_TRUE(out[ch] == reference[ch])
                        << "channel " << ch << ", " << SincResampler::KernelName();
            }
        }
        SincResampler::AllowVectorExtensions(true);
    }
}

TEST(SincResamplerTest, OutputStartsAtInputTimeZero) {
    // A low tone through the linear-phase filter comes out at the exact times j * in / out, with no
    // delay: each output frame matches the tone evaluated there, from the first frame on (the tone is
    // a cosine started long before the stream, here a sine whose start is smooth enough).
    for (auto [in, out] : {std::pair{44100u, 48000u}, {48000u, 44100u}, {96000u, 44100u}, {8000u, 44100u}}) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
        const double f = 200.0;
        const auto x = signalmeasure::Tone(f, in, 0.5, in / 2);
        const auto y = Mono(in, out)(x);
        double worst = 0;
        for (size_t j = out / 20; j < y.size() - out / 20; ++j)
            worst = std::max(worst, std::fabs(y[j] - 0.5 * std::sin(2 * M_PI * f * j / out)));
        EXPECT_LT(worst, 2e-6);
    }
    // An impulse lands centred on its own time, and the response is symmetric (linear phase).
    std::vector<float> impulse(4000, 0.0f);
    impulse[1000] = 1.0f;
    const auto y = Mono(48000, 96000)(impulse);
    ASSERT_EQ(y.size(), 8000u);
    EXPECT_EQ(std::max_element(y.begin(), y.end()) - y.begin(), 2000);
    for (int d = 1; d < 300; ++d) EXPECT_NEAR(y[2000 + d], y[2000 - d], 1e-7) << d;
}

TEST(SincResamplerTest, PassBandStopBandAndDistortion) {
    using namespace signalmeasure;
    struct Case {
        uint32_t in, out;
    };
    for (const Case c : {Case{44100, 48000}, Case{48000, 44100}, Case{96000, 44100}, Case{44101, 48000}}) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        const auto convert = Mono(c.in, c.out);
        // -6 dBFS at 1 kHz: THD+N well below -110 dB.
        EXPECT_LT(ThdN(convert, c.in, c.out, 1000, 0.5, 0.5), -110.0);
        // Flat within 0.1 dB to 90 % of the lower Nyquist frequency; every alias or image of a tone
        // anywhere up to the input's Nyquist frequency at least 120 dB down.
        const Sweep s = SweepConverter(convert, c.in, c.out, 24, 0.15);
        EXPECT_LT(s.ripple_db, 0.1);
        EXPECT_LT(s.worst_alias_db, -120.0);
    }
}

TEST(SincResamplerTest, StopBandEdgeIsAttenuated) {
    // Just beyond the output's Nyquist frequency, where a short filter leaks most.
    using namespace signalmeasure;
    const auto convert = Mono(48000, 44100);
    for (double f : {22100.0, 22300.0, 23000.0}) {
        const auto y = convert(Tone(f, 48000, 0.5, 9600));
        double e = 0;
        for (size_t j = 2000; j < y.size() - 2000; ++j) e += double{y[j]} * y[j];
        EXPECT_LT(Db(e / (y.size() - 4000) / 0.125), -120.0) << f;
    }
}

TEST(SincResamplerTest, FlushEndsTheStream) {
    SincResampler r(8000, 192000, 1);
    const float one = 0.25f;
    const float* in[] = {&one};
    std::vector<float> out(64, -1.0f);
    float* dst[] = {out.data()};
    EXPECT_EQ(r.Process(in, 1, dst), 0);  // the window is not complete yet
    EXPECT_EQ(r.TailFrames(), 24);
    EXPECT_EQ(r.Flush(dst), 24);
    EXPECT_EQ(r.Flush(dst), 0);
    EXPECT_EQ(r.Process(in, 1, dst), 0);
    // Output frame 0 lies at input frame 0's time: the peak of the response.
    EXPECT_EQ(std::max_element(out.begin(), out.begin() + 24) - out.begin(), 0);
    EXPECT_GT(out[0], 0.2f);
    r.Reset();
    EXPECT_GT(r.OutputFor(100000), 0);
}

}  // namespace
