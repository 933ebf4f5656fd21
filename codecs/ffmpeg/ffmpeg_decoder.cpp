#include "codecs/ffmpeg/ffmpeg_decoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "codecs/ffmpeg/ffmpeg_adts_frames.h"
#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_probe.h"
#include "codecs/ffmpeg/ffmpeg_speex_packet.h"
#include "core/utilities.h"
#include "platform/text.h"
#include "providers/asf_header.h"
#include "providers/binary_file.h"
#include "providers/damage_texts.h"
#include "providers/ogg_page_reader.h"
#include "providers/ogg_stated_length.h"
#include "providers/pcm_layout.h"
#include "providers/read_once_bytes.h"
#include "providers/riff_reader.h"
#include "providers/tag_readers.h"

namespace {

// Undecodable packets in a row after which the stream counts as lost.
constexpr int kMaxBadInARow = 64;
// Silence put in place of one lost packet is never longer than this (seconds).
constexpr int64_t kMaxSilenceSeconds = 10;
// Packets read after a stream's stated end to see what follows it.
constexpr int kMaxPacketsPastTheEnd = 256;
// How much earlier than a sample it seeks to a lossy codec's decoding starts, where the
// codec does not say (Opus's 80 ms).
constexpr int64_t kPreRollMs = 80;
// A chained Ogg stream's seek decodes the frames before the place in blocks of this many.
constexpr int32_t kChainSkipFrames = 1 << 16;
// What an Ogg file's open keeps of what FFmpeg read, for the looks at its pages: its header
// pages, with a large picture among its comments, and its last pages.
constexpr size_t kOggOpenBytesKept = size_t{8} << 20;
// No format holds a second of audio in fewer bytes than this: a container that states a
// longer duration than its file could hold at this rate states it wrongly.
constexpr double kLeastBytesPerSecond = 50.0 / 8;

// Whether a stream's time stamps count its frames at the rate it is read at (or at a multiple of
// it, as ADTS's do), from 0 where a read from its start begins (the codec's priming skipped): a
// frame's stamp is then the place in that read where it belongs, and a seek can go to the
// sample. (An ASF file's stamps are milliseconds, which name no sample.)
bool StampsCountFrames(const AVStream& stream, uint32_t rate) {
    return stream.time_base.num == 1 && rate > 0 && stream.time_base.den % static_cast<int>(rate) == 0 &&
           stream.codecpar->sample_rate == static_cast<int>(rate) &&
           (stream.start_time == 0 || stream.start_time == AV_NOPTS_VALUE);
}

// Whether an MP4 stream's time table stamps fewer packets than the stream holds, or fewer
// samples than its Apple Lossless packets hold (a packet holds the frame length its header
// states, but the last): FFmpeg stamps the packets past the table on from its last entry, and
// the stream's duration is the table's. Such a stream is decoded whole, as FFmpeg's decoders
// decode it, and its stamps name no place.
bool TimeTableShort(const AVStream& stream) {
    const FfmpegApi& api = Ffmpeg();
    const int64_t packets = FfCall(api.avformat, api.avformat.avformat_index_get_entries_count, 0, &stream);
    if (stream.nb_frames > 0 && packets > stream.nb_frames) return true;
    const AVCodecParameters& par = *stream.codecpar;
    // The Apple Lossless header FFmpeg keeps: size, "alac", version, then the frame length.
    if (par.codec_id != AV_CODEC_ID_ALAC || par.extradata_size < 16 || packets <= 1 || par.sample_rate <= 0 ||
        stream.duration == AV_NOPTS_VALUE)
        return false;
    const uint8_t* p = par.extradata + 12;
    const int64_t frameLength = int64_t{p[0]} << 24 | int64_t{p[1]} << 16 | int64_t{p[2]} << 8 | p[3];
    const int64_t samples = FfCall(api.avutil, api.avutil.av_rescale_q, int64_t{-1}, stream.duration,
                                   stream.time_base, AVRational{1, par.sample_rate});
    return frameLength > 0 && samples <= (packets - 1) * frameLength;
}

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

// The bytes of one sample of one channel in an FFmpeg sample format.
size_t SampleBytes(int format) {
    switch (format) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            return 1;
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            return 2;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_S64P:
            return 8;
        default:
            return 4;
    }
}

// What FFmpeg's description of a codec says of it (AV_CODEC_PROP_LOSSLESS, ...); 0 for a codec
// it does not describe.
int CodecProps(AVCodecID codec) {
    const AVCodecDescriptor* descriptor =
        FfCall(Ffmpeg().avcodec, Ffmpeg().avcodec.avcodec_descriptor_get, nullptr, codec);
    return descriptor ? descriptor->props : 0;
}

// Where an Ogg file's pages begin: its first page (at its start, or after an ID3v2 tag, which
// FFmpeg passes over too, within 64 KiB as the Vorbis reader looks for it); -1 for any other
// file.
int64_t OggPagesBegin(const OggPageReader& pages) {
    char head[4];
    if (!pages.ReadExact(0, head, sizeof(head))) return -1;
    if (std::memcmp(head, "OggS", 4) == 0) return 0;
    OggPage first;
    if (std::memcmp(head, "ID3", 3) != 0 || !pages.FirstPage(first)) return -1;
    return static_cast<int64_t>(first.at);
}

// Where they end: after the last page, whole or damaged (what follows is none of the stream's);
// the file's end when no page is whole.
int64_t OggPagesEnd(const OggPageReader& pages) {
    const OggEnding end = pages.End();
    return static_cast<int64_t>(end.how != OggEnd::kUnknown ? end.dataEnd : pages.Size());
}

// FFmpeg's Ogg demuxer leaves an Ogg FLAC stream's rate and channels to the FLAC parser,
// which reading the headers alone (for a list entry) does not run: the stream information
// block that the first packet holds says them.
void StateOggFlacFormat(AVFormatContext& ctx) {
    for (unsigned i = 0; i < ctx.nb_streams; ++i) {
        AVCodecParameters& par = *ctx.streams[i]->codecpar;
        if (par.codec_id != AV_CODEC_ID_FLAC || par.sample_rate > 0 ||
            par.extradata_size < static_cast<int>(kFlacStreamInfoBytes))
            continue;
        par.sample_rate = static_cast<int>(FlacStreamInfoRate(par.extradata));
        FfCallVoid(Ffmpeg().avutil, Ffmpeg().avutil.av_channel_layout_default, &par.ch_layout,
                   FlacStreamInfoChannels(par.extradata));
    }
}

// The answer to a file that could not be opened: not found where it is missing or may not be
// read, else not a file FFmpeg reads.
KoResult FileOpenFailure(int error) {
    const bool missing = error == AVERROR(ENOENT) || error == AVERROR(ENOTDIR) || error == AVERROR(EACCES);
    return missing ? KO_E_NOT_FOUND : KO_E_NOT_SUPPORTED;
}

