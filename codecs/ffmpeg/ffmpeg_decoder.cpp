#include "codecs/ffmpeg/ffmpeg_decoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_probe.h"
#include "core/utilities.h"
#include "providers/asf_header.h"
#include "providers/binary_file.h"
#include "providers/damage_texts.h"
#include "providers/ogg_end.h"
#include "providers/pcm_layout.h"

namespace {

// Undecodable packets in a row after which the stream counts as lost.
constexpr int kMaxBadInARow = 64;
// Silence put in place of one lost packet is never longer than this (seconds).
constexpr int64_t kMaxSilenceSeconds = 10;
// Speex headers after the first two that a link's header may announce; more are damage.
constexpr uint32_t kMaxSpeexExtraHeaders = 16;
// Where the stream information block lies in the first packet of Ogg FLAC (after the
// mapping's header, "fLaC" and the block's header), and its size.
constexpr size_t kOggFlacStreamInfoAt = 17, kFlacStreamInfoBytes = 34;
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

// No format holds a second of audio in fewer bytes than this: a container that states a
// longer duration than its file could hold at this rate states it wrongly.
constexpr double kLeastBytesPerSecond = 50.0 / 8;

AVChannelLayout DefaultLayout(int channels) {
    const FfmpegApi& api = Ffmpeg();
    AVChannelLayout layout{};
    FfCallVoid(api.avutil, api.avutil.av_channel_layout_default, &layout, channels);
    return layout;
}

// The layout of the speakers a wave format's mask names.
AVChannelLayout MaskLayout(int channels, uint32_t mask) {
    AVChannelLayout layout{};
    layout.order = AV_CHANNEL_ORDER_NATIVE;
    layout.nb_channels = channels;
    layout.u.mask = mask;
    return layout;
}

// The speakers a stream names, as the output format's mask.
uint32_t SpeakerMask(const AVChannelLayout& layout) {
    return SpeakerMaskFor(layout.nb_channels, layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0);
}

}  // namespace

// ---- SwrHelper ------------------------------------------------------------------------

SwrHelper::~SwrHelper() {
    const FfmpegApi& api = Ffmpeg();
    FfCallVoid(api.resample, api.resample.swr_free, &swr_);
}

int SwrHelper::Create(std::unique_ptr<SwrHelper>& out, int inFormat, int inRate, const void* inLayoutPtr,
                      int outRate, int outChannels, uint32_t outMask) {
    const FfmpegApi& api = Ffmpeg();
    out.reset();
    const auto& given = *static_cast<const AVChannelLayout*>(inLayoutPtr);
    // A layout without speaker positions is taken as the default one of its count.
    AVChannelLayout inLayout =
        given.order == AV_CHANNEL_ORDER_NATIVE ? given : DefaultLayout(given.nb_channels);
    // The same layout on both sides: the resampler changes the rate or the sample format
    // only, and never mixes the channels into FFmpeg's idea of the count's speakers. A
    // change of count mixes into the output's speakers (mono is FFmpeg's, the centre).
    AVChannelLayout outLayout = inLayout.nb_channels == outChannels ? inLayout
                                : outChannels == 1                  ? DefaultLayout(1)
                                                                    : MaskLayout(outChannels, outMask);
    auto helper = std::make_unique<SwrHelper>();
    int result = FfCall(api.resample, api.resample.swr_alloc_set_opts2, AVERROR(ENOSYS), &helper->swr_,
                        &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout,
                        static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
    if (result >= 0) result = FfCall(api.resample, api.resample.swr_init, AVERROR(ENOSYS), helper->swr_);
    if (result < 0) return result;
    helper->inRate_ = inRate;
    helper->outRate_ = outRate;
    helper->outChannels_ = outChannels;
    out = std::move(helper);
    return 0;
}

int SwrHelper::Convert(const uint8_t* const* planes, int frames, std::unique_ptr<float[]>& out,
                       int& capacity) {
    const FfmpegApi& api = Ffmpeg();
    const int64_t delay = FfCall(api.resample, api.resample.swr_get_delay, 0, swr_, int64_t{inRate_});
    const int64_t needed =
        FfCall(api.avutil, api.avutil.av_rescale_rnd, 0, delay + frames, outRate_, inRate_, AV_ROUND_UP);
    if (needed < 0 || needed > (int64_t{1} << 24)) return AVERROR(EINVAL);
    if (needed > capacity) {
        out = std::make_unique<float[]>(static_cast<size_t>(needed) * outChannels_);
        capacity = static_cast<int>(needed);
    }
    uint8_t* output[] = {reinterpret_cast<uint8_t*>(out.get())};
    return FfCall(api.resample, api.resample.swr_convert, AVERROR(ENOSYS), swr_, output, capacity,
                  const_cast<const uint8_t**>(planes), frames);
}

// ---- FfmpegDecoder --------------------------------------------------------------------

FfmpegDecoder::FfmpegDecoder()
    : KoDecoderBase("FfmpegDecoder"),
      place_({[this](KoSoundDataPtr&& block) { fifo_.Append(std::move(block)); },
              [this](int64_t frames) { return AppendSilence(frames); },
              [this](const std::wstring& what) { NoteSkipped(what); }, &KoDecoderBase::LostText,
              [this](int64_t frame) { return TimeText(frame); },
              [this](int64_t frame) { return kDamageGap.Format({TimeText(frame)}); }}) {}

FfmpegDecoder::~FfmpegDecoder() {
    std::lock_guard guard(lock_);
    Close();
}

void FfmpegDecoder::Close() {
    const FfmpegApi& api = Ffmpeg();
    swr_.reset();
    DropPackets();
    FfCallVoid(api.avutil, api.avutil.av_frame_free, &frame_);
    FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &packet_);
    FfCallVoid(api.avcodec, api.avcodec.avcodec_free_context, &codec_);
    // The input reads through the file's I/O context: it is closed first, and left by
    // the watch of its log before that.
    demuxerDamage_.Watch().Watch(nullptr);
    input_.reset();
    file_.reset();
    fifo_.Clear();
}

