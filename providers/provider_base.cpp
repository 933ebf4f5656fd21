/*
 * Supplies the default behaviour of providers, plus the position, range and damage bookkeeping
 * that every decoder and encoder shares. A decoder's own Read starts with the base Read, which
 * allocates a block and applies any pending discontinuity and range seek. It then fills that block
 * through ReadStoredFrames (stored PCM read from a file) or ReadQueued and HandOut (frames decoded
 * ahead into a queue); each of these advances position_ by the frames handed out. SetRange, the
 * seek methods and GetRemainingFrames share rangeStart_, rangeLength_, totalFrames_ and position_,
 * and most of them take lock_. Damage goes into damage_ through NoteSkipped, FailBlock and EndCut,
 * whose texts turn frame positions into times at the output rate.
 */
#include "providers/provider_base.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/utilities.h"
#include "providers/binary_file.h"
#include "providers/damage_texts.h"
#include "providers/pcm_layout.h"
#include "providers/sample_queues.h"

// Each default here reports "not supported", nothing or zero, so a provider overrides only what it
// actually offers.
KoResult KoProviderBase::GetVersionText(std::wstring&) {
    return KO_E_NOT_SUPPORTED;
}

KoResult KoProviderBase::DescribeSettings(const KoProviderFormatPtr&, std::wstring&) {
    return KO_E_NOT_SUPPORTED;
}

KoResult KoProviderBase::MakeDefaultSettings(const KoProviderFormatPtr&) {
    return KO_E_NOT_SUPPORTED;
}

KoResult KoProviderBase::EnumPresets(KoPresetCallback, const WAVEFORMATEXTENSIBLE*) {
    return KO_E_NOT_SUPPORTED;
}

std::unique_ptr<KoEncoderBase> KoProviderBase::CreateEncoder(const KoProviderFormatPtr&) {
    return nullptr;
}

KoDecoderList KoProviderBase::OpenFile(const std::wstring&, const CoverArtOptions*) {
    return {};
}

KoDecoderList KoProviderBase::OpenFileForList(const std::wstring& path, const CoverArtOptions* options) {
    return OpenFile(path, options);
}

KoResult KoProviderBase::WriteTags(const std::wstring&, const IKoTagPtr&, const std::wstring&) {
    return KO_E_NOT_SUPPORTED;
}

int64_t KoProviderBase::EncodedEndShortfall(const WAVEFORMATEXTENSIBLE&) {
    return 0;
}

void KoProviderBase::AddFormat(const std::wstring& extension, const std::wstring& displayName, uint32_t kinds,
                               const std::wstring& groupName) {
    ProviderFormatEntry entry{extension, displayName, groupName, kinds};
    // Only ASCII A to Z are lowered, so "FLAC" is stored as "flac"; any other character is kept as
    // it is.
    for (wchar_t& ch : entry.extension)
        if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch - L'A' + L'a');
    formats_.push_back(std::move(entry));
}

bool KoDecoderBase::SetOutputFormat(const WAVEFORMATEXTENSIBLE&) {
    return true;
}

KoSoundDataPtr KoDecoderBase::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    // The block is sized for `frames` in the output format; if it cannot be made, the read fails
    // without touching the pending flags.
    KoSoundDataPtr block = CreateSampleBufferForFormat(frames, outputFormat_);
    if (!block) return MakeInvalidSoundData();
    if (discontinuityMark_) {
        block->discontinuity = true;
        discontinuityMark_ = false;
    }
    // The flag is cleared before the seek, so a failed range seek is reported once in this block
    // and is not tried again on the next Read.
    if (seekPending_) {
        seekPending_ = false;
        if (SeekSample(rangeStart_) != KO_OK)
            return FailBlock(block, kDamageCannotSeekTrack.Format({TimeText(rangeStart_)}));
    }
    return block;
}

