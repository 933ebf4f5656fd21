#include "providers/ogg_page_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "providers/byte_order.h"

namespace {

// The check sum of Ogg pages: CRC-32 with the polynomial 0x04C11DB7, most significant bit
// first, from 0, nothing XORed at the end. A sum is a polynomial over GF(2) modulo that one.
constexpr uint32_t kPolynomial = 0x04C11DB7u;

constexpr std::array<uint32_t, 256> MakeByteTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ kPolynomial : c << 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kByteTable = MakeByteTable();

constexpr uint32_t SumByte(uint32_t sum, uint8_t byte) {
    return (sum << 8) ^ kByteTable[(sum >> 24) ^ byte];
}

// a times b modulo the polynomial.
constexpr uint32_t Multiply(uint32_t a, uint32_t b) {
    uint32_t r = 0;
    for (int i = 31; i >= 0; --i) {
        r = (r << 1) ^ (kPolynomial & (0u - (r >> 31)));
        r ^= a & (0u - ((b >> i) & 1));
    }
    return r;
}

// x to the power 8 j (`stride` 1) or 8 * 256 j (`stride` 256): what j bytes of zeros, or
// 256 j, do to a sum.
constexpr std::array<uint32_t, 256> MakeZeroTable(int stride) {
    uint32_t step = 1;
    for (int i = 0; i < stride; ++i) step = SumByte(step, 0);
    std::array<uint32_t, 256> table{};
    table[0] = 1;
    for (size_t j = 1; j < 256; ++j) table[j] = Multiply(table[j - 1], step);
    return table;
}
constexpr std::array<uint32_t, 256> kZeros = MakeZeroTable(1);
constexpr std::array<uint32_t, 256> kZeros256 = MakeZeroTable(256);

// The sum of bytes whose sum is `sum`, followed by `n` (< 65536) more bytes, all zero.
uint32_t Shift(uint32_t sum, size_t n) {
    return Multiply(sum, Multiply(kZeros[n & 255], kZeros256[n >> 8]));
}

// Where a page's header holds its check sum (four bytes), and its count of segments.
constexpr size_t kChecksumAt = 22, kChecksumEnd = kChecksumAt + 4, kSegmentsAt = 26;
// What the bytes of a page's header up to the end of its check sum do to a sum before them.
constexpr uint32_t kZerosToChecksumEnd = kZeros[kChecksumEnd];

// The running sums of the bytes of a window of the file: sums[i] sums its first i bytes from
// some point before it (the sum of bytes i to j comes from sums i and j whatever that point
// is), so that a candidate page's check sum costs the same whatever its size.
struct Window {
    uint64_t base = 0;  // where data[0] lies in the file
    std::vector<uint8_t> data;
    std::vector<uint32_t> sums{0};

    void SumFrom(size_t from) {
        sums.resize(data.size() + 1);
        for (size_t i = from; i < data.size(); ++i) sums[i + 1] = SumByte(sums[i], data[i]);
    }
    // The page whose header is at data[i], whole within the window with its check sum
    // holding; `page` is left as it was unless it is.
    bool WholeAt(size_t i, OggPage& page) const {
        OggPage found;
        if (data[i] != 'O' || !ParseOggPage(&data[i], data.size() - i, found) ||
            found.bytes > data.size() - i)
            return false;
        const auto n = static_cast<size_t>(found.bytes);
        uint32_t field = 0;  // the stored sum's bytes, which count as zeros
        for (size_t k = kChecksumAt; k < kChecksumEnd; ++k) field = SumByte(field, data[i + k]);
        const uint32_t sum =
            sums[i + n] ^ Shift(Multiply(sums[i], kZerosToChecksumEnd) ^ field, n - kChecksumEnd);
        if (sum != Get32(&data[i + kChecksumAt])) return false;
        found.at = base + i;
        page = found;
        return true;
    }
    // Reads on from the window's end so that it holds `need` bytes (fewer at the end of
    // `reader`'s bytes): those a page whose size is known needs (`page`; half as many again
    // as were read, when more), else in pieces that grow with what was read.
    bool Grow(const OggPageReader& reader, size_t need, bool page);
    // Lets go of the bytes before data[i], which no candidate needs any more.
    void DropBefore(size_t i) {
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(i));
        sums.erase(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(i));
        base += i;
    }
};

