// The Monkey's Audio provider's answers to the provider manager: settings records,
// defaults, presets, the version text, the tags it writes, and its decoder and encoder
// over real files.
#include "codecs/ape/ape_provider.h"

#include <gtest/gtest.h>

#include "ape/ape_tag.h"
#include "codecs/ape/ape_decoder.h"
#include "codecs/ape/ape_encoder.h"
#include "core/utilities.h"
#include "providers/audio_format.h"
#include "providers/provider_format.h"
#include "providers/tag.h"
#include "tests/ape/ape_fixtures.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/test_support.h"

namespace {

// Builds a settings record of `codec` and `format`, passing `level` to MakeProviderFormat by
// address; the codec defaults to Monkey's Audio, so most rows vary only the format and the level.
KoProviderFormatPtr Record(const WAVEFORMATEXTENSIBLE& format, uint32_t level, CodecId codec = kCodecApe) {
    return MakeProviderFormat(codec, format, &level);
}

// Builds 24 valid bits in 32-bit containers. bitsPerSample is raised after MakeWaveFormat, so
// blockAlign and avgBytesPerSec are recomputed to match: 96000 Hz mono gives 4 bytes a frame and
// 384000 bytes a second.
WAVEFORMATEXTENSIBLE Pcm24In32(uint32_t rate, uint16_t channels) {
    WAVEFORMATEXTENSIBLE f = MakeWaveFormat(rate, channels, 24, true);
    f.bitsPerSample = 32;
    f.blockAlign = static_cast<uint16_t>(4 * channels);
    f.avgBytesPerSec = f.blockAlign * rate;
    return f;
}

// Each row's record goes through DescribeSettings, which must return the row's result. On success
// the text must be exactly the row's text; on refusal it must stay empty.
TEST(ApeProvider, JudgesSettingsRecords) {
    ApeProvider provider;
    const WAVEFORMATEXTENSIBLE cd = MakeWaveFormat(44100, 2, 16, true);
    struct Row {
        const char* what;
        KoProviderFormatPtr record;
        KoResult expected;
        std::wstring text;
    };
    // This record has a valid level and format, but its settings are resized to 8 bytes, so only
    // the parameter size can make DescribeSettings refuse it.
    auto eightBytes = Record(cd, 2000);
    eightBytes->settings.resize(8);
    const Row rows[] = {
        {"level 1000", Record(cd, 1000), KO_OK, L"Fast (bigger file)"},
        {"level 5000", Record(cd, 5000), KO_OK, L"Insane (smaller file)"},
        {"24 bits in 32", Record(Pcm24In32(96000, 1), 4000), KO_OK, L"Extra High"},
        {"8 parameter bytes", eightBytes, KO_E_INVALID_ARG, L""},
        {"level 3500", Record(cd, 3500), KO_E_INVALID_ARG, L""},
        {"another codec", Record(cd, 2000, kCodecMp3), KO_E_INVALID_ARG, L""},
        {"float samples", Record(MakeWaveFormat(44100, 2, 32, false), 2000), KO_E_INVALID_ARG, L""},
        {"packed 24 bits", Record(MakeWaveFormat(44100, 2, 24, true), 2000), KO_E_INVALID_ARG, L""},
        {"12 valid bits in 16", Record(MakeWaveFormat(44100, 2, 12, true), 2000), KO_E_INVALID_ARG, L""},
        {"three channels", Record(MakeWaveFormat(44100, 3, 16, true), 2000), KO_E_INVALID_ARG, L""},
        {"a rate outside the table", Record(MakeWaveFormat(44000, 2, 16, true), 2000), KO_E_INVALID_ARG, L""},
    };
    for (const Row& r : rows) {
        // The text is fresh for each row, so an empty expectation shows that a refused record
        // wrote no text at all.
        std::wstring text;
        EXPECT_EQ(provider.DescribeSettings(r.record, text), r.expected) << r.what;
        EXPECT_EQ(text, r.text) << r.what;
    }
}

TEST(ApeProvider, MakesDefaultsAndPresets) {
    ApeProvider provider;
    auto empty = std::make_shared<KoProviderFormat>();
    // An empty record is filled in as CD audio at level 3000.
    ASSERT_EQ(provider.MakeDefaultSettings(empty), KO_OK);
    EXPECT_EQ(empty->format.samplesPerSec, 44100u);
    EXPECT_EQ(empty->format.channels, 2);
    EXPECT_EQ(empty->format.bitsPerSample, 16);
    EXPECT_EQ(empty->codecId, kCodecApe);
    int32_t level = 0;
    ASSERT_TRUE(ApeLevelOfRecord(*empty, &level));
    EXPECT_EQ(level, 3000);
    auto packed = Record(MakeWaveFormat(44100, 2, 24, true), 1000);
    // The serialized record taken before the refusal shows that MakeDefaultSettings changed
    // nothing when it returned KO_E_INVALID_ARG.
    const auto before = SerializeProviderFormat(*packed);
    EXPECT_EQ(provider.MakeDefaultSettings(packed), KO_E_INVALID_ARG);
    EXPECT_EQ(SerializeProviderFormat(*packed), before) << "a refused record is left as it was";

    std::vector<KoProviderFormatPtr> presets;
    ASSERT_EQ(provider.EnumPresets([&](const KoProviderFormatPtr& r) { presets.push_back(r); }, nullptr), KO_OK);
    // The count is the product 11 × 2 × 3 × 5 = 330. The first preset is the lowest of each: 8000
    // Hz, mono, 8 bits, level 1000.
    ASSERT_EQ(presets.size(), 11u * 2 * 3 * 5);
    EXPECT_EQ(presets.front()->format.samplesPerSec, 8000u);
    EXPECT_EQ(presets.front()->format.channels, 1);
    EXPECT_EQ(presets.front()->format.bitsPerSample, 8);
    ASSERT_TRUE(ApeLevelOfRecord(*presets.front(), &level));
    EXPECT_EQ(level, 1000);
    // Every preset, 24-bit ones included, is one the provider takes.
    for (const auto& p : presets) {
        std::wstring text;
        EXPECT_EQ(provider.DescribeSettings(p, text), KO_OK) << p->format.samplesPerSec << " " << p->format.bitsPerSample;
    }
    std::wstring version;
    provider.GetVersionText(version);
    EXPECT_EQ(version, L"Monkey's Audio (ver.4.11)");
}

TEST(ApeProvider, WritesTagsAsOneApeTag) {
    testsupport::ScratchDir dir;
    const auto path = dir / "tagged.ape";
    ApeError e = ApeError::Undefined;
    // Writes a real Monkey's Audio file at level 2000, so WriteTags adds a tag to a file that
    // decodes.
    apetest::WriteFile(path, apetest::Encode(apetest::MakePcm(apetest::Signal::Sine, 16, 2, 44100, 1000),
                                             apetest::Format(16, 2, 44100), 2000, &e));
    auto tag = std::make_shared<KoTag>();
    tag->SetText(0, L"Title \u00e9");
    tag->SetText(3, L"The Band");
    tag->SetText(2, L"First");
    // Key 2 now holds two values; the check below expects only the first under "Artist".
    tag->SetText(2, L"Second");
    tag->SetText(15, L"1999");
    ApeProvider provider;
    ASSERT_EQ(provider.WriteTags(Utf8ToWide(path.string()), tag, L""), KO_OK);
    // The tag set is read back from the file itself, independent of the provider that wrote it.
    auto written = CreateApeTagSet(Utf8ToWide(path.string()));
    auto text = [&](const wchar_t* key) {
        wchar_t value[64];
        int32_t chars = 64;
        // Reads at most 64 characters and gives "-" when the read fails, so a missing key fails
        // the comparison visibly instead of matching an empty string.
        return written->GetTextW(key, value, &chars) == ApeError::Success ? std::wstring(value) : L"-";
    };
    EXPECT_EQ(text(L"Title"), L"Title \u00e9");
    EXPECT_EQ(text(L"band"), L"The Band");
    EXPECT_EQ(text(L"Artist"), L"First") << "of several values the first is written";
    EXPECT_EQ(text(L"Year"), L"1999");
    // Four items, one for each key set, so the second artist value added no item of its own.
    EXPECT_EQ(written->ItemCount(), 4);
    // The audio is untouched: the file still decodes.
    auto decoders = provider.OpenFile(Utf8ToWide(path.string()), nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    std::wstring title;
    EXPECT_EQ(decoders.front()->GetTag()->GetText(0, title), KO_OK);
    EXPECT_EQ(title, L"Title \u00e9");
}

TEST(ApeDecoder, DescribesTheFileAndRefusesWhatIsNoMonkeysAudio) {
    testsupport::ScratchDir dir;
    ApeError e = ApeError::Undefined;
    // 96000 frames at 48000 Hz make the 2.0 seconds GetDuration must return.
    const auto pcm = apetest::MakePcm(apetest::Signal::Sine, 24, 2, 48000, 96000);
    apetest::WriteFile(dir / "x.ape", apetest::Encode(pcm, apetest::Format(24, 2, 48000), 4000, &e));
    ApeDecoder decoder;
    ASSERT_EQ(decoder.Open(Utf8ToWide((dir / "x.ape").string())), KO_OK);
    EXPECT_EQ(decoder.GetTotalFrames(), 96000);
    EXPECT_FLOAT_EQ(decoder.GetDuration(), 2.0f);
    EXPECT_EQ(decoder.GetOutputFormat().bitsPerSample, 24);
    EXPECT_EQ(decoder.GetOutputFormat().validBitsPerSample, 24);
    EXPECT_EQ(decoder.GetSettings()->codecId, kCodecApe);
    int32_t level = 0;
    ASSERT_TRUE(ApeLevelOfRecord(*decoder.GetSettings(), &level));
    EXPECT_EQ(level, 4000);
    const std::wstring info = decoder.GetInfoText();
    // The first line of the info text is the file version, and the text after the last newline is
    // the encoder line.
    EXPECT_EQ(info.substr(0, info.find(L'\n')), L"File version: 3.99");
    EXPECT_NE(info.find(L"Compression level: extra high\n"), std::wstring::npos);
    EXPECT_NE(info.find(L"Data format: 24 bit integer\n"), std::wstring::npos);
    EXPECT_EQ(info.substr(info.rfind(L'\n') + 1), L"used Monkey's Audio 4.11 (File version 3.99)");

    // An empty file: no frames, no data, no division by zero.
    apetest::WriteFile(dir / "empty.ape", apetest::Encode({}, apetest::Format(16, 2, 44100), 2000, &e));
    ApeDecoder empty;
    ASSERT_EQ(empty.Open(Utf8ToWide((dir / "empty.ape").string())), KO_OK);
    EXPECT_EQ(empty.GetTotalFrames(), 0);
    EXPECT_EQ(empty.GetDataSize(), 0);
    // Reading past the end of an empty file must give a valid block of zero frames, not null or an
    // invalid block.
    KoSoundDataPtr block = empty.Read(1024);
    ASSERT_TRUE(block && block->valid);
    EXPECT_EQ(block->frameCount, 0);

    // 4096 bytes of 'x' with the .ape extension, for which the provider's OpenFile returns no
    // decoders.
    testsupport::WriteAll(dir / "fake.ape", std::string(4096, 'x'));
    ApeProvider provider;
    EXPECT_TRUE(provider.OpenFile(Utf8ToWide((dir / "fake.ape").string()), nullptr).empty());
}

}  // namespace
