// One suite over every codec the program reads and writes, started as main() starts the
// program: each format's files, made by an independent encoder, open through the
// program's provider manager with their exact length, decode (bit-exactly when
// lossless), seek to where decoding from the start goes, and never end quietly short
// when damaged; and a tagged FLAC file with an awkward name, added to the playlist as
// the program adds files, converts into each format with its length and tags, checked
// with Debian's ffmpeg. Formats read through FFmpeg whose length FFmpeg does not know
// in samples decode as Debian's ffmpeg decodes them and seek by fraction of their
// duration. Formats whose provider registers them for writing only (the program reads
// them through FFmpeg) have a second row for the provider's own decoder. A later codec
// joins with one row of kCodecs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <tuple>

#include "core/utilities.h"
#include "platform/process.h"
#include "providers/audio_header.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/codecs/mp3_fixtures.h"
#include "tests/codecs/ogg_pages.h"
#include "tests/codecs/ogg_recordings.h"
#include "tests/codecs/program_services.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadAll;
using testsupport::WriteAll;

struct Codec {
    const char* key;  // the format key: the extension the program reads and writes
    bool lossless;
    // An independent encoder making a file of the format from {IN} (a WAV file) at {OUT}.
    std::vector<std::string> reference;
    double minSnrDb;    // lossy: our decoding of that file against the source
    int64_t seekSlack;  // frames a seek may land away from the decoding from the start
    bool writesTags;    // the program writes tags into the format
    bool showsDamage;   // bytes destroyed inside the audio are damage, not other audio
    int32_t kind;       // the compression kind the decoder reports
    bool exact;         // the length is known in frames and seeks go to the frame
    bool writes;        // the program writes the format
    // The provider key whose own decoder is under test, for a format the provider
    // registers for writing only or one that another provider reads first; null: the
    // program's reading of the format.
    const wchar_t* ownDecoder = nullptr;
    int rate = 44100;  // of the test signal
    // Frames an exact length may fall short of the source's: Speex ends where speexdec
    // ends, which cuts the codec's delay at the end only as far as a frame goes.
    int64_t shortBy = 0;
};

std::string RowName(const Codec& c) {
    if (!c.ownDecoder) return c.key;
    return std::string(c.key) + (std::wstring(c.ownDecoder) == L"ffmpeg" ? "_ffmpeg" : "_own");
}

void PrintTo(const Codec& c, std::ostream* os) {
    *os << RowName(c);
}

constexpr int kRate = 44100;  // of the tests outside the table
constexpr int64_t kFrames = 100000;

// clang-format off
const Codec kCodecs[] = {
    {"wav", true, {"sox", "{IN}", "{OUT}"}, 0, 0, false, false, kCompressionLossless, true, true},
    {"mp3", false, {"lame", "--quiet", "-V", "2", "{IN}", "{OUT}"}, 15, 1152, true, true, kCompressionLossy, true,
     true},
    {"flac", true, {"flac", "-s", "-f", "-o", "{OUT}", "{IN}"}, 0, 0, true, true, kCompressionLossless, true, true},
    {"ogg", false, {"oggenc", "-Q", "-q", "5", "-o", "{OUT}", "{IN}"}, 15, 0, true, true, kCompressionLossy, true,
     true},
    // Read by the WavPack provider (libwavpack), which knows a lossless file from a hybrid one.
    {"wv", true, {"wavpack", "-q", "{IN}", "-o", "{OUT}"}, 0, 0, true, true, kCompressionLossless, true, true},
    // Read through FFmpeg.
    {"tta", true, {"ffmpeg", "-nostdin", "-v", "error", "-i", "{IN}", "-c:a", "tta", "{OUT}"}, 0, 0, true, true,
     kCompressionLossless, true, true},
    // FFmpeg behind the WavPack provider, for the files that provider does not open.
    // WavPack may be lossy (hybrid files), so FFmpeg calls it lossy.
    {"wv", true, {"wavpack", "-q", "{IN}", "-o", "{OUT}"}, 0, 0, true, true, kCompressionLossy, true, true,
     L"ffmpeg"},
    // The TTA provider's own decoder of the format the program reads through FFmpeg.
    {"tta", true, {"ffmpeg", "-nostdin", "-v", "error", "-i", "{IN}", "-c:a", "tta", "{OUT}"}, 0, 0, true, true,
     kCompressionLossless, true, true, L"tta"},
    // Musepack frames have no checksum: bytes destroyed inside one decode as other audio.
    {"mpc", false, {"mpcenc", "--silent", "--overwrite", "{IN}", "{OUT}"}, 15, 0, true, false, kCompressionLossy,
     true, true},
    // Speex through the provider's own decoder; lost Ogg pages are damage. (Speex output
    // takes its own rates, so WAV to Speex in the program is checked in
    // encoder_formats_program_test with a stored choice.)
    // A speech codec: a tone comes out close in level and pitch, not in waveform.
    {"spx", false, {"speexenc", "--quiet", "{IN}", "{OUT}"}, 1, 0, false, true, kCompressionLossy, true, false,
     L"speex", 32000, 40},
    // WMA has no checksum, but 2 KB destroyed reach a packet's header, and the demuxer
    // drops that packet: damage. Its reader decodes to 16-bit integers and names no
    // compression kind.
    {"wma", false, {"ffmpeg", "-nostdin", "-v", "error", "-i", "{IN}", "-c:a", "wmav2", "{OUT}"}, 10, 0, true,
     true, 0, false, true},
    // AAC without a container (ADTS), read through FFmpeg: no length in frames, seeks to the sample.
    {"aac", false, {"ffmpeg", "-nostdin", "-v", "error", "-i", "{IN}", "-c:a", "aac", "{OUT}"}, 10, 0, false,
     true, kCompressionLossy, false, false},
};
// clang-format on

double SnrDb(const std::vector<float>& signal, const std::vector<float>& decoded) {
    double s = 0, e = 0;
    for (size_t i = 0; i < std::min(signal.size(), decoded.size()); ++i) {
        s += double(signal[i]) * signal[i];
        e += (double(signal[i]) - decoded[i]) * (double(signal[i]) - decoded[i]);
    }
    return 10 * std::log10(s / std::max(e, 1e-30));
}

class Conformance : public testing::TestWithParam<Codec> {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            codectest::MakeToneFiles(dir_ / "source.wav", dir_ / "source.raw", GetParam().rate, 2, kFrames));
        for (int16_t v : codectest::ReadRawS16(dir_ / "source.raw")) source_.push_back(float(v / 32768.0));
    }

    // The source as the format's independent encoder makes it.
    fs::path Reference() {
        const fs::path out = dir_ / (std::string("reference.") + GetParam().key);
        std::vector<std::string> argv = GetParam().reference;
        for (auto& a : argv) {
            if (a == "{IN}") a = (dir_ / "source.wav").string();
            if (a == "{OUT}") a = out.string();
        }
        EXPECT_EQ(testsupport::Run(argv).exitCode, 0);
        return out;
    }

    // The file through the decoder under test: the program's, or the provider's own.
    KoDecoderPtr Open(const fs::path& file) {
        if (!GetParam().ownDecoder) return OpenInProgram(file);
        const KoProviderList providers = LoadProviderKey(GetParam().ownDecoder, program_.Manager(), nullptr);
        if (providers.size() != 1) return nullptr;
        const KoDecoderList decoders = providers.front()->OpenFile(Utf8ToWide(file.string()), nullptr);
        return decoders.size() == 1 ? decoders.front() : nullptr;
    }
    KoDecoderPtr OpenInProgram(const fs::path& file) {
        const KoDecoderList decoders = program_.Providers()->OpenFile(Utf8ToWide(file.string()), nullptr);
        return decoders.size() == 1 ? decoders.front() : nullptr;
    }

    testsupport::ScratchDir dir_;
    codectest::ProgramServices program_;
    std::vector<float> source_;  // interleaved stereo
};

TEST_P(Conformance, OpensWithTheExactLengthAndDecodes) {
    const Codec& c = GetParam();
    const fs::path file = Reference();
    const KoDecoderPtr d = Open(file);
    ASSERT_TRUE(d);
    if (c.exact) {
        EXPECT_LE(d->GetTotalFrames(), kFrames);
        EXPECT_GE(d->GetTotalFrames(), kFrames - c.shortBy);
    } else {
        EXPECT_EQ(d->GetTotalFrames(), -1);
    }
    EXPECT_EQ(d->GetOutputFormat().samplesPerSec, uint32_t(c.rate));
    EXPECT_EQ(d->GetOutputFormat().channels, 2);
    EXPECT_EQ(d->GetCompressionKind(), c.kind);
    const std::vector<float> decoded = codectest::DecodeAnyFloat(*d, nullptr, 3000);
    if (c.exact) {
        ASSERT_EQ(int64_t(decoded.size()), d->GetTotalFrames() * 2);
    }
    if (c.lossless) {
        EXPECT_TRUE(decoded == source_);
    } else if (c.exact) {
        EXPECT_GT(SnrDb(source_, decoded), c.minSnrDb);
    }
    EXPECT_EQ(d->GetDamage().skipped, 0) << WideToUtf8(d->GetDamage().firstSkipped);
    // Debian's ffmpeg finds the same samples (lossless, and where the length is not known
    // beforehand) or as many (lossy, give or take the encoder delay it may keep).
    const std::vector<float> theirs = codectest::ReferenceDecode(file, dir_.path());
    if (c.lossless) {
        EXPECT_TRUE(theirs == decoded);
    } else if (!c.exact) {
        ASSERT_EQ(theirs.size(), decoded.size());
        // The same samples, to one step of the decoder's integer output where it has one.
        const WAVEFORMATEXTENSIBLE f = d->GetOutputFormat();
        const double step = IsFloatFormat(f) ? 0 : std::ldexp(1.0, 1 - f.validBitsPerSample);
        double worst = 0;
        for (size_t i = 0; i < theirs.size(); ++i)
            worst = std::max(worst, std::abs(std::clamp(double(theirs[i]), -1.0, 1.0) - decoded[i]));
        EXPECT_LE(worst, step + 1e-6);
    } else {
        EXPECT_LE(std::abs(int64_t(theirs.size()) - int64_t(decoded.size())), 2 * 2 * c.seekSlack + 2 * 2048);
    }
}

// Where in the decoding from the start `got` fits best, from `first` to `last`.
int64_t BestFit(const std::vector<float>& reference, const std::vector<float>& got, int64_t first,
                int64_t last, double* bestError) {
    const int64_t frames = int64_t(got.size() / 2);
    int64_t best = -1;
    *bestError = std::numeric_limits<double>::max();
    for (int64_t at = std::max<int64_t>(0, first);
         at <= last && (at + frames) * 2 <= int64_t(reference.size()); ++at) {
        double sum = 0;
        for (size_t i = 0; i < got.size() && sum < *bestError; ++i) {
            const double e = double(got[i]) - reference[size_t(at * 2) + i];
            sum += e * e;
        }
        if (sum < *bestError) {
            *bestError = sum;
            best = at;
        }
    }
    return best;
}

// Streams of unknown length seek by fraction of their duration: to the place (or, with
// a slack, to a packet at or before it), from where the audio is what decoding from the
// start gives.
void SeekByFraction(const Codec& c, const std::vector<float>& reference, IKoDecoder& d) {
    const int64_t frames = int64_t(reference.size() / 2);
    for (float fraction : {0.1f, 0.5f, 0.9f, 0.3f}) {
        SCOPED_TRACE(fraction);
        ASSERT_EQ(d.SeekFraction(fraction), KO_OK);
        EXPECT_NEAR(d.GetPositionFraction(), fraction, 0.001);
        // The place the decoder reports, where the fraction's product rounds (in single precision).
        const int64_t named = int64_t(double(d.GetDuration()) * fraction * c.rate);
        auto* base = dynamic_cast<KoDecoderBase*>(&d);
        const int64_t place = base ? base->GetPosition() : named;
        EXPECT_LE(std::abs(place - named), 1);
        KoSoundDataPtr first = d.Read(2000);
        ASSERT_TRUE(first->valid);
        EXPECT_TRUE(first->discontinuity);
        KoSoundDataPtr second = d.Read(2000);
        ASSERT_TRUE(second->valid);
        ASSERT_EQ(second->frameCount, 2000);
        // Float, or 16-bit integers (WMA) scaled as DecodeAnyFloat scales them.
        const bool integer16 = !IsFloatFormat(d.GetOutputFormat());
        std::vector<float> got;
        for (int32_t n = 0; n < second->frameCount; ++n)
            for (int ch = 0; ch < 2; ++ch) {
                if (integer16) {
                    int16_t v;
                    std::memcpy(&v, second->planes[ch].get() + size_t(n) * 2, 2);
                    got.push_back(float(v / 32768.0));
                } else {
                    float v;
                    std::memcpy(&v, second->planes[ch].get() + size_t(n) * 4, 4);
                    got.push_back(v);
                }
            }
        const int64_t target = place + 2000;
        double error = 0;
        const int64_t at =
            BestFit(reference, got, target - c.seekSlack, std::min(target, frames - 2000), &error);
        EXPECT_LE(error, 1e-6);
        EXPECT_GE(at, target - c.seekSlack);
    }
}

TEST_P(Conformance, SeeksLandWhereDecodingFromTheStartGoes) {
    const Codec& c = GetParam();
    const fs::path file = Reference();
    const KoDecoderPtr whole = Open(file);
    ASSERT_TRUE(whole);
    const std::vector<float> reference = codectest::DecodeAnyFloat(*whole);
    if (!c.exact) {
        const KoDecoderPtr d = Open(file);
        ASSERT_TRUE(d);
        SeekByFraction(c, reference, *d);
        return;
    }
    ASSERT_GE(int64_t(reference.size()), (kFrames - c.shortBy) * 2);
    const int64_t frames = int64_t(reference.size() / 2);
    const auto d = std::dynamic_pointer_cast<KoDecoderBase>(Open(file));
    ASSERT_TRUE(d);
    std::vector<int64_t> targets{0, 1, 4095, 4096, 50000, kFrames - 3000, 777};
    std::mt19937 random(5);
    for (int i = 0; i < 10; ++i)
        targets.push_back(std::uniform_int_distribution<int64_t>(0, kFrames - 3000)(random));
    for (int64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_EQ(d->SeekSample(target), KO_OK);
        KoSoundDataPtr b = d->Read(2000);
        ASSERT_TRUE(b->valid);
        ASSERT_EQ(b->frameCount, 2000);
        auto fresh = std::make_shared<KoEffectBase>("one block");
        fresh->SetOutputFormat(d->GetOutputFormat());
        fresh->SetSource(KoSampleSource([b, done = false](int32_t) mutable {
            if (done) return KoSoundDataPtr(std::make_shared<KoSoundData>());
            done = true;
            return b;
        }));
        const std::vector<float> got = codectest::DecodeAnyFloat(*fresh);
        // Where in the decoding from the start these samples fit best.
        auto error = [&](int64_t at) {
            double sum = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const double e = double(got[i]) - reference[size_t(at * 2) + i];
                sum += e * e;
            }
            return sum;
        };
        int64_t best = target;
        double bestError = error(target);
        for (int64_t at = std::max<int64_t>(0, target - c.seekSlack);
             at <= std::min(target + c.seekSlack, frames - 2000); ++at)
            if (const double e = error(at); e < bestError) {
                best = at;
                bestError = e;
            }
        if (c.seekSlack == 0) {
            double worst = 0;
            for (size_t i = 0; i < got.size(); ++i)
                worst = std::max(worst, std::abs(double(got[i]) - reference[size_t(target * 2) + i]));
            EXPECT_LE(worst, 1e-6);
        }
        EXPECT_LE(std::abs(best - target), c.seekSlack);
    }
}

// Cut short or with bytes destroyed in the middle, a file either fails its read with a
// reason, or delivers as much as it said it would and reports what it skipped, or ends
// where the file does and says so.
TEST_P(Conformance, DamagedFilesNeverEndQuietlyShort) {
    const Codec& c = GetParam();
    const std::string bytes = ReadAll(Reference());
    std::string zeroed = bytes;
    std::fill(zeroed.begin() + long(bytes.size() / 2), zeroed.begin() + long(bytes.size() / 2) + 2048, '\0');
    const std::pair<const char*, std::string> damaged[] = {{"cut", bytes.substr(0, bytes.size() * 6 / 10)},
                                                           {"zeroed", zeroed}};
    for (const auto& [name, content] : damaged) {
        SCOPED_TRACE(name);
        const fs::path file = dir_ / (std::string("damaged.") + c.key);
        WriteAll(file, content);
        const KoDecoderPtr d = Open(file);
        if (!d) continue;  // refused at the door: no silent short file either
        bool failed = false;
        const std::vector<float> decoded = codectest::DecodeAnyFloat(*d, &failed);
        const KoDecodeDamage damage = d->GetDamage();
        if (failed) {
            EXPECT_FALSE(damage.fatal.empty());
            continue;
        }
        EXPECT_TRUE(damage.fatal.empty());
        // Short of its length it says why: the damage it got past, or where the file ends.
        const int64_t promised = d->GetTotalFrames();
        if (promised >= 0 && int64_t(decoded.size() / 2) < promised) {
            EXPECT_TRUE(damage.skipped > 0 || !damage.cutEnd.empty()) << promised;
        }
        if (std::string(name) == "zeroed") {
            EXPECT_EQ(damage.skipped > 0, c.showsDamage);
        }
    }
}

// A tagged FLAC file with an awkward name, added as the program adds files, converts
// into the format with its length and its tags; Debian's ffmpeg reads the result.
TEST_P(Conformance, ConvertsThroughTheProgramWithItsTags) {
    const Codec& c = GetParam();
    if (!c.writes) GTEST_SKIP() << "the program only reads " << c.key;
    const fs::path flac = dir_ / "-Grüße 'quoted' & spaced.flac";
    ASSERT_EQ(testsupport::Run({"flac", "-s", "-f", "-T", "TITLE=Ünïcödé \"title\"", "-T",
                                "ARTIST=Quillet Band", "-T", "ALBUM=Tests", "-T", "TRACKNUMBER=7", "-o",
                                flac.string(), (dir_ / "source.wav").string()})
                  .exitCode,
              0);
    const PlaylistItemPtr item = program_.AddedItem(Utf8ToWide(flac.string()));
    ASSERT_TRUE(item);
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program_.Convert(item, dir_ / "out", Utf8ToWide(c.key), &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    const fs::path written = WideToUtf8(outcome.outputPath);
    EXPECT_EQ(written.extension().string(), std::string(".") + c.key);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) files.push_back(entry.path());
    EXPECT_EQ(files, std::vector<fs::path>{written});

    const KoDecoderPtr d = Open(written);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetTotalFrames(), c.exact ? kFrames : -1);
    const std::vector<float> ours = codectest::DecodeAnyFloat(*d);
    if (c.exact) {
        ASSERT_EQ(ours.size(), source_.size());
    } else {
        // A codec of whole frames fills the last one up with silence.
        ASSERT_GE(ours.size(), source_.size());
        EXPECT_LE(ours.size(), source_.size() + 2 * 2048);
    }
    // The program reads the file back with its length too.
    const KoDecoderPtr inProgram = OpenInProgram(written);
    ASSERT_TRUE(inProgram);
    EXPECT_EQ(codectest::DecodeAnyFloat(*inProgram).size(), ours.size());
    const std::vector<float> theirs = codectest::ReferenceDecode(written, dir_.path());
    if (c.lossless) {
        EXPECT_TRUE(ours == source_);
        EXPECT_TRUE(theirs == source_);
    } else {
        EXPECT_GT(SnrDb(source_, ours), c.minSnrDb);
        EXPECT_LE(std::abs(int64_t(theirs.size()) - int64_t(source_.size())), 2 * 2 * c.seekSlack + 2 * 2048);
    }

    const bool tagWarning =
        std::find(log.begin(), log.end(), L"Warning: can't save tags to output file") != log.end();
    EXPECT_EQ(tagWarning, !c.writesTags);
    if (c.writesTags) {
        const IKoTagPtr tag = d->GetTag();
        ASSERT_TRUE(tag);
        std::wstring text;
        EXPECT_EQ(tag->GetText(kTagTitle, text), KO_OK);
        EXPECT_EQ(text, L"Ünïcödé \"title\"");
        EXPECT_EQ(tag->GetText(kTagArtist, text), KO_OK);
        EXPECT_EQ(text, L"Quillet Band");
        EXPECT_EQ(tag->GetText(kTagTrackNumber, text), KO_OK);
        EXPECT_EQ(text, L"07");
    }
    for (const auto& line : log) EXPECT_EQ(line.find(L"damaged"), std::wstring::npos) << WideToUtf8(line);
}

// A file added as the program adds it (its listed length in `listed`) and converted to WAV in
// `out`, with no damage and no cut told in the log: the output's 16-bit samples; none where it
// fails.
std::vector<int16_t> ConvertedWithoutANote(codectest::ProgramServices& program, const fs::path& file,
                                           const fs::path& out, std::wstring* listed) {
    const PlaylistItemPtr item = program.AddedItem(codectest::WidePath(file));
    EXPECT_TRUE(item);
    if (!item) return {};
    EXPECT_TRUE(item->GetMeta(MetaType::LengthSamples, *listed));
    fs::remove_all(out);
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program.Convert(item, out, L"wav", &log);
    EXPECT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    for (const auto& line : log) {
        EXPECT_EQ(line.find(L"damaged"), std::wstring::npos) << WideToUtf8(line);
        EXPECT_EQ(line.find(L"cut short"), std::wstring::npos) << WideToUtf8(line);
    }
    if (!outcome.ok) return {};
    return codectest::S16Samples(codectest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16));
}

// `count` frames of stereo 16-bit samples from a decoder sought to `target` (fewer at its end).
std::vector<int16_t> ReadAfterSeek(const KoDecoderPtr& opened, int64_t target, size_t count) {
    auto* decoder = dynamic_cast<KoDecoderBase*>(opened.get());
    std::vector<int16_t> got;
    if (!decoder || decoder->SeekSample(target) != KO_OK) return got;
    for (KoSoundDataPtr block;
         got.size() < 2 * count && (block = decoder->Read(1000)) && block->valid && block->frameCount > 0;)
        codectest::AppendBlock(got, *block, 2);
    got.resize(std::min(got.size(), 2 * count));
    return got;
}

