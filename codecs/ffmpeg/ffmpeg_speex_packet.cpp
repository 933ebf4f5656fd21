#include "codecs/ffmpeg/ffmpeg_speex_packet.h"

#include <cstring>

#include "providers/byte_order.h"

namespace {

// Bits of a narrowband frame by its submode, its five header bits (the higher-band flag and
// the submode) included; of a higher band's layer by its submode, its four header bits
// included (ultra-wideband's layer has submodes 0 and 1 only).
constexpr int kNarrowBits[9] = {5, 43, 119, 160, 220, 300, 364, 492, 79};
constexpr int kHighBits[5] = {4, 36, 112, 192, 352};
// The five bits of a terminator code, and of an empty narrowband frame.
constexpr uint32_t kTerminator = 0x0F, kEmptyFrame = 0x00;

// The packet's bits, first bit first (Speex packs each byte from its top bit).
class Bits {
public:
    Bits(const uint8_t* data, size_t bytes) : data_(data), size_(bytes * 8) {}
    size_t Position() const { return at_; }
    size_t Left() const { return size_ - at_; }
    bool Read(int n, uint32_t& value) {
        if (Left() < static_cast<size_t>(n)) return false;
        value = 0;
        for (int i = 0; i < n; ++i, ++at_) value = value << 1 | ((data_[at_ / 8] >> (7 - at_ % 8)) & 1);
        return true;
    }
    bool Skip(int64_t n) {
        if (n < 0 || Left() < static_cast<size_t>(n)) return false;
        at_ += static_cast<size_t>(n);
        return true;
    }
    bool NextIsSet() const { return Left() > 0 && ((data_[at_ / 8] >> (7 - at_ % 8)) & 1); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Bits an in-band request of this code carries after it.
int InBandBits(uint32_t code) {
    if (code < 2) return 1;
    if (code < 8) return 4;
    if (code < 10) return 8;
    if (code < 12) return 16;
    if (code < 14) return 32;
    return 64;
}

// A higher band's layer: absent when its flag is clear.
bool SkipHighLayer(Bits& bits, uint32_t submodes) {
    if (!bits.NextIsSet()) return true;
    uint32_t flag = 0, submode = 0;
    return bits.Read(1, flag) && bits.Read(3, submode) && submode < submodes &&
           bits.Skip(kHighBits[submode] - 4);
}

enum class Frame { kWhole, kTerminator, kBad };

// One frame of a stream of `mode`, as the decoders read it.
Frame SkipFrame(Bits& bits, int mode) {
    for (;;) {
        uint32_t flag = 0, submode = 0;
        if (!bits.Read(1, flag)) return Frame::kBad;
        // A higher band's layers before the narrowband frame, which a narrowband decoder skips.
        for (int layer = 0; flag && layer < 2; ++layer) {
            if (!bits.Read(3, submode) || submode > 4 || !bits.Skip(kHighBits[submode] - 4) ||
                !bits.Read(1, flag))
                return Frame::kBad;
        }
        if (flag || !bits.Read(4, submode)) return Frame::kBad;
        if (submode == kTerminator) return Frame::kTerminator;
        if (submode == 14) {  // an in-band request
            uint32_t code = 0;
            if (!bits.Read(4, code) || !bits.Skip(InBandBits(code))) return Frame::kBad;
            continue;
        }
        if (submode == 13) {  // a request of the application's
            uint32_t size = 0;
            if (!bits.Read(4, size) || !bits.Skip(5 + 8 * int64_t{size})) return Frame::kBad;
            continue;
        }
        if (submode > 8 || !bits.Skip(kNarrowBits[submode] - 5)) return Frame::kBad;
        break;
    }
    if (mode >= 1 && !SkipHighLayer(bits, 5)) return Frame::kBad;
    if (mode >= 2 && !SkipHighLayer(bits, 2)) return Frame::kBad;
    return Frame::kWhole;
}

void Put5(uint8_t* packet, size_t at, uint32_t value) {
    for (int i = 0; i < 5; ++i, ++at) {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (at % 8));
        if ((value >> (4 - i)) & 1)
            packet[at / 8] |= bit;
        else
            packet[at / 8] &= static_cast<uint8_t>(~bit);
    }
}

// The frames `packet` holds before terminator codes for the rest, and where those codes
// begin; 0 for a packet of all its frames or one that is not of this form.
int HeldBeforeTerminators(const uint8_t* packet, size_t bytes, int mode, int framesPerPacket, size_t& codes) {
    if (!packet || mode < 0 || mode > 2 || framesPerPacket < 2 || framesPerPacket > 64) return 0;
    Bits bits(packet, bytes);
    int held = 0;
    for (;; ++held) {
        if (held == framesPerPacket) return 0;
        codes = bits.Position();
        const Frame frame = SkipFrame(bits, mode);
        if (frame == Frame::kBad) return 0;
        if (frame == Frame::kTerminator) break;
    }
    if (held == 0) return 0;
    // One code for each frame the packet lacks, then the fill: a clear bit and set ones to the
    // byte's end, or nothing where the codes end on it.
    Bits rest(packet, bytes);
    rest.Skip(static_cast<int64_t>(codes));
    uint32_t value = 0;
    for (int i = held; i < framesPerPacket; ++i)
        if (!rest.Read(5, value) || value != kTerminator) return 0;
    if (rest.Left() >= 8) return 0;
    if (rest.Left() > 0) {
        if (!rest.Read(1, value) || value != 0) return 0;
        while (rest.Left() > 0)
            if (!rest.Read(1, value) || value != 1) return 0;
    }
    return held;
}

}  // namespace

int FillSpeexTerminators(uint8_t* packet, size_t bytes, int mode, int framesPerPacket) {
    size_t codes = 0;
    const int held = HeldBeforeTerminators(packet, bytes, mode, framesPerPacket, codes);
    for (int i = held; held > 0 && i < framesPerPacket; ++i)
        Put5(packet, codes + 5 * size_t(i - held), kEmptyFrame);
    return held;
}

int SpeexFramesHeld(const uint8_t* packet, size_t bytes, int mode, int framesPerPacket) {
    size_t codes = 0;
    const int held = HeldBeforeTerminators(packet, bytes, mode, framesPerPacket, codes);
    return held > 0 ? held : framesPerPacket;
}
