/*
 * Decodes Vorbis comment metadata from raw bytes into an IKoTag. ParseVorbisCommentBlock walks the
 * vendor string and the counted list of length-prefixed comments and hands each to
 * ApplyVorbisComment. That function splits KEY=value and either sets a known text field or, for a
 * METADATA_BLOCK_PICTURE key, runs the value through ParsePictureBlock and DecodeBase64. Every
 * read is checked against the bytes left, so a truncated block stops parsing and keeps what came
 * before.
 */
#include "providers/vorbis_comment_block.h"

#include <string>
#include <string_view>

#include "core/utilities.h"
#include "platform/text.h"
#include "providers/byte_order.h"

namespace {

uint32_t ReadBigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Turns each group of four characters into three bytes and stops at the first character outside
// the base64 alphabet. A final group of two or three characters gives one or two bytes from its
// top bits, so "QQ" gives 0x41. It succeeds when the stop came at the end, at the last character,
// or at an '=' that is second to last, so "QQ==" decodes to one byte.
bool DecodeBase64(KoByteString& out, const char* text, size_t length) {
    out.clear();
    out.reserve(length / 4 * 3 + 3);
    uint32_t group = 0;
    int have = 0;
    size_t i = 0;
    for (; i < length; ++i) {
        const int v = Base64Value(text[i]);
        if (v < 0) break;
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            have = 0;
        }
    }
    if (have == 2) {
        out.push_back(static_cast<uint8_t>(group >> 4));
    } else if (have == 3) {
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
    }
    if (i >= length || i + 1 == length) return true;
    return text[i] == '=' && i + 2 == length;
}

// Reads big-endian fields in this order: picture type, MIME length and text, description length
// and text, 16 skipped bytes, then the data length and the data. `at` never passes d.size(), so
// the size-minus-offset tests cannot wrap. A field that runs past the decoded bytes fails the
// whole block and leaves `type` and `bytes` untouched.
bool ParsePictureBlock(int32_t& type, KoByteString& bytes, const char* text, size_t length) {
    KoByteString d;
    if (!text || !DecodeBase64(d, text, length)) return false;
    size_t at = 0;
    const auto u32 = [&](uint32_t& v) {
        if (d.size() - at < 4) return false;
        v = ReadBigEndian32(d.data() + at);
        at += 4;
        return true;
    };
    const auto skip = [&](uint64_t n) {
        if (d.size() - at < n) return false;
        at += static_cast<size_t>(n);
        return true;
    };
    uint32_t pictureType, mimeLength, descriptionLength, dataLength;
    if (!u32(pictureType) || !u32(mimeLength) || !skip(mimeLength) || !u32(descriptionLength) ||
        !skip(descriptionLength) || !skip(16) || !u32(dataLength) || d.size() - at < dataLength)
        return false;
    type = pictureType > kPictureTypeMax ? 0 : static_cast<int32_t>(pictureType);
    bytes.assign(d.begin() + static_cast<std::ptrdiff_t>(at),
                 d.begin() + static_cast<std::ptrdiff_t>(at + dataLength));
    return true;
}

void ApplyVorbisComment(IKoTag& tag, const uint8_t* bytes, size_t length, const CoverArtOptions* options) {
    const std::string_view comment(reinterpret_cast<const char*>(bytes), length);
    // The search starts at index 1, so a key has at least one character; a comment with no later
    // '=' is ignored.
    const size_t eq = comment.find('=', 1);
    if (eq == std::string_view::npos) return;
    const std::string key(comment.substr(0, eq));
    const std::string_view value = comment.substr(eq + 1);
    // The prefix test plus the length check make this a case-insensitive match of the whole key. A
    // picture key never falls through to the text fields, even when its picture is refused.
    if (StartsWithAsciiNoCase(key, "METADATA_BLOCK_PICTURE") && key.size() == 22) {
        int32_t type = 0;
        KoByteString picture;
        if (WantsEmbeddedPictures(options) && ParsePictureBlock(type, picture, value.data(), value.size()) &&
            CanAddPicture(tag, options, type))
            tag.AddPicture(type, picture);
        return;
    }
    const int32_t field = TagFieldFromName(key.c_str());
    if (field < 0 || value.empty()) return;
    SetTextFromOtherTag(tag, field, platform::FromUtf8(value));
}

void ParseVorbisCommentBlock(IKoTag& tag, const uint8_t* bytes, size_t length,
                             const CoverArtOptions* options) {
    // At least eight bytes are needed for the vendor length and the comment count. Lengths with
    // the top bit set are refused.
    if (!bytes || length <= 7) return;
    const uint32_t vendor = Get32(bytes);
    if (vendor & 0x80000000u || vendor > length - 4) return;
    size_t at = 4 + vendor;
    if (length - at < 4) return;
    const uint32_t count = Get32(bytes + at);
    at += 4;
    if (count == 0 || count & 0x80000000u) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < 4) return;
        const uint32_t n = Get32(bytes + at);
        at += 4;
        if (n > length - at) return;
        // Comments of one byte or less, and ones starting with '=', are skipped without ending the
        // walk.
        if (n > 1 && bytes[at] != '=') ApplyVorbisComment(tag, bytes + at, n, options);
        at += n;
    }
}