// The MP3 file lame makes in `dir` of its WAV file `wav` with `options`, as `name`.
std::string LameEncoded(const fs::path& dir, std::vector<std::string> options, const char* wav,
                        const char* name) {
    std::vector<std::string> argv{"lame", "--quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {(dir / wav).string(), (dir / name).string()});
    EXPECT_EQ(testsupport::Run(argv).exitCode, 0);
    return ReadAll(dir / name);
}

// The damage warning a conversion wrote to its log (the last of them); empty when none.
std::wstring DamageWarning(const std::vector<std::wstring>& log) {
    std::wstring warning;
    for (const auto& line : log)
        if (line.rfind(L"Warning: damaged source, ", 0) == 0) warning = line;
    return warning;
}

// The log's warning of a source cut short.
std::wstring CutWarning(const std::vector<std::wstring>& log) {
    std::wstring warning;
    for (const auto& line : log)
        if (line.rfind(L"Warning: source file cut short: ", 0) == 0) warning = line;
    return warning;
}

// The offsets of the Ogg pages of a file.
std::vector<size_t> OggPages(const std::string& bytes) {
    std::vector<size_t> pages;
    for (size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 4))
        pages.push_back(at);
    return pages;
}

// A Musepack (SV8) packet: where its key is and how many bytes its size takes.
struct MpcPacket {
    size_t at;
    std::string key;
    size_t sizeBytes;
};
std::vector<MpcPacket> MpcPackets(const std::string& bytes) {
    std::vector<MpcPacket> packets;
    size_t at = 4;  // after "MPCK"
    while (at + 3 <= bytes.size()) {
        uint64_t size = 0;
        size_t n = 0;
        for (uint8_t b = 0x80; (b & 0x80) && at + 2 + n < bytes.size(); ++n) {
            b = uint8_t(bytes[at + 2 + n]);
            size = (size << 7) | (b & 0x7F);
        }
        packets.push_back({at, bytes.substr(at, 2), n});
        if (packets.back().key == "SE" || size == 0) break;
        at += size;
    }
    return packets;
}

// The file offset and size of each packet of a file's audio (a FLAC frame, a WavPack block, a
// Musepack audio packet...), as ffprobe gives them.
std::vector<std::pair<size_t, size_t>> ProbedPackets(const fs::path& file) {
    std::vector<std::pair<size_t, size_t>> packets;
    for (const std::string& line :
         testsupport::Lines(testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "packet=pos,size",
                                              "-of", "csv=p=0", file.string()})
                                .out)) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos)
            packets.emplace_back(std::stoul(line.substr(comma + 1)), std::stoul(line.substr(0, comma)));
    }
    return packets;
}

// The file offsets of the ASF data packets of a file, as ffprobe gives them.
std::vector<size_t> AsfPackets(const fs::path& file) {
    std::vector<size_t> positions;
    for (const auto& [at, size] : ProbedPackets(file))
        if (positions.empty() || at != positions.back()) positions.push_back(at);
    return positions;
}

// The start of the warning of a source cut short at a second and something.
const wchar_t* const kCutAtOneSecond = L"Warning: source file cut short: the file ends at 0:01.";

// The undamaged sources in `dir`: source.wav and, made of it, a.flac, a.mp3, a.mpc, a.wma, a.m4a,
// a.spx, gsm.wav and a.aiff.
void MakeSourcesToDamage(const fs::path& dir) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "source.wav", {}, kRate, 2, kFrames));
    const std::string wav = (dir / "source.wav").string();
    ASSERT_EQ(
        testsupport::Run({"flac", "-s", "-f", "--no-padding", "-o", (dir / "a.flac").string(), wav}).exitCode,
        0);
    ASSERT_EQ(
        testsupport::Run({"lame", "--quiet", "--cbr", "-b", "128", wav, (dir / "a.mp3").string()}).exitCode,
        0);
    // Five seconds: libmpcdec (and mpcdec) read a shorter file's seek table only at the open.
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "five.wav", {}, kRate, 2, 5 * kRate));
    ASSERT_EQ(testsupport::Run({"mpcenc", "--silent", "--overwrite", (dir / "five.wav").string(),
                                (dir / "a.mpc").string()})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run(
                  {"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-c:a", "wmav2", (dir / "a.wma").string()})
                  .exitCode,
              0);
    // Its index ahead of the audio, as files for streaming are made: cut, it still opens.
    ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-c:a", "aac", "-movflags",
                                "+faststart", (dir / "a.m4a").string()})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run({"sox", wav, "-r", "16000", (dir / "speech.wav").string()}).exitCode, 0);
    ASSERT_EQ(
        testsupport::Run({"speexenc", "--quiet", (dir / "speech.wav").string(), (dir / "a.spx").string()})
            .exitCode,
        0);
    // Read by the ACM converters and through FFmpeg.
    ASSERT_EQ(testsupport::Run(
                  {"sox", wav, "-r", "8000", "-c", "1", "-e", "gsm-full-rate", (dir / "gsm.wav").string()})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run({"sox", wav, (dir / "a.aiff").string()}).exitCode, 0);
}

// A damaged source, and what converting it gives.
struct DamagedSource {
    const char* file;
    std::string bytes;
    bool ok;
    std::wstring line;          // the start of the warning in the log, or of the track's message
    int64_t frames = kFrames;   // the output's length; -1: shorter than the source's
    const wchar_t* also = L"";  // what the warning says further on
};

// The damaged sources made of MakeSourcesToDamage's files in `dir`.
void DamagedSources(const fs::path& dir, std::vector<DamagedSource>* sources) {
    const std::string wav = (dir / "source.wav").string();
    const std::string flac = ReadAll(dir / "a.flac"), mp3 = ReadAll(dir / "a.mp3"),
                      aac = ReadAll(dir / "a.m4a"), gsm = ReadAll(dir / "gsm.wav"),
                      aiff = ReadAll(dir / "a.aiff");
    std::string flipped = flac;
    flipped[flac.size() / 2] = char(flipped[flac.size() / 2] ^ 0x10);
    // A byte of an audio page of the Speex file, its checksum left as it was.
    std::string speex = ReadAll(dir / "a.spx");
    const std::vector<size_t> pages = OggPages(speex);
    ASSERT_GE(pages.size(), 4u);
    speex[pages[pages.size() / 2] + 100] = char(speex[pages[pages.size() / 2] + 100] ^ 0x10);
    // Musepack packets of a broken length: an audio packet, and the seek table after the audio.
    const std::string musepack = ReadAll(dir / "a.mpc");
    const std::vector<MpcPacket> packets = MpcPackets(musepack);
    const auto packetOf = [&](const char* key) {
        auto it =
            std::find_if(packets.begin(), packets.end(), [&](const MpcPacket& p) { return p.key == key; });
        return it == packets.end() ? MpcPacket{0, "", 0} : *it;
    };
    const auto withLength = [&](const MpcPacket& p, int delta) {
        std::string bytes = musepack;
        char& last = bytes[p.at + 2 + p.sizeBytes - 1];
        last = char((last & 0x80) | ((last + delta) & 0x7F));
        return bytes;
    };
    ASSERT_EQ(packetOf("AP").key, "AP");
    ASSERT_EQ(packetOf("ST").key, "ST");
    // ASF packets whose length fields say what cannot be: a padding longer than the
    // packet, a replicated data size beyond it.
    const std::string wma = ReadAll(dir / "a.wma");
    const std::vector<size_t> asf = AsfPackets(dir / "a.wma");
    ASSERT_GE(asf.size(), 4u);
    const auto withAsfByte = [&](size_t offset, char value) {
        std::string bytes = wma;
        bytes[asf[asf.size() / 2] + offset] = value;
        return bytes;
    };
    const std::string unknown =
        testsupport::Run({"sh", "-c", "flac -s -c --ignore-chunk-sizes - < '" + wav + "'"}).out;
    *sources = {
        {"flipped.flac", flipped, true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: frame CRC"},
        {"cut.flac", flac.substr(0, flac.size() * 3 / 4), true, kCutAtOneSecond, -1,
         L" short of its length of 0:02.267"},
        // Lossy streams whose containers state a length that is close, not exact, and is
        // not counted beforehand: cut, they still say where they end.
        {"cut.m4a", aac.substr(0, aac.size() * 3 / 4), true, kCutAtOneSecond, -1,
         L" short of its length of 0:02.2"},
        {"cut.wma", wma.substr(0, wma.size() * 3 / 4), true, kCutAtOneSecond, -1,
         L" short of its length of 0:02.2"},
        // The last GSM block cut inside; an AIFF file cut in half.
        {"cut-gsm.wav", gsm.substr(0, gsm.size() - 40), true,
         L"Warning: source file cut short: the file ends at 0:02.", -1, L" short of its length of 0:02.2"},
        {"cut.aiff", aiff.substr(0, aiff.size() / 2), true,
         L"Warning: source file cut short: the file ends at 0:01.1", -1, L" short of its length of 0:02.267"},
        {"unknown.flac", unknown, true, L""},
        {"garbage.mp3", mp3.substr(0, mp3.size() / 2) + std::string(2048, '\0') + mp3.substr(mp3.size() / 2),
         true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: 2048 bytes that are no MPEG audio "
         L"at 0:0"},
        // 4 KB given twice in the middle: every frame is kept, and the warning says the output
        // holds more than the stream counts. The whole file twice, end to end, is two files
        // joined: both whole, without a word.
        {"twice.mp3", mp3.substr(0, mp3.size() / 2 + 4096) + mp3.substr(mp3.size() / 2), true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: ", -1, L"; the output holds "},
        {"concatenated.mp3", mp3 + mp3, true, L"", 2 * kFrames},
        {"flipped.spx", speex, true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: damaged data the demuxer skipped "
         L"(CRC "
         L"mismatch!) at byte ",
         -1},
        {"packet.mpc", withLength(packetOf("AP"), 1), false,
         L"Source file is damaged: Musepack decoding error at "},
        // A header field garbled into a huge size: nothing of the stream can be read.
        {"absurd.mpc", musepack.substr(0, 32) + "\x10" + std::string(3, '\0') + musepack.substr(36), false,
         L"Source file is damaged: "},
        // The stream header's check sum: its length agrees with the audio, which converts whole.
        {"headersum.mpc", musepack.substr(0, 8) + char(musepack[8] ^ 0x01) + musepack.substr(9), true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: the stream header's check sum does "
         L"not "
         L"match (no audio lost)",
         5 * kRate},
        {"seektable.mpc", withLength(packetOf("ST"), 1), true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: a damaged packet after the audio "
         L"at "
         L"0:05.000",
         5 * kRate},
        {"padding.wma", withAsfByte(3, 0x11), true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: damaged data the demuxer skipped "
         L"(invalid padsize ",
         -1},
        {"replicated.wma", withAsfByte(4, char(0xFF)), true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: damaged data the demuxer skipped "
         L"(packet_replic_size ",
         -1},
    };
}

// The damaged source converted to WAV as the program converts it: a track that fails with the
// message `line` begins, leaving nothing behind, or one that converts with the one warning that
// `line` begins (none where it is empty) to the output's length; a file cut short to what ffmpeg
// decodes of it (at the output's rate).
void ExpectConvertsAsItsDamageSays(codectest::ProgramServices& program, const fs::path& dir,
                                   const DamagedSource& c) {
    WriteAll(dir / c.file, c.bytes);
    const PlaylistItemPtr item = program.AddedItem(Utf8ToWide((dir / c.file).string()));
    ASSERT_TRUE(item);
    fs::remove_all(dir / "out");
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", L"wav", &log);
    EXPECT_EQ(outcome.ok, c.ok) << WideToUtf8(outcome.message);
    if (!c.ok) {
        EXPECT_EQ(outcome.message.rfind(c.line, 0), 0u) << WideToUtf8(outcome.message);
        EXPECT_TRUE(fs::is_empty(dir / "out"));
        return;
    }
    bool warned = false;
    size_t warnings = 0;
    for (const auto& line : log) {
        warned = warned ||
                 (!c.line.empty() && line.rfind(c.line, 0) == 0 && line.find(c.also) != std::wstring::npos);
        warnings +=
            line.rfind(L"Warning: damaged source", 0) == 0 || line.rfind(L"Warning: source file cut", 0) == 0;
    }
    EXPECT_EQ(warned, !c.line.empty()) << testing::PrintToString(log);
    EXPECT_EQ(warnings, c.line.empty() ? 0u : 1u) << testing::PrintToString(log);
    const KoDecoderPtr d = program.Providers()->OpenFile(outcome.outputPath, nullptr).front();
    if (c.frames >= 0) {
        EXPECT_EQ(d->GetTotalFrames(), c.frames);
    }
    // A file cut short: what ffmpeg decodes of it (at the output's rate).
    if (c.line.rfind(L"Warning: source file cut short", 0) == 0) {
        const double rate = program.Providers()
                                ->OpenFile(Utf8ToWide((dir / c.file).string()), nullptr)
                                .front()
                                ->GetOutputFormat()
                                .samplesPerSec;
        EXPECT_NEAR(
            double(d->GetTotalFrames()),
            double(codectest::DecodedFrames(dir / c.file)) * d->GetOutputFormat().samplesPerSec / rate,
            rate == d->GetOutputFormat().samplesPerSec ? 0 : 2);
    }
}

// The FLAC file cut short (cut.flac in `dir`) converted to `format` through its external encoder,
// which is told the stated length ahead of the audio: it writes what the file holds, and the
// check of its output takes it.
void ExpectCutFlacEncodesWhatItHolds(codectest::ProgramServices& program, const fs::path& dir,
                                     const wchar_t* format) {
    fs::remove_all(dir / "out");
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program.Convert(
        program.AddedItem(Utf8ToWide((dir / "cut.flac").string())), dir / "out", format, &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    EXPECT_EQ(CutWarning(log).rfind(kCutAtOneSecond, 0), 0u) << testing::PrintToString(log);
    const int64_t written = codectest::DecodedFrames(WideToUtf8(outcome.outputPath));
    const int64_t held = codectest::DecodedFrames(dir / "cut.flac");
    // (lame's delay and padding, trimmed by its header's count, may leave a frame's difference.)
    EXPECT_NEAR(double(written), double(held), std::wstring(format) == L"flac" ? 0 : 1152);
}

// A hybrid WavPack file of source.wav in `dir` whose correction file has a damaged block: that
// block is the lossy audio, the rest lossless, as wvunpack gives it, and the warning says what
// the output holds.
void ExpectADamagedCorrectionBlockConvertsLossy(codectest::ProgramServices& program, const fs::path& dir) {
    const std::string wav = (dir / "source.wav").string();
    ASSERT_EQ(
        testsupport::Run({"wavpack", "-q", "-b256", "-c", wav, "-o", (dir / "hybrid.wv").string()}).exitCode,
        0);
    std::string correction = ReadAll(dir / "hybrid.wvc");
    correction[correction.size() / 2] = char(correction[correction.size() / 2] ^ 0x10);
    WriteAll(dir / "hybrid.wvc", correction);
    ASSERT_EQ(testsupport::Run({"wvunpack", "-q", "-y", "--raw", (dir / "hybrid.wv").string(), "-o",
                                (dir / "hybrid.raw").string()})
                  .exitCode,
              1);  // it tells of the damage too
    fs::remove_all(dir / "out");
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program.Convert(
        program.AddedItem(Utf8ToWide((dir / "hybrid.wv").string())), dir / "out", L"wav", &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    std::wstring warning = DamageWarning(log);
    EXPECT_EQ(
        warning.rfind(L"Warning: damaged source, 1 damaged part(s) skipped; the first: a damaged block of "
                      L"the correction file at 0:0",
                      0),
        0u)
        << WideToUtf8(warning);
    EXPECT_NE(warning.find(L" samples decoded without their correction (lossy)"), std::wstring::npos)
        << WideToUtf8(warning);
    const std::string converted = codectest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16);
    EXPECT_TRUE(converted == ReadAll(dir / "hybrid.raw"));
    EXPECT_FALSE(converted == codectest::FfmpegDecode(wav, 16));
}

// Damaged sources converted by the program: damage a decoder got past converts with a
// warning in the log and, where the decoder knows the length, the source's full length;
// damage it could not get past fails the track with the decoder's account and leaves
// nothing behind. A FLAC stream of unknown length is counted first and converts whole; FLAC,
// AAC and WMA files cut short convert what they hold, as ffmpeg decodes it, with one warning
// of where they end, short of the length their headers or containers state.
// Damage that the demuxer of a format read through FFmpeg gets past by itself (an Ogg
// page whose checksum fails, an ASF packet of an impossible size) counts as such damage.
// A damaged block of a WavPack correction file leaves its block lossy, as wvunpack does, and
// the warning says so.
TEST(ConformanceDamage, DamagedSourcesConvertWithAWarningOrFailTheirTrack) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_NO_FATAL_FAILURE(MakeSourcesToDamage(dir.path()));
    std::vector<DamagedSource> sources;
    ASSERT_NO_FATAL_FAILURE(DamagedSources(dir.path(), &sources));
    for (const DamagedSource& c : sources) {
        SCOPED_TRACE(c.file);
        ASSERT_NO_FATAL_FAILURE(ExpectConvertsAsItsDamageSays(program, dir.path(), c));
    }
    for (const wchar_t* format : {L"mp3", L"flac"}) {
        SCOPED_TRACE(WideToUtf8(format));
        ASSERT_NO_FATAL_FAILURE(ExpectCutFlacEncodesWhatItHolds(program, dir.path(), format));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectADamagedCorrectionBlockConvertsLossy(program, dir.path()));
}

// Files written to a pipe, whose writers could not go back to fill in their sizes, and files
// of no samples, added and converted as the program does: each lists its length and converts
// whole (or to an empty output, as flac -d, sox and ffmpeg write one), without a word. WAV,
// AIFF and AIFC of sox, GStreamer's wavenc (an empty INFO list after the data) and aiffmux,
// ffmpeg's RF64 (its "ds64" sizes 0), ffmpeg's FLAC (its STREAMINFO counting no samples:
// listed from its last frame), a FLAC file whose STREAMINFO states a largest block of 0
// (flac -d decodes it whole); sox's files of no samples and a WAV header alone.
TEST(ConformanceDamage, FilesWrittenToAPipeAndFilesOfNoSamplesConvertWhole) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "source.wav", dir / "source.raw", kRate, 2, kRate));
    const std::string wav = (dir / "source.wav").string();
    const std::vector<int16_t> source = codectest::ReadRawS16(dir / "source.raw");
    const auto to = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
    const std::string gst = "gst-launch-1.0 -q filesrc location='" + wav + "' ! wavparse ! audioconvert ! ";
    const std::pair<const char*, std::string> piped[] = {
        {"sox.aiff", "sox '" + wav + "' -t aiff - | cat > " + to("sox.aiff")},
        {"sox.aifc", "sox '" + wav + "' -t aifc - | cat > " + to("sox.aifc")},
        {"sox.wav",
         "sox '" + wav + "' -t s16 - | sox -t s16 -r 44100 -c 2 - -t wav - | cat > " + to("sox.wav")},
        {"gst.wav", gst + "wavenc ! fdsink fd=1 | cat > " + to("gst.wav")},
        {"gst.aiff", gst + "aiffmux ! fdsink fd=1 | cat > " + to("gst.aiff")},
        {"rf64.wav", "ffmpeg -v error -i '" + wav + "' -rf64 always -f wav - | cat > " + to("rf64.wav")},
        {"ffmpeg.flac", "ffmpeg -v error -i '" + wav + "' -f flac - | cat > " + to("ffmpeg.flac")},
        {"largest.flac", "flac -s -f -b 1152 -o " + to("largest.flac") + " '" + wav + "'"},
    };
    for (const auto& [name, command] : piped) {
        SCOPED_TRACE(name);
        // (GStreamer's sink says that it cannot seek back in a pipe.)
        testsupport::Run({"sh", "-c", command + " 2>/dev/null"});
        ASSERT_GT(fs::file_size(dir / name), 44u);
        if (std::string(name) == "largest.flac") {
            std::string flac = ReadAll(dir / name);
            flac[10] = flac[11] = 0;  // STREAMINFO's largest block
            WriteAll(dir / name, flac);
        }
        std::wstring listed;
        EXPECT_TRUE(ConvertedWithoutANote(program, dir / name, dir / "out", &listed) == source);
        EXPECT_EQ(std::stod(WideToUtf8(listed)), double(kRate));
    }
    const std::pair<const char*, std::vector<std::string>> empty[] = {
        {"none.wav",
         {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "none.wav").string(), "trim", "0", "0"}},
        {"none.flac",
         {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "none.flac").string(), "trim", "0", "0"}},
        {"none.aifc",
         {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "none.aifc").string(), "trim", "0", "0"}},
        {"header.wav", {"sh", "-c", "head -c 44 '" + wav + "' > " + to("header.wav")}},
    };
    for (const auto& [name, command] : empty) {
        SCOPED_TRACE(name);
        ASSERT_EQ(testsupport::Run(command).exitCode, 0);
        if (std::string(name) == "header.wav") {
            // Its data chunk states no samples, as the others' headers do.
            WriteAll(dir / name, ReadAll(dir / name).replace(40, 4, std::string(4, '\0')));
        }
        std::wstring listed;
        EXPECT_TRUE(ConvertedWithoutANote(program, dir / name, dir / "out", &listed).empty());
        EXPECT_EQ(std::stod(WideToUtf8(listed)), 0.0);
    }
    // A header stating samples, and none after it: no audio, a failure.
    WriteAll(dir / "stated.wav", ReadAll(dir / "source.wav").substr(0, 44));
    fs::remove_all(dir / "out");
    const KoTrackFinishedParam stated =
        program.Convert(program.AddedItem(codectest::WidePath(dir / "stated.wav")), dir / "out", L"wav");
    EXPECT_FALSE(stated.ok);
    EXPECT_EQ(stated.message,
              L"Source file is damaged: the file ends at 0:00.000, 0:01.000 short of its length of 0:01.000");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// `bytes` written to `dir / name`, added as the program adds files and converted to WAV in
// `dir / "out"`; a failed track where the program makes no list entry of it.
KoTrackFinishedParam ConvertedBytes(codectest::ProgramServices& program, const fs::path& dir,
                                    const std::string& name, const std::string& bytes,
                                    std::vector<std::wstring>* log) {
    WriteAll(dir / name, bytes);
    fs::remove_all(dir / "out");
    const PlaylistItemPtr item = program.AddedItem(Utf8ToWide((dir / name).string()));
    EXPECT_TRUE(item);
    if (!item) return KoTrackFinishedParam{};
    return program.Convert(item, dir / "out", L"wav", log);
}

// The conversion of the MP3 file `dir / name` has the one warning of a file cut short, short of
// the length `length` begins, and what mpg123 decodes of the file.
void ExpectCutShortAsMpg123DecodesIt(codectest::ProgramServices& program, const fs::path& dir,
                                     const KoTrackFinishedParam& outcome,
                                     const std::vector<std::wstring>& log, const wchar_t* length,
                                     const std::string& name) {
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    EXPECT_EQ(DamageWarning(log), L"");
    const std::wstring warning = CutWarning(log);
    EXPECT_EQ(warning.rfind(L"Warning: source file cut short: the file ends at 0:0", 0), 0u)
        << WideToUtf8(warning);
    EXPECT_NE(warning.find(std::wstring(L" short of its length of ") + length), std::wstring::npos)
        << WideToUtf8(warning);
    // (The output is at 44.1 kHz.)
    const WAVEFORMATEXTENSIBLE source =
        program.Providers()->OpenFile(codectest::WidePath(dir / name), nullptr).front()->GetOutputFormat();
    const std::string mpg123 = testsupport::Run({"mpg123", "-q", "-s", (dir / name).string()}).out;
    EXPECT_NEAR(double(program.Providers()->OpenFile(outcome.outputPath, nullptr).front()->GetTotalFrames()),
                double(mpg123.size() / 2 / source.channels) * kRate / source.samplesPerSec, 2);
}

