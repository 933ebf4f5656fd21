/*
 * Parses MPEG frame headers from raw bytes, rewriting the bit rate field where needed. A
 * free-format frame is parsed as if at the lowest tabled bit rate, then given the stream's
 * measured length. The longest frame is parsed at the highest tabled bit rate. For Layer III, the
 * side information is read bit by bit to find where a frame's own audio data ends and whether the
 * frame is an Info frame.
 */
#include "codecs/mp3/mp3_frame.h"

#include <algorithm>
#include <cstring>

namespace {

// The sync, version, layer, bit rate and rate bits: what the headers of a free-format stream share.
constexpr uint32_t kFreeFormatBits = 0xFFFEFC00u;

// The padding slot of a frame of `layer`: a word in Layer I, a byte in the others.
int64_t PaddingSlot(int layer) {
    return layer == 1 ? 4 : 1;
}

}  // namespace

bool ParseMp3FrameAtBitrate(const uint8_t* p, uint32_t index, uint32_t padding, MpegFrameHeader& frame) {
    // Byte 2 keeps only its sample rate bits and private bit (mask 0x0D); the bit rate index goes
    // in its top four bits and the padding bit in bit 1.
    const uint8_t header[4] = {p[0], p[1],
                               static_cast<uint8_t>((p[2] & 0x0D) | (index << 4) | (padding << 1)), p[3]};
    return ParseMpegFrameHeader(header, frame);
}

bool ParseMp3Frame(const uint8_t* p, int64_t freeBytes, MpegFrameHeader& frame) {
    if (ParseMpegFrameHeader(p, frame)) return true;
    if (freeBytes <= 0 || !IsFreeFormatHeader(p)) return false;
    // Its fields, as a frame of the lowest bit rate.
    if (!ParseMp3FrameAtBitrate(p, 1, (p[2] >> 1) & 1, frame)) return false;
    // The padding slot is added only when the frame's own padding bit is set: freeBytes 417 with
    // padding in Layer III gives 418.
    frame.length = static_cast<uint32_t>(freeBytes + ((p[2] >> 1) & 1) * PaddingSlot(frame.layer));
    // The bit rate follows from the length, e.g. 418 bytes * 8 * 44100 / 1152 samples = 128012
    // bit/s.
    frame.bitrate = static_cast<uint32_t>(int64_t{frame.length} * 8 * frame.rate / frame.samples);
    return true;
}

bool IsFreeFormatHeader(const uint8_t* p) {
    // The mask keeps the 11 sync bits and the bit rate nibble; only index 0 with a full sync
    // matches, and version and layer are checked later by the parse.
    return (Mp3Be32(p) & 0xFFE0F000u) == 0xFFE00000u;
}

bool LongestMp3Frame(const uint8_t* p, MpegFrameHeader& longest) {
    // Index 14 with the padding bit set is the largest frame the tables give for this header's
    // version, layer and rate.
    return ParseMp3FrameAtBitrate(p, 14, 1, longest);
}

int64_t FreeFormatBytes(const uint8_t* p, size_t have) {
    MpegFrameHeader frame;
    if (have < 4 || !IsFreeFormatHeader(p) || !ParseMp3FrameAtBitrate(p, 1, 0, frame)) return 0;
    const int64_t slot = PaddingSlot(frame.layer);
    const uint32_t bits = Mp3Be32(p) & kFreeFormatBits;
    const auto padding = [&](const uint8_t* q) { return ((q[2] >> 1) & 1) * slot; };
    // Candidate next headers are tried one byte at a time; the match needs the same sync, version,
    // layer, bit rate and rate bits, so channel mode and padding may differ.
    for (size_t next = 16; next + 4 <= have; ++next) {
        if (p[next] != 0xFF || (Mp3Be32(p + next) & kFreeFormatBits) != bits) continue;
        // The distance to the candidate, less the first frame's own padding slot, is the unpadded
        // length.
        const int64_t free = static_cast<int64_t>(next) - padding(p);
        // The frame after it is where the same length puts it (or beyond the bytes read).
        const size_t third = next + static_cast<size_t>(free + padding(p + next));
        // A third header where that length predicts it, or past the bytes read, confirms the
        // candidate; otherwise the scan goes on.
        if (third + 4 > have || (Mp3Be32(p + third) & kFreeFormatBits) == bits) return free;
    }
    return 0;
}

size_t Mp3SideInfoBytes(const MpegFrameHeader& frame) {
    return frame.version == 3 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17);
}

int64_t Mp3FrameBytesUsed(const uint8_t* p, size_t have, const MpegFrameHeader& frame) {
    if (frame.layer != 3) return -1;
    const bool mpeg1 = frame.version == 3;
    const int channels = frame.mono ? 1 : 2;
    const size_t side = Mp3SideInfoBytes(frame);
    // A clear protection bit means a 2-byte check sum follows the header, before the side
    // information.
    const size_t data = 4 + ((p[1] & 1) ? 0 : 2) + side;
    if (have < data) return -1;
    size_t bit = (data - side) * 8;
    const auto read = [&](int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++bit) value = (value << 1) | ((p[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    };
    // main_data_begin is 9 bits in MPEG 1 and 8 otherwise; it counts bytes taken from earlier
    // frames.
    const int64_t begin = read(mpeg1 ? 9 : 8);  // main_data_begin: bytes of it in earlier frames
    // Skips the private bits and, in MPEG 1, the 4 scale factor selection bits per channel.
    bit += mpeg1 ? (frame.mono ? 5 : 3) + 4 * channels : (frame.mono ? 1 : 2);
    int64_t bits = 0;
    for (int granule = 0; granule < (mpeg1 ? 2 : 1); ++granule)
        for (int channel = 0; channel < channels; ++channel) {
            bits += read(12);  // part2_3_length
            // The rest of each granule's entry: 59 bits in MPEG 1 and 63 otherwise, less the 12
            // just read.
            bit += mpeg1 ? 47 : 51;
        }
    // For example, a stereo MPEG 1 frame without a check sum, begin 0 and 3000 bits: 36 + 375 =
    // 411 bytes; the result is never less than the header and side information.
    return static_cast<int64_t>(data) + std::max<int64_t>((bits + 7) / 8 - begin, 0);
}

bool IsInfoFrameName(const uint8_t* p) {
    return std::memcmp(p, "Xing", 4) == 0 || std::memcmp(p, "Info", 4) == 0;
}

bool IsMp3InfoFrame(const uint8_t* frame, size_t count, const MpegFrameHeader& header) {
    if (header.layer != 3) return false;
    const size_t side = Mp3SideInfoBytes(header);
    // The two bytes after the header are skipped, since they may be a check sum; the remaining
    // side information must be all zeros.
    return count >= 8 + side && IsInfoFrameName(frame + 4 + side) &&
           std::all_of(frame + 6, frame + 4 + side, [](uint8_t b) { return b == 0; });
}
