// An Ogg stream's packets as FFmpeg's demuxer hands them on, put back on their pages and
// stamped from them. FFmpeg stamps a page's first packet with the granule position of the
// page read before it, whatever page that was, so pages given twice or out of order would
// not show: here the packets of a page wait for the page's end, and those that end on it are
// stamped back from its own granule position, a packet's length each. The pages also tell
// where a chained stream's next link begins (its header packets, which FFmpeg hands on as
// audio where the link keeps the serial number, are taken out), where a link ends (its last
// page's granule position), and the extent of a stream of one link: from its first page of
// audio (a recording that joined a running stream begins there) to its last granule position,
// and where the audio of the packets on its last page ends.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "providers/ogg_codec_headers.h"
#include "providers/ogg_page_reader.h"
#include "providers/ogg_stated_length.h"

struct AVPacket;
struct AVStream;

class FfOggPages {
public:
    static constexpr int64_t kUnknown = INT64_MIN;

    FfOggPages() = default;
    ~FfOggPages();
    FfOggPages(const FfOggPages&) = delete;
    FfOggPages& operator=(const FfOggPages&) = delete;

    // Reads the page headers of the `size` bytes `read` reads (as FFmpeg's Ogg demuxer counts
    // their positions) for its stream `stream` (its codec, time base, serial number and
    // pre-skip); where links begin is known already at `links` (a read before met them).
    void Open(OggReadAt read, uint64_t size, const AVStream& stream, const std::vector<uint64_t>& links = {});
    void Close();
    bool IsOpen() const { return open_; }

    // What the pages say at the open. The file ends inside a page, before the stream does.
    bool Cut() const { return cut_; }
    // A second link begins after the first.
    bool Chained() const { return chained_; }
    // Where the links known so far begin.
    const std::vector<uint64_t>& LinkStarts() const { return linkStarts_; }
    // A chained file's links together (those known so far), in seconds; -1 when not told.
    double ChainSeconds() const { return chained_ ? OggChainSeconds(pages_, pages_.Spans(linkStarts_)) : -1; }

    // A packet of the stream the demuxer read, moved out of `packet`: 0, or AVERROR(ENOMEM).
    int Take(AVPacket* packet);
    // The demuxer reads no more: the packets of the page read last go on. False when none
    // waited.
    bool Flush();
    bool Ready() const { return !ready_.empty(); }
    // FFmpeg's demuxer refuses an Opus page whose granule position is -1 where it ends the
    // stream (a recorder stopped while it wrote the page), or beyond 2^62 anywhere (a position
    // that contradicts the audio), and fails each of its packets. Where the page read next is
    // such a page, its packets are read from it: they go on from the page before (the
    // stream's first page of audio, or a later link's, from granule position 0, its pre-skip
    // told on its first packet, which starts the link) and are each as long as their tables
    // of contents say, as opusdec decodes them; the first of a page of such a position is
    // said to contradict it. False where the page read next is no such page.
    bool TakeRefusedPage();
    // The demuxer's failure of a packet of the page taken so: true while its packets last.
    bool PassRefused();
    // A last page without a granule position was taken: the demuxer has nothing more of the
    // stream.
    bool LastPageTaken() const { return lastPageTaken_; }

    // What comes with a packet handed on.
    struct Out {
        // It is the first of a chained stream's next link: of another codec (which FFmpeg
        // hands on as the same stream), or of the same, to be decoded from `header` (empty:
        // the stream's own header, which FFmpeg read itself).
        bool startsLink = false;
        bool otherCodec = false;
        bool reopen = false;
        std::string header;
        // The samples (at the link's own rate) its first packet holds before the link's granule
        // position 0, which are none of the stream's: Speex's encoder's lookahead. -1 where
        // not known, or for another codec.
        int64_t linkLead = -1;
        // It lies on its link's last page, which ends the link at this time stamp (in the
        // stream's time base): the codec's samples after it are none of the stream's.
        int64_t linkEnd = kUnknown;
        // It is the last packet of that page.
        bool last = false;
        // It is the first of a page whose granule position contradicts the audio of the
        // packets (a page numbered on from the one before it, far beyond or behind it): the
        // page was stamped as its audio has it.
        bool contradicts = false;
    };
    // Moves the next packet stamped into `packet`; false when none is ready.
    bool Next(AVPacket* packet, Out& out);

