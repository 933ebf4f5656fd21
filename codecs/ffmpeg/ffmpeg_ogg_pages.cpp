#include "codecs/ffmpeg/ffmpeg_ogg_pages.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_speex_packet.h"
#include "providers/ogg_end.h"

namespace {

constexpr int64_t kHeaderBytes = 27;
constexpr int64_t kMostPageBytes = kHeaderBytes + 255 + 255 * 255;
// FFmpeg reads the pages this far before the end for the stream's length, and so does the
// search for the last page here.
constexpr int64_t kTailBytes = 128 * 1024;
// Speex headers after the first two that a link's header may announce; more are damage.
constexpr uint32_t kMaxSpeexExtraHeaders = 16;
// Frames a Speex packet and samples a frame may have for its length to be worked out.
constexpr int kMaxSpeexFramesPerPacket = 64, kMaxSpeexFrameSize = 2048;
// Granule positions beyond this are no stream's (sums from them must not overflow).
constexpr int64_t kMostGranule = int64_t{1} << 60;
// Where the stream information block lies in the first packet of Ogg FLAC (after the
// mapping's header, "fLaC" and the block's header), and its size.
constexpr size_t kOggFlacStreamInfoAt = 17, kFlacStreamInfoBytes = 34;

uint32_t GetLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The codec whose first header packet in an Ogg stream `packet` is; NONE for any other.
AVCodecID OggHeaderCodec(std::string_view packet) {
    if (packet.starts_with("OpusHead") && packet.size() >= 19) return AV_CODEC_ID_OPUS;
    if (packet.starts_with("Speex   ") && packet.size() >= 80) return AV_CODEC_ID_SPEEX;
    if (packet.starts_with("\x01vorbis")) return AV_CODEC_ID_VORBIS;
    if (packet.starts_with("\x7F"
                           "FLAC") &&
        packet.size() >= kOggFlacStreamInfoAt + kFlacStreamInfoBytes)
        return AV_CODEC_ID_FLAC;
    return AV_CODEC_ID_NONE;
}

// The sample rate a codec's first header packet in an Ogg stream states, in which the link's
// granule positions count; 0 when it does not say.
int64_t OggHeaderRate(std::string_view packet, AVCodecID codec) {
    const auto* p = reinterpret_cast<const uint8_t*>(packet.data());
    switch (codec) {
        case AV_CODEC_ID_OPUS:
            return 48000;
        case AV_CODEC_ID_SPEEX:
            return GetLe32(p + 36);
        case AV_CODEC_ID_VORBIS:
            return packet.size() >= 16 ? GetLe32(p + 12) : 0;
        case AV_CODEC_ID_FLAC: {
            const uint8_t* info = p + kOggFlacStreamInfoAt;
            return int64_t{info[10]} << 12 | int64_t{info[11]} << 4 | info[12] >> 4;
        }
        default:
            return 0;
    }
}

int64_t PageGranule(const uint8_t* page) {
    return static_cast<int64_t>(GetLe32(page + 6) | uint64_t{GetLe32(page + 10)} << 32);
}

// The samples of a frame and the frames of a packet a Speex header states; false where they
// are beyond any stream's.
bool SpeexPacketShape(const uint8_t* header, int64_t& frameSize, int& frames) {
    frameSize = SpeexHeaderFrameSize(header);
    frames = SpeexHeaderFramesPerPacket(header);
    return frames >= 1 && frames <= kMaxSpeexFramesPerPacket && frameSize >= 1 &&
           frameSize <= kMaxSpeexFrameSize;
}

// Where the audio of the packets on a Speex stream's whole last page ends, in its granule
// positions: they go on from the granule position of the page before (a header page's 0 is
// the stream's start, the encoder's lookahead before granule position 0), each packet as long
// as the frames it holds; kUnknown where the header or that granule position are no stream's.
int64_t SpeexPacketsEnd(const uint8_t* page, const uint8_t* header, int64_t before) {
    const int mode = SpeexHeaderMode(header);
    int64_t frameSize = 0;
    int frames = 0;
    if (before < 0 || before > kMostGranule || !SpeexPacketShape(header, frameSize, frames))
        return FfOggPages::kUnknown;
    const uint8_t* lacing = page + kHeaderBytes;
    const uint8_t* data = lacing + page[26];
    int64_t end = before > 0 ? before : -SpeexEncoderLookahead(mode);
    size_t from = 0, to = 0;
    for (int i = 0; i < page[26]; ++i) {
        to += lacing[i];
        if (lacing[i] == 255) continue;
        end += SpeexFramesHeld(data + from, to - from, mode, frames) * frameSize;
        from = to;
    }
    return end;
}

// Samples to skip at the start of a packet's audio (FFmpeg's side data for Opus's pre-skip).
int64_t SkipSamples(const AVPacket& packet) {
    for (int i = 0; i < packet.side_data_elems; ++i) {
        const AVPacketSideData& side = packet.side_data[i];
        if (side.type == AV_PKT_DATA_SKIP_SAMPLES && side.size >= 4) return GetLe32(side.data);
    }
    return 0;
}

}  // namespace

