// The Speex decoder on files speexenc makes at test time: exactly speexdec's frames and
// samples, mono and stereo (decoded as stereo), one and several frames per packet, at
// every Speex mode; exact seeks; headers whose values would size or divide something
// wrongly refused; lost pages and cut files.
#include "codecs/speex/speex_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "codecs/speex/speex_provider.h"
#include "codecs/speex/speex_settings.h"
#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ogg_pages.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

KoDecoderPtr OpenSpeex(const fs::path& p) {
    const KoDecoderList d = SpeexProvider().OpenFile(codectest::WidePath(p), nullptr);
    return d.size() == 1 ? d.front() : nullptr;
}

// speexdec's decoding as headerless 16-bit samples.
std::vector<int16_t> Speexdec(const fs::path& spx, const fs::path& scratch) {
    const fs::path raw = scratch / "speexdec.raw";
    EXPECT_EQ(testsupport::Run({"speexdec", spx.string(), raw.string()}).exitCode, 0);
    return codectest::ReadRawS16(raw);
}

bool Speexenc(const fs::path& wav, const fs::path& spx, std::vector<std::string> options = {}) {
    std::vector<std::string> argv{"speexenc"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(wav.string());
    argv.push_back(spx.string());
    return testsupport::Run(argv).exitCode == 0;
}

struct Shape {
    int rate, channels;
    int64_t frames;
    std::vector<std::string> options;
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.rate << "Hz/" << s.channels << "ch/" << s.frames;
    for (const auto& o : s.options) *os << " " << o;
}

class SpeexShapes : public testing::TestWithParam<Shape> {};

TEST_P(SpeexShapes, FramesAndSamplesOfSpeexdec) {
    const Shape s = GetParam();
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "x.wav", {}, s.rate, s.channels, s.frames));
    ASSERT_TRUE(Speexenc(dir / "x.wav", dir / "x.spx", s.options));
    const KoDecoderPtr d = OpenSpeex(dir / "x.spx");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetOutputFormat(), MakeWaveFormat(uint32_t(s.rate), uint16_t(s.channels), 16, true));
    const std::vector<int16_t> theirs = Speexdec(dir / "x.spx", dir.path());
    EXPECT_EQ(d->GetTotalFrames(), int64_t(theirs.size()) / s.channels);
    const std::vector<int16_t> ours = codectest::DecodeAll(*d, s.channels, 999);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
    EXPECT_EQ(d->GetDamage().skipped, 0);
    EXPECT_TRUE(d->GetDamage().fatal.empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, SpeexShapes,
                         testing::Values(Shape{8000, 1, 20000, {}}, Shape{16000, 2, 36800, {}},
                                         Shape{32000, 1, 33333, {}}, Shape{16000, 1, 50001, {"--nframes", "10"}},
                                         Shape{32000, 2, 64000, {"--nframes", "10"}},
                                         Shape{8000, 2, 12345, {"--nframes", "3", "--vbr"}},
                                         Shape{16000, 1, 100, {}}, Shape{16000, 1, 70001, {"--vbr"}},
                                         Shape{16000, 1, 70001, {"--vbr", "--quality", "5", "--comp", "5"}}));

TEST(SpeexDecoder, SeeksAreExact) {
    testsupport::ScratchDir dir;
    constexpr int64_t kFrames = 80000;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "x.wav", {}, 16000, 2, kFrames));
    ASSERT_TRUE(Speexenc(dir / "x.wav", dir / "x.spx", {"--nframes", "4"}));
    const KoDecoderPtr whole = OpenSpeex(dir / "x.spx");
    ASSERT_TRUE(whole);
    const std::vector<int16_t> reference = codectest::DecodeAll(*whole, 2);
    const int64_t frames = int64_t(reference.size() / 2);
    ASSERT_GT(frames, 70000);
    const auto d = std::dynamic_pointer_cast<KoDecoderBase>(OpenSpeex(dir / "x.spx"));
    ASSERT_TRUE(d);
    std::vector<int64_t> targets{0, 1, 319, 320, 50000, frames - 1000, 777, 3};
    std::mt19937 random(3);
    for (int i = 0; i < 6; ++i) targets.push_back(std::uniform_int_distribution<int64_t>(0, frames - 1000)(random));
    for (int64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_EQ(d->SeekSample(target), KO_OK);
        std::vector<int16_t> got;
        const KoSoundDataPtr b = d->Read(1000);
        ASSERT_TRUE(b->valid);
        ASSERT_EQ(b->frameCount, 1000);
        codectest::AppendBlock(got, *b, 2);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin() + target * 2));
    }
    // By fraction too.
    ASSERT_EQ(d->SeekFraction(0.5f), KO_OK);
    const KoSoundDataPtr b = d->Read(500);
    ASSERT_TRUE(b->valid);
    EXPECT_TRUE(b->discontinuity);
    std::vector<int16_t> got;
    codectest::AppendBlock(got, *b, 2);
    const int64_t at = int64_t(d->GetDuration() * 0.5f * 16000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin() + at * 2));
}

