// The Ogg Vorbis provider: its settings record and presets (numbers written without the
// user's decimal comma), the encoder's command line, opening files, and rewriting the
// comments of existing files, checked with vorbiscomment, ogginfo and oggdec.
#include "codecs/vorbis/ogg_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdio>

#include "codecs/vorbis/ogg_settings.h"
#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ogg_pages.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

// Wraps a format and a quality into a provider record, with the quality serialized as OggProvider
// stores it; the codec can be changed so that tests can check that records of other codecs are
// refused.
KoProviderFormatPtr Record(const WAVEFORMATEXTENSIBLE& format, float quality,
                           CodecId codec = kCodecOggVorbis) {
    return std::make_shared<KoProviderFormat>(KoProviderFormat{codec, format, SerializeOggQuality(quality)});
}

// 44.1 kHz stereo with 32-bit float samples (the last argument false; 16-bit records pass true).
// It is the one format MakeDefaultSettings fills in.
const WAVEFORMATEXTENSIBLE kFloatStereo = MakeWaveFormat(44100, 2, 32, false);

TEST(OggProvider, SettingsTextAndTheirLimits) {
    OggProvider p;
    struct Case {
        WAVEFORMATEXTENSIBLE format;
        float quality;
        CodecId codec;
        const wchar_t* text;  // null: refused
    };
    // Accepted qualities run from -1 to 10, with the ends marked "(lowest)" and "(highest)".
    // Integer samples, 4000 Hz and 44056 Hz are refused. 96 kHz with 8 channels is accepted.
    const Case cases[] = {
        {kFloatStereo, 7, kCodecOggVorbis, L"Quality Level 7"},
        {kFloatStereo, 2.5f, kCodecOggVorbis, L"Quality Level 2.5"},
        {kFloatStereo, -1, kCodecOggVorbis, L"Quality Level -1 (lowest)"},
        {kFloatStereo, 10, kCodecOggVorbis, L"Quality Level 10 (highest)"},
        {kFloatStereo, 10.5f, kCodecOggVorbis, nullptr},
        {kFloatStereo, -2, kCodecOggVorbis, nullptr},
        {kFloatStereo, 5, kCodecFlac, nullptr},
        {MakeWaveFormat(44100, 2, 16, true), 5, kCodecOggVorbis, nullptr},
        {MakeWaveFormat(4000, 2, 32, false), 5, kCodecOggVorbis, nullptr},
        {MakeWaveFormat(44056, 2, 32, false), 5, kCodecOggVorbis, nullptr},
        {MakeWaveFormat(96000, 8, 32, false), 0, kCodecOggVorbis, L"Quality Level 0"},
    };
    for (const Case& c : cases) {
        std::wstring text;
        const KoResult r = p.DescribeSettings(Record(c.format, c.quality, c.codec), text);
        if (c.text) {
            EXPECT_EQ(r, KO_OK);
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_EQ(r, KO_E_INVALID_ARG) << WideToUtf8(text);
        }
    }
    std::wstring text;
    // Cutting one byte off valid settings must be refused, so DescribeSettings checks the
    // settings' length and not only their values.
    auto shortRecord = Record(kFloatStereo, 5);
    shortRecord->settings.pop_back();
    EXPECT_EQ(p.DescribeSettings(shortRecord, text), KO_E_INVALID_ARG);
}

