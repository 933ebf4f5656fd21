/*
 * Keeps a ring of sample bytes that a back-end plays by calling Render on its own thread, while a
 * writer refills regions through Lock and Unlock. Create sizes the ring and opens the back-end
 * with the buffer as its renderer. Play and Stop flip playing_ around the back-end's Start and
 * Pause. Render copies from the play position, wraps at the end, sets the events of offsets it
 * passes, and scales only the copy. lock_ guards the state shared with the render thread.
 */
#include "platform/sound/loop_buffer.h"

#include <algorithm>
#include <cstring>

namespace platform::sound {

std::unique_ptr<LoopBuffer> LoopBuffer::Create(const Format& format, uint32_t bytes,
                                               std::unique_ptr<Backend> backend) {
    if (!backend || !IsSupported(format)) return nullptr;
    const uint32_t frame = format.BlockAlign();
    // Rounds down to whole frames with one frame as the minimum; with 4-byte frames, 10 becomes 8,
    // and both 2 and 0 become 4.
    bytes = std::max(bytes / frame, 1u) * frame;
    std::unique_ptr<LoopBuffer> buffer(new LoopBuffer(format, bytes, std::move(backend)));
    if (!buffer->backend_->Open(format, buffer.get())) return nullptr;
    return buffer;
}

LoopBuffer::LoopBuffer(const Format& format, uint32_t bytes, std::unique_ptr<Backend> backend)
    : format_(format), ring_(bytes), backend_(std::move(backend)) {
    // The ring starts as the format's silence, so playing before any write is quiet.
    FillSilence(ring_.data(), ring_.size(), format_);
}

LoopBuffer::~LoopBuffer() {
    Stop();
    backend_.reset();  // closes the device before the ring goes
}

bool LoopBuffer::Play() {
    std::lock_guard<std::mutex> control(controlLock_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (playing_) return true;
        // playing_ is set before Start so the first callback already reads the ring; if Start
        // fails it is reset.
        playing_ = true;
    }
    if (backend_->Start()) return true;
    std::lock_guard<std::mutex> guard(lock_);
    playing_ = false;
    return false;
}

bool LoopBuffer::Stop() {
    std::lock_guard<std::mutex> control(controlLock_);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!playing_) return true;
    }
    // The device may be inside Render (which takes lock_): pause it without holding lock_.
    backend_->Pause();
    std::lock_guard<std::mutex> guard(lock_);
    playing_ = false;
    return true;
}

bool LoopBuffer::IsPlaying() const {
    std::lock_guard<std::mutex> guard(lock_);
    return playing_;
}

uint32_t LoopBuffer::GetPlayPosition() const {
    std::lock_guard<std::mutex> guard(lock_);
    return playPosition_;
}

bool LoopBuffer::Lock(uint32_t offset, uint32_t bytes, LockedRegion& first, LockedRegion& second) {
    const uint32_t size = Size();
    // A request of exactly the ring's size is allowed. With size 100, offset 80 and 50 bytes,
    // first is {80, 20} and second is {0, 30}.
    if (offset >= size || bytes > size) return false;
    const uint32_t head = std::min(bytes, size - offset);
    first = LockedRegion{ring_.data() + offset, head};
    second = bytes > head ? LockedRegion{ring_.data(), bytes - head} : LockedRegion{};
    return true;
}

bool LoopBuffer::InRing(const LockedRegion& region) const {
    // An empty region is accepted, so the empty second part from a non-wrapping Lock passes.
    if (region.bytes == 0) return true;
    const uint8_t* begin = ring_.data();
    const uint8_t* end = begin + ring_.size();
    return region.data >= begin && region.data < end &&
           region.bytes <= static_cast<size_t>(end - region.data);
}

bool LoopBuffer::Unlock(const LockedRegion& first, uint32_t written1, const LockedRegion& second,
                        uint32_t written2) {
    if (!InRing(first) || !InRing(second) || written1 > first.bytes || written2 > second.bytes) return false;
    {
        // Publishes the written bytes to the renderer's thread.
        std::lock_guard<std::mutex> guard(lock_);
    }
    // The back-end is told outside lock_.
    backend_->OnWritten(written1 + written2);
    return true;
}

bool LoopBuffer::SetNotificationPositions(const std::vector<PositionNotify>& notifications) {
    std::lock_guard<std::mutex> guard(lock_);
    if (playing_) return false;
    // Every entry is checked before assigning, so a bad one leaves the old list in place.
    for (const auto& n : notifications)
        if (n.offset >= ring_.size() || !n.event) return false;
    notifications_ = notifications;
    return true;
}

void LoopBuffer::SetVolume(int32_t hundredths) {
    std::lock_guard<std::mutex> guard(lock_);
    volume_ = std::clamp(hundredths, kVolumeMin, kVolumeMax);
}

int32_t LoopBuffer::GetVolume() const {
    std::lock_guard<std::mutex> guard(lock_);
    return volume_;
}

void LoopBuffer::Render(uint8_t* out, size_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!playing_) {
        FillSilence(out, bytes, format_);
        return;
    }
    const size_t size = ring_.size();
    size_t done = 0;
    while (done < bytes) {
        const size_t from = playPosition_;
        // Copies up to the ring's end, then wraps. With size 4096, position 4000 and 200 bytes, 96
        // bytes are copied, then 104, leaving the position at 104. An offset of 50 fires in the
        // second pass.
        const size_t chunk = std::min(bytes - done, size - from);
        std::memcpy(out + done, ring_.data() + from, chunk);
        for (const auto& n : notifications_)
            if (n.offset >= from && n.offset < from + chunk) n.event->Set();
        playPosition_ = static_cast<uint32_t>((from + chunk) % size);
        done += chunk;
    }
    // Volume scales only the output copy; the ring keeps the bytes as written.
    ApplyVolume(out, bytes, format_, volume_);
}

}  // namespace platform::sound