// An MP3 encoder of a two-second source, and the length its file converts to.
struct Mp3Maker {
    const char* name;
    std::vector<std::string> argv;  // {IN}: the source; {OUT}: the MP3 file
    int64_t length = 2 * kRate;     // -1: as long as ffmpeg decodes it
};

// Encoders whose headers count the frames exactly: lame's, and FFmpeg's (its encoder's, and the
// one its muxer writes for a stream copied without one, which states no delay).
const Mp3Maker kCountingMp3Makers[] = {
    {"lame CBR", {"lame", "--quiet", "-b", "128", "{IN}", "{OUT}"}},
    {"lame VBR", {"lame", "--quiet", "-V", "2", "{IN}", "{OUT}"}},
    {"lame ABR", {"lame", "--quiet", "--abr", "160", "{IN}", "{OUT}"}},
    {"lame 22 kHz mono", {"lame", "--quiet", "-m", "m", "--resample", "22.05", "-V", "5", "{IN}", "{OUT}"}},
    {"FFmpeg",
     {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "{IN}", "-c:a", "libmp3lame", "-q:a", "4", "{OUT}"}},
    {"FFmpeg's muxer",
     {"sh", "-c",
      "lame --quiet -t -V 4 '{IN}' - | ffmpeg -nostdin -v error -y -f mp3 -i - -c:a copy '{OUT}'"},
     -1},
};

// The maker's file of short.wav in `dir`, one frame short of its count: its last frame cut away
// at its end, or a frame taken out of the middle; either ends short where the file does. The
// file as it was made converts whole, without a word.
void ExpectOneFrameShortEndsWhereTheFileDoes(codectest::ProgramServices& program, const fs::path& dir,
                                             const Mp3Maker& m) {
    std::vector<std::string> argv = m.argv;
    for (auto& a : argv)
        for (const auto& [name, path] :
             {std::pair<std::string, fs::path>{"{IN}", dir / "short.wav"}, {"{OUT}", dir / "m.mp3"}})
            if (const size_t at = a.find(name); at != std::string::npos)
                a.replace(at, name.size(), path.string());
    ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
    const std::string whole = ReadAll(dir / "m.mp3");
    std::vector<size_t> frames = mp3test::FrameStarts(whole);  // the Info frame's first
    frames.pop_back();                                         // the last one's end
    ASSERT_GT(frames.size(), 10u);
    const std::pair<const char*, std::string> shortened[] = {
        {"the last frame cut away", whole.substr(0, frames.back())},
        {"a frame taken out",
         whole.substr(0, frames[frames.size() / 2]) + whole.substr(frames[frames.size() / 2 + 1])},
    };
    for (const auto& [how, bytes] : shortened) {
        SCOPED_TRACE(how);
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = ConvertedBytes(program, dir, "short.mp3", bytes, &log);
        ExpectCutShortAsMpg123DecodesIt(program, dir, outcome, log, L"0:02.0", "short.mp3");
    }
    // The file as it was made converts whole, without a word.
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = ConvertedBytes(program, dir, "whole.mp3", whole, &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    for (const auto& line : log) EXPECT_EQ(line.find(L"damaged"), std::wstring::npos) << WideToUtf8(line);
    EXPECT_EQ(program.Providers()->OpenFile(outcome.outputPath, nullptr).front()->GetTotalFrames(),
              m.length >= 0 ? m.length : codectest::DecodedFrames(dir / "whole.mp3"));
}

// A stream without a count (`bare`) whose last frame is cut inside converts with the warning of
// where it ends, the cut frame silent, as long as ffmpeg decodes the file; so does the same cut
// whose copy filled the rest of the file with zeros.
void ExpectACutLastFrameIsSilence(codectest::ProgramServices& program, const fs::path& dir,
                                  const std::string& bare) {
    const std::string cut = bare.substr(0, bare.size() - 100);
    for (const std::string& bytes : {cut, cut + std::string(1000, '\0')}) {
        SCOPED_TRACE(bytes.size());
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = ConvertedBytes(program, dir, "bare-cut.mp3", bytes, &log);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const std::wstring warning = CutWarning(log);
        EXPECT_EQ(warning.rfind(L"Warning: source file cut short: the file ends inside a frame at 0:10.0", 0),
                  0u)
            << WideToUtf8(warning);
        EXPECT_EQ(DamageWarning(log), L"");
        EXPECT_NE(warning.find(L": 1152 samples lost, replaced by silence"), std::wstring::npos)
            << WideToUtf8(warning);
        WriteAll(dir / "bare-cut.mp3", cut);
        EXPECT_EQ(program.Providers()->OpenFile(outcome.outputPath, nullptr).front()->GetTotalFrames(),
                  codectest::DecodedFrames(dir / "bare-cut.mp3"));
    }
}

// 512 zero bytes over the frame after the counted stream's Info frame, which the library then
// passes over: the length the Info frame states, the lost frame's place silent and noted, and
// the audio after it where the undamaged file's conversion has it.
void ExpectDamageAfterTheInfoFrameKeepsItsLength(codectest::ProgramServices& program, const fs::path& dir,
                                                 const std::string& counted) {
    const KoTrackFinishedParam undamaged = ConvertedBytes(program, dir, "undamaged.mp3", counted, nullptr);
    ASSERT_TRUE(undamaged.ok) << WideToUtf8(undamaged.message);
    const std::string reference = codectest::FfmpegDecode(WideToUtf8(undamaged.outputPath), 16);
    ASSERT_EQ(reference.size(), size_t(10 * kRate * 4));
    std::vector<std::wstring> log;
    const KoTrackFinishedParam zeroed = ConvertedBytes(
        program, dir, "zeroed.mp3", std::string(counted).replace(200, 512, std::string(512, '\0')), &log);
    ASSERT_TRUE(zeroed.ok) << WideToUtf8(zeroed.message);
    const std::wstring warning = DamageWarning(log);
    EXPECT_EQ(warning.rfind(L"Warning: damaged source, 1 damaged part(s) skipped; the first: ", 0), 0u)
        << WideToUtf8(warning);
    EXPECT_NE(warning.find(L" bytes that are no MPEG audio at 0:00.000: "), std::wstring::npos)
        << WideToUtf8(warning);
    EXPECT_NE(warning.find(L" samples lost, replaced by silence"), std::wstring::npos) << WideToUtf8(warning);
    const std::string samples = codectest::FfmpegDecode(WideToUtf8(zeroed.outputPath), 16);
    ASSERT_EQ(samples.size(), reference.size());
    const size_t after = size_t(kRate / 2) * 4;  // half a second in, well after the damage
    EXPECT_TRUE(samples.compare(after, std::string::npos, reference, after, std::string::npos) == 0);
}

// MP3 files cut short, converted as the program converts them. A stream whose LAME header
// counts its frames converts what is left, however little, as mpg123 decodes it, with one
// warning of where it ends and how much of the count is missing: the MP3 reader keeps a file
// whose count reaches beyond its bytes. A stream without a count whose last frame is cut
// inside converts with that warning, as long as ffmpeg decodes the file, the cut frame
// silent; so does the same cut whose copy filled the rest of the file with zeros. A
// counted stream damaged just after its Info frame keeps the length the frame states.
TEST(ConformanceDamage, CutMp3sConvertWhatTheyHoldAndSayWhereTheyEnd) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "source.wav", {}, kRate, 2, 10 * kRate));
    const std::string wav = (dir / "source.wav").string();
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "-V", "5", wav, (dir / "counted.mp3").string()}).exitCode,
              0);
    ASSERT_EQ(
        testsupport::Run({"lame", "--quiet", "-t", "--cbr", "-b", "128", wav, (dir / "bare.mp3").string()})
            .exitCode,
        0);
    const std::string counted = ReadAll(dir / "counted.mp3"), bare = ReadAll(dir / "bare.mp3");
    for (const int percent : {10, 20, 35, 50}) {
        SCOPED_TRACE(std::to_string(percent) + " %");
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = ConvertedBytes(
            program, dir.path(), "cut.mp3", counted.substr(0, counted.size() * size_t(percent) / 100), &log);
        ExpectCutShortAsMpg123DecodesIt(program, dir.path(), outcome, log, L"0:10.000", "cut.mp3");
    }
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "short.wav", {}, kRate, 2, 2 * kRate));
    for (const Mp3Maker& m : kCountingMp3Makers) {
        SCOPED_TRACE(m.name);
        ASSERT_NO_FATAL_FAILURE(ExpectOneFrameShortEndsWhereTheFileDoes(program, dir.path(), m));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectACutLastFrameIsSilence(program, dir.path(), bare));
    ASSERT_NO_FATAL_FAILURE(ExpectDamageAfterTheInfoFrameKeepsItsLength(program, dir.path(), counted));
}

// MP3 damage where files were joined, tagged or cut, added and converted to WAV as the program
// does: each converts to the length its parts make, says its damage in the log with what it
// lost, keeps the audio around the damage where mpg123 decodes it from each part alone (to
// the last bit), and lists within a second (or 5 %) of what converts. A broken frame header
// where the second of two parts begins reads alike with tags between the parts or without:
// one damage, one answer. The tags at the end of a file are no audio: a last frame cut short
// in front of them ends in silence, and the file is said to be cut short there.
TEST(ConformanceDamage, Mp3DamageIsSaidWithWhatItLost) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", {}, kRate, 2, 3 * kRate / 2));
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "b.wav", {}, kRate, 2, 2 * kRate));
    const auto lame = [&](std::vector<std::string> options, const char* wav, const char* name) {
        return LameEncoded(dir.path(), std::move(options), wav, name);
    };
    const auto mpg123 = [&](const std::string& bytes) {
        WriteAll(dir / "reference.mp3", bytes);
        return codectest::Mpg123Decode(dir / "reference.mp3");
    };
    const auto ffmpegFrames = [&](const std::string& bytes) {
        WriteAll(dir / "reference.mp3", bytes);
        return codectest::DecodedFrames(dir / "reference.mp3");
    };
    const std::string constant = lame({"-t", "-b", "128"}, "a.wav", "constant.mp3");  // 59 frames
    const std::string counted = lame({"-b", "128"}, "b.wav", "counted.mp3");
    const std::string loud = lame({"-t", "-b", "320"}, "b.wav", "loud.mp3");
    const std::string broken = mp3test::WithBrokenHeader(constant, 0);
    const std::string id3v1 = mp3test::Id3v1Tag("between");
    std::mt19937 random(73);
    std::string junk(20000, '\0');
    for (char& c : junk) c = char(random());
    const std::vector<int16_t> part = mpg123(constant);
    const int64_t bothParts = 2 * int64_t(part.size() / 2);
    const std::vector<int16_t> partEnd(part.end() - 2 * kRate, part.end());  // its last second
    const std::vector<int16_t> lostFrame(2 * 1152, 0);
    const std::string cut = constant.substr(0, constant.size() - 100);
    const std::string loudCut = loud.substr(0, loud.size() - 10);
    struct Case {
        const char* name;
        std::string bytes;
        const wchar_t* said;              // in the warning's first note
        int64_t length;                   // frames converted
        std::vector<int16_t> head, tail;  // what the output begins and ends with
    };
    const Case cases[] = {
        {"a broken header where the second of two parts begins", constant + broken,
         L" bytes that are no MPEG audio at 0:01.541: ", bothParts, part, partEnd},
        {"the same behind an ID3v1 tag", constant + id3v1 + broken,
         L" bytes that are no MPEG audio at 0:01.541: ", bothParts, part, partEnd},
        {"the same behind an ID3v2 tag and a headerless APEv2 tag",
         constant + mp3test::Id3v2Title("between") + mp3test::ApeTag("between", false) + broken,
         L" bytes that are no MPEG audio at 0:01.541: ", bothParts, part, partEnd},
        {"a last frame cut short in front of an ID3v1 tag", cut + id3v1,
         L"the file ends inside a frame at 0:01.5", ffmpegFrames(cut),
         std::vector<int16_t>(part.begin(), part.end() - 2 * 1152), lostFrame},
        {"20,000 other bytes between an ID3v2 tag and the Info frame",
         mp3test::Id3v2Title("front") + junk + counted,
         L"20000 bytes that are no MPEG audio at 0:00.000 (no audio lost)",
         2 * kRate,
         mpg123(counted),
         {}},
        {"a part cut inside its last frame, then a whole part",
         counted.substr(0, counted.size() - 100) + counted, L"a frame cut short at 0:01.9", 4 * kRate,
         mpg123(counted.substr(0, counted.size() - 100)), mpg123(counted)},
        {"a 320 kbit/s file without an Info frame, its last 10 bytes cut",
         loudCut,
         L"the file ends inside a frame at 0:02.0",
         ffmpegFrames(loudCut),
         {},
         lostFrame},
    };
    std::vector<std::wstring> warnings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / "damaged.mp3", c.bytes);
        const PlaylistItemPtr item = program.AddedItem(codectest::WidePath(dir / "damaged.mp3"));
        ASSERT_TRUE(item);
        std::wstring listed;
        ASSERT_TRUE(item->GetMeta(MetaType::LengthSamples, listed));
        fs::remove_all(dir / "out");
        std::vector<std::wstring> log;
        const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", L"wav", &log);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        // One warning: of the damage, or of where the file was cut short.
        const std::wstring damage = DamageWarning(log), cutShort = CutWarning(log);
        EXPECT_NE(damage.empty(), cutShort.empty()) << testing::PrintToString(log);
        const std::wstring warning = damage.empty() ? cutShort : damage;
        warnings.push_back(warning);
        EXPECT_TRUE(warning.rfind(L"Warning: damaged source, 1 damaged part(s) skipped; the first: ", 0) ==
                        0 ||
                    warning.rfind(L"Warning: source file cut short: ", 0) == 0)
            << WideToUtf8(warning);
        EXPECT_NE(warning.find(c.said), std::wstring::npos) << WideToUtf8(warning);
        const std::vector<int16_t> out =
            codectest::S16Samples(codectest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16));
        ASSERT_EQ(int64_t(out.size()), 2 * c.length);
        // Around the damage, to the last bit (a stream decoded once at its open to find its
        // damage is decoded again with the library's rounding of that first pass).
        ASSERT_LE(c.head.size(), out.size());
        ASSERT_LE(c.tail.size(), out.size());
        int most = 0;
        for (size_t i = 0; i < c.head.size(); ++i) most = std::max(most, std::abs(out[i] - c.head[i]));
        for (size_t i = 0; i < c.tail.size(); ++i)
            most = std::max(most, std::abs(out[out.size() - c.tail.size() + i] - c.tail[i]));
        EXPECT_LE(most, 1);
        EXPECT_NEAR(std::stod(WideToUtf8(listed)), double(c.length),
                    std::max(0.05 * double(c.length), double(kRate)));
    }
    EXPECT_EQ(warnings[1], warnings[0]);
    EXPECT_EQ(warnings[2], warnings[0]);
}

// Two MP3 files of 5 s each joined end to end (cat: an audiobook's chapters, a mix), added
// as the program adds files and converted to WAV as it converts them: the list shows both
// parts' length, and the output is 441,000 samples, without a word in the log, each part in
// its place as mpg123 decodes it alone: sample for sample where the parts share a format; a
// second part at 48 kHz converted to the first part's 44.1 kHz, lined up with ffmpeg's own
// decoding and resampling of it; a mono second part in both channels. Seeks into the second
// part give what the read from the start gave there (to the last bit but one: the converter's
// blocks fall elsewhere). A joined file whose second part is cut converts up to where it ends,
// and says how much of both parts' length is missing.
TEST(ConformanceDamage, JoinedMp3sConvertWholeEachPartInItsPlace) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    const int64_t kPart = 5 * kRate;
    struct Tone {
        const char* name;
        int rate, channels;
        std::vector<std::string> tags;
    };
    const Tone tones[] = {{"a", kRate, 2, {}},
                          {"b", kRate, 2, {}},
                          {"at", kRate, 2, {"--add-id3v2", "--tt", "Chapter one", "--ta", "Reader"}},
                          {"bt", kRate, 2, {"--add-id3v2", "--tt", "Chapter two", "--ta", "Reader"}},
                          {"c48", 48000, 2, {}},
                          {"mono", kRate, 1, {}}};
    for (const Tone& t : tones) {
        const fs::path wav = dir / (std::string(t.name) + ".wav");
        ASSERT_TRUE(codectest::MakeToneFiles(wav, {}, t.rate, t.channels, 5 * t.rate));
        std::vector<std::string> argv{"lame", "--quiet", "-V", "2"};
        argv.insert(argv.end(), t.tags.begin(), t.tags.end());
        argv.insert(argv.end(), {wav.string(), (dir / (std::string(t.name) + ".mp3")).string()});
        ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
    }
    const auto mp3 = [&](const char* name) { return dir / (std::string(name) + ".mp3"); };
    const std::vector<int16_t> first = codectest::Mpg123Decode(mp3("a"));
    ASSERT_EQ(int64_t(first.size()), 2 * kPart);
    struct Case {
        const char* name;
        const char* parts[2];
        bool sameFormat;
    };
    const Case cases[] = {
        {"two lame files", {"a", "b"}, true},
        {"two lame files with their ID3v2 and ID3v1 tags", {"at", "bt"}, true},
        {"a second part at 48 kHz", {"a", "c48"}, false},
        {"a mono second part", {"a", "mono"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / "joined.mp3", ReadAll(mp3(c.parts[0])) + ReadAll(mp3(c.parts[1])));
        std::wstring listed;
        const std::vector<int16_t> out =
            ConvertedWithoutANote(program, dir / "joined.mp3", dir / "out", &listed);
        EXPECT_EQ(listed, L"441000");
        ASSERT_EQ(int64_t(out.size()), 2 * 2 * kPart);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()));
        const std::vector<int16_t> second(out.begin() + 2 * kPart, out.end());
        std::vector<int16_t> alone = codectest::Mpg123Decode(mp3(c.parts[1]));
        if (std::string(c.parts[1]) == "mono") {
            std::vector<int16_t> both;
            for (const int16_t v : alone) both.insert(both.end(), {v, v});
            alone = both;
        }
        // The program's decoder, sought into the second part (a few frames in, in the middle,
        // near its end) on a decoder that read nothing before.
        const KoDecoderList opened =
            program.Providers()->OpenFile(codectest::WidePath(dir / "joined.mp3"), nullptr);
        ASSERT_EQ(opened.size(), 1u);
        for (const int64_t target : {kPart + 3, kPart + 70001, 2 * kPart - 3000}) {
            SCOPED_TRACE(target);
            const std::vector<int16_t> got = ReadAfterSeek(opened.front(), target, 1000);
            ASSERT_EQ(got.size(), 2000u);
            int most = 0;
            for (size_t i = 0; i < got.size(); ++i)
                most = std::max(most, std::abs(got[i] - out[size_t(target * 2) + i]));
            EXPECT_LE(most, c.sameFormat ? 0 : 1);
        }
        if (c.sameFormat || alone.size() == second.size()) {
            EXPECT_TRUE(alone == second);
            continue;
        }
        // ffmpeg's decoding resampled by ffmpeg: the middle of it lines up with ours at lag 0.
        const std::vector<int16_t> reference =
            codectest::S16Samples(testsupport::Run({"ffmpeg", "-v", "error", "-i", mp3(c.parts[1]).string(),
                                                    "-ar", "44100", "-ac", "2", "-f", "s16le", "-"})
                                      .out);
        ASSERT_EQ(int64_t(reference.size()), 2 * kPart);
        const std::vector<int16_t> middle(reference.begin() + 2 * 50000, reference.begin() + 2 * 150000);
        double error = 0;
        EXPECT_EQ(codectest::BestOffset(second, middle, 2, 50000, 200, &error), 50000);
        EXPECT_LT(error, codectest::Power(middle) / 100);  // better than 20 dB
    }

    const std::string two = ReadAll(mp3("b"));
    WriteAll(dir / "cut.mp3", ReadAll(mp3("a")) + two.substr(0, two.size() / 2));
    const PlaylistItemPtr item = program.AddedItem(codectest::WidePath(dir / "cut.mp3"));
    ASSERT_TRUE(item);
    fs::remove_all(dir / "out");
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", L"wav", &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    const std::wstring warning = CutWarning(log);
    EXPECT_EQ(warning.rfind(L"Warning: source file cut short: the file ends at 0:07.", 0), 0u)
        << WideToUtf8(warning);
    EXPECT_NE(warning.find(L" short of its length of 0:10.000"), std::wstring::npos) << WideToUtf8(warning);
    EXPECT_EQ(DamageWarning(log), L"");
}

// An MP3 file as the world makes it, and what mpg123 decodes of it.
struct WorldMp3 {
    const char* name;
    std::string bytes;
    std::vector<std::string> reference = {};  // mpg123 decodes these, one after another
    int64_t skip = 0;
    int64_t settle = 0;  // per tag between frames
    bool counted = false;
};

// As mp3splt cuts pieces of counted.mp3 in `dir` (their count and bytes written anew after
// LAME's check sum, the first and last piece counting the Info frame among the frames; with -b
// the delay and the padding too: split/ and reservoir/), mp3wrap wraps it and b-counted.mp3 into
// one (its index of them after its ID3v2 tag: w_MP3WRAP.mp3), and mp3val repairs that one (the
// first Info frame then counts every frame of the file, the Info frames after it among them,
// which mpg123 decodes as audio: repaired.mp3).
void SplitWrappedAndRepaired(const fs::path& dir) {
    const auto run = [](std::vector<std::string> argv) { EXPECT_EQ(testsupport::Run(argv).exitCode, 0); };
    const std::string countedPath = (dir / "counted.mp3").string();
    for (const char* folder : {"split", "reservoir"}) {
        std::vector<std::string> argv{"mp3splt", "-q", "-d", (dir / folder).string(), "-o", "@f_@n"};
        if (folder == std::string("reservoir")) argv.insert(argv.end(), {"-b", "-f"});
        argv.insert(argv.end(), {countedPath, "0.00", "0.01.50", "EOF"});
        run(argv);
    }
    run({"mp3wrap", (dir / "w.mp3").string(), countedPath, (dir / "b-counted.mp3").string()});
    WriteAll(dir / "repaired.mp3", ReadAll(dir / "w_MP3WRAP.mp3"));
    run({"mp3val", "-f", "-nb", "-si", (dir / "repaired.mp3").string()});
}

