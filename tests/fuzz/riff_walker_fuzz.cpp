// Walks arbitrary bytes as a RIFF WAVE (or RF64) file, reading every chunk and LIST sub-chunk, and
// as an AIFF file.
#include <cstdint>
#include <vector>

#include "providers/riff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The same bytes as an AIFF file: what it holds never reaches past them.
    AiffSound sound;
    const RiffReader::ReadFn read = [data, size](uint64_t at, void* to, size_t n) -> int64_t {
        if (at >= size) return 0;
        const size_t count = n < size - at ? n : static_cast<size_t>(size - at);
        __builtin_memcpy(to, data + at, count);
        return static_cast<int64_t>(count);
    };
    if (ReadAiffSound(read, size, sound) && sound.held > size) __builtin_trap();
    OpenChunkEnd(read, 0, size);
    RiffReader reader(data, size);
    if (!reader.DescendRiff("WAVE")) return 0;
    RiffChunk chunk;
    size_t chunks = 0;
    while (reader.Next(chunk)) {
        ++chunks;
        if (chunk.dataOffset + chunk.size > size) __builtin_trap();  // the walker let a chunk out of the file
        std::vector<uint8_t> bytes(chunk.size < 4096 ? chunk.size : 4096);
        const int64_t got = reader.ReadData(chunk, 0, bytes.data(), bytes.size());
        if (got != static_cast<int64_t>(bytes.size())) __builtin_trap();
        if (chunk.Is("LIST") && got > 4) {
            ForEachRiffListItem(bytes.data() + 4, static_cast<size_t>(got) - 4,
                                [&](const char* id, const uint8_t* p, uint32_t n) {
                                    volatile uint8_t sink = n ? p[n - 1] : 0;
                                    (void)sink;
                                    (void)id;
                                });
        }
    }
    return 0;
}
