// Reads arbitrary bytes as a Vorbis comment block (as Ogg and FLAC files carry them),
// pictures wanted of every type, and then as one comment.
#include <cstdint>

#include "providers/vorbis_comment_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CoverArtOptions options;
    options.mode = kCoverArtEmbedded;
    options.maxPerType = 2;
    options.typeFlags.fill(1);
    KoTag block;
    ParseVorbisCommentBlock(block, data, size, &options);
    KoTag one;
    ApplyVorbisComment(one, data, size, &options);
    // What went in as a picture came out of the bytes given.
    KoByteString picture;
    int32_t type = 0;
    if (one.GetFirstPicture(picture, type) == KO_OK && picture.size() > size) __builtin_trap();
    return 0;
}
