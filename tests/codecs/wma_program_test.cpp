// WMA in the program as main() starts it: a WAV file with tags converts to WMA with its
// tags as attributes, and that WMA file converts back to WAV at its length.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/utilities.h"
#include "providers/asf_header.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/program_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class WmaProgramTest : public testing::Test {
protected:
    testsupport::ScratchDir dir_;
    codectest::ProgramServices program_;
};

TEST_F(WmaProgramTest, WavToWmaToWavCarriesTheTags) {
    constexpr int64_t kFrames = 88200;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "plain.wav", {}, 44100, 2, kFrames));
    const fs::path wav = dir_ / "tagged.wav";
    ASSERT_TRUE(codectest::Tool({"ffmpeg", "-i", (dir_ / "plain.wav").string(), "-c:a", "pcm_s16le", "-metadata",
                                 "artist=Quillet Band", "-metadata", "title=The Album", "-metadata", "genre=Test",
                                 "-metadata", "comment=A comment", "-metadata", "date=2026", wav.string()}));
    PlaylistItemPtr item = program_.AddedItem(Utf8ToWide(wav.string()));
    ASSERT_TRUE(item);
    std::vector<std::wstring> log;
    const KoTrackFinishedParam toWma = program_.Convert(item, dir_ / "wma", L"wma", &log);
    ASSERT_TRUE(toWma.ok) << WideToUtf8(toWma.message);
    const fs::path wma = WideToUtf8(toWma.outputPath);
    EXPECT_EQ(wma.extension(), ".wma");
    for (const auto& line : log) EXPECT_EQ(line.find(L"Warning"), std::wstring::npos) << WideToUtf8(line);

    std::vector<AsfAttribute> list;
    ASSERT_TRUE(ReadAsfAttributes(Utf8ToWide(wma.string()), list));
    std::map<std::wstring, std::wstring> attributes;
    for (const auto& a : list) attributes[a.name] = AsfAttributeText(a);
    EXPECT_EQ(attributes[L"Author"], L"Quillet Band");
    EXPECT_EQ(attributes[L"WM/AlbumTitle"], L"The Album");  // a WAV file's INAM names the album
    EXPECT_EQ(attributes[L"WM/Genre"], L"Test");
    EXPECT_EQ(attributes[L"Description"], L"A comment");
    EXPECT_EQ(attributes[L"WM/Year"], L"2026");

    PlaylistItemPtr back = program_.AddedItem(Utf8ToWide(wma.string()));
    ASSERT_TRUE(back);
    const KoTrackFinishedParam toWav = program_.Convert(back, dir_ / "wav", L"wav");
    ASSERT_TRUE(toWav.ok) << WideToUtf8(toWav.message);
    const std::vector<float> written = codectest::ReferenceDecode(WideToUtf8(toWav.outputPath), dir_.path());
    // The codec's frames are 2048 samples long: the last one is filled up with silence.
    EXPECT_LE(std::abs(int64_t(written.size() / 2) - kFrames), 2048);
    EXPECT_GE(int64_t(written.size() / 2), kFrames);
}

}  // namespace
