/*
 * Tests the MP3 provider through its public calls: the version text and format entry, the 16-byte
 * settings block and how `DescribeSettings` judges it against each sample rate's bit-rate band,
 * `MakeDefaultSettings`, the preset list, the lame command line an encoder hands out,
 * registration, and `OpenFile` on non-audio and on a crafted ID3v2.3 tag. `Record` builds the
 * provider-format record most tests pass in, so each case changes one field to get a record
 * accepted or refused. The registration test clears the process-wide provider lists before and
 * after itself so that state does not leak into other tests.
 */
#include "codecs/mp3/mp3_provider.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "codecs/mp3/mp3_settings.h"
#include "core/program_mgr.h"
#include "core/utilities.h"
#include "providers/provider_groups.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/test_support.h"

namespace {

// Builds a shared record whose codec defaults to kCodecMp3 and whose settings are the serialized
// four-integer block, so a test can change the bit depth or codec alone to make the record
// foreign.
KoProviderFormatPtr Record(uint32_t rate, uint16_t channels, Mp3Settings s, uint16_t bits = 16,
                           CodecId codec = kCodecMp3) {
    return std::make_shared<KoProviderFormat>(
        KoProviderFormat{codec, MakeWaveFormat(rate, channels, bits, true), SerializeMp3Settings(s)});
}

TEST(Mp3ProviderTest, VersionCodecAndFormatEntry) {
    Mp3Provider p;
    std::wstring text;
    EXPECT_EQ(p.GetVersionText(text), KO_OK);
    // Without a provider manager, the lame on PATH.
    EXPECT_EQ(text, L"MPEG Layer-3 (LAME ver. " + codectest::InstalledLameVersion() + L")");
    EXPECT_EQ(p.GetCodecId(), 0xBEEF1002u);
    ASSERT_EQ(p.GetFormats().size(), 1u);
    EXPECT_EQ(p.GetFormats()[0].extension, L"mp3");
    EXPECT_EQ(p.GetFormats()[0].displayName, L"MPEG Layer-3");
    EXPECT_EQ(p.GetFormats()[0].kinds, kFormatEncode | kFormatDecode);
    EXPECT_TRUE(p.GetFormats()[0].groupName.empty());
    // Tag writing is refused for this format, even with a null tag.
    EXPECT_EQ(p.WriteTags(L"/x.mp3", nullptr, L"mp3"), KO_E_NOT_SUPPORTED);
}

TEST(Mp3ProviderTest, SettingsBytesAreFourLittleEndianIntegers) {
    // Each of the four settings fields is a 32-bit little-endian integer in member order; for
    // example 320 = 0x140 becomes 0x40, 0x01, 0, 0.
    EXPECT_EQ(SerializeMp3Settings({3, 5, 2, 320}),
              (KoByteString{3, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 0x40, 1, 0, 0}));
    Mp3Settings s;
    // A negative value round-trips, so the fields are read back as signed.
    ASSERT_TRUE(ParseMp3Settings(SerializeMp3Settings({3, 0, 0, -1}), s));
    EXPECT_EQ(s, (Mp3Settings{3, 0, 0, -1}));
    // Only a block of exactly 16 bytes parses; one byte short or long is refused.
    EXPECT_FALSE(ParseMp3Settings(KoByteString(15, 0), s));
    EXPECT_FALSE(ParseMp3Settings(KoByteString(17, 0), s));
}

struct DescribeCase {
    uint32_t rate;
    uint16_t channels;
    Mp3Settings settings;
    // A refused case must return KO_E_INVALID_ARG and leave the output text untouched.
    const wchar_t* text;  // null: refused
};

TEST(Mp3ProviderTest, DescribeSettings) {
    // The fields read as {first, quality, mode, value}: mode 0 is CBR, 1 VBR (value is the V
    // level) and 2 ABR (value in kbps). The quality suffix follows the quality field, with 0 in
    // the ABR 320 row and 9 in the V9 row, while the V0 row at quality 4 has none.
    const DescribeCase cases[] = {
        {44100, 2, {3, 5, 1, 5}, L"VBR V5"},
        {44100, 2, {3, 5, 0, 192}, L"CBR 192 kbps"},
        {48000, 2, {3, 0, 2, 320}, L"ABR 320 kbps (High quality, bigger file)"},
        {44100, 1, {3, 9, 1, 9}, L"VBR V9 (Poor quality, smaller file)"},
        {32000, 2, {3, 4, 1, 0}, L"VBR V0"},
        // The bit-rate bands of the sample rates.
        {32000, 2, {3, 5, 0, 32}, L"CBR 32 kbps"},
        {32000, 2, {3, 5, 0, 31}, nullptr},
        {48000, 2, {3, 5, 0, 321}, nullptr},
        {22050, 2, {3, 5, 0, 192}, nullptr},
        {22050, 2, {3, 5, 0, 160}, L"CBR 160 kbps"},
        {16000, 1, {3, 5, 2, 8}, L"ABR 8 kbps"},
        {24000, 1, {3, 5, 2, 7}, nullptr},
        {12000, 1, {3, 5, 2, 64}, L"ABR 64 kbps"},
        {8000, 2, {3, 5, 0, 80}, nullptr},
        // Values out of range.
        {44100, 2, {3, 5, 1, 10}, nullptr},
        {44100, 2, {3, 5, 1, -1}, nullptr},
        {44100, 2, {3, 10, 1, 5}, nullptr},
        {44100, 2, {3, -1, 1, 5}, nullptr},
        {44100, 2, {2, 5, 1, 5}, nullptr},
        {44100, 2, {3, 5, 3, 5}, nullptr},
        // Formats MP3 cannot carry.
        {44100, 3, {3, 5, 1, 5}, nullptr},
        {96000, 2, {3, 5, 1, 5}, nullptr},
        {44056, 2, {3, 5, 1, 5}, nullptr},
    };
    Mp3Provider p;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.settings.mode << "/" << c.settings.value);
        // The sentinel shows that a refused call writes nothing into the text.
        std::wstring text = L"unchanged";
        const KoResult r = p.DescribeSettings(Record(c.rate, c.channels, c.settings), text);
        if (c.text) {
            EXPECT_EQ(r, KO_OK);
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_EQ(r, KO_E_INVALID_ARG);
            EXPECT_EQ(text, L"unchanged");
        }
    }
}

