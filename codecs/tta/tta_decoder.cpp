/*
 * Decodes TTA files by driving a tta::tta_decoder through three I/O callbacks that all work on
 * source_, a file plus a shared read offset. Open reads the header, builds the wave format and
 * info text, and keeps the library only once the format is valid. Read hands out blocks clamped to
 * the frames remaining, turns library failures into damage texts, and reports damaged frames as
 * skipped silence. Every public method holds lock_, and a password-protected file opens but
 * neither decodes nor seeks.
 */
#include "codecs/tta/tta_decoder.h"

#include <algorithm>

#include "core/utilities.h"
#include "providers/damage_texts.h"
#include "providers/pcm_layout.h"

namespace {

// Reads at the shared offset and moves it on by what was read, so consecutive reads continue where
// the last one stopped; a negative count reads nothing, and a failed or empty read gives 0.
int32_t SourceRead(void* owner, uint8_t* buffer, int32_t count) {
    auto& s = *static_cast<TtaDecoder::Source*>(owner);
    const int64_t got = s.file.ReadAt(s.offset, buffer, static_cast<size_t>(std::max(count, 0)));
    if (got <= 0) return 0;
    s.offset += static_cast<uint64_t>(got);
    return static_cast<int32_t>(got);
}

// Only moves the shared offset that the next SourceRead starts from; nothing is read here.
int32_t SourceSeek(void* owner, int64_t position) {
    if (position < 0) return -1;
    static_cast<TtaDecoder::Source*>(owner)->offset = static_cast<uint64_t>(position);
    return 0;
}

int64_t SourceSize(void* owner) {
    return static_cast<TtaDecoder::Source*>(owner)->file.Size();
}

// The library's failure in the program's language, as its what() says it in English.
std::wstring LibraryFailure(int code) {
    switch (code) {
        case tta::kTtaFormatError:
            return kDamageTtaFormat.Load();
        case tta::kTtaHeaderCrcError:
            return kDamageTtaHeaderCrc.Load();
        case tta::kTtaReadError:
            return kDamageTtaRead.Load();
        case tta::kTtaFrameError:
            return kDamageTtaNoSeekTable.Load();
        case tta::kTtaSeekError:
            return kDamageTtaSeek.Load();
        case tta::kTtaMemoryError:
            return kDamageOutOfMemory.Load();
        case tta::kTtaPasswordError:
            return kDamageTtaPassword.Load();
        default:
            return kDamageTtaOther.Load();
    }
}

}  // namespace

// The callbacks are given &source_ as owner, so every read the library makes goes through this
// decoder's file and offset.
TtaDecoder::TtaDecoder() : KoDecoderBase("TtaDecoder") {
    io_.read = SourceRead;
    io_.seek = SourceSeek;
    io_.size = SourceSize;
    io_.owner = &source_;
}

TtaDecoder::~TtaDecoder() {
    std::lock_guard guard(lock_);
    library_.reset();
}

KoResult TtaDecoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    // A decoder opens one file only: once library_ is set, a second Open is refused.
    if (library_ || !source_.file.OpenRead(path)) return KO_E_INVALID_ARG;
    const int64_t size = source_.file.Size();
    if (size < 0) return KO_E_INVALID_ARG;
    source_.offset = 0;

    auto library = std::make_unique<tta::tta_decoder>(io_);
    tta::TtaInfo info;
    try {
        library->ReadHeader(info);
    } catch (const tta::tta_exception& e) {
        // A password error still leaves the file opened, with its format and length; password_
        // then makes Read fail and seeking unsupported.
        if (e.code() != tta::kTtaPasswordError) return KO_E_INVALID_ARG;
        password_ = true;
    }
    const WAVEFORMATEXTENSIBLE format =
        MakeWaveFormat(info.sampleRate, info.channels, info.bitsPerSample, true);
    if (!IsValidWaveFormat(format)) return KO_E_INVALID_ARG;
    // library_ is set only after the format checks out, so a refused file leaves the decoder
    // unopened.
    library_ = std::move(library);
    SetDecoderFormat(format);
    dataSize_ = size;
    SetTotalFrames(info.samples);
    SetSourceCodec(kCodecTta);
    // The whole file's size in bits, header included, divided by 1000 and by duration_.
    if (duration_ > 0) bitrate_ = static_cast<float>(static_cast<double>(size) * 8 / 1000 / duration_);

    std::wstring text = password_
                            ? L"Password protect: yes\nNote: password protected files cannot be decoded\n"
                            : L"Password protect: no\n";
    text += L"Original BPS: " + std::to_wstring(info.bitsPerSample) + L"\n";
    if (info.samples > 0)
        text += L"Compression: " +
                FormatNumber(static_cast<double>(size) / info.samples / format.blockAlign * 100) + L"%\n";
    text += L"Encoding: lossless\nused " + Utf8ToWide(tta::kTtaLibraryVersion);
    SetInfoText(text);
    return KO_OK;
}

bool TtaDecoder::CanSeek() {
    std::lock_guard guard(lock_);
    return library_ && !password_ && library_->SeekAllowed();
}

KoSoundDataPtr TtaDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block->valid) return block;
    if (!library_) return FailBlock(block, kDamageNotOpen.Load());
    if (password_) return FailBlock(block, kDamageTtaPasswordFile.Load());

    const WAVEFORMATEXTENSIBLE& format = outputFormat_;
    const int64_t remaining = GetRemainingFrames();
    // At most what the library's 32-bit byte count can carry.
    const int64_t most = std::min<int64_t>(std::max(frames, 0), (int64_t{1} << 30) / format.blockAlign);
    const auto wanted = static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, most));
    if (wanted == 0) {
        block->frameCount = 0;
        return block;
    }
    const size_t bytes = static_cast<size_t>(wanted) * format.blockAlign;
    PcmArray data(new uint8_t[bytes]);
    uint32_t decoded = 0;
    try {
        decoded = library_->DecodeBlock(data.get(), static_cast<uint32_t>(bytes));
    } catch (const tta::tta_exception& e) {
        const int64_t where = static_cast<int64_t>(library_->Position());
        // A read error is taken as a cut file: EndCut gets the library's position, not a failure
        // text.
        if (e.code() == tta::kTtaReadError) return EndCut(block, where, totalFrames_);
        return FailBlock(block, kDamageAt.Format({LibraryFailure(e.code()), TimeText(where)}));
    }
    // A damaged frame comes out as silence of its length (the last frame may be shorter).
    for (uint64_t start : library_->TakeDamagedFrames())
        NoteSkipped(LostText(
            kDamageTtaFrame.Format({TimeText(static_cast<int64_t>(start))}),
            std::min<int64_t>(library_->StandardFrameLength(), totalFrames_ - static_cast<int64_t>(start))));
    // Only the bytes actually decoded are split into channels, which may be fewer than were asked
    // for.
    DeinterleaveBuffer(data, static_cast<size_t>(decoded) * format.blockAlign, block, format);
    if (!block->valid) return FailBlock(block, kDamageCannotDeliver.Load());
    AdvancePosition(block->frameCount);
    return block;
}

KoResult TtaDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    if (!library_ || password_ || !library_->SeekAllowed()) return KO_E_NOT_SUPPORTED;
    // frame may equal totalFrames_, a seek to the very end.
    if (frame < 0 || frame > totalFrames_) return KO_E_CODEC;
    try {
        library_->SeekSample(static_cast<uint64_t>(frame));
    } catch (const tta::tta_exception&) {
        return KO_E_CODEC;
    }
    return KO_OK;
}

std::shared_ptr<KoDecoderBase> NewTtaDecoder() {
    return std::make_shared<TtaDecoder>();
}
