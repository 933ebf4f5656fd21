/*
 * Serves Windows Media Audio through FFmpeg, with one WmaProvider per known codec index. The
 * provider describes records, picks defaults and presets, creates WmaEncoder and WmaDecoder, and
 * writes tags straight into the ASF header. WmaDecoder opens an ASF file with a single audio
 * stream. Fill pulls packets through the codec, and TakeFrame turns each frame into 16- or 24-bit
 * interleaved PCM for place_, which also adds silence for gaps and records damage. Read then
 * deinterleaves the queue. WmaEncoder converts integer PCM blocks to float planes in a FIFO and
 * feeds whole codec frames to an ASF muxer. Open must come first, and a block of zero frames
 * finishes the file.
 */
#include "codecs/wma/wma_provider.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "codecs/ffmpeg/ffmpeg_input.h"
#include "codecs/ffmpeg/ffmpeg_probe.h"
#include "core/utilities.h"
#include "providers/asf_header.h"
#include "providers/damage_texts.h"
#include "providers/encoder_texts.h"
#include "providers/pcm_layout.h"
#include "providers/tag_readers.h"

// WriteTags writes the attributes in this order; the disc number gets "/total" added when the tag
// has a total.
const WmaAttributeName kWmaAttributeNames[14] = {
    {L"Title", kTagTitle},           {L"Author", kTagArtist},         {L"WM/AlbumTitle", kTagAlbum},
    {L"WM/AlbumArtist", kTagAlbumArtist}, {L"WM/Genre", kTagGenre},  {L"WM/Composer", kTagComposer},
    {L"Description", kTagComment},   {L"Copyright", kTagCopyright},   {L"WM/ToolName", kTagEncodedBy},
    {L"WM/Codec", kTagEncoder},      {L"WM/Lyrics", kTagLyrics},      {L"WM/TrackNumber", kTagTrackNumber},
    {L"WM/Year", kTagYear},          {L"WM/PartOfSet", kTagDiscNumber},
};

namespace {

// currentTime_ and seek targets use these units: 50 s is 500,000,000.
constexpr int64_t kUnitsPerSecond = 10000000;  // 100-nanosecond units

// The tag's text of a field: several values are joined with "; ".
bool FieldText(const IKoTagPtr& tag, int32_t field, std::wstring& text) {
    if (!tag || tag->GetText(field, text) != KO_OK || text.empty()) return false;
    // Two artists "A" and "B" stored with the tag's separator come out as "A; B".
    for (size_t at; (at = text.find(kTagValueSeparator)) != std::wstring::npos;) text.replace(at, 1, L"; ");
    return true;
}

// One channel's integer samples of `bytes` bytes (8 bits unsigned, wider ones signed,
// little-endian) as floats from -1 to 1: the value times 2^(1 - bits), rounded once.
void SamplesToFloat(const uint8_t* in, int bytes, int n, float* out) {
    // For 2-byte samples the scale is 2^-15, so -32768 maps to -1 and 32767 to just under 1.
    const float scale = std::ldexp(1.0f, 1 - 8 * bytes);
    switch (bytes) {
        case 1:
            // 8-bit samples are unsigned around 128: 0 gives -1 and 128 gives 0.
            for (int i = 0; i < n; ++i) out[i] = static_cast<float>(int32_t{in[i]} - 128) * scale;
            break;
        case 2:
            for (int i = 0; i < n; ++i) {
                int16_t v;
                std::memcpy(&v, in + 2 * i, 2);
                out[i] = static_cast<float>(v) * scale;
            }
            break;
        case 3:
            for (int i = 0; i < n; ++i, in += 3) {
                // The three bytes fill the top of a 32-bit word, and the signed shift back by 8
                // extends the sign. Bytes 00 00 80 give 0x80000000, then -8388608, then -1.0.
                const uint32_t bits = uint32_t{in[0]} << 8 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 24;
                out[i] = static_cast<float>(static_cast<int32_t>(bits) >> 8) * scale;
            }
            break;
        default:
            for (int i = 0; i < n; ++i) {
                int32_t v;
                std::memcpy(&v, in + 4 * i, 4);
                out[i] = static_cast<float>(v) * scale;
            }
    }
}

std::string OutputUrl(const std::wstring& path) {
    // "file:" first, so that no part of the name is taken for another protocol.
    return "file:" + WideToUtf8(path);
}

}  // namespace

// ---- Provider -------------------------------------------------------------------------

WmaProvider::WmaProvider(WmaCodec codec) : codec_(std::move(codec)) {
    AddFormat(L"wma", L"Windows Media Audio", kFormatEncode | kFormatDecode | kFormatTags);
}

KoResult WmaProvider::GetVersionText(std::wstring& text) {
    text = codec_.name;
    return KO_OK;
}

// Only the exact codec-format form of this codec's index is described; profile-form records, as
// decoders make them, are refused. For two passes or VBR, WmaCodecFormats returns an empty list,
// so the index check below refuses them.
KoResult WmaProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    WmaInternalFormat p;
    if (!record || record->codecId != GetCodecId() || !ParseWmaFormat(record->settings, p) ||
        !IsWmaCodecForm(record->settings, p) || p.codecIndex != codec_.index || (p.passes != 1 && p.passes != 2))
        return KO_E_INVALID_ARG;
    const std::vector<WmaFormat> formats = WmaCodecFormats(p.vbr, p.passes);
    if (p.formatIndex >= formats.size()) return KO_E_INVALID_ARG;
    text = WmaFormatText(formats[p.formatIndex]);
    // Describing also rewrites the record's format to the 16-bit PCM input the chosen format
    // takes.
    record->format = WmaInputFormat(formats[p.formatIndex]);
    return KO_OK;
}

