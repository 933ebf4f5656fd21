// WavPack through the provider: files made by wavpack decode bit-exactly at 8, 16 and
// 24 bits and float with 1 to 8 channels, lossless through a correction file, lossy
// hybrid files report settings their own provider accepts; seeks are exact, also where the
// first or last block is damaged; damaged blocks are counted and a cut file ends where it ends. The
// encoder's command line, run by the bridge, makes lossless files that wvunpack verifies
// and that decode to the source. Files joined end to end read whole; a header stating fewer
// bytes than a header holds begins no part.
#include "codecs/wavpack/wv_decoder.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <random>

#include "codecs/wavpack/wv_encoder.h"
#include "codecs/wavpack/wv_provider.h"
#include "codecs/wavpack/wv_settings.h"
#include "core/utilities.h"
#include "engine/format_conversion_join.h"
#include "platform/process.h"
#include "providers/cmdline_encoder.h"
#include "providers/pcm_layout.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using codectest::DecodeAllBytes;
using testsupport::ReadAll;
using testsupport::WriteAll;

std::wstring Wide(const fs::path& p) {
    return Utf8ToWide(p.string());
}

KoDecoderPtr OpenWv(const fs::path& p) {
    const KoDecoderList d = WvProvider().OpenFile(Wide(p), nullptr);
    return d.size() == 1 ? d.front() : nullptr;
}

// bits 32: IEEE float.
bool MakeSource(const fs::path& wav, const fs::path& raw, int rate, int channels, int bits, int64_t frames) {
    if (bits != 32) return codectest::MakeChannelTones(wav, raw, rate, channels, bits, frames);
    // A 440 Hz tone in IEEE float samples, at the rate and channels asked.
    std::vector<std::string> argv{"sox", "-R", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                  "-n"};
    argv.insert(argv.end(), {"-b", "32", "-e", "floating-point", "-t", "wav", wav.string(), "synth",
                             std::to_string(frames) + "s", "sine", "440", "vol", "0.5"});
    return testsupport::Run(argv).exitCode == 0 &&
           testsupport::Run({"sox", wav.string(), "-t", "raw", raw.string()}).exitCode == 0;
}

struct Shape {
    int bits, channels;
    std::vector<std::string> options;  // wavpack's
};

class WvShapes : public testing::TestWithParam<Shape> {};

