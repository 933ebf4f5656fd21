// FFmpeg in the program as main() starts it: the system's libraries loaded by the
// registration, the media probe the playlists and the player ask, and files that only
// FFmpeg reads added to a playlist, played and converted, while the formats with a
// provider of their own keep it; AAC and WMA files are read once when converted, by the
// length their containers state; cut files fail short of the length they state, chained
// Ogg files convert whole, and recordings of running Ogg streams and packed Speex convert to
// their exact length; a Musepack file whose stream header is damaged keeps its own reader, which
// says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "core/utilities.h"
#include "engine/sound_player.h"
#include "playlist/media_probe.h"
#include "playlist/path_collect.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/ogg_pages.h"
#include "tests/codecs/ogg_recordings.h"
#include "tests/codecs/program_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// gst-launch-1.0 encoding the WAV file `wav` with `encoder` (its element and properties) into
// the Ogg file `ogg`.
std::vector<std::string> GstEncode(const std::string& wav, std::initializer_list<std::string> encoder,
                                   const std::string& ogg) {
    // clang-format off
    std::vector<std::string> argv{"gst-launch-1.0", "-q", "filesrc", "location=" + wav, "!", "wavparse", "!",
                                  "audioconvert", "!"};
    // clang-format on
    argv.insert(argv.end(), encoder);
    argv.insert(argv.end(), {"!", "oggmux", "!", "filesink", "location=" + ogg});
    return argv;
}

bool RunFfmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    return testsupport::Run(args).exitCode == 0;
}

class FfmpegProgramTest : public testing::Test {
protected:
    std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }

    // Converts the item to WAV (44.1 kHz stereo) into a fresh output folder and gives the
    // frames written: -1 when the track failed. A note of damage in the log is a failure
    // of the test.
    int64_t FramesConvertedWithoutNote(const PlaylistItemPtr& item) {
        std::vector<std::wstring> log;
        fs::remove_all(dir_ / "out");
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", &log);
        if (!outcome.ok) {
            ADD_FAILURE() << WideToUtf8(outcome.message);
            return -1;
        }
        for (const auto& line : log) EXPECT_EQ(line.find(L"damaged"), std::wstring::npos) << WideToUtf8(line);
        return int64_t(codectest::WavSamples(WideToUtf8(outcome.outputPath)).size()) / 2;
    }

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
    ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i", "sine=d=2",
                           "-t", "2", "-c:v", "mpeg4", "-c:a", "mp2", (dir_ / "clip.avi").string()}));
    ASSERT_TRUE(RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1", (dir_ / "cover.png").string()}));
    ASSERT_TRUE(RunFfmpeg({"-i", (dir_ / "tone.wav").string(), "-i", (dir_ / "cover.png").string(), "-map",
                           "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v",
                           "attached_pic", (dir_ / "covered.mp3").string()}));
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

// The item the playlist fill makes of a file.
std::string Meta(const PlaylistItemPtr& item, MetaType type) {
    std::wstring text;
    return item && item->GetMeta(type, text) ? WideToUtf8(text) : "-";
}

TEST_F(FfmpegProgramTest, FilesOnlyFfmpegReadsAreAddedPlayedAndConverted) {
    constexpr int64_t kFrames = 44100 + 777;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", dir_ / "tone.raw", 44100, 2, kFrames));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "voice.wav", {}, 16000, 1, 16000));
    const std::string tone = (dir_ / "tone.wav").string();
    struct Case {
        std::string file;
        std::vector<std::string> make;
        int channels;
        bool lossless;
        std::string title;
        std::string reader = "ffmpeg";  // WMA has a reader of its own on FFmpeg
    };
    const Case cases[] = {
        // WavPack has a reader of its own, with FFmpeg behind it.
        {"tone.wv",
         {"wavpack", "-q", tone, "-o", (dir_ / "tone.wv").string(), "-w", "Title=Packed"},
         2,
         true,
         "Packed",
         "Wavpack"},
        {"tone.tta",
         {"ffmpeg", "-i", tone, "-c:a", "tta", "-metadata", "title=True", (dir_ / "tone.tta").string()},
         2,
         true,
         "True"},
        {"voice.spx",
         {"speexenc", "--quiet", "-w", "--title", "Spoken", (dir_ / "voice.wav").string(),
          (dir_ / "voice.spx").string()},
         1,
         false,
         "Spoken"},
        {"tone.wma",
         {"ffmpeg", "-i", tone, "-c:a", "wmav2", "-metadata", "title=Windows", (dir_ / "tone.wma").string()},
         2,
         false,
         "Windows",
         "WMA"},
        // Ogg FLAC under the name flac --ogg gives it: the Vorbis reader, asked first, refuses it.
        {"tone.oga",
         {"flac", "--silent", "--ogg", "-T", "TITLE=Xiph", "-o", (dir_ / "tone.oga").string(), tone},
         2,
         true,
         "Xiph"},
        // Apple Lossless in CAF, whose packet table counts whole packets of 4096 frames:
        // more than the file holds.
        {"tone.alac",
         {"ffmpeg", "-i", tone, "-c:a", "alac", "-metadata", "title=Core", "-f", "caf",
          (dir_ / "tone.alac").string()},
         2,
         true,
         "Core"},
    };
    const std::vector<int16_t> source = codectest::ReadRawS16(dir_ / "tone.raw");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(codectest::Tool(c.make));
        const std::vector<float> reference = codectest::ReferenceDecode(dir_ / c.file, dir_.path());
        ASSERT_FALSE(reference.empty());
        // Speex ends at its last granule position, speexenc's input length, where ffmpeg decodes
        // the last packet whole.
        const bool speex = c.file.ends_with(".spx");
        const int64_t frames = speex ? 16000 : static_cast<int64_t>(reference.size()) / c.channels;

        // In the playlist: one item, with the file's title and length.
        const PlaylistItemPtr item = program_.AddedItem(Path(c.file));
        ASSERT_TRUE(item);
        EXPECT_EQ(Meta(item, MetaType::Title), c.title);
        EXPECT_EQ(Meta(item, MetaType::Codec), c.reader);
        std::wstring length;
        ASSERT_TRUE(item->GetMeta(MetaType::LengthSecondsFloat, length));
        EXPECT_NEAR(std::stod(WideToUtf8(length)), double(frames) / (c.channels == 1 ? 16000 : 44100), 0.05);

        // Played: the player's source stage hands out the whole file.
        DecoderProxy player(program_.Manager(), item);
        ASSERT_TRUE(player.HasDecoder());
        EXPECT_EQ(int64_t(codectest::DecodeAnyFloat(player, nullptr, 4096).size()), frames * c.channels);

        // Converted to WAV (the default output: 44100 Hz, stereo, 16 bits): what Debian's
        // ffmpeg decodes the file to, to the 16-bit sample when no resampling is needed.
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", &log);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const std::vector<float> written = codectest::WavSamples(WideToUtf8(outcome.outputPath));
        if (c.channels == 1) {
            EXPECT_EQ(static_cast<int64_t>(written.size()), 2 * ((frames * 44100 + 8000) / 16000));
        } else if (c.lossless) {
            EXPECT_EQ(codectest::ToS16(written), source);
        } else {
            ASSERT_EQ(written.size(), reference.size());
            float worst = 0;
            for (size_t i = 0; i < written.size(); ++i)
                worst = std::max(worst, std::fabs(written[i] - std::clamp(reference[i], -1.0f, 1.0f)));
            EXPECT_LE(worst, 1.0f / 32768 + 1e-6f);
        }
        for (const auto& line : log) EXPECT_EQ(line.find(L"damaged"), std::wstring::npos) << WideToUtf8(line);
    }
}

