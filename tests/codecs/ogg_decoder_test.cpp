// The Ogg Vorbis decoder on files oggenc makes at test time: lengths as oggdec finds
// them, channels in their WAVE places, seeks, chained files whole, holes, recordings that
// joined a running stream (compared with oggdec), files without samples, and the
// information text.
#include "codecs/vorbis/ogg_decoder.h"

#include <gtest/gtest.h>
#include <vorbis/codec.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>

#include "core/utilities.h"
#include "engine/format_conversion_join.h"
#include "providers/conversion_join.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/ogg_pages.h"
#include "tests/codecs/ogg_recordings.h"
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

// The largest difference of the 1000 frames `d` reads after a seek to `target` from what
// `want(channel, frame)` says; infinity when the seek or the read fails.
template <class Want>
double WorstAfterSeek(OggDecoder& d, int64_t target, Want&& want) {
    if (d.SeekSample(target) != KO_OK) return HUGE_VAL;
    const KoSoundDataPtr b = d.Read(1000);
    if (!b->valid || b->frameCount != 1000) return HUGE_VAL;
    double worst = 0;
    for (int c = 0; c < int(d.GetOutputFormat().channels); ++c)
        for (int i = 0; i < 1000; ++i)
            worst = std::max(worst, std::abs(double(reinterpret_cast<const float*>(b->planes[c].get())[i]) -
                                             double(want(c, target + i))));
    return worst;
}

// A frame as the decoders name a place, "m:ss.mmm".
std::wstring TimeAt(int64_t frame, int rate) {
    const int64_t ms = frame * 1000 / rate;
    wchar_t text[32];
    std::swprintf(text, std::size(text), L"%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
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
            for (int o = 0; o < channels; ++o) {
                if (o != c) {
                    EXPECT_LT(Strength(planes[size_t(c)], codectest::kChannelToneHz[o], 44100), own / 20)
                        << c << " " << o;
                }
            }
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
    for (int64_t target : targets)
        EXPECT_LT(
            WorstAfterSeek(d, target, [&](int c, int64_t i) { return reference[size_t(c)][size_t(i)]; }),
            1e-6)
            << target;
    EXPECT_EQ(d.SeekSample(-1), KO_E_CODEC);
}

// A chained file plays whole, each link as it plays alone, as oggdec decodes it (trimmed at
// both ends as the file alone is): the same file twice with one serial number (as cat makes
// it; oggdec's reading of that chain keeps the second link untrimmed), links of one format,
// and links of another channel count or rate, which come out as the program's conversion
// makes them of the link alone, at the first link's rate and channel count. A link of more
// channels than stereo that the conversion cannot take ends the track there, said as what it
// is (no damage), and so does a link of another codec; the links after a link whose first page
// is damaged play (its capture pattern too: a link begins there), the damaged one a hole. Seeks
// land where decoding from the start goes, in every link.
TEST(OggDecoder, ChainedLinksPlayWhole) {
    RegisterFormatConversion();
    testsupport::ScratchDir dir;
    const fs::path mono = Oggenc(dir, "mono", 22050, 1, 22050);
    const fs::path stereo = Oggenc(dir, "stereo", 22050, 2, 30000);
    const fs::path stereo2 = Oggenc(dir, "stereo2", 22050, 2, 10000);
    const fs::path fast = Oggenc(dir, "fast", 48000, 2, 10000);
    const fs::path six = Oggenc(dir, "six", 22050, 6, 10000);
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "tone.wav", {}, 48000, 2, 9600));
    ASSERT_TRUE(
        codectest::Tool({"opusenc", "--quiet", (dir / "tone.wav").string(), (dir / "opus.ogg").string()}));
    struct Case {
        const char* name;
        std::vector<fs::path> parts;
        size_t played;                  // the parts the track plays, less the one skipped
        const wchar_t* note = nullptr;  // the one note
        size_t skipped = SIZE_MAX;      // the part skipped
        int flip = -1;                  // the byte of the second part changed (its first page)
        const wchar_t* notice = L"";    // what the source's notice says
    };
    const Case cases[] = {
        {"the same file twice", {stereo, stereo}, 2},
        {"stereo then stereo", {stereo, stereo2}, 2},
        {"mono then stereo", {mono, stereo}, 2},
        {"stereo then mono, then stereo", {stereo, mono, stereo2}, 3},
        {"then another rate", {stereo, fast, stereo}, 3},
        {"then six channels",
         {stereo, six, stereo2},
         1,
         nullptr,
         SIZE_MAX,
         -1,
         L"a link of 6 channels at 0:01.360, which the track's 2 channels cannot take; the rest is not "
         L"decoded"},
        // Damage in the first page of the second link, of another serial number or the same.
        {"the second link's first page damaged",
         {stereo, stereo2, stereo},
         3,
         L"a hole in the stream at 0:01.360 (how much audio was lost is not known)",
         1,
         40},
        {"the second link's capture pattern damaged",
         {stereo, stereo, stereo2},
         3,
         L"a hole in the stream at 0:01.360 (how much audio was lost is not known)",
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        for (const fs::path& part : c.parts) bytes += ReadAll(part);
        if (c.flip >= 0) {
            char& changed = bytes[fs::file_size(c.parts[0]) + size_t(c.flip)];
            changed = char(changed ^ 0x10);
        }
        WriteAll(dir / "chain.ogg", bytes);
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "chain.ogg")), KO_OK);
        const WAVEFORMATEXTENSIBLE format = d.GetOutputFormat();
        const int channels = format.channels;
        // Each part played alone, as the program's conversion makes it at the track's format,
        // its samples oggdec's.
        std::vector<float> expected;
        for (size_t i = 0; i < c.played; ++i) {
            if (i == c.skipped) continue;
            OggDecoder own;
            ASSERT_EQ(own.Open(codectest::WidePath(c.parts[i])), KO_OK);
            const std::vector<int16_t> ref = oggtest::OggdecS16(c.parts[i].string());
            const std::vector<float> samples = codectest::DecodeAnyFloat(own);
            ASSERT_EQ(samples.size(), ref.size());
            double worst = 0;
            for (size_t k = 0; k < ref.size(); ++k)
                worst = std::max(worst, std::abs(samples[k] * 32768.0 - ref[k]));
            EXPECT_LE(worst, 1.0) << i;
            auto alone = std::make_shared<OggDecoder>();
            ASSERT_EQ(alone->Open(codectest::WidePath(c.parts[i])), KO_OK);
            const std::shared_ptr<KoEffectBase> converted =
                own.GetOutputFormat() == format ? std::shared_ptr<KoEffectBase>(alone)
                                                : KoJoinWithConversion(alone, format, nullptr);
            ASSERT_TRUE(converted);
            const std::vector<float> part = codectest::DecodeAnyFloat(*converted);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        EXPECT_EQ(d.GetTotalFrames(), int64_t(expected.size()) / channels);
        const std::vector<float> samples = codectest::DecodeAnyFloat(d, nullptr, 1000);
        ASSERT_EQ(samples.size(), expected.size());
        double worst = 0;
        for (size_t k = 0; k < samples.size(); ++k)
            worst = std::max(worst, double(std::abs(samples[k] - expected[k])));
        EXPECT_LT(worst, 1e-6);
        EXPECT_TRUE(d.GetDamage().fatal.empty()) << WideToUtf8(d.GetDamage().fatal);
        EXPECT_EQ(d.GetDamage().skipped, c.note ? 1 : 0) << WideToUtf8(d.GetDamage().firstSkipped);
        if (c.note) {
            EXPECT_EQ(d.GetDamage().firstSkipped, c.note);
        }
        EXPECT_EQ(d.GetDamage().notice, c.notice);

        // Seeks anywhere, converted links too, on a decoder that read nothing before.
        const int64_t frames = d.GetTotalFrames();
        OggDecoder seeking;
        ASSERT_EQ(seeking.Open(codectest::WidePath(dir / "chain.ogg")), KO_OK);
        std::vector<int64_t> targets{0, frames - 1000, 29999, 30000, 30001, frames / 2};
        std::mt19937 random(7);
        for (int i = 0; i < 8; ++i)
            targets.push_back(std::uniform_int_distribution<int64_t>(0, frames - 1000)(random));
        for (int64_t target : targets) {
            if (target > frames - 1000) continue;
            SCOPED_TRACE(target);
            EXPECT_LT(WorstAfterSeek(seeking, target,
                                     [&](int c, int64_t i) { return expected[size_t(i * channels + c)]; }),
                      1e-5);
        }
        EXPECT_EQ(seeking.SeekSample(frames + 1), KO_E_CODEC);
    }
    // A link of another codec that the file's pages show: the file is left to the FFmpeg
    // reader, which takes every link in turn, for the list and for reading alike.
    WriteAll(dir / "chain.ogg", ReadAll(stereo) + ReadAll(dir / "opus.ogg") + ReadAll(stereo2));
    OggDecoder refused;
    EXPECT_EQ(refused.Open(codectest::WidePath(dir / "chain.ogg")), KO_E_INVALID_ARG);
    OggDecoder listed;
    EXPECT_EQ(listed.OpenStated(codectest::WidePath(dir / "chain.ogg")), KO_E_INVALID_ARG);
}

