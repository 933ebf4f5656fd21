#include "codecs/vorbis/vorbis_granules.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "providers/byte_order.h"

namespace {

// libogg's and libvorbis's states for reading a stream's packets, released together.
struct PacketReader {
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

}  // namespace

bool VorbisGranules::Wild(const Stamp& stamp) {
    return stamp.granule > kOggMostGranule || stamp.granule < -kOggMostGranule;
}

bool VorbisGranules::Agrees(const Stamp& stamp, int64_t offset) {
    if (Wild(stamp)) return false;
    const int64_t own = stamp.granule - stamp.counted;
    // The last page may trim its last packet, no more.
    return own == offset || (stamp.ends && own < offset && own >= offset - stamp.last);
}

int64_t VorbisGranules::Offset(const std::vector<Stamp>& stamps, bool fromStart) {
    // The offset most pages agree with, counted once per page (the pages may be many, and
    // each one's position anything); from the stream's start 0 wins a tie (a short stream
    // whose one page of audio jumped, its last page agreeing with its start).
    std::map<int64_t, int> votes;
    if (fromStart) votes[0] = 0;
    const Stamp* last = nullptr;
    for (const Stamp& stamp : stamps) {
        if (stamp.headers || Wild(stamp)) continue;
        if (stamp.ends)
            last = &stamp;
        else
            ++votes[stamp.granule - stamp.counted];
    }
    if (last) {
        // The last page agrees with every offset its position trims the last packet from.
        const int64_t own = last->granule - last->counted;
        if (votes.empty()) votes[own] = 0;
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

bool VorbisGranules::MakeField(const OggPageReader& pages, const Stamp& stamp, int64_t granule) {
    OggPage page;
    std::vector<uint8_t> bytes;
    if (!pages.Head(stamp.at, page)) return false;
    bytes.resize(page.bytes);
    if (!pages.ReadExact(page.at, bytes.data(), bytes.size())) return false;
    Put64(bytes.data() + 6, static_cast<uint64_t>(granule));
    Put32(bytes.data() + 22, OggChecksum(bytes.data(), page));
    Field field;
    field.at = page.at;
    std::memcpy(field.bytes.data(), bytes.data() + 6, 8);
    std::memcpy(field.bytes.data() + 8, bytes.data() + 22, 4);
    fields_.push_back(field);
    return true;
}

bool VorbisGranules::Settle(const OggPageReader& pages, const std::vector<Stamp>& stamps, bool fromStart) {
    const int64_t offset = Offset(stamps, fromStart);
    // A cut stream's pages state fewer samples than its packets hold from the start: its
    // lead is kept, every position counted on from there.
    if (fromStart && offset < 0) lead_ = -offset;
    for (const Stamp& stamp : stamps) {
        int64_t granule = stamp.granule + lead_;
        if (stamp.headers ? stamp.granule != 0 : !Agrees(stamp, offset)) {
            granule = stamp.headers ? 0 : stamp.counted + offset + lead_;
            if (contradictions_.size() < kMostContradictions)
                contradictions_.push_back({stamp.at, stamp.counted - stamp.own + offset + lead_});
        } else if (stamp.headers) {
            continue;
        }
        if (granule != stamp.granule && !MakeField(pages, stamp, granule)) return false;
    }
    return true;
}

bool VorbisGranules::Survey(const OggPageReader& pages, uint32_t serial) {
    lead_ = 0;
    contradictions_.clear();
    fields_.clear();
    PacketReader reader(serial);
    int headers = 0;
    long previousBlock = 0;
    int64_t counted = 0;
    std::vector<Stamp> stamps;
    std::vector<uint8_t> bytes;
    bool fromStart = true;
    OggPage page;
    for (uint64_t at = 0; at < pages.Size() && ReadPage(pages, at, page, bytes); at = page.End()) {
        if (page.serial != serial) continue;
        ogg_page raw{bytes.data(), static_cast<long>(page.headerBytes), bytes.data() + page.headerBytes,
                     static_cast<long>(page.bytes - page.headerBytes)};
        if (ogg_stream_pagein(&reader.stream, &raw) != 0) continue;
        Stamp stamp;
        stamp.at = page.at;
        stamp.granule = page.granule;
        bool ended = false, audio = false, hole = false;
        for (ogg_packet packet; const int got = ogg_stream_packetout(&reader.stream, &packet);) {
            if (got < 0) {
                hole = true;
                continue;
            }
            ended = true;
            if (headers < 3) {
                if (vorbis_synthesis_headerin(&reader.info, &reader.comment, &packet) != 0) return false;
                ++headers;
                continue;
            }
            const long block = vorbis_packet_blocksize(&reader.info, &packet);
            // libvorbis passes over a packet that is no audio.
            if (block <= 0) continue;
            audio = true;
            stamp.last = previousBlock > 0 ? (previousBlock + block) / 4 : 0;
            previousBlock = block;
            counted += stamp.last;
            stamp.own += stamp.last;
        }
        // After a hole the positions go on from what the hole took: the offset is found anew.
        if (hole && headers == 3 && !stamps.empty()) {
            if (!Settle(pages, stamps, fromStart)) return false;
            stamps.clear();
            fromStart = false;
        }
        if (!ended || page.granule == -1) continue;
        stamp.counted = counted;
        stamp.headers = !audio;
        stamps.push_back(stamp);
    }
    if (headers < 3) return false;
    // The last page of the stream may be without its end mark (a recording stopped).
    if (!stamps.empty()) stamps.back().ends = true;
    return Settle(pages, stamps, fromStart);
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
