// Recognising the program's own audio formats by their first bytes, over files made
// by Debian's encoders and ffmpeg: every audio file of those formats is recognised
// (with ID3v2 tags in front where the format allows them, and cover pictures), and
// nothing that holds video, nothing of another codec, and no damaged or cut header is.
// What is recognised where a picture may be is checked against ffprobe: it must find no moving
// picture there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "providers/audio_header.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using F = AudioHeaderFormat;

std::string Name(AudioHeaderFormat f) {
    static const char* const kNames[] = {"None",     "Wave",     "Flac",   "Mpeg",    "OggVorbis",
                                         "OggSpeex", "OggFlac",  "Ape",    "WavPack", "Tta",
                                         "Musepack", "WmaAudio", "OggOpus"};
    return kNames[static_cast<int>(f)];
}

// An ID3v2.3 tag of `body` bytes (zeros: padding) in front of `bytes`.
std::string WithId3(const std::string& bytes, size_t body) {
    std::string tag = "ID3";
    tag += testsupport::Bytes({3, 0, 0, static_cast<int>((body >> 21) & 0x7F),
                               static_cast<int>((body >> 14) & 0x7F), static_cast<int>((body >> 7) & 0x7F),
                               static_cast<int>(body & 0x7F)});
    return tag + std::string(body, '\0') + bytes;
}

class AudioHeader : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::ScratchDir;
        const fs::path wav = Path("tone.wav");
        ASSERT_EQ(testsupport::Run({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(),
                                    "synth", "0.5", "sine", "440"})
                      .exitCode,
                  0);
        ASSERT_EQ(testsupport::Run({"sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16",
                                    Path("voice.wav").string(), "synth", "0.5", "sine", "440"})
                      .exitCode,
                  0);
        ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=5", "-t", "0.4", "-frames:v", "1",
                            Path("cover.png").string()}));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static fs::path Path(const std::string& name) { return dir_->path() / name; }

    static bool Ffmpeg(std::vector<std::string> args) {
        args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
        return testsupport::Run(args).exitCode == 0;
    }

    // Whether ffprobe finds a video stream that is not an attached picture.
    static bool FfprobeFindsVideo(const fs::path& file) {
        const auto r = testsupport::Run({"ffprobe", "-v", "error", "-show_entries",
                                         "stream=codec_type:stream_disposition=attached_pic", "-of",
                                         "csv=p=0", file.string()});
        for (const std::string& line : testsupport::Lines(r.out))
            if (line.rfind("video", 0) == 0 && line != "video,1") return true;
        return false;
    }

    static testsupport::ScratchDir* dir_;
};

testsupport::ScratchDir* AudioHeader::dir_ = nullptr;

