// Two back-ends without sound hardware, for tests that must know exactly what is heard.
// ManualClock: the play position moves only when the test advances it, on the test's own
// thread, so every refill can be awaited and every byte checked. Capture: a device with a
// thread of its own that plays at (a multiple of) real time and records everything heard.
// Each hands out back-ends through a factory (SetBackendFactory) and records what the most
// recently opened one plays.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/sound.h"
#include "platform/thread.h"

namespace platform::sound {

class ManualClock : public std::enable_shared_from_this<ManualClock> {
public:
    static std::shared_ptr<ManualClock> Create();

    BackendFactory Factory();

    // Plays `frames` frames on the current device and returns what was heard; empty when
    // no device is running (a paused device does not move).
    std::vector<uint8_t> Advance(uint32_t frames);
    bool IsRunning();
    bool HasDevice();
    Format GetFormat();

    // Set (auto-reset) after each write into the current device's buffer; counted too.
    Event& Written() { return written_; }
    uint64_t WriteCount();

private:
    class Device;
    ManualClock() = default;

    std::mutex lock_;  // held while the renderer runs, so Pause waits for Advance
    Device* current_ = nullptr;
    uint64_t writes_ = 0;
    Event written_;
};

class Capture : public std::enable_shared_from_this<Capture> {
public:
    // `speed` times real time, in periods of about 10 ms of sound.
    static std::shared_ptr<Capture> Create(double speed = 1.0);

    BackendFactory Factory();

    // Everything heard so far, in the device's format, across every device.
    std::vector<uint8_t> Heard();
    Format GetFormat();
    // True once at least `bytes` bytes were heard, false after the timeout.
    bool WaitHeard(size_t bytes, uint32_t timeoutMs);

private:
    class Device;
    explicit Capture(double speed) : speed_(speed) {}
    void Record(const uint8_t* data, size_t bytes, const Format& format);

    const double speed_;
    std::mutex lock_;
    std::condition_variable grew_;
    std::vector<uint8_t> heard_;
    Format format_;
};

}  // namespace platform::sound