// MP3 files as taggers, HLS segmenters, stream recorders, encoders writing to a pipe, cat,
// mp3splt, mp3wrap and mp3val leave them, made in `dir` of its a.wav and b.wav.
std::vector<WorldMp3> Mp3sAsTheWorldMakesThem(const fs::path& dir) {
    const auto lame = [&](std::vector<std::string> options, const char* wav, const char* name) {
        return LameEncoded(dir, std::move(options), wav, name);
    };
    const std::string counted = lame({"-V", "2"}, "a.wav", "counted.mp3");
    const std::string bare = lame({"-t", "-V", "2"}, "a.wav", "bare.mp3");
    const std::string taggedBare = lame({"-t", "--id3v2-only", "--tt", "Two", "-V", "4"}, "b.wav", "b.mp3");
    const std::string untaggedBare = lame({"-t", "-V", "4"}, "b.wav", "b-untagged.mp3");
    const std::string constant = lame({"-t", "-b", "128"}, "b.wav", "constant.mp3");
    const std::string countedB = lame({"-V", "4"}, "b.wav", "b-counted.mp3");
    SplitWrappedAndRepaired(dir);
    const std::string wrapped = ReadAll(dir / "w_MP3WRAP.mp3");
    const std::vector<size_t> countedFrames = mp3test::FrameStarts(counted),
                              bareFrames = mp3test::FrameStarts(bare);
    const auto between = [](const std::string& bytes, const std::vector<size_t>& starts,
                            const std::string& tag) {
        const size_t at = starts[starts.size() / 3];
        return bytes.substr(0, at) + tag + bytes.substr(at);
    };
    // HLS segments of 40 frames each, a PRIV tag in front of each, the last of one frame.
    const std::string hls = mp3test::TagEvery(bare.substr(0, bareFrames[81]), 0, 40, [](size_t frame) {
        return mp3test::HlsTimeStamp(int64_t(frame) * 1152 * 90000 / kRate);
    });
    // The place an encoder writing to a pipe keeps for its Info frame: a header over zeros.
    std::string placeholder = counted;
    std::fill(placeholder.begin() + 4, placeholder.begin() + long(countedFrames[1]), '\0');
    // ReplayGain bytes of LAME's part (156 bytes into an MPEG-1 stereo Info frame) written over
    // after its check sum.
    std::string replayGain = counted;
    replayGain[156 + 15] = '\x2C';
    replayGain[156 + 16] = '\x5B';
    const std::string id3v1 = mp3test::Id3v1Tag("between"), id3v2 = mp3test::Id3v2Title("between");
    // An ID3v2 tag whose size says 500 bytes more than it holds: the audio begins inside it.
    const std::string overrun = std::string(id3v2).replace(6, 4, mp3test::SyncSafe(id3v2.size() - 10 + 500));
    return {
        {"an ID3v1 block between two frames", between(counted, countedFrames, id3v1), {}, 0, 0, true},
        {"an ID3v2 tag between two frames", between(counted, countedFrames, id3v2), {}, 0, 0, true},
        {"an APEv2 tag between two frames",
         between(counted, countedFrames, mp3test::ApeTag("between")),
         {},
         0,
         0,
         true},
        {"an ID3v1 block between two frames, no Info frame", between(bare, bareFrames, id3v1)},
        {"an ID3v2 tag between two frames, no Info frame", between(bare, bareFrames, id3v2)},
        {"an ID3v2 tag with its footer between two frames, no Info frame",
         between(bare, bareFrames, mp3test::Id3v2Title("between", true, true))},
        {"an ID3v2 tag whose footer flag has no footer, no Info frame",
         between(bare, bareFrames, mp3test::Id3v2Title("between", true)),
         {bare},
         0,
         600},
        {"HLS segments", hls},
        {"an Info-tagged file and a tagged file without one",
         counted + taggedBare,
         {counted, taggedBare},
         0,
         0,
         false},
        {"an Info-tagged file and an untagged file without one",
         counted + untaggedBare,
         {counted, untaggedBare}},
        {"an encoder's Info frame never filled in", placeholder, {}, 1152},
        {"ReplayGain bytes written over after the check sum", replayGain, {}, 0, 0, true},
        // In front of the Info frame: a tagger's APEv2 tag, small or holding a picture, zeros
        // beyond the first 4 KB, an ID3v2 tag whose size reaches into the audio.
        {"an APEv2 tag in front", mp3test::ApeTag("front") + counted, {counted}, 0, 0, true},
        {"a 60 KB APEv2 tag in front",
         mp3test::ApeTag(std::string(60000, 'x')) + counted,
         {counted},
         0,
         0,
         true},
        {"5,000 zero bytes in front", std::string(5000, '\0') + counted, {counted}, 0, 0, true},
        {"an ID3v2 tag whose size reaches 500 bytes into the audio",
         overrun + counted,
         {counted},
         0,
         0,
         true},
        // Tagged files joined: each file's tags between the parts.
        {"two files with a headerless APEv2, an ID3v1 and an ID3v2 tag between",
         counted + mp3test::ApeTag("one", false) + id3v1 + id3v2 + counted,
         {counted, counted},
         0,
         0,
         true},
        {"two constant-rate files without an Info frame, an ID3v2 and a headerless APEv2 tag between",
         constant + id3v2 + mp3test::ApeTag("one", false) + constant,
         {constant, constant},
         0,
         1152},
        {"two constant-rate files without an Info frame, an ID3v1 tag between",
         constant + id3v1 + constant,
         {constant, constant},
         0,
         1152},
        {"mp3splt's first piece", ReadAll(dir / "split" / "counted_1.mp3"), {}, 0, 0, false},
        {"mp3splt's last piece", ReadAll(dir / "split" / "counted_2.mp3"), {}, 0, 0, false},
        {"mp3splt's last piece with its delay and padding rewritten",
         ReadAll(dir / "reservoir" / "counted_2.mp3"),
         {},
         0,
         0,
         false},
        {"mp3wrap's file", wrapped, {counted, countedB}, 0, 0, true},
        {"mp3wrap's file repaired by mp3val", ReadAll(dir / "repaired.mp3"), {}, 0, 0, false},
    };
}

// What mpg123 decodes of the file's `reference` parts (of the file itself where it names none),
// one after another, less the first `skip` frames.
std::vector<int16_t> Mpg123Reference(const fs::path& dir, const WorldMp3& c) {
    std::vector<int16_t> reference;
    for (const std::string& bytes : c.reference.empty() ? std::vector<std::string>{c.bytes} : c.reference) {
        WriteAll(dir / "reference.mp3", bytes);
        const std::vector<int16_t> decoded = codectest::Mpg123Decode(dir / "reference.mp3");
        reference.insert(reference.end(), decoded.begin(), decoded.end());
    }
    reference.erase(reference.begin(), reference.begin() + c.skip * 2);
    return reference;
}

// The file converts whole without a note, sample for sample the reference but for `settle`
// frames after each tag; it lists within 5 % of its length (exactly where it is `counted`),
// and a seek after the tags (or the join) lands where the read from the start went.
void ExpectConvertsAsMpg123DecodesIt(codectest::ProgramServices& program, const fs::path& dir,
                                     const WorldMp3& c) {
    WriteAll(dir / "world.mp3", c.bytes);
    const std::vector<int16_t> reference = Mpg123Reference(dir, c);
    std::wstring listed;
    const std::vector<int16_t> out = ConvertedWithoutANote(program, dir / "world.mp3", dir / "out", &listed);
    ASSERT_EQ(out.size(), reference.size());
    size_t differ = 0;
    for (size_t i = 0; i < out.size(); ++i) differ += out[i] != reference[i];
    EXPECT_LE(differ, size_t(c.settle * 2)) << "of " << out.size();
    const auto frames = int64_t(out.size() / 2);
    if (c.counted)
        EXPECT_EQ(std::stoll(WideToUtf8(listed)), frames);
    else
        EXPECT_NEAR(double(std::stoll(WideToUtf8(listed))), double(frames), 0.05 * double(frames));
    // A seek after the tags (or the join) lands where the read from the start went.
    const KoDecoderList opened =
        program.Providers()->OpenFile(codectest::WidePath(dir / "world.mp3"), nullptr);
    ASSERT_EQ(opened.size(), 1u);
    for (const int64_t target : {frames / 2 + 3, frames - 2000}) {
        const std::vector<int16_t> got = ReadAfterSeek(opened.front(), target, 1000);
        ASSERT_EQ(got.size(), 2000u) << target;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), out.begin() + target * 2)) << target;
    }
}

// MP3 files as taggers, HLS segmenters, stream recorders, encoders writing to a pipe and cat
// leave them, added and converted to WAV as the program does: each converts whole, without a
// word in the log, sample for sample what mpg123 decodes of it (`reference`, less its first
// `skip` frames), but for the `settle` frames after each tag between frames that the library
// decodes without their bit reservoir, as mpg123 does; it lists within 5 % of that length
// (exactly where an Info frame counts the frames), and a seek lands where the read from the
// start went. Where mpg123 reads a file worse than it is (it takes a footer flag with no
// footer at its word and loses the frame after it), the reference is the file as its encoder
// wrote it.
TEST(ConformanceDamage, Mp3sAsTheWorldMakesThemConvertWholeWithoutANote) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "a.wav", {}, kRate, 2, 3 * kRate));
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "b.wav", {}, kRate, 2, 2 * kRate + 777));
    for (const WorldMp3& c : Mp3sAsTheWorldMakesThem(dir.path())) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(ExpectConvertsAsMpg123DecodesIt(program, dir.path(), c));
    }
}

// Converting an MP3 file whose Info frame states its frames (lame's, variable and constant bit
// rate) reads each byte once, as the program converts it from its list: the open reads the
// file's start and end, the decoding the rest, and the output is what mpg123 decodes. Bytes
// overwritten in its middle show as the decoding meets them: the frames are walked then, and
// the conversion says what it lost, its length kept. (A file without an Info frame is walked
// at the open: its exact length needs every frame.)
TEST(ConformanceDamage, ConvertingAnMp3ReadsItOnce) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "long.wav", {}, kRate, 2, 60 * kRate));
    const std::string variable = LameEncoded(dir.path(), {"-V", "2"}, "long.wav", "variable.mp3");
    std::string damaged = variable;
    damaged.replace(damaged.size() / 2, 600, std::string(600, 'Z'));
    WriteAll(dir / "damaged.mp3", damaged);
    const auto convert = [&](const char* name, std::vector<std::wstring>& log) {
        const PlaylistItemPtr item = program.AddedItem(codectest::WidePath(dir / name));
        EXPECT_TRUE(item);
        fs::remove_all(dir / "out");
        const int64_t before = testsupport::BytesRead();
        const KoTrackFinishedParam outcome =
            item ? program.Convert(item, dir / "out", L"wav", &log) : KoTrackFinishedParam{};
        const int64_t read = testsupport::BytesRead() - before;
        EXPECT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        return std::pair{read, outcome.ok ? codectest::S16Samples(
                                                codectest::FfmpegDecode(WideToUtf8(outcome.outputPath), 16))
                                          : std::vector<int16_t>{}};
    };
    LameEncoded(dir.path(), {"-b", "128"}, "long.wav", "constant.mp3");
    for (const char* name : {"variable.mp3", "constant.mp3"}) {
        SCOPED_TRACE(name);
        std::vector<std::wstring> log;
        const auto [read, samples] = convert(name, log);
        EXPECT_LT(read, int64_t(fs::file_size(dir / name)) * 13 / 10) << "of " << fs::file_size(dir / name);
        EXPECT_TRUE(DamageWarning(log).empty()) << WideToUtf8(DamageWarning(log));
        EXPECT_TRUE(samples == codectest::Mpg123Decode(dir / name));
    }
    std::vector<std::wstring> log;
    const auto [read, samples] = convert("damaged.mp3", log);
    EXPECT_NE(DamageWarning(log).find(L" samples lost, replaced by silence"), std::wstring::npos)
        << WideToUtf8(DamageWarning(log));
    EXPECT_EQ(samples.size(), size_t(2 * 60 * kRate));
}

// The files as list entries, as the program lists them, reading at most a twentieth of
// their bytes.
std::vector<PlaylistItemPtr> ListedReadingATwentiethAtMost(codectest::ProgramServices& program,
                                                           const std::vector<fs::path>& files) {
    int64_t bytes = 0;
    for (const fs::path& file : files) bytes += int64_t(fs::file_size(file));
    std::vector<PlaylistItemPtr> items;
    const int64_t before = testsupport::BytesRead();
    for (const fs::path& file : files) items.push_back(program.AddedItem(codectest::WidePath(file)));
    const int64_t read = testsupport::BytesRead() - before;
    EXPECT_LE(read, bytes / 20) << read << " of " << bytes << " bytes";
    return items;
}

// The sounds the listed MP3 files are made of, in `dir`: three minutes of tone (long.wav) and half
// of them (half.wav); half a minute of changing sound (busy.wav, and busy22.wav in mono at
// 22.05 kHz), 15 s that begin with 3 s of silence (quiet.wav), and 25 s of silence (silent.wav).
void MakeSoundsToList(const fs::path& dir) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "long.wav", {}, kRate, 2, 180 * kRate));
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "half.wav", {}, kRate, 2, 90 * kRate));
    const auto sox = [&dir](const char* name, const char* rate, const char* channels,
                            std::initializer_list<std::string> effects) {
        std::vector<std::string> argv{"sox", "-R",     "-n", "-r", rate,
                                      "-c",  channels, "-b", "16", (dir / name).string()};
        argv.insert(argv.end(), effects);
        return testsupport::Run(argv).exitCode == 0;
    };
    ASSERT_TRUE(
        sox("busy.wav", "44100", "2", {"synth", "30", "sine", "300-3000", "pinknoise", "vol", "0.3"}));
    ASSERT_TRUE(sox("busy22.wav", "22050", "1", {"synth", "20", "pinknoise", "vol", "0.3"}));
    ASSERT_TRUE(sox("quiet.wav", "44100", "2", {"synth", "12", "pinknoise", "vol", "0.4", "pad", "3", "0"}));
    ASSERT_TRUE(sox("silent.wav", "44100", "2", {"trim", "0", "25"}));
}

// An MP3 file to list: its parts' encoders (the file last, or the output "-"), and how it is
// changed after.
struct ListedMp3 {
    const char* name;
    std::vector<std::vector<std::string>> makers;  // joined one after another
    bool exact = true;                             // else within 5 % or a second
    size_t damaged = 0;                            // a byte changed there
    std::string after = {};                        // bytes after the last part's
    size_t cut = 0;                                // bytes cut off the end
};

// The MP3 files to list, of MakeSoundsToList's sounds in `dir`.
std::vector<ListedMp3> Mp3sToList(const fs::path& dir) {
    const std::string wav = (dir / "long.wav").string(), half = (dir / "half.wav").string();
    const std::string busy = (dir / "busy.wav").string(), quiet = (dir / "quiet.wav").string(),
                      busy22 = (dir / "busy22.wav").string(), silent = (dir / "silent.wav").string();
    const std::vector<std::string> constant{"lame", "--quiet", "-t", "--add-id3v2", "--tt", "Title",
                                            "-b",   "128",     wav};
    return {
        {"variable.mp3", {{"lame", "--quiet", "-V", "2", wav}}},
        {"constant.mp3", {constant}},
        {"joined.mp3",
         {{"lame", "--quiet", "--add-id3v2", "--tt", "One", "-V", "4", half},
          {"lame", "--quiet", "--add-id3v2", "--tt", "Two", "-b", "96", half}}},
        {"variable-bare.mp3", {{"lame", "--quiet", "-t", "-V", "2", wav}}, false},
        // The high byte of the Info frame's count of frames (after the frame's header, its
        // side information, the name and the flags): 16 million frames more.
        {"damaged-count.mp3", {{"lame", "--quiet", "-V", "2", wav}}, false, 4 + 32 + 8},
        {"constant-big-tag-after.mp3",
         {constant},
         true,
         0,
         mp3test::Id3v2Tag(mp3test::Id3v2Frame("APIC", std::string(100000, '\x7F')))},
        {"constant-zeros-after.mp3", {constant}, true, 0, std::string(4096, '\0')},
        {"constant-tags-after.mp3",
         {constant},
         true,
         0,
         mp3test::ApeTag("After") + mp3test::Id3v2Title("After", true, true)},
        {"ffmpeg-variable-bare.mp3",
         {{"ffmpeg", "-nostdin", "-v", "error", "-i", busy, "-c:a", "libmp3lame", "-q:a", "2", "-write_xing",
           "0", "-f", "mp3", "-"}},
         false},
        {"silence-first.mp3", {{"lame", "--quiet", "-t", "-V", "2", quiet}}, false},
        {"free-format.mp3", {{"lame", "--quiet", "--freeformat", "-b", "400", busy}}},
        {"free-format-bare.mp3", {{"lame", "--quiet", "-t", "--freeformat", "-b", "400", busy}}, false},
        {"two-rates-bare.mp3",
         {{"lame", "--quiet", "-t", "-V", "4", busy}, {"lame", "--quiet", "-t", "-V", "4", busy22}},
         false},
        // Frames of 1,044 bytes, the last one cut.
        {"loud-bare-cut.mp3", {{"lame", "--quiet", "-t", "-b", "320", wav}}, false, 0, {}, 10},
        // 25 s of silence between loud parts, in a tenth as many bytes a second.
        {"silence-between-bare.mp3",
         {{"lame", "--quiet", "-t", "-b", "320", busy},
          {"lame", "--quiet", "-t", "-b", "32", silent},
          {"lame", "--quiet", "-t", "-b", "320", busy}},
         false,
         0,
         {},
         0},
        // GStreamer's encoder writes no Info frame: a short file's frames are all counted.
        {"gstreamer-bare.mp3",
         {{"sh", "-c",
           "gst-launch-1.0 -q filesrc location=\"$0\" ! wavparse ! audioconvert ! lamemp3enc target=quality "
           "quality=2 ! filesink location=\"$1\"",
           quiet}},
         true,
         0,
         {},
         0},
    };
}

// Each file written in `dir` (its path in `paths`), of its parts (each encoded once for every
// file of it) and changed as it says.
void WriteMp3sToList(const fs::path& dir, const std::vector<ListedMp3>& files, std::vector<fs::path>* paths) {
    std::map<std::vector<std::string>, std::string> encoded;  // a part made once for every file of it
    for (const ListedMp3& f : files) {
        std::string joined;
        for (std::vector<std::string> argv : f.makers) {
            auto [part, added] = encoded.try_emplace(argv);
            const bool toStdout = argv.back() == "-";
            if (!toStdout) argv.push_back((dir / "part.mp3").string());
            if (added) {
                const testsupport::RunResult made = testsupport::Run(argv);
                ASSERT_EQ(made.exitCode, 0) << f.name;
                part->second = toStdout ? made.out : ReadAll(dir / "part.mp3");
            }
            joined += part->second;
        }
        if (f.damaged > 0) joined[f.damaged] = '\x01';
        joined += f.after;
        joined.resize(joined.size() - f.cut);
        WriteAll(dir / f.name, joined);
        paths->push_back(dir / f.name);
    }
}

// The file's list entry `item` shows the length the open for converting finds, exactly or
// within 5 % (or a second).
void ExpectListedAsTheOpenFinds(codectest::ProgramServices& program, const fs::path& dir,
                                const ListedMp3& file, const PlaylistItemPtr& item) {
    ASSERT_TRUE(item);
    std::wstring listed;
    ASSERT_TRUE(item->GetMeta(MetaType::LengthSamples, listed));
    const KoDecoderList opened = program.Providers()->OpenFile(codectest::WidePath(dir / file.name), nullptr);
    ASSERT_EQ(opened.size(), 1u);
    const auto exact = double(opened.front()->GetTotalFrames());
    EXPECT_NEAR(std::stod(WideToUtf8(listed)), exact, file.exact ? 0 : std::max(0.05 * exact, double(kRate)));
}

// Listing songs of three minutes in MP3 reads what the list shows, from the files' headers (at
// most 5 % of their bytes): a file with an Info frame by that frame, joined files by each
// part's, one without by its frames at a few places and the bytes between the tags at either
// end, or with a damaged Info frame (whose count may be wrong) as one without. The length
// listed is the one the open for converting finds, exactly where an Info frame or a constant
// bit rate makes it so, and within 5 % (or a second) of it otherwise: whatever follows the
// audio (a large tag without a footer, zeros), a stream that begins with seconds of silence,
// free-format frames (whose length their headers do not give), headerless files at two
// rates joined, and one of the largest frames whose last frame is cut.
TEST(ConformanceDamage, ListingMp3sReadsTheirHeaders) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_NO_FATAL_FAILURE(MakeSoundsToList(dir.path()));
    const std::vector<ListedMp3> files = Mp3sToList(dir.path());
    std::vector<fs::path> paths;
    ASSERT_NO_FATAL_FAILURE(WriteMp3sToList(dir.path(), files, &paths));
    const std::vector<PlaylistItemPtr> items = ListedReadingATwentiethAtMost(program, paths);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        ASSERT_NO_FATAL_FAILURE(ExpectListedAsTheOpenFinds(program, dir.path(), files[i], items[i]));
    }
}

