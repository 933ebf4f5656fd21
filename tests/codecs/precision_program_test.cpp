// Full precision through the program (its own registration, its encoding manager): a
// 24-bit 96 kHz source converted into every lossless output at 24 bits, and a float WAV
// into a float WAV, decode with ffmpeg to the very samples of the source; a 24-bit source
// in a 16-bit record is rounded to the nearest step, never floored; the sample-rate
// converter keeps a 24-bit output clean (THD+N of a 10 kHz tone from 44.1 to 48 kHz);
// sources in speaker layouts other than a count's usual one keep every channel in its
// place and name the same speakers in the output; and a hybrid WavPack file read with its
// correction file gives back the original, 32-bit WavPack files (GStreamer's) included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/program_services.h"
#include "tests/engine/signal_measure.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A WAV file made by sox (no dither) with the given sample options, or an empty path.
fs::path Sox(const fs::path& wav, int rate, const std::vector<std::string>& sampleFormat,
             const std::vector<std::string>& effect) {
    std::vector<std::string> args = {"sox", "-V1", "-D", "-n", "-r", std::to_string(rate), "-c", "2"};
    args.insert(args.end(), sampleFormat.begin(), sampleFormat.end());
    args.push_back(wav.string());
    args.insert(args.end(), effect.begin(), effect.end());
    return testsupport::Run(args).exitCode == 0 ? wav : fs::path();
}

// Signed 24-bit little-endian samples (ffmpeg's s24le) as integers.
std::vector<int32_t> Samples24(const std::string& raw) {
    std::vector<int32_t> out(raw.size() / 3);
    const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
    for (size_t i = 0; i < out.size(); ++i, p += 3)
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
    return out;
}

struct Output {
    const char* key;     // the format key and extension
    uint16_t container;  // of the record: 24, or 32 for the 24-in-32 form
    bool headerless;     // the file holds the samples alone
};

const Output kOutputs[] = {
    {"flac", 24, false}, {"wv", 24, false},  {"tta", 24, false},
    {"ape", 32, false},  {"wav", 24, false}, {"raw", 24, true},
};

class Precision : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveProgram("sox") || !testsupport::HaveProgram("ffmpeg"))
            GTEST_SKIP() << "sox or ffmpeg is missing";
    }

    // The stored choice for `key` in `format`, with that format's default settings.
    KoProviderFormatPtr Record(const std::wstring& key, const WAVEFORMATEXTENSIBLE& format) {
        auto record = std::make_shared<KoProviderFormat>();
        record->format = format;
        const KoProviderPtr provider = program_.Providers()->FindEncoderProvider(key);
        EXPECT_TRUE(provider);
        if (provider) {
            EXPECT_EQ(provider->MakeDefaultSettings(record), KO_OK) << WideToUtf8(key);
        }
        return record;
    }

    // Converts `source` as the program does; the output file, or an empty path.
    // The log's warnings go to `warnings` when it is given; else there must be none.
    fs::path Convert(const fs::path& source, const std::wstring& key, const KoProviderFormatPtr& record,
                     const std::string& folder, std::vector<std::wstring>* warnings = nullptr) {
        const PlaylistItemPtr item = program_.AddedItem(Utf8ToWide(source.string()));
        EXPECT_TRUE(item);
        if (!item) return {};
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / folder, key, &log, record);
        EXPECT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        for (const auto& line : log) {
            if (line.find(L"Warning") == std::wstring::npos) continue;
            if (warnings)
                warnings->push_back(line);
            else
                ADD_FAILURE() << WideToUtf8(line);
        }
        return outcome.ok ? fs::path(WideToUtf8(outcome.outputPath)) : fs::path();
    }

    testsupport::ScratchDir dir_;
    codectest::ProgramServices program_;
};