// The codec reads `header` (a later Ogg link's own) in place of the stream's header; false
// where there is no memory for it.
bool SetCodecHeader(AVCodecContext& codec, std::string_view header) {
    const FfmpegApi& api = Ffmpeg();
    FfCallVoid(api.avutil, api.avutil.av_freep, &codec.extradata);
    codec.extradata_size = 0;
    codec.extradata = static_cast<uint8_t*>(
        FfCall(api.avutil, api.avutil.av_mallocz, nullptr, header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!codec.extradata) return false;
    std::memcpy(codec.extradata, header.data(), header.size());
    codec.extradata_size = static_cast<int>(header.size());
    return true;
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
    // change of count mixes into the output's speakers (mono is FFmpeg's, the centre), but
    // mono into stereo: FFmpeg spreads the centre over both sides at -3 dB, where mono is
    // copied to both at its level (as opusdec and the program's own channel conversion do),
    // and stereo into mono, which FFmpeg takes at 0.707 of each side (over full scale where
    // both are loud), is their mean, as the program's own conversion takes it: both after
    // the resampler.
    const bool copyMono = inLayout.nb_channels == 1 && outChannels == 2;
    const bool meanStereo = inLayout.nb_channels == 2 && outChannels == 1;
    AVChannelLayout outLayout = inLayout;
    if (inLayout.nb_channels != outChannels && !copyMono && !meanStereo)
        outLayout = outChannels == 1 ? DefaultLayout(1) : MaskLayout(outChannels, outMask);
    auto helper = std::make_unique<SwrHelper>();
    int result = FfCall(api.resample, api.resample.swr_alloc_set_opts2, AVERROR(ENOSYS), &helper->swr_,
                        &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout,
                        static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
    if (result >= 0) result = FfCall(api.resample, api.resample.swr_init, AVERROR(ENOSYS), helper->swr_);
    if (result < 0) return result;
    helper->inRate_ = inRate;
    helper->outRate_ = outRate;
    helper->outChannels_ = outChannels;
    helper->copyMono_ = copyMono;
    helper->meanStereo_ = meanStereo;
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
    // Stereo to be mixed into mono comes out of the resampler as stereo: the samples a frame
    // takes in `out` (whose `capacity` counts samples, for converters of either width).
    const int width = meanStereo_ ? 2 : outChannels_;
    if (needed * width > capacity) {
        out = std::make_unique<float[]>(static_cast<size_t>(needed * width));
        capacity = static_cast<int>(needed * width);
    }
    uint8_t* output[] = {reinterpret_cast<uint8_t*>(out.get())};
    const int n = FfCall(api.resample, api.resample.swr_convert, AVERROR(ENOSYS), swr_, output,
                         capacity / width, const_cast<const uint8_t**>(planes), frames);
    if (copyMono_) {
        // From the end back, so that each mono sample is read before its frame is written.
        float* samples = out.get();
        for (int i = n; i-- > 0;) samples[2 * i] = samples[2 * i + 1] = samples[i];
    }
    if (meanStereo_) {
        // From the start on, so that each frame is read before its mono sample is written.
        float* samples = out.get();
        for (int i = 0; i < n; ++i) samples[i] = (samples[2 * i] + samples[2 * i + 1]) / 2;
    }
    return n;
}

// ---- FfmpegDecoder --------------------------------------------------------------------

FfmpegDecoder::KeptReads::KeptReads(FfmpegDecoder& decoder, IoContextLocalFile& file, ReadOnceBytes* bytes)
    : decoder_(decoder) {
    if (!bytes) return;
    file.CopyReadsTo([bytes](uint64_t at, const uint8_t* p, size_t n) { bytes->Keep(at, p, n); });
    decoder.openReads_ = bytes;
}

FfmpegDecoder::KeptReads::~KeptReads() {
    // The file is the decoder's once it opened; one that failed to open has gone.
    decoder_.openReads_ = nullptr;
    if (decoder_.file_) decoder_.file_->CopyReadsTo(nullptr);
}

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
    swr_.reset();
    ogg_.Close();
    readError_ = 0;
    packetHeld_ = false;
    FreeFfmpegDecoding(frame_, packet_, codec_);
    // The input reads through the file's I/O context: it is closed first, and left by
    // the watch of its log before that.
    demuxerDamage_.Watch().Watch(nullptr);
    input_.reset();
    file_.reset();
    fifo_.Clear();
}

KoResult FfmpegDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    foundLinks_.clear();
    return OpenInput(path, false);
}

KoResult FfmpegDecoder::OpenStated(const std::wstring& path) {
    std::lock_guard guard(lock_);
    foundLinks_.clear();
    // Where FFmpeg cannot tell the streams from the headers alone, it reads what it needs.
    return OpenInput(path, true) == KO_OK ? KO_OK : OpenInput(path, false);
}

KoResult FfmpegDecoder::OpenInput(const std::wstring& path, bool forList) {
    Close();
    stated_ = false;
    path_ = path;
    int error = 0;
    auto file = std::make_unique<IoContextLocalFile>(path, error);
    if (error < 0) return FileOpenFailure(error);
    const int64_t size = file->GetSize();
    // An Ogg file states its length on its pages: for a list entry FFmpeg reads its headers
    // alone, forward; to decode it, its pages alone (what follows them is none of the stream's,
    // and FFmpeg's search for a next page would read it at many times its size).
    const IoContextLocalFile* bytes = file.get();  // the decoder's file_ once it opened
    const auto readAt = [bytes](uint64_t at, void* to, size_t n) { return bytes->ReadAt(at, to, n); };
    // What FFmpeg reads of an Ogg file's headers and end the looks at its pages find again: a
    // list entry's, and the open's (whose header pages may hold a large picture).
    ReadOnceBytes opened(readAt, forList ? kListingBytesKept : kOggOpenBytesKept);
    const OggPageReader pages([&opened](uint64_t at, void* to, size_t n) { return opened.Read(at, to, n); },
                              static_cast<uint64_t>(std::max<int64_t>(size, 0)));
    const int64_t oggBegin = OggPagesBegin(pages);
    forList = forList && oggBegin >= 0;
    KeptReads kept(*this, *file, oggBegin >= 0 ? &opened : nullptr);
    dataEnd_ = oggBegin >= 0 && !forList ? OggPagesEnd(pages) : -1;
    if (oggBegin >= 0 && !file->ReadPart(static_cast<uint64_t>(oggBegin), dataEnd_, forList))
        return KO_E_NOT_SUPPORTED;
    partAt_ = std::max<int64_t>(oggBegin, 0);
    demuxerDamage_.Forget();
    demuxerDamage_.BytesFrom(partAt_);
    if (!OpenPart(std::move(file), forList ? FfInputDepth::kHeaderStreams : FfInputDepth::kStreamInfo) ||
        !TakeOutputFormat()) {
        Close();
        return KO_E_NOT_SUPPORTED;
    }
    StartAfresh(size);
    return forList ? StateListEntry(opened, size) : StartDecoding(size, oggBegin >= 0);
}

KoResult FfmpegDecoder::StartDecoding(int64_t size, bool ogg) {
    if (!StateLength(path_, size)) {
        Close();
        return KO_E_NOT_SUPPORTED;
    }
    RestartReading();
    if (ogg) OpenOggPages();
    chain_ = ogg_.IsOpen() && ogg_.Chained();
    HoldOpenDamage();
    if (ogg_.IsOpen()) OggLength();
    if (exact_) {
        SetTotalFrames(statedEnd_);
        clock_.Restart(startPts_);
    }
    return KO_OK;
}

bool FfmpegDecoder::OpenPart(std::unique_ptr<IoContextLocalFile> file, FfInputDepth depth) {
    const FfmpegApi& api = Ffmpeg();
    FfInput input = OpenFfmpegInput(file->IoContext(), nullptr, &demuxerDamage_.Watch(), depth);
    if (!input) return false;
    FfLogWatchUntilKept watchEnd(demuxerDamage_.Watch());
    AVFormatContext* ctx = input.get();
    if (depth == FfInputDepth::kHeaderStreams) StateOggFlacFormat(*ctx);
    const AVCodec* decoder = nullptr;
    const int stream = FfCall(api.avformat, api.avformat.av_find_best_stream, AVERROR(ENOSYS), ctx,
                              AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder || OpenCodec(*ctx->streams[stream], decoder, {}) < 0) return false;
    if (!packet_) packet_ = FfCall(api.avcodec, api.avcodec.av_packet_alloc, nullptr);
    if (!frame_) frame_ = FfCall(api.avutil, api.avutil.av_frame_alloc, nullptr);
    if (!packet_ || !frame_) return false;
    file_ = std::move(file);
    input_ = std::move(input);
    watchEnd.Keep();
    stream_ = stream;
    return true;
}

bool FfmpegDecoder::TakeOutputFormat() {
    const AVChannelLayout& layout = codec_->ch_layout;
    const int channels = layout.nb_channels, rate = codec_->sample_rate;
    WAVEFORMATEXTENSIBLE format =
        MakeWaveFormat(static_cast<uint32_t>(std::max(rate, 0)), static_cast<uint16_t>(channels), 32, false);
    format.channelMask = SpeakerMask(layout);
    if (channels < 1 || channels > 8 || rate <= 0 || !IsValidWaveFormat(format)) return false;
    SetDecoderFormat(format);
    return true;
}

void FfmpegDecoder::StartAfresh(int64_t size) {
    const AVCodecContext& codec = *codec_;
    const int rate = codec.sample_rate;
    signature_ = Signature{};
    draining_ = ended_ = anyDecoded_ = false;
    badInARow_ = 0;
    fatal_.clear();
    place_.Restart(0, kMaxSilenceSeconds * rate);
    damage_ = KoDecodeDamage{};
    position_ = 0;
    outOfOrder_ = false;
    dataSize_ = size >= 0 ? size : -1;
    totalFrames_ = rangeLength_ = -1;
    bitrate_ = -1;
    SetSourceCodec(kCodecFfmpeg);
    SetInfoText(L"");
    TakeTags(*input_, *input_->streams[stream_]);
    const int props = CodecProps(codec.codec_id);
    lossless_ = (props & AV_CODEC_PROP_LOSSLESS) && !(props & AV_CODEC_PROP_LOSSY);
}

