// The FFmpeg decoder over files made by wavpack, speexenc and ffmpeg, compared with
// what Debian's ffmpeg program decodes them to and, for the lossless formats, with the
// signal itself: lengths, samples, tags, damaged packets, files cut short, chained Ogg
// files, speaker layouts, seeking and the files it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_damage_place.h"
#include "codecs/ffmpeg/ffmpeg_decoder.h"
#include "codecs/ffmpeg/ffmpeg_input.h"
#include "codecs/ffmpeg/ffmpeg_ogg_pages.h"
#include "codecs/ffmpeg/ffmpeg_probe.h"
#include "codecs/ffmpeg/ffmpeg_provider.h"
#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/ogg_pages.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using codectest::Tool;

constexpr int64_t kFrames = 44100 + 3001;

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::string Text(const IKoTagPtr& tag, int32_t field) {
    std::wstring text;
    return tag && tag->GetText(field, text) == KO_OK ? WideToUtf8(text) : "-";
}

class FfmpegDecoderTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(codectest::LoadSystemFfmpeg()); }

    FfmpegDecoderTest() {
        EXPECT_TRUE(codectest::MakeToneFiles(dir_ / "tone.wav", dir_ / "tone.raw", 44100, 2, kFrames));
        EXPECT_TRUE(codectest::MakeToneFiles(dir_ / "voice.wav", {}, 16000, 1, 2 * 16000));
    }

    std::string File(const std::string& name) const { return (dir_ / name).string(); }
    std::wstring Path(const std::string& name) const { return Utf8ToWide(File(name)); }

    testsupport::ScratchDir dir_;
};

TEST_F(FfmpegDecoderTest, FormatsDecodeAsDebiansFfmpegDecodesThem) {
    const std::string tone = File("tone.wav");
    struct Case {
        std::string file;
        std::vector<std::string> make;
        int rate, channels;
        bool lossless;
        std::string title, artist, track, total;
        bool exact;
        int32_t kind;
    };
    const Case cases[] = {
        {"tone.wv",
         {"wavpack", "-q", tone, "-o", File("tone.wv"), "-w", "Title=WavPack title", "-w",
          "Artist=WavPack artist", "-w", "Track=3/9"},
         44100,
         2,
         true,
         "WavPack title",
         "WavPack artist",
         "03",
         "09",
         true,
         kCompressionLossy},
        {"tone.tta",
         {"ffmpeg", "-i", tone, "-c:a", "tta", "-metadata", "title=TTA title", "-metadata",
          "artist=TTA artist", File("tone.tta")},
         44100,
         2,
         true,
         "TTA title",
         "TTA artist",
         "-",
         "-",
         true,
         kCompressionLossless},
        // Speex keeps its comments with the stream, not the container.
        {"voice.spx",
         {"speexenc", "--quiet", "-w", "--title", "Speex title", "--author", "Speex artist",
          File("voice.wav"), File("voice.spx")},
         16000,
         1,
         false,
         "Speex title",
         "Speex artist",
         "-",
         "-",
         true,
         kCompressionLossy},
        {"tone.wma",
         {"ffmpeg", "-i", tone, "-c:a", "wmav2", "-b:a", "128k", "-metadata", "title=WMA title", "-metadata",
          "artist=WMA artist", "-metadata", "track=4/7", File("tone.wma")},
         44100,
         2,
         false,
         "WMA title",
         "WMA artist",
         "04",
         "07",
         false,
         kCompressionLossy},
        // Planar float from the codec: through the resampler.
        {"tone.ogg",
         {"ffmpeg", "-i", tone, "-c:a", "libvorbis", File("tone.ogg")},
         44100,
         2,
         false,
         "-",
         "-",
         "-",
         "-",
         true,
         kCompressionLossy},
        {"tone.opus",
         {"ffmpeg", "-i", tone, "-c:a", "libopus", File("tone.opus")},
         48000,
         2,
         false,
         "-",
         "-",
         "-",
         "-",
         true,
         kCompressionLossy},
        {"tone.m4a",
         {"ffmpeg", "-i", tone, "-c:a", "aac", File("tone.m4a")},
         44100,
         2,
         false,
         "-",
         "-",
         "-",
         "-",
         false,
         kCompressionLossy},
        // AIFF declares no encoding for its texts, and ffmpeg keeps the bytes it is given:
        // UTF-8 from a Linux program, Windows-1252 from a Windows one.
        {"tone.aiff",
         {"ffmpeg", "-i", tone, "-metadata", "title=Zo\xEB & Co", "-metadata", "author=Zo\xC3\xAB & Co",
          File("tone.aiff")},
         44100,
         2,
         true,
         "Zo\xC3\xAB & Co",
         "Zo\xC3\xAB & Co",
         "-",
         "-",
         true,
         kCompressionLossless},
        // Integer samples from the codec: through the resampler as well.
        {"tone.flac",
         {"ffmpeg", "-i", tone, "-c:a", "flac", File("tone.flac")},
         44100,
         2,
         true,
         "-",
         "-",
         "-",
         "-",
         true,
         kCompressionLossless},
    };
    const std::vector<int16_t> source = codectest::ReadRawS16(dir_ / "tone.raw");
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        ASSERT_TRUE(Tool(c.make)) << c.file;
        files.push_back(File(c.file));
    }
    const std::vector<std::vector<float>> references = codectest::ReferenceDecodeAll(files, dir_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(Path(c.file)), KO_OK);
        const WAVEFORMATEXTENSIBLE format = decoder.GetOutputFormat();
        EXPECT_EQ(static_cast<int>(format.samplesPerSec), c.rate);
        EXPECT_EQ(format.channels, c.channels);
        EXPECT_TRUE(IsFloatFormat(format));
        EXPECT_EQ(format.bitsPerSample, 32);
        // Lossless codecs in containers that count samples, and Ogg streams, whose last
        // granule position counts them, have an exact length.
        const int64_t total = decoder.GetTotalFrames();
        EXPECT_EQ(decoder.GetCompressionKind(), c.kind);
        EXPECT_EQ(decoder.GetShortName(), L"ffmpeg");
        EXPECT_EQ(decoder.GetDataSize(), static_cast<int64_t>(fs::file_size(File(c.file))));
        const double seconds = c.channels == 1 ? 2.0 : double(kFrames) / 44100;
        EXPECT_NEAR(decoder.GetDuration(), seconds, 0.1);
        EXPECT_EQ(Text(decoder.GetTag(), kTagTitle), c.title);
        EXPECT_EQ(Text(decoder.GetTag(), kTagArtist), c.artist);
        EXPECT_EQ(Text(decoder.GetTag(), kTagTrackNumber), c.track);
        EXPECT_EQ(Text(decoder.GetTag(), kTagTotalTracks), c.total);

        const std::vector<float> ours = codectest::DecodeAnyFloat(decoder, nullptr, 1000);
        EXPECT_EQ(total, c.exact ? int64_t(ours.size()) / c.channels : -1);
        std::vector<float> reference = references[&c - cases];
        // ffmpeg hands out what Speex decodes before the stream's first sample (the encoder's
        // lookahead, by the time stamps of its first packet, and the wideband decoder's 80
        // samples, which speexdec cuts too) and the whole of its last packet, past its last
        // granule position: the stream lies between, as long as the source.
        if (std::string(c.file).ends_with(".spx")) {
            const int64_t lead = -codectest::FirstPacketPts(File(c.file)) + 80;
            ASSERT_GT(lead, 0);
            ASSERT_GE(reference.size(), size_t(lead) + ours.size());
            reference =
                std::vector<float>(reference.begin() + lead, reference.begin() + lead + long(ours.size()));
            EXPECT_EQ(ours.size(), 2u * 16000);
        }
        ASSERT_EQ(ours.size(), reference.size());
        float worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - reference[i]));
        EXPECT_LE(worst, 1e-6f);
        if (c.lossless) {
            EXPECT_EQ(codectest::ToS16(ours), source);
        }
        EXPECT_EQ(decoder.GetDamage().skipped, 0);
    }
}

// A stream recorder stopped by its user leaves the last page of an Ogg stream whole but
// without its end mark, some without a granule position on it too: the stream is read whole,
// with no damage told, as its own decoder reads it: Opus as opusdec (its last packets
// untrimmed, to the sample), FLAC as flac; Speex to where its last packet's audio ends (its
// first samples those of the file with its end mark).
TEST_F(FfmpegDecoderTest, AnOggStreamStoppedWithoutItsEndMarkIsReadWhole) {
    ASSERT_TRUE(Tool({"opusenc", "--quiet", File("tone.wav"), File("made.opus")}));
    ASSERT_TRUE(Tool({"speexenc", "--quiet", "-w", File("voice.wav"), File("made.spx")}));
    ASSERT_TRUE(Tool({"flac", "--silent", "--ogg", "-o", File("made.oga"), File("tone.wav")}));
    // A reference decoder's 16-bit or float output as float samples.
    const auto samples = [](const std::string& raw, bool s16) {
        std::vector<float> out(raw.size() / (s16 ? 2 : 4));
        for (size_t i = 0; i < out.size(); ++i) {
            if (s16) {
                int16_t v;
                std::memcpy(&v, raw.data() + 2 * i, 2);
                out[i] = float(v) / 32768.0f;
            } else {
                std::memcpy(&out[i], raw.data() + 4 * i, 4);
            }
        }
        return out;
    };
    const struct {
        const char* name;
        const char* made;
        bool position;
    } cases[] = {
        {"opus", "made.opus", true}, {"opus without a position", "made.opus", false},
        {"speex", "made.spx", true}, {"speex without a position", "made.spx", false},
        {"flac", "made.oga", true},  {"flac without a position", "made.oga", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = testsupport::ReadAll(dir_ / c.made);
        testsupport::WriteAll(dir_ / "stopped.ogg", oggtest::WithLastPage(whole, false, c.position));
        FfmpegDecoder d;
        ASSERT_EQ(d.Open(Path("stopped.ogg")), KO_OK);
        bool failed = false;
        const std::vector<float> out = codectest::DecodeAnyFloat(d, &failed);
        EXPECT_FALSE(failed) << WideToUtf8(d.GetDamage().fatal);
        EXPECT_EQ(d.GetDamage().skipped, 0) << WideToUtf8(d.GetDamage().firstSkipped);
        std::vector<float> reference;
        float tolerance = 0;
        if (std::string(c.made).ends_with(".opus")) {
            ASSERT_TRUE(Tool(
                {"opusdec", "--quiet", "--float", "--rate", "48000", File("stopped.ogg"), File("ref.raw")}));
            reference = samples(testsupport::ReadAll(dir_ / "ref.raw"), false);
            tolerance = 1e-4f;
        } else if (std::string(c.made).ends_with(".oga")) {
            ASSERT_TRUE(Tool({"flac", "--silent", "--force", "-d", "--force-raw-format", "--endian=little",
                              "--sign=signed", "-o", File("ref.raw"), File("stopped.ogg")}));
            reference = samples(testsupport::ReadAll(dir_ / "ref.raw"), true);
        } else {
            testsupport::WriteAll(dir_ / "closed.spx", whole);
            FfmpegDecoder closed;
            ASSERT_EQ(closed.Open(Path("closed.spx")), KO_OK);
            reference = codectest::DecodeAnyFloat(closed);
            // The last packet's audio goes on past the last granule position, by less than a
            // packet.
            EXPECT_GT(out.size(), reference.size());
            EXPECT_LT(out.size(), reference.size() + 320);
        }
        if (!std::string(c.made).ends_with(".spx")) {
            EXPECT_EQ(out.size(), reference.size());
        }
        float worst = 0;
        for (size_t i = 0; i < std::min(out.size(), reference.size()); ++i)
            worst = std::max(worst, std::abs(out[i] - reference[i]));
        EXPECT_LE(worst, tolerance);
    }
}

TEST_F(FfmpegDecoderTest, ADamagedPacketIsSkippedInItsPlace) {
    // Five TTA frames of about a second each; the damage stays inside the third.
    constexpr int64_t kLong = 5 * 44100;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "long.wav", dir_ / "long.raw", 44100, 2, kLong));
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("long.wav"), "-c:a", "tta", File("long.tta")}));
    std::string bytes = testsupport::ReadAll(File("long.tta"));
    const size_t middle = bytes.size() / 2;
    for (size_t i = middle; i < middle + 16; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    testsupport::WriteAll(dir_ / "damaged.tta", bytes);

    FfmpegDecoder decoder;
    ASSERT_EQ(decoder.Open(Path("damaged.tta")), KO_OK);
    const std::vector<int16_t> ours = codectest::ToS16(codectest::DecodeAnyFloat(decoder, nullptr, 1000));
    const std::vector<int16_t> source = codectest::ReadRawS16(dir_ / "long.raw");
    // The lost frame's time is kept (as silence), so the rest keeps its place.
    ASSERT_EQ(ours.size(), source.size());
    const KoDecodeDamage damage = decoder.GetDamage();
    EXPECT_EQ(damage.skipped, 1);
    EXPECT_TRUE(damage.fatal.empty());
    EXPECT_EQ(damage.firstSkipped.rfind(
                  L"an undecodable packet (Invalid data found when processing input) at 0:02.", 0),
              0u)
        << WideToUtf8(damage.firstSkipped);
    size_t differing = 0, first = ours.size(), last = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] == source[i]) continue;
        ++differing;
        first = std::min(first, i);
        last = i;
    }
    EXPECT_GT(differing, 0u);
    EXPECT_LT(last - first, source.size() / 4);  // one frame of five
    for (size_t i = first; i <= last; ++i) EXPECT_EQ(ours[i], 0) << i;
}

