/*
 * Gives each thread one queue object that Qt's event system delivers five private event types to:
 * posted messages, sent messages, queued calls, quits and wake-ups. Every loop level (the outer
 * Run, a ModalLoop, a pumping wait) pushes a Frame onto the queue's stack and runs a QEventLoop
 * until that frame is exited. A quit goes only to the innermost frame. Wait conditions are tested
 * after each handled event and before the thread sleeps, which is also when idle handlers run.
 * Functions for the outer loop are held until only the Main frame, or none, is left.
 */
#include "platform/window/message_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <array>
#include <atomic>

#include "platform/thread.h"
#include "platform/window/window_internal.h"

namespace win {
namespace detail {
namespace {

// Keeps the thread's queue for the thread's lifetime. A queue whose thread (or the
// application) is already gone when its last user lets go is left alone: it can no longer
// be deleted safely and the process is ending anyway.
struct QueueHolder {
    // Shared so that ThreadWaker can hold a weak_ptr and find out when the queue is gone.
    std::shared_ptr<ThreadQueue> queue;
};
thread_local QueueHolder t_holder;

// Custom deleter: it deletes the queue only on its own thread while the application exists; in any
// other case the queue is left in memory.
void DeleteQueue(ThreadQueue* q) {
    if (QCoreApplication::instance() && QThread::currentThread() == q->thread()) delete q;
}

}  // namespace

// The five types are registered with Qt once, on the first call. Index 0 is a posted message, 1 a
// sent message, 2 a call, 3 a quit and 4 a plain re-test of the waits; the index is not
// range-checked.
QEvent::Type EventType(int which) {
    static const std::array<QEvent::Type, 5> types = [] {
        std::array<QEvent::Type, 5> t{};
        for (auto& type : t) type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }();
    return types[static_cast<std::size_t>(which)];
}

std::shared_ptr<ThreadQueue> ThreadQueue::Current() {
    // Made lazily on the first use from each thread, so the constructor runs on the thread that
    // owns the queue.
    if (!t_holder.queue) t_holder.queue = std::shared_ptr<ThreadQueue>(new ThreadQueue, DeleteQueue);
    return t_holder.queue;
}

ThreadQueue::ThreadQueue() {
    // A thread that Qt did not start gets its event dispatcher with its first event loop;
    // make it now so that timers and the idle hook work from the start.
    if (!QThread::currentThread()->eventDispatcher() && QCoreApplication::instance()) QEventLoop ensure;
    // Without an application there is no dispatcher, so idle handlers never run and waits are
    // tested only after events.
    if (auto* dispatcher = QThread::currentThread()->eventDispatcher()) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                         [this] { OnAboutToBlock(); });
        idle_connected = true;
    }
}

void ThreadQueue::Enqueue(QEvent* event, int priority) {
    // Only types 0 to 2 are counted; event() takes each one off the count again. Quits and type 4
    // therefore never hold off idle handlers or cause the extra wake in RunFrame.
    if (event->type() != EventType(3) && event->type() != EventType(4)) ++queued;
    QCoreApplication::postEvent(this, event, priority);
}

bool ThreadQueue::event(QEvent* e) {
    const QEvent::Type type = e->type();
    if (type == EventType(0)) {
        --queued;
        // The copy is what the filters see and may change; a changed copy is what gets dispatched.
        Msg msg = static_cast<PostedMessageEvent*>(e)->msg;
        if (!loop.PreTranslateMessage(msg))
            if (auto w = FindWindow(msg.window)) Dispatch(w, msg.message, msg.wParam, msg.lParam);
        CheckWaits();
        return true;
    }
    if (type == EventType(1)) {
        --queued;
        auto record = static_cast<SentMessageEvent*>(e)->record;
        // A record that is already done is skipped; a record whose window is gone completes with
        // 0.
        if (!record->IsDone()) {
            auto w = FindWindow(record->window);
            record->Complete(w ? Dispatch(w, record->msg, record->wParam, record->lParam) : 0);
        }
        CheckWaits();
        return true;
    }
    if (type == EventType(2)) {
        --queued;
        // Moved out so the call runs once and the event keeps no copy of it.
        auto call = std::move(static_cast<CallEvent*>(e)->call);
        if (call) call();
        CheckWaits();
        return true;
    }
    if (type == EventType(3)) {
        const int code = static_cast<QuitEvent*>(e)->code;
        // With no loop running, the code is stored and the next MessageLoop::Run returns it at
        // once.
        if (frames.empty()) {
            pending_quit = code;
            return true;
        }
        Frame* top = frames.back();
        top->quit = true;
        top->quit_code = code;
        // A Wait frame keeps running until its condition holds; PumpUntil posts the quit again
        // afterwards.
        if (top->kind != Frame::Kind::Wait) top->loop->exit(0);
        return true;
    }
    if (type == EventType(4)) {
        CheckWaits();
        return true;
    }
    return QObject::event(e);
}

