// Waitable events with the semantics the program's threads were designed around:
// manual- or auto-reset, timed waits, and a wait for the first of several events.
// Built on std::mutex and std::condition_variable; nothing here polls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <list>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/crash.h"

namespace platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // a timeout that never expires
constexpr int kWaitTimeout = -1;             // WaitAny's result when no event was set in time

// A manual-reset event stays set until Reset; an auto-reset event lets exactly one
// waiter through per Set and clears itself as that waiter returns.
class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false);
    ~Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was set within timeoutMs milliseconds (kInfinite: no limit;
    // 0: only look).
    bool Wait(uint32_t timeoutMs = kInfinite);
    bool IsManualReset() const { return manual_; }

private:
    friend int WaitAny(std::span<Event* const> events, uint32_t timeoutMs);

    const bool manual_;
    bool set_;                                     // guarded by the shared event lock
    std::list<std::condition_variable*> waiters_;  // waiters of WaitAny, guarded likewise
    std::condition_variable cv_;                   // waiters of Wait
};

// Waits until one of the events is set and returns its index (the lowest index
// when several are set; an auto-reset event is consumed), or kWaitTimeout.
int WaitAny(std::span<Event* const> events, uint32_t timeoutMs = kInfinite);
int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs = kInfinite);

// Starts a thread of the program. It runs `f` with an alternate signal stack of its own in
// place, so that a stack overflow on it still reaches the crash handler and leaves a report
// (a thread without one dies silently). Every thread the program starts goes through here.
// Throws std::system_error as std::thread does.
template <class F>
std::thread StartThread(F&& f) {
    return std::thread([f = std::decay_t<F>(std::forward<F>(f))]() mutable {
        crash::PrepareThreadStack();
        f();
    });
}

// Milliseconds of a monotonic clock: the 32-bit form wraps after about 49 days.
uint32_t GetTickCount();
uint64_t GetTickCount64();

}  // namespace platform