TEST_F(FfmpegProgramTest, FormatsWithAReaderOfTheirOwnKeepIt) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", {}, 44100, 2, 4410));
    ASSERT_TRUE(
        codectest::Tool({"lame", "--quiet", (dir_ / "tone.wav").string(), (dir_ / "tone.mp3").string()}));
    // A WAV file named .mp3 is no MPEG audio: the MP3 reader refuses it and FFmpeg reads it.
    std::filesystem::copy_file(dir_ / "tone.wav", dir_ / "wave.mp3");
    struct Case {
        const char* file;
        std::wstring reader;
    };
    // An Ogg Vorbis file named .oga keeps the Vorbis reader, asked before FFmpeg.
    ASSERT_TRUE(codectest::Tool(
        {"oggenc", "-Q", "-o", (dir_ / "vorbis.oga").string(), (dir_ / "tone.wav").string()}));
    // A PCM WAV file goes through the ACM providers' PCM converter, asked before the WAV reader.
    const Case cases[] = {
        {"tone.wav", L"ACM"}, {"tone.mp3", L"MP3"}, {"wave.mp3", L"ffmpeg"}, {"vorbis.oga", L"OGG"}};
    for (const Case& c : cases) {
        const KoDecoderList decoders = program_.Providers()->OpenFile(Path(c.file), nullptr);
        ASSERT_EQ(decoders.size(), 1u) << c.file;
        EXPECT_EQ(decoders.front()->GetShortName(), c.reader) << c.file;
    }
}

// Damage that FFmpeg's readers pass over without a word, which the formats' own readers say:
// an SV8 Musepack stream header whose check sum fails (FFmpeg decodes past its length and leading
// silence), read by the Musepack reader, the damage said once; one whose length does not agree
// with the audio fails with why.
TEST_F(FfmpegProgramTest, DamagedHeadersKeepTheirFormatsReader) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", dir_ / "tone.raw", 44100, 2, 132300));
    ASSERT_TRUE(codectest::Tool(
        {"mpcenc", "--silent", "--overwrite", (dir_ / "tone.wav").string(), (dir_ / "tone.mpc").string()}));
    const std::string bytes = testsupport::ReadAll(dir_ / "tone.mpc");
    struct Case {
        const char* file;
        size_t at;  // the byte changed: in the header's check sum, in its sample count
        bool converts;
        std::wstring said;
    };
    const Case cases[] = {
        {"sum.mpc", 8, true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: the stream header's check sum does "
         L"not "
         L"match (no audio lost)"},
        {"count.mpc", 12, false,
         L"the stream header's check sum does not match, and the length it states does not agree with the "
         L"audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string damaged = bytes;
        damaged[c.at] ^= 0x01;
        testsupport::WriteAll(dir_ / c.file, damaged);
        const KoDecoderList decoders = program_.Providers()->OpenFile(Path(c.file), nullptr);
        ASSERT_EQ(decoders.size(), 1u);
        EXPECT_EQ(decoders.front()->GetShortName(), L"MPC");
        const PlaylistItemPtr item = program_.AddedItem(Path(c.file));
        ASSERT_TRUE(item);
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", &log);
        ASSERT_EQ(outcome.ok, c.converts) << WideToUtf8(outcome.message);
        if (!c.converts) {
            EXPECT_NE(outcome.message.find(c.said), std::wstring::npos) << WideToUtf8(outcome.message);
            continue;
        }
        // The stated length, no more.
        EXPECT_EQ(codectest::WavSamples(WideToUtf8(outcome.outputPath)).size(), 132300u * 2);
        int warnings = 0;
        for (const auto& line : log) warnings += line.rfind(L"Warning", 0) == 0;
        EXPECT_EQ(warnings, 1);
        EXPECT_NE(std::find(log.begin(), log.end(), c.said), log.end());
    }
}

TEST_F(FfmpegProgramTest, AFileWithADamagedPacketConvertsWithAWarning) {
    constexpr int64_t kFrames = 5 * 44100;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "long.wav", {}, 44100, 2, kFrames));
    ASSERT_TRUE(codectest::Tool(
        {"ffmpeg", "-i", (dir_ / "long.wav").string(), "-c:a", "tta", (dir_ / "long.tta").string()}));
    std::string bytes = testsupport::ReadAll(dir_ / "long.tta");
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    testsupport::WriteAll(dir_ / "damaged.tta", bytes);

    const PlaylistItemPtr item = program_.AddedItem(Path("damaged.tta"));
    ASSERT_TRUE(item);
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    const std::vector<float> written = codectest::WavSamples(WideToUtf8(outcome.outputPath));
    EXPECT_EQ(static_cast<int64_t>(written.size()), kFrames * 2);
    bool warned = false;
    for (const auto& line : log)
        warned = warned || line.rfind(
                               L"Warning: damaged source, 1 damaged part(s) skipped; the first: an "
                               L"undecodable packet",
                               0) == 0;
    EXPECT_TRUE(warned);
}

// Chained Ogg files list as long as their links together and convert whole, each link at its
// own speed and as long as the file alone, with no warning: two Opus files one after the other with one
// serial number (the second one's header packets are no audio), a wideband Speex file given twice, and
// followed by a narrowband one.
TEST_F(FfmpegProgramTest, AChainedOggFileConvertsWhole) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", {}, 48000, 2, 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "wide.wav", {}, 16000, 1, 3 * 16000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "narrow.wav", {}, 8000, 1, 3 * 8000));
    ASSERT_TRUE(RunFfmpeg({"-i", (dir_ / "tone.wav").string(), "-c:a", "libopus", "-fflags", "+bitexact",
                           (dir_ / "tone.opus").string()}));
    ASSERT_TRUE(codectest::Tool(
        {"speexenc", "--quiet", "-w", (dir_ / "wide.wav").string(), (dir_ / "wide.spx").string()}));
    ASSERT_TRUE(codectest::Tool(
        {"speexenc", "--quiet", "-n", (dir_ / "narrow.wav").string(), (dir_ / "narrow.spx").string()}));
    const std::string opus = testsupport::ReadAll(dir_ / "tone.opus");
    testsupport::WriteAll(dir_ / "twice.opus", opus + opus);
    const std::string wide = testsupport::ReadAll(dir_ / "wide.spx");
    testsupport::WriteAll(dir_ / "twice.spx", wide + wide);
    testsupport::WriteAll(dir_ / "chained.spx", wide + testsupport::ReadAll(dir_ / "narrow.spx"));
    struct Case {
        const char* file;
        int64_t frames;  // at the output's 44.1 kHz
    };
    const Case cases[] = {{"twice.opus", 2 * 44100}, {"twice.spx", 6 * 44100}, {"chained.spx", 6 * 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PlaylistItemPtr item = program_.AddedItem(Path(c.file));
        ASSERT_TRUE(item);
        std::wstring length;
        EXPECT_TRUE(item->GetMeta(MetaType::LengthSecondsFloat, length));
        EXPECT_NEAR(std::stod(WideToUtf8(length)), double(c.frames) / 44100, 0.001);
        EXPECT_EQ(FramesConvertedWithoutNote(item), c.frames);
    }
}

