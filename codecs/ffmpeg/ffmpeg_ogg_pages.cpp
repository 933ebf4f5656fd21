#include "codecs/ffmpeg/ffmpeg_ogg_pages.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_speex_packet.h"
#include "providers/byte_order.h"
#include "providers/ogg_codec_headers.h"
#include "providers/ogg_page_reader.h"

namespace {

// Speex headers after the first two that a link's header may announce; more are damage.
constexpr uint32_t kMaxSpeexExtraHeaders = 16;
// FFmpeg's Ogg demuxer fails each packet of an Opus page whose granule position is beyond
// this ("Unsupported huge granule pos").
constexpr int64_t kFfmpegMostOpusGranule = int64_t{1} << 62;
// The most samples a block of FLAC holds.
constexpr int64_t kMostFlacBlockSamples = 65535;

// FFmpeg's codec of a stream whose first packet says `head`.
AVCodecID FfmpegCodec(const OggCodecHead& head) {
    switch (head.codec) {
        case OggCodec::kOpus:
            return AV_CODEC_ID_OPUS;
        case OggCodec::kSpeex:
            return AV_CODEC_ID_SPEEX;
        case OggCodec::kVorbis:
            return AV_CODEC_ID_VORBIS;
        case OggCodec::kFlac:
            return AV_CODEC_ID_FLAC;
        default:
            return AV_CODEC_ID_NONE;
    }
}

// What the packets of a stream's (or a link's) only page of audio, which also ends it, hold
// before its granule position 0 (`lookahead`: what its codec decodes there), where they hold
// `held` samples and end it at `granule`. speexenc counts granule positions from its input's
// first sample, its encoder's lookahead before it, so that its packets hold that much more
// than the page states; GStreamer's encoder counts them from the packets' first sample, and
// states as much as they hold, or a little more (its input and the lookahead).
int64_t OnePageLead(int64_t held, int64_t granule, int64_t lookahead) {
    return held >= granule + lookahead ? lookahead : 0;
}

// Where the audio of the packets on a Speex stream's whole last page ends, in its granule
// positions: they go on from the granule position of the page before (after a header page's
// 0, from the stream's start, OnePageLead before granule position 0), each packet as long as
// the frames it holds; kUnknown where the header or that granule position are no stream's.
int64_t SpeexPacketsEnd(const uint8_t* bytes, const OggPage& page, const uint8_t* header, int64_t before) {
    const int mode = SpeexHeaderMode(header);
    int64_t frameSize = 0;
    int frames = 0;
    if (before < 0 || before > kOggMostGranule || !SpeexHeaderPacketShape(header, frameSize, frames))
        return FfOggPages::kUnknown;
    int64_t held = 0;
    EachPacketEndingOn(bytes, page, [&](const uint8_t* packet, size_t size) {
        held += SpeexFramesHeld(packet, size, mode, frames) * frameSize;
        return true;
    });
    return (before > 0 ? before : -OnePageLead(held, page.granule, SpeexEncoderLookahead(mode))) + held;
}

// Samples to skip at the start of a packet's audio (FFmpeg's side data for Opus's pre-skip).
int64_t SkipSamples(const AVPacket& packet) {
    for (int i = 0; i < packet.side_data_elems; ++i) {
        const AVPacketSideData& side = packet.side_data[i];
        if (side.type == AV_PKT_DATA_SKIP_SAMPLES && side.size >= 4) return Get32(side.data);
    }
    return 0;
}

// The decoder is told to cut nothing off the end of the packet's audio.
void KeepPacketEnd(AVPacket& packet) {
    for (int i = 0; i < packet.side_data_elems; ++i) {
        AVPacketSideData& side = packet.side_data[i];
        if (side.type == AV_PKT_DATA_SKIP_SAMPLES && side.size >= 8) std::memset(side.data + 4, 0, 4);
    }
}

}  // namespace

FfOggPages::~FfOggPages() {
    Close();
}

void FfOggPages::Open(OggReadAt read, uint64_t size, const AVStream& stream,
                      const std::vector<uint64_t>& links) {
    FreeAll();
    pages_ = OggPageReader(std::move(read), size);
    open_ = true;
    startWalked_ = false;
    start_ = StreamStart{};
    codec_ = stream.codecpar->codec_id;
    stream_ = &stream;
    linkRate_ = codec_ == AV_CODEC_ID_OPUS ? 48000 : stream.codecpar->sample_rate;
    preSkip_ = FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, int64_t{0},
                      int64_t{stream.codecpar->initial_padding}, AVRational{1, stream.codecpar->sample_rate},
                      stream.time_base);
    // Speex's encoders count granule positions from the input's first sample: the stream's
    // first packet starts the encoder's lookahead before it.
    const uint8_t* speex =
        codec_ == AV_CODEC_ID_SPEEX && stream.codecpar->extradata_size >= static_cast<int>(kSpeexHeaderBytes)
            ? stream.codecpar->extradata
            : nullptr;
    delay_ = speex ? SpeexEncoderLookahead(SpeexHeaderMode(speex)) : 0;
    // The links the file's pages show when it is halved; the rest are found as the pages are
    // read (WalkLinksTo), never by a walk over the whole file at the open.
    bisected_.clear();
    for (const OggLinkSpan& span : pages_.LinksBisected()) bisected_.push_back(span.start);
    bisected_.insert(bisected_.end(), links.begin(), links.end());
    bisected_.push_back(0);
    std::sort(bisected_.begin(), bisected_.end());
    bisected_.erase(std::unique(bisected_.begin(), bisected_.end()), bisected_.end());
    walk_ = OggLinkWalk();
    readTo_ = 0;
    readHeadValid_ = false;
    walkFrom_ = searchedTo_ = 0;
    walkJumped_ = false;
    handed_.clear();
    found_.clear();
    linkStarts_ = bisected_;
    chained_ = linkStarts_.size() > 1;
    // The stream's first page: FFmpeg numbers the streams of a link as their first pages come
    // (a Skeleton stream's among them).
    OggPage first;
    bool found = pages_.Head(0, first);
    for (int i = 0; found && i < stream.index; ++i)
        found = pages_.Head(first.End(), first) && first.BeginsStream();
    serial_ = found ? first.serial : 0;
    head_ = OggCodecHead{};
    if (found) pages_.CodecHead(first, head_);
    FindEnd(speex);
}

