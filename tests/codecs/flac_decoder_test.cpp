// The FLAC decoder on files flac makes at test time: bit-exact decoding of every bit
// depth and channel count (compared with the source and with ffmpeg's decoding),
// lengths known and unknown, exact seeks, the information text, and damage: what it
// skips, what fails the read and what is no damage at all.
#include "codecs/flac/flac_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using codectest::DecodeAllBytes;
using testsupport::ReadAll;
using testsupport::WriteAll;

std::shared_ptr<FlacDecoder> OpenFlac(const fs::path& p) {
    auto d = std::make_shared<FlacDecoder>();
    EXPECT_EQ(d->Open(codectest::WidePath(p)), KO_OK) << p;
    return d;
}

// A tone file made into FLAC by flac, with its source samples.
struct Encoded {
    fs::path flac;
    std::string raw;  // the source, interleaved, in the decoder's container bytes
};

Encoded Encode(const testsupport::ScratchDir& dir, int rate, int channels, int bits, int64_t frames,
               std::vector<std::string> options = {}) {
    Encoded e{dir / "x.flac", {}};
    EXPECT_TRUE(codectest::MakeChannelTones(dir / "x.wav", dir / "x.raw", rate, channels, bits, frames));
    // sox leaves the speaker mask of more than two channels empty.
    std::vector<std::string> argv{"flac", "-s", "-f", "--channel-map=none", "-o", e.flac.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back((dir / "x.wav").string());
    EXPECT_EQ(testsupport::Run(argv).exitCode, 0);
    e.raw = ReadAll(dir / "x.raw");
    return e;
}

struct Shape {
    int bits, channels, rate;
    int64_t frames;
};

class FlacRoundTrip : public testing::TestWithParam<Shape> {};

TEST_P(FlacRoundTrip, DecodesBitExactlyAsFfmpegDoes) {
    const Shape s = GetParam();
    testsupport::ScratchDir dir;
    const Encoded e = Encode(dir, s.rate, s.channels, s.bits, s.frames);
    ASSERT_EQ(e.raw.size(), size_t(s.frames * s.channels * s.bits / 8));
    auto d = OpenFlac(e.flac);
    WAVEFORMATEXTENSIBLE format = MakeWaveFormat(s.rate, uint16_t(s.channels), uint16_t(s.bits), true);
    // sox names no speakers for five channels: FLAC's own, side speakers, as ffmpeg has them.
    if (s.channels == 5) format.channelMask = 0x607;
    EXPECT_EQ(d->GetOutputFormat(), format);
    EXPECT_EQ(d->GetTotalFrames(), s.frames);
    EXPECT_NEAR(d->GetDuration(), double(s.frames) / s.rate, 1e-4);
    // Odd block sizes cross the library's frames.
    const std::string decoded = DecodeAllBytes(*d, 1000);
    EXPECT_TRUE(decoded == e.raw) << "decoded " << decoded.size() << " bytes of " << e.raw.size();
    EXPECT_TRUE(decoded == codectest::FfmpegDecode(e.flac, s.bits));
    EXPECT_EQ(d->GetPosition(), s.frames);
    EXPECT_EQ(d->GetDamage().skipped, 0) << WideToUtf8(d->GetDamage().firstSkipped);
    EXPECT_TRUE(d->GetDamage().fatal.empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, FlacRoundTrip,
                         testing::Values(Shape{8, 1, 8000, 20001}, Shape{8, 2, 22050, 30000},
                                         Shape{16, 1, 44100, 44100}, Shape{16, 2, 44100, 70001},
                                         Shape{16, 3, 48000, 30000}, Shape{16, 4, 32000, 30000},
                                         Shape{16, 5, 44100, 30000}, Shape{16, 6, 48000, 50000},
                                         Shape{24, 2, 96000, 60000}, Shape{24, 6, 44100, 40000}),
                         [](const testing::TestParamInfo<Shape>& info) {
                             return std::to_string(info.param.bits) + "bit_" +
                                    std::to_string(info.param.channels) + "ch";
                         });

TEST(FlacDecoder, EightBitSilenceIs128) {
    testsupport::ScratchDir dir;
    ASSERT_EQ(
        testsupport::Run({"sox", "-D", "-r", "8000", "-c", "1", "-n", "-b", "8", "-e", "unsigned-integer",
                          (dir / "s.wav").string(), "synth", "1000s", "sine", "300", "vol", "0"})
            .exitCode,
        0);
    ASSERT_EQ(
        testsupport::Run({"flac", "-s", "-f", "-o", (dir / "s.flac").string(), (dir / "s.wav").string()})
            .exitCode,
        0);
    auto d = OpenFlac(dir / "s.flac");
    const std::string decoded = DecodeAllBytes(*d);
    EXPECT_EQ(decoded.size(), 1000u);
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), char(0x80)), 1000);
}

