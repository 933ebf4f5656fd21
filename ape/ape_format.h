// The PCM format record of the Monkey's Audio library and the canonical WAV header it
// stores or makes for a file. Samples at the library's interfaces are interleaved
// little-endian integers: 8-bit unsigned (offset 128), 16- and 24-bit signed, 24-bit
// packed in 3 bytes; one block is one sample of every channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ape/ape_error.h"

// The 18 bytes of a WAVEFORMATEX, with explicit fields.
struct ApeWaveFormat {
    uint16_t formatTag = 0;  // 1 = integer PCM
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t cbSize = 0;

    // The first 16 bytes, as a WAV "fmt " chunk holds them.
    std::array<uint8_t, 16> Serialise() const;
};

inline constexpr size_t kApeWavHeaderBytes = 44;

// Integer PCM: block align = channels x bits / 8, average bytes = rate x block align.
ApeError FillPcmWaveFormat(ApeWaveFormat* format, int32_t sampleRate, int32_t bitsPerSample,
                           int32_t channels);

// The canonical 44-byte RIFF/WAVE header for `dataBytes` of PCM followed by
// `terminatingBytes` of other chunks. BadParameter when the sizes do not fit the header's
// 32-bit fields.
ApeError FillPcmWaveHeader(uint8_t* header, int64_t dataBytes, const ApeWaveFormat& format,
                           int64_t terminatingBytes);

// The most PCM bytes one file can describe: a WAV header records its data size in 32 bits.
inline constexpr int64_t kApeMaxWavDataBytes = int64_t{0xFFFFFFFF} - 36;

// True when the processor runs the vector kernels of the prediction stages. Every x86-64
// processor does (SSE2 is part of the architecture); the plain kernels give the same results.
bool HasMmx();

// Little-endian fields.
inline uint16_t ApeGetLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ApeGetLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void ApePutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void ApePutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
