#include "engine/sound_output.h"

#include <algorithm>
#include <cmath>

#include "platform/thread.h"

namespace {

platform::sound::Format ToDeviceFormat(const WAVEFORMATEXTENSIBLE& f) {
    platform::sound::Format out;
    out.sampleRate = f.samplesPerSec;
    out.channels = f.channels;
    out.containerBits = f.bitsPerSample;
    out.validBits = f.validBitsPerSample != 0 ? f.validBitsPerSample : f.bitsPerSample;
    out.isFloat = IsFloatFormat(f);
    out.channelMask = f.channelMask;
    return out;
}

}  // namespace

double LevelToDecibels(float percent) {
    if (percent <= 0.00001f) return -100.0;
    return 20.0 * std::log10(std::fabs(percent) / 100.0);
}

int32_t PercentToHundredths(float percent) {
    return static_cast<int32_t>(LevelToDecibels(percent) * 100.0 - 0.5);
}

int HundredthsToPercent(int32_t hundredths) {
    const double db = hundredths / 100.0;
    if (db <= -100.0) return 0;
    return static_cast<int>(std::pow(10.0, db / 20.0) * 100.0 + 0.5);
}

DirectSoundPlayer::DirectSoundPlayer(const WAVEFORMATEXTENSIBLE& format, SoundPlayerCb* callback,
                                     uint32_t bufferMs, uint32_t segments,
                                     std::unique_ptr<platform::sound::Backend> backend)
    : callback_(callback), format_(format) {
    segmentCount_ = std::clamp<uint32_t>(segments, 1, 10);
    bufferMs_ = std::clamp<uint32_t>(bufferMs, 100, 4000);
    if (format_.channels == 1) format_.channelMask = 4;  // front centre
    if (!callback_ || !IsValidWaveFormat(format_)) return;

    const platform::sound::Format device = ToDeviceFormat(format_);
    if (!platform::sound::IsSupported(device) || device.BlockAlign() != format_.blockAlign) return;
    // Whole frames per segment, in 64 bits: a refill region that ended inside a frame would
    // read as the end of the data.
    const uint64_t segmentFrames = uint64_t{bufferMs_ / segmentCount_} * format_.samplesPerSec / 1000;
    if (segmentFrames == 0) return;
    segmentBytes_ = static_cast<uint32_t>(segmentFrames * format_.blockAlign);
    if (!backend) backend = platform::sound::CreateBackend();
    if (!backend) return;
    buffer_ = platform::sound::LoopBuffer::Create(device, segmentBytes_ * segmentCount_, std::move(backend));
    if (!buffer_ || buffer_->Size() != segmentBytes_ * segmentCount_) {
        buffer_.reset();
        return;
    }
    std::vector<platform::sound::PositionNotify> notifications;
    for (uint32_t i = 0; i < segmentCount_; ++i) {
        segmentEvents_.push_back(std::make_unique<platform::Event>(true, false));
        notifications.push_back({(i + 1) * segmentBytes_ - 1, segmentEvents_.back().get()});
    }
    if (!buffer_->SetNotificationPositions(notifications)) {
        buffer_.reset();
        return;
    }
    ready_ = true;
}

DirectSoundPlayer::~DirectSoundPlayer() {
    if (ready_) {
        Stop();
        EndThread();
    }
}

bool DirectSoundPlayer::Play() {
    if (!ready_) return false;
    if (!stopped_) return true;
    if (!buffer_->Play()) return false;
    EndThread();  // a thread that ended by itself after reporting
    stopEvent_.Reset();
    refillThread_ = platform::StartThread([this] { RefillThread(); });
    stopped_ = false;
    return true;
}

bool DirectSoundPlayer::Stop() {
    if (!ready_) return false;
    if (stopped_) return true;
    // The device first, so that nothing stale plays while the thread winds down; the play
    // position stays where the device halted.
    const bool ok = buffer_->Stop();
    stopEvent_.Set();
    EndThread();
    if (!ok) return false;
    stopped_ = true;
    return true;
}

void DirectSoundPlayer::EndThread() {
    if (refillThread_.joinable()) refillThread_.join();
}

int DirectSoundPlayer::GetVolume() {
    if (!ready_) return 0;
    return HundredthsToPercent(buffer_->GetVolume());
}

