#include "codecs/mp3/mp3_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "codecs/mp3/mp3_info_frame.h"
#include "codecs/mp3/mp3_provider.h"
#include "codecs/mp3/mp3_settings.h"
#include "core/utilities.h"
#include "providers/audio_header.h"
#include "providers/tag_readers.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/mp3_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using codectest::BestOffset;
using codectest::DecodeAll;

constexpr int64_t kMp3FrameSamples = 1152;

// One MP3 made by lame at test time from a tone of known length.
struct Source {
    const char* name;
    int rate;
    int channels;
    int64_t frames;
    std::vector<std::string> lameOptions;
    Mp3Settings reported;  // what the decoder reports as the source's settings
    const wchar_t* firstLine;
    const wchar_t* bitrateLine;
};

void PrintTo(const Source& s, std::ostream* os) {
    *os << s.name;
}

class Mp3DecoderTest : public testing::TestWithParam<Source> {
protected:
    void SetUp() override {
        const Source& s = GetParam();
        ASSERT_TRUE(
            codectest::MakeToneFiles(dir_ / "src.wav", dir_ / "src.raw", s.rate, s.channels, s.frames));
        std::vector<std::string> argv{"lame", "--quiet", "--noreplaygain", "-p"};
        argv.insert(argv.end(), s.lameOptions.begin(), s.lameOptions.end());
        argv.insert(argv.end(), {(dir_ / "src.wav").string(), (dir_ / "x.mp3").string()});
        ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
        path_ = Utf8ToWide((dir_ / "x.mp3").string());
        source_ = codectest::ReadRawS16(dir_ / "src.raw");
        ASSERT_EQ(source_.size(), size_t(s.frames * s.channels));
    }

    std::shared_ptr<Mp3Decoder> Open() {
        auto d = std::make_shared<Mp3Decoder>();
        EXPECT_EQ(d->Open(path_), KO_OK);
        return d;
    }

    testsupport::ScratchDir dir_;
    std::wstring path_;
    std::vector<int16_t> source_;
};

TEST_P(Mp3DecoderTest, DecodesTheExactLengthWithoutDelayOrPadding) {
    const Source& s = GetParam();
    auto d = Open();
    EXPECT_EQ(d->GetOutputFormat(), MakeWaveFormat(s.rate, s.channels, 16, true));
    EXPECT_EQ(d->GetTotalFrames(), s.frames);
    EXPECT_NEAR(d->GetDuration(), double(s.frames) / s.rate, 1e-4);
    EXPECT_EQ(d->GetDataSize(), int64_t(testsupport::ReadAll(dir_ / "x.mp3").size()));

    const std::vector<int16_t> decoded = DecodeAll(*d, s.channels, 1000);
    ASSERT_EQ(decoded.size(), source_.size());
    EXPECT_EQ(d->GetPosition(), s.frames);
    // A list entry's length, from the Info frame alone, is the same.
    Mp3Decoder listed;
    ASSERT_EQ(listed.OpenStated(path_), KO_OK);
    EXPECT_EQ(listed.GetTotalFrames(), s.frames);
    // The encoder delay is gone, once: the decoded tone lines up with the source.
    const std::vector<int16_t> middle(decoded.begin() + s.frames / 4 * s.channels,
                                      decoded.begin() + s.frames / 2 * s.channels);
    double error = 0;
    EXPECT_EQ(BestOffset(source_, middle, s.channels, s.frames / 4, kMp3FrameSamples, &error), s.frames / 4);
    EXPECT_LT(error, codectest::Power(middle) / 100);  // better than 20 dB
}

TEST_P(Mp3DecoderTest, ReportsTheSourceSettingsAndInfo) {
    const Source& s = GetParam();
    auto d = Open();
    EXPECT_EQ(d->GetShortName(), L"MP3");
    EXPECT_EQ(d->GetCompressionKind(), kCompressionLossy);
    KoProviderFormatPtr settings = d->GetSettings();
    EXPECT_EQ(settings->codecId, kCodecMp3);
    Mp3Settings reported;
    ASSERT_TRUE(ParseMp3Settings(settings->settings, reported));
    EXPECT_EQ(reported, s.reported);

    const std::wstring info = d->GetInfoText();
    EXPECT_EQ(info.substr(0, wcslen(s.firstLine)), s.firstLine) << WideToUtf8(info);
    EXPECT_NE(info.find(L"\nCRC: yes\nBits: copyright(no), private(no), original(yes)\nAudio Mode: "),
              std::wstring::npos)
        << WideToUtf8(info);
    EXPECT_NE(info.find(std::wstring(L"\n") + s.bitrateLine), std::wstring::npos) << WideToUtf8(info);
    const std::wstring tail = L"\nEncoding: lossy\nused mpg123 MPEG Decoder library 1.22.3";
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail);

    const double fileBytes = double(d->GetDataSize());
    const double average = fileBytes / double(s.frames) * s.rate / 1000 * 8;
    if (reported.mode == kMp3Vbr)
        EXPECT_NEAR(d->GetBitrate(), average, 0.01);
    else
        EXPECT_EQ(d->GetBitrate(), float(reported.value));
}

TEST_P(Mp3DecoderTest, SeeksLandWithinOneFrame) {
    const Source& s = GetParam();
    auto d = Open();
    const std::vector<int16_t> reference = DecodeAll(*d, s.channels);
    ASSERT_EQ(int64_t(reference.size()), s.frames * s.channels);

    const double fractions[] = {0.5, 0.0, 0.01, 0.26, 0.8, 0.333, 0.1};
    for (double fraction : fractions) {
        ASSERT_EQ(d->SeekFraction(float(fraction)), KO_OK) << fraction;
        const int64_t target = d->GetPosition();
        EXPECT_NEAR(double(target), fraction * double(s.frames), 2);
        KoSoundDataPtr block = d->Read(2048);
        ASSERT_TRUE(block->valid);
        EXPECT_TRUE(block->discontinuity);
        ASSERT_EQ(block->frameCount, 2048) << target;
        std::vector<int16_t> got;
        codectest::AppendBlock(got, *block, s.channels);
        const int64_t at = BestOffset(reference, got, s.channels, target, 2 * kMp3FrameSamples);
        EXPECT_LE(std::abs(at - target), kMp3FrameSamples) << "target " << target << " landed at " << at;
        // What follows is what the decoding from the start gives there, the bit reservoir filled
        // (the library's synthesis may round a sample the other way).
        int difference = 0;
        for (size_t i = 0; i < got.size() && size_t(target) * s.channels + i < reference.size(); ++i)
            difference = std::max(difference, std::abs(got[i] - reference[target * s.channels + i]));
        EXPECT_LE(difference, 1) << "target " << target;
    }
    // Negative offsets count as the start.
    auto fresh = Open();
    ASSERT_EQ(fresh->SeekSample(-5), KO_OK);
    KoSoundDataPtr block = fresh->Read(1024);
    std::vector<int16_t> got;
    codectest::AppendBlock(got, *block, s.channels);
    EXPECT_LE(BestOffset(reference, got, s.channels, 0, kMp3FrameSamples), kMp3FrameSamples);
}
TEST_P(Mp3DecoderTest, RangeDeliversOnlyItsFrames) {
    const Source& s = GetParam();
    auto d = Open();
    const std::vector<int16_t> reference = DecodeAll(*d, s.channels);

    auto ranged = Open();
    ASSERT_EQ(ranged->SetRange(0.25 * s.frames / s.rate, 0.75 * s.frames / s.rate), KO_OK);
    const int64_t start = int64_t(0.25 * s.frames + 0.5), length = int64_t(0.75 * s.frames + 0.5) - start;
    EXPECT_EQ(ranged->GetTotalFrames(), length);
    // One request for more than the range holds gets the range and no more.
    KoSoundDataPtr block = ranged->Read(int32_t(s.frames));
    ASSERT_TRUE(block->valid);
    EXPECT_TRUE(block->discontinuity);
    EXPECT_EQ(block->frameCount, length);
    EXPECT_EQ(ranged->GetRemainingFrames(), 0);
    std::vector<int16_t> got;
    codectest::AppendBlock(got, *block, s.channels);
    EXPECT_LE(std::abs(BestOffset(reference, got, s.channels, start, kMp3FrameSamples) - start),
              kMp3FrameSamples);
    block = ranged->Read(1024);
    EXPECT_TRUE(block->valid);
    EXPECT_EQ(block->frameCount, 0);

    // Ranges that do not fit the file.
    auto other = Open();
    EXPECT_EQ(other->SetRange(double(s.frames) / s.rate + 1, 0), KO_E_INVALID_ARG);
}

