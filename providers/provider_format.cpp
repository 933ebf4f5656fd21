/*
 * Converts output format choices between the shared record and a flat byte form:
 * MakeProviderFormat builds records, SerializeProviderFormat writes the codec id, the format bytes
 * and the settings, and the two ParseProviderFormat overloads read that layout back, the
 * byte-string one forwarding to the pointer one.
 */
#include "providers/provider_format.h"

#include <algorithm>

#include "providers/byte_order.h"

KoProviderFormatPtr MakeProviderFormat(CodecId codec, const WAVEFORMATEXTENSIBLE& format,
                                       const uint32_t* value) {
    auto record = std::make_shared<KoProviderFormat>();
    record->codecId = codec;
    record->format = format;
    if (value) {
        // Low byte first: a value of 0x01020304 gives the settings bytes 04 03 02 01.
        for (int i = 0; i < 4; ++i) record->settings.push_back(static_cast<uint8_t>(*value >> (8 * i)));
    }
    return record;
}

KoByteString SerializeProviderFormat(const KoProviderFormat& record) {
    KoByteString bytes;
    bytes.reserve(kProviderFormatHeaderBytes + std::max<size_t>(record.settings.size(), 1));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(record.codecId >> (8 * i)));
    const WaveFormatBytes format = WaveFormatToBytes(record.format);
    bytes.insert(bytes.end(), format.begin(), format.end());
    if (record.settings.empty())
        bytes.push_back(0);
    else
        bytes.insert(bytes.end(), record.settings.begin(), record.settings.end());
    return bytes;
}

bool ParseProviderFormat(const uint8_t* bytes, size_t count, KoProviderFormat& record) {
    if (!bytes || count < kProviderFormatHeaderBytes + 1) return false;
    record.codecId = Get32(bytes);
    record.format = WaveFormatFromBytes(bytes + 4);
    // Everything after the 44 header bytes becomes the settings, and the check above ensures there
    // is at least one; a record serialized with empty settings therefore comes back with the
    // single byte 0, not with empty settings.
    record.settings.assign(bytes + kProviderFormatHeaderBytes, bytes + count);
    return true;
}

bool ParseProviderFormat(const KoByteString& bytes, KoProviderFormat& record) {
    return ParseProviderFormat(bytes.data(), bytes.size(), record);
}
