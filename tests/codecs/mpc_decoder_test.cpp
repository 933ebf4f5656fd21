// The Musepack decoder on files mpcenc makes at test time: exactly as many frames as
// the source (mpcdec's count), samples within 1 LSB of mpcdec's, at every Musepack rate
// in mono and stereo; sample-exact seeks; the information text; a cut file ending where it ends; a
// stream header whose check sum fails.
#include "codecs/mpc/mpc_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "codecs/mpc/mpc_provider.h"
#include "codecs/mpc/mpc_settings.h"
#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

KoDecoderPtr OpenMpc(const fs::path& p) {
    const KoDecoderList d = MpcProvider().OpenFile(codectest::WidePath(p), nullptr);
    return d.size() == 1 ? d.front() : nullptr;
}

// mpcdec's decoding as 16-bit samples (its WAVE header left out).
std::vector<int16_t> Mpcdec(const fs::path& mpc, const fs::path& scratch) {
    const fs::path wav = scratch / "mpcdec.wav";
    EXPECT_EQ(testsupport::Run({"mpcdec", mpc.string(), wav.string()}).exitCode, 0);
    EXPECT_EQ(testsupport::Run({"sox", wav.string(), "-t", "raw", (scratch / "mpcdec.raw").string()}).exitCode, 0);
    return codectest::ReadRawS16(scratch / "mpcdec.raw");
}

struct Shape {
    int rate, channels;
    int64_t frames;
};

class MpcShapes : public testing::TestWithParam<Shape> {};

TEST_P(MpcShapes, LengthAndSamplesOfMpcdec) {
    const Shape s = GetParam();
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "x.wav", {}, s.rate, s.channels, s.frames));
    ASSERT_EQ(testsupport::Run({"mpcenc", "--silent", "--overwrite", "--quality", "6", (dir / "x.wav").string(),
                                (dir / "x.mpc").string()})
                  .exitCode,
              0);
    const KoDecoderPtr d = OpenMpc(dir / "x.mpc");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetTotalFrames(), s.frames);
    EXPECT_EQ(d->GetOutputFormat(), MakeWaveFormat(uint32_t(s.rate), uint16_t(s.channels), 32, false));
    EXPECT_EQ(d->GetCompressionKind(), kCompressionLossy);
    const std::vector<float> ours = codectest::DecodeAnyFloat(*d, nullptr, 3001);
    const std::vector<int16_t> theirs = Mpcdec(dir / "x.mpc", dir.path());
    ASSERT_EQ(ours.size(), size_t(s.frames * s.channels));
    ASSERT_EQ(theirs.size(), ours.size());
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const long mine = std::clamp(std::lround(double(ours[i]) * 32768.0), -32768L, 32767L);
        worst = std::max(worst, int(std::abs(mine - theirs[i])));
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(d->GetDamage().skipped, 0);
    // The quality the stream was made with, as a record its provider describes.
    float quality = 0;
    ASSERT_TRUE(ParseMpcQuality(d->GetSettings()->settings, quality));
    EXPECT_FLOAT_EQ(quality, 6.0f);
}

INSTANTIATE_TEST_SUITE_P(Shapes, MpcShapes,
                         testing::Values(Shape{44100, 2, 132300}, Shape{48000, 1, 50001}, Shape{32000, 2, 40000},
                                         Shape{37800, 1, 1152 * 3}, Shape{44100, 1, 10}));

TEST(MpcDecoder, SeeksAreExactAndTheInformationDescribesTheStream) {
    testsupport::ScratchDir dir;
    constexpr int64_t kFrames = 200000;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "x.wav", {}, 44100, 2, kFrames));
    ASSERT_EQ(testsupport::Run({"mpcenc", "--silent", "--overwrite", (dir / "x.wav").string(),
                                (dir / "x.mpc").string()})
                  .exitCode,
              0);
    const KoDecoderPtr whole = OpenMpc(dir / "x.mpc");
    ASSERT_TRUE(whole);
    const std::vector<float> reference = codectest::DecodeAnyFloat(*whole);
    ASSERT_EQ(reference.size(), size_t(kFrames * 2));
    const std::wstring info = whole->GetInfoText();
    EXPECT_EQ(info.rfind(L"Stream version 8\nEncoder: ", 0), 0u) << WideToUtf8(info);
    EXPECT_NE(info.find(L"\nProfile: "), std::wstring::npos);
    EXPECT_NE(info.find(L" (q=5)\n"), std::wstring::npos) << WideToUtf8(info);
    EXPECT_NE(info.find(L"\nGapless: on\n"), std::wstring::npos);
    EXPECT_NE(info.find(L"\nEncoding: lossy\nused libmpcdec (from Musepack r475)"), std::wstring::npos);

    const auto d = std::dynamic_pointer_cast<KoDecoderBase>(OpenMpc(dir / "x.mpc"));
    ASSERT_TRUE(d);
    std::vector<int64_t> targets{0, 1, 1151, 1152, 1152 * 64 + 3, kFrames - 2000};
    std::mt19937 random(11);
    for (int i = 0; i < 10; ++i) targets.push_back(std::uniform_int_distribution<int64_t>(0, kFrames - 2000)(random));
    for (int64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_EQ(d->SeekSample(target), KO_OK);
        const KoSoundDataPtr b = d->Read(2000);
        ASSERT_TRUE(b->valid);
        ASSERT_EQ(b->frameCount, 2000);
        double worst = 0;
        for (int32_t f = 0; f < 2000; ++f)
            for (int c = 0; c < 2; ++c) {
                float v;
                std::memcpy(&v, b->planes[c].get() + size_t(f) * 4, 4);
                worst = std::max(worst, std::abs(double(v) - reference[size_t(target + f) * 2 + size_t(c)]));
            }
        EXPECT_LE(worst, 1e-6);
    }
}