INSTANTIATE_TEST_SUITE_P(Lame, Mp3DecoderTest,
                         testing::Values(Source{"vbr_stereo_44100",
                                                44100,
                                                2,
                                                66150,
                                                {"-V", "2"},
                                                {3, 5, kMp3Vbr, 5},
                                                L"Level 1 Layer 3\n",
                                                L"Variable Bitrate\n"},
                                         Source{"cbr_mono_22050",
                                                22050,
                                                1,
                                                30001,
                                                {"--cbr", "-b", "64"},
                                                {3, 5, kMp3Cbr, 64},
                                                L"Level 2 Layer 3\nCRC: yes",
                                                L"Constant Bitrate\n"},
                                         Source{"abr_stereo_48000",
                                                48000,
                                                2,
                                                50000,
                                                {"--resample", "48", "--abr", "160"},
                                                {3, 5, kMp3Abr, 160},
                                                L"Level 1 Layer 3\n",
                                                L"Average Bitrate (by profile: 160 kbps, actual: "},
                                         // Frames small enough that the bit reservoir reaches back
                                         // more than the library's four frames before a seek.
                                         Source{"vbr_small_frames_stereo_44100",
                                                44100,
                                                2,
                                                66150,
                                                {"-V", "6"},
                                                {3, 5, kMp3Vbr, 5},
                                                L"Level 1 Layer 3\n",
                                                L"Variable Bitrate\n"},
                                         Source{"vbr_mono_8000",
                                                8000,
                                                1,
                                                12345,
                                                {"-V", "7"},
                                                {3, 5, kMp3Vbr, 5},
                                                L"Level 2.5 Layer 3\n",
                                                L"Variable Bitrate\n"}),
                         [](const testing::TestParamInfo<Source>& info) {
                             return std::string(info.param.name);
                         });

TEST(Mp3DecoderFileTest, InfoLinesOfAJointStereoFile) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", {}, 44100, 2, 44100));
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "-m", "j", "--cbr", "-b", "128", (dir / "a.wav").string(),
                                (dir / "a.mp3").string()})
                  .exitCode,
              0);
    Mp3Decoder d;
    ASSERT_EQ(d.Open(Utf8ToWide((dir / "a.mp3").string())), KO_OK);
    const std::wstring info = d.GetInfoText();
    EXPECT_EQ(info,
              L"Level 1 Layer 3\nCRC: no\nBits: copyright(no), private(no), original(yes)\n"
              L"Audio Mode: Joint Stereo\nTime per frame: 26.1224 ms\nConstant Bitrate\n"
              L"Encoding: lossy\nused mpg123 MPEG Decoder library 1.22.3");
    EXPECT_EQ(d.GetBitrate(), 128.0f);
}

TEST(Mp3DecoderFileTest, OpenFileReadsTheId3Tag) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", {}, 44100, 2, 20000));
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "--id3v2-only", "--tt", "Morning Tone", "--ta",
                                "Quillet Band", (dir / "a.wav").string(), (dir / "tagged.mp3").string()})
                  .exitCode,
              0);
    Mp3Provider p;
    const std::wstring path = Utf8ToWide((dir / "tagged.mp3").string());
    KoDecoderList decoders = p.OpenFile(path, nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    EXPECT_EQ(decoders.front()->GetFilePath(), path);
    EXPECT_EQ(decoders.front()->GetTotalFrames(), 20000);
    ASSERT_TRUE(decoders.front()->GetTag());
    std::wstring text;
    ASSERT_EQ(decoders.front()->GetTag()->GetText(kTagTitle, text), KO_OK);
    EXPECT_EQ(text, L"Morning Tone");
    ASSERT_EQ(decoders.front()->GetTag()->GetText(kTagArtist, text), KO_OK);
    EXPECT_EQ(text, L"Quillet Band");
}

// An MP3 file an encoder program makes from a tone.
struct MadeMp3 {
    const char* name;
    int rate, channels;
    std::vector<std::string> maker;  // {IN}: the tone's WAV file; {OUT}: the MP3 file
    int64_t frameSamples = 1152;     // samples a frame holds
};

// Makes `seconds` of the tone in `dir` as a.wav, and the MP3 file as a.mp3.
bool MakeMp3(const MadeMp3& m, const std::filesystem::path& dir, int seconds) {
    if (!codectest::MakeToneFiles(dir / "a.wav", {}, m.rate, m.channels, int64_t{seconds} * m.rate))
        return false;
    std::vector<std::string> argv = m.maker;
    for (auto& a : argv)
        a = a == "{IN}" ? (dir / "a.wav").string() : a == "{OUT}" ? (dir / "a.mp3").string() : a;
    return testsupport::Run(argv).exitCode == 0;
}

// The Info frames of LAME and of FFmpeg's writer, whose check sums are summed differently
// (FFmpeg's over 190 bytes, past the end of a short frame), in the versions, channel
// modes and protection that place its fields differently: none is taken for damage, and
// each file is as long as ffmpeg decodes it.
TEST(Mp3DecoderFileTest, InfoFramesOfLameAndFfmpegAreNoDamage) {
    testsupport::ScratchDir dir;
    const std::vector<std::string> ffmpeg{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "{IN}"};
    const auto with = [](std::vector<std::string> argv, std::initializer_list<std::string> more) {
        argv.insert(argv.end(), more);
        return argv;
    };
    const MadeMp3 cases[] = {
        {"FFmpeg, MPEG-1 mono at 32 kbit/s: a short Info frame", 44100, 1,
         with(ffmpeg, {"-c:a", "libmp3lame", "-b:a", "32k", "{OUT}"})},
        {"FFmpeg, MPEG-2 stereo, variable", 22050, 2,
         with(ffmpeg, {"-c:a", "libmp3lame", "-q:a", "2", "{OUT}"})},
        {"FFmpeg, MPEG-2.5 mono", 8000, 1, with(ffmpeg, {"-c:a", "libmp3lame", "-b:a", "16k", "{OUT}"})},
        {"lame, MPEG-2 mono, variable", 22050, 1, {"lame", "--quiet", "-V", "5", "{IN}", "{OUT}"}},
        {"lame, CRC-protected, behind an ID3v2 tag",
         44100,
         2,
         {"lame", "--quiet", "-p", "--add-id3v2", "--tt", "Title", "-V", "3", "{IN}", "{OUT}"}},
    };
    for (const MadeMp3& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(MakeMp3(c, dir.path(), 1));
        Mp3Decoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "a.mp3")), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), codectest::DecodedFrames(dir / "a.mp3"));
        EXPECT_EQ(int64_t(DecodeAll(d, c.channels).size()), d.GetTotalFrames() * c.channels);
        EXPECT_EQ(d.GetDamage().skipped, 0) << WideToUtf8(d.GetDamage().firstSkipped);
    }
}

// The Info frame as the reader finds it in a file's bytes.
Mp3InfoFrame InfoFrameOf(const std::string& bytes) {
    return ReadMp3InfoFrame(
        [&bytes](uint64_t offset, uint8_t* to, size_t count) -> size_t {
            if (offset >= bytes.size()) return 0;
            const size_t n = std::min<size_t>(count, bytes.size() - offset);
            std::memcpy(to, bytes.data() + offset, n);
            return n;
        },
        int64_t(bytes.size()));
}

