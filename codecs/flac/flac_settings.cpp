#include "codecs/flac/flac_settings.h"

#include "providers/byte_order.h"
#include "providers/format_texts.h"

namespace {

constexpr uint32_t kFlacMaxRate = 655350;

}  // namespace

bool ParseFlacLevel(const KoByteString& bytes, int32_t& level) {
    if (bytes.size() != kFlacSettingsBytes) return false;
    const auto value = static_cast<int32_t>(Get32(bytes.data()));
    if (value < 0 || value > kFlacMaxLevel) return false;
    level = value;
    return true;
}

KoByteString SerializeFlacLevel(int32_t level) {
    KoByteString bytes(kFlacSettingsBytes);
    Put32(bytes.data(), static_cast<uint32_t>(level));
    return bytes;
}

bool IsFlacFormatSupported(const WAVEFORMATEXTENSIBLE& format) {
    return IsValidWaveFormat(format) && format.validBitsPerSample >= 4 && format.validBitsPerSample <= 24 &&
           format.channels >= 1 && format.channels <= 6 && format.samplesPerSec >= 1 &&
           format.samplesPerSec <= kFlacMaxRate;
}

bool DescribeFlacSettings(const KoProviderFormat& record, std::wstring& text) {
    int32_t level = 0;
    if (record.codecId != kCodecFlac || !ParseFlacLevel(record.settings, level) ||
        !IsFlacFormatSupported(record.format))
        return false;
    const KoText& name = level == 0               ? kTextFlacLevelFast
                         : level == kFlacMaxLevel ? kTextFlacLevelBest
                                                  : kTextFlacLevel;
    text = KoFormatText(name.Load(), {level});
    return true;
}

std::wstring FlacArgumentTemplate(int32_t level) {
    // --ignore-chunk-sizes: the length in the header may be a placeholder when the
    // source's length is unknown; flac then still takes every sample sent.
    return L"--silent --output-name=%s --force --verify --compression-level-" + std::to_wstring(level) +
           L" --padding=16384 --ignore-chunk-sizes -";
}
