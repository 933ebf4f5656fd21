#include "engine/dsp_kit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

struct ToIntCase {
    double value;
    DspRound round;
    int64_t u8, i16, i32;
};

TEST(DspKitTest, FloatToIntegerTruncatesOrRoundsAndSaturates) {
    const double big = 3e9;
    const ToIntCase cases[] = {
        {0.0, DspRound::kTowardZero, 0, 0, 0},
        {1.7, DspRound::kTowardZero, 1, 1, 1},
        {-1.7, DspRound::kTowardZero, 0, -1, -1},
        {1.5, DspRound::kNearest, 2, 2, 2},
        {-2.5, DspRound::kNearest, 0, -3, -3},
        {-0.5, DspRound::kNearest, 0, -1, -1},
        {0.49999, DspRound::kNearest, 0, 0, 0},
        {255.5, DspRound::kNearest, 255, 256, 256},
        {32767.5, DspRound::kNearest, 255, 32767, 32768},
        {-32768.5, DspRound::kNearest, 0, -32768, -32769},
        {255.9, DspRound::kTowardZero, 255, 255, 255},
        {256.0, DspRound::kTowardZero, 255, 256, 256},
        {32767.99, DspRound::kTowardZero, 255, 32767, 32767},
        {32768.0, DspRound::kTowardZero, 255, 32767, 32768},
        {-40000.0, DspRound::kTowardZero, 0, -32768, -40000},
        {2147483648.0, DspRound::kTowardZero, 255, 32767, 2147483647},
        {-2147483649.0, DspRound::kTowardZero, 0, -32768, -2147483647 - 1},
        {big, DspRound::kNearest, 255, 32767, 2147483647},
        {std::nan(""), DspRound::kNearest, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const double d = c.value;
        uint8_t u8;
        int16_t i16;
        int32_t i32;
        DspConvert(&d, &u8, 1, c.round);
        DspConvert(&d, &i16, 1, c.round);
        DspConvert(&d, &i32, 1, c.round);
        EXPECT_EQ(u8, c.u8);
        EXPECT_EQ(i16, c.i16);
        EXPECT_EQ(i32, c.i32);
        // The single-precision path agrees wherever the value is a float.
        const float f = static_cast<float>(c.value);
        if (static_cast<double>(f) == c.value) {
            DspConvert(&f, &i32, 1, c.round);
            EXPECT_EQ(i32, c.i32);
        }
    }
    // 2^31 as a float (the result of scaling +1.0 to 32 bits) saturates, never wraps.
    const float top = 2147483648.0f;
    int32_t out;
    DspConvert(&top, &out, 1, DspRound::kTowardZero);
    EXPECT_EQ(out, std::numeric_limits<int32_t>::max());
}

// Whole blocks (converted eight or sixteen at a time where the processor allows) give what each value
// converted alone gives, at the edges of the rounding and of both ranges included.
TEST(DspKitTest, BlocksOfFloatsConvertAsEachValueAlone) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> edges = {
        0.0f,       -0.0f,        0.5f,          -0.5f,         0.49999997f,   -0.49999997f, 1.5f,
        -2.5f,      8388607.5f,   -8388607.5f,   8388608.0f,    32767.5f,      -32768.5f,    32767.49f,
        -32768.49f, 2147483520.f, 2147483648.f,  -2147483648.f, -2147483904.f, 1e-40f,       -1e-40f,
        inf,        -inf,         std::nanf(""), 12345.678f,    -0.75f,        3e9f,         -3e9f};
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> wide(-70000.0f, 70000.0f);
    std::vector<float> block;
    for (int i = 0; i < 203; ++i) block.push_back(i % 3 == 0 ? edges[i % edges.size()] : wide(gen));
    for (DspRound round : {DspRound::kNearest, DspRound::kTowardZero}) {
        std::vector<int16_t> i16(block.size());
        std::vector<int32_t> i32(block.size());
        DspConvert(block.data(), i16.data(), static_cast<int>(block.size()), round);
        DspConvert(block.data(), i32.data(), static_cast<int>(block.size()), round);
        for (size_t i = 0; i < block.size(); ++i) {
            int16_t one16;
            int32_t one32;
            DspConvert(&block[i], &one16, 1, round);
            DspConvert(&block[i], &one32, 1, round);
            EXPECT_EQ(i16[i], one16) << block[i];
            EXPECT_EQ(i32[i], one32) << block[i];
        }
    }
}

