// WAV files with tags, added as the program adds files, convert in the program (its own
// registration, its encoding manager) into each format an external program writes;
// the results hold the source's length and tags, read back by the program, by the
// provider's own decoder and by Debian's independent decoder of the format. (RIFF INFO
// text is read as Windows-1252, so the tags here are ASCII.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/utilities.h"
#include "platform/process.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/program_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;

struct Format {
    const char* key;          // the format key and extension
    const wchar_t* provider;  // the provider key of the format's own decoder
    CodecId codec;
    int rate, channels, bits;  // of the source and of the output
    KoByteString settings;     // the stored choice's parameter bytes
    bool lossless;
    // An independent decoder writing the file {IN} as headerless samples of the
    // source's width to its standard output.
    std::vector<std::string> reference;
    double minSnrDb;  // lossy: the reference decoding against the source
    // Speex: the own decoder ends where speexdec ends, up to this many frames before the
    // source's end, with speexdec's very samples; the program reads the format through
    // FFmpeg, which keeps the codec's delay, up to this many frames more.
    int64_t shortBy = 0;
    int64_t longerInProgram = 0;
};

void PrintTo(const Format& f, std::ostream* os) {
    *os << f.key;
}

// clang-format off
const Format kFormats[] = {
    {"tta", L"tta", kCodecTta, 48000, 6, 16, {}, true, {"ffmpeg", "-v", "error", "-i", "{IN}", "-f", "s16le", "-"}, 0},
    {"wv", L"wavpack", kCodecWavPack, 44100, 8, 16, {0x22, 0x08, 0, 0, 0, 0, 0, 0}, true,
     {"wvunpack", "-q", "-r", "-y", "{IN}", "-o", "-"}, 0},
    // Quality 5, complexity 5, VBR; speexdec gets the stream's own frames.
    {"spx", L"speex", kCodecSpeex, 16000, 1, 16, {5, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0}, false,
     {"speexdec", "{IN}", "-"}, 1, 400, 400},
    // Quality 5 as its 32-bit float.
    {"mpc", L"mpc", kCodecMusepack, 44100, 2, 16, {0, 0, 0xA0, 0x40}, false,
     {"sh", "-c", "mpcdec \"$0\" - 2>/dev/null | sox -t wav - -t raw -", "{IN}"}, 15},
};
// clang-format on

constexpr int64_t kFrames = 70001;

// Interleaved samples of `bits` bits (8 unsigned, 16, 24) as doubles in -1..1.
std::vector<double> Samples(const std::string& raw, int bits) {
    const size_t width = size_t(bits / 8);
    std::vector<double> out(raw.size() / width);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) + i * width;
        int32_t v = 0;
        if (width == 1) v = int32_t(p[0]) - 128;
        if (width == 2) v = int16_t(p[0] | (p[1] << 8));
        if (width == 3) v = int32_t(uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)) << 8) >> 8;
        out[i] = std::ldexp(double(v), 1 - bits);
    }
    return out;
}

double SnrDb(const std::vector<double>& signal, const std::vector<double>& decoded) {
    double s = 0, e = 0;
    for (size_t i = 0; i < std::min(signal.size(), decoded.size()); ++i) {
        s += signal[i] * signal[i];
        e += (signal[i] - decoded[i]) * (signal[i] - decoded[i]);
    }
    return 10 * std::log10(s / std::max(e, 1e-30));
}

class EncoderFormats : public testing::TestWithParam<Format> {
protected:
    // A tagged WAV file of the row's format.
    fs::path Source(const std::string& title) {
        const Format& f = GetParam();
        EXPECT_TRUE(codectest::MakeChannelTones(dir_ / "plain.wav", dir_ / "source.raw", f.rate, f.channels,
                                                f.bits, kFrames));
        const fs::path wav = dir_ / (title + ".wav");
        EXPECT_EQ(
            testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (dir_ / "plain.wav").string(),
                              "-c", "copy", "-metadata", "artist=Quillet Band", "-metadata",
                              "comment=A \"quoted\" comment", wav.string()})
                .exitCode,
            0);
        return wav;
    }

    KoProviderFormatPtr Record() const {
        const Format& f = GetParam();
        return std::make_shared<KoProviderFormat>(KoProviderFormat{
            f.codec, MakeWaveFormat(uint32_t(f.rate), uint16_t(f.channels), uint16_t(f.bits), true),
            f.settings});
    }

    KoDecoderPtr OwnDecoder(const fs::path& file) {
        const KoProviderList providers = LoadProviderKey(GetParam().provider, program_.Manager(), nullptr);
        if (providers.size() != 1) return nullptr;
        const KoDecoderList d = providers.front()->OpenFile(Utf8ToWide(file.string()), nullptr);
        return d.size() == 1 ? d.front() : nullptr;
    }

    testsupport::ScratchDir dir_;
    codectest::ProgramServices program_;
};

