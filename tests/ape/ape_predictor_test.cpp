#include "ape/ape_predictor.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Three values through an order-16 filter (shift 11), worked by hand: the second value's
// delta (-32 with the current rule, -4 with the rule below version 3980) becomes the
// weight of the newest input, which predicts the third value: 32 x 3000 / 2048 = 47,
// 4 x 3000 / 2048 = 6.
TEST(SignLmsFilter, AdaptsItsNewestWeightByTheDeltaRuleOfTheVersion) {
    struct Row {
        int version;
        std::vector<int32_t> residuals;
        std::vector<int32_t> values;
    };
    const Row rows[] = {
        {3990, {1000, 3000, 0}, {1000, 3000, 47}},
        {3970, {1000, 3000, 0}, {1000, 3000, 6}},
        {3990, {-1000, -3000, 0}, {-1000, -3000, -47}},
    };
    for (const Row& r : rows) {
        SignLmsFilter decoder(16, 11, r.version);
        decoder.Flush();
        for (size_t i = 0; i < r.values.size(); ++i)
            EXPECT_EQ(decoder.Decode(r.residuals[i]), r.values[i]) << r.version << " step " << i;
    }
    SignLmsFilter encoder(16, 11, 3990);
    encoder.Flush();
    EXPECT_EQ(encoder.Encode(1000), 1000);
    EXPECT_EQ(encoder.Encode(3000), 3000);
    EXPECT_EQ(encoder.Encode(47), 0);
}

TEST(SignLmsFilter, ComputesTheResidualFromTheUnsaturatedValue) {
    SignLmsFilter encoder(16, 11, 3990), decoder(16, 11, 3990);
    encoder.Flush();
    decoder.Flush();
    EXPECT_EQ(Saturate16(40000), 32767);
    EXPECT_EQ(Saturate16(-40000), -32768);
    EXPECT_EQ(encoder.Encode(40000), 40000);
    EXPECT_EQ(decoder.Decode(40000), 40000);
}

// Values far beyond 16 bits saturate the inputs and grow the weights until the dot
// products wrap: the vector and plain kernels must agree, and the decoder must invert
// the encoder exactly.
TEST(SignLmsFilter, AllKernelsAgreeAndDecodingInvertsEncoding) {
    using K = SignLmsFilter::Kernels;
    const std::pair<int, int> filters[] = {{16, 11}, {32, 10}, {64, 11}, {256, 13}, {1280, 15}};
    for (auto [order, shift] : filters) {
        std::mt19937 rng{static_cast<uint32_t>(order)};
        SignLmsFilter plain(order, shift, 3990), sse2(order, shift, 3990), avx2(order, shift, 3990);
        SignLmsFilter decoders[] = {{order, shift, 3990}, {order, shift, 3990}, {order, shift, 3990}};
        ASSERT_TRUE(plain.UseKernels(K::Plain));
        ASSERT_TRUE(decoders[0].UseKernels(K::Plain));
        const bool haveSse2 = sse2.UseKernels(K::Sse2) && decoders[1].UseKernels(K::Sse2);
        const bool haveAvx2 = avx2.UseKernels(K::Avx2) && decoders[2].UseKernels(K::Avx2);
        for (SignLmsFilter* f : {&plain, &sse2, &avx2, &decoders[0], &decoders[1], &decoders[2]}) f->Flush();
        for (int i = 0; i < 20000; ++i) {
            // A loud square wave with noise on top drives the weights up.
            const int32_t value = ((i / 7) % 2 ? 1 : -1) * (1 << 22) + int32_t(rng() % 200001) - 100000;
            const int32_t residual = plain.Encode(value);
            if (haveSse2) {
                ASSERT_EQ(sse2.Encode(value), residual) << order << " step " << i;
            }
            if (haveAvx2) {
                ASSERT_EQ(avx2.Encode(value), residual) << order << " step " << i;
            }
            ASSERT_EQ(decoders[0].Decode(residual), value) << order << " step " << i;
            if (haveSse2) {
                ASSERT_EQ(decoders[1].Decode(residual), value) << order << " step " << i;
            }
            if (haveAvx2) {
                ASSERT_EQ(decoders[2].Decode(residual), value) << order << " step " << i;
            }
        }
    }
}

