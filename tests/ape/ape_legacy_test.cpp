// The old-version decoder's parts: each prediction stage on a small array worked by hand,
// the Rice readers on hand-packed bit strings, an old file whose data ends inside a frame,
// and an old file of real content read in many ways.
#include "ape/ape_legacy.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <map>

#include "ape/ape_checksum.h"
#include "tests/ape/ape_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Values = std::vector<int32_t>;

// n values, zero but for the ones given.
Values Sparse(int64_t n, std::map<int64_t, int32_t> set) {
    Values v(static_cast<size_t>(n), 0);
    for (auto [at, value] : set) v[static_cast<size_t>(at)] = value;
    return v;
}

// Each stage on an impulse (or two) after its start-up, worked through by hand; only the
// first values are compared (`from` on). A frame below a stage's start-up length is copied.
TEST(LegacyStages, UndoTheirPredictionAsWorkedByHand) {
    using Stage = std::function<void(int32_t*, int32_t*, int64_t)>;
    struct Row {
        const char* stage;
        Stage run;
        Values input;
        int64_t from;
        Values expected;
    };
    auto extraHigh = [](int32_t version) {
        return [version](int32_t* I, int32_t* O, int64_t n) {
            const int32_t zero[1] = {0};
            LegacyExtraHighBelow3800(I, O, n, version, 0, zero, zero);
        };
    };
    auto late = [](int32_t version) {
        return [version](int32_t* I, int32_t* O, int64_t n) { LegacyUnpredictExtraHigh(I, O, n, version); };
    };
    const Values eight = {1, 1, 1, 1, 1, 1, 1, 1};
    Values fastInput = eight;
    fastInput.resize(32, 0);
    const Row rows[] = {
        {"fast < 3320", LegacyFastBelow3320, fastInput, 0, {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 5, 2, -1, -4}},
        {"fast < 3320, short", LegacyFastBelow3320, Sparse(31, {{8, 7}}), 0, Sparse(31, {{8, 7}})},
        {"normal < 3320", LegacyNormalBelow3320, Sparse(32, {{8, 100}}), 8, {100, 261, 399}},
        {"normal 3320-3799", LegacyNormal3320To3800, Sparse(8, {{5, 100}}), 0, {0, 0, 0, 0, 0, 100, 258, 368}},
        {"normal 3800+", LegacyNormalFrom3800, Sparse(8, {{4, 100}}), 0, {0, 0, 0, 0, 100, 259, 380}},
        {"normal 3800+, short", LegacyNormalFrom3800, Sparse(7, {{4, 100}}), 0, Sparse(7, {{4, 100}})},
        {"high < 3320", LegacyHighBelow3320, Sparse(32, {{8, 100}}), 8, {100, 259, 394}},
        {"high 3320-3599", LegacyHigh3320To3600, Sparse(8, {{5, 100}}), 0, {0, 0, 0, 0, 0, 100, 258, 367}},
        {"high 3600-3699", LegacyHigh3600To3700, Sparse(16, {{13, 101}, {14, 1}, {15, 1}}), 12, {0, 100, 256, 374}},
        {"high 3600-3699, short", LegacyHigh3600To3700, Sparse(15, {{13, 101}}), 0, Sparse(15, {{13, 101}})},
        {"high 3700-3799", LegacyHigh3700To3800, Sparse(20, {{16, 101}, {17, 1}, {18, 1}, {19, 1}}), 15,
         {0, 100, 257, 377}},
        {"high 3800+", LegacyHighFrom3800, Sparse(20, {{16, 100}}), 15, {0, 100, 260, 382}},
        {"high 3800+, short", LegacyHighFrom3800, Sparse(19, {{16, 100}}), 0, Sparse(19, {{16, 100}})},
        // With lags of 0 the offsets pass their input on: the high stage of the version is left.
        {"extra high < 3320", extraHigh(3310), Sparse(32, {{8, 100}}), 8, {100, 259, 394}},
        {"extra high 3600-3699", extraHigh(3650), Sparse(16, {{13, 101}, {14, 1}, {15, 1}}), 13, {100, 256, 374}},
        {"extra high 3700-3799", extraHigh(3750), Sparse(20, {{16, 101}, {17, 1}, {18, 1}, {19, 1}}), 16,
         {100, 257, 377}},
        {"extra high 3800-3829 (128 taps)", late(3800), Sparse(134, {{128, 100}}), 127, {0, 100, 260, 382}},
        {"extra high 3830+ (256 taps)", late(3830), Sparse(262, {{256, 100}}), 255, {0, 100, 188}},
        {"extra high 3830+, short", late(3830), Sparse(261, {{256, 100}}), 250, {0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        Values I = r.input, O(r.input.size() + 1, 12345);
        r.run(I.data(), O.data(), static_cast<int64_t>(I.size()));
        const Values got(O.begin() + r.from, O.begin() + r.from + static_cast<long>(r.expected.size()));
        EXPECT_EQ(got, r.expected) << r.stage;
    }
}

TEST(LegacyStages, TheFastStageFrom3320WorksInPlace) {
    Values I = {5, 7, 0, 0, 0, 10};
    LegacyFastFrom3320(I.data(), 6);
    EXPECT_EQ(I, (Values{5, 7, 13, 16, 16, 23}));
    Values shortFrame = {5, 7};
    LegacyFastFrom3320(shortFrame.data(), 2);
    EXPECT_EQ(shortFrame, (Values{5, 7}));
}

TEST(LegacyStages, OffsetStagesAsWorkedByHand) {
    Values in = Sparse(66, {{62, 16}, {63, 80}, {64, 8}}), out(66);
    LegacyEighthOffset(in.data(), out.data(), 66, 1, 1);
    EXPECT_EQ((Values{out[64], out[65]}), (Values{18, 2}));
    LegacyEighthOffset(in.data(), out.data(), 66, 1, -1);
    EXPECT_EQ((Values{out[64], out[65]}), (Values{-2, 1}));
    LegacyTwoLagOffset(in.data(), out.data(), 66, 1, 2);
    EXPECT_EQ((Values{out[64], out[65]}), (Values{16, -7}));
    Values small = Sparse(34, {{31, 80}, {32, 8}}), adapted(34);
    LegacyAdaptiveOffset(small.data(), adapted.data(), 34, 1, 1);
    EXPECT_EQ((Values{adapted[32], adapted[33]}), (Values{18, 2}));
}

// Bits written most significant first, stored as 32-bit little-endian words.
Bytes PackBits(const std::string& bits) {
    Bytes out((bits.size() + 31) / 32 * 4, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 32 * 4 + 3 - (i % 32) / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

Values DecodeRice(int32_t version, const std::string& bits, int64_t count, bool* damaged = nullptr) {
    ApeMemoryStream stream(PackBits(bits));
    ApeLegacyBitReader reader(&stream, version, stream.Size(), 9216);
    reader.RefillAt(0, 0);
    Values v(static_cast<size_t>(count));
    reader.DecodeBlock(v.data(), count, 0);
    if (damaged) *damaged = reader.Damaged();
    return v;
}

TEST(ApeLegacyBitReader, ReadsTheOldAdaptiveRiceScheme) {
    // k 10: 5 ("1" and 10 bits), 1030 (one 0, "1", 10 bits of 6), 2.
    EXPECT_EQ(DecodeRice(3850, "1" "0000000101" "01" "0000000110" "1" "0000000010", 3), (Values{3, -515, -1}));
    // Five zeros at k 10; the sum 0 gives k 0 for the next values: 3 ("0001"), then 0 ("1").
    const std::string zero10 = "1" "0000000000";
    EXPECT_EQ(DecodeRice(3850, zero10 + zero10 + zero10 + zero10 + zero10 + "0001" "1", 7),
              (Values{0, 0, 0, 0, 0, 2, 0}));
}

TEST(ApeLegacyBitReader, ReadsTheKSumRiceScheme) {
    // k 10: 5; the sum falls below 16384, k 9: 1024 ("001" and 9 zero bits); then 0.
    EXPECT_EQ(DecodeRice(3870, "1" "0000000101" "001" "000000000" "1" "000000000", 3), (Values{3, -512, 0}));
    // From 3881 sixteen zeros raise k by 4: then "1" and 14 bits of 7.
    EXPECT_EQ(DecodeRice(3885, std::string(16, '0') + "1" "00000000000111", 1), (Values{4}));
}

TEST(ApeLegacyBitReader, StopsCountingAtTheEndOfTheData) {
    bool damaged = false;
    for (int32_t version : {3850, 3870}) {
        DecodeRice(version, std::string(64, '0'), 1000, &damaged);
        EXPECT_TRUE(damaged) << version;
    }
}

// An old file (version 3850, level 2000, mono, no CRC) of two frames: a silent one (its
// sum check is 0), then one cut off after its check word. The first decodes, the second
// fails as silence of its length, and reading ends.
TEST(ApeLegacyUnpacker, ATruncatedFileEndsWithAnError) {
    Bytes file = {'M', 'A', 'C', ' '};
    file.resize(40, 0);
    ApePutLe16(&file[4], 3850);
    ApePutLe16(&file[6], 2000);
    ApePutLe16(&file[8], kApeFlagCreateWavHeader);
    ApePutLe16(&file[10], 1);
    ApePutLe32(&file[12], 44100);
    ApePutLe32(&file[24], 2);
    ApePutLe32(&file[28], 9216);
    ApePutLe32(&file[32], 40);
    ApePutLe32(&file[36], 44);
    const Bytes frames = PackBits("1" + std::string(30, '0') + "0" "1" + std::string(27, '0') + "101");
    file.insert(file.end(), frames.begin(), frames.end());
    ApeError e = ApeError::Undefined;
    auto unpacker = apetest::OpenInMemory(file, &e);
    ASSERT_TRUE(unpacker) << int(e);
    const apetest::Decoded out = apetest::ReadToEnd(*unpacker, 4000);
    EXPECT_EQ(out.pcm.size(), 2u * 9216 * 2);
    EXPECT_EQ(out.firstError, ApeError::FrameCrcMismatch);
    EXPECT_EQ(out.firstErrorBlock, 8000);
    EXPECT_EQ(out.callsWithErrors, 1);
    EXPECT_TRUE(std::all_of(out.pcm.begin(), out.pcm.end(), [](uint8_t b) { return b == 0; }));
}


// Writes the old adaptive Rice scheme (below version 3860) of one channel's residuals as
// '0'/'1' characters: k follows the running sum exactly as a reader must.
void PutOldRice(std::string& bits, const Values& residuals) {
    auto put = [&](uint32_t u, uint32_t k) {
        bits.append(u >> k, '0');
        bits += '1';
        for (int b = int(k) - 1; b >= 0; --b) bits += ((u >> b) & 1) ? '1' : '0';
    };
    auto minimum = [](uint32_t k) { return (k >= 1 && k <= 25) ? (1u << (k + 6)) : 0; };
    auto maximum = [](uint32_t k) { return k <= 24 ? (1u << (k + 7)) : 0; };
    std::vector<uint32_t> u;
    for (int32_t v : residuals) u.push_back(v > 0 ? 2 * uint32_t(v) - 1 : 2 * uint32_t(-v));
    uint32_t sum = 0, k = 10;
    for (size_t i = 0; i < u.size(); ++i) {
        if (i == 5) k = uint32_t(std::bit_width(sum / 10));
        if (i == 64) k = uint32_t(std::bit_width(sum >> 7));
        put(u[i], k);
        if (i < 64) {
            sum += u[i];
            if (i >= 5) k = uint32_t(std::bit_width(sum / uint32_t(i + 1) / 2));
        } else {
            sum += u[i] - u[i - 64];
            while (k > 0 && sum < minimum(k)) --k;
            while (sum >= maximum(k)) ++k;
        }
    }
}

// An old file (version 3850, level 2000, mono 16-bit, frames with a CRC) of three frames of small
// pseudo-random residuals, the last one short; `pcm` receives what it decodes to.
Bytes OldNormalFile(Bytes* pcm) {
    constexpr int64_t kFrame = 9216;
    const std::vector<int64_t> lengths = {kFrame, kFrame, 5000};
    std::string bits;
    std::vector<size_t> starts;
    uint32_t seed = 7;
    for (int64_t n : lengths) {
        starts.push_back(bits.size() / 8);
        Values residuals(static_cast<size_t>(n));
        for (auto& r : residuals) r = int32_t((seed = seed * 1103515245 + 12345) >> 16) % 41 - 20;
        Values in = residuals, samples(residuals.size());
        LegacyNormalFrom3800(in.data(), samples.data(), n);
        Bytes frame;
        for (int32_t v : samples) {
            frame.push_back(uint8_t(v));
            frame.push_back(uint8_t(uint32_t(v) >> 8));
        }
        // The frame's CRC, shifted down one bit from version 3821.
        const uint32_t crc = ~ApeCrc32Update(0xFFFFFFFFu, frame.data(), frame.size()) >> 1;
        for (int b = 31; b >= 0; --b) bits += ((crc >> b) & 1) ? '1' : '0';
        PutOldRice(bits, residuals);
        bits.append((8 - bits.size() % 8) % 8, '0');  // frames start on a byte
        pcm->insert(pcm->end(), frame.begin(), frame.end());
    }
    const size_t dataStart = 32 + 4 * lengths.size();
    Bytes file = {'M', 'A', 'C', ' '};
    file.resize(dataStart, 0);
    ApePutLe16(&file[4], 3850);
    ApePutLe16(&file[6], 2000);
    ApePutLe16(&file[8], kApeFlagCreateWavHeader | kApeFlagCrc);
    ApePutLe16(&file[10], 1);
    ApePutLe32(&file[12], 44100);
    ApePutLe32(&file[24], uint32_t(lengths.size()));
    ApePutLe32(&file[28], uint32_t(lengths.back()));
    for (size_t f = 0; f < starts.size(); ++f) ApePutLe32(&file[32 + 4 * f], uint32_t(dataStart + starts[f]));
    const Bytes frames = PackBits(bits);
    file.insert(file.end(), frames.begin(), frames.end());
    return file;
}

// Frames are handed out whole and in order whatever the size of the reads, and a seek
// lands on its block inside a frame.
TEST(ApeLegacyUnpacker, HandsOutItsFramesInReadsOfAnySizeAndAfterSeeks) {
    Bytes pcm;
    const Bytes file = OldNormalFile(&pcm);
    EXPECT_TRUE(apetest::FfmpegDecodesTo(file, 16, pcm));
    for (int64_t chunk : {1, 1000, 9216, 20000}) {
        ApeError e = ApeError::Undefined;
        auto unpacker = apetest::OpenInMemory(file, &e);
        ASSERT_TRUE(unpacker) << int(e);
        const apetest::Decoded out = apetest::ReadToEnd(*unpacker, chunk);
        EXPECT_EQ(out.callsWithErrors, 0) << chunk;
        EXPECT_TRUE(out.pcm == pcm) << chunk;
    }
    ApeError e = ApeError::Undefined;
    auto unpacker = apetest::OpenInMemory(file, &e);
    ASSERT_TRUE(unpacker);
    for (int64_t at : {12345, 100, 9216 * 2 + 4999, 0}) {
        ASSERT_EQ(unpacker->SeekToBlock(at), ApeError::Success) << at;
        const apetest::Decoded out = apetest::ReadToEnd(*unpacker, 3000);
        EXPECT_EQ(out.callsWithErrors, 0) << at;
        EXPECT_TRUE(std::equal(out.pcm.begin(), out.pcm.end(), pcm.begin() + 2 * at, pcm.end())) << at;
    }
}

// The same file with its middle frame damaged: that frame's blocks come out as silence,
// reported once, whatever the size of the reads and wherever a seek lands; the frames
// around it decode as before.
TEST(ApeLegacyUnpacker, ADamagedFrameIsSilenceInReadsOfAnySizeAndAfterSeeks) {
    Bytes pcm;
    Bytes file = OldNormalFile(&pcm);
    const uint32_t second = ApeGetLe32(&file[36]), third = ApeGetLe32(&file[40]);
    file[(second + third) / 2] ^= 0x5A;
    std::fill(pcm.begin() + 2 * 9216, pcm.begin() + 4 * 9216, uint8_t(0));
    for (int64_t chunk : {1, 1000, 9216, 20000}) {
        ApeError e = ApeError::Undefined;
        auto unpacker = apetest::OpenInMemory(file, &e);
        ASSERT_TRUE(unpacker) << int(e);
        const apetest::Decoded out = apetest::ReadToEnd(*unpacker, chunk);
        EXPECT_EQ(out.firstError, ApeError::FrameCrcMismatch) << chunk;
        EXPECT_EQ(out.callsWithErrors, 1) << chunk;
        EXPECT_EQ(out.firstErrorBlock, 9216 / chunk * chunk) << chunk;
        EXPECT_TRUE(out.pcm == pcm) << chunk;
    }
    ApeError e = ApeError::Undefined;
    auto unpacker = apetest::OpenInMemory(file, &e);
    ASSERT_TRUE(unpacker);
    for (int64_t at : {12345, 100, 9216 * 2 + 4999, 9216 * 2 - 1, 0}) {
        ASSERT_EQ(unpacker->SeekToBlock(at), ApeError::Success) << at;
        const apetest::Decoded out = apetest::ReadToEnd(*unpacker, 3000);
        EXPECT_EQ(out.callsWithErrors, at < 9216 * 2 ? 1 : 0) << at;
        EXPECT_TRUE(std::equal(out.pcm.begin(), out.pcm.end(), pcm.begin() + 2 * at, pcm.end())) << at;
    }
}

}  // namespace
