// The audio an ADTS stream (AAC without a container) holds, counted from its frame headers.
// Such a file states no length, and FFmpeg's guess from the bit rate of a few frames can be
// several per cent off; the headers say how many blocks of 1024 samples each frame holds.
// The walk reads the file's bytes once, in large pieces, as FFmpeg's reader does: ID3v2 tags
// before or between the frames are passed over, a frame cut off by the end of the file is not
// counted, and past damage (or a tag at the end) the count goes on at the next header that a
// second one follows where the first ends.
#pragma once

#include <cstdint>
#include <functional>

// Reads up to `n` bytes at `at` into `to`: the count read, 0 at the end, negative on failure.
using AdtsReadAt = std::function<int64_t(uint64_t at, void* to, size_t n)>;

struct AdtsFrameCount {
    int64_t frames = 0;   // whole frames
    int64_t samples = 0;  // at the rate the first frame states
    uint32_t rate = 0;    // 0: no frame found
};

// Walks the headers of a file of `size` bytes.
AdtsFrameCount CountAdtsFrames(const AdtsReadAt& read, uint64_t size);