void FfOggPages::FindEnd(const uint8_t* speex) {
    // The stream's last whole page: without the end-of-stream mark the file was cut where a
    // page begins after it that is not whole, unless that is the stream's last page, damaged
    // (below); with nothing of a page after it the stream stopped there (a recording), and the
    // end its last packets decode to ends it. With the mark, its granule position ends the
    // stream where it says so, and with the page numbered before it, it tells where the audio
    // of Speex's packets on it ends.
    cut_ = false;
    lastGranule_ = stoppedGranule_ = -1;
    lastPacketsEnd_ = kUnknown;
    const OggEnding end = pages_.StreamEnd(serial_);
    if (end.damagedLast) return FindDamagedEnd(end, speex);
    cut_ = end.how == OggEnd::kCut;
    if (end.how == OggEnd::kStopped && end.last.serial == serial_) stoppedGranule_ = end.last.granule;
    if (end.how != OggEnd::kClosed) return;
    const OggPage& last = end.last;
    lastGranule_ = last.granule;
    if (!speex) return;
    // The page numbered before it (not the last page given twice).
    const auto numberedBefore = [this, &last](const OggPage& page) {
        return page.serial == serial_ && page.sequence + 1 == last.sequence;
    };
    OggPage before;
    std::vector<uint8_t> bytes;
    if (pages_.LastWholeBefore(last, numberedBefore, before) && pages_.PageBytes(last, bytes))
        lastPacketsEnd_ = SpeexPacketsEnd(bytes.data(), last, speex, before.granule);
}

void FfOggPages::FindDamagedEnd(const OggEnding& end, const uint8_t* speex) {
    // The stream's last page, whole but for its check sum (numbered after the last whole page):
    // what it held is lost, up to its granule position where that lies within what its packets
    // (and one going on from the page before) can hold. Beyond that its position tells
    // nothing: the stream ends with its last whole page, and how much was lost is not known.
    const OggPage& damaged = end.damaged;
    const int64_t took = damaged.granule - end.last.granule;
    if (took < 0) {
        cut_ = true;
        return;
    }
    if (took > int64_t{damaged.packetsEnding + 1} * MostPacketSamples()) return;
    lastGranule_ = damaged.granule;
    // The audio of Speex's packets ends where as many packets of the frames its header states
    // end, counted from the page before (whose granule position FFmpeg's time stamps keep).
    int64_t frameSize = 0;
    int frames = 0;
    if (speex && end.last.granule >= 0 && SpeexHeaderPacketShape(speex, frameSize, frames))
        lastPacketsEnd_ = end.last.granule + int64_t{damaged.packetsEnding} * frames * frameSize;
}

bool FfOggPages::CutPageBefore(int64_t at, OggPage& cut) const {
    // The link before the one the byte lies in.
    const size_t begun = LinksBegunBy(at);
    if (!IsOpen() || begun < 2) return false;
    const uint64_t from = linkStarts_[begun - 2], to = linkStarts_[begun - 1];
    const OggPageReader link = pages_.Part(from, to - from);
    OggPage first;
    if (!link.NextWhole(0, link.Size(), first)) return false;
    const OggEnding end = link.StreamEnd(first.serial);
    if (end.how != OggEnd::kStopped && end.how != OggEnd::kCut) return false;
    // The rest of its last page cut off may lie where the next link's bytes begin.
    OggPage last = end.last;
    last.at += from;
    if (!pages_.CutAfter(last)) return false;
    // What the cut page's header claims, where it can be read (else up to the next link).
    if (!pages_.Head(last.End(), cut)) {
        cut.at = last.End();
        cut.bytes = to - last.End();
    }
    return true;
}

void FfOggPages::WalkLinksTo(uint64_t to) const {
    // The pages that start at or before `to`, whole, met in order: those FFmpeg's demuxer
    // handed on (it checked their sums) as their headers say, the bytes between them page by
    // page. After a seek past where the walk stands it starts afresh where the reading does.
    if (!IsOpen()) return;
    if (std::exchange(walkJumped_, false)) {
        const uint64_t landed = handed_.empty() ? to : handed_.front();
        if (landed > walk_.End()) {
            found_.insert(found_.end(), walk_.Starts().begin(), walk_.Starts().end());
            walk_ = OggLinkWalk(landed);
            walkFrom_ = searchedTo_ = landed;
        }
    }
    const uint64_t before = walk_.End();
    for (;;) {
        const uint64_t at = std::max(walk_.End(), searchedTo_);
        if (at > to || at >= pages_.Size()) break;
        const auto handed = std::lower_bound(handed_.begin(), handed_.end(), at);
        OggPage page;
        if (handed != handed_.end() && *handed == at) {
            if (PageHead(at, page)) walk_.Meet(page);
            handed_.erase(handed);
            continue;
        }
        const uint64_t limit = std::min<uint64_t>(handed != handed_.end() ? *handed : pages_.Size(), to + 1);
        if (pages_.NextWhole(at, limit, page)) {
            walk_.Meet(page);
            continue;
        }
        // No whole page starts there: damage, up to the next page met.
        searchedTo_ = limit;
    }
    if (walk_.End() == before) return;
    handed_.erase(handed_.begin(), std::lower_bound(handed_.begin(), handed_.end(), walk_.End()));
    // Where a walk went the links are those it met; elsewhere, those the halving found.
    std::vector<uint64_t> starts = found_;
    starts.insert(starts.end(), walk_.Starts().begin(), walk_.Starts().end());
    for (uint64_t start : bisected_)
        if (start < walkFrom_ || start >= walk_.End()) starts.push_back(start);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    linkStarts_ = std::move(starts);
    chained_ = chained_ || linkStarts_.size() > 1;
}

bool FfOggPages::PageHead(uint64_t at, OggPage& page) const {
    // The walk over the links and the stamping both look at each page read: its header is read
    // once, and no more of it than it holds (a page's bytes are read by the demuxer).
    if (at == readHead_.at && readHeadValid_) {
        page = readHead_;
        return true;
    }
    uint8_t header[kOggMostHeaderBytes];
    if (!pages_.ReadExact(at, header, kOggHeaderBytes)) return false;
    const size_t segments = header[kOggHeaderBytes - 1];  // the header's last byte counts them
    if (!pages_.ReadExact(at + kOggHeaderBytes, header + kOggHeaderBytes, segments) ||
        !ParseOggPage(header, kOggHeaderBytes + segments, page))
        return false;
    page.at = at;
    readHead_ = page;
    readHeadValid_ = true;
    return true;
}

