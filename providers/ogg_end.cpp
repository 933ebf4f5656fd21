#include "providers/ogg_end.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr size_t kTailBytes = 128 * 1024;
constexpr size_t kHeaderBytes = 27;
constexpr size_t kMostPageBytes = kHeaderBytes + 255 + 255 * 255;
// The bytes of a Speex header packet up to the end of its rate.
constexpr size_t kSpeexRateEnd = 40;

uint32_t GetLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The header of the page at `at`, its segment table included, read into `header` without
// reading past `end`: the page's whole size in bytes, 0 when no page header starts there.
size_t ReadPageHeader(const OggReadAt& read, uint64_t end, uint64_t at,
                      uint8_t (&header)[kHeaderBytes + 255]) {
    if (at >= end) return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof(header), end - at));
    if (want < kHeaderBytes || read(at, header, want) != static_cast<int64_t>(want) ||
        std::memcmp(header, "OggS", 4) != 0 || kHeaderBytes + size_t{header[26]} > want)
        return 0;
    size_t body = 0;
    for (size_t i = 0; i < header[26]; ++i) body += header[kHeaderBytes + i];
    return kHeaderBytes + header[26] + body;
}

}  // namespace

size_t OggWholePageBytes(const uint8_t* p, size_t n) {
    if (n < kHeaderBytes || std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return 0;
    n = std::min(n, kMostPageBytes);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    long whole = 0;
    if (char* buffer = ogg_sync_buffer(&sync, static_cast<long>(n))) {
        std::memcpy(buffer, p, n);
        ogg_sync_wrote(&sync, static_cast<long>(n));
        ogg_page page;
        whole = ogg_sync_pageseek(&sync, &page);
    }
    ogg_sync_clear(&sync);
    return whole > 0 ? static_cast<size_t>(whole) : 0;
}

bool OggWholePageAt(const OggReadAt& read, uint64_t size, uint64_t offset, OggPageHead* head) {
    if (offset >= size) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - offset, kMostPageBytes));
    std::vector<uint8_t> page(n);
    if (read(offset, page.data(), n) != static_cast<int64_t>(n) || OggWholePageBytes(page.data(), n) == 0)
        return false;
    return !head || ReadOggPageHead(read, size, offset, *head);
}

int64_t OggStreamPagesBefore(const OggReadAt& read, uint64_t offset, uint32_t serial) {
    // Counted by walking the page headers from the start.
    int64_t before = 0;
    uint8_t header[kHeaderBytes + 255];
    for (uint64_t at = 0; at < offset;) {
        const size_t bytes = ReadPageHeader(read, offset, at, header);
        if (bytes == 0) return -1;
        if (GetLe32(header + 14) == serial) ++before;
        at += bytes;
    }
    return before;
}

bool OggStreamContinuesAt(const OggReadAt& read, uint64_t size, uint64_t offset) {
    OggPageHead head;
    return OggWholePageAt(read, size, offset, &head) &&
           OggStreamPagesBefore(read, offset, head.serial) == int64_t{head.sequence};
}

OggEnd FindOggEnd(const OggReadAt& read, uint64_t size, uint64_t* lastPage) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kTailBytes));
    if (n < kHeaderBytes) return OggEnd::kUnknown;
    std::vector<uint8_t> tail(n);
    if (read(size - n, tail.data(), n) != static_cast<int64_t>(n)) return OggEnd::kUnknown;
    for (size_t at = n - kHeaderBytes + 1; at-- > 0;) {
        const uint8_t* p = tail.data() + at;
        if (p[0] != 'O' || OggWholePageBytes(p, n - at) == 0) continue;
        if (lastPage) *lastPage = size - n + at;
        return (p[5] & 4) ? OggEnd::kClosed : OggEnd::kCut;
    }
    return OggEnd::kUnknown;
}

bool ReadOggPageHead(const OggReadAt& read, uint64_t size, uint64_t offset, OggPageHead& head) {
    uint8_t header[kHeaderBytes + 255];
    if (ReadPageHeader(read, size, offset, header) == 0 || header[4] != 0) return false;
    head.flags = header[5];
    head.granule = static_cast<int64_t>(uint64_t{GetLe32(header + 6)} | uint64_t{GetLe32(header + 10)} << 32);
    head.serial = GetLe32(header + 14);
    head.sequence = GetLe32(header + 18);
    head.lastContinues = header[26] > 0 && header[kHeaderBytes + header[26] - 1] == 255;
    head.bytes = kHeaderBytes + header[26];
    head.packetsEnding = 0;
    for (size_t i = 0; i < header[26]; ++i) {
        head.bytes += header[kHeaderBytes + i];
        head.packetsEnding += header[kHeaderBytes + i] < 255;
    }
    return true;
}

bool OggDamagedLastPageAfter(const OggReadAt& read, uint64_t size, uint64_t at, OggPageHead& before,
                             OggPageHead& last) {
    return ReadOggPageHead(read, size, at, before) && ReadOggPageHead(read, size, at + before.bytes, last) &&
           last.serial == before.serial && last.sequence == before.sequence + 1 && (last.flags & 4) &&
           at + before.bytes + last.bytes <= size;
}

bool OggStreamBeginsBetween(const OggReadAt& read, uint64_t size, uint64_t from, uint64_t to) {
    uint8_t header[kHeaderBytes + 255];
    for (uint64_t at = from; at <= to && at < size;) {
        const size_t bytes = ReadPageHeader(read, size, at, header);
        if (bytes == 0) return false;
        if (at > from && (header[5] & 2)) return true;
        at += bytes;
    }
    return false;
}

