#include "codecs/speex/speex_stream.h"

#include <speex/speex_header.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kChunkBytes = 4096;
// The first page must turn up within this many bytes.
constexpr size_t kFirstPageLimit = 128 * 1024;
constexpr int32_t kMaxRate = 192000;

}  // namespace

SpeexStream::SpeexStream(Reader read, Rewinder rewind) : read_(std::move(read)), rewind_(std::move(rewind)) {
    ogg_sync_init(&sync_);
    speex_bits_init(&bits_);
}

SpeexStream::~SpeexStream() {
    FreeDecoder();
    speex_bits_destroy(&bits_);
    if (streamReady_) ogg_stream_clear(&stream_);
    ogg_sync_clear(&sync_);
}

bool SpeexStream::Fail(const char* why) {
    error_ = why;
    return false;
}

bool SpeexStream::NextPage(ogg_page& page, size_t limit) {
    for (;;) {
        const long got = ogg_sync_pageseek(&sync_, &page);
        if (got > 0) return true;
        if (got < 0) {
            // Bytes skipped to find the next page: a page was lost.
            gapPending_ = true;
            gapBytes_ += static_cast<uint64_t>(-got);
            continue;
        }
        if (bytesRead_ >= limit) return false;
        char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(kChunkBytes));
        if (!buffer) return false;
        const size_t n = read_ ? read_(buffer, kChunkBytes) : 0;
        if (n == 0 || n > kChunkBytes) return false;
        ogg_sync_wrote(&sync_, static_cast<long>(n));
        bytesRead_ += n;
    }
}

bool SpeexStream::ReadHeader(const ogg_packet& packet) {
    if (packet.bytes < 8 || std::memcmp(packet.packet, "Speex   ", 8) != 0) return Fail("no Speex stream");
    SpeexHeader* h = speex_packet_to_header(reinterpret_cast<char*>(packet.packet), static_cast<int>(packet.bytes));
    if (!h) return Fail("the Speex header cannot be read");
    Header header;
    header.rate = h->rate;
    header.channels = h->nb_channels;
    header.mode = h->mode;
    header.framesPerPacket = h->frames_per_packet;
    header.extraHeaders = h->extra_headers;
    header.vbr = h->vbr != 0;
    header.version.assign(h->speex_version, strnlen(h->speex_version, sizeof h->speex_version));
    const int versionId = h->speex_version_id;
    const int bitstream = h->mode_bitstream_version;
    speex_header_free(h);

    if (header.mode < 0 || header.mode >= SPEEX_NB_MODES) return Fail("unknown Speex mode");
    const SpeexMode* mode = speex_lib_get_mode(header.mode);
    if (!mode || versionId > 1 || mode->bitstream_version != bitstream)
        return Fail("a Speex bitstream version this decoder does not know");
    // Every value below sizes or divides something: checked before use.
    if (header.rate <= 0 || header.rate > kMaxRate) return Fail("the Speex header's sample rate is out of range");
    if (header.channels < 1 || header.channels > 2) return Fail("the Speex header's channel count is out of range");
    if (header.framesPerPacket < 1 || header.framesPerPacket > kMaxFramesPerPacket)
        return Fail("the Speex header's frames per packet are out of range");
    if (header.extraHeaders < 0 || header.extraHeaders > kMaxExtraHeaders)
        return Fail("the Speex header's extra header count is out of range");
    header.modeName = mode->modeName ? mode->modeName : "";
    header_ = header;
    return MakeDecoder();
}

bool SpeexStream::MakeDecoder() {
    FreeDecoder();
    decoder_ = speex_decoder_init(speex_lib_get_mode(header_.mode));
    if (!decoder_) return Fail("out of memory");
    int on = 1;
    speex_decoder_ctl(decoder_, SPEEX_SET_ENH, &on);
    int frameSize = 0;
    speex_decoder_ctl(decoder_, SPEEX_GET_FRAME_SIZE, &frameSize);
    if (frameSize < 1 || frameSize > 2048) return Fail("unexpected Speex frame size");
    header_.frameSize = frameSize;
    int rate = header_.rate;
    speex_decoder_ctl(decoder_, SPEEX_SET_SAMPLING_RATE, &rate);
    int lookahead = 0;
    speex_decoder_ctl(decoder_, SPEEX_GET_LOOKAHEAD, &lookahead);
    header_.lookahead = std::max(lookahead, 0);
    if (header_.channels == 2) {
        stereo_ = SPEEX_STEREO_STATE_INIT;
        stereoCallback_.callback_id = SPEEX_INBAND_STEREO;
        stereoCallback_.func = speex_std_stereo_request_handler;
        stereoCallback_.data = &stereo_;
        speex_decoder_ctl(decoder_, SPEEX_SET_HANDLER, &stereoCallback_);
    }
    frame_.assign(static_cast<size_t>(frameSize) * 2, 0);
    return true;
}

