// A looping output buffer in the manner of a hardware sound buffer: a ring of bytes that a
// device plays round and round from its play position, divided by the writer into regions
// it locks and refills behind that position. Events fire as the play position passes
// chosen offsets, so that a writer thread can sleep until a part of the ring has played.
// Stop keeps the play position; the next Play continues from it. Volume is in hundredths
// of a decibel and is applied to what is heard, never to the bytes written.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/sound.h"
#include "platform/thread.h"

namespace platform::sound {

// One of the two parts of a locked region (the second is empty unless it wraps).
struct LockedRegion {
    uint8_t* data = nullptr;
    uint32_t bytes = 0;
};

// The event is set once the byte at `offset` has been played.
struct PositionNotify {
    uint32_t offset = 0;
    Event* event = nullptr;
};

class LoopBuffer final : private Renderer {
public:
    // A buffer of `bytes` bytes (rounded down to whole frames, at least one frame) that the
    // back-end plays; empty when the format is unsupported or the back-end cannot open it.
    // The buffer starts as silence with the play position at 0.
    static std::unique_ptr<LoopBuffer> Create(const Format& format, uint32_t bytes,
                                              std::unique_ptr<Backend> backend);
    ~LoopBuffer();
    LoopBuffer(const LoopBuffer&) = delete;
    LoopBuffer& operator=(const LoopBuffer&) = delete;

    // Starts looping from the play position; true when already playing.
    bool Play();
    // Halts at the play position; true when already stopped. When it returns, the device no
    // longer reads the buffer.
    bool Stop();
    bool IsPlaying() const;

    // The play position (bytes into the ring; always on a frame boundary).
    uint32_t GetPlayPosition() const;

    // The region of `bytes` bytes from `offset`, split in two where it wraps. False for an
    // offset outside the ring or more bytes than the ring holds.
    bool Lock(uint32_t offset, uint32_t bytes, LockedRegion& first, LockedRegion& second);
    // Ends a Lock; the counts say how much of each part was written. False for regions that
    // were not handed out by Lock or counts beyond them.
    bool Unlock(const LockedRegion& first, uint32_t written1, const LockedRegion& second, uint32_t written2);

    // Replaces the notifications; false while playing, or for an offset outside the ring.
    bool SetNotificationPositions(const std::vector<PositionNotify>& notifications);

    // Clamped to kVolumeMin..kVolumeMax.
    void SetVolume(int32_t hundredths);
    int32_t GetVolume() const;

    uint32_t Size() const { return static_cast<uint32_t>(ring_.size()); }
    const Format& GetFormat() const { return format_; }

private:
    LoopBuffer(const Format& format, uint32_t bytes, std::unique_ptr<Backend> backend);
    void Render(uint8_t* out, size_t bytes) override;
    bool InRing(const LockedRegion& region) const;

    const Format format_;
    std::vector<uint8_t> ring_;
    std::unique_ptr<Backend> backend_;

    std::mutex controlLock_;     // serialises Play and Stop (never held by the renderer)
    mutable std::mutex lock_;    // position, volume, notifications; never held while calling the back-end
    uint32_t playPosition_ = 0;  // guarded by lock_
    bool playing_ = false;       // guarded by lock_
    int32_t volume_ = kVolumeMax;
    std::vector<PositionNotify> notifications_;
};

}  // namespace platform::sound