KoResult WmaProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    struct Candidate {
        uint32_t index, vbr, passes;
        WmaFormat format;
    };
    // A zero format tag means the record has no format yet.
    const bool given = record->format.formatTag != 0;
    std::vector<Candidate> candidates;
    for (uint32_t passes : {1u, 2u})
        for (uint32_t vbr : {1u, 0u}) {
            const std::vector<WmaFormat> formats = WmaCodecFormats(vbr, passes);
            for (uint32_t i = 0; i < formats.size(); ++i)
                if (!given || WmaInputFormat(formats[i]) == record->format)
                    candidates.push_back({i, vbr, passes, formats[i]});
        }
    if (candidates.empty()) return KO_E_NOT_SUPPORTED;
    if (!given) {
        uint32_t rate = 0;
        // Picks 44100 Hz if any candidate has it, else the highest rate. Once 44100 is reached,
        // the rate == 44100 test keeps it.
        for (const auto& c : candidates) rate = c.format.rate == 44100 || rate == 44100 ? 44100 : std::max(rate, c.format.rate);
        std::erase_if(candidates, [rate](const Candidate& c) { return c.format.rate != rate; });
    }
    // The stable sort keeps mono before stereo at equal bitrates. Without a format, 44100 Hz
    // leaves 22 candidates, and index 11 is 96 kbit/s stereo. For a 44100 Hz stereo record, index
    // 5 of 11 is also 96 kbit/s.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.format.bitrate < b.format.bitrate; });
    const Candidate& chosen = candidates[candidates.size() / 2];
    record->settings = WmaCodecFormBytes(codec_.index, chosen.index, chosen.vbr, chosen.passes);
    record->codecId = GetCodecId();
    record->format = WmaInputFormat(chosen.format);
    return KO_OK;
}

KoResult WmaProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    // By their descriptions, numbers compared as numbers: "24 kbps" comes before "128 kbps" (by
    // the characters alone the list read 128, 160, 192, 24, 256 ...). Equal texts keep the order
    // they were found in.
    const auto naturally = [](const std::wstring& a, const std::wstring& b) {
        return CompareNamesNaturally(a, b) < 0;
    };
    // std::multimap places equal keys after those already there, so identical descriptions keep
    // the order of the loops below.
    std::multimap<std::wstring, KoProviderFormatPtr, decltype(naturally)> byText(naturally);
    for (uint32_t passes : {1u, 2u})
        for (uint32_t vbr : {0u, 1u}) {
            const std::vector<WmaFormat> formats = WmaCodecFormats(vbr, passes);
            for (uint32_t i = 0; i < formats.size(); ++i) {
                const WAVEFORMATEXTENSIBLE input = WmaInputFormat(formats[i]);
                // With a format given, only presets taking exactly that PCM input are offered.
                if (format && !(input == *format)) continue;
                auto record = std::make_shared<KoProviderFormat>();
                record->codecId = GetCodecId();
                record->format = input;
                record->settings = WmaCodecFormBytes(codec_.index, i, vbr, passes);
                byText.emplace(WmaFormatText(formats[i]), record);
            }
        }
    // The callback's return value is not consulted; every preset is offered.
    for (const auto& [text, record] : byText) callback(record);
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> WmaProvider::CreateEncoder(const KoProviderFormatPtr& record) {
    if (!record) return nullptr;
    try {
        // Parameters the constructor cannot use, or an encoder FFmpeg lacks, end in a
        // StartupException and a null encoder.
        return std::make_unique<WmaEncoder>(record->settings);
    } catch (const WmaEncoder::StartupException&) {
        return nullptr;
    }
}

KoDecoderList WmaProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    auto decoder = std::make_shared<WmaDecoder>(codec_.index);
    if (decoder->Open(path) != KO_OK) return {};
    decoder->SetFilePath(path);
    // Tags come from the ASF attributes, with cover art according to the options.
    decoder->SetTag(ReadWmaAttributes(path, options));
    return {decoder};
}

// The third argument is not used. If no listed field has text, nothing is written and the file
// stays as it was.
KoResult WmaProvider::WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring&) {
    std::vector<std::pair<std::wstring, std::wstring>> values;
    for (const WmaAttributeName& a : kWmaAttributeNames) {
        std::wstring text;
        if (!FieldText(tag, a.field, text)) continue;
        if (a.field == kTagDiscNumber) {
            std::wstring total;
            if (FieldText(tag, kTagTotalDiscs, total)) text += L"/" + total;
        }
        values.emplace_back(a.name, text);
    }
    if (values.empty()) return KO_OK;
    // The header is rewritten in place of going through FFmpeg's ASF muxer, which
    // writes the content description fields twice and drops pictures and every other
    // attribute that is not a text: the packets after the header are copied as they are.
    return WriteAsfStringAttributes(path, values);
}

// Registering loads nothing: FFmpeg loads when a WMA file is read or written, so that a start,
// and a batch of formats the program reads itself, never wait for it. An encoder FFmpeg turns out
// not to have fails its creation.
void RegisterWmaProviders(KoProviderList& list, IKoQueryInterface&) {
    // WmaCodecFormats(0, 1) does not depend on the codec, so this check either admits every known
    // codec or none.
    for (WmaCodec& codec : KnownWmaCodecs())
        if (codec.index < kMaxWmaCodecs && !WmaCodecFormats(0, 1).empty())
            list.push_back(std::make_shared<WmaProvider>(std::move(codec)));
}

bool InstallWmaProvider() {
    return KoRegisterProviderKey(L"wma", &RegisterWmaProviders, KoRegistrationMode::kOncePerProcess);
}

// ---- Decoder --------------------------------------------------------------------------

