/*
 * Converts the Musepack quality between a float and its 4-byte settings record, checks formats
 * against the Musepack rates and channel limit, names a quality, and builds the mpcenc arguments.
 * The record holds the float's raw bits, written by Put32 and read by Get32.
 */
#include "codecs/mpc/mpc_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/utilities.h"
#include "providers/byte_order.h"
#include "providers/format_texts.h"

namespace {

// Indexed by the quality's whole part, 0 to 10.
constexpr const KoText* kQualityNames[11] = {
    &kTextMpcQuality0, &kTextMpcQuality1, &kTextMpcQuality2,  &kTextMpcQuality3,
    &kTextMpcQuality4, &kTextMpcQuality5, &kTextMpcQuality6,  &kTextMpcQuality7,
    &kTextMpcQuality8, &kTextMpcQuality9, &kTextMpcQuality10,
};

}  // namespace

bool ParseMpcQuality(const KoByteString& bytes, float& quality) {
    if (bytes.size() != kMpcSettingsBytes) return false;
    const uint32_t bits = Get32(bytes.data());
    // The bits are copied, not converted, so any float, NaN included, comes back from a 4-byte
    // record.
    std::memcpy(&quality, &bits, 4);
    return true;
}

KoByteString SerializeMpcQuality(float quality) {
    uint32_t bits;
    std::memcpy(&bits, &quality, 4);
    KoByteString bytes(kMpcSettingsBytes);
    Put32(bytes.data(), bits);
    return bytes;
}

bool IsMpcFormatSupported(const WAVEFORMATEXTENSIBLE& format) {
    return IsValidWaveFormat(format) && SubFormatWord(format) == kSubFormatWordPcm && format.channels >= 1 &&
           format.channels <= kMpcMaxChannels &&
           std::find(kMpcRates.begin(), kMpcRates.end(), format.samplesPerSec) != kMpcRates.end();
}

bool DescribeMpcSettings(const KoProviderFormat& record, std::wstring& text) {
    float quality = 0;
    // NaN fails both comparisons.
    if (record.codecId != kCodecMusepack || !ParseMpcQuality(record.settings, quality) ||
        !IsMpcFormatSupported(record.format) || !(quality >= 0.0f && quality <= 10.0f))
        return false;
    // The cast truncates: 7.9 is named as quality 7, and 10.0 takes the last entry.
    text = kQualityNames[static_cast<int>(quality)]->Load();
    return true;
}

std::wstring MpcArgumentTemplate(float quality) {
    // The quality keeps its fraction in the text; "-" makes mpcenc read standard input.
    return L"--quality " + FormatNumber(quality) + L" --silent --overwrite - %s";
}