// What a search forward reads at first: a page's header with its segment table (then a
// page's body as its header gives it); a search back: about a page (it meets the last page's
// header last). Either reads at most this much more at a time.
constexpr size_t kFirstRead = kOggMostHeaderBytes;
constexpr size_t kFirstReadBack = 4096;
// What a look at one page's header reads at first: the header with 64 segments.
constexpr size_t kHeadFirstRead = kOggHeaderBytes + 64;
constexpr size_t kMostRead = size_t{1} << 20;
// A stretch in which the halving search for a link's end stops and walks the pages.
constexpr uint64_t kWalkBytes = 64 * 1024;
// Links a list looks for, and streams a link may begin together (a multiplexed file's).
constexpr size_t kMostLinks = 4096;
constexpr size_t kMostStreams = 64;

bool Window::Grow(const OggPageReader& reader, size_t need, bool page) {
    const uint64_t left = reader.Size() - base;
    if (need > left) need = static_cast<size_t>(left);
    if (need <= data.size()) return true;
    const size_t have = data.size();
    size_t want = page ? std::max(need, have + have / 2)
                       : std::max(need, have + std::min(std::max(kFirstRead, have), kMostRead));
    want = static_cast<size_t>(std::min<uint64_t>(want, left));
    data.resize(want);
    if (!reader.ReadExact(base + have, data.data() + have, want - have)) {
        data.resize(have);
        return false;
    }
    SumFrom(have);
    return true;
}

}  // namespace

bool ParseOggPage(const uint8_t* p, size_t n, OggPage& page) {
    if (n < kOggHeaderBytes || std::memcmp(p, "OggS", 4) != 0 || p[4] != 0 ||
        n < kOggHeaderBytes + p[kSegmentsAt])
        return false;
    page.flags = p[5];
    page.granule = static_cast<int64_t>(Get64(p + 6));
    page.serial = Get32(p + 14);
    page.sequence = Get32(p + 18);
    const uint8_t segments = p[kSegmentsAt];
    const uint8_t* lacing = p + kOggHeaderBytes;
    page.headerBytes = kOggHeaderBytes + segments;
    page.bytes = page.headerBytes;
    page.packetsEnding = 0;
    for (size_t i = 0; i < segments; ++i) {
        page.bytes += lacing[i];
        page.packetsEnding += lacing[i] < 255;
    }
    page.lastContinues = segments > 0 && lacing[segments - 1] == 255;
    return true;
}

uint32_t OggChecksum(const uint8_t* p, const OggPage& page) {
    uint32_t sum = 0;
    for (size_t i = 0; i < page.bytes; ++i)
        sum = SumByte(sum, i >= kChecksumAt && i < kChecksumEnd ? 0 : p[i]);
    return sum;
}

bool OggChecksumHolds(const uint8_t* p, const OggPage& page) {
    return OggChecksum(p, page) == Get32(p + kChecksumAt);
}

OggPageReader::OggPageReader(OggReadAt read, uint64_t size) : read_(std::move(read)), size_(size) {}

OggPageReader OggPageReader::Part(uint64_t offset, uint64_t size) const {
    offset = std::min(offset, size_);
    size = std::min(size, size_ - offset);
    return OggPageReader(
        [read = read_, offset, size](uint64_t at, void* to, size_t n) -> int64_t {
            if (at > size) return -1;
            return read(offset + at, to, static_cast<size_t>(std::min<uint64_t>(n, size - at)));
        },
        size);
}

bool OggPageReader::ReadExact(uint64_t at, void* to, size_t n) const {
    return at <= size_ && n <= size_ - at && read_(at, to, n) == static_cast<int64_t>(n);
}

bool OggPageReader::PageBytes(const OggPage& page, std::vector<uint8_t>& bytes) const {
    if (page.bytes > kOggMostPageBytes) return false;
    bytes.resize(static_cast<size_t>(page.bytes));
    return ReadExact(page.at, bytes.data(), bytes.size());
}

