// The Ogg Vorbis decoder on files oggenc makes at test time: lengths as oggdec finds
// them, channels in their WAVE places, seeks, chained files, holes, a recording that
// joined a running stream, files without samples, and the information text.
#include "codecs/vorbis/ogg_decoder.h"

#include <gtest/gtest.h>
#include <vorbis/codec.h>

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/ogg_pages.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

// Float planes, one vector per channel.
std::vector<std::vector<float>> DecodePlanes(KoEffectBase& stage, int channels, int32_t blockFrames = 4096) {
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
    for (int i = 0; i < 100000; ++i) {
        KoSoundDataPtr b = stage.Read(blockFrames);
        EXPECT_TRUE(b && b->valid);
        if (!b || !b->valid || b->frameCount == 0) break;
        for (int c = 0; c < channels; ++c) {
            const auto* p = reinterpret_cast<const float*>(b->planes[c].get());
            planes[size_t(c)].insert(planes[size_t(c)].end(), p, p + b->frameCount);
        }
    }
    return planes;
}

// The strength of one frequency in a signal (Goertzel).
double Strength(const std::vector<float>& x, double frequency, int rate) {
    const double w = 2 * M_PI * frequency / rate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - k * s1 * s2) / double(x.size());
}

fs::path Oggenc(const testsupport::ScratchDir& dir, const std::string& name, int rate, int channels,
                int64_t frames, std::vector<std::string> options = {}) {
    const fs::path wav = dir / (name + ".wav"), ogg = dir / (name + ".ogg");
    EXPECT_TRUE(codectest::MakeChannelTones(wav, {}, rate, channels, 16, frames));
    std::vector<std::string> argv{"oggenc", "-Q", "-q", "3", "-o", ogg.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(wav.string());
    EXPECT_EQ(testsupport::Run(argv).exitCode, 0);
    return ogg;
}

int64_t OggdecFrames(const fs::path& ogg, int channels) {
    const std::string pcm = testsupport::Run({"oggdec", "-Q", "-R", "-o", "-", ogg.string()}).out;
    return int64_t(pcm.size()) / (2 * channels);
}

TEST(OggDecoder, LengthIsOggdecsAndChannelsKeepTheirPlaces) {
    testsupport::ScratchDir dir;
    for (int channels : {1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(channels);
        const int64_t frames = 30011 + 1000 * channels;
        const fs::path ogg = Oggenc(dir, "c" + std::to_string(channels), 44100, channels, frames);
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(ogg)), KO_OK);
        EXPECT_EQ(d.GetOutputFormat(), MakeWaveFormat(44100, uint16_t(channels), 32, false));
        EXPECT_EQ(d.GetTotalFrames(), frames);
        EXPECT_EQ(OggdecFrames(ogg, channels), frames);
        const auto planes = DecodePlanes(d, channels, 1000);
        ASSERT_EQ(planes[0].size(), size_t(frames));
        EXPECT_TRUE(d.GetDamage().fatal.empty());
        EXPECT_EQ(d.GetDamage().skipped, 0);
        // Plane c holds the tone of source channel c, and that tone only.
        for (int c = 0; c < channels; ++c) {
            const double own = Strength(planes[size_t(c)], codectest::kChannelToneHz[c], 44100);
            EXPECT_GT(own, 0.1) << "plane " << c;
            for (int o = 0; o < channels; ++o)
                if (o != c)
                    EXPECT_LT(Strength(planes[size_t(c)], codectest::kChannelToneHz[o], 44100), own / 20)
                        << c << " " << o;
        }
    }
}

TEST(OggDecoder, SeeksDeliverWhatDecodingFromTheStartDelivers) {
    testsupport::ScratchDir dir;
    const fs::path ogg = Oggenc(dir, "s", 48000, 2, 96000);
    OggDecoder whole;
    ASSERT_EQ(whole.Open(codectest::WidePath(ogg)), KO_OK);
    const auto reference = DecodePlanes(whole, 2);
    ASSERT_EQ(reference[0].size(), 96000u);
    OggDecoder d;
    ASSERT_EQ(d.Open(codectest::WidePath(ogg)), KO_OK);
    std::vector<int64_t> targets{0, 1, 1023, 48000, 95000, 20000, 5};
    std::mt19937 random(11);
    for (int i = 0; i < 15; ++i) targets.push_back(std::uniform_int_distribution<int64_t>(0, 94000)(random));
    for (int64_t target : targets) {
        ASSERT_EQ(d.SeekSample(target), KO_OK) << target;
        KoSoundDataPtr b = d.Read(1000);
        ASSERT_TRUE(b->valid);
        ASSERT_EQ(b->frameCount, 1000);
        double worst = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1000; ++i)
                worst =
                    std::max(worst, std::abs(double(reinterpret_cast<const float*>(b->planes[c].get())[i]) -
                                             reference[size_t(c)][size_t(target + i)]));
        EXPECT_LT(worst, 1e-6) << target;
    }
    EXPECT_EQ(d.SeekSample(-1), KO_E_CODEC);
}