size_t FfOggPages::LinksBegunBy(int64_t at) const {
    // As far as the demuxer read: what it logs of the file's end at the open is no place the
    // reading reached.
    WalkLinksTo(std::min(static_cast<uint64_t>(std::max<int64_t>(at, 0)), readTo_));
    const auto after = std::upper_bound(linkStarts_.begin(), linkStarts_.end(),
                                        static_cast<uint64_t>(std::max<int64_t>(at, 0)));
    return static_cast<size_t>(after - linkStarts_.begin());
}

int64_t FfOggPages::LinkStartOf(int64_t at) const {
    const size_t begun = LinksBegunBy(at);
    return begun == 0 ? 0 : static_cast<int64_t>(linkStarts_[begun - 1]);
}

int64_t FfOggPages::LinkAfter(int64_t at) const {
    const size_t begun = LinksBegunBy(at);
    return begun == linkStarts_.size() ? -1 : static_cast<int64_t>(linkStarts_[begun]);
}

bool FfOggPages::LinkCutBefore(int64_t at) const {
    OggPage cut;
    return CutPageBefore(at, cut);
}

bool FfOggPages::InCutPage(int64_t at) const {
    OggPage cut;
    return at >= 0 && CutPageBefore(at, cut) && static_cast<uint64_t>(at) <= cut.End();
}

void FfOggPages::Close() {
    FreeAll();
    pages_ = OggPageReader();
    open_ = false;
    stream_ = nullptr;
    linkStarts_.clear();
    bisected_.clear();
    found_.clear();
    handed_.clear();
    readTo_ = 0;
    readHeadValid_ = false;
    cut_ = chained_ = false;
    lastGranule_ = stoppedGranule_ = -1;
    lastPacketsEnd_ = kUnknown;
}

void FfOggPages::FreeAll() {
    const FfmpegApi& api = Ffmpeg();
    for (AVPacket*& p : page_) FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &p);
    for (Queued& q : ready_) FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &q.packet);
    for (AVPacket*& p : emptyPackets_) FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &p);
    emptyPackets_.clear();
    ForgetPosition();
    firstStart_ = kUnknown;
    firstPageAt_ = -1;
    fromTheStart_ = true;
    sought_ = false;
}

void FfOggPages::Forget() {
    // Emptied packets stay for reuse.
    for (AVPacket* p : page_) Recycle(p);
    for (Queued& q : ready_) Recycle(q.packet);
    // The time stamps of a stream of one link keep their offset to its granule positions
    // wherever it is read from: FFmpeg may stamp none of the packets of the page a seek lands
    // on (the stream's last, say), which are then stamped from it.
    const int64_t offset = offset_;
    ForgetPosition();
    if (!chained_) offset_ = offset;
    fromTheStart_ = false;
    sought_ = true;
    handed_.clear();
    walkJumped_ = true;
}

void FfOggPages::ForgetPosition() {
    page_.clear();
    ready_.clear();
    pageAt_ = linkGranule_ = -1;
    linkSequence_ = 0;
    carried_ = 0;
    foreign_ = lastPageTaken_ = false;
    refusedLeft_ = refusedBytes_ = 0;
    refusedAt_ = -1;
    refusedAfter_ = 0;
    offset_ = kUnknown;
    packetLength_ = 0;
    link_ = Link{};
}

AVPacket* FfOggPages::EmptyPacket() {
    if (emptyPackets_.empty()) return FfCall(Ffmpeg().avcodec, Ffmpeg().avcodec.av_packet_alloc, nullptr);
    AVPacket* p = emptyPackets_.back();
    emptyPackets_.pop_back();
    return p;
}

void FfOggPages::Recycle(AVPacket* packet) {
    FfCallVoid(Ffmpeg().avcodec, Ffmpeg().avcodec.av_packet_unref, packet);
    emptyPackets_.push_back(packet);
}

int FfOggPages::Take(AVPacket* packet) {
    if (refusedBytes_ > 0 && packet->pos == refusedAt_ && !TrimRefused(*packet)) {
        FfCallVoid(Ffmpeg().avcodec, Ffmpeg().avcodec.av_packet_unref, packet);
        return 0;
    }
    if (packet->pos >= 0) {
        // Its page is whole: the demuxer checked its sum. The demuxer read the page after it
        // too, at most.
        const auto at = static_cast<uint64_t>(packet->pos);
        readTo_ = std::max(readTo_, at + 2 * kOggMostPageBytes);
        const auto place = std::lower_bound(handed_.begin(), handed_.end(), at);
        if (at >= walk_.End() && (place == handed_.end() || *place != at)) handed_.insert(place, at);
    }
    if (!page_.empty() && packet->pos != page_.front()->pos) StampPage(packet);
    AVPacket* held = EmptyPacket();
    if (!held) return AVERROR(ENOMEM);
    FfCallVoid(Ffmpeg().avcodec, Ffmpeg().avcodec.av_packet_move_ref, held, packet);
    page_.push_back(held);
    return 0;
}

bool FfOggPages::Flush() {
    if (page_.empty()) return false;
    StampPage(nullptr);
    return true;
}

bool FfOggPages::TakeRefusedPage() {
    RefusedPage refused;
    if (!IsOpen() || codec_ != AV_CODEC_ID_OPUS || !FindRefusedPage(refused)) return false;
    const OggPage& page = refused.page;
    std::vector<uint8_t> bytes;
    if (!pages_.PageBytes(page, bytes)) return false;
    // FFmpeg's time stamps of Opus are its granule positions less the pre-skip.
    const bool starts = refused.first || refused.linkFirst;
    if (starts) offset_ = -preSkip_;
    int64_t granule = starts ? 0 : linkGranule_;
    size_t taken = 0;
    EachPacketEndingOn(bytes.data(), page, [&](const uint8_t* packet, size_t size) {
        return QueueRefusedPacket(refused, packet, size, granule, taken);
    });
    if (taken == 0) {
        if (starts) offset_ = kUnknown;
        return false;
    }
    ready_.back().out.last = true;
    fromTheStart_ = false;
    HoldRefusedBytes(page);
    GoOnAfterRefused(refused, granule);
    return true;
}