// A page lost (the first audio page damaged, or one in the middle missing): the hole is
// counted with the samples it took, and silence of that length takes their place, so that
// the stream keeps its length and what comes after the hole its time. (The first audio
// page missing with nothing in its place is a stream that begins at the next one: see the
// recordings below.) A file cut short ends where it ends, and says so.
TEST(OggDecoder, AHoleIsCountedAndFilledAndACutFileEndsWhereItEnds) {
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
        std::string damaged = bytes.substr(0, lost.offset) + bytes.substr(lost.offset + lost.size);
        if (index == 2) {
            // Its bytes stay, one of them changed: its check sum fails.
            damaged = bytes;
            damaged[lost.offset + lost.size / 2] = char(damaged[lost.offset + lost.size / 2] ^ 0x10);
        }
        WriteAll(dir / "hole.ogg", damaged);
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
    // The last page damaged (a byte of it changed, its header whole): what it held is a hole
    // at the end, silent, and the stream keeps its length; so it is where another link
    // follows, which plays in its place.
    std::string lastDamaged = bytes;
    lastDamaged[pages.back().offset + pages.back().size / 2] =
        char(lastDamaged[pages.back().offset + pages.back().size / 2] ^ 0x10);
    for (const bool chained : {false, true}) {
        SCOPED_TRACE(chained ? "then another link" : "alone");
        WriteAll(dir / "last.ogg", chained ? lastDamaged + bytes : lastDamaged);
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "last.ogg")), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), chained ? 2 * 132300 : 132300);
        const auto planes = DecodePlanes(d, 2);
        ASSERT_EQ(planes[0].size(), size_t(d.GetTotalFrames()));
        EXPECT_TRUE(d.GetDamage().fatal.empty()) << WideToUtf8(d.GetDamage().fatal);
        EXPECT_EQ(d.GetDamage().skipped, 1);
        int64_t ms = 0, lost = 0;
        ASSERT_TRUE(codectest::NotedLoss(d.GetDamage().firstSkipped, ms, lost))
            << WideToUtf8(d.GetDamage().firstSkipped);
        const int64_t from = pages[pages.size() - 2].granule;
        EXPECT_EQ(ms, from * 1000 / 44100);
        EXPECT_EQ(lost, 132300 - from);
        double worst = 0;
        for (size_t i = 0; i < planes[0].size(); ++i) {
            const bool silent = int64_t(i) >= from && int64_t(i) < 132300;
            const float want = silent ? 0.0f : reference[0][i % 132300];
            worst = std::max(worst, double(std::abs(planes[0][i] - want)));
        }
        EXPECT_LT(worst, 1e-6);
    }
    // Lost at the end, not known how much: a damaged last page whose granule position lies
    // beyond what its packets hold. What the pages hold plays, the hole is told where they
    // end. A link whose last page is missing where another link follows stops on a whole page
    // without its end mark, as a stream recorder stopped and started again leaves it (nothing
    // tells the two apart): it plays whole with no note, and the next link follows at once.
    std::string farGranule = lastDamaged;
    const int64_t far = pages.back().granule + 10 * 44100;
    std::memcpy(&farGranule[pages.back().offset + 6], &far, 8);
    const std::string lastMissing = bytes.substr(0, pages.back().offset);
    const int64_t held = pages[pages.size() - 2].granule;
    const struct {
        const char* name;
        std::string bytes;
        int64_t frames;
        bool told;  // the hole at the end of what the pages hold is told
    } unknownEnds[] = {
        {"a damaged last page far beyond", farGranule, held, true},
        {"the last page missing, then another link", lastMissing + bytes, held + 132300, false},
    };
    for (const auto& c : unknownEnds) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / "end.ogg", c.bytes);
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "end.ogg")), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), c.frames);
        const auto planes = DecodePlanes(d, 2);
        ASSERT_EQ(planes[0].size(), size_t(c.frames));
        EXPECT_TRUE(d.GetDamage().fatal.empty()) << WideToUtf8(d.GetDamage().fatal);
        EXPECT_EQ(d.GetDamage().skipped, c.told ? 1 : 0);
        if (c.told) {
            EXPECT_EQ(d.GetDamage().firstSkipped, L"a hole in the stream at " + TimeAt(held, 44100) +
                                                      L" (how much audio was lost is not known)");
        }
        double worst = 0;
        for (size_t i = 0; i < planes[0].size(); ++i)
            worst = std::max(worst,
                             double(std::abs(planes[0][i] - reference[0][i < size_t(held) ? i : i - held])));
        EXPECT_LT(worst, 1e-6);
    }
    // Cut inside the last page: what the whole pages hold, then the stream ends there and says
    // where the file does; so it does where the cut link follows another, the length counting both, and where
    // zeros follow the cut (a download interrupted in a file made at its full size, cut inside a page of its
    // middle), more of them than the end's first look back reaches. Where another link follows
    // the cut, what the cut stream held after its whole pages is a hole of a length nothing
    // tells, and the next link plays whole.
    const std::string cutShort = bytes.substr(0, pages.back().offset + 100);
    const size_t middle = pages.size() / 2;
    const std::string cutMiddle = bytes.substr(0, pages[middle].offset + 100);
    const struct {
        const char* name;
        std::string bytes;
        int64_t held;           // the frames before the cut
        int64_t frames;         // the length
        bool followed = false;  // another link follows the cut
    } cuts[] = {
        {"alone", cutShort, held, held},
        {"after another link", bytes + cutShort, held + 132300, held + 132300},
        {"then another link", cutShort + bytes, held, held + 132300, true},
        {"in the middle, then zeros", cutMiddle + std::string(300000, '\0'), pages[middle - 1].granule,
         pages[middle - 1].granule},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / "cut.ogg", c.bytes);
        OggDecoder cut;
        ASSERT_EQ(cut.Open(codectest::WidePath(dir / "cut.ogg")), KO_OK);
        EXPECT_EQ(cut.GetTotalFrames(), c.frames);
        bool failed = false;
        const std::vector<float> got = codectest::DecodeAnyFloat(cut, &failed);
        if (c.followed) {
            EXPECT_FALSE(failed) << WideToUtf8(cut.GetDamage().fatal);
            ASSERT_EQ(int64_t(got.size() / 2), c.frames);
            EXPECT_EQ(cut.GetDamage().skipped, 1);
            EXPECT_EQ(cut.GetDamage().firstSkipped, L"a hole in the stream at " + TimeAt(c.held, 44100) +
                                                        L" (how much audio was lost is not known)");
            double worst = 0;
            for (size_t i = 0; i < size_t(c.frames); ++i) {
                const size_t from = i < size_t(c.held) ? i : i - size_t(c.held);
                worst = std::max(worst, double(std::abs(got[2 * i] - reference[0][from])));
            }
            EXPECT_LT(worst, 1e-6);
            continue;
        }
        EXPECT_EQ(int64_t(got.size() / 2), c.held);
        EXPECT_FALSE(failed) << WideToUtf8(cut.GetDamage().fatal);
        EXPECT_EQ(cut.GetDamage().cutEnd,
                  L"the file ends at " + TimeAt(c.held, 44100) + L", before the end of its stream");
        EXPECT_EQ(cut.GetDamage().skipped, 0);
    }
    // Cut inside a page of audio, and another file after it (a download cut short, with
    // another one appended): the decoder refuses it, fails its read or says what it lost or
    // where the file was cut; it never ends quietly short.
    const fs::path other = Oggenc(dir, "other", 44100, 1, 30000, {"--serial", "7"});
    WriteAll(dir / "cut.ogg", bytes.substr(0, pages[2].offset + 60) + ReadAll(other));
    OggDecoder cutThenOther;
    if (cutThenOther.Open(codectest::WidePath(dir / "cut.ogg")) == KO_OK) {
        bool failed = false;
        codectest::DecodeAnyFloat(cutThenOther, &failed);
        EXPECT_TRUE(failed || cutThenOther.GetDamage().skipped > 0 ||
                    !cutThenOther.GetDamage().cutEnd.empty());
    }
    // A last granule position no file of its size could reach contradicts the audio: the
    // stream plays whole, its last packet untrimmed, and the page is told.
    std::string huge = bytes;
    const int64_t granule = int64_t{1} << 40;
    std::memcpy(&huge[pages.back().offset + 6], &granule, 8);
    oggtest::FixCheckSum(huge, pages.back());
    WriteAll(dir / "huge.ogg", huge);
    OggDecoder stamped;
    ASSERT_EQ(stamped.Open(codectest::WidePath(dir / "huge.ogg")), KO_OK);
    EXPECT_GE(stamped.GetTotalFrames(), 132300);
    EXPECT_LT(stamped.GetTotalFrames(), 132300 + 1024);
    const auto planes = DecodePlanes(stamped, 2);
    ASSERT_EQ(planes[0].size(), size_t(stamped.GetTotalFrames()));
    EXPECT_TRUE(std::equal(reference[0].begin(), reference[0].end(), planes[0].begin()));
    EXPECT_EQ(stamped.GetDamage().skipped, 1);
    EXPECT_EQ(stamped.GetDamage().firstSkipped, L"a page whose position contradicts its audio at " +
                                                    TimeAt(pages[pages.size() - 2].granule, 44100) +
                                                    L" (no audio lost)");
}

