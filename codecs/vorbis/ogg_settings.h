// The Ogg Vorbis output settings: the 4-byte parameter record (the quality, a float
// from -1 to 10), the formats Vorbis output accepts (32-bit float, 1 to 8 channels,
// the rates of the preset table), the presets and the oggenc argument template.
// Data and pure functions; the provider answers with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "providers/audio_format.h"
#include "providers/provider_format.h"

inline constexpr size_t kOggSettingsBytes = 4;  // one IEEE float, little-endian
inline constexpr float kOggDefaultQuality = 7.0f;
inline constexpr float kOggMinQuality = -1.0f;
inline constexpr float kOggMaxQuality = 10.0f;

// The rates presets are offered for and output records may have, in order. 4000 Hz is
// offered although the shared format check refuses it.
inline constexpr std::array<uint32_t, 12> kOggSampleRates{4000,  8000,  11025, 12000, 16000, 22050,
                                                          24000, 32000, 44100, 48000, 64000, 96000};

// False unless the bytes are exactly kOggSettingsBytes long and hold a quality of -1 to 10.
bool ParseOggQuality(const KoByteString& bytes, float& quality);
KoByteString SerializeOggQuality(float quality);

bool IsOggFormatSupported(const WAVEFORMATEXTENSIBLE& format);

// "Quality Level 7", "Quality Level 2.5", with " (lowest)" for -1 and " (highest)" for
// 10; false for a record that is not a valid Ogg Vorbis choice.
bool DescribeOggSettings(const KoProviderFormat& record, std::wstring& text);

// oggenc's arguments for a quality, "%s" where the output name goes. The quality is
// written with a decimal point whatever the user's locale.
std::wstring OggArgumentTemplate(float quality);
