/*
 * Walks a track made of parts that are read one after another. Seek finds the part that holds a
 * track frame. StartPart opens that part's reader and wraps it in the format conversion when the
 * part's format differs from the track's. Take calls Pull until the queue holds enough frames.
 * Pull reads the current part, drops what a seek decoded before its place, and advances reached_.
 * At a part's end it calls EndPart, which moves on to the next part. A failure stays in fatal_ and
 * is reported only once the queued frames are gone.
 */
#include "providers/joined_parts.h"

#include <algorithm>
#include <cmath>

#include "providers/conversion_join.h"
#include "providers/damage_texts.h"

namespace {

// No track is longer, so that the sum of the parts' lengths cannot overflow.
constexpr int64_t kMostTrackFrames = int64_t{1} << 62;

// `frames` at rate `from` as many at rate `to`.
int64_t AtRate(int64_t frames, uint32_t from, uint32_t to) {
    // -1 (length not known) passes through, and so does a part with no rate. Example: 1000 frames
    // from 44100 to 48000 gives 1000 × 48000 / 44100 = 1088.4, rounded to 1088.
    if (frames < 0 || from == 0 || from == to) return frames;
    return std::llround(static_cast<double>(frames) * to / from);
}

}  // namespace

JoinedParts::JoinedParts(Source& source, Lengths lengths) : source_(source), lengths_(lengths) {}

// Clearing stage_ makes the next Pull open part 0 from its start, in order.
void JoinedParts::Restart() {
    current_ = 0;
    stage_.reset();
    drop_ = reached_ = 0;
    fifo_.Clear();
    fatal_.clear();
}

int64_t JoinedParts::AtTrackRate(size_t index, int64_t frames) const {
    return AtRate(frames, source_.PartInTrack(index).rate, track_.samplesPerSec);
}

int64_t JoinedParts::AtPartRate(size_t index, int64_t frames) const {
    return AtRate(frames, track_.samplesPerSec, source_.PartInTrack(index).rate);
}

int64_t JoinedParts::TrackFrame(size_t index, int64_t frame) const {
    // Example: a part starting at track frame 5000, at the track's rate, maps its frame 200 to
    // 5200.
    return source_.PartInTrack(index).start + AtTrackRate(index, frame);
}

int64_t JoinedParts::Restate() {
    int64_t total = 0;
    for (size_t i = 0; i < source_.PartCount(); ++i) {
        JoinedPart& part = source_.PartInTrack(i);
        part.start = total;
        // Once one length is unknown, the total stays -1, and every later part's start is -1 too;
        // the sum is capped at kMostTrackFrames.
        total = total < 0 || part.frames < 0 ? -1 : std::min(total + part.frames, kMostTrackFrames);
    }
    return total;
}

void JoinedParts::Describe(JoinedPart& part, const WAVEFORMATEXTENSIBLE& format) const {
    part.rate = format.samplesPerSec;
    // Converted whenever the reader's format compares unequal to the track's, not only when the
    // rate differs.
    part.converted = !(format == track_);
}

bool JoinedParts::Measure(JoinedPart& part, const std::shared_ptr<KoEffectBase>& reader,
                          int64_t frames) const {
    part.frames = frames;
    // An unconverted part has the track's format, so its own frame count already counts at the
    // track's rate; the conversion rewrites part.frames at the track's rate.
    return !part.converted || KoJoinWithConversion(reader, track_, &part.frames) != nullptr;
}

bool JoinedParts::Seek(int64_t frame) {
    fifo_.Clear();
    fatal_.clear();
    size_t index = 0;
    while (index + 1 < source_.PartCount() && frame >= source_.PartInTrack(index + 1).start) ++index;
    return StartPart(index, frame - source_.PartInTrack(index).start, false);
}