// Two Opus files joined with cat, stereo then mono, read through the program's registration
// at the first file's two channels, the mono link in both at its own level, as opusdec decodes
// the chain (it forces such a chain to stereo): as long, each link within what FFmpeg's Opus
// decoder and libopus differ by (the mono link 3 dB low, as FFmpeg's own upmix puts it, lies
// about 10 dB from opusdec's); converted whole with no note.
TEST_F(FfmpegProgramTest, AMonoLinkAfterAStereoOneKeepsItsLevel) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "stereo.wav", {}, 48000, 2, 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "mono.wav", {}, 48000, 1, 48000, "300-3000"));
    for (const std::string name : {"stereo", "mono"})
        ASSERT_TRUE(codectest::Tool(
            {"opusenc", "--quiet", (dir_ / (name + ".wav")).string(), (dir_ / (name + ".opus")).string()}));
    testsupport::WriteAll(dir_ / "chain.opus", testsupport::ReadAll(dir_ / "stereo.opus") +
                                                   testsupport::ReadAll(dir_ / "mono.opus"));
    ASSERT_TRUE(codectest::Tool(
        {"opusdec", "--quiet", "--float", (dir_ / "chain.opus").string(), (dir_ / "opusdec.f32").string()}));
    const std::string bytes = testsupport::ReadAll(dir_ / "opusdec.f32");
    std::vector<float> reference(bytes.size() / 4);
    std::memcpy(reference.data(), bytes.data(), reference.size() * 4);
    ASSERT_EQ(reference.size(), 2u * 2 * 48000);

    const KoDecoderList decoders = program_.Providers()->OpenFile(Path("chain.opus"), nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    ASSERT_EQ(decoders.front()->GetOutputFormat().channels, 2);
    const std::vector<float> ours = codectest::DecodeAnyFloat(*decoders.front());
    ASSERT_EQ(ours.size(), reference.size());
    const auto link = [](const std::vector<float>& samples, int index) {
        const size_t half = samples.size() / 2;
        return std::vector<float>(samples.begin() + index * half, samples.begin() + (index + 1) * half);
    };
    for (int index : {0, 1})
        EXPECT_GT(codectest::SignalToDifferenceDb(link(reference, index), link(ours, index)), 60.0) << index;
    const std::vector<float> mono = link(ours, 1);
    size_t apart = 0;
    for (size_t i = 0; i < mono.size(); i += 2) apart += mono[i] != mono[i + 1];
    EXPECT_EQ(apart, 0u) << "the mono link is not the same in both channels";
    EXPECT_EQ(FramesConvertedWithoutNote(program_.AddedItem(Path("chain.opus"))), 2 * 44100);
}

// Three files joined with cat, a page of one link stamped with a granule position at an end of
// its range (its check sum made right): a Speex chain's second link's last page, the largest
// there is, and its first page of audio, the smallest but one; a Vorbis chain's first link's last
// page (which the Vorbis reader refuses, as its bytes could not hold so many samples, and FFmpeg
// reads). Times that far apart do not subtract; the reader takes such a time as a clock that
// starts anew, as it takes any jump too long to be a loss. No link loses audio: the track is at
// least as long as the links as speexdec and oggdec decode them alone (a link whose last granule
// position went keeps its last packet whole, what that position would have cut off).
TEST_F(FfmpegProgramTest, AGranulePositionAtTheEndOfItsRangeLosesNoAudio) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "wide.wav", {}, 16000, 1, 2 * 16000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", {}, 48000, 2, 2 * 48000));
    ASSERT_TRUE(codectest::Tool(
        {"speexenc", "--quiet", "-w", (dir_ / "wide.wav").string(), (dir_ / "wide.spx").string()}));
    ASSERT_TRUE(
        codectest::Tool({"oggenc", "-Q", "-o", (dir_ / "tone.ogg").string(), (dir_ / "tone.wav").string()}));
    const int64_t speexdec = int64_t(codectest::SpeexdecDecode(dir_ / "wide.spx", dir_.path()).size());
    const std::string pcm =
        testsupport::Run({"oggdec", "-Q", "-R", "-o", "-", (dir_ / "tone.ogg").string()}).out;
    const int64_t oggdec = int64_t(pcm.size()) / 4;  // 16-bit stereo
    struct Case {
        const char* file;
        const char* part;  // joined three times
        int stamped;       // the link of the page stamped
        size_t page;       // its page stamped; SIZE_MAX: its last
        int64_t granule;
        int64_t frames;  // of each link, at its own rate
        int rate;
    };
    const Case cases[] = {
        {"chain.spx", "wide.spx", 1, SIZE_MAX, INT64_MAX, speexdec, 16000},
        {"chain.spx", "wide.spx", 1, 2, INT64_MIN + 1, speexdec, 16000},
        {"chain.ogg", "tone.ogg", 0, SIZE_MAX, INT64_MAX, oggdec, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.granule));
        const std::string one = testsupport::ReadAll(dir_ / c.part);
        const std::vector<oggtest::Page> pages = oggtest::Pages(one);
        ASSERT_GT(pages.size(), 3u);
        std::string chain = one + one + one;
        oggtest::Page stamped = pages[std::min(c.page, pages.size() - 1)];
        stamped.offset += size_t(c.stamped) * one.size();
        std::memcpy(&chain[stamped.offset + 6], &c.granule, 8);
        oggtest::FixCheckSum(chain, stamped);
        testsupport::WriteAll(dir_ / c.file, chain);
        const PlaylistItemPtr item = program_.AddedItem(Path(c.file));
        ASSERT_TRUE(item);
        fs::remove_all(dir_ / "out");
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav");
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const int64_t written = int64_t(codectest::WavSamples(WideToUtf8(outcome.outputPath)).size()) / 2;
        const int64_t links = 3 * c.frames * 44100 / c.rate;
        EXPECT_GE(written, links);
        EXPECT_LE(written, links + 3 * 44100 / 40);  // a packet of 25 ms a link
    }
}