TEST(Mp3ProviderTest, DescribeRefusesForeignRecords) {
    Mp3Provider p;
    std::wstring text;
    EXPECT_EQ(p.DescribeSettings(nullptr, text), KO_E_INVALID_ARG);
    // A record for another codec, a 24-bit format, or 32 bits with the last MakeWaveFormat
    // argument false is refused, however valid its settings are.
    EXPECT_EQ(p.DescribeSettings(Record(44100, 2, {}, 16, kCodecFlac), text), KO_E_INVALID_ARG);
    EXPECT_EQ(p.DescribeSettings(Record(44100, 2, {}, 24), text), KO_E_INVALID_ARG);
    auto r = Record(44100, 2, {});
    r->format = MakeWaveFormat(44100, 2, 32, false);
    EXPECT_EQ(p.DescribeSettings(r, text), KO_E_INVALID_ARG);
    // Every settings length but 16 is refused, including an empty block.
    for (size_t size : {0u, 15u, 17u, 20u}) {
        r = Record(44100, 2, {});
        r->settings.resize(size, 0);
        EXPECT_EQ(p.DescribeSettings(r, text), KO_E_INVALID_ARG) << size;
    }
}

TEST(Mp3ProviderTest, MakeDefaultSettings) {
    Mp3Provider p;
    std::wstring text;

    auto empty = std::make_shared<KoProviderFormat>();
    // Junk settings bytes in an otherwise empty record are replaced, not parsed.
    empty->settings = {9, 9};
    ASSERT_EQ(p.MakeDefaultSettings(empty), KO_OK);
    EXPECT_EQ(empty->codecId, kCodecMp3);
    EXPECT_EQ(empty->format, MakeWaveFormat(44100, 2, 16, true));
    // Mask 3 sets the front-left and front-right speaker bits of WAVEFORMATEXTENSIBLE.
    EXPECT_EQ(empty->format.channelMask, 3u);
    EXPECT_EQ(empty->settings, SerializeMp3Settings({3, 5, 1, 5}));
    ASSERT_EQ(p.DescribeSettings(empty, text), KO_OK);
    EXPECT_EQ(text, L"VBR V5");

    // A format MP3 can carry is kept.
    auto mono = Record(22050, 1, {3, 0, 0, 64}, 16, kCodecNone);
    ASSERT_EQ(p.MakeDefaultSettings(mono), KO_OK);
    EXPECT_EQ(mono->format, MakeWaveFormat(22050, 1, 16, true));
    EXPECT_EQ(mono->settings, SerializeMp3Settings({3, 5, 1, 5}));
    EXPECT_EQ(mono->codecId, kCodecMp3);

    // Others are refused and left as they were.
    for (auto refused : {Record(44100, 2, {3, 0, 0, 64}, 24, kCodecNone),
                         Record(44100, 3, {}, 16, kCodecNone), Record(96000, 2, {}, 16, kCodecNone)}) {
        // The copy lets the test check that a refused call (24-bit, three channels, 96 kHz)
        // changes no field of the record.
        const KoProviderFormat before = *refused;
        EXPECT_EQ(p.MakeDefaultSettings(refused), KO_E_INVALID_ARG);
        EXPECT_EQ(*refused, before);
    }
    EXPECT_EQ(p.MakeDefaultSettings(nullptr), KO_E_INVALID_ARG);
}