// A stream recorder stopped by its user leaves the stream's last page whole but without the
// end-of-stream mark, some without a granule position on it too: the stream ends where its
// audio does, its last packets untrimmed, as oggdec reads it, with no damage told; so in a
// recording that joined a running stream, and in a chain's first link, which the next one
// follows at once. The stated length is what decoding gives, and a seek into the last
// packets lands on oggdec's samples there.
TEST(OggDecoder, AStreamStoppedWithoutItsEndMarkIsReadWhole) {
    testsupport::ScratchDir dir;
    const fs::path ogg = Oggenc(dir, "s", 44100, 2, 100000);
    const std::string bytes = ReadAll(ogg);
    const std::string recording = oggtest::Recording(bytes, oggtest::PageFrom(bytes, 0.3));
    const struct {
        const char* name;
        std::string bytes;
        std::string next = {};  // a link after it
    } cases[] = {
        {"without its end mark", oggtest::WithLastPage(bytes, false, true)},
        {"its last page without a position", oggtest::WithLastPage(bytes, true, false)},
        {"neither", oggtest::WithLastPage(bytes, false, false)},
        {"a recording", oggtest::WithLastPage(recording, false, true)},
        {"then another link", oggtest::WithLastPage(bytes, false, true), bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / "alone.ogg", c.bytes);
        const std::vector<int16_t> reference = oggtest::OggdecS16((dir / "alone.ogg").string());
        const int64_t frames = int64_t(reference.size()) / 2;
        EXPECT_GT(frames, 0);
        WriteAll(dir / "stopped.ogg", c.bytes + c.next);
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "stopped.ogg")), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), frames + (c.next.empty() ? 0 : 100000));
        const auto planes = DecodePlanes(d, 2);
        ASSERT_EQ(int64_t(planes[0].size()), d.GetTotalFrames());
        EXPECT_TRUE(d.GetDamage().fatal.empty()) << WideToUtf8(d.GetDamage().fatal);
        EXPECT_EQ(d.GetDamage().skipped, 0) << WideToUtf8(d.GetDamage().firstSkipped);
        const auto worst = [&](const std::vector<std::vector<float>>& p, int64_t from, int64_t n) {
            double w = 0;
            for (int64_t i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    w = std::max(w, std::abs(double(p[size_t(ch)][size_t(i)]) * 32768 -
                                             reference[size_t((from + i) * 2 + ch)]));
            return w;
        };
        EXPECT_LE(worst(planes, 0, frames), 1.0);
        OggDecoder seeking;
        ASSERT_EQ(seeking.Open(codectest::WidePath(dir / "stopped.ogg")), KO_OK);
        ASSERT_EQ(seeking.SeekSample(frames - 60), KO_OK);
        KoSoundDataPtr b = seeking.Read(60);
        ASSERT_TRUE(b->valid);
        ASSERT_EQ(b->frameCount, 60);
        std::vector<std::vector<float>> tail(2);
        for (int ch = 0; ch < 2; ++ch) {
            const auto* p = reinterpret_cast<const float*>(b->planes[ch].get());
            tail[size_t(ch)].assign(p, p + 60);
        }
        EXPECT_LE(worst(tail, frames - 60, 60), 1.0);
    }
}