namespace {

// Silence put in place of lost packets is never longer than this (seconds): a longer gap
// in the time stamps is a clock that starts anew.
constexpr int64_t kMaxSilenceSeconds = 10;
// A seek starts decoding this many codec frames before its place: a frame decodes right only
// after the one before it, whose second half it overlaps.
constexpr int64_t kPreRollFrames = 2;
// Packets read to find the stream's first frame before the codec may give up on them.
constexpr int kMostPacketsToTheFirstFrame = 64;

// The samples of one frame of WMA 1 or 2, which its rate alone sets; 0 for the other codecs,
// whose first frame tells.
int FrameSamplesOf(AVCodecID codec, int rate) {
    if (codec != AV_CODEC_ID_WMAV1 && codec != AV_CODEC_ID_WMAV2) return 0;
    // At 44100 Hz both codecs give 2048 samples and at 22050 Hz 1024. At 32000 Hz WMA 1 gives 1024
    // and WMA 2 gives 2048, and at 16000 Hz or below 512.
    if (rate <= 16000) return 512;
    if (rate <= 22050 || (rate <= 32000 && codec == AV_CODEC_ID_WMAV1)) return 1024;
    return 2048;
}

}  // namespace

WmaDecoder::WmaDecoder(uint32_t codecIndex)
    : KoDecoderBase("WmaDecoder"),
      codecIndex_(codecIndex),
      place_({[this](PcmChunk&& chunk) { queue_.Append(std::move(chunk.data), chunk.size); },
              [this](int64_t frames) {
                  // A gap of `frames` is filled with frames * blockAlign zero bytes; at 16-bit
                  // stereo, 100 frames are 400 bytes.
                  const std::vector<uint8_t> zeros(static_cast<size_t>(frames) * outputFormat_.blockAlign, 0);
                  queue_.PushCopy(zeros.data(), zeros.size());
                  return true;
              },
              [this](const std::wstring& what) { NoteSkipped(what); }, &KoDecoderBase::LostText,
              [this](int64_t frame) { return TimeText(frame); },
              [this](int64_t frame) { return kDamageGap.Format({TimeText(frame)}); }}) {}

WmaDecoder::~WmaDecoder() {
    // The lock keeps a Read or Seek on another thread from using what Close frees.
    std::lock_guard guard(lock_);
    Close();
}

void WmaDecoder::Close() {
    const FfmpegApi& api = Ffmpeg();
    FfCallVoid(api.resample, api.resample.swr_free, &swr_);
    FreeFfmpegDecoding(frame_, packet_, codec_);
    demuxerDamage_.Watch().Watch(nullptr);
    // The input reads through the file's I/O context, so it is dropped before the file.
    input_.reset();
    file_.reset();
    queue_.Clear();
}

KoResult WmaDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    const FfmpegApi& api = Ffmpeg();
    Close();
    int error = 0;
    auto file = std::make_unique<IoContextLocalFile>(path, error);
    // A file that cannot be opened is reported as unsupported, like any file that is not WMA.
    if (error < 0) return KO_E_NOT_SUPPORTED;
    demuxerDamage_.Forget();
    FfInput input = OpenFfmpegInput(file->IoContext(), nullptr, &demuxerDamage_.Watch());
    // Until Keep is called further down, the watch of the demuxer log ends with each early return.
    FfLogWatchUntilKept watchEnd(demuxerDamage_.Watch());
    // One audio stream in an ASF file: a video beside it makes no WMA file.
    if (!input || std::strcmp(input->iformat->name, "asf") != 0 || input->nb_streams != 1 ||
        input->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return KO_E_NOT_SUPPORTED;
    const AVStream& st = *input->streams[0];
    const AVCodec* decoder = FfCall(api.avcodec, api.avcodec.avcodec_find_decoder, nullptr, st.codecpar->codec_id);
    // The decoder found here is kept for its name, which goes into the source profile below.
    if (!decoder || !OpenCodec(st)) {
        Close();
        return KO_E_NOT_SUPPORTED;
    }
    packet_ = FfCall(api.avcodec, api.avcodec.av_packet_alloc, nullptr);
    frame_ = FfCall(api.avutil, api.avutil.av_frame_alloc, nullptr);
    const int channels = codec_->ch_layout.nb_channels;
    // Lossless files of more than 16 bits keep 24; everything else decodes to 16 bits.
    const uint16_t bits = st.codecpar->bits_per_raw_sample > 16 ? 24 : 16;
    const WAVEFORMATEXTENSIBLE format =
        MakeWaveFormat(static_cast<uint32_t>(std::max(codec_->sample_rate, 0)), static_cast<uint16_t>(channels), bits, true);
    if (!packet_ || !frame_ || channels < 1 || channels > 8 || !IsValidWaveFormat(format)) {
        Close();
        return KO_E_NOT_SUPPORTED;
    }
    SetDecoderFormat(format);
    const int64_t size = file->GetSize();
    // The play duration the header states is the stream's length; one no file of its size
    // could hold (at 50 bit/s) is a damaged header.
    AsfFileProperties properties;
    // Without readable file properties, stated is -1 and the size test cannot trigger. A
    // 1,000-byte file stating 200 s would need 200 * 50 / 8 = 1,250 bytes and is refused.
    const double stated = ReadAsfFileProperties(path, properties) ? AsfStatedSeconds(properties) : -1;
    if (size > 0 && stated * 50 / 8 > static_cast<double>(size)) {
        Close();
        return KO_E_NOT_SUPPORTED;
    }
    // The file and input are owned only after every check has passed; before that an early return
    // drops them.
    file_ = std::move(file);
    input_ = std::move(input);
    watchEnd.Keep();
    duration_ = input_->duration > 0 ? static_cast<float>(input_->duration / 1e6) : -1;
    dataSize_ = size >= 0 ? size : -1;
    bitrate_ = input_->bit_rate > 0 ? static_cast<float>(input_->bit_rate / 1000.0) : -1;
    SetTotalFrames(-1);
    if (input_->duration > 0) duration_ = static_cast<float>(input_->duration / 1e6);
    SetInfoText(L"");
    const WmaFormat source{static_cast<uint32_t>(codec_->sample_rate), static_cast<uint16_t>(channels),
                           static_cast<uint32_t>(std::max<int64_t>(st.codecpar->bit_rate, 0))};
    // The source format is kept as a profile text such as
    // "codec=wmav2;rate=44100;channels=2;bitrate=128000". A WMA Pro source names a decoder
    // IsWmaEncodable refuses, so an encoder made from that profile fails to start.
    SetSourceSettings(kCodecWmaFirst + codecIndex_, WmaProfileFormBytes(WmaProfileText(decoder->name, source)));
    currentTime_ = 0;
    draining_ = ended_ = false;
    // The silence cap is 10 s in frames: 441,000 at 44100 Hz.
    place_.Restart(0, kMaxSilenceSeconds * outputFormat_.samplesPerSec);
    damage_ = KoDecodeDamage{};
    position_ = 0;
    clock_.Restart();
    // The stated length in frames: 180.5 s at 44100 Hz gives 7,960,050.
    statedEnd_ = stated > 0 ? static_cast<int64_t>(stated * outputFormat_.samplesPerSec) : -1;
    // grid_ is already known for WMA 1 and 2; other codecs stay at 0 until LearnOrigin sees their
    // first frame.
    grid_ = FrameSamplesOf(st.codecpar->codec_id, codec_->sample_rate);
    // INT64_MIN marks the first frame's grid index as not yet learned.
    origin_ = INT64_MIN;
    dropBefore_ = -1;
    // Held entries from an earlier state are dropped before the open's own damage is taken up.
    demuxerDamage_.DropHeld();
    // Damage met while the stream information was read counts too.
    demuxerDamage_.HoldNew();
    return KO_OK;
}