TEST(Mp3ProviderTest, PresetsForEveryRateAndChannelCount) {
    Mp3Provider p;
    std::vector<KoProviderFormatPtr> presets;
    ASSERT_EQ(p.EnumPresets([&](const KoProviderFormatPtr& r) { presets.push_back(r); }, nullptr), KO_OK);
    // 198 = 9 sample rates × 2 channel counts × 11 presets each.
    ASSERT_EQ(presets.size(), 198u);

    // The first: 8000 Hz mono, ABR 8 kbit/s at quality 9.
    EXPECT_EQ(*presets.front(), (KoProviderFormat{kCodecMp3, MakeWaveFormat(8000, 1, 16, true),
                                                  SerializeMp3Settings({3, 9, 2, 8})}));
    EXPECT_EQ(*presets.back(), (KoProviderFormat{kCodecMp3, MakeWaveFormat(48000, 2, 16, true),
                                                 SerializeMp3Settings({3, 9, 1, 9})}));
    for (size_t i = 0; i < presets.size(); ++i) {
        const auto& f = presets[i]->format;
        // The rate index is the outer loop and the channel count the inner one, mono before
        // stereo; for example i = 30 gives rate index 1 and 30 % 22 = 8, so mono.
        EXPECT_EQ(f.samplesPerSec, kMp3SampleRates[i / 22]) << i;
        EXPECT_EQ(f.channels, i % 22 < 11 ? 1 : 2) << i;
        std::wstring text;
        EXPECT_EQ(p.DescribeSettings(presets[i], text), KO_OK) << i;  // every preset is a valid choice
        // This compares pointers, so each preset must be a separate object; the modulo also
        // compares the last preset with the first.
        EXPECT_NE(presets[i], presets[(i + 1) % presets.size()]);     // each a record of its own
    }
}

