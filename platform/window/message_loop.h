// The message loop of a thread. Each thread that owns windows has exactly one; it runs as
// the thread's outer loop (Run) and as nested loops: a modal window or popup (ModalLoop)
// and a message-pumping wait (PumpUntil, WaitWithMessagePump). Every level keeps posted
// and sent messages, timers and idle handlers running. Built on Qt's event loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/window/messages.h"

namespace win {

namespace detail {
class ThreadQueue;
}

// Sees every message posted to a window of the thread (and the key messages the widget
// layer translates) before it is dispatched; true eats the message.
class MessageFilter {
public:
    virtual bool PreTranslateMessage(Msg& msg) = 0;

protected:
    ~MessageFilter() = default;
};

// Runs each time the thread's message queue has emptied, before the thread sleeps.
class IdleHandler {
public:
    virtual bool OnIdle() = 0;  // the answer is not used

protected:
    ~IdleHandler() = default;
};

class MessageLoop {
public:
    // The calling thread's loop, made on first use.
    static MessageLoop& Current();

    // Filters and idle handlers are called newest first; adding one twice keeps one entry.
    // They may be added and removed from inside a filter or idle handler.
    bool AddMessageFilter(MessageFilter* filter);
    bool RemoveMessageFilter(MessageFilter* filter);
    bool AddIdleHandler(IdleHandler* handler);
    bool RemoveIdleHandler(IdleHandler* handler);

    // Offers a message to the filters; true when one ate it.
    bool PreTranslateMessage(Msg& msg);

    // Runs until a quit message reaches this level; returns the quit code. A quit posted
    // before Run starts ends it at once.
    int Run();

    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

private:
    friend class detail::ThreadQueue;
    explicit MessageLoop(detail::ThreadQueue* queue) : queue_(queue) {}
    detail::ThreadQueue* queue_;
};

// Ends the calling thread's innermost outer loop with the code (queued behind every
// message already waiting). A modal loop it meets ends and passes the quit on; a
// message-pumping wait finishes its wait first and then passes it on.
void PostQuitMessage(int code);

// A nested loop for a modal window or popup on the calling thread.
class ModalLoop {
public:
    enum class End { Exited, Quit, Ended };
    ModalLoop() = default;
    ModalLoop(const ModalLoop&) = delete;
    ModalLoop& operator=(const ModalLoop&) = delete;

    // Returns after Exit(), when a quit arrived (End::Quit; the quit is posted again for
    // the loop below), or when the thread's modal loops were ended (End::Ended: at once
    // after EndModalLoops, until the outer loop ends). Exit() before Run() makes Run return
    // at once. A window whose loop did not end by Exit() was dismissed as with Escape.
    End Run();
    void Exit();
    bool running() const { return running_; }

private:
    bool running_ = false;
    bool exit_requested_ = false;
    void* frame_ = nullptr;
};

// Ends every modal loop running on the calling thread (innermost first, as their callers
// return), and makes every modal loop started later end at once, until the outer loop
// (MessageLoop::Run) ends: for a program that must close now, whatever is open.
// Message-pumping waits are not ended: they end when their condition holds.
void EndModalLoops();
// True after EndModalLoops, until the outer loop ends.
bool ModalLoopsEnded();

// Queues a function for the calling thread that runs once no modal loop or pumping wait
// runs any more (at once, behind the waiting messages, when none runs now): windows that a
// nested loop's caller still uses may be destroyed there.
void PostToOuterLoop(std::function<void()> call);

// True when the calling thread runs no modal loop or pumping wait and handles no message but
// those of `window` (or none): then nothing that another window's handlers or a nested loop's
// caller hold is in use, and a window destroyed now may be freed at once.
bool HandlingOnly(HWND window);

// Wakes the thread that made it so that its pumping wait tests its condition again.
// Copyable; Wake() may be called from any thread, also after that thread is gone.
class ThreadWaker {
public:
    void Wake() const;

private:
    friend ThreadWaker CurrentThreadWaker();
    std::weak_ptr<detail::ThreadQueue> queue_;
};
ThreadWaker CurrentThreadWaker();

// Runs the calling thread's messages until ready() holds; ready is tested before the wait
// starts, after each message and on every ThreadWaker::Wake. Returns false when the
// timeout passed first. A quit arriving meanwhile is posted again after the wait.
bool PumpUntil(const std::function<bool()>& ready,
               std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Runs blocking_wait (for example the wait on an Event, with or without a timeout) on a
// helper thread while the calling thread keeps running its messages; returns its answer.
bool WaitWithMessagePump(std::function<bool()> blocking_wait);

// Queues a function for the calling thread, behind its waiting messages.
void PostCall(std::function<void()> call);

// Code that must run on the UI thread (the application object's thread), such as a slot that
// touches widgets, says so with ExpectUiThread. The check is off unless turned on with
// CheckUiThread (the tests do): a call from another thread then hands the caller's place to the
// handler. Off, a call costs one load.
// The caller's place, taken where the call is written (clang 14 and its libstdc++ lack
// std::source_location, so the compilers' builtins give it).
struct CodePlace {
    static constexpr CodePlace current(const char* file = __builtin_FILE(),
                                       unsigned line = __builtin_LINE(),
                                       const char* function = __builtin_FUNCTION()) {
        return CodePlace{file, line, function};
    }
    constexpr const char* file_name() const { return file; }
    constexpr unsigned line() const { return at; }
    constexpr const char* function_name() const { return function; }

    const char* file;
    unsigned at;
    const char* function;
};
using UiThreadViolation = void (*)(const CodePlace& where);
void CheckUiThread(UiThreadViolation handler);  // null turns the check off
void ExpectUiThread(const CodePlace& where = CodePlace::current());

}  // namespace win