void FfOggPages::HoldRefusedBytes(const OggPage& page) {
    // FFmpeg's demuxer keeps the bytes of the packets it failed, and hands them on with the
    // first packet of the next page, as one packet of the first page refused.
    if (refusedBytes_ == 0 || refusedAfter_ != page.at) {
        refusedAt_ = static_cast<int64_t>(page.at);
        refusedBytes_ = 0;
    }
    refusedBytes_ += static_cast<size_t>(page.bytes - page.headerBytes);
    refusedAfter_ = page.End();
}

void FfOggPages::GoOnAfterRefused(const RefusedPage& refused, int64_t granule) {
    const OggPage& page = refused.page;
    pageAt_ = static_cast<int64_t>(page.at);
    // The pages after it go on from where its audio ends.
    linkGranule_ = granule;
    linkSequence_ = page.sequence;
    lastPageTaken_ = refused.last;
    // The demuxer failed the page's first packet; it fails the others in turn (a last page
    // ends the stream at its first failure).
    refusedLeft_ = refused.last ? 0 : static_cast<size_t>(page.packetsEnding) - 1;
}

bool FfOggPages::FindRefusedPage(RefusedPage& refused) const {
    // The stream's first page of audio, numbered on from its headers alone, starts at granule
    // position 0; a later page goes on from the page stamped before it.
    refused.first = fromTheStart_ && pageAt_ < 0 && offset_ == kUnknown;
    // A chained stream's later link (of the same codec) whose headers were taken out, and
    // no packet of audio yet: its first page of audio starts at granule position 0 too.
    refused.linkFirst = !refused.first && link_.begun && !link_.first && !link_.otherCodec &&
                        link_.headersLeft == 0 && offset_ == kUnknown && pageAt_ >= 0;
    OggPage& page = refused.page;
    OggPage before;
    const bool next = pageAt_ >= 0 && pages_.Head(static_cast<uint64_t>(pageAt_), before) &&
                      pages_.NextWhole(before.End(), pages_.Size(), page) && page.serial == before.serial;
    if (refused.first) {
        if (!Start().found || !Start().headersOnly) return false;
        page = Start().firstAudio;
    } else if (refused.linkFirst) {
        if (!next || !HeadersOnlyBefore(page, true)) return false;
    } else if (!next || offset_ == kUnknown || linkGranule_ < 0 || linkGranule_ > kOggMostGranule ||
               page.sequence != linkSequence_ + 1) {
        return false;
    }
    // Neither going on with a packet begun before it nor leaving one to the next page; and
    // either the stream's last without a granule position, or of a position FFmpeg's Opus
    // parser calls huge.
    OggPage after;
    refused.last = !refused.first && !refused.linkFirst && !chained_ && page.granule == -1 &&
                   !(pages_.NextWhole(page.End(), pages_.Size(), after) && after.serial == page.serial);
    refused.huge = page.granule > kFfmpegMostOpusGranule;
    return !page.Continued() && !page.lastContinues && carried_ == 0 && (refused.last || refused.huge);
}

bool FfOggPages::QueueRefusedPacket(const RefusedPage& refused, const uint8_t* data, size_t size,
                                    int64_t& granule, size_t& taken) {
    const FfmpegApi& api = Ffmpeg();
    const int64_t samples = OpusPacketSamples(data, size);
    AVPacket* packet = EmptyPacket();
    if (!packet) return false;
    if (samples <= 0 || FfCall(api.avcodec, api.avcodec.av_new_packet, -1, packet, int(size)) < 0) {
        Recycle(packet);
        return true;
    }
    std::memcpy(packet->data, data, size);
    packet->pos = static_cast<int64_t>(refused.page.at);
    packet->stream_index = stream_->index;
    packet->pts = packet->dts = Ticks(granule) + offset_;
    packet->duration = Ticks(samples);
    granule += samples;
    const bool firstOfPage = taken == 0;
    if (firstOfPage && (refused.first || refused.linkFirst) && !TellPreSkip(*packet, refused.first)) {
        Recycle(packet);
        return false;
    }
    Queued q;
    q.packet = packet;
    q.out.contradicts = refused.huge && firstOfPage;
    // The link starts with it: the codec starts afresh from the link's header.
    if (refused.linkFirst && firstOfPage) {
        q.out.startsLink = true;
        q.out.reopen = true;
        q.out.header = std::move(link_.header);
        link_ = Link{};
    }
    ready_.push_back(std::move(q));
    ++taken;
    return true;
}

bool FfOggPages::TellPreSkip(AVPacket& packet, bool streamFirst) {
    // The decoder skips the pre-skip of the stream's (or the link's) first packet, which
    // FFmpeg would have told on the packet it hands on after the page (see TrimRefused): the
    // link's own (at 48 kHz), from its header where it came as a packet.
    const auto* linkHeader = reinterpret_cast<const uint8_t*>(link_.header.data());
    const int64_t preSkip = !streamFirst && link_.header.size() >= kOpusHeadBytes
                                ? int64_t{OpusHeadPreSkip(linkHeader)}
                                : stream_->codecpar->initial_padding;
    uint8_t* skip = FfCall(Ffmpeg().avcodec, Ffmpeg().avcodec.av_packet_new_side_data, nullptr, &packet,
                           AV_PKT_DATA_SKIP_SAMPLES, size_t{10});
    if (!skip) return false;
    std::memset(skip, 0, 10);
    Put32(skip, static_cast<uint32_t>(preSkip));
    if (streamFirst) {
        firstStart_ = packet.pts + preSkip_;
        firstPageAt_ = packet.pos;
    }
    return true;
}

bool FfOggPages::TrimRefused(AVPacket& packet) {
    // The packet is what follows the bytes already taken, on the page after them.
    const int64_t kept = packet.size - static_cast<int64_t>(refusedBytes_);
    OggPage next;
    refusedBytes_ = 0;
    if (kept <= 0 || !pages_.NextWhole(refusedAfter_, pages_.Size(), next)) return false;
    packet.data += packet.size - kept;
    packet.size = static_cast<int>(kept);
    // The pre-skip FFmpeg tells on the first packet it hands on went with the stream's first
    // packet, read from the page refused.
    for (int i = 0; i < packet.side_data_elems; ++i) {
        AVPacketSideData& side = packet.side_data[i];
        if (side.type == AV_PKT_DATA_SKIP_SAMPLES && side.size >= 4) std::memset(side.data, 0, 4);
    }
    packet.pos = static_cast<int64_t>(next.at);
    if (const int64_t samples = OpusPacketSamples(packet.data, static_cast<size_t>(packet.size)); samples > 0)
        packet.duration = Ticks(samples);
    return true;
}