TEST(Mp3ProviderTest, PresetsOfOneFormatByBand) {
    Mp3Provider p;
    struct Band {
        uint32_t rate;
        std::vector<std::wstring> texts;
    };
    // With a format given, only that format's 11 presets come back: six ABR rates taken from the
    // rate's band, then V0, V2, V5, V7 and V9.
    const Band bands[] = {
        {44100,
         {L"ABR 32 kbps (Poor quality, smaller file)", L"ABR 64 kbps", L"ABR 128 kbps", L"ABR 192 kbps",
          L"ABR 256 kbps", L"ABR 320 kbps (High quality, bigger file)", L"VBR V0 (High quality, bigger file)",
          L"VBR V2", L"VBR V5", L"VBR V7", L"VBR V9 (Poor quality, smaller file)"}},
        {16000,
         {L"ABR 8 kbps (Poor quality, smaller file)", L"ABR 16 kbps", L"ABR 32 kbps", L"ABR 64 kbps",
          L"ABR 128 kbps", L"ABR 160 kbps (High quality, bigger file)", L"VBR V0 (High quality, bigger file)",
          L"VBR V2", L"VBR V5", L"VBR V7", L"VBR V9 (Poor quality, smaller file)"}},
        {11025,
         {L"ABR 8 kbps (Poor quality, smaller file)", L"ABR 16 kbps", L"ABR 24 kbps", L"ABR 32 kbps",
          L"ABR 48 kbps", L"ABR 64 kbps (High quality, bigger file)", L"VBR V0 (High quality, bigger file)",
          L"VBR V2", L"VBR V5", L"VBR V7", L"VBR V9 (Poor quality, smaller file)"}},
    };
    for (const auto& band : bands) {
        const WAVEFORMATEXTENSIBLE format = MakeWaveFormat(band.rate, 2, 16, true);
        std::vector<std::wstring> texts;
        ASSERT_EQ(p.EnumPresets(
                      [&](const KoProviderFormatPtr& r) {
                          // Each record must carry exactly the requested format, not a substitute.
                          EXPECT_EQ(r->format, format);
                          std::wstring text;
                          EXPECT_EQ(p.DescribeSettings(r, text), KO_OK);
                          texts.push_back(text);
                      },
                      &format),
                  KO_OK);
        EXPECT_EQ(texts, band.texts) << band.rate;
    }
}

struct CommandCase {
    uint32_t rate;
    Mp3Settings settings;
    const wchar_t* arguments;
};

TEST(Mp3ProviderTest, EncoderCommandLine) {
    // The fixed prefix is followed by --resample with the rate and -q with the quality, then the
    // mode's option (-V, --cbr -b, or --abr), and finally "-" and a literal %s.
    const CommandCase cases[] = {
        {44100, {3, 5, 1, 5}, L"-S --noreplaygain --pad-id3v2 -p --resample 44100 -q 5 -V 5 - %s"},
        {48000, {3, 2, 0, 192}, L"-S --noreplaygain --pad-id3v2 -p --resample 48000 -q 2 --cbr -b 192 - %s"},
        {22050, {3, 0, 2, 96}, L"-S --noreplaygain --pad-id3v2 -p --resample 22050 -q 0 --abr 96 - %s"},
        // An unknown mode leaves out the bit-rate option.
        {8000, {3, 9, 7, 5}, L"-S --noreplaygain --pad-id3v2 -p --resample 8000 -q 9 - %s"},
    };
    Mp3Provider p;
    for (const auto& c : cases) {
        auto encoder = p.CreateEncoder(Record(c.rate, 2, c.settings));
        ASSERT_TRUE(encoder);
        ASSERT_TRUE(encoder->IsCommandLine());
        auto* ext = dynamic_cast<KoEncoderBaseExt*>(encoder.get());
        ASSERT_TRUE(ext);
        std::wstring program, arguments;
        // Starting from true shows that GetCommandLine sets the flag to false.
        bool extensible = true;
        ASSERT_EQ(ext->GetCommandLine(program, arguments, extensible), KO_OK);
        EXPECT_EQ(program, L"lame");
        EXPECT_EQ(arguments, c.arguments);
        EXPECT_FALSE(extensible);
        // Such an encoder only describes the program; it hands out no audio itself.
        EXPECT_FALSE(encoder->Read(1024)->valid);
    }
    auto shortRecord = Record(44100, 2, {});
    // Twelve settings bytes are too few, so no encoder is made.
    shortRecord->settings.resize(12);
    EXPECT_FALSE(p.CreateEncoder(shortRecord));
    EXPECT_FALSE(p.CreateEncoder(nullptr));
}

