/*
 * Lists the ACM-style decoders the program offers: a PCM pass-through and five libavcodec-backed
 * drivers for IMA ADPCM, Microsoft ADPCM, GSM 6.10, G.711 and MP3. Each driver publishes its
 * format tags and a table of serialized WAVEFORMATEX byte strings built by MakeFormatBytes. Open
 * reads a source format, requires the requested PCM format to equal AcmPcmFormatFor of it, and
 * returns a stream or null. Callers then feed source bytes to the stream's Convert, which appends
 * interleaved PCM and reports how many bytes it consumed; passing end=true flushes the decoder.
 * LibavStream owns a codec context, an optional parser, a packet, a frame and a resampler, and
 * frees all of them in its destructor.
 */
#include "codecs/acm/acm_drivers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "core/utilities.h"
#include "providers/byte_order.h"
#include "providers/damage_texts.h"
#include "providers/format_texts.h"

namespace {

// Sample rates offered by the ADPCM, GSM and G.711 tables; the PCM and MP3 tables list their own
// rates.
constexpr uint32_t kCommonRates[] = {8000, 11025, 22050, 44100};

// Writes each field at a fixed offset in the fixed header and appends the extra bytes after it.
// The extra-size field at offset 16 is always taken from extra.size(), so the seventh member of f
// is ignored.
KoByteString MakeFormatBytes(const WaveFormatEx& f, const KoByteString& extra = {}) {
    KoByteString bytes(kWaveFormatExBytes + extra.size(), 0);
    uint8_t* p = bytes.data();
    Put16(p, f.tag);
    Put16(p + 2, f.channels);
    Put32(p + 4, f.rate);
    Put32(p + 8, f.avgBytes);
    Put16(p + 12, f.blockAlign);
    Put16(p + 14, f.bits);
    Put16(p + 16, static_cast<uint32_t>(extra.size()));
    std::copy(extra.begin(), extra.end(), p + kWaveFormatExBytes);
    return bytes;
}

// A count of 1 gives the mono text, 2 gives the stereo text, and any other count is formatted into
// the channels text.
std::wstring ChannelsText(uint16_t channels) {
    return channels == 1   ? kTextAcmMono.Load()
           : channels == 2 ? kTextAcmStereo.Load()
                           : KoFormatText(kTextAcmChannels.Load(), {channels});
}

// ---- The PCM converter -------------------------------------------------------------

class PcmStream final : public AcmStream {
public:
    explicit PcmStream(uint16_t frameBytes) : frameBytes_(frameBytes) {}
    AcmConversion Convert(const uint8_t* source, size_t size, bool end, std::vector<uint8_t>& out) override {
        AcmConversion r;
        // Rounds the input down to whole frames. For example, with 4-byte frames and size 10,
        // whole is 8. Open only ever builds this stream with a blockAlign of at least 1, so the
        // modulo never divides by zero.
        const size_t whole = size - size % frameBytes_;
        out.insert(out.end(), source, source + whole);
        // A piece of a frame at the very end is no sample.
        r.consumed = end ? size : whole;
        return r;
    }
    void Reset() override {}
    int64_t FramesPerBlock() const override { return 1; }
    bool BlocksStandAlone() const override { return true; }

private:
    uint16_t frameBytes_;
};

class PcmDriver final : public AcmDriver {
public:
    // Builds 5 rates × 2 bit depths × 2 channel counts = 20 formats. For example, 16-bit stereo at
    // 44100 has align 4 and avgBytes 176400.
    PcmDriver() {
        for (uint32_t rate : {8000u, 11025u, 22050u, 44100u, 48000u})
            for (uint16_t bits : {8, 16})
                for (uint16_t channels : {1, 2}) {
                    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
                    formats_.push_back(MakeFormatBytes({kWaveTagPcm, channels, rate, rate * align, align, bits, 0}));
                }
    }
    std::wstring LongName() const override { return L"PCM converter"; }
    const std::vector<uint16_t>& FormatTags() const override { return tags_; }
    const std::vector<KoByteString>& Formats() const override { return formats_; }
    // Accepts only the PCM tag at 8 or 16 bits with 1 to 8 channels, and a block align that
    // matches exactly (16-bit 6-channel needs 12). The requested PCM must also equal the derived
    // format, so this driver never changes rate, channels or width.
    std::unique_ptr<AcmStream> Open(const KoByteString& source, const WAVEFORMATEXTENSIBLE& pcm) const override {
        const WaveFormatEx f = ReadWaveFormatEx(source);
        if (f.tag != kWaveTagPcm || (f.bits != 8 && f.bits != 16) || f.channels < 1 || f.channels > 8 ||
            f.blockAlign != f.channels * f.bits / 8)
            return nullptr;
        const WAVEFORMATEXTENSIBLE wanted = AcmPcmFormatFor(f);
        if (!IsValidWaveFormat(wanted) || !(wanted == pcm)) return nullptr;
        return std::make_unique<PcmStream>(f.blockAlign);
    }

private:
    std::vector<uint16_t> tags_{kWaveTagPcm};
    std::vector<KoByteString> formats_;
};

// ---- Drivers on libavcodec ---------------------------------------------------------

// How a codec's data splits into packets.
enum class Packets {
    kBlocks,  // one source block (the format's block align) per packet
    kFrames,  // any run of whole sample frames (G.711)
    kParsed,  // the codec's parser finds the frames (MP3)
};

struct LibavCodec {
    uint16_t tag;
    AVCodecID id;
    Packets packets;
    bool standAlone;  // every block decodes without the ones before it
};

class LibavStream final : public AcmStream {
public:
    // Releases the resampler, then the parser if one was opened, then the frame, packet and codec
    // context.
    ~LibavStream() override {
        const FfmpegApi& api = Ffmpeg();
        FfCallVoid(api.resample, api.resample.swr_free, &swr_);
        if (parser_) FfCallVoid(api.avcodec, api.avcodec.av_parser_close, parser_);
        FreeFfmpegDecoding(frame_, packet_, codec_);
    }

