/*
 * Tests the raw PCM provider, whose encoder writes sample frames with no header, so the output
 * file holds exactly the signal's interleaved bytes. Other tests check that a path that cannot be
 * created makes Open fail, and that describing settings refuses some enumerated presets. They also
 * check that default settings keep a given format or fill an empty record, that a stored record
 * reads back equal, and that the provider only encodes.
 */
#include "providers/raw_provider.h"

#include <gtest/gtest.h>

#include "pcm_file_helpers.h"

namespace {

using pcmtest::W;

TEST(RawEncoder, WritesBareInterleavedFrames) {
    struct Case {
        WAVEFORMATEXTENSIBLE format;
        int64_t frames;
        size_t bytes;
    };
    // Each expected size is frames times channels times bytes per sample: 1000 × 2 × 2 = 4000, 3 ×
    // 1 × 3 = 9, 2 × 2 × 4 = 16 and 10 × 6 × 1 = 60.
    const Case cases[] = {
        {MakeWaveFormat(44100, 2, 16, true), 1000, 4000},
        {MakeWaveFormat(8000, 1, 24, true), 3, 9},
        {MakeWaveFormat(48000, 2, 32, false), 2, 16},
        {MakeWaveFormat(22050, 6, 8, true), 10, 60},
    };
    testsupport::ScratchDir dir;
    RawProvider provider;
    for (const Case& c : cases) {
        const pcmtest::Signal s = pcmtest::MakeSignal(c.format, c.frames);
        // Every case writes to the same path, so the size check also shows that encoding replaces
        // the earlier file rather than appending to it.
        const auto path = dir / "out.raw";
        ASSERT_TRUE(pcmtest::EncodeSignal(provider, s, W(path)));
        const std::string file = testsupport::ReadAll(path);
        EXPECT_EQ(file.size(), c.bytes);
        EXPECT_EQ(file, s.interleaved);
    }
}

TEST(RawEncoder, AFileThatCannotBeCreatedGives3) {
    RawEncoder e;
    // The format is set first so that the missing directory is the only thing that can make Open
    // fail.
    ASSERT_TRUE(e.SetOutputFormat(MakeWaveFormat(44100, 2, 16, true)));
    EXPECT_EQ(e.Open(L"/nonexistent-folder/out.raw"), KO_E_INVALID_ARG);
}

TEST(RawProvider, SettingsPresetsAndStoredRecords) {
    RawProvider p;
    int count = 0, accepted = 0;
    // Each preset record goes to the callback, which counts it and counts it again as accepted
    // when DescribeSettings returns KO_OK.
    p.EnumPresets(
        [&](const KoProviderFormatPtr& r) {
            ++count;
            std::wstring text;
            if (p.DescribeSettings(r, text) == KO_OK) ++accepted;
        },
        nullptr);
    EXPECT_EQ(count, 384);
    EXPECT_EQ(accepted, 384 - 32);  // the 4000 Hz records are refused

    auto rec = MakeParameterlessRecord(kCodecRawPcm, MakeWaveFormat(48000, 1, 16, true));
    ASSERT_EQ(p.MakeDefaultSettings(rec), KO_OK);
    EXPECT_EQ(rec->format, MakeWaveFormat(48000, 1, 16, true));
    auto empty = std::make_shared<KoProviderFormat>();
    // A record with no format and no codec is filled with the defaults, 44100 Hz stereo 16-bit raw
    // PCM.
    ASSERT_EQ(p.MakeDefaultSettings(empty), KO_OK);
    EXPECT_EQ(empty->format, MakeWaveFormat(44100, 2, 16, true));
    EXPECT_EQ(empty->codecId, kCodecRawPcm);

    // The user's choice survives being stored and read back (one settings byte).
    const KoByteString stored = SerializeProviderFormat(*rec);
    EXPECT_EQ(stored.size(), 45u);
    KoProviderFormat back;
    ASSERT_TRUE(ParseProviderFormat(stored, back));
    EXPECT_EQ(back, *rec);

    // Opening a file for reading yields nothing, which matches the single format being
    // encode-only.
    EXPECT_TRUE(p.OpenFile(L"/tmp/x.raw", nullptr).empty());
    ASSERT_EQ(p.GetFormats().size(), 1u);
    EXPECT_EQ(p.GetFormats()[0].kinds, kFormatEncode);
    std::wstring version;
    p.GetVersionText(version);
    EXPECT_EQ(version, L"PCM Raw Data");
}

}  // namespace
