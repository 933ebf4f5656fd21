/*
 * Converts the extensible wave format record between its struct and its 40-byte little-endian
 * form, builds records from a rate, channel count and bit depth, checks them and compares them.
 * MakeWaveFormat derives the container bits, block align, byte rate and speaker mask from its
 * arguments, and IsValidWaveFormat checks those same relations. WaveFormatEquals compares the byte
 * forms rather than the structs.
 */
#include "providers/audio_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "providers/byte_order.h"

// Writes each field at its fixed offset in record order; the GUID's first three parts go
// little-endian and its last 8 bytes are copied as they are, so the result does not depend on
// struct padding or host byte order.
WaveFormatBytes WaveFormatToBytes(const WAVEFORMATEXTENSIBLE& f) {
    WaveFormatBytes b{};
    Put16(&b[0], f.formatTag);
    Put16(&b[2], f.channels);
    Put32(&b[4], f.samplesPerSec);
    Put32(&b[8], f.avgBytesPerSec);
    Put16(&b[12], f.blockAlign);
    Put16(&b[14], f.bitsPerSample);
    Put16(&b[16], f.extraSize);
    Put16(&b[18], f.validBitsPerSample);
    Put32(&b[20], f.channelMask);
    Put32(&b[24], f.subFormat.data1);
    Put16(&b[28], f.subFormat.data2);
    Put16(&b[30], f.subFormat.data3);
    std::copy(f.subFormat.data4.begin(), f.subFormat.data4.end(), b.begin() + 32);
    return b;
}

// Reads back at the same offsets WaveFormatToBytes writes; the caller must supply all 40 bytes.
WAVEFORMATEXTENSIBLE WaveFormatFromBytes(const uint8_t* b) {
    WAVEFORMATEXTENSIBLE f;
    f.formatTag = Get16(b + 0);
    f.channels = Get16(b + 2);
    f.samplesPerSec = Get32(b + 4);
    f.avgBytesPerSec = Get32(b + 8);
    f.blockAlign = Get16(b + 12);
    f.bitsPerSample = Get16(b + 14);
    f.extraSize = Get16(b + 16);
    f.validBitsPerSample = Get16(b + 18);
    f.channelMask = Get32(b + 20);
    f.subFormat.data1 = Get32(b + 24);
    f.subFormat.data2 = Get16(b + 28);
    f.subFormat.data3 = Get16(b + 30);
    std::copy(b + 32, b + 40, f.subFormat.data4.begin());
    return f;
}

// Indexed by channel count minus one, so 2 channels give 0x3 and 6 give 0x3F.
uint32_t ChannelMaskFor(int channels) {
    static constexpr uint32_t kMasks[] = {0x1, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    if (channels < 1 || channels > 8) return 0;
    return kMasks[channels - 1];
}

// For example, 2 channels with mask 0x7 name three speakers, so the count's own mask 0x3 is
// returned.
uint32_t SpeakerMaskFor(int channels, uint64_t mask) {
    constexpr uint64_t kSpeakers = 0x3FFFF;  // front left ... top back right
    if (channels < 2 || (mask & ~kSpeakers) != 0 || std::popcount(mask) != channels)
        return ChannelMaskFor(channels);
    return static_cast<uint32_t>(mask);
}

bool IsValidWaveFormat(const WAVEFORMATEXTENSIBLE* f) {
    if (!f || f->formatTag != kWaveFormatExtensible || f->extraSize != kWaveFormatExtraSize) return false;
    if (f->channels < 1 || f->channels > 8) return false;
    if (f->samplesPerSec < 6000 || f->samplesPerSec > 192000) return false;
    if (f->blockAlign != f->channels * f->bitsPerSample / 8) return false;
    // Widened to 64 bits, so a byte rate that would wrap in 32 bits cannot match by accident.
    if (f->avgBytesPerSec != static_cast<uint64_t>(f->blockAlign) * f->samplesPerSec) return false;
    if (f->validBitsPerSample == 0 || f->validBitsPerSample > f->bitsPerSample) return false;
    if (f->bitsPerSample < 4 || f->bitsPerSample > 64) return false;
    return true;
}

WAVEFORMATEXTENSIBLE MakeWaveFormat(uint32_t samplesPerSec, uint16_t channels, uint16_t validBits,
                                    bool integer) {
    WAVEFORMATEXTENSIBLE f;
    f.formatTag = kWaveFormatExtensible;
    f.extraSize = kWaveFormatExtraSize;
    f.samplesPerSec = samplesPerSec;
    f.channels = channels;
    f.validBitsPerSample = validBits;
    // Rounds the valid bits up to whole bytes: 20 valid bits give a 24-bit container, and 24 stay
    // 24.
    f.bitsPerSample = static_cast<uint16_t>((validBits + 7) / 8 * 8);
    f.channelMask = ChannelMaskFor(channels);
    f.blockAlign = static_cast<uint16_t>(f.bitsPerSample * channels / 8);
    f.avgBytesPerSec = static_cast<uint32_t>(f.blockAlign) * samplesPerSec;
    f.subFormat = integer ? kSubFormatPcm : kSubFormatFloat;
    return f;
}

bool WaveFormatEquals(const WAVEFORMATEXTENSIBLE* a, const WAVEFORMATEXTENSIBLE* b) {
    if (!a || !b || a->extraSize != b->extraSize) return false;
    // The record carries no bytes beyond its 40; a larger extra size compares them all.
    const size_t n = std::min<size_t>(18 + a->extraSize, kWaveFormatBytes);
    // With the usual extra size of 22, n is 40 and every field is compared.
    const WaveFormatBytes ab = WaveFormatToBytes(*a);
    const WaveFormatBytes bb = WaveFormatToBytes(*b);
    return std::memcmp(ab.data(), bb.data(), n) == 0;
}
