// WAV files holding compressed formats in the program as main() starts it: the ACM
// providers answer before the program's own WAV reader, and an IMA ADPCM file converts
// to FLAC holding exactly what Debian's ffmpeg decodes for the file's stated length.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/program_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class AcmProgramTest : public testing::Test {
protected:
    std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }

    testsupport::ScratchDir dir_;
    codectest::ProgramServices program_;
};

TEST_F(AcmProgramTest, TheReaderOfEachWavFile) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "pcm.wav", {}, 44100, 2, 4410));
    ASSERT_TRUE(codectest::Tool({"sox", "-R", (dir_ / "pcm.wav").string(), "-e", "ima-adpcm", (dir_ / "ima.wav").string()}));
    ASSERT_TRUE(codectest::Tool({"sox", "-R", (dir_ / "pcm.wav").string(), "-e", "floating-point", "-b", "32",
                                 (dir_ / "float.wav").string()}));
    struct Case {
        const char* file;
        const wchar_t* reader;
    };
    // Float is no format any driver converts: the program's own WAV reader takes it.
    const Case cases[] = {{"pcm.wav", L"ACM"}, {"ima.wav", L"ACM"}, {"float.wav", L"WAV"}};
    for (const Case& c : cases) {
        const KoDecoderList decoders = program_.Providers()->OpenFile(Path(c.file), nullptr);
        ASSERT_EQ(decoders.size(), 1u) << c.file;
        EXPECT_EQ(decoders.front()->GetShortName(), c.reader) << c.file;
    }
}

TEST_F(AcmProgramTest, AnImaAdpcmFileConvertsToFlac) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "pcm.wav", {}, 44100, 2, 100000));
    const fs::path ima = dir_ / "ima.wav";
    ASSERT_TRUE(codectest::Tool({"sox", "-R", (dir_ / "pcm.wav").string(), "-e", "ima-adpcm", ima.string()}));
    PlaylistItemPtr item = program_.AddedItem(Utf8ToWide(ima.string()));
    ASSERT_TRUE(item);
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"flac", &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    EXPECT_EQ(fs::path(outcome.outputPath).extension(), ".flac");
    for (const auto& line : log) EXPECT_EQ(line.find(L"damaged"), std::wstring::npos) << WideToUtf8(line);

    // 100000 frames in; the fact chunk says so, and the FLAC file holds exactly those.
    std::string reference = codectest::FfmpegDecode(ima, 16);
    ASSERT_GE(reference.size(), 100000u * 4);
    reference.resize(100000u * 4);
    const std::string written = codectest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16);
    EXPECT_EQ(written.size(), reference.size());
    EXPECT_TRUE(written == reference);
}

}  // namespace
