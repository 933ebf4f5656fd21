// An output format choice: the codec variant, the sample format and the codec's own
// parameter bytes, which only the provider owning the codec id interprets. Providers
// make these for presets and defaults, decoders report their source as one, and the
// user's choice per format key is stored in its byte form.
#pragma once

#include <cstdint>
#include <memory>

#include "providers/audio_format.h"
#include "providers/provider_types.h"

struct KoProviderFormat {
    CodecId codecId = kCodecNone;
    WAVEFORMATEXTENSIBLE format{};  // all zero: no format chosen
    KoByteString settings;

    bool operator==(const KoProviderFormat&) const = default;
};

using KoProviderFormatPtr = std::shared_ptr<KoProviderFormat>;

// Byte form: codec id (u32 LE), the 40-byte format record, then the settings bytes.
inline constexpr size_t kProviderFormatHeaderBytes = 4 + kWaveFormatBytes;

// A new record with the 4 little-endian bytes of *value as its settings (none when null).
KoProviderFormatPtr MakeProviderFormat(CodecId codec, const WAVEFORMATEXTENSIBLE& format,
                                       const uint32_t* value);

// The byte form. A record without settings bytes carries one zero byte in their place,
// so that every stored record can be read back (the parser needs at least one).
KoByteString SerializeProviderFormat(const KoProviderFormat& record);

// False, leaving the record as it was, for fewer than 45 bytes. Otherwise copies the
// codec id, the format and the remaining bytes; nothing in them is checked here (the
// provider that gets the record decides whether it accepts it).
bool ParseProviderFormat(const KoByteString& bytes, KoProviderFormat& record);
bool ParseProviderFormat(const uint8_t* bytes, size_t count, KoProviderFormat& record);