    // Null when libavcodec cannot decode the format.
    static std::unique_ptr<LibavStream> Make(const LibavCodec& kind, const KoByteString& source) {
        const FfmpegApi& api = Ffmpeg();
        const WaveFormatEx f = ReadWaveFormatEx(source);
        const AVCodec* decoder = FfCall(api.avcodec, api.avcodec.avcodec_find_decoder, nullptr, kind.id);
        if (!decoder) return nullptr;
        // The stream is created before the context is allocated, and each resource is attached to
        // it as soon as it exists. Every early return below therefore frees what was made so far
        // through the destructor.
        auto stream = std::unique_ptr<LibavStream>(new LibavStream(kind, f));
        AVCodecContext* ctx = FfCall(api.avcodec, api.avcodec.avcodec_alloc_context3, nullptr, decoder);
        if (!ctx) return nullptr;
        stream->codec_ = ctx;
        ctx->sample_rate = static_cast<int>(f.rate);
        FfCallVoid(api.avutil, api.avutil.av_channel_layout_default, &ctx->ch_layout, int{f.channels});
        ctx->block_align = f.blockAlign;
        ctx->bits_per_coded_sample = f.bits;
        // Converts the average byte rate to bits: 16000 bytes/s gives 128000.
        ctx->bit_rate = int64_t{f.avgBytes} * 8;
        ctx->codec_tag = f.tag;
        // LibavDriver::Open has already checked IsWholeWaveFormatEx, so the size is at least the
        // header and this subtraction cannot wrap. The copy uses zeroed memory with FFmpeg's input
        // padding after it.
        const size_t extra = source.size() - kWaveFormatExBytes;
        if (extra > 0) {
            auto* data = static_cast<uint8_t*>(
                FfCall(api.avutil, api.avutil.av_mallocz, nullptr, extra + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!data) return nullptr;
            std::memcpy(data, source.data() + kWaveFormatExBytes, extra);
            ctx->extradata = data;
            ctx->extradata_size = static_cast<int>(extra);
        }
        if (FfCall(api.avcodec, api.avcodec.avcodec_open2, -1, ctx, decoder, nullptr) < 0) return nullptr;
        // Rejects a decoder that opened with a channel count other than the one stated in the
        // header.
        if (ctx->ch_layout.nb_channels != f.channels) return nullptr;
        stream->packet_ = FfCall(api.avcodec, api.avcodec.av_packet_alloc, nullptr);
        stream->frame_ = FfCall(api.avutil, api.avutil.av_frame_alloc, nullptr);
        if (!stream->packet_ || !stream->frame_ || !stream->OpenParser()) return nullptr;
        // Block-based codecs must report a positive frame count for one block. G.711 counts one
        // frame per block, and the parsed kind leaves the value at 0.
        if (kind.packets == Packets::kBlocks) {
            stream->framesPerBlock_ =
                FfCall(api.avcodec, api.avcodec.av_get_audio_frame_duration, 0, ctx, int{f.blockAlign});
            if (stream->framesPerBlock_ <= 0) return nullptr;
        } else if (kind.packets == Packets::kFrames) {
            stream->framesPerBlock_ = 1;
        }
        return stream;
    }

    AcmConversion Convert(const uint8_t* source, size_t size, bool end, std::vector<uint8_t>& out) override {
        AcmConversion r;
        // The maximum with 1 keeps the loops and the division below from ever stepping by zero.
        const size_t align = std::max<size_t>(format_.blockAlign, 1);
        size_t at = 0;
        switch (kind_.packets) {
            case Packets::kBlocks:
                // Sends whole blocks while no hard error has occurred. For example, with align 512
                // and size 1300, blocks go out at 0 and 512, at becomes 1024, and 276 bytes
                // remain.
                for (; size - at >= align && r.ok; at += align) Send(source + at, align, r, out);
                // A short last block decodes as far as it goes. Writers leave a pad byte
                // or a cut block there: when the codec refuses it, it is not counted, as
                // the frames it should have held show missing against the stated length.
                if (end && at < size && r.ok) {
                    // While lastPiece_ is set, Refused adds no silence and Receive counts no
                    // skipped block for this trailing piece.
                    lastPiece_ = true;
                    Send(source + at, size - at, r, out);
                    lastPiece_ = false;
                }
                // At the end every byte counts as consumed, even after a failure. Otherwise the
                // unsent remainder stays with the caller.
                if (end) at = size;
                break;
            case Packets::kFrames: {
                // Packets of at most 64 KiB of whole frames.
                const size_t most = std::max<size_t>(65536 / align, 1) * align;
                while (size - at >= align && r.ok) {
                    const size_t n = std::min(most, (size - at) / align * align);
                    Send(source + at, n, r, out);
                    at += n;
                }
                if (end) at = size;
                break;
            }
            case Packets::kParsed:
                at = Parse(source, size, end, r, out);
                break;
        }
        // A null packet is sent only at the end and only if nothing has failed, so the decoder
        // hands over the frames it still holds.
        if (end && r.ok) Drain(r, out);
        r.consumed = at;
        return r;
    }

    // Flushes the decoder's buffered state and replaces the parser with a fresh one, so no bytes
    // it had buffered survive the seek. If reopening fails, parser_ stays null.
    void Reset() override {
        const FfmpegApi& api = Ffmpeg();
        FfCallVoid(api.avcodec, api.avcodec.avcodec_flush_buffers, codec_);
        if (parser_) {
            FfCallVoid(api.avcodec, api.avcodec.av_parser_close, parser_);
            parser_ = nullptr;
            OpenParser();
        }
    }

    int64_t FramesPerBlock() const override { return framesPerBlock_; }
    bool BlocksStandAlone() const override { return kind_.standAlone; }

private:
    LibavStream(const LibavCodec& kind, const WaveFormatEx& format) : kind_(kind), format_(format) {}

    // Only the parsed kind needs a parser; the others succeed without one.
    bool OpenParser() {
        if (kind_.packets != Packets::kParsed) return true;
        const FfmpegApi& api = Ffmpeg();
        parser_ = FfCall(api.avcodec, api.avcodec.av_parser_init, nullptr, static_cast<int>(kind_.id));
        return parser_ != nullptr;
    }

    // Feeds the parser from at and sends each complete packet it returns. Once all input is used
    // and end is set, it calls the parser with no data to flush what it still holds. Returns the
    // bytes used, capped at size.
    size_t Parse(const uint8_t* source, size_t size, bool end, AcmConversion& r, std::vector<uint8_t>& out) {
        const FfmpegApi& api = Ffmpeg();
        size_t at = 0;
        while (r.ok && (at < size || end)) {
            uint8_t* data = nullptr;
            int dataSize = 0;
            const bool flushing = at >= size;
            // The parser takes an int length, so each call is given at most INT_MAX/2 bytes.
            const int in = flushing ? 0 : static_cast<int>(std::min<size_t>(size - at, INT_MAX / 2));
            const int used = FfCall(api.avcodec, api.avcodec.av_parser_parse2, AVERROR(ENOSYS), parser_, codec_,
                                    &data, &dataSize, flushing ? nullptr : source + at, in, AV_NOPTS_VALUE,
                                    AV_NOPTS_VALUE, int64_t{0});
            if (used < 0) {
                r.ok = false;
                r.error = kDamageCannotSplit.Format({FfErrorText(used)});
                break;
            }
            at += static_cast<size_t>(used);
            if (dataSize > 0) Send(data, static_cast<size_t>(dataSize), r, out);
            // While flushing, the loop stops once no packet comes out. Otherwise it stops when the
            // parser neither used input nor produced a packet.
            if (flushing ? dataSize == 0 : (used == 0 && dataSize == 0)) break;
        }
        return std::min(at, size);
    }

    void Send(const uint8_t* data, size_t size, AcmConversion& r, std::vector<uint8_t>& out) {
        const FfmpegApi& api = Ffmpeg();
        // Decoders may read a little past the end of a packet: it is copied with zeros behind it.
        padded_.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded_.data(), data, size);
        packet_->data = padded_.data();
        packet_->size = static_cast<int>(size);
        int sent = FfCall(api.avcodec, api.avcodec.avcodec_send_packet, AVERROR(ENOSYS), codec_, packet_);
        // EAGAIN means the decoder's output must be taken first. The frames are received and the
        // same packet is sent once more.
        if (sent == AVERROR(EAGAIN)) {
            Receive(r, out);
            sent = FfCall(api.avcodec, api.avcodec.avcodec_send_packet, AVERROR(ENOSYS), codec_, packet_);
        }
        // The packet only borrows padded_, which is reused on the next send, so its pointer is
        // cleared.
        packet_->data = nullptr;
        packet_->size = 0;
        // Out of memory and an unavailable call stop the whole conversion. Any other refusal is
        // treated as one damaged packet.
        if (sent == AVERROR(ENOMEM) || sent == AVERROR(ENOSYS)) {
            r.ok = false;
            r.error = kDamageCodecFailed.Format({FfErrorText(sent)});
            return;
        }
        if (sent < 0) {
            Refused(data, size, sent, r, out);
            return;
        }
        Receive(r, out);
    }