// Bytes the heap holds in use, small blocks and mapped ones.
size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A capture renumbered from a running stream: its first audio page carries the stream's
// granule position of that moment and its page numbers go on from there. Ten hours or
// nine seconds in, the stream begins at that page, as vorbisfile and ffmpeg take it: no
// lost start, no damage; with that page damaged too, at the next one, the damaged page a
// hole of a length nothing tells. A stream whose page after the headers is damaged and
// numbered next after them (nine seconds in, within the limit of a hole) lost its start:
// silence in its place, never made all at once, nor by a seek.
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
        bool renumbered;    // the page numbers go on from the running stream's
        bool firstDamaged;  // the first audio page fails its check sum
        int64_t frames;     // as the program reads the file; -1: as oggdec does
    };
    const Case cases[] = {
        {int64_t{36000} * 44100, true, false, kTen},
        {9 * 44100, true, false, kTen},
        {9 * 44100, false, true, kTen + 9 * 44100},
        {9 * 44100, true, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.joinedAt << (c.renumbered ? ", renumbered" : "")
                                        << (c.firstDamaged ? ", first page damaged" : ""));
        std::string joined = bytes;
        for (size_t i = 2; i < pages.size(); ++i) {
            const int64_t granule = pages[i].granule + c.joinedAt;
            const uint32_t sequence = pages[i].sequence + (c.renumbered ? 5000 : 0);
            std::memcpy(&joined[pages[i].offset + 6], &granule, 8);
            std::memcpy(&joined[pages[i].offset + 18], &sequence, 4);
            oggtest::FixCheckSum(joined, pages[i]);
        }
        if (c.firstDamaged) joined[pages[2].offset + 100] = char(joined[pages[2].offset + 100] ^ 0x10);
        WriteAll(dir / "joined.ogg", joined);
        const int64_t oggdec = OggdecFrames(dir / "joined.ogg", 2);
        if (!c.firstDamaged) {
            EXPECT_EQ(oggdec, kTen);
        }
        const int64_t frames = c.frames < 0 ? oggdec : c.frames;

        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "joined.ogg")), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), frames);
        const size_t before = HeapInUse();
        KoSoundDataPtr first = d.Read(1000);
        EXPECT_LT(HeapInUse(), before + (size_t{1} << 20));
        const auto planes = DecodePlanes(d, 2);
        ASSERT_EQ(planes[0].size() + 1000, size_t(frames));
        // The silence of a lost start reaches to the second page's first sample.
        int64_t ms = 0, lost = 0;
        const std::wstring note = d.GetDamage().firstSkipped;
        EXPECT_EQ(d.GetDamage().skipped, c.firstDamaged ? 1 : 0) << WideToUtf8(note);
        if (c.firstDamaged && !c.renumbered) {
            EXPECT_EQ(note.rfind(L"a hole in the stream at 0:00.000: ", 0), 0u) << WideToUtf8(note);
            ASSERT_TRUE(codectest::NotedLoss(note, ms, lost));
            EXPECT_GT(lost, c.joinedAt + pages[2].granule);
            EXPECT_LT(lost, c.joinedAt + pages[3].granule);
        } else if (c.firstDamaged) {
            EXPECT_EQ(note, L"a hole in the stream at 0:00.000 (how much audio was lost is not known)");
        }
        EXPECT_TRUE(d.GetDamage().fatal.empty());
        // The audio ends the stream, in its place (the first 1000 frames were read above).
        const int64_t shift = frames - kTen;
        double worst = 0;
        for (int64_t i = std::max<int64_t>(1000 - shift, lost - shift); i < kTen; ++i)
            worst = std::max(worst,
                             double(std::abs(planes[0][size_t(shift + i - 1000)] - reference[0][size_t(i)])));
        EXPECT_LT(worst, 1e-6);
        for (float fraction : {0.0f, 0.5f}) {
            SCOPED_TRACE(fraction);
            const size_t heap = HeapInUse();
            ASSERT_EQ(d.SeekFraction(fraction), KO_OK);
            KoSoundDataPtr b = d.Read(1000);
            ASSERT_TRUE(b->valid);
            ASSERT_EQ(b->frameCount, 1000);
            EXPECT_LT(HeapInUse(), heap + (size_t{1} << 20));
            const int64_t at = int64_t(double(fraction) * double(frames)) + 999;
            EXPECT_EQ(reinterpret_cast<const float*>(b->planes[0].get())[999],
                      at < lost ? 0.0f : reference[0][size_t(at - shift)]);
        }
        EXPECT_EQ(d.GetDamage().skipped, c.firstDamaged ? 1 : 0);
    }
}