TEST_F(Precision, TwentyFourBitSourceKeepsEverySampleInEveryLosslessOutput) {
    // Noise near full scale: every bit of every sample is in use.
    const fs::path source =
        Sox(dir_ / "hires.wav", 96000, {"-b", "24"}, {"synth", "0.25", "whitenoise", "vol", "0.9"});
    ASSERT_FALSE(source.empty());
    const std::string want = codectest::FfmpegDecode(source, 24);
    ASSERT_EQ(want.size(), 24000u * 2 * 3);
    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.key);
        WAVEFORMATEXTENSIBLE format = MakeWaveFormat(96000, 2, 24, true);
        if (o.container == 32) {
            format.bitsPerSample = 32;
            format.blockAlign = 8;
            format.avgBytesPerSec = 8 * 96000;
        }
        const std::wstring key = Utf8ToWide(o.key);
        const fs::path out = Convert(source, key, Record(key, format), o.key);
        ASSERT_FALSE(out.empty());
        const std::string got = o.headerless ? testsupport::ReadAll(out) : codectest::FfmpegDecode(out, 24);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the output differs from the source";
    }
}

TEST_F(Precision, FloatWavKeepsEverySample) {
    const fs::path source = Sox(dir_ / "float.wav", 48000, {"-e", "floating-point", "-b", "32"},
                                {"synth", "0.25", "whitenoise", "vol", "0.9"});
    ASSERT_FALSE(source.empty());
    const std::string want = codectest::FfmpegDecode(source, 32);
    ASSERT_EQ(want.size(), 12000u * 2 * 4);
    const fs::path out =
        Convert(source, L"wav", Record(L"wav", MakeWaveFormat(48000, 2, 32, false)), "float");
    ASSERT_FALSE(out.empty());
    const std::string got = codectest::FfmpegDecode(out, 32);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the output differs from the source";
}

// Into a 16-bit record each sample is the nearest 16-bit step (halves away from zero),
// clipped at the top: never the source with its low byte dropped.
TEST_F(Precision, TwentyFourBitSourceIsRoundedIntoSixteenBits) {
    const fs::path source =
        Sox(dir_ / "hires.wav", 44100, {"-b", "24"}, {"synth", "0.25", "whitenoise", "vol", "0.9"});
    ASSERT_FALSE(source.empty());
    const std::vector<int32_t> in = Samples24(codectest::FfmpegDecode(source, 24));
    const fs::path out = Convert(source, L"flac", Record(L"flac", MakeWaveFormat(44100, 2, 16, true)), "cd");
    ASSERT_FALSE(out.empty());
    const std::string raw = codectest::FfmpegDecode(out, 16);
    ASSERT_EQ(raw.size(), in.size() * 2);
    int64_t floored = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        int16_t got;
        std::memcpy(&got, raw.data() + 2 * i, 2);
        const int32_t half = 128;
        const int32_t nearest = in[i] >= 0 ? (in[i] + half) >> 8 : -((half - in[i]) >> 8);
        ASSERT_EQ(got, std::clamp(nearest, -32768, 32767)) << "sample " << i << " of " << in[i];
        floored += (in[i] >> 8) != got;
    }
    EXPECT_GT(floored, int64_t(in.size() / 3)) << "the noise should hold many samples a floor gets wrong";
}

TEST_F(Precision, ResamplingIntoTwentyFourBitsIsClean) {
    const fs::path source =
        Sox(dir_ / "tone.wav", 44100, {"-b", "24"}, {"synth", "0.5", "sine", "10000", "vol", "0.5"});
    ASSERT_FALSE(source.empty());
    const fs::path out = Convert(source, L"wav", Record(L"wav", MakeWaveFormat(48000, 2, 24, true)), "48k");
    ASSERT_FALSE(out.empty());
    const std::vector<int32_t> samples = Samples24(codectest::FfmpegDecode(out, 24));
    ASSERT_EQ(samples.size(), 24000u * 2);
    for (int channel = 0; channel < 2; ++channel) {
        std::vector<float> y;
        for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += 2)
            y.push_back(static_cast<float>(std::ldexp(samples[i], -23)));
        // Away from the start and the end, where the stream begins and stops.
        const signalmeasure::ToneFit fit = signalmeasure::FitTone(y, 10000, 48000, 4800, y.size() - 4800);
        EXPECT_NEAR(fit.amplitude, 0.5, 0.01);
        const double thdn = signalmeasure::Db(fit.residual / (fit.amplitude * fit.amplitude / 2));
        EXPECT_LE(thdn, -120.0) << "channel " << channel;
        std::cout << "THD+N, channel " << channel << ": " << thdn << " dB\n";
    }
}

