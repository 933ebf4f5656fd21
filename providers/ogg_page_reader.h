// Ogg pages as a file holds them, read in one place for every Ogg reader: a page's header
// (its segment table summed once), its check sum, the walk from page to page, the search for
// the next and for the last whole page, how the file ends, and where the links of a chained
// file begin.
//
// The searches look at each byte a bounded number of times, whatever the bytes hold: a
// candidate page's check sum comes from running sums over the bytes searched, never from
// summing the page again, so that bytes that look like page headers everywhere (a flood of
// "OggS") cost no more than other bytes of their size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "providers/ogg_codec_headers.h"

// Reads up to n bytes at a position; the count read, -1 on failure.
using OggReadAt = std::function<int64_t(uint64_t, void*, size_t)>;

inline constexpr size_t kOggHeaderBytes = 27;
// A page's header with its longest segment table, and its largest body.
inline constexpr size_t kOggMostHeaderBytes = kOggHeaderBytes + 255;
inline constexpr size_t kOggMostPageBytes = kOggMostHeaderBytes + 255 * 255;
// Granule positions beyond this, either way, are no stream's: 2^60 samples are 47,000 years
// at 768 kHz. Sums of a few positions and of samples reckoned from them (a position less
// another, a page's samples added, the links of a chain together) then stay within 64 bits
// without a check each, where a bound of 2^62 leaves room for one addition only.
inline constexpr int64_t kOggMostGranule = int64_t{1} << 60;
// Pages of other streams (or without a granule position) passed, looking back from a place
// for a stream's own page, before the search gives up.
inline constexpr int kOggMostPagesBack = 64;
// Where a file's first page may lie: after a little of something else (a tag), as
// vorbisfile finds it.
inline constexpr uint64_t kOggFirstPageWithin = 64 * 1024;

// What the header of a page says of it.
struct OggPage {
    uint64_t at = 0;  // where it starts
    uint32_t serial = 0;
    uint32_t sequence = 0;       // its number in its stream
    uint8_t flags = 0;           // 1 continued from the page before, 2 first of its stream, 4 last
    int64_t granule = -1;        // the position after the last packet that ends on it; -1 none
    uint32_t headerBytes = 0;    // the header with its segment table
    uint64_t bytes = 0;          // header and body, as its segment table gives them
    int packetsEnding = 0;       // the packets that end on it
    bool lastContinues = false;  // its last packet goes on on the next page

    bool Continued() const { return flags & 1; }
    bool BeginsStream() const { return flags & 2; }
    bool EndsStream() const { return flags & 4; }
    uint64_t End() const { return at + bytes; }
};

// The page whose header starts at `p` (`n` bytes there, the header and its segment table among
// them); false when no page header starts there. `page.at` is left as it was.
bool ParseOggPage(const uint8_t* p, size_t n, OggPage& page);
// Calls `packet(bytes, size)` for each packet that ends on the page whose bytes (`page.bytes` of
// them) start at `p`, in the page's order, until it returns false. Where the page is continued,
// the first is the part on it of a packet begun on a page before; a packet that goes on on the
// next page is not among them.
template <class Packet>
void EachPacketEndingOn(const uint8_t* p, const OggPage& page, Packet&& packet) {
    const uint8_t* lacing = p + kOggHeaderBytes;
    const uint8_t* data = p + page.headerBytes;
    size_t from = 0, to = 0;
    for (size_t i = 0; i + kOggHeaderBytes < page.headerBytes; ++i) {
        to += lacing[i];
        if (lacing[i] == 255) continue;
        if (!packet(data + from, to - from)) return;
        from = to;
    }
}
// The check sum of the page whose bytes (`page.bytes` of them) start at `p`, its own check sum
// field taken as zeros: what a page rewritten there must store.
uint32_t OggChecksum(const uint8_t* p, const OggPage& page);
// The check sum of a page whose bytes (`page.bytes` of them) start at `p` holds.
bool OggChecksumHolds(const uint8_t* p, const OggPage& page);

// How an Ogg file (or a link of a chained one) ends.
enum class OggEnd {
    kClosed,   // its last whole page ends its stream (the end-of-stream mark)
    kStopped,  // a whole last page without that mark, nothing of a page after it (a stream
               // recorder stopped by its user, a tag after the audio): the stream ends there
    kCut,      // bytes of a page begun after the last whole one: the file ends inside a page
    kUnknown,  // no whole page
};