    // After a seek: the packets waiting go, and the pages read next start anew.
    void Forget();

    // The time stamp of the first packet stamped since the open (its start); kUnknown while
    // none was, or where its page did not tell.
    int64_t FirstStart() const { return firstStart_; }
    // The byte of the page of that packet.
    int64_t FirstPageAt() const { return firstPageAt_; }
    // Where the stream is known to begin by its granule positions (granule position 0, after
    // Opus's pre-skip), in time stamps; kUnknown while no page told it.
    int64_t GranuleZero() const;
    // Where the stream's last page ends it, in time stamps; kUnknown when the file is cut,
    // chained, or no page told the time stamps' offset to the granule positions.
    int64_t StreamEnd() const;
    // Where the last whole page of a stream that stops without its end mark (a recorder
    // stopped, a segment) puts its granule position, in time stamps: the stream holds that
    // much at least. kUnknown for other streams, and where no page told the offset.
    int64_t StoppedEnd() const;
    // Where the audio of the packets on the stream's last page ends, each as long as the
    // frames it holds (Speex's, whose frames are of one length), in time stamps; kUnknown where
    // StreamEnd is, and for other codecs. A stream's end may promise more than that.
    int64_t LastPacketsEnd() const;

    // The byte of the page stamped last; -1 none.
    int64_t PageStampedLast() const { return pageAt_; }
    // A chained stream's next link begins after the page at byte `from` and up to the one at
    // `to`.
    bool NewLinkBetween(int64_t from, int64_t to) const;
    // Where the link that byte `at` lies in begins, and where the next one does (-1: none).
    int64_t LinkStartOf(int64_t at) const;
    int64_t LinkAfter(int64_t at) const;
    // The link before the one that byte `at` lies in was cut inside a page (whatever follows).
    bool LinkCutBefore(int64_t at) const;
    // Byte `at` lies within what the page cut off at the end of the link before its own claims
    // (the demuxer reads that far before it finds the next link): what is met there is the cut.
    bool InCutPage(int64_t at) const;
    // The bytes before the page at `at` are whole pages whose check sums hold: nothing was
    // damaged or lost there but whole pages.
    bool WholePagesBefore(int64_t at) const;
    // The pages before the one at `at` whose headers can be read are numbered on from the
    // stream's first page, whole or damaged: no page of it is missing there, as pages are
    // after the header pages where a recording joined a running stream.
    bool NumberedOnBefore(int64_t at) const;
    // A whole page among those at the end of the file that FFmpeg reads for the stream's
    // length ends at byte `at`, its check sum holding and its number the next of its logical
    // stream's: a page of a later link, met there without its link's first page.
    bool TailPageGoesOnBefore(int64_t at) const;

private:
    struct Queued {
        AVPacket* packet = nullptr;
        Out out;
    };
    // What a page tells of its link, as its packets are stamped: where the link ends, what its
    // first packet holds before its granule position 0, and a position that contradicts its audio.
    struct LinkMarks {
        int64_t linkEnd = kUnknown;
        int64_t linkLead = -1;
        bool contradicts = false;
    };
    // The links that begin at or before byte `at`: the one it lies in is the last of them.
    size_t LinksBegunBy(int64_t at) const;
    // The links that begin at or before byte `to` are known from the pages.
    void WalkLinksTo(uint64_t to) const;
    // The header of the page at `at` (its check sum not looked at), as OggPageReader::Head
    // reads it.
    bool PageHead(uint64_t at, OggPage& page) const;
    // The page cut off at the end of the link before the one that byte `at` lies in, as far
    // as its header tells; false where that link was not cut inside a page.
    bool CutPageBefore(int64_t at, OggPage& cut) const;
    // A page the demuxer refused (see TakeRefusedPage): where it lies and what it is.
    struct RefusedPage {
        OggPage page;
        bool first = false;      // the stream's first page of audio
        bool linkFirst = false;  // a chained stream's later link's first page of audio
        bool last = false;       // the stream's last, without a granule position
        bool huge = false;       // of a position FFmpeg's Opus parser calls huge
    };
    // The page read next, where it is one the demuxer refuses whose packets can be read from it.
    bool FindRefusedPage(RefusedPage& refused) const;
    // One of its packets queued, stamped from `granule` on (which it moves on), `taken` the
    // packets of the page queued before it; false where no more of them can be.
    bool QueueRefusedPacket(const RefusedPage& refused, const uint8_t* data, size_t size, int64_t& granule,
                            size_t& taken);
    // The bytes of the packets of the refused `page` are held back from the packet the
    // demuxer hands on after it (see TrimRefused).
    void HoldRefusedBytes(const OggPage& page);
    // The pages after the refused one go on from it, its audio ending at `granule`.
    void GoOnAfterRefused(const RefusedPage& refused, int64_t granule);
    // The stream's (`streamFirst`) or a later link's first packet, taken from a refused page,
    // tells its decoder the samples to skip; false where it cannot.
    bool TellPreSkip(AVPacket& packet, bool streamFirst);
    // Where the stream ends, from how the file does (see StreamEnd, LastPacketsEnd, Cut);
    // `speex`: a Speex stream's header.
    void FindEnd(const uint8_t* speex);
    // Where a stream whose last page is damaged (`end.damaged`) ends.
    void FindDamagedEnd(const OggEnding& end, const uint8_t* speex);
    // The packets of the page read whole (`next`: the packet after them, null at the end) are
    // stamped and queued, in these steps:
    void StampPage(const AVPacket* next);
    // A new link starts its time anew; its header packets are taken out. True when the
    // page's first packet left is the link's first of audio.
    bool BeginPage(std::vector<AVPacket*>& page);
    // What a Speex link's first packet holds before its granule position 0; -1 for others.
    int64_t SpeexLinkLead(const OggPage& head, size_t packetsEnding) const;
    // The packets of an Opus link's last page are as long as they are, not as FFmpeg cut them.
    void OpusLastPageLengths(std::vector<AVPacket*>& page, size_t packetsEnding) const;
    // The packets of a link at another rate than the stream's time base get their lengths in
    // time stamps.
    void LinkRateLengths(std::vector<AVPacket*>& page) const;
    // A seek landed on a link's last page: the granule position of the page before is found,
    // as if that page had been read.
    void ResumeAtLastPage(const OggPage& head);
    // A page's granule position that contradicts its packets' audio, or that of the page
    // before it, is put where the audio has it (see Out::contradicts); true when it was.
    bool MendGranule(OggPage& head, const std::vector<AVPacket*>& page, size_t packetsEnding, bool linkFirst);
    // Time stamps of the stream's time base as the link's granule positions.
    int64_t Granules(int64_t stamps) const;
    // Where a page numbered next after the page before ends, going on from that page's
    // granule position by what the packet carried over from it and the page's own packets
    // hold, where its granule position contradicts that; -1 where it does not.
    int64_t ContradictedOnFromBefore(const OggPage& head, const std::vector<AVPacket*>& page,
                                     size_t packetsEnding, int64_t carriedGranules,
                                     int64_t heldGranules) const;
    // Where a link's first page of audio, numbered on from its headers, ends by what its
    // packets hold (less what the codec decodes before granule position 0); the stream's time
    // stamps are taken to be its granule positions, as FFmpeg stamped them.
    int64_t LinkFirstPageEnd(int64_t heldGranules);
    // The stream has a page after `head`, and that page does not go on from `head`'s granule
    // position (numbered next, beyond it by no more than its packets can hold): `head`'s
    // position breaks with the pages after it.
    bool NextPageBreaksWith(const OggPage& head) const;
    // The most samples a packet of the link's codec holds.
    int64_t MostPacketSamples() const;
    // A last page's last packet gets a length where FFmpeg could not give it one.
    void MendLastDuration(const OggPage& head, std::vector<AVPacket*>& page, size_t packetsEnding);
    // The time stamps' offset to the granule positions, from the packet FFmpeg stamped; true
    // when the page's packets can be stamped back from its granule position.
    // `linkFirst`: the page is the first of audio of the stream or of a chained stream's link.
    bool FindOffset(const OggPage& head, const std::vector<AVPacket*>& page, size_t packetsEnding,
                    const AVPacket* next, bool linkFirst);
    // The length of the packets that end on the page; -1 where one's is not known.
    static int64_t Held(const std::vector<AVPacket*>& page, size_t packetsEnding);
    // Where the page's packets end, in time stamps.
    int64_t PageEnd(const OggPage& head, const std::vector<AVPacket*>& page, size_t packetsEnding,
                    bool linkFirst) const;
    // The packets get their time stamps back from there; the stream's first one notes its start.
    void StampBack(const OggPage& head, std::vector<AVPacket*>& page, size_t packetsEnding, bool linkFirst,
                   LinkMarks& marks);
    // What the codec of the link being read decodes before its granule position 0 (Speex's
    // encoder's lookahead, of the link's own mode), in time stamps.
    int64_t LinkDelay() const;
    // What a last page may state beyond the audio of its packets, in time stamps: the link's
    // codec's lookahead, where its encoder counts it in the stream's end without encoding it.
    int64_t Unflushed() const;
    // The page at byte `at` is numbered next after the pages of its stream before it in its
    // link (no page lost or left out there, as where a recording joined a running stream).
    bool LinkContinuesAt(int64_t at) const;
    // `head` is the first page of audio of its link: the pages of its stream before it in the
    // link hold its headers alone (granule position 0). `all`: those pages are whole, and all
    // there are (none was lost or damaged there).
    bool HeadersOnlyBefore(const OggPage& head, bool all) const;
    void Queue(std::vector<AVPacket*>& page, bool startsLink, const LinkMarks& marks);
    // The header packets of a chained stream's next link on a page of it that hold no audio
    // for the codec (Opus's, Speex's and FLAC's, whose FFmpeg decoders take their header at
    // the open only) are taken out, and what the link's start needs noted. True when the
    // page's first packet left is the link's first of audio.
    bool TakeLinkHeaders(std::vector<AVPacket*>& page);
    // What the first packet of a chained stream's next link says: its rate, whether it is of
    // another codec, and the header packets of the link to take out.
    void ReadLinkHeader(const AVPacket& packet);
    // The FFmpeg decoder of the stream's codec takes its header at the open only (Opus's,
    // Speex's and FLAC's), not as packets.
    bool DecoderTakesHeaders() const;
    // How the stream begins, from the file's first page on.
    struct StreamStart {
        bool found = false;
        OggPage firstAudio;           // its first whole page of a granule position other than 0
        int64_t firstAudioHead = -1;  // its first page of such a position, whole or not; -1 none
        bool wholeBefore = true;      // the bytes before that page are whole pages
        // Its pages before it whose headers can be read are numbered on from its first page.
        bool numberedOn = true;
        // They are whole, of granule position 0, and all there are: its header pages alone.
        bool headersOnly = false;
    };
    const StreamStart& Start() const;
    // How the stream begins, where byte `at` is its first whole page of audio; null elsewhere.
    const StreamStart* StartAt(int64_t at) const;
    // The packet the demuxer hands on after the pages it refused holds their bytes too: it
    // keeps its own, on the page after them; false where none are left.
    bool TrimRefused(AVPacket& packet);
    // A granule position of the link being read in time stamps.
    int64_t Ticks(int64_t granule) const;
    // An empty packet: one recycled, or a new one (null when there is no memory).
    AVPacket* EmptyPacket();
    // The packet's data go; the packet is kept for EmptyPacket.
    void Recycle(AVPacket* packet);
    void FreeAll();
    // The pages and packets held go (their packets freed or kept by the caller first),
    // and so does what the pages read so far told of the link being read.
    void ForgetPosition();

