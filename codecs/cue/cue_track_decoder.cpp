/*
 * Follows a cue track through the file's decoder by counting frames: fileAt_ is how far file_ has
 * been decoded, while rangeStart_ and rangeLength_ hold the track in frames. Reads pass file_'s
 * blocks through, capped at the frames left in the track. A seek behind fileAt_ opens the file
 * again through reopen_ and then decodes forward in pieces. Damage counted before the track's
 * start is subtracted so the track reports only its own.
 */
#include "codecs/cue/cue_track_decoder.h"

#include <algorithm>

#include "providers/sample_queues.h"

namespace {

// The frames decoded at a time on the way to a place.
constexpr int64_t kSkipFrames = 65536;

// Rounds to the nearest frame: 1.5 s at 44100 Hz gives 66150.
int64_t Frames(double seconds, double rate) {
    return static_cast<int64_t>(seconds * rate + 0.5);
}

}  // namespace

CueTrackDecoder::CueTrackDecoder(std::shared_ptr<KoDecoderBase> file, Reopen reopen, double start, double end)
    : KoDecoderBase("CueTrackDecoder"), file_(std::move(file)), reopen_(std::move(reopen)) {
    const WAVEFORMATEXTENSIBLE format = file_->GetOutputFormat();
    SetDecoderFormat(format);
    const double rate = format.samplesPerSec;
    rangeStart_ = Frames(start, rate);
    // From 10 s to 12.5 s at 44100 Hz: start 441000, length 110250; an end at or before the start
    // gives 0, and end 0 gives -1, so the track runs to the stream's end.
    rangeLength_ = end > 0 ? std::max<int64_t>(Frames(end, rate) - rangeStart_, 0) : -1;
    const int64_t stated = GetStatedFrames();
    if (stated >= 0 && rate > 0) {
        // Without a stated length, the file's estimated duration minus the start is used, and only
        // when it lies past the start.
        duration_ = static_cast<float>(static_cast<double>(stated) / rate);
    } else if (const float whole = file_->GetDuration(); whole > start) {
        // The file's duration as its decoder estimates it.
        duration_ = static_cast<float>(whole - start);
    }
    discontinuityMark_ = true;
    // Set only for a track that does not begin at the file's first frame, where file_ already
    // stands unread.
    seekPending_ = rangeStart_ != 0;
}

KoResult CueTrackDecoder::Open(const std::wstring&) {
    return KO_OK;
}

KoSoundDataPtr CueTrackDecoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoDecoderBase::Read(frames);
    if (!block->valid) return block;
    // A negative request becomes 0 and yields an empty block, as the track's end does.
    int64_t wanted = std::max(frames, 0);
    const int64_t remaining = GetRemainingFrames();
    if (remaining >= 0) wanted = std::min(wanted, remaining);
    if (wanted == 0) {
        block->frameCount = 0;
        return block;
    }
    // A stream that ends before the next track starts ends the track, as a sheet's track
    // does whose next track starts past the end of a file of known length.
    KoSoundDataPtr out = file_->Read(static_cast<int32_t>(wanted));
    // The file's decoder says why (GetDamage).
    if (!out || !out->valid) return FailBlock(block, {});
    // Keeping fileAt_ in step tells SeekSample whether the place lies behind and needs a reopen.
    fileAt_ += out->frameCount;
    AdvancePosition(out->frameCount);
    MergeSoundDataFlags(*out, *block);
    return out;
}

KoResult CueTrackDecoder::SeekSample(int64_t frame) {
    std::lock_guard guard(lock_);
    // A fresh decoder counts its damage from zero, so the count taken before the start is reset
    // with it.
    if (frame < fileAt_) {
        std::shared_ptr<KoDecoderBase> again = reopen_ ? reopen_() : nullptr;
        if (!again) return KO_E_CODEC;
        file_ = std::move(again);
        fileAt_ = 0;
        skippedBefore_ = 0;
    }
    // The places skipped up to the track's start are noted once file_ reaches it, for GetDamage to
    // subtract.
    if (fileAt_ <= rangeStart_) {
        if (!ReadFileTo(rangeStart_)) return KO_E_CODEC;
        skippedBefore_ = file_->GetDamage().skipped;
    }
    return ReadFileTo(frame) ? KO_OK : KO_E_CODEC;
}

bool CueTrackDecoder::ReadFileTo(int64_t frame) {
    // From 0 to 150000 this reads 65536, 65536 and 18928 frames; an empty or failed block means
    // the stream ended early.
    while (fileAt_ < frame) {
        const KoSoundDataPtr block =
            file_->Read(static_cast<int32_t>(std::min(frame - fileAt_, kSkipFrames)));
        if (!block || !block->valid || block->frameCount <= 0) return false;
        fileAt_ += block->frameCount;
    }
    return true;
}

int64_t CueTrackDecoder::GetStatedFrames() {
    if (rangeLength_ >= 0) return rangeLength_;
    // For the last track: the file's stated frames past the start, or -1 when it states none
    // beyond it.
    const int64_t stated = file_->GetStatedFrames();
    return stated > rangeStart_ ? stated - rangeStart_ : -1;
}

float CueTrackDecoder::GetBitrate() {
    return file_->GetBitrate();
}

int64_t CueTrackDecoder::GetDataSize() {
    return file_->GetDataSize();
}

std::wstring CueTrackDecoder::GetInfoText() {
    return file_->GetInfoText();
}

int32_t CueTrackDecoder::GetCompressionKind() {
    return file_->GetCompressionKind();
}

std::wstring CueTrackDecoder::GetShortName() {
    return file_->GetShortName();
}

KoProviderFormatPtr CueTrackDecoder::GetSettings() {
    return file_->GetSettings();
}

KoDecodeDamage CueTrackDecoder::GetDamage() {
    std::lock_guard guard(lock_);
    KoDecodeDamage damage = file_->GetDamage();
    // Clamped at 0, and the first skipped place is dropped when none fell inside the track.
    damage.skipped = std::max<int64_t>(damage.skipped - skippedBefore_, 0);
    if (damage.skipped == 0) damage.firstSkipped.clear();
    // The track's own fatal text is used only where the file's decoder gives none.
    if (damage.fatal.empty()) damage.fatal = damage_.fatal;
    return damage;
}
