// Cue sheets over images made by sox, opened through the provider manager of the
// program's own registration: which tracks come out, their ranges to the frame, where
// the sheet's FILE leads, what the tracks' tags say, and a track converted on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "codecs/cue/cue_provider.h"
#include "core/utilities.h"
#include "playlist/playlist_model.h"
#include "providers/provider_base.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/ogg_recordings.h"
#include "tests/codecs/program_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int64_t kImageFrames = 3 * kRate + 1234;  // a length no CD frame divides
constexpr int64_t kCdFrame = kRate / 75;            // 588 samples

struct Track {
    int number;
    int64_t start, frames;  // in samples
};

std::vector<Track> Tracks(const KoDecoderList& decoders) {
    std::vector<Track> out;
    for (const auto& d : decoders) {
        auto base = std::dynamic_pointer_cast<KoDecoderBase>(d);
        std::wstring number;
        d->GetTag()->GetText(kTagTrackNumber, number);
        out.push_back({std::stoi(number), base ? base->GetRangeStart() : -1, d->GetTotalFrames()});
    }
    return out;
}

bool operator==(const Track& a, const Track& b) {
    return a.number == b.number && a.start == b.start && a.frames == b.frames;
}

std::ostream& operator<<(std::ostream& out, const Track& t) {
    return out << "#" << t.number << " @" << t.start << "+" << t.frames;
}

std::string Text(const IKoTagPtr& tag, int32_t field) {
    std::wstring text;
    return tag && tag->GetText(field, text) == KO_OK ? WideToUtf8(text) : "-";
}

class CueProviderTest : public testing::Test {
protected:
    CueProviderTest() {
        EXPECT_TRUE(codectest::MakeToneFiles(dir_ / "image.wav", dir_ / "image.raw", kRate, 2, kImageFrames));
        // The image's own tags, which the sheet's texts go over.
        EXPECT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir_ / "image.wav").string(),
                                    "-metadata", "artist=Image artist", "-metadata", "comment=Image comment",
                                    "-c", "copy", (dir_ / "tagged.wav").string()})
                      .exitCode,
                  0);
    }

    std::wstring Sheet(const std::string& name, const std::string& bytes) {
        testsupport::WriteAll(dir_ / name, bytes);
        return Utf8ToWide((dir_ / name).string());
    }

    KoDecoderList Open(const std::wstring& path) { return program_.Providers()->OpenFile(path, nullptr); }

    testsupport::ScratchDir dir_;
    codectest::ProgramServices program_;
};