// The Info frames that lame and FFmpeg write, read from files they made: the count is the
// frames of audio after the Info frame, and the count less the delay and the padding is the
// source's length; the writer is known by name. Files without a count have no Info
// frame. Then the same frame damaged or moved in the bytes.
TEST(Mp3InfoFrameTest, ReadsTheHeadersOfLameAndFfmpeg) {
    testsupport::ScratchDir dir;
    const std::vector<std::string> ffmpeg{"ffmpeg", "-nostdin", "-v",   "error",     "-y",
                                          "-i",     "{IN}",     "-c:a", "libmp3lame"};
    const auto with = [](std::vector<std::string> argv, std::initializer_list<std::string> more) {
        argv.insert(argv.end(), more);
        return argv;
    };
    struct Case {
        MadeMp3 made;
        Mp3InfoWriter writer;  // kUnknown: no Info frame
        int samples;           // per frame
        int64_t length = 0;    // the source's frames
    };
    const Case cases[] = {
        {{"lame CBR", 44100, 2, {"lame", "--quiet", "-b", "128", "{IN}", "{OUT}"}},
         Mp3InfoWriter::kLame,
         1152,
         44100},
        {{"lame VBR, CRC, ID3v2",
          44100,
          2,
          {"lame", "--quiet", "-p", "--add-id3v2", "--tt", "T", "-V", "2", "{IN}", "{OUT}"}},
         Mp3InfoWriter::kLame,
         1152,
         44100},
        {{"lame MPEG-2 mono", 22050, 1, {"lame", "--quiet", "-m", "m", "-V", "5", "{IN}", "{OUT}"}},
         Mp3InfoWriter::kLame,
         576,
         22050},
        {{"lame MPEG-2.5", 8000, 1, {"lame", "--quiet", "-V", "7", "{IN}", "{OUT}"}},
         Mp3InfoWriter::kLame,
         576,
         8000},
        {{"lame without the header", 44100, 2, {"lame", "--quiet", "-t", "-V", "2", "{IN}", "{OUT}"}},
         Mp3InfoWriter::kUnknown,
         1152},
        {{"FFmpeg CBR", 44100, 2, with(ffmpeg, {"-b:a", "128k", "{OUT}"})},
         Mp3InfoWriter::kFfmpeg,
         1152,
         44100},
        {{"FFmpeg VBR, MPEG-2", 22050, 2, with(ffmpeg, {"-q:a", "2", "{OUT}"})},
         Mp3InfoWriter::kFfmpeg,
         576,
         22050},
        {{"FFmpeg mono 32 kbit/s", 44100, 1, with(ffmpeg, {"-b:a", "32k", "{OUT}"})},
         Mp3InfoWriter::kFfmpeg,
         1152,
         44100},
        {{"FFmpeg without the header", 44100, 2, with(ffmpeg, {"-b:a", "128k", "-write_xing", "0", "{OUT}"})},
         Mp3InfoWriter::kUnknown,
         1152},
    };
    std::string lameCbr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made.name);
        ASSERT_TRUE(MakeMp3(c.made, dir.path(), 1));
        const std::string bytes = testsupport::ReadAll(dir / "a.mp3");
        if (lameCbr.empty()) lameCbr = bytes;
        const Mp3InfoFrame info = InfoFrameOf(bytes);
        const auto tags = int64_t(mp3test::LeadingId3v2(bytes));
        EXPECT_EQ(info.audioStart, tags);
        EXPECT_EQ(info.firstFrame, tags);
        EXPECT_EQ(info.leadingBytes, 0);
        EXPECT_EQ(info.samples, c.samples);
        EXPECT_EQ(info.rate, c.made.rate);
        EXPECT_EQ(info.channels, c.made.channels);
        EXPECT_FALSE(info.damaged);
        EXPECT_EQ(info.writer, c.writer);
        if (c.writer == Mp3InfoWriter::kUnknown) {
            EXPECT_EQ(info.infoBytes, 0);
            EXPECT_EQ(info.frames, -1);
            EXPECT_EQ(info.bytes, -1);
            EXPECT_EQ(info.delay, -1);
            continue;
        }
        EXPECT_TRUE(info.CountIsExact());
        EXPECT_GT(info.infoBytes, 0);
        // The frames after the Info frame (FrameStarts counts it, and ends with the last one's end).
        EXPECT_EQ(info.frames, int64_t(mp3test::FrameStarts(bytes).size()) - 2);
        // The bytes from the Info frame to the end of the last frame (an ID3v1 tag after them).
        const bool id3v1 = bytes.compare(bytes.size() - 128, 3, "TAG") == 0;
        EXPECT_EQ(info.bytes, int64_t(bytes.size()) - (id3v1 ? 128 : 0) - info.firstFrame);
        EXPECT_EQ(info.delay, 576);
        EXPECT_EQ(info.frames * c.samples - info.delay - info.padding, c.length);
    }

    // lame's CBR file (MPEG-1 stereo: the name 36 bytes in, LAME's part 156 bytes in) changed.
    const Mp3InfoFrame clean = InfoFrameOf(lameCbr);
    const auto flipped = [&](size_t at, size_t count) {
        std::string bytes = lameCbr;
        for (size_t i = at; i < at + count; ++i) bytes[i] = char(~bytes[i]);
        return bytes;
    };
    struct Changed {
        const char* name;
        std::string bytes;
        int64_t firstFrame, leadingBytes;
        bool damaged;
        Mp3InfoWriter writer;
        int64_t delay;
        bool checkSumOnly = false;  // of the damage, only the check sum tells
        bool counts = true;         // it counts the frames (else it states nothing)
        int64_t audioStart = -1;    // where the audio begins after the tags in front; -1: not asked
        int64_t tagOverrunAt = -1;  // an ID3v2 tag in front whose size reaches into the audio
    };
    std::string bare = lameCbr;  // a plain Xing header: LAME's part zeroed
    std::fill(bare.begin() + 156, bare.begin() + 192, '\0');
    // The place an encoder writing to a pipe keeps for its Info frame: a header over zeros.
    std::string placeholder = lameCbr;
    std::fill(placeholder.begin() + 4, placeholder.begin() + clean.infoBytes, '\0');
    const std::string footerless = mp3test::Id3v2Title("T", true),
                      footed = mp3test::Id3v2Title("T", true, true);
    // Further in front: a tagger's APEv2 tag holding a picture, zeros or other bytes beyond the
    // first 4 KB, an ID3v2 tag whose size says 500 bytes more than it holds.
    const std::string bigApe = mp3test::ApeTag(std::string(60000, 'x'));
    std::mt19937 random(72);
    std::string junk(20000, '\0');
    for (char& c : junk) c = char(random());
    const std::string overrun =
        std::string(footerless).replace(6, 4, mp3test::SyncSafe(footerless.size() - 10 + 500));
    const auto size = [](const std::string& bytes) { return int64_t(bytes.size()); };
    // mp3wrap's index of the files it wrapped, behind its ID3v2 tag; and one whose first file
    // would begin elsewhere, which is no such index.
    const std::string wrapIndex = mp3test::Mp3WrapIndex({{"a.mp3", lameCbr.size()}, {"b.mp3", 1000}});
    std::string strayIndex = wrapIndex;
    ++strayIndex[15];
    const Changed changes[] = {
        {"the name flipped", flipped(36, 4), 0, 0, true, Mp3InfoWriter::kLame, 576},
        {"the flags beyond any writer's", flipped(40, 1), 0, 0, true, Mp3InfoWriter::kLame, 576},
        {"a byte of the side information flipped", flipped(10, 1), 0, 0, true, Mp3InfoWriter::kLame, 576},
        {"a byte of the padding flipped", flipped(179, 1), 0, 0, true, Mp3InfoWriter::kLame, 576, true},
        {"the check sum flipped", flipped(190, 2), 0, 0, true, Mp3InfoWriter::kLame, 576, true},
        {"zeros in front", std::string(100, '\0') + lameCbr, 100, 0, false, Mp3InfoWriter::kLame, 576},
        {"text in front", std::string(100, 'x') + lameCbr, 100, 100, false, Mp3InfoWriter::kLame, 576},
        {"without LAME's part", bare, 0, 0, false, Mp3InfoWriter::kUnknown, -1},
        {"a header over zeros", placeholder, 0, 0, false, Mp3InfoWriter::kUnknown, -1, false, false},
        {"an ID3v2 tag in front whose footer flag has no footer", footerless + lameCbr,
         int64_t(footerless.size()), 0, false, Mp3InfoWriter::kLame, 576},
        {"an ID3v2 tag in front with its footer", footed + lameCbr, int64_t(footed.size()), 0, false,
         Mp3InfoWriter::kLame, 576},
        {"a 60 KB APEv2 tag in front", bigApe + lameCbr, size(bigApe), 0, false, Mp3InfoWriter::kLame, 576,
         false, true, size(bigApe)},
        // Its size reaching past the file's end: it is no more than bytes in front.
        {"an APEv2 tag in front whose size is damaged",
         std::string(bigApe).replace(12, 4, "\xFF\xFF\xFF\x7F") + lameCbr, size(bigApe), size(bigApe), false,
         Mp3InfoWriter::kLame, 576, false, true, 0},
        {"5,000 zeros in front", std::string(5000, '\0') + lameCbr, 5000, 0, false, Mp3InfoWriter::kLame, 576,
         false, true, 0},
        {"20,000 other bytes behind an ID3v2 tag", footed + junk + lameCbr, size(footed) + 20000, 20000,
         false, Mp3InfoWriter::kLame, 576, false, true, size(footed)},
        {"an ID3v2 tag whose size reaches 500 bytes into the audio", overrun + lameCbr, size(overrun), 0,
         false, Mp3InfoWriter::kLame, 576, false, true, size(overrun), 0},
        {"mp3wrap's index behind its ID3v2 tag", footed + wrapIndex + lameCbr, size(footed + wrapIndex), 0,
         false, Mp3InfoWriter::kLame, 576, false, true, size(footed + wrapIndex)},
        {"an index whose first file begins elsewhere", footed + strayIndex + lameCbr,
         size(footed + strayIndex), size(strayIndex), false, Mp3InfoWriter::kLame, 576, false, true,
         size(footed)},
    };
    for (const Changed& c : changes) {
        SCOPED_TRACE(c.name);
        const Mp3InfoFrame info = InfoFrameOf(c.bytes);
        EXPECT_EQ(info.firstFrame, c.firstFrame);
        if (c.audioStart >= 0) {
            EXPECT_EQ(info.audioStart, c.audioStart);
        }
        EXPECT_EQ(info.tagOverrunAt, c.tagOverrunAt);
        EXPECT_EQ(info.leadingBytes, c.leadingBytes);
        EXPECT_EQ(info.infoBytes, clean.infoBytes);
        EXPECT_EQ(info.frames, c.counts ? clean.frames : -1);
        EXPECT_EQ(info.damaged, c.damaged);
        EXPECT_EQ(info.checkSumOnly, c.checkSumOnly);
        EXPECT_EQ(info.writer, c.writer);
        // A count written anew after the check sum (a splitter's) may take in the Info frame.
        EXPECT_EQ(info.CountIsExact(), c.writer != Mp3InfoWriter::kUnknown && !c.checkSumOnly);
        EXPECT_EQ(info.delay, c.delay);
    }
    // Nothing of a stream.
    for (const std::string& bytes : {std::string(), std::string("ID3"), std::string(3000, '\0')}) {
        const Mp3InfoFrame info = InfoFrameOf(bytes);
        EXPECT_EQ(info.firstFrame, -1);
        EXPECT_EQ(info.frames, -1);
    }
}