TEST_P(EncoderFormats, WavConvertsWithItsLengthAndTags) {
    const Format& f = GetParam();
    const PlaylistItemPtr item = program_.AddedItem(Utf8ToWide(Source("Song").string()));
    ASSERT_TRUE(item);
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome =
        program_.Convert(item, dir_ / "out", Utf8ToWide(f.key), &log, Record());
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    const fs::path written = WideToUtf8(outcome.outputPath);
    EXPECT_EQ(written.extension().string(), std::string(".") + f.key);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) files.push_back(entry.path());
    EXPECT_EQ(files, std::vector<fs::path>{written});
    for (const auto& line : log) EXPECT_EQ(line.find(L"Warning"), std::wstring::npos) << WideToUtf8(line);

    // The provider's own decoder: length, format and tags.
    const KoDecoderPtr own = OwnDecoder(written);
    ASSERT_TRUE(own);
    EXPECT_LE(own->GetTotalFrames(), kFrames);
    EXPECT_GE(own->GetTotalFrames(), kFrames - f.shortBy);
    EXPECT_EQ(own->GetOutputFormat().samplesPerSec, uint32_t(f.rate));
    EXPECT_EQ(own->GetOutputFormat().channels, f.channels);
    const std::string source = ReadAll(dir_ / "source.raw");
    const std::string ownBytes =
        f.lossless || f.shortBy > 0 ? codectest::DecodeAllBytes(*own) : std::string();
    if (f.lossless) {
        EXPECT_TRUE(ownBytes == source);
    }
    const IKoTagPtr tag = own->GetTag();
    ASSERT_TRUE(tag);
    std::wstring text;
    EXPECT_EQ(tag->GetText(kTagArtist, text), KO_OK);
    EXPECT_EQ(text, L"Quillet Band");
    EXPECT_EQ(tag->GetText(kTagComment, text), KO_OK);
    EXPECT_EQ(text, L"A \"quoted\" comment");

    // The program reads it back with its length.
    const KoDecoderList inProgram = program_.Providers()->OpenFile(outcome.outputPath, nullptr);
    ASSERT_EQ(inProgram.size(), 1u);
    int64_t frames = 0;
    for (KoSoundDataPtr b; (b = inProgram.front()->Read(4096))->valid && b->frameCount > 0;)
        frames += b->frameCount;
    EXPECT_GE(frames, kFrames);
    EXPECT_LE(frames, kFrames + f.longerInProgram);

    // Debian's own decoder of the format, which verifies what it can (wvunpack: the MD5).
    std::vector<std::string> argv = f.reference;
    std::replace(argv.begin(), argv.end(), std::string("{IN}"), written.string());
    const std::string theirs = testsupport::Run(argv).out;
    if (f.shortBy > 0) {
        EXPECT_EQ(theirs.size(), ownBytes.size());
        EXPECT_TRUE(theirs == ownBytes);
    } else {
        ASSERT_EQ(theirs.size(), source.size());
    }
    if (f.lossless)
        EXPECT_TRUE(theirs == source);
    else
        EXPECT_GT(SnrDb(Samples(source, f.bits), Samples(theirs, f.bits)), f.minSnrDb);
}

INSTANTIATE_TEST_SUITE_P(Formats, EncoderFormats, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) {
                             return std::string(info.param.key);
                         });