KoResult FfmpegDecoder::StateListEntry(ReadOnceBytes& listed, int64_t size) {
    file_->CopyReadsTo(nullptr);
    StateOggLength(listed, *input_->streams[stream_]);
    // A length no file of the size could hold is left to the whole file's open to judge.
    if (size > 0 && duration_ * kLeastBytesPerSecond > static_cast<double>(size)) {
        Close();
        return KO_E_NOT_SUPPORTED;
    }
    stated_ = true;
    return KO_OK;
}

bool FfmpegDecoder::StateLength(const std::wstring& path, int64_t size) {
    const AVFormatContext& ctx = *input_;
    const AVStream& st = *ctx.streams[stream_];
    duration_ = ctx.duration > 0 ? static_cast<float>(ctx.duration / 1e6) : -1;
    // FFmpeg may put an estimate in place of an ASF header's play duration.
    double stated = ctx.duration > 0 ? ctx.duration / 1e6 : -1;
    const std::string_view container = ctx.iformat && ctx.iformat->name ? ctx.iformat->name : "";
    AsfFileProperties asf;
    const bool asfStated =
        container == "asf" && ReadAsfFileProperties(path, asf) && AsfStatedSeconds(asf) > 0;
    if (asfStated) stated = std::max(stated, AsfStatedSeconds(asf));
    if (size > 0 && stated * kLeastBytesPerSecond > static_cast<double>(size)) return false;
    tableShort_ = container.starts_with("mov,") && TimeTableShort(st);
    // An ADTS file states no length: FFmpeg guesses one from the bit rate of its first frames.
    if (container == "aac") {
        const IoContextLocalFile* file = file_.get();
        const AdtsFrameCount adts =
            CountAdtsFrames([file](uint64_t at, void* to, size_t n) { return file->ReadAt(at, to, n); },
                            std::max<int64_t>(size, 0));
        if (adts.rate > 0 && adts.samples > 0)
            duration_ = static_cast<float>(double(adts.samples) / adts.rate);
    }
    // The length the container states (in the stream's frames), and whether it is the
    // stream's exact length; never one FFmpeg estimated from the bit rate. An ASF file's play
    // duration ends with its last packet.
    cut_ = false;
    bool exactCount = false;
    statedEnd_ = asfStated && ctx.nb_streams == 1
                     ? static_cast<int64_t>(AsfStatedSeconds(asf) * codec_->sample_rate)
                     : ContainerStatedEnd(container, exactCount);
    // An AIFF file written to a pipe states a count its writer could not know: it holds what it holds.
    if (container == "aiff") {
        const IoContextLocalFile& file = *file_;
        AiffSound aiff;
        if (ReadAiffSound([&file](uint64_t at, void* to, size_t n) { return file.ReadAt(at, to, n); },
                          static_cast<uint64_t>(std::max<int64_t>(size, 0)), aiff) &&
            aiff.open && aiff.frameBytes > 0) {
            statedEnd_ = static_cast<int64_t>(aiff.held / aiff.frameBytes);
            exactCount = true;
        }
    }
    // A lossless codec has no encoder delay to hide: where the container counts the
    // stream in samples, that count is the length. (An Ogg stream's pages state its length.)
    const bool canBeLossless = CodecProps(codec_->codec_id) & AV_CODEC_PROP_LOSSLESS;
    exact_ = canBeLossless && exactCount && statedEnd_ >= 0 && container != "ogg";
    startPts_ = exact_ && st.start_time != AV_NOPTS_VALUE ? st.start_time : 0;
    return true;
}

int64_t FfmpegDecoder::ContainerStatedEnd(std::string_view container, bool& exactCount) const {
    const AVFormatContext& ctx = *input_;
    const AVStream& st = *ctx.streams[stream_];
    const int rate = codec_->sample_rate;
    const bool inSamples = st.time_base.num == 1 && st.time_base.den == rate;
    // FFmpeg numbers its PCM codecs from PCM_S16LE up to the first ADPCM one.
    const bool pcm =
        st.codecpar->codec_id >= AV_CODEC_ID_PCM_S16LE && st.codecpar->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (ctx.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        // The stream's own, or the container's where it holds the stream alone. CAF sums
        // the frames of its packet table: whole packets, so a codec that packs several frames
        // into one (ALAC, AAC) ends up to a packet short of it.
        // (A PCM stream whose header counts no frames holds none.)
        if ((st.duration > 0 || (st.duration == 0 && pcm)) && st.duration != AV_NOPTS_VALUE && !tableShort_) {
            exactCount = inSamples && (container != "caf" || pcm);
            return FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, -1, st.duration, st.time_base,
                          AVRational{1, rate});
        }
        if (ctx.nb_streams == 1 && ctx.duration > 0)
            return static_cast<int64_t>(static_cast<double>(ctx.duration) * rate / 1e6);
    } else if (container == "caf" && inSamples && st.nb_frames > 0) {
        // A CAF file without a packet table: FFmpeg estimates the duration from the file's
        // size, and the frames its data chunk holds by that chunk's size are the length.
        exactCount = pcm;
        return st.nb_frames;
    }
    return -1;
}

void FfmpegDecoder::RestartReading() {
    oggStart_ = linkStart_ = FfStampClock::kUnknown;
    readToTheEnd_ = false;
    dropBefore_ = -1;
    ForgetReadAhead();
    // The time stamps of a stream of exact length count from its start; the others from
    // the first frame decoded.
    clock_.Restart();
}

void FfmpegDecoder::ForgetReadAhead() {
    packetHeld_ = false;
    endLoss_ = {};
    readError_ = 0;
    lastPacketAt_ = -1;
    endPts_ = FfStampClock::kUnknown;
    leadLeft_ = 0;
}

void FfmpegDecoder::HoldOpenDamage() {
    // Damage met while the stream information was read counts too (a part read then may
    // not be read again). To find an Ogg stream's length FFmpeg reads the pages at the end
    // of the file, and logs a failure for a page of a chained stream's later link, met
    // there without its link's first page: where such a page is whole and goes on its
    // stream, decoding reads it again in its order, and only then is it the stream's.
    // FFmpeg's Ogg demuxer calls a granule position that makes a negative time stamp invalid
    // (a stream copy's first page, counted from before its cut): the pages stamp such a page's
    // packets themselves, and judge its position. What it logs of a page cut off at a link's
    // end is the hole said where that link ends.
    const bool ogg = ogg_.IsOpen();
    demuxerDamage_.PassOver(ogg ? std::function<bool(const FfLogMessage&)>([this](const FfLogMessage& m) {
        return m.text.starts_with("invalid pts -") || ogg_.InCutPage(m.position);
    })
                                : nullptr);
    demuxerDamage_.DropHeld();
    demuxerDamage_.HoldNew(
        ogg ? std::function<bool(int64_t)>([this](int64_t at) { return ogg_.TailPageGoesOnBefore(at); })
            : nullptr);
}

void FfmpegDecoder::OpenOggPages() {
    // The pages of the file from where FFmpeg reads, counted as it counts their positions, to
    // the file's end (what FFmpeg does not read after them tells how the stream ends). An Ogg
    // stream's last page ends it: without that page the file was cut short, and the last
    // granule position there states only what is left. While the decoder opens, what FFmpeg
    // read is found again.
    const IoContextLocalFile& file = *file_;
    const int64_t from = partAt_;
    std::vector<uint64_t> links;
    for (const uint64_t at : foundLinks_)
        if (at >= static_cast<uint64_t>(from)) links.push_back(at - static_cast<uint64_t>(from));
    ogg_.Open(
        [this, &file, from](uint64_t at, void* to, size_t n) {
            return openReads_ ? openReads_->Read(from + at, to, n) : file.ReadAt(from + at, to, n);
        },
        static_cast<uint64_t>(std::max<int64_t>(dataSize_ - from, 0)), *input_->streams[stream_], links);
    cut_ = ogg_.Cut();
}