bool OggPageReader::Head(uint64_t at, OggPage& page) const {
    if (at >= size_) return false;
    // A header with as many segments as most pages have first, the rest of a longer one after it:
    // walks over page headers read little more than the headers.
    uint8_t header[kOggMostHeaderBytes];
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kHeadFirstRead, size_ - at));
    if (!ReadExact(at, header, n) || n < kOggHeaderBytes || std::memcmp(header, "OggS", 4) != 0) return false;
    const size_t whole = kOggHeaderBytes + header[kSegmentsAt];
    if (whole > n && !ReadExact(at + n, header + n, whole - n)) return false;
    if (!ParseOggPage(header, std::max(n, whole), page)) return false;
    page.at = at;
    return true;
}

bool OggPageReader::Whole(uint64_t at, OggPage* page) const {
    OggPage head;
    std::vector<uint8_t> bytes;
    if (!Head(at, head) || !PageBytes(head, bytes) || !OggChecksumHolds(bytes.data(), head)) return false;
    if (page) *page = head;
    return true;
}

bool OggPageReader::NextWhole(uint64_t from, uint64_t to, OggPage& page) const {
    to = std::min(to, size_);
    if (from >= to) return false;
    // The window grows as candidates need their bytes, and lets go of what lies behind them.
    Window w;
    w.base = from;
    for (size_t i = 0; w.base + i < to; ++i) {
        if (i >= kMostRead) {
            w.DropBefore(i);
            i = 0;
        }
        if (!w.Grow(*this, i + 4, false) || w.data.size() < i + 4) return false;
        const auto* found = static_cast<const uint8_t*>(std::memchr(&w.data[i], 'O', w.data.size() - i));
        if (!found) {
            i = w.data.size() - 1;
            continue;
        }
        i = static_cast<size_t>(found - w.data.data());
        if (w.base + i >= to || !w.Grow(*this, i + kOggMostHeaderBytes, false)) return false;
        OggPage head;
        if (!ParseOggPage(&w.data[i], w.data.size() - i, head)) continue;
        if (!w.Grow(*this, i + static_cast<size_t>(head.bytes), true)) return false;
        if (w.WholeAt(i, page)) return true;
    }
    return false;
}

bool OggPageReader::LastWhole(uint64_t floor, uint64_t end, OggPage& page) const {
    end = std::min(end, size_);
    // Windows from the end back, each of the pages that start in it, with the bytes after
    // it that such a page may need, which the window before had read.
    Window w;
    w.base = end;
    size_t step = kFirstReadBack;
    while (w.base > floor) {
        const uint64_t from = w.base - std::min<uint64_t>(step, w.base - floor);
        const auto starts = static_cast<size_t>(w.base - from);
        const size_t kept = std::min(w.data.size(), kOggMostPageBytes);
        std::vector<uint8_t> data(starts + kept);
        if (!ReadExact(from, data.data(), starts)) return false;
        std::copy_n(w.data.begin(), kept, data.begin() + static_cast<std::ptrdiff_t>(starts));
        w.data = std::move(data);
        w.base = from;
        w.sums.assign(1, 0);
        w.SumFrom(0);
        for (size_t i = starts; i-- > 0;)
            if (w.WholeAt(i, page)) return true;
        step = std::min(step * 2, kMostRead);
    }
    return false;
}

OggEnding OggPageReader::End() const {
    OggEnding e;
    if (!LastWhole(0, size_, e.last)) return e;
    e.dataEnd = e.last.End();
    e.how = OggEnd::kClosed;
    if (e.last.EndsStream()) return e;
    // The stream's last page whole but for its check sum.
    OggPage next;
    if (Head(e.last.End(), next) && next.serial == e.last.serial && next.sequence == e.last.sequence + 1 &&
        next.EndsStream() && next.bytes <= size_ - next.at) {
        e.damagedLast = true;
        e.damaged = next;
        e.dataEnd = next.End();
        return e;
    }
    e.how = CutAfter(e.last) ? OggEnd::kCut : OggEnd::kStopped;
    return e;
}

