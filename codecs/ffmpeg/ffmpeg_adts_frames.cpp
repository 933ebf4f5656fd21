#include "codecs/ffmpeg/ffmpeg_adts_frames.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 7;
constexpr size_t kPieceBytes = 64 * 1024;
// The longest frame a header can state: a piece read for a header holds the next one too.
constexpr size_t kMostFrameBytes = 8191;
constexpr int64_t kSamplesPerBlock = 1024;
// The sampling frequency indexes of MPEG-4 audio; 13 to 15 name none.
constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};

struct Header {
    uint32_t rate = 0;
    uint32_t length = 0;  // of the whole frame, its header included
    int blocks = 0;       // raw data blocks in the frame
};

// A header as FFmpeg's ADTS reader takes one: the sync word, a sampling frequency it knows and
// a frame no shorter than its header.
bool ParseHeader(const uint8_t* b, Header& h) {
    if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return false;
    const int rateIndex = (b[2] >> 2) & 0x0F;
    if (rateIndex >= 13) return false;
    h.length = uint32_t(b[3] & 0x03) << 11 | uint32_t(b[4]) << 3 | uint32_t(b[5]) >> 5;
    if (h.length < kHeaderBytes) return false;
    h.rate = kRates[rateIndex];
    h.blocks = (b[6] & 0x03) + 1;
    return true;
}

// The file's bytes, read a piece at a time.
class Pieces {
public:
    Pieces(const AdtsReadAt& read, uint64_t size) : read_(read), size_(size) {}

    // `n` bytes at `at` (n at most a piece), null where the file does not hold them.
    const uint8_t* At(uint64_t at, size_t n) {
        if (at > size_ || size_ - at < n) return nullptr;
        const uint64_t end = from_ + held_;
        if (at < from_ || at + n > end || (at + kMostFrameBytes + n > end && end < size_)) {
            buffer_.resize(kPieceBytes);
            const int64_t got = read_(at, buffer_.data(), buffer_.size());
            from_ = at;
            held_ = got > 0 ? static_cast<size_t>(got) : 0;
            if (held_ < n) return nullptr;
        }
        return buffer_.data() + (at - from_);
    }

    // `n` bytes at `at` into `to`, from the piece held where it holds them, else read apart, so
    // that a look ahead does not move the piece the walk goes through.
    bool Peek(uint64_t at, size_t n, uint8_t* to) const {
        if (at > size_ || size_ - at < n) return false;
        if (at >= from_ && at + n <= from_ + held_) {
            std::memcpy(to, buffer_.data() + (at - from_), n);
            return true;
        }
        return read_(at, to, n) == static_cast<int64_t>(n);
    }

private:
    const AdtsReadAt& read_;
    uint64_t size_;
    std::vector<uint8_t> buffer_;
    uint64_t from_ = 0;
    size_t held_ = 0;
};

// The bytes an ID3v2 tag at `at` takes, its header and footer included; 0 where none starts.
uint64_t Id3v2Bytes(Pieces& pieces, uint64_t at) {
    const uint8_t* b = pieces.At(at, 10);
    if (!b || std::memcmp(b, "ID3", 3) != 0 || b[3] == 0xFF || b[4] == 0xFF ||
        ((b[6] | b[7] | b[8] | b[9]) & 0x80))
        return 0;
    const uint64_t size = uint64_t(b[6]) << 21 | uint64_t(b[7]) << 14 | uint64_t(b[8]) << 7 | b[9];
    return 10 + size + ((b[5] & 0x10) ? 10 : 0);
}

// A frame starts at `at` and another header (or the end of the file) follows where it ends.
bool ChainedAt(Pieces& pieces, uint64_t at, uint64_t size) {
    Header h, next;
    const uint8_t* b = pieces.At(at, kHeaderBytes);
    if (!b || !ParseHeader(b, h) || at + h.length > size) return false;
    if (at + h.length == size) return true;
    uint8_t n[kHeaderBytes];
    return pieces.Peek(at + h.length, kHeaderBytes, n) && ParseHeader(n, next);
}

}  // namespace

AdtsFrameCount CountAdtsFrames(const AdtsReadAt& read, uint64_t size) {
    AdtsFrameCount count;
    Pieces pieces(read, size);
    uint64_t at = 0;
    while (at < size) {
        if (const uint64_t tag = Id3v2Bytes(pieces, at)) {
            at += tag;
            continue;
        }
        Header h;
        const uint8_t* b = pieces.At(at, kHeaderBytes);
        if (b && ParseHeader(b, h)) {
            // A frame cut off by the end of the file holds nothing a decoder gives whole.
            if (h.length > size - at) break;
            if (count.rate == 0) count.rate = h.rate;
            ++count.frames;
            count.samples += h.blocks * kSamplesPerBlock;
            at += h.length;
            continue;
        }
        // Damage, or what follows the frames: on at the next header another one follows.
        do ++at;
        while (at + kHeaderBytes <= size && !ChainedAt(pieces, at, size));
        if (at + kHeaderBytes > size) break;
    }
    return count;
}