// Ogg pages read through FFmpeg by their granule positions: a page given again is
// dropped (the output is the undamaged file's, to the sample), a page that comes after
// the one that should follow it leaves silence of its length in its place and is then
// dropped, and a page the demuxer drops for its check sum leaves silence where the note
// says, of the length it says: the first page of audio too, at the start.
TEST_F(FfmpegDecoderTest, OggPagesGivenTwiceSwappedOrLostKeepTheStreamsTime) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "four.wav", {}, 48000, 2, 4 * 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "speech.wav", {}, 16000, 1, 6 * 16000));
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("four.wav"), "-c:a", "libopus", File("four.opus")}));
    ASSERT_TRUE(Tool({"speexenc", "--quiet", File("speech.wav"), File("speech.spx")}));
    enum class Damage { kTwice, kSwapped, kFlipped };
    struct Case {
        const char* file;
        Damage damage;
        size_t page;          // the damaged page (2: the first of audio)
        const wchar_t* note;  // its start
    };
    const wchar_t* const kCrc = L"damaged data the demuxer skipped (CRC mismatch!) at byte ";
    constexpr size_t kLast = SIZE_MAX;
    const Case cases[] = {
        {"four.opus", Damage::kTwice, 4, L"a packet out of time order at 0:0"},
        {"four.opus", Damage::kTwice, kLast, L"a packet out of time order at 0:0"},
        {"speech.spx", Damage::kTwice, kLast, L"a packet out of time order at 0:0"},
        {"four.opus", Damage::kSwapped, 4, L"a gap in the stream at 0:0"},
        {"four.opus", Damage::kFlipped, 2, kCrc},
        {"speech.spx", Damage::kTwice, 4, L"a packet out of time order at 0:0"},
        {"speech.spx", Damage::kSwapped, 4, L"a gap in the stream at 0:0"},
        {"speech.spx", Damage::kFlipped, 4, kCrc},
        {"speech.spx", Damage::kFlipped, 2, kCrc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(int(c.damage)) + " " +
                     (c.page == kLast ? std::string("last") : std::to_string(c.page)));
        const std::string bytes = testsupport::ReadAll(File(c.file));
        const std::vector<oggtest::Page> pages = oggtest::Pages(bytes);
        ASSERT_GE(pages.size(), 6u);
        const size_t index = c.page == kLast ? pages.size() - 1 : c.page;
        const oggtest::Page& p = pages[index];
        const oggtest::Page& next = pages[std::min(index + 1, pages.size() - 1)];
        ASSERT_TRUE(c.damage == Damage::kTwice || !(next.flags & 4));
        std::string damaged = bytes;
        if (c.damage == Damage::kTwice) damaged.insert(p.offset + p.size, bytes.substr(p.offset, p.size));
        if (c.damage == Damage::kSwapped)
            damaged.replace(p.offset, p.size + next.size,
                            bytes.substr(next.offset, next.size) + bytes.substr(p.offset, p.size));
        // Eight bits, one in each of eight bytes of the page's audio.
        if (c.damage == Damage::kFlipped)
            for (size_t i = 0; i < 8; ++i) damaged[p.offset + p.size / 2 + i] ^= char(1 << i);
        testsupport::WriteAll(dir_ / "damaged.ogg", damaged);

        FfmpegDecoder clean, decoder;
        ASSERT_EQ(clean.Open(Path(c.file)), KO_OK);
        ASSERT_EQ(decoder.Open(Path("damaged.ogg")), KO_OK);
        const int channels = decoder.GetOutputFormat().channels;
        const int rate = int(decoder.GetOutputFormat().samplesPerSec);
        const std::vector<float> reference = codectest::DecodeAnyFloat(clean, nullptr, 1000);
        const std::vector<float> ours = codectest::DecodeAnyFloat(decoder, nullptr, 1000);
        const KoDecodeDamage damage = decoder.GetDamage();
        EXPECT_EQ(damage.firstSkipped.rfind(c.note, 0), 0u) << WideToUtf8(damage.firstSkipped);
        // As long as the undamaged file, within a packet (Speex's first page starts a little
        // before its granule positions count).
        EXPECT_LE(std::abs(int64_t(ours.size()) - int64_t(reference.size())), 320 * channels);
        if (c.damage == Damage::kTwice) {
            EXPECT_EQ(damage.skipped, 1);
            EXPECT_NE(damage.firstSkipped.find(L" (no audio lost)"), std::wstring::npos);
            EXPECT_TRUE(ours == reference);
            continue;
        }
        EXPECT_EQ(damage.skipped, c.damage == Damage::kSwapped ? 2 : 1);
        int64_t ms = 0, lost = 0;
        ASSERT_TRUE(codectest::NotedLoss(damage.firstSkipped, ms, lost)) << WideToUtf8(damage.firstSkipped);
        // The page's own samples, from the granule position of the page before (a page
        // of headers before the first one: 0); less, for the first, what Speex's wideband
        // decoder gives of its audio late, with the next page's first packet.
        const int64_t late = index == 2 && std::string(c.file).ends_with(".spx") ? 80 : 0;
        EXPECT_EQ(lost, p.granule - pages[index - 1].granule - late);
        // Silence of that length where the note says (to the millisecond), and before it the
        // undamaged file's samples.
        auto silent = [&](int64_t at) {
            for (int64_t i = at * channels; i < (at + lost) * channels; ++i)
                if (i >= int64_t(ours.size()) || ours[size_t(i)] != 0) return false;
            return true;
        };
        int64_t at = ms * rate / 1000;
        while (at <= (ms + 1) * rate / 1000 && !silent(at)) ++at;
        ASSERT_TRUE(silent(at)) << WideToUtf8(damage.firstSkipped);
        EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + at * channels, reference.begin()));
    }
}