OggEnding OggPageReader::StreamEnd(uint32_t serial) const {
    OggEnding e = End();
    if (e.how == OggEnd::kUnknown || e.last.serial == serial) return e;
    // The stream's own last whole page, before pages of other streams.
    const auto ofStream = [serial](const OggPage& page) { return page.serial == serial; };
    OggPage last;
    if (!LastWholeBefore(e.last, ofStream, last)) return e;
    e.last = last;
    e.damagedLast = false;
    e.how = last.EndsStream() ? OggEnd::kClosed : CutAfter(last) ? OggEnd::kCut : OggEnd::kStopped;
    return e;
}

bool OggPageReader::CutAfter(const OggPage& page) const {
    // A page begun after it (its capture pattern, cut off by the end or not) that is not whole.
    uint8_t after[4];
    const auto n =
        static_cast<size_t>(std::min<uint64_t>(sizeof(after), size_ - std::min(size_, page.End())));
    return n > 0 && ReadExact(page.End(), after, n) && std::memcmp(after, "OggS", n) == 0 &&
           !Whole(page.End());
}

bool OggPageReader::FirstPage(OggPage& page) const {
    OggPage first;
    if (!NextWhole(0, kOggFirstPageWithin, first) || !first.BeginsStream()) return false;
    page = first;
    return true;
}

bool OggPageReader::PageEndingAt(uint64_t end, OggPage& page) const {
    end = std::min(end, size_);
    const uint64_t from = end - std::min<uint64_t>(end, kOggMostPageBytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(end - from));
    if (!ReadExact(from, bytes.data(), bytes.size())) return false;
    for (size_t i = bytes.size(); i-- > 0;) {
        OggPage found;
        if (bytes[i] != 'O' || !ParseOggPage(&bytes[i], bytes.size() - i, found)) continue;
        found.at = from + i;
        if (found.End() != end) continue;
        page = found;
        return true;
    }
    return false;
}

int64_t OggPageReader::StreamPagesBefore(uint64_t offset, uint32_t serial) const {
    // Walks go on from where the last one stopped, when that lies before the page.
    if (walkedTo_ > offset) {
        walkedTo_ = 0;
        walkedPages_.clear();
    }
    uint64_t& at = walkedTo_;
    for (OggPage page; at < offset; at = page.End()) {
        if (!Head(at, page) || page.at + kOggHeaderBytes > offset) return -1;
        ++walkedPages_[page.serial];
    }
    if (at != offset) return -1;
    const auto stream = walkedPages_.find(serial);
    return stream == walkedPages_.end() ? 0 : stream->second;
}

bool OggPageReader::StreamContinuesAt(uint64_t offset) const {
    OggPage page;
    return Whole(offset, &page) && StreamPagesBefore(offset, page.serial) == int64_t{page.sequence};
}

void OggLinkWalk::Meet(const OggPage& page) {
    // Bytes before the page that are no whole page are damage.
    const bool damaged = page.at > end_;
    const auto stream = streams_.find(page.serial);
    const bool first = !begins_ && page.BeginsStream();
    // After damage, a page of a stream the link has not begun, or one numbered no later than
    // its stream's page before: the next link began in the damaged bytes.
    const bool firstDamaged = !first && damaged && !streams_.empty() &&
                              (stream == streams_.end() || page.sequence <= stream->second);
    if (first || firstDamaged) {
        starts_.push_back(first ? page.at : end_);
        streams_.clear();
    }
    streams_[page.serial] = page.sequence;
    begins_ = page.BeginsStream();
    end_ = page.End();
}

std::vector<uint64_t> OggPageReader::LinkStarts() const {
    OggLinkWalk walk;
    OggPage page;
    for (uint64_t at = 0; at < size_ && NextWhole(at, size_, page); at = page.End()) walk.Meet(page);
    return walk.Starts();
}