// Decoding a run of values at once (the decoder's fast path, which keeps orders 16 to 64
// in registers) gives what decoding them one by one gives, with every kernel and both delta
// rules, across the window's wrap-around.
TEST(SignLmsFilter, DecodingARunEqualsDecodingValueByValue) {
    using K = SignLmsFilter::Kernels;
    for (auto [order, shift] : {std::pair{16, 11}, std::pair{32, 10}, std::pair{64, 11}, std::pair{256, 13}})
        for (int version : {3970, 3990})
            for (K kernels : {K::Plain, K::Sse2, K::Avx2}) {
                SignLmsFilter one(order, shift, version), run(order, shift, version);
                if (!one.UseKernels(kernels) || !run.UseKernels(kernels)) continue;
                one.Flush();
                run.Flush();
                std::mt19937 rng{static_cast<uint32_t>(order + version)};
                for (int chunk = 0; chunk < 6; ++chunk) {
                    std::vector<int32_t> values(700 + chunk * 91);
                    for (auto& v : values) v = int32_t(rng() % 60001) - 30000 + ((chunk % 2) ? (1 << 20) : 0);
                    std::vector<int32_t> expected = values;
                    for (auto& v : expected) v = one.Decode(v);
                    run.DecodeMany(values.data(), int64_t(values.size()));
                    ASSERT_EQ(values, expected) << order << " " << version << " chunk " << chunk;
                }
            }
}

TEST(ApePredictor, TheDecoderInvertsTheEncoderAtEveryLevel) {
    for (int level : {1000, 2000, 3000, 4000, 5000}) {
        for (bool wide : {false, true}) {
            auto encX = CreateApeEncodePredictor(level, wide), encY = CreateApeEncodePredictor(level, wide);
            auto decX = CreateApeDecodePredictor(level, 3990, wide),
                 decY = CreateApeDecodePredictor(level, 3990, wide);
            ASSERT_TRUE(encX && encY && decX && decY);
            std::mt19937 rng{static_cast<uint32_t>(level)};
            for (int frame = 0; frame < 3; ++frame) {
                encX->Flush(), encY->Flush(), decX->Flush(), decY->Flush();
                int32_t lastX = 0, lastDecodedX = 0;
                // Frame 0 is quiet, frame 1 full-scale 24-bit, frame 2 near the 32-bit limits.
                const int bits = frame == 0 ? 12 : (frame == 1 ? 25 : 31);
                for (int i = 0; i < 4000; ++i) {
                    const int32_t x = int32_t(rng()) >> (32 - bits), y = int32_t(rng()) >> (32 - bits);
                    const int32_t ry = encY->Process(y, lastX), rx = encX->Process(x, y);
                    lastX = x;
                    const int32_t dy = decY->Process(ry, lastDecodedX);
                    const int32_t dx = decX->Process(rx, dy);
                    lastDecodedX = dx;
                    ASSERT_EQ(dy, y) << level << " frame " << frame << " block " << i;
                    ASSERT_EQ(dx, x) << level << " frame " << frame << " block " << i;
                }
            }
        }
    }
}