bool JoinedParts::StartPart(size_t index, int64_t frame, bool inOrder) {
    // current_ equals PartCount() after the last part has ended, and then there is no part to
    // leave.
    if (current_ != index && current_ < source_.PartCount()) source_.LeavePart(current_);
    current_ = index;
    stage_.reset();
    drop_ = 0;
    const JoinedPart part = source_.PartInTrack(index);
    // reached_ is the place sought; frames that are dropped never advance it.
    reached_ = part.start + frame;
    // A converted part is decoded from early enough for the conversion's filter to reach the
    // place as from the part's start, and what comes out before the place is dropped.
    const KoConvertedStart place =
        part.converted ? KoConvertedStartFor(frame, track_.samplesPerSec, part.rate, kConverterLeadFrames)
                       : KoConvertedStart{frame, 0};
    std::wstring why;
    std::shared_ptr<KoEffectBase> reader =
        source_.StartPart({index, place.from, part.start + frame, inOrder}, why);
    if (!reader) {
        fatal_ = why;
        return false;
    }
    if (!part.converted) {
        stage_ = std::move(reader);
        return true;
    }
    stage_ = KoJoinWithConversion(reader, track_, nullptr);
    if (!stage_) {
        fatal_ = source_.PartFailure(index, true);
        return false;
    }
    drop_ = place.drop;
    return true;
}

int64_t JoinedParts::LeftOfPart() const {
    const JoinedPart& part = source_.PartInTrack(current_);
    if (lengths_ != Lengths::kHeld || part.frames < 0) return -1;
    return part.frames - (reached_ - part.start);
}

void JoinedParts::Pull(int32_t frames) {
    // After Restart or EndPart there is no stage_, so the current part is opened at its start as
    // following the one before.
    if (!stage_ && !StartPart(current_, 0, true)) return;
    const int64_t left = LeftOfPart();
    if (left == 0) {
        EndPart();
        return;
    }
    // A held length bounds what is asked for past the frames a seek drops.
    const int32_t ask = left < 0 ? std::max(frames, 1)
                                 : static_cast<int32_t>(std::min<int64_t>(std::max(frames, 1), left + drop_));
    KoSoundDataPtr block = stage_->Read(ask);
    source_.TellPartDamage(current_);
    if (!block || !block->valid) {
        fatal_ = source_.PartFailure(current_, false);
        return;
    }
    if (block->frameCount == 0) {
        EndOfReader(left);
        return;
    }
    // A reader that gives more than was asked for is cut, so a held length is not passed.
    block->frameCount = std::min(block->frameCount, ask);
    const int32_t got = block->frameCount;
    fifo_.Append(std::move(block));
    const int32_t dropped = DropBeforePlace();
    // Only the frames that were kept move the track's place on.
    reached_ += got - dropped;
}

void JoinedParts::EndOfReader(int64_t left) {
    drop_ = 0;
    // Silence makes up only a small shortfall of a converted part with a held length. With no
    // bound (left < 0) or a larger gap, the part just ends.
    if (left <= 0 || left > kConversionSlack || !source_.PartInTrack(current_).converted) {
        EndPart();
        return;
    }
    if (!fifo_.AppendSilence(left, track_)) {
        fatal_ = kDamageOutOfMemory.Load();
        return;
    }
    // The next Pull then finds left == 0 and ends the part.
    reached_ += left;
}

void JoinedParts::EndPart() {
    source_.LeavePart(current_);
    stage_.reset();
    const size_t index = current_++;
    // The decoder is told how many track frames the part gave from its start.
    source_.PartEnded(index, reached_ - source_.PartInTrack(index).start);
}

int32_t JoinedParts::DropBeforePlace() {
    if (drop_ <= 0) return 0;
    const KoSoundDataPtr gone =
        fifo_.ReadAudioFifo(static_cast<int32_t>(std::min<int64_t>(drop_, fifo_.FramesAvailable())), track_);
    if (!gone) {
        fatal_ = kDamageOutOfMemory.Load();
        return 0;
    }
    drop_ -= gone->frameCount;
    return gone->frameCount;
}

KoSoundDataPtr JoinedParts::Take(int32_t wanted, std::wstring& why) {
    // Each Pull may queue fewer frames than asked for, or none at a part's end, so the loop goes
    // on until there are enough frames, a failure occurs, or no part is left.
    while (fifo_.FramesAvailable() < wanted && fatal_.empty() && current_ < source_.PartCount())
        Pull(wanted - fifo_.FramesAvailable());
    // Frames queued before a failure are handed out first; the failure is returned only once the
    // queue is empty.
    if (fifo_.FramesAvailable() == 0 && !fatal_.empty()) {
        why = fatal_;
        return nullptr;
    }
    // A part's block that is just what was wanted goes on as it is, without a copy.
    KoSoundDataPtr block = fifo_.TakeWholeBlock(wanted);
    if (!block) block = fifo_.ReadAudioFifo(std::min(wanted, fifo_.FramesAvailable()), track_);
    if (!block) why = kDamageOutOfMemory.Load();
    return block;
}