    // A packet the codec refused: its length in silence keeps the rest in place.
    void Refused(const uint8_t*, size_t size, int error, AcmConversion& r, std::vector<uint8_t>& out) {
        if (lastPiece_) return;
        const FfmpegApi& api = Ffmpeg();
        int frames = FfCall(api.avcodec, api.avcodec.av_get_audio_frame_duration, 0, codec_, static_cast<int>(size));
        if (frames <= 0) frames = std::max(codec_->frame_size, 0);
        if (r.skipped++ == 0) r.firstSkipped = kDamageUndecodableBlock.Format({FfErrorText(error)});
        out.resize(out.size() + static_cast<size_t>(frames) * format_.channels * 2, 0);
    }

    // Pulls frames until the decoder needs input or is finished. A hard error clears r.ok, which
    // ends the loop. Other errors count as a skipped block and pulling continues.
    void Receive(AcmConversion& r, std::vector<uint8_t>& out) {
        const FfmpegApi& api = Ffmpeg();
        while (r.ok) {
            const int got = FfCall(api.avcodec, api.avcodec.avcodec_receive_frame, AVERROR(ENOSYS), codec_, frame_);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) {
                if (got == AVERROR(ENOMEM) || got == AVERROR(ENOSYS)) {
                    r.ok = false;
                    r.error = kDamageCodecFailed.Format({FfErrorText(got)});
                } else if (!lastPiece_ && r.skipped++ == 0) {
                    r.firstSkipped = kDamageUndecodableBlock.Format({FfErrorText(got)});
                }
                continue;
            }
            Append(r, out);
            FfCallVoid(api.avutil, api.avutil.av_frame_unref, frame_);
        }
    }