// The largest difference, in 16-bit steps, between `n` frames of a block (or of planes)
// from frame `at` and oggdec's interleaved samples from frame `refAt`.
double WorstAgainstOggdec(const std::vector<const float*>& planes, size_t at, const std::vector<int16_t>& ref,
                          size_t refAt, size_t n) {
    const size_t channels = planes.size();
    double worst = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < channels; ++c)
            worst = std::max(worst,
                             std::abs(double(planes[c][at + i]) * 32768 - ref[(refAt + i) * channels + c]));
    return worst;
}

// Recordings of a running stream as a recorder makes them: the stream's header pages, then
// the pages from the one it joined at, bytes unchanged (page numbers and granule positions
// jump after the headers). Each is the audio it holds from that page on, as oggdec reads
// it, with no damage noted: its length (stated at the open) is its last granule position
// less its first page's start, a first page that goes on with a packet begins with the
// next packet, and seeks land on the sample oggdec has there, cheaply at the start and the
// middle. A page missing between two audio pages after the join is still a hole.
TEST(OggDecoder, ARecordingOfARunningStreamIsTheAudioItHolds) {
    testsupport::ScratchDir dir;
    struct Source {
        const char* name;
        int rate, channels;
        const char* quality;
        bool split;  // pages that end inside packets
    };
    const Source sources[] = {
        {"q3, stereo, 44.1 kHz", 44100, 2, "3", false},
        {"q0, mono, 48 kHz", 48000, 1, "0", false},
        {"q6, stereo, 48 kHz, pages ending inside packets", 48000, 2, "6", true},
    };
    using Pick = size_t (*)(const std::string&);
    struct Join {
        const char* name;
        Pick page;
        bool split;  // only in a stream whose pages end inside packets
    };
    const Join joins[] = {
        {"at 30 %", [](const std::string& b) { return oggtest::PageFrom(b, 0.3); }, false},
        {"at 60 %", [](const std::string& b) { return oggtest::PageFrom(b, 0.6); }, false},
        {"at the second audio page",
         [](const std::string& b) { return oggtest::HeaderPages(oggtest::Pages(b)) + 1; }, false},
        {"on a page that goes on with a packet",
         [](const std::string& b) { return oggtest::PageFrom(b, 0.3, 1); }, true},
        {"on a page no packet ends on",
         [](const std::string& b) { return oggtest::PageFrom(b, 0.6, 0, true); }, true},
    };
    std::mt19937 random(53);
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const fs::path wav = dir / "noise.wav", ogg = dir / "stream.ogg";
        ASSERT_EQ(testsupport::Run({"sox", "-R", "-n", "-r", std::to_string(source.rate), "-c",
                                    std::to_string(source.channels), "-b", "16", wav.string(), "synth", "10",
                                    "pinknoise", "vol", "0.5"})
                      .exitCode,
                  0);
        ASSERT_EQ(testsupport::Run({"oggenc", "-Q", "-q", source.quality, "-o", ogg.string(), wav.string()})
                      .exitCode,
                  0);
        std::string stream = ReadAll(ogg);
        if (source.split) stream = oggtest::WithPagesEndingInPackets(stream);
        const int channels = source.channels;
        for (const Join& join : joins) {
            if (join.split && !source.split) continue;
            SCOPED_TRACE(join.name);
            const size_t page = join.page(stream);
            ASSERT_LT(page, oggtest::Pages(stream).size());
            const std::string recording = oggtest::Recording(stream, page);
            const fs::path file = dir / "recording.ogg";
            WriteAll(file, recording);
            const std::vector<int16_t> ref = oggtest::OggdecS16(file.string());
            const int64_t frames = int64_t(ref.size()) / channels;
            ASSERT_GT(frames, 44100);
            OggDecoder d;
            ASSERT_EQ(d.Open(codectest::WidePath(file)), KO_OK);
            EXPECT_EQ(d.GetTotalFrames(), frames);
            const auto planes = DecodePlanes(d, channels);
            ASSERT_EQ(int64_t(planes[0].size()), frames);
            std::vector<const float*> all;
            for (const auto& p : planes) all.push_back(p.data());
            EXPECT_LE(WorstAgainstOggdec(all, 0, ref, 0, size_t(frames)), 1.0);
            EXPECT_EQ(d.GetDamage().skipped, 0) << WideToUtf8(d.GetDamage().firstSkipped);
            EXPECT_TRUE(d.GetDamage().fatal.empty()) << WideToUtf8(d.GetDamage().fatal);

            // Seeks in the order a player makes them, on a decoder that read nothing before.
            OggDecoder seeking;
            ASSERT_EQ(seeking.Open(codectest::WidePath(file)), KO_OK);
            std::vector<int64_t> targets{0, frames / 2, 1, 2047, frames - 1000};
            for (int i = 0; i < 4; ++i)
                targets.push_back(std::uniform_int_distribution<int64_t>(0, frames - 1000)(random));
            for (int64_t target : targets) {
                SCOPED_TRACE(target);
                const size_t heap = HeapInUse();
                ASSERT_EQ(seeking.SeekSample(target), KO_OK);
                KoSoundDataPtr b = seeking.Read(1000);
                ASSERT_TRUE(b->valid);
                ASSERT_EQ(b->frameCount, 1000);
                if (target == 0 || target == frames / 2) {
                    EXPECT_LT(HeapInUse(), heap + (size_t{1} << 20));
                }
                std::vector<const float*> block;
                for (int c = 0; c < channels; ++c)
                    block.push_back(reinterpret_cast<const float*>(b->planes[c].get()));
                EXPECT_LE(WorstAgainstOggdec(block, 0, ref, size_t(target), 1000), 1.0);
            }
            EXPECT_EQ(seeking.GetDamage().skipped, 0) << WideToUtf8(seeking.GetDamage().firstSkipped);
        }

        // Joined at 30 %, with pages of the recording missing later (from a page that begins
        // with a packet to the next such page): a hole, counted with the samples of those
        // pages, and the recording keeps its length.
        const std::string recording = oggtest::Recording(stream, oggtest::PageFrom(stream, 0.3));
        WriteAll(dir / "recording.ogg", recording);
        const std::vector<int16_t> ref = oggtest::OggdecS16((dir / "recording.ogg").string());
        const int64_t frames = int64_t(ref.size()) / channels;
        const auto kept = oggtest::Pages(recording);
        const int64_t begin = kept.back().granule - frames;
        size_t lost = oggtest::PageFrom(recording, 0.8);
        while (lost < kept.size() && ((kept[lost].flags & 1) || kept[lost - 1].granule < 0)) ++lost;
        size_t end = lost + 1;
        while (end < kept.size() && ((kept[end].flags & 1) || kept[end - 1].granule < 0)) ++end;
        ASSERT_LT(end + 1, kept.size());
        WriteAll(dir / "holed.ogg",
                 recording.substr(0, kept[lost].offset) + recording.substr(kept[end].offset));
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "holed.ogg")), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), frames);
        const auto planes = DecodePlanes(d, channels);
        EXPECT_EQ(int64_t(planes[0].size()), frames);
        EXPECT_EQ(d.GetDamage().skipped, 1);
        int64_t ms = 0, samples = 0;
        ASSERT_TRUE(codectest::NotedLoss(d.GetDamage().firstSkipped, ms, samples))
            << WideToUtf8(d.GetDamage().firstSkipped);
        EXPECT_EQ(d.GetDamage().firstSkipped.rfind(L"a hole in the stream at ", 0), 0u);
        const int64_t before = kept[lost - 1].granule - begin;
        EXPECT_EQ(ms, before * 1000 / source.rate);
        EXPECT_EQ(samples, kept[end - 1].granule - kept[lost - 1].granule);
        std::vector<const float*> all;
        for (const auto& p : planes) all.push_back(p.data());
        EXPECT_LE(WorstAgainstOggdec(all, 0, ref, 0, size_t(before)), 1.0);
    }
}