// flac writing to a pipe cannot go back to fill in the length: its header says 0,
// which means "unknown". The frame that ends the file tells the length, and such a file
// decodes in full; a file without frames holds none.
TEST(FlacDecoder, AnUnknownLengthIsTheLastFramesEnd) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeChannelTones(dir / "x.wav", dir / "x.raw", 44100, 2, 16, 50000));
    const std::string wav = ReadAll(dir / "x.wav");
    WriteAll(dir / "x.flac", testsupport::Run({"sh", "-c",
                                               "flac -s -c --ignore-chunk-sizes - < '" +
                                                   (dir / "x.wav").string() + "' 2>/dev/null"})
                                 .out);
    ASSERT_EQ(testsupport::Run({"metaflac", "--show-total-samples", (dir / "x.flac").string()}).out, "0\n");
    auto d = OpenFlac(dir / "x.flac");
    EXPECT_EQ(d->GetTotalFrames(), 50000);
    EXPECT_FLOAT_EQ(d->GetDuration(), 50000.0f / 44100);
    EXPECT_GT(d->GetBitrate(), 0);
    EXPECT_EQ(d->GetInfoText().find(L"Compression:"), std::wstring::npos);
    EXPECT_TRUE(DecodeAllBytes(*d) == ReadAll(dir / "x.raw"));
    EXPECT_TRUE(d->GetDamage().fatal.empty());
    // The same with an ID3v1 tag after the frames, and FFmpeg's frames, numbered by frame.
    WriteAll(dir / "t.flac", ReadAll(dir / "x.flac") + "TAG" + std::string(125, ' '));
    EXPECT_EQ(OpenFlac(dir / "t.flac")->GetTotalFrames(), 50000);
    ASSERT_EQ(testsupport::Run({"sh", "-c",
                                "ffmpeg -v error -i '" + (dir / "x.wav").string() + "' -f flac - > '" +
                                    (dir / "f.flac").string() + "'"})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run({"metaflac", "--show-total-samples", (dir / "f.flac").string()}).out, "0\n");
    EXPECT_EQ(OpenFlac(dir / "f.flac")->GetTotalFrames(), 50000);
    // Seeking still works by searching.
    d = OpenFlac(dir / "x.flac");
    ASSERT_EQ(d->SeekSample(25000), KO_OK);
    KoSoundDataPtr b = d->Read(100);
    ASSERT_TRUE(b->valid);
    std::string got;
    codectest::AppendBlockBytes(got, *b, 2, 2);
    EXPECT_TRUE(got == ReadAll(dir / "x.raw").substr(25000 * 4, 400));
    // No samples, and none stated: the stream just ends.
    ASSERT_EQ(testsupport::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "z.flac").string(),
                                "trim", "0", "0"})
                  .exitCode,
              0);
    d = OpenFlac(dir / "z.flac");
    EXPECT_EQ(d->GetTotalFrames(), 0);
    KoSoundDataPtr end = d->Read(100);
    EXPECT_TRUE(end->valid);
    EXPECT_EQ(end->frameCount, 0);
    EXPECT_EQ(d->GetDamage().fatal + d->GetDamage().cutEnd, L"");
}