// Damage of the kinds a file picks up on its way (bytes overwritten, a block of garbage
// spliced in, a cut transfer): the decoder searches through the damage, goes on with the
// frames after it and counts what it skipped, with what it lost there. A LAME header's
// frame count tells the frames lost (silence of their length keeps what follows in its
// place), and so does the frame size of a constant-bit-rate stream without one; where
// neither tells, the stream goes on as decoded and the note says so; its length is what it
// gives. A stream short of its header's count without a place searched through was cut: its
// read fails where it ends.
TEST(Mp3DecoderFileTest, DamageIsSkippedCountedAndFilledOrFailsTheRead) {
    testsupport::ScratchDir dir;
    constexpr int64_t kFrames = 88200;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", dir / "a.raw", 44100, 2, kFrames));
    const auto lame = [&](std::vector<std::string> options, const char* name) {
        std::vector<std::string> argv{"lame", "--quiet"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {(dir / "a.wav").string(), (dir / name).string()});
        EXPECT_EQ(testsupport::Run(argv).exitCode, 0);
        return testsupport::ReadAll(dir / name);
    };
    const std::string whole = lame({"--cbr", "-b", "128"}, "a.mp3");
    const std::string bare = lame({"-t", "--cbr", "-b", "128"}, "bare.mp3");  // no header, no count
    const std::string bareVbr = lame({"-t", "-V", "2"}, "bare-vbr.mp3");
    const std::vector<int16_t> source = codectest::ReadRawS16(dir / "a.raw");
    const size_t middle = whole.size() / 2;
    std::string noise(2048, '\0');
    uint32_t seed = 12345;
    for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
    const auto overwritten = [](std::string bytes) {
        const size_t at = bytes.size() / 3;
        return bytes.replace(at, 600, std::string(600, char(0x5A)));
    };
    // Bytes of the Info frame at the file's start (MPEG-1 stereo: its name 36 bytes in)
    // flipped, or 512 of them and the next frame's header zeroed.
    const auto flipped = [&whole](size_t at, size_t count) {
        std::string bytes = whole;
        for (size_t i = at; i < at + count; ++i) bytes[i] = char(~bytes[i]);
        return bytes;
    };
    const auto changed = [&whole](size_t at, std::initializer_list<uint8_t> to) {
        std::string bytes = whole;
        for (const uint8_t b : to) bytes[at++] = char(b);
        return bytes;
    };
    const auto zeroed = [&whole](size_t at) {
        return std::string(whole).replace(at, 512, std::string(512, '\0'));
    };
    // Whole frames taken out: the last (a cut at a frame's end), or one in the middle; and a
    // plain Xing header (LAME's part zeroed) whose count takes in its own frame, as some
    // writers count.
    // Every frame's start, the Info frame's first; then the file's end.
    const std::vector<size_t> starts = mp3test::FrameStarts(whole);
    const auto withoutFrame = [&](size_t index) {
        return whole.substr(0, starts[index]) + whole.substr(starts[index + 1]);
    };
    std::string xing = whole;
    std::fill(xing.begin() + 156, xing.begin() + 192, '\0');
    ++xing[47];  // the count's low byte: one more than the frames of audio
    // A splitter's count (mp3splt's, mp3val's), written after LAME's check sum: it takes in
    // the Info frame too.
    std::string splitterCount = whole;
    ++splitterCount[47];
    const wchar_t* const kInfoDamaged =
        L"a damaged Info header at 0:00.000 (how much audio was lost is not known)";

    struct Case {
        const char* name;
        std::string bytes;
        int64_t minFrames, maxFrames;  // what the damaged file decodes to
        const wchar_t* lost;           // what the first note says of the audio lost; null: none
        int64_t shift;                 // how far the audio after the damage may have moved; -1: not asked
        const wchar_t* cut = nullptr;  // the start of where the file ends, for a file cut short
    };
    // A stream without a header keeps the encoder's and the decoder's delay: it is longer
    // than the source, and the source comes later in it.
    const Case cases[] = {
        {"2 KB of zeros spliced in", whole.substr(0, middle) + std::string(2048, '\0') + whole.substr(middle),
         kFrames, kFrames, L" (no audio lost)", 0},
        {"2 KB of text spliced in", whole.substr(0, middle) + std::string(2048, 'x') + whole.substr(middle),
         kFrames, kFrames, L" (no audio lost)", 0},
        {"2 KB of noise spliced in", whole.substr(0, middle) + noise + whole.substr(middle), kFrames,
         kFrames + 2 * kMp3FrameSamples, L"", 2 * kMp3FrameSamples},
        {"600 bytes overwritten", overwritten(whole), kFrames, kFrames, L" samples lost, replaced by silence",
         kMp3FrameSamples},
        {"600 bytes overwritten, no header", overwritten(bare), kFrames, kFrames + 2 * kMp3FrameSamples,
         L" samples lost, replaced by silence", 2 * kMp3FrameSamples},
        {"600 bytes overwritten, no header, variable bit rate", overwritten(bareVbr),
         kFrames - 4 * kMp3FrameSamples, kFrames + kMp3FrameSamples,
         L" (how much audio was lost is not known)", 4 * kMp3FrameSamples},
        // The library takes bytes of the frame cut short for a frame of another kind: the
        // output drops it, and so does the length.
        {"two files joined, no header, variable bit rate, the first cut inside its last frame",
         bareVbr.substr(0, bareVbr.size() - 100) + bareVbr, 2 * kFrames - 2 * kMp3FrameSamples,
         2 * kFrames + 2 * kMp3FrameSamples, L" (how much audio was lost is not known)", -1},
        {"cut in half", whole.substr(0, middle), kFrames / 2 - 2 * kMp3FrameSamples, kFrames / 2, nullptr, 0,
         L"the file ends at 0:00.9"},
        // Fewer bytes than the count's frames could fill at the lowest bit rate: still
        // the stream its first frame and count make it.
        {"cut to a tenth", whole.substr(0, whole.size() / 10), kFrames / 10 - 3 * kMp3FrameSamples,
         kFrames / 10, nullptr, 0, L"the file ends at 0:00."},
        // Every frame but the last is whole: it was cut, not counted one frame short.
        {"cut inside its last frame", whole.substr(0, whole.size() - 100), kFrames - 2 * kMp3FrameSamples,
         kFrames - 1, nullptr, 0, L"the file ends at 0:01.9"},
        // The library passes over an Info frame whose next frame is damaged, or whose side
        // information is not all zeros (where it decodes it as audio); what the frame
        // states holds all the same. A damaged one is noted; where it is damaged in its
        // header, name, side information or count, the frames are there to count.
        {"512 zero bytes over the frame after the Info frame", zeroed(200), kFrames, kFrames,
         L" bytes that are no MPEG audio at 0:00.000: 47 samples lost, replaced by silence", 0},
        {"the Info frame's header flipped", flipped(0, 16), kFrames, kFrames, kInfoDamaged, 0},
        {"a byte of the Info frame's side information flipped", flipped(10, 1), kFrames, kFrames,
         kInfoDamaged, 0},
        {"the Info frame's name flipped", flipped(36, 4), kFrames, kFrames, kInfoDamaged, 0},
        {"a byte of the Info frame's count flipped", flipped(47, 1), kFrames, kFrames, kInfoDamaged, 0},
        // Bytes of LAME's part that only its check sum tells of: ReplayGain values a tagger
        // wrote over it, or the padding's low byte. Its count is the frames found, and it is
        // believed, with no note: the end is the one the frame now states.
        {"ReplayGain bytes changed after the check sum", changed(156 + 15, {0x2C, 0x5B}), kFrames, kFrames,
         nullptr, 0},
        {"a byte of the Info frame's padding flipped", flipped(179, 1), kFrames - 255, kFrames + 255, nullptr,
         0},
        {"100 bytes of text in front of the Info frame", std::string(100, 'x') + whole, kFrames, kFrames,
         L"100 bytes that are no MPEG audio at 0:00.000 (no audio lost)", 0},
        // No frame follows: the bytes after the last frame found are the place.
        {"512 zero bytes over the last frame's header", zeroed(whole.size() - 600), kFrames, kFrames,
         L" samples lost, replaced by silence", 0},
        // LAME counts exactly: one frame short is a stream cut, or a frame taken out (which
        // nothing tells from a cut: the stream ends short where the file does).
        {"the last frame cut away", whole.substr(0, starts[starts.size() - 2]),
         kFrames - 2 * kMp3FrameSamples, kFrames - 1, nullptr, 0, L"the file ends at 0:01.9"},
        {"a frame taken out of the middle", withoutFrame(starts.size() / 2), kFrames - 2 * kMp3FrameSamples,
         kFrames - 1, nullptr, 0, L"the file ends at 0:01.9"},
        {"a plain Xing header counting its own frame", xing, kFrames, kFrames + 2 * kMp3FrameSamples, nullptr,
         0},
        // Its stream ends where its frames do, the padding played, as mpg123 plays it.
        {"a count one more than the frames, written after the check sum", splitterCount, kFrames,
         kFrames + kMp3FrameSamples, nullptr, 0},
        // 4 KB given twice: the frames in them play twice, the end is kept, and the note says so.
        {"4 KB given twice", whole.substr(0, middle + 4096) + whole.substr(middle),
         kFrames + kMp3FrameSamples, kFrames + 16 * kMp3FrameSamples, L"; the output holds ",
         16 * kMp3FrameSamples},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteAll(dir / "damaged.mp3", c.bytes);
        Mp3Decoder d;
        ASSERT_EQ(d.Open(Utf8ToWide((dir / "damaged.mp3").string())), KO_OK);
        bool failed = false;
        const std::vector<int16_t> decoded = codectest::ToS16(codectest::DecodeAnyFloat(d, &failed));
        const auto frames = int64_t(decoded.size() / 2);
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
        const KoDecodeDamage damage = d.GetDamage();
        EXPECT_FALSE(failed);
        // Seeks, on a decoder that read nothing before, land where the read from the start went,
        // before the damage and after it (up to where a cut file ends).
        Mp3Decoder sought;
        ASSERT_EQ(sought.Open(Utf8ToWide((dir / "damaged.mp3").string())), KO_OK);
        for (const int64_t target : {frames - 1100, int64_t{10000}, frames / 2 + 7, int64_t{0}}) {
            if (target > frames - 1100) continue;
            SCOPED_TRACE(target);
            ASSERT_EQ(sought.SeekSample(target), KO_OK);
            KoSoundDataPtr block = sought.Read(1024);
            ASSERT_TRUE(block->valid);
            ASSERT_EQ(block->frameCount, 1024);
            std::vector<int16_t> got;
            codectest::AppendBlock(got, *block, 2);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), decoded.begin() + target * 2));
        }
        EXPECT_TRUE(damage.fatal.empty()) << WideToUtf8(damage.fatal);
        if (c.cut) {
            // The stream ends with what the file holds, and says where and how much is missing.
            EXPECT_EQ(damage.cutEnd.rfind(c.cut, 0), 0u) << WideToUtf8(damage.cutEnd);
            EXPECT_NE(damage.cutEnd.find(L" short of its length of 0:02.000"), std::wstring::npos)
                << WideToUtf8(damage.cutEnd);
            EXPECT_EQ(damage.skipped, 0) << WideToUtf8(damage.firstSkipped);
            continue;
        }
        EXPECT_TRUE(damage.cutEnd.empty()) << WideToUtf8(damage.cutEnd);
        EXPECT_EQ(d.GetTotalFrames(), frames);  // the length it states is the one it gives
        EXPECT_EQ(damage.skipped > 0, c.lost != nullptr) << WideToUtf8(damage.firstSkipped);
        if (c.lost) {
            EXPECT_NE(damage.firstSkipped.find(L" at 0:0"), std::wstring::npos)
                << WideToUtf8(damage.firstSkipped);
            EXPECT_NE(damage.firstSkipped.find(c.lost), std::wstring::npos)
                << WideToUtf8(damage.firstSkipped);
            // What follows the damage is the rest of the file, in its place.
            if (c.shift < 0) continue;
            const std::vector<int16_t> tail(decoded.end() - 2 * 8192, decoded.end());
            const int64_t at = BestOffset(source, tail, 2, kFrames - 8192, 2 * kMp3FrameSamples);
            EXPECT_LE(std::abs(at - (frames - 8192)), c.shift) << at;
        }
    }
}