// Listing Ogg files reads their first pages (the headers, the tags) and their last page, and
// finds a chain's links by halving the file, not by walking it: three-minute Vorbis, Opus and
// Speex files as their encoders write them, a file twice end to end (one serial number, as cat
// makes it), a recording that joined a running stream, one stopped without its end mark and
// one whose last page states no position, all listed reading at most a twentieth of their
// bytes. The listed length is the one the whole file gives when it is opened to be converted:
// to the sample where the last page states it, within a page's worth where the list reckons
// it (a recording's first page, a last page without a position) or where Speex's last packet
// ends short of the last granule position; a chain read through FFmpeg lists its links'
// seconds together, a link whose last position is beyond what its bytes hold (2^40) reckoned
// from its bytes. A list entry's decoder, once read, gives the whole file.
TEST(ConformanceDamage, ListingOggFilesReadsTheirFirstAndLastPages) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "long.wav", {}, kRate, 2, 180 * kRate));
    const std::string wav = (dir / "long.wav").string(), speech = (dir / "speech.wav").string();
    ASSERT_EQ(testsupport::Run({"sox", wav, "-r", "16000", "-c", "1", speech}).exitCode, 0);
    const auto made = [&](std::vector<std::string> argv, const std::string& name) {
        for (std::string& a : argv)
            if (a == "{OUT}") a = (dir / name).string();
        EXPECT_EQ(testsupport::Run(argv).exitCode, 0) << name;
        return ReadAll(dir / name);
    };
    const std::string vorbis = made({"oggenc", "-Q", "-q", "3", "-o", "{OUT}", wav}, "made.ogg");
    const std::string opus = made({"opusenc", "--quiet", wav, "{OUT}"}, "made.opus");
    const std::string speex = made({"speexenc", "--quiet", "-w", speech, "{OUT}"}, "made.spx");
    // A chain's first link whose last position jumped to 2^40: no length comes from it.
    const auto jumpedThenWhole = [](const std::string& link) {
        std::string first = link;
        const oggtest::Page last = oggtest::Pages(first).back();
        const int64_t granule = int64_t{1} << 40;
        std::memcpy(&first[last.offset + 6], &granule, 8);
        oggtest::FixCheckSum(first, last);
        return first + link;
    };
    struct Listed {
        const char* name;
        std::string bytes;
        double slack = 0;  // of the length, as a share
    };
    const Listed files[] = {
        {"vorbis.ogg", vorbis},
        {"opus.opus", opus},
        {"speex.spx", speex, 1e-4},
        {"twice.ogg", vorbis + vorbis},
        {"twice.opus", opus + opus},
        {"joined.ogg", oggtest::Recording(vorbis, oggtest::PageFrom(vorbis, 0.3)), 0.01},
        {"stopped.ogg", oggtest::WithLastPage(vorbis, false, true), 1e-3},
        {"stopped.spx", oggtest::WithLastPage(speex, false, true), 1e-2},
        {"no position.ogg", oggtest::WithLastPage(vorbis, true, false), 0.01},
        // Last: listed apart.
        {"twice, jumped.opus", jumpedThenWhole(opus)},
        {"twice, jumped.spx", jumpedThenWhole(speex)},
    };
    // The chains of a jumped link are listed apart: what a chain's listing reads is not the
    // bound's to hold.
    std::vector<fs::path> paths;
    for (const Listed& f : files) {
        WriteAll(dir / f.name, f.bytes);
        if (std::string(f.name).find("jumped") == std::string::npos) paths.push_back(dir / f.name);
    }
    std::vector<PlaylistItemPtr> items = ListedReadingATwentiethAtMost(program, paths);
    for (const Listed& f : files)
        if (std::string(f.name).find("jumped") != std::string::npos)
            items.push_back(program.AddedItem(codectest::WidePath(dir / f.name)));
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i].name);
        ASSERT_TRUE(items[i]);
        const KoDecoderList opened =
            program.Providers()->OpenFile(codectest::WidePath(dir / files[i].name), nullptr);
        ASSERT_EQ(opened.size(), 1u);
        const auto exact = double(opened.front()->GetTotalFrames());
        const auto seconds = double(opened.front()->GetDuration());
        if (std::string(files[i].name).starts_with("twice")) {
            EXPECT_NEAR(seconds, 360.0, 0.1);
        }
        std::wstring listed;
        if (exact < 0) {
            // Not counted in samples (a chain, a stream stopped without its end mark, read
            // through FFmpeg): in seconds.
            ASSERT_TRUE(items[i]->GetMeta(MetaType::LengthSecondsFloat, listed));
            EXPECT_NEAR(std::stod(WideToUtf8(listed)), seconds, std::max(1e-3, files[i].slack * seconds));
            continue;
        }
        ASSERT_TRUE(items[i]->GetMeta(MetaType::LengthSamples, listed));
        EXPECT_NEAR(std::stod(WideToUtf8(listed)), exact, files[i].slack * exact);
        // A list entry's decoder, read, looks at the whole file first: it gives what the open
        // for a conversion gives.
        if (i < 2) {
            const KoDecoderList entry =
                program.Providers()->OpenFileForList(codectest::WidePath(dir / files[i].name), nullptr);
            ASSERT_EQ(entry.size(), 1u);
            const std::vector<float> read = codectest::DecodeAnyFloat(*entry.front());
            EXPECT_EQ(int64_t(read.size()) / 2, int64_t(exact));
            EXPECT_EQ(entry.front()->GetTotalFrames(), int64_t(exact));
        }
    }
}

// Listing one-second files of every format the program reads, each as its encoder writes it,
// reads each byte once at most: the audio header check, the media probe, the decoders' opens
// and the tag readers share what they read of a file (ListingBytesScope), and FFmpeg, which
// reads a small file whole, reads it once for all. (Monkey's Audio is written by the program.)
TEST(ConformanceDamage, ListingShortFilesReadsEachByteOnce) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    const std::string wav = (dir / "tone.wav").string(), speech = (dir / "speech.wav").string();
    ASSERT_EQ(testsupport::Run({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "1",
                                "sine", "300-3000", "sine", "440", "vol", "0.5"})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run({"sox", wav, "-r", "16000", "-c", "1", speech}).exitCode, 0);
    const PlaylistItemPtr source = program.AddedItem(codectest::WidePath(wav));
    ASSERT_TRUE(source);
    const KoTrackFinishedParam ape = program.Convert(source, dir / "ape", L"ape");
    ASSERT_TRUE(ape.ok) << WideToUtf8(ape.message);
    auto ffmpeg = [&wav](const char* codec, const char* out) {
        return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-c:a", codec, out};
    };
    const std::vector<std::vector<std::string>> encoders = {
        {"opusenc", "--quiet", wav, "{OUT}.opus"},
        {"speexenc", "--quiet", "-w", speech, "{OUT}.spx"},
        {"oggenc", "-Q", "-o", "{OUT}.ogg", wav},
        {"flac", "-s", "--ogg", "-o", "{OUT}.oga", wav},
        {"flac", "-s", "-o", "{OUT}.flac", wav},
        {"lame", "--quiet", "-V", "2", wav, "{OUT}.mp3"},
        {"wavpack", "-q", wav, "-o", "{OUT}.wv"},
        {"mpcenc", "--silent", wav, "{OUT}.mpc"},
        ffmpeg("aac", "{OUT}.m4a"),
        ffmpeg("tta", "{OUT}.tta"),
        ffmpeg("wmav2", "{OUT}.wma"),
        {"cp", WideToUtf8(ape.outputPath), "{OUT}.ape"},
        {"cp", wav, "{OUT}.wav"},
    };
    for (std::vector<std::string> argv : encoders) {
        std::string made;
        for (std::string& a : argv) {
            if (a.rfind("{OUT}", 0) == 0) made = a = (dir / ("one" + a.substr(5))).string();
        }
        SCOPED_TRACE(made);
        ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
        // Listed once first: what the program loads the first time it lists a format counts
        // for no file.
        ASSERT_TRUE(program.AddedItem(codectest::WidePath(made)));
        std::vector<fs::path> copies;
        for (int i = 0; i < 10; ++i) {
            copies.push_back(dir / ("copy" + std::to_string(i) + fs::path(made).extension().string()));
            fs::copy_file(made, copies.back(), fs::copy_options::overwrite_existing);
        }
        const int64_t before = testsupport::BytesRead();
        for (const fs::path& copy : copies) ASSERT_TRUE(program.AddedItem(codectest::WidePath(copy)));
        const int64_t read = testsupport::BytesRead() - before;
        const auto bytes = int64_t(fs::file_size(made)) * int64_t(copies.size());
        // A few bytes for the look at the count itself.
        EXPECT_LE(read, bytes + 1024) << read << " of " << bytes << " bytes";
        for (const fs::path& copy : copies) fs::remove(copy);
    }
}

// The seconds of audio a reference decoder gives of `file`, decoding it to `wav` (0 when it
// fails): opusdec at 48 kHz, speexdec, oggdec, or ffmpeg (whose FLAC decoder reads the Ogg
// FLAC segments flac itself refuses).
double ReferenceSeconds(const std::vector<std::string>& decode, const fs::path& wav) {
    fs::remove(wav);
    if (testsupport::Run(decode).exitCode != 0 || !fs::exists(wav)) return 0;
    const testsupport::RunResult info = testsupport::Run({"soxi", "-D", wav.string()});
    return info.exitCode == 0 ? std::stod(info.out) : 0;
}

// Ogg streams that start at a later position list the length they decode to: segments of
// ffmpeg's segment muxer (each one's first page states where the whole stream was, its pages
// numbered on from its headers), stream copies from a time (-copyts) or given an offset,
// a Speex copy whose first position is negative, the segments joined again (a chain of
// links that each start later), Ogg FLAC chained at two rates, and Opus and Speex behind a
// Skeleton stream. Each is listed as the program lists it, within 2 % (or 20 ms) of what the
// codec's reference decoder gives, Vorbis within 5 %.
TEST(ConformanceDamage, ListingOggStreamsThatStartLater) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_NO_FATAL_FAILURE(codectest::MakeOggFilesThatStartLater(dir.path()));
    const auto path = [&dir](const std::string& name) { return (dir / name).string(); };
    struct Listed {
        std::string name;
        std::vector<std::string> reference;  // {IN}, {WAV}
        // Of the reference's seconds: Vorbis's packets tell the list only the most they hold,
        // and a segment's first page of audio is reckoned from its bytes.
        double slack = 0.02;
    };
    const std::vector<std::string> opusdec{"opusdec", "--quiet", "--rate", "48000", "{IN}", "{WAV}"},
        speexdec{"speexdec", "{IN}", "{WAV}"}, oggdec{"oggdec", "-Q", "-o", "{WAV}", "{IN}"},
        ffdec{"ffmpeg", "-nostdin", "-v", "quiet", "-i", "{IN}", "-y", "{WAV}"};
    const Listed files[] = {
        {"seg_opus_1.opus", opusdec},
        {"seg_opus_2.opus", opusdec},
        {"copyts.opus", opusdec},
        {"offset.opus", opusdec},
        {"join.opus", opusdec},
        {"skeleton.opus", opusdec},
        {"seg_spx_1.spx", speexdec},
        {"seg_spx_2.spx", speexdec},
        {"cut.spx", speexdec},
        {"join.spx", speexdec},
        {"skeleton.spx", speexdec},
        {"seg_vorbis_1.ogg", oggdec, 0.05},
        {"seg_vorbis_2.ogg", oggdec, 0.05},
        {"join.ogg", oggdec, 0.05},
        {"seg_flac_1.oga", ffdec},
        {"seg_flac_2.oga", ffdec},
        {"copyts.oga", ffdec},
        {"join.oga", ffdec},
        {"two rates.oga", ffdec},
    };
    for (const Listed& f : files) {
        SCOPED_TRACE(f.name);
        std::vector<std::string> decode = f.reference;
        for (std::string& a : decode) {
            if (a == "{IN}") a = path(f.name);
            if (a == "{WAV}") a = path("reference.wav");
        }
        const double reference = ReferenceSeconds(decode, dir / "reference.wav");
        ASSERT_GT(reference, 0.5);
        const PlaylistItemPtr item = program.AddedItem(codectest::WidePath(dir / f.name));
        ASSERT_TRUE(item);
        std::wstring listed;
        ASSERT_TRUE(item->GetMeta(MetaType::LengthSecondsFloat, listed));
        EXPECT_NEAR(std::stod(WideToUtf8(listed)), reference, std::max(0.02, f.slack * reference));
    }
}

// ---- Every readable format, damaged four ways, converted as the program converts ----

