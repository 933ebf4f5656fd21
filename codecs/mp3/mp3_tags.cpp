#include "codecs/mp3/mp3_tags.h"

#include <algorithm>
#include <cstring>

#include "codecs/mp3/mp3_frame.h"
#include "providers/byte_order.h"

namespace {

// An ID3v2 size: four bytes of seven bits each; -1 where a byte has its high bit set.
int64_t SyncSafe(const uint8_t* p) {
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return -1;
    return (int64_t{p[0]} << 21) | (int64_t{p[1]} << 14) | (int64_t{p[2]} << 7) | p[3];
}

// The items an APEv2 tag without a header is looked through for its footer: taggers write a
// few dozen.
constexpr int kMostApeItems = 1024;

// An APEv2 tag without its header at `at` (as some taggers write one after the audio): its
// items one after another (a value's size and flags, a key of printable characters and a zero
// byte, the value), then the footer, whose size takes in the items and itself. Its length, or
// 0 where the bytes are no such tag.
int64_t ApeTagWithoutHeader(Mp3Pieces& pieces, int64_t at) {
    const int64_t bytes = pieces.Window().Bytes();
    int64_t item = at;
    for (int count = 0; count <= kMostApeItems && item < bytes; ++count) {
        size_t have = 0;
        const uint8_t* p = pieces.At(item, 32, have);
        if (have == 32 && std::memcmp(p, "APETAGEX", 8) == 0) {
            const bool footer = (Get32(p + 20) & (1u << 29)) == 0;
            return count > 0 && footer && int64_t{Get32(p + 12)} == item + 32 - at ? item + 32 - at : 0;
        }
        // Items use the flags' three lowest bits only.
        if (have < 11 || (Get32(p + 4) & ~7u) != 0) return 0;
        const int64_t value = Get32(p);
        p = pieces.At(item + 8, 256, have);
        const auto key = std::find_if(p, p + have, [](uint8_t c) { return c < 0x20 || c > 0x7E; });
        if (key == p + have || *key != 0 || key - p < 2) return 0;
        item += 8 + (key - p) + 1 + value;
    }
    return 0;
}

}  // namespace

int64_t Id3v2TagBody(const uint8_t* p, bool* footerFlag) {
    if (std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF) return 0;
    const int64_t size = SyncSafe(p + 6);
    if (size < 0) return 0;
    *footerFlag = (p[5] & 0x10) != 0;
    return 10 + size;
}

bool IsId3v2Footer(const uint8_t* p) {
    return std::memcmp(p, "3DI", 3) == 0;
}

int64_t ApeTagFromHeader(const uint8_t* p) {
    // The flags' bit 29: the header, not the footer. Its size takes in the footer, not the header.
    if (std::memcmp(p, "APETAGEX", 8) != 0 || (Get32(p + 20) & (1u << 29)) == 0) return 0;
    return 32 + int64_t{Get32(p + 12)};
}

int64_t Mp3WrapIndexLength(const uint8_t* p, size_t have) {
    const auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
    if (have < kMp3WrapIndexHead || std::memcmp(p, "WRAP", 4) != 0 || !digit(p[4]) || !digit(p[5]) ||
        p[7] == 0)
        return -1;
    return Mp3Be32(p + (p[6] > 0 ? 12 : 8));
}

bool IsMp3WrapIndex(const uint8_t* p, size_t have) {
    if (Mp3WrapIndexLength(p, have) != static_cast<int64_t>(have)) return false;
    size_t at = p[6] > 0 ? 16 : 12;
    for (int file = 0; file < p[7]; ++file) {
        const auto* name = static_cast<const uint8_t*>(std::memchr(p + at, 0, have - at));
        if (name == nullptr || name == p + at) return false;
        at = static_cast<size_t>(name - p) + 1 + 4;
        if (at > have) return false;
    }
    return std::all_of(p + at, p + have, [](uint8_t b) { return b == 0; });
}

bool StartsMp3TagAfterAudio(const uint8_t* p) {
    return std::memcmp(p, "TAG", 3) == 0 || std::memcmp(p, "APET", 4) == 0 || std::memcmp(p, "LYRI", 4) == 0;
}

Mp3TagRun SkipMp3Tags(Mp3Pieces& pieces, int64_t at) {
    Mp3TagRun run;
    const int64_t bytes = pieces.Window().Bytes();
    for (;;) {
        size_t have = 0;
        const uint8_t* p = pieces.At(at, 32, have);
        int64_t length = 0;
        bool footer = false;
        if (have >= 3 && std::memcmp(p, "TAG", 3) == 0) {
            length = 128;
        } else if (have >= 10 && (length = Id3v2TagBody(p, &footer)) > 0) {
            if (run.firstId3v2 < 0) run.firstId3v2 = at;
            if (footer) {
                const uint8_t* f = pieces.At(at + length, 3, have);
                if (have == 3 && IsId3v2Footer(f))
                    length += 10;
                else if (at + length < bytes)
                    run.footerless.push_back(at);
            }
        } else {
            // APEv2, with its header or without it.
            length = have >= 32 ? ApeTagFromHeader(p) : 0;
            if (length <= 0) length = ApeTagWithoutHeader(pieces, at);
        }
        if (length <= 0) break;
        at = std::min(at + length, bytes);
    }
    run.end = at;
    return run;
}

int64_t TrailingMp3TagBytes(const Mp3Window& window) {
    int64_t end = window.Bytes();
    for (bool more = true; more && end > 0;) {
        more = false;
        uint8_t tail[32] = {};
        const auto count = static_cast<size_t>(std::min<int64_t>(end, sizeof(tail)));
        if (window.Read(end - static_cast<int64_t>(count), tail + sizeof(tail) - count, count) != count)
            break;
        const uint8_t* last = tail + sizeof(tail);
        uint8_t id3v1[3] = {};
        if (end >= 128 && window.Read(end - 128, id3v1, 3) == 3 && std::memcmp(id3v1, "TAG", 3) == 0) {
            end -= 128;
            more = true;
        } else if (count == 32 && std::memcmp(tail, "APETAGEX", 8) == 0) {
            // Its size takes in the footer, not the header.
            const int64_t length = int64_t{Get32(tail + 12)} + ((Get32(tail + 20) & (1u << 31)) ? 32 : 0);
            if (length < 32) break;
            end = std::max<int64_t>(end - length, 0);
            more = true;
        } else if (count >= 15 && std::memcmp(last - 9, "LYRICS200", 9) == 0 &&
                   std::all_of(last - 15, last - 9, [](uint8_t c) { return c >= '0' && c <= '9'; })) {
            int64_t size = 0;
            for (const uint8_t* d = last - 15; d < last - 9; ++d) size = size * 10 + (*d - '0');
            end = std::max<int64_t>(end - size - 15, 0);
            more = true;
        } else if (count >= 10 && IsId3v2Footer(last - 10) && last[-7] >= 2 && last[-7] <= 4) {
            // An ID3v2 tag with its footer: the footer repeats the header's size.
            const int64_t size = SyncSafe(last - 4);
            uint8_t header[3] = {};
            if (size < 0 || end < size + 20 || window.Read(end - size - 20, header, 3) != 3 ||
                std::memcmp(header, "ID3", 3) != 0)
                break;
            end -= size + 20;
            more = true;
        }
    }
    return window.Bytes() - end;
}
