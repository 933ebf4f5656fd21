#include "codecs/mp3/mp3_frame_walk.h"

#include <algorithm>
#include <cstring>

#include "codecs/mp3/mp3_info_frame.h"
#include "codecs/mp3/mp3_tags.h"

namespace {

// Enough of a frame to see whether it is an Info frame.
constexpr size_t kLook = 48;
// The longest free-format frame looked for: 640 kbit/s (twice the highest bit rate of the
// tables) at 44.1 kHz.
constexpr size_t kLongestFreeFrame = 2 * 1441;
// The tags with a false footer flag kept of one stream: a writer that sets the flag sets it
// in every tag it writes; more are as rare as damage.
constexpr size_t kFooterlessKept = 256;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The sync, version, layer, bit rate and rate bits: what the headers of a free-format stream share.
constexpr uint32_t kFreeFormatBits = 0xFFFEFC00u;

}  // namespace

int64_t FreeFormatBytes(const uint8_t* p, size_t have) {
    MpegFrameHeader frame;
    if (have < 4 || (Be32(p) & 0xF000u) != 0) return 0;
    // Its fields, as a frame of the lowest bit rate.
    const uint8_t lowest[4] = {p[0], p[1], static_cast<uint8_t>((p[2] & 0x0F) | 0x10), p[3]};
    if (!ParseMpegFrameHeader(lowest, frame)) return 0;
    const int64_t slot = frame.layer == 1 ? 4 : 1;
    const uint32_t bits = Be32(p) & kFreeFormatBits;
    const auto padding = [&](const uint8_t* q) { return ((q[2] >> 1) & 1) * slot; };
    for (size_t next = 16; next + 4 <= have; ++next) {
        if (p[next] != 0xFF || (Be32(p + next) & kFreeFormatBits) != bits) continue;
        const int64_t free = static_cast<int64_t>(next) - padding(p);
        // The frame after it is where the same length puts it (or beyond the bytes read).
        const size_t third = next + static_cast<size_t>(free + padding(p + next));
        if (third + 4 > have || (Be32(p + third) & kFreeFormatBits) == bits) return free;
    }
    return 0;
}

namespace {

// Whether a run of frames of `kind` begins at `at`: three of them, or fewer up to the window's
// end or a tag there (not a header found by chance in damage).
bool RunOfFrames(Mp3Pieces& pieces, int64_t at, int64_t freeBytes, uint32_t kind) {
    const int64_t bytes = pieces.Window().Bytes();
    for (int chained = 0; chained < 3; ++chained) {
        size_t have = 0;
        const uint8_t* p = pieces.At(at, 4, have);
        if (at >= bytes || (have == 4 && StartsMp3TagAfterAudio(p))) return true;
        MpegFrameHeader frame;
        if (have < 4 || !ParseMp3Frame(p, freeBytes, frame) || Mp3FrameKindKey(frame) != kind) return false;
        at += frame.length;
    }
    return true;
}

// Whether the bytes from `at` to the window's end are all zeros.
bool ZerosToTheEnd(Mp3Pieces& pieces, int64_t at) {
    const int64_t bytes = pieces.Window().Bytes();
    while (at < bytes) {
        size_t have = 0;
        const uint8_t* p = pieces.At(at, 4096, have);
        if (have == 0 || std::any_of(p, p + have, [](uint8_t b) { return b != 0; })) return false;
        at += static_cast<int64_t>(have);
    }
    return true;
}

// The end of a walk at `at`, after the last whole frame (at `last`; -1 for none), where the
// bytes are no frame of the stream and no tag. Zeros to the end pad the stream (a copy filled
// out to its size, a recorder's file made ahead of its audio). Where they begin inside the last
// frame, the file was cut there and the rest filled with zeros: its encoder ends a frame with
// the data of the frames after it, or with stuffing that is not zeros; only zeros right after
// its own audio data (the stuffing of some encoders) leave it whole. Anything else is damage.
void EndAfterFrames(Mp3Pieces& pieces, int64_t at, int64_t last, FrameWalk& walk) {
    if (!ZerosToTheEnd(pieces, at)) {
        walk.end = FrameWalkEnd::kBroken;
        return;
    }
    walk.end = FrameWalkEnd::kWhole;
    if (last < 0) return;
    size_t have = 0;
    const uint8_t* frame = pieces.At(last, static_cast<size_t>(at - last), have);
    MpegFrameHeader header;
    if (have != static_cast<size_t>(at - last) || !ParseMp3Frame(frame, walk.freeBytes, header)) return;
    auto zeros = static_cast<int64_t>(have);  // where the zeros at the frame's end begin
    while (zeros > 0 && frame[zeros - 1] == 0) --zeros;
    const int64_t used = Mp3FrameBytesUsed(frame, have, header);
    constexpr int64_t kZeroBitsOfItsOwn = 2;  // its data may end in zero bits
    if (used >= 0 && zeros < static_cast<int64_t>(have) &&
        (zeros > used || zeros + kZeroBitsOfItsOwn < used)) {
        walk.end = FrameWalkEnd::kCutInFrame;
        walk.cutFrame = last;
        --walk.frames;
    }
}

}  // namespace

