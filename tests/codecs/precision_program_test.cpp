// Full precision through the program (its own registration, its encoding manager): a
// 24-bit 96 kHz source converted into every lossless output at 24 bits, and a float WAV
// into a float WAV, decode with ffmpeg to the very samples of the source; a 24-bit source
// in a 16-bit record is rounded to the nearest step, never floored; and the sample-rate
// converter keeps a 24-bit output clean (THD+N of a 10 kHz tone from 44.1 to 48 kHz).
#include <gtest/gtest.h>

#include <cmath>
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

void PrintTo(const Output& o, std::ostream* os) {
    *os << o.key;
}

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
        if (provider) EXPECT_EQ(provider->MakeDefaultSettings(record), KO_OK) << WideToUtf8(key);
        return record;
    }

    // Converts `source` as the program does; the output file, or an empty path.
    fs::path Convert(const fs::path& source, const std::wstring& key, const KoProviderFormatPtr& record,
                     const std::string& folder) {
        const PlaylistItemPtr item = program_.AddedItem(Utf8ToWide(source.string()));
        EXPECT_TRUE(item);
        if (!item) return {};
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / folder, key, &log, record);
        EXPECT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        for (const auto& line : log) EXPECT_EQ(line.find(L"Warning"), std::wstring::npos) << WideToUtf8(line);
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

}  // namespace
