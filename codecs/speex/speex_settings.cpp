/*
 * Converts Speex settings to and from their fixed-size byte record, checks formats and settings,
 * names them, lists the presets and builds the speexenc arguments. The record keeps the quality at
 * byte 0, the complexity at byte 4, the average-bitrate flag at byte 8 and the bitrate at byte 12,
 * with bytes 9 to 11 left zero. Parsing checks only the length, so DescribeSpeexSettings is the
 * full validity check.
 */
#include "codecs/speex/speex_settings.h"

#include <algorithm>

#include "providers/byte_order.h"
#include "providers/format_texts.h"

bool ParseSpeexSettings(const KoByteString& bytes, SpeexSettings& settings) {
    if (bytes.size() != kSpeexSettingsBytes) return false;
    settings.quality = static_cast<int32_t>(Get32(bytes.data()));
    settings.complexity = static_cast<int32_t>(Get32(bytes.data() + 4));
    // Any nonzero flag byte reads as true.
    settings.abr = bytes[8] != 0;
    settings.bitrate = static_cast<int32_t>(Get32(bytes.data() + 12));
    return true;
}

KoByteString SerializeSpeexSettings(const SpeexSettings& settings) {
    KoByteString bytes(kSpeexSettingsBytes, 0);
    Put32(bytes.data(), static_cast<uint32_t>(settings.quality));
    Put32(bytes.data() + 4, static_cast<uint32_t>(settings.complexity));
    bytes[8] = settings.abr ? 1 : 0;
    Put32(bytes.data() + 12, static_cast<uint32_t>(settings.bitrate));
    return bytes;
}

bool IsSpeexFormatSupported(const WAVEFORMATEXTENSIBLE& format) {
    return IsValidWaveFormat(format) && SubFormatWord(format) == kSubFormatWordPcm &&
           format.bitsPerSample == format.validBitsPerSample &&
           (format.bitsPerSample == 8 || format.bitsPerSample == 16) && format.channels >= 1 &&
           format.channels <= 2 &&
           std::find(kSpeexRates.begin(), kSpeexRates.end(), format.samplesPerSec) != kSpeexRates.end();
}

bool DescribeSpeexSettings(const KoProviderFormat& record, std::wstring& text) {
    SpeexSettings s;
    // The bitrate is range-checked only with abr, so a VBR record may carry any bitrate.
    if (record.codecId != kCodecSpeex || !ParseSpeexSettings(record.settings, s) ||
        !IsSpeexFormatSupported(record.format) || s.quality < 0 || s.quality > 10 || s.complexity < 1 ||
        s.complexity > 10 || (s.abr && (s.bitrate < 3 || s.bitrate > 44)))
        return false;
    if (s.abr) {
        text = KoFormatText(kTextSpeexAverage.Load(), {s.bitrate});
        return true;
    }
    std::wstring quality;
    // Only qualities 0, 3, 5, 7 and 10 have names; any other quality is formatted with an empty
    // name.
    switch (s.quality) {
        case 0: quality = kTextSpeexLow.Load(); break;
        case 3: quality = kTextSpeexBelowNormal.Load(); break;
        case 5: quality = kTextSpeexNormal.Load(); break;
        case 7: quality = kTextSpeexAboveNormal.Load(); break;
        case 10: quality = kTextSpeexHigh.Load(); break;
        default: break;
    }
    text = KoFormatText(kTextSpeexVariable.Load(), {quality});
    return true;
}

std::vector<SpeexSettings> SpeexPresets() {
    // Each triple is the quality, the complexity and the average bitrate in kbit/s; each one gives
    // an average-bitrate preset and a VBR preset, ten in all.
    static constexpr int32_t kTriples[][3] = {{0, 1, 3}, {3, 3, 12}, {5, 5, 24}, {7, 7, 32}, {10, 10, 44}};
    std::vector<SpeexSettings> presets;
    for (const auto& t : kTriples) {
        presets.push_back({t[0], t[1], true, t[2]});
        presets.push_back({t[0], t[1], false, t[2]});
    }
    return presets;
}

std::wstring SpeexArgumentTemplate(const SpeexSettings& settings, const WAVEFORMATEXTENSIBLE& format) {
    std::wstring text = L"--quality " + std::to_wstring(settings.quality) + L" --comp " +
                        std::to_wstring(settings.complexity);
    // speexenc takes the average bitrate in bits per second, so 24 becomes "--abr 24000"; the
    // 64-bit product cannot overflow.
    text += settings.abr ? L" --abr " + std::to_wstring(int64_t{settings.bitrate} * 1000) : std::wstring(L" --vbr");
    // The samples arrive without a header, so their rate, width and little-endian order are stated
    // here.
    text += L" --rate " + std::to_wstring(format.samplesPerSec) + L" --le " +
            (format.bitsPerSample == 8 ? L"--8bit" : L"--16bit");
    if (format.channels == 2) text += L" --stereo";
    // "-" reads standard input; "%s" is where the output name goes.
    return text + L" - %s";
}