// What ffprobe calls the layout of a file's first audio stream ("quad", "7.1(wide)").
std::string ProbedLayout(const fs::path& file) {
    std::string out = testsupport::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "stream=channel_layout", "-of", "csv=p=0", file.string()})
                          .out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The speakers wvunpack names for a WavPack file ("FL,FR,LFE"), from its summary line
// "channels:          3 (FL,FR,LFE)".
std::string WvunpackSpeakers(const fs::path& file) {
    const std::string summary = testsupport::Run({"wvunpack", "-q", "-s", file.string()}).out;
    const size_t line = summary.find("channels:");
    const size_t open = summary.find('(', line);
    const size_t close = summary.find(')', open);
    if (line == std::string::npos || open == std::string::npos || close == std::string::npos) return {};
    return summary.substr(open + 1, close - open - 1);
}

// Each source is made by ffmpeg as a 16-bit WAV in the layout, every channel its own tone,
// and packed by the format's own tool (wavpack, flac; ffmpeg for TTA, which has no other).
// It is converted into a record of the same channel count: the output holds the samples that
// wvunpack or ffmpeg decodes the source to, channel by channel, and names the source's
// speakers (the WAV header's mask, what ffprobe reads back, wvunpack's listing of a WavPack
// output, the program's reading of its own raw format).
TEST_F(Precision, SpeakerLayoutsKeepEveryChannelInPlaceAndAreNamedInTheOutput) {
    if (!testsupport::HaveProgram("wavpack") || !testsupport::HaveProgram("wvunpack") ||
        !testsupport::HaveProgram("flac"))
        GTEST_SKIP() << "wavpack or flac is missing";
    struct Case {
        const char* layout;  // FFmpeg's name
        int channels;
        uint32_t mask;
        std::string source;  // the format key
        std::string output;
        const char* speakers = "";  // wvunpack's names, for a WavPack output
        bool maskComment = false;   // a FLAC output names its speakers in a comment
    };
    const Case cases[] = {
        {"3.0", 3, 0x7, "wv", "wav"},
        {"quad", 4, 0x33, "wv", "wav"},
        {"7.1(wide)", 8, 0xFF, "wv", "wav"},
        {"quad", 4, 0x33, "tta", "wav"},
        // A layout that flac's own list of masks lacks.
        {"2.1", 3, 0xB, "wav", "flac", "", true},
        // Layouts that flac, FFmpeg and the program read a FLAC stream without the comment in.
        {"stereo", 2, 0x3, "wv", "flac"},
        {"quad", 4, 0x33, "wv", "flac"},
        // flac and FFmpeg read six channels without the comment as 5.1(side).
        {"5.1", 6, 0x3F, "wv", "flac", "", true},
        {"6.1(back)", 7, 0x13F, "flac", "wv", "FL,FR,FC,LFE,BL,BR,BC"},
        {"5.1(side)", 6, 0x60F, "wv", "koraw"},
    };
    for (const Case& c : cases) {
        const std::string name = c.source + "-" + c.layout + "-" + c.output;
        SCOPED_TRACE(name);
        std::string tones;
        for (int ch = 0; ch < c.channels; ++ch)
            tones += (ch ? "|" : "") + std::string("0.4*sin(2*PI*") + std::to_string(300 + 150 * ch) + "*t)";
        const fs::path wav = dir_ / (name + ".wav");
        const fs::path source = c.source == "wav" ? wav : dir_ / (name + "." + c.source);
        ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                    "aevalsrc=" + tones + ":c=" + c.layout + ":s=44100:d=0.25", "-c:a",
                                    "pcm_s16le", wav.string()})
                      .exitCode,
                  0);
        std::vector<std::string> pack;
        if (c.source == "wv") pack = {"wavpack", "-q", wav.string(), "-o", source.string()};
        if (c.source == "flac")
            pack = {"flac", "-s", "--channel-map=none", wav.string(), "-o", source.string()};
        if (c.source == "tta")
            pack = {"ffmpeg", "-nostdin", "-v", "error", "-i", wav.string(), "-c:a", "tta", source.string()};
        if (!pack.empty()) {
            ASSERT_EQ(testsupport::Run(pack).exitCode, 0);
        }
        ASSERT_EQ(ProbedLayout(source), c.layout);
        const std::string want =
            c.source == "wv" ? testsupport::Run({"wvunpack", "-q", "-r", source.string(), "-o", "-"}).out
                             : codectest::FfmpegDecode(source, 16);
        ASSERT_EQ(want.size(), 11025u * c.channels * 2);

        const std::wstring key = Utf8ToWide(c.output);
        const fs::path out =
            Convert(source, key, Record(key, MakeWaveFormat(44100, uint16_t(c.channels), 16, true)), name);
        ASSERT_FALSE(out.empty());
        if (c.output == "koraw") {
            const KoDecoderList read = program_.Providers()->OpenFile(Utf8ToWide(out.string()), nullptr);
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read.front()->GetOutputFormat().channelMask, c.mask);
            EXPECT_TRUE(codectest::DecodeAllBytes(*read.front()) == want)
                << "the channels are not the source's";
            continue;
        }
        const std::string got = c.output == "wv"
                                    ? testsupport::Run({"wvunpack", "-q", "-r", out.string(), "-o", "-"}).out
                                    : codectest::FfmpegDecode(out, 16);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the channels are not the source's";
        EXPECT_EQ(ProbedLayout(out), c.layout);
        if (c.output == "wav") {
            const std::string bytes = testsupport::ReadAll(out);
            ASSERT_GE(bytes.size(), 68u);
            EXPECT_EQ(testsupport::GetLe32(bytes, 16), 40u);
            EXPECT_EQ(testsupport::GetLe32(bytes, 40), c.mask);
        }
        if (c.output == "wv") {
            EXPECT_EQ(WvunpackSpeakers(out), c.speakers);
        }
        if (c.output == "flac") {
            const std::string said =
                testsupport::Run({"metaflac", "--show-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK", out.string()})
                    .out;
            char comment[64];
            std::snprintf(comment, sizeof(comment), "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x%04X\n", c.mask);
            EXPECT_EQ(said, c.maskComment ? comment : "");
        }
    }
}