bool WmaDecoder::PlaceFrame() {
    const int64_t pts = frame_->best_effort_timestamp;
    const int rate = static_cast<int>(outputFormat_.samplesPerSec);
    // A frame without a stamp, or without samples, is not placed by time and follows on from what
    // was decoded before it.
    if (pts == AV_NOPTS_VALUE || frame_->nb_samples <= 0) return false;
    const AVRational timeBase = input_->streams[0]->time_base;
    // The clock compares the stamp with the frames decoded so far; a gap longer than 10 s is not
    // filled with silence.
    place_.Stamped(clock_.GapBefore(pts, frame_->nb_samples, place_.Decoded(), timeBase.num, timeBase.den,
                                    rate, kMaxSilenceSeconds * rate));
    return true;
}

std::wstring WmaDecoder::TakeFrame() {
    const FfmpegApi& api = Ffmpeg();
    const int n = frame_->nb_samples;
    const int channels = outputFormat_.channels;
    if (n <= 0) return {};
    // Channels or rate changing mid-stream do not fit the format fixed at the open, so decoding
    // stops with a damage text.
    if (frame_->ch_layout.nb_channels != channels || frame_->sample_rate != static_cast<int>(outputFormat_.samplesPerSec))
        return kDamageFormatChange.Format({TimeText(position_)});
    const int64_t pts = frame_->best_effort_timestamp;
    // After a seek, what lies before its place is left.
    int skip = 0;
    if (dropBefore_ >= 0) {
        // (The last frame, which the codec gives once the input has ended, has no stamp.)
        const int64_t at = pts == AV_NOPTS_VALUE ? frameEnd_ : (GridIndex(pts) - origin_) * grid_;
        // A frame that starts after the target means the seek landed too late to reach it.
        if (at < 0 || at > dropBefore_) return kDamageNoPlaceToGoOn.Format({TimeText(dropBefore_)});
        frameEnd_ = at + n;
        // A frame that ends before the target is dropped whole. dropBefore_ stays set, so the next
        // frame is trimmed in the same way.
        if (dropBefore_ - at >= n) return {};
        // With a target of 205,000 and a frame at 204,800, the first 200 frames are cut.
        skip = static_cast<int>(dropBefore_ - at);
    }
    if (pts != AV_NOPTS_VALUE)
        currentTime_ = FfCall(api.avutil, api.avutil.av_rescale_q, currentTime_, pts, input_->streams[0]->time_base,
                              AVRational{1, static_cast<int>(kUnitsPerSecond)});
    // The frame the seek's place lies in is not placed by its stamp: the clock starts after it.
    const bool stamped = dropBefore_ < 0 && PlaceFrame();
    dropBefore_ = -1;
    const bool wide = outputFormat_.validBitsPerSample == 24;
    const AVSampleFormat want = wide ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    // The resampler only changes the sample format, to S16 or S32, since layout and rate are the
    // same on both sides. It is rebuilt whenever the codec's output format changes.
    if (!swr_ || swrFormat_ != frame_->format) {
        FfCallVoid(api.resample, api.resample.swr_free, &swr_);
        const int made = FfCall(api.resample, api.resample.swr_alloc_set_opts2, AVERROR(ENOSYS), &swr_,
                                &frame_->ch_layout, want, frame_->sample_rate, &frame_->ch_layout,
                                static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr);
        if (made < 0 || FfCall(api.resample, api.resample.swr_init, AVERROR(ENOSYS), swr_) < 0)
            return kDamageCannotConvert.Load();
        swrFormat_ = frame_->format;
    }
    const size_t sampleBytes = wide ? 4 : 2;
    PcmArray converted = std::make_shared_for_overwrite<uint8_t[]>(size_t(n) * channels * sampleBytes);
    uint8_t* planes[] = {converted.get()};
    int done = FfCall(api.resample, api.resample.swr_convert, AVERROR(ENOSYS), swr_, planes, n,
                      const_cast<const uint8_t**>(frame_->extended_data), n);
    if (done < skip) return kDamageCannotConvert.Load();
    if (skip > 0) {
        // The interleaved frames before the target are moved out of the front of the buffer.
        std::memmove(converted.get(), converted.get() + size_t(skip) * channels * sampleBytes,
                     size_t(done - skip) * channels * sampleBytes);
        done -= skip;
    }
    size_t bytes = size_t(done) * channels * sampleBytes;
    if (wide) {
        // The top 24 bits of each 32-bit sample, packed in three bytes.
        for (size_t i = 0; i < size_t(done) * channels; ++i) std::memmove(converted.get() + 3 * i, converted.get() + 4 * i + 1, 3);
        bytes = size_t(done) * channels * 3;
    }
    place_.Audio(PcmChunk{std::move(converted), bytes}, done, stamped);
    return {};
}

