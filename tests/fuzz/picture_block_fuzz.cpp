// Reads arbitrary text as a base64 FLAC picture block ("METADATA_BLOCK_PICTURE").
#include <cstdint>

#include "providers/vorbis_comment_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t type = -1;
    KoByteString bytes;
    if (ParsePictureBlock(type, bytes, reinterpret_cast<const char*>(data), size)) {
        if (type < 0 || type > kPictureTypeMax) __builtin_trap();
        // The image lies inside the decoded block, itself three quarters of the text.
        if (bytes.size() > size / 4 * 3) __builtin_trap();
    }
    return 0;
}