// A recorder that joins a running Ogg stream (an Internet radio's) keeps the stream's header
// pages and then its pages from where it joined, bytes unchanged: page numbers and granule
// positions jump after the headers. The stream begins at its first page of audio, as opusdec,
// flac and ffmpeg take it (a first page that begins with the rest of a packet drops that
// part), with no hole before it, whether the recording joined a few seconds in or further than
// the longest hole the decoder fills. Its length is exact from the open: its last granule
// position less its first page's start; its samples are those ffmpeg decodes.
TEST_F(FfmpegDecoderTest, ARecordingThatJoinedARunningOggStreamBeginsWhereItJoined) {
    // Speech of twenty seconds joined at 60 %, further in than ten; the others a few seconds in.
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "short.wav", {}, 48000, 2, 8 * 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "speech.wav", {}, 16000, 1, 20 * 16000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "narrow.wav", {}, 8000, 1, 8 * 8000));
    enum class Reference { kOpusdec, kFlac, kSpeexPages, kOggdec };
    struct Case {
        const char* file;
        std::vector<std::string> make;
        int percent;
        bool continued;  // joined at a page that begins with the rest of a packet
        Reference reference;
        // What the decoder gives before the recording's first sample, which the output keeps
        // as speexdec and ffmpeg do (the recording has no encoder's lookahead to cut): the
        // lookahead of Speex's decoder, whose first samples of a packet are of the time before it.
        size_t lead = 0;
    };
    const std::string shortWav = File("short.wav");
    const Case cases[] = {
        {"opusenc.opus",
         {"opusenc", "--quiet", shortWav, File("opusenc.opus")},
         30,
         false,
         Reference::kOpusdec},
        // Pages of three seconds hold packets that go on on the next page.
        {"pages.opus",
         {"ffmpeg", "-i", shortWav, "-c:a", "libopus", "-b:a", "256k", "-page_duration", "2000000",
          File("pages.opus")},
         30,
         true,
         Reference::kOpusdec},
        {"flac.oga",
         {"flac", "--silent", "--ogg", "-o", File("flac.oga"), shortWav},
         60,
         false,
         Reference::kFlac},
        {"pages.oga",
         {"ffmpeg", "-i", shortWav, "-c:a", "flac", "-page_duration", "3000000", File("pages.oga")},
         40,
         true,
         Reference::kFlac},
        // Vorbis reaches FFmpeg where its own reader refuses the file.
        {"oggenc.ogg", {"oggenc", "-Q", "-o", File("oggenc.ogg"), shortWav}, 30, false, Reference::kOggdec},
        {"wide.spx",
         {"speexenc", "--quiet", "-w", File("speech.wav"), File("wide.spx")},
         30,
         false,
         Reference::kSpeexPages,
         80},
        {"packed.spx",
         {"speexenc", "--quiet", "-w", "--nframes", "5", File("speech.wav"), File("packed.spx")},
         60,
         false,
         Reference::kSpeexPages,
         80},
        {"narrow.spx",
         {"speexenc", "--quiet", "-n", "--nframes", "3", File("narrow.wav"), File("narrow.spx")},
         30,
         false,
         Reference::kSpeexPages,
         40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " joined at " + std::to_string(c.percent) + " %");
        ASSERT_TRUE(Tool(c.make));
        const std::string capture =
            codectest::RecorderCapture(testsupport::ReadAll(File(c.file)), c.percent, c.continued);
        ASSERT_FALSE(capture.empty());
        const std::string file = File(std::string("capture-") + c.file);
        testsupport::WriteAll(file, capture);
        // The reference decoder's length.
        int64_t expected = -1;
        if (c.reference == Reference::kOpusdec) {
            ASSERT_TRUE(Tool({"opusdec", "--quiet", file, File("opusdec.raw")}));
            expected = int64_t(fs::file_size(File("opusdec.raw"))) / 4;
        } else if (c.reference == Reference::kFlac) {
            // The stream's MD5 signature is the whole stream's: -F decodes on past its check.
            ASSERT_TRUE(Tool({"flac", "--silent", "--force", "-d", "-F", "--force-raw-format",
                              "--endian=little", "--sign=signed", "-o", File("flac.raw"), file}));
            expected = int64_t(fs::file_size(File("flac.raw"))) / 4;
        } else if (c.reference == Reference::kOggdec) {
            ASSERT_TRUE(Tool({"oggdec", "--quiet", "-R", "-o", File("oggdec.raw"), file}));
            expected = int64_t(fs::file_size(File("oggdec.raw"))) / 4;
        } else {
            const std::vector<oggtest::Page> pages = oggtest::Pages(capture);
            expected = pages.back().granule - codectest::SpeexFirstPageStart(capture) + int64_t(c.lead);
        }
        FfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(Utf8ToWide(file)), KO_OK);
        EXPECT_EQ(decoder.GetTotalFrames(), expected);
        const int channels = decoder.GetOutputFormat().channels;
        bool failed = false;
        const std::vector<float> ours = codectest::DecodeAnyFloat(decoder, &failed, 4096);
        EXPECT_FALSE(failed) << WideToUtf8(decoder.GetDamage().fatal);
        EXPECT_EQ(decoder.GetDamage().skipped, 0) << WideToUtf8(decoder.GetDamage().firstSkipped);
        ASSERT_EQ(int64_t(ours.size()), expected * channels);
        // ffmpeg gives up a Speex stream's last packet where it holds fewer frames than the others.
        const std::vector<float> reference = codectest::ReferenceDecode(file, dir_.path());
        const size_t compared = std::min(ours.size(), reference.size());
        EXPECT_GE(compared + 5 * 320, ours.size());
        EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + long(compared), reference.begin()))
            << "not the samples ffmpeg decodes";
    }
    // A recording whose first page of audio is damaged begins where it can be read: no hole
    // from where the stream began long before, and the damage is told.
    std::string capture = codectest::RecorderCapture(testsupport::ReadAll(File("opusenc.opus")), 30);
    const std::vector<oggtest::Page> pages = oggtest::Pages(capture);
    capture[pages[2].offset + pages[2].size / 2] ^= 0x10;
    testsupport::WriteAll(dir_ / "damaged.opus", capture);
    FfmpegDecoder decoder;
    ASSERT_EQ(decoder.Open(Path("damaged.opus")), KO_OK);
    bool failed = false;
    const int64_t frames = int64_t(codectest::DecodeAnyFloat(decoder, &failed, 4096).size()) / 2;
    EXPECT_FALSE(failed);
    EXPECT_EQ(frames, decoder.GetTotalFrames());
    // From the next page on, less Opus's pre-skip, which the first packet decoded gives up.
    EXPECT_EQ(frames, pages.back().granule - pages[2].granule - 312);
    EXPECT_EQ(decoder.GetDamage().skipped, 1);
    EXPECT_NE(decoder.GetDamage().firstSkipped.find(L"(how much audio was lost is not known)"),
              std::wstring::npos)
        << WideToUtf8(decoder.GetDamage().firstSkipped);
}

// speexenc packs several frames into each packet on request (--nframes) and ends the last
// packet after the frames it holds, with terminator codes for the rest, which FFmpeg's Speex
// decoder takes for damage. The frames are those of the encoding with one frame a packet: the
// file decodes to the same samples, as long as speexdec decodes either (to the last granule
// position, or to where the audio of the last frame ends if that comes first: 48,737 of
// 48,740, 23,920 of 23,940), with no damage noted, whatever the mode and however many frames
// the last packet holds.
TEST_F(FfmpegDecoderTest, SpeexWithSeveralFramesAPacketDecodesAsWithOne) {
    struct Case {
        const char* mode;
        int rate;
        int frames;  // a packet's
        int64_t length;
    };
    const Case cases[] = {
        {"-n", 8000, 3, 3 * 8000 + 7},
        {"-n", 8000, 5, 3 * 8000 + 480},
        {"-n", 8000, 3, 3 * 8000 - 60},
        {"-w", 16000, 3, 3 * 16000},
        {"-w", 16000, 5, 3 * 16000 + 2 * 320 + 100},
        {"-u", 32000, 5, 3 * 32000 + 1280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " --nframes " + std::to_string(c.frames) + ", " +
                     std::to_string(c.length));
        ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "speech.wav", {}, c.rate, 1, c.length));
        ASSERT_TRUE(Tool({"speexenc", "--quiet", c.mode, File("speech.wav"), File("one.spx")}));
        ASSERT_TRUE(Tool({"speexenc", "--quiet", c.mode, "--nframes", std::to_string(c.frames),
                          File("speech.wav"), File("packed.spx")}));
        const int64_t length = int64_t(codectest::SpeexdecDecode(File("packed.spx"), dir_.path()).size());
        EXPECT_EQ(int64_t(codectest::SpeexdecDecode(File("one.spx"), dir_.path()).size()), length);
        FfmpegDecoder one, packed;
        ASSERT_EQ(one.Open(Path("one.spx")), KO_OK);
        ASSERT_EQ(packed.Open(Path("packed.spx")), KO_OK);
        EXPECT_EQ(packed.GetTotalFrames(), length);
        EXPECT_EQ(one.GetTotalFrames(), length);
        bool failed = false;
        const std::vector<float> reference = codectest::DecodeAnyFloat(one, &failed, 4096);
        const std::vector<float> ours = codectest::DecodeAnyFloat(packed, &failed, 4096);
        EXPECT_FALSE(failed) << WideToUtf8(packed.GetDamage().fatal);
        EXPECT_EQ(packed.GetDamage().skipped, 0) << WideToUtf8(packed.GetDamage().firstSkipped);
        EXPECT_EQ(int64_t(ours.size()), length);
        EXPECT_TRUE(ours == reference);
    }
}

// What FfOggPages hands on of an Ogg file's audio stream, its packets as FFmpeg's demuxer
// reads them.
struct PagesSeen {
    struct Packet {
        int64_t pos, pts, duration, linkEnd, linkLead;
        bool startsLink, otherCodec, reopen, last;
        std::string header;
    };
    std::vector<Packet> packets;
    bool cut = false, chained = false, wholeBefore = false;
    int64_t firstStart = 0, granuleZero = 0, streamEnd = 0, packetsEnd = 0;
};

PagesSeen SeePages(const std::string& path) {
    const FfmpegApi& api = Ffmpeg();
    PagesSeen seen;
    int error = 0;
    IoContextLocalFile file(Utf8ToWide(path), error);
    FfInput input = OpenFfmpegInput(file.IoContext());
    if (error < 0 || !input) return seen;
    const int index = api.avformat.av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return seen;
    FfOggPages pages;
    pages.Open([&file](uint64_t at, void* to, size_t n) { return file.ReadAt(at, to, n); },
               uint64_t(std::filesystem::file_size(path)), *input->streams[index]);
    AVPacket* read = api.avcodec.av_packet_alloc();
    AVPacket* out = api.avcodec.av_packet_alloc();
    const auto take = [&] {
        FfOggPages::Out o;
        while (pages.Next(out, o)) {
            seen.packets.push_back({out->pos, out->pts, out->duration, o.linkEnd, o.linkLead, o.startsLink,
                                    o.otherCodec, o.reopen, o.last, o.header});
            api.avcodec.av_packet_unref(out);
        }
    };
    while (api.avformat.av_read_frame(input.get(), read) >= 0) {
        if (read->stream_index == index) pages.Take(read);
        api.avcodec.av_packet_unref(read);
        take();
    }
    pages.Flush();
    take();
    api.avcodec.av_packet_free(&read);
    api.avcodec.av_packet_free(&out);
    seen.cut = pages.Cut();
    seen.chained = pages.Chained();
    seen.wholeBefore = pages.WholePagesBefore(pages.FirstPageAt());
    seen.firstStart = pages.FirstStart();
    seen.granuleZero = pages.GranuleZero();
    seen.streamEnd = pages.StreamEnd();
    seen.packetsEnd = pages.LastPacketsEnd();
    return seen;
}

