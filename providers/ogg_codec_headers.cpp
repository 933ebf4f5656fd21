#include "providers/ogg_codec_headers.h"

#include <cstring>

namespace {

// Vorbis's identification header: 0x01 "vorbis", then its version, channels, rate, three bit
// rates and the two block sizes as powers of two (the short one in the low four bits).
constexpr size_t kVorbisIdentityBytes = 30;
constexpr size_t kVorbisRateAt = 12, kVorbisBlockSizesAt = 28;
// Ogg FLAC's first packet: 0x7F "FLAC", the mapping's version (two bytes), the count of the
// header packets after it (big-endian), "fLaC", the stream information block's header and
// the block, whose bytes 10 to 12 hold the rate in their first 20 bits.
constexpr size_t kFlacHeaderCountAt = 7, kFlacStreamInfoAt = 17, kFlacHeadBytes = kFlacStreamInfoAt + 34;

bool ParseVorbis(const uint8_t* p, size_t n, OggCodecHead& head) {
    if (n < kVorbisIdentityBytes) return false;
    head.codec = OggCodec::kVorbis;
    head.rate = Get32(p + kVorbisRateAt);
    head.headerPackets = 3;
    // A packet gives a quarter of its block and a quarter of the block before: at most half
    // of a long one.
    head.packetSamples = (int64_t{1} << (p[kVorbisBlockSizesAt] >> 4)) / 2;
    return true;
}

bool ParseOpus(const uint8_t* p, size_t n, OggCodecHead& head) {
    if (n < kOpusHeadBytes) return false;
    head.codec = OggCodec::kOpus;
    head.rate = 48000;
    head.preSkip = OpusHeadPreSkip(p);
    head.headerPackets = 2;
    head.packetSamples = kOpusMostPacketSamples;
    return true;
}

bool ParseSpeex(const uint8_t* p, size_t n, OggCodecHead& head) {
    if (n < kSpeexHeaderBytes) return false;
    const int64_t frames = SpeexHeaderFramesPerPacket(p), frameSize = SpeexHeaderFrameSize(p);
    const uint32_t extra = SpeexHeaderExtraHeaders(p);
    head.codec = OggCodec::kSpeex;
    head.rate = SpeexHeaderRate(p);
    head.encoderLead = SpeexEncoderLookahead(SpeexHeaderMode(p));
    // Header counts no stream has are not believed.
    head.headerPackets = extra < 1024 ? 2 + extra : 0;
    if (frames >= 1 && frames <= 64 && frameSize >= 1 && frameSize <= 4096) {
        head.packetSamples = frames * frameSize;
        head.packetSamplesExact = true;
    }
    return true;
}

bool ParseFlac(const uint8_t* p, size_t n, OggCodecHead& head) {
    if (n < kFlacHeadBytes || std::memcmp(p + kFlacHeaderCountAt + 2, "fLaC", 4) != 0) return false;
    const uint8_t* info = p + kFlacStreamInfoAt;
    head.codec = OggCodec::kFlac;
    head.rate = uint32_t{info[10]} << 12 | uint32_t{info[11]} << 4 | info[12] >> 4;
    const uint32_t after = uint32_t{p[kFlacHeaderCountAt]} << 8 | p[kFlacHeaderCountAt + 1];
    head.headerPackets = after == 0 ? 0 : 1 + after;
    return true;
}

}  // namespace

bool ParseOggCodecHead(const uint8_t* packet, size_t n, OggCodecHead& head) {
    head = OggCodecHead{};
    bool known = false;
    if (n >= 7 && std::memcmp(packet, "\x01vorbis", 7) == 0)
        known = ParseVorbis(packet, n, head);
    else if (n >= 8 && std::memcmp(packet, "OpusHead", 8) == 0)
        known = ParseOpus(packet, n, head);
    else if (n >= 8 && std::memcmp(packet, "Speex   ", 8) == 0)
        known = ParseSpeex(packet, n, head);
    else if (n >= 5 && std::memcmp(packet,
                                   "\x7F"
                                   "FLAC",
                                   5) == 0)
        known = ParseFlac(packet, n, head);
    if (!known || head.rate == 0) {
        head = OggCodecHead{};
        return false;
    }
    return true;
}

int64_t FlacFrameSamples(const uint8_t* frame, size_t n) {
    // The sync code, the block size's code, then the frame's (or first sample's) number in
    // UTF-8's form, and a block size of 8 or 16 bits after it where the code says so.
    if (n < 5 || frame[0] != 0xFF || (frame[1] & 0xFE) != 0xF8) return 0;
    const int code = frame[2] >> 4;
    if (code == 0) return 0;
    if (code == 1) return 192;
    if (code <= 5) return int64_t{576} << (code - 2);
    if (code >= 8) return int64_t{256} << (code - 8);
    int ones = 0;  // the number's bytes, as the ones its first byte begins with say
    for (uint8_t lead = frame[4]; lead & 0x80; lead = static_cast<uint8_t>(lead << 1)) ++ones;
    if (ones == 1 || ones > 7) return 0;  // a continuation byte cannot lead
    const size_t at = 4 + static_cast<size_t>(ones == 0 ? 1 : ones);
    if (code == 6) return at < n ? int64_t{frame[at]} + 1 : 0;
    return at + 1 < n ? (int64_t{frame[at]} << 8 | frame[at + 1]) + 1 : 0;
}