KoResult FfmpegDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    const FfmpegApi& api = Ffmpeg();
    Close();
    int error = 0;
    auto file = std::make_unique<IoContextLocalFile>(path, error);
    if (error < 0) {
        const bool missing =
            error == AVERROR(ENOENT) || error == AVERROR(ENOTDIR) || error == AVERROR(EACCES);
        return missing ? KO_E_NOT_FOUND : KO_E_NOT_SUPPORTED;
    }
    const int64_t size = file->GetSize();
    demuxerDamage_.Forget();
    FfInput input = OpenFfmpegInput(file->IoContext(), nullptr, &demuxerDamage_.Watch());
    if (!input) return KO_E_NOT_SUPPORTED;
    FfLogWatchUntilKept watchEnd(demuxerDamage_.Watch());
    AVFormatContext* ctx = input.get();

    const AVCodec* decoder = nullptr;
    const int stream = FfCall(api.avformat, api.avformat.av_find_best_stream, AVERROR(ENOSYS), ctx,
                              AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) return KO_E_NOT_SUPPORTED;
    const AVStream& st = *ctx->streams[stream];
    if (OpenCodec(st, decoder, {}) < 0) {
        Close();
        return KO_E_NOT_SUPPORTED;
    }
    const AVCodecContext* codec = codec_;
    const AVCodecDescriptor* descriptor =
        FfCall(api.avcodec, api.avcodec.avcodec_descriptor_get, nullptr, decoder->id);
    const bool canBeLossless = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS);
    const int channels = codec->ch_layout.nb_channels;
    const int rate = codec->sample_rate;
    packet_ = FfCall(api.avcodec, api.avcodec.av_packet_alloc, nullptr);
    frame_ = FfCall(api.avutil, api.avutil.av_frame_alloc, nullptr);
    WAVEFORMATEXTENSIBLE format =
        MakeWaveFormat(static_cast<uint32_t>(std::max(rate, 0)), static_cast<uint16_t>(channels), 32, false);
    format.channelMask = SpeakerMask(codec->ch_layout);
    if (channels < 1 || channels > 8 || rate <= 0 || !packet_ || !frame_ || !IsValidWaveFormat(format)) {
        Close();
        return KO_E_NOT_SUPPORTED;
    }

    file_ = std::move(file);
    input_ = std::move(input);
    watchEnd.Keep();
    stream_ = stream;
    signature_ = Signature{};
    draining_ = ended_ = anyDecoded_ = false;
    badInARow_ = 0;
    fatal_.clear();
    place_.Restart(0, kMaxSilenceSeconds * rate);
    damage_ = KoDecodeDamage{};
    position_ = 0;
    outOfOrder_ = false;
    dataSize_ = size >= 0 ? size : -1;
    SetDecoderFormat(format);
    totalFrames_ = rangeLength_ = -1;
    bitrate_ = -1;
    duration_ = ctx->duration > 0 ? static_cast<float>(ctx->duration / 1e6) : -1;
    // FFmpeg may put an estimate in place of an ASF header's play duration.
    double stated = ctx->duration > 0 ? ctx->duration / 1e6 : -1;
    AsfFileProperties asf;
    const bool asfStated = ctx->iformat && ctx->iformat->name &&
                           std::string_view(ctx->iformat->name) == "asf" &&
                           ReadAsfFileProperties(path, asf) && AsfStatedSeconds(asf) > 0;
    if (asfStated) stated = std::max(stated, AsfStatedSeconds(asf));
    if (size > 0 && stated * kLeastBytesPerSecond > static_cast<double>(size)) {
        Close();
        return KO_E_NOT_SUPPORTED;
    }
    lossless_ = canBeLossless && !(descriptor->props & AV_CODEC_PROP_LOSSY);
    const std::string_view container = ctx->iformat && ctx->iformat->name ? ctx->iformat->name : "";
    // An Ogg stream's last page ends it: without that page the file was cut short, and the
    // last granule position there states only what is left.
    cut_ = false;
    ogg_.Close();
    if (container == "ogg" && ogg_.OpenRead(path))
        cut_ =
            FindOggEnd(OggReader(), static_cast<uint64_t>(std::max<int64_t>(ogg_.Size(), 0))) == OggEnd::kCut;
    // Damage met while the stream information was read counts too (a part read then may
    // not be read again). To find an Ogg stream's length FFmpeg reads the pages at the end
    // of the file, and logs a failure for a page of a chained stream's later link, met
    // there without its link's first page: where such a page is whole and goes on its
    // stream, decoding reads it again in its order, and only then is it the stream's.
    demuxerDamage_.DropHeld();
    demuxerDamage_.HoldNew(
        ogg_.IsOpen() ? std::function<bool(int64_t)>([this](int64_t at) { return TailPageGoesOnBefore(at); })
                      : nullptr);
    // The length the container states (in the stream's frames), and whether it is the
    // stream's exact length; never one FFmpeg estimated from the bit rate.
    statedEnd_ = -1;
    bool exactCount = false;
    const bool inSamples = st.time_base.num == 1 && st.time_base.den == rate;
    // FFmpeg numbers its PCM codecs from PCM_S16LE up to the first ADPCM one.
    const bool pcm =
        st.codecpar->codec_id >= AV_CODEC_ID_PCM_S16LE && st.codecpar->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (asfStated && ctx->nb_streams == 1) {
        // A play duration that ends with the last packet.
        statedEnd_ = static_cast<int64_t>(AsfStatedSeconds(asf) * rate);
    } else if (ctx->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        // The stream's own, or the container's where it holds the stream alone. CAF sums
        // the frames of its packet table: whole packets, so a codec that packs several frames
        // into one (ALAC, AAC) ends up to a packet short of it.
        if (st.duration > 0 && st.duration != AV_NOPTS_VALUE) {
            statedEnd_ = FfCall(api.avutil, api.avutil.av_rescale_q, -1, st.duration, st.time_base,
                                AVRational{1, rate});
            exactCount = inSamples && !cut_ && (container != "caf" || pcm);
        } else if (ctx->nb_streams == 1 && ctx->duration > 0) {
            statedEnd_ = static_cast<int64_t>(static_cast<double>(ctx->duration) * rate / 1e6);
        }
    } else if (container == "caf" && inSamples && st.nb_frames > 0) {
        // A CAF file without a packet table: FFmpeg estimates the duration from the file's
        // size, and the frames its data chunk holds by that chunk's size are the length.
        statedEnd_ = st.nb_frames;
        exactCount = pcm;
    }
    // A lossless codec has no encoder delay to hide: where the container counts the
    // stream in samples, that count is the length. A chained Ogg stream's last page
    // states the length of its last link only.
    exact_ = canBeLossless && exactCount && statedEnd_ > 0;
    if (exact_ && ogg_.IsOpen()) {
        const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(ogg_.Size(), 0));
        exact_ = !OggStreamBeginsBetween(OggReader(), bytes, 0, bytes);
    }
    startPts_ = exact_ && st.start_time != AV_NOPTS_VALUE ? st.start_time : 0;
    dropBefore_ = -1;
    if (exact_) SetTotalFrames(statedEnd_);
    // The time stamps of a stream of exact length count from its start; the others from
    // the first frame decoded.
    clock_.Restart(exact_ ? startPts_ : FfStampClock::kUnknown);
    lastPacketAt_ = -1;
    fromTheStart_ = true;
    SetSourceCodec(kCodecFfmpeg);
    SetInfoText(L"");

    // The container's tags first; the audio stream's own (Ogg and Opus keep theirs there)
    // fill what the container does not have.
    auto tag = std::make_shared<KoTag>();
    for (const AVDictionary* dictionary : {ctx->metadata, st.metadata}) {
        for (const auto& [key, value] : ReadFfmpegMetadata(dictionary)) {
            const int32_t field = TagFieldFromName(key.c_str());
            if (field >= 0 && !tag->HasText(field)) tag->SetText(field, Utf8ToWide(value));
        }
    }
    SetTag(tag);
    return KO_OK;
}

