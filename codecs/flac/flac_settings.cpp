#include "codecs/flac/flac_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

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
    // --channel-map=none: flac's own list of speaker masks lacks layouts such as 2.1,
    // 4.0 and 7.1 (wide), which it would refuse; the header's mask is stored either way.
    return L"--silent --output-name=%s --force --verify --compression-level-" + std::to_wstring(level) +
           L" --padding=16384 --ignore-chunk-sizes --channel-map=none -";
}

bool IsSpeakerMaskComment(const std::string& name) {
    static constexpr std::string_view kName = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";
    return name.size() == kName.size() &&
           std::equal(name.begin(), name.end(), kName.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

uint32_t ParseSpeakerMaskComment(const std::string& value) {
    // flac writes "0x" and hexadecimal digits; FFmpeg reads decimal as well.
    std::string_view text = value;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t mask = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mask, base);
    return error == std::errc() && end == text.data() + text.size() ? mask : 0;
}