// A look at the end of a stream (AllowInexactSeeks, as the check of a written file reads it):
// the seek lands on the frame asked for and the read ends where a decode from the start ends,
// its samples close to that decode's (a fresh decoder state at the page); the pages before are
// not decoded, so an undecodable packet among them is not met. A cut file still says where it ends.
TEST(SpeexDecoder, InexactSeeksLandInPlaceAndACutFileSaysWhereItEnds) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "x.wav", {}, 16000, 2, 160000));
    ASSERT_TRUE(Speexenc(dir / "x.wav", dir / "x.spx", {"--nframes", "3"}));
    std::string bytes = ReadAll(dir / "x.spx");
    const auto pages = oggtest::Pages(bytes);
    ASSERT_GT(pages.size(), 8u);
    // A page early in the stream whose packets no decoder can take, its check sum made whole.
    const oggtest::Page& hit = pages[3];
    for (size_t i = hit.offset + 27 + uint8_t(bytes[hit.offset + 26]); i < hit.offset + hit.size; ++i)
        bytes[i] = char(0xFF);
    oggtest::FixCheckSum(bytes, hit);
    WriteAll(dir / "x.spx", bytes);
    const KoDecoderPtr whole = OpenSpeex(dir / "x.spx");
    ASSERT_TRUE(whole);
    const std::vector<int16_t> reference = codectest::DecodeAll(*whole, 2);
    ASSERT_GT(whole->GetDamage().skipped, 0) << "the damaged page is met from the start";
    const int64_t frames = int64_t(reference.size() / 2);

    ASSERT_LT(hit.granule, frames / 2);
    for (int64_t target : {frames - 16000, frames / 2, int64_t{100}}) {
        SCOPED_TRACE(target);
        const auto d = std::dynamic_pointer_cast<KoDecoderBase>(OpenSpeex(dir / "x.spx"));
        ASSERT_TRUE(d);
        d->AllowInexactSeeks();
        ASSERT_EQ(d->SeekSample(target), KO_OK);
        const std::vector<int16_t> got = codectest::DecodeAll(*d, 2);
        ASSERT_EQ(int64_t(got.size() / 2), frames - target);
        double error = 0, power = 0;
        for (size_t i = got.size() / 2; i < got.size(); ++i) {
            const double want = reference[size_t(target) * 2 + i];
            error += (got[i] - want) * (got[i] - want);
            power += want * want;
        }
        EXPECT_LT(error, power / 100);
        // The damaged page lies before the two later places.
        EXPECT_EQ(d->GetDamage().skipped, target > hit.granule ? 0 : whole->GetDamage().skipped);
    }

    WriteAll(dir / "cut.spx", bytes.substr(0, bytes.size() * 9 / 10));
    const auto cut = std::dynamic_pointer_cast<KoDecoderBase>(OpenSpeex(dir / "cut.spx"));
    ASSERT_TRUE(cut);
    cut->AllowInexactSeeks();
    // Its last second as the check of a written file reads it (up to what its last page states):
    // the seek fails, or the stream ends where the file does, and says so.
    ASSERT_EQ(cut->SetRange(double(cut->GetTotalFrames()) / 16000 - 1, 0), KO_OK);
    KoSoundDataPtr b;
    int64_t read = 0;
    while ((b = cut->Read(4096))->valid && b->frameCount > 0) read += b->frameCount;
    EXPECT_LE(read, 16000);
    EXPECT_EQ(cut->GetDamage().fatal.empty(), b->valid && !cut->GetDamage().cutEnd.empty());
}

