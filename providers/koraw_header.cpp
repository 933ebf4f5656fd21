/*
 * Writes and checks the fixed header of the raw container, and XORs the data bytes. Parsing bounds
 * the extra and data lengths by the file size before anyone trusts them.
 */
#include "providers/koraw_header.h"

#include <cstring>

#include "providers/byte_order.h"

std::array<uint8_t, kKorawHeaderBytes> SerializeKorawHeader(const KorawHeader& header) {
    std::array<uint8_t, kKorawHeaderBytes> b{};
    // Bytes 6 and 7 stay zero, since the array starts zeroed.
    std::memcpy(b.data(), "koraw", 5);
    b[5] = kKorawVersion;
    const WaveFormatBytes format = WaveFormatToBytes(header.format);
    std::memcpy(b.data() + 8, format.data(), format.size());
    Put64(b.data() + kKorawDataLengthOffset, header.dataLength);
    Put32(b.data() + 56, static_cast<uint32_t>(header.extraLength));
    return b;
}

KoResult ParseKorawHeader(const uint8_t* bytes, size_t count, uint64_t fileSize, KorawHeader& header) {
    if (!bytes || count < kKorawHeaderBytes || fileSize < kKorawHeaderBytes) return KO_E_INVALID_ARG;
    KorawHeader h;
    h.format = WaveFormatFromBytes(bytes + 8);
    h.dataLength = Get64(bytes + kKorawDataLengthOffset);
    h.extraLength = static_cast<int32_t>(Get32(bytes + 56));
    if (h.extraLength < 0) return KO_E_INVALID_ARG;
    // The file is at least header-sized here, so room cannot wrap. Example: a 1060-byte file gives
    // room 1000; with extra 100, the data may be up to 900 bytes.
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
    // Applying it twice restores the bytes.
    for (size_t i = 0; i < count; ++i) bytes[i] ^= kKorawScramble;
}