// The pages of Ogg files as encoders write them and as they reach users (a recorder's capture,
// pages given twice, swapped, damaged or cut off, chained links of one codec or another, of
// one rate or another), read through FFmpeg's demuxer: the stream's start and end, the links,
// and the packets' time stamps. A page's packets end at its granule position (in the time
// stamps of its link, whatever its rate); a page given again, or one that comes after the
// pages that should follow it, is stamped back from its own granule position, behind the
// packets before it.
TEST_F(FfmpegDecoderTest, OggPagesStampTheirPacketsAndTellTheStreamsExtent) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "music.wav", {}, 48000, 2, 6 * 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "wide.wav", {}, 16000, 1, 5 * 16000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "narrow.wav", {}, 8000, 1, 3 * 8000));
    ASSERT_TRUE(Tool({"opusenc", "--quiet", File("music.wav"), File("music.opus")}));
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("music.wav"), "-c:a", "libopus", "-b:a", "256k", "-page_duration",
                      "2000000", File("pages.opus")}));
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("music.wav"), "-t", "1", "-c:a", "libvorbis", File("music.ogg")}));
    ASSERT_TRUE(Tool({"speexenc", "--quiet", "-w", "--nframes", "5", File("wide.wav"), File("wide.spx")}));
    ASSERT_TRUE(Tool({"speexenc", "--quiet", "-n", File("narrow.wav"), File("narrow.spx")}));
    const std::string opus = testsupport::ReadAll(File("music.opus"));
    const std::string wide = testsupport::ReadAll(File("wide.spx"));
    const std::vector<oggtest::Page> opusPages = oggtest::Pages(opus), widePages = oggtest::Pages(wide);
    const auto page = [](const std::string& bytes, const oggtest::Page& p) {
        return bytes.substr(p.offset, p.size);
    };
    const auto serial = [](std::string bytes, const char* to) {
        for (const oggtest::Page& p : oggtest::Pages(bytes)) {
            std::memcpy(&bytes[p.offset + 14], to, 4);
            oggtest::FixCheckSum(bytes, p);
        }
        return bytes;
    };
    std::string flipped = opus;
    flipped[opusPages[2].offset + opusPages[2].size / 2] ^= 0x10;
    std::string swapped = opus;
    swapped.replace(opusPages[4].offset, opusPages[4].size + opusPages[5].size,
                    page(opus, opusPages[5]) + page(opus, opusPages[4]));
    constexpr int64_t kNone = FfOggPages::kUnknown;
    constexpr int64_t kPreSkip = 312;
    const int64_t opusEnd = opusPages.back().granule - kPreSkip;
    enum class Behind { kNone, kSomePacket };  // a packet lies behind those before it
    struct Case {
        const char* name;
        std::string bytes;
        int64_t firstStart, granuleZero, streamEnd;
        bool cut, chained, wholeBefore;
        int links;               // first packets of a next link
        const char* linkHeader;  // how the last of them begins; null: another codec's
        Behind behind;
        int64_t rate = 48000;        // the first link's, in whose samples the time stamps count
        int64_t nextRate = 48000;    // the next link's, in whose samples its granule positions count
        int64_t packetsEnd = kNone;  // where the audio of the last page's packets ends (Speex)
    };
    const Case cases[] = {
        {"opusenc", opus, 0, 0, opusEnd, false, false, true, 0, "", Behind::kNone},
        // speexenc counts granule positions from the input's first sample, 143 samples into
        // what the wideband decoder gives. It encodes frames of 320 samples until they cover
        // the input and its lookahead: 251 of them, the last packet holding one of its five,
        // whose audio ends at 251 × 320 - 143.
        {"speexenc --nframes 5", wide, -143, 0, widePages.back().granule, false, false, true, 0, "",
         Behind::kNone, 16000, 16000, 251 * 320 - 143},
        {"a recording", codectest::RecorderCapture(testsupport::ReadAll(File("pages.opus")), 40, true), kNone,
         kNone, kNone, false, false, true, 0, "", Behind::kNone},
        {"the first page of audio damaged", flipped, kNone, 0, opusEnd, false, false, false, 0, "",
         Behind::kNone},
        {"a page given twice",
         opus.substr(0, opusPages[5].offset) + page(opus, opusPages[4]) + opus.substr(opusPages[5].offset), 0,
         0, opusEnd, false, false, true, 0, "", Behind::kSomePacket},
        {"two pages swapped", swapped, 0, 0, opusEnd, false, false, true, 0, "", Behind::kSomePacket},
        {"the last page given twice", wide + page(wide, widePages.back()), -143, 0, widePages.back().granule,
         false, false, true, 0, "", Behind::kSomePacket, 16000, 16000, 251 * 320 - 143},
        {"cut", opus.substr(0, opus.size() * 6 / 10), 0, 0, kNone, true, false, true, 0, "", Behind::kNone},
        // A page cut off is a cut whatever follows it; a whole last page without the end mark
        // (a recorder stopped) is none, and states no end.
        {"cut, then zeros", opus.substr(0, opus.size() * 6 / 10) + std::string(200000, '\0'), 0, 0, kNone,
         true, false, true, 0, "", Behind::kNone},
        {"stopped without its end mark", oggtest::WithLastPage(opus, false, true), 0, 0, kNone, false, false,
         true, 0, "", Behind::kNone},
        {"chained, one serial number", serial(opus, "AAAA") + serial(opus, "AAAA"), 0, 0, kNone, false, true,
         true, 1, "OpusHead", Behind::kNone},
        {"chained, another codec",
         serial(opus, "AAAA") + serial(testsupport::ReadAll(File("music.ogg")), "AAAA"), 0, 0, kNone, false,
         true, true, 1, nullptr, Behind::kNone},
        // A narrowband link after a wideband one counts its granule positions at 8 kHz.
        {"chained, another rate", wide + testsupport::ReadAll(File("narrow.spx")), -143, 0, kNone, false,
         true, true, 1, "Speex   ", Behind::kNone, 16000, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteAll(dir_ / "in.ogg", c.bytes);
        const PagesSeen seen = SeePages(File("in.ogg"));
        ASSERT_FALSE(seen.packets.empty());
        EXPECT_EQ(seen.cut, c.cut);
        EXPECT_EQ(seen.chained, c.chained);
        EXPECT_EQ(seen.wholeBefore, c.wholeBefore);
        if (std::string(c.name) == "a recording") {
            // FFmpeg's time stamps of a recording count from where it supposes the stream began:
            // its extent is what opusdec decodes of it.
            ASSERT_TRUE(Tool({"opusdec", "--quiet", File("in.ogg"), File("opusdec.raw")}));
            EXPECT_EQ(seen.streamEnd - seen.firstStart, int64_t(fs::file_size(File("opusdec.raw"))) / 4);
        } else {
            EXPECT_EQ(seen.granuleZero, c.granuleZero);
            EXPECT_EQ(seen.streamEnd, c.streamEnd);
            EXPECT_EQ(seen.packetsEnd, c.packetsEnd);
            // The first page there is, after a damaged one, starts later.
            if (c.firstStart != kNone) {
                EXPECT_EQ(seen.firstStart, c.firstStart);
            }
            if (c.firstStart == kNone) {
                EXPECT_GT(seen.firstStart, 0);
            }
        }
        int links = 0;
        std::string header;
        bool behind = false, foreign = false;
        int64_t furthest = INT64_MIN;
        const std::vector<oggtest::Page> pages = oggtest::Pages(c.bytes);
        for (size_t i = 0; i < seen.packets.size(); ++i) {
            const PagesSeen::Packet& p = seen.packets[i];
            const int64_t preSkip = c.rate == 48000 ? kPreSkip : 0;
            if (p.startsLink) {
                ++links;
                header = p.otherCodec ? std::string() : p.header.substr(0, 8);
                EXPECT_EQ(p.reopen, !p.otherCodec && header.size() > 0);
                furthest = INT64_MIN;  // a link's time starts anew
                // A Speex link starts with the encoder's lookahead (narrowband's 40 samples).
                EXPECT_EQ(p.linkLead, header == "Speex   " ? 40 : -1);
            }
            behind = behind || p.pts + p.duration <= furthest;
            furthest = std::max(furthest, p.pts + p.duration);
            // The last packet of a page that is not the last of its link ends at its granule
            // position (Opus's less its pre-skip), counted at the link's rate.
            const bool lastOfPage = i + 1 == seen.packets.size() || seen.packets[i + 1].pos != p.pos;
            EXPECT_EQ(p.last, lastOfPage) << i;
            const int64_t scale = links == 0 ? 1 : c.rate / c.nextRate;
            // What FFmpeg makes of a link of another codec is not looked at: the track fails there.
            foreign = foreign || p.otherCodec;
            const bool stamped = std::string(c.name) != "a recording" && !foreign;
            for (const oggtest::Page& pg : pages) {
                if (int64_t(pg.offset) != p.pos) continue;
                if (lastOfPage && !(pg.flags & 4) && stamped) {
                    EXPECT_EQ(p.pts + p.duration, pg.granule * scale - preSkip) << "at byte " << p.pos;
                }
                // The link's last page ends it at its granule position.
                if (stamped || (!foreign && !(pg.flags & 4))) {
                    EXPECT_EQ(p.linkEnd, (pg.flags & 4) ? pg.granule * scale - preSkip : kNone)
                        << "at byte " << p.pos;
                }
            }
        }
        EXPECT_EQ(links, c.links);
        if (c.links > 0) {
            EXPECT_EQ(header, c.linkHeader ? c.linkHeader : "");
        }
        EXPECT_EQ(behind, c.behind == Behind::kSomePacket);
    }
}

// Audio decoded while damage waits for its place and that no time stamp has placed waits
// with it: a gap in the time stamps puts the silence before it; at the end of the stream
// it goes out before the silence charged to the damage there. Audio a time stamp placed
// goes out at once.
TEST(FfDamagePlace, AudioThatWaitedGoesWhereTheLossWasFound) {
    std::vector<std::string> out;
    std::vector<std::wstring> notes;
    FfDamagePlace<std::string> place(
        {[&](std::string&& chunk) { out.push_back(chunk); },
         [&](int64_t frames) {
             out.push_back("silence " + std::to_string(frames));
             return true;
         },
         [&](const std::wstring& note) { notes.push_back(note); },
         [](const std::wstring& what, int64_t frames) { return what + L": " + std::to_wstring(frames); },
         [](int64_t frame) { return std::to_wstring(frame); },
         [](int64_t frame) { return L"a gap at " + std::to_wstring(frame); }});
    place.Restart(0, 1000);
    place.Audio("a", 100, true);
    place.Reached(L"damage at byte", 5000);
    place.Audio("b", 100, false);  // no time stamp: waits
    place.Audio("c", 100, false);
    EXPECT_EQ(out, (std::vector<std::string>{"a"}));
    ASSERT_TRUE(place.Stamped(40));
    place.Audio("d", 100, true);
    EXPECT_EQ(out, (std::vector<std::string>{"a", "silence 40", "b", "c", "d"}));
    EXPECT_EQ(notes, (std::vector<std::wstring>{L"damage at byte (100): 40"}));
    EXPECT_EQ(place.Decoded(), 440);

    // At the end: what waited, then the silence charged to the damage, placed after it.
    out.clear();
    notes.clear();
    place.Reached(L"damage at byte", 9000);
    place.Audio("e", 100, false);
    ASSERT_TRUE(place.Stamped(0));  // a time stamp without a gap: "e" is in its place
    place.Audio("f", 50, true);
    place.Audio("g", 60, false);
    ASSERT_TRUE(place.End(25));
    EXPECT_EQ(out, (std::vector<std::string>{"e", "f", "g", "silence 25"}));
    EXPECT_EQ(notes, (std::vector<std::wstring>{L"damage at byte (650): 25"}));
    EXPECT_EQ(place.Decoded(), 675);

    // A gap with no damage waiting is counted as one; damage that waits longer than the
    // limit is counted with its loss not known.
    notes.clear();
    ASSERT_TRUE(place.Stamped(30));
    place.Reached(L"late", -1);
    place.Audio("h", 600, true);
    place.Audio("i", 600, true);
    ASSERT_TRUE(place.Stamped(0));
    EXPECT_EQ(notes, (std::vector<std::wstring>{L"a gap at 675: 30", L"late: -1"}));
}

TEST_F(FfmpegDecoderTest, ADataStreamThatStaysUndecodableFailsTheTrack) {
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("tone.wav"), "-c:a", "tta", File("tone.tta")}));
    std::string bytes = testsupport::ReadAll(File("tone.tta"));
    // Everything after the header is garbage of the same length: no frame decodes.
    for (size_t i = 200; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    testsupport::WriteAll(dir_ / "garbage.tta", bytes);
    FfmpegDecoder decoder;
    ASSERT_EQ(decoder.Open(Path("garbage.tta")), KO_OK);
    KoSoundDataPtr block;
    int blocks = 0;
    do {
        block = decoder.Read(4096);
    } while (block->valid && block->frameCount > 0 && ++blocks < 1000);
    EXPECT_FALSE(block->valid);
    EXPECT_EQ(block->frameCount, 0);
    EXPECT_EQ(decoder.GetDamage().fatal.rfind(L"no audio could be decoded", 0), 0u)
        << WideToUtf8(decoder.GetDamage().fatal);
}