KoResult KoDecoderBase::SeekFraction(float fraction) {
    if (fraction < 0 || fraction > 1) return KO_E_INVALID_ARG;
    std::lock_guard guard(lock_);
    if (duration_ < 0) return KO_E_NOT_SUPPORTED;
    // duration_ is the length of the range in seconds. Example: 10 s at 44100 Hz with fraction 0.5
    // gives frame 220500, and the seek goes to rangeStart_ + 220500.
    const float frame = duration_ * fraction * static_cast<float>(outputFormat_.samplesPerSec);
    position_ = static_cast<int64_t>(frame);
    discontinuityMark_ = true;
    return SeekSample(rangeStart_ + position_);
}

float KoDecoderBase::GetPositionFraction() {
    std::lock_guard guard(lock_);
    // Unknown or zero duration, or rate 0, gives -1. Example: position 220500 at 44100 Hz over 10
    // s gives 0.5.
    if (duration_ <= 0 || outputFormat_.samplesPerSec == 0) return -1;
    return static_cast<float>(static_cast<double>(position_) / outputFormat_.samplesPerSec / duration_);
}

IKoTagPtr KoDecoderBase::GetTag() {
    return tag_;
}
float KoDecoderBase::GetDuration() {
    return duration_;
}
int64_t KoDecoderBase::GetDataSize() {
    return dataSize_;
}
int64_t KoDecoderBase::GetTotalFrames() {
    return rangeLength_;
}
float KoDecoderBase::GetBitrate() {
    return bitrate_;
}
std::wstring KoDecoderBase::GetInfoText() {
    return infoText_;
}
std::wstring KoDecoderBase::GetFilePath() {
    return filePath_;
}

KoDecodeDamage KoDecoderBase::GetDamage() {
    std::lock_guard guard(lock_);
    return damage_;
}

void KoDecoderBase::NoteSkipped(const std::wstring& what) {
    std::lock_guard guard(lock_);
    // Every skipped place is counted, but only the first one's text is kept, because the
    // post-increment test sees 0 just once.
    if (damage_.skipped++ == 0) damage_.firstSkipped = what;
}

KoSoundDataPtr KoDecoderBase::ReadQueued(KoSoundDataPtr base, int32_t frames, AudioFifo& queue,
                                         const std::function<bool()>& decodeMore, const std::wstring& fatal) {
    const int64_t remaining = GetRemainingFrames();
    // Wanted frames are the remaining frames clamped to [0, frames]. Example: 500 remaining with
    // 1024 asked gives 500; 2000 remaining gives 1024.
    const int32_t wanted = static_cast<int32_t>(std::clamp<int64_t>(remaining, 0, std::max(frames, 0)));
    while (queue.FramesAvailable() < wanted && decodeMore()) {
    }
    // The read fails only once the queue is empty, so frames decoded before the damage still go
    // out first. With `fatal` empty, an empty queue gives a 0-frame block, which ends the stream.
    if (queue.FramesAvailable() == 0 && !fatal.empty()) return FailBlock(base, fatal);
    KoSoundDataPtr block = queue.ReadAudioFifo(std::min(wanted, queue.FramesAvailable()), outputFormat_);
    // A null block from the queue is taken to mean the allocation failed.
    return HandOut(std::move(base), std::move(block), kDamageOutOfMemory.Load());
}

KoSoundDataPtr KoDecoderBase::HandOut(KoSoundDataPtr base, KoSoundDataPtr block, const std::wstring& why) {
    if (!block) return FailBlock(std::move(base), why);
    MergeSoundDataFlags(*block, *base);
    // The position moves by the frames actually handed out, which can be fewer than asked for.
    AdvancePosition(block->frameCount);
    return block;
}

bool KoDecoderBase::ReopenKeepingRange(const std::function<bool()>& open) {
    // These are saved before `open` runs, because the reopen sets them anew from the whole source.
    const int64_t stated = totalFrames_, range = rangeLength_, start = rangeStart_;
    if (!open()) return false;
    rangeStart_ = start;
    // (A range that starts past the source's length has nothing of it.)
    if (range != stated && totalFrames_ >= 0)
        rangeLength_ = std::clamp<int64_t>(range, 0, std::max<int64_t>(totalFrames_ - start, 0));
    return true;
}

