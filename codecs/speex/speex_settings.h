// The Speex output settings: the 16-byte parameter record (quality 0-10, complexity
// 1-10, the ABR flag and the ABR bitrate in kbit/s), the formats Speex output accepts,
// the presets, and the speexenc argument template a record turns into. Data and pure
// functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "providers/audio_format.h"
#include "providers/provider_format.h"

inline constexpr size_t kSpeexSettingsBytes = 16;

struct SpeexSettings {
    int32_t quality = 5;
    int32_t complexity = 5;
    bool abr = false;
    int32_t bitrate = 24;  // kbit/s, with abr

    bool operator==(const SpeexSettings&) const = default;
};

// The rates Speex output carries (narrowband, wideband, ultra-wideband).
inline constexpr std::array<uint32_t, 3> kSpeexRates{8000, 16000, 32000};

// False unless the bytes are exactly kSpeexSettingsBytes long (any values).
bool ParseSpeexSettings(const KoByteString& bytes, SpeexSettings& settings);
KoByteString SerializeSpeexSettings(const SpeexSettings& settings);

// A valid 8- or 16-bit integer PCM record (no padding bits) with 1 or 2 channels and a
// Speex rate.
bool IsSpeexFormatSupported(const WAVEFORMATEXTENSIBLE& format);

// "Average Bitrate 24 kbps" or "Variable Bitrate (normal)"; false for a record that is
// not a valid Speex choice.
bool DescribeSpeexSettings(const KoProviderFormat& record, std::wstring& text);

// The presets of one format, in the order they are offered.
std::vector<SpeexSettings> SpeexPresets();

// speexenc's arguments, "%s" where the output name goes. speexenc gets headerless
// samples with their layout in the arguments: given a WAVE header it cannot know the
// length of, it stops early.
std::wstring SpeexArgumentTemplate(const SpeexSettings& settings, const WAVEFORMATEXTENSIBLE& format);