void SpeexStream::FreeDecoder() {
    if (decoder_) speex_decoder_destroy(decoder_);
    decoder_ = nullptr;
}

bool SpeexStream::Open() {
    error_.clear();
    ogg_page page;
    if (!NextPage(page, kFirstPageLimit)) return Fail("no Ogg page at the start");
    serial_ = ogg_page_serialno(&page);
    if (ogg_stream_init(&stream_, serial_) != 0) return Fail("out of memory");
    streamReady_ = true;
    ogg_packet packet;
    if (ogg_stream_pagein(&stream_, &page) != 0 || ogg_stream_packetout(&stream_, &packet) != 1)
        return Fail("no Speex stream");
    if (!ReadHeader(packet)) return false;
    if (!Count()) return false;
    return Restart();
}

bool SpeexStream::PageSkip(const ogg_page& page, int64_t packets, bool gap, int64_t& skip) {
    skip = 0;
    const int64_t granule = ogg_page_granulepos(&page);
    if (granule <= 0 || packets <= 0) return true;
    // Granules are 64-bit and come from the file: no sum may overflow.
    if (__builtin_sub_overflow(previousGranule_, granule, &skip) ||
        __builtin_add_overflow(skip, int64_t{header_.framesPerPacket} * header_.frameSize * packets, &skip))
        return false;
    if (ogg_page_eos(&page)) skip = -skip;
    previousGranule_ = granule;
    // After a gap the difference counts the lost pages too: this page is whole.
    if (gap) skip = 0;
    return true;
}

SpeexStream::Slice SpeexStream::FrameSlice(int64_t index, bool lastOnPage, int64_t frame, int64_t skip) const {
    const int64_t spf = header_.frameSize;
    Slice slice{0, spf};
    // The first audio packet starts with the codec's lookahead and the encoder's padding.
    if (index == 1 && frame == 0 && skip > 0) {
        slice.offset = skip >= spf ? spf : std::min<int64_t>(header_.lookahead + skip, spf);
        slice.length = spf - slice.offset;
    }
    // The stream's last packet ends at its page's granule position.
    if (lastOnPage && skip < 0)
        slice.length = std::min(
            spf, std::max<int64_t>(0, skip + header_.lookahead + spf * (header_.framesPerPacket - frame)));
    // Never past the decoded frame.
    slice.length = std::min(slice.length, spf - slice.offset);
    return slice;
}