// The codec is emptied of frames before each new packet is read, and reading stops once the queue
// holds the bytes asked for. An empty return means no fatal error.
std::wstring WmaDecoder::Fill(uint64_t bytes) {
    const FfmpegApi& api = Ffmpeg();
    while (queue_.Size() < bytes && !ended_) {
        const int received = FfCall(api.avcodec, api.avcodec.avcodec_receive_frame, AVERROR(ENOSYS), codec_, frame_);
        if (received == 0) {
            const std::wstring failed = TakeFrame();
            FfCallVoid(api.avutil, api.avutil.av_frame_unref, frame_);
            if (!failed.empty()) return failed;
            continue;
        }
        if (received == AVERROR_EOF) {
            ended_ = true;
            break;
        }
        if (received != AVERROR(EAGAIN)) {
            // Only out-of-memory and the call's own fallback stop the decoding; other codec errors
            // are recorded as damage and decoding goes on.
            if (received == AVERROR(ENOMEM) || received == AVERROR(ENOSYS))
                return kDamageDecodingErrorWhy.Format({TimeText(position_), FfErrorText(received)});
            place_.Reached(
                kDamageUndecodableFrame.Format({FfErrorText(received), TimeText(place_.Decoded())}), -1);
            continue;
        }
        // Once the codec has been flushed, asking for more input means it has nothing left.
        if (draining_) {
            ended_ = true;
            break;
        }
        const int read = FfCall(api.avformat, api.avformat.av_read_frame, AVERROR(ENOSYS), input_.get(), packet_);
        demuxerDamage_.HoldNew();
        if (read == AVERROR_EOF) {
            demuxerDamage_.TakeReached(-1, place_.ReachedList());
            draining_ = true;
            // A null packet puts the codec into draining, so it gives out the frames it still
            // holds.
            FfCall(api.avcodec, api.avcodec.avcodec_send_packet, 0, codec_, nullptr);
            continue;
        }
        if (read < 0) return kDamageReadErrorWhy.Format({TimeText(position_), FfErrorText(read)});
        demuxerDamage_.TakeReached(packet_->pos, place_.ReachedList());
        // A packet flagged corrupt is still sent to the codec after the damage is noted.
        if (packet_->size > 0 && (packet_->flags & AV_PKT_FLAG_CORRUPT))
            NoteSkipped(kDamagePacket.Format({TimeText(place_.Decoded())}));
        if (packet_->size > 0) {
            const int sent = FfCall(api.avcodec, api.avcodec.avcodec_send_packet, AVERROR(ENOSYS), codec_, packet_);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                if (sent == AVERROR(ENOMEM) || sent == AVERROR(ENOSYS))
                    return kDamageDecodingErrorWhy.Format({TimeText(position_), FfErrorText(sent)});
                place_.Reached(
                    kDamageUndecodablePacket.Format({FfErrorText(sent), TimeText(place_.Decoded())}), -1);
            }
        }
        // Each packet is unreferenced, sent or not, before the next read reuses it.
        FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
    }
    return {};
}

KoSoundDataPtr WmaDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block || !block->valid) return block;
    if (!codec_) return FailBlock(block, kDamageNotOpen.Load());
    // Fill is asked for the whole request in bytes: 1024 frames at 16-bit stereo need 4096 bytes.
    const std::wstring failed = Fill(static_cast<uint64_t>(std::max(frames, 0)) * outputFormat_.blockAlign);
    if (!failed.empty()) return FailBlock(block, failed);
    if (ended_ && queue_.Size() < outputFormat_.blockAlign) {
        // Short of the play duration its header states by more than the codec's delay: cut.
        const int64_t frameSamples = std::max(codec_->frame_size, 2048);
        // A cut needs the decoded frames to fall short of the stated end by more than two codec
        // frames. At 44100 Hz, stated 441,000 and decoded 430,000 differ by 11,000, more than
        // 4,096, so the output is cut.
        const bool cut = statedEnd_ >= 0 && statedEnd_ - place_.Decoded() > 2 * frameSamples;
        // Damage no gap in the time stamps followed took nothing of the stated length.
        if (cut)
            place_.EndCut();
        else
            place_.End(statedEnd_ < 0 ? -1 : 0);
        // The cut is reported only once the queue can no longer fill a block; the remaining audio
        // is given out first.
        if (cut && queue_.Size() < outputFormat_.blockAlign)
            return EndCut(block, place_.Decoded(), statedEnd_);
    }
    DeinterleavePcm(queue_, block, outputFormat_);
    if (!block->valid) return FailBlock(block, kDamageDecodedDoNotFit.Load());
    AdvancePosition(block->frameCount);
    return block;
}