// A conversion that scales as it goes gives, value by value, what the product rounded to a float and
// then converted alone gives: samples of full scale +-1 and beyond, the edges of the rounding, NaN.
TEST(DspKitTest, ScaledBlocksConvertAsEachScaledValueAlone) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> block = {0.0f,  -0.0f, 1.0f, -1.0f,         0.99999994f, -1.0000001f,  1.5f,
                                -2.0f, inf,   -inf, std::nanf(""), 1e-40f,      0.5f / 32768, -1.5f / 32768};
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> unit(-1.2f, 1.2f);
    while (block.size() < 211) block.push_back(unit(gen));
    const int n = static_cast<int>(block.size());
    for (float scale : {1.0f, 128.0f, 32768.0f, 8388608.0f, 2147483648.0f, 0.75f, 40000.0f}) {
        SCOPED_TRACE(scale);
        for (DspRound round : {DspRound::kNearest, DspRound::kTowardZero}) {
            std::vector<int16_t> i16(block.size());
            std::vector<int32_t> i32(block.size());
            DspConvert(block.data(), i16.data(), n, round, scale);
            DspConvert(block.data(), i32.data(), n, round, scale);
            for (int i = 0; i < n; ++i) {
                const float v = block[i] * scale;
                int16_t one16;
                int32_t one32;
                DspConvert(&v, &one16, 1, round);
                DspConvert(&v, &one32, 1, round);
                EXPECT_EQ(i16[i], one16) << block[i];
                EXPECT_EQ(i32[i], one32) << block[i];
            }
        }
    }
}

// Integers to floats times the reciprocal of full scale: full scale maps to -1.0, the largest
// value to just below 1.0 (to 1.0 where the float cannot hold the difference), and every value
// to the float nearest to value x scale.
TEST(DspKitTest, IntegersToFloatsGiveTheScaledValues) {
    struct Case {
        int32_t value;
        float scale;
        float expected;
    };
    const Case cases[] = {
        {-128, 1.0f / 128, -1.0f},
        {127, 1.0f / 128, 0.9921875f},
        {1, 1.0f / 128, 0.0078125f},
        {0, 1.0f / 128, 0.0f},
        {-32768, 1.0f / 32768, -1.0f},
        {32767, 1.0f / 32768, 0.999969482421875f},
        {-1, 1.0f / 32768, -3.0517578125e-05f},
        {-8388608, 1.0f / 8388608, -1.0f},
        {8388607, 1.0f / 8388608, 0.99999988079071044921875f},
        {-2147483647 - 1, 1.0f / 2147483648.0f, -1.0f},
        {2147483647, 1.0f / 2147483648.0f, 1.0f},
        {1, 1.0f / 2147483648.0f, 4.656612873077392578125e-10f},
        {16777215, 3.0f, 50331644.0f},  // 50331645 lies nearer to ...44 than to ...48
        {-5, 3.0f, -15.0f},
    };
    for (const Case& c : cases) {
        float f = -99.0f;
        if (c.value >= -128 && c.value <= 127) {
            const auto v = static_cast<int8_t>(c.value);
            DspConvert(&v, &f, 1, c.scale);
            EXPECT_EQ(f, c.expected) << "8-bit " << c.value;
        }
        if (c.value >= -32768 && c.value <= 32767) {
            const auto v = static_cast<int16_t>(c.value);
            DspConvert(&v, &f, 1, c.scale);
            EXPECT_EQ(f, c.expected) << "16-bit " << c.value;
        }
        DspConvert(&c.value, &f, 1, c.scale);
        EXPECT_EQ(f, c.expected) << "32-bit " << c.value;
    }
    // A block of any values gives the same, value by value: the exact product (a double holds
    // it) rounded once to a float.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min());
    std::vector<int32_t> ints(257);
    for (int32_t& v : ints) v = any(gen);
    std::vector<int16_t> s16(ints.size());
    std::vector<int8_t> s8(ints.size());
    for (size_t i = 0; i < ints.size(); ++i) {
        s16[i] = static_cast<int16_t>(ints[i]);
        s8[i] = static_cast<int8_t>(ints[i]);
    }
    const int n = static_cast<int>(ints.size());
    for (const float scale : {1.0f / 128, 1.0f / 32768, 1.0f / 8388608, 1.0f / 2147483648.0f}) {
        std::vector<float> f32(ints.size()), f16(ints.size()), f8(ints.size());
        DspConvert(ints.data(), f32.data(), n, scale);
        DspConvert(s16.data(), f16.data(), n, scale);
        DspConvert(s8.data(), f8.data(), n, scale);
        for (size_t i = 0; i < ints.size(); ++i) {
            EXPECT_EQ(f32[i], static_cast<float>(double(ints[i]) * scale)) << ints[i];
            EXPECT_EQ(f16[i], static_cast<float>(double(s16[i]) * scale)) << s16[i];
            EXPECT_EQ(f8[i], static_cast<float>(double(s8[i]) * scale)) << int{s8[i]};
        }
    }
}