    // Receive is called only if the decoder accepts the null packet that starts draining.
    void Drain(AcmConversion& r, std::vector<uint8_t>& out) {
        const FfmpegApi& api = Ffmpeg();
        if (FfCall(api.avcodec, api.avcodec.avcodec_send_packet, AVERROR(ENOSYS), codec_, nullptr) >= 0)
            Receive(r, out);
    }

    // The frame as interleaved 16-bit samples of the source's channel count.
    void Append(AcmConversion& r, std::vector<uint8_t>& out) {
        const FfmpegApi& api = Ffmpeg();
        const int n = frame_->nb_samples;
        const int channels = format_.channels;
        // An empty frame adds nothing. A change in channel count or rate is a hard error because
        // the output has one fixed layout.
        if (n <= 0) return;
        if (frame_->ch_layout.nb_channels != channels || frame_->sample_rate != static_cast<int>(format_.rate)) {
            r.ok = false;
            r.error = kDamageFormatChangeUnplaced.Load();
            return;
        }
        const size_t bytes = static_cast<size_t>(n) * channels * 2;
        // Interleaved S16 is copied as it is. For example, 1152 stereo samples give 4608 bytes.
        if (frame_->format == AV_SAMPLE_FMT_S16) {
            out.insert(out.end(), frame_->data[0], frame_->data[0] + bytes);
            return;
        }
        // The resampler is built on the first non-S16 frame and rebuilt whenever the sample format
        // changes. It keeps the layout and rate and only converts the sample format to S16.
        if (!swr_ || swrFormat_ != frame_->format) {
            FfCallVoid(api.resample, api.resample.swr_free, &swr_);
            const int made = FfCall(api.resample, api.resample.swr_alloc_set_opts2, AVERROR(ENOSYS), &swr_,
                                    &frame_->ch_layout, AV_SAMPLE_FMT_S16, frame_->sample_rate, &frame_->ch_layout,
                                    static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr);
            if (made < 0 || FfCall(api.resample, api.resample.swr_init, AVERROR(ENOSYS), swr_) < 0) {
                r.ok = false;
                r.error = kDamageCannotConvert.Load();
                return;
            }
            swrFormat_ = frame_->format;
        }
        const size_t start = out.size();
        out.resize(start + bytes);
        uint8_t* planes[] = {out.data() + start};
        const int done = FfCall(api.resample, api.resample.swr_convert, AVERROR(ENOSYS), swr_, planes, n,
                                const_cast<const uint8_t**>(frame_->extended_data), n);
        // A short conversion removes the bytes reserved for this frame and stops the stream.
        if (done != n) {
            out.resize(start);
            r.ok = false;
            r.error = kDamageCannotConvert.Load();
        }
    }