TEST_P(WvShapes, DecodesBitExact) {
    const Shape s = GetParam();
    testsupport::ScratchDir dir;
    constexpr int64_t kFrames = 30001;
    ASSERT_TRUE(MakeSource(dir / "x.wav", dir / "x.raw", 48000, s.channels, s.bits, kFrames));
    std::vector<std::string> argv{"wavpack", "-q", "-y"};
    argv.insert(argv.end(), s.options.begin(), s.options.end());
    argv.insert(argv.end(), {(dir / "x.wav").string(), "-o", (dir / "x.wv").string()});
    ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
    const KoDecoderPtr d = OpenWv(dir / "x.wv");
    ASSERT_TRUE(d);
    const WAVEFORMATEXTENSIBLE f = d->GetOutputFormat();
    EXPECT_EQ(f.channels, s.channels);
    EXPECT_EQ(f.bitsPerSample, s.bits);
    EXPECT_EQ(IsFloatFormat(f), s.bits == 32);
    EXPECT_EQ(d->GetTotalFrames(), kFrames);
    EXPECT_EQ(d->GetCompressionKind(), kCompressionLossless);
    EXPECT_TRUE(DecodeAllBytes(*d, 2999) == ReadAll(dir / "x.raw"));
    EXPECT_EQ(d->GetDamage().skipped, 0);
    // The settings it reports are a record its provider accepts.
    std::wstring text;
    auto settings = d->GetSettings();
    if (s.bits != 32) {
        EXPECT_EQ(WvProvider().DescribeSettings(settings, text), KO_OK) << WideToUtf8(text);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, WvShapes,
                         testing::Values(Shape{8, 1, {}}, Shape{16, 2, {"-m"}}, Shape{24, 2, {"-hh"}},
                                         Shape{24, 6, {"-x3"}}, Shape{16, 8, {"-f"}}, Shape{32, 2, {}},
                                         Shape{24, 1, {"-h", "-m"}}));

TEST(WvDecoder, HybridFilesLossyAloneLosslessWithTheirCorrectionFile) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeChannelTones(dir / "x.wav", dir / "x.raw", 44100, 2, 16, 40000));
    ASSERT_EQ(testsupport::Run({"wavpack", "-q", "-y", "-b192", "-c", (dir / "x.wav").string(), "-o",
                                (dir / "h.wv").string()})
                  .exitCode,
              0);
    ASSERT_TRUE(fs::exists(dir / "h.wvc"));
    const std::string raw = ReadAll(dir / "x.raw");

    // With its correction file beside it: lossless.
    KoDecoderPtr d = OpenWv(dir / "h.wv");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetCompressionKind(), kCompressionLossless);
    EXPECT_EQ(d->GetDamage().notice, L"");
    EXPECT_NE(d->GetInfoText().find(L"Encoding: lossless using WVC file"), std::wstring::npos);
    EXPECT_TRUE(DecodeAllBytes(*d) == raw);

    // Alone: lossy, with settings in kbit/s that the provider describes.
    fs::remove(dir / "h.wvc");
    d = OpenWv(dir / "h.wv");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetCompressionKind(), kCompressionLossy);
    WvSettings settings;
    ASSERT_TRUE(ParseWvSettings(d->GetSettings()->settings, settings));
    EXPECT_TRUE(settings.mode & kWvModeHybrid);
    EXPECT_NEAR(settings.kbps, 192, 30);
    std::wstring text;
    EXPECT_EQ(WvProvider().DescribeSettings(d->GetSettings(), text), KO_OK);
    EXPECT_EQ(text.rfind(L"Lossy, ~", 0), 0u);
    // The correction file it was written with is missing, and it says so.
    EXPECT_EQ(d->GetDamage().notice, L"the correction file h.wvc is missing; the result is lossy");
    const std::string lossy = DecodeAllBytes(*d);
    EXPECT_EQ(lossy.size(), raw.size());
    EXPECT_FALSE(lossy == raw);
    // As wvunpack gives the lossy part alone.
    ASSERT_EQ(testsupport::Run({"wvunpack", "-q", "-y", "--raw", (dir / "h.wv").string(), "-o",
                                (dir / "lossy.raw").string()})
                  .exitCode,
              0);
    EXPECT_TRUE(lossy == ReadAll(dir / "lossy.raw"));
    EXPECT_EQ(d->GetDamage().skipped, 0);

    // A hybrid file written without a correction file misses nothing.
    ASSERT_EQ(testsupport::Run({"wavpack", "-q", "-y", "-b192", (dir / "x.wav").string(), "-o",
                                (dir / "alone.wv").string()})
                  .exitCode,
              0);
    ASSERT_FALSE(fs::exists(dir / "alone.wvc"));
    d = OpenWv(dir / "alone.wv");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetCompressionKind(), kCompressionLossy);
    EXPECT_EQ(d->GetDamage().notice, L"");
}