FfOggPages::~FfOggPages() {
    Close();
}

bool FfOggPages::Open(const std::wstring& path, const AVStream& stream) {
    Close();
    if (!file_.OpenRead(path)) return false;
    const int64_t size = file_.Size();
    return Open([this](uint64_t at, void* to, size_t n) { return file_.ReadAt(at, to, n); },
                static_cast<uint64_t>(std::max<int64_t>(size, 0)), stream);
}

bool FfOggPages::Open(OggReadAt read, uint64_t size, const AVStream& stream) {
    FreeAll();
    read_ = std::move(read);
    size_ = size;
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
    chained_ = OggStreamBeginsBetween(read_, size_, 0, size_);
    uint8_t first[kHeaderBytes];
    serial_ =
        size_ >= kHeaderBytes && read_(0, first, sizeof(first)) == kHeaderBytes ? GetLe32(first + 14) : 0;
    // The file's last whole page near the end: without the end-of-stream mark the file was
    // cut (as FindOggEnd tells). The stream's own last whole page there: its granule position
    // ends the stream where it says so, and with the page numbered before it, it tells where
    // the audio of Speex's packets on it ends.
    cut_ = false;
    lastGranule_ = -1;
    lastPacketsEnd_ = kUnknown;
    const int64_t n = static_cast<int64_t>(std::min<uint64_t>(size_, kTailBytes));
    std::vector<uint8_t> tail(static_cast<size_t>(n));
    if (n >= kHeaderBytes && read_(size_ - static_cast<uint64_t>(n), tail.data(), tail.size()) == n) {
        bool last = true;
        const uint8_t* lastPage = nullptr;
        for (int64_t at = n - kHeaderBytes + 1; at-- > 0;) {
            const uint8_t* p = tail.data() + at;
            if (p[0] != 'O' || OggWholePageBytes(p, size_t(n - at)) == 0) continue;
            if (std::exchange(last, false)) cut_ = !(p[5] & 4);
            if (GetLe32(p + 14) != serial_) continue;
            if (lastPage) {
                // The page numbered before it (not the last page given twice).
                if (GetLe32(p + 18) + 1 != GetLe32(lastPage + 18)) continue;
                lastPacketsEnd_ = SpeexPacketsEnd(lastPage, speex, PageGranule(p));
                break;
            }
            if (!(p[5] & 4)) break;
            lastGranule_ = PageGranule(p);
            if (!speex) break;
            lastPage = p;
        }
    }
    return true;
}

void FfOggPages::Close() {
    FreeAll();
    read_ = nullptr;
    file_.Close();
    size_ = 0;
    stream_ = nullptr;
    cut_ = chained_ = false;
    lastGranule_ = -1;
    lastPacketsEnd_ = kUnknown;
}

void FfOggPages::FreeAll() {
    const FfmpegApi& api = Ffmpeg();
    for (AVPacket*& p : page_) FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &p);
    for (Queued& q : ready_) FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &q.packet);
    for (AVPacket*& p : spare_) FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &p);
    spare_.clear();
    ForgetPosition();
    firstStart_ = kUnknown;
    firstPageAt_ = -1;
    fromTheStart_ = true;
}

void FfOggPages::Forget() {
    // Emptied packets stay for reuse.
    for (AVPacket* p : page_) Drop(p);
    for (Queued& q : ready_) Drop(q.packet);
    ForgetPosition();
    fromTheStart_ = false;
}

