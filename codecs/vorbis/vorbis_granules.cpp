#include "codecs/vorbis/vorbis_granules.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "providers/byte_order.h"

// libogg's and libvorbis's states for reading a stream's packets, released together.
struct VorbisGranules::PacketReader {
    explicit PacketReader(uint32_t serial) {
        ogg_stream_init(&stream, static_cast<int>(serial));
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~PacketReader() {
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        ogg_stream_clear(&stream);
    }
    PacketReader(const PacketReader&) = delete;
    PacketReader& operator=(const PacketReader&) = delete;

    ogg_stream_state stream{};
    vorbis_info info{};
    vorbis_comment comment{};
};

namespace {

// The bytes of the stream's end read at first, and at the most, for its last pages.
constexpr uint64_t kTailBytes = 64 * 1024;
constexpr uint64_t kMostTailBytes = 1024 * 1024;

// The whole page at `at` (its bytes read once), or else the next whole one after it.
bool ReadPage(const OggPageReader& pages, uint64_t at, OggPage& page, std::vector<uint8_t>& bytes) {
    const auto read = [&] {
        bytes.resize(page.bytes);
        return pages.ReadExact(page.at, bytes.data(), bytes.size());
    };
    if (pages.Head(at, page) && page.bytes <= pages.Size() - at && read() &&
        OggChecksumHolds(bytes.data(), page))
        return true;
    return pages.NextWhole(at + 1, pages.Size(), page) && read();
}

// An ogg_stream_state of its own, for counting a stretch of a stream's pages.
struct Stream {
    explicit Stream(uint32_t serial) { ogg_stream_init(&state, static_cast<int>(serial)); }
    ~Stream() { ogg_stream_clear(&state); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ogg_stream_state state{};
};

}  // namespace

VorbisGranules::VorbisGranules() = default;
VorbisGranules::~VorbisGranules() = default;

bool VorbisGranules::ImpossiblePosition(const PositionedPage& positioned) {
    return positioned.granule > kOggMostGranule || positioned.granule < -kOggMostGranule;
}

bool VorbisGranules::Agrees(const PositionedPage& positioned, int64_t offset) {
    if (ImpossiblePosition(positioned)) return false;
    const int64_t own = positioned.granule - positioned.counted;
    // The last page may trim its last packet, no more.
    return own == offset || (positioned.ends && own < offset && own >= offset - positioned.last);
}

int64_t VorbisGranules::Offset(const std::vector<PositionedPage>& pages, bool fromStart) {
    // The offset most pages agree with, counted once per page (each one's position may be
    // anything); from the stream's start 0 wins a tie (a short stream whose one page of audio
    // jumped, its last page agreeing with its start).
    std::map<int64_t, int> votes;
    if (fromStart) votes[0] = 0;
    const PositionedPage* last = nullptr;
    for (const PositionedPage& positioned : pages) {
        if (positioned.headers || ImpossiblePosition(positioned)) continue;
        if (positioned.ends)
            last = &positioned;
        else
            ++votes[positioned.granule - positioned.counted];
    }
    if (last) {
        // The last page agrees with every offset its position trims the last packet from. Alone,
        // a position beyond its audio is a stream that starts later (ffmpeg's segments), one short
        // of it the end trimmed.
        const int64_t own = last->granule - last->counted;
        const bool alone = votes.empty() || (votes.size() == 1 && votes.begin()->second == 0);
        if (alone && (votes.empty() || own > 0)) votes[own] = 0;
        for (auto v = votes.lower_bound(own); v != votes.end() && v->first <= own + last->last; ++v)
            ++v->second;
    }
    int64_t best = 0;
    int most = -1;
    for (const auto& [offset, count] : votes)
        if (count > most || (count == most && offset == 0 && fromStart)) {
            best = offset;
            most = count;
        }
    return best;
}

void VorbisGranules::MakeField(const PositionedPage& positioned, int64_t granule) {
    OggPage page;
    std::vector<uint8_t> bytes;
    if (!pages_.Head(positioned.at, page) || page.bytes > pages_.Size() - page.at) return;
    bytes.resize(page.bytes);
    if (!pages_.ReadExact(page.at, bytes.data(), bytes.size())) return;
    Put64(bytes.data() + 6, static_cast<uint64_t>(granule));
    Put32(bytes.data() + 22, OggChecksum(bytes.data(), page));
    Field field;
    field.at = page.at;
    field.end = page.End();
    std::memcpy(field.bytes.data(), bytes.data() + 6, 8);
    std::memcpy(field.bytes.data() + 8, bytes.data() + 22, 4);
    // Mostly after the others: the pages are looked at in order.
    auto place = std::lower_bound(fields_.begin(), fields_.end(), field.at,
                                  [](const Field& f, uint64_t at) { return f.at < at; });
    if (place != fields_.end() && place->at == field.at)
        *place = field;
    else
        fields_.insert(place, field);
}

int64_t VorbisGranules::Position(int64_t a, int64_t b, int64_t c) {
    const __int128 sum = static_cast<__int128>(a) + b + c;
    return static_cast<int64_t>(std::clamp<__int128>(sum, INT64_MIN, INT64_MAX));
}

bool VorbisGranules::Slip(const PositionedPage& positioned, int64_t offset) const {
    if (positioned.headers || ImpossiblePosition(positioned) || !reader_) return false;
    const int64_t off = positioned.granule - positioned.counted - offset;
    return off != 0 && std::abs(off) < vorbis_info_blocksize(&reader_->info, 0) / 2;
}

void VorbisGranules::Judge(const Count& count, const PositionedPage& positioned) {
    if (positioned.headers ? positioned.granule != 0 : !Agrees(positioned, count.offset)) {
        // A header page that states none, and a position off by less than the shortest packet
        // holds (no packet lost or jumped: a cutter's slip in its count), are put right unsaid:
        // oggdec reads them as if they were right.
        const bool unsaid =
            (positioned.headers && positioned.granule == -1) || Slip(positioned, count.offset);
        if (!unsaid && told_ < kMostContradictions) {
            contradictions_.push_back(
                {positioned.at, Position(positioned.counted - positioned.own, count.offset, lead_)});
            ++told_;
        }
        MakeField(positioned, positioned.headers ? 0 : Position(positioned.counted, count.offset, lead_));
        return;
    }
    // A position that agrees is no wild one: moved by the lead, it stays a position.
    if (!positioned.headers && lead_ != 0) MakeField(positioned, positioned.granule + lead_);
}

bool VorbisGranules::TrimmedStart(const Count& count) {
    // libvorbis trims the lead at the first packet that carries a position, no more than that
    // packet holds (what came before it has gone out): the lead is trimmed whole only where that
    // packet is the stream's first with samples, and holds the lead.
    const auto first = std::find_if(count.unsettled.begin(), count.unsettled.end(),
                                    [](const PositionedPage& p) { return !p.headers; });
    return first != count.unsettled.end() && Agrees(*first, count.offset) && first->counted == first->last &&
           -count.offset <= first->last;
}

void VorbisGranules::SettleAndJudge(Count& count) {
    if (!count.settled) {
        count.offset = Offset(count.unsettled, count.fromStart);
        // A cut stream's pages state fewer samples than its packets hold from the start: its
        // lead is kept, every position counted on from there; but where the first page's lead
        // lies within its one packet of audio (a splitter's cut, oggsplt's), libvorbis trims it
        // whole as the first position asks, and the stream starts there.
        if (count.fromStart && count.offset < 0 && count.offset >= -kOggMostGranule && !TrimmedStart(count))
            lead_ = -count.offset;
        count.settled = true;
    }
    for (const PositionedPage& positioned : count.unsettled) Judge(count, positioned);
    count.unsettled.clear();
}

void VorbisGranules::Add(Count& count, const PositionedPage& positioned) {
    count.unsettled.push_back(positioned);
    // The newest page waits for the next one (it may be the last, whose position may trim), and
    // before the offset is settled, most of a few pages settle it.
    if (!count.settled && count.unsettled.size() <= kSettlingPages) return;
    const PositionedPage newest = count.unsettled.back();
    count.unsettled.pop_back();
    SettleAndJudge(count);
    count.unsettled.push_back(newest);
}

void VorbisGranules::CountIn(Count& count, const Taken& taken) {
    if (taken.hole) {
        Finish(count, false);
        count.Restart();
    }
    if (taken.stated) Add(count, taken.positioned);
}

void VorbisGranules::Finish(Count& count, bool ends) {
    if (ends && !count.unsettled.empty()) count.unsettled.back().ends = true;
    SettleAndJudge(count);
}

VorbisGranules::Taken VorbisGranules::Take(ogg_stream_state& stream, Count& count, const OggPage& page,
                                           std::vector<uint8_t>& bytes) {
    Taken taken;
    ogg_page raw{bytes.data(), static_cast<long>(page.headerBytes), bytes.data() + page.headerBytes,
                 static_cast<long>(page.bytes - page.headerBytes)};
    if (ogg_stream_pagein(&stream, &raw) != 0) return taken;
    PositionedPage& positioned = taken.positioned;
    positioned.at = page.at;
    positioned.granule = page.granule;
    bool ended = false, audio = false;
    for (ogg_packet packet; const int got = ogg_stream_packetout(&stream, &packet);) {
        if (got < 0) {
            taken.hole = headers_ == 3;
            continue;
        }
        ended = true;
        if (headers_ < 3) {
            if (vorbis_synthesis_headerin(&reader_->info, &reader_->comment, &packet) != 0) {
                taken.vorbis = false;
                return taken;
            }
            ++headers_;
            continue;
        }
        const long block = vorbis_packet_blocksize(&reader_->info, &packet);
        // libvorbis passes over a packet that is no audio.
        if (block <= 0) continue;
        audio = true;
        positioned.last = count.previousBlock > 0 ? (count.previousBlock + block) / 4 : 0;
        count.previousBlock = block;
        count.counted += positioned.last;
        positioned.own += positioned.last;
    }
    // A page of headers that ends one states its position, which must be 0, -1 or not.
    taken.stated = ended && (page.granule != -1 || !audio);
    positioned.counted = count.counted;
    positioned.headers = !audio;
    // A page that ends its stream may trim its last packet, wherever it lies.
    positioned.ends = page.EndsStream();
    return taken;
}

void VorbisGranules::Count::Restart() {
    // After a hole the positions go on from what the hole took: the offset is found anew.
    settled = false;
    fromStart = false;
}

bool VorbisGranules::Step() {
    if (!reader_) return false;
    OggPage page;
    if (frontier_ >= end_ || !ReadPage(pages_, frontier_, page, bytes_) || page.at >= end_) {
        frontier_ = end_;
        Finish(count_, end_ != tailFrom_);
        return false;
    }
    const bool damaged = page.at > frontier_;
    const bool begun = std::find(begun_.begin(), begun_.end(), page.serial) != begun_.end();
    // Another link begins: a page that begins a stream after the link's first pages, or after
    // damage a page of a stream the link did not begin, or of its stream numbered back.
    if (!beginning_ &&
        (page.BeginsStream() ||
         (damaged && (!begun || (page.serial == serial_ && page.sequence <= lastSequence_))))) {
        nextLink_ = page.BeginsStream() ? page.at : frontier_;
        end_ = frontier_ = nextLink_;
        Finish(count_, true);
        return false;
    }
    frontier_ = page.End();
    if (!page.BeginsStream())
        beginning_ = false;
    else if (!begun)
        begun_.push_back(page.serial);
    if (page.serial != serial_) return true;
    lastSequence_ = page.sequence;
    const Taken taken = Take(reader_->stream, count_, page, bytes_);
    if (!taken.vorbis) {
        reader_.reset();
        return false;
    }
    CountIn(count_, taken);
    return true;
}

bool VorbisGranules::OpenHead(const OggPageReader& pages, uint32_t serial) {
    pages_ = pages;
    serial_ = serial;
    reader_ = std::make_unique<PacketReader>(serial);
    headers_ = 0;
    count_ = Count{};
    frontier_ = 0;
    end_ = pages.Size();
    tailFrom_ = UINT64_MAX;
    lastSequence_ = 0;
    beginning_ = true;
    begun_.clear();
    lead_ = 0;
    told_ = 0;
    contradictions_.clear();
    fields_.clear();
    nextLink_ = readEnd_ = chainAt_ = 0;
    // The headers, however many pages they fill (a comment header may hold a picture of megabytes),
    // as vorbisfile reads them; then the pages of audio until their offset is settled, or for as
    // many pages as a look back takes.
    while (headers_ < 3 && Step()) {
    }
    for (int k = 0; headers_ == 3 && !count_.settled && k < 2 * kOggMostPagesBack && Step(); ++k) {
    }
    return reader_ && headers_ == 3;
}

void VorbisGranules::OpenTail(const OggPageReader& pages, const OggPage& last) {
    // vorbisfile reads these bytes alone: a page the look met that they cut is none of theirs.
    pages_ = pages;
    end_ = std::min(end_, pages.Size());
    std::erase_if(fields_, [&pages](const Field& field) { return field.end > pages.Size(); });
    if (!reader_ || frontier_ > last.at || last.End() > pages.Size()) return;
    // The stream's last pages, read back from its last one in one piece, as far as most of a few
    // of them can settle their offset; never before what was looked at in order.
    std::vector<uint8_t> bytes;
    std::vector<OggPage> tail;
    uint64_t from = last.End();
    for (uint64_t window = kTailBytes;; window *= 2) {
        from = last.End() - std::min(last.End() - frontier_, window);
        bytes.resize(static_cast<size_t>(last.End() - from));
        if (!pages_.ReadExact(from, bytes.data(), bytes.size())) return;
        tail.clear();
        size_t stating = 0;
        const OggPageReader held = OggPagesInMemory(bytes.data(), bytes.size());
        for (OggPage page; held.NextWhole(page.End(), held.Size(), page);) {
            if (page.serial != serial_) continue;
            tail.push_back(page);
            stating += page.granule != -1 && page.packetsEnding > 0;
        }
        if (stating > kSettlingPages || from == frontier_ || window >= kMostTailBytes) break;
    }
    if (from == frontier_ || tail.empty()) {
        // Near enough: looked at in order to the end.
        while (Step()) {
        }
        return;
    }
    tailFrom_ = end_ = from + tail.front().at;
    // Counted from the first of them: their offsets hold against one another.
    Stream stream(serial_);
    Count count;
    count.fromStart = false;
    std::vector<uint8_t> page;
    for (OggPage p : tail) {
        page.assign(bytes.begin() + static_cast<std::ptrdiff_t>(p.at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(p.End()));
        p.at += from;
        CountIn(count, Take(stream.state, count, p, page));
    }
    Finish(count, true);
}

void VorbisGranules::MoveByLead(uint64_t from, uint64_t to) {
    to = std::min(to, tailFrom_);
    OggPage page;
    uint64_t at = from;
    for (; at < to && pages_.NextWhole(at, to, page); at = page.End()) {
        if (page.serial != serial_ || page.granule == -1 || page.granule > kOggMostGranule ||
            page.granule < -kOggMostGranule)
            continue;
        const auto field = std::lower_bound(fields_.begin(), fields_.end(), page.at,
                                            [](const Field& f, uint64_t value) { return f.at < value; });
        if (field != fields_.end() && field->at == page.at) continue;
        PositionedPage positioned;
        positioned.at = page.at;
        MakeField(positioned, page.granule + lead_);
    }
    chainAt_ = at;
}

void VorbisGranules::Reach(uint64_t at, size_t n, bool jumps) {
    if (!reader_) return;
    const uint64_t to = at + n;
    const bool goesOn = at == readEnd_;
    readEnd_ = to;
    // The reading goes on in order: the pages it reaches are looked at before it gets them, with
    // those whose offset is not settled yet.
    if (at <= frontier_)
        while ((frontier_ < to || (!count_.unsettled.empty() && count_.unsettled.front().at < to)) &&
               Step()) {
        }
    // Beyond what the look has reached, a cut stream's positions are all moved by its lead: on
    // from the page met last where the reading goes on, from the first page after where it
    // starts when it starts anew (a seek), as vorbisfile meets them.
    if (jumps && lead_ != 0 && to > frontier_)
        MoveByLead(at <= frontier_ ? frontier_ : goesOn ? std::max(chainAt_, frontier_) : at, to);
}

std::vector<VorbisGranules::Contradiction> VorbisGranules::TakeContradictions() {
    std::vector<Contradiction> taken;
    taken.swap(contradictions_);
    return taken;
}

void VorbisGranules::Rewrite(uint64_t at, uint8_t* bytes, size_t n) const {
    // The fields lie at bytes 6 to 25 of a page.
    auto field = std::lower_bound(fields_.begin(), fields_.end(), at < 26 ? 0 : at - 25,
                                  [](const Field& f, uint64_t value) { return f.at < value; });
    for (; field != fields_.end() && field->at + 6 < at + n; ++field) {
        for (size_t k = 0; k < field->bytes.size(); ++k) {
            const uint64_t where = field->at + (k < 8 ? 6 + k : 22 + k - 8);
            if (where >= at && where < at + n) bytes[where - at] = field->bytes[k];
        }
    }
}