// 32-bit integer files, as GStreamer's wavpackenc writes every file (16-bit sources too) and
// wavpack writes a 32-bit source, hybrid with its correction file: the samples wvunpack gives,
// lossless with the correction file; without it, or with one the library cannot read, lossy
// and said.
TEST(WvDecoder, ThirtyTwoBitFilesAsGStreamerAndWavpackWriteThem) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeChannelTones(dir / "x.wav", dir / "x.raw", 44100, 2, 16, 40000));
    ASSERT_EQ(testsupport::Run({"sox", (dir / "x.wav").string(), "-e", "signed-integer", "-b", "32",
                                (dir / "t.wav").string(), "vol", "0.5"})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run({"wavpack", "-q", "-y", "-b4", "-c", (dir / "t.wav").string(), "-o",
                                (dir / "h.wv").string()})
                  .exitCode,
              0);
    const auto wvunpack = [&dir](const std::string& name) {
        return testsupport::Run({"wvunpack", "-q", "-y", "-r", (dir / name).string(), "-o", "-"}).out;
    };
    const std::string lossless = wvunpack("h.wv");
    ASSERT_EQ(lossless.size(), 40000u * 2 * 4);
    fs::rename(dir / "h.wvc", dir / "aside.wvc");
    const std::string lossy = wvunpack("h.wv");
    ASSERT_FALSE(lossy == lossless) << "the fixture should be lossy without its correction file";

    struct Case {
        const char* name;
        std::string correction;  // the bytes of h.wvc; none: no such file
        bool exists;
        int kind;
        const wchar_t* notice;
    };
    const std::string wvc = ReadAll(dir / "aside.wvc");
    const Case cases[] = {
        {"with its correction file", wvc, true, kCompressionLossless, L""},
        {"alone", "", false, kCompressionLossy, L"the correction file h.wvc is missing; the result is lossy"},
        {"with an empty one", "", true, kCompressionLossy,
         L"the correction file h.wvc cannot be read; the result is lossy"},
        {"with one cut inside its first block", wvc.substr(0, 1000), true, kCompressionLossy,
         L"the correction file h.wvc cannot be read; the result is lossy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "h.wvc");
        if (c.exists) WriteAll(dir / "h.wvc", c.correction);
        const KoDecoderPtr d = OpenWv(dir / "h.wv");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->GetOutputFormat().bitsPerSample, 32);
        EXPECT_EQ(d->GetOutputFormat().validBitsPerSample, 32);
        EXPECT_FALSE(IsFloatFormat(d->GetOutputFormat()));
        EXPECT_EQ(d->GetCompressionKind(), c.kind);
        EXPECT_TRUE(DecodeAllBytes(*d) == (c.kind == kCompressionLossless ? lossless : lossy));
        EXPECT_EQ(d->GetDamage().notice, c.notice);
        EXPECT_EQ(d->GetDamage().skipped, 0);
    }

    // GStreamer's file of a 16-bit source, with an ID3v1 tag after its blocks.
    if (!testsupport::HaveProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is missing";
    ASSERT_TRUE(codectest::MakeGStreamerWavPack((dir / "x.wav"), (dir / "g.wv"), "Tone"));
    ASSERT_EQ(ReadAll(dir / "g.wv").rfind("TAGTone", std::string::npos), fs::file_size(dir / "g.wv") - 128);
    const KoDecoderPtr g = OpenWv(dir / "g.wv");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->GetOutputFormat().bitsPerSample, 32);
    EXPECT_EQ(g->GetTotalFrames(), 40000);
    const std::string decoded = DecodeAllBytes(*g);
    EXPECT_TRUE(decoded == wvunpack("g.wv"));
    // The 16-bit source in the top half of each sample.
    const std::string raw = ReadAll(dir / "x.raw");
    ASSERT_EQ(decoded.size(), raw.size() * 2);
    bool top = true;
    for (size_t i = 0; i < raw.size() / 2 && top; ++i)
        top = decoded.compare(i * 4, 4, std::string(2, '\0') + raw.substr(i * 2, 2)) == 0;
    EXPECT_TRUE(top);
    EXPECT_EQ(g->GetDamage().skipped, 0);
}

// A damaged block of the correction file, the first (which the open reads) or a later one: its
// block decodes lossy, as wvunpack gives it, and is said once, at its own place.
TEST(WvDecoder, DamagedCorrectionBlocksAreSaidAtTheirPlace) {
    testsupport::ScratchDir dir;
    ASSERT_TRUE(codectest::MakeChannelTones(dir / "x.wav", dir / "x.raw", 44100, 2, 16, 40000));
    ASSERT_EQ(testsupport::Run({"wavpack", "-q", "-y", "-b3", "-c", (dir / "x.wav").string(), "-o",
                                (dir / "h.wv").string()})
                  .exitCode,
              0);
    const std::string wvc = ReadAll(dir / "h.wvc");
    // The correction file's blocks: 11025 samples each at this rate.
    std::vector<size_t> blocks;
    for (size_t at = wvc.find("wvpk"); at != std::string::npos; at = wvc.find("wvpk", at + 1))
        blocks.push_back(at);
    ASSERT_GE(blocks.size(), 3u);
    for (const size_t k : {size_t{0}, size_t{1}, size_t{2}}) {
        SCOPED_TRACE(k);
        std::string damaged = wvc;
        damaged[(blocks[k] + blocks[k + 1]) / 2] ^= 0x5A;
        WriteAll(dir / "h.wvc", damaged);
        const std::string reference =
            testsupport::Run({"wvunpack", "-q", "-y", "-r", (dir / "h.wv").string(), "-o", "-"}).out;
        // Reads of several sizes: the library meets the damage in the open, or where the read
        // starts the block, or mid-read.
        for (const int32_t frames : {4096, 11025, 30000}) {
            const KoDecoderPtr d = OpenWv(dir / "h.wv");
            ASSERT_TRUE(d);
            EXPECT_TRUE(DecodeAllBytes(*d, frames) == reference) << frames;
            EXPECT_EQ(d->GetDamage().skipped, 1) << frames;
            EXPECT_EQ(d->GetDamage().firstSkipped,
                      L"a damaged block of the correction file at 0:00." +
                          std::wstring(k == 0   ? L"000"
                                       : k == 1 ? L"250"
                                                : L"500") +
                          L": 11025 samples decoded without their correction (lossy)")
                << frames;
            EXPECT_EQ(d->GetDamage().notice, L"");
        }
        EXPECT_FALSE(reference == ReadAll(dir / "x.raw"));
    }
}