    LibavCodec kind_;
    WaveFormatEx format_;
    AVCodecContext* codec_ = nullptr;
    AVCodecParserContext* parser_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    // The value -1 means no resampler has been set up yet.
    int swrFormat_ = -1;
    // For the parsed kind this stays 0.
    int64_t framesPerBlock_ = 0;
    bool lastPiece_ = false;
    // Reused for every packet so that each send does not allocate.
    std::vector<uint8_t> padded_;
};

class LibavDriver final : public AcmDriver {
public:
    LibavDriver(std::wstring name, std::vector<LibavCodec> codecs, std::vector<KoByteString> formats)
        : name_(std::move(name)), codecs_(std::move(codecs)), formats_(std::move(formats)) {
        // Tags follow the order of the codecs.
        for (const auto& c : codecs_) tags_.push_back(c.tag);
    }
    std::wstring LongName() const override { return name_; }
    const std::vector<uint16_t>& FormatTags() const override { return tags_; }
    const std::vector<KoByteString>& Formats() const override { return formats_; }

    std::unique_ptr<AcmStream> Open(const KoByteString& source, const WAVEFORMATEXTENSIBLE& pcm) const override {
        // Requires an exact header-plus-extra length, a tag served by one of this driver's codecs,
        // 1 to 8 channels, and a nonzero rate and block align. The requested PCM must equal the
        // derived 16-bit format.
        if (!IsWholeWaveFormatEx(source)) return nullptr;
        const WaveFormatEx f = ReadWaveFormatEx(source);
        const auto codec = std::find_if(codecs_.begin(), codecs_.end(), [&](const LibavCodec& c) { return c.tag == f.tag; });
        if (codec == codecs_.end() || f.channels < 1 || f.channels > 8 || f.rate == 0 || f.blockAlign == 0) return nullptr;
        const WAVEFORMATEXTENSIBLE wanted = AcmPcmFormatFor(f);
        if (!IsValidWaveFormat(wanted) || !(wanted == pcm)) return nullptr;
        return LibavStream::Make(*codec, source);
    }

private:
    std::wstring name_;
    std::vector<LibavCodec> codecs_;
    std::vector<uint16_t> tags_;
    std::vector<KoByteString> formats_;
};