TEST_F(CueProviderTest, TracksAndWhereTheyEnd) {
    fs::create_directories(dir_ / "sub");
    fs::copy_file(dir_ / "image.wav", dir_ / "sub" / "Caf\xC3\xA9 \xC3\xA0 l'image.wav");
    fs::copy_file(dir_ / "image.wav", dir_ / "AC\\DC.wav");
    fs::create_directories(dir_ / "twice");
    fs::copy_file(dir_ / "image.wav", dir_ / "twice" / "Image.wav");
    fs::copy_file(dir_ / "image.wav", dir_ / "twice" / "image.WAV");
    const std::string head = "PERFORMER \"Band\"\r\nTITLE \"Album\"\r\n";
    const std::string tracks =
        "  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
        // A pregap: INDEX 00 belongs to the track before.
        "  TRACK 02 AUDIO\r\n    INDEX 00 00:00:70\r\n    INDEX 01 00:01:00\r\n"
        "  TRACK 03 AUDIO\r\n    INDEX 01 00:02:37\r\n";
    const std::vector<Track> three = {
        {1, 0, 44100},
        {2, 44100, 2 * 44100 + 37 * kCdFrame - 44100},
        {3, 2 * 44100 + 37 * kCdFrame, kImageFrames - (2 * 44100 + 37 * kCdFrame)}};
    std::string padded = head + "FILE \"image.wav\" WAVE\r\n" + tracks;
    while (padded.size() + 1000 < 32768) padded += "REM " + std::string(994, 'x') + "\r\n";
    padded += "REM " + std::string(32768 - padded.size() - 6, 'x') + "\r\n";
    ASSERT_EQ(padded.size(), 32768u);

    struct Case {
        const char* what;
        std::string sheet;
        std::vector<Track> tracks;
    };
    const Case cases[] = {
        {"plain", head + "FILE \"image.wav\" WAVE\r\n" + tracks, three},
        {"32768 bytes are read", padded, three},
        {"32769 bytes are not", padded + " ", {}},
        // Written on Windows, in its code page: "\" separates, "é" and "à" are one byte each.
        {"a Windows name", head + "FILE \"sub\\Caf\xE9 \xE0 l'image.wav\" WAVE\r\n" + tracks, three},
        {"UTF-8 with its mark",
         "\xEF\xBB\xBF" + head + "FILE \"sub/Caf\xC3\xA9 \xC3\xA0 l'image.wav\" WAVE\r\n" + tracks, three},
        // A name that holds a backslash as a character is that file.
        {"a Linux name with a backslash", head + "FILE \"AC\\DC.wav\" WAVE\r\n" + tracks, three},
        {"an absolute Windows path: the image beside the sheet",
         head + "FILE \"C:\\Music\\Old place\\image.wav\" WAVE\r\n" + tracks, three},
        {"a network share as well", head + "FILE \"\\\\server\\music\\image.wav\" WAVE\r\n" + tracks, three},
        {"an absolute path", head + "FILE \"" + (dir_ / "image.wav").string() + "\" WAVE\r\n" + tracks,
         three},
        // The track before it still runs to the image's end.
        {"a track past the image's end is left out",
         head + "FILE image.wav WAVE\r\n" + tracks + "  TRACK 04 AUDIO\r\n    INDEX 01 00:09:00\r\n", three},
        // Written on a file system that ignores case: the one file whose name matches but for it.
        {"a name in other case", head + "FILE \"IMAGE.WAV\" WAVE\r\n" + tracks, three},
        {"a Windows name in other case", head + "FILE \"sub\\CAF\xC9 \xC0 L'IMAGE.WAV\" WAVE\r\n" + tracks,
         three},
        {"two names that match but for case", head + "FILE \"twice\\IMAGE.wav\" WAVE\r\n" + tracks, {}},
        {"no such image", head + "FILE \"nothing.wav\" WAVE\r\n" + tracks, {}},
        {"a sheet naming a sheet", head + "FILE \"other.CUE\" WAVE\r\n" + tracks, {}},
        {"a track without INDEX 01",
         head + "FILE image.wav WAVE\r\nTRACK 01 AUDIO\r\nINDEX 00 00:00:00\r\n",
         {}},
        {"no tracks", head + "FILE image.wav WAVE\r\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        const KoDecoderList decoders = Open(Sheet("sheet.cue", c.sheet));
        EXPECT_EQ(Tracks(decoders), c.tracks) << c.what;
    }
    fs::create_directories(dir_ / "folder.cue");
    EXPECT_TRUE(Open(Utf8ToWide((dir_ / "folder.cue").string())).empty());
    EXPECT_TRUE(Open(Utf8ToWide((dir_ / "missing.cue").string())).empty());
}

TEST_F(CueProviderTest, TracksDecodeToExactlyTheImage) {
    // A WAV image read by the program's WAV reader, a WavPack image read through FFmpeg.
    ASSERT_TRUE(codectest::Tool(
        {"wavpack", "-q", (dir_ / "image.wav").string(), "-o", (dir_ / "image.wv").string()}));
    const std::vector<int16_t> image = codectest::ReadRawS16(dir_ / "image.raw");
    ASSERT_EQ(static_cast<int64_t>(image.size()), kImageFrames * 2);
    for (const std::string file : {"image.wav", "image.wv"}) {
        SCOPED_TRACE(file);
        const std::wstring sheet =
            Sheet("album.cue", "FILE \"" + file +
                                   "\" WAVE\n"
                                   "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                   "TRACK 02 AUDIO\nINDEX 00 00:01:10\nINDEX 01 00:01:11\n"
                                   "TRACK 03 AUDIO\nINDEX 01 00:02:74\n");
        const KoDecoderList tracks = Open(sheet);
        ASSERT_EQ(tracks.size(), 3u);
        std::vector<int16_t> joined;
        int64_t total = 0;
        for (const KoDecoderPtr& track : tracks) {
            total += track->GetTotalFrames();
            const std::vector<float> samples = codectest::DecodeAnyFloat(*track, nullptr, 1000);
            EXPECT_EQ(static_cast<int64_t>(samples.size()), track->GetTotalFrames() * 2);
            const std::vector<int16_t> s16 = codectest::ToS16(samples);
            joined.insert(joined.end(), s16.begin(), s16.end());
        }
        EXPECT_EQ(total, kImageFrames);
        EXPECT_EQ(joined, image);
    }
}

// A cue sheet over a recording of a running Ogg Vorbis stream (the header pages, then the
// pages from where the recorder joined, bytes unchanged; once in a stream whose pages end
// inside packets, joined on a page that goes on with a packet; once with the broadcast's
// next song after it, a link of its own, where later tracks start): each track starts on
// its sample, as oggdec decodes the recording, and the tracks together are the recording.
TEST_F(CueProviderTest, TracksOfARecordingOfARunningStreamStartOnTheirSample) {
    ASSERT_TRUE(codectest::Tool({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16",
                                 (dir_ / "noise.wav").string(), "synth", "20", "pinknoise", "vol", "0.5"}));
    ASSERT_TRUE(codectest::Tool(
        {"oggenc", "-Q", "-q", "5", "-o", (dir_ / "stream.ogg").string(), (dir_ / "noise.wav").string()}));
    // The next song of the broadcast, a stream of its own (another serial number).
    ASSERT_TRUE(codectest::Tool({"oggenc", "-Q", "-q", "5", "--serial", "305419896", "-o",
                                 (dir_ / "next.ogg").string(), (dir_ / "noise.wav").string()}));
    const std::string stream = testsupport::ReadAll(dir_ / "stream.ogg");
    const std::string split = oggtest::WithPagesEndingInPackets(stream);
    const struct {
        const char* name;
        std::string bytes;
    } captures[] = {
        {"joined at 30 %", oggtest::Recording(stream, oggtest::PageFrom(stream, 0.3))},
        {"joined on a page that goes on with a packet",
         oggtest::Recording(split, oggtest::PageFrom(split, 0.3, 1))},
        {"joined at 60 %, then the next song", oggtest::Recording(stream, oggtest::PageFrom(stream, 0.6)) +
                                                   testsupport::ReadAll(dir_ / "next.ogg")},
    };
    // Tracks at CD frames no page boundary is bound to fall on.
    std::string sheet = "FILE \"capture.ogg\" WAVE\n";
    std::vector<int64_t> starts;
    for (int n = 1; n <= 12; ++n) {
        const int cdFrames = n == 1 ? 0 : n * 40 + n * n * 3;  // 75 to a second
        char line[64];
        std::snprintf(line, sizeof line, "TRACK %02d AUDIO\nINDEX 01 %02d:%02d:%02d\n", n, cdFrames / 75 / 60,
                      cdFrames / 75 % 60, cdFrames % 75);
        sheet += line;
        starts.push_back(cdFrames * kCdFrame);
    }
    for (const auto& capture : captures) {
        SCOPED_TRACE(capture.name);
        testsupport::WriteAll(dir_ / "capture.ogg", capture.bytes);
        const std::vector<int16_t> reference = oggtest::OggdecS16((dir_ / "capture.ogg").string());
        const KoDecoderList opened = Open(Sheet("capture.cue", sheet));
        const std::vector<Track> ranges = Tracks(opened);
        const std::vector<KoDecoderPtr> tracks(opened.begin(), opened.end());
        ASSERT_EQ(tracks.size(), starts.size());
        int64_t total = 0;
        for (size_t i = 0; i < tracks.size(); ++i) {
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(ranges[i].start, starts[i]);
            const std::vector<float> samples = codectest::DecodeAnyFloat(*tracks[i], nullptr, 1000);
            EXPECT_EQ(static_cast<int64_t>(samples.size()), tracks[i]->GetTotalFrames() * 2);
            double worst = 0;
            for (size_t k = 0; k < samples.size() && size_t(starts[i] * 2) + k < reference.size(); ++k)
                worst = std::max(worst,
                                 std::abs(double(samples[k]) * 32768 - reference[size_t(starts[i] * 2) + k]));
            EXPECT_LE(worst, 1.0);
            total += tracks[i]->GetTotalFrames();
            EXPECT_TRUE(tracks[i]->GetDamage().firstSkipped.empty())
                << WideToUtf8(tracks[i]->GetDamage().firstSkipped);
        }
        EXPECT_EQ(total * 2, static_cast<int64_t>(reference.size()));
    }
}

// A cue sheet over a recording that joined a running Ogg stream (read through FFmpeg): every
// track starts on its sample, as decoding the whole file gives it, and the tracks hold the
// whole recording between them; to the sample for Ogg FLAC, and within Opus's settling after
// a seek.
TEST_F(CueProviderTest, TracksOfARecordedOggStreamStartOnTheirSample) {
    constexpr int kMusicRate = 48000;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "music.wav", {}, kMusicRate, 2, 20 * kMusicRate));
    ASSERT_TRUE(codectest::Tool(
        {"opusenc", "--quiet", (dir_ / "music.wav").string(), (dir_ / "music.opus").string()}));
    ASSERT_TRUE(codectest::Tool(
        {"flac", "--silent", "--ogg", "-o", (dir_ / "music.oga").string(), (dir_ / "music.wav").string()}));
    // Sixteen tracks at odd places, the last ending with the file.
    std::string cue;
    for (int t = 0; t < 16; ++t) {
        const int frames = t * 61 + (t * 37) % 75;  // CD frames: 0:00:00, 0:00:61, ...
        char line[64];
        std::snprintf(line, sizeof(line), "TRACK %02d AUDIO\nINDEX 01 %02d:%02d:%02d\n", t + 1,
                      frames / 75 / 60, frames / 75 % 60, frames % 75);
        cue += line;
    }
    for (const auto& [file, lossless] :
         {std::pair<std::string, bool>{"music.opus", false}, {"music.oga", true}}) {
        SCOPED_TRACE(file);
        const std::string capture = codectest::RecorderCapture(testsupport::ReadAll(dir_ / file), 30);
        // Named as the program reads Ogg FLAC.
        const std::string name = lossless ? "capture.ogg" : "capture.opus";
        testsupport::WriteAll(dir_ / name, capture);
        const KoDecoderList wholeOpen = Open(Utf8ToWide((dir_ / name).string()));
        ASSERT_EQ(wholeOpen.size(), 1u);
        const int64_t length = wholeOpen.front()->GetTotalFrames();
        ASSERT_GT(length, 13 * kMusicRate);
        const std::vector<int16_t> whole =
            codectest::ToS16(codectest::DecodeAnyFloat(*wholeOpen.front(), nullptr, 4096));
        ASSERT_EQ(int64_t(whole.size()), length * 2);
        const KoDecoderList tracks = Open(Sheet("capture.cue", "FILE \"" + name + "\" WAVE\n" + cue));
        ASSERT_EQ(tracks.size(), 16u);
        int64_t total = 0;
        for (const KoDecoderPtr& track : tracks) {
            auto base = std::dynamic_pointer_cast<KoDecoderBase>(track);
            ASSERT_TRUE(base);
            const int64_t start = base->GetRangeStart();
            SCOPED_TRACE(start);
            EXPECT_EQ(start, total);
            total += track->GetTotalFrames();
            const std::vector<int16_t> ours =
                codectest::ToS16(codectest::DecodeAnyFloat(*track, nullptr, 4096));
            ASSERT_EQ(int64_t(ours.size()), track->GetTotalFrames() * 2);
            if (lossless) {
                EXPECT_TRUE(std::equal(ours.begin(), ours.end(), whole.begin() + start * 2));
                continue;
            }
            const std::vector<int16_t> head(ours.begin(), ours.begin() + std::min<size_t>(ours.size(), 4000));
            double error = 0;
            EXPECT_EQ(codectest::BestOffset(whole, head, 2, start, 1000, &error), start);
            EXPECT_LT(error, codectest::Power(head) / 300 + 1);
        }
        EXPECT_EQ(total, length);
    }
}