TEST(WvDecoder, SeeksAreExactDamageIsCountedAndACutFileEndsWhereItEnds) {
    testsupport::ScratchDir dir;
    constexpr int64_t kFrames = 200000;
    ASSERT_TRUE(codectest::MakeChannelTones(dir / "x.wav", dir / "x.raw", 44100, 2, 16, kFrames));
    ASSERT_EQ(
        testsupport::Run({"wavpack", "-q", "-y", (dir / "x.wav").string(), "-o", (dir / "x.wv").string()})
            .exitCode,
        0);
    const std::string raw = ReadAll(dir / "x.raw"), wv = ReadAll(dir / "x.wv");

    const auto d = std::dynamic_pointer_cast<KoDecoderBase>(OpenWv(dir / "x.wv"));
    ASSERT_TRUE(d);
    std::mt19937 random(7);
    for (int i = 0; i < 12; ++i) {
        const int64_t target = std::uniform_int_distribution<int64_t>(0, kFrames - 1000)(random);
        ASSERT_EQ(d->SeekSample(target), KO_OK);
        const KoSoundDataPtr b = d->Read(1000);
        ASSERT_TRUE(b->valid);
        std::string got;
        codectest::AppendBlockBytes(got, *b, 2, 2);
        EXPECT_TRUE(got == raw.substr(size_t(target) * 4, 4000)) << target;
    }

    std::string flipped = wv;
    flipped[wv.size() / 2] ^= 0x5A;
    WriteAll(dir / "flipped.wv", flipped);
    KoDecoderPtr damaged = OpenWv(dir / "flipped.wv");
    ASSERT_TRUE(damaged);
    const std::string decoded = DecodeAllBytes(*damaged);
    EXPECT_EQ(decoded.size(), raw.size());
    EXPECT_GE(damaged->GetDamage().skipped, 1);
    // The note names the block's place and length, and what differs from the source in
    // the output is silence, within a span of that length.
    const std::wstring note = damaged->GetDamage().firstSkipped;
    long long count = -1;
    ASSERT_EQ(
        std::swscanf(note.c_str(), L"a damaged block (check sum) at 0:0%*d.%*d: %lld samples lost", &count),
        1)
        << WideToUtf8(note);
    int64_t first = -1, last = -1;
    bool silent = true;
    for (size_t i = 0; i + 4 <= decoded.size(); i += 4)
        if (decoded.compare(i, 4, raw, i, 4) != 0) {
            if (first < 0) first = int64_t(i / 4);
            last = int64_t(i / 4);
            silent = silent && decoded.compare(i, 4, std::string(4, '\0')) == 0;
        }
    EXPECT_TRUE(silent);
    EXPECT_GE(first, 0);
    EXPECT_LE(last - first + 1, count);
    EXPECT_GT(last - first + 1, count / 2);

    // A damaged first or last block, which the library passes over: silence in its place at
    // the full length, and seeks land where a read from the start does, in the silence too.
    for (const size_t block : {size_t{0}, wv.rfind("wvpk")}) {
        SCOPED_TRACE(block);
        std::string edge = wv;
        const auto size = uint8_t(wv[block + 4]) | uint8_t(wv[block + 5]) << 8 | uint8_t(wv[block + 6]) << 16;
        edge[block + 8 + size / 2] ^= 0x5A;
        WriteAll(dir / "edge.wv", edge);
        const auto e = std::dynamic_pointer_cast<KoDecoderBase>(OpenWv(dir / "edge.wv"));
        ASSERT_TRUE(e);
        const std::string whole = DecodeAllBytes(*e);
        ASSERT_EQ(whole.size(), raw.size());
        EXPECT_EQ(e->GetDamage().skipped, 1);
        EXPECT_FALSE(whole == raw);
        // Seeks after the whole file was read, as playback seeks, and ranges of a fresh reader,
        // as a cue track or the check of a written file starts.
        const auto expectFrom = [&whole](KoDecoderBase& d, int64_t at) {
            const KoSoundDataPtr b = d.Read(1000);
            ASSERT_TRUE(b->valid);
            std::string got;
            codectest::AppendBlockBytes(got, *b, 2, 2);
            EXPECT_TRUE(got == whole.substr(size_t(at) * 4, 4000)) << at;
        };
        for (const float fraction : {0.995f, 0.0005f, 0.8f, 0.0f, 0.15f}) {
            ASSERT_EQ(e->SeekFraction(fraction), KO_OK) << fraction;
            expectFrom(*e, e->GetPosition());
        }
        for (const int64_t target : {kFrames - 1000, int64_t{100}, kFrames - 40000, int64_t{30000}}) {
            const auto d = std::dynamic_pointer_cast<KoDecoderBase>(OpenWv(dir / "edge.wv"));
            ASSERT_TRUE(d);
            ASSERT_EQ(d->SetRange(double(target) / 44100, 0), KO_OK);
            expectFrom(*d, target);
            // Silence read from a damaged block is counted as such.
            if (whole.compare(size_t(target) * 4, 4000, std::string(4000, '\0')) == 0) {
                EXPECT_EQ(d->GetDamage().skipped, 1) << target;
            }
        }
    }

    // A first block that counts more samples than the file holds: the stream ends where the
    // file does, and says so; a count no file of its size could hold is refused.
    std::string longer = wv;
    longer[13] = char(uint8_t(longer[13]) + 1);  // 256 samples more
    WriteAll(dir / "longer.wv", longer);
    KoDecoderPtr stated = OpenWv(dir / "longer.wv");
    ASSERT_TRUE(stated);
    EXPECT_EQ(stated->GetTotalFrames(), kFrames + 256);
    // (libwavpack hands out the last block whole only when the count ends with it.)
    bool failed = false;
    EXPECT_GE(codectest::DecodeAnyFloat(*stated, &failed).size(), size_t(kFrames - 22050) * 2);
    EXPECT_FALSE(failed);
    EXPECT_EQ(stated->GetDamage().cutEnd.rfind(L"the file ends at 0:04.", 0), 0u)
        << WideToUtf8(stated->GetDamage().cutEnd);
    std::string huge = wv;
    huge[11] = 0x10;
    WriteAll(dir / "huge.wv", huge);
    EXPECT_FALSE(OpenWv(dir / "huge.wv"));

    WriteAll(dir / "cut.wv", wv.substr(0, wv.size() / 2));
    KoDecoderPtr cut = OpenWv(dir / "cut.wv");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->GetTotalFrames(), kFrames);
    // Cut in half: what it holds, as wvunpack writes it, and where it ends.
    const std::string held = DecodeAllBytes(*cut);
    EXPECT_TRUE(held ==
                testsupport::Run({"wvunpack", "-q", "-y", "--raw", (dir / "cut.wv").string(), "-o", "-"}).out)
        << held.size();
    EXPECT_LT(held.size(), size_t(kFrames) * 4);
    EXPECT_EQ(cut->GetDamage().fatal, L"");
    const std::wstring where = cut->GetDamage().cutEnd;
    EXPECT_EQ(where.rfind(L"the file ends at 0:0", 0), 0u) << WideToUtf8(where);
    EXPECT_NE(where.find(L" short of its length of 0:04.535"), std::wstring::npos) << WideToUtf8(where);
}