// An extensible WAV whose samples hold fewer valid bits than their container (as recorders
// and editors write 24 in 32) is read by the program's own reader as the samples of its
// container, bit for bit (ffmpeg takes 24 in 32 for packed 24-bit samples, sox refuses it),
// and a 24-in-32 file converts into a 24-bit FLAC file with every sample and no note.
TEST_F(Precision, ExtensibleWavWithFewerValidBitsReadsAsItsContainer) {
    const struct {
        uint16_t valid, container;
    } cases[] = {{16, 32}, {20, 32}, {24, 32}, {32, 32}, {12, 16}, {20, 24}};
    constexpr uint32_t kFrames = 5880;  // 0.133 s at 44.1 kHz
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.valid) + "-in-" + std::to_string(c.container);
        SCOPED_TRACE(name);
        // Noise in the valid bits, which lie at the top of their container.
        std::string data;
        uint32_t seed = c.valid * 977u + c.container;
        for (uint32_t i = 0; i < kFrames * 2; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t sample = (seed >> (32 - c.valid)) << (c.container - c.valid);
            for (int b = 0; b < c.container / 8; ++b) data += static_cast<char>(sample >> (8 * b) & 0xFF);
        }
        const uint16_t align = static_cast<uint16_t>(2 * c.container / 8);
        const std::string fmt =
            testsupport::Le16(0xFFFE) + testsupport::Le16(2) + testsupport::Le32(44100) +
            testsupport::Le32(44100u * align) + testsupport::Le16(align) + testsupport::Le16(c.container) +
            testsupport::Le16(22) + testsupport::Le16(c.valid) + testsupport::Le32(0x3) +
            testsupport::Bytes({1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
        const std::string body = "WAVEfmt " + testsupport::Le32(40) + fmt + "data" +
                                 testsupport::Le32(static_cast<uint32_t>(data.size())) + data;
        const fs::path source = dir_ / (name + ".wav");
        testsupport::WriteAll(source, "RIFF" + testsupport::Le32(static_cast<uint32_t>(body.size())) + body);

        const KoDecoderList decoders = program_.Providers()->OpenFile(Utf8ToWide(source.string()), nullptr);
        ASSERT_EQ(decoders.size(), 1u);
        // The program's own readers of PCM (ACM's takes 16-bit containers first), never FFmpeg.
        EXPECT_NE(decoders.front()->GetShortName(), L"ffmpeg");
        const WAVEFORMATEXTENSIBLE format = decoders.front()->GetOutputFormat();
        EXPECT_EQ(format.bitsPerSample, c.container);
        EXPECT_EQ(format.validBitsPerSample, c.container);
        EXPECT_EQ(decoders.front()->GetTotalFrames(), kFrames);
        EXPECT_TRUE(codectest::DecodeAllBytes(*decoders.front()) == data) << "the samples differ";
        if (c.valid != 24 || c.container != 32) continue;
        const fs::path out =
            Convert(source, L"flac", Record(L"flac", MakeWaveFormat(44100, 2, 24, true)), name);
        ASSERT_FALSE(out.empty());
        std::string want;
        for (size_t i = 0; i < data.size(); i += 4) want += data.substr(i + 1, 3);
        EXPECT_TRUE(codectest::FfmpegDecode(out, 24) == want) << "the output differs from the source";
    }
}

