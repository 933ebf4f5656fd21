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
//
// The pages are looked at where vorbisfile reads them, never all at the open: the open looks at
// the stream's first pages (until the offset is settled by most of a few of them) and at its
// last ones (counted from the first of them, their offset settled alike), which is what
// vorbisfile's open reads; the pages between are looked at as the reading reaches them, a few
// pages ahead of it. A reading that jumps ahead (a seek) finds the pages there as they are (a
// cut stream's moved by its lead, looked at from where the look had got to). Where the stream's
// bytes hold the start of another link (a page that begins a stream after the headers, or
// damaged bytes followed by a page of another stream or numbered back), the look says where.
#pragma once

#include <ogg/ogg.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "providers/ogg_page_reader.h"

class VorbisGranules {
public:
    VorbisGranules();
    ~VorbisGranules();

    // A page whose position contradicts its audio: where it lies among the stream's bytes and
    // where its audio begins among the samples vorbisfile is to decode.
    struct Contradiction {
        uint64_t at = 0;
        int64_t begins = 0;
    };

    // Reads the headers of the stream `serial` at the start of `pages` (which must outlive the
    // survey) and its first pages of audio, up to where its offset is settled. False when its
    // headers are not a Vorbis stream's. Pages where another link begins end the look there:
    // NextLink says where.
    bool OpenHead(const OggPageReader& pages, uint32_t serial);
    // Then the stream's pages up to `last`, its last whole page, in `pages` (the stream's bytes,
    // which may end before those OpenHead read), from a few pages before it.
    void OpenTail(const OggPageReader& pages, const OggPage& last);

    // Before vorbisfile gets the `n` bytes at `at`: the pages among them are looked at when the
    // reading reaches the pages not yet looked at in order, or, in a cut stream, wherever it is
    // (`jumps`: also when it jumps ahead of them).
    void Reach(uint64_t at, size_t n, bool jumps);
    // Gives the pages whose position fields lie among the `n` bytes read at `at` their
    // rewritten position and check sum there.
    void Rewrite(uint64_t at, uint8_t* bytes, size_t n) const;

    // Samples of audio before the stream's position 0 (a cut stream's), kept.
    int64_t Lead() const { return lead_; }
    // The contradictions found since the last call, in the order of the pages; at most
    // kMostContradictions in all.
    std::vector<Contradiction> TakeContradictions();
    // Where another link begins among the bytes looked at (0: nowhere so far).
    uint64_t NextLink() const { return nextLink_; }

    static constexpr size_t kMostContradictions = 1024;
    // Pages that state a position whose offset the most of settles it.
    static constexpr size_t kSettlingPages = 8;

private:
    struct PacketReader;
    // A page on which a packet ends: the position it states, and the samples counted to its end.
    struct PositionedPage {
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
        uint64_t end = 0;                 // where the page ends
        std::array<uint8_t, 12> bytes{};  // bytes 6 to 13 and 22 to 25 of the page
    };
    // The pages counted from the stream's start, or from a page of its end.
    struct Count {
        long previousBlock = 0;  // 0: none yet
        int64_t counted = 0;
        // Pages not judged yet: until the offset is settled, and the newest one.
        std::vector<PositionedPage> unsettled;
        bool settled = false;
        bool fromStart = true;
        int64_t offset = 0;
        // After a hole the positions go on from what the hole took: the offset is found anew.
        void Restart();
    };
    // What a page's packets gave.
    struct Taken {
        bool vorbis = true;   // its header packets are Vorbis headers
        bool hole = false;    // it does not follow the page before
        bool stated = false;  // a packet ends on it and it states a position: `positioned`
        PositionedPage positioned;
    };

    // Positions beyond kOggMostGranule either way agree with nothing (no file holds so many
    // samples), so that the offsets reckoned from the others cannot overflow.
    static bool ImpossiblePosition(const PositionedPage& positioned);
    // `positioned` agrees with the offset `offset`.
    static bool Agrees(const PositionedPage& positioned, int64_t offset);
    // The offset most of `pages` (`fromStart`: since the stream's first packet) agree with.
    static int64_t Offset(const std::vector<PositionedPage>& pages, bool fromStart);
    // a + b + c, held within what a position can state.
    static int64_t Position(int64_t a, int64_t b, int64_t c);
    // The packets of `page` (its bytes `bytes`) given to `stream` and counted in `count`.
    Taken Take(ogg_stream_state& stream, Count& count, const OggPage& page, std::vector<uint8_t>& bytes);
    // Counts `positioned` in: judged once the offset is settled and a page followed it.
    void Add(Count& count, const PositionedPage& positioned);
    // Settles the offset of what `count` holds unsettled, and judges it.
    void SettleAndJudge(Count& count);
    // What a page gave counted in: a hole ends the count so far, and a stated position is added.
    void CountIn(Count& count, const Taken& taken);
    // Judges what `count` holds, its newest page the stream's last one when it `ends`.
    void Finish(Count& count, bool ends);
    // `positioned` states a position off from the offset `offset` by less than the shortest
    // packet holds.
    bool Slip(const PositionedPage& positioned, int64_t offset) const;
    // The stream of `count`, settled at an offset below 0 from its start, starts where its first
    // position says, as libvorbis trims it: its first packet of audio holds the whole lead.
    static bool TrimmedStart(const Count& count);
    // `positioned` held against the settled offset of `count`.
    void Judge(const Count& count, const PositionedPage& positioned);
    // The rewritten fields of the page `positioned` at the position `granule`.
    void MakeField(const PositionedPage& positioned, int64_t granule);
    // Looks at the next page in order; false at the end of what is looked at in order.
    bool Step();
    // The pages that follow one another from the first one at or after `from`, up to those that
    // begin at `to`, ahead of the look, in a cut stream: their positions moved by the lead.
    void MoveByLead(uint64_t from, uint64_t to);

    OggPageReader pages_;
    uint32_t serial_ = 0;
    std::unique_ptr<PacketReader> reader_;  // none when the headers are not Vorbis
    int headers_ = 0;
    Count count_;                     // the look in order from the stream's start
    std::vector<uint8_t> bytes_;      // the page looked at last
    uint64_t frontier_ = 0;           // the pages that begin before it are looked at, in order
    uint64_t end_ = 0;                // where the look in order ends
    uint64_t tailFrom_ = UINT64_MAX;  // the pages from there on were looked at by OpenTail
    uint32_t lastSequence_ = 0;       // the number of the stream's page looked at last
    bool beginning_ = true;           // the pages so far begin the link's streams
    std::vector<uint32_t> begun_;     // the streams the link begins
    int64_t lead_ = 0;
    size_t told_ = 0;  // contradictions found in all
    std::vector<Contradiction> contradictions_;
    std::vector<Field> fields_;  // in the order of the pages
    uint64_t nextLink_ = 0;
    uint64_t readEnd_ = 0;  // where the last reading reached
    uint64_t chainAt_ = 0;  // where the pages ahead of the look moved by the lead got to
};