// The decoder's stages over runs (both channels taking turns, and one channel alone), in
// vector registers and plain, give what the stage gives value by value: residuals of every
// size, up to the 32-bit limits where the arithmetic wraps, across several runs.
TEST(ApePredictor, StagesOverRunsEqualTheStageValueByValue) {
    for (bool lanes : {false, true}) {
        if (!ApeUseStageLanes(lanes)) continue;
        for (int level : {1000, 3000}) {
            auto oneX = CreateApeDecodePredictor(level, 3990, false),
                 oneY = CreateApeDecodePredictor(level, 3990, false);
            auto runX = CreateApeDecodePredictor(level, 3990, false),
                 runY = CreateApeDecodePredictor(level, 3990, false);
            auto oneMono = CreateApeDecodePredictor(level, 3990, false);
            auto runMono = CreateApeDecodePredictor(level, 3990, false);
            std::mt19937 rng{static_cast<uint32_t>(level + lanes)};
            int32_t lastOne = 0, lastRun = 0;
            for (int run = 0; run < 6; ++run) {
                const int bits = 4 + run * 6;  // 4 to 34 bits: the last runs wrap
                std::vector<int32_t> xs(300 + run * 77), ys(xs.size());
                for (size_t i = 0; i < xs.size(); ++i) {
                    xs[i] = bits >= 32 ? int32_t(rng()) : int32_t(rng()) >> (32 - bits);
                    ys[i] = bits >= 32 ? int32_t(rng()) : int32_t(rng()) >> (32 - bits);
                }
                std::vector<int32_t> expectX = xs, expectY = ys, expectMono = xs, mono = xs;
                for (size_t i = 0; i < xs.size(); ++i) {
                    expectY[i] = oneY->DecodeStage(expectY[i], lastOne);
                    lastOne = expectX[i] = oneX->DecodeStage(expectX[i], expectY[i]);
                    expectMono[i] = oneMono->DecodeStage(expectMono[i], 0);
                }
                ApeDecodeStereoStages(*runY, *runX, ys.data(), xs.data(), int64_t(xs.size()), &lastRun);
                runMono->DecodeStages(mono.data(), int64_t(mono.size()));
                ASSERT_EQ(ys, expectY) << "lanes " << lanes << " level " << level << " run " << run;
                ASSERT_EQ(xs, expectX) << "lanes " << lanes << " level " << level << " run " << run;
                ASSERT_EQ(lastRun, lastOne);
                ASSERT_EQ(mono, expectMono) << "lanes " << lanes << " level " << level << " run " << run;
            }
        }
    }
    ApeUseStageLanes(true);
}

// Two residuals through level 1000 by hand. The 3930 stage treats a zero history term
// as positive, so all four coefficients move after the first residual; the current stage
// leaves them. Second value: 3930: (100 x 361 + 100 x 318) >> 9 = 132, plus 100 x 31 >> 5 = 96;
// current: (100 x 360 + 100 x 317) >> 10 = 66, plus 96.
TEST(ApePredictor, The3930StageMovesCoefficientsOnZeroTerms) {
    struct Row {
        int version;
        int32_t second;
    };
    for (const Row& r : {Row{3930, 228}, Row{3950, 162}, Row{3990, 162}}) {
        auto p = CreateApeDecodePredictor(1000, r.version, false);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Process(100, 0), 100) << r.version;
        EXPECT_EQ(p->Process(0, 0), r.second) << r.version;
    }
}

// Level 5000 files of versions 3950 to 3979 use the current delta rule in all three
// filters; level 4000 files of those versions use the older one.
TEST(ApePredictor, PicksTheDeltaRuleByLevelAndVersion) {
    auto decode = [](int level, int version) {
        auto p = CreateApeDecodePredictor(level, version, false);
        std::mt19937 rng(5);
        std::vector<int32_t> out;
        for (int i = 0; i < 3000; ++i) out.push_back(p->Process(int32_t(rng() % 2001) - 1000, 0));
        return out;
    };
    EXPECT_EQ(decode(5000, 3960), decode(5000, 3990));
    EXPECT_NE(decode(4000, 3960), decode(4000, 3990));
    EXPECT_EQ(decode(4000, 3980), decode(4000, 3990));
}

TEST(ApePredictor, RefusesLevelsItDoesNotKnow) {
    EXPECT_EQ(CreateApeEncodePredictor(3500, false), nullptr);
    EXPECT_EQ(CreateApeEncodePredictor(0, false), nullptr);
    EXPECT_EQ(CreateApeDecodePredictor(5000, 3940, false), nullptr);
    EXPECT_EQ(CreateApeDecodePredictor(2000, 3920, false), nullptr);
    EXPECT_NE(CreateApeDecodePredictor(4000, 3930, false), nullptr);
    EXPECT_TRUE(ApeUsesWidePrediction(5000, 24, 2));
    EXPECT_FALSE(ApeUsesWidePrediction(5000, 24, 1));
    EXPECT_FALSE(ApeUsesWidePrediction(4000, 24, 2));
}

}  // namespace