bool OggPageReader::SameLink(const OggPage& a, const OggPage& b, bool oneStream) {
    if (b.at == a.at) return true;
    if (b.BeginsStream()) return false;
    if (b.serial != a.serial) return !oneStream;
    if (b.sequence <= a.sequence || (a.granule >= 0 && b.granule >= 0 && b.granule < a.granule)) return false;
    if (!oneStream) return true;
    // One stream's pages alone lie between them: as many as their numbers say, each of a
    // header at least and of the largest page at most.
    const uint64_t between = b.at - std::min(a.End(), b.at);
    const uint64_t pages = b.sequence - a.sequence - 1;
    return between <= pages * kOggMostPageBytes && between >= pages * kOggHeaderBytes;
}

// What a search for where a link ends knows: the serial numbers of the streams the link
// begins, a page of the link (`lo`), where the bytes after the link's pages found so far begin
// (`from`), where a page of a later link lies (`hi`; 0 while none is known), and the largest
// page of the link's audio seen.
//
// In a link of one stream, a page of its stream numbered and timed on from `lo` may yet be of a
// later link of the same serial number (`cat a.ogg b.ogg a.ogg`): where more bytes lie between
// the two than their pages' numbers leave room for, at the sizes of the link's pages, the page
// is doubted. The search then narrows on it as on a later link's, and where no link begins
// before it, goes on from it with what was sure (`sure`: the first page of a later link found
// for certain, 0 none).
struct OggPageReader::LinkEndSearch {
    std::vector<uint32_t> serials;
    OggPage lo;
    uint64_t from = 0, hi = 0, sure = 0;
    uint64_t pageBytes = 0;
    bool doubting = false;  // `hi` is the doubted page's, `doubted`
    OggPage doubted;

    bool OneStream() const { return serials.size() == 1; }
    // Goes on from `page`, a page of the link.
    void From(const OggPage& page) {
        lo = page;
        from = page.End();
    }
    // The bytes between `lo` and `page`, of its stream and numbered on, are more than its pages
    // between hold at half as much again as the link's largest.
    bool Farther(const OggPage& page) const {
        const uint64_t between = page.at - std::min(lo.End(), page.at);
        const uint64_t pages = page.sequence - lo.sequence - 1;
        return pageBytes > 0 && 2 * between > 3 * pages * pageBytes;
    }
    // Narrows the search by a page found between `from` and `hi`.
    void Look(const OggPage& page) {
        const bool inLink = std::find(serials.begin(), serials.end(), page.serial) != serials.end() &&
                            SameLink(lo, page, OneStream());
        if (!inLink) {
            hi = page.at;
            sure = sure == 0 ? page.at : std::min(sure, page.at);
            doubting = false;
            return;
        }
        if (OneStream() && page.serial == lo.serial && Farther(page)) {
            hi = page.at;
            doubted = page;
            doubting = true;
            return;
        }
        from = std::max(from, page.End());
        if (page.serial == lo.serial) lo = page;
        pageBytes = std::max(pageBytes, page.bytes);
    }
    // No link begins before the doubted page: it is of the link, whose pages are as large as that.
    bool Undoubt() {
        if (!doubting) return false;
        const uint64_t pages = doubted.sequence - lo.sequence - 1;
        if (pages > 0) pageBytes = std::max(pageBytes, (doubted.at - std::min(lo.End(), doubted.at)) / pages);
        From(doubted);
        pageBytes = std::max(pageBytes, doubted.bytes);
        hi = sure;
        doubting = false;
        return hi > from;
    }
};

bool OggPageReader::NextLinkAfter(const OggPage& start, const OggPage& fileLast, std::vector<OggPage>& seen,
                                  uint64_t& next) const {
    LinkEndSearch search;
    const OggPage afterHeads = PageAfterStreamsBegin(start, search.serials);
    search.From(afterHeads);
    OggPage firstAudio;
    if (Head(afterHeads.End(), firstAudio) && firstAudio.serial == afterHeads.serial)
        search.pageBytes =
            std::max(firstAudio.bytes, fileLast.serial == afterHeads.serial ? fileLast.bytes : 0);
    search.Look(fileLast);
    if (search.hi == 0 && search.OneStream() && fileLast.sequence > afterHeads.sequence + 1)
        LookBetween(afterHeads, fileLast, search);
    if (search.hi == 0) return false;
    // The pages the searches for the links before found narrow this one first.
    for (auto page = std::upper_bound(seen.begin(), seen.end(), search.from,
                                      [](uint64_t at, const OggPage&p) { return at < p.at; });
         page != seen.end() && page->at < search.hi; ++page)
        search.Look(*page);
    do {
        // Halved down to a stretch that is walked.
        while (search.hi > search.from + kWalkBytes) {
            const uint64_t mid = search.from + (search.hi - search.from) / 2;
            OggPage page;
            if (!NextChained(mid, search.hi, page)) {
                search.hi = mid;
                continue;
            }
            search.Look(page);
            const auto place = std::lower_bound(seen.begin(), seen.end(), page.at,
                                                [](const OggPage& p, uint64_t at) { return p.at < at; });
            if (place == seen.end() || place->at != page.at) seen.insert(place, page);
        }
        if (LinkStartAfter(search.lo.at, search.hi, next)) return true;
    } while (search.Undoubt());
    return false;
}