// A file cut short ends where it ends, with what ffmpeg decodes of it, and says so when its
// container states the stream's length, in samples (WavPack, TTA, PCM in CAF, Ogg FLAC's last
// page) or in time (an MP3 file's frame count, Matroska's duration, an ASF header's play
// duration), whichever reader took it; a length FFmpeg only estimates from the bit rate or the
// file's size states nothing. The undamaged files end cleanly, as long as ffmpeg decodes them,
// with no damage noted: ALAC in CAF, whose packet table counts whole packets of 4096 frames, too.
TEST_F(FfmpegDecoderTest, AStreamThatEndsBeforeItsLengthSaysWhereTheFileEnds) {
    constexpr int64_t kLong = 5 * 44100;
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "long.wav", {}, 44100, 2, kLong));
    const std::string wav = File("long.wav");
    // ffmpeg writing to a pipe: no header states the data's size.
    const auto piped = [&](const char* format, const char* file) {
        return std::vector<std::string>{
            "sh", "-c",
            "ffmpeg -nostdin -v error -i '" + wav + "' -f " + format + " - > '" + File(file) + "'"};
    };
    struct Case {
        const char* file;
        std::vector<std::string> make;
        std::vector<int> cutPercents;
        bool stated;
        const wchar_t* said = L" short of its length of 0:05.0";
    };
    const Case cases[] = {
        {"long.wv", {"wavpack", "-q", wav, "-o", File("long.wv")}, {60}, true},
        {"long.tta", {"ffmpeg", "-i", wav, "-c:a", "tta", File("long.tta")}, {60}, true},
        {"long.mp3", {"lame", "--quiet", "-V", "5", wav, File("long.mp3")}, {10, 20, 35, 50}, true},
        {"long.mka", {"ffmpeg", "-i", wav, "-c:a", "flac", File("long.mka")}, {50}, true},
        {"long.asf", {"ffmpeg", "-i", wav, "-c:a", "wmav2", File("long.asf")}, {50}, true},
        {"bare.mp3", {"lame", "--quiet", "-t", "-b", "128", wav, File("bare.mp3")}, {50}, false},
        // Cut, it has no packet table, and FFmpeg does not open it.
        {"alac.caf", {"ffmpeg", "-i", wav, "-c:a", "alac", File("alac.caf")}, {}, true},
        {"pcm.caf", {"ffmpeg", "-i", wav, "-c:a", "pcm_s16le", File("pcm.caf")}, {50, 90}, true},
        {"flac.oga",
         {"ffmpeg", "-i", wav, "-c:a", "flac", File("flac.oga")},
         {50, 90},
         true,
         L", before the end of its stream"},
        {"piped.caf", piped("caf", "piped.caf"), {50}, false},
        {"piped.wav", piped("wav", "piped.wav"), {50}, false},
    };
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        ASSERT_TRUE(Tool(c.make)) << c.file;
        files.push_back(File(c.file));
    }
    const std::vector<std::vector<float>> references = codectest::ReferenceDecodeAll(files, dir_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = testsupport::ReadAll(File(c.file));
        FfmpegDecoder whole;
        ASSERT_EQ(whole.Open(Path(c.file)), KO_OK);
        bool failed = true;
        const int64_t frames = int64_t(codectest::DecodeAnyFloat(whole, &failed).size() / 2);
        EXPECT_FALSE(failed) << WideToUtf8(whole.GetDamage().fatal);
        EXPECT_EQ(whole.GetDamage().skipped, 0) << WideToUtf8(whole.GetDamage().firstSkipped);
        EXPECT_EQ(frames, int64_t(references[&c - cases].size() / 2));
        EXPECT_NEAR(double(frames), double(kLong), 2048);
        for (int percent : c.cutPercents) {
            SCOPED_TRACE(percent);
            const std::string cut = File("cut-" + std::string(c.file));
            testsupport::WriteAll(cut, bytes.substr(0, bytes.size() * size_t(percent) / 100));
            FfmpegDecoder decoder;
            ASSERT_EQ(decoder.Open(Utf8ToWide(cut)), KO_OK);
            const std::vector<float> left = codectest::DecodeAnyFloat(decoder, &failed);
            EXPECT_LT(int64_t(left.size() / 2), kLong * (percent + 10) / 100);
            EXPECT_FALSE(failed) << WideToUtf8(decoder.GetDamage().fatal);
            EXPECT_EQ(left.size(), codectest::ReferenceDecodeAll({cut}, dir_.path()).front().size());
            const std::wstring where = decoder.GetDamage().cutEnd;
            if (!c.stated) {
                EXPECT_EQ(where, L"");
                continue;
            }
            EXPECT_EQ(where.rfind(L"the file ends at 0:0", 0), 0u) << WideToUtf8(where);
            EXPECT_NE(where.find(c.said), std::wstring::npos) << WideToUtf8(where);
        }
    }
}

// Each link of a chained Ogg stream decodes as Debian's ffmpeg decodes that link alone,
// converted to the format the file opened with (a mono link after a stereo one in both
// channels at its own level, where ffmpeg's upmix would lower it by 3 dB; a stereo link after
// a mono one the mean of its channels, where ffmpeg's downmix takes 0.707 of each), whether the link
// keeps the serial number (FFmpeg then hands on its header packets as audio) or not, and
// whatever its channels, rate or mode; no damage is noted (a long last link, whose pages
// FFmpeg's search for the length meets without their link's start, neither); a link of
// another codec too, read as a file of its own.
TEST_F(FfmpegDecoderTest, EachLinkOfAChainedOggStreamDecodesAsItWouldAlone) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "one.wav", {}, 48000, 1, 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "eight.wav", {}, 48000, 2, 8 * 48000));
    // Speex links of several pages each.
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "nb.wav", {}, 8000, 1, 3 * 8000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "wb.wav", {}, 16000, 1, 3 * 16000));
    const auto ffmpeg = [&](const char* in, const char* codec, const char* out) {
        return Tool({"ffmpeg", "-i", File(in), "-c:a", codec, File(out)});
    };
    ASSERT_TRUE(ffmpeg("one.wav", "libopus", "mono.opus"));
    ASSERT_TRUE(ffmpeg("eight.wav", "libopus", "stereo.opus"));
    ASSERT_TRUE(ffmpeg("one.wav", "libvorbis", "mono.ogg"));
    ASSERT_TRUE(ffmpeg("one.wav", "flac", "one.oga"));
    ASSERT_TRUE(ffmpeg("eight.wav", "flac", "eight.oga"));
    ASSERT_TRUE(Tool({"speexenc", "--quiet", "-n", File("nb.wav"), File("nb.spx")}));
    ASSERT_TRUE(Tool({"speexenc", "--quiet", "-w", File("wb.wav"), File("wb.spx")}));
    // The links one after the other, their pages given one serial number where asked.
    const auto chain = [&](const std::vector<const char*>& links, bool oneSerial) {
        std::string bytes;
        for (const char* link : links) {
            std::string b = testsupport::ReadAll(File(link));
            if (oneSerial)
                for (const oggtest::Page& p : oggtest::Pages(b)) {
                    std::memcpy(&b[p.offset + 14], "\x42\x42\x42\x42", 4);
                    oggtest::FixCheckSum(b, p);
                }
            bytes += b;
        }
        testsupport::WriteAll(dir_ / "chained.ogg", bytes);
    };
    struct Case {
        std::vector<const char*> links;
        bool oneSerial;
        const wchar_t* fails = nullptr;  // the start of the track's failure
    };
    const Case cases[] = {
        {{"mono.opus", "stereo.opus"}, true},  {{"mono.opus", "stereo.opus"}, false},
        {{"stereo.opus", "mono.opus"}, false}, {{"nb.spx", "wb.spx"}, false},
        {{"wb.spx", "nb.spx"}, false},         {{"one.oga", "eight.oga"}, true},
        {{"mono.opus", "mono.ogg"}, true},
    };
    // What ffprobe and speexdec say of a link, and ffmpeg's decoding of it, asked once for every
    // chain of it.
    std::map<std::string, int> probed;
    const auto channelsOf = [&](const std::string& link) {
        auto [it, added] = probed.try_emplace(link);
        if (added) it->second = codectest::Probe(File(link)).channels;
        return it->second;
    };
    // A Speex link decodes as speexdec decodes the file alone, where ffmpeg decodes from its
    // first packet (the encoder's lookahead before the first sample, and the decoder's: 40
    // samples in narrowband, 80 in wideband) to the end of its last: the reference is cut to
    // speexdec's, before it is resampled.
    std::map<std::string, std::string> speexdecCuts;
    const auto speexdecsCut = [&](const std::string& link) {
        auto [it, added] = speexdecCuts.try_emplace(link);
        if (added) {
            const int64_t lead = -codectest::FirstPacketPts(File(link)) + (link == "nb.spx" ? 40 : 80);
            const size_t length = codectest::SpeexdecDecode(File(link), dir_.path()).size();
            it->second = "atrim=start_sample=" + std::to_string(lead) +
                         ":end_sample=" + std::to_string(lead + int64_t(length));
        }
        return it->second;
    };
    std::map<std::vector<std::string>, std::string> references;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.links[0]) + " " + c.links[1] + (c.oneSerial ? ", one serial number" : ""));
        chain(c.links, c.oneSerial);
        FfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(Path("chained.ogg")), KO_OK);
        const WAVEFORMATEXTENSIBLE format = decoder.GetOutputFormat();
        bool failed = false;
        const std::vector<float> ours = codectest::DecodeAnyFloat(decoder, &failed, 4096);
        std::string reference;
        for (size_t i = 0; i < (c.fails ? 1 : c.links.size()); ++i) {
            std::vector<std::string> argv{"ffmpeg", "-v", "error", "-i", File(c.links[i])};
            if (std::string(c.links[i]).ends_with(".spx"))
                argv.insert(argv.end(), {"-af", speexdecsCut(c.links[i])});
            const int channels = channelsOf(c.links[i]);
            if (format.channels == 2 && channels == 1)
                argv.insert(argv.end(), {"-af", "pan=stereo|c0=c0|c1=c0"});
            if (format.channels == 1 && channels == 2)
                argv.insert(argv.end(), {"-af", "aformat=sample_fmts=flt,pan=mono|c0=0.5*c0+0.5*c1"});
            argv.insert(argv.end(), {"-ac", std::to_string(format.channels), "-ar",
                                     std::to_string(format.samplesPerSec), "-f", "f32le", "-"});
            auto [decoded, added] = references.try_emplace(argv);
            if (added) decoded->second = testsupport::Run(argv).out;
            reference += decoded->second;
        }
        // After a cut the resampler's flush differs in its last frames (its filter's reach).
        const size_t compared = std::min(ours.size() * 4, reference.size());
        EXPECT_LE(std::max(ours.size() * 4, reference.size()) - compared, 4u * format.channels);
        EXPECT_EQ(std::memcmp(ours.data(), reference.data(),
                              compared - std::min<size_t>(compared, 64 * 4 * format.channels)),
                  0);
        const KoDecodeDamage damage = decoder.GetDamage();
        EXPECT_EQ(damage.skipped, 0) << WideToUtf8(damage.firstSkipped);
        EXPECT_EQ(failed, c.fails != nullptr);
        if (c.fails) {
            EXPECT_EQ(damage.fatal, c.fails);
        }
    }
}