// The CRC-32 of zlib, as TTA headers and Musepack packets check their bytes with it.
uint32_t Crc32(const std::string& bytes, size_t from, size_t to) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < to; ++i) {
        crc ^= uint8_t(bytes[i]);
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

uint32_t Le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

void PutLe32(std::string& bytes, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = char(v >> (8 * i));
}

void PutBe32(std::string& bytes, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = char(v >> (8 * (3 - i)));
}

// The last page of an Ogg stream states a granule position no file of the size could reach.
std::string WithHugeLastGranule(std::string bytes) {
    const oggtest::Page last = oggtest::Pages(bytes).back();
    const int64_t granule = int64_t{1} << 40;
    std::memcpy(&bytes[last.offset + 6], &granule, 8);
    oggtest::FixCheckSum(bytes, last);
    return bytes;
}

// A header's length field set far beyond what the file holds, each field's own checks kept.
std::string WithHugeLength(const std::string& key, std::string b) {
    if (key == "wav") {
        PutLe32(b, b.find("data") + 4, 0x40000000u);
    } else if (key == "mp3") {
        size_t at = b.find("Xing");
        if (at == std::string::npos) at = b.find("Info");
        PutBe32(b, at + 8, 0x10000000u);  // the frame count after the flags
        // LAME's check sum over the frame (MPEG-1 stereo: the name 36 bytes in) up to it, 154
        // bytes after the name: CRC-16, polynomial 0x8005, bits reflected.
        const size_t frame = at - 36, sum = at + 154;
        uint16_t crc = 0;
        for (size_t i = frame; i < sum; ++i) {
            crc ^= uint8_t(b[i]);
            for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        b[sum] = char(crc >> 8);
        b[sum + 1] = char(crc);
    } else if (key == "flac") {
        b[21] = char((b[21] & 0xF0) | 0x08);  // the top bits of STREAMINFO's total samples
    } else if (key == "ogg" || key == "spx" || key == "opus") {
        b = WithHugeLastGranule(b);
    } else if (key == "wv") {
        PutLe32(b, 12, 0x7FFFFFF0u);  // total samples of the first block
    } else if (key == "tta") {
        PutLe32(b, 14, 0x7FFFFFF0u);  // the data length, then the header's CRC
        PutLe32(b, 18, Crc32(b, 0, 18));
    } else if (key == "mpc") {
        // The stream header packet (after "MPCK"): key, size, CRC, version, then the
        // sample count, rewritten as 2^28 in five bytes, with the packet's size and CRC.
        const size_t at = 4, size = uint8_t(b[at + 2]), count = at + 3 + 4 + 1;
        size_t n = 1;
        while (uint8_t(b[count + n - 1]) & 0x80) ++n;
        std::string varint;
        for (int i = 4; i >= 0; --i) varint += char(((uint64_t{1} << 28 >> (7 * i)) & 0x7F) | (i ? 0x80 : 0));
        std::string packet = b.substr(at, size).replace(count - at, n, varint);
        packet[2] = char(packet.size());
        PutBe32(packet, 3, Crc32(packet, 7, packet.size()));
        b = b.substr(0, at) + packet + b.substr(at + size);
    } else if (key == "wma") {
        // The File Properties object: its play duration.
        const size_t at =
            b.find(std::string("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16));
        const uint64_t duration = uint64_t{1} << 50;
        std::memcpy(&b[at + 24 + 16 + 8 + 8 + 8], &duration, 8);
    } else if (key == "ape") {
        PutLe32(b, 52 + 12, 0x00FFFFFFu);  // the header's total frames
    }
    return b;
}

// Bytes of one frame or page changed where the format can notice: in the middle for the
// formats that check their frames or pages; a frame's sync word for MP3; the size of the
// first audio packet for Musepack (its frames have no checks: bytes changed in them decode
// as other audio); an ASF packet's first byte, which makes FFmpeg's demuxer drop the
// packet without a word.
std::string WithFlippedBytes(const std::string& key, const fs::path& file, std::string b) {
    if (key == "mp3") {
        // MPEG 1 layer 3 frames from the first: bit rate and padding give each one's size.
        static const int kKbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
        for (size_t at = 0; at + 4 < b.size();) {
            const int kbps = kKbps[uint8_t(b[at + 2]) >> 4];
            if (uint8_t(b[at]) != 0xFF || kbps == 0) break;
            if (at >= b.size() / 2) {
                b[at] = b[at + 1] = 0;
                return b;
            }
            at += size_t(144 * 1000 * kbps / kRate + ((uint8_t(b[at + 2]) >> 1) & 1));
        }
    } else if (key == "mpc") {
        for (const MpcPacket& p : MpcPackets(b))
            if (p.key == "AP") {
                char& last = b[p.at + 2 + p.sizeBytes - 1];
                last = char((last & 0x80) | ((last + 1) & 0x7F));
                return b;
            }
    } else if (key == "wma") {
        const std::vector<size_t> packets = AsfPackets(file);
        b[packets[packets.size() / 2]] = 0;
        return b;
    }
    for (size_t i = 0; i < 8; ++i) b[b.size() / 2 + 100 + i] = char(b[b.size() / 2 + 100 + i] ^ 0x5A);
    return b;
}

// Bytes in the middle of the file's first or last frame (block, packet) changed, the rest of
// the file as it was; for Musepack, whose frames have no checks, the size of its first or last
// audio packet. ffprobe gives no places of Monkey's Audio frames: the file's seek table does
// (after the descriptor and the header, whose sizes the descriptor gives, as it gives the end
// of the frames).
std::string WithFlippedEdgeFrame(const std::string& key, const fs::path& file, std::string b, bool last) {
    size_t at = 0, size = 0;
    if (key == "mpc") {
        std::vector<MpcPacket> audio;
        for (const MpcPacket& p : MpcPackets(b))
            if (p.key == "AP") audio.push_back(p);
        const MpcPacket& p = last ? audio.back() : audio.front();
        char& end = b[p.at + 2 + p.sizeBytes - 1];
        end = char((end & 0x80) | ((end + 1) & 0x7F));
        return b;
    }
    if (key == "ape") {
        const size_t table = Le32(b, 8) + Le32(b, 12), frames = Le32(b, 16) / 4;
        const size_t end = table + Le32(b, 16) + Le32(b, 20) + Le32(b, 24);
        at = Le32(b, table + 4 * (last ? frames - 1 : 0));
        size = (last || frames == 1 ? end : Le32(b, table + 4)) - at;
    } else {
        const std::vector<std::pair<size_t, size_t>> packets = ProbedPackets(file);
        if (packets.empty()) return b;
        std::tie(at, size) = last ? packets.back() : packets.front();
    }
    for (size_t i = 0; i < 8; ++i) b[at + size / 2 + i] = char(b[at + size / 2 + i] ^ 0x5A);
    return b;
}

// An Ogg file with one page of the middle of its stream given twice, or with that page
// and the next one swapped (its last page stays last).
std::string WithOggPages(std::string b, bool twice) {
    const std::vector<oggtest::Page> pages = oggtest::Pages(b);
    std::vector<size_t> audio;
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].granule > 0 && !(pages[i].flags & 4)) audio.push_back(i);
    const oggtest::Page& p = pages[audio[audio.size() / 2]];
    const std::string page = b.substr(p.offset, p.size);
    if (twice) return b.insert(p.offset + p.size, page);
    const oggtest::Page& next = pages[audio[audio.size() / 2] + 1];
    return b.replace(p.offset, p.size + next.size, b.substr(next.offset, next.size) + page);
}

// kFirstPageFlipped and kLastPageFlipped: a byte in the middle of an Ogg stream's first page
// of audio, or of its last page, changed (their headers whole). kFirstFrame and kLastFrame: a
// byte of a file's first or last frame (block) changed. kCutThenZeros and kCutThenOther: cut
// where kCut cuts, then zeros to beyond the end's first look back (a download interrupted in a
// file made at its full size), or another codec's Ogg file. kThenCaptures: the whole file, then
// a mebibyte of "OggS\0" over and over (bytes that look like page headers everywhere).
// kFirstPageJumped: the granule position of an Ogg stream's first page of audio set to 2^40,
// its check sum made to hold.
enum class Damage {
    kFlipped,
    kZeroed,
    kCut,
    kHuge,
    kTwice,
    kSwapped,
    kLastTwice,
    kFirstPageFlipped,
    kLastPageFlipped,
    kFirstFrame,
    kLastFrame,
    kCutThenZeros,
    kCutThenOther,
    kThenCaptures,
    kFirstPageJumped
};
// What the program makes of a damaged file: a track that fails with a reason (or a file
// it does not take at all), or one that converts with a warning that names the place and
// the samples lost (filled with silence: the output is as long as the undamaged file's),
// or the place alone where the stream cannot tell how much was lost, or the place of
// audio given again (dropped: the output is the undamaged file's), or the undamaged file's
// output with no word (what follows the stream's end is none of it), or the undamaged file's
// output with a warning that no audio was lost, up to a packet longer (a stated position
// that contradicts the audio: a last packet kept whole, as no position trims it), or what the
// file holds short of the length it states, with the one warning of where it ends.
enum class Outcome { kFails, kFilled, kPlaceOnly, kNothingLost, kWhole, kKept, kCut };

struct Readable {
    const char* key;
    const char* name;
    std::vector<std::string> maker;  // {IN}, {SPEECH} (6 s, 16 kHz mono), {OUT}; empty: the program's encoder
    int64_t packetFrames;            // a frame or packet of the format, in the output's frames
    // The stream tells what damage took: the note names the place of the silence and its
    // length.
    bool placesSilence = false;
    // The frames after that silence from which the output is the undamaged file's, to the
    // sample; -1 where the decoder's state after the loss makes the audio differ.
    int64_t settles = -1;
};

struct DamageRow {
    const Readable& format;
    Damage damage;
    Outcome outcome;
    const wchar_t* message = nullptr;  // the start of the failing track's message
};

// A converted file as the program reads it.
struct Converted {
    std::vector<float> samples;  // interleaved
    int channels = 0;
    int rate = 0;
};
Converted ReadConverted(codectest::ProgramServices& program, const std::wstring& path) {
    const KoDecoderList decoders = program.Providers()->OpenFile(path, nullptr);
    if (decoders.size() != 1) return {};
    const WAVEFORMATEXTENSIBLE f = decoders.front()->GetOutputFormat();
    return {codectest::DecodeAnyFloat(*decoders.front()), f.channels, int(f.samplesPerSec)};
}

// The rate the program reads a file at.
int ReadRate(codectest::ProgramServices& program, const std::wstring& path) {
    const KoDecoderList decoders = program.Providers()->OpenFile(path, nullptr);
    return decoders.size() == 1 ? int(decoders.front()->GetOutputFormat().samplesPerSec) : 0;
}

// The note's first place, "... m:ss.mmm: N samples lost, replaced by silence" (the time
// may close a parenthesis; N counts frames of the source, at `sourceRate`), is where the
// output holds that much silence, and before it the output is the undamaged file's; from
// `settles` frames after the silence on it is that again (not compared when negative).
// Where the conversion changed the rate, the resampler's reach blurs both edges.
void ExpectSilenceWhereTheNoteSays(const std::wstring& note, const Converted& out, const Converted& clean,
                                   int sourceRate, int64_t settles) {
    int64_t ms = 0, noted = 0;
    ASSERT_TRUE(codectest::NotedLoss(note, ms, noted)) << WideToUtf8(note);
    ASSERT_EQ(out.channels, clean.channels);
    ASSERT_GT(out.channels, 0);
    const int c = out.channels;
    const int64_t frames = int64_t(out.samples.size()) / c;
    const int64_t blur = sourceRate == out.rate ? 0 : 256;
    const int64_t lost = noted * out.rate / sourceRate - 2 * blur;
    auto silent = [&](int64_t at) {
        if (at < 0) return false;
        for (int64_t i = at * c; i < (at + lost) * c; ++i)
            if (i >= int64_t(out.samples.size()) || out.samples[size_t(i)] != 0) return false;
        return true;
    };
    // The time names the frame to the millisecond.
    int64_t at = ms * out.rate / 1000 - blur;
    while (at <= (ms + 1) * out.rate / 1000 + blur && !silent(at)) ++at;
    ASSERT_TRUE(silent(at)) << WideToUtf8(note);
    size_t differ = 0;
    // A resampler's filter reaches farther back from a step into silence (its taps span
    // more output frames the lower the source's rate).
    const int64_t reach = blur == 0 ? 0 : 16 * blur;
    for (size_t i = 0; i < size_t(std::max<int64_t>(at - reach, 0) * c); ++i)
        differ += out.samples[i] != clean.samples[i];
    EXPECT_EQ(differ, 0u) << "before the silence at " << at;
    if (settles < 0) return;
    ASSERT_EQ(out.samples.size(), clean.samples.size());
    differ = 0;
    for (size_t i = size_t((at + lost + settles) * c); i < size_t(frames * c); ++i)
        differ += out.samples[i] != clean.samples[i];
    // Each further place the note counts may change a packet's worth where the decoder's
    // state did not follow (pages out of order).
    const size_t skipped = std::stoul(note.substr(note.find(L"source, ") + 8));
    EXPECT_LE(differ, (skipped - 1) * size_t(settles * c)) << "after the silence at " << at << " of " << lost;
}

// What a row of the damages is called in its trace.
const char* DamageName(Damage damage) {
    static const char* const kNames[] = {"flipped",
                                         "zeroed",
                                         "cut",
                                         "huge",
                                         "twice",
                                         "swapped",
                                         "last twice",
                                         "first page flipped",
                                         "last page flipped",
                                         "first frame",
                                         "last frame",
                                         "cut, then zeros",
                                         "cut, then another codec's file",
                                         "then captures",
                                         "first page jumped"};
    return kNames[int(damage)];
}

// Every readable format as its encoder writes it, and what each damage of it converts to.
namespace readable {

// An encoder through ffmpeg, of {IN}: the codec and {OUT} follow.
std::vector<std::string> Ffmpeg(std::initializer_list<std::string> codecAndOut) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-i", "{IN}", "-c:a"};
    argv.insert(argv.end(), codecAndOut);
    return argv;
}

const Readable kWav{"wav", "wav", {"cp", "{IN}", "{OUT}"}, 0};
const Readable kMp3{"mp3", "mp3", {"lame", "--quiet", "-V", "2", "{IN}", "{OUT}"}, 1152};
const Readable kBareMp3{
    "mp3", "mp3 without a header", {"lame", "--quiet", "-t", "-V", "2", "{IN}", "{OUT}"}, 1152};
const Readable kFlac{"flac", "flac", {"flac", "-s", "-f", "-o", "{OUT}", "{IN}"}, 4096, true, 0};
const Readable kVorbis{"ogg", "ogg", {"oggenc", "-Q", "-q", "3", "-o", "{OUT}", "{IN}"}, 2048, true, 2048};
// Half-second pages: pages of the middle of a three-second stream to give twice or swap.
const Readable kVorbisPages{
    "ogg", "ogg in short pages", Ffmpeg({"libvorbis", "-page_duration", "500000", "{OUT}"}), 2048, true,
    2048};
const Readable kWavPack{"wv", "wv", {"wavpack", "-q", "{IN}", "-o", "{OUT}"}, 22050, true, 0};
const Readable kTta{"tta", "tta", Ffmpeg({"tta", "{OUT}"}), 46080, true, 0};
const Readable kMpc{"mpc", "mpc", {"mpcenc", "--silent", "--overwrite", "{IN}", "{OUT}"}, 1152};
// Speex decodes at 16 kHz (a frame of 320 samples) into the 44.1 kHz output.
const Readable kSpeex{"spx", "spx", {"speexenc", "--quiet", "{SPEECH}", "{OUT}"}, 882, true};
const Readable kWma{"wma", "wma", Ffmpeg({"wmav2", "{OUT}"}), 2048};
const Readable kApe{"ape", "ape", {}, 73728, true, 0};
const Readable kOpus{"opus", "opus", Ffmpeg({"libopus", "{OUT}"}), 960, true};
// As opusenc writes it, and Speex with five frames a packet, its last packet short.
const Readable kOpusenc{"opus", "opus by opusenc", {"opusenc", "--quiet", "{IN}", "{OUT}"}, 960, true};
const Readable kPackedSpeex{"spx",
                            "spx of five frames a packet",
                            {"speexenc", "--quiet", "--nframes", "5", "{SPEECH}", "{OUT}"},
                            4410,
                            true};

const wchar_t* const kStated = L"Warning: source file cut short: the file ends at 0:0";
// A length far beyond what the file holds is no different from a file cut short: where an
// open does not refuse it as more than a file of its size could hold, what the file holds
// converts, with the warning of where it ends.
// clang-format off
const DamageRow kDamageRows[] = {
    {kWav, Damage::kCut, Outcome::kCut, kStated},            {kWav, Damage::kHuge, Outcome::kCut, kStated},
    {kMp3, Damage::kFlipped, Outcome::kFilled},              {kMp3, Damage::kZeroed, Outcome::kFilled},
    {kMp3, Damage::kCut, Outcome::kCut, kStated},            {kMp3, Damage::kHuge, Outcome::kCut, kStated},
    {kBareMp3, Damage::kZeroed, Outcome::kPlaceOnly},        {kFlac, Damage::kFlipped, Outcome::kFilled},
    {kFlac, Damage::kZeroed, Outcome::kFilled},              {kFlac, Damage::kCut, Outcome::kCut, kStated},
    {kFlac, Damage::kHuge, Outcome::kCut, kStated},          {kVorbis, Damage::kFlipped, Outcome::kFilled},
    {kVorbis, Damage::kZeroed, Outcome::kFilled},            {kVorbis, Damage::kCut, Outcome::kFails},
    {kVorbis, Damage::kHuge, Outcome::kKept},                {kWavPack, Damage::kFlipped, Outcome::kFilled},
    {kWavPack, Damage::kZeroed, Outcome::kFilled},           {kWavPack, Damage::kCut, Outcome::kCut, kStated},
    // (The count is in the first block's header, which its check sum covers: that block is
    // silence in its place, and the stream ends where the file does, short of the count.)
    {kWavPack, Damage::kHuge, Outcome::kFilled},             {kTta, Damage::kFlipped, Outcome::kFilled},
    {kTta, Damage::kZeroed, Outcome::kFilled},               {kTta, Damage::kCut, Outcome::kCut, kStated},
    {kTta, Damage::kHuge, Outcome::kFails},                  {kMpc, Damage::kFlipped, Outcome::kFails},
    {kMpc, Damage::kZeroed, Outcome::kFails},                {kMpc, Damage::kCut, Outcome::kCut, kStated},
    {kMpc, Damage::kHuge, Outcome::kFails},                  {kSpeex, Damage::kFlipped, Outcome::kFilled},
    {kSpeex, Damage::kZeroed, Outcome::kFilled},             {kSpeex, Damage::kCut, Outcome::kCut},
    {kSpeex, Damage::kHuge, Outcome::kFails},                {kWma, Damage::kFlipped, Outcome::kFilled},
    {kWma, Damage::kZeroed, Outcome::kFilled},               {kWma, Damage::kCut, Outcome::kCut, kStated},
    {kWma, Damage::kHuge, Outcome::kFails},                  {kApe, Damage::kFlipped, Outcome::kFilled},
    {kApe, Damage::kZeroed, Outcome::kFilled},               {kApe, Damage::kCut, Outcome::kCut, kStated},
    {kApe, Damage::kHuge, Outcome::kFails},                  {kOpus, Damage::kFlipped, Outcome::kFilled},
    {kOpus, Damage::kZeroed, Outcome::kFilled},              {kOpus, Damage::kCut, Outcome::kCut},
    {kOpus, Damage::kHuge, Outcome::kFails},
    {kOpus, Damage::kTwice, Outcome::kNothingLost},          {kOpus, Damage::kSwapped, Outcome::kFilled},
    {kSpeex, Damage::kTwice, Outcome::kNothingLost},         {kSpeex, Damage::kSwapped, Outcome::kFilled},
    {kVorbisPages, Damage::kTwice, Outcome::kNothingLost},   {kVorbisPages, Damage::kSwapped, Outcome::kFilled},
    {kOpusenc, Damage::kFlipped, Outcome::kFilled},          {kOpusenc, Damage::kCut, Outcome::kCut},
    {kOpusenc, Damage::kTwice, Outcome::kNothingLost},       {kPackedSpeex, Damage::kFlipped, Outcome::kFilled},
    {kPackedSpeex, Damage::kZeroed, Outcome::kFilled},       {kPackedSpeex, Damage::kCut, Outcome::kCut},
    {kPackedSpeex, Damage::kHuge, Outcome::kFails},          {kPackedSpeex, Damage::kTwice, Outcome::kNothingLost},
    {kPackedSpeex, Damage::kSwapped, Outcome::kFilled},      {kPackedSpeex, Damage::kLastTwice, Outcome::kNothingLost},
    {kOpusenc, Damage::kLastTwice, Outcome::kNothingLost},
    {kVorbis, Damage::kFirstPageFlipped, Outcome::kFilled},  {kVorbis, Damage::kLastPageFlipped, Outcome::kFilled},
    {kOpus, Damage::kFirstPageFlipped, Outcome::kFilled},    {kOpus, Damage::kLastPageFlipped, Outcome::kFilled},
    {kOpusenc, Damage::kFirstPageFlipped, Outcome::kFilled}, {kOpusenc, Damage::kLastPageFlipped, Outcome::kFilled},
    // Damage in a file's first or last frame is damage like any other, not a file cut short.
    {kFlac, Damage::kFirstFrame, Outcome::kFilled},          {kFlac, Damage::kLastFrame, Outcome::kFilled},
    {kWavPack, Damage::kFirstFrame, Outcome::kFilled},       {kWavPack, Damage::kLastFrame, Outcome::kFilled},
    {kTta, Damage::kFirstFrame, Outcome::kFilled},           {kTta, Damage::kLastFrame, Outcome::kFilled},
    {kApe, Damage::kFirstFrame, Outcome::kFilled},           {kApe, Damage::kLastFrame, Outcome::kFilled},
    // Musepack fails as it does for damage in its middle: its frames have no checks, and the
    // size of its first audio packet broken leaves the demuxer lost. (Its last packet's size
    // broken shifts only what follows the audio, which mpcdec and the program pass over.)
    {kMpc, Damage::kFirstFrame, Outcome::kFails},
    // An Ogg file cut inside a page, then zeros, converts (or fails: the cut Vorbis file's
    // single page of audio is gone) as the file cut alone does.
    {kVorbis, Damage::kCutThenZeros, Outcome::kFails},       {kVorbis, Damage::kCutThenOther, Outcome::kFails},
    // Then another codec's file, a link read through FFmpeg: a hole where the cut link ends,
    // of a length nothing states, and the link after it whole.
    {kOpus, Damage::kCutThenZeros, Outcome::kCut},           {kOpus, Damage::kCutThenOther, Outcome::kPlaceOnly},
    {kSpeex, Damage::kCutThenZeros, Outcome::kCut},          {kSpeex, Damage::kCutThenOther, Outcome::kPlaceOnly},
    {kVorbis, Damage::kThenCaptures, Outcome::kWhole},       {kOpus, Damage::kThenCaptures, Outcome::kWhole},
    {kSpeex, Damage::kThenCaptures, Outcome::kWhole},
    {kVorbis, Damage::kFirstPageJumped, Outcome::kKept},     {kOpus, Damage::kFirstPageJumped, Outcome::kKept},
    {kSpeex, Damage::kFirstPageJumped, Outcome::kKept},
};
// clang-format on

}  // namespace readable

// A format's undamaged file, its conversion, and the frames of that.
struct CleanFile {
    fs::path file, converted;
    int64_t frames;
};
using CleanFiles = std::map<const Readable*, CleanFile>;

// The format's file at `file`, made of source.wav (or speech.wav) in `dir` by its encoder, or by
// the program's where it names none.
void MakeReadable(codectest::ProgramServices& program, const fs::path& dir, const Readable& format,
                  const fs::path& file) {
    const std::string wav = (dir / "source.wav").string(), speech = (dir / "speech.wav").string();
    if (format.maker.empty()) {
        const KoTrackFinishedParam made =
            program.Convert(program.AddedItem(Utf8ToWide(wav)), dir / "made", Utf8ToWide(format.key));
        ASSERT_TRUE(made.ok) << WideToUtf8(made.message);
        fs::rename(WideToUtf8(made.outputPath), file);
    } else {
        std::vector<std::string> argv = format.maker;
        for (auto& a : argv)
            a = a == "{IN}" ? wav : a == "{SPEECH}" ? speech : a == "{OUT}" ? file.string() : a;
        ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
    }
}

// Each format of the rows, made undamaged in `dir` and converted to WAV with no word of damage.
void MakeCleanFiles(codectest::ProgramServices& program, const fs::path& dir, std::span<const DamageRow> rows,
                    CleanFiles* clean) {
    for (const DamageRow& row : rows) {
        if (clean->count(&row.format)) continue;
        SCOPED_TRACE(row.format.name);
        const fs::path file =
            dir / (std::string("clean-") + std::to_string(clean->size()) + "." + row.format.key);
        ASSERT_NO_FATAL_FAILURE(MakeReadable(program, dir, row.format, file));
        std::vector<std::wstring> log;
        fs::remove_all(dir / "out");
        const KoTrackFinishedParam outcome =
            program.Convert(program.AddedItem(Utf8ToWide(file.string())), dir / "out", L"wav", &log);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        for (const auto& line : log) EXPECT_EQ(line.find(L"damaged"), std::wstring::npos) << WideToUtf8(line);
        const fs::path converted = dir / (file.stem().string() + ".wav");
        fs::rename(WideToUtf8(outcome.outputPath), converted);
        (*clean)[&row.format] = {
            file, converted,
            program.Providers()->OpenFile(Utf8ToWide(converted.string()), nullptr).front()->GetTotalFrames()};
    }
}

// The undamaged file of another codec, which a row's file cut short is followed by: Opus after
// Vorbis, Vorbis after the others.
const CleanFile& OtherCodecs(const CleanFiles& clean, const DamageRow& row) {
    return clean.at(row.format.key == std::string("ogg") ? &readable::kOpus : &readable::kVorbis);
}

// The undamaged file's `bytes` damaged as the row says (`other`: OtherCodecs' file).
std::string Damaged(const DamageRow& row, const fs::path& cleanFile, const std::string& bytes,
                    const fs::path& other) {
    std::string damaged;
    switch (row.damage) {
        case Damage::kFlipped:
            damaged = WithFlippedBytes(row.format.key, cleanFile, bytes);
            break;
        case Damage::kZeroed:
            damaged = bytes;
            std::fill_n(damaged.begin() + long(bytes.size() / 2), 512, '\0');
            break;
        case Damage::kCut:
            damaged = bytes.substr(0, bytes.size() / 2);
            break;
        case Damage::kCutThenZeros:
            damaged = bytes.substr(0, bytes.size() / 2) + std::string(200000, '\0');
            break;
        case Damage::kCutThenOther:
            damaged = bytes.substr(0, bytes.size() / 2) + ReadAll(other);
            break;
        case Damage::kThenCaptures:
            damaged = bytes;
            for (int i = 0; i < (1 << 20) / 5; ++i) damaged.append("OggS", 5);
            break;
        case Damage::kHuge:
            damaged = WithHugeLength(row.format.key, bytes);
            break;
        case Damage::kFirstPageJumped: {
            damaged = bytes;
            const std::vector<oggtest::Page> pages = oggtest::Pages(bytes);
            const oggtest::Page& page = pages[oggtest::HeaderPages(pages)];
            const int64_t granule = int64_t{1} << 40;
            std::memcpy(&damaged[page.offset + 6], &granule, 8);
            oggtest::FixCheckSum(damaged, page);
            break;
        }
        case Damage::kTwice:
        case Damage::kSwapped:
            damaged = WithOggPages(bytes, row.damage == Damage::kTwice);
            break;
        case Damage::kLastTwice:
            damaged = bytes + bytes.substr(oggtest::Pages(bytes).back().offset);
            break;
        case Damage::kFirstPageFlipped:
        case Damage::kLastPageFlipped: {
            const std::vector<oggtest::Page> pages = oggtest::Pages(bytes);
            const oggtest::Page& page =
                row.damage == Damage::kLastPageFlipped ? pages.back() : pages[oggtest::HeaderPages(pages)];
            damaged = bytes;
            damaged[page.offset + page.size / 2] = char(damaged[page.offset + page.size / 2] ^ 0x10);
            break;
        }
        case Damage::kFirstFrame:
        case Damage::kLastFrame:
            damaged =
                WithFlippedEdgeFrame(row.format.key, cleanFile, bytes, row.damage == Damage::kLastFrame);
            break;
    }
    return damaged;
}

// A file cut where kCut cuts and followed by more (`outcome`, `log`) converts as the file cut
// there alone does, where that fails or converts cut short.
void ExpectAsTheFileCutThereAlone(codectest::ProgramServices& program, const fs::path& dir,
                                  const DamageRow& row, const std::string& bytes,
                                  const KoTrackFinishedParam& outcome, const std::vector<std::wstring>& log) {
    const fs::path cut = dir / (std::string("cut.") + row.format.key);
    if (row.outcome == Outcome::kFails) {
        // As the file cut there alone fails: it holds none of the audio its stream stated.
        WriteAll(cut, bytes.substr(0, bytes.size() / 2));
        fs::remove_all(dir / "out");
        const KoTrackFinishedParam alone =
            program.Convert(program.AddedItem(Utf8ToWide(cut.string())), dir / "out", L"wav");
        EXPECT_FALSE(alone.ok);
        EXPECT_EQ(outcome.message, alone.message);
        EXPECT_NE(alone.message.find(L"before the end of its stream"), std::wstring::npos)
            << WideToUtf8(alone.message);
    }
    if (row.outcome == Outcome::kCut) {
        // As the file cut there alone converts.
        WriteAll(cut, bytes.substr(0, bytes.size() / 2));
        fs::remove_all(dir / "alone");
        std::vector<std::wstring> aloneLog;
        const KoTrackFinishedParam alone =
            program.Convert(program.AddedItem(Utf8ToWide(cut.string())), dir / "alone", L"wav", &aloneLog);
        ASSERT_TRUE(alone.ok) << WideToUtf8(alone.message);
        EXPECT_EQ(CutWarning(log), CutWarning(aloneLog));
        EXPECT_NE(CutWarning(aloneLog).find(L"before the end of its stream"), std::wstring::npos)
            << testing::PrintToString(aloneLog);
        EXPECT_TRUE(ReadConverted(program, outcome.outputPath).samples ==
                    ReadConverted(program, alone.outputPath).samples);
    }
}

// The track failed with a reason, and left nothing in `dir / "out"`.
void ExpectFailedWithAReason(const fs::path& dir, const DamageRow& row, const KoTrackFinishedParam& outcome) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.message.rfind(L"Source file is damaged: ", 0) == 0 ||
                outcome.message == L"Error opening source file")
        << WideToUtf8(outcome.message);
    if (row.message) {
        EXPECT_EQ(outcome.message.rfind(row.message, 0), 0u) << WideToUtf8(outcome.message);
    }
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// One warning, of where the file ends (and, where the source states its length, how much of
// that is missing); the output is the undamaged file's up to where the decoder's last frames
// before the cut begin (a count beyond the file trims no encoder's padding from its end), and,
// of a lossless stream, what ffmpeg decodes of the file.
void ExpectCutShortAsTheUndamagedFileBegins(codectest::ProgramServices& program, const fs::path& dir,
                                            const DamageRow& row, const CleanFile& undamagedFile,
                                            const fs::path& file, const KoTrackFinishedParam& outcome,
                                            const std::vector<std::wstring>& log) {
    const std::wstring warning = DamageWarning(log);
    EXPECT_TRUE(warning.empty()) << WideToUtf8(warning);
    const std::wstring cutShort = CutWarning(log);
    EXPECT_EQ(cutShort.rfind(L"Warning: source file cut short: the file ends ", 0), 0u)
        << testing::PrintToString(log);
    if (row.message) {
        EXPECT_EQ(cutShort.rfind(row.message, 0), 0u) << WideToUtf8(cutShort);
        EXPECT_NE(cutShort.find(L" short of its length of "), std::wstring::npos) << WideToUtf8(cutShort);
    }
    const std::vector<float> out = ReadConverted(program, outcome.outputPath).samples,
                             undamaged =
                                 ReadConverted(program, Utf8ToWide(undamagedFile.converted.string())).samples;
    const size_t channels = undamaged.size() / size_t(undamagedFile.frames);
    ASSERT_LE(out.size(), undamaged.size() + size_t(row.format.packetFrames) * channels);
    ASSERT_GT(out.size(), 0u);
    const size_t settled = size_t(std::max<int64_t>(
        int64_t(std::min(out.size(), undamaged.size()) / channels) - 4 * row.format.packetFrames, 0));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(settled * channels), undamaged.begin()));
    if (row.format.settles == 0 || &row.format == &readable::kWav) {
        EXPECT_TRUE(out == codectest::ReferenceDecode(file, dir)) << out.size();
    }
}

// A warning that names the first damaged place and what it took: the samples lost (silence in
// their place, where the stream tells), none, or not known (after a file cut short, the next
// file whole); pages given twice or out of order never make the output longer.
void ExpectSaidWhatItLost(codectest::ProgramServices& program, const DamageRow& row, const CleanFiles& clean,
                          const fs::path& file, const KoTrackFinishedParam& outcome,
                          const std::vector<std::wstring>& log, bool cutThen) {
    const auto& [cleanFile, cleanConverted, cleanFrames] = clean.at(&row.format);
    const std::wstring warning = DamageWarning(log);
    ASSERT_FALSE(warning.empty()) << "a plain success: " << testing::PrintToString(log);
    // The first damaged place: where it is, and what it took.
    EXPECT_NE(warning.find(L"0:0"), std::wstring::npos) << WideToUtf8(warning);
    const int64_t frames =
        program.Providers()->OpenFile(outcome.outputPath, nullptr).front()->GetTotalFrames();
    // Pages given twice or out of order never make the output longer.
    if (row.damage == Damage::kTwice || row.damage == Damage::kSwapped || row.damage == Damage::kLastTwice) {
        EXPECT_LE(frames, cleanFrames);
    }
    if (row.outcome == Outcome::kFilled) {
        EXPECT_NE(warning.find(L" samples lost, replaced by silence"), std::wstring::npos)
            << WideToUtf8(warning);
        EXPECT_LE(std::abs(frames - cleanFrames), row.format.packetFrames) << frames << " of " << cleanFrames;
        if (row.format.placesSilence)
            ExpectSilenceWhereTheNoteSays(warning, ReadConverted(program, outcome.outputPath),
                                          ReadConverted(program, Utf8ToWide(cleanConverted.string())),
                                          ReadRate(program, Utf8ToWide(file.string())), row.format.settles);
    } else if (row.outcome == Outcome::kKept) {
        EXPECT_NE(warning.find(L" (no audio lost)"), std::wstring::npos) << WideToUtf8(warning);
        const std::vector<float> kept = ReadConverted(program, outcome.outputPath).samples,
                                 undamaged =
                                     ReadConverted(program, Utf8ToWide(cleanConverted.string())).samples;
        ASSERT_GE(kept.size(), undamaged.size());
        EXPECT_TRUE(std::equal(undamaged.begin(), undamaged.end(), kept.begin()));
        EXPECT_LE(frames - cleanFrames, row.format.packetFrames) << frames << " of " << cleanFrames;
    } else if (row.outcome == Outcome::kNothingLost) {
        EXPECT_NE(warning.find(L" (no audio lost)"), std::wstring::npos) << WideToUtf8(warning);
        EXPECT_TRUE(ReadConverted(program, outcome.outputPath).samples ==
                    ReadConverted(program, Utf8ToWide(cleanConverted.string())).samples);
    } else {
        EXPECT_NE(warning.find(L" (how much audio was lost is not known)"), std::wstring::npos)
            << WideToUtf8(warning);
        // The file after the cut one is there whole, after what was read of the cut one.
        if (cutThen) {
            EXPECT_NE(warning.find(L"a hole in the stream at 0:0"), std::wstring::npos)
                << WideToUtf8(warning);
            EXPECT_GT(frames, OtherCodecs(clean, row).frames);
        }
    }
}

