#include "codecs/acm/acm_provider.h"

#include <algorithm>
#include <cstring>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "core/utilities.h"
#include "providers/byte_order.h"
#include "providers/damage_texts.h"
#include "providers/pcm_layout.h"
#include "providers/tag_readers.h"
#include "providers/wav_provider.h"

namespace {

// Source bytes read and converted in one go: whole blocks of about this size. Every WAV
// file is read through here; with reads of a few kilobytes the system calls would cost
// more than a PCM file's whole conversion.
constexpr size_t kSourceChunkBytes = 65536;
// The largest "fmt " chunk a WAVEFORMATEX can fill: 18 bytes and 65535 extra ones.
constexpr size_t kMaxFormatBytes = kWaveFormatExBytes + 0xFFFF;

// The PCM side a driver format converts to: PCM keeps its width, everything else gives 16 bits.
WAVEFORMATEXTENSIBLE PcmSideOf(const KoByteString& format) {
    return AcmPcmFormatFor(ReadWaveFormatEx(format));
}

bool SameRateChannelsBits(const WAVEFORMATEXTENSIBLE& a, const WAVEFORMATEXTENSIBLE& b) {
    return a.samplesPerSec == b.samplesPerSec && a.channels == b.channels &&
           a.validBitsPerSample == b.validBitsPerSample && !IsFloatFormat(a) && !IsFloatFormat(b);
}

std::wstring ConverterVersion() {
    const FfmpegApi& api = Ffmpeg();
    const unsigned version = FfCall(api.avcodec, api.avcodec.avcodec_version, 0u);
    const unsigned major = version ? version >> 16 : 4, minor = version ? (version >> 8) & 0xFF : 0;
    return std::to_wstring(major) + L"." + (minor < 10 ? L"0" : L"") + std::to_wstring(minor);
}

}  // namespace

// ---- Provider -------------------------------------------------------------------------

AcmProvider::AcmProvider(AcmDriverPtr driver, AcmDriverList all, CodecId codec)
    : driver_(std::move(driver)), all_(std::move(all)), codec_(codec) {
    AddFormat(L"wav", L"Sound file", kFormatDecode);
}

KoResult AcmProvider::GetVersionText(std::wstring& text) {
    text = driver_->LongName();
    return KO_OK;
}

KoResult AcmProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    if (!record || record->codecId != codec_ || !IsWholeWaveFormatEx(record->settings)) return KO_E_INVALID_ARG;
    std::wstring words;
    if (!driver_->DescribeFormat(record->settings, words)) return KO_E_INVALID_ARG;
    const WaveFormatEx f = ReadWaveFormatEx(record->settings);
    text = f.tag == kWaveTagAlaw ? L"A-Law, " : f.tag == kWaveTagMulaw ? L"\u00B5-Law, " : L"";
    text += words + L", " + FormatNumber(f.avgBytes * 8.0 / 1000.0) + L" kbps";
    return KO_OK;
}

KoResult AcmProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    const bool given = IsFormatSet(record->format);
    if (!given) record->format = MakeWaveFormat(44100, 2, 16, true);
    // The driver suggests its first format of the same rate and channels.
    const auto& formats = driver_->Formats();
    auto chosen = std::find_if(formats.begin(), formats.end(), [&](const KoByteString& f) {
        return SameRateChannelsBits(PcmSideOf(f), record->format);
    });
    if (chosen == formats.end()) {
        if (given || formats.empty()) return KO_E_INVALID_ARG;
        chosen = formats.begin();
        record->format = PcmSideOf(*chosen);
    }
    record->settings = *chosen;
    record->codecId = codec_;
    return KO_OK;
}

KoResult AcmProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    for (const KoByteString& f : driver_->Formats()) {
        const WAVEFORMATEXTENSIBLE pcm = PcmSideOf(f);
        if (format && !SameRateChannelsBits(pcm, *format)) continue;
        auto record = std::make_shared<KoProviderFormat>();
        record->codecId = codec_;
        record->format = pcm;
        record->settings = f;
        callback(record);
    }
    return KO_OK;
}

KoDecoderList AcmProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    auto decoder = std::make_shared<AcmDecoder>(all_, codec_);
    if (decoder->Open(path) != KO_OK) return {};
    decoder->SetFilePath(path);
    decoder->SetTag(ReadWavTag(path, options));
    return {decoder};
}

void RegisterAcmProviders(KoProviderList& list, IKoQueryInterface&) {
    auto drivers = std::make_shared<const std::vector<AcmDriverPtr>>(AcmDrivers());
    size_t count = 0;
    for (const AcmDriverPtr& driver : *drivers) {
        if (count == kMaxAcmProviders) break;
        list.push_back(std::make_shared<AcmProvider>(driver, drivers, kCodecAcmFirst + static_cast<CodecId>(count)));
        ++count;
    }
}