// The header's fields, at their places in the first packet (which starts after the
// first page's 28 header bytes).
constexpr size_t kHeaderAt = 28;
constexpr size_t kRate = 36, kMode = 40, kChannels = 48, kFramesPerPacket = 64, kExtraHeaders = 68;

TEST(SpeexDecoder, HeadersThatWouldSizeOrDivideWronglyAreRefused) {
    testsupport::ScratchDir dir;
    // Four seconds: long enough for speexenc to write more than one audio page.
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "x.wav", {}, 16000, 1, 64000));
    ASSERT_TRUE(Speexenc(dir / "x.wav", dir / "x.spx"));
    const std::string good = ReadAll(dir / "x.spx");
    ASSERT_TRUE(OpenSpeex(dir / "x.spx"));
    const struct {
        size_t field;
        int32_t value;
    } cases[] = {{kRate, 0},    {kRate, -8000},         {kRate, 10000000},     {kFramesPerPacket, 0},
                 {kFramesPerPacket, 11}, {kFramesPerPacket, 1000}, {kMode, 3}, {kMode, -1}, {kExtraHeaders, -1}, {kExtraHeaders, 1 << 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.field) + "=" + std::to_string(c.value));
        std::string bytes = good;
        std::memcpy(bytes.data() + kHeaderAt + c.field, &c.value, 4);
        oggtest::FixCheckSum(bytes, oggtest::Pages(bytes).front());
        WriteAll(dir / "bad.spx", bytes);
        EXPECT_FALSE(OpenSpeex(dir / "bad.spx"));
    }
    // libspeex reads a channel count other than 1 or 2 as one of them.
    for (int32_t channels : {0, 3, -1}) {
        std::string bytes = good;
        std::memcpy(bytes.data() + kHeaderAt + kChannels, &channels, 4);
        oggtest::FixCheckSum(bytes, oggtest::Pages(bytes).front());
        WriteAll(dir / "bad.spx", bytes);
        const KoDecoderPtr d = OpenSpeex(dir / "bad.spx");
        ASSERT_TRUE(d);
        EXPECT_GE(d->GetOutputFormat().channels, 1);
        EXPECT_LE(d->GetOutputFormat().channels, 2);
    }
    // Headers only: no audio packet.
    const auto pages = oggtest::Pages(good);
    // Two header pages, then at least two audio pages for the granule case below.
    ASSERT_GT(pages.size(), 3u);
    WriteAll(dir / "headers.spx", good.substr(0, pages[2].offset));
    EXPECT_FALSE(OpenSpeex(dir / "headers.spx"));
    // Granule positions whose differences do not fit in 64 bits.
    std::string wild = good;
    const int64_t values[2] = {std::numeric_limits<int64_t>::max(), 1};
    for (size_t i = 0; i < 2; ++i) {
        std::memcpy(wild.data() + pages[2 + i].offset + 6, &values[i], 8);
        oggtest::FixCheckSum(wild, pages[2 + i]);
    }
    WriteAll(dir / "wild.spx", wild);
    EXPECT_FALSE(OpenSpeex(dir / "wild.spx"));
    // Not Speex at all.
    WriteAll(dir / "none.spx", std::string(5000, 'x'));
    EXPECT_FALSE(OpenSpeex(dir / "none.spx"));
}