// Two files of one serial number joined, the first one short beside the second (so that the
// pages at the file's ends and in between show nothing of the join): the open states the
// length the pages show it, and reading finds the second link where it begins; each plays as
// it does alone, the track's length then theirs together, with no note.
TEST(OggDecoder, ALinkTheOpenDoesNotSeeIsFoundWhereReadingMeetsIt) {
    testsupport::ScratchDir dir;
    const auto noise = [&](const std::string& name, int seconds) {
        const fs::path wav = dir / (name + ".wav"), ogg = dir / (name + ".ogg");
        EXPECT_EQ(testsupport::Run({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(),
                                    "synth", std::to_string(seconds), "pinknoise", "vol", "0.5"})
                      .exitCode,
                  0);
        EXPECT_EQ(
            testsupport::Run({"oggenc", "-Q", "--serial", "5", "-o", ogg.string(), wav.string()}).exitCode,
            0);
        return ogg;
    };
    const fs::path first = noise("first", 5), second = noise("second", 15);
    WriteAll(dir / "joined.ogg", ReadAll(first) + ReadAll(second));
    std::vector<int16_t> reference = oggtest::OggdecS16(first.string());
    const std::vector<int16_t> more = oggtest::OggdecS16(second.string());
    reference.insert(reference.end(), more.begin(), more.end());
    OggDecoder d;
    ASSERT_EQ(d.Open(codectest::WidePath(dir / "joined.ogg")), KO_OK);
    EXPECT_LT(d.GetTotalFrames(), int64_t(reference.size() / 2));
    const auto planes = DecodePlanes(d, 2, 4096);
    ASSERT_EQ(planes[0].size() * 2, reference.size());
    EXPECT_EQ(d.GetTotalFrames(), int64_t(reference.size() / 2));
    std::vector<const float*> all{planes[0].data(), planes[1].data()};
    EXPECT_LE(WorstAgainstOggdec(all, 0, reference, 0, planes[0].size()), 1.0);
    EXPECT_EQ(d.GetDamage().skipped, 0) << WideToUtf8(d.GetDamage().firstSkipped);
    EXPECT_TRUE(d.GetDamage().fatal.empty());
}

// Vorbis files as other tools make them (oggtest::MakeVorbisFilesOtherToolsMake: comment headers
// of megabytes, oggsplt's pieces, oggz-chop's cut behind a Skeleton stream, pages that state no
// position) decode to oggdec's samples with no note, and their list entries state their lengths
// within a second, or 5 %.
TEST(OggDecoder, FilesOtherToolsMakeDecodeAsOggdecDoes) {
    testsupport::ScratchDir dir;
    const std::vector<oggtest::ToolMade> files = oggtest::MakeVorbisFilesOtherToolsMake(dir.path());
    ASSERT_EQ(files.size(), 8u);
    for (const oggtest::ToolMade& f : files) {
        SCOPED_TRACE(f.what);
        const std::vector<int16_t> reference = oggtest::OggdecS16(f.file.string());
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(f.file)), KO_OK);
        const int channels = d.GetOutputFormat().channels;
        const auto planes = DecodePlanes(d, channels);
        ASSERT_EQ(planes[0].size() * size_t(channels), reference.size());
        EXPECT_EQ(d.GetTotalFrames(), int64_t(planes[0].size()));
        std::vector<const float*> all;
        for (const auto& plane : planes) all.push_back(plane.data());
        EXPECT_LE(WorstAgainstOggdec(all, 0, reference, 0, planes[0].size()), 1.0);
        EXPECT_EQ(d.GetDamage().skipped, 0) << WideToUtf8(d.GetDamage().firstSkipped);
        EXPECT_TRUE(d.GetDamage().fatal.empty()) << WideToUtf8(d.GetDamage().fatal);
        OggDecoder listed;
        ASSERT_EQ(listed.OpenStated(codectest::WidePath(f.file)), KO_OK);
        const auto frames = int64_t(planes[0].size());
        EXPECT_NEAR(double(listed.GetTotalFrames()), double(frames),
                    std::max(44100.0, 0.05 * double(frames)));
        // Seeks land where decoding from the start goes (within the length the open states: a
        // link whose pages state no position has its length once read).
        OggDecoder seeking;
        ASSERT_EQ(seeking.Open(codectest::WidePath(f.file)), KO_OK);
        for (const int64_t target : {frames / 2, int64_t{0}, int64_t{700}, frames - 1500}) {
            if (target + 1000 > seeking.GetTotalFrames()) continue;
            EXPECT_LT(WorstAfterSeek(seeking, target,
                                     [&](int c, int64_t i) { return planes[size_t(c)][size_t(i)]; }),
                      1e-6)
                << target;
        }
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