int FfmpegDecoder::OpenCodec(const AVStream& st, const AVCodec* decoder, std::string_view header) {
    const FfmpegApi& api = Ffmpeg();
    AVCodecContext* codec = FfCall(api.avcodec, api.avcodec.avcodec_alloc_context3, nullptr, decoder);
    if (!codec) return AVERROR(ENOMEM);
    int result =
        FfCall(api.avcodec, api.avcodec.avcodec_parameters_to_context, AVERROR(ENOSYS), codec, st.codecpar);
    if (result >= 0 && !header.empty()) {
        FfCallVoid(api.avutil, api.avutil.av_freep, &codec->extradata);
        codec->extradata_size = 0;
        codec->extradata = static_cast<uint8_t*>(
            FfCall(api.avutil, api.avutil.av_mallocz, nullptr, header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (codec->extradata) {
            std::memcpy(codec->extradata, header.data(), header.size());
            codec->extradata_size = static_cast<int>(header.size());
        } else {
            result = AVERROR(ENOMEM);
        }
    }
    codec->pkt_timebase = st.time_base;
    // Checksums are verified, so that damaged data is found and reported rather than
    // decoded to noise. Codecs that can be lossless give up a frame whose check fails
    // (it becomes silence, counted as damage); lossy ones keep FFmpeg's concealment.
    codec->err_recognition |= AV_EF_CRCCHECK;
    const AVCodecDescriptor* descriptor =
        FfCall(api.avcodec, api.avcodec.avcodec_descriptor_get, nullptr, decoder->id);
    if (descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS)) codec->err_recognition |= AV_EF_EXPLODE;
    // Packed float straight from the codec where it can give it; the resampler does the rest.
    codec->request_sample_fmt = AV_SAMPLE_FMT_FLT;
    if (result >= 0)
        result = FfCall(api.avcodec, api.avcodec.avcodec_open2, AVERROR(ENOSYS), codec, decoder, nullptr);
    if (result < 0) {
        FfCallVoid(api.avcodec, api.avcodec.avcodec_free_context, &codec);
        return result;
    }
    FfCallVoid(api.avcodec, api.avcodec.avcodec_free_context, &codec_);
    codec_ = codec;
    return 0;
}

KoSoundDataPtr FfmpegDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block->valid) return block;
    if (!codec_) return FailBlock(block, kDamageNotOpen.Load());
    int32_t wanted = std::max(frames, 0);
    const int64_t remaining = GetRemainingFrames();
    if (remaining >= 0 && remaining < wanted) wanted = static_cast<int32_t>(remaining);
    if (fifo_.FramesAvailable() < wanted) DecodeNext(wanted);
    // Damage still waiting for its place at the end of an Ogg stream takes it from the
    // length its last page states, after the audio decoded since. Elsewhere a stream that
    // ends short of its length was cut (below), whatever the demuxer said on the way.
    if (ended_ || !fatal_.empty()) {
        const int64_t lost = statedEnd_ - place_.Decoded();
        const bool charged = ogg_.IsOpen() && !cut_ && statedEnd_ >= 0 && lost > 0 &&
                             lost <= kMaxSilenceSeconds * outputFormat_.samplesPerSec;
        if (!place_.End(charged ? lost : -1)) Fail(kDamageOutOfMemoryAt.Format({TimeText(place_.Decoded())}));
    }
    // What was decoded before the damage is handed out first.
    if (fifo_.FramesAvailable() == 0 && !fatal_.empty()) return FailBlock(block, fatal_);
    const bool atEnd = wanted == 0 || (ended_ && fifo_.FramesAvailable() == 0);
    // Not one packet could be decoded: that is no audio with gaps, but no audio.
    if (atEnd && !anyDecoded_)
        return FailBlock(block, damage_.skipped > 0 ? kDamageNoAudioDecoded.Format({damage_.firstSkipped})
                                                    : kDamageNoAudio.Load());
    if (fifo_.FramesAvailable() == 0 && ended_ && wanted > 0 && exact_)
        return FailBlock(block, EndsEarlyText(rangeStart_ + position_, totalFrames_));
    if (fifo_.FramesAvailable() == 0 && ended_ && cut_)
        return FailBlock(block, kDamageEndsBeforeStreamEnd.Format({TimeText(rangeStart_ + position_)}));
    // Short of the length the container states by more than the codec's delay, or a length
    // counted in whole packets (CAF's of ALAC, ASF's) by more than its rounding: the file
    // was cut, whichever reader took it.
    if (fifo_.FramesAvailable() == 0 && ended_ && statedEnd_ > 0 &&
        place_.Decoded() + 2 * std::max(codec_->frame_size, 2048) < statedEnd_)
        return FailBlock(block, EndsEarlyText(rangeStart_ + position_, statedEnd_));
    KoSoundDataPtr out = fifo_.ReadAudioFifo(wanted, outputFormat_);
    if (!out) return FailBlock(block, kDamageOutOfMemory.Load());
    MergeSoundDataFlags(*out, *block);
    AdvancePosition(out->frameCount);
    return out;
}