// Gives 256 bytes per channel, scaled by rate/11025 with a minimum of 1: 8000 gives 256, 22050
// gives 512, and 44100 stereo gives 2048.
uint16_t AdpcmBlockAlign(uint32_t rate, uint16_t channels) {
    return static_cast<uint16_t>(256 * channels * std::max<uint32_t>(1, rate / 11025));
}

std::vector<KoByteString> ImaFormats() {
    std::vector<KoByteString> out;
    for (uint32_t rate : kCommonRates)
        for (uint16_t channels : {1, 2}) {
            const uint16_t align = AdpcmBlockAlign(rate, channels);
            // A 4-byte header per channel, then 4-bit samples, plus the header's own sample. Mono
            // 22050 with align 512 gives (508·8)/4+1 = 1017, and avgBytes 22050·512/1017 = 11100.
            const uint32_t perBlock = (align - 4u * channels) * 8 / (4u * channels) + 1;
            KoByteString extra(2);
            Put16(extra.data(), perBlock);
            out.push_back(MakeFormatBytes(
                {kWaveTagImaAdpcm, channels, rate, rate * align / perBlock, align, 4, 0}, extra));
        }
    return out;
}

std::vector<KoByteString> MsAdpcmFormats() {
    static const int16_t kCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64},
                                                {240, 0}, {460, -208}, {392, -232}};
    std::vector<KoByteString> out;
    for (uint32_t rate : kCommonRates)
        for (uint16_t channels : {1, 2}) {
            const uint16_t align = AdpcmBlockAlign(rate, channels);
            // A 7-byte header per channel, then 4-bit samples, plus two header samples. Mono 22050
            // with align 512 gives 505·8/4+2 = 1012.
            const uint32_t perBlock = (align - 7u * channels) * 8 / (4u * channels) + 2;
            // The extra bytes hold samples per block, the coefficient count, then seven
            // coefficient pairs.
            KoByteString extra(4 + 4 * 7);
            Put16(extra.data(), perBlock);
            Put16(extra.data() + 2, 7);
            for (int i = 0; i < 7; ++i) {
                Put16(extra.data() + 4 + 4 * i, static_cast<uint16_t>(kCoefficients[i][0]));
                Put16(extra.data() + 6 + 4 * i, static_cast<uint16_t>(kCoefficients[i][1]));
            }
            out.push_back(MakeFormatBytes(
                {kWaveTagMsAdpcm, channels, rate, rate * align / perBlock, align, 4, 0}, extra));
        }
    return out;
}