KoResult WmaDecoder::SeekFraction(float fraction) {
    // A negative fraction, or one past the end, names no place in the file.
    if (!(fraction >= 0 && fraction <= 1)) return KO_E_INVALID_ARG;
    std::lock_guard guard(lock_);
    if (duration_ <= 0 || !codec_) return KO_E_NOT_SUPPORTED;
    const FfmpegApi& api = Ffmpeg();
    // For 200 s at fraction 0.25 the target is 50 s, or 500,000,000 units.
    const int64_t target = static_cast<int64_t>(static_cast<double>(duration_) * fraction * kUnitsPerSecond);
    const int rate = static_cast<int>(outputFormat_.samplesPerSec);
    // 50 s at 44100 Hz is frame 2,205,000.
    const int64_t frame = static_cast<int64_t>(static_cast<double>(target) * rate / kUnitsPerSecond);
    // LearnOrigin reads from the start and reopens the codec, so it has to run before the seek
    // below moves the demuxer.
    const bool toTheSample = LearnOrigin();
    // Two frames of pre-roll at a grid of 2048 start decoding from frame 2,200,904.
    const int64_t from = toTheSample ? std::max<int64_t>(frame - kPreRollFrames * grid_, 0) : frame;
    const int64_t micro = FfCall(api.avutil, api.avutil.av_rescale_q, target / 10, from, AVRational{1, rate},
                                 AVRational{1, 1000000});
    // The seek lands at or before the start in microseconds (about 49.907 s in the example), never
    // after it.
    const bool sought = FfCall(api.avformat, api.avformat.avformat_seek_file, -1, input_.get(), -1, INT64_MIN,
                               micro, micro, 0) >= 0;
    // What a seek logs (a search that reads timestamps) is no damage of the stream.
    demuxerDamage_.Discard();
    if (!sought) return KO_E_CODEC;
    // The codec does not forget all it decoded when it is flushed (its noise generator, the
    // lengths of the blocks to come): where the seek goes to the sample, it starts afresh, as at
    // the open.
    FfCallVoid(api.avcodec, api.avcodec.avcodec_flush_buffers, codec_);
    if (toTheSample && !OpenCodec(*input_->streams[0])) return KO_E_CODEC;
    queue_.Clear();
    draining_ = ended_ = false;
    currentTime_ = target;
    position_ = frame;
    // Without a learned origin, dropBefore_ is -1, and the first frame is placed by its own stamp
    // instead of being trimmed.
    dropBefore_ = toTheSample ? frame : -1;
    frameEnd_ = -1;
    clock_.Restart();
    place_.Restart(position_, kMaxSilenceSeconds * outputFormat_.samplesPerSec);
    demuxerDamage_.DropHeld();
    discontinuityMark_ = true;
    return KO_OK;
}

// The new context replaces codec_ only once it is open; on failure the old context stays in use.
bool WmaDecoder::OpenCodec(const AVStream& st) {
    const FfmpegApi& api = Ffmpeg();
    const AVCodec* decoder =
        FfCall(api.avcodec, api.avcodec.avcodec_find_decoder, nullptr, st.codecpar->codec_id);
    AVCodecContext* codec =
        decoder ? FfCall(api.avcodec, api.avcodec.avcodec_alloc_context3, nullptr, decoder) : nullptr;
    if (!codec ||
        FfCall(api.avcodec, api.avcodec.avcodec_parameters_to_context, -1, codec, st.codecpar) < 0 ||
        FfCall(api.avcodec, api.avcodec.avcodec_open2, -1, codec, decoder, nullptr) < 0) {
        FfCallVoid(api.avcodec, api.avcodec.avcodec_free_context, &codec);
        return false;
    }
    codec->pkt_timebase = st.time_base;
    FfCallVoid(api.avcodec, api.avcodec.avcodec_free_context, &codec_);
    codec_ = codec;
    return true;
}

// Rescales a stamp into units of grid_ frames, rounded to the nearest. With a time base of 1/1000,
// a stamp of 4644, a grid of 2048 and 44100 Hz, that is 204,800.4 / 2048, which gives 100.
int64_t WmaDecoder::GridIndex(int64_t pts) const {
    return FfCall(Ffmpeg().avutil, Ffmpeg().avutil.av_rescale_q_rnd, int64_t{0}, pts,
                  input_->streams[0]->time_base,
                  AVRational{grid_, static_cast<int>(outputFormat_.samplesPerSec)}, AV_ROUND_NEAR_INF);
}

bool WmaDecoder::LearnOrigin() {
    // Runs at most once per open; later seeks reuse origin_.
    if (origin_ != INT64_MIN) return true;
    // The first frame a read from the start decodes, decoded again: its stamp is where the
    // stream's first sample lies.
    const FfmpegApi& api = Ffmpeg();
    if (FfCall(api.avformat, api.avformat.avformat_seek_file, -1, input_.get(), -1, INT64_MIN, 0, 0, 0) < 0 ||
        !OpenCodec(*input_->streams[0]))
        return false;
    // At most 64 non-empty packets are sent before giving up, so a stream that decodes nothing
    // cannot hold a seek forever.
    for (int packets = 0; packets < kMostPacketsToTheFirstFrame;) {
        const int received =
            FfCall(api.avcodec, api.avcodec.avcodec_receive_frame, AVERROR(ENOSYS), codec_, frame_);
        if (received == 0) {
            const int64_t pts = frame_->best_effort_timestamp;
            // For codecs without a fixed frame size, the first frame's length becomes the grid.
            if (grid_ == 0) grid_ = frame_->nb_samples;
            FfCallVoid(api.avutil, api.avutil.av_frame_unref, frame_);
            if (pts == AV_NOPTS_VALUE || grid_ <= 0) return false;
            origin_ = GridIndex(pts);
            return true;
        }
        if (received != AVERROR(EAGAIN)) return false;
        if (FfCall(api.avformat, api.avformat.av_read_frame, AVERROR(ENOSYS), input_.get(), packet_) < 0)
            return false;
        if (packet_->size > 0) {
            FfCall(api.avcodec, api.avcodec.avcodec_send_packet, 0, codec_, packet_);
            ++packets;
        }
        FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
    }
    return false;
}

int64_t WmaDecoder::GetStatedFrames() {
    std::lock_guard guard(lock_);
    return statedEnd_;
}

float WmaDecoder::GetPositionFraction() {
    std::lock_guard guard(lock_);
    if (duration_ <= 0) return -1;
    // currentTime_ is in 100 ns units, duration_ in seconds: 500,000,000 of 200 s gives 0.25.
    return static_cast<float>(static_cast<double>(currentTime_) / kUnitsPerSecond / duration_);
}

// ---- Encoder --------------------------------------------------------------------------

