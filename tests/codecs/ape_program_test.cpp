// Monkey's Audio in the program as main() starts it: .ape files and image links added to a
// playlist, played and converted to WAV bit-exact; WAV converted to .ape at every level
// with the source's tags as an APE tag; a damaged frame, a header that gives the last frame
// no length and a file that does not match its MD5 signature converted with a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ape/ape_codec.h"
#include "ape/ape_tag.h"
#include "core/utilities.h"
#include "engine/sound_player.h"
#include "playlist/path_collect.h"
#include "providers/audio_format.h"
#include "providers/provider_format.h"
#include "tests/ape/ape_fixtures.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/program_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

PlaylistItemPtr AddedItem(IKoQueryInterface& mgr, const std::wstring& path) {
    PlaylistItemList items;
    AddPathItems(items, mgr, path, kItemModeDecode, false, {});
    return items.size() == 1 ? items.front() : nullptr;
}

std::string Meta(const PlaylistItemPtr& item, MetaType type) {
    std::wstring text;
    return item && item->GetMeta(type, text) ? WideToUtf8(text) : "-";
}

std::wstring ApeText(const fs::path& file, const wchar_t* key) {
    auto tags = CreateApeTagSet(Utf8ToWide(file.string()));
    wchar_t value[256];
    int32_t chars = 256;
    return tags->GetTextW(key, value, &chars) == ApeError::Success ? std::wstring(value) : L"-";
}

bool Warned(const std::vector<std::wstring>& log) {
    for (const auto& line : log)
        if (line.rfind(L"Warning: damaged source", 0) == 0) return true;
    return false;
}

class ApeProgramTest : public testing::Test {
protected:
    std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }

    // An .ape file of `pcm` (16-bit stereo, 44100 Hz) with the title in its APE tag.
    void MakeApe(const std::string& name, const Bytes& pcm, int level, const std::wstring& title) {
        ApeError e = ApeError::Undefined;
        apetest::WriteFile(dir_ / name, apetest::Encode(pcm, apetest::Format(16, 2, 44100), level, &e));
        ASSERT_EQ(e, ApeError::Success);
        auto tags = CreateApeTagSet(Path(name));
        ASSERT_EQ(tags->SetTextW(L"Title", title), ApeError::Success);
        ASSERT_EQ(tags->Save(false), ApeError::Success);
    }

    testsupport::ScratchDir dir_;
    codectest::ProgramServices program_;
};

TEST_F(ApeProgramTest, AnApeFileIsAddedPlayedAndConvertedToWavBitExact) {
    const Bytes pcm = apetest::MakePcm(apetest::Signal::Noise, 16, 2, 44100, 100000);
    MakeApe("noise.ape", pcm, 3000, L"Noise");
    const PlaylistItemPtr item = AddedItem(program_.Manager(), Path("noise.ape"));
    ASSERT_TRUE(item);
    EXPECT_EQ(Meta(item, MetaType::Title), "Noise");

    // Played: the player's source stage hands out every sample.
    DecoderProxy player(program_.Manager(), item);
    ASSERT_TRUE(player.HasDecoder());
    EXPECT_EQ(player.GetDecoder()->GetShortName(), L"APE");
    EXPECT_EQ(codectest::DecodeAnyFloat(player).size(), pcm.size() / 2);

    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    const auto written = apetest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16);
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written == pcm);
    EXPECT_FALSE(Warned(log));
}

TEST_F(ApeProgramTest, WavConvertsToApeAtEveryLevelWithItsTags) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", dir_ / "tone.raw", 44100, 2, 80000));
    const std::string raw = testsupport::ReadAll(dir_ / "tone.raw");
    const Bytes source(raw.begin(), raw.end());
    // The WAV file's own tags (LIST/INFO) are what the conversion carries over.
    ASSERT_TRUE(codectest::Tool({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir_ / "tone.wav").string(), "-metadata",
                                 "title=Rising tone", "-metadata", "artist=Sweeper", "-c", "copy",
                                 (dir_ / "tagged.wav").string()}));
    const PlaylistItemPtr item = AddedItem(program_.Manager(), Path("tagged.wav"));
    ASSERT_TRUE(item);
    for (uint32_t level : {1000u, 2000u, 3000u, 4000u, 5000u}) {
        SCOPED_TRACE(level);
        const KoProviderFormatPtr record = MakeProviderFormat(kCodecApe, MakeWaveFormat(44100, 2, 16, true), &level);
        ASSERT_TRUE(program_.Providers()->SaveLastFormat(L"ape", &record));
        const fs::path out = dir_ / ("out" + std::to_string(level));
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = program_.Convert(item, out, L"ape", &log);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const fs::path file = WideToUtf8(outcome.outputPath);
        EXPECT_EQ(file.extension(), ".ape");
        // The level asked for, samples ffmpeg decodes bit-exact, and the tags.
        ApeError e = ApeError::Undefined;
        auto unpacker = OpenApeUnpacker(outcome.outputPath, &e);
        ASSERT_TRUE(unpacker);
        EXPECT_EQ(unpacker->QueryInfo(ApeInfoId::CompressionLevel), int64_t(level));
        // A seek table of the track's size (the largest possible would hold 14564 entries).
        EXPECT_LE((unpacker->QueryInfo(ApeInfoId::SeekByte, 0) - 76) / 4, unpacker->QueryInfo(ApeInfoId::TotalFrames) + 1);
        const auto decoded = apetest::FfmpegDecode(file, 16);
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(*decoded == source);
        EXPECT_EQ(ApeText(file, L"Album"), L"Rising tone");  // INAM names the album
        EXPECT_EQ(ApeText(file, L"Artist"), L"Sweeper");
        // Nothing but the output is left in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    }
}