// Pages whose check sums hold but whose granule positions jump (2^40, or the largest there
// is) on a link's first page of audio or a later one, in a chain of two Opus files (cat a b)
// and a Speex file: each converts whole, as the file unchanged converts, with a note that says
// where a page's position contradicts its audio and that no audio was lost. FFmpeg's demuxer
// refuses an Opus page of a position beyond 2^62 (ffmpeg stops there, or skips the stream's
// first page of audio), and hands its bytes on again with the next page's first packet, the
// pre-skip told on it: in a file alone as in a chain's first or second link.
TEST_F(FfmpegProgramTest, AJumpedGranulePositionIsSaidAndLosesNoAudio) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "music.wav", {}, 48000, 2, 2 * 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "speech.wav", {}, 16000, 1, 3 * 16000));
    ASSERT_TRUE(
        codectest::Tool({"opusenc", "--quiet", (dir_ / "music.wav").string(), (dir_ / "one.opus").string()}));
    ASSERT_TRUE(codectest::Tool(
        {"speexenc", "--quiet", "-w", (dir_ / "speech.wav").string(), (dir_ / "clean.spx").string()}));
    const std::string opus = testsupport::ReadAll(dir_ / "one.opus");
    testsupport::WriteAll(dir_ / "clean.opus", opus + opus);
    constexpr int64_t kFar = int64_t{1} << 40;
    struct Case {
        const char* clean;
        size_t page;  // of the file, its header pages counted
        int64_t granule;
    };
    const size_t linkPages = oggtest::Pages(opus).size();
    const Case cases[] = {
        {"clean.opus", 2, kFar},
        {"clean.opus", 3, kFar},
        {"clean.opus", linkPages + 2, kFar},
        {"clean.opus", linkPages + 3, kFar},
        {"clean.opus", 2, INT64_MAX},
        {"one.opus", 2, INT64_MAX},
        {"one.opus", 2, (int64_t{1} << 62) + 1},
        {"clean.opus", linkPages + 2, INT64_MAX},
        {"clean.opus", linkPages + 2, (int64_t{1} << 62) + 1},
        {"clean.opus", 3, INT64_MAX},
        {"one.opus", 3, INT64_MAX},
        {"one.opus", 3, (int64_t{1} << 62) + 1},
        {"clean.opus", linkPages + 3, INT64_MAX},
        {"clean.spx", 2, kFar},
        {"clean.spx", 2, INT64_MAX},
        {"clean.spx", 3, kFar},
        {"clean.spx", 3, INT64_MAX},
    };
    std::map<std::string, std::vector<float>> converted;  // each file unchanged, converted once
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clean) + " page " + std::to_string(c.page) + " " +
                     std::to_string(c.granule));
        const std::string ext = fs::path(c.clean).extension().string();
        std::vector<float>& want = converted[c.clean];
        if (want.empty()) {
            fs::remove_all(dir_ / "out");
            const KoTrackFinishedParam made =
                program_.Convert(program_.AddedItem(Path(c.clean)), dir_ / "out", L"wav");
            ASSERT_TRUE(made.ok) << WideToUtf8(made.message);
            want = codectest::WavSamples(WideToUtf8(made.outputPath));
        }
        const int64_t clean = int64_t(want.size()) / 2;
        ASSERT_GT(clean, 0);
        std::string bytes = testsupport::ReadAll(dir_ / c.clean);
        const std::vector<oggtest::Page> pages = oggtest::Pages(bytes);
        ASSERT_LT(c.page, pages.size());
        ASSERT_FALSE(pages[c.page].flags & 4);
        std::memcpy(&bytes[pages[c.page].offset + 6], &c.granule, 8);
        oggtest::FixCheckSum(bytes, pages[c.page]);
        testsupport::WriteAll(dir_ / ("jumped" + ext), bytes);
        const PlaylistItemPtr item = program_.AddedItem(Path("jumped" + ext));
        ASSERT_TRUE(item);
        std::vector<std::wstring> log;
        fs::remove_all(dir_ / "out");
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", &log);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        std::wstring note;
        for (const auto& line : log)
            if (line.find(L"a page whose position contradicts its audio at 0:0") != std::wstring::npos)
                note = line;
        EXPECT_NE(note.find(L"(no audio lost)"), std::wstring::npos) << testing::PrintToString(log);
        const std::vector<float> ours = codectest::WavSamples(WideToUtf8(outcome.outputPath));
        EXPECT_EQ(int64_t(ours.size()) / 2, clean);
        EXPECT_GT(codectest::SignalToDifferenceDb(want, ours), 60.0);
    }
}