// The decoder keeps what it found of a file (its Info frame, the walk over its frames) while
// the file stays unchanged: opened again it decodes the same, and a file changed in place
// (the same size and name, at once, within the time stamps' granularity, or later) is looked
// at anew.
TEST(Mp3DecoderFileTest, AFileChangedInPlaceIsLookedAtAgain) {
    testsupport::ScratchDir dir;
    constexpr int64_t kFrames = 2 * 44100;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", {}, 44100, 2, kFrames));
    ASSERT_EQ(
        testsupport::Run({"lame", "--quiet", "-b", "128", (dir / "a.wav").string(), (dir / "a.mp3").string()})
            .exitCode,
        0);
    const std::string whole = testsupport::ReadAll(dir / "a.mp3");
    // The same size: 512 zero bytes over the headers of frames near the end.
    const std::string damaged = std::string(whole).replace(whole.size() - 1500, 512, std::string(512, '\0'));
    const std::wstring path = codectest::WidePath(dir / "a.mp3");
    std::vector<int16_t> first;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const bool isDamaged = round % 3 == 2;
        if (round % 3 != 1) testsupport::WriteAll(dir / "a.mp3", isDamaged ? damaged : whole);
        Mp3Decoder d;
        ASSERT_EQ(d.Open(path), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), kFrames);
        const std::vector<int16_t> decoded = DecodeAll(d, 2);
        EXPECT_EQ(d.GetDamage().skipped > 0, isDamaged);
        if (isDamaged) continue;
        if (first.empty()) first = decoded;
        EXPECT_TRUE(decoded == first);
    }
}