bool OggPageReader::NextChained(uint64_t from, uint64_t to, OggPage& page) const {
    // A page header followed by another where it says it ends (or by the end of the bytes) is a
    // page: bytes of audio that look like two page headers in a row do not happen. Where none is
    // within a page's size (damage, bytes that look like page headers everywhere), the search for
    // a whole page takes over, at its bounded cost.
    OggPage found, after;
    for (uint64_t at = from; at < to && NextHead(at, to, found) && found.at - from <= kOggMostPageBytes;
         at = found.at + 1) {
        if (found.End() == size_ || Head(found.End(), after)) {
            page = found;
            return true;
        }
    }
    return NextWhole(from, to, page);
}

bool OggPageReader::NextHead(uint64_t from, uint64_t to, OggPage& page) const {
    // Read in pieces that grow: a page header is mostly found within a page's bytes.
    to = std::min(to, size_);
    std::vector<uint8_t> buffer;
    for (uint64_t at = from, piece = 1024; at < to; piece = std::min<uint64_t>(2 * piece, kFirstReadBack)) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(piece, size_ - at));
        buffer.resize(n);
        if (n < 4 || !ReadExact(at, buffer.data(), n)) return false;
        for (size_t i = 0; i + 4 <= n && at + i < to; ++i) {
            const auto* found = static_cast<const uint8_t*>(std::memchr(&buffer[i], 'O', n - 3 - i));
            if (!found) break;
            i = static_cast<size_t>(found - buffer.data());
            if (at + i >= to || std::memcmp(found, "OggS", 4) != 0) continue;
            // The header from the bytes in hand where they hold it.
            if (n - i >= kOggMostHeaderBytes ? ParseOggPage(found, n - i, page) : Head(at + i, page)) {
                page.at = at + i;
                return true;
            }
        }
        at += n - 3;
    }
    return false;
}

bool OggPageReader::LinkStartAfter(uint64_t from, uint64_t hi, uint64_t& next) const {
    // The pages from `from` on by their headers, one after the other, as LinkStarts walks them: a
    // page is taken where the next header follows it (or its check sum holds); where none does,
    // the bytes up to the next whole page are damage (a page cut short, say).
    std::unordered_map<uint32_t, uint32_t> streams;
    bool begins = false;  // the page before began its stream
    OggPage page, after;
    bool headed = Head(from, after);  // `after` is the header at `at`
    for (uint64_t at = from; at <= hi; at = page.End()) {
        bool followed = false;
        if (headed && after.at == at && after.End() <= size_) {
            page = after;
            headed = page.End() < size_ && Head(page.End(), after);
            followed = headed || page.End() == size_ || Whole(at);
        }
        const bool damaged = !followed;
        if (damaged) {
            if (!NextWhole(at, size_, page)) return false;
            headed = Head(page.End(), after);
        }
        const auto stream = streams.find(page.serial);
        const bool first = at != from && !begins && page.BeginsStream();
        const bool firstDamaged = !first && damaged && page.at > at && !streams.empty() &&
                                  (stream == streams.end() || page.sequence <= stream->second);
        if (first || firstDamaged) {
            next = first ? page.at : at;
            return true;
        }
        streams[page.serial] = page.sequence;
        begins = page.BeginsStream();
    }
    return false;
}