struct OggEnding {
    OggEnd how = OggEnd::kUnknown;
    OggPage last;  // the last whole page
    // The last page of the stream after it, whole but for its check sum (damaged): a page
    // header of the same stream, numbered next, marked as its last, within the bytes. The end
    // is then kClosed.
    bool damagedLast = false;
    OggPage damaged;
    // Where the stream's bytes end: after its last page, damaged or whole (0 when unknown).
    uint64_t dataEnd = 0;
};

// One link of a chained file (the whole file when it is not chained), as a list needs it.
struct OggLinkSpan {
    uint64_t start = 0;  // its first page
    // The first page of its stream of audio: of the streams that begin the link, the first
    // whose header packet is a codec's of ogg_codec_headers.h (a Skeleton stream's comes
    // before it), else the link's first.
    OggPage first;
    // The last page of that stream with a granule position (granule -1: none found);
    // `bytesAfter` of that stream's pages follow it without one (a recorder's last page).
    OggPage last;
    uint64_t bytesAfter = 0;
};

// Where the links of a chained file begin, from its whole pages met in order (see
// OggPageReader::LinkStarts): 0 for the first, then each page that begins a stream after a page
// that does not (the pages that begin the streams of one link, grouped, come first); after
// bytes that are no whole page, a page of a stream the link has not begun, or numbered no later
// than its stream's page before them, begins the next link with those bytes. A reader that
// meets the pages as it reads them finds the links as it goes.
class OggLinkWalk {
public:
    // From the start of the bytes; or from byte `from` within them, nothing known of the pages
    // before it (the links that begin from there on alone are told).
    OggLinkWalk() = default;
    explicit OggLinkWalk(uint64_t from) : end_(from), begins_(from == 0) {
        if (from > 0) starts_.clear();
    }
    // The walk goes on with `page`, whole, the next after those met (bytes between them are
    // damage).
    void Meet(const OggPage& page);
    // Where the pages met end.
    uint64_t End() const { return end_; }
    const std::vector<uint64_t>& Starts() const { return starts_; }

private:
    std::vector<uint64_t> starts_{0};
    // The streams of the link being walked, each with the number of its page met last.
    std::unordered_map<uint32_t, uint32_t> streams_;
    uint64_t end_ = 0;
    bool begins_ = true;  // the pages so far of the link begin its streams
};

class OggPageReader {
public:
    OggPageReader() = default;
    OggPageReader(OggReadAt read, uint64_t size);

    uint64_t Size() const { return size_; }
    // The bytes `size` from `offset` as a reader of their own.
    OggPageReader Part(uint64_t offset, uint64_t size) const;
    // Reads exactly `n` bytes at `at`.
    bool ReadExact(uint64_t at, void* to, size_t n) const;
    // The bytes of `page`, its header and its body, as its header gives them.
    bool PageBytes(const OggPage& page, std::vector<uint8_t>& bytes) const;

    // Each look for a page sets `page` only when it finds one: a caller may go on from the
    // page it had.
    //
    // The header of the page at `at` (its check sum not looked at); false when no page header
    // starts there.
    bool Head(uint64_t at, OggPage& page) const;
    // A whole page whose check sum holds starts at `at`.
    bool Whole(uint64_t at, OggPage* page = nullptr) const;
    // The first whole page that starts at or after `from` and before `to`.
    bool NextWhole(uint64_t from, uint64_t to, OggPage& page) const;
    // The last whole page that starts at or after `floor` and ends at or before `end`; the
    // search goes back as far as it must.
    bool LastWhole(uint64_t floor, uint64_t end, OggPage& page) const;
    // The last whole page before `page` that `wanted(page)` takes (a page of its stream, say),
    // looking back over at most kOggMostPagesBack pages in all.
    template <class Wanted>
    bool LastWholeBefore(const OggPage& page, Wanted&& wanted, OggPage& found) const {
        OggPage before = page;
        for (int k = 0; k < kOggMostPagesBack && LastWhole(0, before.at, before); ++k) {
            if (!wanted(before)) continue;
            found = before;
            return true;
        }
        return false;
    }

    // The file's first page: a whole page that begins a stream, within kOggFirstPageWithin of
    // the start (after a tag, say).
    bool FirstPage(OggPage& page) const;

    // The page whose header says it ends at `end`, its header within the largest page's size
    // before it (its check sum not looked at).
    bool PageEndingAt(uint64_t end, OggPage& page) const;

