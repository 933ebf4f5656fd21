// The WMA providers over FFmpeg's wmav1 and wmav2: every offered format encodes and
// decodes, the choice rules of the settings, the parameter bytes, the time stamps of
// the writer, samples of every width written alike, tags written as attributes by a copy
// that keeps the audio bit for bit, and what the reader refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/wma/wma_provider.h"
#include "core/program_mgr.h"
#include "core/utilities.h"
#include "providers/asf_header.h"
#include "providers/wav_provider.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/codecs/ffmpeg_fixtures.h"
#include "tests/engine/stage_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class WmaTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(codectest::LoadSystemFfmpeg()); }

    void SetUp() override {
        KoProgramMgr mgr;
        RegisterWmaProviders(providers_, mgr);
        ASSERT_EQ(providers_.size(), 2u) << "wmav2 and wmav1";
    }

    KoProviderPtr Provider(size_t i) { return *std::next(providers_.begin(), long(i)); }

    // A sweep of `frames` frames as a 16-bit WAV file, made once per format.
    fs::path Source(uint32_t rate, int channels, int64_t frames) {
        const fs::path wav = dir_ / ("src-" + std::to_string(rate) + "-" + std::to_string(channels) + "-" +
                                     std::to_string(frames) + ".wav");
        if (!fs::exists(wav)) {
            EXPECT_TRUE(codectest::MakeToneFiles(wav, {}, int(rate), channels, frames));
        }
        return wav;
    }

    // Encodes the WAV file with the record's settings; the encoder, or null on failure.
    std::unique_ptr<KoEncoderBase> Encode(const KoProviderPtr& provider, const KoProviderFormatPtr& record,
                                          const fs::path& wav, const fs::path& out) {
        WaveExtProvider pcm(kCodecWavPcm);
        KoDecoderList sources = pcm.OpenFile(Utf8ToWide(wav.string()), nullptr);
        if (sources.empty()) return nullptr;
        std::unique_ptr<KoEncoderBase> encoder = provider->CreateEncoder(record);
        if (!encoder) return nullptr;
        auto* in = dynamic_cast<KoEncoderBaseInt*>(encoder.get());
        if (!in || !encoder->SetOutputFormat(record->format) || in->Open(Utf8ToWide(out.string())) != KO_OK)
            return nullptr;
        encoder->SetSource(sources.front());
        encoder->SetTotalFrames(sources.front()->GetTotalFrames());
        for (int i = 0; i < 100000; ++i) {
            KoSoundDataPtr b = encoder->Read(4096);
            if (!b || !b->valid) return nullptr;
            if (b->frameCount == 0) return encoder;
        }
        return nullptr;
    }

    KoDecoderPtr Decode(const fs::path& file) {
        KoDecoderList list = Provider(0)->OpenFile(Utf8ToWide(file.string()), nullptr);
        return list.empty() ? nullptr : list.front();
    }

    testsupport::ScratchDir dir_;
    KoProviderList providers_;
};

TEST_F(WmaTest, EveryPresetEncodesATenthOfASecondThatDecodes) {
    int count = 0;
    for (const KoProviderPtr& provider : providers_) {
        std::wstring name;
        provider->GetVersionText(name);
        std::vector<KoProviderFormatPtr> presets;
        ASSERT_EQ(provider->EnumPresets([&](const KoProviderFormatPtr& r) { presets.push_back(r); }, nullptr),
                  KO_OK);
        ASSERT_GT(presets.size(), 100u) << WideToUtf8(name);
        for (const KoProviderFormatPtr& record : presets) {
            std::wstring text;
            ASSERT_EQ(provider->DescribeSettings(record, text), KO_OK);
            SCOPED_TRACE(WideToUtf8(name + L": " + text));
            const WAVEFORMATEXTENSIBLE f = record->format;
            const int64_t frames = f.samplesPerSec / 10;
            const fs::path out = dir_ / "preset.wma";
            ASSERT_TRUE(Encode(provider, record, Source(f.samplesPerSec, f.channels, frames), out));
            const KoDecoderPtr d = Decode(out);
            ASSERT_TRUE(d);
            EXPECT_EQ(d->GetOutputFormat().samplesPerSec, f.samplesPerSec);
            EXPECT_EQ(d->GetOutputFormat().channels, f.channels);
            const std::vector<float> decoded = codectest::DecodeAnyFloat(*d);
            // At most one codec frame (2048 frames) of padding at the end.
            EXPECT_GE(int64_t(decoded.size()), frames * f.channels);
            EXPECT_LE(int64_t(decoded.size()), (frames + 2048) * f.channels);
            ++count;
        }
    }
    EXPECT_GT(count, 200);
}

