// The WavPack output settings: the 8-byte parameter record (the mode word, in the bit
// layout of the WavPack library's mode flags, then the bitrate in kbit/s for lossy
// hybrid output), the formats WavPack output accepts, the presets, and the wavpack
// argument template a record turns into. Data and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "providers/audio_format.h"
#include "providers/provider_format.h"

inline constexpr size_t kWvSettingsBytes = 8;

// Mode word bits, as the WavPack library reports a file's mode.
inline constexpr uint32_t kWvModeCorrection = 0x1;  // decoder only
inline constexpr uint32_t kWvModeLossless = 0x2;
inline constexpr uint32_t kWvModeHybrid = 0x4;
inline constexpr uint32_t kWvModeFloat = 0x8;  // decoder only
inline constexpr uint32_t kWvModeTag = 0x10;   // decoder only
inline constexpr uint32_t kWvModeHigh = 0x20;
inline constexpr uint32_t kWvModeFast = 0x40;
inline constexpr uint32_t kWvModeExtra = 0x80;
inline constexpr uint32_t kWvModeApeTag = 0x100;          // decoder only
inline constexpr uint32_t kWvModeSelfExtracting = 0x200;  // decoder only
inline constexpr uint32_t kWvModeVeryHigh = 0x400;
inline constexpr uint32_t kWvModeMd5 = 0x800;
inline constexpr uint32_t kWvModeNoiseShaping = 0x8000;  // decoder only
inline constexpr uint32_t ExtraLevel(uint32_t mode) {
    return (mode >> 12) & 7;
}

struct WvSettings {
    uint32_t mode = 0x822;  // lossless, high, MD5
    uint32_t kbps = 0;
    bool operator==(const WvSettings&) const = default;
};

// The presets of one format, in the order they are offered.
inline constexpr std::array<WvSettings, 8> kWvPresets{{
    {0x842, 0},   // lossless, fast
    {0x802, 0},   // lossless, normal
    {0x822, 0},   // lossless, high (the default)
    {0xC22, 0},   // lossless, very high
    {0x3882, 0},  // lossless, extra x3
    {0x6882, 0},  // lossless, extra x6
    {0x4, 192},
    {0x4, 320},
}};

// The rates presets are offered for, in order; output must have one of them.
inline constexpr std::array<uint32_t, 13> kWvRates{6000,  8000,  11025, 12000, 16000, 22050, 24000,
                                                   32000, 44100, 48000, 64000, 96000, 192000};

// False unless the bytes are exactly kWvSettingsBytes long.
bool ParseWvSettings(const KoByteString& bytes, WvSettings& settings);
KoByteString SerializeWvSettings(const WvSettings& settings);

// A valid integer PCM record with 8 to 24 valid bits, 1 to 8 channels and a preset rate.
bool IsWvFormatSupported(const WAVEFORMATEXTENSIBLE& format);

// "Lossless High", "Lossy, ~192 kbps"...; false for a record that is not a valid
// WavPack choice.
bool DescribeWvSettings(const KoProviderFormat& record, std::wstring& text);

// wavpack's arguments for a record's settings, "%s" where the output name goes. wavpack
// reads the WAVE stream from its standard input to its end (-i: the length in the
// header is not relied on).
std::wstring WvArgumentTemplate(const WvSettings& settings);