void FfmpegDecoder::TakeTags(const AVFormatContext& ctx, const AVStream& st) {
    // The container's tags first; the audio stream's own (Ogg and Opus keep theirs there)
    // fill what the container does not have. FFmpeg hands on the bytes of containers that
    // declare no encoding (AIFF, RIFF INFO) as it finds them.
    auto tag = std::make_shared<KoTag>();
    // FFmpeg reads an Ogg file from its first page: an ID3v2 tag in front of it, which FFmpeg
    // would have taken for the container's, is read apart.
    if (partAt_ > 0) {
        if (const KoTagPtr id3 = ReadId3Tag(path_, nullptr, false)) {
            std::wstring text;
            for (int32_t field = 0; field < kTagFieldCount; ++field)
                if (id3->GetText(field, text) == KO_OK && !text.empty()) tag->SetText(field, text);
        }
    }
    for (const AVDictionary* dictionary : {ctx.metadata, st.metadata}) {
        for (const auto& [key, value] : ReadFfmpegMetadata(dictionary)) {
            const int32_t field = TagFieldFromName(key.c_str());
            if (field >= 0 && !tag->HasText(field)) tag->SetText(field, platform::DecodeUndeclared(value));
        }
    }
    SetTag(tag);
}

void FfmpegDecoder::StateOggLength(ReadOnceBytes& bytes, const AVStream& st) {
    // The links' first and last pages: one link states its length in samples (of its granule
    // positions, from where its first page of audio starts, Opus's after its pre-skip), a chain
    // its links' seconds together.
    const OggPageReader pages([&bytes](uint64_t at, void* to, size_t n) { return bytes.Read(at, to, n); },
                              static_cast<uint64_t>(std::max<int64_t>(dataSize_, 0)));
    const std::vector<OggLinkSpan> links = pages.LinksBisected();
    duration_ = -1;
    const int rate = static_cast<int>(outputFormat_.samplesPerSec);
    const bool inSamples = st.time_base.num == 1 && st.time_base.den == rate;
    if (links.size() == 1 && inSamples) {
        SetTotalFrames(OggStatedSamples(pages, links.front()));
    } else if (const double seconds = OggChainSeconds(pages, links); seconds > 0) {
        duration_ = static_cast<float>(seconds);
    } else if (!links.empty() && inSamples) {
        // A later link of another codec (which the track ends at): the first link's length.
        duration_ = static_cast<float>(static_cast<double>(OggStatedSamples(pages, links.front())) / rate);
    }
}

bool FfmpegDecoder::Prepare() {
    if (!stated_) return true;
    // A list entry's decoder opens the whole file when it is first read or sought.
    if (ReopenKeepingRange([this] { return OpenInput(path_, false) == KO_OK; })) return true;
    Fail(kDamageNotOpen.Load());
    return false;
}

int FfmpegDecoder::OpenCodec(const AVStream& st, const AVCodec* decoder, std::string_view header) {
    const FfmpegApi& api = Ffmpeg();
    AVCodecContext* codec = FfCall(api.avcodec, api.avcodec.avcodec_alloc_context3, nullptr, decoder);
    if (!codec) return AVERROR(ENOMEM);
    int result =
        FfCall(api.avcodec, api.avcodec.avcodec_parameters_to_context, AVERROR(ENOSYS), codec, st.codecpar);
    if (result >= 0 && !header.empty() && !SetCodecHeader(*codec, header)) result = AVERROR(ENOMEM);
    codec->pkt_timebase = st.time_base;
    // Checksums are verified, so that damaged data is found and reported rather than
    // decoded to noise. Codecs that can be lossless give up a frame whose check fails
    // (it becomes silence, counted as damage); lossy ones keep FFmpeg's concealment.
    codec->err_recognition |= AV_EF_CRCCHECK;
    if (CodecProps(decoder->id) & AV_CODEC_PROP_LOSSLESS) codec->err_recognition |= AV_EF_EXPLODE;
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
    codecDelay_ = codec->codec_id == AV_CODEC_ID_SPEEX && codec->extradata_size >= int(kSpeexHeaderBytes)
                      ? SpeexDecoderLookahead(SpeexHeaderMode(codec->extradata))
                      : 0;
    return 0;
}

int64_t FfmpegDecoder::DelayStamps(int rate) const {
    if (codecDelay_ == 0 || rate <= 0) return 0;
    return FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, int64_t{0}, int64_t{codecDelay_},
                  AVRational{1, rate}, input_->streams[stream_]->time_base);
}

int64_t FfmpegDecoder::FrameStamp(const AVFrame& frame) const {
    const int64_t pts = frame.best_effort_timestamp;
    // A stamp the file put at the very start of the range (an Ogg page's granule position
    // may say anything) that the delay would take past it tells no time.
    int64_t stamp = AV_NOPTS_VALUE;
    if (pts == AV_NOPTS_VALUE || __builtin_sub_overflow(pts, DelayStamps(frame.sample_rate), &stamp))
        return AV_NOPTS_VALUE;
    return stamp;
}

KoSoundDataPtr FfmpegDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    if (!Prepare()) return FailBlock(nullptr, fatal_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block->valid) return block;
    if (!codec_) return FailBlock(block, kDamageNotOpen.Load());
    // An Ogg stream of one link as the open found it, whose stated end leaves a link after it
    // (one the halving did not tell apart, or whose first page is damaged): it reads on.
    if (exact_ && !chain_ && ogg_.IsOpen() && rangeStart_ + position_ >= totalFrames_ &&
        ogg_.NewLinkBetween(ogg_.PageStampedLast(), dataSize_ - partAt_))
        LinkFoundLate();
    int32_t wanted = std::max(frames, 0);
    const int64_t remaining = GetRemainingFrames();
    if (remaining >= 0 && remaining < wanted) wanted = static_cast<int32_t>(remaining);
    if (fifo_.FramesAvailable() < wanted) DecodeNext(wanted);
    if (ended_ && !endLoss_.first.empty()) ClaimEndLoss();
    if (ended_ || !fatal_.empty()) PlaceDamageAtTheEnd();
    // At its stated end a stream's input is read to its end too: what follows (a page given
    // again, damage) is told, though it holds none of the stream's audio.
    if (wanted == 0 && exact_ && !readToTheEnd_ && rangeStart_ + position_ >= totalFrames_) ReadPastTheEnd();
    if (const std::optional<std::wstring> failure = EndFailure(wanted)) return FailBlock(block, *failure);
    if (const std::optional<std::wstring> cut = CutShort(wanted)) return EndCut(block, *cut);
    KoSoundDataPtr out = fifo_.ReadAudioFifo(wanted, outputFormat_);
    if (!out) return FailBlock(block, kDamageOutOfMemory.Load());
    MergeSoundDataFlags(*out, *block);
    AdvancePosition(out->frameCount);
    return out;
}

void FfmpegDecoder::ClaimEndLoss() {
    const auto [what, lost] = std::exchange(endLoss_, {});
    if (EndsShort()) return;
    if (lost < 0)
        NoteSkipped(what);
    else
        Skip(what, lost);
}

int64_t FfmpegDecoder::ShortSlack() const {
    return 2 * std::max(codec_->frame_size, 2048);
}

bool FfmpegDecoder::EndsShort() const {
    // An Ogg stream is cut where its file lacks its last page; what a damaged page took from the
    // end of one that holds it is a loss there (PlaceDamageAtTheEnd).
    if (ogg_.IsOpen()) return cut_;
    const int64_t decoded = place_.Decoded();
    return (exact_ && decoded < statedEnd_) || (statedEnd_ > 0 && decoded + ShortSlack() < statedEnd_);
}

void FfmpegDecoder::PlaceDamageAtTheEnd() {
    // Damage still waiting for its place at the end of an Ogg stream takes it from the
    // length its last page states, after the audio decoded since. Elsewhere a stream that
    // ends short of its length was cut (see CutShort), whatever the demuxer said on the way:
    // what still waits is what the cut broke.
    if (EndsShort()) {
        place_.EndCut();
        return;
    }
    const int64_t lost = statedEnd_ - place_.Decoded();
    const bool charged = ogg_.IsOpen() && statedEnd_ >= 0 && lost > 0 &&
                         lost <= kMaxSilenceSeconds * outputFormat_.samplesPerSec;
    if (!place_.End(charged ? lost : -1)) Fail(kDamageOutOfMemoryAt.Format({TimeText(place_.Decoded())}));
}

std::optional<std::wstring> FfmpegDecoder::EndFailure(int32_t wanted) {
    // What was decoded before the damage is handed out first.
    const bool drained = fifo_.FramesAvailable() == 0;
    if (drained && !fatal_.empty()) return fatal_;
    const bool atEnd = wanted == 0 || (ended_ && drained);
    // Not one packet could be decoded: that is no audio with gaps, but no audio (unless the
    // stream states none).
    if (atEnd && !anyDecoded_ && totalFrames_ != 0) {
        if (damage_.skipped > 0) return kDamageNoAudioDecoded.Format({damage_.firstSkipped});
        return CutShort(wanted).value_or(kDamageNoAudio.Load());
    }
    return std::nullopt;
}