std::vector<uint64_t> OggLinkStarts(const OggReadAt& read, uint64_t size) {
    std::vector<uint64_t> links{0};
    // The file is read in blocks, each holding the headers of many pages: the bytes from
    // `at` on, `n` of them where the file holds them, and how many the block holds.
    constexpr size_t kBlock = 64 * 1024;
    std::vector<uint8_t> block;
    uint64_t blockAt = 0;
    const auto bytesAt = [&](uint64_t at, size_t n, size_t& held) -> const uint8_t* {
        if (at < blockAt || at + n > blockAt + block.size()) {
            block.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, size - at)));
            if (read(at, block.data(), block.size()) != static_cast<int64_t>(block.size())) return nullptr;
            blockAt = at;
        }
        held = static_cast<size_t>(blockAt + block.size() - at);
        return block.data() + (at - blockAt);
    };
    // The streams of the link being walked, each with the number of its page met last.
    std::vector<std::pair<uint32_t, uint32_t>> streams;
    bool begins = true;      // the pages so far of the link begin its streams
    int64_t damagedAt = -1;  // where damaged bytes before the page begin
    for (uint64_t at = 0; at < size;) {
        size_t held = 0;
        const uint8_t* p = bytesAt(at, kHeaderBytes + 255, held);
        if (!p) break;
        if (held >= kHeaderBytes && std::memcmp(p, "OggS", 4) == 0 && p[4] == 0 &&
            held >= kHeaderBytes + p[26]) {
            uint64_t bytes = kHeaderBytes + p[26];
            for (size_t i = 0; i < p[26]; ++i) bytes += p[kHeaderBytes + i];
            const uint32_t serial = GetLe32(p + 14), sequence = GetLe32(p + 18);
            auto stream = std::find_if(streams.begin(), streams.end(),
                                       [serial](const auto& s) { return s.first == serial; });
            const bool first = (p[5] & 2) && !begins &&
                               ((sequence == 0 && GetLe32(p + 6) == 0 && GetLe32(p + 10) == 0) ||
                                OggWholePageAt(read, size, at));
            // After damage, a page of a stream the link has not begun, or one numbered no
            // later than its stream's page before: the next link began in the damaged bytes.
            const bool firstDamaged =
                !first && damagedAt >= 0 && (stream == streams.end() || sequence <= stream->second);
            if (first || firstDamaged) {
                links.push_back(first ? at : static_cast<uint64_t>(damagedAt));
                streams.clear();
                stream = streams.end();
            }
            if (stream == streams.end())
                streams.emplace_back(serial, sequence);
            else
                stream->second = sequence;
            begins = p[5] & 2;
            damagedAt = -1;
            at += bytes;
            continue;
        }
        // Damage: on to the next whole page.
        damagedAt = static_cast<int64_t>(at);
        uint64_t next = size;
        for (uint64_t from = at + 1; from + 4 <= size && next == size; from += held - 3) {
            const uint8_t* q = bytesAt(from, 4, held);
            if (!q) return links;
            for (size_t i = 0; i + 4 <= held; ++i)
                if (std::memcmp(q + i, "OggS", 4) == 0 && OggWholePageAt(read, size, from + i)) {
                    next = from + i;
                    break;
                }
        }
        at = next;
    }
    return links;
}

double OggChainSeconds(const OggReadAt& read, uint64_t size) {
    std::vector<uint64_t> links = OggLinkStarts(read, size);
    links.push_back(size);
    double seconds = 0;
    for (size_t i = 0; i + 1 < links.size(); ++i) {
        // The link's first page holds its first stream's header packet, which tells what its
        // granule positions count: samples at a rate, Opus's after its pre-skip.
        uint8_t header[kHeaderBytes + 255];
        const size_t pageBytes = ReadPageHeader(read, links[i + 1], links[i], header);
        if (pageBytes == 0) return -1;
        const size_t headerBytes = kHeaderBytes + header[26];
        uint8_t packet[kSpeexRateEnd] = {};
        const size_t n = std::min(sizeof(packet), pageBytes - headerBytes);
        if (read(links[i] + headerBytes, packet, n) != static_cast<int64_t>(n)) return -1;
        const uint32_t serial = GetLe32(header + 14);
        uint32_t rate = 0, preSkip = 0;
        if (std::memcmp(packet, "OpusHead", 8) == 0) {
            rate = 48000;
            preSkip = uint32_t{packet[10]} | uint32_t{packet[11]} << 8;
        } else if (std::memcmp(packet, "Speex   ", 8) == 0) {
            rate = GetLe32(packet + 36);
        }
        if (rate == 0) return -1;
        // Its last granule position: on the last whole page of that stream before the next
        // link (a page is at most kMostPageBytes, so it lies within the last two pages' bytes).
        const uint64_t from = std::max(links[i], links[i + 1] - std::min<uint64_t>(links[i + 1], kTailBytes));
        std::vector<uint8_t> tail(static_cast<size_t>(links[i + 1] - from));
        if (read(from, tail.data(), tail.size()) != static_cast<int64_t>(tail.size())) return -1;
        int64_t last = -1;
        for (size_t at = tail.size(); at-- > 0 && last < 0;) {
            const uint8_t* p = tail.data() + at;
            if (p[0] == 'O' && OggWholePageBytes(p, tail.size() - at) > 0 && GetLe32(p + 14) == serial)
                last = static_cast<int64_t>(uint64_t{GetLe32(p + 6)} | uint64_t{GetLe32(p + 10)} << 32);
        }
        if (last < 0) return -1;
        seconds += static_cast<double>(std::max<int64_t>(last - preSkip, 0)) / rate;
    }
    return seconds;
}