// A chained file whose second link has more channels (or another rate) ends cleanly
// where that link starts; links of the same format play on.
TEST(OggDecoder, ChainedLinksPlayOnWhileTheirFormatStays) {
    testsupport::ScratchDir dir;
    const std::string mono = ReadAll(Oggenc(dir, "mono", 22050, 1, 22050));
    const std::string stereo = ReadAll(Oggenc(dir, "stereo", 22050, 2, 30000));
    const std::string stereo2 = ReadAll(Oggenc(dir, "stereo2", 22050, 2, 10000));
    const std::string fast = ReadAll(Oggenc(dir, "fast", 44100, 2, 10000));
    struct Case {
        const char* name;
        std::string bytes;
        int channels;
        int64_t frames;
        bool changes;
    };
    const Case cases[] = {
        {"mono then stereo", mono + stereo, 1, 22050, true},
        {"stereo then mono", stereo + mono, 2, 30000, true},
        {"stereo then stereo", stereo + stereo2, 2, 40000, false},
        {"then another rate", stereo + fast, 2, 30000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / "chain.ogg", c.bytes);
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "chain.ogg")), KO_OK);
        EXPECT_EQ(d.GetOutputFormat().channels, c.channels);
        EXPECT_EQ(d.GetTotalFrames(), c.frames);
        const auto planes = DecodePlanes(d, c.channels, 4096);
        EXPECT_EQ(planes[0].size(), size_t(c.frames));
        EXPECT_TRUE(d.GetDamage().fatal.empty());
        EXPECT_EQ(d.GetDamage().skipped, c.changes ? 1 : 0) << WideToUtf8(d.GetDamage().firstSkipped);
        // Seeking back into the first link plays again.
        ASSERT_EQ(d.SeekFraction(0.5f), KO_OK);
        EXPECT_EQ(d.Read(100)->frameCount, 100);
    }
}