std::optional<std::wstring> FfmpegDecoder::CutShort(int32_t wanted) {
    if (fifo_.FramesAvailable() > 0 || !ended_) return std::nullopt;
    if (wanted > 0 && exact_) return EndsEarlyText(rangeStart_ + position_, totalFrames_);
    if (cut_) return kDamageEndsBeforeStreamEnd.Format({TimeText(rangeStart_ + position_)});
    // Short of the length the container states by more than the codec's delay, or a length
    // counted in whole packets (CAF's of ALAC, ASF's) by more than its rounding: the file
    // was cut, whichever reader took it.
    if (statedEnd_ > 0 && place_.Decoded() + ShortSlack() < statedEnd_)
        return EndsEarlyText(rangeStart_ + position_, statedEnd_);
    return std::nullopt;
}

void FfmpegDecoder::ReadPastTheEnd() {
    const FfmpegApi& api = Ffmpeg();
    readToTheEnd_ = true;
    // Damage that no time stamp placed before the end took what it took, not known how much.
    if (!place_.End(-1)) Fail(kDamageOutOfMemoryAt.Format({TimeText(place_.Decoded())}));
    // A stream's end: what is left to read is little (a tag, a page given again), unless the
    // file holds more than its stream states, which is not read whole.
    for (int i = 0; i < kMaxPacketsPastTheEnd && NextPacket() >= 0; ++i) {
        demuxerDamage_.TakeReached(packet_->pos, place_.ReachedList());
        InTimeOrder(*packet_);
        FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
    }
    demuxerDamage_.TakeReached(-1, place_.ReachedList());
    if (!place_.End(0)) Fail(kDamageOutOfMemoryAt.Format({TimeText(place_.Decoded())}));
}

void FfmpegDecoder::DecodeNext(int32_t wanted) {
    const FfmpegApi& api = Ffmpeg();
    while (fifo_.FramesAvailable() < wanted && !ended_ && fatal_.empty()) {
        const int received =
            FfCall(api.avcodec, api.avcodec.avcodec_receive_frame, AVERROR(ENOSYS), codec_, frame_);
        if (received == 0)
            QueueDecodedFrame();
        else if (received == AVERROR_EOF || (received == AVERROR(EAGAIN) && draining_))
            CodecDrained();  // (one that wants input after the end gives nothing more)
        else if (received == AVERROR(EAGAIN))
            FeedCodec();
        else
            FrameUndecodable(received);
    }
}

void FfmpegDecoder::QueueDecodedFrame() {
    PlaceFrame(*frame_);
    const bool taken = TakeFrame(frame_);
    FfCallVoid(Ffmpeg().avutil, Ffmpeg().avutil.av_frame_unref, frame_);
    if (!taken) return;
    badInARow_ = 0;
    anyDecoded_ = true;
}

void FfmpegDecoder::CodecDrained() {
    if (nextLinkAt_ >= 0 && OpenNextLink()) return;
    TakeFrame(nullptr);
    ended_ = true;
}

void FfmpegDecoder::FrameUndecodable(int error) {
    // Damage inside data the codec had already taken.
    if (error == AVERROR(ENOMEM) || error == AVERROR(ENOSYS) ||
        !Skip(kDamageUndecodableFrame.Format({FfErrorText(error), TimeText(place_.Decoded())}), 0))
        Fail(kDamageDecodingErrorWhy.Format({TimeText(place_.Decoded()), FfErrorText(error)}));
}

void FfmpegDecoder::DrainCodec() {
    draining_ = true;
    FfCall(Ffmpeg().avcodec, Ffmpeg().avcodec.avcodec_send_packet, 0, codec_, nullptr);
}

void FfmpegDecoder::FeedCodec() {
    const int read = NextPacket();
    if (read < 0) return NoPacketRead(read);
    const FfmpegApi& api = Ffmpeg();
    if (!fatal_.empty() || nextLinkAt_ >= 0) {
        // Of a link that cannot be decoded, or of one of another codec, which is read on its own.
        FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
        return;
    }
    demuxerDamage_.TakeReached(packet_->pos, place_.ReachedList());
    if (InTimeOrder(*packet_))
        SendPacket();
    else
        FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
}

void FfmpegDecoder::NoPacketRead(int error) {
    if (error == AVERROR_EOF) {
        demuxerDamage_.TakeReached(-1, place_.ReachedList());
        return DrainCodec();
    }
    // A packet cut off by the end of the file (the demuxer could not read it whole): the stream
    // ends there, short.
    if (error != AVERROR_INVALIDDATA && input_->pb && input_->pb->eof_reached) {
        if (!exact_) cut_ = true;
        return DrainCodec();
    }
    // A chained Ogg stream whose next link FFmpeg cannot take on (another codec), after a link
    // that ended whole.
    if (input_->pb && ogg_.NewLinkBetween(ogg_.PageStampedLast(), input_->pb->pos))
        return GoOnAtLink(ogg_.LinkAfter(ogg_.PageStampedLast()));
    // The demuxer found damage it could not get past by itself; anything else is the file
    // failing to read.
    if (error != AVERROR_INVALIDDATA || !Skip(kDamageUnreadableData.Format({TimeText(place_.Decoded())}), 0))
        Fail(kDamageReadErrorWhy.Format({TimeText(place_.Decoded()), FfErrorText(error)}));
}

bool FfmpegDecoder::CorruptAtFileEnd() const {
    return (packet_->flags & AV_PKT_FLAG_CORRUPT) && input_->pb && input_->pb->eof_reached;
}

bool FfmpegDecoder::EndsWithTheFile() const {
    // A stream of blocks whose length no header states (a WAV or CAF file written to a pipe)
    // ends where the file does: its last packet is short, and whole blocks are no damage.
    const int block = input_->streams[stream_]->codecpar->block_align;
    return statedEnd_ < 0 && block > 0 && packet_->size % block == 0 && CorruptAtFileEnd();
}

void FfmpegDecoder::SendPacket() {
    const FfmpegApi& api = Ffmpeg();
    // A packet of a stream of exact length that the end of the file cut off (the demuxer read
    // less than its index or header gives it, a TTA frame of the seek table): the file was cut
    // there, and the stream ends where the codec can decode no more of it, short of its length.
    const bool cutByTheEnd = exact_ && CorruptAtFileEnd();
    // The demuxer knows the packet is damaged: the codec conceals what it can. (The last one, at
    // the end of the file, of a stream of stated length is damage unless the cut broke it.)
    if ((packet_->flags & AV_PKT_FLAG_CORRUPT) && !EndsWithTheFile() && !cutByTheEnd) {
        const std::wstring what = kDamagePacket.Format({TimeText(place_.Decoded())});
        if (statedEnd_ > 0 && CorruptAtFileEnd())
            endLoss_ = {what, -1};
        else
            NoteSkipped(what);
    }
    const int64_t lost = packet_->duration > 0
                             ? FfCall(api.avutil, api.avutil.av_rescale_q, 0, packet_->duration,
                                      input_->streams[stream_]->time_base,
                                      AVRational{1, static_cast<int>(outputFormat_.samplesPerSec)})
                             : 0;
    const int sent = FfCall(api.avcodec, api.avcodec.avcodec_send_packet, AVERROR(ENOSYS), codec_, packet_);
    FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
    if (sent >= 0 || sent == AVERROR(EAGAIN)) return;
    if (cutByTheEnd) return DrainCodec();
    const std::wstring what =
        kDamageUndecodablePacket.Format({FfErrorText(sent), TimeText(place_.Decoded())});
    // The last packet, read at the end of the file, of a stream of stated length: the stream ends
    // here, and the packet is lost like any other unless the end of the file cut it (ClaimEndLoss).
    if (sent != AVERROR(ENOMEM) && sent != AVERROR(ENOSYS) && statedEnd_ > 0 && input_->pb &&
        input_->pb->eof_reached) {
        endLoss_ = {what, lost};
        return DrainCodec();
    }
    if (sent == AVERROR(ENOMEM) || sent == AVERROR(ENOSYS) || !Skip(what, lost))
        Fail(kDamageDecodingErrorWhy.Format({TimeText(place_.Decoded()), FfErrorText(sent)}));
}

