#include "providers/koraw_header.h"

#include <cstring>

std::array<uint8_t, kKorawHeaderBytes> SerializeKorawHeader(const KorawHeader& header) {
    std::array<uint8_t, kKorawHeaderBytes> b{};
    std::memcpy(b.data(), "koraw", 5);
    b[5] = kKorawVersion;
    const WaveFormatBytes format = WaveFormatToBytes(header.format);
    std::memcpy(b.data() + 8, format.data(), format.size());
    for (int i = 0; i < 8; ++i)
        b[kKorawDataLengthOffset + i] = static_cast<uint8_t>(header.dataLength >> (8 * i));
    const auto extra = static_cast<uint32_t>(header.extraLength);
    for (int i = 0; i < 4; ++i) b[56 + i] = static_cast<uint8_t>(extra >> (8 * i));
    return b;
}

KoResult ParseKorawHeader(const uint8_t* bytes, size_t count, uint64_t fileSize, KorawHeader& header) {
    if (!bytes || count < kKorawHeaderBytes || fileSize < kKorawHeaderBytes) return KO_E_INVALID_ARG;
    KorawHeader h;
    h.format = WaveFormatFromBytes(bytes + 8);
    for (int i = 7; i >= 0; --i) h.dataLength = (h.dataLength << 8) | bytes[kKorawDataLengthOffset + i];
    uint32_t extra = 0;
    for (int i = 3; i >= 0; --i) extra = (extra << 8) | bytes[56 + i];
    h.extraLength = static_cast<int32_t>(extra);
    if (h.extraLength < 0) return KO_E_INVALID_ARG;
    const uint64_t room = fileSize - kKorawHeaderBytes;
    if (static_cast<uint64_t>(h.extraLength) > room ||
        h.dataLength > room - static_cast<uint64_t>(h.extraLength))
        return KO_E_INVALID_ARG;
    // A valid record may still have a block align of 0 (4-bit mono): no frame size, no file.
    if (!IsValidWaveFormat(h.format) || h.format.blockAlign == 0 || h.dataLength % h.format.blockAlign != 0)
        return KO_E_INVALID_ARG;
    header = h;
    return KO_OK;
}

void ScrambleKorawBytes(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] ^= kKorawScramble;
}