std::vector<KoByteString> GsmFormats() {
    std::vector<KoByteString> out;
    for (uint32_t rate : kCommonRates) {
        KoByteString extra(2);
        Put16(extra.data(), 320);
        // Mono only, with 65-byte blocks of 320 samples. At 8000 the average is 8000·65/320 = 1625
        // bytes/s, and bits is left at 0.
        out.push_back(MakeFormatBytes({kWaveTagGsm610, 1, rate, rate * 65 / 320, 65, 0, 0}, extra));
    }
    return out;
}

std::vector<KoByteString> G711Formats() {
    std::vector<KoByteString> out;
    for (uint16_t tag : {kWaveTagAlaw, kWaveTagMulaw})
        for (uint32_t rate : kCommonRates)
            for (uint16_t channels : {1, 2})
                out.push_back(MakeFormatBytes({tag, channels, rate, rate * channels, channels, 8, 0}));
    return out;
}

std::vector<KoByteString> Mp3Formats() {
    struct Rate {
        uint32_t rate;
        uint32_t samplesPerFrame;
        std::vector<uint32_t> kbits;
    };
    const Rate rates[] = {{8000, 576, {8, 16, 24, 32}},        {11025, 576, {8, 16, 24, 32}},
                          {12000, 576, {8, 16, 24, 32}},       {16000, 576, {16, 24, 32, 64}},
                          {22050, 576, {24, 32, 64, 96}},      {24000, 576, {24, 32, 64, 96}},
                          {32000, 1152, {32, 64, 96, 128}},    {44100, 1152, {64, 96, 128, 192, 256, 320}},
                          {48000, 1152, {64, 96, 128, 192, 256, 320}}};
    std::vector<KoByteString> out;
    for (const Rate& r : rates)
        for (uint16_t channels : {1, 2})
            for (uint32_t kbit : r.kbits) {
                KoByteString extra(12);
                Put16(extra.data(), 1);                                        // MPEG audio frames
                Put32(extra.data() + 2, 2);                                    // no padding
                // Frame bytes are samples·kbit·1000/8/rate. For example, 1152·128·125/44100 = 417
                // after truncation. The average bytes per second are kbit·125, so 128 gives 16000.
                Put16(extra.data() + 6, r.samplesPerFrame * kbit * 125 / r.rate);  // bytes of a frame
                Put16(extra.data() + 8, 1);                                    // frames per block
                Put16(extra.data() + 10, 1393);                                // the codec's delay
                out.push_back(MakeFormatBytes({kWaveTagMpegLayer3, channels, r.rate, kbit * 125, 1, 0, 0}, extra));
            }
    return out;
}

}  // namespace

// Reads at most the fixed header. Shorter input leaves the missing fields zero.
WaveFormatEx ReadWaveFormatEx(const KoByteString& bytes) {
    uint8_t p[kWaveFormatExBytes] = {};
    std::memcpy(p, bytes.data(), std::min(bytes.size(), sizeof p));
    return {Get16(p), Get16(p + 2), Get32(p + 4), Get32(p + 8), Get16(p + 12), Get16(p + 14), Get16(p + 16)};
}

// The length must be exactly the header plus its stated extra size, so a trailing byte or a cut
// extra block fails.
bool IsWholeWaveFormatEx(const KoByteString& bytes) {
    return bytes.size() >= kWaveFormatExBytes && bytes.size() == kWaveFormatExBytes + ReadWaveFormatEx(bytes).extraSize;
}

