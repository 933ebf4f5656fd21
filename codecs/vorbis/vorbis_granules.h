// The granule positions of a Vorbis stream's pages held against the audio its packets hold,
// counted as the decoder counts it: a packet gives a quarter of its block and a quarter of the
// block before it, the stream's first packet of audio none. Where the pages agree, each one's
// position less the samples up to its end is one number, the stream's offset: 0 for a stream
// from its start, more for a recording that joined a running stream, less for a stream cut out
// of a longer one whose first page states fewer samples than its packets hold (ffmpeg's stream
// copy from a time keeps the packets before that time). The last page may state fewer, up to
// its last packet: the stream's end trimmed. A page whose position breaks with the pages
// around it (a position that jumps, damaged or made up), or a page of headers that states a
// position, contradicts the audio. After a hole (pages lost) the offset is found anew.
//
// vorbisfile believes the positions: in a cut stream libvorbis drops a packet of the audio
// before the first position (it trims no more than the packet in hand) and the stream ends
// where its last position says, its lead short of its audio; a contradicting position on the
// first page of audio or on the last one gives the stream no length, or one no file holds.
// VorbisGranules hands vorbisfile positions that agree with the audio by rewriting the bytes
// it reads: a cut stream counted from its first packet on (its lead kept, as its packets and
// ffmpeg have it), a contradicting page at the position its audio gives it (a last page whose
// position cannot be believed untrimmed: its last packet whole).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "providers/ogg_page_reader.h"

class VorbisGranules {
public:
    // A page whose position contradicts its audio: where it lies among the stream's bytes and
    // where its audio begins among the samples vorbisfile is to decode.
    struct Contradiction {
        uint64_t at = 0;
        int64_t begins = 0;
    };

    // Reads the pages of the stream `serial` in `pages` (its headers, then its audio to the
    // end) and works out what vorbisfile is to be handed. False when its headers are not a
    // Vorbis stream's; then nothing is rewritten.
    bool Survey(const OggPageReader& pages, uint32_t serial);

    // Samples of audio before the stream's position 0 (a cut stream's), kept.
    int64_t Lead() const { return lead_; }
    // In the order of the pages, at most kMostContradictions of them.
    const std::vector<Contradiction>& Contradictions() const { return contradictions_; }

    // Gives the pages whose position fields lie among the `n` bytes read at `at` (of the bytes
    // Survey read) their rewritten position and check sum there.
    void Rewrite(uint64_t at, uint8_t* bytes, size_t n) const;

    static constexpr size_t kMostContradictions = 1024;

private:
    // A page on which a packet ends, with the samples counted to its end.
    struct Stamp {
        uint64_t at = 0;
        int64_t granule = 0;
        int64_t counted = 0;   // samples of the packets up to its last one
        int64_t last = 0;      // samples of its last packet
        int64_t own = 0;       // samples of the packets that end on it
        bool headers = false;  // only header packets end on it: its position is 0
        bool ends = false;     // the stream's last page: its position may trim the last packet
    };
    // A page vorbisfile reads with other fields: its position and check sum.
    struct Field {
        uint64_t at = 0;
        std::array<uint8_t, 12> bytes{};  // bytes 6 to 13 and 22 to 25 of the page
    };

    // Positions beyond kOggMostGranule either way agree with nothing (no file holds so many
    // samples), so that the offsets reckoned from the others cannot overflow.
    static bool Wild(const Stamp& stamp);
    // `stamp` agrees with the offset `offset`.
    static bool Agrees(const Stamp& stamp, int64_t offset);
    // The offset most pages of `stamps` (those since a hole, `fromStart`: since the stream's
    // first packet) agree with.
    static int64_t Offset(const std::vector<Stamp>& stamps, bool fromStart);
    // Holds the pages since a hole (`fromStart`: since the stream's first packet) against
    // their offset; false when a page cannot be rewritten.
    bool Settle(const OggPageReader& pages, const std::vector<Stamp>& stamps, bool fromStart);
    // The rewritten fields of the page `stamp` at the position `granule`.
    bool MakeField(const OggPageReader& pages, const Stamp& stamp, int64_t granule);

    int64_t lead_ = 0;
    std::vector<Contradiction> contradictions_;
    std::vector<Field> fields_;  // in the order of the pages
};