bool SpeexStream::Count() {
    // What decoding will hand out, packet by packet, assuming every frame decodes, with
    // lost pages filled as decoding fills them.
    int64_t index = 1, total = 0, offset = -1, lastPage = -1;  // the header's page counts too
    const int64_t packetFrames = int64_t{header_.framesPerPacket} * header_.frameSize;
    previousGranule_ = 0;
    gapPending_ = false;
    gapBytes_ = 0;
    sawEnd_ = false;
    ogg_page page;
    while (NextPage(page)) {
        if (ogg_page_serialno(&page) != serial_ || ogg_page_bos(&page)) continue;
        const int64_t number = ogg_page_pageno(&page);
        const bool gap = gapPending_ || (lastPage >= 0 && number != lastPage + 1);
        gapPending_ = false;
        lastPage = number;
        int n = ogg_page_packets(&page);
        // After a gap, the packet that began on the lost page is lost with it.
        if (gap && ogg_page_continued(&page) && n > 0) --n;
        const int64_t first = index + 1;
        index += n;
        // Header packets (index 0 and below once the comment and extra headers are
        // counted) hand out nothing.
        const int64_t audioFirst = std::max<int64_t>(first - 2 - header_.extraHeaders, 1);
        const int64_t audioLast = index - 2 - header_.extraHeaders;
        const int64_t audio = std::max<int64_t>(0, audioLast - audioFirst + 1);
        const int64_t granule = ogg_page_granulepos(&page);
        int64_t skip = 0;
        if (!PageSkip(page, audio, gap, skip)) return Fail("the Ogg granule positions are out of range");
        if (gap && granule > 0 && audio > 0 && offset >= 0 && !ogg_page_eos(&page))
            total += GapFrames(granule - offset - packetFrames * audio - total);
        gapBytes_ = 0;
        for (int64_t packet = audioFirst; packet <= audioLast; ++packet)
            for (int64_t j = 0; j < header_.framesPerPacket; ++j)
                total += std::max<int64_t>(0, FrameSlice(packet, packet == audioLast, j, skip).length);
        if (granule > 0 && audio > 0 && offset < 0) offset = granule - total;
        if (ogg_page_eos(&page)) {
            sawEnd_ = true;
            break;
        }
    }
    audioPackets_ = index - 2 - header_.extraHeaders;
    if (audioPackets_ <= 0) return Fail("the Speex stream holds no audio");
    if (total <= 0) return Fail("the Speex stream's granule positions leave no audio");
    totalFrames_ = total;
    return true;
}

bool SpeexStream::Restart() {
    if (!rewind_ || !rewind_()) return Fail("the file cannot be read again");
    ogg_sync_reset(&sync_);
    ogg_stream_reset_serialno(&stream_, serial_);
    speex_bits_reset(&bits_);
    bytesRead_ = 0;
    gapBytes_ = 0;
    // A fresh decoder, so that decoding after a restart is what decoding from the start gives.
    if (!MakeDecoder()) return false;
    packetIndex_ = -2 - int64_t{header_.extraHeaders};
    previousGranule_ = 0;
    skipUntil_ = 0;
    skipped_ = false;
    granuleOffset_ = -1;
    produced_ = 0;
    gapPending_ = false;
    ended_ = false;
    damage_.clear();
    return true;
}

int64_t SpeexStream::GapFrames(int64_t missing) const {
    // Every lost packet took at least one of the bytes skipped: a granule position cannot
    // make a gap longer than that.
    const uint64_t most = gapBytes_ * static_cast<uint64_t>(header_.framesPerPacket * header_.frameSize);
    return missing <= 0 ? 0 : static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(missing), most));
}

void SpeexStream::Append(std::vector<int16_t>& out, const int16_t* samples, int64_t frames) {
    frames = std::min(frames, totalFrames_ - produced_);
    if (frames <= 0) return;
    out.insert(out.end(), samples, samples + frames * header_.channels);
    produced_ += frames;
}

void SpeexStream::AppendSilence(std::vector<int16_t>& out, int64_t frames) {
    frames = std::min(frames, totalFrames_ - produced_);
    if (frames <= 0) return;
    if (produced_ + frames <= skipUntil_) {
        produced_ += frames;
        return;
    }
    out.insert(out.end(), static_cast<size_t>(frames * header_.channels), int16_t{0});
    produced_ += frames;
}

