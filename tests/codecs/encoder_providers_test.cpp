// The providers whose output an external program writes (Musepack, WavPack, Speex,
// TTA): their settings records with the texts and limits, defaults, preset counts and
// orders, and the command lines their encoders hand to the bridge.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "codecs/mpc/mpc_provider.h"
#include "codecs/mpc/mpc_settings.h"
#include "codecs/speex/speex_provider.h"
#include "codecs/speex/speex_settings.h"
#include "codecs/tta/tta_encoder.h"
#include "codecs/tta/tta_provider.h"
#include "codecs/wavpack/wv_provider.h"
#include "codecs/wavpack/wv_settings.h"
#include "core/utilities.h"
#include "providers/encoder_version.h"
#include "tests/support/test_support.h"

namespace {

// Wraps a codec, a wave format and settings bytes into a shared record, the form every provider
// call below takes; the bytes are moved in, so callers can pass temporaries.
KoProviderFormatPtr Record(CodecId codec, const WAVEFORMATEXTENSIBLE& format, KoByteString settings) {
    return std::make_shared<KoProviderFormat>(KoProviderFormat{codec, format, std::move(settings)});
}

// One row of a description check: the record's three parts and the text the provider must give for
// it, where a null text means the provider must refuse the record with KO_E_INVALID_ARG.
struct DescribeCase {
    CodecId codec;
    WAVEFORMATEXTENSIBLE format;
    KoByteString bytes;
    const wchar_t* text;  // null: refused
};

// Runs every row through DescribeSettings and compares the result code and text; the trace carries
// the row's index, so a failure names the row without repeating its contents.
void CheckDescriptions(KoProviderBase& provider, const std::vector<DescribeCase>& cases) {
    for (size_t i = 0; i < cases.size(); ++i) {
        const DescribeCase& c = cases[i];
        SCOPED_TRACE(i);
        // The text starts non-empty so that a row expecting an empty description, as all of TTA's
        // do, passes only if the provider actually writes the text rather than leaving it alone.
        std::wstring text = L"unchanged";
        const KoResult r = provider.DescribeSettings(Record(c.codec, c.format, c.bytes), text);
        if (c.text) {
            EXPECT_EQ(r, KO_OK);
            EXPECT_EQ(text, c.text);
        } else {
            // On a refusal the text is printed with the failure, so a provider that wrote a
            // description while still refusing shows what it wrote.
            EXPECT_EQ(r, KO_E_INVALID_ARG) << WideToUtf8(text);
        }
    }
}

// Gathers every record EnumPresets hands to its callback, in the order given; a format narrows the
// list to that format's presets (one for TTA at CD format, eleven for Musepack), and null asks for
// all of them.
std::vector<KoProviderFormatPtr> AllPresets(KoProviderBase& provider,
                                            const WAVEFORMATEXTENSIBLE* format = nullptr) {
    std::vector<KoProviderFormatPtr> out;
    EXPECT_EQ(provider.EnumPresets([&out](const KoProviderFormatPtr& r) { out.push_back(r); }, format),
              KO_OK);
    return out;
}

// A 32-bit sample that is not integer (the last argument is false), a format each provider here
// refuses.
WAVEFORMATEXTENSIBLE Float(uint32_t rate, uint16_t channels) {
    return MakeWaveFormat(rate, channels, 32, false);
}

TEST(TtaProvider, FormatsDefaultsAndPresets) {
    TtaProvider p;
    const WAVEFORMATEXTENSIBLE cd = MakeWaveFormat(44100, 2, 16, true);
    CheckDescriptions(
        p, {
               {kCodecTta, cd, {}, L""},
               {kCodecTta, cd, {1, 2, 3}, L""},  // no settings of its own: the bytes are not looked at
               {kCodecTta, MakeWaveFormat(96000, 6, 24, true), {}, L""},
               {kCodecTta, MakeWaveFormat(44100, 2, 20, true), {}, nullptr},
               {kCodecTta, MakeWaveFormat(44100, 7, 16, true), {}, nullptr},
               {kCodecTta, MakeWaveFormat(44100, 2, 8, true), {}, nullptr},
               {kCodecTta, MakeWaveFormat(22000, 2, 16, true), {}, nullptr},
               {kCodecTta, Float(44100, 2), {}, nullptr},
               {kCodecFlac, cd, {}, nullptr},
           });
    // Bytes another encoder left in the record do not stay: TTA's defaults have none.
    auto empty = Record(kCodecNone, {}, {7});
    // The record starts with no codec, an empty format and one stray byte; the defaults replace
    // all three, leaving TTA at 44.1 kHz, stereo, 16 bits with no bytes at all.
    ASSERT_EQ(p.MakeDefaultSettings(empty), KO_OK);
    EXPECT_EQ(*empty, (KoProviderFormat{kCodecTta, cd, {}}));
    auto refused = Record(kCodecNone, MakeWaveFormat(44100, 2, 20, true), {});
    EXPECT_EQ(p.MakeDefaultSettings(refused), KO_E_INVALID_ARG);
    // A refused record keeps its codec id, so a failed call leaves the record as it was.
    EXPECT_EQ(refused->codecId, kCodecNone);

    const auto all = AllPresets(p);
    // 12 rates by 6 channel counts by 2 widths gives 144; the width changes fastest, as the first
    // two records (4000 Hz mono at 16 then 24 bits) show, and the list ends at the largest format.
    ASSERT_EQ(all.size(), 12u * 6 * 2);
    EXPECT_EQ(all.front()->format, MakeWaveFormat(4000, 1, 16, true));
    EXPECT_EQ(all[1]->format, MakeWaveFormat(4000, 1, 24, true));
    EXPECT_EQ(all.back()->format, MakeWaveFormat(96000, 6, 24, true));
    // TTA has no settings to vary, so one format maps to exactly one preset.
    EXPECT_EQ(AllPresets(p, &cd).size(), 1u);

    ASSERT_EQ(p.GetFormats().size(), 1u);
    EXPECT_EQ(p.GetFormats()[0].extension, L"tta");
    EXPECT_EQ(p.GetFormats()[0].kinds, kFormatEncode);
}

// Serializes a WavPack mode word and bitrate; the conversion row earlier in the document stores
// mode 0x822 and bitrate 0 as the eight little-endian bytes 0x22, 0x08, 0, 0, 0, 0, 0, 0.
KoByteString Wv(uint32_t mode, uint32_t kbps) {
    return SerializeWvSettings({mode, kbps});
}

// The mode word names the lossless level, with the extra level in its top hex digit (3 and 6
// accepted, 4 refused); lossy mode 0x4 takes 24 to 9600 kbps, and lossless with a bitrate is
// refused; the four-byte record is short of the eight bytes a setting takes; rates run from 6000
// to 192000 and widths from 8 to 24 bits.
TEST(WvProvider, SettingsTextAndTheirLimits) {
    WvProvider p;
    const WAVEFORMATEXTENSIBLE cd = MakeWaveFormat(44100, 2, 16, true);
    CheckDescriptions(p, {
                             {kCodecWavPack, cd, Wv(0x842, 0), L"Lossless Fast (bigger file, fastest encoding)"},
                             {kCodecWavPack, cd, Wv(0x802, 0), L"Lossless Normal"},
                             {kCodecWavPack, cd, Wv(0x822, 0), L"Lossless High"},
                             {kCodecWavPack, cd, Wv(0xC22, 0), L"Lossless Very High"},
                             {kCodecWavPack, cd, Wv(0x3882, 0), L"Lossless Extra x3"},
                             {kCodecWavPack, cd, Wv(0x6882, 0), L"Lossless Extra x6 (smallest file, very slow)"},
                             {kCodecWavPack, cd, Wv(0x4882, 0), nullptr},  // extra level 4
                             {kCodecWavPack, cd, Wv(0x822, 320), nullptr},  // lossless with a bitrate
                             {kCodecWavPack, cd, Wv(0x4, 192), L"Lossy, ~192 kbps"},
                             {kCodecWavPack, cd, Wv(0x4, 24), L"Lossy, ~24 kbps"},
                             {kCodecWavPack, cd, Wv(0x4, 9600), L"Lossy, ~9600 kbps"},
                             {kCodecWavPack, cd, Wv(0x4, 23), nullptr},
                             {kCodecWavPack, cd, Wv(0x4, 9601), nullptr},
                             // What a hybrid file reports: its mode word and its kbit/s.
                             {kCodecWavPack, cd, Wv(0x4 | 0x20 | 0x10 | 0x100, 191), L"Lossy, ~191 kbps"},
                             {kCodecWavPack, cd, Wv(0x20, 192), nullptr},  // neither lossless nor lossy
                             {kCodecWavPack, cd, {0x22, 0x08, 0, 0}, nullptr},
                             {kCodecFlac, cd, Wv(0x822, 0), nullptr},
                             {kCodecWavPack, MakeWaveFormat(192000, 8, 24, true), Wv(0x822, 0), L"Lossless High"},
                             {kCodecWavPack, MakeWaveFormat(6000, 1, 8, true), Wv(0x822, 0), L"Lossless High"},
                             {kCodecWavPack, MakeWaveFormat(44000, 2, 16, true), Wv(0x822, 0), nullptr},
                             {kCodecWavPack, MakeWaveFormat(44100, 2, 32, true), Wv(0x822, 0), nullptr},
                             {kCodecWavPack, Float(44100, 2), Wv(0x822, 0), nullptr},
                         });
}

TEST(WvProvider, DefaultsAndPresets) {
    WvProvider p;
    auto empty = Record(kCodecNone, {}, {});
    ASSERT_EQ(p.MakeDefaultSettings(empty), KO_OK);
    // With no format given, the defaults pick CD format and mode 0x822, the "Lossless High" word.
    EXPECT_EQ(*empty, (KoProviderFormat{kCodecWavPack, MakeWaveFormat(44100, 2, 16, true), Wv(0x822, 0)}));
    auto refused = Record(kCodecNone, Float(44100, 2), {1});
    EXPECT_EQ(p.MakeDefaultSettings(refused), KO_E_INVALID_ARG);
    // A refused format leaves the record's bytes as they were.
    EXPECT_EQ(refused->settings, KoByteString{1});

    const auto all = AllPresets(p);
    // 13 rates by 8 channel counts by 3 widths by 8 settings gives 2496; settings change fastest,
    // so the first eight records are the eight presets of 6000 Hz mono 8-bit, running from
    // lossless fast (0x842) to lossy 320 kbps at index 7.
    ASSERT_EQ(all.size(), 13u * 8 * 3 * 8);
    EXPECT_EQ(*all.front(), (KoProviderFormat{kCodecWavPack, MakeWaveFormat(6000, 1, 8, true), Wv(0x842, 0)}));
    EXPECT_EQ(all[7]->settings, Wv(0x4, 320));
    EXPECT_EQ(all.back()->format, MakeWaveFormat(192000, 8, 24, true));
    // Every preset must pass the provider's own description check, so no preset lies outside the
    // limits tested above.
    for (const auto& r : all) {
        std::wstring text;
        EXPECT_EQ(p.DescribeSettings(r, text), KO_OK);
    }
    std::wstring version;
    EXPECT_EQ(p.GetVersionText(version), KO_OK);
    // rfind with position 0 only matches at the start, so this checks the text begins with the
    // prefix.
    EXPECT_EQ(version.rfind(L"Wavpack (ver. 5.", 0), 0u);
    ASSERT_EQ(p.GetFormats().size(), 1u);
    // WavPack both encodes and decodes, unlike TTA, which only encodes.
    EXPECT_EQ(p.GetFormats()[0].kinds, kFormatEncode | kFormatDecode);
}

// Quality is a 32-bit float from 0 to 10 whose whole part picks the name (6.9 reads as quality
// 6.0); NaN and values just outside the range are refused, three bytes are short of the float, and
// any count above two channels is refused.
TEST(MpcProvider, SettingsTextAndTheirLimits) {
    MpcProvider p;
    const WAVEFORMATEXTENSIBLE cd = MakeWaveFormat(44100, 2, 16, true);
    CheckDescriptions(p, {
                             {kCodecMusepack, cd, SerializeMpcQuality(0), L"Below telephone (quality 0.0, poor, ~20 kbps)"},
                             {kCodecMusepack, cd, SerializeMpcQuality(5), L"Standard (quality 5.0, high, ~180 kbps)"},
                             // The whole part names the quality.
                             {kCodecMusepack, cd, SerializeMpcQuality(6.9f), L"Extreme (quality 6.0, excellent, ~210 kbps)"},
                             {kCodecMusepack, cd, SerializeMpcQuality(10),
                              L"Above braindead (quality 10.0, excellent, ~350 kbps)"},
                             {kCodecMusepack, cd, SerializeMpcQuality(-0.1f), nullptr},
                             {kCodecMusepack, cd, SerializeMpcQuality(10.1f), nullptr},
                             {kCodecMusepack, cd, SerializeMpcQuality(std::numeric_limits<float>::quiet_NaN()), nullptr},
                             {kCodecMusepack, cd, {0, 0, 0xA0}, nullptr},  // short record
                             {kCodecFlac, cd, SerializeMpcQuality(5), nullptr},
                             {kCodecMusepack, MakeWaveFormat(48000, 1, 8, true), SerializeMpcQuality(5),
                              L"Standard (quality 5.0, high, ~180 kbps)"},
                             {kCodecMusepack, MakeWaveFormat(37800, 2, 24, true), SerializeMpcQuality(5),
                              L"Standard (quality 5.0, high, ~180 kbps)"},
                             // mpcenc would drop every channel after the second.
                             {kCodecMusepack, MakeWaveFormat(44100, 3, 16, true), SerializeMpcQuality(5), nullptr},
                             {kCodecMusepack, MakeWaveFormat(44100, 6, 16, true), SerializeMpcQuality(5), nullptr},
                             {kCodecMusepack, MakeWaveFormat(22050, 2, 16, true), SerializeMpcQuality(5), nullptr},
                             {kCodecMusepack, Float(44100, 2), SerializeMpcQuality(5), nullptr},
                         });
}

TEST(MpcProvider, DefaultsAndPresets) {
    MpcProvider p;
    const auto empty = std::make_shared<KoProviderFormat>();
    ASSERT_EQ(p.MakeDefaultSettings(empty), KO_OK);
    EXPECT_EQ(*empty, (KoProviderFormat{kCodecMusepack, MakeWaveFormat(44100, 2, 16, true), SerializeMpcQuality(5)}));
    // Both refused formats leave the stray byte 9 in place, as for WavPack.
    for (const WAVEFORMATEXTENSIBLE& refused : {MakeWaveFormat(44100, 3, 16, true), Float(44100, 2)}) {
        const auto record = Record(kCodecMusepack, refused, {9});
        EXPECT_EQ(p.MakeDefaultSettings(record), KO_E_INVALID_ARG);
        EXPECT_EQ(record->settings, KoByteString{9});
    }
    // 4 rates x 2 channel counts x 3 widths x 11 qualities, and never more than 2 channels.
    const std::vector<KoProviderFormatPtr> all = AllPresets(p);
    // 4 by 2 by 3 by 11 gives 264; the list starts at 32000 Hz mono 8-bit with quality 0, the
    // lowest of each axis.
    ASSERT_EQ(all.size(), 4u * 2 * 3 * 11);
    EXPECT_EQ(*all.front(), (KoProviderFormat{kCodecMusepack, MakeWaveFormat(32000, 1, 8, true), SerializeMpcQuality(0)}));
    for (const auto& r : all) {
        std::wstring text;
        EXPECT_EQ(p.DescribeSettings(r, text), KO_OK);
    }
    const WAVEFORMATEXTENSIBLE cd = MakeWaveFormat(44100, 2, 16, true);
    // At one format only the eleven quality presets remain.
    EXPECT_EQ(AllPresets(p, &cd).size(), 11u);
    ASSERT_EQ(p.GetFormats().size(), 1u);
    EXPECT_EQ(p.GetFormats()[0].extension, L"mpc");
    // A two-byte settings record yields no encoder, so an invalid record never reaches a command
    // line.
    EXPECT_EQ(p.CreateEncoder(Record(kCodecMusepack, cd, {1, 2})), nullptr);
}

// Serializes the four Speex fields in the order quality, complexity, ABR flag and bitrate in kbps.
KoByteString Spx(int32_t quality, int32_t complexity, bool abr, int32_t kbps) {
    return SerializeSpeexSettings({quality, complexity, abr, kbps});
}

// The named VBR levels are five quality and complexity pairs; another pair such as 4 and 5 gives
// the prefix alone, trailing blank included; ABR takes 3 to 44 kbps; quality runs 0 to 10 and
// complexity 1 to 10; 15 bytes are short of the 16 a record holds; rates 8000 to 32000, one or two
// channels and 8 or 16 bits are accepted.
TEST(SpeexProvider, SettingsTextAndTheirLimits) {
    SpeexProvider p;
    const WAVEFORMATEXTENSIBLE wb = MakeWaveFormat(16000, 1, 16, true);
    CheckDescriptions(p, {
                             {kCodecSpeex, wb, Spx(5, 5, false, 24), L"Variable Bitrate (normal)"},
                             {kCodecSpeex, wb, Spx(0, 1, false, 3), L"Variable Bitrate (low)"},
                             {kCodecSpeex, wb, Spx(3, 3, false, 12), L"Variable Bitrate (below normal)"},
                             {kCodecSpeex, wb, Spx(7, 7, false, 32), L"Variable Bitrate (above normal)"},
                             {kCodecSpeex, wb, Spx(10, 10, false, 44), L"Variable Bitrate (high)"},
                             {kCodecSpeex, wb, Spx(4, 5, false, 24), L"Variable Bitrate "},
                             // Without ABR the bitrate is not looked at.
                             {kCodecSpeex, wb, Spx(4, 5, false, 999), L"Variable Bitrate "},
                             {kCodecSpeex, wb, Spx(5, 5, true, 24), L"Average Bitrate 24 kbps"},
                             {kCodecSpeex, wb, Spx(5, 5, true, 3), L"Average Bitrate 3 kbps"},
                             {kCodecSpeex, wb, Spx(5, 5, true, 44), L"Average Bitrate 44 kbps"},
                             {kCodecSpeex, wb, Spx(5, 5, true, 45), nullptr},
                             {kCodecSpeex, wb, Spx(5, 5, true, 2), nullptr},
                             {kCodecSpeex, wb, Spx(11, 5, false, 24), nullptr},
                             {kCodecSpeex, wb, Spx(-1, 5, false, 24), nullptr},
                             {kCodecSpeex, wb, Spx(5, 0, false, 24), nullptr},
                             {kCodecSpeex, wb, Spx(5, 11, false, 24), nullptr},
                             {kCodecSpeex, wb, KoByteString(15, 0), nullptr},
                             {kCodecFlac, wb, Spx(5, 5, false, 24), nullptr},
                             {kCodecSpeex, MakeWaveFormat(8000, 2, 8, true), Spx(5, 5, false, 24),
                              L"Variable Bitrate (normal)"},
                             {kCodecSpeex, MakeWaveFormat(32000, 2, 16, true), Spx(5, 5, false, 24),
                              L"Variable Bitrate (normal)"},
                             {kCodecSpeex, MakeWaveFormat(44100, 1, 16, true), Spx(5, 5, false, 24), nullptr},
                             {kCodecSpeex, MakeWaveFormat(16000, 3, 16, true), Spx(5, 5, false, 24), nullptr},
                             {kCodecSpeex, MakeWaveFormat(16000, 1, 24, true), Spx(5, 5, false, 24), nullptr},
                             {kCodecSpeex, Float(16000, 1), Spx(5, 5, false, 24), nullptr},
                         });
}

TEST(SpeexProvider, DefaultsAndPresets) {
    SpeexProvider p;
    const auto empty = std::make_shared<KoProviderFormat>();
    ASSERT_EQ(p.MakeDefaultSettings(empty), KO_OK);
    // The defaults are wideband mono 16-bit at quality 5, complexity 5, VBR, the row named
    // "normal".
    EXPECT_EQ(*empty, (KoProviderFormat{kCodecSpeex, MakeWaveFormat(16000, 1, 16, true), Spx(5, 5, false, 24)}));
    const auto refused = Record(kCodecSpeex, MakeWaveFormat(44100, 2, 16, true), {9});
    EXPECT_EQ(p.MakeDefaultSettings(refused), KO_E_INVALID_ARG);
    EXPECT_EQ(refused->settings, KoByteString{9});
    // 3 rates x 2 widths, mono, x 10 presets: ABR then VBR of each triple.
    const std::vector<KoProviderFormatPtr> all = AllPresets(p);
    // 3 rates by 2 widths by 10 settings gives 60: each of the five named triples comes as ABR
    // first, then VBR, so index 0 is the ABR form of the lowest triple and index 9 the VBR form of
    // the highest.
    ASSERT_EQ(all.size(), 60u);
    EXPECT_EQ(*all[0], (KoProviderFormat{kCodecSpeex, MakeWaveFormat(8000, 1, 8, true), Spx(0, 1, true, 3)}));
    EXPECT_EQ(all[1]->settings, Spx(0, 1, false, 3));
    EXPECT_EQ(all[9]->settings, Spx(10, 10, false, 44));
    for (const auto& r : all) {
        // Presets are mono only, though descriptions accept stereo.
        EXPECT_EQ(r->format.channels, 1);
        std::wstring text;
        EXPECT_EQ(p.DescribeSettings(r, text), KO_OK);
    }
    ASSERT_EQ(p.GetFormats().size(), 1u);
    EXPECT_EQ(p.GetFormats()[0].extension, L"spx");
    EXPECT_EQ(p.GetFormats()[0].kinds, kFormatEncode | kFormatTags);
    // An ABR bitrate of 99 kbps is above the 44 limit, so no encoder is made.
    EXPECT_EQ(p.CreateEncoder(Record(kCodecSpeex, MakeWaveFormat(16000, 1, 16, true), Spx(5, 5, true, 99))), nullptr);
}

// The command line of each encoder for a record, and whether the program gets a WAVE
// header (extensible or plain) or headerless samples.
std::unique_ptr<KoEncoderBase> WvRecordEncoder(uint32_t mode, uint32_t kbps) {
    // A WavPack encoder at CD format for one mode word and bitrate, so the cases below differ only
    // in settings.
    return WvProvider().CreateEncoder(Record(kCodecWavPack, MakeWaveFormat(44100, 2, 16, true), Wv(mode, kbps)));
}

// Per encoder: the expected program and argument template (ending in %s, where the output path
// goes), whether the WAVE header it gets is extensible, and whether a header is sent at all.
struct CommandCase {
    const char* name;
    std::function<std::unique_ptr<KoEncoderBase>()> make;
    std::wstring program;
    std::wstring arguments;
    bool extensible;
    bool header;
};

// Speex gets headerless samples, so rate, byte order, width and stereo travel as options; mpcenc
// gets a plain WAVE header, ffmpeg and wavpack an extensible one.
TEST(ExternalEncoders, CommandLines) {
    const CommandCase cases[] = {
        {"spx vbr",
         [] {
             return SpeexProvider().CreateEncoder(
                 Record(kCodecSpeex, MakeWaveFormat(16000, 1, 16, true), Spx(5, 5, false, 24)));
         },
         L"speexenc", L"--quality 5 --comp 5 --vbr --rate 16000 --le --16bit - %s", false, false},
        {"spx abr stereo 8-bit",
         [] {
             return SpeexProvider().CreateEncoder(
                 Record(kCodecSpeex, MakeWaveFormat(32000, 2, 8, true), Spx(7, 3, true, 32)));
         },
         L"speexenc", L"--quality 7 --comp 3 --abr 32000 --rate 32000 --le --8bit --stereo - %s", false, false},
        {"mpc",
         [] {
             return MpcProvider().CreateEncoder(
                 Record(kCodecMusepack, MakeWaveFormat(44100, 2, 16, true), SerializeMpcQuality(7.5f)));
         },
         L"mpcenc", L"--quality 7.5 --silent --overwrite - %s", false, true},
        {"tta",
         [] {
             return TtaProvider().CreateEncoder(Record(kCodecTta, MakeWaveFormat(44100, 2, 16, true), {}));
         },
         L"ffmpeg",
         L"-hide_banner -loglevel error -ignore_length 1 -f wav -i pipe:0 -map_metadata -1 -c:a tta -fflags "
         L"+bitexact -f tta -y file:%s",
         true, true},
        // The default (lossless, high, MD5), lossless normal (the template starts with a
        // blank) and a lossy preset (no MD5).
        {"wv default", [] { return WvRecordEncoder(0x822, 0); }, L"wavpack", L"-h -m -q -i -y - -o %s", true, true},
        {"wv normal", [] { return WvRecordEncoder(0x802, 0); }, L"wavpack", L" -m -q -i -y - -o %s", true, true},
        {"wv 192 kbit/s", [] { return WvRecordEncoder(0x4, 192); }, L"wavpack", L"-b192 -q -i -y - -o %s", true,
         true},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<KoEncoderBase> encoder = c.make();
        // A null encoder or one without the extended interface fails the assertion and stops this
        // case.
        auto* ext = dynamic_cast<KoEncoderBaseExt*>(encoder.get());
        ASSERT_TRUE(ext);
        EXPECT_TRUE(ext->IsCommandLine());
        std::wstring program, arguments;
        // The flag starts opposite to the expected value, so the check passes only if
        // GetCommandLine writes it.
        bool extensible = !c.extensible;
        EXPECT_EQ(ext->GetCommandLine(program, arguments, extensible), KO_OK);
        EXPECT_EQ(program, c.program);
        EXPECT_EQ(arguments, c.arguments);
        EXPECT_EQ(extensible, c.extensible);
        EXPECT_EQ(ext->SendsWaveHeader(), c.header);
    }
}

// The word after `marker` in what a command says (both streams), as a user would read it.
std::wstring ToolVersion(const std::string& command, const std::string& marker) {
    // The shell merges standard error into standard output, so a version printed on either stream
    // is found.
    const std::string out = testsupport::Run({"/bin/sh", "-c", command + " 2>&1"}).out;
    size_t at = out.find(marker);
    if (at == std::string::npos) return {};
    at += marker.size();
    // The word runs from after the marker to the first blank, CR or LF; with none, find_first_of
    // gives npos and substr takes the rest of the output.
    return Utf8ToWide(out.substr(at, out.find_first_of(" \r\n", at) - at));
}

// The encoders run as programs name the version of the program that is installed.
TEST(EncoderVersions, ExternalEncodersNameTheInstalledProgram) {
    struct Case {
        KoProviderPtr provider;
        std::wstring prefix;
        std::string command, marker;
    } cases[] = {
        {std::make_shared<MpcProvider>(), L"mpcenc (ver. ", "mpcenc --help", "MPC Encoder "},
        {std::make_shared<TtaProvider>(), L"ffmpeg (ver. ", "ffmpeg -version", "ffmpeg version "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::wstring version = ToolVersion(c.command, c.marker);
        // An empty word means the marker never appeared, so the provider's text cannot be checked.
        ASSERT_FALSE(version.empty()) << "not installed";
        std::wstring text;
        // The first call must succeed even while the installed program's version is still being
        // asked for; its text is not checked.
        EXPECT_EQ(c.provider->GetVersionText(text), KO_OK);
        // A busy machine may keep the program from answering while the ask waits: its answer
        // is given when it comes.
        ASSERT_TRUE(WaitForEncoderVersions(2 * kEncoderVersionRunMs));
        EXPECT_EQ(c.provider->GetVersionText(text), KO_OK);
        // Once the wait succeeds, the text is the prefix, the word the program printed after its
        // marker, and a closing parenthesis.
        EXPECT_EQ(text, c.prefix + version + L")");
    }
}

}  // namespace