// A damaged frame: the track converts to its full length with the frame silent, and the
// batch says that the source was damaged instead of reporting a clean conversion.
TEST_F(ApeProgramTest, ADamagedFrameConvertsWithAWarning) {
    const Bytes pcm = apetest::MakePcm(apetest::Signal::Sine, 16, 2, 44100, 4 * 73728 + 500);
    ApeError e = ApeError::Undefined;
    Bytes file = apetest::Encode(pcm, apetest::Format(16, 2, 44100), 1000, &e);
    const uint32_t third = ApeGetLe32(&file[52 + 24 + 8]);
    file[third + 700] ^= 0x04;
    apetest::WriteFile(dir_ / "damaged.ape", file);
    const PlaylistItemPtr item = AddedItem(program_.Manager(), Path("damaged.ape"));
    ASSERT_TRUE(item);
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    const auto written = apetest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), pcm.size());
    const size_t frame = 73728 * 4;
    EXPECT_TRUE(std::all_of(written->begin() + long(2 * frame), written->begin() + long(3 * frame),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(written->begin(), written->begin() + long(2 * frame), pcm.begin()));
    // The note names the frame's own first sample and its length, whatever block the read
    // that met it started at.
    bool once = false;
    for (const auto& line : log)
        once =
            once || line ==
                        L"Warning: damaged source, 1 damaged part(s) skipped; the first: a damaged frame at "
                        L"0:03.343: 73728 samples lost, replaced by silence";
    EXPECT_TRUE(once) << (log.empty() ? std::string("no log") : WideToUtf8(log.back()));
}

// Damage no frame check sees, said once as the program's own reader meets it: a header that
// gives the last frame no blocks or more than a frame holds (the blocks before that frame come
// out, and the frame is lost, how much of it not known), and a file whose bytes do not give its
// MD5 signature (read whole, it converts whole).
TEST_F(ApeProgramTest, DamagedHeadersAndSignaturesAreSaid) {
    const Bytes pcm = apetest::MakePcm(apetest::Signal::Sine, 16, 2, 44100, 2 * 73728 + 500);
    ApeError e = ApeError::Undefined;
    const Bytes file = apetest::Encode(pcm, apetest::Format(16, 2, 44100), 1000, &e);
    ASSERT_EQ(e, ApeError::Success);
    struct Case {
        const char* name;
        size_t at;  // of the 32-bit field changed
        uint32_t value;
        size_t frames;  // written
        const wchar_t* note;
    };
    const wchar_t* const lastFrame = L"a damaged frame at 0:03.343 (how much audio was lost is not known)";
    const Case cases[] = {
        {"last frame of no blocks", 52 + 8, 0, 2 * 73728, lastFrame},
        {"last frame of more than a frame", 52 + 8, 73729, 2 * 73728, lastFrame},
        {"last frame of 2^32 - 1 blocks", 52 + 8, 0xFFFFFFFFu, 2 * 73728, lastFrame},
        {"signature changed", 36, ApeGetLe32(&file[36]) ^ 1, 2 * 73728 + 500,
         L"the file does not match its MD5 signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = file;
        ApePutLe32(&damaged[c.at], c.value);
        const std::string name = std::string(c.name) + ".ape";
        apetest::WriteFile(dir_ / name, damaged);
        const KoDecoderList decoders = program_.Providers()->OpenFile(Path(name), nullptr);
        ASSERT_EQ(decoders.size(), 1u);
        EXPECT_EQ(decoders.front()->GetShortName(), L"APE");
        EXPECT_EQ(decoders.front()->GetTotalFrames(), int64_t(c.frames));
        const PlaylistItemPtr item = AddedItem(program_.Manager(), Path(name));
        ASSERT_TRUE(item);
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / c.name, L"wav", &log);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const auto written = apetest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16);
        ASSERT_TRUE(written);
        EXPECT_TRUE(*written == Bytes(pcm.begin(), pcm.begin() + long(c.frames * 4)));
        int warnings = 0;
        for (const auto& line : log) warnings += line.rfind(L"Warning", 0) == 0;
        EXPECT_EQ(warnings, 1);
        EXPECT_NE(std::find(log.begin(), log.end(),
                            L"Warning: damaged source, 1 damaged part(s) skipped; the first: " +
                                std::wstring(c.note)),
                  log.end())
            << (log.empty() ? std::string("no log") : WideToUtf8(log.back()));
    }
}

TEST_F(ApeProgramTest, AnImageLinkIsTheTrackItNames) {
    const Bytes pcm = apetest::MakePcm(apetest::Signal::Sine, 16, 2, 44100, 120000);
    MakeApe("image.ape", pcm, 2000, L"Whole disc");
    testsupport::WriteAll(dir_ / "two.apl",
                          "[Monkey's Audio Image Link File]\r\nImage File=image.ape\r\n"
                          "Start Block=30000\r\nFinish Block=90000\r\n");
    {
        auto tags = CreateApeTagSet(Path("two.apl"));
        ASSERT_EQ(tags->SetTextW(L"Title", L"Track two"), ApeError::Success);
        ASSERT_EQ(tags->Save(false), ApeError::Success);
    }
    const PlaylistItemPtr item = AddedItem(program_.Manager(), Path("two.apl"));
    ASSERT_TRUE(item);
    EXPECT_EQ(Meta(item, MetaType::Title), "Track two");
    const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav");
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    const auto written = apetest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16);
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written == Bytes(pcm.begin() + 30000 * 4, pcm.begin() + 90000 * 4));
}

}  // namespace
