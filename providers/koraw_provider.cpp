/*
 * Reads and writes the raw container. The provider reads the file's APE tag and opens a decoder.
 * The decoder parses the header, then reads frames between dataStart_ and dataEnd_ from
 * readOffset_, which seeks set. The encoder writes a header at Open and scrambled PCM as blocks
 * pass through. It rewrites the header with the final length once an empty block ends the stream.
 */
#include "providers/koraw_provider.h"

#include "providers/koraw_header.h"
#include "providers/pcm_layout.h"
#include "providers/raw_provider.h"
#include "providers/tag_readers.h"
#include "providers/wav_provider.h"

KorawProvider::KorawProvider() {
    AddFormat(L"koraw", L"Brenmoor Internal Format", kFormatEncode | kFormatDecode);
}

std::list<KoProviderPtr> CreateKorawProviders() {
    return {std::make_shared<KorawProvider>()};
}

KoResult KorawProvider::GetVersionText(std::wstring& text) {
    text = L"Brenmoor Internal Format";
    return KO_OK;
}

KoResult KorawProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    if (!record || record->codecId != kCodecKoRaw || !IsValidWaveFormat(record->format))
        return KO_E_INVALID_ARG;
    text.clear();
    return KO_OK;
}

KoResult KorawProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    // A record with no format gets 44100 Hz, 2 channels, 16-bit.
    if (record->format.formatTag == 0) record->format = MakeWaveFormat(44100, 2, 16, true);
    record->codecId = kCodecKoRaw;
    record->settings = {0};
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> KorawProvider::CreateEncoder(const KoProviderFormatPtr&) {
    return std::make_unique<KorawEncoder>();
}

KoDecoderList KorawProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    // The file's own tag; an embedded cue sheet does not split the file here.
    const KoTrackEntries entries = ReadApeTags(path, options);
    auto decoder = std::make_shared<KorawDecoder>();
    if (!entries.empty()) decoder->SetTag(entries.front()->GetSharedTag());
    decoder->SetFilePath(path);
    // A file whose header does not parse yields no decoder, even if it has a tag.
    if (decoder->Open(path) != KO_OK) return {};
    return {decoder};
}

KorawDecoder::KorawDecoder() : KoDecoderBase("KorawDecoder") {}

KoResult KorawDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (!file_.OpenRead(path)) return KO_E_INVALID_ARG;
    const int64_t size = file_.Size();
    if (size < 0) return KO_E_IO;
    if (size < static_cast<int64_t>(kKorawHeaderBytes)) return KO_E_INVALID_ARG;
    uint8_t bytes[kKorawHeaderBytes];
    if (!file_.ReadExactAt(0, bytes, sizeof(bytes))) return KO_E_IO;
    KorawHeader header;
    if (ParseKorawHeader(bytes, sizeof(bytes), static_cast<uint64_t>(size), header) != KO_OK)
        return KO_E_INVALID_ARG;
    SetDecoderFormat(header.format);
    dataSize_ = static_cast<int64_t>(header.dataLength);
    // The division is exact, because the header check requires whole frames.
    SetTotalFrames(static_cast<int64_t>(header.dataLength / header.format.blockAlign));
    // Bits per second in thousands. Example: blockAlign 4 at 44100 Hz gives 4 × 44100 / 1000 × 8 =
    // 1411.2.
    bitrate_ = static_cast<float>(header.format.blockAlign * header.format.samplesPerSec / 1000.0 * 8);
    SetSourceCodec(kCodecKoRaw);
    SetInfoText({});
    dataStart_ = kKorawHeaderBytes + static_cast<uint64_t>(header.extraLength);
    // dataEnd_ comes from the stated length, so trailing bytes such as a tag are never read as
    // audio.
    dataEnd_ = dataStart_ + header.dataLength;
    readOffset_ = dataStart_;
    return KO_OK;
}

KoSoundDataPtr KorawDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block || !block->valid) return block;
    return ReadStoredFrames(block, frames, file_, readOffset_, dataEnd_, outputFormat_.blockAlign,
                            ScrambleKorawBytes);
}

KoResult KorawDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    const uint16_t align = outputFormat_.blockAlign;
    // The end itself is a valid place. Example: 4000 data bytes with align 4 allow frames 0 to
    // 1000.
    if (frame < 0 || align == 0 || static_cast<uint64_t>(frame) > (dataEnd_ - dataStart_) / align)
        return KO_E_IO;
    readOffset_ = dataStart_ + static_cast<uint64_t>(frame) * align;
    return KO_OK;
}

KorawEncoder::KorawEncoder() : KoEncoderBaseInt("KorawEncoder") {}

KoResult KorawEncoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (!file_.Create(path)) return KO_E_INVALID_ARG;
    // The header written here has a data length of 0; Finish writes it again over the same bytes.
    dataBytes_ = 0;
    KorawHeader header;
    header.format = PackedPcmLayout(outputFormat_);
    const auto bytes = SerializeKorawHeader(header);
    return file_.Write(bytes.data(), bytes.size()) ? KO_OK : KO_E_IO;
}

KoSoundDataPtr KorawEncoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = ReadCounted(frames);
    if (!block || !block->valid) return block;
    if (block->frameCount == 0) {
        // An empty block marks the end; its validity tells whether the header rewrite and the
        // close succeeded.
        block->valid = Finish();
        return block;
    }
    PcmArray packed;
    size_t bytes = 0;
    if (!file_.IsOpen() || !PackInterleavedPcm(*block, packed, outputFormat_, &bytes)) {
        block->valid = false;
        return block;
    }
    ScrambleKorawBytes(packed.get(), bytes);
    if (!file_.Write(packed.get(), bytes)) {
        block->valid = false;
        return block;
    }
    // Only bytes that were written count toward the length in the header.
    dataBytes_ += bytes;
    return block;
}

bool KorawEncoder::Finish() {
    std::lock_guard guard(lock_);
    if (!file_.IsOpen()) return false;
    // The whole header again: the format may have taken the source's speakers since Open.
    KorawHeader header;
    header.format = PackedPcmLayout(outputFormat_);
    header.dataLength = dataBytes_;
    const auto bytes = SerializeKorawHeader(header);
    const bool ok = file_.WriteAt(0, bytes.data(), bytes.size());
    // The file is closed even when the rewrite failed; either failure makes the result false.
    return file_.Close() && ok;
}

std::wstring KorawEncoder::GetFailureText() {
    std::lock_guard guard(lock_);
    return file_.FailureText();
}
