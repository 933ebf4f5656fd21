// The Musepack output settings: the 4-byte parameter record (the quality, a 32-bit
// IEEE float from 0 to 10), the formats Musepack output accepts, the quality names,
// and the mpcenc argument template a quality turns into. Data and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "providers/audio_format.h"
#include "providers/provider_format.h"

inline constexpr size_t kMpcSettingsBytes = 4;
inline constexpr float kMpcDefaultQuality = 5.0f;

// The rates Musepack carries, in the order presets are offered.
inline constexpr std::array<uint32_t, 4> kMpcRates{32000, 37800, 44100, 48000};

// mpcenc encodes only the first two channels of more and ends well: more are refused.
inline constexpr uint16_t kMpcMaxChannels = 2;

// False unless the bytes are exactly kMpcSettingsBytes long (any value).
bool ParseMpcQuality(const KoByteString& bytes, float& quality);
KoByteString SerializeMpcQuality(float quality);

// A valid integer PCM record with 1 or 2 channels and a Musepack rate.
bool IsMpcFormatSupported(const WAVEFORMATEXTENSIBLE& format);

// The name of the quality's whole part ("Standard (quality 5.0, high, ~180 kbps)");
// false for a record that is not a valid Musepack choice.
bool DescribeMpcSettings(const KoProviderFormat& record, std::wstring& text);

// mpcenc's arguments for a quality, "%s" where the output name goes; mpcenc reads the
// WAVE stream from its standard input to its end.
std::wstring MpcArgumentTemplate(float quality);