// Speex converts as speexdec decodes it, whatever the encoder's mode and options: from the
// source's first sample (lag 0 by the cross-correlation of a sweep over the whole band), as
// long, and close to speexdec's samples (FFmpeg's Speex decoder is not libspeex: its
// wideband samples lie some 12 dB from libspeex's). speexdec stops where the last packet's
// audio ends, before the last granule position where that lies further (speexenc's input of
// 23,940 samples at 8 kHz; FFmpeg's libspeex encoder always). A file given twice (cat a.spx
// a.spx) decodes each link as the file alone: exactly twice as long. Where the only page of
// audio ends the stream (or each link's), speexdec keeps what its decoder gives before the
// first sample: there the source is the reference. GStreamer's encoder counts its granule
// positions from its packets' first sample, whose lookahead speexdec keeps: its files decode to
// speexdec's samples, one whose audio lies on one page (0.5 s) whole too. Its last page may
// state its input and its encoder's lookahead beyond what its packets hold, where speexdec cuts
// that much out of the last page's audio: that file decodes to all its packets hold, as ffmpeg
// decodes it. No file gets a note.
TEST_F(FfmpegProgramTest, SpeexConvertsAsSpeexdecDecodesIt) {
    enum class Encoder { kSpeexenc, kFfmpeg, kGstreamer };
    enum class Reference { kSpeexdec, kSource, kFfmpeg };
    struct Case {
        const char* name;
        int rate, channels;
        int64_t frames;                    // of the source
        std::vector<std::string> options;  // speexenc's
        int links = 1;
        Reference reference = Reference::kSpeexdec;
        Encoder encoder = Encoder::kSpeexenc;
    };
    const Case cases[] = {
        {"narrowband", 8000, 1, 3 * 8000, {"-n"}},
        {"wideband", 16000, 1, 3 * 16000, {"-w"}},
        {"ultra-wideband", 32000, 1, 3 * 32000, {"-u"}},
        {"vbr", 16000, 1, 3 * 16000, {"-w", "--vbr"}},
        {"dtx", 8000, 1, 3 * 8000, {"-n", "--vbr", "--dtx"}},
        {"vad", 16000, 1, 3 * 16000, {"-w", "--vad"}},
        {"abr", 32000, 1, 3 * 32000, {"-u", "--abr", "24000"}},
        {"five frames a packet", 32000, 1, 3 * 32000 + 1000, {"-u", "--nframes", "5"}},
        {"stereo", 16000, 2, 3 * 16000, {"-w", "--stereo"}},
        {"short of its granule", 8000, 1, 3 * 8000 - 60, {"-n"}},
        {"ffmpeg", 16000, 1, 3 * 16000, {}, 1, Reference::kSpeexdec, Encoder::kFfmpeg},
        {"twice", 16000, 1, 3 * 16000, {"-w"}, 2},
        {"one page", 8000, 1, 8000 / 2, {"-n"}, 1, Reference::kSource},
        // Each link's audio on one page: no link keeps the codec's tail.
        {"three one-page links", 8000, 1, 8000 * 9 / 10, {"-n"}, 3, Reference::kSource},
        {"three one-page wideband links", 16000, 1, 16000 * 9 / 10, {"-w"}, 3, Reference::kSource},
        {"three one-page ultra-wideband links", 32000, 1, 32000 * 9 / 10, {"-u"}, 3, Reference::kSource},
        // clang-format off
        {"GStreamer", 16000, 1, 3 * 16000, {}, 1, Reference::kSpeexdec, Encoder::kGstreamer},
        {"GStreamer, one page", 16000, 1, 16000 / 2, {}, 1, Reference::kSpeexdec, Encoder::kGstreamer},
        {"GStreamer, three one-page links", 16000, 1, 16000 / 2, {}, 3, Reference::kSpeexdec, Encoder::kGstreamer},
        {"GStreamer, its end past its packets", 16000, 1, 3 * 16000 + 300, {}, 1, Reference::kFfmpeg,
         Encoder::kGstreamer},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path wav = dir_ / "sweep.wav", spx = dir_ / "one.spx", in = dir_ / "in.spx";
        // Up to near the top of the band.
        ASSERT_TRUE(codectest::MakeToneFiles(wav, {}, c.rate, c.channels, c.frames,
                                             "100-" + std::to_string(c.rate * 45 / 100)));
        std::vector<std::string> encode{"ffmpeg", "-i", wav.string(), "-c:a", "libspeex", spx.string()};
        if (c.encoder == Encoder::kSpeexenc) {
            encode = {"speexenc", "--quiet"};
            encode.insert(encode.end(), c.options.begin(), c.options.end());
            encode.insert(encode.end(), {wav.string(), spx.string()});
        } else if (c.encoder == Encoder::kGstreamer) {
            encode = GstEncode(wav.string(), {"speexenc"}, spx.string());
        }
        ASSERT_TRUE(codectest::Tool(encode));
        const std::string bytes = testsupport::ReadAll(spx);
        std::string file;
        for (int i = 0; i < c.links; ++i) file += bytes;
        testsupport::WriteAll(in, file);
        std::vector<float> reference;
        const std::vector<float> link =
            c.reference == Reference::kSource   ? codectest::ReferenceDecode(wav, dir_.path())
            : c.reference == Reference::kFfmpeg ? codectest::ReferenceDecode(spx, dir_.path())
                                                : codectest::SpeexdecDecode(spx, dir_.path());
        ASSERT_FALSE(link.empty());
        for (int i = 0; i < c.links; ++i) reference.insert(reference.end(), link.begin(), link.end());

        const PlaylistItemPtr item = program_.AddedItem(Path("in.spx"));
        ASSERT_TRUE(item);
        auto record = std::make_shared<KoProviderFormat>();
        record->format = MakeWaveFormat(uint32_t(c.rate), uint16_t(c.channels), 16, true);
        ASSERT_EQ(program_.Providers()->FindEncoderProvider(L"wav")->MakeDefaultSettings(record), KO_OK);
        std::vector<std::wstring> log;
        fs::remove_all(dir_ / "out");
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", &log, record);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        for (const auto& line : log) EXPECT_EQ(line.find(L"Warning"), std::wstring::npos) << WideToUtf8(line);
        const std::vector<float> ours = codectest::WavSamples(WideToUtf8(outcome.outputPath));
        EXPECT_EQ(ours.size(), reference.size());
        EXPECT_EQ(codectest::CorrelationLag(reference, ours, c.channels, 400), 0);
        if (c.reference != Reference::kSource) {
            EXPECT_GE(codectest::SignalToDifferenceDb(reference, ours), 10.0);
        }
    }
}

// Ogg files as users have them, read through the program's registration: recordings that
// joined a running stream (header pages, then the pages from where the recorder joined, bytes
// unchanged; one joined at a page that begins with the rest of a packet), Speex with several
// frames a packet, and GStreamer's Opus of 5 ms frames whose last page, of one packet, states
// the position of the page before (that packet's audio lies past the stream's end). Each states
// its exact length when it is opened, so that a conversion decodes it once, and converts to WAV
// that long, with no warning: opusdec's and flac's length, and for Speex its last granule
// position less its first page's start (and, where that start is no encoder's lookahead, with
// the decoder's lookahead kept).
TEST_F(FfmpegProgramTest, RecordingsAndPackedSpeexConvertWholeWithNoWarning) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "music.wav", {}, 48000, 2, 12 * 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "short.wav", {}, 48000, 2, 557460));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "speech.wav", {}, 16000, 1, 12 * 16000 + 500));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "narrow.wav", {}, 8000, 1, 5 * 8000 + 300));
    const std::string music = (dir_ / "music.wav").string();
    const auto file = [&](const char* name) { return (dir_ / name).string(); };
    struct Case {
        const char* file;
        std::vector<std::string> make;
        int percent;  // where a recorder joined; 0: the whole file
        bool continued;
        bool lastRepeats = false;  // its last page states the position of the page before
    };
    const Case cases[] = {
        {"joined.opus", {"opusenc", "--quiet", music, file("joined.opus")}, 30, false},
        {"gst5ms.opus",
         GstEncode(file("short.wav"), {"opusenc", "frame-size=5", "bitrate-type=cbr"}, file("gst5ms.opus")),
         0, false, true},
        {"pages.opus",
         {"ffmpeg", "-nostdin", "-v", "error", "-i", music, "-c:a", "libopus", "-b:a", "256k",
          "-page_duration", "2000000", file("pages.opus")},
         60,
         true},
        {"flac.ogg", {"flac", "--silent", "--ogg", "-o", file("flac.ogg"), music}, 60, false},
        {"joined.spx",
         {"speexenc", "--quiet", "-w", "--nframes", "5", file("speech.wav"), file("joined.spx")},
         30,
         false},
        {"packed.spx",
         {"speexenc", "--quiet", "-w", "--nframes", "5", file("speech.wav"), file("packed.spx")},
         0,
         false},
        {"narrow.spx",
         {"speexenc", "--quiet", "-n", "--nframes", "3", file("narrow.wav"), file("narrow.spx")},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.percent));
        ASSERT_TRUE(codectest::Tool(c.make));
        std::string bytes = testsupport::ReadAll(dir_ / c.file);
        if (c.lastRepeats) {
            const std::vector<oggtest::Page> pages = oggtest::Pages(bytes);
            ASSERT_GE(pages.size(), 2u);
            ASSERT_EQ(pages.back().granule, pages[pages.size() - 2].granule);
        }
        if (c.percent > 0) bytes = codectest::RecorderCapture(bytes, c.percent, c.continued);
        ASSERT_FALSE(bytes.empty());
        const fs::path path = dir_ / (std::string("in-") + c.file);
        testsupport::WriteAll(path, bytes);
        int64_t expected = -1;
        int rate = 48000;
        if (std::string(c.file).ends_with(".opus")) {
            ASSERT_TRUE(codectest::Tool({"opusdec", "--quiet", path.string(), file("ref.raw")}));
            expected = int64_t(fs::file_size(dir_ / "ref.raw")) / 4;
        } else if (std::string(c.file).ends_with(".ogg")) {
            ASSERT_TRUE(
                codectest::Tool({"flac", "--silent", "--force", "-d", "-F", "--force-raw-format",
                                 "--endian=little", "--sign=signed", "-o", file("ref.raw"), path.string()}));
            expected = int64_t(fs::file_size(dir_ / "ref.raw")) / 4;
        } else {
            rate = std::string(c.file) == "narrow.spx" ? 8000 : 16000;
            // A recording has no encoder's lookahead before its start to cut: it begins with what
            // the decoder gives of its first packet, the decoder's lookahead too (40 samples in
            // narrowband, 80 in wideband), as speexdec and ffmpeg decode it.
            const int64_t start = codectest::SpeexFirstPageStart(bytes);
            expected = oggtest::Pages(bytes).back().granule - std::max<int64_t>(0, start) +
                       (start >= 0 ? rate / 200 : 0);
        }
        const PlaylistItemPtr item = program_.AddedItem(Utf8ToWide(path.string()));
        ASSERT_TRUE(item);
        const KoDecoderList decoders = program_.Providers()->OpenFile(Utf8ToWide(path.string()), nullptr);
        ASSERT_EQ(decoders.size(), 1u);
        EXPECT_EQ(decoders.front()->GetShortName(), L"ffmpeg");
        EXPECT_EQ(decoders.front()->GetTotalFrames(), expected);
        // At the output's 44.1 kHz.
        EXPECT_NEAR(double(FramesConvertedWithoutNote(item)), double(expected) * 44100 / rate, 8.0);
    }
}