void FfmpegDecoder::DecodeNext(int32_t wanted) {
    const FfmpegApi& api = Ffmpeg();
    const AVStream& st = *input_->streams[stream_];
    while (fifo_.FramesAvailable() < wanted && !ended_ && fatal_.empty()) {
        const int received =
            FfCall(api.avcodec, api.avcodec.avcodec_receive_frame, AVERROR(ENOSYS), codec_, frame_);
        if (received == 0) {
            PlaceFrame(*frame_);
            const bool taken = TakeFrame(frame_);
            FfCallVoid(api.avutil, api.avutil.av_frame_unref, frame_);
            if (!taken) return;
            badInARow_ = 0;
            anyDecoded_ = true;
            continue;
        }
        if (received == AVERROR_EOF) {
            TakeFrame(nullptr);
            ended_ = true;
            return;
        }
        if (received != AVERROR(EAGAIN)) {
            // Damage inside data the codec had already taken.
            if (received == AVERROR(ENOMEM) || received == AVERROR(ENOSYS) ||
                !Skip(kDamageUndecodableFrame.Format({FfErrorText(received), TimeText(place_.Decoded())}), 0))
                Fail(kDamageDecodingErrorWhy.Format({TimeText(place_.Decoded()), FfErrorText(received)}));
            continue;
        }
        if (draining_) {  // the codec wants input after the end: nothing more comes out
            ended_ = true;
            TakeFrame(nullptr);
            return;
        }
        const int read = NextPacket();
        if (read == AVERROR_EOF) {
            demuxerDamage_.TakeReached(-1, place_.ReachedList());
            draining_ = true;
            FfCall(api.avcodec, api.avcodec.avcodec_send_packet, 0, codec_, nullptr);
            continue;
        }
        if (read < 0) {
            // A packet cut off by the end of the file (the demuxer could not read it whole):
            // the stream ends there, short.
            if (read != AVERROR_INVALIDDATA && input_->pb && input_->pb->eof_reached) {
                draining_ = true;
                if (!exact_) cut_ = true;
                FfCall(api.avcodec, api.avcodec.avcodec_send_packet, 0, codec_, nullptr);
                continue;
            }
            // A chained Ogg stream whose next link FFmpeg cannot take on (another codec).
            if (ogg_.IsOpen() && input_->pb && NewOggLink(oggPage_, input_->pb->pos)) {
                Fail(kDamageFormatChange.Format({TimeText(place_.Decoded())}));
                continue;
            }
            // The demuxer found damage it could not get past by itself; anything else is
            // the file failing to read.
            if (read != AVERROR_INVALIDDATA ||
                !Skip(kDamageUnreadableData.Format({TimeText(place_.Decoded())}), 0))
                Fail(kDamageReadErrorWhy.Format({TimeText(place_.Decoded()), FfErrorText(read)}));
            continue;
        }
        if (!fatal_.empty()) {  // the packet's link cannot be decoded
            FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
            return;
        }
        demuxerDamage_.TakeReached(packet_->pos, place_.ReachedList());
        if (!InTimeOrder(*packet_)) {
            FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
            continue;
        }
        // The demuxer knows the packet is damaged: the codec conceals what it can. A stream of
        // blocks whose length no header states (a WAV or CAF file written to a pipe) ends
        // where the file does: its last packet is short, and whole blocks are no damage.
        const int block = st.codecpar->block_align;
        const bool endsWithTheFile = statedEnd_ < 0 && block > 0 && packet_->size % block == 0 &&
                                     input_->pb && input_->pb->eof_reached;
        if ((packet_->flags & AV_PKT_FLAG_CORRUPT) && !endsWithTheFile)
            NoteSkipped(kDamagePacket.Format({TimeText(place_.Decoded())}));
        const int64_t lost =
            packet_->duration > 0
                ? FfCall(api.avutil, api.avutil.av_rescale_q, 0, packet_->duration, st.time_base,
                         AVRational{1, static_cast<int>(outputFormat_.samplesPerSec)})
                : 0;
        const int sent =
            FfCall(api.avcodec, api.avcodec.avcodec_send_packet, AVERROR(ENOSYS), codec_, packet_);
        FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            if (sent == AVERROR(ENOMEM) || sent == AVERROR(ENOSYS) ||
                !Skip(kDamageUndecodablePacket.Format({FfErrorText(sent), TimeText(place_.Decoded())}), lost))
                Fail(kDamageDecodingErrorWhy.Format({TimeText(place_.Decoded()), FfErrorText(sent)}));
        }
    }
}

