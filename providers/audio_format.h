// The audio format record every stage, provider and stored choice uses to say what
// samples it holds or wants. It is the 40-byte extensible wave format record; the
// struct holds its fields, and WaveFormatToBytes/WaveFormatFromBytes give the exact
// little-endian byte form that files and settings carry (never the struct's memory).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A GUID in its usual four parts; its byte form is u32, u16, u16 little-endian then 8 bytes.
struct KoGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    bool operator==(const KoGuid&) const = default;
};

// The media sub-types of integer PCM and IEEE float samples.
inline constexpr KoGuid kSubFormatPcm{
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr KoGuid kSubFormatFloat{
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr uint32_t kSubFormatWordPcm = 1;
inline constexpr uint32_t kSubFormatWordFloat = 3;

inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
inline constexpr uint16_t kWaveFormatExtraSize = 22;
inline constexpr size_t kWaveFormatBytes = 40;

struct WAVEFORMATEXTENSIBLE {
    uint16_t formatTag = 0;  // 0xFFFE; 0 means that no format is set
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;     // bytes of one interleaved frame
    uint16_t bitsPerSample = 0;  // container bits
    uint16_t extraSize = 0;      // 22
    uint16_t validBitsPerSample = 0;
    uint32_t channelMask = 0;
    KoGuid subFormat{};

    bool operator==(const WAVEFORMATEXTENSIBLE&) const = default;
};

using WaveFormatBytes = std::array<uint8_t, kWaveFormatBytes>;

WaveFormatBytes WaveFormatToBytes(const WAVEFORMATEXTENSIBLE& format);
// Reads the 40 bytes at `bytes`.
WAVEFORMATEXTENSIBLE WaveFormatFromBytes(const uint8_t* bytes);

// The speaker mask given to a channel count (0 for counts outside 1 to 8).
uint32_t ChannelMaskFor(int channels);

// The speakers a record of `channels` channels names when its source says `mask`: that
// mask when it names one of the 18 speaker positions for every channel, else the
// count's own (ChannelMaskFor). One channel is mono whatever speaker it was given.
uint32_t SpeakerMaskFor(int channels, uint64_t mask);

bool IsValidWaveFormat(const WAVEFORMATEXTENSIBLE* format);
inline bool IsValidWaveFormat(const WAVEFORMATEXTENSIBLE& format) {
    return IsValidWaveFormat(&format);
}

// Never fails; out-of-range arguments give a record that IsValidWaveFormat refuses.
WAVEFORMATEXTENSIBLE MakeWaveFormat(uint32_t samplesPerSec, uint16_t channels, uint16_t validBits,
                                    bool integer);

// Equal extra sizes and equal first 18 + extra size bytes; false for a null pointer.
bool WaveFormatEquals(const WAVEFORMATEXTENSIBLE* a, const WAVEFORMATEXTENSIBLE* b);

// The first 32-bit word of the sub-format: 1 integer PCM, 3 IEEE float.
inline uint32_t SubFormatWord(const WAVEFORMATEXTENSIBLE& format) {
    return format.subFormat.data1;
}
inline bool IsFloatFormat(const WAVEFORMATEXTENSIBLE& format) {
    return SubFormatWord(format) == kSubFormatWordFloat;
}
// A format is set once the record's first 32-bit word (tag and channels) is not zero.
inline bool IsFormatSet(const WAVEFORMATEXTENSIBLE& format) {
    return format.formatTag != 0 || format.channels != 0;
}