TEST_F(AudioHeader, FilesOfTheEncodersAndOfFfmpeg) {
    const std::string tone = Path("tone.wav").string();
    const std::string voice = Path("voice.wav").string();
    const std::string cover = Path("cover.png").string();
    const std::string mp3 = Path("plain.mp3").string();
    // ffmpeg's files, in one run for each input: the tone alone, and with a short test picture
    // of 5 or 25 frames a second.
    struct FfmpegFile {
        std::string file, rate;  // rate: the picture's, empty: none
        std::vector<std::string> options;
        AudioHeaderFormat expected;
    };
    const FfmpegFile ffmpegFiles[] = {
        {"layer2.mp2", "", {"-c:a", "mp2"}, F::Mpeg},
        {"true.tta", "", {"-c:a", "tta"}, F::Tta},
        {"media.wma", "", {"-c:a", "wmav2"}, F::WmaAudio},
        {"media1.wma", "", {"-c:a", "wmav1"}, F::WmaAudio},
        // Opus, audio the program reads through FFmpeg.
        {"opus.ogg", "", {"-c:a", "libopus"}, F::OggOpus},
        // Containers that hold video, and codecs of no own provider.
        {"aac.adts", "", {"-c:a", "aac", "-f", "adts"}, F::None},
        {"aac.m4a", "", {"-c:a", "aac"}, F::None},
        {"video.wmv", "5", {"-c:a", "wmav2", "-c:v", "wmv2"}, F::None},
        {"theora.ogv", "5", {"-map", "0", "-map", "1", "-c:a", "libvorbis", "-c:v", "libtheora"}, F::None},
        {"clip.mp4", "5", {"-c:a", "aac", "-c:v", "mpeg4"}, F::None},
        {"clip.avi", "5", {"-c:a", "pcm_s16le", "-c:v", "mpeg4"}, F::None},
        {"frames.mjpeg", "5", {"-map", "1", "-c:v", "mjpeg", "-f", "mjpeg"}, F::None},
        {"clip.mpg", "25", {"-c:a", "mp2", "-c:v", "mpeg1video", "-f", "mpeg"}, F::None},
        {"clip.ts", "25", {"-c:a", "mp2", "-c:v", "mpeg2video", "-f", "mpegts"}, F::None},
    };
    for (const std::string& rate : std::vector<std::string>{"", "5", "25"}) {
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone};
        if (!rate.empty()) argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc=size=32x32:rate=" + rate});
        for (const FfmpegFile& f : ffmpegFiles) {
            if (f.rate != rate) continue;
            if (!rate.empty()) argv.insert(argv.end(), {"-t", "0.4"});
            argv.insert(argv.end(), f.options.begin(), f.options.end());
            argv.push_back(Path(f.file).string());
        }
        ASSERT_EQ(testsupport::Run(argv).exitCode, 0) << rate;
    }
    struct Case {
        std::string file;
        std::vector<std::string> make;  // empty: made before
        AudioHeaderFormat expected;
    };
    std::vector<Case> cases = {
        {"tone.wav", {}, F::Wave},
        {"plain.mp3", {"lame", "--quiet", "-b", "128", tone, mp3}, F::Mpeg},
        {"tagged.mp3",
         {"lame", "--quiet", "--add-id3v2", "--tt", "T", tone, Path("tagged.mp3").string()},
         F::Mpeg},
        {"cover.mp3",
         {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mp3, "-i", cover, "-map", "0", "-map", "1", "-c",
          "copy", "-disposition:v", "attached_pic", Path("cover.mp3").string()},
         F::Mpeg},
        {"low.mp3",
         {"lame", "--quiet", "-b", "8", "--resample", "8", tone, Path("low.mp3").string()},
         F::Mpeg},
        // Free format: the frames' length is not in their headers.
        {"free.mp3",
         {"lame", "--quiet", "-t", "--freeformat", "-b", "400", tone, Path("free.mp3").string()},
         F::Mpeg},
        {"plain.flac", {"flac", "--silent", "-o", Path("plain.flac").string(), tone}, F::Flac},
        {"cover.flac",
         {"flac", "--silent", "--picture=" + cover, "-o", Path("cover.flac").string(), tone},
         F::Flac},
        {"vorbis.ogg", {"oggenc", "--quiet", "-o", Path("vorbis.ogg").string(), tone}, F::OggVorbis},
        {"flac.oga", {"flac", "--silent", "--ogg", "-o", Path("flac.oga").string(), tone}, F::OggFlac},
        {"voice.spx", {"speexenc", "--quiet", voice, Path("voice.spx").string()}, F::OggSpeex},
        {"pack.wv", {"wavpack", "-q", "-y", tone, "-o", Path("pack.wv").string()}, F::WavPack},
        {"pack.mpc", {"mpcenc", "--silent", "--overwrite", tone, Path("pack.mpc").string()}, F::Musepack},
    };
    // ffmpeg's files, made above.
    for (const FfmpegFile& f : ffmpegFiles) cases.push_back({f.file, {}, f.expected});
    for (const Case& c : cases) {
        if (!c.make.empty()) {
            ASSERT_EQ(testsupport::Run(c.make).exitCode, 0) << c.file;
        }
        const fs::path file = Path(c.file);
        EXPECT_EQ(Name(RecogniseAudioHeaderOfFile(Utf8ToWide(file.string()))), Name(c.expected)) << c.file;
        // The same bytes from memory, and nothing left of the format when its first
        // bytes are cut off or the file ends within its first header.
        const std::string bytes = testsupport::ReadAll(file);
        EXPECT_EQ(Name(RecogniseAudioHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
                  Name(c.expected))
            << c.file;
        EXPECT_EQ(
            Name(RecogniseAudioHeader(reinterpret_cast<const uint8_t*>(bytes.data()) + 1, bytes.size() - 1)),
            "None")
            << c.file;
        EXPECT_EQ(Name(RecogniseAudioHeader(reinterpret_cast<const uint8_t*>(bytes.data()), 3)), "None")
            << c.file;
        // Where a picture may be (ffmpeg's files, a cover), it is no moving one.
        const bool pictures = c.make.empty() || c.make[0] == "ffmpeg" || c.file.starts_with("cover");
        if (c.expected != F::None && pictures) {
            EXPECT_FALSE(FfprobeFindsVideo(file)) << c.file;
        }
    }
    // The cases that hold video really do (so the table tests what it says).
    for (const char* file : {"video.wmv", "theora.ogv", "clip.mp4", "clip.avi", "clip.mpg", "clip.ts"})
        EXPECT_TRUE(FfprobeFindsVideo(Path(file))) << file;
}