// Files as cutters make them, and pages whose positions jump, keep their audio. ffmpeg's
// stream copy from a time keeps the packets before it and states that start as trimmed on
// its first page of audio: the file converts to ffmpeg's length and samples with no note
// (libvorbis alone drops a packet there, and the stated end cuts the rest short). Pages
// whose check sums hold but whose positions jump (to 2^40 on a header page, the first page of
// audio, a later one, the last; to the most and the least a position states, or below 0)
// contradict their audio: it stays where it is, and the page is told with no audio lost; a
// last page so stamped keeps its last packet whole. So in each link of a chain of three, the
// last of another rate and channel count; that one's audio is one page, whose position beyond
// its audio is a stream that starts later (nothing told).
TEST(OggDecoder, CutCopiesAndJumpedPositionsKeepTheirAudio) {
    RegisterFormatConversion();
    testsupport::ScratchDir dir;
    const fs::path six = Oggenc(dir, "six", 48000, 2, 6 * 48000);
    // All its audio on one page: ffmpeg's copy from 1 s keeps every packet, states the
    // first ones' positions below 0 on pages of their own, and its last position wrongly
    // (2^32 beyond the stream's end), which is told.
    const fs::path short3 = Oggenc(dir, "short", 8000, 1, 3 * 8000, {"-q", "-1"});
    const struct {
        const char* name;
        fs::path source;
        std::vector<std::string> options;  // ffmpeg's, before its input
        int told = 0;
        bool stamped = false;  // a page in the middle at INT64_MAX
    } cuts[] = {
        {"from 2 s", six, {"-ss", "2"}},
        {"from 1.3 s for 3 s", six, {"-ss", "1.3", "-t", "3"}},
        {"the first 3 s", six, {"-t", "3"}},
        {"from 1 s, in small pages, of a file of one page of audio", short3, {"-ss", "1"}, 1},
        // A page in its middle stamped with the most a position states contradicts the audio
        // like any other, the lead kept.
        {"from 2 s, a page stamped with the most a position states", six, {"-ss", "2"}, 1, true},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.name);
        const fs::path cut = dir / "cut.ogg";
        std::vector<std::string> argv{"ffmpeg"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(),
                    {"-i", c.source.string(), "-c:a", "copy", "-page_duration", "300000", cut.string()});
        ASSERT_TRUE(codectest::Tool(argv));
        const std::vector<float> reference = codectest::ReferenceDecode(cut, dir.path());
        ASSERT_GT(reference.size(), 16000u);
        if (c.stamped) {
            std::string bytes = ReadAll(cut);
            const std::vector<oggtest::Page> pages = oggtest::Pages(bytes);
            const int64_t most = INT64_MAX;
            std::memcpy(&bytes[pages[pages.size() / 2].offset + 6], &most, 8);
            oggtest::FixCheckSum(bytes, pages[pages.size() / 2]);
            WriteAll(cut, bytes);
        }
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(cut)), KO_OK);
        const int channels = d.GetOutputFormat().channels;
        EXPECT_EQ(channels * d.GetTotalFrames(), int64_t(reference.size()));
        const std::vector<float> got = codectest::DecodeAnyFloat(d);
        ASSERT_EQ(got.size(), reference.size());
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, double(std::abs(got[i] - reference[i])));
        EXPECT_LT(worst, 1e-5);
        EXPECT_EQ(d.GetDamage().skipped, c.told) << WideToUtf8(d.GetDamage().firstSkipped);
        if (c.told) {
            EXPECT_EQ(d.GetDamage().firstSkipped.rfind(L"a page whose position contradicts its audio at ", 0),
                      0u)
                << WideToUtf8(d.GetDamage().firstSkipped);
        }
    }

    std::string chain;
    for (const auto& [name, rate, channels] :
         {std::tuple{"one", 48000, 2}, std::tuple{"two", 48000, 2}, std::tuple{"three", 44100, 1}})
        chain += ReadAll(Oggenc(dir, name, rate, channels, 2 * rate));
    WriteAll(dir / "chain.ogg", chain);
    const std::string single = ReadAll(six);
    const std::vector<oggtest::Page> singlePages = oggtest::Pages(single), chainPages = oggtest::Pages(chain);
    std::vector<size_t> linkStarts;
    for (size_t i = 0; i < chainPages.size(); ++i)
        if (chainPages[i].flags & 2) linkStarts.push_back(i);
    ASSERT_EQ(linkStarts.size(), 3u);
    ASSERT_GE(singlePages.size(), 5u);
    const struct {
        const char* name;
        bool chained;
        size_t page;
        int64_t granule = int64_t{1} << 40;
        bool told = true;
    } jumps[] = {
        {"a header page", false, 1},
        {"the first page of audio", false, 2},
        {"a later page", false, singlePages.size() / 2 + 1},
        {"a later page, at the most a position states", false, singlePages.size() / 2 + 1, INT64_MAX},
        {"a later page, at the least", false, singlePages.size() / 2 + 1, INT64_MIN},
        {"a page of audio below 0", false, singlePages.size() / 2 + 1, -4096},
        {"the last page", false, singlePages.size() - 1},
        {"the second link's first page", true, linkStarts[1]},
        {"the second link's first page of audio", true, linkStarts[1] + 2},
        {"the first link's last page", true, linkStarts[1] - 1},
        // Its one page of audio: a position beyond the audio it holds is a stream that starts
        // later, as ffmpeg's segments are.
        {"the last link's last page", true, chainPages.size() - 1, int64_t{1} << 40, false},
    };
    OggDecoder cleanSingle, cleanChain;
    ASSERT_EQ(cleanSingle.Open(codectest::WidePath(six)), KO_OK);
    ASSERT_EQ(cleanChain.Open(codectest::WidePath(dir / "chain.ogg")), KO_OK);
    const auto referenceSingle = DecodePlanes(cleanSingle, 2), referenceChain = DecodePlanes(cleanChain, 2);
    for (const auto& j : jumps) {
        SCOPED_TRACE(j.name);
        std::string bytes = j.chained ? chain : single;
        const oggtest::Page& page = (j.chained ? chainPages : singlePages)[j.page];
        std::memcpy(&bytes[page.offset + 6], &j.granule, 8);
        oggtest::FixCheckSum(bytes, page);
        WriteAll(dir / "jumped.ogg", bytes);
        const auto& reference = j.chained ? referenceChain : referenceSingle;
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "jumped.ogg")), KO_OK);
        const auto planes = DecodePlanes(d, 2);
        EXPECT_EQ(int64_t(planes[0].size()), d.GetTotalFrames());
        // A last page's packet whole: up to a long block more, where a converted link's
        // filter meets its end otherwise; the link after it in place.
        const bool last = page.flags & 4;
        const size_t held = reference[0].size();
        EXPECT_GE(planes[0].size(), held);
        EXPECT_LE(planes[0].size(), held + (last ? 1200 : 0));
        const size_t extra = planes[0].size() - held;
        double worst = 0;
        for (size_t i = 0; i + (last ? 1024 : 0) < held; ++i) {
            // The first link's last packet whole moves what follows it.
            const size_t at =
                last && j.chained && page.offset < chainPages.back().offset && i >= size_t(2 * 48000)
                    ? i + extra
                    : i;
            for (int c = 0; c < 2; ++c)
                worst = std::max(worst, double(std::abs(planes[size_t(c)][at] - reference[size_t(c)][i])));
        }
        EXPECT_LT(worst, 1e-6);
        EXPECT_TRUE(d.GetDamage().fatal.empty()) << WideToUtf8(d.GetDamage().fatal);
        EXPECT_EQ(d.GetDamage().skipped, j.told ? 1 : 0) << WideToUtf8(d.GetDamage().firstSkipped);
        if (!j.told) continue;
        const std::wstring note = d.GetDamage().firstSkipped;
        EXPECT_EQ(note.rfind(L"a page whose position contradicts its audio at 0:0", 0), 0u)
            << WideToUtf8(note);
        EXPECT_NE(note.find(L" (no audio lost)"), std::wstring::npos) << WideToUtf8(note);
    }
}