// A file cut short gives what mpcdec gives of it, and ends there.
TEST(MpcDecoder, ACutFileEndsWhereItEnds) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "x.wav", {}, 44100, 2, 132300));
    ASSERT_EQ(testsupport::Run({"mpcenc", "--silent", "--overwrite", (dir / "x.wav").string(),
                                (dir / "x.mpc").string()})
                  .exitCode,
              0);
    const std::string bytes = ReadAll(dir / "x.mpc");
    WriteAll(dir / "cut.mpc", bytes.substr(0, bytes.size() / 2));
    const KoDecoderPtr d = OpenMpc(dir / "cut.mpc");
    ASSERT_TRUE(d);
    int64_t frames = 0;
    KoSoundDataPtr b;
    while ((b = d->Read(4096))->valid && b->frameCount > 0) frames += b->frameCount;
    EXPECT_TRUE(b->valid);
    EXPECT_LT(frames, 132300);
    EXPECT_EQ(d->GetDamage().cutEnd.rfind(L"the file ends at 0:01.", 0), 0u)
        << WideToUtf8(d->GetDamage().cutEnd);
    EXPECT_EQ(d->GetDamage().fatal, L"");
    // (mpcdec says that an error occurred, and writes what it decoded before.)
    testsupport::Run({"mpcdec", (dir / "cut.mpc").string(), (dir / "cut.wav").string()});
    ASSERT_EQ(testsupport::Run({"sox", (dir / "cut.wav").string(), "-t", "raw", (dir / "cut.raw").string()})
                  .exitCode,
              0);
    EXPECT_EQ(frames, int64_t(codectest::ReadRawS16(dir / "cut.raw").size() / 2));
}

// An SV8 stream header whose check sum fails, which mpcdec refuses: where the length it states
// needs the frames the stream's audio packets hold, it converts as the undamaged file does (no
// more than the stated length, the leading silence left out) and says the damage once; where it
// does not, the read fails with why.
TEST(MpcDecoder, AStreamHeaderWhoseCheckSumFails) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "x.wav", {}, 44100, 2, 132300));
    ASSERT_EQ(testsupport::Run(
                  {"mpcenc", "--silent", "--overwrite", (dir / "x.wav").string(), (dir / "x.mpc").string()})
                  .exitCode,
              0);
    const std::string bytes = ReadAll(dir / "x.mpc");
    // "MPCK", "SH", the packet's size (one byte), its CRC, the stream version, the sample count.
    ASSERT_EQ(bytes.compare(0, 6, "MPCKSH"), 0);
    const KoDecoderPtr clean = OpenMpc(dir / "x.mpc");
    ASSERT_TRUE(clean);
    const std::vector<float> want = codectest::DecodeAnyFloat(*clean);
    ASSERT_EQ(want.size(), 132300u * 2);

    std::string sum = bytes;
    sum[8] ^= 0x20;
    WriteAll(dir / "sum.mpc", sum);
    EXPECT_NE(testsupport::Run({"mpcdec", (dir / "sum.mpc").string(), (dir / "sum.wav").string()}).exitCode,
              0);
    const KoDecoderPtr d = OpenMpc(dir / "sum.mpc");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetTotalFrames(), 132300);
    EXPECT_TRUE(codectest::DecodeAnyFloat(*d) == want);
    EXPECT_EQ(d->GetDamage().skipped, 1);
    EXPECT_EQ(d->GetDamage().firstSkipped, L"the stream header's check sum does not match (no audio lost)");
    EXPECT_EQ(d->GetDamage().fatal, L"");

    // The sample count's first byte changed: 16384 samples more than the stream's packets hold.
    std::string count = bytes;
    count[12] ^= 0x01;
    WriteAll(dir / "count.mpc", count);
    const KoDecoderPtr c = OpenMpc(dir / "count.mpc");
    ASSERT_TRUE(c);
    bool failed = false;
    EXPECT_TRUE(codectest::DecodeAnyFloat(*c, &failed).empty());
    EXPECT_TRUE(failed);
    EXPECT_EQ(
        c->GetDamage().fatal,
        L"the stream header's check sum does not match, and the length it states does not agree with the "
        L"audio");
}

}  // namespace
