#include "codecs/mp3/mp3_decoder.h"

#include <gtest/gtest.h>

#include "codecs/mp3/mp3_provider.h"
#include "codecs/mp3/mp3_settings.h"
#include "core/utilities.h"
#include "providers/tag_readers.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using codectest::BestOffset;
using codectest::DecodeAll;

constexpr int64_t kMp3FrameSamples = 1152;

// One MP3 made by lame at test time from a tone of known length.
struct Source {
    const char* name;
    int rate;
    int channels;
    int64_t frames;
    std::vector<std::string> lameOptions;
    Mp3Settings reported;  // what the decoder reports as the source's settings
    const wchar_t* firstLine;
    const wchar_t* bitrateLine;
};

void PrintTo(const Source& s, std::ostream* os) {
    *os << s.name;
}

class Mp3DecoderTest : public testing::TestWithParam<Source> {
protected:
    void SetUp() override {
        const Source& s = GetParam();
        ASSERT_TRUE(
            codectest::MakeToneFiles(dir_ / "src.wav", dir_ / "src.raw", s.rate, s.channels, s.frames));
        std::vector<std::string> argv{"lame", "--quiet", "--noreplaygain", "-p"};
        argv.insert(argv.end(), s.lameOptions.begin(), s.lameOptions.end());
        argv.insert(argv.end(), {(dir_ / "src.wav").string(), (dir_ / "x.mp3").string()});
        ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
        path_ = Utf8ToWide((dir_ / "x.mp3").string());
        source_ = codectest::ReadRawS16(dir_ / "src.raw");
        ASSERT_EQ(source_.size(), size_t(s.frames * s.channels));
    }

    std::shared_ptr<Mp3Decoder> Open() {
        auto d = std::make_shared<Mp3Decoder>();
        EXPECT_EQ(d->Open(path_), KO_OK);
        return d;
    }

    testsupport::ScratchDir dir_;
    std::wstring path_;
    std::vector<int16_t> source_;
};

TEST_P(Mp3DecoderTest, DecodesTheExactLengthWithoutDelayOrPadding) {
    const Source& s = GetParam();
    auto d = Open();
    EXPECT_EQ(d->GetOutputFormat(), MakeWaveFormat(s.rate, s.channels, 16, true));
    EXPECT_EQ(d->GetTotalFrames(), s.frames);
    EXPECT_NEAR(d->GetDuration(), double(s.frames) / s.rate, 1e-4);
    EXPECT_EQ(d->GetDataSize(), int64_t(testsupport::ReadAll(dir_ / "x.mp3").size()));

    const std::vector<int16_t> decoded = DecodeAll(*d, s.channels, 1000);
    ASSERT_EQ(decoded.size(), source_.size());
    EXPECT_EQ(d->GetPosition(), s.frames);
    // The encoder delay is gone, once: the decoded tone lines up with the source.
    const std::vector<int16_t> middle(decoded.begin() + s.frames / 4 * s.channels,
                                      decoded.begin() + s.frames / 2 * s.channels);
    double error = 0;
    EXPECT_EQ(BestOffset(source_, middle, s.channels, s.frames / 4, kMp3FrameSamples, &error), s.frames / 4);
    EXPECT_LT(error, codectest::Power(middle) / 100);  // better than 20 dB
}

TEST_P(Mp3DecoderTest, ReportsTheSourceSettingsAndInfo) {
    const Source& s = GetParam();
    auto d = Open();
    EXPECT_EQ(d->GetShortName(), L"MP3");
    EXPECT_EQ(d->GetCompressionKind(), kCompressionLossy);
    KoProviderFormatPtr settings = d->GetSettings();
    EXPECT_EQ(settings->codecId, kCodecMp3);
    Mp3Settings reported;
    ASSERT_TRUE(ParseMp3Settings(settings->settings, reported));
    EXPECT_EQ(reported, s.reported);

    const std::wstring info = d->GetInfoText();
    EXPECT_EQ(info.substr(0, wcslen(s.firstLine)), s.firstLine) << WideToUtf8(info);
    EXPECT_NE(info.find(L"\nCRC: yes\nBits: copyright(no), private(no), original(yes)\nAudio Mode: "),
              std::wstring::npos)
        << WideToUtf8(info);
    EXPECT_NE(info.find(std::wstring(L"\n") + s.bitrateLine), std::wstring::npos) << WideToUtf8(info);
    const std::wstring tail = L"\nEncoding: lossy\nused mpg123 MPEG Decoder library 1.22.3";
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail);

    const double fileBytes = double(d->GetDataSize());
    const double average = fileBytes / double(s.frames) * s.rate / 1000 * 8;
    if (reported.mode == kMp3Vbr)
        EXPECT_NEAR(d->GetBitrate(), average, 0.01);
    else
        EXPECT_EQ(d->GetBitrate(), float(reported.value));
}

