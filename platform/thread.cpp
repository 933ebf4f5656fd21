/*
 * Every event shares one global mutex. Set wakes the event's own condition variable for Wait and
 * also the condition variable of each WaitAny in progress. WaitAny enters a local condition
 * variable in each event's waiter list, tests the events again after each wakeup, and takes itself
 * out before it returns. Whichever waiter sees an auto-reset event set clears it under the lock.
 */
#include "platform/thread.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// One lock for every event: a wait on several events must test and consume them
// atomically, and events are signalled far too rarely for this lock to matter.
std::mutex& EventLock() {
    static std::mutex lock;
    return lock;
}

std::chrono::steady_clock::time_point Deadline(uint32_t timeoutMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

void Event::Set() {
    std::lock_guard<std::mutex> guard(EventLock());
    set_ = true;
    cv_.notify_all();
    for (auto* waiter : waiters_) waiter->notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> guard(EventLock());
    set_ = false;
}

bool Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EventLock());
    auto isSet = [this] { return set_; };
    bool ok = true;
    if (timeoutMs == 0)
        ok = set_;  // only a look: no trip through the condition variable and the scheduler
    else if (timeoutMs == kInfinite)
        cv_.wait(lock, isSet);
    else
        ok = cv_.wait_until(lock, Deadline(timeoutMs), isSet);
    // A wait that times out leaves the flag alone; only a waiter that saw the event set clears an
    // auto-reset one.
    if (ok && !manual_) set_ = false;
    return ok;
}

int WaitAny(std::span<Event* const> events, uint32_t timeoutMs) {
    if (events.empty()) return kWaitTimeout;
    std::unique_lock<std::mutex> lock(EventLock());
    // The events are scanned in index order, so the lowest set index wins and only that event is
    // consumed.
    auto take = [&]() -> int {
        for (size_t i = 0; i < events.size(); ++i) {
            Event* e = events[i];
            if (e->set_) {
                if (!e->manual_) e->set_ = false;
                return static_cast<int>(i);
            }
        }
        return kWaitTimeout;
    };
    int result = take();
    if (result != kWaitTimeout || timeoutMs == 0) return result;

    std::condition_variable cv;
    std::vector<std::list<std::condition_variable*>::iterator> registrations;
    registrations.reserve(events.size());
    // The lock has been held since take() ran, so no Set can fall between that check and this
    // registration.
    for (Event* e : events) registrations.push_back(e->waiters_.insert(e->waiters_.end(), &cv));

    // The deadline is not used for kInfinite.
    const auto deadline = Deadline(timeoutMs == kInfinite ? 0 : timeoutMs);
    for (;;) {
        if (timeoutMs == kInfinite) {
            cv.wait(lock);
        } else if (cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            result = take();
            break;
        }
        // Spurious wakeups, or a Set whose event another waiter consumed first, lead back to
        // another wait.
        result = take();
        if (result != kWaitTimeout) break;
    }
    // cv lives on this stack frame, so each event must drop its pointer to it before the return.
    for (size_t i = 0; i < events.size(); ++i) events[i]->waiters_.erase(registrations[i]);
    return result;
}

int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs) {
    return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

uint64_t GetTickCount64() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t GetTickCount() {
    return static_cast<uint32_t>(GetTickCount64());
}

}  // namespace platform
