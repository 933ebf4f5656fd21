// The pages of an Ogg file as the tests take them apart: where each lies and what its
// header says, read straight from the bytes (independent of libogg).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace oggtest {

struct Page {
    size_t offset = 0;
    size_t size = 0;    // header and body
    uint8_t flags = 0;  // 1 continued, 2 first of its stream, 4 last of its stream
    int64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
};

inline std::vector<Page> Pages(const std::string& bytes) {
    std::vector<Page> pages;
    size_t at = 0;
    while (at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0) {
        Page p;
        p.offset = at;
        p.flags = uint8_t(bytes[at + 5]);
        std::memcpy(&p.granule, bytes.data() + at + 6, 8);
        std::memcpy(&p.serial, bytes.data() + at + 14, 4);
        std::memcpy(&p.sequence, bytes.data() + at + 18, 4);
        const auto segments = size_t(uint8_t(bytes[at + 26]));
        if (at + 27 + segments > bytes.size()) break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += uint8_t(bytes[at + 27 + i]);
        p.size = 27 + segments + body;
        if (at + p.size > bytes.size()) break;
        pages.push_back(p);
        at += p.size;
    }
    return pages;
}

// The granule positions of one stream's pages, in order.
inline std::vector<int64_t> Granules(const std::string& bytes, uint32_t serial) {
    std::vector<int64_t> out;
    for (const Page& p : Pages(bytes))
        if (p.serial == serial) out.push_back(p.granule);
    return out;
}

// Sets the check sum of the page at `offset` to match its bytes, after a test edited it.
inline void FixCheckSum(std::string& bytes, const Page& page) {
    for (size_t i = 22; i < 26; ++i) bytes[page.offset + i] = 0;
    uint32_t crc = 0;
    for (size_t i = 0; i < page.size; ++i) {
        crc ^= uint32_t(uint8_t(bytes[page.offset + i])) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (size_t i = 0; i < 4; ++i) bytes[page.offset + 22 + i] = char(crc >> (8 * i));
}

// The stream's last page as a stream recorder stopped by its user leaves it: without the
// end-of-stream mark (`endMark` false), some without a granule position (`position` false).
inline std::string WithLastPage(std::string bytes, bool endMark, bool position) {
    const Page last = Pages(bytes).back();
    if (!endMark) bytes[last.offset + 5] = char(bytes[last.offset + 5] & ~4);
    const int64_t none = -1;
    if (!position) std::memcpy(&bytes[last.offset + 6], &none, 8);
    FixCheckSum(bytes, last);
    return bytes;
}

}  // namespace oggtest