void KoDecoderBase::NoteIncompleteSource(const std::wstring& what) {
    std::lock_guard guard(lock_);
    // Unlike the cut end and the fatal reason, a later notice replaces an earlier one.
    damage_.notice = what;
}

void KoDecoderBase::NoteCutEnd(const std::wstring& why) {
    std::lock_guard guard(lock_);
    if (damage_.cutEnd.empty()) damage_.cutEnd = why;
}

KoSoundDataPtr KoDecoderBase::EndCut(KoSoundDataPtr block, const std::wstring& why) {
    NoteCutEnd(why);
    // With no block given, a 0-frame block is made; if even that fails, the cut end turns into an
    // out-of-memory failure.
    if (!block) block = CreateSampleBufferForFormat(0, outputFormat_);
    if (!block) return FailBlock(nullptr, kDamageOutOfMemory.Load());
    // The block is marked valid even if it came in invalid, so the stream ends normally instead of
    // failing.
    block->valid = true;
    block->frameCount = 0;
    return block;
}

KoSoundDataPtr KoDecoderBase::EndCut(KoSoundDataPtr block, int64_t at, int64_t length) {
    return EndCut(std::move(block), EndsEarlyText(at, length));
}

KoSoundDataPtr KoDecoderBase::FailBlock(KoSoundDataPtr block, const std::wstring& why) {
    std::lock_guard guard(lock_);
    // Only the first fatal reason is kept; later failures still clear the block but do not change
    // the text.
    if (damage_.fatal.empty()) damage_.fatal = why;
    if (!block) block = MakeInvalidSoundData();
    block->valid = false;
    block->frameCount = 0;
    return block;
}