// A page lost (the first audio page, or one in the middle): the hole is counted with the
// samples it took, and silence of that length takes their place, so that the stream keeps
// its length and what comes after the hole its time. A file cut short fails where it ends.
TEST(OggDecoder, AHoleIsCountedAndFilledAndACutFileFails) {
    testsupport::ScratchDir dir;
    const fs::path ogg = Oggenc(dir, "h", 44100, 2, 132300);
    OggDecoder whole;
    ASSERT_EQ(whole.Open(codectest::WidePath(ogg)), KO_OK);
    const auto reference = DecodePlanes(whole, 2);
    const std::string bytes = ReadAll(ogg);
    const auto pages = oggtest::Pages(bytes);
    ASSERT_GE(pages.size(), 5u);  // two of headers, the rest audio
    for (size_t index : {size_t{2}, pages.size() - 2}) {
        SCOPED_TRACE(index);
        const oggtest::Page& lost = pages[index];
        WriteAll(dir / "hole.ogg", bytes.substr(0, lost.offset) + bytes.substr(lost.offset + lost.size));
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "hole.ogg")), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), 132300);
        const auto planes = DecodePlanes(d, 2);
        EXPECT_EQ(d.GetDamage().skipped, 1);
        const std::wstring note = d.GetDamage().firstSkipped;
        // The page's samples: from the granule position of the page before to its own.
        const int64_t from = index == 2 ? 0 : pages[index - 1].granule;
        EXPECT_EQ(note.rfind(L"a hole in the stream at 0:0", 0), 0u) << WideToUtf8(note);
        EXPECT_NE(note.find(L" samples lost, replaced by silence"), std::wstring::npos) << WideToUtf8(note);
        // The stated length stands; what comes before the hole is the same, and what comes
        // after it is in its place: to the sample where the page after the hole states its
        // position, within a packet where that page ends the stream (its position is the
        // stream's end, which the last packet, decoded after the hole, may overrun).
        ASSERT_EQ(planes[0].size(), reference[0].size());
        double before = 0;
        for (size_t i = 0; i < size_t(from); ++i)
            before = std::max(before, double(std::abs(planes[0][i] - reference[0][i])));
        EXPECT_LT(before, 1e-6);
        const int64_t slack = index + 2 == pages.size() ? 1024 : 0;
        int64_t bestShift = 0;
        double best = 1e9;
        for (int64_t shift = -slack; shift <= slack; ++shift) {
            double worst = 0;
            for (size_t i = planes[0].size() - 10000; i < planes[0].size() - 3000 && worst < best; ++i)
                worst = std::max(worst,
                                 double(std::abs(planes[0][i] - reference[0][size_t(int64_t(i) + shift)])));
            if (worst < best) {
                best = worst;
                bestShift = shift;
            }
        }
        EXPECT_LT(best, 1e-6) << bestShift;
    }
    // Cut inside the last page: what the whole pages hold, then the read fails.
    WriteAll(dir / "cut.ogg", bytes.substr(0, pages.back().offset + 100));
    OggDecoder cut;
    ASSERT_EQ(cut.Open(codectest::WidePath(dir / "cut.ogg")), KO_OK);
    EXPECT_EQ(cut.GetTotalFrames(), pages[pages.size() - 2].granule);
    bool failed = false;
    EXPECT_EQ(int64_t(codectest::DecodeAnyFloat(cut, &failed).size() / 2), pages[pages.size() - 2].granule);
    EXPECT_TRUE(failed);
    EXPECT_EQ(cut.GetDamage().fatal.rfind(L"the file ends at 0:0", 0), 0u)
        << WideToUtf8(cut.GetDamage().fatal);
    EXPECT_NE(cut.GetDamage().fatal.find(L", before the end of its stream"), std::wstring::npos);
    // A last granule position no file of its size could reach is refused.
    std::string huge = bytes;
    const int64_t granule = int64_t{1} << 40;
    std::memcpy(&huge[pages.back().offset + 6], &granule, 8);
    oggtest::FixCheckSum(huge, pages.back());
    WriteAll(dir / "huge.ogg", huge);
    OggDecoder refused;
    EXPECT_EQ(refused.Open(codectest::WidePath(dir / "huge.ogg")), KO_E_INVALID_ARG);
}

// Bytes the heap holds in use, small blocks and mapped ones.
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A recording that joined a running stream: its first audio page carries the stream's
// granule position of that moment and its page numbers go on from there. Ten hours in,
// the stream begins at that page, as vorbisfile and ffmpeg take it: no lost start, no
// damage. Nine seconds in (within the limit of a hole), the start counts as lost pages:
// silence in their place, never made all at once, nor by a seek.
TEST(OggDecoder, AStreamThatJoinedARunningOneBeginsAtItsFirstPage) {
    testsupport::ScratchDir dir;
    constexpr int64_t kTen = 441000;
    const fs::path ogg = Oggenc(dir, "live", 44100, 2, kTen);
    OggDecoder whole;
    ASSERT_EQ(whole.Open(codectest::WidePath(ogg)), KO_OK);
    const auto reference = DecodePlanes(whole, 2);
    const std::string bytes = ReadAll(ogg);
    const auto pages = oggtest::Pages(bytes);
    struct Case {
        int64_t joinedAt;
        int64_t frames;  // as the program reads the file
        const wchar_t* note;
    };
    const Case cases[] = {
        {int64_t{36000} * 44100, kTen, L""},
        {9 * 44100, kTen + 9 * 44100,
         L"a hole in the stream at 0:00.000: 396900 samples lost, replaced by silence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joinedAt);
        std::string joined = bytes;
        for (size_t i = 2; i < pages.size(); ++i) {
            const int64_t granule = pages[i].granule + c.joinedAt;
            const uint32_t sequence = pages[i].sequence + 5000;
            std::memcpy(&joined[pages[i].offset + 6], &granule, 8);
            std::memcpy(&joined[pages[i].offset + 18], &sequence, 4);
            oggtest::FixCheckSum(joined, pages[i]);
        }
        WriteAll(dir / "joined.ogg", joined);
        EXPECT_EQ(OggdecFrames(dir / "joined.ogg", 2), kTen);

        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "joined.ogg")), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), c.frames);
        const size_t before = HeapInUse();
        KoSoundDataPtr first = d.Read(1000);
        EXPECT_LT(HeapInUse(), before + (size_t{1} << 20));
        const auto planes = DecodePlanes(d, 2);
        ASSERT_EQ(planes[0].size() + 1000, size_t(c.frames));
        EXPECT_EQ(d.GetDamage().skipped, *c.note ? 1 : 0) << WideToUtf8(d.GetDamage().firstSkipped);
        EXPECT_EQ(d.GetDamage().firstSkipped, c.note);
        EXPECT_TRUE(d.GetDamage().fatal.empty());
        // The audio ends the stream, in its place (the first 1000 frames were read above).
        double worst = 0;
        for (size_t i = 1000; i < size_t(kTen); ++i)
            worst = std::max(
                worst, double(std::abs(planes[0][size_t(c.frames - kTen) + i - 1000] - reference[0][i])));
        EXPECT_LT(worst, 1e-6);
        for (float fraction : {0.0f, 0.5f}) {
            SCOPED_TRACE(fraction);
            const size_t heap = HeapInUse();
            ASSERT_EQ(d.SeekFraction(fraction), KO_OK);
            KoSoundDataPtr b = d.Read(1000);
            ASSERT_TRUE(b->valid);
            ASSERT_EQ(b->frameCount, 1000);
            EXPECT_LT(HeapInUse(), heap + (size_t{1} << 20));
            const int64_t at = int64_t(double(fraction) * double(c.frames)) + 999 - (c.frames - kTen);
            EXPECT_EQ(reinterpret_cast<const float*>(b->planes[0].get())[999],
                      at < 0 ? 0.0f : reference[0][size_t(at)]);
        }
        EXPECT_EQ(d.GetDamage().skipped, *c.note ? 1 : 0);
    }
}