TEST(Mp3ProviderTest, RegistrationAddsOneProviderWhileTheListIsEmpty) {
    // Clears the process-wide provider lists so that the load below starts from an empty list.
    ResetProviderKeys();
    KoProgramMgr mgr;
    ASSERT_TRUE(InstallMp3Provider());
    const KoProviderList first = LoadProviderKey(L"mp3", mgr, nullptr);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(std::dynamic_pointer_cast<Mp3Provider>(first.front()));
    // The list lives for the run: a second load gives the same provider.
    const KoProviderList second = LoadProviderKey(L"mp3", mgr, nullptr);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.front(), first.front());

    // Called directly on a list that holds something, it appends.
    KoProviderList list;
    // Called directly, each call appends a provider, so two calls on one list give two entries.
    RegisterMp3Provider(list, mgr);
    RegisterMp3Provider(list, mgr);
    EXPECT_EQ(list.size(), 2u);
    // Clears the lists again so that later tests do not see this provider.
    ResetProviderKeys();
}

TEST(Mp3ProviderTest, OpenFileRefusesWhatIsNoMpegAudio) {
    testsupport::ScratchDir dir;
    Mp3Provider p;
    testsupport::WriteAll(dir / "text.mp3", "This is plain text, not audio.\n");
    testsupport::WriteAll(dir / "empty.mp3", "");
    std::filesystem::create_directories(dir / "folder.mp3");
    ASSERT_EQ(mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);
    // A missing file, plain text, an empty file, a directory and a FIFO with no writer must each
    // give an empty decoder list.
    for (const char* name : {"missing.mp3", "text.mp3", "empty.mp3", "folder.mp3", "fifo.mp3"})
        EXPECT_TRUE(p.OpenFile(Utf8ToWide((dir / name).string()), nullptr).empty()) << name;
}

// A 325-byte ID3v2.3 tag whose track frame claims zlib compression over data that is
// not zlib, in front of real MPEG frames: the file opens, plays its frames and keeps
// the tag's other fields.
TEST(Mp3ProviderTest, OpenFileWithACompressedFrameThatIsNoZlib) {
    // The test needs sox to make the source and lame to encode it, so it is skipped when either is
    // missing.
    if (!testsupport::HaveProgram("lame") || !testsupport::HaveProgram("sox")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    ASSERT_EQ(testsupport::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", (dir / "s.wav").string(), "synth",
                                "0.3", "sine", "440"})
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", (dir / "s.wav").string(), (dir / "s.mp3").string()}).exitCode, 0);
    // An ID3v2.3 frame: the id, a plain big-endian size (not sync-safe as in v2.4), two flag
    // bytes, then the body.
    auto frame = [](const std::string& id, const std::string& body, const std::string& flags) {
        return id + testsupport::Be32(static_cast<uint32_t>(body.size())) + flags + body;
    };
    // TIT2 has text encoding 0 and reads "Kept". TRCK sets 0x80 in its second flag byte, the v2.3
    // compression flag, and its body is a 4-byte decompressed size of 1000 followed by bytes that
    // are not zlib.
    std::string body = frame("TIT2", std::string("\0Kept", 5), std::string(2, '\0')) +
                       frame("TRCK", testsupport::Be32(1000) + "\x12\x34\x56\x78garbage", std::string("\x00\x80", 2));
    // The zero bytes that follow serve as the tag's padding.
    body.resize(315, '\0');
    const std::string tag = std::string("ID3\x03\x00\x00\x00\x00\x02\x3B", 10) + body;  // 315 = 2 * 128 + 59
    ASSERT_EQ(tag.size(), 325u);
    testsupport::WriteAll(dir / "crafted.mp3", tag + testsupport::ReadAll(dir / "s.mp3"));

    Mp3Provider p;
    const KoDecoderList decoders = p.OpenFile(Utf8ToWide((dir / "crafted.mp3").string()), nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    std::wstring title;
    EXPECT_EQ(decoders.front()->GetTag()->GetText(kTagTitle, title), KO_OK);
    EXPECT_EQ(title, L"Kept");
    // 0.3 s at 44100 Hz is 13230 frames. The tolerance is 1152 samples, one MPEG-1 Layer III
    // frame, which absorbs the encoder's frame rounding.
    EXPECT_NEAR(static_cast<double>(decoders.front()->GetTotalFrames()), 0.3 * 44100, 1152);
}

}  // namespace
