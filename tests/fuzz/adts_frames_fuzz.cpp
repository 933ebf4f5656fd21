// Walks arbitrary bytes as an ADTS file, read in pieces as the FFmpeg reader reads it: nothing
// may crash, hang or read outside the bytes, and the frames counted fit in them.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codecs/ffmpeg/ffmpeg_adts_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const AdtsReadAt read = [data, size](uint64_t at, void* to, size_t n) -> int64_t {
        if (at > size) __builtin_trap();
        const size_t count = std::min<size_t>(n, size - at);
        std::memcpy(to, data + at, count);
        return static_cast<int64_t>(count);
    };
    const AdtsFrameCount count = CountAdtsFrames(read, size);
    // A frame takes at least its header's 7 bytes and holds 1 to 4 blocks of 1024 samples.
    if (count.frames * 7 > static_cast<int64_t>(size)) __builtin_trap();
    if (count.samples < count.frames * 1024 || count.samples > count.frames * 4096) __builtin_trap();
    if ((count.rate == 0) != (count.frames == 0)) __builtin_trap();
    return 0;
}