// Links the open's halving of the file does not find, met as reading reaches them: two Opus
// files of one serial number, the first short beside the second (the pages at the file's ends
// and between show nothing of the join), decode each as ffmpeg decodes it alone, to their
// length together, with no note, and a seek then gives what the read from the start gave
// there, the links known; a second link whose first page is damaged (of another serial
// number), after a first link shorter or longer than the second, ends the track where the
// first one ends, with a notice that says so, and no more.
TEST_F(FfmpegDecoderTest, ALinkTheOpenDoesNotFindIsMetWhereReadingReachesIt) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "short.wav", {}, 48000, 2, 5 * 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "long.wav", {}, 48000, 2, 15 * 48000, "300-3000"));
    // Each link's file, and what ffmpeg decodes it to alone.
    std::map<std::string, std::string> link, alone;
    for (const auto& [name, source, serial] : {std::tuple{"a", "short", "5"}, std::tuple{"b", "long", "5"},
                                               std::tuple{"c", "long", "6"}, std::tuple{"d", "short", "7"}}) {
        const std::string file = File(std::string(name) + ".opus");
        ASSERT_TRUE(
            Tool({"opusenc", "--quiet", "--serial", serial, File(std::string(source) + ".wav"), file}));
        link[name] = testsupport::ReadAll(file);
        alone[name] = testsupport::Run({"ffmpeg", "-v", "error", "-i", file, "-f", "f32le", "-"}).out;
    }
    // The link with its first page damaged.
    const auto damagedStart = [](std::string bytes) {
        bytes[40] = char(bytes[40] ^ 0x10);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string reference;
        bool notice;
    };
    const Case cases[] = {
        {"one serial number", link["a"] + link["b"], alone["a"] + alone["b"], false},
        {"damaged, after a shorter link", link["a"] + damagedStart(link["c"]), alone["a"], true},
        {"damaged, after a longer link", link["c"] + damagedStart(link["d"]), alone["c"], true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteAll(dir_ / "joined.opus", c.bytes);
        FfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(Path("joined.opus")), KO_OK);
        bool failed = false;
        const std::vector<float> ours = codectest::DecodeAnyFloat(decoder, &failed, 4096);
        EXPECT_FALSE(failed);
        ASSERT_EQ(ours.size() * 4, c.reference.size());
        EXPECT_EQ(std::memcmp(ours.data(), c.reference.data(), c.reference.size()), 0);
        const KoDecodeDamage damage = decoder.GetDamage();
        EXPECT_EQ(damage.skipped, 0) << WideToUtf8(damage.firstSkipped);
        EXPECT_EQ(damage.notice.rfind(L"a link at 0:", 0) == 0, c.notice) << WideToUtf8(damage.notice);
        if (c.notice) continue;
        ASSERT_EQ(decoder.SeekFraction(0.75f), KO_OK);
        const std::vector<float> rest = codectest::DecodeAnyFloat(decoder, &failed, 4096);
        ASSERT_GT(rest.size(), ours.size() / 5);
        ASSERT_LT(rest.size(), ours.size() / 3);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), ours.end() - long(rest.size())));
    }
}

// Chained Ogg files (cat a b) whose second link has another channel count than the first,
// whose count the track keeps: mono after stereo is copied to both channels at its level, and
// stereo after mono is the mean of its two, as the program's own channel conversion mixes them
// (FFmpeg's resampler would take 0.707 of each); each link as it decodes alone. A link of more
// than two channels after two, or of two after more, is not mixed: the track ends where it
// begins, with a notice that says so, and no damage.
TEST_F(FfmpegDecoderTest, AChainedOggFileThatChangesItsChannels) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "six.wav", {}, 48000, 6, 48000));
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("tone.wav"), "-ac", "1", "-c:a", "libvorbis", File("mono.ogg")}));
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("tone.wav"), "-c:a", "libvorbis", File("stereo.ogg")}));
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("tone.wav"), "-ac", "1", "-c:a", "libopus", File("mono.opus")}));
    ASSERT_TRUE(Tool({"opusenc", "--quiet", File("tone.wav"), File("stereo.opus")}));
    ASSERT_TRUE(Tool({"opusenc", "--quiet", File("six.wav"), File("six.opus")}));
    struct Case {
        const char* first;
        const char* second;
        bool taken;  // the second link is decoded
    };
    const Case cases[] = {
        {"mono.ogg", "stereo.ogg", true},   {"mono.opus", "stereo.opus", true},
        {"stereo.opus", "mono.opus", true}, {"stereo.opus", "six.opus", false},
        {"six.opus", "stereo.opus", false},
    };
    const auto alone = [&](const char* name, int& channels) {
        FfmpegDecoder decoder;
        EXPECT_EQ(decoder.Open(Path(name)), KO_OK);
        channels = decoder.GetOutputFormat().channels;
        return codectest::DecodeAnyFloat(decoder, nullptr, 1000);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        int channels = 0, secondChannels = 0;
        std::vector<float> want = alone(c.first, channels);
        const std::vector<float> second = alone(c.second, secondChannels);
        const size_t firstFrames = want.size() / channels;
        if (c.taken && secondChannels == 1) {
            for (float sample : second) want.insert(want.end(), channels, sample);
        } else if (c.taken) {
            for (size_t i = 0; i + 1 < second.size(); i += 2) want.push_back((second[i] + second[i + 1]) / 2);
        }
        testsupport::WriteAll(dir_ / "chained.ogg",
                              testsupport::ReadAll(File(c.first)) + testsupport::ReadAll(File(c.second)));
        FfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(Path("chained.ogg")), KO_OK);
        ASSERT_EQ(decoder.GetOutputFormat().channels, channels);
        const std::vector<float> ours = codectest::DecodeAnyFloat(decoder, nullptr, 1000);
        ASSERT_EQ(ours.size(), want.size());
        if (c.taken) {
            EXPECT_GT(codectest::SignalToDifferenceDb(want, ours), 100.0);
            // The second link is there, not silence.
            double tail = 0;
            for (size_t i = ours.size() - 20000; i < ours.size() - 10000; ++i) tail += std::fabs(ours[i]);
            EXPECT_GT(tail / 10000, 0.05);
        } else {
            EXPECT_TRUE(ours == want);
            const std::string notice = WideToUtf8(decoder.GetDamage().notice);
            EXPECT_NE(notice.find("a link of " + std::to_string(secondChannels) + " channels at "),
                      std::string::npos)
                << notice;
            EXPECT_NE(notice.find("which the track's " + std::to_string(channels) + " channels cannot take"),
                      std::string::npos)
                << notice;
            // Where the first link ends, as "m:ss.mmm".
            const int64_t ms = int64_t(firstFrames) * 1000 / decoder.GetOutputFormat().samplesPerSec;
            char at[32];
            std::snprintf(at, sizeof(at), "at %lld:%02lld.%03lld,", (long long)(ms / 60000),
                          (long long)(ms / 1000 % 60), (long long)(ms % 1000));
            EXPECT_NE(notice.find(at), std::string::npos) << notice;
        }
        EXPECT_EQ(decoder.GetDamage().skipped, 0) << WideToUtf8(decoder.GetDamage().firstSkipped);
        EXPECT_TRUE(decoder.GetDamage().fatal.empty()) << WideToUtf8(decoder.GetDamage().fatal);
    }
}

// Layouts other than FFmpeg's usual one for their channel count (3.0 and quad are not, 2.1
// and 5.1 are): the channels come out in their order as they are, never mixed into that
// usual layout, and the output format names the stream's speakers. Each channel carries its
// own tone; the reference is what ffmpeg decodes the file to without any remix. Float WAV
// decodes to packed float as it is; the others pass the converter of sample formats.
TEST_F(FfmpegDecoderTest, EveryLayoutKeepsItsChannelsInPlaceAndNamesItsSpeakers) {
    struct Case {
        const char* layout;
        int channels;
        uint32_t mask;
        const char* codec;
        const char* extension;
    };
    const Case cases[] = {
        {"3.0", 3, 0x7, "wavpack", "wv"},
        {"quad", 4, 0x33, "wavpack", "wv"},
        {"7.1(wide)", 8, 0xFF, "wavpack", "wv"},
        {"quad", 4, 0x33, "tta", "tta"},
        {"5.1(side)", 6, 0x60F, "flac", "flac"},
        {"2.1", 3, 0xB, "pcm_s24le", "wav"},
        {"quad(side)", 4, 0x603, "pcm_f32le", "wav"},
    };
    // ffmpeg makes every file in one run, and decodes them in another.
    std::vector<std::string> make{"ffmpeg"};
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        std::string tones;
        for (int ch = 0; ch < c.channels; ++ch)
            tones += (ch ? "|" : "") + std::string("0.4*sin(2*PI*") + std::to_string(300 + 150 * ch) + "*t)";
        make.insert(make.end(),
                    {"-f", "lavfi", "-i", "aevalsrc=" + tones + ":c=" + c.layout + ":s=44100:d=0.5"});
        files.push_back(File(std::string(c.layout) + "." + c.extension));
    }
    for (size_t i = 0; i < files.size(); ++i)
        make.insert(make.end(), {"-map", std::to_string(i), "-c:a", cases[i].codec, files[i].string()});
    ASSERT_TRUE(Tool(make));
    const std::vector<std::vector<float>> wanted = codectest::ReferenceDecodeAll(files, dir_.path());
    for (size_t i = 0; i < files.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(files[i].filename().string());
        const std::vector<float>& want = wanted[i];
        ASSERT_EQ(want.size(), 22050u * c.channels);
        FfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(Utf8ToWide(files[i].string())), KO_OK);
        ASSERT_EQ(decoder.GetOutputFormat().channels, c.channels);
        EXPECT_EQ(decoder.GetOutputFormat().channelMask, c.mask);
        const std::vector<float> ours = codectest::DecodeAnyFloat(decoder, nullptr, 1000);
        ASSERT_EQ(ours.size(), want.size());
        EXPECT_EQ(std::memcmp(ours.data(), want.data(), want.size() * 4), 0)
            << "the channels are not the file's";
    }
}

// The interleaved samples of one block of a float decoder.
std::vector<float> Samples(const KoSoundData& block, int channels) {
    std::vector<float> out;
    for (int f = 0; f < block.frameCount; ++f)
        for (int c = 0; c < channels; ++c) {
            float v;
            std::memcpy(&v, block.planes[c].get() + f * 4, 4);
            out.push_back(v);
        }
    return out;
}