TEST_F(WmaTest, TheRoundTripKeepsTheLengthWithinOneCodecFrame) {
    constexpr int64_t kFrames = 100000;
    const fs::path wav = Source(44100, 2, kFrames);
    auto record = std::make_shared<KoProviderFormat>();
    record->format = MakeWaveFormat(44100, 2, 16, true);
    ASSERT_EQ(Provider(0)->MakeDefaultSettings(record), KO_OK);
    const fs::path out = dir_ / "round.wma";
    ASSERT_TRUE(Encode(Provider(0), record, wav, out));
    const KoDecoderPtr d = Decode(out);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetShortName(), L"WMA");
    EXPECT_EQ(d->GetTotalFrames(), -1);
    EXPECT_NEAR(d->GetDuration(), kFrames / 44100.0, 0.1);
    const std::vector<float> decoded = codectest::DecodeAnyFloat(*d);
    // The codec works in frames of 2048 samples: the last one is filled up with silence.
    EXPECT_LE(std::abs(int64_t(decoded.size() / 2) - kFrames), 2048);
    EXPECT_EQ(d->GetDamage().skipped, 0);
    // Debian's ffmpeg reads the same samples, to one step of 16 bits.
    const std::vector<float> theirs = codectest::ReferenceDecode(out, dir_.path());
    ASSERT_EQ(theirs.size(), decoded.size());
    float worst = 0;
    for (size_t i = 0; i < theirs.size(); ++i)
        worst = std::max(worst, std::fabs(std::clamp(theirs[i], -1.0f, 1.0f) - decoded[i]));
    EXPECT_LE(worst, 1.0f / 32768 + 1e-6f);
}

