// The media probe over files made by sox, lame and ffmpeg: what it reports of
// containers and streams, files it refuses, lists that would make FFmpeg open other
// files, and that no probe leaves a file descriptor open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_probe.h"
#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Counts the entries of /proc/self/fd; the iterator holds a descriptor of its own while it runs,
// but it does so on every call, so counts taken before and after a probe compare fairly.
size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

bool RunFfmpeg(std::vector<std::string> args) {
    // -nostdin keeps ffmpeg from reading the test's input and -y lets it overwrite an output
    // without asking.
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    return testsupport::Run(args).exitCode == 0;
}

class FfmpegProbeTest : public testing::Test {
protected:
    // Loaded once for the suite; WithoutFfmpegEveryProbeFails resets the loader and calls this
    // again so the libraries are back for the tests after it.
    static void SetUpTestSuite() {
        const FfmpegFileNames n = SystemFfmpegFileNames();
        ASSERT_TRUE(LoadFfmpegLibraries(L"", n.avformat, n.avcodec, n.avutil, n.resample, L"", L"", L""));
    }

    // The probe takes wide paths, so each scratch file name is converted from UTF-8.
    std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }

    testsupport::ScratchDir dir_;
};

TEST_F(FfmpegProbeTest, ContainersAndStreams) {
    // A second of stereo at 44100 Hz, which the wave.mp3 case expects as a duration of 1000000 µs.
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", {}, 44100, 2, 44100));
    ASSERT_TRUE(RunFfmpeg({"-i", (dir_ / "tone.wav").string(), "-metadata", "title=Song", "-c", "copy",
                           (dir_ / "titled.wav").string()}));
    // A WAV file by any other name is a WAV file.
    fs::copy_file(dir_ / "tone.wav", dir_ / "wave.mp3");
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "-b", "128", (dir_ / "tone.wav").string(),
                                (dir_ / "lame.mp3").string()})
                  .exitCode,
              0);
    // 0.4 s of test video at 25 frames per second, checked as 400000 µs below.
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "0.4", "-c:v", "mpeg4",
                           (dir_ / "video.avi").string()}));

    struct Case {
        std::string file;
        // -1 asks only for a score above 25, the score late.mp3 gets as a guess in
        // RefusedFilesLeaveNoDescriptorOpen.
        int score;  // the exact score, or -1: above 25
        std::string format;
        int audioStreams, videoStreams;
        int64_t durationUs;  // -1: not checked
    };
    const Case cases[] = {
        {"wave.mp3", 99, "wav", 1, 0, 1000000},
        {"lame.mp3", -1, "mp3", 1, 0, -1},
        {"video.avi", -1, "avi", 0, 1, 400000},
    };
    for (const Case& c : cases) {
        FfFile file;
        ASSERT_TRUE(file.ProbeMediaFile(Path(c.file))) << c.file;
        if (c.score >= 0) {
            EXPECT_EQ(file.ProbeScore(), c.score) << c.file;
        } else {
            EXPECT_GT(file.ProbeScore(), 25) << c.file;
        }
        EXPECT_EQ(file.Info().formatName, c.format) << c.file;
        // streamCount counts streams of every kind, so audio and video are added.
        EXPECT_EQ(file.Info().streamCount, c.audioStreams + c.videoStreams) << c.file;
        if (c.durationUs >= 0) {
            // Durations are in microseconds and may differ by up to 1000 µs.
            EXPECT_NEAR(file.Info().duration, c.durationUs, 1000) << c.file;
        }
        EXPECT_EQ(file.FirstAudioStream() != nullptr, c.audioStreams > 0) << c.file;
        EXPECT_EQ(file.GetVideoStream() != nullptr, c.videoStreams > 0) << c.file;
    }

    FfFile wave;
    ASSERT_TRUE(wave.ProbeMediaFile(Path("titled.wav")));
    EXPECT_EQ(wave.Info().formatLongName, "WAV / WAVE (Waveform Audio)");
    EXPECT_GT(wave.Info().bitRate, 44100 * 2 * 16);  // the headers count as well
    ASSERT_FALSE(wave.Info().metadata.empty());
    EXPECT_EQ(wave.Info().metadata[0], (std::pair<std::string, std::string>{"title", "Song"}));
    auto audio = std::dynamic_pointer_cast<FfStreamAudio>(wave.FirstAudioStream());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->codecName, "pcm_s16le");
    EXPECT_EQ(audio->sampleRate, 44100);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_EQ(audio->channelLayout, 0u);  // a plain WAV header names no speakers
    EXPECT_EQ(audio->sampleFormat, AV_SAMPLE_FMT_S16);
    // Exactly 44100 × 2 × 16 = 1411200 bits per second for the stream alone, below the file's rate
    // checked above.
    EXPECT_EQ(audio->bitRate, 44100 * 2 * 16);
    EXPECT_EQ(audio->duration, 1000000);

    FfFile video;
    ASSERT_TRUE(video.ProbeMediaFile(Path("video.avi")));
    auto picture = std::dynamic_pointer_cast<FfStreamVideo>(video.GetVideoStream());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->codecName, "mpeg4");
    EXPECT_EQ(picture->width, 64);
    EXPECT_EQ(picture->height, 48);
    // The frame rate is kept as a fraction, here 25/1.
    EXPECT_EQ(picture->frameRateNum, 25);
    EXPECT_EQ(picture->frameRateDen, 1);
    EXPECT_EQ(picture->pixelFormat, AV_PIX_FMT_YUV420P);
}