void SpeexStream::DecodePage(const ogg_page& page, const std::vector<std::string>& packets,
                             std::vector<int16_t>& out) {
    const int64_t spf = header_.frameSize;
    const int64_t fpp = header_.framesPerPacket;
    const int64_t n = static_cast<int64_t>(packets.size());
    const int64_t granule = ogg_page_granulepos(&page);
    int64_t skip = 0;
    if (!PageSkip(page, n, gapPending_, skip)) skip = 0;  // Count() refused such a file already
    // After a gap, the granule position tells where the stream is: silence fills up to
    // the start of this page's packets.
    if (gapPending_ && granule > 0 && n > 0 && granuleOffset_ >= 0 && !ogg_page_eos(&page)) {
        const int64_t before = granule - granuleOffset_ - fpp * spf * n;
        AppendSilence(out, GapFrames(before - produced_));
    }
    gapBytes_ = 0;
    if (gapPending_) {
        damage_.push_back({produced_, true});
        gapPending_ = false;
    }

    const int64_t first = packetIndex_ - n + 1;  // index of this page's first audio packet
    if (skipUntil_ > produced_) {
        // What the page would hand out, every frame taken to decode, as Count() takes it.
        int64_t frames = 0;
        for (int64_t k = 0; k < n; ++k)
            for (int64_t j = 0; j < fpp; ++j)
                frames += std::max<int64_t>(0, FrameSlice(first + k, k == n - 1, j, skip).length);
        if (produced_ + frames <= skipUntil_) {
            produced_ = std::min(produced_ + frames, totalFrames_);
            skipped_ = true;
            if (granule > 0 && n > 0 && granuleOffset_ < 0) granuleOffset_ = granule - produced_;
            return;
        }
    }
    skipUntil_ = 0;
    // Decoding goes on after pages walked past: from a state of its own, not of other packets.
    if (skipped_) {
        skipped_ = false;
        if (!MakeDecoder()) return;
    }
    for (int64_t k = 0; k < n; ++k) {
        const int64_t index = first + k;
        const std::string& data = packets[static_cast<size_t>(k)];
        speex_bits_read_from(&bits_, const_cast<char*>(data.data()), static_cast<int>(data.size()));
        for (int64_t j = 0; j < fpp; ++j) {
            const Slice slice = FrameSlice(index, k == n - 1, j, skip);
            const int result = speex_decode_int(decoder_, &bits_, frame_.data());
            if (result == -1) break;  // the packet's end mark: no more frames in it
            if (result != 0 || speex_bits_remaining(&bits_) < 0) {
                // Undecodable: the rest of the packet is silence.
                damage_.push_back({produced_, false});
                for (; j < fpp; ++j) AppendSilence(out, FrameSlice(index, k == n - 1, j, skip).length);
                break;
            }
            if (header_.channels == 2) speex_decode_stereo_int(frame_.data(), static_cast<int>(spf), &stereo_);
            if (slice.length > 0) Append(out, frame_.data() + slice.offset * header_.channels, slice.length);
        }
    }
    if (granule > 0 && n > 0 && granuleOffset_ < 0) granuleOffset_ = granule - produced_;
}

SpeexStream::Step SpeexStream::Decode(std::vector<int16_t>& out) {
    if (ended_) return Step::kEnd;
    if (!decoder_) {
        error_ = "the stream is not open";
        return Step::kFailed;
    }
    const size_t before = out.size();
    ogg_page page;
    std::vector<std::string> packets;
    while (out.size() == before) {
        if (!NextPage(page)) {
            ended_ = true;
            // Without its last page the stream was cut: its length is not known.
            if (!sawEnd_ || produced_ < totalFrames_) {
                error_ = "the file ends before the Speex stream does";
                return Step::kFailed;
            }
            return Step::kEnd;
        }
        if (ogg_page_serialno(&page) != serial_) continue;
        if (ogg_stream_pagein(&stream_, &page) != 0) continue;
        packets.clear();
        ogg_packet packet;
        for (int got; (got = ogg_stream_packetout(&stream_, &packet)) != 0;) {
            if (got < 0) {
                gapPending_ = true;
                continue;
            }
            if (++packetIndex_ <= 0) continue;  // the comment and extra headers
            packets.emplace_back(reinterpret_cast<const char*>(packet.packet), static_cast<size_t>(packet.bytes));
        }
        DecodePage(page, packets, out);
        if (!decoder_) return Step::kFailed;  // no fresh decoder state could be made
        if (ogg_page_eos(&page) || produced_ >= totalFrames_) {
            ended_ = true;
            if (!sawEnd_) {
                error_ = "the file ends before the Speex stream does";
                return Step::kFailed;
            }
            // The stream's last page may promise frames past what its packets decode to
            // (a lookahead longer than the packets' last frames): silence completes it.
            // More than a packet's worth missing is damage.
            if (totalFrames_ - produced_ > int64_t{header_.framesPerPacket} * header_.frameSize)
                damage_.push_back({produced_, true});
            AppendSilence(out, totalFrames_ - produced_);
            return Step::kEnd;
        }
    }
    return Step::kMore;
}

void SpeexStream::SkipUntil(int64_t frame) {
    skipUntil_ = std::max<int64_t>(frame, 0);
}

std::vector<SpeexStream::Damage> SpeexStream::TakeDamage() {
    std::vector<Damage> taken;
    taken.swap(damage_);
    return taken;
}