// Cue sheets over files whose length is known only once they are read (AAC in MP4 and in ADTS,
// WMA, chained Opus and Speex files): a sheet of one track from 0:01, and one of three tracks
// (the middle one across the chains' second link), give their tracks, in the list too; each
// track's samples are its span of the whole file's decode, which lies within a frame of an
// independent decoder's, and a track converts to them.
TEST_F(CueProviderTest, TracksOfFilesOfUnknownLengthAreTheirSpanOfTheWholeFile) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "s48.wav", {}, 48000, 2, 2 * 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "m16.wav", {}, 16000, 1, 2 * 16000));
    const auto chain = [this](const std::string& name, const std::vector<std::string>& encode) {
        std::string bytes;
        for (const char* link : {"link1", "link2"}) {
            std::vector<std::string> argv = encode;
            argv.push_back((dir_ / link).string());
            if (!codectest::Tool(argv)) return false;
            bytes += testsupport::ReadAll(dir_ / link);
        }
        testsupport::WriteAll(dir_ / name, bytes);
        return true;
    };
    const std::string wav = (dir_ / "image.wav").string();
    ASSERT_TRUE(codectest::Tool({"ffmpeg", "-i", wav, "-c:a", "aac", (dir_ / "a.m4a").string()}));
    ASSERT_TRUE(codectest::Tool({"ffmpeg", "-i", wav, "-c:a", "aac", (dir_ / "a.aac").string()}));
    ASSERT_TRUE(codectest::Tool({"ffmpeg", "-i", wav, "-c:a", "wmav2", (dir_ / "a.wma").string()}));
    ASSERT_TRUE(chain("chain.opus", {"opusenc", "--quiet", (dir_ / "s48.wav").string()}));
    ASSERT_TRUE(chain("chain.spx", {"speexenc", "--quiet", "-w", (dir_ / "m16.wav").string()}));
    const struct {
        const char* file;
        int frame;  // the codec's frame, in samples
    } files[] = {{"a.m4a", 1024}, {"a.aac", 1024}, {"a.wma", 2048}, {"chain.opus", 960}, {"chain.spx", 320}};
    const std::string three =
        "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\nTRACK 03 AUDIO\nINDEX 01 "
        "00:02:37\n";
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const KoDecoderList wholeOpen = Open(codectest::WidePath(dir_ / f.file));
        ASSERT_EQ(wholeOpen.size(), 1u);
        ASSERT_LT(wholeOpen.front()->GetTotalFrames(), 0) << "a length known before reading";
        const WAVEFORMATEXTENSIBLE format = wholeOpen.front()->GetOutputFormat();
        const int channels = format.channels;
        const std::vector<float> whole = codectest::DecodeAnyFloat(*wholeOpen.front(), nullptr, 4096);
        const int64_t length = int64_t(whole.size()) / channels;
        const auto at = [&](int cdFrames) {
            return int64_t(cdFrames * double(format.samplesPerSec) / 75 + 0.5);
        };
        // The whole decode against an independent decoder's, at the second track's start.
        const std::vector<float> reference = codectest::ReferenceDecode(dir_ / f.file, dir_.path());
        const std::vector<int16_t> head = codectest::ToS16(std::vector<float>(
            whole.begin() + at(75) * channels, whole.begin() + (at(75) + 2000) * channels));
        double error = 0;
        const int64_t found =
            codectest::BestOffset(codectest::ToS16(reference), head, channels, at(75), f.frame, &error);
        EXPECT_LE(std::abs(found - at(75)), f.frame);
        EXPECT_LT(error, codectest::Power(head) / 300 + 1);

        for (const std::string& tracks : {std::string("TRACK 01 AUDIO\nINDEX 01 00:01:00\n"), three}) {
            const std::wstring sheet =
                Sheet("sheet.cue", "FILE \"" + std::string(f.file) + "\" WAVE\n" + tracks);
            const std::vector<KoDecoderPtr> opened = [&] {
                const KoDecoderList list = Open(sheet);
                return std::vector<KoDecoderPtr>(list.begin(), list.end());
            }();
            const std::vector<int64_t> starts =
                opened.size() == 1 ? std::vector<int64_t>{at(75)} : std::vector<int64_t>{0, at(75), at(187)};
            ASSERT_EQ(opened.size(), starts.size());
            PlaylistItemList items;
            AddPathItems(items, program_.Manager(), sheet, kItemModeDecode, false, {});
            EXPECT_EQ(items.size(), starts.size());
            // The last track is listed as long as what the file holds after its start, to 1 % (or a
            // codec frame: an ASF file's play duration runs to the end of its last packet).
            const double seconds = double(length) / format.samplesPerSec;
            EXPECT_NEAR(opened.back()->GetDuration(), seconds - double(starts.back()) / format.samplesPerSec,
                        std::max(seconds / 100, double(f.frame) / format.samplesPerSec));
            for (size_t i = 0; i < opened.size(); ++i) {
                SCOPED_TRACE(i + 1);
                const int64_t end = i + 1 < starts.size() ? starts[i + 1] : length;
                EXPECT_EQ(std::dynamic_pointer_cast<KoDecoderBase>(opened[i])->GetRangeStart(), starts[i]);
                const std::vector<float> ours = codectest::DecodeAnyFloat(*opened[i], nullptr, 4096);
                ASSERT_EQ(int64_t(ours.size()), (end - starts[i]) * channels);
                EXPECT_TRUE(std::equal(ours.begin(), ours.end(), whole.begin() + starts[i] * channels));
                EXPECT_EQ(opened[i]->GetDamage().skipped, 0);
                if (i != 1) continue;
                // Back to the middle of the track, as the player seeks: the file is read again.
                auto track = std::dynamic_pointer_cast<KoDecoderBase>(opened[i]);
                ASSERT_EQ(track->SeekFraction(0.5f), KO_OK);
                const int64_t place = starts[i] + track->GetPosition();
                EXPECT_NEAR(double(place), double(starts[i] + end) / 2, 2);
                const std::vector<float> after = codectest::DecodeAnyFloat(*track, nullptr, 4096);
                ASSERT_EQ(int64_t(after.size()), (end - place) * channels);
                EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + place * channels));
            }
            if (opened.size() != 1 || items.size() != 1) continue;
            // The one track converted to the WAV output's 44.1 kHz stereo, read back by ffmpeg: of a
            // file in that format, the same samples as 16-bit ones.
            fs::remove_all(dir_ / "out");
            const KoTrackFinishedParam outcome = program_.Convert(items.front(), dir_ / "out", L"wav");
            ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
            const std::vector<int16_t> written =
                codectest::S16Samples(codectest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16));
            const double trackSeconds = double(length - at(75)) / format.samplesPerSec;
            EXPECT_NEAR(double(written.size()) / 2 / 44100, trackSeconds, 0.01);
            if (format.samplesPerSec == 44100 && channels == 2) {
                EXPECT_EQ(written, codectest::ToS16(
                                       std::vector<float>(whole.begin() + at(75) * channels, whole.end())));
            }
        }
    }
    // An undecodable frame of the ADTS file at 0.5 s is the first track's damage, not the second's,
    // whose start the decoder reads past it to reach.
    std::string adts = testsupport::ReadAll(dir_ / "a.aac");
    const size_t frame = adts.find("\xFF\xF1", adts.size() / 6);
    ASSERT_NE(frame, std::string::npos);
    for (size_t i = frame + 20; i < frame + 60; ++i) adts[i] = char(adts[i] ^ 0x5A);
    testsupport::WriteAll(dir_ / "damaged.aac", adts);
    const KoDecoderList damaged =
        Open(Sheet("damaged.cue", "FILE damaged.aac WAVE\n" + three.substr(0, three.find("TRACK 03"))));
    ASSERT_EQ(damaged.size(), 2u);
    for (const KoDecoderPtr& track : damaged) codectest::DecodeAnyFloat(*track, nullptr, 4096);
    EXPECT_EQ(damaged.front()->GetDamage().skipped, 1);
    EXPECT_FALSE(damaged.front()->GetDamage().firstSkipped.empty());
    EXPECT_EQ(damaged.back()->GetDamage().skipped, 0);
    EXPECT_TRUE(damaged.back()->GetDamage().firstSkipped.empty());
}