// speexenc may leave out up to a quarter of its last 320-sample frame (its look-ahead), by where
// its input ends beside the end of an Ogg page: speexdec then gives up to 80 samples fewer than
// were sent, for about a quarter of the lengths from 3 s at 16 kHz on. That is the codec's own end:
// WAV converts to Speex at such lengths (a sample of the remainders modulo the frame, on both sides
// of 98-176, where the shortfall lies), and the file holds what speexdec gives. An encoder program
// that loses more than one frame still fails its track, and so does an Ogg Vorbis file a few
// samples short: no other format may lack anything.
TEST(EncoderFormatsLengths, SpeexMayLackOnlyItsCodecsOwnEnd) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    const Format& speex = *std::find_if(std::begin(kFormats), std::end(kFormats),
                                        [](const Format& f) { return std::string(f.key) == "spx"; });
    const auto record = std::make_shared<KoProviderFormat>(
        KoProviderFormat{speex.codec, MakeWaveFormat(16000, 1, 16, true), speex.settings});
    const auto convert = [&](int64_t frames, const std::wstring& format, const KoProviderFormatPtr& choice,
                             int rate = 16000) {
        const fs::path wav = dir / ("n" + std::to_string(frames) + ".wav");
        EXPECT_TRUE(codectest::MakeToneFiles(wav, {}, rate, 1, frames));
        fs::remove_all(dir / "out");
        const PlaylistItemPtr item = program.AddedItem(Utf8ToWide(wav.string()));
        return item ? program.Convert(item, dir / "out", format, nullptr, choice) : KoTrackFinishedParam{};
    };
    int64_t shortest = 0;  // how many fewer samples than sent speexdec gave at most
    for (const int64_t frames :
         {48000 + 131, 96000, 96000 + 97, 96000 + 98, 96000 + 131, 96000 + 176, 96000 + 177, 96000 + 319}) {
        SCOPED_TRACE(frames);
        const KoTrackFinishedParam outcome = convert(frames, L"spx", record);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const auto decoded = int64_t(
            testsupport::Run({"speexdec", "--quiet", WideToUtf8(outcome.outputPath), "-"}).out.size() / 2);
        EXPECT_GE(decoded, frames - 320);
        shortest = std::max(shortest, frames - decoded);
    }
    EXPECT_GT(shortest, 0);  // the lengths hold the ones speexenc ends short of

    // speexenc fails on an input under 12 bytes: a source of fewer samples, or of none, reaches it
    // made up with silence and converts; so does one sample at 44.1 kHz, which makes none at 16 kHz.
    for (const auto& [frames, rate] : {std::pair{0, 16000}, {1, 16000}, {5, 16000}, {6, 16000}, {1, 44100}}) {
        SCOPED_TRACE(testing::Message() << frames << " at " << rate);
        const KoTrackFinishedParam outcome = convert(frames, L"spx", record, rate);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        EXPECT_EQ(testsupport::Run({"speexdec", "--quiet", WideToUtf8(outcome.outputPath), "-"}).exitCode, 0);
    }

    // Programs that lose more: speexenc given all but its input's last three frames, oggenc all but
    // the last 40 frames (16-bit stereo) of its WAV stream.
    const fs::path providers = dir / "providers";
    fs::create_directories(providers);
    for (const auto& [name, bytes] :
         {std::pair<std::string, int>{"speexenc", 3 * 320 * 2}, {"oggenc", 40 * 4}}) {
        testsupport::WriteAll(providers / name, "#!/bin/sh\nhead -c -" + std::to_string(bytes) + " | exec '" +
                                                    platform::FindProgramOnPath(name) + "' \"$@\"\n");
        fs::permissions(providers / name, fs::perms::owner_all);
    }
    ASSERT_TRUE(program.Providers()->SetProvidersFolder(Utf8ToWide(providers.string())));
    for (const auto& [format, choice] :
         {std::pair<std::wstring, KoProviderFormatPtr>{L"spx", record}, {L"ogg", {}}}) {
        SCOPED_TRACE(WideToUtf8(format));
        const KoTrackFinishedParam outcome = convert(48000 + 131, format, choice);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message.rfind(L"The encoder wrote ", 0), 0u) << WideToUtf8(outcome.message);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

// A title as long as a file name may be gives an output name near the file system's
// limit of 255 bytes; every external encoder takes it (ffmpeg's TTA command line is the
// longest), and the file holds the source's samples. A name that begins with "-" reaches
// no encoder as an option.
TEST(EncoderFormatsNames, NamesAsLongAsTheFileSystemTakesConvertWithEveryEncoder) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "source.wav", dir / "source.raw", 44100, 2, 3000));
    const std::string raw = ReadAll(dir / "source.raw");
    struct Case {
        std::string title;
        std::wstring format;
    };
    const std::string longTitle = std::string(229, 'n') + "\xC3\xA9";  // 230 characters, 231 bytes
    const Case cases[] = {{longTitle, L"mp3"}, {longTitle, L"flac"}, {longTitle, L"tta"},
                          {longTitle, L"wv"},  {longTitle, L"ogg"},  {"-" + longTitle, L"mp3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.format) + " " + c.title.substr(0, 3));
        const fs::path flac = dir / "titled.flac";
        ASSERT_EQ(testsupport::Run({"flac", "-s", "-f", "-T", "TITLE=" + c.title, "-o", flac.string(),
                                    (dir / "source.wav").string()})
                      .exitCode,
                  0);
        const PlaylistItemPtr item = program.AddedItem(Utf8ToWide(flac.string()));
        ASSERT_TRUE(item);
        fs::remove_all(dir / "out");
        const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", c.format);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const std::string name = fs::path(WideToUtf8(outcome.outputPath)).filename().string();
        EXPECT_GE(name.size(), 200u);
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.substr(0, 5), c.title.substr(0, 5));
        // Nothing but the output in the folder.
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "out")) ++files;
        EXPECT_EQ(files, 1u);
        const std::string decoded = codectest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16);
        // (FFmpeg's Vorbis decoder leaves out a short file's first block.)
        if (c.format == L"flac" || c.format == L"tta" || c.format == L"wv") {
            EXPECT_TRUE(decoded == raw);
        } else {
            EXPECT_GE(decoded.size(), raw.size() * 9 / 10);
        }
    }
}

}  // namespace
