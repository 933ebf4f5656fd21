/*
 * Keeps the registry of windows, a mutex-guarded map from handle to shared WindowData, and
 * implements creation, destruction, lookup, handler chains, Post, Send and timers on it. Each
 * window belongs to the ThreadQueue of the thread that made it: Post and a Send from another
 * thread put events on that queue, while a Send from the same thread calls Dispatch directly.
 * Dispatch runs a copy of the chain front to back, then the default_proc hook or DefWindowProc.
 * Fields are read and written under the registry lock, but handlers run without it, so a handler
 * may call back into these functions.
 */
#include "platform/window/window.h"

#include <QCoreApplication>
#include <algorithm>
#include <unordered_map>

#include "platform/window/window_internal.h"

namespace win {
namespace detail {
namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<WindowData>> windows;
    // Handles start at 0x10000 and advance by 0x10 per window (0x10000, 0x10010, 0x10020) and are
    // never reused, so a stale handle never names a later window and sorting keys sorts by
    // creation. Handler ids start at 1 because 0 means failure.
    std::uintptr_t next_handle = 0x10000;
    HandlerId next_handler = 1;
};

// Never destroyed: windows may be looked up from threads that outlive static destruction.
Registry& Reg() {
    static Registry* registry = new Registry;
    return *registry;
}

std::uintptr_t Key(HWND w) {
    return reinterpret_cast<std::uintptr_t>(w);
}

// The list is built under the lock and walked by callers without it, so DestroyWindow can remove
// children while they walk it.
std::vector<HWND> ChildrenOf(HWND parent) {
    std::vector<std::pair<std::uintptr_t, HWND>> found;
    std::lock_guard<std::mutex> g(Reg().lock);
    for (auto& [key, data] : Reg().windows)
        if (data->parent == parent) found.emplace_back(key, data->handle);
    std::sort(found.begin(), found.end());  // creation order
    std::vector<HWND> result;
    for (auto& f : found) result.push_back(f.second);
    return result;
}

// The queue's timer map and handling list are touched only from this thread.
bool OnOwnThread(const WindowData& w) {
    return w.queue->thread_id == std::this_thread::get_id();
}

}  // namespace

std::shared_ptr<WindowData> FindWindow(HWND window) {
    if (!window) return nullptr;
    std::lock_guard<std::mutex> g(Reg().lock);
    auto it = Reg().windows.find(Key(window));
    return it == Reg().windows.end() ? nullptr : it->second;
}

LRESULT Dispatch(const std::shared_ptr<WindowData>& w, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The chain and default_proc are copied under the lock and run without it: a handler pushed
    // during dispatch takes effect from the next message, and a removed one is skipped through its
    // flag.
    std::vector<std::shared_ptr<HandlerEntry>> chain;
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> default_proc;
    {
        std::lock_guard<std::mutex> g(Reg().lock);
        chain = w->chain;
        default_proc = w->hooks.default_proc;
    }
    // Always on the window's own thread: its queue's list is that thread's.
    std::vector<HWND>& handling = w->queue->handling;
    // The Handled guard pops the entry on every return path, including the early ones below.
    handling.push_back(w->handle);
    struct Handled {
        std::vector<HWND>& handling;
        ~Handled() { handling.pop_back(); }
    } handled{handling};
    // Once the window is gone nothing more of it runs, except its own destroy messages.
    const bool destroy_message = msg == WM_DESTROY || msg == WM_NCDESTROY;
    for (auto& entry : chain) {
        // Checked before each handler: once a handler destroys the window, the handlers after it
        // do not see the message and the answer is 0.
        if (w->destroyed && !destroy_message) return 0;
        {
            std::lock_guard<std::mutex> g(Reg().lock);
            if (entry->removed) continue;
        }
        LRESULT result = 0;
        // The first handler that returns true ends the walk with its result; each handler starts
        // from result 0.
        if (entry->fn && entry->fn(w->handle, msg, wParam, lParam, result)) return result;
    }
    if (w->destroyed && !destroy_message) return 0;
    return default_proc ? default_proc(w->handle, msg, wParam, lParam)
                        : DefWindowProc(w->handle, msg, wParam, lParam);
}

}  // namespace detail

using detail::FindWindow;
using detail::Reg;
using detail::WindowData;