int FfmpegDecoder::NextPacket() {
    for (;;) {
        if (std::exchange(packetHeld_, false)) return 0;
        FfOggPages::Out out;
        if (ogg_.Next(packet_, out)) {
            TakeOggPacket(out);
            return 0;
        }
        if (readError_ < 0) return std::exchange(readError_, 0);
        const int read = ReadPacket();
        if (read <= 0) return read;
    }
}

int FfmpegDecoder::ReadPacket() {
    const FfmpegApi& api = Ffmpeg();
    for (;;) {
        const int read =
            FfCall(api.avformat, api.avformat.av_read_frame, AVERROR(ENOSYS), input_.get(), packet_);
        if (read < 0 && ogg_.IsOpen()) {
            // The packets of the page read last go first.
            const bool flushed = ogg_.Flush();
            if (read == AVERROR_INVALIDDATA && ogg_.PassRefused()) {
                // The demuxer's failures of the other packets of a page taken from the file go.
                demuxerDamage_.Discard();
                if (flushed) return 1;
                continue;
            }
            return read == AVERROR_INVALIDDATA ? OggDataRefused(flushed) : OggReadFailed(read, flushed);
        }
        demuxerDamage_.HoldNew();
        if (read < 0) return read;
        // An empty packet would tell the codec that the stream has ended.
        if (packet_->stream_index != stream_ || packet_->size <= 0) {
            FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
            continue;
        }
        if (!ogg_.IsOpen() || packet_->pos < 0) return 0;
        const int taken = ogg_.Take(packet_);
        return taken < 0 ? taken : 1;
    }
}

int FfmpegDecoder::OggDataRefused(bool flushed) {
    // An Opus page that FFmpeg refused for its granule position is taken from the file (what it
    // logged of that page is no damage), and the demuxer's failures of its other packets go. A
    // page taken here may be the last one, which ends the stream (below).
    if (!ogg_.LastPageTaken() && ogg_.TakeRefusedPage() && !ogg_.LastPageTaken()) {
        demuxerDamage_.Discard();
        return 1;
    }
    if (ogg_.LastPageTaken()) {
        // The demuxer fails each packet of a last page without a position in turn: the stream
        // ends there.
        demuxerDamage_.Discard();
        if (ogg_.Ready()) return 1;
        if (!flushed) return AVERROR_EOF;
        readError_ = AVERROR_EOF;
        return 1;
    }
    return OggReadFailed(AVERROR_INVALIDDATA, flushed);
}

int FfmpegDecoder::OggReadFailed(int error, bool flushed) {
    // A page the demuxer cannot read on from (of a stream it does not know) is said as
    // unreadable data where decoding meets its failure: what it logged of that place, now or
    // while it read ahead, is that.
    if (error == AVERROR_INVALIDDATA && input_->pb) {
        demuxerDamage_.Discard();
        demuxerDamage_.DropHeldAt(input_->pb->pos - (input_->pb->buf_end - input_->pb->buf_ptr));
    } else {
        demuxerDamage_.HoldNew();
    }
    if (!flushed) return error;
    readError_ = error;
    return 1;
}

void FfmpegDecoder::TakeOggPacket(const FfOggPages::Out& out) {
    if (out.startsLink) StartLink(out);
    if (out.contradicts)
        NoteSkipped(LostText(kDamageGranuleContradicts.Format({TimeText(place_.Decoded())}), 0));
    if (out.linkEnd != FfStampClock::kUnknown) endPts_ = out.linkEnd;
    // Speex's encoders end a link's last packet early, with terminator codes in place of the
    // frames it does not hold, which FFmpeg's Speex decoder takes for damage. The link ends
    // where the audio of those frames does, if that is before its last granule position.
    if (out.last && out.linkEnd != FfStampClock::kUnknown && codec_->codec_id == AV_CODEC_ID_SPEEX &&
        codec_->extradata_size >= static_cast<int>(kSpeexHeaderBytes)) {
        const uint8_t* header = codec_->extradata;
        const int frames = SpeexHeaderFramesPerPacket(header);
        const int held = FillSpeexTerminators(packet_->data, packet_->size, SpeexHeaderMode(header), frames);
        if (packet_->pts != AV_NOPTS_VALUE && codec_->sample_rate > 0) {
            const int64_t samples = int64_t{held > 0 ? held : frames} * SpeexHeaderFrameSize(header);
            const int64_t end =
                packet_->pts +
                FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, int64_t{0}, samples,
                       AVRational{1, codec_->sample_rate}, input_->streams[stream_]->time_base) -
                DelayStamps(codec_->sample_rate);
            endPts_ = std::min(endPts_, end);
        }
    }
}

void FfmpegDecoder::LinkFoundLate() {
    // A link the halving of the file at the open did not tell apart from the one before (one
    // serial number, its pages numbered and timed alike): the stream is a chain after all. Its
    // last granule position states its last link alone, so its length is not known: it is read
    // to its end, and seeks read it from its start, knowing its links from the first.
    for (const uint64_t at : ogg_.LinkStarts()) foundLinks_.push_back(static_cast<uint64_t>(partAt_) + at);
    std::sort(foundLinks_.begin(), foundLinks_.end());
    foundLinks_.erase(std::unique(foundLinks_.begin(), foundLinks_.end()), foundLinks_.end());
    if (chain_) return;
    chain_ = true;
    const bool toTheEnd = totalFrames_ < 0 || rangeStart_ + rangeLength_ >= totalFrames_;
    exact_ = false;
    statedEnd_ = totalFrames_ = -1;
    if (toTheEnd) rangeLength_ = -1;
    if (const double seconds = ogg_.ChainSeconds(); seconds > 0) duration_ = static_cast<float>(seconds);
}

void FfmpegDecoder::GoOnAtLink(int64_t at) {
    LinkFoundLate();
    // What the demuxer logged before the link is the links' before it; what it logged of the
    // link it could not take on is no damage.
    demuxerDamage_.HoldNew();
    demuxerDamage_.TakeReached(at, place_.ReachedList());
    demuxerDamage_.DropHeld();
    NoteCutLink(at);
    nextLinkAt_ = at;
    DrainCodec();
}

void FfmpegDecoder::NoteCutLink(int64_t at) {
    // A link cut inside a page (its end lost, of a length nothing states) is a hole where what
    // was read of it ends; the link after it goes on.
    if (ogg_.LinkCutBefore(at)) NoteSkipped(LostText(kDamageHole.Format({TimeText(place_.Decoded())}), -1));
}

bool FfmpegDecoder::OpenNextLink() {
    const int64_t from = partAt_ + std::exchange(nextLinkAt_, -1);
    ogg_.Close();
    demuxerDamage_.Watch().Watch(nullptr);
    input_.reset();
    std::unique_ptr<IoContextLocalFile> file = std::move(file_);
    const IoContextLocalFile* bytes = file.get();
    ReadOnceBytes opened([bytes](uint64_t at, void* to, size_t n) { return bytes->ReadAt(at, to, n); },
                         kOggOpenBytesKept);
    KeptReads kept(*this, *file, &opened);
    if (!file->ReadPart(static_cast<uint64_t>(from), dataEnd_) ||
        !OpenPart(std::move(file), FfInputDepth::kStreamInfo)) {
        // What FFmpeg cannot decode of it ends the track, as what the track's format cannot take
        // (what the demuxer logged of it is that).
        demuxerDamage_.Discard();
        NoteIncompleteSource(kDamageLinkUndecodable.Format({TimeText(place_.Decoded())}));
        return false;
    }
    partAt_ = from;
    demuxerDamage_.BytesFrom(partAt_);
    OpenOggPages();
    HoldOpenDamage();
    draining_ = outOfOrder_ = false;
    ForgetReadAhead();
    clock_.Restart();
    linkStart_ = OggStart();
    return true;
}

void FfmpegDecoder::StartLink(const FfOggPages::Out& link) {
    LinkFoundLate();
    endPts_ = FfStampClock::kUnknown;
    if (link.otherCodec) {
        GoOnAtLink(ogg_.LinkStartOf(packet_->pos));
        return;
    }
    NoteCutLink(packet_->pos);
    if (!link.reopen) return;
    // The link decodes as it would alone: the codec starts afresh from the link's own header
    // (or the stream's, where FFmpeg read the header itself), which tells it the samples to
    // skip at its start (Opus's pre-skip), and the clock from the link's first frame.
    const int opened = OpenCodec(*input_->streams[stream_], codec_->codec, link.header);
    if (opened < 0)
        Fail(kDamageUnconvertibleChange.Format({TimeText(place_.Decoded()), FfErrorText(opened)}));
    clock_.Restart();
    // Its audio starts after what its codec decodes before its granule position 0, counted
    // in its own samples (its time stamps may be of a coarser rate); a link with nothing
    // before that (a stream copy, a segment) begins with what the codec gives of its first
    // packet, as a stream alone does.
    linkStart_ = FfStampClock::kUnknown;
    leadLeft_ = link.linkLead > 0 ? link.linkLead + codecDelay_ : 0;
}