// Files joined end to end (cat a.wv b.wv), with their correction files joined alike: each part
// reads as the file it was, one after the other, as wvunpack decodes each alone; a part at
// another rate or of other channels is converted to the first part's format and counts at its
// rate. No note, the whole length listed, and seeks land where a read from the start does. A
// join whose last part is cut ends where the file does, as a file cut alone.
TEST(WvDecoder, FilesJoinedEndToEndReadWhole) {
    RegisterFormatConversion();
    testsupport::ScratchDir dir;
    // A part: `frames` frames at `rate` of `channels`, packed with wavpack's `options`; its
    // samples as wvunpack decodes it alone.
    const auto part = [&dir](const std::string& name, int rate, int channels, int64_t frames,
                             std::vector<std::string> options) {
        const fs::path wav = dir / (name + ".wav"), wv = dir / (name + ".wv");
        // Noise for the longer parts, so that a join of two is larger than the reader walks whole.
        if (frames > 200000)
            EXPECT_EQ(testsupport::Run({"sox", "-R", "-n", "-r", std::to_string(rate), "-c",
                                        std::to_string(channels), "-b", "16", wav.string(), "synth",
                                        std::to_string(frames) + "s", "whitenoise", "vol", "0.5"})
                          .exitCode,
                      0);
        else
            EXPECT_TRUE(codectest::MakeChannelTones(wav, {}, rate, channels, 16, frames));
        std::vector<std::string> argv{"wavpack", "-q", "-y"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {wav.string(), "-o", wv.string()});
        EXPECT_EQ(testsupport::Run(argv).exitCode, 0);
        return testsupport::Run({"wvunpack", "-q", "-r", wv.string(), "-o", "-"}).out;
    };
    const std::string a = part("a", 44100, 2, 44100, {});
    const std::string b = part("b", 44100, 2, 88200, {});
    const std::string fast = part("fast", 48000, 2, 48000, {"-f"});
    const std::string mono = part("mono", 44100, 1, 22050, {});
    const std::string ha = part("ha", 44100, 2, 30000, {"-b3", "-c"});
    const std::string hb = part("hb", 44100, 2, 50000, {"-b3", "-c"});
    const std::string noise = part("noise", 44100, 2, 308700, {});
    const std::string longer = part("longer", 44100, 2, 352800, {});
    ASSERT_EQ(a.size(), 44100u * 4);
    const auto join = [&dir](const std::string& name, const std::vector<std::string>& parts,
                             const char* extension) {
        std::string bytes;
        for (const auto& p : parts) bytes += ReadAll(dir / (p + extension));
        WriteAll(dir / (name + extension), bytes);
    };
    const struct {
        const char* name;
        std::vector<std::string> parts;
        int64_t frames;
        std::string exact;  // what the whole read gives, where it is known to the sample
        // How far a seek's samples may lie from the read from the start: the rate conversion,
        // begun afresh a little before the place, rounds a sample now and then the other way.
        int tolerance = 0;
    } cases[] = {
        {"ab", {"a", "b"}, 132300, a + b},
        {"aa", {"a", "a"}, 88200, a + a},
        {"a-fast", {"a", "fast"}, 88200, "", 1},
        {"a-mono-b", {"a", "mono", "b"}, 154350, ""},
        {"hybrid", {"ha", "hb"}, 80000, ha + hb},
        // Joins of more than a megabyte, the second part as long as the first, and longer.
        {"noise-twice", {"noise", "noise"}, int64_t(noise.size() / 2), noise + noise},
        {"noise-longer", {"noise", "longer"}, int64_t((noise.size() + longer.size()) / 4), noise + longer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        join(c.name, c.parts, ".wv");
        if (std::string(c.name) == "hybrid") join(c.name, c.parts, ".wvc");
        if (std::string(c.name).rfind("noise", 0) == 0) {
            EXPECT_GT(fs::file_size(dir / (std::string(c.name) + ".wv")), uintmax_t{1} << 20);
        }
        const auto d = std::dynamic_pointer_cast<KoDecoderBase>(OpenWv(dir / (std::string(c.name) + ".wv")));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->GetTotalFrames(), c.frames);
        EXPECT_EQ(d->GetOutputFormat().samplesPerSec, 44100u);
        EXPECT_EQ(d->GetOutputFormat().channels, 2);
        const std::string whole = DecodeAllBytes(*d);
        ASSERT_EQ(whole.size(), size_t(c.frames) * 4);
        EXPECT_EQ(d->GetDamage().skipped, 0) << WideToUtf8(d->GetDamage().firstSkipped);
        EXPECT_EQ(d->GetDamage().notice, L"");
        if (!c.exact.empty()) {
            EXPECT_TRUE(whole == c.exact) << "the parts are not what wvunpack decodes";
        }
        // The first part as it was wherever the second is converted.
        EXPECT_TRUE(whole.compare(0, a.size(), a) == 0 || c.exact.size() > 0);
        // Seeks after the whole file was read, as playback seeks, and ranges of a fresh reader,
        // as a cue track or the check of a written file starts.
        const int tolerance = c.tolerance;
        const auto expectFrom = [&whole, tolerance](KoDecoderBase& reader, int64_t at) {
            const KoSoundDataPtr block = reader.Read(1000);
            ASSERT_TRUE(block->valid);
            std::string got;
            codectest::AppendBlockBytes(got, *block, 2, 2);
            ASSERT_EQ(got.size(), 4000u);
            int worst = 0;
            for (size_t i = 0; i + 2 <= got.size(); i += 2) {
                const int x = int16_t(uint8_t(got[i]) | uint8_t(got[i + 1]) << 8);
                const size_t j = size_t(at) * 4 + i;
                worst =
                    std::max(worst, std::abs(x - int16_t(uint8_t(whole[j]) | uint8_t(whole[j + 1]) << 8)));
            }
            EXPECT_LE(worst, tolerance) << at;
        };
        for (const float fraction : {0.95f, 0.1f, 0.5f, 0.0f, 0.7f}) {
            ASSERT_EQ(d->SeekFraction(fraction), KO_OK) << fraction;
            expectFrom(*d, d->GetPosition());
        }
        std::mt19937 random(11);
        for (int i = 0; i < 6; ++i) {
            const int64_t target = std::uniform_int_distribution<int64_t>(1, c.frames - 1000)(random);
            const auto fresh =
                std::dynamic_pointer_cast<KoDecoderBase>(OpenWv(dir / (std::string(c.name) + ".wv")));
            ASSERT_TRUE(fresh);
            ASSERT_EQ(fresh->SetRange(double(target) / 44100, 0), KO_OK);
            expectFrom(*fresh, target);
        }
    }

    // Without the correction file the hybrid parts are read lossy, and it is said.
    fs::remove(dir / "hybrid.wvc");
    KoDecoderPtr lossy = OpenWv(dir / "hybrid.wv");
    ASSERT_TRUE(lossy);
    EXPECT_EQ(DecodeAllBytes(*lossy).size(), 80000u * 4);
    EXPECT_EQ(lossy->GetDamage().notice, L"the correction file hybrid.wvc is missing; the result is lossy");

    // The last part cut in half: the stream ends where the file does, after the first part.
    const std::string ab = ReadAll(dir / "ab.wv");
    WriteAll(dir / "cut.wv", ab.substr(0, ab.size() - ReadAll(dir / "b.wv").size() / 2));
    KoDecoderPtr cut = OpenWv(dir / "cut.wv");
    ASSERT_TRUE(cut);
    bool failed = false;
    const size_t read = codectest::DecodeAnyFloat(*cut, &failed).size() / 2;
    EXPECT_FALSE(failed);
    EXPECT_GE(read, 44100u);
    EXPECT_LT(read, 132300u);
    EXPECT_EQ(cut->GetDamage().cutEnd.rfind(L"the file ends at 0:0", 0), 0u)
        << WideToUtf8(cut->GetDamage().cutEnd);
    EXPECT_NE(cut->GetDamage().cutEnd.find(L" short of its length of 0:03.000"), std::wstring::npos)
        << WideToUtf8(cut->GetDamage().cutEnd);
}