bool FfOggPages::PassRefused() {
    if (refusedLeft_ == 0) return false;
    --refusedLeft_;
    return true;
}

bool FfOggPages::Next(AVPacket* packet, Out& out) {
    if (ready_.empty()) return false;
    Queued q = std::move(ready_.front());
    ready_.pop_front();
    FfCallVoid(Ffmpeg().avcodec, Ffmpeg().avcodec.av_packet_move_ref, packet, q.packet);
    emptyPackets_.push_back(q.packet);
    out = std::move(q.out);
    return true;
}

int64_t FfOggPages::Ticks(int64_t granule) const {
    if (!stream_ || linkRate_ <= 0) return granule;
    return FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, granule, granule,
                  AVRational{1, int(linkRate_)}, stream_->time_base);
}

int64_t FfOggPages::GranuleZero() const {
    return offset_ == kUnknown ? kUnknown : offset_ + preSkip_;
}

int64_t FfOggPages::StreamEnd() const {
    if (cut_ || chained_ || lastGranule_ < 0 || offset_ == kUnknown) return kUnknown;
    return lastGranule_ + offset_;
}

int64_t FfOggPages::StoppedEnd() const {
    if (chained_ || stoppedGranule_ < 0 || stoppedGranule_ > kOggMostGranule || offset_ == kUnknown)
        return kUnknown;
    return Ticks(stoppedGranule_) + offset_;
}

int64_t FfOggPages::LastPacketsEnd() const {
    if (StreamEnd() == kUnknown || lastPacketsEnd_ == kUnknown) return kUnknown;
    return lastPacketsEnd_ + offset_;
}

void FfOggPages::StampPage(const AVPacket* next) {
    std::vector<AVPacket*> page;
    page.swap(page_);
    const bool startsLink = BeginPage(page);
    if (page.empty()) return;
    if (startsLink) foreign_ = link_.otherCodec;
    LinkMarks marks;
    OggPage head;
    if (PageHead(static_cast<uint64_t>(page.front()->pos), head) && head.granule >= 0) {
        // The packets that end on the page; the one after them goes on on the next page.
        const size_t packetsEnding = page.size() - (head.lastContinues ? 1 : 0);
        if (startsLink) marks.linkLead = SpeexLinkLead(head, packetsEnding);
        // After a seek the page read first may be the first of audio too.
        const bool linkFirst = fromTheStart_ || startsLink || (sought_ && HeadersOnlyBefore(head, false));
        if (codec_ == AV_CODEC_ID_OPUS && head.EndsStream()) OpusLastPageLengths(page, packetsEnding);
        LinkRateLengths(page);
        if (sought_ && !linkFirst && head.EndsStream() && linkGranule_ < 0) ResumeAtLastPage(head);
        MendLastDuration(head, page, packetsEnding);
        marks.contradicts = MendGranule(head, page, packetsEnding, linkFirst);
        const int64_t offset = offset_;
        if (FindOffset(head, page, packetsEnding, next, linkFirst)) {
            // FFmpeg stamped the packet after the page from the granule position it gave.
            if (marks.contradicts && offset != kUnknown) offset_ = offset;
            StampBack(head, page, packetsEnding, linkFirst, marks);
        }
        linkGranule_ = std::max(linkGranule_, head.granule);
        linkSequence_ = head.sequence;
    }
    fromTheStart_ = sought_ = false;
    Queue(page, startsLink, marks);
}

bool FfOggPages::BeginPage(std::vector<AVPacket*>& page) {
    // After the last page of a link comes the next link, whose time starts anew.
    if (NewLinkBetween(pageAt_, page.front()->pos)) {
        linkGranule_ = -1;
        carried_ = 0;
        foreign_ = false;
        offset_ = kUnknown;
        link_ = Link{};
        link_.begun = true;
    }
    pageAt_ = page.front()->pos;
    return TakeLinkHeaders(page);
}

int64_t FfOggPages::SpeexLinkLead(const OggPage& head, size_t packetsEnding) const {
    // A Speex link's first packet starts before its granule position 0 by what the packets of
    // its first page hold beyond it (each as long as its header says), or, where that page
    // also ends the link (its granule position cuts it short), by the encoder's lookahead.
    const auto* header = reinterpret_cast<const uint8_t*>(link_.header.data());
    int64_t frameSize = 0;
    int frames = 0;
    if (codec_ != AV_CODEC_ID_SPEEX || link_.header.size() < kSpeexHeaderBytes ||
        !SpeexHeaderPacketShape(header, frameSize, frames))
        return -1;
    const int64_t held = static_cast<int64_t>(packetsEnding) * frames * frameSize;
    if (head.EndsStream())
        return OnePageLead(held, head.granule, SpeexEncoderLookahead(SpeexHeaderMode(header)));
    return std::max<int64_t>(0, held - head.granule);
}

void FfOggPages::OpusLastPageLengths(std::vector<AVPacket*>& page, size_t packetsEnding) const {
    // FFmpeg works out the lengths of the packets on a stream's last page from the granule
    // position of the page before, which a seek to the last page skips, or which may be no
    // stream's: Opus's packets then get lengths of 1, and the decoder is told to cut all their
    // audio off at their ends. They are each as long as its table of contents says, and are cut
    // where the page's granule position ends the link (Out::linkEnd).
    for (size_t i = 0; i < packetsEnding; ++i) {
        if (const int64_t samples = OpusPacketSamples(page[i]->data, static_cast<size_t>(page[i]->size));
            samples > 0)
            page[i]->duration = Ticks(samples);
        KeepPacketEnd(*page[i]);
    }
}

void FfOggPages::LinkRateLengths(std::vector<AVPacket*>& page) const {
    // FFmpeg gives the packets of FLAC and Vorbis the lengths their own headers state, in the
    // link's samples, though the stream's time base is the first link's rate: a later link of
    // another rate has its packets' lengths in time stamps at that rate.
    const bool ownSamples = codec_ == AV_CODEC_ID_FLAC || codec_ == AV_CODEC_ID_VORBIS;
    if (!ownSamples || !stream_ || linkRate_ <= 0 ||
        (stream_->time_base.num == 1 && stream_->time_base.den == linkRate_))
        return;
    for (AVPacket* p : page)
        if (p->duration > 0) p->duration = Ticks(p->duration);
}

