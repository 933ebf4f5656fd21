// One MPEG audio frame as its bytes show it: its header (free-format frames, whose length
// their header does not give, included), the kind of stream it belongs to, how much of it its
// own audio data takes, and whether it is a Xing or LAME ("Info") frame. What the walks over a
// stream (mp3_frame_walk.h) and the reading of its Info frame (mp3_info_frame.h) share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "providers/audio_header.h"

// The longest frame looked for: free format at 640 kbit/s (twice the highest bit rate of the
// tables) and 44.1 kHz.
inline constexpr int64_t kLongestMp3FrameBytes = 2 * 1441;

// The big-endian 32-bit number at `p`: a frame header, a field of an Info frame.
inline uint32_t Mp3Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// ParseMpegFrameHeader, and a free-format frame (bit rate index 0), whose length
// without its padding slot is `freeBytes` (the stream's, FreeFormatBytes); false for a
// free-format frame while that is not known (0).
bool ParseMp3Frame(const uint8_t* p, int64_t freeBytes, MpegFrameHeader& frame);

// The frame header at `p` with the bit rate index `index` and the padding bit `padding` in place
// of its own; false where that is no frame header.
bool ParseMp3FrameAtBitrate(const uint8_t* p, uint32_t index, uint32_t padding, MpegFrameHeader& frame);

// A frame's version, layer, rate and whether it is mono, as one number: what the frames of a
// stream share (stereo frames may change between stereo and joint stereo).
inline uint32_t Mp3FrameKindKey(const MpegFrameHeader& frame) {
    return frame.key | (frame.mono ? 1u : 0u);
}

// Whether the four bytes at `p` begin with a frame sync and a free-format bit rate (index 0).
bool IsFreeFormatHeader(const uint8_t* p);

// The frame header at `p` as the longest frame of its kind: the highest bit rate of the
// tables, with the padding slot. False for bytes that are no frame header.
bool LongestMp3Frame(const uint8_t* p, MpegFrameHeader& longest);

// The length without the padding slot of the free-format frame whose `have` bytes are at `p`,
// its header first (the distance to the next header of the stream, checked by the one after);
// 0 where no frame of its kind follows.
int64_t FreeFormatBytes(const uint8_t* p, size_t have);

// The bytes of a Layer III frame's side information.
size_t Mp3SideInfoBytes(const MpegFrameHeader& frame);

// Of a Layer III frame whose `have` bytes are at `p`: the bytes from its start to the end of
// its own part of its audio data (the rest of it holds a later frame's data, or nothing);
// -1 for another layer, or too few bytes to tell.
int64_t Mp3FrameBytesUsed(const uint8_t* p, size_t have, const MpegFrameHeader& frame);

// Whether the name at `p` is an Info frame's ("Xing", or "Info" for a constant bit rate).
bool IsInfoFrameName(const uint8_t* p);

// Whether the `count` bytes at `frame`, a frame with that `header`, are a Layer III Info frame
// by its name, in its place after side information of nothing but zeros (the first two bytes
// may be a check sum): the first frame of a stream joined on after another.
bool IsMp3InfoFrame(const uint8_t* frame, size_t count, const MpegFrameHeader& header);