WmaEncoder::WmaEncoder(const KoByteString& parameters) : KoEncoderBaseInt("WmaEncoder") {
    WmaInternalFormat p;
    // Profile-form parameters name an encoder and a format directly. Codec-form parameters pick
    // the format by its index in WmaCodecFormats and the encoder by the codec index.
    if (!ParseWmaFormat(parameters, p)) throw StartupException("not WMA parameters");
    if (p.profileFlag != 0) {
        if (!ParseWmaProfile(p.profile, encoder_, format_)) throw StartupException("not a profile");
    } else {
        // Only constant bitrate in one pass exists here.
        if (p.vbr || p.passes != 1) throw StartupException("no such mode");
        const std::vector<WmaFormat> formats = WmaCodecFormats(p.vbr, p.passes);
        if (p.formatIndex >= formats.size()) throw StartupException("no such format");
        encoder_ = WmaEncoderName(p.codecIndex);
        format_ = formats[p.formatIndex];
    }
    const FfmpegApi& api = Ffmpeg();
    // A profile from a source whose codec neither encoder takes, or an encoder FFmpeg lacks, stops
    // the encoder from being made.
    if (!IsWmaEncodable(encoder_, format_) ||
        !FfCall(api.avcodec, api.avcodec.avcodec_find_encoder_by_name, nullptr, encoder_.c_str()))
        throw StartupException("no encoder for the format");
}

WmaEncoder::~WmaEncoder() {
    std::lock_guard guard(lock_);
    if (output_) Finish();
    Release();
}

int64_t WmaEncoder::NextTime() const {
    return format_.rate ? framesWritten_ * kUnitsPerSecond / format_.rate : 0;
}

// Each pointer is left null, so Release may run again; the destructor and every failed Open rely
// on this.
void WmaEncoder::Release() {
    const FfmpegApi& api = Ffmpeg();
    if (output_) {
        if (output_->pb) FfCall(api.avformat, api.avformat.avio_close, 0, output_->pb);
        output_->pb = nullptr;
        FfCallVoid(api.avformat, api.avformat.avformat_free_context, output_);
        output_ = nullptr;
    }
    FfCallVoid(api.avcodec, api.avcodec.av_packet_free, &packet_);
    FfCallVoid(api.avcodec, api.avcodec.avcodec_free_context, &codec_);
    if (fifo_) FfCallVoid(api.avutil, api.avutil.av_audio_fifo_free, fifo_);
    fifo_ = nullptr;
}

KoResult WmaEncoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    const FfmpegApi& api = Ffmpeg();
    Release();
    failure_.clear();
    const WAVEFORMATEXTENSIBLE& in = outputFormat_;
    // The input has to be integer PCM of 8, 16, 24 or 32 bits at exactly the rate and channel
    // count of the chosen format.
    if (in.samplesPerSec != format_.rate || in.channels != format_.channels || IsFloatFormat(in) ||
        (in.bitsPerSample != 16 && in.bitsPerSample != 32 && in.bitsPerSample != 24 && in.bitsPerSample != 8))
        return KO_E_INVALID_ARG;
    const AVCodec* encoder = FfCall(api.avcodec, api.avcodec.avcodec_find_encoder_by_name, nullptr, encoder_.c_str());
    if (!encoder) return KO_E_INVALID_ARG;
    bool ok = FfCall(api.avformat, api.avformat.avformat_alloc_output_context2, -1, &output_, nullptr, "asf", nullptr) >= 0 &&
              output_;
    codec_ = ok ? FfCall(api.avcodec, api.avcodec.avcodec_alloc_context3, nullptr, encoder) : nullptr;
    if (!codec_) {
        Release();
        return KO_E_INVALID_ARG;
    }
    // The encoder is fed planar float samples, which Read makes with SamplesToFloat.
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = static_cast<int>(format_.rate);
    codec_->bit_rate = format_.bitrate;
    codec_->time_base = AVRational{1, static_cast<int>(format_.rate)};
    FfCallVoid(api.avutil, api.avutil.av_channel_layout_default, &codec_->ch_layout, int{format_.channels});
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVStream* stream = nullptr;
    ok = FfCall(api.avcodec, api.avcodec.avcodec_open2, -1, codec_, encoder, nullptr) >= 0 &&
         (stream = FfCall(api.avformat, api.avformat.avformat_new_stream, nullptr, output_, nullptr)) != nullptr &&
         FfCall(api.avcodec, api.avcodec.avcodec_parameters_from_context, -1, stream->codecpar, codec_) >= 0;
    if (ok) stream->time_base = codec_->time_base;
    // The muxer would name itself ("Lavf...") among the file's attributes: the file's tags
    // are the program's alone, written after the encoding.
    if (ok) output_->flags |= AVFMT_FLAG_BITEXACT;
    if (ok) {
        // Why the file could not be made (a read-only folder) is the system's to say.
        const int opened = FfCall(api.avformat, api.avformat.avio_open, -1, &output_->pb,
                                  OutputUrl(path).c_str(), AVIO_FLAG_WRITE);
        if (opened < 0) failure_ = kOutputCannotCreateWhy.Format({FfErrorText(opened)});
        ok = opened >= 0;
    }
    if (ok) {
        const int written = FfCall(api.avformat, api.avformat.avformat_write_header, -1, output_, nullptr);
        // A failed header is recorded through WriteFailed, so GetFailureText can report it.
        ok = written >= 0 || WriteFailed(written);
    }
    fifo_ = ok ? FfCall(api.avutil, api.avutil.av_audio_fifo_alloc, nullptr, AV_SAMPLE_FMT_FLTP, int{format_.channels},
                        std::max(codec_->frame_size, 1))
               : nullptr;
    packet_ = fifo_ ? FfCall(api.avcodec, api.avcodec.av_packet_alloc, nullptr) : nullptr;
    // EncodeFrame always sends frames of frame_size samples, so an encoder without a fixed frame
    // size is refused.
    if (!packet_ || codec_->frame_size <= 0) {
        Release();
        return KO_E_INVALID_ARG;
    }
    framesIn_ = 0;
    framesWritten_ = 0;
    planes_.assign(format_.channels, {});
    // Frames overlap: a decoder gives out nothing for the first one. A frame of silence
    // ahead of the audio makes the decoded file start with the first sample.
    if (!EncodeFrame(-1)) {
        Release();
        return KO_E_INVALID_ARG;
    }
    return KO_OK;
}