void ThreadQueue::timerEvent(QTimerEvent* e) {
    auto it = timers.find(e->timerId());
    // Ids not in the map are ignored, and a timer whose window is gone dispatches nothing.
    if (it == timers.end()) return;
    const auto [window, id] = it->second;
    if (auto w = FindWindow(window)) Dispatch(w, WM_TIMER, id, 0);
}

void ThreadQueue::RunFrame(Frame& frame) {
    QEventLoop event_loop;
    frame.loop = &event_loop;
    frames.push_back(&frame);
    // A loop nested in the handling of a posted message would otherwise leave the messages
    // posted before it waiting until something new is posted: Qt's event dispatcher only
    // looks at the posted events again once their count has changed.
    if (queued.load() > 0) Enqueue(new WakeEvent, Qt::HighEventPriority);
    event_loop.exec(QEventLoop::AllEvents);
    frames.erase(std::find(frames.begin(), frames.end(), &frame));
    frame.loop = nullptr;
    // Leaving a nested level may reach the outer level, so held outer calls are posted now.
    ReleaseOuterCalls();
}

bool ThreadQueue::AtOuterLevel() const {
    return frames.empty() || (frames.size() == 1 && frames.front()->kind == Frame::Kind::Main);
}

void ThreadQueue::ReleaseOuterCalls() {
    if (outer_calls.empty() || !AtOuterLevel()) return;
    std::vector<std::function<void()>> calls;
    // Swapped out first, so calls added while these are posted land in a fresh list; they are
    // posted in the order they were added.
    calls.swap(outer_calls);
    for (auto& call : calls) Enqueue(new CallEvent(std::move(call)));
}

void ThreadQueue::CheckWaits() {
    // Copied because a condition may start or end loops; frames that left the live stack meanwhile
    // are skipped.
    const auto snapshot = frames;
    for (Frame* f : snapshot) {
        // A frame already marked done is not tested again while its exec is still returning.
        if (f->kind != Frame::Kind::Wait || f->done || !f->ready) continue;
        if (std::find(frames.begin(), frames.end(), f) == frames.end()) continue;
        if ((*f->ready)()) {
            f->done = true;
            f->loop->exit(0);
        }
    }
}

void ThreadQueue::OnAboutToBlock() {
    CheckWaits();
    // in_idle keeps an idle handler that pumps a nested loop from running the handlers again
    // inside it; while counted events are waiting, the idle pass is skipped.
    if (in_idle || queued.load() > 0) return;
    in_idle = true;
    const auto snapshot = idle_handlers;
    // Newest first, skipping handlers that an earlier handler removed.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
        if (std::find(idle_handlers.begin(), idle_handlers.end(), *it) != idle_handlers.end())
            (*it)->OnIdle();
    in_idle = false;
    CheckWaits();  // an idle handler may have made a wait's condition true
}

}  // namespace detail

namespace {

template <typename T>
bool AddOnce(std::vector<T*>& list, T* item) {
    if (!item || std::find(list.begin(), list.end(), item) != list.end()) return false;
    list.push_back(item);
    return true;
}

template <typename T>
bool RemoveItem(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

}  // namespace

MessageLoop& MessageLoop::Current() {
    return detail::ThreadQueue::Current()->loop;
}

bool MessageLoop::AddMessageFilter(MessageFilter* filter) {
    return AddOnce(queue_->filters, filter);
}
bool MessageLoop::RemoveMessageFilter(MessageFilter* filter) {
    return RemoveItem(queue_->filters, filter);
}
bool MessageLoop::AddIdleHandler(IdleHandler* handler) {
    return AddOnce(queue_->idle_handlers, handler);
}
bool MessageLoop::RemoveIdleHandler(IdleHandler* handler) {
    return RemoveItem(queue_->idle_handlers, handler);
}

bool MessageLoop::PreTranslateMessage(Msg& msg) {
    const auto snapshot = queue_->filters;
    // Newest first; the first filter that returns true ends the search, and filters removed
    // meanwhile are skipped.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        auto& live = queue_->filters;
        if (std::find(live.begin(), live.end(), *it) == live.end()) continue;
        if ((*it)->PreTranslateMessage(msg)) return true;
    }
    return false;
}

int MessageLoop::Run() {
    // A quit that arrived while no loop was running.
    if (queue_->pending_quit) {
        const int code = *queue_->pending_quit;
        queue_->pending_quit.reset();
        return code;
    }
    detail::Frame frame;
    frame.kind = detail::Frame::Kind::Main;
    // Cleared at both ends, so EndModalLoops lasts for exactly one outer run.
    queue_->modal_loops_ended = false;
    queue_->RunFrame(frame);
    queue_->modal_loops_ended = false;
    return frame.quit_code;
}