TEST_F(FfmpegDecoderTest, SeeksOfAStreamOfExactLengthGoToTheSample) {
    ASSERT_TRUE(Tool({"wavpack", "-q", File("tone.wav"), "-o", File("tone.wv")}));
    const std::vector<int16_t> source = codectest::ReadRawS16(dir_ / "tone.raw");
    FfmpegDecoder decoder;
    ASSERT_EQ(decoder.Open(Path("tone.wv")), KO_OK);
    ASSERT_EQ(decoder.GetTotalFrames(), kFrames);
    EXPECT_EQ(decoder.SeekFraction(-0.1f), KO_E_INVALID_ARG);
    EXPECT_EQ(decoder.SeekFraction(1.5f), KO_E_INVALID_ARG);
    decoder.Read(3000);
    for (int64_t target : {int64_t{12345}, int64_t{0}, kFrames - 2000, int64_t{1}, kFrames / 2}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(decoder.SeekSample(target), KO_OK);
        KoSoundDataPtr block = decoder.Read(2000);
        ASSERT_TRUE(block->valid);
        ASSERT_EQ(block->frameCount, 2000);
        EXPECT_EQ(codectest::ToS16(Samples(*block, 2)),
                  std::vector<int16_t>(source.begin() + target * 2, source.begin() + (target + 2000) * 2));
    }
    ASSERT_EQ(decoder.SeekFraction(0.5f), KO_OK);
    EXPECT_NEAR(decoder.GetPositionFraction(), 0.5, 0.001);
    KoSoundDataPtr block = decoder.Read(2000);
    EXPECT_TRUE(block->discontinuity);
    const int64_t at = decoder.GetPosition() - block->frameCount;
    EXPECT_EQ(codectest::ToS16(Samples(*block, 2)),
              std::vector<int16_t>(source.begin() + at * 2, source.begin() + (at + 2000) * 2));
    // A range, as a cue sheet track has: exactly its frames, from its first.
    FfmpegDecoder track;
    ASSERT_EQ(track.Open(Path("tone.wv")), KO_OK);
    ASSERT_EQ(track.SetRange(0.5, 0.75), KO_OK);
    EXPECT_EQ(track.GetTotalFrames(), 11025);
    EXPECT_EQ(codectest::ToS16(codectest::DecodeAnyFloat(track, nullptr, 1000)),
              std::vector<int16_t>(source.begin() + 22050 * 2, source.begin() + 33075 * 2));
    EXPECT_TRUE(track.GetDamage().fatal.empty()) << WideToUtf8(track.GetDamage().fatal);
}

// An Ogg stream has its exact length, and seeks to the sample, as cue sheet tracks need:
// after a seek, decoding starts early enough for a lossy codec's state to settle (the block
// is the whole decoding's at the very frame, all but equal), and a range holds exactly its
// frames; in a recording that joined a running stream too.
TEST_F(FfmpegDecoderTest, SeeksOfAnOggStreamGoToTheSample) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "music.wav", {}, 48000, 2, 6 * 48000));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "speech.wav", {}, 16000, 1, 6 * 16000));
    struct Case {
        const char* file;
        std::vector<std::string> make;
        int percent;  // where a recorder joined; 0: the whole file
        bool lossless;
    };
    const Case cases[] = {
        {"music.opus", {"opusenc", "--quiet", File("music.wav"), File("music.opus")}, 0, false},
        {"music.opus", {"opusenc", "--quiet", File("music.wav"), File("music.opus")}, 40, false},
        {"speech.spx",
         {"speexenc", "--quiet", "-w", "--nframes", "3", File("speech.wav"), File("speech.spx")},
         0,
         false},
        {"music.oga", {"flac", "--silent", "--ogg", "-o", File("music.oga"), File("music.wav")}, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.percent));
        ASSERT_TRUE(Tool(c.make));
        std::string bytes = testsupport::ReadAll(File(c.file));
        if (c.percent > 0) bytes = codectest::RecorderCapture(bytes, c.percent);
        testsupport::WriteAll(dir_ / "in.ogg", bytes);
        FfmpegDecoder whole, decoder;
        ASSERT_EQ(whole.Open(Path("in.ogg")), KO_OK);
        ASSERT_EQ(decoder.Open(Path("in.ogg")), KO_OK);
        const int channels = decoder.GetOutputFormat().channels;
        const int64_t total = decoder.GetTotalFrames();
        const std::vector<int16_t> all = codectest::ToS16(codectest::DecodeAnyFloat(whole, nullptr, 4096));
        ASSERT_EQ(int64_t(all.size()), total * channels);
        decoder.Read(3000);
        for (int64_t target :
             {int64_t{12345}, int64_t{0}, total - 2000, int64_t{1}, total / 2, int64_t{7777}}) {
            SCOPED_TRACE(target);
            ASSERT_EQ(decoder.SeekSample(target), KO_OK);
            KoSoundDataPtr block = decoder.Read(2000);
            ASSERT_TRUE(block->valid) << WideToUtf8(decoder.GetDamage().fatal);
            ASSERT_EQ(block->frameCount, 2000);
            const std::vector<int16_t> ours = codectest::ToS16(Samples(*block, channels));
            const std::vector<int16_t> want(all.begin() + target * channels,
                                            all.begin() + (target + 2000) * channels);
            if (c.lossless) {
                EXPECT_EQ(ours, want);
                continue;
            }
            // Speex's state settles to within 30 dB of the decoding from the start.
            double error = 0;
            EXPECT_EQ(codectest::BestOffset(all, ours, channels, target, 400, &error), target);
            EXPECT_LT(error, codectest::Power(want) / 300);
        }
        // A range, as a cue sheet track has: exactly its frames, from its first.
        FfmpegDecoder track;
        ASSERT_EQ(track.Open(Path("in.ogg")), KO_OK);
        ASSERT_EQ(track.SetRange(1.25, 2.5), KO_OK);
        const int rate = int(track.GetOutputFormat().samplesPerSec);
        EXPECT_EQ(track.GetTotalFrames(), rate * 5 / 4);
        const std::vector<int16_t> ours = codectest::ToS16(codectest::DecodeAnyFloat(track, nullptr, 1000));
        ASSERT_EQ(int64_t(ours.size()), int64_t(rate) * 5 / 4 * channels);
        double error = 0;
        EXPECT_EQ(codectest::BestOffset(all, ours, channels, rate * 5 / 4, 400, &error), rate * 5 / 4);
        EXPECT_LT(error, c.lossless ? 0.5 : codectest::Power(ours) / 300);
        EXPECT_EQ(track.GetDamage().skipped, 0) << WideToUtf8(track.GetDamage().firstSkipped);
        EXPECT_TRUE(track.GetDamage().fatal.empty()) << WideToUtf8(track.GetDamage().fatal);
    }
}

// A seek by fraction, as the player makes it, after a read to the end: the frames from there
// to the end are those a read from the start gives from the place the fraction names, in Ogg
// files of one link and chained ones (cat a b), each page's audio on pages of its own or one
// page of audio alone (a Speex file shorter than its encoder's page), and seeks into a last
// page. A chained file is read again from its start to the place: its frames are those of the
// read from the start; those of a lossless codec are too, and a lossy one's state settles to
// within 30 dB of them.
TEST_F(FfmpegDecoderTest, AfterASeekTheFramesToTheEndAreThoseOfAReadFromTheStart) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "music.wav", {}, 48000, 2, 5 * 48000 + 14400));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "short.wav", {}, 16000, 1, 16000 * 9 / 10));
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "narrow.wav", {}, 8000, 1, 8000 * 9 / 10));
    ASSERT_TRUE(Tool({"opusenc", "--quiet", File("music.wav"), File("music.opus")}));
    ASSERT_TRUE(Tool({"speexenc", "--quiet", "-w", File("voice.wav"), File("voice.spx")}));
    ASSERT_TRUE(Tool({"speexenc", "--quiet", "-w", File("short.wav"), File("short.spx")}));
    ASSERT_TRUE(Tool({"speexenc", "--quiet", "-n", File("narrow.wav"), File("narrow.spx")}));
    ASSERT_TRUE(Tool({"flac", "--silent", "--ogg", "-o", File("music.oga"), File("music.wav")}));
    struct Case {
        const char* name;
        std::vector<const char*> parts;  // joined with cat
        bool exact;                      // the frames equal, not only in their place
    };
    const Case cases[] = {
        {"opus", {"music.opus"}, false},
        {"speex", {"voice.spx"}, false},
        {"speex on one page", {"short.spx"}, false},
        {"ogg flac", {"music.oga"}, true},
        {"chained opus", {"music.opus", "music.opus"}, true},
        {"chained speex", {"voice.spx", "voice.spx"}, true},
        {"chained one-page speex", {"short.spx", "narrow.spx", "short.spx"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        for (const char* part : c.parts) bytes += testsupport::ReadAll(dir_ / part);
        testsupport::WriteAll(dir_ / "in.ogg", bytes);
        FfmpegDecoder whole, decoder;
        ASSERT_EQ(whole.Open(Path("in.ogg")), KO_OK);
        ASSERT_EQ(decoder.Open(Path("in.ogg")), KO_OK);
        const int channels = decoder.GetOutputFormat().channels;
        const int rate = int(decoder.GetOutputFormat().samplesPerSec);
        const std::vector<int16_t> all = codectest::ToS16(codectest::DecodeAnyFloat(whole, nullptr, 4096));
        const int64_t total = int64_t(all.size()) / channels;
        ASSERT_NEAR(double(total), decoder.GetDuration() * rate, 1.0);
        ASSERT_EQ(int64_t(codectest::DecodeAnyFloat(decoder, nullptr, 4096).size()), total * channels);
        for (float fraction : {0.5f, 0.1f, 0.3f, 0.7f, 0.95f, 0.99f, 0.999f, 0.0f}) {
            SCOPED_TRACE(fraction);
            ASSERT_EQ(decoder.SeekFraction(fraction), KO_OK);
            const auto at = int64_t(decoder.GetDuration() * fraction * float(rate));
            bool failed = false;
            const std::vector<int16_t> rest =
                codectest::ToS16(codectest::DecodeAnyFloat(decoder, &failed, 4096));
            ASSERT_FALSE(failed) << WideToUtf8(decoder.GetDamage().fatal);
            ASSERT_EQ(int64_t(rest.size()) / channels, total - at);
            const std::vector<int16_t> want(all.begin() + at * channels, all.end());
            if (c.exact) {
                EXPECT_TRUE(rest == want);
                continue;
            }
            double error = 0;
            EXPECT_EQ(codectest::BestOffset(all, rest, channels, at, 400, &error), at);
            EXPECT_LT(error, codectest::Power(want) / 300 + 1);
        }
        EXPECT_EQ(decoder.GetDamage().skipped, 0) << WideToUtf8(decoder.GetDamage().firstSkipped);
    }
}

// AAC in MP4 stamps its packets in frames, counted from where its priming ends, and ADTS in
// frames at a multiple of its rate, from its first frame: a seek goes to the sample, decoding
// starts a few packets before it and the frames before the place are left, and from there on
// the frames are those of a read from the start, to the last bit. Bands the encoder filled with
// noise (PNS) the decoder fills from a generator whose state depends on every frame before:
// there the frames are only in their place.
TEST_F(FfmpegDecoderTest, SeeksOfAStreamStampedInFramesGoToTheSample) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir_ / "music.wav", {}, 48000, 2, 3 * 48000));
    struct Case {
        const char* file;
        const char* noiseBands;
        bool exact;
    };
    for (const Case c : {Case{"music.m4a", "0", true}, Case{"music.m4a", "1", false},
                         Case{"music.aac", "0", true}, Case{"music.aac", "1", false}}) {
        SCOPED_TRACE(std::string(c.file) + " " + c.noiseBands);
        ASSERT_TRUE(Tool({"ffmpeg", "-y", "-i", File("music.wav"), "-c:a", "aac", "-aac_pns", c.noiseBands,
                          "-b:a", "128k", File(c.file)}));
        FfmpegDecoder whole, decoder;
        ASSERT_EQ(whole.Open(Path(c.file)), KO_OK);
        ASSERT_EQ(decoder.Open(Path(c.file)), KO_OK);
        const std::vector<int16_t> all = codectest::ToS16(codectest::DecodeAnyFloat(whole, nullptr, 4096));
        const int64_t total = int64_t(all.size()) / 2;
        ASSERT_GT(total, 3 * 48000 - 1024);
        const auto expectRestFrom = [&](int64_t at) {
            bool failed = false;
            const std::vector<int16_t> rest =
                codectest::ToS16(codectest::DecodeAnyFloat(decoder, &failed, 4096));
            ASSERT_FALSE(failed) << WideToUtf8(decoder.GetDamage().fatal);
            const std::vector<int16_t> want(all.begin() + at * 2, all.end());
            if (c.exact) {
                EXPECT_TRUE(rest == want);
                return;
            }
            ASSERT_EQ(rest.size(), want.size());
            const std::vector<int16_t> start(rest.begin(),
                                             rest.begin() + std::min<size_t>(rest.size(), 8000));
            EXPECT_EQ(codectest::BestOffset(all, start, 2, at, 400), at);
        };
        for (int64_t target :
             {int64_t{12345}, int64_t{0}, int64_t{1000}, total - 2000, int64_t{1}, total / 2}) {
            SCOPED_TRACE(target);
            ASSERT_EQ(decoder.SeekSample(target), KO_OK);
            expectRestFrom(target);
        }
        for (float fraction : {0.5f, 0.1f, 0.999f, 0.0f}) {
            SCOPED_TRACE(fraction);
            ASSERT_EQ(decoder.SeekFraction(fraction), KO_OK);
            const int64_t at = decoder.GetPosition();
            EXPECT_EQ(at, int64_t(decoder.GetDuration() * fraction * 48000.0f));
            expectRestFrom(at);
        }
        EXPECT_EQ(decoder.GetDamage().skipped, 0) << WideToUtf8(decoder.GetDamage().firstSkipped);
    }
}