int64_t FfmpegDecoder::OggStart() {
    // The packets of the first page of audio are read, and wait for decoding.
    while (!ogg_.Ready() && !packetHeld_ && readError_ == 0) {
        const int read = ReadPacket();
        if (read == 0) packetHeld_ = true;
        if (read < 0) readError_ = read;
    }
    const AVStream& st = *input_->streams[stream_];
    const int rate = codec_->sample_rate;
    const int64_t zero = ogg_.GranuleZero();
    const int64_t maxGap = FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, int64_t{0},
                                  kMaxSilenceSeconds * rate, AVRational{1, rate}, st.time_base);
    // The stream begins with its first page of audio, where a recording that joined a running
    // stream begins, unless bytes before that page are no whole pages and the pages there are
    // numbered on from the stream's start: pages damaged or lost there leave a hole from
    // granule position 0 on (up to the largest gap). A recording whose first page was damaged
    // begins where it can be read.
    int64_t start = ogg_.FirstStart();
    if (start == FfStampClock::kUnknown || zero == FfStampClock::kUnknown) return start;
    const bool holeFirst = start > zero && start - zero <= maxGap &&
                           !ogg_.WholePagesBefore(ogg_.FirstPageAt()) &&
                           ogg_.NumberedOnBefore(ogg_.FirstPageAt());
    if (holeFirst) {
        clock_.Expect(zero);
        return zero;
    }
    // Its output starts at granule position 0 or later: what its codec decodes before that
    // (Speex's lookaheads) is none of it. A Speex stream whose first packet starts at granule
    // position 0 or later (no encoder's lookahead before its start: a stream copy, a segment)
    // begins with what the codec gives of its first packet, its decoder's lookahead too, as
    // speexdec decodes it.
    return start >= zero ? start - DelayStamps(rate) : zero;
}

void FfmpegDecoder::OggLength() {
    const AVStream& st = *input_->streams[stream_];
    const int rate = static_cast<int>(outputFormat_.samplesPerSec);
    const int64_t start = OggStart();
    oggStart_ = linkStart_ = start;
    // It ends at its last granule position, or where its last packet's audio does, if sooner
    // (Speex's decoder gives the audio of the last frames its lookahead late).
    int64_t end = ogg_.StreamEnd();
    const int64_t packetsEnd = ogg_.LastPacketsEnd();
    if (end != FfStampClock::kUnknown && packetsEnd != FfStampClock::kUnknown)
        end = std::min(end, packetsEnd - DelayStamps(rate));
    const AVCodecID codec = st.codecpar->codec_id;
    const bool counted = codec == AV_CODEC_ID_OPUS || codec == AV_CODEC_ID_SPEEX ||
                         codec == AV_CODEC_ID_FLAC || codec == AV_CODEC_ID_VORBIS;
    const bool inSamples = st.time_base.num == 1 && st.time_base.den == rate;
    if (counted && inSamples && start != FfStampClock::kUnknown && end != FfStampClock::kUnknown &&
        end > start) {
        // Of one link, whole, its granule positions in samples: its exact length.
        exact_ = true;
        startPts_ = start;
        statedEnd_ = end - start;
        return;
    }
    // FFmpeg's duration of an Ogg stream counts from granule position 0, wherever the stream
    // starts: a stream that stops without its end mark holds what its last whole page states
    // from its start at least. A chained stream's last page states the length of its last
    // link only: the length is its links' together.
    const int64_t stopped = ogg_.StoppedEnd();
    statedEnd_ = start != FfStampClock::kUnknown && stopped != FfStampClock::kUnknown && stopped > start
                     ? FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, int64_t{-1}, stopped - start,
                              st.time_base, AVRational{1, rate})
                     : -1;
    if (ogg_.Chained()) {
        if (const double seconds = ogg_.ChainSeconds(); seconds > 0) duration_ = static_cast<float>(seconds);
    }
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
    int64_t pts = FrameStamp(frame);
    // What is cut from the frame at its link's start is none of the stream's: the rest starts
    // after it.
    if (pts != AV_NOPTS_VALUE && leadLeft_ > 0)
        pts += FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, int64_t{0},
                      std::min<int64_t>(leadLeft_, frame.nb_samples), AVRational{1, frame.sample_rate},
                      input_->streams[stream_]->time_base);
    if (pts != AV_NOPTS_VALUE && linkStart_ != FfStampClock::kUnknown) pts = std::max(pts, linkStart_);
    const int rate = static_cast<int>(outputFormat_.samplesPerSec);
    stamped_ = pts != AV_NOPTS_VALUE && frame.nb_samples > 0 && frame.sample_rate == rate &&
               dropBefore_ < 0 && !tableShort_;
    if (!stamped_) return;
    const AVRational timeBase = input_->streams[stream_]->time_base;
    const int64_t decoded = place_.Decoded();
    const int64_t gap = clock_.GapBefore(pts, frame.nb_samples, decoded, timeBase.num, timeBase.den, rate,
                                         kMaxSilenceSeconds * rate);
    // Silence of the lost packets' length keeps what follows in its place.
    if (!place_.Stamped(gap)) Fail(kDamageOutOfMemoryAt.Format({TimeText(decoded)}));
}

bool FfmpegDecoder::InTimeOrder(const AVPacket& packet) {
    // A packet of no stated length (a chained Ogg stream's headers) holds no audio to place, nor
    // does one a short MP4 time table stamped.
    if (packet.pts == AV_NOPTS_VALUE || packet.duration <= 0 || tableShort_) return true;
    const AVRational timeBase = input_->streams[stream_]->time_base;
    const int64_t maxBehind = FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, 0, kMaxSilenceSeconds,
                                     AVRational{1, 1}, timeBase);
    FfStampClock::Packet order = clock_.TakePacket(packet.pts, packet.duration, maxBehind);
    // A chained Ogg stream's next link counts its time from its own start.
    if (order != FfStampClock::Packet::kInOrder && ogg_.NewLinkBetween(lastPacketAt_, packet.pos)) {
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

void FfmpegDecoder::Fail(const std::wstring& why) {
    if (fatal_.empty()) fatal_ = why;
}

bool FfmpegDecoder::TakeFrame(const AVFrame* frame) {
    if (!frame) {
        // The end: what the resampler still holds comes out.
        FlushConverter();
        return true;
    }
    if (frame->nb_samples <= 0) return true;
    if (!FollowFormat(*frame)) return false;
    int skip = 0, keep = frame->nb_samples;
    if (!StreamPart(*frame, skip, keep)) return false;
    return skip >= keep || AppendFramePart(*frame, skip, keep);
}

void FfmpegDecoder::FlushConverter() {
    if (!swr_) return;
    const int n = swr_->Convert(nullptr, 0, converted_, convertedCapacity_);
    if (n > 0) AppendInterleaved(converted_.get(), n);
}

bool FfmpegDecoder::FollowFormat(const AVFrame& frame) {
    const int channels = outputFormat_.channels;
    const int rate = static_cast<int>(outputFormat_.samplesPerSec);
    const Signature now{frame.format, frame.sample_rate, frame.ch_layout.nb_channels,
                        frame.ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame.ch_layout.u.mask : 0};
    if (now == signature_) return true;
    // A stream that changes its format midway: what the old converter holds goes out, and the
    // new frames are converted to the format fixed at open.
    FlushConverter();
    swr_.reset();
    // A link of a chained stream that the program's channel conversion could not take either
    // (more than two channels into another count) ends the track where it begins: that is no
    // damage of the file, but what the track's format cannot hold, said so.
    if (now.channels != channels && (now.channels > 2 || channels > 2)) {
        NoteIncompleteSource(
            kDamageVorbisChange.Format({now.channels, TimeText(place_.Decoded()), channels}));
        ended_ = true;
        return false;
    }
    // Packed float of the output's rate and channel count is taken as it is, whatever speakers
    // the frame names: the channels stay in their order.
    const bool plain = now.format == AV_SAMPLE_FMT_FLT && now.rate == rate && now.channels == channels;
    if (!plain) {
        const int made = SwrHelper::Create(swr_, now.format, now.rate, &frame.ch_layout, rate, channels,
                                           outputFormat_.channelMask);
        if (made < 0) {
            Fail(kDamageUnconvertibleChange.Format({TimeText(place_.Decoded()), FfErrorText(made)}));
            return false;
        }
    }
    signature_ = now;
    return true;
}

bool FfmpegDecoder::StreamPart(const AVFrame& frame, int& skip, int& keep) {
    // After a seek to a sample, not what lies before it; in a stream of exact length, not what
    // its codec decodes before its start (Speex's delay, before granule position 0); nothing
    // past the end an Ogg link's last page states.
    const int64_t pts = FrameStamp(frame);
    const AVRational timeBase = input_->streams[stream_]->time_base;
    const auto samplesTo = [&](int64_t stamp) {
        return FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, int64_t{0}, stamp - pts, timeBase,
                      AVRational{1, frame.sample_rate});
    };
    if (dropBefore_ >= 0) {
        const int64_t place = startPts_ + StampsOf(dropBefore_);
        if (pts == AV_NOPTS_VALUE || pts > place) {
            Fail(kDamageNoPlaceToGoOn.Format({TimeText(dropBefore_)}));
            return false;
        }
        const int64_t before = samplesTo(place);
        if (before >= keep) {  // all of it
            skip = keep;
            return true;
        }
        skip = static_cast<int>(before);
        dropBefore_ = -1;
    } else if (leadLeft_ > 0) {
        skip = static_cast<int>(std::min<int64_t>(leadLeft_, keep));
        leadLeft_ -= skip;
    } else if (linkStart_ != FfStampClock::kUnknown && pts != AV_NOPTS_VALUE && pts < linkStart_) {
        skip = static_cast<int>(std::min<int64_t>(samplesTo(linkStart_), keep));
    }
    if (endPts_ != FfStampClock::kUnknown && pts != AV_NOPTS_VALUE)
        keep = static_cast<int>(std::clamp<int64_t>(samplesTo(endPts_), 0, keep));
    return true;
}