int FfmpegDecoder::NextPacket() {
    const FfmpegApi& api = Ffmpeg();
    for (;;) {
        if (!ready_.empty()) {
            AVPacket* next = ready_.front();
            ready_.pop_front();
            FfCallVoid(api.avcodec, api.avcodec.av_packet_move_ref, packet_, next);
            spare_.push_back(next);
            if (std::exchange(link_.startsNext, false)) StartLink();
            return 0;
        }
        if (readError_ < 0) return std::exchange(readError_, 0);
        const int read =
            FfCall(api.avformat, api.avformat.av_read_frame, AVERROR(ENOSYS), input_.get(), packet_);
        demuxerDamage_.HoldNew();
        if (read < 0) {
            if (page_.empty()) return read;
            // The packets of the page read last go first.
            StampPage(nullptr);
            readError_ = read;
            continue;
        }
        // An empty packet would tell the codec that the stream has ended.
        if (packet_->stream_index != stream_ || packet_->size <= 0) {
            FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
            continue;
        }
        if (!ogg_.IsOpen() || packet_->pos < 0) return 0;
        if (!page_.empty() && packet_->pos != page_.front()->pos) StampPage(packet_);
        AVPacket* held = nullptr;
        if (spare_.empty()) {
            held = FfCall(api.avcodec, api.avcodec.av_packet_alloc, nullptr);
        } else {
            held = spare_.back();
            spare_.pop_back();
        }
        if (!held) return AVERROR(ENOMEM);
        FfCallVoid(api.avcodec, api.avcodec.av_packet_move_ref, held, packet_);
        page_.push_back(held);
    }
}

void FfmpegDecoder::StampPage(const AVPacket* next) {
    std::vector<AVPacket*> page;
    page.swap(page_);
    // After the last page of a link comes the next link, whose time starts anew.
    if (NewOggLink(oggPage_, page.front()->pos)) {
        oggEnd_ = -1;
        oggOffset_ = FfStampClock::kUnknown;
        link_ = Link{};
        link_.begun = true;
    }
    oggPage_ = page.front()->pos;
    TakeLinkHeaders(page);
    if (page.empty()) return;
    OggPageHead head;
    const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(ogg_.Size(), 0));
    if (ReadOggPageHead(OggReader(), size, static_cast<uint64_t>(page.front()->pos), head) &&
        head.granule >= 0) {
        // The packets that end on the page, and the one after the last of them: FFmpeg stamps
        // that one with the page's granule position in the stream's time base.
        const size_t ending = page.size() - (head.lastContinues ? 1 : 0);
        const AVPacket* after = ending < page.size() ? page[ending] : (head.flags & 4) ? nullptr : next;
        if (after && after->pts != AV_NOPTS_VALUE) oggOffset_ = after->pts - head.granule;
        bool durations = true;
        for (size_t i = 0; i < ending; ++i) durations = durations && page[i]->duration > 0;
        if (oggOffset_ != FfStampClock::kUnknown && durations) {
            // The last page's granule position cuts its last packet short (by an amount
            // FFmpeg works out from the pages before): its packets go on from the page before,
            // unless it lies behind that, or beyond what its packets hold, at their full
            // length, after it (pages before it were lost: it ends at its granule position).
            int64_t end = head.granule + oggOffset_;
            if ((head.flags & 4) && oggEnd_ >= 0 && head.granule > oggEnd_ && ending > 0) {
                int64_t room = 0, longest = page[0]->duration;
                for (size_t i = 0; i + 1 < ending; ++i) {
                    room += page[i]->duration;
                    longest = std::max(longest, page[i]->duration);
                }
                room += longest;
                const int64_t start = head.granule - oggEnd_ > room ? end - room : oggEnd_ + oggOffset_;
                if (page.front()->pts != start) endPts_ = end;
                end = start;
                for (size_t i = 0; i < ending; ++i) end += page[i]->duration;
            }
            if (ending < page.size()) page[ending]->pts = page[ending]->dts = end;
            for (size_t i = ending; i-- > 0;) {
                end -= page[i]->duration;
                page[i]->pts = page[i]->dts = end;
            }
            // An Ogg stream's output starts at granule position 0, after the samples its
            // codec skips (Opus's pre-skip): pages lost at the start leave silence in their
            // place, unless so many that the recording began in a running stream.
            if (fromTheStart_) {
                const AVStream& st = *input_->streams[stream_];
                clock_.Expect(oggOffset_ + FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, int64_t{0},
                                                  int64_t{st.codecpar->initial_padding},
                                                  AVRational{1, st.codecpar->sample_rate}, st.time_base));
            }
        }
        oggEnd_ = std::max(oggEnd_, head.granule);
    }
    fromTheStart_ = false;
    ready_.insert(ready_.end(), page.begin(), page.end());
}