namespace {

HWND AddWindow(std::shared_ptr<WindowData> data) {
    std::lock_guard<std::mutex> g(Reg().lock);
    data->handle = reinterpret_cast<HWND>(Reg().next_handle);
    Reg().next_handle += 0x10;
    Reg().windows.emplace(reinterpret_cast<std::uintptr_t>(data->handle), data);
    return data->handle;
}

}  // namespace

HWND CreateMessageWindow(MessageHandler handler, int id, HWND parent) {
    auto data = std::make_shared<WindowData>();
    data->queue = detail::ThreadQueue::Current();
    data->id = id;
    data->parent = parent;
    if (handler) {
        auto entry = std::make_shared<detail::HandlerEntry>();
        entry->fn = std::move(handler);
        {
            std::lock_guard<std::mutex> g(Reg().lock);
            entry->id = Reg().next_handler++;
        }
        data->chain.push_back(std::move(entry));
    }
    HWND window = AddWindow(data);
    // WM_CREATE runs through the chain right away on this thread; an answer of -1 destroys the
    // window and returns nullptr, and any other answer keeps it.
    if (Send(window, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

// Unlike CreateMessageWindow, this sends no WM_CREATE and takes no handler.
HWND RegisterWindow(QObject* object, int id, HWND parent, WindowHooks hooks) {
    auto data = std::make_shared<WindowData>();
    data->queue = detail::ThreadQueue::Current();
    data->id = id;
    data->parent = parent;
    data->object = object;
    data->hooks = std::move(hooks);
    return AddWindow(data);
}

QObject* WindowObject(HWND window) {
    auto w = FindWindow(window);
    return w ? w->object.data() : nullptr;
}

bool DestroyWindow(HWND window) {
    auto w = FindWindow(window);
    // Setting `destroying` first makes a repeated call from a WM_DESTROY handler return false.
    if (!w || w->destroying || !detail::OnOwnThread(*w)) return false;
    w->destroying = true;
    detail::Dispatch(w, WM_DESTROY, 0, 0);
    // Children are destroyed between the parent's two messages; for a parent P with child C: P
    // WM_DESTROY, C WM_DESTROY, C WM_NCDESTROY, P WM_NCDESTROY.
    for (HWND child : detail::ChildrenOf(window)) DestroyWindow(child);
    detail::Dispatch(w, WM_NCDESTROY, 0, 0);

    // Both maps are cleared so the queue no longer routes any Qt timer id to this handle.
    for (auto& [id, qt_id] : w->timers) {
        w->queue->killTimer(qt_id);
        w->queue->timers.erase(qt_id);
    }
    w->timers.clear();

    // Senders waiting on this window are collected under the registry lock but released after it,
    // because Complete takes the record's own lock; they return 0.
    std::vector<std::shared_ptr<detail::SendRecord>> abandoned;
    {
        std::lock_guard<std::mutex> g(Reg().lock);
        w->destroyed = true;
        Reg().windows.erase(reinterpret_cast<std::uintptr_t>(window));
        for (auto& entry : w->chain) entry->removed = true;
        // Handlers that are running keep their own entry alive through the dispatch snapshot.
        w->chain.clear();
        for (auto& weak : w->sends)
            if (auto record = weak.lock()) abandoned.push_back(std::move(record));
        w->sends.clear();
    }
    for (auto& record : abandoned) record->Complete(0);
    // Runs last, when IsWindow is already false for the handle.
    if (w->hooks.destroyed) w->hooks.destroyed(window);
    return true;
}

bool IsWindow(HWND window) {
    return FindWindow(window) != nullptr;
}

int GetDlgCtrlID(HWND window) {
    auto w = FindWindow(window);
    if (!w) return 0;
    std::lock_guard<std::mutex> g(Reg().lock);
    return w->id;
}

bool SetDlgCtrlID(HWND window, int id) {
    auto w = FindWindow(window);
    if (!w) return false;
    std::lock_guard<std::mutex> g(Reg().lock);
    w->id = id;
    return true;
}

HWND GetParent(HWND window) {
    auto w = FindWindow(window);
    if (!w) return nullptr;
    std::lock_guard<std::mutex> g(Reg().lock);
    return w->parent;
}

HWND GetDlgItem(HWND parent, int id) {
    auto p = FindWindow(parent);
    if (!p) return nullptr;
    // Registered children are searched first, in creation order; the child_finder hook is asked
    // only when none of them has the id.
    for (HWND child : detail::ChildrenOf(parent))
        if (GetDlgCtrlID(child) == id) return child;
    return p->hooks.child_finder ? p->hooks.child_finder(id) : nullptr;
}

bool IsChild(HWND parent, HWND window) {
    if (!parent) return false;
    // The depth bound of 1000 limits the climb. A top-level window stops it, including `window`
    // itself, so a dialog is no child of its owner.
    for (int depth = 0; window && depth < 1000; ++depth) {
        auto w = FindWindow(window);
        if (!w) return false;
        std::function<bool()> top_level;
        {
            std::lock_guard<std::mutex> g(Reg().lock);
            top_level = w->hooks.top_level;
            window = w->parent;
        }
        if (top_level && top_level()) return false;
        if (window == parent) return true;
    }
    return false;
}

bool IsOwnThread(HWND window) {
    auto w = FindWindow(window);
    return w && detail::OnOwnThread(*w);
}

bool Post(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = FindWindow(window);
    if (!w) return false;
    w->queue->Enqueue(new detail::PostedMessageEvent(Msg{window, msg, wParam, lParam}));
    return true;
}

LRESULT Send(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = FindWindow(window);
    if (!w) return 0;
    // On the owning thread the handlers run directly, so a handler can Send to its own window
    // without waiting on itself.
    if (detail::OnOwnThread(*w)) return detail::Dispatch(w, msg, wParam, lParam);

    auto record = std::make_shared<detail::SendRecord>();
    record->window = window;
    record->msg = msg;
    record->wParam = wParam;
    record->lParam = lParam;
    {
        std::lock_guard<std::mutex> g(Reg().lock);
        // Checked under the lock DestroyWindow holds while setting `destroyed` and collecting
        // `sends`, so a record is either released by DestroyWindow or never registered. Expired
        // entries are pruned here so the list does not grow.
        if (w->destroyed) return 0;
        std::erase_if(w->sends, [](const std::weak_ptr<detail::SendRecord>& s) { return s.expired(); });
        w->sends.push_back(record);
    }
    // Sent messages overtake posted ones, as on the system this layer stands in for.
    w->queue->Enqueue(new detail::SentMessageEvent(record), Qt::HighEventPriority);
    // Released when the owning thread completes the record, when DestroyWindow abandons it, or
    // when the event is dropped undelivered.
    std::unique_lock<std::mutex> lock(record->lock);
    record->cv.wait(lock, [&] { return record->done; });
    return record->result;
}

HandlerId PushHandler(HWND window, MessageHandler handler) {
    auto w = FindWindow(window);
    if (!w || !handler) return 0;
    auto entry = std::make_shared<detail::HandlerEntry>();
    entry->fn = std::move(handler);
    std::lock_guard<std::mutex> g(Reg().lock);
    if (w->destroyed) return 0;
    entry->id = Reg().next_handler++;
    // Inserted at the front, so the handler pushed last runs first.
    w->chain.insert(w->chain.begin(), entry);
    return entry->id;
}

bool RemoveHandler(HWND window, HandlerId id) {
    auto w = FindWindow(window);
    if (!w) return false;
    std::lock_guard<std::mutex> g(Reg().lock);
    for (auto it = w->chain.begin(); it != w->chain.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->removed = true;
            w->chain.erase(it);
            return true;
        }
    }
    return false;
}

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, unsigned ms) {
    auto w = FindWindow(window);
    // Id 0 is refused because 0 is the failure answer. Killing first restarts an existing id with
    // the new period.
    if (!w || id == 0 || w->destroying || !detail::OnOwnThread(*w)) return 0;
    KillTimer(window, id);
    const int qt_id = w->queue->startTimer(std::chrono::milliseconds(ms));
    if (qt_id == 0) return 0;
    w->timers[id] = qt_id;
    // The window's map (its id to Qt id) serves KillTimer; the queue's map (Qt id to window and
    // id) routes timer events.
    w->queue->timers[qt_id] = {window, id};
    return id;
}

bool KillTimer(HWND window, std::uintptr_t id) {
    auto w = FindWindow(window);
    if (!w || !detail::OnOwnThread(*w)) return false;
    auto it = w->timers.find(id);
    if (it == w->timers.end()) return false;
    w->queue->killTimer(it->second);
    w->queue->timers.erase(it->second);
    w->timers.erase(it);
    return true;
}

// Only WM_CLOSE is acted on; every message answers 0.
LRESULT DefWindowProc(HWND window, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE) DestroyWindow(window);
    return 0;
}

}  // namespace win
