/*
 * Converts the encoder quality to and from settings bytes that hold its float bit pattern, checks
 * output formats, and builds oggenc's arguments. DescribeOggSettings accepts a record only when
 * its codec, quality and format all pass.
 */
#include "codecs/vorbis/ogg_settings.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/utilities.h"
#include "providers/byte_order.h"
#include "providers/format_texts.h"

bool ParseOggQuality(const KoByteString& bytes, float& quality) {
    if (bytes.size() != kOggSettingsBytes) return false;
    const auto value = std::bit_cast<float>(Get32(bytes.data()));
    // The range test is negated so that a NaN quality, which fails every comparison, is refused.
    if (!(value >= kOggMinQuality && value <= kOggMaxQuality)) return false;
    quality = value;
    return true;
}

KoByteString SerializeOggQuality(float quality) {
    // Put32 pairs with the Get32 in ParseOggQuality, so a serialized quality parses back to the
    // same float.
    KoByteString bytes(kOggSettingsBytes);
    Put32(bytes.data(), std::bit_cast<uint32_t>(quality));
    return bytes;
}

bool IsOggFormatSupported(const WAVEFORMATEXTENSIBLE& format) {
    return IsValidWaveFormat(format) && IsFloatFormat(format) && format.bitsPerSample == 32 &&
           format.validBitsPerSample == 32 && format.channels >= 1 && format.channels <= 8 &&
           std::find(kOggSampleRates.begin(), kOggSampleRates.end(), format.samplesPerSec) !=
               kOggSampleRates.end();
}

bool DescribeOggSettings(const KoProviderFormat& record, std::wstring& text) {
    float quality = 0;
    if (record.codecId != kCodecOggVorbis || !ParseOggQuality(record.settings, quality) ||
        !IsOggFormatSupported(record.format))
        return false;
    // Only the exact bounds get the lowest and highest texts; any quality between them takes the
    // plain one.
    const KoText& name = quality == kOggMinQuality   ? kTextOggQualityLowest
                         : quality == kOggMaxQuality ? kTextOggQualityHighest
                                                     : kTextOggQuality;
    text = KoFormatText(name.Load(), {FormatNumber(quality)});
    return true;
}

std::wstring OggArgumentTemplate(float quality) {
    // --ignorelength: the length in the header may be a placeholder when the source's
    // length is unknown; oggenc then still takes every sample sent.
    return L"--ignorelength --quality " + FormatNumber(quality) + L" --output=%s -";
}