    OggPageReader pages_;
    bool open_ = false;
    mutable bool startWalked_ = false;
    mutable StreamStart start_;
    // Where the links begin, as far as the file's pages are known: where the walk over the
    // pages read went (WalkLinksTo), the links it met; elsewhere, those the halving at the open
    // found (bisected_).
    mutable std::vector<uint64_t> linkStarts_;
    std::vector<uint64_t> bisected_;
    mutable OggLinkWalk walk_;
    mutable uint64_t walkFrom_ = 0;        // where the walk started
    mutable uint64_t searchedTo_ = 0;      // no whole page starts from where it stands up to here
    mutable std::vector<uint64_t> found_;  // the links that walks before it met
    // The pages whose packets the demuxer handed on, not yet met by the walk.
    mutable std::vector<uint64_t> handed_;
    uint64_t readTo_ = 0;              // where the demuxer's reading has gone at least
    mutable bool walkJumped_ = false;  // the reading jumped (a seek) since the walk stood still
    mutable OggPage readHead_;         // the header PageHead read last
    mutable bool readHeadValid_ = false;
    int codec_ = 0;  // FFmpeg's codec id
    const AVStream* stream_ = nullptr;
    int64_t linkRate_ = 0;  // the link's granule positions count its samples at this rate
    uint32_t serial_ = 0;
    OggCodecHead head_;    // what the stream's first packet says
    int64_t preSkip_ = 0;  // in time stamps
    int64_t delay_ = 0;    // what the codec decodes before granule position 0 (time stamps)
    bool cut_ = false;
    mutable bool chained_ = false;       // a second link is known to begin after the first
    int64_t lastGranule_ = -1;           // of the page that ends the stream; -1 none
    int64_t stoppedGranule_ = -1;        // of the last page of a stream stopped without its mark
    int64_t lastPacketsEnd_ = kUnknown;  // where that page's packets end, as a granule position