// An ADTS file states no length: FFmpeg guesses it from the bit rate of the first frames it
// reads, which silence makes small (2 s of it before 4 s of noise: 117 s). Its frames' headers
// count it, as long as what the codec gives, which is what Debian's ffmpeg decodes.
TEST_F(FfmpegDecoderTest, AnAdtsStreamIsAsLongAsItsFramesHold) {
    ASSERT_TRUE(Tool({"ffmpeg", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=2", "-f", "lavfi", "-i",
                      "anoisesrc=r=44100:d=4:a=0.3", "-filter_complex",
                      "[1]aformat=channel_layouts=stereo[n];[0][n]concat=n=2:v=0:a=1", "-c:a", "aac",
                      File("quiet start.aac")}));
    // An ID3v2 tag before the frames and an APE tag after them hold no audio.
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("quiet start.aac"), "-c", "copy", "-f", "adts", "-write_id3v2",
                      "1", "-write_apetag", "1", "-metadata", "title=Tagged", File("tagged.aac")}));
    for (const char* file : {"quiet start.aac", "tagged.aac"}) {
        SCOPED_TRACE(file);
        FfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(Path(file)), KO_OK);
        const float listed = decoder.GetDuration();
        const std::vector<float> ours = codectest::DecodeAnyFloat(decoder, nullptr, 4096);
        EXPECT_EQ(ours.size(), codectest::ReferenceDecode(File(file), dir_.path()).size());
        EXPECT_FLOAT_EQ(listed, float(double(ours.size() / 2) / 44100));
        EXPECT_EQ(decoder.GetDamage().skipped, 0) << WideToUtf8(decoder.GetDamage().firstSkipped);
    }
}

// An MP4 file whose time table stamps fewer packets, or fewer samples, than its Apple Lossless
// packets hold: FFmpeg's decoders decode every packet, and the stream is as long as they are.
// Its stamps name no place, so a seek reads it from its start.
TEST_F(FfmpegDecoderTest, AnMp4TimeTableShortOfItsPacketsLosesNoneOfThem) {
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("tone.wav"), "-c:a", "alac", File("tone.m4a")}));
    const std::string m4a = testsupport::ReadAll(dir_ / "tone.m4a");
    const size_t stts = m4a.find("stts");
    ASSERT_NE(stts, std::string::npos);
    // After its version and its count of entries, the entries (packets, samples each): 11 packets
    // of 4096, 1 of the rest.
    const auto word = [](const std::string& bytes, size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
    };
    ASSERT_EQ(word(m4a, stts + 8), 2u);
    ASSERT_EQ(word(m4a, stts + 12), 11u);
    ASSERT_EQ(word(m4a, stts + 16), 4096u);
    const auto patched = [&](size_t at, uint8_t value) {
        std::string bytes = m4a;
        bytes.replace(at, 4, std::string("\0\0\0", 3) + char(value));
        return bytes;
    };
    const std::vector<int16_t> source = codectest::ReadRawS16(dir_ / "tone.raw");
    for (const auto& [what, bytes] :
         {std::pair{"counts", patched(stts + 12, 1)}, std::pair{"samples", patched(stts + 16, 1)}}) {
        SCOPED_TRACE(what);
        testsupport::WriteAll(dir_ / "short table.m4a", bytes);
        FfmpegDecoder decoder;
        ASSERT_EQ(decoder.Open(Path("short table.m4a")), KO_OK);
        EXPECT_EQ(decoder.GetTotalFrames(), -1);
        EXPECT_NEAR(decoder.GetDuration(), double(kFrames) / 44100, 0.01);
        const std::vector<float> ours = codectest::DecodeAnyFloat(decoder, nullptr, 4096);
        EXPECT_TRUE(codectest::ToS16(ours) == source);
        EXPECT_EQ(ours, codectest::ReferenceDecode(File("short table.m4a"), dir_.path()));
        EXPECT_EQ(decoder.GetDamage().skipped, 0) << WideToUtf8(decoder.GetDamage().firstSkipped);
        for (float fraction : {0.5f, 0.95f, 0.1f}) {
            SCOPED_TRACE(fraction);
            ASSERT_EQ(decoder.SeekFraction(fraction), KO_OK);
            const int64_t at = decoder.GetPosition();
            EXPECT_EQ(at, int64_t(decoder.GetDuration() * fraction * 44100.0f));
            const std::vector<int16_t> rest =
                codectest::ToS16(codectest::DecodeAnyFloat(decoder, nullptr, 4096));
            EXPECT_TRUE(rest == std::vector<int16_t>(source.begin() + at * 2, source.end()));
        }
    }
}

TEST_F(FfmpegDecoderTest, OtherStreamsSeekByFractionOfTheirDuration) {
    ASSERT_TRUE(Tool({"ffmpeg", "-i", File("tone.wav"), "-c:a", "wmav2", File("tone.wma")}));
    FfmpegDecoder whole;
    ASSERT_EQ(whole.Open(Path("tone.wma")), KO_OK);
    const std::vector<int16_t> all = codectest::ToS16(codectest::DecodeAnyFloat(whole, nullptr, 4096));
    FfmpegDecoder decoder;
    ASSERT_EQ(decoder.Open(Path("tone.wma")), KO_OK);
    EXPECT_EQ(decoder.GetTotalFrames(), -1);
    EXPECT_EQ(decoder.SetRange(0.5, 0), KO_E_INVALID_ARG);  // a range needs the length in frames
    EXPECT_EQ(decoder.SeekSample(4096), KO_OK);             // does nothing
    KoSoundDataPtr first = decoder.Read(2000);
    EXPECT_EQ(codectest::ToS16(Samples(*first, 2)), std::vector<int16_t>(all.begin(), all.begin() + 4000));
    ASSERT_EQ(decoder.SeekFraction(0.5f), KO_OK);
    EXPECT_NEAR(decoder.GetPositionFraction(), 0.5, 0.001);
    KoSoundDataPtr block = decoder.Read(2000);
    ASSERT_TRUE(block->valid);
    EXPECT_TRUE(block->discontinuity);
    ASSERT_EQ(block->frameCount, 2000);
    // FFmpeg lands on the packet at or before the place: the audio goes on from there.
    double error = 0;
    const int64_t at =
        codectest::BestOffset(all, codectest::ToS16(Samples(*block, 2)), 2, kFrames / 2, kFrames / 2, &error);
    EXPECT_LE(at, kFrames / 2);
    EXPECT_GT(at, kFrames / 2 - 44100 / 4);
    EXPECT_LT(error, 100.0);
}

TEST_F(FfmpegDecoderTest, FilesItRefusesLeaveNothingOpen) {
    ASSERT_TRUE(Tool({"ffmpeg", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=5", "-t", "0.4", "-c:v",
                      "mpeg4", File("silent.avi")}));
    testsupport::WriteAll(dir_ / "text.wv", "This is plain text, not audio at all, and not a container.\n");
    testsupport::WriteAll(dir_ / "empty.wv", "");
    fs::create_directories(dir_ / "folder.wv");
    ASSERT_EQ(mkfifo(File("fifo.wv").c_str(), 0600), 0);
    ASSERT_TRUE(Tool({"wavpack", "-q", File("tone.wav"), "-o", File("tone.wv")}));
    struct Case {
        const char* file;
        KoResult result;
    };
    const Case cases[] = {
        {"missing.wv", KO_E_NOT_FOUND},
        {"text.wv", KO_E_NOT_SUPPORTED},
        {"empty.wv", KO_E_NOT_SUPPORTED},
        {"folder.wv", KO_E_NOT_SUPPORTED},
        {"fifo.wv", KO_E_NOT_SUPPORTED},
        {"silent.avi", KO_E_NOT_SUPPORTED},
        {"tone.wv", KO_OK},
    };
    const size_t before = OpenDescriptors();
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            FfmpegDecoder decoder;
            EXPECT_EQ(decoder.Open(Path(c.file)), c.result) << c.file;
            EXPECT_EQ(FfmpegProvider().OpenFile(Path(c.file), nullptr).size(), c.result == KO_OK ? 1u : 0u)
                << c.file;
        }
    EXPECT_EQ(OpenDescriptors(), before);

    // Without the libraries nothing opens, and nothing is left open either.
    ResetFfmpegLibraries();
    FfmpegDecoder decoder;
    EXPECT_EQ(decoder.Open(Path("tone.wv")), KO_E_NOT_SUPPORTED);
    EXPECT_TRUE(FfmpegProvider().OpenFile(Path("tone.wv"), nullptr).empty());
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_TRUE(codectest::LoadSystemFfmpeg());
}

TEST_F(FfmpegDecoderTest, TheProvidersList) {
    FfmpegProvider provider;
    EXPECT_EQ(provider.GetCodecId(), kCodecFfmpeg);
    const auto& formats = provider.GetFormats();
    ASSERT_EQ(formats.size(), 38u);
    for (const auto& f : formats) {
        EXPECT_EQ(f.kinds, kFormatDecode) << WideToUtf8(f.extension);
        const bool ogg = f.extension == L"ogg" || f.extension == L"oga";
        EXPECT_EQ(f.groupName, ogg ? L"Ogg Files" : L"") << WideToUtf8(f.extension);
    }
    EXPECT_EQ(formats.front().extension, L"3gp");
    EXPECT_EQ(formats[3].displayName, L"AIFF\\AIFC");
    EXPECT_EQ(formats.back().extension, L"wv");
    std::wstring text;
    EXPECT_EQ(provider.GetVersionText(text), KO_E_NOT_SUPPORTED);
    EXPECT_FALSE(provider.CreateEncoder(std::make_shared<KoProviderFormat>()));
}

}  // namespace
