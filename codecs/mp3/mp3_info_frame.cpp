#include "codecs/mp3/mp3_info_frame.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "codecs/mp3/mp3_frame_walk.h"
#include "codecs/mp3/mp3_tags.h"

namespace {

// The check sum of LAME's Info header: CRC-16 with the polynomial 0x8005, bits reflected.
uint16_t InfoCrc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

size_t SideBytes(const MpegFrameHeader& f) {
    return f.version == 3 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
}

bool NamedInfo(const uint8_t* p) {
    return std::memcmp(p, "Xing", 4) == 0 || std::memcmp(p, "Info", 4) == 0;
}

}  // namespace

bool IsMp3InfoFrame(const uint8_t* frame, size_t count, const MpegFrameHeader& header) {
    if (header.layer != 3) return false;
    const size_t side = SideBytes(header);
    return count >= 8 + side && NamedInfo(frame + 4 + side) &&
           std::all_of(frame + 6, frame + 4 + side, [](uint8_t b) { return b == 0; });
}

Mp3InfoFrame ReadMp3InfoFrame(const AudioHeaderReader& read, int64_t fileBytes) {
    Mp3InfoFrame header;
    // The bytes [at, at + n) cut at the file's end, all of them read.
    auto readAt = [&read, fileBytes](int64_t at, uint8_t* to, size_t n) {
        if (!read || at < 0 || at >= fileBytes) return false;
        n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), fileBytes - at));
        return read(static_cast<uint64_t>(at), to, n) == n;
    };
    // ID3v2 tags in front of the audio, as many as there are.
    int64_t at = 0;
    uint8_t tag[10];
    bool footer = false;
    while (readAt(at, tag, sizeof(tag)) && at + 10 <= fileBytes && std::memcmp(tag, "ID3", 3) == 0) {
        const int64_t body = Id3v2TagBody(tag, &footer);
        // A tag whose size is damaged: its bytes are no more than bytes in front of the audio.
        if (body == 0) {
            at += 10;
            break;
        }
        uint8_t after[3] = {};
        at += body + (footer && readAt(at + body, after, 3) && IsId3v2Footer(after) ? 10 : 0);
    }
    // The first frame: a few bytes of padding may come before it.
    uint8_t bytes[4096];
    const size_t n = static_cast<size_t>(std::clamp<int64_t>(fileBytes - at, 0, sizeof(bytes)));
    if (n < 4 || !readAt(at, bytes, n)) return header;
    header.audioStart = at;
    auto leading = [&](size_t frameAt) {
        return std::all_of(bytes, bytes + frameAt, [](uint8_t b) { return b == 0; })
                   ? 0
                   : static_cast<int64_t>(frameAt);
    };
    // An Info frame keeps its name after its header and side information, and LAME's part
    // 120 bytes on begins with the name of its writer (LAME's or FFmpeg's).
    auto has = [&](size_t p, std::initializer_list<const char*> names) {
        return p + 4 <= n && std::any_of(names.begin(), names.end(), [&](const char* name) {
                   return std::memcmp(bytes + p, name, 4) == 0;
               });
    };
    auto named = [&](size_t frameAt, size_t side) {
        return frameAt + 8 + side <= n && NamedInfo(bytes + frameAt + 4 + side);
    };
    auto signed_ = [&](size_t frameAt, size_t side) {
        return has(frameAt + 4 + side + 120, {"LAME", "Lavc", "Lavf"});
    };
    // The side information's length by which the frame at `frameAt` is an Info frame (its
    // own first, then those of other channel modes and versions, where its header is
    // damaged); 0 for none. A frame that holds audio never has side information of nothing
    // but zeros (the first two bytes may be a check sum); an Info frame does, whatever is left
    // of its name (Fraunhofer's VBRI frame is another matter). Without a frame header, zeros
    // are no more than padding.
    auto infoSide = [&](size_t frameAt, size_t own, bool headed) -> size_t {
        for (const size_t side : {own, size_t{9}, size_t{17}, size_t{32}})
            if (named(frameAt, side) || signed_(frameAt, side)) return side;
        const bool blank =
            headed && frameAt + 4 + own <= n &&
            std::all_of(bytes + frameAt + 6, bytes + frameAt + 4 + own, [](uint8_t b) { return b == 0; });
        return blank && !has(frameAt + 4 + 32, {"VBRI"}) ? own : 0;
    };
    // The first frame: a few bytes of padding may come before it. Where the first frame
    // header found is not followed by a frame of its kind, it may be one found in damaged
    // bytes, and the Info frame is looked for from the first frame that is followed by one.
    size_t first = 0;
    MpegFrameHeader frame;
    for (;; ++first) {
        if (first + 4 > n) return header;
        if (bytes[first] != 0xFF) continue;
        const int64_t free = FreeFormatBytes(bytes + first, n - first);
        if (!ParseMp3Frame(bytes + first, free, frame)) continue;
        if (header.firstFrame < 0) header.firstFrame = at + static_cast<int64_t>(first);
        header.freeBytes = free;
        const size_t following = first + frame.length;
        MpegFrameHeader next;
        if (following + 4 > n || (ParseMp3Frame(bytes + following, free, next) && next.key == frame.key))
            break;
        if (frame.layer == 3 && infoSide(first, SideBytes(frame), true) != 0) break;
    }
    header.samples = static_cast<int>(frame.samples);
    header.rate = static_cast<int>(frame.rate);
    header.channels = frame.mono ? 1 : 2;
    // Without an Info frame in front (which its writer puts first), fewer bytes than a frame
    // of the stream's kind holds at its highest bit rate are the end of a frame: a capture
    // that began inside one.
    uint8_t largest[4] = {bytes[first], bytes[first + 1],
                          static_cast<uint8_t>((bytes[first + 2] & 0x0D) | 0xE2), bytes[first + 3]};
    MpegFrameHeader widest;
    const bool partialFrame = ParseMpegFrameHeader(largest, widest) && first < widest.length;
    header.leadingBytes = partialFrame ? 0 : leading(first);
    if (frame.layer != 3) return header;
    // The place kept for an Info frame: its header over zeros (the first two bytes may be a check sum).
    if (first + frame.length <= n &&
        std::all_of(bytes + first + 6, bytes + first + frame.length, [](uint8_t b) { return b == 0; })) {
        header.firstFrame = at + static_cast<int64_t>(first);
        header.infoBytes = frame.length;
        return header;
    }
    const size_t sideInfo = SideBytes(frame);
    // The Info frame is the first frame, or, where its header is damaged, the bytes from
    // the audio's start to the first frame, if they are a frame's length and are an Info
    // frame by what they hold.
    size_t info = first;
    size_t infoBytes = frame.length;
    size_t side = 0;
    bool damaged = false;
    if (first > 0 && infoSide(0, sideInfo, false) != 0) {
        for (uint32_t index = 1; index < 15 && side == 0; ++index)
            for (uint32_t padding = 0; padding < 2 && side == 0; ++padding) {
                // The frame found, at another bit rate and padding.
                const uint8_t other[4] = {
                    bytes[first], bytes[first + 1],
                    static_cast<uint8_t>((bytes[first + 2] & 0x0D) | (index << 4) | (padding << 1)),
                    bytes[first + 3]};
                MpegFrameHeader candidate;
                if (ParseMpegFrameHeader(other, candidate) && candidate.length == first) {
                    info = 0;
                    infoBytes = first;
                    side = infoSide(0, sideInfo, false);
                    damaged = true;
                }
            }
    }
    if (side == 0) side = infoSide(first, sideInfo, true);
    if (side == 0) return header;
    if (info + infoBytes > n) return header;
    const size_t tagAt = info + 4 + side;
    // A writer leaves the side information zeros (the first two bytes may be a check sum):
    // where it is not, the library decodes the frame as audio.
    damaged = damaged || side != sideInfo || !named(info, side) ||
              !std::all_of(bytes + info + 6, bytes + info + 4 + side, [](uint8_t b) { return b == 0; });
    header.firstFrame = at + static_cast<int64_t>(info);
    header.infoBytes = static_cast<int64_t>(infoBytes);
    header.leadingBytes = leading(info);
    auto be32 = [&](size_t p) {
        return (uint32_t{bytes[p]} << 24) | (uint32_t{bytes[p + 1]} << 16) | (uint32_t{bytes[p + 2]} << 8) |
               bytes[p + 3];
    };
    const uint32_t flags = be32(tagAt + 4);
    if (flags > 15) damaged = true;  // flags that no writer sets
    size_t p = tagAt + 8;
    if (flags & 1) {
        header.frames = be32(p);
        p += 4;
    }
    if (flags & 2) {
        header.bytes = be32(p);
        p += 4;
    }
    p += ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    // LAME's part begins where its writer's name stands, or, without that, where the flags
    // say. It is 36 bytes, as the library reads it, the last two a check sum over the frame
    // up to them (FFmpeg's writer sums the frame's first 190 bytes, zeros past its end and in
    // the check sum's place).
    if (signed_(info, side)) p = tagAt + 120;
    const size_t end = info + infoBytes;
    if (p + 36 <= end && bytes[p] != 0) {
        header.delay = (int64_t{bytes[p + 21]} << 4) | (bytes[p + 22] >> 4);
        header.padding = (int64_t{bytes[p + 22] & 15} << 8) | bytes[p + 23];
        header.writer = has(p, {"LAME"})           ? Mp3InfoWriter::kLame
                        : has(p, {"Lavc", "Lavf"}) ? Mp3InfoWriter::kFfmpeg
                                                   : Mp3InfoWriter::kUnknown;
        const uint16_t stored = static_cast<uint16_t>((bytes[p + 34] << 8) | bytes[p + 35]);
        bool summed = InfoCrc(bytes + info, p + 34 - info) == stored;
        if (!summed) {
            uint8_t copy[190] = {};
            std::memcpy(copy, bytes + info, std::min(sizeof(copy), infoBytes));
            if (p + 36 - info <= sizeof(copy)) copy[p + 34 - info] = copy[p + 35 - info] = 0;
            summed = InfoCrc(copy, sizeof(copy)) == stored;
        }
        header.checkSumOnly = !damaged && !summed;
        damaged = damaged || !summed;
    }
    header.damaged = damaged;
    return header;
}