TEST(OggProvider, DefaultsAndPresets) {
    OggProvider p;
    auto empty = std::make_shared<KoProviderFormat>();
    ASSERT_EQ(p.MakeDefaultSettings(empty), KO_OK);
    EXPECT_EQ(*empty, (KoProviderFormat{kCodecOggVorbis, kFloatStereo, SerializeOggQuality(7)}));
    auto integer = Record(MakeWaveFormat(44100, 2, 16, true), 3);
    EXPECT_EQ(p.MakeDefaultSettings(integer), KO_E_INVALID_ARG);

    std::vector<KoProviderFormatPtr> all;
    ASSERT_EQ(p.EnumPresets([&](const KoProviderFormatPtr& r) { all.push_back(r); }, nullptr), KO_OK);
    ASSERT_EQ(all.size(), 12u * 8 * 12);
    std::wstring text;
    // The first preset has the 4000 Hz rate that DescribeSettings refuses, so the presets include
    // formats that cannot be described.
    EXPECT_EQ(p.DescribeSettings(all.front(), text), KO_E_INVALID_ARG);  // 4000 Hz
    EXPECT_EQ(p.DescribeSettings(all.back(), text), KO_OK);
    EXPECT_EQ(text, L"Quality Level 10 (highest)");
    std::vector<KoProviderFormatPtr> one;
    ASSERT_EQ(p.EnumPresets([&](const KoProviderFormatPtr& r) { one.push_back(r); }, &kFloatStereo), KO_OK);
    ASSERT_EQ(one.size(), 12u);
    // Qualities come in steps of one from -1: i = 0 gives -1 and i = 11 gives 10.
    for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i]->settings, SerializeOggQuality(float(i) - 1));

    // Only .ogg is written and tagged. .oga is decode-only, listed under the "Ogg Files" group.
    ASSERT_EQ(p.GetFormats().size(), 2u);
    EXPECT_EQ(p.GetFormats()[0].extension, L"ogg");
    EXPECT_EQ(p.GetFormats()[0].kinds, kFormatEncode | kFormatDecode | kFormatTags);
    EXPECT_EQ(p.GetFormats()[1].extension, L"oga");
    EXPECT_EQ(p.GetFormats()[1].kinds, kFormatDecode);
    EXPECT_EQ(p.GetFormats()[1].groupName, L"Ogg Files");
}