// The row's format damaged as it says and converted to WAV in `dir` as the program converts:
// the answer the row expects.
void ExpectTheRowsAnswer(codectest::ProgramServices& program, const fs::path& dir, const DamageRow& row,
                         const CleanFiles& clean) {
    const CleanFile& undamaged = clean.at(&row.format);
    const std::string bytes = ReadAll(undamaged.file);
    const std::string damaged = Damaged(row, undamaged.file, bytes, OtherCodecs(clean, row).file);
    ASSERT_NE(damaged, bytes);
    const fs::path file = dir / (std::string("damaged.") + row.format.key);
    WriteAll(file, damaged);
    const PlaylistItemPtr item = program.AddedItem(Utf8ToWide(file.string()));
    if (!item) {
        // Refused at the door: the program does not take it for audio.
        EXPECT_EQ(row.outcome, Outcome::kFails);
        EXPECT_FALSE(row.message);
        return;
    }
    fs::remove_all(dir / "out");
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", L"wav", &log);
    const bool cutThen = row.damage == Damage::kCutThenZeros || row.damage == Damage::kCutThenOther;
    if (cutThen) {
        ASSERT_NO_FATAL_FAILURE(ExpectAsTheFileCutThereAlone(program, dir, row, bytes, outcome, log));
    }
    if (row.outcome == Outcome::kFails) {
        ExpectFailedWithAReason(dir, row, outcome);
        return;
    }
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    if (row.outcome == Outcome::kCut) {
        ExpectCutShortAsTheUndamagedFileBegins(program, dir, row, undamaged, file, outcome, log);
    } else if (row.outcome == Outcome::kWhole) {
        const std::wstring warning = DamageWarning(log);
        EXPECT_TRUE(warning.empty()) << WideToUtf8(warning);
        EXPECT_TRUE(ReadConverted(program, outcome.outputPath).samples ==
                    ReadConverted(program, Utf8ToWide(undamaged.converted.string())).samples);
    } else {
        ExpectSaidWhatItLost(program, row, clean, file, outcome, log, cutThen);
    }
}

// Every format the program reads with a decoder of its own, and Opus for the ones it
// reads through FFmpeg, damaged four ways (an uncompressed WAV file has nothing to notice
// bytes overwritten in its samples by), converted to WAV as the program converts: none
// ends as a plain success. The cut MP3 with a LAME header and the cut Monkey's Audio
// file fail where they end, short of the length their headers state; the WMA file whose
// packet FFmpeg drops without a word and the Speex file with a page that fails its check
// sum come out as long as the undamaged files. Where the stream tells what damage took,
// the silence lies where the note says, as long as it says, with the undamaged file's
// samples around it. Ogg streams with a page given twice (the last one too) or two pages
// swapped are never longer than the undamaged file: the page given again is dropped, and a
// page that came late leaves silence in its place. A byte changed in an Ogg stream's first
// page of audio or in its last page (Vorbis, Opus) is a hole like any other: silence where
// the page was, the output as long as the undamaged file's. Damage in a file's first or last
// frame is no file cut short either: the frame is silence at its place, at full length.
TEST(ConformanceDamage, EveryReadableFormatFailsOrSaysWhatItLost) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "source.wav", {}, kRate, 2, 3 * kRate));
    // Six seconds: five pages of audio, the middle ones well inside the stream.
    ASSERT_EQ(testsupport::Run({"sox", (dir / "source.wav").string(), "-r", "16000", "-c", "1",
                                (dir / "speech.wav").string(), "repeat", "1"})
                  .exitCode,
              0);
    CleanFiles clean;
    ASSERT_NO_FATAL_FAILURE(MakeCleanFiles(program, dir.path(), readable::kDamageRows, &clean));
    for (const DamageRow& row : readable::kDamageRows) {
        SCOPED_TRACE(std::string(row.format.name) + ", " + DamageName(row.damage));
        ASSERT_NO_FATAL_FAILURE(ExpectTheRowsAnswer(program, dir.path(), row, clean));
    }
}

// ---- One damage of Ogg pages, one answer on every Ogg path ----

// What a damage warning says of the first place: its time, and the loss (samples, none, or
// not known). kSilent: no warning.
struct OggLossSaid {
    enum Kind { kSilent, kSamples, kNone, kUnknown } kind = kSilent;
    int64_t ms = -1;
    int64_t samples = 0;
    bool operator==(const OggLossSaid&) const = default;
};

OggLossSaid FirstLossSaid(const std::wstring& warning) {
    OggLossSaid said;
    if (warning.empty()) return said;
    size_t clause = warning.find(L" samples lost, replaced by silence");
    if (clause != std::wstring::npos) {
        said.kind = OggLossSaid::kSamples;
        const size_t colon = warning.rfind(L": ", clause);
        said.samples = std::stoll(warning.substr(colon + 2, clause - colon - 2));
        clause = colon;
    } else if ((clause = warning.find(L" (no audio lost)")) != std::wstring::npos) {
        said.kind = OggLossSaid::kNone;
    } else if ((clause = warning.find(L" (how much audio was lost is not known)")) != std::wstring::npos) {
        said.kind = OggLossSaid::kUnknown;
    } else {
        return said;
    }
    // The place's time, "m:ss.mmm", the last before the loss (it may close a parenthesis).
    for (size_t at = clause; at-- > 0;) {
        if (at + 7 > warning.size() || warning[at] != L':' || warning[at + 3] != L'.') continue;
        const size_t from = warning.find_last_not_of(L"0123456789", at - 1) + 1;
        said.ms = std::stoll(warning.substr(from, at - from)) * 60000 +
                  std::stoll(warning.substr(at + 1, 2)) * 1000 + std::stoll(warning.substr(at + 4, 3));
        break;
    }
    return said;
}

// A path the program reads Ogg by: a codec that ffmpeg writes, read by the reader of its extension.
struct OggPath {
    const char* key;  // the extension, and so the reader
    const char* encoder;
    int rate, channels;
    int64_t preSkip;  // what the codec's header drops from the stream's start (Opus's)
};

const OggPath kOggPaths[] = {
    {"ogg", "libvorbis", 44100, 2, 0},
    {"opus", "libopus", 48000, 2, 312},
    {"spx", "libspeex", 16000, 1, 0},
    {"oga", "flac", 44100, 2, 0},
};

// A damage of Ogg pages, what the warning says of it and the length of the output.
enum class PageHit { kCheckSum, kLastCheckSum, kLastPosition, kPosition, kSerial, kSwapped, kTagged };
enum class OggLength { kClean, kToLastWholePage };
struct OggPageDamage {
    const char* name;
    PageHit hit;
    OggLossSaid::Kind said;
    OggLength length;
};

const OggPageDamage kOggPageDamages[] = {
    {"a middle page's check sum", PageHit::kCheckSum, OggLossSaid::kSamples, OggLength::kClean},
    {"the last page's check sum", PageHit::kLastCheckSum, OggLossSaid::kSamples, OggLength::kClean},
    {"the last page's position beyond its packets, its check sum failing", PageHit::kLastPosition,
     OggLossSaid::kUnknown, OggLength::kToLastWholePage},
    {"a middle page's position", PageHit::kPosition, OggLossSaid::kNone, OggLength::kClean},
    {"a middle page's serial number", PageHit::kSerial, OggLossSaid::kSamples, OggLength::kClean},
    {"two middle pages swapped", PageHit::kSwapped, OggLossSaid::kSamples, OggLength::kClean},
    {"a tag in front, a middle page's check sum", PageHit::kTagged, OggLossSaid::kSamples, OggLength::kClean},
};

// The frames of `file` converted to WAV in `dir / "out"`, and its damage warning; -1 where it
// fails.
int64_t ConvertedFrames(codectest::ProgramServices& program, const fs::path& dir, const fs::path& file,
                        std::wstring& warning) {
    const PlaylistItemPtr item = program.AddedItem(codectest::WidePath(file));
    if (!item) return -1;
    fs::remove_all(dir / "out");
    std::vector<std::wstring> log;
    const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", L"wav", &log);
    if (!outcome.ok) return -1;
    warning = DamageWarning(log);
    const Converted converted = ReadConverted(program, outcome.outputPath);
    return converted.channels > 0 ? int64_t(converted.samples.size()) / converted.channels : -1;
}

// An undamaged stream of the path, of half-second pages, and the frames it converts to.
struct CleanOggStream {
    std::string bytes;
    std::vector<oggtest::Page> pages;
    size_t mid;  // a page of the middle of the audio
    int64_t frames;
};

// The path's stream of a four-second tone, made in `dir` by ffmpeg and converted with no note.
void MakeCleanOggStream(codectest::ProgramServices& program, const fs::path& dir, const OggPath& path,
                        CleanOggStream* stream) {
    const fs::path wav = dir / (std::string("source-") + path.key + ".wav");
    const fs::path clean = dir / (std::string("clean.") + path.key);
    ASSERT_TRUE(codectest::MakeToneFiles(wav, {}, path.rate, path.channels, 4 * path.rate));
    ASSERT_TRUE(codectest::Tool(
        {"ffmpeg", "-i", wav.string(), "-c:a", path.encoder, "-page_duration", "500000", clean.string()}));
    std::wstring none;
    stream->frames = ConvertedFrames(program, dir, clean, none);
    ASSERT_GT(stream->frames, 0);
    EXPECT_TRUE(none.empty()) << WideToUtf8(none);
    stream->bytes = ReadAll(clean);
    stream->pages = oggtest::Pages(stream->bytes);
    const size_t first = oggtest::HeaderPages(stream->pages);
    stream->mid = first + (stream->pages.size() - first) / 2;
    ASSERT_LT(stream->mid + 1, stream->pages.size() - 1);
}

// The stream's bytes with the damage; `hit`: the page damaged.
std::string WithPageDamage(const CleanOggStream& stream, const OggPath& path, PageHit damage, size_t* hit) {
    const std::string& bytes = stream.bytes;
    const std::vector<oggtest::Page>& pages = stream.pages;
    const size_t mid = stream.mid;
    std::string damaged = bytes;
    *hit = mid;
    const auto flip = [&damaged](const oggtest::Page& p) { damaged[p.offset + p.size / 2] ^= 0x10; };
    switch (damage) {
        case PageHit::kCheckSum:
        case PageHit::kTagged:
            flip(pages[mid]);
            break;
        case PageHit::kLastCheckSum:
        case PageHit::kLastPosition: {
            *hit = pages.size() - 1;
            if (damage == PageHit::kLastPosition) {
                const int64_t beyond = pages[*hit - 1].granule + 2 * path.rate;
                std::memcpy(&damaged[pages[*hit].offset + 6], &beyond, 8);
                oggtest::FixCheckSum(damaged, pages[*hit]);
            }
            flip(pages[*hit]);
            break;
        }
        case PageHit::kPosition: {
            const int64_t far = int64_t{1} << 40;
            std::memcpy(&damaged[pages[mid].offset + 6], &far, 8);
            oggtest::FixCheckSum(damaged, pages[mid]);
            break;
        }
        case PageHit::kSerial:
            std::memcpy(&damaged[pages[mid].offset + 14], "\x78\x56\x34\x12", 4);
            oggtest::FixCheckSum(damaged, pages[mid]);
            break;
        case PageHit::kSwapped: {
            const oggtest::Page& a = pages[mid];
            const oggtest::Page& b = pages[mid + 1];
            damaged.replace(a.offset, a.size + b.size,
                            bytes.substr(b.offset, b.size) + bytes.substr(a.offset, a.size));
            break;
        }
    }
    // An ID3v2.4 tag of 1 KB: its header, a title frame, padding.
    if (damage == PageHit::kTagged)
        damaged = std::string("ID3\x04\x00\x00\x00\x00\x07\x76", 10) +
                  std::string("TIT2\x00\x00\x00\x05\x00\x00\x03Tag\x00", 15) + std::string(999, '\0') +
                  damaged;
    return damaged;
}

// The stream damaged as the row says converts, with the warning the row expects said at the
// damaged page's place and of what that page held (as the granule positions state them), to
// the row's length.
void ExpectTheOneAnswer(codectest::ProgramServices& program, const fs::path& dir, const OggPath& path,
                        const CleanOggStream& stream, const OggPageDamage& row) {
    const std::vector<oggtest::Page>& pages = stream.pages;
    // A page's samples, and the time its audio starts, from the granule positions.
    const auto held = [&](size_t i) { return pages[i].granule - pages[i - 1].granule; };
    const auto startMs = [&](size_t i) { return (pages[i - 1].granule - path.preSkip) * 1000 / path.rate; };
    size_t hit = 0;
    const fs::path file = dir / (std::string("damaged.") + path.key);
    WriteAll(file, WithPageDamage(stream, path, row.hit, &hit));
    std::wstring warning;
    const int64_t frames = ConvertedFrames(program, dir, file, warning);
    ASSERT_GE(frames, 0) << "the track failed";
    const OggLossSaid said = FirstLossSaid(warning);
    EXPECT_EQ(said.kind, row.said) << WideToUtf8(warning);
    // Said where the damaged page's audio starts (within Speex's decoder's lookahead).
    EXPECT_NEAR(double(said.ms), double(startMs(hit)), 10.0) << WideToUtf8(warning);
    // What the damaged page held, as its position and the page before state it.
    if (row.said == OggLossSaid::kSamples) {
        EXPECT_EQ(said.samples, held(hit)) << WideToUtf8(warning);
    }
    const int64_t expected =
        row.length == OggLength::kClean ? stream.frames : stream.frames - held(hit) * kRate / path.rate;
    EXPECT_NEAR(double(frames), double(expected), 2.0);
}

// One set of damages of Ogg pages through every path the program reads Ogg by, started as main()
// starts it: Vorbis through its own reader, Opus, Speex and Ogg FLAC through FFmpeg, each file of
// half-second pages. Each damage gets one answer on all four, as the pages say it, whatever the
// codec: a middle page whose check sum fails (after a 1 KB ID3v2 tag too), a page of another
// serial number among the stream's, or two pages swapped lose that page's samples, said at its
// place, and the output keeps its length; a middle page whose position jumps loses nothing, said
// there; the last page's check sum failing loses what its position says it held; the last page's
// position beyond what its packets can hold, its check sum failing, tells nothing: the loss is
// not known and the output ends with the last whole page.
TEST(ConformanceDamage, OneDamageOfOggPagesHasOneAnswerOnEveryOggPath) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    for (const OggPath& path : kOggPaths) {
        SCOPED_TRACE(path.key);
        CleanOggStream stream;
        ASSERT_NO_FATAL_FAILURE(MakeCleanOggStream(program, dir.path(), path, &stream));
        for (const OggPageDamage& row : kOggPageDamages) {
            SCOPED_TRACE(row.name);
            ASSERT_NO_FATAL_FAILURE(ExpectTheOneAnswer(program, dir.path(), path, stream, row));
        }
    }
}

// Vorbis recordings of a running stream convert as the audio they hold, without a damage
// warning, as libvorbisfile reads them (also where the recorder was stopped by its user: the
// last page without its end mark, or without a granule position): a capture renumbered ten hours into the
// running stream's granule positions (its page numbers going on from there), and captures a recorder made of
// a 12-second stream, keeping the header pages and then the pages from where it joined, bytes unchanged: at
// 30 % and 60 % of the bytes, and, in a stream whose pages end inside packets, on a page that goes on with a
// packet and on one that no packet ends on. The output has oggdec's length and samples. A page missing later
// in a recording is a hole, told as one, the output as long as the whole recording; a first page damaged is a
// hole at the start of a length nothing tells, the output oggdec's.
TEST(ConformanceDamage, ARecordingThatJoinedARunningStreamConvertsAsItsOwnLength) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "ten.wav", {}, kRate, 2, 10 * kRate));
    ASSERT_EQ(testsupport::Run({"oggenc", "-Q", "-o", (dir / "ten.ogg").string(), (dir / "ten.wav").string()})
                  .exitCode,
              0);
    std::string renumbered = ReadAll(dir / "ten.ogg");
    const std::vector<oggtest::Page> pages = oggtest::Pages(renumbered);
    for (size_t i = 2; i < pages.size(); ++i) {
        const int64_t granule = pages[i].granule + int64_t{36000} * kRate;
        const uint32_t sequence = pages[i].sequence + 5000;
        std::memcpy(&renumbered[pages[i].offset + 6], &granule, 8);
        std::memcpy(&renumbered[pages[i].offset + 18], &sequence, 4);
        oggtest::FixCheckSum(renumbered, pages[i]);
    }
    ASSERT_EQ(testsupport::Run({"sox", "-R", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16",
                                (dir / "noise.wav").string(), "synth", "12", "pinknoise", "vol", "0.5"})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run({"oggenc", "-Q", "-q", "6", "-o", (dir / "stream.ogg").string(),
                                (dir / "noise.wav").string()})
                  .exitCode,
              0);
    const std::string stream = ReadAll(dir / "stream.ogg");
    const std::string split = oggtest::WithPagesEndingInPackets(stream);
    const struct Case {
        const char* name;
        std::string bytes;
        enum { kWhole, kPageMissing, kFirstDamaged } damage = kWhole;  // kPageMissing: the one at 80 %
    } cases[] = {
        {"renumbered, ten hours in", renumbered},
        {"joined at 30 %", oggtest::Recording(stream, oggtest::PageFrom(stream, 0.3))},
        {"joined at 60 %", oggtest::Recording(stream, oggtest::PageFrom(stream, 0.6))},
        {"joined on a page that goes on with a packet",
         oggtest::Recording(split, oggtest::PageFrom(split, 0.3, 1))},
        {"joined on a page no packet ends on",
         oggtest::Recording(split, oggtest::PageFrom(split, 0.6, 0, true))},
        {"joined at 30 %, a page missing later", oggtest::Recording(stream, oggtest::PageFrom(stream, 0.3)),
         Case::kPageMissing},
        {"joined at 30 %, its first page damaged", oggtest::Recording(stream, oggtest::PageFrom(stream, 0.3)),
         Case::kFirstDamaged},
        {"stopped without its end mark", oggtest::WithLastPage(stream, false, true)},
        {"stopped, its last page without a position", oggtest::WithLastPage(stream, false, false)},
        {"joined at 30 %, stopped without its end mark",
         oggtest::WithLastPage(oggtest::Recording(stream, oggtest::PageFrom(stream, 0.3)), false, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.bytes;
        if (c.damage == Case::kFirstDamaged) {
            const size_t at = oggtest::Pages(bytes)[oggtest::PageFrom(bytes, 0)].offset + 100;
            bytes[at] = char(bytes[at] ^ 0x10);
        }
        WriteAll(dir / "joined.ogg", bytes);
        const std::vector<int16_t> reference = oggtest::OggdecS16((dir / "joined.ogg").string());
        if (c.damage == Case::kPageMissing) {
            const oggtest::Page lost = oggtest::Pages(bytes)[oggtest::PageFrom(bytes, 0.8)];
            WriteAll(dir / "joined.ogg",
                     bytes.substr(0, lost.offset) + bytes.substr(lost.offset + lost.size));
        }
        std::vector<std::wstring> log;
        fs::remove_all(dir / "out");
        const KoTrackFinishedParam outcome = program.Convert(
            program.AddedItem(Utf8ToWide((dir / "joined.ogg").string())), dir / "out", L"wav", &log);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        const std::wstring warning = c.damage == Case::kFirstDamaged
                                         ? L"Warning: damaged source, 1 damaged part(s) skipped; the first: "
                                           L"a hole in the stream at 0:00.000 "
                                           L"(how much audio was lost is not known)"
                                         : L"Warning: damaged source, 1 damaged part(s) skipped; the first: "
                                           L"a hole in the stream at 0:";
        size_t warnings = 0;
        for (const auto& line : log)
            if (line.find(L"damaged") != std::wstring::npos) {
                ++warnings;
                EXPECT_EQ(line.rfind(warning, 0), 0u) << WideToUtf8(line);
            }
        EXPECT_EQ(warnings, c.damage == Case::kWhole ? 0u : 1u) << testing::PrintToString(log);
        const Converted out = ReadConverted(program, outcome.outputPath);
        ASSERT_EQ(out.samples.size(), reference.size());
        double worst = 0;
        for (size_t i = 0; i < (c.damage == Case::kPageMissing ? reference.size() / 2 : reference.size());
             ++i)
            worst = std::max(worst, std::abs(double(out.samples[i]) * 32768 - reference[i]));
        EXPECT_LE(worst, 1.0);
    }
}

// Ogg Vorbis files joined end to end, as users join them with cat: the same file twice (one
// serial number for both links), a 48 kHz file after a 44.1 kHz one, and a mono file after
// a stereo one, five seconds each. Added as the program adds files, each lists ten seconds
// and converts whole to WAV (44.1 kHz stereo) with no note: each part as oggdec decodes it
// alone, the mono part in both channels, and the 48 kHz part as sox resamples oggdec's
// decoding of it, in its place to the sample (the two resamplers' filters differ where the
// part starts and stops, within their reach; oggdec reads the first of these chains with
// the second link's start untrimmed, and no further than the first link of the others). A 5.1
// file after the stereo one is what no conversion of the program takes into two channels: the
// track ends where it begins, as oggdec's decoding of that chain does, and the log says so, with
// no word of damage.
TEST(ConformanceChains, ChainedVorbisFilesConvertWholeWithoutANote) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    const auto make = [&](const std::string& name, int rate, int channels) {
        const fs::path wav = dir / (name + ".wav"), ogg = dir / (name + ".ogg");
        EXPECT_TRUE(codectest::MakeToneFiles(wav, {}, rate, channels, 5 * rate));
        EXPECT_EQ(testsupport::Run({"oggenc", "-Q", "-o", ogg.string(), wav.string()}).exitCode, 0);
        return ogg;
    };
    const fs::path first = make("first", kRate, 2), fast = make("fast", 48000, 2),
                   mono = make("mono", kRate, 1), six = make("six", kRate, 6);
    // oggdec's decoding of a part at 44.1 kHz stereo, as float.
    const auto reference = [&](const fs::path& part) {
        const fs::path raw = dir / "part.f32";
        EXPECT_EQ(testsupport::Run({"sh", "-c",
                                    "oggdec -Q -o - '" + part.string() +
                                        "' | sox -t wav - -e floating-point -b 32 -t raw '" + raw.string() +
                                        "' rate -v 44100 channels 2"})
                      .exitCode,
                  0);
        const std::string bytes = ReadAll(raw);
        std::vector<float> samples(bytes.size() / 4);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
        return samples;
    };
    const struct Case {
        const char* name;
        fs::path second;
        size_t edge;  // frames at either end of the second part where resamplers' filters differ
        const wchar_t* warning = nullptr;  // the second part is not taken, and the log says why
    } cases[] = {
        {"the same file twice", first, 0},
        {"44.1 then 48 kHz", fast, 64},
        {"stereo then mono", mono, 0},
        {"stereo then 5.1", six, 0,
         L"Warning: a link of 6 channels at 0:05.000, which the track's 2 channels cannot take; the rest is "
         L"not decoded"},
    };
    const std::vector<float> start = reference(first);
    ASSERT_EQ(start.size(), size_t(5 * kRate * 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / "chain.ogg", ReadAll(first) + ReadAll(c.second));
        const PlaylistItemPtr item = program.AddedItem(Utf8ToWide((dir / "chain.ogg").string()));
        ASSERT_TRUE(item);
        const int parts = c.warning ? 1 : 2;
        std::wstring length;
        ASSERT_TRUE(item->GetMeta(MetaType::LengthSecondsFloat, length));
        EXPECT_NEAR(std::stod(WideToUtf8(length)), 5.0 * parts, 0.001);
        std::vector<std::wstring> log;
        fs::remove_all(dir / "out");
        const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", L"wav", &log);
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        for (const auto& line : log) EXPECT_EQ(line.find(L"damaged"), std::wstring::npos) << WideToUtf8(line);
        if (c.warning) {
            EXPECT_EQ(std::count(log.begin(), log.end(), c.warning), 1) << WideToUtf8(log.back());
        }
        const Converted out = ReadConverted(program, outcome.outputPath);
        EXPECT_EQ(out.rate, kRate);
        ASSERT_EQ(out.channels, 2);
        ASSERT_EQ(out.samples.size(), size_t(parts * 5 * kRate * 2));
        // Where the track does not take the second part, oggdec's decoding of the chain, which
        // stops where the channels change.
        std::vector<float> whole = c.warning ? reference(dir / "chain.ogg") : start;
        if (!c.warning) {
            const std::vector<float> second = reference(c.second);
            whole.insert(whole.end(), second.begin(), second.end());
        }
        ASSERT_EQ(whole.size(), out.samples.size());
        // In 16-bit steps: within the parts, and at the second one's edges.
        double worst = 0, edges = 0;
        for (size_t i = 0; i < whole.size(); ++i) {
            const size_t frame = i / 2;
            const bool edge = frame >= start.size() / 2 &&
                              (frame < start.size() / 2 + c.edge || frame >= whole.size() / 2 - c.edge);
            double& worse = edge ? edges : worst;
            worse = std::max(worse, std::abs(double(out.samples[i]) - whole[i]) * 32768);
        }
        EXPECT_LE(worst, c.edge ? 2.0 : 1.0);
        EXPECT_LE(edges, 32.0);
    }
}

