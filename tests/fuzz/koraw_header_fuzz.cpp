// Parses arbitrary bytes as a koraw header against file sizes near the claimed ones;
// an accepted header must describe data that fits the file.
#include <cstdint>
#include <cstring>

#include "providers/koraw_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kKorawHeaderBytes + 8) return 0;
    uint64_t fileSize;
    std::memcpy(&fileSize, data + kKorawHeaderBytes, 8);
    for (uint64_t candidate : {uint64_t{size}, fileSize}) {
        KorawHeader header;
        if (ParseKorawHeader(data, size, candidate, header) != KO_OK) continue;
        const unsigned __int128 end =
            (unsigned __int128)kKorawHeaderBytes + (uint64_t)header.extraLength + header.dataLength;
        if (header.extraLength < 0 || end > candidate || header.dataLength % header.format.blockAlign) {
            __builtin_trap();
        }
        const auto bytes = SerializeKorawHeader(header);
        KorawHeader back;
        if (ParseKorawHeader(bytes.data(), bytes.size(), candidate, back) != KO_OK) __builtin_trap();
    }
    return 0;
}