TEST_F(WmaTest, TheChoiceRulesOfTheSettings) {
    const KoProviderPtr p = Provider(0);
    EXPECT_EQ(p->GetCodecId(), kCodecWmaFirst);
    EXPECT_EQ(Provider(1)->GetCodecId(), kCodecWmaFirst + 1);
    // 44.1 kHz stereo: the middle of 24 ... 320 kbit/s.
    auto record = std::make_shared<KoProviderFormat>();
    record->format = MakeWaveFormat(44100, 2, 16, true);
    ASSERT_EQ(p->MakeDefaultSettings(record), KO_OK);
    std::wstring text;
    ASSERT_EQ(p->DescribeSettings(record, text), KO_OK);
    EXPECT_EQ(text, L"96 kbps, 44.1 kHz, stereo CBR");
    EXPECT_EQ(record->settings.size(), kWmaCodecFormBytes);
    // No format: 44.1 kHz, mono and stereo together.
    auto none = std::make_shared<KoProviderFormat>();
    ASSERT_EQ(p->MakeDefaultSettings(none), KO_OK);
    EXPECT_EQ(none->format.samplesPerSec, 44100u);
    // A format no codec format takes.
    auto odd = std::make_shared<KoProviderFormat>();
    odd->format = MakeWaveFormat(96000, 2, 16, true);
    EXPECT_EQ(p->MakeDefaultSettings(odd), KO_E_NOT_SUPPORTED);

    // Records that are not this codec's 26-byte form.
    struct Case {
        const char* name;
        KoByteString bytes;
    };
    KoByteString longer = record->settings;
    longer.push_back(0);
    WmaInternalFormat parsed;
    ASSERT_TRUE(ParseWmaFormat(record->settings, parsed));
    const Case refused[] = {
        {"27 bytes", longer},
        {"profile form", WmaProfileFormBytes(L"codec=wmav2;rate=44100;channels=2;bitrate=96000")},
        {"two passes", WmaCodecFormBytes(0, parsed.formatIndex, 0, 2)},
        {"variable bitrate", WmaCodecFormBytes(0, parsed.formatIndex, 1, 1)},
        {"other codec", WmaCodecFormBytes(1, parsed.formatIndex, 0, 1)},
        {"format index past the list", WmaCodecFormBytes(0, 100000, 0, 1)},
    };
    for (const Case& c : refused) {
        auto r = std::make_shared<KoProviderFormat>(*record);
        r->settings = c.bytes;
        EXPECT_EQ(p->DescribeSettings(r, text), KO_E_INVALID_ARG) << c.name;
    }
    // Presets come in the order of their texts with numbers compared as numbers (their bit rates
    // go up), and only for a given input format.
    std::vector<std::wstring> texts;
    const WAVEFORMATEXTENSIBLE mono22 = MakeWaveFormat(22050, 1, 16, true);
    p->EnumPresets(
        [&](const KoProviderFormatPtr& r) {
            std::wstring t;
            p->DescribeSettings(r, t);
            texts.push_back(t);
            EXPECT_TRUE(r->format == mono22);
        },
        &mono22);
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareNamesNaturally(a, b) < 0;
    }));
    std::vector<int> rates;
    for (const std::wstring& t : texts) rates.push_back(std::stoi(t));
    EXPECT_EQ(rates, (std::vector<int>{24, 32, 48, 64, 80, 96, 128, 160, 192, 256, 320}));
    EXPECT_EQ(texts.size(), 11u);  // 24 ... 320 kbit/s, below the 352.8 of 16-bit PCM
}

TEST_F(WmaTest, TheWritersTimeComesFromTheFramesWritten) {
    const fs::path wav = Source(44100, 1, 500000);
    auto record = std::make_shared<KoProviderFormat>();
    record->format = MakeWaveFormat(44100, 1, 16, true);
    ASSERT_EQ(Provider(0)->MakeDefaultSettings(record), KO_OK);
    auto encoder = std::make_unique<WmaEncoder>(record->settings);
    ASSERT_TRUE(encoder->SetOutputFormat(record->format));
    ASSERT_EQ(encoder->Open(Utf8ToWide((dir_ / "time.wma").string())), KO_OK);
    WaveExtProvider pcm(kCodecWavPcm);
    encoder->SetSource(pcm.OpenFile(Utf8ToWide(wav.string()), nullptr).front());
    ASSERT_TRUE(encoder->Read(441)->valid);
    EXPECT_EQ(encoder->NextTime(), 100000);  // 10 ms
    ASSERT_TRUE(encoder->Read(1000)->valid);
    EXPECT_EQ(encoder->NextTime(), 1441 * 10000000LL / 44100);
    // A thousand blocks later the time has not drifted by the blocks' rounding.
    for (int i = 0; i < 997; ++i) ASSERT_TRUE(encoder->Read(441)->valid);
    EXPECT_EQ(encoder->NextTime(), (1441 + 997 * 441) * 10000000LL / 44100);
}