// Two WavPack files joined end to end (cat a.wv b.wv, 1 s and 2 s) convert whole, with no note:
// the output holds what wvunpack decodes each of them to, one after the other.
TEST_F(Precision, JoinedWavPackFilesConvertWhole) {
    if (!testsupport::HaveProgram("wavpack") || !testsupport::HaveProgram("wvunpack"))
        GTEST_SKIP() << "wavpack is missing";
    std::string joined, want;
    for (const auto& [name, seconds] : {std::pair{"first", "1"}, std::pair{"second", "2"}}) {
        const fs::path wav = Sox(dir_ / (std::string(name) + ".wav"), 44100, {"-b", "16"},
                                 {"synth", seconds, "whitenoise", "vol", "0.5"});
        ASSERT_FALSE(wav.empty());
        const fs::path wv = dir_ / (std::string(name) + ".wv");
        ASSERT_EQ(testsupport::Run({"wavpack", "-q", "-y", wav.string(), "-o", wv.string()}).exitCode, 0);
        joined += testsupport::ReadAll(wv);
        want += testsupport::Run({"wvunpack", "-q", "-r", wv.string(), "-o", "-"}).out;
    }
    ASSERT_EQ(want.size(), 132300u * 4);
    testsupport::WriteAll(dir_ / "joined.wv", joined);
    const fs::path out =
        Convert(dir_ / "joined.wv", L"wav", Record(L"wav", MakeWaveFormat(44100, 2, 16, true)), "joined");
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(codectest::FfmpegDecode(out, 16) == want) << "the output is not both files whole";
}

