// Decodes arbitrary text as base64, and checks that the bytes of the input, written as
// base64 by the plain rule, decode back to themselves.
#include <cstdint>
#include <string>

#include "providers/vorbis_comment_block.h"

namespace {

std::string Encode(const uint8_t* data, size_t size) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t group = (uint32_t{data[i]} << 16) | (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0) |
                               (i + 2 < size ? uint32_t{data[i + 2]} : 0);
        out += kDigits[group >> 18];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < size ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < size ? kDigits[group & 63] : '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KoByteString out;
    DecodeBase64(out, reinterpret_cast<const char*>(data), size);
    if (out.size() > size / 4 * 3 + 3) __builtin_trap();

    const std::string text = Encode(data, size);
    KoByteString back;
    if (!DecodeBase64(back, text.data(), text.size())) __builtin_trap();
    if (back.size() != size || (size && !std::equal(back.begin(), back.end(), data))) __builtin_trap();
    return 0;
}