// A stream without a frame count whose last frame the file's end cuts: the frame's header
// gives its size, so the cut is known; the stream ends with that frame's samples as
// silence, which the note of where the file was cut short says, and is as long as ffmpeg
// decodes the same cut file. MPEG-1 and
// MPEG-2 Layer III, constant and variable bit rate, and Layer II; the same cut in a copy that
// filled the rest of the file with zeros reads alike (Layer III), and so does the cut with an
// ID3v1 tag after it (the tag is no audio); zeros after a whole stream are no damage.
TEST(Mp3DecoderFileTest, ALastFrameCutInsideEndsInItsSilence) {
    testsupport::ScratchDir dir;
    const MadeMp3 cases[] = {
        {"MPEG-1 layer III, 128 kbit/s",
         44100,
         2,
         {"lame", "--quiet", "-t", "--cbr", "-b", "128", "{IN}", "{OUT}"},
         1152},
        {"MPEG-1 layer III, variable", 44100, 2, {"lame", "--quiet", "-t", "-V", "2", "{IN}", "{OUT}"}, 1152},
        {"MPEG-2 layer III, mono 64 kbit/s",
         22050,
         1,
         {"lame", "--quiet", "-t", "--cbr", "-b", "64", "{IN}", "{OUT}"},
         576},
        {"MPEG-1 layer II",
         44100,
         2,
         {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "{IN}", "-c:a", "mp2", "-b:a", "192k", "-f", "mp2",
          "{OUT}"},
         1152},
    };
    for (const MadeMp3& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(MakeMp3(c, dir.path(), 2));
        const std::string whole = testsupport::ReadAll(dir / "a.mp3");
        const std::string cut = whole.substr(0, whole.size() - 100);
        testsupport::WriteAll(dir / "cut.mp3", cut);
        const int64_t frames = codectest::DecodedFrames(dir / "cut.mp3");

        Mp3Decoder clean;
        ASSERT_EQ(clean.Open(codectest::WidePath(dir / "a.mp3")), KO_OK);
        const std::vector<int16_t> reference = DecodeAll(clean, c.channels);
        EXPECT_EQ(clean.GetDamage().skipped, 0);
        // Zeros after the whole stream (a copy filled out to its size) are no damage.
        testsupport::WriteAll(dir / "padded.mp3", whole + std::string(4096, '\0'));
        Mp3Decoder padded;
        ASSERT_EQ(padded.Open(codectest::WidePath(dir / "padded.mp3")), KO_OK);
        EXPECT_TRUE(DecodeAll(padded, c.channels) == reference);
        EXPECT_EQ(padded.GetDamage().skipped, 0) << WideToUtf8(padded.GetDamage().firstSkipped);
        // The cut alone; the same cut in a copy that filled the rest of the file with zeros
        // (the Layer III frame's side information tells that its audio data reached into them);
        // the cut with a tagger's ID3v1 tag after it, whose bytes are no audio.
        const bool layer3 = std::find(c.maker.begin(), c.maker.end(), "mp2") == c.maker.end();
        std::vector<std::pair<const char*, std::string>> variants{
            {"cut", cut}, {"an ID3v1 tag after the cut", cut + mp3test::Id3v1Tag("after")}};
        if (layer3) variants.push_back({"zeros after the cut", cut + std::string(1000, '\0')});
        for (const auto& [how, bytes] : variants) {
            SCOPED_TRACE(how);
            testsupport::WriteAll(dir / "cut.mp3", bytes);
            Mp3Decoder d;
            ASSERT_EQ(d.Open(codectest::WidePath(dir / "cut.mp3")), KO_OK);
            EXPECT_EQ(d.GetTotalFrames(), frames);
            const std::vector<int16_t> decoded = DecodeAll(d, c.channels, 1000);
            ASSERT_EQ(int64_t(decoded.size()), frames * c.channels);
            ASSERT_EQ(decoded.size(), reference.size());
            const KoDecodeDamage damage = d.GetDamage();
            EXPECT_EQ(damage.skipped, 0);
            // Where the lost frame begins, in whole milliseconds.
            const int64_t ms = (frames - c.frameSamples) * 1000 / c.rate;
            wchar_t at[32];
            std::swprintf(at, std::size(at), L"0:%02d.%03d", int(ms / 1000), int(ms % 1000));
            const std::wstring cutEnd = L"the file ends inside a frame at " + std::wstring(at) + L": " +
                                        std::to_wstring(c.frameSamples) +
                                        L" samples lost, replaced by silence";
            EXPECT_EQ(damage.cutEnd, cutEnd);
            // Every whole frame as the uncut file decodes it, then the lost frame's silence.
            const auto cutAt = long(decoded.size()) - long(c.frameSamples * c.channels);
            EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + cutAt, reference.begin()));
            EXPECT_TRUE(
                std::all_of(decoded.begin() + cutAt, decoded.end(), [](int16_t v) { return v == 0; }));

            // Seeks into the silence and to just before it land where decoding from the start goes.
            for (const int64_t target : {frames - 100, frames - c.frameSamples - 500}) {
                ASSERT_EQ(d.SeekFraction(float(double(target) / double(frames))), KO_OK);
                const int64_t at = d.GetPosition();
                EXPECT_NEAR(double(at), double(target), 2);
                const std::vector<int16_t> tail = DecodeAll(d, c.channels);
                EXPECT_EQ(int64_t(tail.size()), (frames - at) * c.channels);
                EXPECT_TRUE(std::equal(tail.begin(), tail.end(), decoded.end() - long(tail.size())));
            }
            EXPECT_EQ(d.GetDamage().skipped, 0);  // met again, said once
            EXPECT_EQ(d.GetDamage().cutEnd, cutEnd);
        }
    }
}