// Ogg files that start at a later position, joined and chained (MakeOggFilesThatStartLater),
// with chains of links of other codecs (cat a.opus a.ogg, cat a.spx a.opus: each link decoded
// in turn at the first one's rate and channels) and one whose middle link is cut (cat a.opus
// h.opus a.opus, h.opus the first 40,000 bytes of a.opus), converted through the program. Each converts, at
// its first link's rate and channels, to the length and samples its links' reference decoders give, link by
// link (a join's segments each as a file of its own), with no note: Opus within what FFmpeg's decoder and
// libopus differ by; Speex as FFmpeg's decoder gives it, which the program's is (speexdec drops a packet of a
// segment's first page, and its samples lie some 12 dB from FFmpeg's); FLAC to the sample. The
// cut link is a hole said where it ends, the last link kept.
TEST_F(FfmpegProgramTest, OggStreamsThatStartLaterJoinedOrOfOtherCodecsConvertWhole) {
    const testsupport::ScratchDir& dir = dir_;
    codectest::ProgramServices& program = program_;
    ASSERT_NO_FATAL_FAILURE(codectest::MakeOggFilesThatStartLater(dir.path()));
    const std::string opus = testsupport::ReadAll(dir / "a.opus");
    testsupport::WriteAll(dir / "opus then vorbis.opus", opus + testsupport::ReadAll(dir / "a.ogg"));
    testsupport::WriteAll(dir / "speex then opus.spx", testsupport::ReadAll(dir / "a.spx") + opus);
    testsupport::WriteAll(dir / "cut middle.opus", opus + opus.substr(0, 40000) + opus);
    // The reference decoders, each writing {WAV} of {IN}.
    const std::vector<std::string> opusdec{"opusdec", "--quiet", "--rate", "48000", "{IN}", "{WAV}"},
        speexdec{"speexdec", "--quiet", "{IN}", "{WAV}"}, oggdec{"oggdec", "-Q", "-o", "{WAV}", "{IN}"},
        ffdec{"ffmpeg", "-nostdin", "-v", "quiet", "-i", "{IN}", "-y", "{WAV}"};
    struct Link {
        const char* file;
        const std::vector<std::string>& decoder;
    };
    struct Converted {
        const char* name;
        int rate, channels;       // the first link's
        std::vector<Link> links;  // the reference, link by link
        double snr;               // the least, in dB
        bool hole = false;        // a hole is said where a cut link ends
    };
    // clang-format off
    const Converted files[] = {
        {"seg_opus_1.opus", 48000, 2, {{"seg_opus_1.opus", opusdec}}, 40},
        {"seg_opus_2.opus", 48000, 2, {{"seg_opus_2.opus", opusdec}}, 40},
        {"copyts.opus", 48000, 2, {{"copyts.opus", opusdec}}, 40},
        {"offset.opus", 48000, 2, {{"offset.opus", opusdec}}, 40},
        {"join.opus", 48000, 2, {{"join.opus", opusdec}}, 40},
        {"skeleton.opus", 48000, 2, {{"a.opus", opusdec}}, 40},
        {"seg_spx_1.spx", 16000, 1, {{"seg_spx_1.spx", ffdec}}, 80},
        {"seg_spx_2.spx", 16000, 1, {{"seg_spx_2.spx", ffdec}}, 80},
        {"cut.spx", 16000, 1, {{"cut.spx", ffdec}}, 80},
        {"join.spx", 16000, 1, {{"seg_spx_0.spx", ffdec}, {"seg_spx_1.spx", ffdec}, {"seg_spx_2.spx", ffdec}}, 80},
        {"skeleton.spx", 16000, 1, {{"a.spx", speexdec}}, 10},
        {"seg_flac_1.oga", 44100, 2, {{"seg_flac_1.oga", ffdec}}, 90},
        {"seg_flac_2.oga", 44100, 2, {{"seg_flac_2.oga", ffdec}}, 90},
        {"copyts.oga", 44100, 2, {{"copyts.oga", ffdec}}, 90},
        {"join.oga", 44100, 2, {{"seg_flac_0.oga", ffdec}, {"seg_flac_1.oga", ffdec}, {"seg_flac_2.oga", ffdec}}, 90},
        {"two rates.oga", 44100, 2, {{"a.oga", ffdec}, {"b8.oga", ffdec}}, 60},
        {"opus then vorbis.opus", 48000, 2, {{"a.opus", opusdec}, {"a.ogg", oggdec}}, 40},
        {"speex then opus.spx", 16000, 1, {{"a.spx", speexdec}, {"a.opus", opusdec}}, 10},
        {"cut middle.opus", 48000, 2, {{"cut middle.opus", opusdec}}, 40, true},
    };
    // clang-format on
    // A link's reference at a rate and channels, made once for every file of it.
    std::map<std::tuple<std::string, int, int>, std::vector<float>> made;
    for (const Converted& f : files) {
        SCOPED_TRACE(f.name);
        // Each link at the track's rate and channels (mono in both channels at its level, stereo
        // into mono their mean, as the program's conversion mixes them).
        std::vector<float> reference;
        for (const Link& link : f.links) {
            auto [known, added] = made.try_emplace({link.file, f.rate, f.channels});
            if (!added) {
                reference.insert(reference.end(), known->second.begin(), known->second.end());
                continue;
            }
            std::vector<std::string> decode = link.decoder;
            for (std::string& a : decode)
                a = a == "{IN}" ? (dir / link.file).string() : a == "{WAV}" ? (dir / "link.wav").string() : a;
            ASSERT_EQ(testsupport::Run(decode).exitCode, 0);
            const int channels = codectest::WavChannels(dir / "link.wav");
            std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v",
                                          "error",  "-i",       (dir / "link.wav").string()};
            if (channels == 1 && f.channels == 2) argv.insert(argv.end(), {"-af", "pan=stereo|c0=c0|c1=c0"});
            if (channels == 2 && f.channels == 1)
                argv.insert(argv.end(), {"-af", "aformat=sample_fmts=flt,pan=mono|c0=0.5*c0+0.5*c1"});
            argv.insert(argv.end(), {"-ar", std::to_string(f.rate), "-ac", std::to_string(f.channels), "-f",
                                     "f32le", "-"});
            const std::string bytes = testsupport::Run(argv).out;
            const size_t had = reference.size();
            reference.resize(had + bytes.size() / 4);
            std::memcpy(reference.data() + had, bytes.data(), bytes.size() / 4 * 4);
            known->second.assign(reference.begin() + long(had), reference.end());
        }
        const PlaylistItemPtr item = program.AddedItem(codectest::WidePath(dir / f.name));
        ASSERT_TRUE(item);
        auto record = std::make_shared<KoProviderFormat>();
        record->format = MakeWaveFormat(uint32_t(f.rate), uint16_t(f.channels), 16, true);
        ASSERT_EQ(program.Providers()->FindEncoderProvider(L"wav")->MakeDefaultSettings(record), KO_OK);
        fs::remove_all(dir / "out");
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", L"wav", &log, record);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        std::wstring warning;
        for (const auto& line : log)
            if (line.rfind(L"Warning: damaged source, ", 0) == 0) warning = line;
        if (f.hole) {
            EXPECT_NE(warning.find(L"a hole in the stream at 0:0"), std::wstring::npos)
                << WideToUtf8(warning);
            EXPECT_NE(warning.find(L"(how much audio was lost is not known)"), std::wstring::npos);
        } else {
            for (const auto& line : log)
                EXPECT_EQ(line.find(L"Warning"), std::wstring::npos) << WideToUtf8(line);
        }
        const std::vector<float> ours = codectest::WavSamples(WideToUtf8(outcome.outputPath));
        EXPECT_EQ(ours.size() / f.channels, reference.size() / f.channels);
        EXPECT_GT(codectest::SignalToDifferenceDb(reference, ours), f.snr);
    }
}