    // How the bytes end, from their last whole page and what follows it.
    OggEnding End() const;
    // How the stream `serial` ends: from its own last whole page (looking back over pages of
    // other streams) and what follows that; `dataEnd` is the bytes' as End gives it.
    OggEnding StreamEnd(uint32_t serial) const;
    // A page begins after `page` that is not whole: the bytes were cut inside it (or damaged).
    bool CutAfter(const OggPage& page) const;

    // What the packet that begins `page` (a stream's first page) says of its stream's granule
    // positions; false for no codec of ogg_codec_headers.h.
    bool CodecHead(const OggPage& page, OggCodecHead& head) const;

    // The pages of the stream `serial` before `offset`, which must be where a page starts,
    // walking the page headers from the start; -1 when the walk does not reach it page by page.
    int64_t StreamPagesBefore(uint64_t offset, uint32_t serial) const;
    // A whole page starts at `offset`, numbered next after the pages of its stream before it.
    bool StreamContinuesAt(uint64_t offset) const;

    // Where each link of a chained file begins, walking its whole pages from the start
    // (OggLinkWalk); bytes that are no whole page on the way (damage, a page cut off) are passed
    // over to the next whole page.
    std::vector<uint64_t> LinkStarts() const;
    // The links of a chained file found with a bounded number of page reads, for a list: the
    // file's first and last pages, and between them pages found by halving the bytes where
    // the pages show that a link ends (another serial number, or a stream numbered or timed
    // back, or fewer pages than its bytes need); the small stretch left is walked. Links of
    // one serial number whose pages show nothing of that are not told apart. Empty when the
    // file has no whole first page.
    std::vector<OggLinkSpan> LinksBisected() const;

    // The links that begin at `starts`, each with its stream of audio's last granule position
    // (`fileLast`, when given, is the file's last whole page).
    std::vector<OggLinkSpan> Spans(const std::vector<uint64_t>& starts,
                                   const OggPage* fileLast = nullptr) const;

private:
    // The first page of the link's stream of audio (OggLinkSpan::first) among the streams
    // that begin with `first`, the link's first page.
    OggPage AudioStreamFirst(const OggPage& first) const;
    // Page `b` may be of the link of page `a`, which comes before it, as far as their headers
    // show (`oneStream`: the link has one stream).
    static bool SameLink(const OggPage& a, const OggPage& b, bool oneStream);
    // Where the link after the one that begins with `start` begins, when a page of the file
    // shows that one does before `fileLast`, the file's last whole page.
    // The pages the searches for the links before it found (`seen`, in order) narrow the search
    // first; it adds those it finds.
    bool NextLinkAfter(const OggPage& start, const OggPage& fileLast, std::vector<OggPage>& seen,
                       uint64_t& next) const;
    struct LinkEndSearch;
    // The first page header at or after `from` that starts before `to`, its check sum not looked
    // at.
    bool NextHead(uint64_t from, uint64_t to, OggPage& page) const;
    // The first page that starts at or after `from` and before `to`, as the header after it shows;
    // where none is within a page's size, the first whole page.
    bool NextChained(uint64_t from, uint64_t to, OggPage& page) const;
    // Where the first link after the one of the page at `from` begins, walking page headers from
    // there up to the page at `hi`, as LinkStarts tells it.
    bool LinkStartAfter(uint64_t from, uint64_t hi, uint64_t& next) const;
    // The first page after those that begin the link's streams with `start` (the last of
    // those where no page follows), the streams' serial numbers in `serials`.
    OggPage PageAfterStreamsBegin(const OggPage& start, std::vector<uint32_t>& serials) const;
    // For a link of one stream whose last page `fileLast` shows nothing of a later link: a
    // few pages between `afterHeads` (its first page after its header pages) and that one.
    void LookBetween(const OggPage& afterHeads, const OggPage& fileLast, LinkEndSearch& search) const;

    OggReadAt read_;
    uint64_t size_ = 0;
    // Where the last walk from the start stopped, with the pages of each stream before it:
    // the walks of StreamPagesBefore go on from there.
    mutable uint64_t walkedTo_ = 0;
    mutable std::unordered_map<uint32_t, int64_t> walkedPages_;
};

// The pages of the `size` bytes at `data` (which must outlive the reader), as a file holds them.
OggPageReader OggPagesInMemory(const void* data, size_t size);