OggPage OggPageReader::PageAfterStreamsBegin(const OggPage& start, std::vector<uint32_t>& serials) const {
    serials.assign(1, start.serial);
    OggPage last = start;
    for (OggPage page; serials.size() < kMostStreams && Head(last.End(), page);) {
        last = page;
        if (!page.BeginsStream()) break;
        serials.push_back(page.serial);
    }
    return last;
}

void OggPageReader::LookBetween(const OggPage& afterHeads, const OggPage& fileLast,
                                LinkEndSearch& search) const {
    // Pages larger on average than the ones at both ends may hide links of one serial number
    // (the same file twice): a few pages between them are looked at.
    const uint64_t from = afterHeads.End();
    OggPage firstAudio;
    const uint64_t pageBytes = std::max(fileLast.bytes, Head(from, firstAudio) ? firstAudio.bytes : 0);
    const uint64_t average = (fileLast.at - from) / (fileLast.sequence - afterHeads.sequence - 1);
    OggPage probe;
    search.From(afterHeads);
    for (int k = 1; k <= 3 && search.hi == 0 && 2 * average > 3 * pageBytes; ++k)
        if (NextWhole(from + (fileLast.at - from) * k / 4, fileLast.at, probe)) search.Look(probe);
    if (search.hi == 0) search.Look(fileLast);
}

std::vector<OggLinkSpan> OggPageReader::LinksBisected() const {
    OggPage start, fileLast;
    if (!FirstPage(start) || !LastWhole(start.at, size_, fileLast)) return {};
    std::vector<uint64_t> starts{start.at};
    std::vector<OggPage> seen;  // the pages the halving found, in order
    for (uint64_t next = 0; starts.size() < kMostLinks && NextLinkAfter(start, fileLast, seen, next) &&
                            NextWhole(next, size_, start) && start.BeginsStream();)
        starts.push_back(start.at);
    return Spans(starts, &fileLast);
}

bool OggPageReader::CodecHead(const OggPage& page, OggCodecHead& head) const {
    uint8_t packet[kOggCodecHeadBytes];
    const uint64_t body = page.at + page.headerBytes;
    const auto n = static_cast<size_t>(std::min<uint64_t>(sizeof(packet), page.End() - body));
    return ReadExact(body, packet, n) && ParseOggCodecHead(packet, n, head);
}

OggPage OggPageReader::AudioStreamFirst(const OggPage& first) const {
    OggPage page = first;
    for (size_t k = 0; k < kMostStreams && page.BeginsStream(); ++k) {
        if (OggCodecHead head; CodecHead(page, head)) return page;
        if (!Head(page.End(), page)) break;
    }
    return first;
}

std::vector<OggLinkSpan> OggPageReader::Spans(const std::vector<uint64_t>& starts,
                                              const OggPage* fileLast) const {
    std::vector<OggLinkSpan> links;
    for (size_t i = 0; i < starts.size(); ++i) {
        OggLinkSpan link;
        link.start = starts[i];
        if (!Head(link.start, link.first) && !NextWhole(link.start, size_, link.first)) continue;
        link.first = AudioStreamFirst(link.first);
        // Its stream's last granule position, looking back from the link's end.
        uint64_t end = i + 1 < starts.size() ? starts[i + 1] : size_;
        OggPage page;
        for (int k = 0; k < kOggMostPagesBack; ++k, end = page.at) {
            if (k == 0 && end == size_ && fileLast)
                page = *fileLast;
            else if (!LastWhole(link.start, end, page))
                break;
            if (page.serial != link.first.serial) continue;
            if (page.granule >= 0) {
                link.last = page;
                break;
            }
            link.bytesAfter += page.bytes;
        }
        links.push_back(link);
    }
    return links;
}

OggPageReader OggPagesInMemory(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return OggPageReader(
        [bytes, size](uint64_t at, void* to, size_t n) -> int64_t {
            if (at > size) return -1;
            n = std::min<size_t>(n, size - static_cast<size_t>(at));
            std::memcpy(to, bytes + at, n);
            return static_cast<int64_t>(n);
        },
        size);
}