TEST_F(CueProviderTest, ATrackPathReopensOneTrack) {
    const std::wstring sheet = Sheet("album.cue",
                                     "FILE \"image.wav\" WAVE\n"
                                     "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                     "TRACK 02 AUDIO\nINDEX 01 00:01:00\n"
                                     "TRACK 03 AUDIO\nINDEX 01 00:02:00\n");
    const KoDecoderList all = Open(sheet);
    ASSERT_EQ(all.size(), 3u);
    struct Case {
        int digits;
        std::vector<int> tracks;
    };
    for (const Case& c : {Case{2, {2}}, Case{3, {3}}, Case{0, {1, 2, 3}}, Case{9, {}}}) {
        const std::wstring path = MakeCueTrackPath(c.digits, sheet);
        std::vector<int> numbers;
        for (const Track& t : Tracks(Open(path))) numbers.push_back(t.number);
        EXPECT_EQ(numbers, c.tracks) << c.digits;
    }
    const KoDecoderList second = Open(MakeCueTrackPath(2, sheet));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.front()->GetFilePath(), MakeCueTrackPath(2, sheet));
    EXPECT_EQ(Tracks(second)[0], Tracks(all)[1]);
}

TEST_F(CueProviderTest, TagsFromTheSheetOverTheImages) {
    const std::wstring sheet = Sheet("album.cue",
                                     "REM GENRE Sheet genre\nREM DATE 1999\nPERFORMER \"Sheet band\"\n"
                                     "TITLE \"Sheet album\"\nFILE \"tagged.wav\" WAVE\n"
                                     "TRACK 01 AUDIO\nTITLE \"First\"\nPERFORMER \"Guest\"\nREM DATE 2001\n"
                                     "INDEX 01 00:00:00\n"
                                     "TRACK 02 AUDIO\nINDEX 01 00:01:00\n");
    const KoDecoderList tracks = Open(sheet);
    ASSERT_EQ(tracks.size(), 2u);
    struct Field {
        int32_t field;
        const char* first;
        const char* second;
    };
    const Field fields[] = {
        {kTagTitle, "First", "-"},
        {kTagAlbum, "Sheet album", "Sheet album"},
        {kTagArtist, "Guest", "Image artist"},  // no PERFORMER: the image's own shows through
        {kTagComment, "Image comment", "Image comment"},
        {kTagAlbumArtist, "Sheet band", "Sheet band"},
        {kTagYear, "2001", "1999"},
        {kTagGenre, "Sheet genre", "Sheet genre"},
        {kTagTrackNumber, "01", "02"},
        {kTagTotalTracks, "02", "02"},
    };
    for (const Field& f : fields) {
        EXPECT_EQ(Text(tracks.front()->GetTag(), f.field), f.first) << f.field;
        EXPECT_EQ(Text(tracks.back()->GetTag(), f.field), f.second) << f.field;
    }
    EXPECT_NE(tracks.front()->GetTag()->GetKinds().find(L"cue"), std::wstring::npos);
}

TEST_F(CueProviderTest, ATrackConvertsOnItsOwn) {
    const std::wstring sheet = Sheet("album.cue",
                                     "FILE \"image.wav\" WAVE\n"
                                     "TRACK 01 AUDIO\nTITLE One\nINDEX 01 00:00:00\n"
                                     "TRACK 02 AUDIO\nTITLE Two\nINDEX 01 00:01:05\n");
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    item->SetFileName(MakeCueTrackPath(2, sheet));
    item->meta[MetaType::Title] = L"Two";
    const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", L"wav");
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    const fs::path written = WideToUtf8(outcome.outputPath);
    ASSERT_TRUE(fs::exists(written));
    ASSERT_EQ(testsupport::Run({"sox", written.string(), "-t", "raw", "-e", "signed", "-b", "16",
                                (dir_ / "two.raw").string()})
                  .exitCode,
              0);
    const std::vector<int16_t> image = codectest::ReadRawS16(dir_ / "image.raw");
    const int64_t start = 44100 + 5 * kCdFrame;
    const std::vector<int16_t> expected(image.begin() + start * 2, image.end());
    EXPECT_EQ(codectest::ReadRawS16(dir_ / "two.raw"), expected);
}

}  // namespace