void FfOggPages::ResumeAtLastPage(const OggPage& head) {
    // The packets go on from the granule position of the stream's page before, read from the
    // file, where that page is numbered before it.
    const auto ofStream = [&head](const OggPage& page) { return page.serial == head.serial; };
    OggPage before;
    if (pages_.LastWholeBefore(head, ofStream, before) && before.sequence + 1 == head.sequence &&
        before.granule >= 0 && before.granule <= head.granule)
        linkGranule_ = before.granule;
}

bool FfOggPages::MendGranule(OggPage& head, const std::vector<AVPacket*>& page, size_t packetsEnding,
                             bool linkFirst) {
    // A page numbered on from the page before it (none lost between them) ends where that
    // page's granule position and the length of its packets put it; a link's first page of
    // audio numbered on from its headers holds what its packets hold at most (less what the
    // codec decodes before granule position 0), and its last page no more than that either.
    // A granule position beyond that, or behind the page before, contradicts the audio: it is
    // taken as the audio has it, and said.
    // (FFmpeg's lengths of Vorbis's packets are not those of their audio.)
    const int64_t held = Held(page, packetsEnding);
    const int64_t continues = page.back()->duration > 0 ? page.back()->duration : -1;
    const int64_t carried = std::exchange(carried_, head.lastContinues ? continues : 0);
    if (held <= 0 || packetsEnding == 0 || !stream_ || linkRate_ <= 0 || codec_ == AV_CODEC_ID_VORBIS ||
        foreign_)
        return false;
    const int64_t heldGranules = Granules(held);
    int64_t expected = -1;
    if (linkGranule_ >= 0 && head.sequence == linkSequence_ + 1 && linkGranule_ <= kOggMostGranule &&
        carried >= 0)
        expected = ContradictedOnFromBefore(head, page, packetsEnding, Granules(carried), heldGranules);
    else if (linkGranule_ < 0 && linkFirst && head.granule > heldGranules && HeadersOnlyBefore(head, true) &&
             NextPageBreaksWith(head))
        expected = LinkFirstPageEnd(heldGranules);
    if (expected < 0) return false;
    head.granule = expected;
    return true;
}

int64_t FfOggPages::Granules(int64_t stamps) const {
    return FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, int64_t{-1}, stamps, stream_->time_base,
                  AVRational{1, int(linkRate_)});
}

int64_t FfOggPages::ContradictedOnFromBefore(const OggPage& head, const std::vector<AVPacket*>& page,
                                             size_t packetsEnding, int64_t carriedGranules,
                                             int64_t heldGranules) const {
    // The packet that began on the page before ends on this one too (FFmpeg hands it on with
    // that page's). A stream's last page (also one without its end mark: a recording stopped
    // there) may cut its last packet short, and may state what its codec decodes before
    // granule position 0 beyond it (Unflushed).
    const int64_t expected = linkGranule_ + carriedGranules + heldGranules;
    const int64_t least =
        head.EndsStream() ? linkGranule_ : expected - Granules(page[packetsEnding - 1]->duration);
    const int64_t most = expected + (head.EndsStream() ? Granules(Unflushed()) : 0);
    return head.granule > most || head.granule < least ? expected : -1;
}

int64_t FfOggPages::LinkFirstPageEnd(int64_t heldGranules) {
    // FFmpeg stamped the page's packets from its granule position too: the stream's time
    // stamps are its granule positions (Opus's less its pre-skip).
    offset_ = codec_ == AV_CODEC_ID_OPUS ? -preSkip_ : 0;
    return heldGranules - (codec_ == AV_CODEC_ID_SPEEX ? LinkDelay() : 0);
}

bool FfOggPages::NextPageBreaksWith(const OggPage& head) const {
    // The stream's next page, whole, after pages of other streams at most.
    OggPage next = head;
    for (int k = 0; k < kOggMostPagesBack && pages_.NextWhole(next.End(), pages_.Size(), next); ++k) {
        if (next.serial != head.serial) continue;
        const int64_t most = int64_t{next.packetsEnding + 1} * MostPacketSamples();
        return !(next.sequence == head.sequence + 1 && next.granule > head.granule &&
                 head.granule <= kOggMostGranule && next.granule - head.granule <= most);
    }
    return false;
}

int64_t FfOggPages::MostPacketSamples() const {
    // What the link's first header packet says (a later link's, where it came as a packet), or
    // for FLAC, whose frames each say it, the largest block its stream information states.
    OggCodecHead head;
    const std::string& header = link_.header;
    if (header.empty() ||
        !ParseOggCodecHead(reinterpret_cast<const uint8_t*>(header.data()), header.size(), head))
        head = head_;
    if (head.packetSamples > 0) return head.packetSamples;
    const AVCodecParameters& par = *stream_->codecpar;
    const int64_t largest =
        par.extradata_size >= int(kFlacStreamInfoBytes) ? FlacStreamInfoMostBlock(par.extradata) : 0;
    return largest > 0 ? largest : kMostFlacBlockSamples;
}

void FfOggPages::MendLastDuration(const OggPage& head, std::vector<AVPacket*>& page, size_t packetsEnding) {
    // FFmpeg works out the length of a last page's last packet from the granule position of
    // the page before: a last page given again, or out of order, gets none (or one that
    // wrapped around), and takes that of the longest packet before it.
    for (size_t i = 0; i < packetsEnding; ++i) {
        int64_t& duration = page[i]->duration;
        if (!(head.EndsStream() && i + 1 == packetsEnding))
            packetLength_ = std::max(packetLength_, duration);
        else if (packetLength_ > 0 && (duration <= 0 || duration > packetLength_))
            duration = packetLength_;
    }
}

