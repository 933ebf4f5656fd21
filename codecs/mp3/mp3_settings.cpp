/*
 * These functions turn MP3 output settings into and out of a 16-byte record of four 32-bit fields.
 * They check a format against the allowed rates, pick a bit-rate band by sample rate, list the
 * eleven presets per rate, build the description text and assemble the lame command line.
 */
#include "codecs/mp3/mp3_settings.h"

#include <algorithm>

#include "providers/byte_order.h"
#include "providers/format_texts.h"
#include "providers/provider_types.h"

bool ParseMp3Settings(const KoByteString& bytes, Mp3Settings& settings) {
    if (bytes.size() != kMp3SettingsBytes) return false;
    // Field i takes bytes 4i to 4i+3, in the order layer, quality, mode, value, which is the same
    // order SerializeMp3Settings writes.
    auto at = [&bytes](size_t i) { return static_cast<int32_t>(Get32(bytes.data() + i * 4)); };
    settings = Mp3Settings{at(0), at(1), at(2), at(3)};
    return true;
}

KoByteString SerializeMp3Settings(const Mp3Settings& settings) {
    KoByteString bytes(kMp3SettingsBytes);
    uint8_t* at = bytes.data();
    for (int32_t field : {settings.layer, settings.quality, settings.mode, settings.value}) {
        Put32(at, static_cast<uint32_t>(field));
        at += 4;
    }
    return bytes;
}

bool IsMp3FormatSupported(const WAVEFORMATEXTENSIBLE& format) {
    if (!IsValidWaveFormat(format)) return false;
    if (format.channels != 1 && format.channels != 2) return false;
    if (format.bitsPerSample != 16 || format.validBitsPerSample != 16 || IsFloatFormat(format)) return false;
    return std::find(kMp3SampleRates.begin(), kMp3SampleRates.end(), format.samplesPerSec) !=
           kMp3SampleRates.end();
}

const Mp3RateBand& Mp3BandForRate(uint32_t rate) {
    // The bands run from the highest fromRate down, and the first one at or below the rate wins.
    // For example, 22050 lands in the 16000 band, which allows 8 to 160 kbps.
    for (const auto& band : kMp3RateBands)
        if (rate >= band.fromRate) return band;
    return kMp3RateBands.back();
}

std::vector<Mp3Settings> Mp3PresetsForRate(uint32_t rate) {
    std::vector<Mp3Settings> presets;
    // At 48000 this gives ABR 32 kbps at quality 9 up to 320 kbps at quality 0.
    for (const auto& [kbps, quality] : Mp3BandForRate(rate).abrPresets)
        presets.push_back(Mp3Settings{3, quality, kMp3Abr, kbps});
    // Each VBR level serves as both quality and value, for example V5 with -q 5.
    for (int32_t level : kMp3VbrPresetLevels) presets.push_back(Mp3Settings{3, level, kMp3Vbr, level});
    return presets;
}

bool DescribeMp3Settings(const KoProviderFormat& record, std::wstring& text) {
    Mp3Settings s;
    if (record.codecId != kCodecMp3 || !ParseMp3Settings(record.settings, s)) return false;
    if (s.layer != 3 || s.quality < 0 || s.quality > 9) return false;

    std::wstring out;
    switch (s.mode) {
        case kMp3Cbr:
        case kMp3Abr: {
            const Mp3RateBand& band = Mp3BandForRate(record.format.samplesPerSec);
            // The bit rate is judged against the band for the record's own rate, so 192 kbps is
            // refused at 22050, where the maximum is 160.
            if (s.value < band.minKbps || s.value > band.maxKbps) return false;
            out = KoFormatText((s.mode == kMp3Abr ? kTextMp3Abr : kTextMp3Cbr).Load(), {s.value});
            break;
        }
        case kMp3Vbr:
            if (s.value < 0 || s.value > 9) return false;
            out = KoFormatText(kTextMp3Vbr.Load(), {s.value});
            break;
        default:
            return false;
    }
    // Only quality 0 or quality 9 wraps the text, and the two can never apply together.
    if (s.quality == 0) out = KoFormatText(kTextMp3HighQuality.Load(), {out});
    if (s.quality == 9) out = KoFormatText(kTextMp3PoorQuality.Load(), {out});
    // The format is checked last, so a valid setting on an unsupported format still returns false,
    // and text is left as it was.
    if (!IsMp3FormatSupported(record.format)) return false;
    text = out;
    return true;
}

std::wstring Mp3ArgumentTemplate(const Mp3Settings& settings, uint32_t sampleRate) {
    // With the defaults at 44100 this yields "-S --noreplaygain --pad-id3v2 -p --resample 44100 -q
    // 5 -V 5 - %s", where "-" tells lame to read its input from standard input.
    std::wstring args = L"-S --noreplaygain --pad-id3v2 -p";
    args += L" --resample " + std::to_wstring(sampleRate);
    args += L" -q " + std::to_wstring(settings.quality);
    switch (settings.mode) {
        case kMp3Cbr:
            args += L" --cbr -b " + std::to_wstring(settings.value);
            break;
        case kMp3Vbr:
            args += L" -V " + std::to_wstring(settings.value);
            break;
        case kMp3Abr:
            args += L" --abr " + std::to_wstring(settings.value);
            break;
        default:
            break;  // an unknown mode leaves the bit rate to lame
    }
    args += L" - %s";
    return args;
}