void FfmpegDecoder::TakeLinkHeaders(std::vector<AVPacket*>& page) {
    if (!link_.begun) return;
    const AVCodecID codec = input_->streams[stream_]->codecpar->codec_id;
    // The FFmpeg decoders of Opus, Speex and FLAC take their header at the open only;
    // Vorbis's reads its headers as packets.
    const bool takesHeaders =
        codec == AV_CODEC_ID_OPUS || codec == AV_CODEC_ID_SPEEX || codec == AV_CODEC_ID_FLAC;
    size_t kept = 0;
    for (AVPacket* p : page) {
        const std::string_view data(reinterpret_cast<const char*>(p->data), static_cast<size_t>(p->size));
        if (link_.first) {
            link_.first = false;
            // FFmpeg reads the header of a link of another serial number itself (and trims
            // Opus's pre-skip); the headers of one that goes on with the same number, and
            // Speex's and FLAC's always, come as packets.
            const AVCodecID headerOf = OggHeaderCodec(data);
            link_.otherCodec = headerOf != AV_CODEC_ID_NONE && headerOf != codec;
            link_.inHeaders = takesHeaders && headerOf == codec;
            if (link_.inHeaders) {
                // Opus: the header and the comments; Speex: as many more as its header says.
                link_.headersLeft = 2;
                link_.header = data;
                if (codec == AV_CODEC_ID_SPEEX) {
                    uint32_t extra = 0;
                    for (int i = 3; i >= 0; --i) extra = extra << 8 | static_cast<uint8_t>(data[68 + i]);
                    link_.headersLeft += static_cast<int>(std::min<uint32_t>(extra, kMaxSpeexExtraHeaders));
                } else if (codec == AV_CODEC_ID_FLAC) {
                    // FFmpeg's FLAC decoder takes the stream information block alone.
                    link_.header = data.substr(kOggFlacStreamInfoAt, kFlacStreamInfoBytes);
                }
            }
        }
        // FLAC's metadata blocks go on until its first frame.
        if (link_.inHeaders && codec == AV_CODEC_ID_FLAC)
            link_.headersLeft = data.size() >= 2 && static_cast<uint8_t>(data[0]) == 0xFF &&
                                        (static_cast<uint8_t>(data[1]) & 0xFE) == 0xF8
                                    ? 0
                                    : 1;
        if (link_.headersLeft > 0) {
            --link_.headersLeft;
            FfCallVoid(Ffmpeg().avcodec, Ffmpeg().avcodec.av_packet_unref, p);
            spare_.push_back(p);
            continue;
        }
        link_.inHeaders = false;
        // The link's first packet of audio is decoded next: the packets of the pages before
        // went to the codec before this page was read.
        if (std::exchange(link_.begun, false)) link_.startsNext = takesHeaders || link_.otherCodec;
        page[kept++] = p;
    }
    page.resize(kept);
}

void FfmpegDecoder::StartLink() {
    if (link_.otherCodec) {
        Fail(kDamageFormatChange.Format({TimeText(place_.Decoded())}));
        return;
    }
    // The link decodes as it would alone: the codec starts afresh from the link's own header
    // (or the stream's, where FFmpeg read the header itself), which tells it the samples to
    // skip at its start (Opus's pre-skip), and the clock from the link's first frame.
    const int opened = OpenCodec(*input_->streams[stream_], codec_->codec, link_.header);
    if (opened < 0)
        Fail(kDamageUnconvertibleChange.Format({TimeText(place_.Decoded()), FfErrorText(opened)}));
    clock_.Restart();
    link_ = Link{};
}

void FfmpegDecoder::DropPackets() {
    const FfmpegApi& api = Ffmpeg();
    for (AVPacket*& p : page_) FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &p);
    for (AVPacket*& p : ready_) FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &p);
    for (AVPacket*& p : spare_) FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &p);
    page_.clear();
    ready_.clear();
    spare_.clear();
    readError_ = 0;
    endPts_ = FfStampClock::kUnknown;
    oggPage_ = -1;
    oggEnd_ = -1;
    oggOffset_ = FfStampClock::kUnknown;
    link_ = Link{};
}

bool FfmpegDecoder::Skip(const std::wstring& what, int64_t lostFrames) {
    if (++badInARow_ > kMaxBadInARow) return false;
    // The lost packet's time stays in the stream, so what follows keeps its place. A loss
    // of no stated length is counted once the time stamps after it show it.
    lostFrames = std::min<int64_t>(lostFrames, kMaxSilenceSeconds * outputFormat_.samplesPerSec);
    if (lostFrames <= 0) {
        place_.Reached(what, -1);
        return true;
    }
    if (!place_.Lost(what, lostFrames)) Fail(kDamageOutOfMemoryAt.Format({TimeText(place_.Decoded())}));
    return true;
}