// Reading the header alone, where it declares the streams, finds what reading the
// streams finds: the same streams of the same kinds (covers marked as covers) and the
// same length, for the containers a library holds.
TEST_F(FfmpegProbeTest, TheHeaderAloneGivesTheStreamsAndTheLength) {
    // 44100 × 3 / 2 = 66150 frames, 1.5 s of stereo.
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", {}, 44100, 2, 44100 * 3 / 2));
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=25", "-t", "0.2", "-frames:v", "1",
                           (dir_ / "cover.png").string()}));
    const std::string tone = (dir_ / "tone.wav").string();
    struct Case {
        std::string file;
        std::vector<std::string> args;  // between the inputs and the output
        bool picture;                   // a test picture of 1.2 s as a second input
    };
    const Case cases[] = {
        {"clip.mp4", {"-c:a", "aac", "-c:v", "mpeg4"}, true},
        {"clip.mov", {"-c:a", "pcm_s16le", "-c:v", "mjpeg"}, true},
        {"clip.mkv", {"-c:a", "flac", "-c:v", "mpeg4"}, true},
        {"clip.webm", {"-c:a", "libvorbis", "-c:v", "libvpx"}, true},
        {"clip.avi", {"-c:a", "pcm_s16le", "-c:v", "mpeg4"}, true},
        {"clip.ogv", {"-c:a", "libvorbis", "-c:v", "libtheora"}, true},
        {"clip.wmv", {"-c:a", "wmav2", "-c:v", "wmv2"}, true},
        {"clip.flv", {"-c:a", "aac", "-c:v", "flv1"}, true},
        {"clip.mpg", {"-c:a", "mp2", "-c:v", "mpeg1video", "-f", "mpeg"}, true},
        {"clip.ts", {"-c:a", "mp2", "-c:v", "mpeg2video", "-f", "mpegts"}, true},
        {"sound.m4a", {"-c:a", "aac"}, false},
        {"sound.opus", {"-c:a", "libopus"}, false},
        {"sound.ac3", {"-c:a", "ac3"}, false},
        {"sound.aiff", {}, false},
        {"sound.mka", {"-c:a", "flac"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-i", tone};
        if (c.picture)
            args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=25", "-t", "1.2", "-map",
                                     "0", "-map", "1"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back((dir_ / c.file).string());
        ASSERT_TRUE(RunFfmpeg(args)) << c.file;
    }
    // Audio with a cover picture.
    ASSERT_TRUE(
        RunFfmpeg({"-i", tone, "-i", (dir_ / "cover.png").string(), "-map", "0", "-map", "1", "-c:a", "aac",
                   "-c:v", "png", "-disposition:v", "attached_pic", (dir_ / "cover.m4a").string()}));

    for (const char* name : {"clip.mp4", "clip.mov", "clip.mkv", "clip.webm", "clip.avi", "clip.ogv",
                             "clip.wmv", "clip.flv", "clip.mpg", "clip.ts", "sound.m4a", "sound.opus",
                             "sound.ac3", "sound.aiff", "sound.mka", "cover.m4a"}) {
        FfFile full, header;
        ASSERT_TRUE(full.ProbeMediaFile(Path(name))) << name;
        ASSERT_TRUE(header.ProbeMediaFile(Path(name), FfInputDepth::kHeader)) << name;
        // ASSERT rather than EXPECT, so the loop below never indexes past the header probe's
        // streams.
        ASSERT_EQ(header.Streams().size(), full.Streams().size()) << name;
        for (size_t i = 0; i < full.Streams().size(); ++i) {
            EXPECT_EQ(header.Streams()[i]->kind, full.Streams()[i]->kind) << name << " stream " << i;
            EXPECT_EQ(header.Streams()[i]->IsCoverPicture(), full.Streams()[i]->IsCoverPicture()) << name;
        }
        EXPECT_EQ(header.Info().duration, full.Info().duration) << name;
        EXPECT_EQ(header.Info().formatName, full.Info().formatName) << name;
    }
}

TEST_F(FfmpegProbeTest, WalkingTheStreamsOfAKind) {
    // 800 frames at 8000 Hz, 0.1 s of mono.
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", {}, 8000, 1, 800));
    // Mapping input 0, then 1, then 0 again gives streams audio, video, audio, so the audio walk
    // must skip index 1.
    ASSERT_TRUE(RunFfmpeg({"-i", (dir_ / "tone.wav").string(), "-f", "lavfi", "-i",
                           "testsrc=size=32x32:rate=5", "-t", "0.1", "-map", "0", "-map", "1", "-map", "0",
                           "-c:a", "pcm_s16le", "-c:v", "mpeg4", (dir_ / "three.mkv").string()}));
    FfFile file;
    ASSERT_TRUE(file.ProbeMediaFile(Path("three.mkv")));
    ASSERT_EQ(file.Streams().size(), 3u);
    FfStreamPtr s = file.FirstAudioStream();
    EXPECT_EQ(s, file.Streams()[0]);
    // NextAudioStream replaces s with the next audio stream after it, and empties it after the
    // last.
    file.NextAudioStream(s);
    EXPECT_EQ(s, file.Streams()[2]);
    file.NextAudioStream(s);
    EXPECT_FALSE(s);
    file.NextAudioStream(s);  // empty stays empty
    EXPECT_FALSE(s);
    s = file.GetVideoStream();
    EXPECT_EQ(s, file.Streams()[1]);
    file.NextVideoStream(s);
    EXPECT_FALSE(s);
    // A stream the file does not hold ends the walk as well.
    s = std::make_shared<FfStreamAudio>();  // not one of this file's
    file.NextAudioStream(s);
    EXPECT_FALSE(s);
    // Clear empties the streams and sets the counted stream total back to 0.
    file.Clear();
    EXPECT_TRUE(file.Streams().empty());
    EXPECT_EQ(file.Info().streamCount, 0);
}

TEST_F(FfmpegProbeTest, RefusedFilesLeaveNoDescriptorOpen) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", {}, 44100, 2, 4410));
    testsupport::WriteAll(dir_ / "text.wav", "This is plain text, not audio at all, and not a container.\n");
    testsupport::WriteAll(dir_ / "empty.wav", "");
    fs::create_directories(dir_ / "folder.wav");
    // A FIFO with no writer, where a plain open for reading would block until one appears; the
    // probe must refuse it and return.
    ASSERT_EQ(mkfifo((dir_ / "fifo.wav").c_str(), 0600), 0);
    // Lists that name other files: FFmpeg must not open what they name, not even
    // beside itself or in the working folder, where a relative name would lead.
    const std::string segment = (dir_ / "segment.mp3").string();
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", (dir_ / "tone.wav").string(), segment}).exitCode, 0);
    // The ffconcat list names segment.mp3 by a relative name, which, with the working folder set
    // to dir_ below, would lead to the real MPEG file.
    testsupport::WriteAll(dir_ / "list.wav", "ffconcat version 1.0\nfile 'segment.mp3'\n");
    testsupport::WriteAll(dir_ / "late.mp3", std::string(2000, '\0') + testsupport::ReadAll(segment));
    // The playlist names the segment by its full path, so following it would reach a readable
    // file.
    testsupport::WriteAll(dir_ / "playlist.wav",
                          "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + segment + "\n#EXT-X-ENDLIST\n");

    const fs::path cwd = fs::current_path();
    // Makes relative names in the lists resolve to real files, so a probe that followed them could
    // succeed; restored at the end.
    fs::current_path(dir_.path());
    const size_t before = OpenDescriptors();
    // Three rounds of every refused file and two accepted probes, so a descriptor left open per
    // probe shows as growth against the count taken before.
    for (int round = 0; round < 3; ++round) {
        for (const char* name :
             {"missing.wav", "text.wav", "empty.wav", "folder.wav", "fifo.wav", "list.wav", "playlist.wav"}) {
            FfFile file;
            EXPECT_FALSE(file.ProbeMediaFile(Path(name))) << name;
            EXPECT_EQ(file.FirstAudioStream(), nullptr) << name;
        }
        FfFile good;
        EXPECT_TRUE(good.ProbeMediaFile(Path("tone.wav")));
        // MPEG audio behind 2000 zero bytes: found, but only with the score of a guess,
        // so not recognised; what was read stays.
        FfFile guess;
        EXPECT_FALSE(guess.ProbeMediaFile(Path("late.mp3")));
        // A score of 25 is below what ProbeMediaFile accepts, so it fails, yet the format name and
        // the audio stream it found remain readable.
        EXPECT_EQ(guess.ProbeScore(), 25);
        EXPECT_EQ(guess.Info().formatName, "mp3");
        EXPECT_TRUE(guess.FirstAudioStream());
    }
    EXPECT_EQ(OpenDescriptors(), before);
    fs::current_path(cwd);
}

TEST_F(FfmpegProbeTest, WithoutFfmpegEveryProbeFails) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", {}, 44100, 2, 4410));
    // Unloads the libraries so the probe has nothing to call; it must fail without opening any
    // descriptor.
    ResetFfmpegLibraries();
    const size_t before = OpenDescriptors();
    FfFile file;
    EXPECT_FALSE(file.ProbeMediaFile(Path("tone.wav")));
    EXPECT_EQ(OpenDescriptors(), before);
    SetUpTestSuite();
    // The same FfFile, after a failed probe, succeeds once the libraries are loaded again.
    EXPECT_TRUE(file.ProbeMediaFile(Path("tone.wav")));
}

}  // namespace