// AAC in MP4 and WMA state their length in their containers, close though not to the sample:
// converted to WAV through the program, each file is read once (not counted in a pass of its
// own first) and converts to as many frames as Debian's ffmpeg decodes, with no note. An
// external encoder is told the exact length (lame writes it into its ID3 tag).
TEST_F(FfmpegProgramTest, AacAndWmaAreReadOnceWhenConverted) {
    constexpr int64_t kFrames = 20 * 44100;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "long.wav", {}, 44100, 2, kFrames));
    const struct {
        const char* file;
        const char* codec;
    } cases[] = {{"long.m4a", "aac"}, {"long.wma", "wmav2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(RunFfmpeg({"-i", (dir_ / "long.wav").string(), "-map_metadata", "-1", "-c:a", c.codec,
                               (dir_ / c.file).string()}));
        const PlaylistItemPtr item = program_.AddedItem(Path(c.file));
        ASSERT_TRUE(item);
        const KoDecoderList decoders = program_.Providers()->OpenFile(Path(c.file), nullptr);
        ASSERT_EQ(decoders.size(), 1u);
        EXPECT_LT(decoders.front()->GetTotalFrames(), 0);
        EXPECT_NEAR(double(decoders.front()->GetStatedFrames()), double(kFrames), 4096);

        fs::remove_all(dir_ / "out");
        std::vector<std::wstring> log;
        const int64_t before = testsupport::BytesRead();
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", &log);
        const int64_t read = testsupport::BytesRead() - before;
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        EXPECT_LT(read, int64_t(fs::file_size(dir_ / c.file)) * 3 / 2);
        for (const auto& line : log) EXPECT_EQ(line.find(L"damaged"), std::wstring::npos) << WideToUtf8(line);
        const size_t samples = codectest::ReferenceDecode(dir_ / c.file, dir_.path()).size();
        EXPECT_EQ(codectest::WavSamples(WideToUtf8(outcome.outputPath)).size(), samples);

        const KoTrackFinishedParam mp3 = program_.Convert(item, dir_ / "mp3", L"mp3");
        ASSERT_TRUE(mp3.ok) << WideToUtf8(mp3.message);
        const std::string length =
            testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags=TLEN", "-of", "csv=p=0",
                              WideToUtf8(mp3.outputPath)})
                .out;
        EXPECT_EQ(std::stoll(length), int64_t(samples / 2) * 1000 / 44100);
    }
}

// Opus, Speex and Ogg FLAC are read once when converted (each byte about once: the open reads
// the file's first and last pages, which decoding reads again), and a long file (its audio
// pages given over and over, to 20 minutes of Opus and Speex), opened as the player opens it
// and its first two seconds read, reads less than a tenth of itself: its headers and its links'
// first and last pages, never every page.
TEST_F(FfmpegProgramTest, OggIsReadOnceWhenConvertedAndByItsEndsWhenPlayed) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "music.wav", {}, 48000, 2, 120 * 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "speech.wav", {}, 32000, 1, 180 * 32000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "cd.wav", {}, 44100, 2, 40 * 44100));
    const auto file = [&](const char* name) { return (dir_ / name).string(); };
    const struct {
        const char* name;
        std::vector<std::string> make;
        int rate, channels;
        int loops;  // to 20 minutes (Ogg FLAC's to 200 s)
    } cases[] = {
        {"x.opus", {"opusenc", "--quiet", "--comp", "0", file("music.wav"), file("x.opus")}, 48000, 2, 10},
        {"x.spx",
         {"speexenc", "--quiet", "-u", "--comp", "1", "--quality", "10", file("speech.wav"), file("x.spx")},
         32000,
         1,
         7},
        {"x.oga", {"flac", "--silent", "--ogg", "-0", "-o", file("x.oga"), file("cd.wav")}, 44100, 2, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(codectest::Tool(c.make));
        const auto size = int64_t(fs::file_size(dir_ / c.name));
        const PlaylistItemPtr item = program_.AddedItem(Path(c.name));
        ASSERT_TRUE(item);
        auto record = std::make_shared<KoProviderFormat>();
        record->format = MakeWaveFormat(uint32_t(c.rate), uint16_t(c.channels), 16, true);
        ASSERT_EQ(program_.Providers()->FindEncoderProvider(L"wav")->MakeDefaultSettings(record), KO_OK);
        fs::remove_all(dir_ / "out");
        int64_t before = testsupport::BytesRead();
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", nullptr, record);
        const int64_t converted = testsupport::BytesRead() - before;
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        EXPECT_LT(converted, size * 13 / 10);

        const std::string name = std::string("long-") + c.name;
        testsupport::WriteAll(dir_ / name, oggtest::Looped(testsupport::ReadAll(dir_ / c.name), c.loops));
        before = testsupport::BytesRead();
        const KoDecoderList decoders = program_.Providers()->OpenFile(Path(name), nullptr);
        ASSERT_EQ(decoders.size(), 1u);
        EXPECT_EQ(decoders.front()->GetShortName(), L"ffmpeg");
        for (int64_t frames = 0; frames < 2 * c.rate;) {
            const KoSoundDataPtr block = decoders.front()->Read(4096);
            ASSERT_TRUE(block && block->valid && block->frameCount > 0);
            frames += block->frameCount;
        }
        const int64_t started = testsupport::BytesRead() - before;
        EXPECT_LT(started, int64_t(fs::file_size(dir_ / name)) / 10);
    }
}

