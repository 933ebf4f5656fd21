// How an Ogg file ends: on the page that closes its logical stream (the end-of-stream
// mark), or cut short, on a page without that mark or inside a page. A stream's last
// granule position states its length only when that page is there: a cut file states
// the length of what is left, and only the missing mark tells that more was to come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum class OggEnd {
    kClosed,   // the last whole page ends its stream
    kCut,      // it does not: the file ends before its stream does
    kUnknown,  // no whole page near the end of the file
};

// Reads up to n bytes at a position; the count read, -1 on failure.
using OggReadAt = std::function<int64_t(uint64_t, void*, size_t)>;

// Looks at the last whole page whose check sum holds within the file's final 128 KiB
// (a page is at most 65307 bytes); bytes after it that are no whole page (a tag, a page
// cut off) do not count. `lastPage`, when given, gets where that page starts.
OggEnd FindOggEnd(const OggReadAt& read, uint64_t size, uint64_t* lastPage = nullptr);

// True when a whole page whose check sum holds starts at `offset`, numbered next after
// the pages of its logical stream that come before it in the file: no page of the
// stream was lost before it.
bool OggStreamContinuesAt(const OggReadAt& read, uint64_t size, uint64_t offset);

// The bytes of the whole page at the start of `p` (n bytes at most) whose check sum holds;
// 0 when there is none.
size_t OggWholePageBytes(const uint8_t* p, size_t n);

// What the header of a page says of it.
struct OggPageHead {
    uint32_t serial = 0;
    uint32_t sequence = 0;       // the page's number in its stream
    uint8_t flags = 0;           // 1 continued from the page before, 2 first of its stream, 4 last
    int64_t granule = -1;        // the position after the last packet that ends on the page; -1 none
    bool lastContinues = false;  // its last packet goes on on the next page
    uint64_t bytes = 0;          // the page's size, header and body, as its segment table gives it
    int packetsEnding = 0;       // the packets that end on it
};

// The header of the page that starts at `offset` (its check sum is not looked at); false
// when no page header starts there.
bool ReadOggPageHead(const OggReadAt& read, uint64_t size, uint64_t offset, OggPageHead& head);

// True when a whole page whose check sum holds starts at `offset`; `head`, when given,
// gets what its header says.
bool OggWholePageAt(const OggReadAt& read, uint64_t size, uint64_t offset, OggPageHead* head = nullptr);

// True when the bytes after the whole page at `at` are the last page of its logical stream,
// whole but for its check sum (damaged): a page header of the same stream, numbered next,
// marked as its last, the page within the file. `before` and `last` get what the two
// headers say.
bool OggDamagedLastPageAfter(const OggReadAt& read, uint64_t size, uint64_t at, OggPageHead& before,
                             OggPageHead& last);

// The pages of the logical stream `serial` in the file before `offset`, which must be
// where a page starts, walking the page headers from the start; -1 when the walk does not
// reach it page by page (bytes that are no page header on the way).
int64_t OggStreamPagesBefore(const OggReadAt& read, uint64_t offset, uint32_t serial);

// True when a page that begins a logical stream lies after the page at `from` and up to
// the one at `to` (a chained file's next link), walking the page headers between them.
bool OggStreamBeginsBetween(const OggReadAt& read, uint64_t size, uint64_t from, uint64_t to);

// Where each link of a chained file begins, walking the page headers from the start: 0 for
// the first, then each page that begins a logical stream after a page that does not (the
// pages that begin the streams of one link, grouped, come first). Such a page counts when
// its check sum holds, or, damaged, when its header is a stream's first page's (numbered 0,
// at granule position 0). Bytes that are no page header on the way (damage) are passed
// over to the next whole page; where that is of a stream the link has not begun, or
// numbered no later than its stream's page before the damage, the next link begins with
// the damaged bytes.
std::vector<uint64_t> OggLinkStarts(const OggReadAt& read, uint64_t size);

// The seconds of a chained file's links together, each from its first stream's header
// packet (Opus or Speex) to the last granule position of that stream in the link; -1 when
// a link is of neither or its pages do not tell.
double OggChainSeconds(const OggReadAt& read, uint64_t size);