    std::vector<AVPacket*> page_;          // the packets of the page being read
    std::deque<Queued> ready_;             // stamped, to decode
    std::vector<AVPacket*> emptyPackets_;  // recycled
    int64_t pageAt_ = -1;                  // the byte of the page stamped last
    int64_t linkGranule_ = -1;             // the furthest granule position of its link's pages
    uint32_t linkSequence_ = 0;            // the number of its link's page stamped last
    // The length of the packet that page began and the next ends (-1: not known), in time stamps.
    int64_t carried_ = 0;
    bool foreign_ = false;        // the link being read is of another codec
    bool lastPageTaken_ = false;  // see TakeRefusedPage
    size_t refusedLeft_ = 0;      // failures of its packets the demuxer has still to give
    // The bytes of the packets of the pages refused in a row from byte refusedAt_ to
    // refusedAfter_, which the demuxer hands on again before the next packet.
    int64_t refusedAt_ = -1;
    uint64_t refusedAfter_ = 0;
    size_t refusedBytes_ = 0;
    int64_t offset_ = kUnknown;  // a time stamp less the granule position
    int64_t firstStart_ = kUnknown;
    int64_t firstPageAt_ = -1;
    bool fromTheStart_ = true;  // no page stamped since the open
    bool sought_ = false;       // no page stamped since a seek
    // A chained stream's next link, from its first page until its first packet of audio.
    struct Link {
        bool begun = false;       // a page of it was stamped; no packet of audio yet
        bool first = true;        // its first packet is still to come
        bool inHeaders = false;   // its header packets are being taken out
        int headersLeft = 0;      // header packets still to take out
        bool otherCodec = false;  // it begins with the header of another codec
        bool reopen = false;      // the codec starts afresh for it
        std::string header;       // its header packet, where FFmpeg did not read it
    } link_;
    int64_t packetLength_ = 0;  // the longest packet of the link so far, in time stamps
};
