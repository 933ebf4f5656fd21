// Reads arbitrary bytes as a Speex packet (the first byte picks the mode, the second the
// frames a packet) whose last frames may be terminator codes, as the FFmpeg reader mends
// them. Nothing may crash or read past the packet; a packet left alone is unchanged; one
// mended keeps its size and reads afterwards as a packet of all its frames; the frames it
// holds are counted alike without mending it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/ffmpeg/ffmpeg_speex_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] % 4;  // 3: no such mode
    const int frames = data[1] % 66;
    std::vector<uint8_t> packet(data + 2, data + size);
    const std::vector<uint8_t> given = packet;
    const int held = FillSpeexTerminators(packet.data(), packet.size(), mode, frames);
    if (SpeexFramesHeld(given.data(), given.size(), mode, frames) != (held > 0 ? held : frames))
        __builtin_trap();
    if (held < 0 || (held > 0 && held >= frames)) __builtin_trap();
    if (held == 0 && packet != given) __builtin_trap();
    if (held > 0 && FillSpeexTerminators(packet.data(), packet.size(), mode, frames) != 0) __builtin_trap();
    return 0;
}