// The same signal in samples of 8, 16, 24 (three bytes) or 32 bits is the same to the writer:
// every width gives the file the 16-bit samples give.
TEST_F(WmaTest, EverySampleWidthEncodesTheSameSignalAlike) {
    auto record = std::make_shared<KoProviderFormat>();
    record->format = MakeWaveFormat(44100, 2, 16, true);
    ASSERT_EQ(Provider(0)->MakeDefaultSettings(record), KO_OK);
    // A signal on the 8-bit grid, full scale both ways, that every width holds exactly.
    const auto signal = [](int c, int64_t i) {
        return std::round(127.5 * std::sin(0.01 * double(i) * (c + 1)) - 0.5) / 128.0;
    };
    std::string sixteen;
    for (const uint16_t bits : {16, 8, 24, 32}) {
        SCOPED_TRACE(bits);
        const fs::path out = dir_ / ("width-" + std::to_string(bits) + ".wma");
        auto encoder = std::make_unique<WmaEncoder>(record->settings);
        ASSERT_TRUE(encoder->SetOutputFormat(stagefixtures::Format(44100, 2, bits, true)));
        ASSERT_EQ(encoder->Open(Utf8ToWide(out.string())), KO_OK);
        encoder->SetSource(std::make_shared<stagefixtures::GeneratorSource>(
            stagefixtures::Format(44100, 2, bits, true), 20000, signal, std::vector<int>{1000, 4096, 7}));
        for (KoSoundDataPtr block; !block || block->frameCount > 0;) {
            block = encoder->Read(4096);
            ASSERT_TRUE(block && block->valid);
        }
        encoder.reset();
        if (bits == 16) sixteen = testsupport::ReadAll(out);
        EXPECT_FALSE(sixteen.empty());
        EXPECT_TRUE(testsupport::ReadAll(out) == sixteen);
    }
}

TEST_F(WmaTest, AFilesSettingsMakeAnEncoderOfItsOwnFormat) {
    auto record = std::make_shared<KoProviderFormat>();
    record->format = MakeWaveFormat(22050, 2, 16, true);
    ASSERT_EQ(Provider(1)->MakeDefaultSettings(record), KO_OK);
    const fs::path out = dir_ / "own.wma";
    auto made = Encode(Provider(1), record, Source(22050, 2, 22050), out);
    ASSERT_TRUE(made);
    const KoDecoderPtr d = Decode(out);
    ASSERT_TRUE(d);
    const KoProviderFormatPtr settings = d->GetSettings();
    WmaInternalFormat parsed;
    ASSERT_TRUE(ParseWmaFormat(settings->settings, parsed));
    EXPECT_EQ(parsed.profileFlag, 1u);
    WmaEncoder again(settings->settings);
    EXPECT_EQ(again.Format().rate, 22050u);
    EXPECT_EQ(again.Format().channels, 2);
    EXPECT_EQ(again.Format().bitrate, dynamic_cast<WmaEncoder&>(*made).Format().bitrate);
    EXPECT_THROW(WmaEncoder(WmaProfileFormBytes(L"codec=wmapro;rate=44100;channels=2;bitrate=128000")),
                 WmaEncoder::StartupException);
    EXPECT_THROW(WmaEncoder(KoByteString(25, 0)), WmaEncoder::StartupException);
}

std::string Md5OfAudio(const fs::path& file) {
    return testsupport::Run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a", "-f", "md5", "-"})
        .out;
}

std::map<std::wstring, std::vector<std::wstring>> Attributes(const fs::path& file) {
    std::vector<AsfAttribute> list;
    EXPECT_TRUE(ReadAsfAttributes(Utf8ToWide(file.string()), list));
    std::map<std::wstring, std::vector<std::wstring>> out;
    for (const auto& a : list) out[a.name].push_back(AsfAttributeText(a));
    return out;
}

