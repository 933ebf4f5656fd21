#include "codecs/mpc/mpc_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/utilities.h"
#include "providers/byte_order.h"

namespace {

constexpr const wchar_t* kQualityNames[11] = {
    L"Below telephone (quality 0.0, poor, ~20 kbps)",
    L"Below telephone (quality 1.0, poor, ~30 kbps)",
    L"Telephone (quality 2.0, low, ~60 kbps)",
    L"Thumb (quality 3.0, low/medium, ~90 kbps)",
    L"Radio (quality 4.0, medium, ~130 kbps)",
    L"Standard (quality 5.0, high, ~180 kbps)",
    L"Extreme (quality 6.0, excellent, ~210 kbps)",
    L"Insane (quality 7.0, excellent, ~240 kbps)",
    L"Braindead (quality 8.0, excellent, ~270 kbps)",
    L"Above braindead (quality 9.0, excellent, ~300 kbps)",
    L"Above braindead (quality 10.0, excellent, ~350 kbps)",
};

}  // namespace

bool ParseMpcQuality(const KoByteString& bytes, float& quality) {
    if (bytes.size() != kMpcSettingsBytes) return false;
    const uint32_t bits = Get32(bytes.data());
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
    text = kQualityNames[static_cast<int>(quality)];
    return true;
}

std::wstring MpcArgumentTemplate(float quality) {
    return L"--quality " + FormatNumber(quality) + L" --silent --overwrite - %s";
}