void PostQuitMessage(int code) {
    detail::ThreadQueue::Current()->Enqueue(new detail::QuitEvent(code), Qt::LowEventPriority);
}

ModalLoop::End ModalLoop::Run() {
    if (exit_requested_) {
        exit_requested_ = false;
        return End::Exited;
    }
    auto queue = detail::ThreadQueue::Current();
    // After EndModalLoops, every later modal loop returns at once without running.
    if (queue->modal_loops_ended) return End::Ended;
    detail::Frame frame;
    frame.kind = detail::Frame::Kind::Modal;
    frame_ = &frame;
    running_ = true;
    queue->RunFrame(frame);
    running_ = false;
    frame_ = nullptr;
    exit_requested_ = false;
    // Example: a quit with code 3 ends this loop, is posted again with code 3 and then ends the
    // loop below.
    if (frame.quit) {
        PostQuitMessage(frame.quit_code);
        return End::Quit;
    }
    return frame.ended ? End::Ended : End::Exited;
}

void EndModalLoops() {
    auto queue = detail::ThreadQueue::Current();
    queue->modal_loops_ended = true;
    for (detail::Frame* frame : queue->frames) {
        // Only running modal frames are ended; Wait frames and the Main frame go on.
        if (frame->kind != detail::Frame::Kind::Modal || !frame->loop) continue;
        frame->ended = true;
        frame->loop->exit(0);
    }
}

bool ModalLoopsEnded() {
    return detail::ThreadQueue::Current()->modal_loops_ended;
}

void PostToOuterLoop(std::function<void()> call) {
    auto queue = detail::ThreadQueue::Current();
    queue->outer_calls.push_back(std::move(call));
    // Posted at once when already at the outer level; otherwise held until RunFrame finds the
    // stack back at that level.
    queue->ReleaseOuterCalls();
}

bool HandlingOnly(HWND window) {
    auto queue = detail::ThreadQueue::Current();
    return queue->AtOuterLevel() && std::all_of(queue->handling.begin(), queue->handling.end(),
                                                [window](HWND handled) { return handled == window; });
}

void ModalLoop::Exit() {
    auto* frame = static_cast<detail::Frame*>(frame_);
    // Without a running loop, the request is stored and the next Run returns Exited at once.
    if (frame && frame->loop)
        frame->loop->exit(0);
    else
        exit_requested_ = true;
}

void ThreadWaker::Wake() const {
    // A queue that is gone makes the wake do nothing.
    if (auto queue = queue_.lock()) queue->Enqueue(new detail::WakeEvent, Qt::HighEventPriority);
}

ThreadWaker CurrentThreadWaker() {
    ThreadWaker waker;
    waker.queue_ = detail::ThreadQueue::Current();
    return waker;
}

bool PumpUntil(const std::function<bool()>& ready, std::optional<std::chrono::milliseconds> timeout) {
    // Fast path: no nested loop when the condition already holds.
    if (ready()) return true;
    auto queue = detail::ThreadQueue::Current();
    detail::Frame frame;
    frame.kind = detail::Frame::Kind::Wait;
    frame.ready = &ready;
    QTimer timer;
    if (timeout) {
        timer.setSingleShot(true);
        // The timeout exits the loop without setting done; the final ready() call then decides the
        // answer.
        QObject::connect(&timer, &QTimer::timeout, &timer, [&frame] {
            if (frame.loop) frame.loop->exit(0);
        });
        timer.start(*timeout);
    }
    queue->RunFrame(frame);
    timer.stop();
    if (frame.quit) PostQuitMessage(frame.quit_code);
    // A condition that became true as the timer fired still gives true.
    return frame.done || ready();
}

bool WaitWithMessagePump(std::function<bool()> blocking_wait) {
    // The helper thread captures these locals by reference; the join before returning keeps them
    // alive while it runs.
    std::atomic<bool> finished{false};
    bool result = false;
    const ThreadWaker waker = CurrentThreadWaker();
    std::thread helper = platform::StartThread([&] {
        result = blocking_wait();
        // The atomic store comes after result is written, so the pumping thread reads result only
        // once it is set.
        finished.store(true);
        waker.Wake();
    });
    PumpUntil([&] { return finished.load(); });
    helper.join();
    return result;
}

void PostCall(std::function<void()> call) {
    detail::ThreadQueue::Current()->Enqueue(new detail::CallEvent(std::move(call)));
}

namespace {
std::atomic<UiThreadViolation> g_uiThreadCheck{nullptr};
}

void CheckUiThread(UiThreadViolation handler) {
    g_uiThreadCheck.store(handler);
}

void ExpectUiThread(const CodePlace& where) {
    // The relaxed load is the whole cost while the check is off.
    const UiThreadViolation handler = g_uiThreadCheck.load(std::memory_order_relaxed);
    if (!handler) return;
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, nothing is reported.
    if (app && QThread::currentThread() != app->thread()) handler(where);
}

}  // namespace win
