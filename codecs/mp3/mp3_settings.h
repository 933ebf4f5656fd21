// The MP3 output settings: the 16-byte parameter record every MP3 format choice
// carries, the sample rates and bit-rate bands MPEG audio allows, the presets offered
// per format, and the lame argument template a record turns into. Everything here is
// data and pure functions; the provider answers with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "providers/audio_format.h"
#include "providers/provider_format.h"

enum Mp3Mode : int32_t {
    kMp3Cbr = 0,  // value: kbit/s
    kMp3Vbr = 1,  // value: lame's VBR level 0 (best) to 9
    kMp3Abr = 2,  // value: kbit/s on average
};

// The parameter bytes: four signed 32-bit little-endian integers in this order.
struct Mp3Settings {
    int32_t layer = 3;    // MPEG layer; only 3 is written or accepted
    int32_t quality = 5;  // lame's algorithm quality (-q), 0 best to 9 worst
    int32_t mode = kMp3Vbr;
    int32_t value = 5;

    bool operator==(const Mp3Settings&) const = default;
};
inline constexpr size_t kMp3SettingsBytes = 16;

// False unless the bytes are exactly kMp3SettingsBytes long.
bool ParseMp3Settings(const KoByteString& bytes, Mp3Settings& settings);
KoByteString SerializeMp3Settings(const Mp3Settings& settings);

// The rates MPEG-1, 2 and 2.5 layer 3 can carry, in the order presets are offered.
inline constexpr std::array<uint32_t, 9> kMp3SampleRates{8000,  11025, 12000, 16000, 22050,
                                                         24000, 32000, 44100, 48000};

// Extensible integer PCM, 1 or 2 channels, 16 bits, a rate of kMp3SampleRates.
bool IsMp3FormatSupported(const WAVEFORMATEXTENSIBLE& format);

// The bit rates a sample rate allows for CBR and ABR, and the ABR presets offered
// there as (kbit/s, quality) pairs.
struct Mp3RateBand {
    uint32_t fromRate;  // the band holds this rate and every rate above it up to the next band
    int32_t minKbps;
    int32_t maxKbps;
    std::array<std::array<int32_t, 2>, 6> abrPresets;
};
inline constexpr std::array<Mp3RateBand, 3> kMp3RateBands{{
    {32000, 32, 320, {{{32, 9}, {64, 7}, {128, 5}, {192, 3}, {256, 1}, {320, 0}}}},
    {16000, 8, 160, {{{8, 9}, {16, 7}, {32, 5}, {64, 3}, {128, 1}, {160, 0}}}},
    {0, 8, 64, {{{8, 9}, {16, 7}, {24, 5}, {32, 3}, {48, 1}, {64, 0}}}},
}};
const Mp3RateBand& Mp3BandForRate(uint32_t rate);

// VBR presets: these levels, each with the same quality.
inline constexpr std::array<int32_t, 5> kMp3VbrPresetLevels{0, 2, 5, 7, 9};

// The eleven presets of one format: six ABR, then five VBR.
std::vector<Mp3Settings> Mp3PresetsForRate(uint32_t rate);

// The settings text ("VBR V5", "CBR 192 kbps", "ABR 320 kbps (High quality, bigger
// file)"), or false when the record is not a valid MP3 choice for its format.
bool DescribeMp3Settings(const KoProviderFormat& record, std::wstring& text);

// lame's arguments for the settings and output rate, "%s" where the output name goes.
std::wstring Mp3ArgumentTemplate(const Mp3Settings& settings, uint32_t sampleRate);