bool InstallAcmProvider() {
    return KoRegisterProviderKey(L"acm", &RegisterAcmProviders, KoRegistrationMode::kOncePerProcess);
}

// ---- Decoder --------------------------------------------------------------------------

AcmDecoder::AcmDecoder(AcmDriverList drivers, CodecId codec)
    : KoDecoderBase("AcmDecoder"), drivers_(std::move(drivers)), codec_(codec) {}

KoResult AcmDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (!drivers_ || !file_.OpenRead(path)) return KO_E_INVALID_ARG;
    WaveChunks chunks;
    const KoResult walked = ReadWaveChunks(file_, chunks, kMaxFormatBytes);
    if (walked != KO_OK) return walked;
    KoByteString record = chunks.fmt;
    WaveFormatEx f = ReadWaveFormatEx(record);
    if (f.channels > 8) return KO_E_NOT_SUPPORTED;
    uint32_t speakers = 0;  // what an extensible record names
    if (f.tag == kWaveFormatExtensible) {
        // An extensible record becomes the plain one of its sub-format.
        if (chunks.fmtSize < kWaveFormatBytes) return KO_E_INVALID_ARG;
        const uint32_t sub = Get32(record.data() + 24);
        if (sub == kSubFormatWordFloat && f.bits != 32) return KO_E_INVALID_ARG;
        speakers = Get32(record.data() + 20);
        Put16(record.data(), sub & 0xFFFF);
        Put16(record.data() + 16, 0);
        record.resize(kWaveFormatExBytes);
    } else {
        if (f.tag == kWaveTagFloat && f.bits != 32) return KO_E_INVALID_ARG;
        // A chunk shorter than its record's extra bytes is damaged.
        if (record.size() < kWaveFormatExBytes + f.extraSize) return KO_E_INVALID_ARG;
        record.resize(kWaveFormatExBytes + f.extraSize);
    }
    f = ReadWaveFormatEx(record);
    if (f.blockAlign == 0) return KO_E_INVALID_ARG;
    const WAVEFORMATEXTENSIBLE output = AcmPcmFormatFor(f);
    if (!IsValidWaveFormat(output)) return KO_E_INVALID_ARG;
    std::unique_ptr<AcmStream> stream;
    for (const AcmDriverPtr& driver : *drivers_)
        if ((stream = driver->Open(record, output))) break;
    if (!stream) return KO_E_INVALID_ARG;

    stream_ = std::move(stream);
    compressed_ = f.tag != kWaveTagPcm;
    // The channels as the file orders them, under the speakers it names.
    WAVEFORMATEXTENSIBLE named = output;
    named.channelMask = SpeakerMaskFor(output.channels, speakers);
    SetDecoderFormat(named);
    sourceAlign_ = f.blockAlign;
    source_.assign(size_t{f.blockAlign} * std::max<size_t>(1, kSourceChunkBytes / f.blockAlign), 0);
    pending_ = 0;
    drained_ = false;
    cut_ = false;
    dropFrames_ = 0;
    queue_.Clear();
    dataOffset_ = readOffset_ = chunks.dataOffset;
    dataEnd_ = chunks.dataOffset + chunks.dataSize;
    dataSize_ = chunks.dataSize;
    bitrate_ = static_cast<float>(f.avgBytes * 8.0 / 1000.0);
    SetSourceSettings(codec_, record);

    // The length: a block codec's "fact" chunk counts the frames exactly (the last
    // block is rarely full), unless its writer could not know them (it left the data's size
    // open too); whole blocks tell it otherwise. Streams without fixed blocks and without a
    // count have an estimated duration only.
    const int64_t perBlock = stream_->FramesPerBlock();
    exactLength_ = true;
    if (!compressed_)
        SetTotalFrames(chunks.dataSize / f.blockAlign);
    else if (chunks.haveFact && !chunks.dataOpen)
        SetTotalFrames(chunks.factFrames);
    else if (perBlock > 0)
        SetTotalFrames(static_cast<int64_t>(chunks.dataSize / f.blockAlign) * perBlock);
    else {
        exactLength_ = false;
        SetTotalFrames(-1);
        if (f.avgBytes > 0) duration_ = static_cast<float>(static_cast<double>(chunks.dataSize) / f.avgBytes);
    }

    std::wstring info = chunks.otherChunks;
    if (!info.empty()) info += L"\n";
    info += L"Encoding: ";
    info += f.tag == kWaveTagPcm || f.tag == 355 ? L"lossless" : L"lossy";
    SetInfoText(info);
    return KO_OK;
}

std::wstring AcmDecoder::GetInfoText() {
    std::lock_guard guard(lock_);
    std::wstring text = KoDecoderBase::GetInfoText();
    if (stream_) text += L"\nused ACM ver. " + ConverterVersion();
    return text;
}