TEST_F(WmaTest, TagsBecomeAttributesAndTheAudioStaysBitForBit) {
    auto record = std::make_shared<KoProviderFormat>();
    record->format = MakeWaveFormat(44100, 2, 16, true);
    ASSERT_EQ(Provider(0)->MakeDefaultSettings(record), KO_OK);
    const fs::path file = dir_ / "tags.wma";
    ASSERT_TRUE(Encode(Provider(0), record, Source(44100, 2, 30000), file));
    const std::string md5 = Md5OfAudio(file);
    ASSERT_FALSE(md5.empty());

    auto tag = std::make_shared<KoTag>();
    const std::map<int32_t, std::wstring> fields{{kTagTitle, L"Ünïcödé title"},
                                                 {kTagArtist, L"Artist"},
                                                 {kTagAlbum, L"Album"},
                                                 {kTagAlbumArtist, L"Album Artist"},
                                                 {kTagGenre, L"Genre"},
                                                 {kTagComposer, L"Composer"},
                                                 {kTagComment, L"Comment"},
                                                 {kTagCopyright, L"Copyright"},
                                                 {kTagEncodedBy, L"Encoded By"},
                                                 {kTagEncoder, L"Encoder"},
                                                 {kTagLyrics, L"Lyrics"},
                                                 {kTagTrackNumber, L"7"},
                                                 {kTagYear, L"2026"},
                                                 {kTagDiscNumber, L"2"},
                                                 {kTagTotalDiscs, L"3"}};
    for (const auto& [field, text] : fields) tag->SetText(field, text);
    ASSERT_EQ(Provider(0)->WriteTags(Utf8ToWide(file.string()), tag, L""), KO_OK);
    EXPECT_EQ(Md5OfAudio(file), md5);
    auto attributes = Attributes(file);
    for (const WmaAttributeName& a : kWmaAttributeNames) {
        // The tag gives track numbers two digits.
        const std::wstring want = a.field == kTagDiscNumber    ? L"2/3"
                                  : a.field == kTagTrackNumber ? L"07"
                                                               : fields.at(a.field);
        EXPECT_EQ(attributes[a.name], std::vector<std::wstring>{want}) << WideToUtf8(a.name);
    }
    // Written again: each attribute is replaced, never doubled; a field the tag lacks keeps its value.
    auto second = std::make_shared<KoTag>();
    second->SetText(kTagTitle, L"Second");
    second->SetText(kTagDiscNumber, L"4");
    ASSERT_EQ(Provider(0)->WriteTags(Utf8ToWide(file.string()), second, L""), KO_OK);
    attributes = Attributes(file);
    EXPECT_EQ(attributes[L"Title"], std::vector<std::wstring>{L"Second"});
    EXPECT_EQ(attributes[L"WM/PartOfSet"], std::vector<std::wstring>{L"4"});
    EXPECT_EQ(attributes[L"WM/AlbumTitle"], std::vector<std::wstring>{L"Album"});
    EXPECT_EQ(Md5OfAudio(file), md5);
    // The reader gives the fields back.
    const KoDecoderPtr d = Decode(file);
    ASSERT_TRUE(d && d->GetTag());
    std::wstring text;
    EXPECT_EQ(d->GetTag()->GetText(kTagComposer, text), KO_OK);
    EXPECT_EQ(text, L"Composer");
    // No text at all writes nothing and succeeds; no temporary file is left behind.
    const auto before = fs::last_write_time(file);
    EXPECT_EQ(Provider(0)->WriteTags(Utf8ToWide(file.string()), std::make_shared<KoTag>(), L""), KO_OK);
    EXPECT_EQ(fs::last_write_time(file), before);
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++files;
    EXPECT_EQ(files, 2);  // the source and the WMA file
    // FFmpeg's muxer writes the content description fields twice; written here, once.
    const fs::path theirs = dir_ / "theirs.wma";
    ASSERT_TRUE(codectest::Tool({"ffmpeg", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "wmav2", "-metadata",
                                 "Title=Old", "-metadata", "Copyright=Old", theirs.string()}));
    ASSERT_EQ(Attributes(theirs)[L"Title"].size(), 2u);
    const std::string theirMd5 = Md5OfAudio(theirs);
    ASSERT_EQ(Provider(0)->WriteTags(Utf8ToWide(theirs.string()), second, L""), KO_OK);
    attributes = Attributes(theirs);
    EXPECT_EQ(attributes[L"Title"], std::vector<std::wstring>{L"Second"});
    EXPECT_EQ(attributes[L"Copyright"].size(), 2u) << "a field the tag lacks stays as it was";
    EXPECT_EQ(Md5OfAudio(theirs), theirMd5);
    fs::remove(theirs);
    // A file that is no WMA file is not touched.
    testsupport::WriteAll(dir_ / "not.wma", "not an ASF file at all");
    EXPECT_NE(Provider(0)->WriteTags(Utf8ToWide((dir_ / "not.wma").string()), second, L""), KO_OK);
    EXPECT_EQ(testsupport::ReadAll(dir_ / "not.wma"), "not an ASF file at all");
}