TEST_P(Mp3DecoderTest, SeeksLandWithinOneFrame) {
    const Source& s = GetParam();
    auto d = Open();
    const std::vector<int16_t> reference = DecodeAll(*d, s.channels);
    ASSERT_EQ(int64_t(reference.size()), s.frames * s.channels);

    const double fractions[] = {0.5, 0.0, 0.01, 0.26, 0.8, 0.333, 0.1};
    for (double fraction : fractions) {
        ASSERT_EQ(d->SeekFraction(float(fraction)), KO_OK) << fraction;
        const int64_t target = d->GetPosition();
        EXPECT_NEAR(double(target), fraction * double(s.frames), 2);
        KoSoundDataPtr block = d->Read(2048);
        ASSERT_TRUE(block->valid);
        EXPECT_TRUE(block->discontinuity);
        ASSERT_EQ(block->frameCount, 2048) << target;
        std::vector<int16_t> got;
        codectest::AppendBlock(got, *block, s.channels);
        const int64_t at = BestOffset(reference, got, s.channels, target, 2 * kMp3FrameSamples);
        EXPECT_LE(std::abs(at - target), kMp3FrameSamples) << "target " << target << " landed at " << at;
    }
    // Negative offsets count as the start.
    auto fresh = Open();
    ASSERT_EQ(fresh->SeekSample(-5), KO_OK);
    KoSoundDataPtr block = fresh->Read(1024);
    std::vector<int16_t> got;
    codectest::AppendBlock(got, *block, s.channels);
    EXPECT_LE(BestOffset(reference, got, s.channels, 0, kMp3FrameSamples), kMp3FrameSamples);
}
TEST_P(Mp3DecoderTest, RangeDeliversOnlyItsFrames) {
    const Source& s = GetParam();
    auto d = Open();
    const std::vector<int16_t> reference = DecodeAll(*d, s.channels);

    auto ranged = Open();
    ASSERT_EQ(ranged->SetRange(0.25 * s.frames / s.rate, 0.75 * s.frames / s.rate), KO_OK);
    const int64_t start = int64_t(0.25 * s.frames + 0.5), length = int64_t(0.75 * s.frames + 0.5) - start;
    EXPECT_EQ(ranged->GetTotalFrames(), length);
    // One request for more than the range holds gets the range and no more.
    KoSoundDataPtr block = ranged->Read(int32_t(s.frames));
    ASSERT_TRUE(block->valid);
    EXPECT_TRUE(block->discontinuity);
    EXPECT_EQ(block->frameCount, length);
    EXPECT_EQ(ranged->GetRemainingFrames(), 0);
    std::vector<int16_t> got;
    codectest::AppendBlock(got, *block, s.channels);
    EXPECT_LE(std::abs(BestOffset(reference, got, s.channels, start, kMp3FrameSamples) - start),
              kMp3FrameSamples);
    block = ranged->Read(1024);
    EXPECT_TRUE(block->valid);
    EXPECT_EQ(block->frameCount, 0);

    // Ranges that do not fit the file.
    auto other = Open();
    EXPECT_EQ(other->SetRange(double(s.frames) / s.rate + 1, 0), KO_E_INVALID_ARG);
}

INSTANTIATE_TEST_SUITE_P(Lame, Mp3DecoderTest,
                         testing::Values(Source{"vbr_stereo_44100",
                                                44100,
                                                2,
                                                66150,
                                                {"-V", "2"},
                                                {3, 5, kMp3Vbr, 5},
                                                L"Level 1 Layer 3\n",
                                                L"Variable Bitrate\n"},
                                         Source{"cbr_mono_22050",
                                                22050,
                                                1,
                                                30001,
                                                {"--cbr", "-b", "64"},
                                                {3, 5, kMp3Cbr, 64},
                                                L"Level 2 Layer 3\nCRC: yes",
                                                L"Constant Bitrate\n"},
                                         Source{"abr_stereo_48000",
                                                48000,
                                                2,
                                                50000,
                                                {"--resample", "48", "--abr", "160"},
                                                {3, 5, kMp3Abr, 160},
                                                L"Level 1 Layer 3\n",
                                                L"Average Bitrate (by profile: 160 kbps, actual: "},
                                         Source{"vbr_mono_8000",
                                                8000,
                                                1,
                                                12345,
                                                {"-V", "7"},
                                                {3, 5, kMp3Vbr, 5},
                                                L"Level 2.5 Layer 3\n",
                                                L"Variable Bitrate\n"}),
                         [](const testing::TestParamInfo<Source>& info) {
                             return std::string(info.param.name);
                         });

TEST(Mp3DecoderFileTest, InfoLinesOfAJointStereoFile) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", {}, 44100, 2, 44100));
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "-m", "j", "--cbr", "-b", "128", (dir / "a.wav").string(),
                                (dir / "a.mp3").string()})
                  .exitCode,
              0);
    Mp3Decoder d;
    ASSERT_EQ(d.Open(Utf8ToWide((dir / "a.mp3").string())), KO_OK);
    const std::wstring info = d.GetInfoText();
    EXPECT_EQ(info,
              L"Level 1 Layer 3\nCRC: no\nBits: copyright(no), private(no), original(yes)\n"
              L"Audio Mode: Joint Stereo\nTime per frame: 26.1224 ms\nConstant Bitrate\n"
              L"Encoding: lossy\nused mpg123 MPEG Decoder library 1.22.3");
    EXPECT_EQ(d.GetBitrate(), 128.0f);
}