bool FfOggPages::FindOffset(const OggPage& head, const std::vector<AVPacket*>& page, size_t packetsEnding,
                            const AVPacket* next, bool linkFirst) {
    // FFmpeg stamps the packet after those that end on the page with the page's granule
    // position in the stream's time base. A link at another rate than that time base (a
    // chained stream whose next link changes it) is stamped with its granule positions as
    // they are, in the wrong unit: its time stamps are its granule positions' at the time
    // base's rate.
    // (The packet after a link's last page, which lacks its end mark, is the next link's.)
    const AVPacket* after = packetsEnding < page.size() ? page[packetsEnding]
                            : head.EndsStream() || !next || NewLinkBetween(head.at, next->pos) ? nullptr
                                                                                               : next;
    const bool scaled =
        stream_ && linkRate_ > 0 && !(stream_->time_base.num == 1 && stream_->time_base.den == linkRate_);
    const int64_t granule = Ticks(head.granule);
    if (scaled)
        offset_ = 0;
    else if (after && after->pts != AV_NOPTS_VALUE)
        offset_ = after->pts - granule;
    const int64_t held = Held(page, packetsEnding);
    // A stream (or a chained stream's link) whose first page of audio is its last: FFmpeg
    // stamps that page's packets back from its own granule position.
    if (offset_ == kUnknown && linkFirst && held > 0 && page.front()->pts != AV_NOPTS_VALUE)
        offset_ = page.front()->pts + held - granule;
    // The packets are stamped where each one's length is known.
    return offset_ != kUnknown && held >= 0;
}

int64_t FfOggPages::Held(const std::vector<AVPacket*>& page, size_t packetsEnding) {
    int64_t held = 0;
    for (size_t i = 0; i < packetsEnding; ++i) {
        if (page[i]->duration <= 0) return -1;
        held += page[i]->duration;
    }
    return held;
}

int64_t FfOggPages::PageEnd(const OggPage& head, const std::vector<AVPacket*>& page, size_t packetsEnding,
                            bool linkFirst) const {
    // A page ends at its granule position. A stream's (or a link's) first page of audio that
    // is also its last goes on from its start (OnePageLead before granule position 0). A last
    // page's granule position cuts its last packet short
    // (by an amount FFmpeg works out from the pages before): its packets go on from the page
    // before, unless it lies behind that, or beyond what its packets hold with the last one
    // as long as the longest before it, after it (pages before it were lost: it ends at its
    // granule position).
    const int64_t end = Ticks(head.granule) + offset_;
    const int64_t held = Held(page, packetsEnding);
    if (!head.EndsStream() || held <= 0) return end;
    if (linkFirst && linkGranule_ < 0 && LinkContinuesAt(page.front()->pos))
        return offset_ - OnePageLead(held, Ticks(head.granule), LinkDelay()) + held;
    // A last page numbered next may state the position of the page before it (GStreamer's Opus
    // encoder's, of frames of 5 ms): its packets' audio lies past the stream's end, and goes on
    // from that page all the same. Given again, it lies behind it.
    const bool numberedNext = head.sequence == linkSequence_ + 1;
    if (linkGranule_ < 0 || head.granule < linkGranule_ || (head.granule == linkGranule_ && !numberedNext))
        return end;
    int64_t longest = page[0]->duration;
    for (size_t i = 0; i + 1 < packetsEnding; ++i) longest = std::max(longest, page[i]->duration);
    const int64_t room = held - page[packetsEnding - 1]->duration + longest;
    const int64_t before = Ticks(linkGranule_);
    return (Ticks(head.granule) - before > room + Unflushed() ? end - room : before + offset_) + held;
}

void FfOggPages::StampBack(const OggPage& head, std::vector<AVPacket*>& page, size_t packetsEnding,
                           bool linkFirst, LinkMarks& marks) {
    if (head.EndsStream()) marks.linkEnd = Ticks(head.granule) + offset_;
    int64_t end = PageEnd(head, page, packetsEnding, linkFirst);
    if (packetsEnding < page.size()) page[packetsEnding]->pts = page[packetsEnding]->dts = end;
    for (size_t i = packetsEnding; i-- > 0;) {
        end -= page[i]->duration;
        page[i]->pts = page[i]->dts = end;
    }
    // The audio starts after what the codec skips of the first packet (Opus's pre-skip);
    // Vorbis's first packet only primes the decoder and gives none.
    if (fromTheStart_) {
        firstStart_ = page.front()->pts +
                      (codec_ == AV_CODEC_ID_VORBIS ? page.front()->duration : SkipSamples(*page.front()));
        firstPageAt_ = page.front()->pos;
    }
}

void FfOggPages::Queue(std::vector<AVPacket*>& page, bool startsLink, const LinkMarks& marks) {
    for (size_t i = 0; i < page.size(); ++i) {
        Queued q;
        q.packet = page[i];
        q.out.linkEnd = marks.linkEnd;
        q.out.last = i + 1 == page.size();
        q.out.contradicts = i == 0 && marks.contradicts;
        if (i == 0 && startsLink) {
            q.out.startsLink = true;
            q.out.linkLead = marks.linkLead;
            q.out.otherCodec = link_.otherCodec;
            q.out.reopen = link_.reopen;
            q.out.header = std::move(link_.header);
            link_ = Link{};
        }
        ready_.push_back(std::move(q));
    }
}

bool FfOggPages::TakeLinkHeaders(std::vector<AVPacket*>& page) {
    if (!link_.begun) return false;
    size_t kept = 0;
    bool startsLink = false;
    for (AVPacket* p : page) {
        if (std::exchange(link_.first, false)) ReadLinkHeader(*p);
        // FLAC's metadata blocks go on until its first frame.
        if (link_.inHeaders && codec_ == AV_CODEC_ID_FLAC)
            link_.headersLeft = BeginsFlacFrame(p->data, static_cast<size_t>(p->size)) ? 0 : 1;
        if (link_.headersLeft > 0) {
            --link_.headersLeft;
            Recycle(p);
            continue;
        }
        link_.inHeaders = false;
        // The link's first packet of audio: the codec starts afresh from the link's own
        // header where FFmpeg hands the header packets on.
        if (std::exchange(link_.begun, false)) {
            startsLink = kept == 0;
            link_.reopen = DecoderTakesHeaders() && !link_.otherCodec;
        }
        page[kept++] = p;
    }
    page.resize(kept);
    return startsLink;
}

bool FfOggPages::DecoderTakesHeaders() const {
    // Vorbis's reads its headers as packets.
    return codec_ == AV_CODEC_ID_OPUS || codec_ == AV_CODEC_ID_SPEEX || codec_ == AV_CODEC_ID_FLAC;
}

