/*
 * Turns the PCM format record into the little-endian bytes of a WAV "fmt " chunk, fills that
 * record for integer PCM, and builds the 44-byte canonical RIFF/WAVE header around it. The
 * header's format bytes come from Serialise.
 */
#include "ape/ape_format.h"

#include <cstring>

// cbSize is left out, so the 16 bytes match the fmt chunk size written into the header.
std::array<uint8_t, 16> ApeWaveFormat::Serialise() const {
    std::array<uint8_t, 16> out{};
    ApePutLe16(&out[0], formatTag);
    ApePutLe16(&out[2], channels);
    ApePutLe32(&out[4], sampleRate);
    ApePutLe32(&out[8], avgBytesPerSec);
    ApePutLe16(&out[12], blockAlign);
    ApePutLe16(&out[14], bitsPerSample);
    return out;
}

ApeError FillPcmWaveFormat(ApeWaveFormat* format, int32_t sampleRate, int32_t bitsPerSample,
                           int32_t channels) {
    if (!format) return ApeError::BadParameter;
    *format = {};
    format->formatTag = 1;
    format->channels = static_cast<uint16_t>(channels);
    format->sampleRate = static_cast<uint32_t>(sampleRate);
    format->bitsPerSample = static_cast<uint16_t>(bitsPerSample);
    // Integer division gives whole bytes per sample: 2 channels of 16 bits give 4, and then 44100
    // Hz gives 176400 bytes per second.
    format->blockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));
    format->avgBytesPerSec = format->sampleRate * format->blockAlign;
    return ApeError::Success;
}

ApeError FillPcmWaveHeader(uint8_t* header, int64_t dataBytes, const ApeWaveFormat& format,
                           int64_t terminatingBytes) {
    // The RIFF size field counts everything after its own first 8 bytes: 36 header bytes plus data
    // plus terminating bytes, so that sum must fit 32 bits.
    if (!header || dataBytes < 0 || terminatingBytes < 0 ||
        dataBytes + terminatingBytes > int64_t{0xFFFFFFFF} - 36)
        return ApeError::BadParameter;
    std::memcpy(header, "RIFF", 4);
    ApePutLe32(header + 4, static_cast<uint32_t>(dataBytes + terminatingBytes + 36));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    ApePutLe32(header + 16, 16);
    const auto fmt = format.Serialise();
    std::memcpy(header + 20, fmt.data(), fmt.size());
    std::memcpy(header + 36, "data", 4);
    ApePutLe32(header + 40, static_cast<uint32_t>(dataBytes));
    return ApeError::Success;
}

// Decided at compile time from the build target, not by probing the running processor.
bool HasMmx() {
#if defined(__x86_64__) || defined(__SSE2__)
    return true;
#else
    return false;
#endif
}