TEST(FlacDecoder, SeeksLandOnTheExactSample) {
    testsupport::ScratchDir dir;
    const Encoded e = Encode(dir, 44100, 2, 16, 100000);
    auto d = OpenFlac(e.flac);
    std::vector<int64_t> targets{0, 4095, 4096, 4097, 50000, 99000, 12, 99999};
    std::mt19937 random(7);
    for (int i = 0; i < 20; ++i) targets.push_back(std::uniform_int_distribution<int64_t>(0, 99999)(random));
    for (int64_t target : targets) {
        ASSERT_EQ(d->SeekSample(target), KO_OK) << target;
        // SeekSample does not move the range position; read past what is left then.
        KoSoundDataPtr b = d->Read(1500);
        ASSERT_TRUE(b->valid);
        std::string got;
        codectest::AppendBlockBytes(got, *b, 2, 2);
        const size_t want = std::min<size_t>(got.size(), (100000 - target) * 4);
        EXPECT_TRUE(got.substr(0, want) == e.raw.substr(size_t(target) * 4, want)) << target;
    }
    // Through the fraction, as the player seeks.
    auto p = OpenFlac(e.flac);
    ASSERT_EQ(p->SeekFraction(0.5f), KO_OK);
    const int64_t at = p->GetPosition();
    EXPECT_NEAR(double(at), 50000, 1);
    KoSoundDataPtr b = p->Read(100);
    EXPECT_TRUE(b->discontinuity);
    std::string got;
    codectest::AppendBlockBytes(got, *b, 2, 2);
    EXPECT_TRUE(got == e.raw.substr(size_t(at) * 4, 400));
    EXPECT_EQ(p->SeekSample(100001), KO_E_CODEC);
}

TEST(FlacDecoder, InformationText) {
    testsupport::ScratchDir dir;
    const Encoded e = Encode(dir, 44100, 2, 16, 44100, {"--padding=4096"});
    std::string md5 = testsupport::Run({"metaflac", "--show-md5sum", e.flac.string()}).out;
    md5.pop_back();
    std::transform(md5.begin(), md5.end(), md5.begin(), ::toupper);
    auto d = OpenFlac(e.flac);
    const double bytes = double(fs::file_size(e.flac));
    const std::wstring info = d->GetInfoText();
    EXPECT_EQ(info,
              L"Original BPS: 16 bit\nCompression: " + FormatNumber(bytes / 44100 / 4 * 100) + L"%\nMD5: " +
                  Utf8ToWide(md5) + L"\nPadding size 4096 bytes\nEncoding: lossless\nused FLAC " +
                  Utf8ToWide(FLAC__VERSION_STRING) + L" decoder (" + Utf8ToWide(FLAC__VENDOR_STRING) + L")");
    EXPECT_NEAR(d->GetBitrate(), bytes * 8 / 1000 / 44100 * 44100, 1e-3);
    EXPECT_EQ(d->GetShortName(), L"FLAC");
    EXPECT_EQ(d->GetCompressionKind(), kCompressionLossless);
    EXPECT_EQ(d->GetSettings()->codecId, kCodecFlac);
    EXPECT_EQ(d->GetSettings()->settings, (KoByteString{5, 0, 0, 0}));
}