void FfOggPages::ReadLinkHeader(const AVPacket& packet) {
    // FFmpeg reads the header of a link of another serial number itself (and trims Opus's
    // pre-skip); the headers of one that goes on with the same number, and Speex's and FLAC's
    // always, come as packets.
    const std::string_view data(reinterpret_cast<const char*>(packet.data), static_cast<size_t>(packet.size));
    OggCodecHead head;
    const bool known = ParseOggCodecHead(packet.data, data.size(), head);
    if (known) linkRate_ = head.rate;
    const AVCodecID headerOf = known ? FfmpegCodec(head) : AV_CODEC_ID_NONE;
    link_.otherCodec = headerOf != AV_CODEC_ID_NONE && headerOf != codec_;
    link_.inHeaders = DecoderTakesHeaders() && headerOf == codec_;
    if (!link_.inHeaders) return;
    // Opus: the header and the comments; Speex: as many more as its header says.
    link_.headersLeft = 2;
    link_.header = data;
    if (codec_ == AV_CODEC_ID_SPEEX) {
        const uint32_t extra = SpeexHeaderExtraHeaders(packet.data);
        link_.headersLeft += static_cast<int>(std::min<uint32_t>(extra, kMaxSpeexExtraHeaders));
    } else if (codec_ == AV_CODEC_ID_FLAC) {
        // FFmpeg's FLAC decoder takes the stream information block alone.
        link_.header = data.substr(kOggFlacStreamInfoAt, kFlacStreamInfoBytes);
    }
}

int64_t FfOggPages::Unflushed() const {
    // GStreamer's Speex encoder ends a stream at its input's end and its encoder's lookahead,
    // without the packets that would hold the lookahead.
    return codec_ == AV_CODEC_ID_SPEEX ? LinkDelay() : 0;
}

int64_t FfOggPages::LinkDelay() const {
    // A later link's own header tells its mode; the first link's is the stream's.
    if (codec_ != AV_CODEC_ID_SPEEX || link_.header.size() < kSpeexHeaderBytes) return delay_;
    const auto* header = reinterpret_cast<const uint8_t*>(link_.header.data());
    return Ticks(SpeexEncoderLookahead(SpeexHeaderMode(header)));
}

const FfOggPages::StreamStart& FfOggPages::Start() const {
    // One walk over the page headers from the file's first page to the stream's first whole
    // page of audio, made once: bytes that are no page's header are passed over to the next
    // whole page, after which the numbers are not told.
    if (startWalked_) return start_;
    startWalked_ = true;
    StreamStart& start = start_;
    uint32_t next = 0, headers = 0;
    bool numbersTold = true, headersWhole = true;
    OggPage page;
    for (uint64_t at = 0; at < pages_.Size(); at = page.End()) {
        if (!pages_.Head(at, page) || page.bytes > pages_.Size() - at) {
            start.wholeBefore = numbersTold = false;
            if (!pages_.NextWhole(at + 1, pages_.Size(), page)) break;
        }
        const bool whole = pages_.Whole(page.at);
        start.wholeBefore = start.wholeBefore && whole;
        if (page.serial != serial_) continue;
        if (page.granule != 0 && start.firstAudioHead < 0)
            start.firstAudioHead = static_cast<int64_t>(page.at);
        if (whole && page.granule != 0) {
            start.firstAudio = page;
            start.found = true;
            break;
        }
        if (numbersTold && page.sequence != next) start.numberedOn = false;
        ++next;
        headersWhole = headersWhole && whole && page.granule == 0;
        headers += whole && page.granule == 0;
    }
    start.headersOnly = start.found && headersWhole && headers == start.firstAudio.sequence;
    return start;
}

bool FfOggPages::HeadersOnlyBefore(const OggPage& head, bool all) const {
    const auto from = static_cast<uint64_t>(LinkStartOf(static_cast<int64_t>(head.at)));
    if (from == 0) {
        const StreamStart& start = Start();
        if (all) return start.found && head.at == start.firstAudio.at && start.headersOnly;
        return start.firstAudioHead < 0 || head.at <= static_cast<uint64_t>(start.firstAudioHead);
    }
    // A later link's pages, up to its first page of audio, however long the link.
    uint32_t pages = 0;
    OggPage page;
    for (uint64_t at = from; at < head.at; at = page.End()) {
        if (all ? !pages_.Whole(at, &page) || page.End() > head.at : !pages_.Head(at, page)) return false;
        if (page.serial != head.serial) continue;
        if (page.granule != 0) return false;
        ++pages;
    }
    return !all || pages == head.sequence;
}

const FfOggPages::StreamStart* FfOggPages::StartAt(int64_t at) const {
    if (!IsOpen()) return nullptr;
    const StreamStart& start = Start();
    return start.found && at == static_cast<int64_t>(start.firstAudio.at) ? &start : nullptr;
}

bool FfOggPages::WholePagesBefore(int64_t at) const {
    const StreamStart* start = StartAt(at);
    return start && start->wholeBefore;
}

bool FfOggPages::NumberedOnBefore(int64_t at) const {
    const StreamStart* start = StartAt(at);
    return start && start->numberedOn;
}

bool FfOggPages::LinkContinuesAt(int64_t at) const {
    // Numbered on within its link: the pages of the same serial number in the links before
    // count for nothing.
    if (!IsOpen() || at < 0) return false;
    const auto from = static_cast<uint64_t>(LinkStartOf(at));
    return pages_.Part(from, pages_.Size() - from).StreamContinuesAt(static_cast<uint64_t>(at) - from);
}

bool FfOggPages::NewLinkBetween(int64_t from, int64_t to) const {
    if (!IsOpen() || from < 0 || to <= from) return false;
    WalkLinksTo(static_cast<uint64_t>(to));
    const int64_t next = LinkAfter(from);
    return next >= 0 && next <= to;
}

bool FfOggPages::TailPageGoesOnBefore(int64_t at) const {
    // FFmpeg looks for the length from a page's largest size before the end; the page that
    // ends at `at` has its header at most that far before it.
    const auto size = static_cast<int64_t>(pages_.Size());
    if (!IsOpen() || at <= 0 || at > size || at + static_cast<int64_t>(kOggMostPageBytes) < size)
        return false;
    OggPage page;
    return pages_.PageEndingAt(static_cast<uint64_t>(at), page) && pages_.StreamContinuesAt(page.at);
}