// 512 zero bytes anywhere in a stream whose LAME header counts its frames, of variable and
// of constant bit rate: the library searches through them, and in what follows the zeros
// it may take a few bytes for a frame of another layer, rate or channel count and go on
// from there (missing some of the stream's frames, or coming to the file's end among such
// false frames). In the first 2 KB the zeros take the frame after the Info frame, and the
// library passes over the Info frame then. Whatever the place, the frames lost are filled
// with silence: the stream keeps its stated length, and the audio after the damage stays in
// its place.
TEST(Mp3DecoderFileTest, ZerosAnywhereKeepTheCountedLengthAndTheTiming) {
    testsupport::ScratchDir dir;
    constexpr int64_t kFrames = 4 * 44100;
    const char* signals[][6] = {{"pinknoise", "vol", "0.5", "", "", ""},
                                {"sine", "300-3000", "sine", "440", "", ""}};
    const std::vector<std::string> encodings[] = {{"-V", "4"}, {"--cbr", "-b", "128"}};
    for (const auto& signal : signals) {
        std::vector<std::string> sox{
            "sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "a.wav").string(), "synth", "4"};
        for (const char* word : signal)
            if (*word) sox.push_back(word);
        ASSERT_EQ(testsupport::Run(sox).exitCode, 0);
        for (const auto& encoding : encodings) {
            SCOPED_TRACE(std::string(signal[0]) + " " + encoding.front());
            std::vector<std::string> lame{"lame", "--quiet"};
            lame.insert(lame.end(), encoding.begin(), encoding.end());
            lame.insert(lame.end(), {(dir / "a.wav").string(), (dir / "a.mp3").string()});
            ASSERT_EQ(testsupport::Run(lame).exitCode, 0);
            const std::string whole = testsupport::ReadAll(dir / "a.mp3");
            Mp3Decoder clean;
            ASSERT_EQ(clean.Open(Utf8ToWide((dir / "a.mp3").string())), KO_OK);
            const std::vector<int16_t> reference = DecodeAll(clean, 2);
            ASSERT_EQ(int64_t(reference.size() / 2), kFrames);
            // Bytes into the file: over the headers of the first frames after the Info frame
            // (from past the Info frame's check sum), then every 5 %.
            const std::vector<size_t> starts = mp3test::FrameStarts(whole);
            ASSERT_GE(starts.size(), 4u);
            std::vector<size_t> places{starts[1] - 200, starts[2] - 100, starts[3] - 10};
            for (int percent = 5; percent < 100; percent += 5) places.push_back(whole.size() * percent / 100);
            for (const size_t at : places) {
                SCOPED_TRACE("byte " + std::to_string(at));
                std::string bytes = whole;
                bytes.replace(at, 512, std::string(512, '\0'));
                testsupport::WriteAll(dir / "damaged.mp3", bytes);
                Mp3Decoder d;
                ASSERT_EQ(d.Open(Utf8ToWide((dir / "damaged.mp3").string())), KO_OK);
                bool failed = false;
                const std::vector<int16_t> decoded = codectest::ToS16(codectest::DecodeAnyFloat(d, &failed));
                const KoDecodeDamage damage = d.GetDamage();
                ASSERT_FALSE(failed) << WideToUtf8(damage.fatal);
                EXPECT_EQ(int64_t(decoded.size() / 2), kFrames);
                EXPECT_GT(damage.skipped, 0);
                EXPECT_NE(damage.firstSkipped.find(L" samples lost, replaced by silence"), std::wstring::npos)
                    << WideToUtf8(damage.firstSkipped);
                // The last quarter second comes after the damage, unchanged and in its place.
                // (The frames just after a place searched through may want bits of the frames
                // lost: the library mutes what it cannot decode of them.)
                if (at <= whole.size() * 8 / 10 && decoded.size() == reference.size()) {
                    int most = 0;
                    for (size_t i = decoded.size() - 2 * 11025; i < decoded.size(); ++i)
                        most = std::max(most, std::abs(decoded[i] - reference[i]));
                    EXPECT_LE(most, 2);
                }
            }
        }
    }
}

// The arguments with {IN} and {OUT} in them replaced.
std::vector<std::string> Filled(std::vector<std::string> argv, const std::filesystem::path& in,
                                const std::filesystem::path& out) {
    for (auto& a : argv)
        for (const auto& [name, path] :
             {std::pair<std::string, std::filesystem::path>{"{IN}", in}, {"{OUT}", out}})
            if (const size_t at = a.find(name); at != std::string::npos)
                a.replace(at, name.size(), path.string());
    return argv;
}

// Files joined end to end (cat: an audiobook's chapters, a mix): every part reads as the file
// it was, trimmed by its own delay and padding, its Info frame and tags passed over as what
// they are, with no note: sample for sample what mpg123 decodes from each part alone, one
// after another. Seeks land in every part as decoding from the start has it, and a list
// entry's length, from the headers alone, is every part's. Damage inside a part is still
// damage, named at its time in the whole file; a last part cut short fails where it ends.
TEST(Mp3DecoderFileTest, JoinedFilesReadEveryPartAsTheFileItWas) {
    testsupport::ScratchDir dir;
    const int64_t lengths[] = {44100, 30000, 51234};  // each part's tone, 44.1 kHz stereo
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(
            codectest::MakeToneFiles(dir / ("p" + std::to_string(i) + ".wav"), {}, 44100, 2, lengths[i]));
    const std::vector<std::string> ffmpeg{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "{IN}"};
    const auto with = [](std::vector<std::string> argv, std::initializer_list<std::string> more) {
        argv.insert(argv.end(), more);
        return argv;
    };
    const std::vector<std::string> lame{"lame", "--quiet"};
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> parts;  // each part's maker: {IN} its tone, {OUT} its file
        bool stated = true;                           // the headers state the exact length
    };
    const Case cases[] = {
        {"two lame files, variable bit rate",
         {with(lame, {"-V", "2", "{IN}", "{OUT}"}), with(lame, {"-V", "6", "{IN}", "{OUT}"})}},
        {"two lame files with their ID3v2 and ID3v1 tags",
         {with(lame, {"--add-id3v2", "--tt", "One", "-V", "2", "{IN}", "{OUT}"}),
          with(lame, {"--add-id3v2", "--tt", "Two", "-b", "160", "{IN}", "{OUT}"})}},
        {"three CRC-protected lame files with ID3v1 tags",
         {with(lame, {"-p", "--id3v1-only", "--tt", "A", "-b", "128", "{IN}", "{OUT}"}),
          with(lame, {"-p", "--id3v1-only", "--tt", "B", "-V", "4", "{IN}", "{OUT}"}),
          with(lame, {"-p", "--id3v1-only", "--tt", "C", "-b", "128", "{IN}", "{OUT}"})}},
        {"FFmpeg's files with their ID3v2 tags",
         {with(ffmpeg, {"-metadata", "title=A", "-c:a", "libmp3lame", "-q:a", "3", "{OUT}"}),
          with(ffmpeg, {"-metadata", "title=B", "-c:a", "libmp3lame", "-b:a", "96k", "{OUT}"})}},
        {"files without an Info frame, tags between them",
         {with(lame, {"-t", "--add-id3v2", "--tt", "A", "-b", "128", "{IN}", "{OUT}"}),
          with(lame, {"-t", "--add-id3v2", "--tt", "B", "-b", "128", "{IN}", "{OUT}"})},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string joined;
        std::vector<int16_t> reference;
        std::vector<int64_t> starts;  // where each part begins in the whole
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const auto part = dir / ("part" + std::to_string(i) + ".mp3");
            ASSERT_EQ(
                testsupport::Run(Filled(c.parts[i], dir / ("p" + std::to_string(i) + ".wav"), part)).exitCode,
                0);
            joined += testsupport::ReadAll(part);
            const std::vector<int16_t> alone = codectest::Mpg123Decode(part);
            ASSERT_FALSE(alone.empty());
            starts.push_back(int64_t(reference.size() / 2));
            reference.insert(reference.end(), alone.begin(), alone.end());
        }
        testsupport::WriteAll(dir / "joined.mp3", joined);
        const std::wstring path = codectest::WidePath(dir / "joined.mp3");
        Mp3Decoder d;
        ASSERT_EQ(d.Open(path), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), int64_t(reference.size() / 2));
        const std::vector<int16_t> decoded = DecodeAll(d, 2, 3000);
        ASSERT_EQ(decoded.size(), reference.size());
        EXPECT_TRUE(decoded == reference);
        EXPECT_EQ(d.GetDamage().skipped, 0) << WideToUtf8(d.GetDamage().firstSkipped);

        for (size_t i = 1; i < starts.size(); ++i)
            for (const int64_t target : {starts[i] - 700, starts[i], starts[i] + 1500}) {
                ASSERT_EQ(d.SeekSample(target), KO_OK);
                std::vector<int16_t> got;
                KoSoundDataPtr block;
                while (got.size() < 2 * 2048 && (block = d.Read(2048)) && block->valid &&
                       block->frameCount > 0)
                    codectest::AppendBlock(got, *block, 2);
                ASSERT_GE(got.size(), 2u * 2048) << target;
                got.resize(2 * 2048);
                EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin() + target * 2)) << target;
            }
        EXPECT_EQ(d.GetDamage().skipped, 0);

        Mp3Decoder listed;
        ASSERT_EQ(listed.OpenStated(path), KO_OK);
        if (c.stated)
            EXPECT_EQ(listed.GetTotalFrames(), d.GetTotalFrames());
        else  // the tags between the parts taken for audio: a frame or two
            EXPECT_NEAR(double(listed.GetTotalFrames()), double(d.GetTotalFrames()), 2 * kMp3FrameSamples);
        // Read, it looks at the whole file.
        EXPECT_TRUE(DecodeAll(listed, 2, 8192) == reference);
        EXPECT_EQ(listed.GetTotalFrames(), d.GetTotalFrames());
    }

    // Damage in the second of two counted parts (1.0 s and 0.68 s): named at its time in the
    // whole file, filled, or a cut that ends the track where the file ends; the first part cut
    // inside its last frame ends in silence where the second begins.
    ASSERT_EQ(testsupport::Run(Filled(cases[0].parts[0], dir / "p0.wav", dir / "one.mp3")).exitCode, 0);
    ASSERT_EQ(testsupport::Run(Filled(cases[0].parts[1], dir / "p1.wav", dir / "two.mp3")).exitCode, 0);
    const std::string one = testsupport::ReadAll(dir / "one.mp3"),
                      two = testsupport::ReadAll(dir / "two.mp3");
    struct Damaged {
        const char* name;
        std::string bytes;
        const wchar_t* note;  // what the first note (or where the file ends) says
        const wchar_t* also;  // and further on
        bool cut = false;
    };
    const Damaged damaged[] = {
        {"512 zero bytes in the second part",
         one + std::string(two).replace(two.size() / 2, 512, std::string(512, '\0')),
         L" bytes that are no MPEG audio at 0:01.", L" samples lost, replaced by silence"},
        {"the second part cut", one + two.substr(0, two.size() * 2 / 3), L"the file ends at 0:01.",
         L" short of its length of 0:01.680", true},
        {"the first part cut inside its last frame", one.substr(0, one.size() - 100) + two,
         L"a frame cut short at 0:00.9", L" samples lost, replaced by silence"},
    };
    for (const Damaged& c : damaged) {
        SCOPED_TRACE(c.name);
        testsupport::WriteAll(dir / "damaged.mp3", c.bytes);
        Mp3Decoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "damaged.mp3")), KO_OK);
        EXPECT_EQ(d.GetTotalFrames(), lengths[0] + lengths[1]);
        bool failed = false;
        const std::vector<int16_t> decoded = codectest::ToS16(codectest::DecodeAnyFloat(d, &failed));
        EXPECT_FALSE(failed);
        const KoDecodeDamage damage = d.GetDamage();
        const std::wstring text = c.cut ? damage.cutEnd : damage.firstSkipped;
        EXPECT_NE(text.find(c.note), std::wstring::npos) << WideToUtf8(text);
        EXPECT_GT(text.find(c.also), text.find(c.note)) << WideToUtf8(text);
        if (!c.cut) {
            EXPECT_EQ(int64_t(decoded.size() / 2), lengths[0] + lengths[1]);
        }
    }
}