TEST(SpeexDecoder, ALostPageIsSilenceInPlaceAndACutFileEndsWhereItEnds) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "x.wav", {}, 16000, 2, 160000));
    ASSERT_TRUE(Speexenc(dir / "x.wav", dir / "x.spx"));
    const std::string good = ReadAll(dir / "x.spx");
    const auto pages = oggtest::Pages(good);
    ASSERT_GT(pages.size(), 8u);
    const KoDecoderPtr whole = OpenSpeex(dir / "x.spx");
    ASSERT_TRUE(whole);
    const int64_t frames = whole->GetTotalFrames();

    // A page in the middle whose bytes are destroyed fails its check sum.
    std::string damaged = good;
    const oggtest::Page& hit = pages[pages.size() / 2];
    for (size_t i = hit.offset + 40; i < hit.offset + hit.size; ++i) damaged[i] = 0;
    WriteAll(dir / "damaged.spx", damaged);
    const KoDecoderPtr d = OpenSpeex(dir / "damaged.spx");
    ASSERT_TRUE(d);
    const std::vector<int16_t> got = codectest::DecodeAll(*d, 2);
    EXPECT_EQ(int64_t(got.size() / 2), frames);
    EXPECT_EQ(d->GetDamage().skipped, 1);
    EXPECT_TRUE(d->GetDamage().fatal.empty());
    // The audio after the lost page is in its place: the last second matches the
    // undamaged file's closely (the decoder state recovers within the lost page's length).
    const std::vector<int16_t> reference = codectest::DecodeAll(*whole, 2);
    double error = 0, power = 0;
    for (size_t i = reference.size() - 16000 * 2; i < reference.size(); ++i) {
        error += (double(got[i]) - reference[i]) * (double(got[i]) - reference[i]);
        power += double(reference[i]) * reference[i];
    }
    EXPECT_LT(error, power / 100);

    WriteAll(dir / "cut.spx", good.substr(0, good.size() / 2));
    const KoDecoderPtr cut = OpenSpeex(dir / "cut.spx");
    ASSERT_TRUE(cut);
    int64_t read = 0;
    KoSoundDataPtr b;
    while ((b = cut->Read(4096))->valid && b->frameCount > 0) read += b->frameCount;
    // What the file holds comes out; then the stream ends, and says where the file does.
    EXPECT_TRUE(b->valid);
    EXPECT_GT(read, 0);
    EXPECT_EQ(cut->GetDamage().cutEnd.rfind(L"the file ends before the Speex stream does (at 0:0", 0), 0u)
        << WideToUtf8(cut->GetDamage().cutEnd);
    EXPECT_EQ(cut->GetDamage().fatal, L"");
}

// Tags replace the comment packet; a comment too long for one page renumbers every
// later page. The audio stays as it was, for speexdec and for the decoder.
TEST(SpeexProvider, TagsReplaceTheCommentsAndKeepTheAudio) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "x.wav", {}, 16000, 2, 48000));
    ASSERT_TRUE(Speexenc(dir / "x.wav", dir / "x.spx", {"--title", "Old"}));
    const std::vector<int16_t> before = Speexdec(dir / "x.spx", dir.path());
    for (size_t length : {size_t(10), size_t(70000), size_t(200000)}) {
        SCOPED_TRACE(length);
        auto tag = std::make_shared<KoTag>();
        tag->SetText(kTagTitle, L"Ünïcödé \"title\"");
        tag->SetText(kTagComment, std::wstring(length, L'c'));
        ASSERT_EQ(SpeexProvider().WriteTags(codectest::WidePath(dir / "x.spx"), tag, L"spx"), KO_OK);
        const KoDecoderPtr d = OpenSpeex(dir / "x.spx");
        ASSERT_TRUE(d);
        std::wstring text;
        EXPECT_EQ(d->GetTag()->GetText(kTagTitle, text), KO_OK);
        EXPECT_EQ(text, L"Ünïcödé \"title\"");
        EXPECT_EQ(d->GetTag()->GetText(kTagComment, text), KO_OK);
        EXPECT_EQ(text.size(), length);
        EXPECT_TRUE(codectest::DecodeAll(*d, 2) == before);
        EXPECT_EQ(d->GetDamage().skipped, 0);
        EXPECT_TRUE(Speexdec(dir / "x.spx", dir.path()) == before);
        const auto pages = oggtest::Pages(ReadAll(dir / "x.spx"));
        for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].sequence, i);
        EXPECT_EQ(pages[0].flags, 2);
        EXPECT_EQ(pages[1].flags, 0);
    }
    // Not a Speex file: refused, left as it was.
    WriteAll(dir / "other.spx", std::string(3000, 'z'));
    EXPECT_NE(SpeexProvider().WriteTags(codectest::WidePath(dir / "other.spx"), std::make_shared<KoTag>(), L"spx"),
              KO_OK);
    EXPECT_EQ(ReadAll(dir / "other.spx"), std::string(3000, 'z'));
}

}  // namespace