// A header after the file's blocks that starts a file of its own ("wvpk", the first block of
// its samples, sample 0) but states fewer bytes than a header holds: no part begins there and
// no block is checked there (libwavpack's check reads a whole header of 32 bytes, which such a
// block, one byte long, does not hold); the file reads as it was. (Its bytes make the fuzz seed
// wv_decoder_fuzz/short_header.bin, after the target's leading byte.)
TEST(WvDecoder, AHeaderStatingLessThanAHeaderBeginsNoPart) {
    testsupport::ScratchDir dir;
    constexpr int64_t kFrames = 1600;
    ASSERT_TRUE(codectest::MakeChannelTones(dir / "x.wav", dir / "x.raw", 44100, 2, 16, kFrames));
    ASSERT_EQ(
        testsupport::Run({"wavpack", "-q", "-y", (dir / "x.wav").string(), "-o", (dir / "x.wv").string()})
            .exitCode,
        0);
    const std::string raw = ReadAll(dir / "x.raw"), wv = ReadAll(dir / "x.wv");
    for (const uint32_t stated : {0u, 1u, 16u, 23u}) {
        SCOPED_TRACE(stated);
        // The first block's header with the stated size changed: version, sample count, index 0,
        // its samples and flags (the first block of its samples among them), a check sum of 0.
        std::string header = wv.substr(0, 32);
        for (int i = 0; i < 4; ++i) header[4 + i] = char(stated >> (8 * i));
        header[24 + 1] = char(header[24 + 1] | 0x08);
        header.replace(28, 4, 4, '\0');
        WriteAll(dir / "short.wv", wv + header);
        const auto d = std::dynamic_pointer_cast<KoDecoderBase>(OpenWv(dir / "short.wv"));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->GetTotalFrames(), kFrames);
        EXPECT_TRUE(DecodeAllBytes(*d) == raw);
        EXPECT_EQ(d->GetDamage().fatal, L"");
    }
}