// Division by a constant gives the quotients of one by one, by powers of two (which the kit multiplies
// by the reciprocal) as by other numbers, down to subnormal results.
TEST(DspKitTest, DivisionByAConstantGivesTheQuotients) {
    std::vector<float> values = {
        0.0f,   -0.0f,   1.0f,     -32768.0f, 32767.0f,
        1e-38f, -3e-39f, 1.5e-45f, 3.4e38f,   std::numeric_limits<float>::infinity()};
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> d(-1e6f, 1e6f);
    for (int i = 0; i < 100; ++i) values.push_back(d(gen));
    for (float c : {32768.0f, 2147483648.0f, 0.5f, 1.0f, 3.0f, -128.0f, 1e-30f, 8388608.0f}) {
        std::vector<float> got = values;
        DspDivC(got.data(), static_cast<int>(got.size()), c);
        for (size_t i = 0; i < values.size(); ++i) {
            const float want = values[i] / c;
            EXPECT_EQ(std::memcmp(&got[i], &want, sizeof want), 0) << values[i] << " / " << c;
        }
    }
}

TEST(DspKitTest, IntegerToFloatAndBlockArithmetic) {
    const int16_t s16[] = {-32768, 0, 32767};
    float f[3];
    DspConvert(s16, f, 3);
    EXPECT_EQ(f[0], -32768.0f);
    EXPECT_EQ(f[2], 32767.0f);
    DspDivC(f, 3, 32768.0f);
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[2], 0.999969482421875f);
    DspMulC(f, 3, 2.0f);
    DspAddC(f, 3, 1.0f);
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[1], 1.0f);
    const float add[] = {1.0f, 2.0f, 3.0f};
    DspAdd(add, f, 3);
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[1], 3.0f);
    // Integers above 24 bits round to the nearest float.
    const int32_t big[] = {16777217};
    DspConvert(big, f, 1);
    EXPECT_EQ(f[0], 16777216.0f);
}

TEST(DspKitTest, BiquadMatchesTheDifferenceEquationAcrossBlocks) {
    const double b0 = 0.2, b1 = 0.4, b2 = 0.2, a1 = -0.5, a2 = 0.3;
    std::vector<float> x(100);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.3 * i) + (i == 7 ? 1.0f : 0.0f);
    // Reference: y[i] = b0 x[i] + b1 x[i-1] + b2 x[i-2] - a1 y[i-1] - a2 y[i-2].
    std::vector<double> ref(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double x1 = i > 0 ? x[i - 1] : 0, x2 = i > 1 ? x[i - 2] : 0;
        const double y1 = i > 0 ? ref[i - 1] : 0, y2 = i > 1 ? ref[i - 2] : 0;
        ref[i] = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    }
    DspBiquad q;
    q.Init(2 * b0, 2 * b1, 2 * b2, 2.0, 2 * a1, 2 * a2);  // normalised by a0
    std::vector<float> y = x;
    q.Filter(y.data(), 33);  // the state carries across block boundaries
    q.Filter(y.data() + 33, 67);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], ref[i], 1e-6) << i;
    q.Reset();
    std::vector<float> again = x;
    q.Filter(again.data(), 100);
    EXPECT_EQ(again, y);
}

int BitReverse(int x, int bits) {
    int r = 0;
    for (int i = 0; i < bits; ++i, x >>= 1) r = (r << 1) | (x & 1);
    return r;
}

TEST(DspKitTest, FftMatchesTheDftInItsOrder) {
    // Even and odd powers of two (radix-4 passes only, or one radix-2 pass first), on the array itself
    // below 256 (bit-reversed order) and in four steps from 256 on.
    for (int n : {2, 4, 8, 16, 32, 64, 128, 256, 512, 2048, 4096}) {
        SCOPED_TRACE(n);
        const int bits = std::countr_zero(static_cast<unsigned>(n));
        std::mt19937 gen(n);
        std::uniform_real_distribution<float> d(-1, 1);
        std::vector<float> re(n), im(n);
        for (int i = 0; i < n; ++i) {
            re[i] = d(gen);
            im[i] = d(gen);
        }
        const auto re0 = re, im0 = im;
        DspFft fft(n);
        fft.Forward(re.data(), im.data());
        for (int k = 0; k < n; ++k) {
            std::complex<double> want = 0;
            for (int t = 0; t < n; ++t)
                want += std::complex<double>(re0[t], im0[t]) * std::polar(1.0, -2.0 * M_PI * k * t / n);
            const int p = fft.Place(k);
            if (n < 256) {
                EXPECT_EQ(p, BitReverse(k, bits));
            }
            EXPECT_NEAR(re[p], want.real(), 1e-5 * n) << k;
            EXPECT_NEAR(im[p], want.imag(), 1e-5 * n) << k;
        }
        fft.Inverse(re.data(), im.data());
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(re[i] / n, re0[i], 1e-6);
            EXPECT_NEAR(im[i] / n, im0[i], 1e-6);
        }
    }
    EXPECT_THROW(DspFft(12), std::invalid_argument);
}

}  // namespace