// A list entry's open reads what the headers state, and no byte twice: of a one-second file
// with an Info frame, the tags in front, the first frames and the end, where an ID3v1 tag
// would be; of one without (whose length its frames at a few places make) at most all of it;
// of files joined end to end, each part's first bytes. What it reads is counted by the
// process's bytes read, reading /proc/self/io itself among them.
TEST(Mp3DecoderFileTest, AListEntryReadsNoByteTwice) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", {}, 44100, 2, 44100));
    constexpr int64_t kProcIo = 1024;
    struct Listed {
        const char* name;
        std::vector<std::string> lame;
        int64_t most;  // bytes read at most; 0: the file's
        bool joined = false;
    };
    const Listed files[] = {
        {"an Info frame", {"-V", "2"}, 8192},
        {"an ID3v2 tag and an Info frame", {"--add-id3v2", "--tt", "Title", "-b", "128"}, 8192},
        {"constant, no Info frame", {"-t", "-b", "128"}, 0},
        {"variable, no Info frame", {"-t", "-V", "2"}, 0},
        {"two files with Info frames joined", {"--add-id3v2", "--tt", "Title", "-V", "2"}, 16384, true},
    };
    for (const Listed& f : files) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> argv{"lame", "--quiet"};
        argv.insert(argv.end(), f.lame.begin(), f.lame.end());
        argv.insert(argv.end(), {(dir / "a.wav").string(), (dir / "a.mp3").string()});
        ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
        const std::string made = testsupport::ReadAll(dir / "a.mp3");
        const std::string bytes = f.joined ? made + made : made;
        testsupport::WriteAll(dir / "listed.mp3", bytes);
        const int64_t before = testsupport::BytesRead();
        Mp3Decoder d;
        ASSERT_EQ(d.OpenStated(codectest::WidePath(dir / "listed.mp3")), KO_OK);
        const int64_t read = testsupport::BytesRead() - before;
        EXPECT_LE(read, (f.most > 0 ? f.most : int64_t(bytes.size())) + kProcIo) << "of " << bytes.size();
        EXPECT_NEAR(double(d.GetTotalFrames()), (f.joined ? 2 : 1) * 44100.0, 2 * kMp3FrameSamples);
    }
}

// A stream recorder's capture begins where the recording began, inside a frame: the end of
// that frame in front of the first whole one is no damage, whatever the stream (constant or
// variable bit rate, MPEG-1 or MPEG-2, behind the recorder's ID3v2 tag or not). The capture
// reads as mpg123 reads it, with no note.
TEST(Mp3DecoderFileTest, ACaptureThatBeginsInsideAFrameIsNoDamage) {
    testsupport::ScratchDir dir;
    struct Capture {
        const char* name;
        int rate, channels;
        std::vector<std::string> lame;
        size_t cut;  // bytes of the stream left out at its start
        bool tagged = false;
    };
    const Capture captures[] = {
        {"128 kbit/s", 44100, 2, {"-b", "128"}, 253},
        {"variable bit rate, behind an ID3v2 tag", 44100, 2, {"-V", "3"}, 700, true},
        {"MPEG-2 mono", 22050, 1, {"-b", "32"}, 100},
    };
    for (const Capture& c : captures) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", {}, c.rate, c.channels, 3 * c.rate));
        std::vector<std::string> argv{"lame", "--quiet", "-t"};
        argv.insert(argv.end(), c.lame.begin(), c.lame.end());
        argv.insert(argv.end(), {(dir / "a.wav").string(), (dir / "a.mp3").string()});
        ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
        std::string bytes = testsupport::ReadAll(dir / "a.mp3").substr(c.cut);
        // A minimal ID3v2.3 tag: one title frame.
        if (c.tagged) bytes = std::string("ID3\x03\0\0\0\0\0\x11TIT2\0\0\0\x07\0\0\0Stream", 27) + bytes;
        testsupport::WriteAll(dir / "capture.mp3", bytes);
        const std::vector<int16_t> reference = codectest::Mpg123Decode(dir / "capture.mp3");
        Mp3Decoder d;
        ASSERT_EQ(d.Open(codectest::WidePath(dir / "capture.mp3")), KO_OK);
        EXPECT_EQ(d.GetTotalFrames() * c.channels, int64_t(reference.size()));
        EXPECT_TRUE(DecodeAll(d, c.channels) == reference);
        EXPECT_EQ(d.GetDamage().skipped, 0) << WideToUtf8(d.GetDamage().firstSkipped);
        EXPECT_NEAR(double(d.GetTotalFrames()), double(codectest::DecodedFrames(dir / "capture.mp3")),
                    double(c.rate) / 10);
    }
}

}  // namespace

// Pieces mp3splt cuts from lame's files write the count and bytes of LAME's header anew after its
// check sum, counting the Info frame among the frames (the first and last pieces; -b rewrites the
// delay and the padding too): each decodes as mpg123 decodes it, sample for sample, with no note,
// MPEG-1 stereo and MPEG-2 mono, whose frames the library rounds otherwise after a seek.
TEST(Mp3DecoderFileTest, PiecesOfMp3spltDecodeAsMpg123Does) {
    testsupport::ScratchDir dir;
    const MadeMp3 sources[] = {
        {"MPEG-1 stereo", 44100, 2, {"lame", "--quiet", "-V", "2", "{IN}", "{OUT}"}},
        {"MPEG-2 mono", 22050, 1, {"lame", "--quiet", "-m", "m", "-V", "5", "{IN}", "{OUT}"}, 576},
    };
    for (const MadeMp3& s : sources) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(MakeMp3(s, dir.path(), 3));
        for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-b", "-f"}}) {
            const std::filesystem::path pieces = dir / (options.empty() ? "time" : "reservoir");
            std::vector<std::string> split{"mp3splt", "-q", "-d", pieces.string(), "-o", "@f_@n"};
            split.insert(split.end(), options.begin(), options.end());
            split.insert(split.end(), {(dir / "a.mp3").string(), "0.00", "0.01.30", "EOF"});
            ASSERT_EQ(testsupport::Run(split).exitCode, 0);
            for (const char* piece : {"a_1.mp3", "a_2.mp3"}) {
                SCOPED_TRACE(pieces.filename().string() + "/" + piece);
                const std::vector<int16_t> reference = codectest::Mpg123Decode(pieces / piece);
                Mp3Decoder d;
                ASSERT_EQ(d.Open(codectest::WidePath(pieces / piece)), KO_OK);
                EXPECT_EQ(d.GetTotalFrames() * s.channels, int64_t(reference.size()));
                EXPECT_TRUE(DecodeAll(d, s.channels) == reference);
                EXPECT_EQ(d.GetDamage().skipped, 0) << WideToUtf8(d.GetDamage().firstSkipped);
                EXPECT_TRUE(d.GetDamage().fatal.empty()) << WideToUtf8(d.GetDamage().fatal);
            }
        }
    }
}