void FfmpegDecoder::PlaceFrame(const AVFrame& frame) {
    const int64_t pts = frame.best_effort_timestamp;
    const int rate = static_cast<int>(outputFormat_.samplesPerSec);
    stamped_ = pts != AV_NOPTS_VALUE && frame.nb_samples > 0 && frame.sample_rate == rate && dropBefore_ < 0;
    if (!stamped_) return;
    const AVRational timeBase = input_->streams[stream_]->time_base;
    const int64_t decoded = place_.Decoded();
    const int64_t gap = clock_.GapBefore(pts, frame.nb_samples, decoded, timeBase.num, timeBase.den, rate,
                                         kMaxSilenceSeconds * rate);
    // Silence of the lost packets' length keeps what follows in its place.
    if (!place_.Stamped(gap)) Fail(kDamageOutOfMemoryAt.Format({TimeText(decoded)}));
}

bool FfmpegDecoder::InTimeOrder(const AVPacket& packet) {
    // A packet of no stated length (a chained Ogg stream's headers) holds no audio to place.
    if (packet.pts == AV_NOPTS_VALUE || packet.duration <= 0) return true;
    const AVRational timeBase = input_->streams[stream_]->time_base;
    const int64_t maxBehind = FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, 0, kMaxSilenceSeconds,
                                     AVRational{1, 1}, timeBase);
    FfStampClock::Packet order = clock_.TakePacket(packet.pts, packet.duration, maxBehind);
    // A chained Ogg stream's next link counts its time from its own start.
    if (order != FfStampClock::Packet::kInOrder && ogg_.IsOpen() && NewOggLink(lastPacketAt_, packet.pos)) {
        clock_.RestartPackets();
        order = clock_.TakePacket(packet.pts, packet.duration, maxBehind);
    }
    if (order == FfStampClock::Packet::kInOrder) {
        outOfOrder_ = false;
        lastPacketAt_ = packet.pos;
        return true;
    }
    // A packet given again, or one that comes after packets that should follow it, is
    // audio the output has already had, or whose time has gone: dropped, once a note
    // for each run of them. Before the first packet its audio is lost.
    if (!outOfOrder_)
        NoteSkipped(LostText(kDamageOutOfOrder.Format({TimeText(place_.Decoded())}),
                             order == FfStampClock::Packet::kBehind ? 0 : -1));
    outOfOrder_ = true;
    return false;
}

bool FfmpegDecoder::NewOggLink(int64_t from, int64_t to) const {
    return from >= 0 && to > from &&
           OggStreamBeginsBetween(OggReader(), static_cast<uint64_t>(std::max<int64_t>(ogg_.Size(), 0)),
                                  static_cast<uint64_t>(from), static_cast<uint64_t>(to));
}

bool FfmpegDecoder::TailPageGoesOnBefore(int64_t at) const {
    // FFmpeg looks for the length from a page's largest size before the end; the page that
    // ends at `at` has its header at most that far before it.
    constexpr int64_t kHeaderBytes = 27, kMostPageBytes = kHeaderBytes + 255 + 255 * 255;
    const int64_t size = std::max<int64_t>(ogg_.Size(), 0);
    if (at <= 0 || at > size || at + kMostPageBytes < size) return false;
    const int64_t from = std::max<int64_t>(0, at - kMostPageBytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(at - from));
    if (ogg_.ReadAt(static_cast<uint64_t>(from), bytes.data(), bytes.size()) !=
        static_cast<int64_t>(bytes.size()))
        return false;
    for (int64_t i = static_cast<int64_t>(bytes.size()) - kHeaderBytes; i >= 0; --i) {
        const uint8_t* page = bytes.data() + i;
        if (std::memcmp(page, "OggS", 4) != 0 ||
            i + kHeaderBytes + page[26] > static_cast<int64_t>(bytes.size()))
            continue;
        int64_t end = i + kHeaderBytes + page[26];
        for (int s = 0; s < page[26]; ++s) end += page[kHeaderBytes + s];
        if (from + end == at)
            return OggStreamContinuesAt(OggReader(), static_cast<uint64_t>(size),
                                        static_cast<uint64_t>(from + i));
    }
    return false;
}

OggReadAt FfmpegDecoder::OggReader() const {
    return [this](uint64_t at, void* to, size_t n) { return ogg_.ReadAt(at, to, n); };
}

void FfmpegDecoder::Fail(const std::wstring& why) {
    if (fatal_.empty()) fatal_ = why;
}

