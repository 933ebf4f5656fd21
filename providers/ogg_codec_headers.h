// Where the codecs carried in Ogg put what their readers need of their first header packet and
// of a packet's length, read in one place for the page reader's lists and the decoders: Opus's
// identification header ("OpusHead") and its packets' table of contents, Speex's header packet
// ("Speex   ", its fields little-endian 32-bit numbers), Vorbis's identification header and
// Ogg FLAC's first packet (the mapping's header and the stream information block), and what a
// FLAC frame's header says of its length. `OggCodecHead` is what a stream's first packet says
// of its granule positions, whatever the codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "providers/byte_order.h"

// Opus's identification header: its least size, and the samples (at 48 kHz) a decoder drops
// from the stream's start.
inline constexpr size_t kOpusHeadBytes = 19;
inline uint16_t OpusHeadPreSkip(const uint8_t* head) {
    return Get16(head + 10);
}

// The most samples (at 48 kHz) an Opus packet holds: 120 ms.
inline constexpr int64_t kOpusMostPacketSamples = 5760;

// The samples (at 48 kHz) an Opus packet of `size` bytes holds, from its table of contents; 0
// where it does not say.
inline int64_t OpusPacketSamples(const uint8_t* packet, size_t size) {
    if (size < 1) return 0;
    const int config = packet[0] >> 3;
    // SILK's frames of 10, 20, 40 and 60 ms, the hybrid's of 10 and 20, CELT's of 2.5 to 20.
    static constexpr int kSilk[] = {480, 960, 1920, 2880}, kCelt[] = {120, 240, 480, 960};
    const int frame = config < 12 ? kSilk[config & 3] : config < 16 ? 480 << (config & 1) : kCelt[config & 3];
    switch (packet[0] & 3) {
        case 0:
            return frame;
        case 1:
        case 2:
            return 2 * frame;
        default:
            return size < 2 ? 0 : int64_t{frame} * (packet[1] & 0x3F);
    }
}

// Speex's header packet: its size, and what it says.
inline constexpr size_t kSpeexHeaderBytes = 80;
// The rate its granule positions count.
inline uint32_t SpeexHeaderRate(const uint8_t* header) {
    return Get32(header + 36);
}
// 0 narrowband, 1 wideband, 2 ultra-wideband.
inline int SpeexHeaderMode(const uint8_t* header) {
    return static_cast<int32_t>(Get32(header + 40));
}
// Samples of one frame.
inline int SpeexHeaderFrameSize(const uint8_t* header) {
    return static_cast<int32_t>(Get32(header + 56));
}
inline int SpeexHeaderFramesPerPacket(const uint8_t* header) {
    return static_cast<int32_t>(Get32(header + 64));
}
// Header packets after the first two.
inline uint32_t SpeexHeaderExtraHeaders(const uint8_t* header) {
    return Get32(header + 68);
}

// Speex's encoder and its decoder each give the audio late by their lookahead, which the
// mode fixes (0 for a mode there is not). The encoders count granule positions from the
// input's first sample, so that a stream's first packet starts the encoder's lookahead
// before granule position 0, and what the decoder gives of a packet starts the decoder's
// lookahead before the packet's time.
inline int SpeexEncoderLookahead(int mode) {
    static constexpr int kLookahead[3] = {40, 143, 349};
    return mode >= 0 && mode < 3 ? kLookahead[mode] : 0;
}
inline int SpeexDecoderLookahead(int mode) {
    static constexpr int kLookahead[3] = {40, 80, 160};
    return mode >= 0 && mode < 3 ? kLookahead[mode] : 0;
}

// The codecs whose first header packet says what their granule positions count.
enum class OggCodec { kNone, kVorbis, kOpus, kSpeex, kFlac };

struct OggCodecHead {
    OggCodec codec = OggCodec::kNone;
    uint32_t rate = 0;           // the samples a second its granule positions count
    int64_t preSkip = 0;         // Opus: samples the decoder drops from the stream's start
    int64_t encoderLead = 0;     // Speex: the encoder's lookahead, before granule position 0
    uint32_t headerPackets = 0;  // the stream's header packets, this one among them; 0: not told
    // Samples a packet holds: Speex's, each of its frames a packet; at most, Vorbis's (half a
    // long block) and Opus's (120 ms); 0 where each packet says it (FLAC's frames).
    int64_t packetSamples = 0;
    bool packetSamplesExact = false;
};

// The bytes of a stream's first packet that OggCodecHead needs of every codec.
inline constexpr size_t kOggCodecHeadBytes = kSpeexHeaderBytes;

// What the first packet of a stream (its first `n` bytes) says; false for a packet of no
// codec known here, or one too short for what its codec must say.
bool ParseOggCodecHead(const uint8_t* packet, size_t n, OggCodecHead& head);

// The samples of the FLAC frame whose first `n` bytes are at `frame`, from its header; 0 where
// it is no frame's header.
int64_t FlacFrameSamples(const uint8_t* frame, size_t n);