TEST(Mp3DecoderFileTest, OpenFileReadsTheId3Tag) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", {}, 44100, 2, 20000));
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "--id3v2-only", "--tt", "Morning Tone", "--ta",
                                "Quillet Band", (dir / "a.wav").string(), (dir / "tagged.mp3").string()})
                  .exitCode,
              0);
    Mp3Provider p;
    const std::wstring path = Utf8ToWide((dir / "tagged.mp3").string());
    KoDecoderList decoders = p.OpenFile(path, nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    EXPECT_EQ(decoders.front()->GetFilePath(), path);
    EXPECT_EQ(decoders.front()->GetTotalFrames(), 20000);
    ASSERT_TRUE(decoders.front()->GetTag());
    std::wstring text;
    ASSERT_EQ(decoders.front()->GetTag()->GetText(kTagTitle, text), KO_OK);
    EXPECT_EQ(text, L"Morning Tone");
    ASSERT_EQ(decoders.front()->GetTag()->GetText(kTagArtist, text), KO_OK);
    EXPECT_EQ(text, L"Quillet Band");
}

// Damage of the kinds a file picks up on its way (a cut transfer, bytes overwritten,
// a block of garbage spliced in) never ends the stream early and never fails it: the
// decoder searches through the damage, goes on with the frames after it and counts
// what it skipped.
TEST(Mp3DecoderFileTest, DamageIsSkippedCountedAndNeverEndsTheStream) {
    testsupport::ScratchDir dir;
    constexpr int64_t kFrames = 88200;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", dir / "a.raw", 44100, 2, kFrames));
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "--cbr", "-b", "128", (dir / "a.wav").string(),
                                (dir / "a.mp3").string()})
                  .exitCode,
              0);
    const std::string whole = testsupport::ReadAll(dir / "a.mp3");
    const std::vector<int16_t> source = codectest::ReadRawS16(dir / "a.raw");
    const size_t middle = whole.size() / 2;
    std::string noise(2048, '\0');
    uint32_t seed = 12345;
    for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);

    struct Case {
        const char* name;
        std::string bytes;
        int64_t minFrames, maxFrames;  // what the damaged file decodes to
        bool skipped;                  // whether the decoder reports skipped damage
        int64_t shift;                 // how far the audio after the damage may have moved
    };
    const Case cases[] = {
        {"cut in half", whole.substr(0, middle), kFrames / 2 - 2 * kMp3FrameSamples, kFrames / 2, false, 0},
        {"2 KB of zeros spliced in", whole.substr(0, middle) + std::string(2048, '\0') + whole.substr(middle),
         kFrames, kFrames, true, 0},
        {"2 KB of text spliced in", whole.substr(0, middle) + std::string(2048, 'x') + whole.substr(middle),
         kFrames, kFrames, true, 0},
        {"2 KB of noise spliced in", whole.substr(0, middle) + noise + whole.substr(middle), kFrames,
         kFrames + 2 * kMp3FrameSamples, true, 2 * kMp3FrameSamples},
        // A frame header is lost: the library no longer trusts the encoder's delay and
        // padding, so the whole stream moves by a little less than a frame.
        {"600 bytes overwritten",
         whole.substr(0, whole.size() / 3) + std::string(600, char(0x5A)) +
             whole.substr(whole.size() / 3 + 600),
         kFrames - 2 * kMp3FrameSamples, kFrames + 2 * kMp3FrameSamples, true, kMp3FrameSamples},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteAll(dir / "damaged.mp3", c.bytes);
        Mp3Decoder d;
        ASSERT_EQ(d.Open(Utf8ToWide((dir / "damaged.mp3").string())), KO_OK);
        const std::vector<int16_t> decoded = DecodeAll(d, 2, 4096);
        const auto frames = int64_t(decoded.size() / 2);
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
        const KoDecodeDamage damage = d.GetDamage();
        EXPECT_TRUE(damage.fatal.empty()) << WideToUtf8(damage.fatal);
        EXPECT_EQ(damage.skipped > 0, c.skipped) << WideToUtf8(damage.firstSkipped);
        if (c.skipped) {
            EXPECT_NE(damage.firstSkipped.find(L" at 0:0"), std::wstring::npos)
                << WideToUtf8(damage.firstSkipped);
            // What follows the damage is the rest of the file, in its place.
            const std::vector<int16_t> tail(decoded.end() - 2 * 8192, decoded.end());
            const int64_t at = BestOffset(source, tail, 2, kFrames - 8192, 2 * kMp3FrameSamples);
            EXPECT_LE(std::abs(at - (frames - 8192)), c.shift) << at;
        }
        EXPECT_EQ(d.SeekSample(10000), KO_OK);
        EXPECT_TRUE(d.Read(1024)->valid);
    }
}

}  // namespace