// After any seek as the player makes it (SeekFraction: at 0, 10 %, 30 %, 50 %, 95 %, into the
// last page), each after a read to the end, the frames to the end are what a read from the start
// gives from there: in a single file, chains of one format and of another rate and channel
// count, a recording stopped without its end mark, recordings that joined a running stream
// (stopped too), a stream copy cut from a time, and a file whose first page of audio states a
// position that jumps.
TEST(OggDecoder, SeeksAsThePlayerMakesThemLandWhereAReadFromTheStartDoes) {
    RegisterFormatConversion();
    testsupport::ScratchDir dir;
    const std::string four = ReadAll(Oggenc(dir, "four", 48000, 2, 4 * 48000));
    const std::string three = ReadAll(Oggenc(dir, "three", 48000, 2, 3 * 48000));
    const std::string mono = ReadAll(Oggenc(dir, "mono", 44100, 1, 3 * 44100));
    const fs::path ten = Oggenc(dir, "ten", 48000, 2, 10 * 48000);
    const std::string tenBytes = ReadAll(ten);
    const std::string joined = oggtest::Recording(tenBytes, oggtest::PageFrom(tenBytes, 0.3));
    ASSERT_TRUE(codectest::Tool(
        {"ffmpeg", "-ss", "1.3", "-i", ten.string(), "-c:a", "copy", (dir / "cut.ogg").string()}));
    std::string jumped = four;
    const std::vector<oggtest::Page> pages = oggtest::Pages(four);
    const int64_t far = int64_t{1} << 40;
    std::memcpy(&jumped[pages[2].offset + 6], &far, 8);
    oggtest::FixCheckSum(jumped, pages[2]);
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"single", four},
        {"a chain of one format", four + three},
        {"a chain of another rate and channel count", four + mono},
        {"stopped without its end mark", oggtest::WithLastPage(four, false, true)},
        {"joined a running stream", joined},
        {"joined and stopped", oggtest::WithLastPage(joined, false, false)},
        {"a stream copy cut", ReadAll(dir / "cut.ogg")},
        {"a position that jumps", jumped},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        WriteAll(dir / "seek.ogg", f.bytes);
        OggDecoder start;
        ASSERT_EQ(start.Open(codectest::WidePath(dir / "seek.ogg")), KO_OK);
        const auto reference = DecodePlanes(start, 2);
        const auto total = int64_t(reference[0].size());
        ASSERT_EQ(total, start.GetTotalFrames());
        OggDecoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "seek.ogg")), KO_OK);
        ASSERT_EQ(DecodePlanes(d, 2)[0].size(), size_t(total));
        for (const float fraction : {0.95f, float(total - 300) / float(total), 0.1f, 0.3f, 0.5f, 0.0f}) {
            SCOPED_TRACE(fraction);
            ASSERT_EQ(d.SeekFraction(fraction), KO_OK);
            const auto from = int64_t(d.GetDuration() * fraction * 48000.0f);
            const auto planes = DecodePlanes(d, 2, 1000);
            EXPECT_TRUE(d.GetDamage().fatal.empty()) << WideToUtf8(d.GetDamage().fatal);
            ASSERT_EQ(int64_t(planes[0].size()), total - from);
            double worst = 0;
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < planes[0].size(); ++i)
                    worst = std::max(worst, double(std::abs(planes[size_t(c)][i] -
                                                            reference[size_t(c)][size_t(from) + i])));
            EXPECT_LT(worst, 1e-6);
        }
    }
}