std::wstring AcmDecoder::Fill(uint64_t bytes) {
    const uint16_t frameBytes = outputFormat_.blockAlign;
    while (queue_.Size() < bytes && !drained_) {
        const std::wstring where = TimeText(rangeStart_ + position_);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(dataEnd_ - readOffset_, source_.size() - pending_));
        if (n > 0) {
            const int64_t got = file_.ReadAt(readOffset_, source_.data() + pending_, n);
            if (got < 0) return kDamageReadErrorAt.Format({where});
            readOffset_ += static_cast<uint64_t>(got);
            pending_ += static_cast<size_t>(got);
            // The file is shorter than its data chunk says (cut short, before or while it
            // is read): what it holds is converted, and the stream ends where it does.
            if (static_cast<size_t>(got) != n) {
                dataEnd_ = readOffset_;
                cut_ = true;
            }
        }
        const bool end = readOffset_ >= dataEnd_;
        std::vector<uint8_t> out;
        const AcmConversion c = stream_->Convert(source_.data(), pending_, end, out);
        if (!c.ok) return kDamageAt.Format({c.error, where});
        for (int i = 0; i < c.skipped; ++i) NoteSkipped(kDamageAt.Format({c.firstSkipped, where}));
        if (end) drained_ = true;
        const size_t consumed = std::min(c.consumed, pending_);
        // A converter that takes nothing and gives nothing with its buffer full would
        // be asked the same again for ever.
        if (!end && n == 0 && consumed == 0 && out.empty()) return kDamageNoProgress.Format({where});
        std::memmove(source_.data(), source_.data() + consumed, pending_ - consumed);
        pending_ -= consumed;
        // After a seek the frames before the target are not handed out.
        const uint64_t drop = std::min<uint64_t>(static_cast<uint64_t>(dropFrames_) * frameBytes, out.size());
        dropFrames_ -= static_cast<int64_t>(drop / frameBytes);
        queue_.PushCopy(out.data() + drop, out.size() - drop);
    }
    return {};
}

KoSoundDataPtr AcmDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    // The base's block carries the flags and the failures; the samples go to a block of their own,
    // which the de-interleaving fills up to its frame count (a silent block of the whole size would be
    // cleared only to be written over).
    KoSoundDataPtr block = KoDecoderBase::Read(0);
    if (!block || !block->valid) return block;
    if (!stream_) return FailBlock(block, kDamageNotOpen.Load());
    int64_t want = std::max(frames, 0);
    const int64_t remaining = GetRemainingFrames();
    if (remaining >= 0 && remaining < want) want = std::max<int64_t>(remaining, 0);
    const uint16_t frameBytes = outputFormat_.blockAlign;
    const std::wstring failed = Fill(static_cast<uint64_t>(want) * frameBytes);
    if (!failed.empty()) return FailBlock(block, failed);
    if (want > 0 && queue_.Size() < frameBytes && (exactLength_ || cut_))
        return totalFrames_ >= 0
                   ? EndCut(block, rangeStart_ + position_, totalFrames_)
                   : EndCut(block, kDamageEndsBeforeDataEnd.Format({TimeText(rangeStart_ + position_)}));
    KoSoundDataPtr out = CreateSampleBufferForOverwrite(static_cast<int32_t>(want), outputFormat_.channels,
                                                        outputFormat_.bitsPerSample / 8);
    if (!out) return FailBlock(block, kDamageOutOfMemory.Load());
    MergeSoundDataFlags(*out, *block);
    DeinterleavePcm(queue_, out, outputFormat_);
    if (!out->valid) return FailBlock(block, kDamageConvertedDoNotFit.Load());
    AdvancePosition(out->frameCount);
    return out;
}

KoResult AcmDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (frame < 0 || !stream_) return KO_E_IO;
    if (totalFrames_ >= 0) frame = std::min(frame, totalFrames_);
    // From the start of the block that holds the frame; the frames before it in that
    // block are decoded and dropped. Codecs whose blocks depend on the ones before
    // start from the top.
    const int64_t perBlock = stream_->FramesPerBlock();
    uint64_t offset = 0;
    int64_t drop = frame;
    if (perBlock > 0 && stream_->BlocksStandAlone()) {
        const int64_t blockIndex = frame / perBlock;
        offset = static_cast<uint64_t>(blockIndex) * sourceAlign_;
        drop = frame - blockIndex * perBlock;
    }
    readOffset_ = dataOffset_ + std::min(offset, dataEnd_ - dataOffset_);
    pending_ = 0;
    drained_ = false;
    dropFrames_ = drop;
    queue_.Clear();
    stream_->Reset();
    return KO_OK;
}
