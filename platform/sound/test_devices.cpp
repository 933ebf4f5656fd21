#include "platform/sound/test_devices.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/thread.h"

namespace platform::sound {

class ManualClock::Device : public Backend {
public:
    explicit Device(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
    ~Device() override {
        std::lock_guard<std::mutex> guard(clock_->lock_);
        if (clock_->current_ == this) clock_->current_ = nullptr;
    }

    bool Open(const Format& format, Renderer* renderer) override {
        if (!renderer || !IsSupported(format)) return false;
        std::lock_guard<std::mutex> guard(clock_->lock_);
        format_ = format;
        renderer_ = renderer;
        clock_->current_ = this;
        return true;
    }
    bool Start() override {
        std::lock_guard<std::mutex> guard(clock_->lock_);
        running_ = true;
        return true;
    }
    void Pause() override {
        std::lock_guard<std::mutex> guard(clock_->lock_);
        running_ = false;
    }
    void OnWritten(uint32_t) override {
        {
            std::lock_guard<std::mutex> guard(clock_->lock_);
            if (clock_->current_ != this) return;
            ++clock_->writes_;
        }
        clock_->written_.Set();
    }

    Format format_;
    Renderer* renderer_ = nullptr;
    bool running_ = false;  // guarded by the clock's lock

private:
    std::shared_ptr<ManualClock> clock_;
};

std::shared_ptr<ManualClock> ManualClock::Create() {
    return std::shared_ptr<ManualClock>(new ManualClock());
}

BackendFactory ManualClock::Factory() {
    std::weak_ptr<ManualClock> weak = weak_from_this();
    return [weak]() -> std::unique_ptr<Backend> {
        auto clock = weak.lock();
        if (!clock) return nullptr;
        return std::make_unique<Device>(clock);
    };
}

std::vector<uint8_t> ManualClock::Advance(uint32_t frames) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!current_ || !current_->running_) return {};
    std::vector<uint8_t> heard(size_t{frames} * current_->format_.BlockAlign());
    current_->renderer_->Render(heard.data(), heard.size());
    return heard;
}

bool ManualClock::IsRunning() {
    std::lock_guard<std::mutex> guard(lock_);
    return current_ && current_->running_;
}

bool ManualClock::HasDevice() {
    std::lock_guard<std::mutex> guard(lock_);
    return current_ != nullptr;
}

Format ManualClock::GetFormat() {
    std::lock_guard<std::mutex> guard(lock_);
    return current_ ? current_->format_ : Format{};
}

uint64_t ManualClock::WriteCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
}

class Capture::Device : public Backend {
public:
    explicit Device(std::shared_ptr<Capture> capture) : capture_(std::move(capture)) {}
    ~Device() override { Pause(); }

    bool Open(const Format& format, Renderer* renderer) override {
        if (!renderer || !IsSupported(format)) return false;
        format_ = format;
        renderer_ = renderer;
        return true;
    }

    bool Start() override {
        if (!renderer_) return false;
        if (thread_.joinable()) return true;
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = false;
        }
        thread_ = StartThread([this] { Run(); });
        return true;
    }

    void Pause() override {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void Run() {
        using Clock = std::chrono::steady_clock;
        const uint32_t frames = std::max<uint32_t>(1, format_.sampleRate / 100);
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(frames / (format_.sampleRate * capture_->speed_)));
        std::vector<uint8_t> chunk(size_t{frames} * format_.BlockAlign());
        auto next = Clock::now();
        std::unique_lock<std::mutex> lock(lock_);
        while (!stop_) {
            // A device plays at its own pace: the clock, not the writer, decides.
            if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
            lock.unlock();
            renderer_->Render(chunk.data(), chunk.size());
            capture_->Record(chunk.data(), chunk.size(), format_);
            next += period;
            lock.lock();
        }
    }

    std::shared_ptr<Capture> capture_;
    Format format_;
    Renderer* renderer_ = nullptr;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
};

std::shared_ptr<Capture> Capture::Create(double speed) {
    return std::shared_ptr<Capture>(new Capture(speed > 0 ? speed : 1.0));
}

BackendFactory Capture::Factory() {
    std::weak_ptr<Capture> weak = weak_from_this();
    return [weak]() -> std::unique_ptr<Backend> {
        auto capture = weak.lock();
        if (!capture) return nullptr;
        return std::make_unique<Device>(capture);
    };
}

void Capture::Record(const uint8_t* data, size_t bytes, const Format& format) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        format_ = format;
        heard_.insert(heard_.end(), data, data + bytes);
    }
    grew_.notify_all();
}

std::vector<uint8_t> Capture::Heard() {
    std::lock_guard<std::mutex> guard(lock_);
    return heard_;
}

Format Capture::GetFormat() {
    std::lock_guard<std::mutex> guard(lock_);
    return format_;
}

bool Capture::WaitHeard(size_t bytes, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return grew_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return heard_.size() >= bytes; });
}

}  // namespace platform::sound