TEST(OggDecoder, AFileWithoutSamplesHasNoBitrateToDivide) {
    testsupport::ScratchDir dir;
    ASSERT_EQ(testsupport::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "e.wav").string(),
                                "trim", "0", "0"})
                  .exitCode,
              0);
    ASSERT_EQ(
        testsupport::Run({"oggenc", "-Q", "-o", (dir / "e.ogg").string(), (dir / "e.wav").string()}).exitCode,
        0);
    OggDecoder d;
    ASSERT_EQ(d.Open(codectest::WidePath(dir / "e.ogg")), KO_OK);
    EXPECT_EQ(d.GetTotalFrames(), 0);
    EXPECT_EQ(d.GetBitrate(), -1);
    KoSoundDataPtr b = d.Read(100);
    EXPECT_TRUE(b->valid);
    EXPECT_EQ(b->frameCount, 0);
}

TEST(OggDecoder, InformationTextAndSettings) {
    testsupport::ScratchDir dir;
    const fs::path ogg = Oggenc(dir, "i", 44100, 2, 44100, {"--serial", "305419896"});
    OggDecoder d;
    ASSERT_EQ(d.Open(codectest::WidePath(ogg)), KO_OK);
    const std::wstring info = d.GetInfoText();
    EXPECT_EQ(info.rfind(
                  L"Encoded with Xiph.Org libVorbis I 20200704 (Reducing Environment)\nNominal bitrate: ", 0),
              0u)
        << WideToUtf8(info);
    const std::wstring tail = L"\nSerial: 305419896 (0x12345678)\nEncoding: lossy\nused " +
                              Utf8ToWide(vorbis_version_string()) + L" + libogg";
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail) << WideToUtf8(info);
    // The average over the whole file (vorbisfile's own answer for a one-second file is 0).
    EXPECT_NEAR(d.GetBitrate(), double(fs::file_size(ogg)) * 8 / 1000, 0.01);
    EXPECT_EQ(d.GetDataSize(), int64_t(fs::file_size(ogg)));
    EXPECT_EQ(d.GetShortName(), L"OGG");
    EXPECT_EQ(d.GetCompressionKind(), kCompressionLossy);
    EXPECT_EQ(d.GetSettings()->codecId, kCodecOggVorbis);
    EXPECT_EQ(d.GetSettings()->settings, (KoByteString{0x00, 0x00, 0xE0, 0x40}));

    WriteAll(dir / "x.ogg", std::string(10000, 'x'));
    for (const fs::path& p : {dir / "x.ogg", dir / "missing.ogg", dir / "i.wav"}) {
        OggDecoder bad;
        EXPECT_EQ(bad.Open(codectest::WidePath(p)), KO_E_INVALID_ARG) << p;
        EXPECT_FALSE(bad.Read(10)->valid);
    }
}

}  // namespace
