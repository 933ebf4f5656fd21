// Runs the Vorbis comment editor over arbitrary bytes as an Ogg file: opens it, replaces
// the comments and writes the new stream.
#include <cstdint>
#include <cstring>
#include <string>

#include "codecs/vorbis/vorbis_comment_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VorbisCommentEditor editor;
    size_t at = 0;
    const bool opened = editor.Open([&](void* buffer, size_t count) {
        const size_t n = count < size - at ? count : size - at;
        std::memcpy(buffer, data + at, n);
        at += n;
        return n;
    });
    if (!opened) {
        if (!editor.LastError()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    vorbis_comment_clear(&editor.Comments());
    vorbis_comment_init(&editor.Comments());
    vorbis_comment_add_tag(&editor.Comments(), "title", "Fuzzed");
    size_t written = 0;
    editor.Write([&](const void*, size_t count) {
        written += count;
        return true;
    });
    return 0;
}