// Damage in the middle of a file, and a file cut short: what the decoder delivers and reports.
TEST(FlacDecoder, DamageIsCountedSkippedOrCutShort) {
    testsupport::ScratchDir dir;
    const Encoded e = Encode(dir, 44100, 2, 16, 132300, {"--no-padding"});
    const std::string whole = ReadAll(e.flac);
    const size_t middle = whole.size() / 2;
    std::string flipped = whole;
    flipped[middle] = char(flipped[middle] ^ 0x10);
    // The sync code of the first frame after the middle.
    std::string unsynced = whole;
    const size_t sync = whole.find("\xFF\xF8", middle);
    ASSERT_NE(sync, std::string::npos);
    unsynced[sync] = 0;
    std::string zeros = whole;
    std::fill(zeros.begin() + long(middle), zeros.begin() + long(middle) + 3000, '\0');
    // The MD5 signature sits at the end of the STREAMINFO block (bytes 26 to 41).
    std::string signature = whole;
    signature[30] = char(signature[30] ^ 1);
    const std::string id3v1 = "TAG" + std::string(30, 'T') + std::string(94, '\0') + "\x0c";
    // A STREAMINFO whose largest block (bytes 10 and 11) is 0, smaller than every frame.
    std::string largest = whole;
    largest[10] = largest[11] = 0;

    struct Case {
        const char* name;
        std::string bytes;
        const wchar_t* cut;      // the start of where the file ends; null when it holds its length
        const wchar_t* skipped;  // the start of the first skipped place's text; null for none
        bool exact;              // the decoded audio is the source
    };
    const Case cases[] = {
        {"a bit flipped", flipped, nullptr, L"", false},
        {"a frame header lost", unsynced, nullptr, L"", false},
        {"3000 bytes zeroed", zeros, nullptr, L"", false},
        {"wrong signature", signature, nullptr, L"the decoded audio does not match the file's MD5 signature",
         true},
        {"cut short", whole.substr(0, whole.size() * 3 / 4), L"the file ends at 0:02.", nullptr, false},
        // Its header there, but fewer bytes after it than the smallest frame holds.
        {"cut inside its last frame", whole.substr(0, whole.size() - 100), L"the file ends at 0:02.972",
         nullptr, false},
        {"an ID3v1 tag after the frames", whole + id3v1, nullptr, nullptr, true},
        {"zeros after the frames", whole + std::string(1000, '\0'), nullptr, nullptr, true},
        {"a largest block of 0", largest, nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / "d.flac", c.bytes);
        auto d = OpenFlac(dir / "d.flac");
        ASSERT_EQ(d->GetTotalFrames(), 132300);
        std::string decoded;
        bool failed = false;
        for (int i = 0; i < 1000; ++i) {
            KoSoundDataPtr b = d->Read(4096);
            if (!b->valid) {
                failed = true;
                break;
            }
            if (b->frameCount == 0) break;
            codectest::AppendBlockBytes(decoded, *b, 2, 2);
        }
        const KoDecodeDamage damage = d->GetDamage();
        EXPECT_FALSE(failed);
        EXPECT_TRUE(damage.fatal.empty()) << WideToUtf8(damage.fatal);
        if (c.cut) {
            // What the file holds, as flac -d writes it, and where it ends.
            EXPECT_EQ(damage.cutEnd.rfind(c.cut, 0), 0u) << WideToUtf8(damage.cutEnd);
            EXPECT_NE(damage.cutEnd.find(L" short of its length of 0:03.000"), std::wstring::npos);
            EXPECT_EQ(damage.skipped, 0);
            const std::string reference =
                testsupport::Run({"sh", "-c",
                                  "flac -s -d -c --force-raw-format --endian=little --sign=signed '" +
                                      (dir / "d.flac").string() + "' 2>/dev/null"})
                    .out;
            EXPECT_GT(decoded.size(), 0u);
            EXPECT_TRUE(decoded == reference) << decoded.size() << " of " << reference.size();
            continue;
        }
        EXPECT_TRUE(damage.cutEnd.empty()) << WideToUtf8(damage.cutEnd);
        EXPECT_EQ(damage.skipped > 0, c.skipped != nullptr) << WideToUtf8(damage.firstSkipped);
        if (c.skipped) {
            EXPECT_EQ(damage.firstSkipped.rfind(c.skipped, 0), 0u) << WideToUtf8(damage.firstSkipped);
        }
        // Every sample keeps its place: the length is whole, and the audio away from the
        // damage is the source's.
        ASSERT_EQ(decoded.size(), e.raw.size());
        EXPECT_EQ(decoded == e.raw, c.exact);
        const size_t quarter = e.raw.size() / 4 / 4 * 4;
        EXPECT_TRUE(decoded.compare(0, quarter, e.raw, 0, quarter) == 0);
        EXPECT_TRUE(decoded.compare(3 * quarter, quarter, e.raw, 3 * quarter, quarter) == 0);
    }
}

TEST(FlacDecoder, FilesThatAreNoFlacAreRefused) {
    testsupport::ScratchDir dir;
    WriteAll(dir / "text.flac", std::string(5000, 'x'));
    WriteAll(dir / "empty.flac", "");
    ASSERT_TRUE(codectest::MakeChannelTones(dir / "x.wav", {}, 44100, 2, 16, 1000));
    for (const fs::path& p :
         {dir / "text.flac", dir / "empty.flac", dir / "x.wav", dir / "missing.flac", dir.path()}) {
        FlacDecoder d;
        EXPECT_EQ(d.Open(codectest::WidePath(p)), KO_E_INVALID_ARG) << p;
        EXPECT_FALSE(d.Read(100)->valid);
    }
}

}  // namespace
