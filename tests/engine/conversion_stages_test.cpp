#include "engine/conversion_stages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/iir_low_pass.h"
#include "engine/ko_resampler.h"
#include "tests/engine/stage_fixtures.h"

namespace {

using namespace stagefixtures;

// A block of the format holding the given raw integers (or floats) in every channel.
KoSoundDataPtr Block(const WAVEFORMATEXTENSIBLE& f, const std::vector<std::vector<double>>& planes,
                     bool raw) {
    KoSoundDataPtr b = CreateSampleBufferForFormat(static_cast<int32_t>(planes[0].size()), f);
    b->frameCount = static_cast<int32_t>(planes[0].size());
    for (int c = 0; c < f.channels; ++c)
        for (size_t i = 0; i < planes[c].size(); ++i) {
            if (raw && !IsFloatFormat(f))
                SetRawInt(*b, f, c, static_cast<int64_t>(i), static_cast<int64_t>(planes[c][i]));
            else
                SetSample(*b, f, c, static_cast<int64_t>(i), planes[c][i]);
        }
    return b;
}

// One block through a stage set up between two formats.
template <typename Stage>
KoSoundDataPtr Through(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out,
                       KoSoundDataPtr block) {
    auto stage = std::make_shared<Stage>();
    EXPECT_TRUE(stage->SetInputFormat(in));
    EXPECT_TRUE(stage->SetOutputFormat(out));
    stage->SetSource(std::make_shared<BlockSource>(in, block));
    return stage->Read(static_cast<int32_t>(block->frameCount));
}

std::vector<int64_t> Raw(const KoSoundData& b, const WAVEFORMATEXTENSIBLE& f, int c) {
    std::vector<int64_t> v;
    for (int i = 0; i < b.frameCount; ++i) v.push_back(RawInt(b, f, c, i));
    return v;
}

std::vector<double> Floats(const KoSoundData& b, const WAVEFORMATEXTENSIBLE& f, int c) {
    std::vector<double> v;
    for (int i = 0; i < b.frameCount; ++i) v.push_back(Sample(b, f, c, i));
    return v;
}

TEST(ToFloatTest, FullScaleMapsToPlusMinusOne) {
    const auto f16 = Format(44100, 1, 16, true), f8 = Format(44100, 1, 8, true);
    const auto fl = Format(44100, 1, 32, false);
    auto out = Through<ToFloat>(f16, fl, Block(f16, {{32767, -32768, 0}}, true));
    EXPECT_EQ(Floats(*out, fl, 0), (std::vector<double>{0.999969482421875, -1.0, 0.0}));
    auto src = Block(f8, {{0, 128, 255}}, true);
    out = Through<ToFloat>(f8, fl, src);
    EXPECT_EQ(Floats(*out, fl, 0), (std::vector<double>{-1.0, 0.0, 0.9921875}));
    // The 8-bit source plane was made signed in place.
    EXPECT_EQ(Raw(*src, f8, 0), (std::vector<int64_t>{128, 0, 127}));
    // Packed 24-bit and 24-in-32 both scale by 2^23.
    for (uint16_t container : {24, 32}) {
        const auto f24 = Format(44100, 1, 24, true, container);
        out = Through<ToFloat>(f24, fl, Block(f24, {{8388607, -8388608, -1}}, true));
        EXPECT_EQ(Floats(*out, fl, 0), (std::vector<double>{8388607 / 8388608.0, -1.0, -1 / 8388608.0}));
    }
    // Double output and float width changes.
    const auto dbl = Format(44100, 1, 64, false);
    out = Through<ToFloat>(f16, dbl, Block(f16, {{16384}}, true));
    EXPECT_EQ(Floats(*out, dbl, 0), std::vector<double>{0.5});
    out = Through<ToFloat>(dbl, fl, Block(dbl, {{0.25}}, false));
    EXPECT_EQ(Floats(*out, fl, 0), std::vector<double>{0.25});
}

TEST(FromFloatTest, RoundsToNearestAndSaturatesToTheValidBits) {
    struct Case {
        uint16_t valid, container;
        std::vector<double> in;
        std::vector<int64_t> raw;
    };
    const double q16 = 1 / 32768.0, q24 = 1 / 8388608.0, q8 = 1 / 128.0;
    // Full scale, beyond it, half steps (away from zero on both sides), just below and above halves.
    const Case cases[] = {
        {16,
         16,
         {1.0, -1.0, 0.99999, -0.00002, 2.0, -7.0, 0.5 * q16, -0.5 * q16, 1.4 * q16, -1.6 * q16,
          32766.5 * q16, -32767.5 * q16, -32768.5 * q16},
         {32767, -32768, 32767, -1, 32767, -32768, 1, -1, 1, -2, 32767, -32768, -32768}},
        {24,
         24,
         {1.0, -1.0, 1.5, 0.5, 0.5 * q24, -0.5 * q24, -2.5 * q24, 0.25 * q24},
         {8388607, -8388608, 8388607, 4194304, 1, -1, -3, 0}},
        // 24 valid bits in a 32-bit container stay within 24 bits (no wrap-around when packed to 3 bytes).
        {24,
         32,
         {1.0, -1.0, 1.5, -3.0, -1.5 * q24, 8388606.5 * q24},
         {8388607, -8388608, 8388607, -8388608, -2, 8388607}},
        {8,
         8,
         {-1.0, 0.0, 1.0, 0.5, -2.0, 0.5 * q8, -0.5 * q8, -0.4 * q8, 126.5 * q8},
         {0, 128, 255, 192, 0, 129, 127, 128, 255}},
        {32, 32, {0.5, -0.5, 1.0, -1.0}, {1073741824, -1073741824, 2147483647, -2147483648LL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valid * 100 + c.container);
        for (uint16_t fbits : {32, 64}) {
            const auto fl = Format(8000, 1, fbits, false);
            const auto fi = Format(8000, 1, c.valid, true, c.container);
            auto out = Through<FromFloat>(fl, fi, Block(fl, {c.in}, false));
            ASSERT_TRUE(out->valid);
            EXPECT_EQ(Raw(*out, fi, 0), c.raw);
        }
    }
}

TEST(BpsConvertTest, ShiftsByTheDifferenceOfValidBitsAndRoundsFewerBits) {
    struct Case {
        uint16_t inValid, inContainer, outValid, outContainer;
        std::vector<int64_t> in, out;
    };
    const Case cases[] = {
        {16, 16, 24, 32, {32767, -32768, 1}, {8388352, -8388608, 256}},
        {16, 16, 24, 24, {32767, -1}, {8388352, -256}},
        // Fewer bits: to the nearest step, halves (128 of 256) away from zero, the top clipped.
        {24,
         32,
         16,
         16,
         {-1, 255, 256, 8388607, 127, 128, -128, -129, -8388608, 384, -384, 8388480},
         {0, 1, 1, 32767, 0, 1, -1, -1, -32768, 2, -2, 32767}},
        {24, 24, 16, 16, {8388607, -8388608, 128, -128, -127}, {32767, -32768, 1, -1, 0}},
        {8, 8, 16, 16, {128, 255, 0}, {0, 32512, -32768}},
        {16,
         16,
         8,
         8,
         {0, 32767, -32768, 127, 128, -128, -129, 32639},
         {128, 255, 0, 128, 129, 127, 127, 255}},
        // Only the container differs: packed 24-bit to the 24-in-32 form and back.
        {24, 24, 24, 32, {-8388608, 8388607, -5}, {-8388608, 8388607, -5}},
        {24, 32, 24, 24, {-8388608, 8388607, -5}, {-8388608, 8388607, -5}},
    };
    for (const auto& c : cases) {
        const auto in = Format(48000, 2, c.inValid, true, c.inContainer);
        const auto out = Format(48000, 2, c.outValid, true, c.outContainer);
        std::vector<double> v(c.in.begin(), c.in.end());
        auto block = Through<BpsConvert>(in, out, Block(in, {v, v}, true));
        ASSERT_TRUE(block->valid);
        EXPECT_EQ(Raw(*block, out, 0), c.out);
        EXPECT_EQ(Raw(*block, out, 1), c.out);
    }
}

TEST(ChannelRecountTest, RecountTable) {
    struct Case {
        int in, out;
        bool accepted;
    };
    const Case cases[] = {{1, 2, true}, {2, 1, true}, {6, 2, false}, {2, 6, false}, {8, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        const auto in = Format(44100, c.in, 16, true), out = Format(44100, c.out, 16, true);
        // The second format call refuses a pair that is not mono/stereo, on the stage and on the chain.
        ChannelRecount stage;
        ASSERT_TRUE(stage.SetInputFormat(in));
        EXPECT_EQ(stage.SetOutputFormat(out), c.accepted);
        KoResampler chain;
        ASSERT_TRUE(chain.SetOutputFormat(out));
        EXPECT_EQ(chain.SetInputFormat(in), c.accepted);
        if (!c.accepted) continue;
        std::vector<std::vector<double>> planes(c.in);
        for (int ch = 0; ch < c.in; ++ch) planes[ch] = {1000.0 * (ch + 1), -3, 3, -32768, 32767};
        auto block = Through<ChannelRecount>(in, out, Block(in, planes, true));
        ASSERT_EQ(block->frameCount, 5);
        if (c.out == 2) {
            EXPECT_EQ(Raw(*block, out, 0), (std::vector<int64_t>{1000, -3, 3, -32768, 32767}));
            EXPECT_EQ(Raw(*block, out, 1), Raw(*block, out, 0));
        } else {
            EXPECT_EQ(Raw(*block, out, 0), (std::vector<int64_t>{1500, -3, 3, -32768, 32767}));
        }
    }
}

TEST(ChannelRecountTest, StereoToMonoInEveryLayout) {
    struct Case {
        uint16_t valid, container;
        bool integer;
        double left, right;
        double mono;  // raw integer or float value
    };
    const Case cases[] = {
        {8, 8, true, 255, 254, 254},
        {16, 16, true, 3, 4, 3},
        {16, 16, true, -3, -4, -3},
        {24, 32, true, -8388608, -8388607, -8388607},
        {24, 24, true, 8388607, 8388606, 8388606},
        {32, 32, true, 2147483647, 2147483647, 2147483647},
        {32, 32, false, 0.75, -0.25, 0.25},
        {64, 64, false, 0.5, 0.25, 0.375},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valid * 100 + c.container);
        const auto in = Format(22050, 2, c.valid, c.integer, c.container);
        const auto out = Format(22050, 1, c.valid, c.integer, c.container);
        auto block = Through<ChannelRecount>(in, out, Block(in, {{c.left}, {c.right}}, true));
        const double got =
            c.integer ? static_cast<double>(RawInt(*block, out, 0, 0)) : Sample(*block, out, 0, 0);
        EXPECT_EQ(got, c.mono);
    }
}

TEST(ConversionStagesTest, IntegerFloatRoundTrips) {
    // Every 8- and 16-bit value, and 24-bit values across the range, survive integer -> float -> integer.
    struct Case {
        uint16_t valid, container;
        int64_t lo, hi, step;
    };
    const Case cases[] = {
        {8, 8, 0, 255, 1},
        {16, 16, -32768, 32767, 1},
        {24, 32, -8388608, 8388607, 997},
        {24, 24, -8388608, 8388607, 1009},
        {32, 32, -2147483648LL, 2147483647LL - 255, 256 * 8191},  // values within float precision
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valid * 100 + c.container);
        const auto fi = Format(32000, 1, c.valid, true, c.container);
        std::vector<double> values;
        for (int64_t v = c.lo; v <= c.hi; v += c.step) values.push_back(static_cast<double>(v));
        values.push_back(static_cast<double>(c.hi));
        for (uint16_t fbits : {32, 64}) {
            const auto fl = Format(32000, 1, fbits, false);
            auto asFloat = Through<ToFloat>(fi, fl, Block(fi, {values}, true));
            auto back = Through<FromFloat>(fl, fi, asFloat);
            std::vector<int64_t> want(values.begin(), values.end());
            EXPECT_EQ(Raw(*back, fi, 0), want);
        }
    }
    // Float -> 16-bit -> float stays within half a step of the value (rounding to nearest).
    const auto fl = Format(32000, 1, 32, false), f16 = Format(32000, 1, 16, true);
    std::vector<double> values;
    for (int i = -1000; i <= 1000; ++i) values.push_back(i / 1000.5);
    auto back = Through<ToFloat>(f16, fl, Through<FromFloat>(fl, f16, Block(fl, {values}, false)));
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_LE(std::fabs(Sample(*back, fl, 0, i) - values[i]), 0.5 / 32768.0);
}

TEST(ConversionStagesTest, InvalidAndUnchangedBlocksPassThrough) {
    const auto f16 = Format(44100, 2, 16, true), fl = Format(44100, 2, 32, false);
    auto bad = Block(f16, {{1, 2}, {3, 4}}, true);
    bad->valid = false;
    EXPECT_EQ(Through<ToFloat>(f16, fl, bad), bad);
    EXPECT_EQ(Through<BpsConvert>(f16, f16, Block(f16, {{1}, {2}}, true))->frameCount, 1);
    // A float block given to ToFloat for a float output is handed on as it is.
    auto floats = Block(fl, {{0.5}, {0.25}}, false);
    EXPECT_EQ(Through<ToFloat>(fl, fl, floats), floats);
    // Flags travel: the discontinuity of the source block reaches the new block.
    auto jump = Block(f16, {{1}, {2}}, true);
    jump->discontinuity = true;
    EXPECT_TRUE(Through<ToFloat>(f16, fl, jump)->discontinuity);
    // A stage with one format only is not ready: an empty invalid block.
    FromFloat lonely;
    lonely.SetInputFormat(fl);
    EXPECT_FALSE(lonely.Read(16)->valid);
    // Rates or valid bits that differ are refused by the channel stage.
    ChannelRecount recount;
    ASSERT_TRUE(recount.SetInputFormat(f16));
    EXPECT_FALSE(recount.SetOutputFormat(Format(48000, 1, 16, true)));
    EXPECT_FALSE(recount.SetOutputFormat(Format(44100, 1, 24, true)));
}

TEST(IirLowPassTest, DesignFormatsAndFiltering) {
    const auto k = IirLowPass::Design(21000, 1631700);
    const float c = 1.0f / std::tan(21000 * 3.1415927f / 1631700);
    EXPECT_NEAR(c, 24.72, 0.01);
    EXPECT_NEAR(k[0], 1.0f / (std::sqrt(2.0f) * c + 1 + c * c), 1e-9);
    EXPECT_NEAR((k[0] + k[1] + k[2]) / (k[3] + k[4] + k[5]), 1.0, 1e-4);  // unit gain at DC

    IirLowPass lp;
    EXPECT_FALSE(lp.SetOutputFormat(Format(48000, 2, 16, true)));  // float only
    EXPECT_FALSE(lp.IsReady());
    EXPECT_TRUE(lp.SetOutputFormat(Format(1631700, 2, 32, false)));  // above the file rates is fine
    EXPECT_FALSE(lp.IsReady());                                      // no cutoff yet
    lp.SetCutoff(1000, true);
    EXPECT_TRUE(lp.IsReady());
    ASSERT_NE(lp.State(1), nullptr);
    EXPECT_EQ(lp.State(2), nullptr);

    // DC passes, a tone far above the cutoff is removed; the state runs across blocks.
    const auto fmt = Format(48000, 2, 32, false);
    IirLowPass filter;
    filter.SetCutoff(1000, false);
    ASSERT_TRUE(filter.SetOutputFormat(fmt));
    filter.SetSource(std::make_shared<GeneratorSource>(
        fmt, 48000,
        [](int ch, int64_t i) { return ch == 0 ? 0.5 : 0.5 * std::sin(2 * M_PI * 15000.0 * i / 48000); },
        std::vector<int>{700}));
    double dc = 0, tone = 0;
    int64_t pos = 0;
    for (KoSoundDataPtr b = filter.Read(1024); b->frameCount > 0; b = filter.Read(1024)) {
        for (int i = 0; i < b->frameCount; ++i, ++pos) {
            if (pos < 24000) continue;
            dc = std::max(dc, std::fabs(Sample(*b, fmt, 0, i) - 0.5));
            tone = std::max(tone, std::fabs(Sample(*b, fmt, 1, i)));
        }
    }
    EXPECT_EQ(pos, 48000);
    EXPECT_LT(dc, 1e-5);
    EXPECT_LT(tone, 0.5 * 0.01);  // second order: about -47 dB at 15 times the cutoff
}

}  // namespace