bool ParseMp3Frame(const uint8_t* p, int64_t freeBytes, MpegFrameHeader& frame) {
    if (ParseMpegFrameHeader(p, frame)) return true;
    if (freeBytes <= 0 || (Be32(p) & 0xF000u) != 0) return false;
    const uint8_t lowest[4] = {p[0], p[1], static_cast<uint8_t>((p[2] & 0x0F) | 0x10), p[3]};
    if (!ParseMpegFrameHeader(lowest, frame)) return false;
    const int64_t slot = frame.layer == 1 ? 4 : 1;
    frame.length = static_cast<uint32_t>(freeBytes + ((p[2] >> 1) & 1) * slot);
    frame.bitrate = static_cast<uint32_t>(int64_t{frame.length} * 8 * frame.rate / frame.samples);
    return true;
}

int64_t FreeFormatBytes(Mp3Pieces& pieces, int64_t at) {
    size_t have = 0;
    const uint8_t* p = pieces.At(at, 2 * kLongestFreeFrame + 4, have);
    return FreeFormatBytes(p, have);
}

int64_t Mp3FrameBytesUsed(const uint8_t* p, size_t have, const MpegFrameHeader& frame) {
    if (frame.layer != 3) return -1;
    const bool mpeg1 = frame.version == 3;
    const int channels = frame.mono ? 1 : 2;
    const size_t side = mpeg1 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17);
    const size_t data = 4 + ((p[1] & 1) ? 0 : 2) + side;
    if (have < data) return -1;
    size_t bit = (data - side) * 8;
    const auto read = [&](int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++bit) value = (value << 1) | ((p[bit / 8] >> (7 - bit % 8)) & 1);
        return value;
    };
    const int64_t begin = read(mpeg1 ? 9 : 8);  // main_data_begin: bytes of it in earlier frames
    bit += mpeg1 ? (frame.mono ? 5 : 3) + 4 * channels : (frame.mono ? 1 : 2);
    int64_t bits = 0;
    for (int granule = 0; granule < (mpeg1 ? 2 : 1); ++granule)
        for (int channel = 0; channel < channels; ++channel) {
            bits += read(12);  // part2_3_length
            bit += mpeg1 ? 47 : 51;
        }
    return static_cast<int64_t>(data) + std::max<int64_t>((bits + 7) / 8 - begin, 0);
}

FrameWalk WalkMp3Frames(const Mp3Window& window, int64_t first, bool findParts, Mp3StatedEnd stated) {
    FrameWalk walk;
    if (first < 0) return walk;
    const int64_t bytes = window.Bytes();
    Mp3Pieces pieces(window);
    uint32_t kind = 0;  // the first frame's
    int64_t last = -1;  // where the last whole frame begins
    for (int64_t at = first; at < bytes;) {
        size_t have = 0;
        const uint8_t* h = pieces.At(at, kLook, have);
        if (have < 4) {
            EndAfterFrames(pieces, at, last, walk);
            return walk;
        }
        if (kind == 0 && (Be32(h) & 0xFFE0F000u) == 0xFFE00000u) {
            walk.freeBytes = FreeFormatBytes(pieces, at);
            h = pieces.At(at, kLook, have);
        }
        MpegFrameHeader frame;
        const bool parsed = ParseMp3Frame(h, walk.freeBytes, frame);
        if (kind == 0) {
            if (!parsed) return walk;
            kind = Mp3FrameKindKey(frame);
        }
        // The frames the Info frame counts end here, where it says they do.
        const bool statedEnd = walk.frames == stated.frames && (stated.end < 0 || at == stated.end);
        if (findParts && at > first && parsed &&
            (statedEnd || IsMp3InfoFrame(h, have, frame) ||
             (Mp3FrameKindKey(frame) != kind &&
              RunOfFrames(pieces, at, walk.freeBytes, Mp3FrameKindKey(frame))))) {
            walk.end = FrameWalkEnd::kWhole;
            walk.next = at;
            return walk;
        }
        if (parsed && Mp3FrameKindKey(frame) == kind) {
            last = at;
            at += frame.length;
            if (at > bytes) {
                walk.end = FrameWalkEnd::kCutInFrame;
                walk.cutFrame = last;
                return walk;
            }
            ++walk.frames;
            continue;
        }
        bool footer = false;
        if (!StartsMp3TagAfterAudio(h) && !(have >= 10 && Id3v2TagBody(h, &footer) > 0)) {
            EndAfterFrames(pieces, at, last, walk);
            return walk;
        }
        // Tags: between two frames of the stream, or between two streams (each file's own
        // tags, where files were joined end to end), or at the stream's end.
        Mp3TagRun tags = SkipMp3Tags(pieces, at);
        walk.end = FrameWalkEnd::kWhole;
        const uint8_t* p = pieces.At(tags.end, kLook, have);
        MpegFrameHeader after;
        if (tags.end >= bytes || have < 4 || !ParseMp3Frame(p, walk.freeBytes, after)) return walk;
        if (Mp3FrameKindKey(after) != kind || (findParts && (statedEnd || IsMp3InfoFrame(p, have, after)))) {
            if (findParts) walk.next = tags.firstId3v2 >= 0 ? tags.firstId3v2 : tags.end;
            return walk;
        }
        for (const int64_t tag : tags.footerless)
            if (walk.footerless.size() < kFooterlessKept) walk.footerless.push_back(tag);
        at = tags.end;
    }
    walk.end = FrameWalkEnd::kWhole;
    return walk;
}