namespace {

std::wstring MillisecondsText(int64_t ms) {
    wchar_t text[48];
    // Minutes are not wrapped into hours. 83456 ms gives "1:23.456", and 3723000 ms gives
    // "62:03.000".
    std::swprintf(text, std::size(text), L"%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

}  // namespace

std::wstring KoDecoderBase::TimeText(int64_t frame) {
    const uint32_t rate = GetOutputFormat().samplesPerSec;
    // The time is truncated to whole milliseconds. Example: frame 66150 at 44100 Hz is 1500 ms,
    // giving "0:01.500".
    if (rate == 0 || frame < 0) return L"?";
    return MillisecondsText(static_cast<int64_t>(static_cast<double>(frame) * 1000.0 / rate));
}

std::wstring KoDecoderBase::EndsEarlyText(int64_t at, int64_t length) {
    // What is missing is the difference of the two times as they are shown, and never shown as
    // none: a part of a millisecond missing is one.
    const uint32_t rate = GetOutputFormat().samplesPerSec;
    const auto ms = [rate](int64_t frame) {
        return static_cast<int64_t>(static_cast<double>(frame) * 1000.0 / rate);
    };
    // The ms helper is reached only when rate is nonzero. Example at 44100 Hz: at 44100 (1000 ms)
    // and length 44101 (1000.02, so 1000 ms) differ by 0, and the max with true raises this to 1
    // ms, "0:00.001". A length before `at` gives "?".
    const std::wstring missing = rate == 0 || at < 0 || length < at
                                     ? L"?"
                                     : MillisecondsText(std::max<int64_t>(ms(length) - ms(at), length > at));
    return kDamageEndsBeforeLength.Format({TimeText(at), missing, TimeText(length)});
}

std::wstring KoDecoderBase::LostText(const std::wstring& what, int64_t frames) {
    if (frames < 0) return kDamageLostUnknown.Format({what});
    if (frames == 0) return kDamageLostNone.Format({what});
    return kDamageLostSamples.Format({what, frames});
}

KoProviderFormatPtr KoDecoderBase::GetSettings() {
    std::lock_guard guard(lock_);
    // Each call builds a new record copied under the lock, so a caller's record never changes with
    // the decoder.
    auto record = std::make_shared<KoProviderFormat>();
    record->codecId = codecId_;
    record->format = outputFormat_;
    record->settings = settings_;
    return record;
}

KoResult KoDecoderBase::SetRange(double start, double end) {
    if (start < 0 || (end != 0 && start > end)) return KO_E_INVALID_ARG;
    std::lock_guard guard(lock_);
    const double rate = outputFormat_.samplesPerSec;
    // Seconds are rounded to the nearest frame. Example: 1.5 s at 44100 Hz is 66150.5, giving
    // 66150.
    const int64_t startFrame = static_cast<int64_t>(start * rate + 0.5);
    rangeStart_ = startFrame;
    // An unknown total (-1) refuses every start.
    if (startFrame >= totalFrames_) return KO_E_INVALID_ARG;
    if (end == 0) {
        rangeLength_ = totalFrames_ - startFrame;
    } else {
        const int64_t endFrame = static_cast<int64_t>(end * rate + 0.5);
        // An end frame at or past the total is refused. Example: total 441000, start 1 s, end 3 s
        // gives frames 44100 and 132300, a length of 88200 and a duration of 2.0 s.
        if (endFrame >= totalFrames_) return KO_E_INVALID_ARG;
        rangeLength_ = endFrame - startFrame;
    }
    duration_ = rate > 0 ? static_cast<float>(rangeLength_ / rate) : -1;
    discontinuityMark_ = true;
    // The discontinuity is always marked, but a seek is queued only for a start past frame 0.
    seekPending_ = startFrame != 0;
    return KO_OK;
}

void KoDecoderBase::AllowInexactSeeks() {
    std::lock_guard guard(lock_);
    inexactSeeks_ = true;
}

void KoDecoderBase::SetTag(IKoTagPtr tag) {
    tag_ = std::move(tag);
}
void KoDecoderBase::SetFilePath(const std::wstring& path) {
    filePath_ = path;
}
void KoDecoderBase::SetInfoText(const std::wstring& text) {
    infoText_ = text;
}

int64_t KoDecoderBase::GetRemainingFrames() {
    std::lock_guard guard(lock_);
    // An unknown range length (-1) stays -1 here rather than being subtracted from.
    return rangeLength_ == -1 ? -1 : rangeLength_ - position_;
}

int64_t KoDecoderBase::GetPosition() {
    std::lock_guard guard(lock_);
    return position_;
}

int64_t KoDecoderBase::GetRangeStart() {
    std::lock_guard guard(lock_);
    return rangeStart_;
}

void KoDecoderBase::SetDecoderFormat(const WAVEFORMATEXTENSIBLE& format) {
    std::lock_guard guard(lock_);
    outputFormat_ = format;
}

void KoDecoderBase::SetTotalFrames(int64_t frames) {
    // The range is reset to the whole source. duration_ uses the output rate, so SetDecoderFormat
    // must come first or the duration stays -1.
    totalFrames_ = frames;
    rangeLength_ = frames;
    duration_ = outputFormat_.samplesPerSec && frames >= 0
                    ? static_cast<float>(static_cast<double>(frames) / outputFormat_.samplesPerSec)
                    : -1;
}

void KoDecoderBase::AdvancePosition(int64_t frames) {
    // This method takes no lock itself.
    position_ += frames;
}

KoSoundDataPtr KoDecoderBase::ReadStoredFrames(const KoSoundDataPtr& block, int32_t frames,
                                               const KoBinaryFile& file, uint64_t& offset, uint64_t end,
                                               uint16_t frameBytes, void (*decode)(uint8_t*, size_t)) {
    std::lock_guard guard(lock_);
    int64_t want = std::max<int32_t>(frames, 0);
    const int64_t remaining = GetRemainingFrames();
    // A negative remaining count means the length is unknown, and then it does not limit the read.
    if (remaining >= 0 && remaining < want) want = std::max<int64_t>(remaining, 0);
    uint64_t bytes = static_cast<uint64_t>(want) * frameBytes;
    bytes = std::min<uint64_t>(bytes, offset < end ? end - offset : 0);
    // Bytes are trimmed to whole frames. Example: 4-byte frames with 1000 wanted gives 4000 bytes,
    // which end - offset of 3998 cuts to 3998 and this step cuts to 3996 (999 frames). With
    // frameBytes 0, bytes is already 0.
    bytes -= frameBytes ? bytes % frameBytes : 0;
    if (bytes == 0) {
        block->frameCount = 0;
        return block;
    }
    PcmArray data = std::make_shared_for_overwrite<uint8_t[]>(bytes);
    const int64_t got = file.ReadAt(offset, data.get(), bytes);
    if (got < 0) return FailBlock(block, kDamageReadErrorAt.Format({TimeText(rangeStart_ + position_)}));
    // The file is shorter than its header says (cut short, before or while it is read):
    // the whole frames it holds go out, then the stream ends.
    if (static_cast<uint64_t>(got) != bytes) {
        // A short read keeps only its whole frames; if not one whole frame arrived, the stream
        // ends as cut short at the current file frame.
        bytes = static_cast<uint64_t>(got) - static_cast<uint64_t>(got) % frameBytes;
        if (bytes == 0) return EndCut(block, rangeStart_ + position_, totalFrames_);
    }
    // The offset moves only past the whole frames used, so a partial trailing frame is never
    // counted as read.
    offset += bytes;
    // Decoding happens in place before deinterleaving, because DeinterleaveBuffer shares `data`
    // instead of copying it and sets the block's frame count.
    if (decode) decode(data.get(), bytes);
    DeinterleaveBuffer(data, bytes, block, outputFormat_);
    AdvancePosition(block->frameCount);
    return block;
}

void KoDecoderBase::SetSourceCodec(CodecId codec) {
    codecId_ = codec;
    settings_.assign(1, 0);
}

void KoDecoderBase::SetSourceSettings(CodecId codec, const KoByteString& settings) {
    codecId_ = codec;
    settings_ = settings;
}

// Example: 0x01020304 is stored as the bytes 04 03 02 01.
void KoDecoderBase::SetSourceParameter(CodecId codec, uint32_t value) {
    codecId_ = codec;
    settings_.clear();
    for (int i = 0; i < 4; ++i) settings_.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

KoDecoderList MakeTrackDecoders(const std::list<KoSharedTagPtr>& tracks, const std::wstring& path,
                                const KoDecoderFactory& factory) {
    KoDecoderList decoders;
    if (!factory) return decoders;
    // Every track is opened on the same file, each with a decoder of its own from the factory; the
    // list keeps the tracks' order.
    const std::wstring file = CueTrackFilePath(path);
    for (const auto& track : tracks) {
        if (!track) continue;
        std::shared_ptr<KoDecoderBase> decoder = factory();
        if (!decoder || decoder->Open(file) != KO_OK) continue;
        decoder->SetFilePath(track->GetName());
        decoder->SetTag(track);
        // A track whose range is refused is dropped after it has been opened.
        if (track->HasRange() && decoder->SetRange(track->RangeStart(), track->RangeEnd()) != KO_OK) continue;
        decoders.push_back(std::move(decoder));
    }
    return decoders;
}

void KoEncoderBase::SetTotalFrames(int64_t frames) {
    std::lock_guard guard(lock_);
    expectedFrames_ = frames;
}

int64_t KoEncoderBase::GetExpectedFrames() {
    std::lock_guard guard(lock_);
    return expectedFrames_;
}

int64_t KoEncoderBase::GetFramesWritten() {
    std::lock_guard guard(lock_);
    return framesWritten_;
}

KoSoundDataPtr KoEncoderBase::ReadCounted(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoEffectBase::Read(frames);
    // Only valid blocks are counted; the 0-frame block that ends the work adds nothing.
    if (block && block->valid) framesWritten_ += block->frameCount;
    return block;
}

KoSoundDataPtr KoEncoderBaseExt::Read(int32_t) {
    return MakeInvalidSoundData();
}