// Interleaved PCM bytes as a source of blocks of the format.
KoSampleSource BytesSource(const std::string& bytes, const WAVEFORMATEXTENSIBLE& format) {
    auto at = std::make_shared<size_t>(0);
    return [bytes, format, at](int32_t frames) {
        const size_t n = std::min(bytes.size() - *at, size_t(std::max(frames, 0)) * format.blockAlign);
        KoSoundDataPtr block = CreateSampleBufferForFormat(frames, format);
        PcmArray data(new uint8_t[std::max<size_t>(n, 1)]);
        std::memcpy(data.get(), bytes.data() + *at, n);
        *at += n;
        return DeinterleaveBuffer(data, n, block, format);
    };
}

// The encoder's own command line through the bridge: lossless at every width the
// format offers, with 1 to 8 channels, verified by wvunpack and decoded to the source.
TEST(WvEncoder, LosslessThroughTheBridgeAtEveryWidth) {
    const std::string wavpack = platform::FindProgramOnPath("wavpack");
    ASSERT_FALSE(wavpack.empty());
    struct Case {
        int bits, channels;
        uint32_t mode;
    };
    for (const Case& c : {Case{8, 1, 0x822}, Case{16, 2, 0x802}, Case{24, 2, 0x842}, Case{24, 5, 0xC22},
                          Case{16, 8, 0x3882}, Case{24, 7, 0x6882}}) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
        testsupport::ScratchDir dir;
        constexpr int64_t kFrames = 20001;
        ASSERT_TRUE(
            codectest::MakeChannelTones(dir / "x.wav", dir / "x.raw", 44100, c.channels, c.bits, kFrames));
        const WAVEFORMATEXTENSIBLE format =
            MakeWaveFormat(44100, uint16_t(c.channels), uint16_t(c.bits), true);
        const KoProviderFormat record{kCodecWavPack, format, SerializeWvSettings({c.mode, 0})};
        std::wstring program, arguments;
        bool extensible = false;
        ASSERT_EQ(WvEncoder(record).GetCommandLine(program, arguments, extensible), KO_OK);
        KoCmdlineEncoder bridge(Utf8ToWide(wavpack), arguments, extensible);
        ASSERT_TRUE(bridge.SetOutputFormat(format));
        bridge.SetSource(BytesSource(ReadAll(dir / "x.raw"), format));
        bridge.SetTotalFrames(kFrames);
        ASSERT_EQ(bridge.Open(Wide(dir / "out.wv")), KO_OK);
        KoSoundDataPtr b;
        while ((b = bridge.Read(4096))->valid && b->frameCount > 0) {
        }
        ASSERT_TRUE(b->valid) << WideToUtf8(bridge.GetFailureText());
        const auto verify = testsupport::Run({"wvunpack", "-q", "-v", "-m", (dir / "out.wv").string()});
        EXPECT_EQ(verify.exitCode, 0) << verify.out;
        const KoDecoderPtr d = OpenWv(dir / "out.wv");
        ASSERT_TRUE(d);
        EXPECT_TRUE(DecodeAllBytes(*d) == ReadAll(dir / "x.raw"));
        EXPECT_EQ(bool(d->GetSettings()->settings[1] & 0x08),
                  bool(c.mode & kWvModeMd5));  // MD5 stored or not
    }
}

}  // namespace
