// Internals shared by the message core's sources: the per-thread queue object that
// receives the core's events, and the registry of windows.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/window/message_loop.h"
#include "platform/window/window.h"

namespace win::detail {

// One nested level of a thread's loop.
struct Frame {
    enum class Kind { Main, Modal, Wait };
    Kind kind = Kind::Main;
    QEventLoop* loop = nullptr;
    bool quit = false;  // a quit message reached this level
    int quit_code = 0;
    bool ended = false;  // Modal: ended by EndModalLoops
    bool done = false;   // Wait: ready() held
    const std::function<bool()>* ready = nullptr;
};

// The receiver of the core's events on one thread; lives as long as the thread.
class ThreadQueue : public QObject {
public:
    static std::shared_ptr<ThreadQueue> Current();
    ThreadQueue();

    void Enqueue(QEvent* event, int priority = Qt::NormalEventPriority);
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

    // Runs a frame of the loop; returns when it ended.
    void RunFrame(Frame& frame);
    void CheckWaits();
    void OnAboutToBlock();

    MessageLoop loop{this};
    std::thread::id thread_id = std::this_thread::get_id();
    std::vector<MessageFilter*> filters;
    std::vector<IdleHandler*> idle_handlers;
    std::vector<Frame*> frames;
    std::optional<int> pending_quit;
    std::atomic<int> queued{0};                             // posted messages and calls not yet delivered
    std::map<int, std::pair<HWND, std::uintptr_t>> timers;  // Qt timer id -> (window, id)
    bool idle_connected = false;
    bool in_idle = false;
    bool modal_loops_ended = false;  // EndModalLoops: no modal loop runs until the outer loop ends
    std::vector<std::function<void()>> outer_calls;  // PostToOuterLoop, waiting for the nested loops to end
    std::vector<HWND> handling;  // the windows whose handlers run, outermost first
    // True when no nested loop runs (the outer loop, or no loop at all).
    bool AtOuterLevel() const;
    // Queues the calls that waited for the nested loops, once none runs.
    void ReleaseOuterCalls();
};

struct HandlerEntry {
    HandlerId id = 0;
    MessageHandler fn;
    bool removed = false;
};

struct SendRecord {
    HWND window = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    LRESULT result = 0;
    void Complete(LRESULT r) {
        std::lock_guard<std::mutex> g(lock);
        if (done) return;
        done = true;
        result = r;
        cv.notify_all();
    }
    bool IsDone() {
        std::lock_guard<std::mutex> g(lock);
        return done;
    }
};

struct WindowData {
    HWND handle = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    int id = 0;
    HWND parent = nullptr;
    std::vector<std::shared_ptr<HandlerEntry>> chain;  // front runs first
    std::map<std::uintptr_t, int> timers;              // window timer id -> Qt timer id
    std::vector<std::weak_ptr<SendRecord>> sends;      // waiting senders of other threads
    bool destroying = false;
    bool destroyed = false;
    QPointer<QObject> object;
    WindowHooks hooks;
};

// The core's events on a thread queue.
QEvent::Type EventType(int which);  // 0 posted message, 1 sent message, 2 call, 3 quit, 4 wake

struct PostedMessageEvent : QEvent {
    explicit PostedMessageEvent(const Msg& m) : QEvent(EventType(0)), msg(m) {}
    Msg msg;
};
struct SentMessageEvent : QEvent {
    explicit SentMessageEvent(std::shared_ptr<SendRecord> r) : QEvent(EventType(1)), record(std::move(r)) {}
    ~SentMessageEvent() override { record->Complete(0); }  // dropped undelivered: release the sender
    std::shared_ptr<SendRecord> record;
};
struct CallEvent : QEvent {
    explicit CallEvent(std::function<void()> f) : QEvent(EventType(2)), call(std::move(f)) {}
    std::function<void()> call;
};
struct QuitEvent : QEvent {
    explicit QuitEvent(int c) : QEvent(EventType(3)), code(c) {}
    int code;
};
struct WakeEvent : QEvent {
    WakeEvent() : QEvent(EventType(4)) {}
};

std::shared_ptr<WindowData> FindWindow(HWND window);
LRESULT Dispatch(const std::shared_ptr<WindowData>& w, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace win::detail
