/*
 * Converts WavPack settings between WvSettings and the 8-byte parameter record, with the mode word
 * at offset 0 and the kbit/s at offset 4, both through Get32/Put32. It also checks the PCM formats
 * WavPack output accepts, describes a record, and builds wavpack's arguments. DescribeWvSettings
 * refuses a record whose bytes, codec or format do not fit, while WvArgumentTemplate checks
 * nothing.
 */
#include "codecs/wavpack/wv_settings.h"

#include <algorithm>

#include "providers/byte_order.h"
#include "providers/format_texts.h"

// Only the length is checked: any mode word and bitrate parse.
bool ParseWvSettings(const KoByteString& bytes, WvSettings& settings) {
    if (bytes.size() != kWvSettingsBytes) return false;
    settings.mode = Get32(bytes.data());
    settings.kbps = Get32(bytes.data() + 4);
    return true;
}

KoByteString SerializeWvSettings(const WvSettings& settings) {
    KoByteString bytes(kWvSettingsBytes);
    Put32(bytes.data(), settings.mode);
    Put32(bytes.data() + 4, settings.kbps);
    return bytes;
}

bool IsWvFormatSupported(const WAVEFORMATEXTENSIBLE& format) {
    return IsValidWaveFormat(format) && SubFormatWord(format) == kSubFormatWordPcm &&
           format.validBitsPerSample >= 8 && format.validBitsPerSample <= 24 && format.channels >= 1 &&
           format.channels <= 8 &&
           std::find(kWvRates.begin(), kWvRates.end(), format.samplesPerSec) != kWvRates.end();
}

bool DescribeWvSettings(const KoProviderFormat& record, std::wstring& text) {
    WvSettings s;
    if (record.codecId != kCodecWavPack || !ParseWvSettings(record.settings, s) ||
        !IsWvFormatSupported(record.format))
        return false;
    // Read as signed, so a stored 0xFFFFFFFF becomes -1 and fails the range check below.
    const auto kbps = static_cast<int32_t>(s.kbps);
    if (s.mode & kWvModeLossless) {
        if (kbps != 0) return false;
        const KoText* kind = nullptr;
        // Very high is tested before high because the very high preset 0xC22 carries the high bit
        // 0x20 too. Extra levels other than 3 and 6 (0x3882 gives (0x3882 >> 12) & 7 = 3) are
        // refused.
        if (s.mode & kWvModeVeryHigh)
            kind = &kTextWvVeryHigh;
        else if (s.mode & kWvModeHigh)
            kind = &kTextWvHigh;
        else if (s.mode & kWvModeFast)
            kind = &kTextWvFast;
        else if (!(s.mode & kWvModeExtra))
            kind = &kTextWvNormal;
        else if (ExtraLevel(s.mode) == 3)
            kind = &kTextWvExtra3;
        else if (ExtraLevel(s.mode) == 6)
            kind = &kTextWvExtra6;
        else
            return false;
        text = kind->Load();
        return true;
    }
    // A lossy record needs 24 to 9600 kbit/s and the hybrid bit.
    if (kbps < 24 || kbps > 9600) return false;
    if (!(s.mode & kWvModeHybrid)) return false;
    text = KoFormatText(kTextWvLossy.Load(), {kbps});
    return true;
}

std::wstring WvArgumentTemplate(const WvSettings& s) {
    std::wstring t;
    // Hybrid wins over every quality bit, so {0x4, 192} gives "-b192 -q -i -y - -o %s". Lossless
    // normal (0x802) gets no quality flag, and 0x822 gives "-h -m -q ...".
    if (s.mode & kWvModeHybrid)
        t = L"-b" + std::to_wstring(s.kbps);
    else if (s.mode & kWvModeVeryHigh)
        t = L"-hh";
    else if (s.mode & kWvModeHigh)
        t = L"-h";
    else if (s.mode & kWvModeFast)
        t = L"-f";
    else if (s.mode & kWvModeExtra)
        t = L"-x" + std::to_wstring(ExtraLevel(s.mode));
    if (s.mode & kWvModeMd5) t += L" -m";
    return t + L" -q -i -y - -o %s";
}