bool FfmpegDecoder::TakeFrame(const AVFrame* frame) {
    const int channels = outputFormat_.channels;
    const int rate = static_cast<int>(outputFormat_.samplesPerSec);
    if (!frame) {
        // The end: what the resampler still holds comes out.
        if (!swr_) return true;
        const int n = swr_->Convert(nullptr, 0, converted_, convertedCapacity_);
        if (n > 0) AppendInterleaved(converted_.get(), n);
        return true;
    }
    if (frame->nb_samples <= 0) return true;
    Signature now{frame->format, frame->sample_rate, frame->ch_layout.nb_channels,
                  frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0};
    if (!(now == signature_)) {
        // A stream that changes its format midway: what the old converter holds goes
        // out, and the new frames are converted to the format fixed at open.
        if (swr_) {
            const int n = swr_->Convert(nullptr, 0, converted_, convertedCapacity_);
            if (n > 0) AppendInterleaved(converted_.get(), n);
            swr_.reset();
        }
        // Packed float of the output's rate and channel count is taken as it is, whatever
        // speakers the frame names: the channels stay in their order.
        const bool plain = now.format == AV_SAMPLE_FMT_FLT && now.rate == rate && now.channels == channels;
        if (!plain) {
            const int made = SwrHelper::Create(swr_, now.format, now.rate, &frame->ch_layout, rate, channels,
                                               outputFormat_.channelMask);
            if (made < 0) {
                Fail(kDamageUnconvertibleChange.Format({TimeText(place_.Decoded()), FfErrorText(made)}));
                return false;
            }
        }
        signature_ = now;
    }
    // After a seek to a sample: the frames before it are not handed out.
    int skip = 0;
    if (dropBefore_ >= 0) {
        const int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE || pts - startPts_ > dropBefore_) {
            Fail(kDamageNoPlaceToGoOn.Format({TimeText(dropBefore_)}));
            return false;
        }
        const int64_t before = dropBefore_ - (pts - startPts_);
        if (before >= frame->nb_samples) return true;
        skip = static_cast<int>(before);
        dropBefore_ = -1;
    }
    // Nothing past the end an Ogg stream's last page states, where FFmpeg's own cut of that
    // page went by times that pages out of order had put off.
    int keep = frame->nb_samples;
    if (endPts_ != FfStampClock::kUnknown && frame->best_effort_timestamp != AV_NOPTS_VALUE &&
        frame->sample_rate == rate) {
        const int64_t left = FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, int64_t{keep},
                                    endPts_ - frame->best_effort_timestamp,
                                    input_->streams[stream_]->time_base, AVRational{1, rate});
        keep = static_cast<int>(std::clamp<int64_t>(left, 0, keep));
    }
    if (!swr_) {
        AppendInterleaved(reinterpret_cast<const float*>(frame->data[0]) + size_t(skip) * channels,
                          keep - skip);
        return true;
    }
    const int n = swr_->Convert(frame->extended_data, frame->nb_samples, converted_, convertedCapacity_);
    if (n < 0) {
        Fail(kDamageConversionErrorWhy.Format({TimeText(place_.Decoded()), FfErrorText(n)}));
        return false;
    }
    // Streams of exact length keep their rate, so the converted frames match the input's;
    // so do the Ogg streams the end applies to.
    if (skip < n) AppendInterleaved(converted_.get() + size_t(skip) * channels, std::min(n, keep) - skip);
    return true;
}

void FfmpegDecoder::AppendInterleaved(const float* samples, int frames) {
    if (frames <= 0) return;
    KoSoundDataPtr block = BlockFromInterleaved(samples, frames, outputFormat_);
    if (!block) {
        Fail(kDamageOutOfMemoryAt.Format({TimeText(place_.Decoded())}));
        return;
    }
    place_.Audio(std::move(block), frames, stamped_);
}

bool FfmpegDecoder::AppendSilence(int64_t frames) {
    return fifo_.AppendSilence(frames, outputFormat_);
}

bool FfmpegDecoder::SeekInput(int64_t minimum, int64_t target, int64_t maximum, int streamIndex) {
    const FfmpegApi& api = Ffmpeg();
    const bool sought = FfCall(api.avformat, api.avformat.avformat_seek_file, -1, input_.get(), streamIndex,
                               minimum, target, maximum, 0) >= 0;
    // What a seek logs (a search that reads timestamps) is no damage of the stream.
    demuxerDamage_.Discard();
    if (!sought) return false;
    FfCallVoid(api.avcodec, api.avcodec.avcodec_flush_buffers, codec_);
    clock_.Restart(exact_ ? startPts_ : FfStampClock::kUnknown);
    fifo_.Clear();
    DropPackets();
    fromTheStart_ = false;
    demuxerDamage_.DropHeld();
    outOfOrder_ = false;
    lastPacketAt_ = -1;
    swr_.reset();
    signature_ = Signature{};
    draining_ = ended_ = false;
    badInARow_ = 0;
    dropBefore_ = -1;
    return true;
}

KoResult FfmpegDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!exact_ || !codec_) return KO_OK;
    frame = std::clamp<int64_t>(frame, 0, totalFrames_);
    // Anywhere at or before the frame; decoding goes on from there to the frame.
    if (!SeekInput(INT64_MIN, startPts_ + frame, startPts_ + frame, stream_)) return KO_E_CODEC;
    dropBefore_ = frame;
    place_.Restart(frame, kMaxSilenceSeconds * outputFormat_.samplesPerSec);
    return KO_OK;
}

KoResult FfmpegDecoder::SeekFraction(float fraction) {
    if (fraction < 0 || fraction > 1) return KO_E_INVALID_ARG;
    std::lock_guard guard(lock_);
    // Streams of exact length seek to the sample the fraction names.
    if (exact_ || duration_ <= 0 || !codec_) return KoDecoderBase::SeekFraction(fraction);
    const int64_t target = static_cast<int64_t>(static_cast<double>(duration_) * fraction * 1e6);
    // Anywhere at or before the target: at the very end there may be nothing after it.
    if (!SeekInput(INT64_MIN, target, target, -1)) return KO_E_CODEC;
    const KoResult result = KoDecoderBase::SeekFraction(fraction);
    place_.Restart(position_, kMaxSilenceSeconds * outputFormat_.samplesPerSec);
    return result;
}