// A hybrid WavPack file (3 bits a sample) with its correction file beside it is read with
// the correction: the WAV output is the original; without the correction file the same
// file is read lossy, as wvunpack reads it, and the log says so.
TEST_F(Precision, HybridWavPackWithItsCorrectionFileGivesBackTheOriginal) {
    if (!testsupport::HaveProgram("wavpack") || !testsupport::HaveProgram("wvunpack"))
        GTEST_SKIP() << "wavpack is missing";
    const fs::path original =
        Sox(dir_ / "original.wav", 44100, {"-b", "16"}, {"synth", "0.5", "whitenoise", "vol", "0.9"});
    ASSERT_FALSE(original.empty());
    const fs::path hybrid = dir_ / "hybrid.wv";
    ASSERT_EQ(
        testsupport::Run({"wavpack", "-q", "-b3", "-c", original.string(), "-o", hybrid.string()}).exitCode,
        0);
    ASSERT_TRUE(fs::exists(dir_ / "hybrid.wvc"));
    const std::string want = codectest::FfmpegDecode(original, 16);
    ASSERT_EQ(want.size(), 22050u * 2 * 2);
    const KoProviderFormatPtr record = Record(L"wav", MakeWaveFormat(44100, 2, 16, true));

    const KoDecoderList decoders = program_.Providers()->OpenFile(Utf8ToWide(hybrid.string()), nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    EXPECT_EQ(decoders.front()->GetCompressionKind(), kCompressionLossless);
    EXPECT_NE(decoders.front()->GetInfoText().find(L"Encoding: lossless using WVC file"), std::wstring::npos)
        << WideToUtf8(decoders.front()->GetInfoText());
    const fs::path whole = Convert(hybrid, L"wav", record, "corrected");
    ASSERT_FALSE(whole.empty());
    const std::string got = codectest::FfmpegDecode(whole, 16);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the correction file was not applied";

    fs::rename(dir_ / "hybrid.wvc", dir_ / "aside.wvc");
    const std::string lossy = testsupport::Run({"wvunpack", "-q", "-r", hybrid.string(), "-o", "-"}).out;
    ASSERT_EQ(lossy.size(), want.size());
    ASSERT_FALSE(lossy == want) << "the fixture should be lossy without its correction file";
    std::vector<std::wstring> warnings;
    const fs::path alone = Convert(hybrid, L"wav", record, "alone", &warnings);
    ASSERT_FALSE(alone.empty());
    EXPECT_TRUE(codectest::FfmpegDecode(alone, 16) == lossy);
    // The log says what the result lacks.
    EXPECT_EQ(warnings, std::vector<std::wstring>{
                            L"Warning: the correction file hybrid.wvc is missing; the result is lossy"});
}

}  // namespace

// WavPack files of 32-bit integers, as GStreamer's wavpackenc writes every file (here of a 16-bit
// source, with an ID3v1 tag after the blocks) and wavpack a 32-bit source in hybrid mode with its
// correction file: the program's own WavPack reader takes them, and a 24-bit FLAC output holds
// what wvunpack decodes, the hybrid lossless, with no warning.
TEST_F(Precision, ThirtyTwoBitWavPackFilesReadWholeByTheWavPackReader) {
    for (const char* program : {"wavpack", "wvunpack", "gst-launch-1.0", "flac"})
        if (!testsupport::HaveProgram(program)) GTEST_SKIP() << program << " is missing";
    const fs::path source =
        Sox(dir_ / "source.wav", 44100, {"-b", "16"}, {"synth", "0.5", "whitenoise", "vol", "0.9"});
    ASSERT_FALSE(source.empty());
    ASSERT_EQ(testsupport::Run({"sox", source.string(), "-e", "signed-integer", "-b", "32",
                                (dir_ / "t.wav").string(), "vol", "0.5"})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run({"wavpack", "-q", "-b4", "-c", (dir_ / "t.wav").string(), "-o",
                                (dir_ / "hybrid.wv").string()})
                  .exitCode,
              0);
    ASSERT_TRUE(codectest::MakeGStreamerWavPack(source, (dir_ / "gstreamer.wv"), "Tone"));
    for (const char* name : {"hybrid", "gstreamer"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir_ / (std::string(name) + ".wv");
        const KoDecoderList decoders = program_.Providers()->OpenFile(Utf8ToWide(file.string()), nullptr);
        ASSERT_EQ(decoders.size(), 1u);
        EXPECT_EQ(decoders.front()->GetShortName(), L"Wavpack");
        EXPECT_EQ(decoders.front()->GetCompressionKind(), kCompressionLossless);
        ASSERT_EQ(
            testsupport::Run({"wvunpack", "-q", "-y", file.string(), "-o", (dir_ / "unpacked.wav").string()})
                .exitCode,
            0);
        const std::string want = codectest::FfmpegDecode(dir_ / "unpacked.wav", 24);
        ASSERT_EQ(want.size(), 22050u * 2 * 3);
        // Read with its correction file, the hybrid is the source.
        if (std::string(name) == "hybrid") {
            EXPECT_TRUE(want == codectest::FfmpegDecode(dir_ / "t.wav", 24));
        }
        const fs::path out =
            Convert(file, L"flac", Record(L"flac", MakeWaveFormat(44100, 2, 24, true)), name);
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(codectest::FfmpegDecode(out, 24) == want);
    }
}