bool WmaEncoder::Drain() {
    const FfmpegApi& api = Ffmpeg();
    AVStream* stream = output_->streams[0];
    for (;;) {
        // Each packet the encoder has ready is written, until it asks for more input or has ended.
        const int got = FfCall(api.avcodec, api.avcodec.avcodec_receive_packet, AVERROR(ENOSYS), codec_, packet_);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) return false;
        packet_->stream_index = 0;
        // Packet times are rescaled because the muxer may set its own stream time base when the
        // header is written.
        const AVRational from = codec_->time_base, to = stream->time_base;
        if (packet_->pts != AV_NOPTS_VALUE) packet_->pts = FfCall(api.avutil, api.avutil.av_rescale_q, 0, packet_->pts, from, to);
        if (packet_->dts != AV_NOPTS_VALUE) packet_->dts = FfCall(api.avutil, api.avutil.av_rescale_q, 0, packet_->dts, from, to);
        packet_->duration = FfCall(api.avutil, api.avutil.av_rescale_q, 0, packet_->duration, from, to);
        const int written = FfCall(api.avformat, api.avformat.av_interleaved_write_frame, -1, output_, packet_);
        FfCallVoid(api.avcodec, api.avcodec.av_packet_unref, packet_);
        if (written < 0) return WriteFailed(written);
    }
}

// frames is 0 to flush the encoder, -1 for one frame of silence, or a count to take from the FIFO.
// With a frame_size of 2048 and 500 samples left, the frame holds those 500 and 1548 zeros.
bool WmaEncoder::EncodeFrame(int frames) {
    const FfmpegApi& api = Ffmpeg();
    if (frames == 0) {
        return FfCall(api.avcodec, api.avcodec.avcodec_send_frame, -1, codec_, nullptr) >= 0 && Drain();
    }
    AVFrame* frame = FfCall(api.avutil, api.avutil.av_frame_alloc, nullptr);
    if (!frame) return false;
    // The codec takes whole frames only: the last one is filled up with silence.
    frame->nb_samples = codec_->frame_size;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = codec_->sample_rate;
    bool ok = FfCall(api.avutil, api.avutil.av_channel_layout_copy, -1, &frame->ch_layout, &codec_->ch_layout) >= 0 &&
              FfCall(api.avutil, api.avutil.av_frame_get_buffer, -1, frame, 0) >= 0;
    if (ok) {
        for (int c = 0; c < format_.channels; ++c) std::memset(frame->data[c], 0, sizeof(float) * codec_->frame_size);
        // -1: a frame of silence only.
        if (frames > 0)
            ok = FfCall(api.avutil, api.avutil.av_audio_fifo_read, -1, fifo_, reinterpret_cast<void**>(frame->data),
                        frames) == frames;
    }
    if (ok) {
        // Stamps count in samples, matching the codec's time base of 1/rate.
        frame->pts = framesIn_;
        framesIn_ += codec_->frame_size;
        ok = FfCall(api.avcodec, api.avcodec.avcodec_send_frame, -1, codec_, frame) >= 0 && Drain();
    }
    FfCallVoid(api.avutil, api.avutil.av_frame_free, &frame);
    return ok;
}

bool WmaEncoder::Finish() {
    const FfmpegApi& api = Ffmpeg();
    bool ok = true;
    const int left = FfCall(api.avutil, api.avutil.av_audio_fifo_size, 0, fifo_);
    // A partial last frame is padded with silence, then the encoder is flushed.
    if (left > 0) ok = EncodeFrame(left);
    ok = ok && EncodeFrame(0);
    if (ok) {
        const int trailer = FfCall(api.avformat, api.avformat.av_write_trailer, -1, output_);
        if (trailer < 0) ok = WriteFailed(trailer);
    }
    // The file is whole only once its last bytes are written out.
    const int closed = FfCall(api.avformat, api.avformat.avio_close, -1, output_->pb);
    if (closed < 0) ok = WriteFailed(closed);
    output_->pb = nullptr;
    Release();
    return ok;
}

bool WmaEncoder::WriteFailed(int error) {
    // Only the first failure is kept, as the earliest cause.
    if (failure_.empty()) failure_ = kOutputNotWrittenWhy.Format({FfErrorText(error)});
    return false;
}

std::wstring WmaEncoder::GetFailureText() {
    std::lock_guard guard(lock_);
    return failure_;
}

KoSoundDataPtr WmaEncoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = ReadCounted(frames);
    if (!block || !block->valid) return block;
    if (!output_) {
        block->valid = false;
        return block;
    }
    // A block of zero frames marks the end: the file is finished, and the block is valid only if
    // that succeeded.
    if (block->frameCount == 0) {
        block->valid = Finish();
        return block;
    }
    const FfmpegApi& api = Ffmpeg();
    const int n = block->frameCount;
    std::vector<void*> pointers;
    for (int c = 0; c < format_.channels; ++c) {
        std::vector<float>& plane = planes_[c];
        plane.resize(n);
        // bitsPerSample / 8 gives the sample width in bytes: 3 for 24-bit input.
        SamplesToFloat(block->planes[c].get(), outputFormat_.bitsPerSample / 8, n, plane.data());
        pointers.push_back(plane.data());
    }
    // A sample the writer did not take is a failure, never a block passed on as written.
    bool ok = FfCall(api.avutil, api.avutil.av_audio_fifo_write, -1, fifo_, pointers.data(), n) == n;
    // Only whole frames are encoded here; the rest waits in the FIFO for the next block or for
    // Finish.
    while (ok && FfCall(api.avutil, api.avutil.av_audio_fifo_size, 0, fifo_) >= codec_->frame_size)
        ok = EncodeFrame(codec_->frame_size);
    if (!ok) block->valid = false;
    return block;
}