void FfOggPages::ForgetPosition() {
    page_.clear();
    ready_.clear();
    pageAt_ = linkGranule_ = -1;
    offset_ = kUnknown;
    packetLength_ = 0;
    link_ = Link{};
}

AVPacket* FfOggPages::Spare() {
    if (spare_.empty()) return FfCall(Ffmpeg().avcodec, Ffmpeg().avcodec.av_packet_alloc, nullptr);
    AVPacket* p = spare_.back();
    spare_.pop_back();
    return p;
}

void FfOggPages::Drop(AVPacket* packet) {
    FfCallVoid(Ffmpeg().avcodec, Ffmpeg().avcodec.av_packet_unref, packet);
    spare_.push_back(packet);
}

int FfOggPages::Take(AVPacket* packet) {
    if (!page_.empty() && packet->pos != page_.front()->pos) StampPage(packet);
    AVPacket* held = Spare();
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

bool FfOggPages::Next(AVPacket* packet, Out& out) {
    if (ready_.empty()) return false;
    Queued q = std::move(ready_.front());
    ready_.pop_front();
    FfCallVoid(Ffmpeg().avcodec, Ffmpeg().avcodec.av_packet_move_ref, packet, q.packet);
    spare_.push_back(q.packet);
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

int64_t FfOggPages::LastPacketsEnd() const {
    if (StreamEnd() == kUnknown || lastPacketsEnd_ == kUnknown) return kUnknown;
    return lastPacketsEnd_ + offset_;
}

void FfOggPages::StampPage(const AVPacket* next) {
    std::vector<AVPacket*> page;
    page.swap(page_);
    // After the last page of a link comes the next link, whose time starts anew.
    const bool newLink = NewLinkBetween(pageAt_, page.front()->pos);
    if (newLink) {
        linkGranule_ = -1;
        offset_ = kUnknown;
        link_ = Link{};
        link_.begun = true;
    }
    pageAt_ = page.front()->pos;
    const bool startsLink = TakeLinkHeaders(page);
    if (page.empty()) return;
    OggPageHead head;
    int64_t linkEnd = kUnknown, linkLead = -1;
    if (ReadOggPageHead(read_, size_, static_cast<uint64_t>(page.front()->pos), head) && head.granule >= 0) {
        // The packets that end on the page, and the one after the last of them: FFmpeg stamps
        // that one with the page's granule position in the stream's time base.
        const size_t ending = page.size() - (head.lastContinues ? 1 : 0);
        // A Speex link's first packet starts before its granule position 0 by what the packets
        // of its first page hold beyond it (each as long as its header says), or, where that
        // page also ends the link (its granule position cuts it short), by the encoder's
        // lookahead.
        const auto* header = reinterpret_cast<const uint8_t*>(link_.header.data());
        int64_t frameSize = 0;
        int frames = 0;
        if (startsLink && codec_ == AV_CODEC_ID_SPEEX && link_.header.size() >= kSpeexHeaderBytes &&
            SpeexPacketShape(header, frameSize, frames))
            linkLead = (head.flags & 4)
                           ? SpeexEncoderLookahead(SpeexHeaderMode(header))
                           : std::max<int64_t>(0, int64_t(ending) * frames * frameSize - head.granule);
        const AVPacket* after = ending < page.size() ? page[ending] : (head.flags & 4) ? nullptr : next;
        // A link at another rate than the stream's time base (a chained stream whose next link
        // changes it): FFmpeg stamps its packets with its granule positions as they are, in the
        // wrong unit, and its time stamps are its granule positions' at the time base's rate.
        const bool scaled =
            stream_ && linkRate_ > 0 && !(stream_->time_base.num == 1 && stream_->time_base.den == linkRate_);
        const int64_t granule = Ticks(head.granule);
        if (scaled)
            offset_ = 0;
        else if (after && after->pts != AV_NOPTS_VALUE)
            offset_ = after->pts - granule;
        // FFmpeg works out the length of a last page's last packet from the granule position
        // of the page before: a last page given again, or out of order, gets none (or one
        // that wrapped around), and takes that of the longest packet before it.
        for (size_t i = 0; i < ending; ++i) {
            int64_t& duration = page[i]->duration;
            if (!((head.flags & 4) && i + 1 == ending))
                packetLength_ = std::max(packetLength_, duration);
            else if (packetLength_ > 0 && (duration <= 0 || duration > packetLength_))
                duration = packetLength_;
        }
        bool durations = true;
        int64_t held = 0;
        for (size_t i = 0; i < ending; ++i) {
            durations = durations && page[i]->duration > 0;
            held += page[i]->duration;
        }
        // A stream whose first page of audio is its last: FFmpeg stamps that page's packets
        // back from its own granule position.
        if (offset_ == kUnknown && fromTheStart_ && durations && ending > 0 &&
            page.front()->pts != AV_NOPTS_VALUE)
            offset_ = page.front()->pts + held - granule;
        if (offset_ != kUnknown && durations) {
            // The last page's granule position cuts its last packet short (by an amount
            // FFmpeg works out from the pages before): its packets go on from the page before,
            // unless it lies behind that, or beyond what its packets hold, at their full
            // length, after it (pages before it were lost: it ends at its granule position).
            // A stream's first page that is also its last goes on from the stream's start.
            int64_t end = granule + offset_;
            if (head.flags & 4) linkEnd = end;
            if ((head.flags & 4) && fromTheStart_ && linkGranule_ < 0 && ending > 0 &&
                OggStreamContinuesAt(read_, size_, static_cast<uint64_t>(page.front()->pos))) {
                end = offset_ - delay_;
                for (size_t i = 0; i < ending; ++i) end += page[i]->duration;
            } else if ((head.flags & 4) && linkGranule_ >= 0 && head.granule > linkGranule_ && ending > 0) {
                int64_t room = 0, longest = page[0]->duration;
                for (size_t i = 0; i + 1 < ending; ++i) {
                    room += page[i]->duration;
                    longest = std::max(longest, page[i]->duration);
                }
                room += longest;
                end = granule - Ticks(linkGranule_) > room ? end - room : Ticks(linkGranule_) + offset_;
                for (size_t i = 0; i < ending; ++i) end += page[i]->duration;
            }
            if (ending < page.size()) page[ending]->pts = page[ending]->dts = end;
            for (size_t i = ending; i-- > 0;) {
                end -= page[i]->duration;
                page[i]->pts = page[i]->dts = end;
            }
            // The audio starts after what the codec skips of the first packet (Opus's
            // pre-skip); Vorbis's first packet only primes the decoder and gives none.
            if (fromTheStart_) {
                firstStart_ = page.front()->pts + (codec_ == AV_CODEC_ID_VORBIS ? page.front()->duration
                                                                                : SkipSamples(*page.front()));
                firstPageAt_ = page.front()->pos;
            }
        }
        linkGranule_ = std::max(linkGranule_, head.granule);
    }
    fromTheStart_ = false;
    for (size_t i = 0; i < page.size(); ++i) {
        Queued q;
        q.packet = page[i];
        q.out.linkEnd = linkEnd;
        q.out.last = i + 1 == page.size();
        if (i == 0 && startsLink) {
            q.out.startsLink = true;
            q.out.linkLead = linkLead;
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
    // The FFmpeg decoders of Opus, Speex and FLAC take their header at the open only;
    // Vorbis's reads its headers as packets.
    const bool takesHeaders =
        codec_ == AV_CODEC_ID_OPUS || codec_ == AV_CODEC_ID_SPEEX || codec_ == AV_CODEC_ID_FLAC;
    size_t kept = 0;
    bool startsLink = false;
    for (AVPacket* p : page) {
        const std::string_view data(reinterpret_cast<const char*>(p->data), static_cast<size_t>(p->size));
        if (link_.first) {
            link_.first = false;
            // FFmpeg reads the header of a link of another serial number itself (and trims
            // Opus's pre-skip); the headers of one that goes on with the same number, and
            // Speex's and FLAC's always, come as packets.
            const AVCodecID headerOf = OggHeaderCodec(data);
            const int64_t rate = OggHeaderRate(data, headerOf);
            if (rate > 0) linkRate_ = rate;
            link_.otherCodec = headerOf != AV_CODEC_ID_NONE && headerOf != codec_;
            link_.inHeaders = takesHeaders && headerOf == codec_;
            if (link_.inHeaders) {
                // Opus: the header and the comments; Speex: as many more as its header says.
                link_.headersLeft = 2;
                link_.header = data;
                if (codec_ == AV_CODEC_ID_SPEEX) {
                    uint32_t extra = 0;
                    for (int i = 3; i >= 0; --i) extra = extra << 8 | static_cast<uint8_t>(data[68 + i]);
                    link_.headersLeft += static_cast<int>(std::min<uint32_t>(extra, kMaxSpeexExtraHeaders));
                } else if (codec_ == AV_CODEC_ID_FLAC) {
                    // FFmpeg's FLAC decoder takes the stream information block alone.
                    link_.header = data.substr(kOggFlacStreamInfoAt, kFlacStreamInfoBytes);
                }
            }
        }
        // FLAC's metadata blocks go on until its first frame.
        if (link_.inHeaders && codec_ == AV_CODEC_ID_FLAC)
            link_.headersLeft = data.size() >= 2 && static_cast<uint8_t>(data[0]) == 0xFF &&
                                        (static_cast<uint8_t>(data[1]) & 0xFE) == 0xF8
                                    ? 0
                                    : 1;
        if (link_.headersLeft > 0) {
            --link_.headersLeft;
            Drop(p);
            continue;
        }
        link_.inHeaders = false;
        // The link's first packet of audio: the codec starts afresh from the link's own
        // header where FFmpeg hands the header packets on.
        if (std::exchange(link_.begun, false)) {
            startsLink = kept == 0;
            link_.reopen = takesHeaders && !link_.otherCodec;
        }
        page[kept++] = p;
    }
    page.resize(kept);
    return startsLink;
}

bool FfOggPages::NewLinkBetween(int64_t from, int64_t to) const {
    return IsOpen() && from >= 0 && to > from &&
           OggStreamBeginsBetween(read_, size_, static_cast<uint64_t>(from), static_cast<uint64_t>(to));
}

bool FfOggPages::WholePagesBefore(int64_t at) const {
    if (!IsOpen() || at < 0 || static_cast<uint64_t>(at) > size_) return false;
    std::vector<uint8_t> page;
    for (int64_t from = 0; from < at;) {
        const int64_t n = std::min(at - from, kMostPageBytes);
        page.resize(static_cast<size_t>(n));
        if (read_(static_cast<uint64_t>(from), page.data(), page.size()) != n) return false;
        const int64_t whole = int64_t(OggWholePageBytes(page.data(), size_t(n)));
        if (whole == 0) return false;
        from += whole;
    }
    return true;
}

bool FfOggPages::NumberedOnBefore(int64_t at) const {
    if (!IsOpen() || at < 0) return false;
    uint8_t header[kHeaderBytes + 255];
    uint32_t next = 0;
    for (int64_t from = 0; from < at;) {
        const int64_t n = std::min<int64_t>(sizeof(header), at - from);
        if (n < kHeaderBytes || read_(static_cast<uint64_t>(from), header, static_cast<size_t>(n)) != n ||
            std::memcmp(header, "OggS", 4) != 0 || kHeaderBytes + header[26] > n)
            return true;  // no more page headers to tell
        if (GetLe32(header + 14) == serial_ && GetLe32(header + 18) != next++) return false;
        int64_t bytes = kHeaderBytes + header[26];
        for (int i = 0; i < header[26]; ++i) bytes += header[kHeaderBytes + i];
        from += bytes;
    }
    return true;
}

bool FfOggPages::TailPageGoesOnBefore(int64_t at) const {
    // FFmpeg looks for the length from a page's largest size before the end; the page that
    // ends at `at` has its header at most that far before it.
    const int64_t size = static_cast<int64_t>(size_);
    if (!IsOpen() || at <= 0 || at > size || at + kMostPageBytes < size) return false;
    const int64_t from = std::max<int64_t>(0, at - kMostPageBytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(at - from));
    if (read_(static_cast<uint64_t>(from), bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
        return false;
    for (int64_t i = static_cast<int64_t>(bytes.size()) - kHeaderBytes; i >= 0; --i) {
        const uint8_t* page = bytes.data() + i;
        if (std::memcmp(page, "OggS", 4) != 0 ||
            i + kHeaderBytes + page[26] > static_cast<int64_t>(bytes.size()))
            continue;
        int64_t end = i + kHeaderBytes + page[26];
        for (int s = 0; s < page[26]; ++s) end += page[kHeaderBytes + s];
        if (from + end == at) return OggStreamContinuesAt(read_, size_, static_cast<uint64_t>(from + i));
    }
    return false;
}