// Seeks go to the sample: ASF stamps its packets in milliseconds, which the codec's frame
// length (of WMA 1 and 2 at each rate) rounds to the frame; from the place on, the samples are
// those of a read from the start, to the end. Bands the encoder filled with noise (at low bit
// rates) the decoder fills from a generator whose state depends on every frame before: there
// the samples are only in their place.
TEST_F(WmaTest, TheReaderRefusesWhatIsNoWmaFileAndSeeksToTheSample) {
    ASSERT_TRUE(codectest::Tool({"ffmpeg", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=5", "-f", "lavfi",
                                 "-i", "sine=d=1", "-t", "1", "-c:v", "wmv2", "-c:a", "wmav2",
                                 (dir_ / "video.wma").string()}));
    EXPECT_FALSE(Decode(dir_ / "video.wma"));
    ASSERT_TRUE(codectest::Tool({"ffmpeg", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame", "-f", "mp3",
                                 (dir_ / "mpeg.wma").string()}));
    EXPECT_FALSE(Decode(dir_ / "mpeg.wma"));

    struct Case {
        const char* codec;
        uint32_t rate;
        int channels;
        bool exact;  // no band filled with noise
    };
    for (const Case c : {Case{"wmav2", 44100, 2, true}, Case{"wmav2", 22050, 1, true},
                         Case{"wmav1", 8000, 1, true}, Case{"wmav1", 32000, 2, false}}) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.rate));
        const fs::path file = dir_ / "four.wma";
        ASSERT_TRUE(codectest::Tool({"ffmpeg", "-y", "-i", Source(c.rate, c.channels, 4 * c.rate).string(),
                                     "-c:a", c.codec, file.string()}));
        const KoDecoderPtr whole = Decode(file);
        const auto d = std::dynamic_pointer_cast<KoDecoderBase>(Decode(file));
        ASSERT_TRUE(whole && d);
        const std::vector<float> all = codectest::DecodeAnyFloat(*whole);
        EXPECT_EQ(d->SeekFraction(-0.5f), KO_E_INVALID_ARG);
        EXPECT_EQ(d->SeekFraction(1.5f), KO_E_INVALID_ARG);
        for (float fraction : {0.5f, 0.1f, 0.93f, 0.0f, 0.0001f, 0.999f}) {
            SCOPED_TRACE(fraction);
            ASSERT_EQ(d->SeekFraction(fraction), KO_OK);
            EXPECT_NEAR(d->GetPositionFraction(), fraction, 0.001);
            const auto at = static_cast<size_t>(d->GetPosition());
            EXPECT_NEAR(double(at), double(d->GetDuration()) * fraction * c.rate, 1);
            bool failed = false;
            const std::vector<float> rest = codectest::DecodeAnyFloat(*d, &failed);
            ASSERT_FALSE(failed) << WideToUtf8(d->GetDamage().fatal);
            // The header's play duration runs past the last frame: a place there has nothing after it.
            const std::vector<float> want(all.begin() + long(std::min(at * c.channels, all.size())),
                                          all.end());
            if (c.exact || fraction == 0.0f || want.empty()) {
                EXPECT_TRUE(rest == want);
                continue;
            }
            ASSERT_EQ(rest.size(), want.size());
            const std::vector<int16_t> start = codectest::ToS16(
                std::vector<float>(rest.begin(), rest.begin() + std::min<size_t>(rest.size(), 4000)));
            EXPECT_EQ(codectest::BestOffset(codectest::ToS16(all), start, c.channels, int64_t(at), 2048),
                      int64_t(at));
        }
        EXPECT_EQ(d->GetDamage().skipped, 0) << WideToUtf8(d->GetDamage().firstSkipped);
    }
}

}  // namespace
