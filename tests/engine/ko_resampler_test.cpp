/*
 * Checks KoResampler, which takes an input and an output WAVEFORMATEXTENSIBLE, builds a chain of
 * named conversion stages between them, and is read in blocks of a requested frame count. It also
 * checks the FrequencyResample stage on its own. Formats go in with SetInputFormat and then
 * SetOutputFormat, a source is attached with SetSource, and Read pulls converted blocks until a
 * valid empty block ends the stream. StageNames shows the stages built, and ConvertPosition maps
 * an input frame count to the output rate.
 */
#include "engine/ko_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/frequency_resample.h"
#include "tests/engine/signal_measure.h"
#include "tests/engine/stage_fixtures.h"

namespace {

using namespace stagefixtures;

// Result of PullToEnd. endedValid is set only when a valid zero-frame block ends the stream, and
// blocksWithinRequest goes false if any block is longer than the 1024 frames asked for.
struct Pulled {
    std::vector<std::vector<double>> planes;  // the whole output, as values in -1 ... 1
    int reads = 0;
    bool endedValid = false;
    bool blocksWithinRequest = true;
};

// Reads the chain in 1024-frame requests until the empty valid block that ends the stream.
Pulled PullToEnd(KoResampler& chain, const WAVEFORMATEXTENSIBLE& out) {
    Pulled p;
    p.planes.resize(out.channels);
    // Caps the reads so a chain that never ends still stops. Such a run returns with endedValid
    // false and fails the caller's check.
    for (int guard = 0; guard < 100000; ++guard) {
        KoSoundDataPtr b = chain.Read(1024);
        ++p.reads;
        // An invalid block ends the pull at once, also with endedValid false.
        if (!b->valid) return p;
        if (b->frameCount > 1024) p.blocksWithinRequest = false;
        if (b->frameCount == 0) {
            p.endedValid = true;
            return p;
        }
        for (int c = 0; c < out.channels; ++c)
            for (int i = 0; i < b->frameCount; ++i) p.planes[c].push_back(Sample(*b, out, c, i));
    }
    return p;
}

// Sets both formats before the source. A refused format is recorded as a test failure, but the
// chain is still returned.
std::shared_ptr<KoResampler> MakeChain(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out,
                                       std::shared_ptr<KoEffectBase> source) {
    auto chain = std::make_shared<KoResampler>();
    EXPECT_TRUE(chain->SetInputFormat(in));
    EXPECT_TRUE(chain->SetOutputFormat(out));
    chain->SetSource(std::move(source));
    return chain;
}

// The rows show the order: ChannelRecount comes first, integer input becomes float before
// FrequencyResample, and FromFloat turns it back to integer after it, with BpsConvert last when
// the width still differs. Format's fourth argument is true for integer samples and the optional
// fifth is the container width. For example, 22050 mono 8-bit to 44100 stereo 16-bit needs all
// five stages.
TEST(KoResamplerTest, StagesChosenFromTheFormats) {
    using Names = std::vector<std::string>;
    struct Case {
        WAVEFORMATEXTENSIBLE in, out;
        Names stages;
    };
    const Case cases[] = {
        {Format(44100, 2, 16, true), Format(44100, 2, 16, true), {}},
        {Format(44100, 2, 16, true), Format(44100, 2, 24, true, 32), {"BpsConvert"}},
        {Format(44100, 2, 16, true), Format(44100, 2, 32, false), {"ToFloat"}},
        {Format(44100, 2, 32, false), Format(44100, 2, 16, true), {"FromFloat"}},
        {Format(44100, 2, 32, false), Format(48000, 2, 32, false), {"FrequencyResample"}},
        {Format(44100, 2, 16, true),
         Format(48000, 2, 16, true),
         {"ToFloat", "FrequencyResample", "FromFloat"}},
        {Format(44100, 2, 16, true),
         Format(48000, 2, 24, true),
         {"ToFloat", "FrequencyResample", "FromFloat", "BpsConvert"}},
        {Format(44100, 2, 16, true), Format(48000, 2, 32, false), {"ToFloat", "FrequencyResample"}},
        {Format(44100, 2, 32, false), Format(48000, 2, 16, true), {"FrequencyResample", "FromFloat"}},
        {Format(44100, 2, 16, true), Format(44100, 1, 24, true), {"ChannelRecount", "BpsConvert"}},
        {Format(22050, 1, 8, true),
         Format(44100, 2, 16, true),
         {"ChannelRecount", "ToFloat", "FrequencyResample", "FromFloat", "BpsConvert"}},
        // Layouts that differ only in the container or the float width get a stage of their own.
        {Format(44100, 2, 24, true, 24), Format(44100, 2, 24, true, 32), {"BpsConvert"}},
        {Format(44100, 2, 64, false), Format(44100, 2, 32, false), {"ToFloat"}},
        {Format(44100, 2, 64, false), Format(48000, 2, 32, false), {"ToFloat", "FrequencyResample"}},
    };
    for (const auto& c : cases) {
        KoResampler chain;
        ASSERT_TRUE(chain.SetInputFormat(c.in));
        ASSERT_TRUE(chain.SetOutputFormat(c.out));
        EXPECT_EQ(chain.StageNames(), c.stages);
    }
    // Six channels cannot become two: the second format call refuses and nothing is built.
    KoResampler refused;
    ASSERT_TRUE(refused.SetInputFormat(Format(48000, 6, 16, true)));
    EXPECT_FALSE(refused.SetOutputFormat(Format(48000, 2, 16, true)));
    EXPECT_TRUE(refused.StageNames().empty());
}

// A stereo signal (two tones of different levels) converted between two formats and read to the end.
TEST(KoResamplerTest, ChainBetweenFormatsPulledToTheEnd) {
    struct Case {
        WAVEFORMATEXTENSIBLE in, out;
        double tolerance;  // worst sample error against the ideal signal
    };
    const Case cases[] = {
        {Format(44100, 2, 16, true), Format(44100, 2, 16, true), 0},
        {Format(44100, 2, 16, true), Format(48000, 2, 16, true), 2.0 / 32768},
        {Format(48000, 2, 24, true, 32), Format(44100, 2, 16, true), 1.0 / 32768},
        {Format(96000, 2, 32, false), Format(44100, 2, 24, true, 24), 1e-5},
        {Format(44100, 2, 16, true), Format(44150, 2, 32, false), 1.0 / 32768},
        {Format(192000, 2, 32, true), Format(8000, 1, 16, true), 1.0 / 32768},
        {Format(8000, 1, 8, true), Format(192000, 2, 32, false), 2.0 / 128},
        {Format(11025, 1, 16, true), Format(48000, 1, 64, false), 1.0 / 32768},
        {Format(44100, 2, 64, false), Format(22050, 2, 8, true), 1.0 / 128},
        {Format(48000, 1, 16, true), Format(48000, 2, 24, true, 32), 0},
        {Format(48000, 2, 32, false), Format(48000, 1, 32, false), 1e-7},
    };
    for (const auto& c : cases) {
        const uint32_t inRate = c.in.samplesPerSec, outRate = c.out.samplesPerSec;
        SCOPED_TRACE(std::to_string(inRate) + "/" + std::to_string(c.in.channels) + "/" +
                     std::to_string(c.in.validBitsPerSample) + " -> " + std::to_string(outRate) + "/" +
                     std::to_string(c.out.channels) + "/" + std::to_string(c.out.validBitsPerSample));
        // A quarter of a second plus 333 frames, e.g. 11358 at 44100, so the count is no round
        // number of seconds or blocks.
        const int64_t frames = inRate / 4 + 333;
        // Low tones, so that every resampled frame can be compared with the signal at its exact time.
        auto tone = [](int ch, double t) {
            // Channel 0 is a 300 Hz tone at 0.5 and channel 1 a 400 Hz tone at 0.25.
            return (ch == 0 ? 0.5 : 0.25) * std::sin(2 * M_PI * (300 + 100 * ch) * t);
        };
        auto source = std::make_shared<GeneratorSource>(
            c.in, frames, [&](int ch, int64_t i) { return tone(ch, static_cast<double>(i) / inRate); },
            std::vector<int>{1024, 700, 1500, 1});
        auto chain = MakeChain(c.in, c.out, source);
        const Pulled p = PullToEnd(*chain, c.out);
        ASSERT_TRUE(p.endedValid);
        EXPECT_TRUE(p.blocksWithinRequest);
        // Rounds frames × outRate / inRate to the nearest whole frame, halves up. For 11358 frames
        // from 44100 to 48000, the exact 12362.45 gives 12362.
        const int64_t want = (frames * outRate * 2 + inRate) / (2 * int64_t{inRate});
        ASSERT_EQ(static_cast<int64_t>(p.planes[0].size()), want);
        EXPECT_EQ(chain->ConvertPosition(frames), want);
        // Every frame but the edges (where the stream starts and stops) matches the ideal signal.
        double worst = 0;
        // When the rates differ, the first and last 20 ms of output (e.g. 960 frames at 48000) are
        // left out of the comparison.
        const int64_t edge = inRate == outRate ? 0 : outRate / 50;
        for (int c2 = 0; c2 < c.out.channels; ++c2) {
            for (int64_t j = edge; j < want - edge; ++j) {
                const double t = static_cast<double>(j) / outRate;
                // With equal channel counts each channel is compared with its own tone. Stereo to
                // mono expects the average of both tones, and one input channel expects channel
                // 0's tone on every output channel.
                double ideal = c.in.channels == c.out.channels ? tone(c2, t)
                               : c.out.channels == 1           ? (tone(0, t) + tone(1, t)) / 2
                                                               : tone(0, t);
                worst = std::max(worst, std::fabs(p.planes[c2][j] - ideal));
            }
        }
        // Quantising the input and the output each costs up to one step of its depth.
        const double inStep = IsFloatFormat(c.in) ? 0 : std::ldexp(1.0, 1 - c.in.validBitsPerSample);
        EXPECT_LE(worst, c.tolerance + inStep + 1e-6);
    }
}

// The chain gathers 700-frame source blocks into the 1024 frames asked for and keeps the rest for
// the next read, as the counts below trace.
TEST(KoResamplerTest, HandsOutBlocksOfTheSizeAskedFor) {
    const auto f = Format(44100, 2, 16, true);
    auto source = std::make_shared<GeneratorSource>(
        f, 1'000'000, [](int, int64_t i) { return (i % 100) / 200.0; }, std::vector<int>{700});
    auto chain = MakeChain(f, f, source);
    EXPECT_EQ(chain->Read(1024)->frameCount, 1024);  // 700 + 700, 376 kept
    EXPECT_EQ(source->reads, 2);
    EXPECT_EQ(chain->Read(1024)->frameCount, 1024);  // 376 + 700, 52 kept
    EXPECT_EQ(source->reads, 3);

    // A 1500-frame source gives 1024 frames, then the remaining 476, then a valid empty block that
    // marks the end.
    auto shortSource = std::make_shared<GeneratorSource>(f, 1500, [](int, int64_t) { return 0.1; });
    auto shortChain = MakeChain(f, f, shortSource);
    EXPECT_EQ(shortChain->Read(1024)->frameCount, 1024);
    EXPECT_EQ(shortChain->Read(1024)->frameCount, 476);
    KoSoundDataPtr end = shortChain->Read(1024);
    EXPECT_EQ(end->frameCount, 0);
    EXPECT_TRUE(end->valid);
}

TEST(KoResamplerTest, ErrorsAndFlagsTravel) {
    const auto in = Format(44100, 2, 16, true), out = Format(48000, 2, 16, true);
    // An invalid block from the source reaches the caller.
    auto bad = CreateSampleBufferForFormat(16, in);
    // The block has frames but is marked invalid, and the chain passes it on as invalid instead of
    // converting it.
    bad->frameCount = 16;
    bad->valid = false;
    auto chain = MakeChain(in, out, std::make_shared<BlockSource>(in, bad));
    EXPECT_FALSE(chain->Read(1024)->valid);
    // A discontinuity at the start of the source is on the first output block.
    auto source = std::make_shared<GeneratorSource>(in, 44100, [](int, int64_t) { return 0.0; });
    source->discontinuityAtStart = true;
    auto flagged = MakeChain(in, out, source);
    EXPECT_TRUE(flagged->Read(1024)->discontinuity);
    // Only the first block carries the flag.
    EXPECT_FALSE(flagged->Read(1024)->discontinuity);
    // A chain without a source is at its end at once; one without formats is not ready.
    KoResampler idle;
    EXPECT_FALSE(idle.Read(1024)->valid);
}

// Each mapping rounds count × out / in. 1000 frames from 44100 to 48000 is 1088.4, so 1088, and
// one frame at 8000 becomes 24 at 192000. An hour at 11025 maps to exactly an hour at 48000, so no
// error builds up over long counts.
TEST(KoResamplerTest, ConvertPositionIsExact) {
    struct Case {
        uint32_t in, out;
        int64_t count, mapped;
    };
    const Case cases[] = {
        {44100, 48000, 44100, 48000}, {44100, 48000, 1000, 1088},
        {48000, 44100, 48000, 44100}, {192000, 8000, 192000, 8000},
        {8000, 192000, 1, 24},        {44100, 44150, 44100, 44150},
        {44100, 44100, 12345, 12345}, {11025, 48000, 11025 * 3600, 48000 * 3600},
    };
    for (const auto& c : cases) {
        KoResampler chain;
        EXPECT_EQ(chain.ConvertPosition(c.count), c.count);  // not ready: unchanged
        ASSERT_TRUE(chain.SetInputFormat(Format(c.in, 2, 16, true)));
        ASSERT_TRUE(chain.SetOutputFormat(Format(c.out, 2, 16, true)));
        EXPECT_EQ(chain.ConvertPosition(c.count), c.mapped) << c.in << " -> " << c.out;
    }
    // ChooseRatio reduces the ratio of the two rates, with L over M being the first rate over the
    // second: 48000 / 44100 divided by their common factor 300 is 160 / 147.
    FrequencyResample rate;
    rate.ChooseRatio(48000, 44100);
    EXPECT_EQ(rate.GetL(), 160);
    EXPECT_EQ(rate.GetM(), 147);
}

TEST(FrequencyResampleTest, ConvertsFloatStreamsAndPassesOthers) {
    const auto in = Format(44100, 2, 32, false), out = Format(44150, 2, 32, false);
    auto stage = std::make_shared<FrequencyResample>();
    ASSERT_TRUE(stage->SetInputFormat(in));
    ASSERT_TRUE(stage->SetOutputFormat(out));
    // 44150 / 44100 reduced by their common factor 50 gives L 883 and M 882, so L over M is output
    // over input.
    EXPECT_EQ(stage->GetL(), 883);
    EXPECT_EQ(stage->GetM(), 882);
    stage->SetSource(std::make_shared<GeneratorSource>(in, 44100, [](int, int64_t) { return 0.25; }));
    int64_t total = 0;
    // Reads until a block with no frames; 44100 input frames at the new rate total 44150.
    for (KoSoundDataPtr b = stage->Read(4096); b->frameCount > 0; b = stage->Read(4096))
        total += b->frameCount;
    EXPECT_EQ(total, 44150);  // one second at the new rate, not the old count relabelled
    // The stage changes only the rate, so a different channel count is refused.
    EXPECT_FALSE(stage->CanConvert(in, Format(44150, 1, 32, false)));

    // Equal rates: the blocks go through unchanged.
    auto same = std::make_shared<FrequencyResample>();
    ASSERT_TRUE(same->SetInputFormat(in));
    ASSERT_TRUE(same->SetOutputFormat(in));
    // With equal rates each value goes through untouched. 1000 / 4096 is exact in 32-bit float, so
    // the sample at frame 1000 compares equal.
    same->SetSource(std::make_shared<GeneratorSource>(in, 3000, [](int, int64_t i) { return i / 4096.0; }));
    KoSoundDataPtr b = same->Read(1024);
    ASSERT_EQ(b->frameCount, 1024);
    EXPECT_EQ(Sample(*b, in, 1, 1000), 1000 / 4096.0);
}

}  // namespace