void DirectSoundPlayer::SetVolume(float percent) {
    if (!ready_) return;
    buffer_->SetVolume(PercentToHundredths(percent));
}

void DirectSoundPlayer::RefillThread() {
    platform::sound::TrySetTimeCriticalPriority();
    std::vector<platform::Event*> waits;
    waits.push_back(&stopEvent_);
    for (auto& e : segmentEvents_) waits.push_back(e.get());

    int status = kRefillOk;
    int endSegment = -1;
    for (;;) {
        const int index = platform::WaitAny(waits);
        if (index < 0) {
            callback_->NotifyError();
            return;
        }
        if (index == 0) return;  // stopped
        const int segment = index - 1;
        if (status == kRefillEnded) {
            const uint32_t play = buffer_->GetPlayPosition();
            endRemaining_ -= (play + buffer_->Size() - endCountedFrom_) % buffer_->Size();
            endCountedFrom_ = play;
        }
        // A whole buffer has played since the end or the failure was found. A refill that
        // came late wrote the end further on than its segment: the end is reported once that
        // has played too, never while the last of the sound is still in the buffer.
        if (segment == endSegment && status == kRefillEnded && endRemaining_ > 0) endSegment = -2;
        if (segment == endSegment || (endSegment == -2 && endRemaining_ <= 0)) {
            // The last of the sound is silenced too, so that the buffer loops on in silence.
            ClearPlayed();
            if (status == kRefillError)
                callback_->NotifyError();
            else
                callback_->NotifyTrackEnded();
            return;
        }
        if (status == kRefillOk) {
            status = RefillSegment();
            if (status != kRefillOk && endSegment == -1) endSegment = segment;
        } else {
            // After the end, what has played is silenced so that nothing plays twice while
            // the buffer loops on until it is stopped.
            ClearPlayed();
        }
        segmentEvents_[segment]->Reset();
    }
}

uint32_t DirectSoundPlayer::PlayedBytes() const {
    const uint32_t play = buffer_->GetPlayPosition();
    // Equal positions mean that nothing has played since the last refill: a segment event
    // that was already covered by the refill of a later one. Taking them for a whole pass
    // would overwrite a buffer of sound not yet heard.
    if (play == writePosition_) return 0;
    return play > writePosition_ ? play - writePosition_ : buffer_->Size() - writePosition_ + play;
}

int DirectSoundPlayer::RefillSegment() {
    const uint32_t size = buffer_->Size();
    const uint32_t bytes = PlayedBytes();
    if (bytes == 0) return kRefillOk;
    platform::sound::LockedRegion first, second;
    if (!buffer_->Lock(writePosition_, bytes, first, second)) return kRefillError;
    const platform::sound::Format& device = buffer_->GetFormat();

    uint32_t written1 = 0, written2 = 0;
    bool ok = callback_->FillBuffer(first.data, first.bytes, written1);
    written1 = std::min(written1, first.bytes);
    platform::sound::FillSilence(first.data + written1, first.bytes - written1, device);
    if (second.bytes > 0) {
        if (ok) {
            ok = callback_->FillBuffer(second.data, second.bytes, written2);
            written2 = std::min(written2, second.bytes);
        }
        platform::sound::FillSilence(second.data + written2, second.bytes - written2, device);
    }
    if (!buffer_->Unlock(first, written1, second, written2) || !ok) return kRefillError;
    const uint32_t written = written1 + written2;
    if (written < bytes) {
        // The data ends here: what was played is refilled up to the play position, so the
        // last byte of the data plays once everything up to it has, the silence after it not.
        endRemaining_ = int64_t{size} - (bytes - written);
        endCountedFrom_ = (writePosition_ + bytes) % size;
    }
    writePosition_ = (writePosition_ + written) % size;
    return written < bytes ? kRefillEnded : kRefillOk;
}

void DirectSoundPlayer::ClearPlayed() {
    const uint32_t bytes = PlayedBytes();
    platform::sound::LockedRegion first, second;
    if (bytes == 0 || !buffer_->Lock(writePosition_, bytes, first, second)) return;
    platform::sound::FillSilence(first.data, first.bytes, buffer_->GetFormat());
    platform::sound::FillSilence(second.data, second.bytes, buffer_->GetFormat());
    buffer_->Unlock(first, first.bytes, second, second.bytes);
    writePosition_ = (writePosition_ + bytes) % buffer_->Size();
}