// Qualities reach oggenc with a decimal point also where the user's locale writes a
// comma (a comma would make oggenc read "2,5" as 2).
TEST(OggProvider, TheEncoderLineIgnoresTheUsersDecimalComma) {
    // The German locale is compiled into the scratch directory, and LOCPATH points setlocale
    // there, so the test does not depend on the system's installed locales.
    testsupport::ScratchDir dir;
    ASSERT_EQ(testsupport::Run({"localedef", "-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()})
                  .exitCode,
              0);
    testsupport::ScopedEnv locpath("LOCPATH", dir.str());
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%g", 2.5);
    EXPECT_STREQ(printed, "2,5");  // the locale is in force

    OggProvider p;
    // The encoder and the description are both made while the comma locale is in force, so these
    // are the calls under test.
    auto encoder = p.CreateEncoder(Record(kFloatStereo, 2.5f));
    std::wstring text;
    const KoResult described = p.DescribeSettings(Record(kFloatStereo, 2.5f), text);
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(encoder);
    std::wstring program, arguments;
    bool extensible = false;
    ASSERT_EQ(dynamic_cast<KoEncoderBaseExt&>(*encoder).GetCommandLine(program, arguments, extensible),
              KO_OK);
    EXPECT_EQ(program, L"oggenc");
    EXPECT_EQ(arguments, L"--ignorelength --quality 2.5 --output=%s -");
    EXPECT_TRUE(extensible);
    EXPECT_EQ(described, KO_OK);
    EXPECT_EQ(text, L"Quality Level 2.5");
    // A quality of 11 is above the range, and no encoder is made for it.
    EXPECT_EQ(p.CreateEncoder(Record(kFloatStereo, 11)), nullptr);
}

class OggFiles : public testing::Test {
protected:
    // Writes a 100000-frame 16-bit stereo tone to a.wav, then encodes it with oggenc at quality 3
    // plus `options`. EXPECT is used rather than ASSERT because ASSERT cannot return a value. The
    // path is returned even when encoding fails.
    fs::path Ogg(const std::string& name, std::vector<std::string> options) {
        EXPECT_TRUE(codectest::MakeChannelTones(dir_ / "a.wav", {}, 44100, 2, 16, 100000));
        std::vector<std::string> argv{"oggenc", "-Q", "-q", "3", "-o", (dir_ / name).string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back((dir_ / "a.wav").string());
        EXPECT_EQ(testsupport::Run(argv).exitCode, 0);
        return dir_ / name;
    }

    testsupport::ScratchDir dir_;
    OggProvider provider_;
};

TEST_F(OggFiles, OpeningGivesOneDecoderWithTheComments) {
    // oggenc's -t, -a and -N set the title, artist and track number. The non-ASCII title checks
    // that the text is decoded from UTF-8.
    const fs::path ogg = Ogg("a.ogg", {"-t", "Grüße", "-a", "Band", "-N", "4"});
    const KoDecoderList decoders = provider_.OpenFile(codectest::WidePath(ogg), nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    EXPECT_EQ(decoders.front()->GetFilePath(), codectest::WidePath(ogg));
    // The frame count is taken from the stream and must equal the WAV's 100000 frames.
    EXPECT_EQ(decoders.front()->GetTotalFrames(), 100000);
    std::wstring text;
    ASSERT_EQ(decoders.front()->GetTag()->GetText(kTagTitle, text), KO_OK);
    EXPECT_EQ(text, L"Grüße");
    ASSERT_EQ(decoders.front()->GetTag()->GetText(kTagArtist, text), KO_OK);
    EXPECT_EQ(text, L"Band");
    // Bytes that are not Ogg give an empty decoder list rather than an error.
    WriteAll(dir_ / "x.ogg", "not an ogg file");
    EXPECT_TRUE(provider_.OpenFile(codectest::WidePath(dir_ / "x.ogg"), nullptr).empty());
}

// Every earlier comment goes; the vendor string, the decoded audio and the granule
// positions stay; the file keeps its permissions and nothing is left beside it.
TEST_F(OggFiles, TagsReplaceTheCommentHeader) {
    const fs::path ogg = Ogg("a.ogg", {"-c", "TITLE=Old", "-c", "MOOD=calm", "-c", "GENRE=Jazz"});
    ASSERT_EQ(::chmod(ogg.c_str(), 0640), 0);
    const std::string before = ReadAll(ogg);
    const std::string pcm = testsupport::Run({"oggdec", "-Q", "-R", "-o", "-", ogg.string()}).out;
    const std::string vendor = "Xiph.Org libVorbis I 20200704 (Reducing Environment)";
    auto tag = std::make_shared<KoTag>();
    tag->SetText(kTagTitle, L"Grüße");
    tag->SetText(kTagAlbumArtist, L"The Band");
    tag->SetText(kTagTrackNumber, L"3");
    tag->SetText(kTagArtist, std::wstring(L"First") + kTagValueSeparator + L"Second");
    ASSERT_EQ(provider_.WriteTags(codectest::WidePath(ogg), tag, L"ogg"), KO_OK);

    EXPECT_EQ(testsupport::Lines(testsupport::Run({"vorbiscomment", "-l", ogg.string()}).out),
              (std::vector<std::string>{"title=Grüße", "artist=First", "band=The Band", "tracknumber=03"}));
    const std::string info = testsupport::Run({"ogginfo", ogg.string()}).out;
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
    EXPECT_NE(info.find("Vendor: " + vendor), std::string::npos) << info;
    EXPECT_TRUE(testsupport::Run({"oggdec", "-Q", "-R", "-o", "-", ogg.string()}).out == pcm);
    const std::string after = ReadAll(ogg);
    // The first page's serial picks the Vorbis stream, and its final granule position must survive
    // the new comment header.
    const uint32_t serial = oggtest::Pages(before)[0].serial;
    EXPECT_EQ(oggtest::Granules(after, serial).back(), oggtest::Granules(before, serial).back());
    struct stat st {};
    ASSERT_EQ(::stat(ogg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only the two files the test made may remain; any temporary file from the rewrite would show
    // up here.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.ogg", "a.wav"}));
}

TEST_F(OggFiles, AFileTheEditorRefusesIsLeftAsItWas) {
    // 50000 bytes with no Ogg page. The tag writer must refuse them and leave every byte in place.
    WriteAll(dir_ / "x.ogg", std::string(50000, 'x'));
    auto tag = std::make_shared<KoTag>();
    tag->SetText(kTagTitle, L"T");
    EXPECT_EQ(provider_.WriteTags(codectest::WidePath(dir_ / "x.ogg"), tag, L"ogg"), KO_E_INVALID_ARG);
    EXPECT_EQ(ReadAll(dir_ / "x.ogg"), std::string(50000, 'x'));
    // A missing file is refused, and WriteTags must not create it.
    EXPECT_EQ(provider_.WriteTags(codectest::WidePath(dir_ / "missing.ogg"), tag, L"ogg"), KO_E_INVALID_ARG);
    EXPECT_FALSE(fs::exists(dir_ / "missing.ogg"));
    // Neither refusal leaves a temporary file in the directory.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"x.ogg"});
}

}  // namespace