// A large picture among an Ogg file's comments (kid3-cli's, of some 460 kB of JPEG: about 80
// header pages), in Opus and in Ogg FLAC, and that FLAC file merged with a Vorbis one by
// oggz-merge (read through FFmpeg as .oga): each converts to the samples of the same file
// without the picture, with no note. No count of pages decides where the audio starts.
TEST_F(FfmpegProgramTest, ALargePictureAmongTheCommentsLeavesTheAudioAsItIs) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "music.wav", {}, 48000, 2, 10 * 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "cd.wav", {}, 44100, 2, 10 * 44100));
    const auto file = [&](const std::string& name) { return (dir_ / name).string(); };
    ASSERT_TRUE(codectest::Tool(
        {"convert", "-size", "480x480", "xc:", "+noise", "Random", "-quality", "95", file("cover.jpg")}));
    ASSERT_TRUE(codectest::Tool({"opusenc", "--quiet", file("music.wav"), file("plain.opus")}));
    ASSERT_TRUE(codectest::Tool({"flac", "--silent", "--ogg", "-o", file("plain.oga"), file("cd.wav")}));
    ASSERT_TRUE(codectest::Tool({"oggenc", "-Q", "-o", file("vorbis.ogg"), file("cd.wav")}));
    for (const char* ext : {".opus", ".oga"}) {
        fs::copy_file(file(std::string("plain") + ext), file(std::string("pictured") + ext));
        ASSERT_TRUE(
            codectest::Tool({"kid3-cli", "-c", "set picture:'" + file("cover.jpg") + "' 'Front Cover'",
                             file(std::string("pictured") + ext)}));
        const std::vector<oggtest::Page> pages = oggtest::Pages(testsupport::ReadAll(file("pictured") + ext));
        ASSERT_GT(
            std::count_if(pages.begin(), pages.end(), [](const oggtest::Page& p) { return p.granule <= 0; }),
            64);
    }
    for (const char* merged : {"plain", "pictured"})
        ASSERT_TRUE(codectest::Tool({"oggz-merge", "-o", file(std::string(merged) + "-merged.oga"),
                                     file(std::string(merged) + ".oga"), file("vorbis.ogg")}));
    // The samples a file converts to, at its own rate and channels.
    const auto converted = [&](const std::string& name, int rate) {
        const PlaylistItemPtr item = program_.AddedItem(Path(name));
        auto record = std::make_shared<KoProviderFormat>();
        record->format = MakeWaveFormat(uint32_t(rate), 2, 16, true);
        EXPECT_EQ(program_.Providers()->FindEncoderProvider(L"wav")->MakeDefaultSettings(record), KO_OK);
        fs::remove_all(dir_ / "out");
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome =
            item ? program_.Convert(item, dir_ / "out", L"wav", &log, record) : KoTrackFinishedParam{};
        EXPECT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        for (const auto& line : log) EXPECT_EQ(line.find(L"Warning"), std::wstring::npos) << WideToUtf8(line);
        return codectest::WavSamples(WideToUtf8(outcome.outputPath));
    };
    for (const auto& [plain, pictured, rate] :
         {std::tuple{"plain.opus", "pictured.opus", 48000}, std::tuple{"plain.oga", "pictured.oga", 44100},
          std::tuple{"plain-merged.oga", "pictured-merged.oga", 44100}}) {
        SCOPED_TRACE(pictured);
        const std::vector<float> without = converted(plain, rate);
        ASSERT_GT(without.size(), size_t(9 * rate * 2));
        EXPECT_TRUE(converted(pictured, rate) == without);
    }
}

// Files cut short of the length their containers state convert what they hold, as ffmpeg
// decodes them, with one warning of where they end: a Matroska file (only FFmpeg reads it),
// and a TTA file cut inside a frame, whose seek table gives each frame's size: the cut frame
// is none of the file's audio.
TEST_F(FfmpegProgramTest, ACutFileConvertsWhatItHoldsShortOfTheLengthItsContainerStates) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "long.wav", {}, 44100, 2, 5 * 44100));
    const struct {
        const char* name;
        const char* codec;
        const wchar_t* endsAt;
    } cases[] = {
        {"long.mkv", "flac", L"0:02."},
        // Frames of 46080 samples: the third one cut.
        {"long.tta", "tta", L"0:02.089,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            RunFfmpeg({"-i", (dir_ / "long.wav").string(), "-c:a", c.codec, (dir_ / c.name).string()}));
        const std::string bytes = testsupport::ReadAll(dir_ / c.name);
        const fs::path cut = dir_ / (std::string("cut") + fs::path(c.name).extension().string());
        testsupport::WriteAll(cut, bytes.substr(0, bytes.size() / 2));
        const int64_t held = codectest::DecodedFrames(cut);
        if (std::string(c.codec) == "tta") {
            EXPECT_EQ(held, 2 * 46080);
        }
        const PlaylistItemPtr item = program_.AddedItem(Utf8ToWide(cut.string()));
        ASSERT_TRUE(item);
        fs::remove_all(dir_ / "out");
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav", &log);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        EXPECT_EQ(int64_t(codectest::WavSamples(WideToUtf8(outcome.outputPath)).size() / 2), held);
        std::vector<std::wstring> warnings;
        for (const auto& line : log)
            if (line.rfind(L"Warning: ", 0) == 0) warnings.push_back(line);
        ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(log);
        EXPECT_EQ(warnings[0].rfind(
                      std::wstring(L"Warning: source file cut short: the file ends at ") + c.endsAt, 0),
                  0u)
            << WideToUtf8(warnings[0]);
        EXPECT_NE(warnings[0].find(L" short of its length of 0:05.0"), std::wstring::npos)
            << WideToUtf8(warnings[0]);
    }
}

}  // namespace
