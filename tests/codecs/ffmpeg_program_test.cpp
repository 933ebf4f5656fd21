// FFmpeg in the program as main() starts it: the system's libraries loaded by the
// registration, and the media probe the playlists and the player ask.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "core/utilities.h"
#include "playlist/media_probe.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/program_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

bool RunFfmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    return testsupport::Run(args).exitCode == 0;
}

class FfmpegProgramTest : public testing::Test {
protected:
    std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }

    testsupport::ScratchDir dir_;
    codectest::ProgramServices program_;
};

TEST_F(FfmpegProgramTest, TheRegistrationLoadsTheSystemsLibraries) {
    EXPECT_TRUE(Ffmpeg().loaded);
    for (FfLibrary l : {FfLibrary::kAvutil, FfLibrary::kResample, FfLibrary::kAvcodec, FfLibrary::kAvformat})
        EXPECT_TRUE(IsFfmpegLibraryLoaded(l));
    EXPECT_FALSE(IsFfmpegLibraryLoaded(FfLibrary::kSwscale));
}

TEST_F(FfmpegProgramTest, TheMediaProbeTellsVideoFromCoverPictures) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", {}, 44100, 2, 44100));
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
                           "sine=d=2", "-t", "2", "-c:v", "mpeg4", "-c:a", "mp2", (dir_ / "clip.avi").string()}));
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1",
                           (dir_ / "cover.png").string()}));
    ASSERT_TRUE(RunFfmpeg({"-i", (dir_ / "tone.wav").string(), "-i", (dir_ / "cover.png").string(), "-map", "0",
                           "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic",
                           (dir_ / "covered.mp3").string()}));
    struct Case {
        const char* file;
        bool probed, video;
        double seconds;
    };
    const Case cases[] = {
        {"clip.avi", true, true, 2.0},
        {"covered.mp3", true, false, 1.0},
        {"tone.wav", true, false, 1.0},
        {"missing.wav", false, false, 0},
    };
    for (const Case& c : cases) {
        MediaProbeResult result;
        EXPECT_EQ(ProbeMediaFile(Path(c.file), result), c.probed) << c.file;
        EXPECT_EQ(result.HasVideo(), c.video) << c.file;
        if (c.probed) {
            EXPECT_NEAR(result.durationUs / 1e6, c.seconds, 0.1) << c.file;
        }
    }
}

}  // namespace