// A stereo Vorbis file `name`.ogg of `seconds` of sox's `synth` at 44.1 kHz, made in `dir` by
// oggenc with `options`.
fs::path OggencSynth(const fs::path& dir, const std::string& name, const std::string& synth, int seconds,
                     const std::vector<std::string>& options) {
    const fs::path wav = dir / (name + ".wav"), ogg = dir / (name + ".ogg");
    EXPECT_EQ(testsupport::Run({"sox", "-R", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16",
                                wav.string(), "synth", std::to_string(seconds), synth, "vol", "0.5"})
                  .exitCode,
              0);
    std::vector<std::string> argv{"oggenc", "-Q", "-o", ogg.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(wav.string());
    EXPECT_EQ(testsupport::Run(argv).exitCode, 0);
    return ogg;
}

// oggdec's decoding of each of the files, joined.
std::vector<int16_t> OggdecJoined(const std::vector<fs::path>& files) {
    std::vector<int16_t> joined;
    for (const fs::path& file : files) {
        const std::vector<int16_t> part = oggtest::OggdecS16(file.string());
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// A Vorbis file as other tools join it, and what oggdec decodes of it.
struct JoinedVorbis {
    const char* name;
    std::string bytes;
    std::vector<int16_t> reference;
    const wchar_t* warning = nullptr;  // the one line of the log that says more than the track's end
};

// Vorbis files as other tools join them, made in `dir` (its a.ogg the first part of most).
void VorbisFilesOtherToolsJoin(const fs::path& dir, std::vector<JoinedVorbis>* files) {
    const fs::path a = OggencSynth(dir, "a", "sine", 5, {"--serial", "11"}),
                   b = OggencSynth(dir, "b", "pinknoise", 20, {"--serial", "12"}),
                   c = OggencSynth(dir, "c", "pinknoise", 30, {"--serial", "13"});
    ASSERT_TRUE(codectest::Tool({"ffmpeg", "-i", a.string(), "-c", "copy", "-f", "segment", "-segment_time",
                                 "2", (dir / "seg_%d.ogg").string()}));
    std::string segments;
    for (int i = 0; fs::exists(dir / ("seg_" + std::to_string(i) + ".ogg")); ++i)
        segments += ReadAll(dir / ("seg_" + std::to_string(i) + ".ogg"));
    WriteAll(dir / "cut.ogg", ReadAll(b).substr(0, 40000));
    std::string unstated = ReadAll(c);
    for (const oggtest::Page& page : oggtest::Pages(unstated)) {
        const int64_t none = -1;
        if (page.granule <= 0) continue;
        std::memcpy(&unstated[page.offset + 6], &none, 8);
        oggtest::FixCheckSum(unstated, page);
    }
    WriteAll(dir / "unstated.ogg", unstated);
    const std::string first = ReadAll(a);
    const std::vector<oggtest::Page> pages = oggtest::Pages(first);
    const size_t headers = oggtest::HeaderPages(pages), half = headers + (pages.size() - headers) / 2;
    const std::string swapped =
        first.substr(0, pages[headers].offset) + first.substr(pages[half].offset) +
        first.substr(pages[headers].offset, pages[half].offset - pages[headers].offset);
    WriteAll(dir / "swapped.ogg", swapped);
    WriteAll(dir / "joined.ogg", segments);
    const std::string behindSkeleton = codectest::BehindSkeleton(first);
    *files = {
        {"ffmpeg's segments joined", segments, OggdecJoined({dir / "joined.ogg"})},
        {"a link cut in the middle", first + ReadAll(dir / "cut.ogg") + first,
         OggdecJoined({a, dir / "cut.ogg", a}),
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: a hole in the stream at "},
        {"a last link without positions", first + unstated, OggdecJoined({a, dir / "unstated.ogg"})},
        {"behind a Skeleton stream", behindSkeleton, OggdecJoined({a})},
        {"its halves swapped", swapped, OggdecJoined({dir / "swapped.ogg"}),
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: a hole in the stream at 0:0"},
    };
}

// The file converts in `dir` to what oggdec decodes of it, with its one warning or none.
void ExpectConvertsAsOggdecDecodesIt(codectest::ProgramServices& program, const fs::path& dir,
                                     const JoinedVorbis& k) {
    const std::vector<int16_t>& reference = k.reference;
    WriteAll(dir / "file.ogg", k.bytes);
    std::vector<std::wstring> log;
    fs::remove_all(dir / "out");
    const KoTrackFinishedParam outcome = program.Convert(
        program.AddedItem(Utf8ToWide((dir / "file.ogg").string())), dir / "out", L"wav", &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    size_t said = 0;
    for (const auto& line : log) {
        if (line.rfind(L"Warning", 0) != 0) continue;
        ++said;
        EXPECT_TRUE(k.warning && line.rfind(k.warning, 0) == 0) << WideToUtf8(line);
    }
    EXPECT_EQ(said, k.warning ? 1u : 0u) << testing::PrintToString(log);
    const Converted out = ReadConverted(program, outcome.outputPath);
    ASSERT_EQ(out.samples.size(), reference.size());
    double worst = 0;
    for (size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, std::abs(double(out.samples[i]) * 32768 - reference[i]));
    EXPECT_LE(worst, 1.0);
}

// Vorbis files other tools make, in `dir`: comment headers of megabytes (kid3-cli's cover picture
// too), oggsplt's pieces, oggz-chop's cut behind a Skeleton stream, pages that state no position,
// two files in turn five times (cat a b a b ...), and a last position five hours on.
void VorbisFilesOtherToolsMake(const fs::path& dir, std::vector<oggtest::ToolMade>* made) {
    *made = oggtest::MakeVorbisFilesOtherToolsMake(dir);
    ASSERT_EQ(made->size(), 8u);
    const fs::path tools = dir / "tools.ogg", cover = dir / "cover.jpg", pictured = dir / "pictured.ogg";
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    for (uint32_t x = 7; jpeg.size() < 3500000;) jpeg += char((x = x * 1103515245u + 12345u) >> 24);
    WriteAll(cover, jpeg);
    fs::copy_file(tools, pictured);
    ASSERT_EQ(testsupport::Run(
                  {"kid3-cli", "-c", "set picture:'" + cover.string() + "' 'Front Cover'", pictured.string()})
                  .exitCode,
              0);
    ASSERT_GT(fs::file_size(pictured), fs::file_size(tools) + 4500000);
    made->push_back({"a cover of 3.5 MB set by kid3-cli", pictured});
    std::string turns;
    for (int i = 0; i < 10; ++i) turns += ReadAll(i % 2 ? dir / "second.ogg" : tools);
    WriteAll(dir / "turns.ogg", turns);
    made->push_back({"two files in turn, five times", dir / "turns.ogg"});
    std::string far = ReadAll(tools);
    const oggtest::Page lastPage = oggtest::Pages(far).back();
    const int64_t fiveHours = int64_t{5} * 3600 * kRate;
    std::memcpy(&far[lastPage.offset + 6], &fiveHours, 8);
    oggtest::FixCheckSum(far, lastPage);
    WriteAll(dir / "far.ogg", far);
    made->push_back({"its last position five hours on", dir / "far.ogg"});
}

// The file lists within a second, or 5 %, of what oggdec decodes, and converts in `dir` to its
// samples, without a warning but for a position that contradicts the audio, which is said.
void ExpectListsAndConvertsAsOggdecDecodesIt(codectest::ProgramServices& program, const fs::path& dir,
                                             const oggtest::ToolMade& f) {
    const std::vector<int16_t> reference = oggtest::OggdecS16(f.file.string());
    const KoDecoderList source = program.Providers()->OpenFile(codectest::WidePath(f.file), nullptr);
    ASSERT_EQ(source.size(), 1u);
    const int channels = source.front()->GetOutputFormat().channels;
    const PlaylistItemPtr item = program.AddedItem(codectest::WidePath(f.file));
    ASSERT_TRUE(item);
    std::wstring listed;
    ASSERT_TRUE(item->GetMeta(MetaType::LengthSecondsFloat, listed));
    const double seconds = double(reference.size()) / channels / kRate;
    EXPECT_NEAR(std::stod(WideToUtf8(listed)), seconds, std::max(1.0, 0.05 * seconds));
    std::vector<std::wstring> log;
    fs::remove_all(dir / "out");
    const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", L"wav", &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    const bool far = f.what.find("five hours") != std::string::npos;
    size_t said = 0;
    for (const auto& line : log) {
        if (line.rfind(L"Warning", 0) != 0 || line == L"Warning: can't save tags to output file") continue;
        ++said;
        EXPECT_TRUE(far &&
                    line.find(L"a page whose position contradicts its audio at 0:07.") != std::wstring::npos)
            << WideToUtf8(line);
    }
    EXPECT_EQ(said, far ? 1u : 0u) << testing::PrintToString(log);
    const Converted out = ReadConverted(program, outcome.outputPath);
    ASSERT_EQ(out.channels, 2);
    ASSERT_EQ(out.samples.size() / 2, reference.size() / size_t(channels));
    double worst = 0;
    for (size_t i = 0; i < out.samples.size(); ++i)
        worst = std::max(worst, std::abs(double(out.samples[i]) * 32768 -
                                         reference[i / 2 * size_t(channels) + (channels == 2 ? i % 2 : 0)]));
    EXPECT_LE(worst, 1.0);
}

// A Vorbis link (a.ogg in `dir`) then an Opus one: the FFmpeg reader takes the chain, each link in
// turn, the Opus link at the Vorbis link's rate; no word, as nothing was lost.
void ExpectAVorbisThenAnOpusLinkConvertWhole(codectest::ProgramServices& program, const fs::path& dir) {
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "s48.wav", {}, 48000, 2, 48000));
    ASSERT_TRUE(
        codectest::Tool({"opusenc", "--quiet", (dir / "s48.wav").string(), (dir / "a.opus").string()}));
    WriteAll(dir / "file.ogg", ReadAll(dir / "a.ogg") + ReadAll(dir / "a.opus"));
    std::vector<std::wstring> log;
    fs::remove_all(dir / "out");
    const KoTrackFinishedParam outcome = program.Convert(
        program.AddedItem(Utf8ToWide((dir / "file.ogg").string())), dir / "out", L"wav", &log);
    ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
    for (const auto& line : log) EXPECT_NE(line.rfind(L"Warning", 0), 0u) << WideToUtf8(line);
    const Converted out = ReadConverted(program, outcome.outputPath);
    const std::vector<int16_t> vorbis = OggdecJoined({dir / "a.ogg"});
    ASSERT_EQ(out.rate, kRate);
    ASSERT_EQ(out.samples.size(), vorbis.size() + size_t{2} * kRate);
    std::vector<float> reference(vorbis.size()),
        ours(out.samples.begin(), out.samples.begin() + vorbis.size());
    for (size_t i = 0; i < vorbis.size(); ++i) reference[i] = vorbis[i] / 32768.0f;
    EXPECT_GT(codectest::SignalToDifferenceDb(reference, ours), 60.0);
}

// Ogg Vorbis files as other tools make them, converted through the program as oggdec decodes
// them, to the sample: the parts ffmpeg's segment muxer writes (each a stream that starts
// later, with no end mark), joined with cat, with no note; a chain whose middle link is cut
// short (a download cut, then another file), the cut link's pages whole and a hole said where
// they end, the last link whole; a chain whose last link's pages state no position (more of
// them than a look back from the end passes), decoded whole; a file whose halves were swapped
// after its headers (its end page in the middle), every page's audio in the order of the file
// and the place where the pages go back said as a hole of a length nothing tells; a file behind a
// Skeleton stream (its head page first), whole with no note. A Vorbis file
// followed by an Opus one ends where the Opus link begins, said as a link of another codec,
// with no word of damage.
TEST(ConformanceChains, VorbisFilesOtherToolsJoinConvertAsOggdecReadsThem) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    std::vector<JoinedVorbis> joined;
    ASSERT_NO_FATAL_FAILURE(VorbisFilesOtherToolsJoin(dir.path(), &joined));
    for (const JoinedVorbis& k : joined) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(ExpectConvertsAsOggdecDecodesIt(program, dir.path(), k));
    }
    std::vector<oggtest::ToolMade> made;
    ASSERT_NO_FATAL_FAILURE(VorbisFilesOtherToolsMake(dir.path(), &made));
    for (const oggtest::ToolMade& f : made) {
        SCOPED_TRACE(f.what);
        ASSERT_NO_FATAL_FAILURE(ExpectListsAndConvertsAsOggdecDecodesIt(program, dir.path(), f));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectAVorbisThenAnOpusLinkConvertWhole(program, dir.path()));
}

// What an external encoder wrote is read back: every sample sent must be there, and no
// more in a lossless file. An odd count of 8-bit mono samples (an odd number of bytes)
// comes back exactly; a program that ends well but drops the last samples fails the track.
TEST(ConformanceEncoder, TheEncodedFileHoldsEverySampleSent) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeChannelTones(dir / "odd.wav", dir / "odd.raw", 8000, 1, 8, 1001));
    const fs::path providers = dir / "providers";
    fs::create_directories(providers);
    // A flac that takes its whole input and then encodes all of it but the last 100 samples.
    WriteAll(providers / "flac", R"(#!/bin/sh
for a; do case $a in --output-name=*) out=${a#--output-name=};; esac; done
cat > in.wav
flac --silent --force --until=-100 -o "$out" in.wav
status=$?
rm -f in.wav
exit $status
)");
    fs::permissions(providers / "flac", fs::perms::owner_all);
    auto record = std::make_shared<KoProviderFormat>();
    record->format = MakeWaveFormat(8000, 1, 8, true);
    ASSERT_EQ(program.Providers()->FindEncoderProvider(L"flac")->MakeDefaultSettings(record), KO_OK);
    const PlaylistItemPtr item = program.AddedItem(Utf8ToWide((dir / "odd.wav").string()));
    ASSERT_TRUE(item);
    for (bool dropping : {false, true}) {
        SCOPED_TRACE(dropping);
        ASSERT_TRUE(program.Providers()->SetProvidersFolder(
            Utf8ToWide((dropping ? providers : dir / "none").string())));
        ASSERT_TRUE(program.Providers()->SaveLastFormat(L"flac", &record));
        fs::remove_all(dir / "out");
        const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", L"flac");
        if (dropping) {
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.message, L"The encoder wrote 901 of 1001 samples");
            EXPECT_TRUE(fs::is_empty(dir / "out"));
            continue;
        }
        ASSERT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
        EXPECT_EQ(codectest::FfmpegDecode(WideToUtf8(outcome.outputPath), 8), ReadAll(dir / "odd.raw"));
    }
}

// A program that ends with 0 though a write failed part way (ffmpeg and mpcenc do, on a full
// disk or over a quota) leaves a file cut short, often with a header that states the whole
// length: the track fails, by what the format's reader finds in the file, and nothing is left.
// The message gives the samples the file holds, as ffmpeg decodes them from a copy of it (up
// to the codec frame the cut falls in), not the length its header states. The same programs'
// whole files are kept.
TEST(ConformanceEncoder, AFileCutByAFailedWriteFailsItsTrack) {
    testsupport::ScratchDir dir;
    codectest::ProgramServices program;
    ASSERT_TRUE(codectest::MakeToneFiles(dir / "tone.wav", dir / "tone.raw", 44100, 2, 5 * 44100));
    const PlaylistItemPtr item = program.AddedItem(Utf8ToWide((dir / "tone.wav").string()));
    ASSERT_TRUE(item);
    const struct {
        const wchar_t* format;
        const char* name;
        int rate;        // of the encoded samples
        int64_t rounds;  // how far a reader's count may differ where a codec frame is cut
    } encoders[] = {
        {L"mp3", "lame", 44100, 2 * 1152},    {L"flac", "flac", 44100, 4096},
        {L"ogg", "oggenc", 44100, 2048},      {L"mpc", "mpcenc", 44100, 2 * 1152},
        {L"tta", "ffmpeg", 44100, 0},         {L"wv", "wavpack", 44100, 22050},
        {L"spx", "speexenc", 16000, 2 * 320},
    };
    // What each program's cut file made the message say, and its copy for ffmpeg.
    std::vector<std::tuple<std::string, long long, int64_t, fs::path>> said;
    for (const auto& [format, name, rate, rounds] : encoders) {
        SCOPED_TRACE(name);
        // The program itself, then the write that failed: the file ends at 60 % of its size.
        const fs::path providers = dir / "providers" / name;
        fs::create_directories(providers);
        const fs::path copy = dir / ("cut." + WideToUtf8(format));
        WriteAll(providers / name,
                 "#!/bin/sh\n'" + platform::FindProgramOnPath(name) +
                     "' \"$@\" || exit\n"
                     "for f in .*quillet-part-*; do case $f in *.lock) ;; *)\n"
                     "  truncate -s $(( $(stat -c %s \"$f\") * 6 / 10 )) \"$f\"; cp \"$f\" '" +
                     copy.string() + "';; esac; done\n");
        fs::permissions(providers / name, fs::perms::owner_all);
        for (bool cut : {false, true}) {
            SCOPED_TRACE(cut);
            ASSERT_TRUE(program.Providers()->SetProvidersFolder(
                Utf8ToWide((cut ? providers : dir / "none").string())));
            fs::remove_all(dir / "out");
            const KoTrackFinishedParam outcome = program.Convert(item, dir / "out", format);
            if (!cut) {
                EXPECT_TRUE(outcome.ok) << WideToUtf8(outcome.message);
                continue;
            }
            EXPECT_FALSE(outcome.ok);
            long long wrote = -1, of = -1;
            ASSERT_EQ(
                std::swscanf(outcome.message.c_str(), L"The encoder wrote %lld of %lld samples", &wrote, &of),
                2)
                << WideToUtf8(outcome.message);
            // Of what was sent; far less than the stated length less the second the check reads at
            // its end.
            EXPECT_EQ(of, 5 * rate);
            EXPECT_LT(wrote, of * 7 / 10) << WideToUtf8(outcome.message);
            said.emplace_back(name, wrote, rounds, copy);
            EXPECT_TRUE(fs::is_empty(dir / "out"));
        }
    }
    // One ffmpeg decodes every copy (as stereo 16-bit samples), each into a file of its own.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error"};
    for (const auto& [name, wrote, rounds, copy] : said) argv.insert(argv.end(), {"-i", copy.string()});
    for (size_t i = 0; i < said.size(); ++i)
        argv.insert(argv.end(), {"-map", std::to_string(i) + ":a", "-ac", "2", "-f", "s16le",
                                 (dir / ("decoded." + std::to_string(i))).string()});
    ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
    for (size_t i = 0; i < said.size(); ++i) {
        const auto& [name, wrote, rounds, copy] = said[i];
        const auto decoded = static_cast<int64_t>(fs::file_size(dir / ("decoded." + std::to_string(i))) / 4);
        EXPECT_NEAR(double(wrote), double(decoded), double(rounds + 1024)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Conformance, testing::ValuesIn(kCodecs),
                         [](const testing::TestParamInfo<Codec>& info) { return RowName(info.param); });

}  // namespace
