// The encoder and decoder over levels, sample formats, rates, signals and lengths around
// the frame size: every file must decode bit-exact through our decoder and through ffmpeg
// (so the two agree), carry the right MD5, and seek to any block.
// The full sweep (2250 files) runs with QUILLET_APE_FULL_SWEEP=1 (the "long" ctest
// label, configured with -DQUILLET_LONG_TESTS=ON); by default a fixed sample of it
// runs that still covers every level, format, rate, signal and length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "ape/ape_compress.h"
#include "tests/ape/ape_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using apetest::Signal;

enum class Length { Zero, OneBlock, FrameMinusOne, Frame, FramePlusOne };

struct SweepCase {
    int level;
    int bits;
    int channels;
    int rate;
    Signal signal;
    Length length;
};

constexpr int kLevels[] = {1000, 2000, 3000, 4000, 5000};
constexpr int kBits[] = {8, 16, 24};
constexpr int kChannels[] = {1, 2};
constexpr int kRates[] = {8000, 44100, 96000};
constexpr Signal kSignals[] = {Signal::Sine, Signal::Noise, Signal::Square, Signal::OneChannelSilent,
                               Signal::ChannelsEqual};
constexpr Length kLengths[] = {Length::Zero, Length::OneBlock, Length::FrameMinusOne, Length::Frame,
                               Length::FramePlusOne};

int64_t Blocks(const SweepCase& c) {
    const int64_t frame = ApeBlocksPerFrame(c.level);
    switch (c.length) {
        case Length::Zero: return 0;
        case Length::OneBlock: return 1;
        case Length::FrameMinusOne: return frame - 1;
        case Length::Frame: return frame;
        case Length::FramePlusOne: return frame + 1;
    }
    return 0;
}

std::vector<SweepCase> Cases() {
    std::vector<SweepCase> all, sample;
    for (int level : kLevels)
        for (int bits : kBits)
            for (int channels : kChannels)
                for (int rate : kRates)
                    for (Signal s : kSignals)
                        for (Length l : kLengths) all.push_back({level, bits, channels, rate, s, l});
    const char* full = std::getenv("QUILLET_APE_FULL_SWEEP");
    if (full && std::string(full) == "1") return all;
    // The sample: per level and format, both short lengths with one signal and rate, and
    // one of the lengths around the frame size; signals and rates rotate so that each
    // appears with every level.
    int combo = 0;
    for (int level : kLevels)
        for (int bits : kBits)
            for (int channels : kChannels) {
                const Signal s = kSignals[combo % 5];
                const int rate = kRates[(combo / 5 + combo) % 3];
                sample.push_back({level, bits, channels, rate, kSignals[(combo + 2) % 5], Length::Zero});
                sample.push_back({level, bits, channels, kRates[combo % 3], kSignals[(combo + 3) % 5],
                                  Length::OneBlock});
                sample.push_back({level, bits, channels, rate, s, kLengths[2 + combo % 3]});
                ++combo;
            }
    return sample;
}

std::string Name(const testing::TestParamInfo<SweepCase>& info) {
    static const char* kLengthNames[] = {"Zero", "OneBlock", "FrameMinus1", "Frame", "FramePlus1"};
    const SweepCase& c = info.param;
    std::ostringstream s;
    s << "L" << c.level << "_" << c.bits << "bit_" << c.channels << "ch_" << c.rate << "_"
      << apetest::SignalName(c.signal) << "_" << kLengthNames[static_cast<int>(c.length)];
    return s.str();
}

class EncodeSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(EncodeSweep, DecodesBitExactThroughOurDecoderAndFfmpeg) {
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const SweepCase& c = GetParam();
    const auto pcm = apetest::MakePcm(c.signal, c.bits, c.channels, c.rate, Blocks(c), 7);
    ApeError error = ApeError::Undefined;
    const auto file = apetest::Encode(pcm, apetest::Format(c.bits, c.channels, c.rate), c.level, &error);
    ASSERT_EQ(error, ApeError::Success);

    const ApeDescriptor d = ApeDescriptor::Parse(file.data());
    const ApeHeader h = ApeHeader::Parse(file.data() + d.descriptorBytes);
    const int64_t frames = (Blocks(c) + ApeBlocksPerFrame(c.level) - 1) / ApeBlocksPerFrame(c.level);
    EXPECT_EQ(h.totalFrames, frames);
    EXPECT_EQ(d.seekTableBytes, 4 * frames);
    EXPECT_EQ(apetest::RecomputeMd5(file), d.md5);

    // The file opens and describes the source.
    ApeError openError = ApeError::Undefined;
    ApeStreamInfo info(&openError, std::make_unique<ApeMemoryStream>(file));
    ASSERT_EQ(openError, ApeError::Success);
    EXPECT_EQ(info.QueryInfo(ApeInfoId::TotalBlocks), Blocks(c));
    EXPECT_EQ(info.QueryInfo(ApeInfoId::WavDataBytes), static_cast<int64_t>(pcm.size()));

    // Our decoder: the whole file, then random seeks, each read compared with the source.
    auto unpacker = apetest::OpenInMemory(file, &openError);
    ASSERT_TRUE(unpacker) << int(openError);
    const apetest::Decoded ours = apetest::ReadToEnd(*unpacker, 10000);
    EXPECT_EQ(ours.callsWithErrors, 0);
    ASSERT_EQ(ours.pcm.size(), pcm.size());
    EXPECT_TRUE(ours.pcm == pcm) << "our decoder's samples differ from the source";
    const int64_t blocks = Blocks(c), align = c.bits / 8 * c.channels;
    std::mt19937 rng{static_cast<uint32_t>(blocks)};
    for (int seek = 0; seek < 4 && blocks > 0; ++seek) {
        const int64_t at = int64_t(rng() % uint64_t(blocks)), count = std::min<int64_t>(777, blocks - at);
        ASSERT_EQ(unpacker->SeekToBlock(at), ApeError::Success);
        std::vector<uint8_t> slice(size_t(count * align));
        int64_t got = 0;
        ASSERT_EQ(unpacker->ReadBlocks(slice.data(), count, &got), ApeError::Success);
        ASSERT_EQ(got, count);
        EXPECT_TRUE(std::equal(slice.begin(), slice.end(), pcm.begin() + at * align)) << "block " << at;
    }

    // ffmpeg refuses a file without frames ("No frames in the file"), so an empty source
    // is checked by our side alone.
    if (c.length == Length::Zero) return;

    testsupport::ScratchDir dir;
    apetest::WriteFile(dir / "x.ape", file);
    const auto decoded = apetest::FfmpegDecode(dir / "x.ape", c.bits);
    ASSERT_TRUE(decoded.has_value()) << "ffmpeg could not decode the file";
    ASSERT_EQ(decoded->size(), pcm.size());
    EXPECT_TRUE(*decoded == pcm) << "the decoded samples differ from the source";
}

INSTANTIATE_TEST_SUITE_P(Ape, EncodeSweep, testing::ValuesIn(Cases()), Name);

}  // namespace
