/*
 * Runs function objects on the thread that owns a hidden message window. Post keeps each call in a
 * list under a rising id and posts that id as lParam with wParam 0. Send passes the address of the
 * caller's function object with wParam 1. The window's handler tells the two apart; for a posted
 * call it finds the entry by id and erases it under the lock, then runs it outside the lock.
 */
#include "core/event_proxy.h"

#include <cstdint>
#include <list>
#include <mutex>

#include "platform/window/window.h"

namespace {

// One posted call; id is the number carried by the message that will run it, so the handler finds
// its own entry even after another entry was popped.
struct QueuedCall {
    std::function<void()> call;
    std::string name;
    uint64_t id = 0;
};

}  // namespace

class KoEventProxy::impl {
public:
    impl() {
        window_ = win::CreateMessageWindow(
            [this](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT& result) {
                // Only this message is claimed; every other message gets false back, and wParam
                // picks which of the two forms the call came in.
                if (msg != KOWM_EVENT_PROXY) return false;
                result = 0;
                if (wParam != 0)
                    RunSent(lParam);
                else
                    RunPosted(static_cast<uint64_t>(lParam));
                return true;
            });
    }

    // The window is destroyed before the list is emptied; calls still queued are dropped without
    // running.
    ~impl() {
        if (window_) win::DestroyWindow(window_);
        std::lock_guard<std::recursive_mutex> lock(lock_);
        queue_.clear();
    }

    void Post(const std::function<void()>& call, const std::string& name) {
        if (!window_) return;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        // Ids start at 1 and grow with each post.
        const uint64_t id = ++lastId_;
        queue_.push_back(QueuedCall{call, name, id});
        // Posting under the lock keeps the messages in the queue's order. A window that
        // has gone takes no message: the call is dropped.
        if (!win::Post(window_, KOWM_EVENT_PROXY, 0, static_cast<win::LPARAM>(id))) queue_.pop_back();
    }

    void Send(const std::function<void()>& call) {
        if (!window_) return;
        // Passing the address works because Send returns only after the handler has run the call,
        // so call outlives its use.
        win::Send(window_, KOWM_EVENT_PROXY, 1, reinterpret_cast<win::LPARAM>(&call));
    }

    win::HWND Window() const { return window_; }

private:
    void RunSent(win::LPARAM lParam) {
        auto* call = reinterpret_cast<const std::function<void()>*>(lParam);
        // An empty function object is skipped, not called.
        if (call && *call) (*call)();
    }

    void RunPosted(uint64_t id) {
        std::function<void()> call;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            // Messages arrive in posting order, so the call is normally the oldest one.
            auto it = queue_.begin();
            while (it != queue_.end() && it->id != id) ++it;
            // An id whose entry is no longer queued runs nothing.
            if (it == queue_.end()) return;
            call = std::move(it->call);
            queue_.erase(it);
        }
        // Outside the lock: the call may post further calls.
        if (call) call();
    }

    std::list<QueuedCall> queue_;
    std::recursive_mutex lock_;
    uint64_t lastId_ = 0;
    win::HWND window_ = nullptr;
};

// The manager argument is not used.
KoEventProxy::KoEventProxy(IKoQueryInterface&) : impl_(std::make_unique<impl>()) {}

KoEventProxy::~KoEventProxy() = default;

void KoEventProxy::Post(const std::function<void()>& call, const std::string& name) {
    impl_->Post(call, name);
}

void KoEventProxy::Send(const std::function<void()>& call) {
    impl_->Send(call);
}

win::HWND KoEventProxy::Window() const {
    return impl_->Window();
}