TEST_F(AudioHeader, TagsInFrontAndDamagedHeaders) {
    const fs::path tone = Path("tone.wav");
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "-b", "128", tone.string(), Path("bytes.mp3").string()})
                  .exitCode,
              0);
    ASSERT_EQ(
        testsupport::Run({"flac", "--silent", "-o", Path("bytes.flac").string(), tone.string()}).exitCode, 0);
    const std::string mp3 = testsupport::ReadAll(Path("bytes.mp3"));
    const std::string flac = testsupport::ReadAll(Path("bytes.flac"));
    const std::string wav = testsupport::ReadAll(tone);
    std::string twoFrames = mp3.substr(0, 4096);
    std::string badSyncSafe = WithId3(mp3, 100);
    badSyncSafe[9] = static_cast<char>(0x80);
    std::string aviHeader = wav;
    aviHeader.replace(8, 4, "AVI ");
    std::string oneFrame = mp3;
    // The second frame's sync broken: one frame alone is no evidence.
    {
        const auto h = static_cast<uint8_t>(mp3[2]);
        const int bitrates[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
        const size_t length = 144 * bitrates[h >> 4] * 1000 / 44100 + ((h >> 1) & 1);
        oneFrame[length] = 0;
    }
    std::string fiveTags = mp3;
    for (int i = 0; i < 5; ++i) fiveTags = WithId3(fiveTags, 20);
    std::string fourTags = mp3;
    for (int i = 0; i < 4; ++i) fourTags = WithId3(fourTags, 20);

    struct Case {
        std::string name;
        std::string bytes;
        AudioHeaderFormat expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", F::None},
        {"mp3 behind a large tag", WithId3(mp3, 200000), F::Mpeg},
        {"mp3 behind four tags", fourTags, F::Mpeg},
        {"mp3 behind five tags", fiveTags, F::None},
        {"flac behind a tag", WithId3(flac, 1000), F::Flac},
        {"wav behind a tag", WithId3(wav, 100), F::None},
        {"tag size not syncsafe", badSyncSafe, F::None},
        {"tag that runs past the end", WithId3("", 100).substr(0, 50) + "fLaC", F::None},
        {"riff of another form", aviHeader, F::None},
        {"first frames only", twoFrames, F::Mpeg},
        {"one frame, then no second", oneFrame, F::None},
        {"ape", "MAC " + std::string(60, '\0'), F::Ape},
        {"ape behind a tag", WithId3("MAC " + std::string(60, '\0'), 30), F::Ape},
        {"musepack 7", "MP+" + testsupport::Bytes({0x17}) + std::string(40, '\0'), F::Musepack},
        {"musepack 4", "MP+" + testsupport::Bytes({0x04}) + std::string(40, '\0'), F::None},
        {"text", "This is plain text, not audio at all.\n", F::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            Name(RecogniseAudioHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size())),
            Name(c.expected))
            << c.name;
    }
    // A source that fails every read.
    EXPECT_EQ(RecogniseAudioHeader([](uint64_t, uint8_t*, size_t) -> size_t { return 0; }), F::None);
    EXPECT_EQ(RecogniseAudioHeader(AudioHeaderReader{}), F::None);
    // Files that are none.
    EXPECT_EQ(RecogniseAudioHeaderOfFile(Utf8ToWide(Path("missing.wav").string())), F::None);
    EXPECT_EQ(RecogniseAudioHeaderOfFile(Utf8ToWide(dir_->path().string())), F::None);
}

}  // namespace