bool FfmpegDecoder::AppendFramePart(const AVFrame& frame, int skip, int keep) {
    if (!swr_) {
        AppendInterleaved(
            reinterpret_cast<const float*>(frame.data[0]) + size_t(skip) * outputFormat_.channels,
            keep - skip);
        return true;
    }
    const uint8_t* const* planes = frame.extended_data;
    std::vector<const uint8_t*> from;
    if (skip > 0) {
        // The converter takes the frame from `skip` on, in each plane.
        const bool planar = FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_sample_fmt_is_planar, 0,
                                   static_cast<AVSampleFormat>(frame.format));
        const int count = planar ? frame.ch_layout.nb_channels : 1;
        const size_t step =
            size_t(skip) * SampleBytes(frame.format) * (planar ? 1 : frame.ch_layout.nb_channels);
        for (int c = 0; c < count; ++c) from.push_back(frame.extended_data[c] + step);
        planes = from.data();
    }
    const int n = swr_->Convert(planes, keep - skip, converted_, convertedCapacity_);
    if (n < 0) {
        Fail(kDamageConversionErrorWhy.Format({TimeText(place_.Decoded()), FfErrorText(n)}));
        return false;
    }
    AppendInterleaved(converted_.get(), n);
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
    ogg_.Forget();
    ForgetReadAhead();
    readToTheEnd_ = false;
    linkStart_ = oggStart_;
    demuxerDamage_.DropHeld();
    outOfOrder_ = false;
    swr_.reset();
    signature_ = Signature{};
    draining_ = ended_ = false;
    badInARow_ = 0;
    dropBefore_ = -1;
    return true;
}

KoResult FfmpegDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!Prepare()) return KO_E_CODEC;
    if (!codec_ || !SeeksToTheSample()) return KO_OK;
    frame = std::clamp<int64_t>(frame, 0, exact_ ? totalFrames_ : INT64_MAX);
    // Anywhere at or before the frame; decoding goes on from there to the frame. A lossy codec
    // decodes a frame right only after those before it (Opus states how long it needs;
    // Speex's and Vorbis's state and overlap need less): decoding starts that much earlier.
    // The frames of a codec that can be lossless decode alone.
    const AVCodecParameters& stream = *input_->streams[stream_]->codecpar;
    const int64_t preRoll = (CodecProps(stream.codec_id) & AV_CODEC_PROP_LOSSLESS) ? 0
                            : stream.seek_preroll > 0
                                ? stream.seek_preroll
                                : int64_t{outputFormat_.samplesPerSec} * kPreRollMs / 1000;
    // A stream stamped in frames may start before 0 (AAC's priming in MP4): its first packet is
    // where decoding starts for its first frames. One that starts at 0 (ADTS) has nothing before.
    const int64_t target =
        exact_ ? std::max(startPts_, startPts_ + frame - preRoll) : StampsOf(frame - preRoll);
    if (!SeekInput(INT64_MIN, target, target, stream_) &&
        !(target < 0 && SeekInput(INT64_MIN, 0, 0, stream_)))
        return KO_E_CODEC;
    // Not every codec forgets what it decoded when it is flushed (Speex's does not): it
    // starts afresh, as at the open.
    const int opened = OpenCodec(*input_->streams[stream_], codec_->codec, {});
    if (opened < 0) {
        Fail(kDamageDecodingErrorWhy.Format({TimeText(frame), FfErrorText(opened)}));
        return KO_E_CODEC;
    }
    dropBefore_ = frame;
    place_.Restart(frame, kMaxSilenceSeconds * outputFormat_.samplesPerSec);
    return KO_OK;
}

bool FfmpegDecoder::SeeksToTheSample() const {
    return exact_ ||
           (!tableShort_ && StampsCountFrames(*input_->streams[stream_], outputFormat_.samplesPerSec));
}

int64_t FfmpegDecoder::StampsOf(int64_t frames) const {
    return FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q, frames, frames,
                  AVRational{1, static_cast<int>(outputFormat_.samplesPerSec)},
                  input_->streams[stream_]->time_base);
}

int64_t FfmpegDecoder::GetStatedFrames() {
    std::lock_guard guard(lock_);
    if (!Prepare()) return -1;
    const int64_t total = GetTotalFrames();
    return total >= 0 ? total : statedEnd_;
}

KoResult FfmpegDecoder::SeekFraction(float fraction) {
    if (fraction < 0 || fraction > 1) return KO_E_INVALID_ARG;
    std::lock_guard guard(lock_);
    if (!Prepare()) return KO_E_CODEC;
    // Streams of exact length, and those whose time stamps count the frames a read from the
    // start gives (an MP4 file's AAC), seek to the sample the fraction names.
    if (exact_ || duration_ <= 0 || !codec_) return KoDecoderBase::SeekFraction(fraction);
    if (chain_ || tableShort_) return SeekChain(fraction);
    if (SeeksToTheSample()) return KoDecoderBase::SeekFraction(fraction);
    const int64_t target = static_cast<int64_t>(static_cast<double>(duration_) * fraction * 1e6);
    // Anywhere at or before the target: at the very end there may be nothing after it.
    if (!SeekInput(INT64_MIN, target, target, -1)) return KO_E_CODEC;
    const KoResult result = KoDecoderBase::SeekFraction(fraction);
    place_.Restart(position_, kMaxSilenceSeconds * outputFormat_.samplesPerSec);
    return result;
}

KoResult FfmpegDecoder::SeekChain(float fraction) {
    // The time stamps of a chained Ogg stream start anew with each link, so FFmpeg's search
    // by time lands anywhere. The stream is read again from its start as it was at the open,
    // and the frames before the place are decoded and left: they are what a read from the
    // start would have given there, whatever the links hold.
    // The frame as KoDecoderBase::SeekFraction names it.
    const auto frame =
        static_cast<int64_t>(duration_ * fraction * static_cast<float>(outputFormat_.samplesPerSec));
    if (OpenInput(path_, false) != KO_OK) {
        Fail(kDamageNotOpen.Load());
        return KO_E_CODEC;
    }
    discontinuityMark_ = true;
    for (int64_t left = frame; left > 0 && !ended_ && fatal_.empty();) {
        const auto wanted = static_cast<int32_t>(std::min<int64_t>(left, kChainSkipFrames));
        if (fifo_.FramesAvailable() < wanted) DecodeNext(wanted);
        const int32_t n = std::min(wanted, fifo_.FramesAvailable());
        if (n <= 0) break;
        fifo_.ReadAudioFifo(n, outputFormat_);
        left -= n;
        position_ += n;
    }
    return KO_OK;
}