KoByteString PlainPcmFormat(const WAVEFORMATEXTENSIBLE& format) {
    const uint16_t tag = IsFloatFormat(format) ? kWaveTagFloat : kWaveTagPcm;
    return MakeFormatBytes({tag, format.channels, format.samplesPerSec, format.avgBytesPerSec, format.blockAlign,
                            format.bitsPerSample, 0});
}

// PCM sources keep their width, and every other tag decodes to 16 bits, matching the S16 output of
// LibavStream.
WAVEFORMATEXTENSIBLE AcmPcmFormatFor(const WaveFormatEx& source) {
    const uint16_t bits = source.tag == kWaveTagPcm ? source.bits : 16;
    return MakeWaveFormat(source.rate, source.channels, bits, true);
}

// MP3 is shown as kbits first, taken from avgBytes/125 (16000 gives 128), then rate and channels.
// Other formats show rate, bits when nonzero, then channels.
bool AcmDriver::DescribeFormat(const KoByteString& format, std::wstring& text) const {
    if (!IsWholeWaveFormatEx(format)) return false;
    const WaveFormatEx f = ReadWaveFormatEx(format);
    if (!HasTag(f.tag) || f.channels == 0 || f.rate == 0) return false;
    text = KoSampleRateText(f.rate) + L", ";
    if (f.tag == kWaveTagMpegLayer3)
        text = KoFormatText(kTextAcmKbits.Load(), {f.avgBytes / 125}) + L", " + text;
    else if (f.bits != 0)
        text += KoFormatText(kTextAcmBits.Load(), {f.bits}) + L", ";
    text += ChannelsText(f.channels);
    return true;
}

bool AcmDriver::HasTag(uint16_t tag) const {
    const auto& tags = FormatTags();
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// The result is never smaller than the fixed header, even when a driver lists no formats.
size_t AcmDriver::LargestFormatSize() const {
    size_t largest = kWaveFormatExBytes;
    for (const auto& f : Formats()) largest = std::max(largest, f.size());
    return largest;
}

std::vector<AcmDriverPtr> AcmDrivers() {
    // Listing the drivers asks nothing of FFmpeg: it loads when a file of theirs is opened.
    return {
        std::make_shared<PcmDriver>(),
        std::make_shared<LibavDriver>(L"IMA ADPCM decoder (libavcodec)",
                                      std::vector<LibavCodec>{{kWaveTagImaAdpcm, AV_CODEC_ID_ADPCM_IMA_WAV, Packets::kBlocks, true}},
                                      ImaFormats()),
        std::make_shared<LibavDriver>(L"Microsoft ADPCM decoder (libavcodec)",
                                      std::vector<LibavCodec>{{kWaveTagMsAdpcm, AV_CODEC_ID_ADPCM_MS, Packets::kBlocks, true}},
                                      MsAdpcmFormats()),
        std::make_shared<LibavDriver>(L"GSM 6.10 decoder (libavcodec)",
                                      std::vector<LibavCodec>{{kWaveTagGsm610, AV_CODEC_ID_GSM_MS, Packets::kBlocks, false}},
                                      GsmFormats()),
        std::make_shared<LibavDriver>(L"CCITT G.711 A-law and mu-law decoder (libavcodec)",
                                      std::vector<LibavCodec>{{kWaveTagAlaw, AV_CODEC_ID_PCM_ALAW, Packets::kFrames, true},
                                                              {kWaveTagMulaw, AV_CODEC_ID_PCM_MULAW, Packets::kFrames, true}},
                                      G711Formats()),
        std::make_shared<LibavDriver>(L"MPEG Layer-3 decoder (libavcodec)",
                                      std::vector<LibavCodec>{{kWaveTagMpegLayer3, AV_CODEC_ID_MP3, Packets::kParsed, false}},
                                      Mp3Formats()),
    };
}
