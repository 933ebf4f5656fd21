// The message core on QtCore alone: ordering of posted messages across threads, Send
// from a worker, nested loops and waits, quit hand-over, destroying a window inside its
// own handler, which handlers run, timers, idle handlers, handler chains and message filters.
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/message_loop.h"
#include "platform/window/window.h"

using namespace std::chrono_literals;
using namespace win;

namespace {

constexpr UINT kMsgA = WM_APP + 1;
constexpr UINT kMsgB = WM_APP + 2;

// Runs the outer loop with a guard: a test that never posts its quit fails instead of hanging.
int RunLoopGuarded() {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { PostQuitMessage(-999); });
    guard.start(5000);
    return MessageLoop::Current().Run();
}

// A window that records the messages it gets.
struct Recorder {
    std::vector<Msg> got;
    HWND window = CreateMessageWindow([this](HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
        got.push_back(Msg{w, m, wp, lp});
        r = 1;
        return m != WM_DESTROY && m != WM_NCDESTROY && m != WM_CREATE;
    });
    ~Recorder() { DestroyWindow(window); }
    std::vector<WPARAM> Params(UINT msg) const {
        std::vector<WPARAM> r;
        for (auto& m : got)
            if (m.message == msg) r.push_back(m.wParam);
        return r;
    }
};

TEST(WindowCore, PostedMessagesKeepEachSendersOrderAcrossThreads) {
    Recorder rec;
    constexpr int kPerThread = 200;
    constexpr int kThreads = 3;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(Post(rec.window, kMsgA, t, i));
        });
    }
    for (int i = 0; i < kPerThread; ++i) Post(rec.window, kMsgA, kThreads, i);
    for (auto& w : workers) w.join();
    ASSERT_TRUE(PumpUntil([&] { return rec.Params(kMsgA).size() == (kThreads + 1) * kPerThread; }, 5s));

    std::map<WPARAM, LPARAM> last;
    for (auto& m : rec.got) {
        if (m.message != kMsgA) continue;
        auto it = last.find(m.wParam);
        const LPARAM expected = it == last.end() ? 0 : it->second + 1;
        EXPECT_EQ(m.lParam, expected) << "sender " << m.wParam;
        last[m.wParam] = m.lParam;
    }

    // A message posted by a worker after the UI thread posted its own comes after it.
    rec.got.clear();
    Post(rec.window, kMsgA, 1, 0);
    std::thread([&] { Post(rec.window, kMsgA, 2, 0); }).join();
    Post(rec.window, kMsgA, 3, 0);
    ASSERT_TRUE(PumpUntil([&] { return rec.Params(kMsgA).size() == 3; }, 5s));
    EXPECT_EQ(rec.Params(kMsgA), (std::vector<WPARAM>{1, 2, 3}));
}

TEST(WindowCore, SendFromWorkerReturnsTheUiThreadsAnswer) {
    const auto ui = std::this_thread::get_id();
    std::thread::id ran_on;
    HWND w = CreateMessageWindow([&](HWND, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
        if (m != kMsgA) return false;
        ran_on = std::this_thread::get_id();
        r = static_cast<LRESULT>(wp) * 10 + lp;
        return true;
    });
    std::atomic<LRESULT> answer{0};
    std::atomic<bool> done{false};
    const ThreadWaker waker = CurrentThreadWaker();
    std::thread worker([&] {
        answer = Send(w, kMsgA, 4, 2);
        done = true;
        waker.Wake();
    });
    const bool finished = PumpUntil([&] { return done.load(); }, 5s);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(ran_on, ui);

    // On the owning thread Send runs the handlers before it returns.
    EXPECT_EQ(Send(w, kMsgA, 1, 1), 11);
    DestroyWindow(w);
    EXPECT_EQ(Send(w, kMsgA, 1, 1), 0);
    EXPECT_FALSE(Post(w, kMsgA));
}

TEST(WindowCore, SendToAWindowDestroyedMeanwhileReleasesTheSender) {
    std::mutex lock;
    std::condition_variable cv;
    bool ui_busy = false;
    bool about_to_send = false;
    HWND target = CreateMessageWindow([](HWND, UINT m, WPARAM, LPARAM, LRESULT& r) {
        r = 5;
        return m == kMsgB;
    });
    // While the UI thread is inside this handler the worker's Send cannot run; the
    // handler then destroys the target.
    HWND control = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM, LRESULT&) {
        if (m != kMsgA) return false;
        std::unique_lock<std::mutex> g(lock);
        ui_busy = true;
        cv.notify_all();
        cv.wait_for(g, 5s, [&] { return about_to_send; });
        DestroyWindow(target);
        return true;
    });
    std::atomic<LRESULT> answer{-1};
    std::atomic<bool> done{false};
    Post(control, kMsgA);
    const ThreadWaker waker = CurrentThreadWaker();
    std::thread worker([&] {
        {
            std::unique_lock<std::mutex> g(lock);
            cv.wait_for(g, 5s, [&] { return ui_busy; });
            about_to_send = true;
        }
        cv.notify_all();
        answer = Send(target, kMsgB);
        done = true;
        waker.Wake();
    });
    const bool finished = PumpUntil([&] { return done.load(); }, 5s);
    if (!finished) DestroyWindow(target);  // never leave the worker blocked
    worker.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(answer.load(), 0);
    DestroyWindow(control);
}

TEST(WindowCore, NestedWaitKeepsPostedAndSentMessagesRunning) {
    Recorder rec;
    bool wait_result = false;
    int inner_seen = -1;
    HWND starter = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM, LRESULT&) {
        if (m != kMsgA) return false;
        // Inside a handler: wait for a worker that needs the UI thread to answer it.
        std::atomic<bool> worker_done{false};
        std::thread worker([&] {
            Post(rec.window, kMsgB, 1);
            const LRESULT r = Send(rec.window, kMsgB, 2);
            Post(rec.window, kMsgB, static_cast<WPARAM>(r ? 3 : 99));
            worker_done = true;
        });
        wait_result = PumpUntil([&] { return rec.Params(kMsgB).size() == 3; }, 5s);
        inner_seen = static_cast<int>(rec.Params(kMsgB).size());
        worker.join();
        return true;
    });
    Post(starter, kMsgA);
    ASSERT_TRUE(PumpUntil([&] { return inner_seen >= 0; }, 5s));
    EXPECT_TRUE(wait_result);
    EXPECT_EQ(inner_seen, 3);
    // The sent message may overtake the posted one that waits before it.
    auto params = rec.Params(kMsgB);
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[2], 3u);
    std::sort(params.begin(), params.end());
    EXPECT_EQ(params, (std::vector<WPARAM>{1, 2, 3}));
    DestroyWindow(starter);
}

TEST(WindowCore, AWaitInsideAPostedMessageRunsWhatWasPostedBeforeIt) {
    // Posted before the waiting handler runs and nothing posted after: the wait must still
    // reach them, whether it starts from a posted message or a posted call.
    for (const bool fromCall : {false, true}) {
        SCOPED_TRACE(fromCall ? "call" : "message");
        Recorder rec;
        bool waited = false;
        bool finished = false;
        auto wait = [&] {
            waited = PumpUntil([&] { return rec.Params(kMsgB).size() == 2; }, 2s);
            finished = true;
        };
        HWND starter = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM, LRESULT&) {
            if (m != kMsgA) return false;
            wait();
            return true;
        });
        if (fromCall)
            PostCall(wait);
        else
            Post(starter, kMsgA);
        Post(rec.window, kMsgB, 1);
        Post(rec.window, kMsgB, 2);
        ASSERT_TRUE(PumpUntil([&] { return finished; }, 5s));
        EXPECT_TRUE(waited);
        DestroyWindow(starter);
    }
}

TEST(WindowCore, WaitWithMessagePumpRunsMessagesUntilTheWaitEnds) {
    std::mutex lock;
    std::condition_variable cv;
    bool ui_answered = false;
    HWND w = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM, LRESULT&) {
        if (m != kMsgA) return false;
        std::lock_guard<std::mutex> g(lock);
        ui_answered = true;
        cv.notify_all();
        return true;
    });
    // The blocking wait ends only once the UI thread has handled a posted message.
    std::thread poster([&] { Post(w, kMsgA); });
    const bool signalled = WaitWithMessagePump([&] {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, 5s, [&] { return ui_answered; });
    });
    poster.join();
    EXPECT_TRUE(signalled);
    // A wait that times out reports it.
    EXPECT_FALSE(WaitWithMessagePump([] { return false; }));
    EXPECT_FALSE(PumpUntil([] { return false; }, 20ms));
    DestroyWindow(w);
}

TEST(WindowCore, QuitDuringAWaitIsPassedOnAfterTheWait) {
    bool wait_result = false;
    bool later_message_ran = false;
    HWND w = CreateMessageWindow([&](HWND self, UINT m, WPARAM wp, LPARAM, LRESULT&) {
        if (m == kMsgA) {
            PostQuitMessage(7);
            SetTimer(self, 1, 30);  // fires after the quit has reached the wait
            wait_result = PumpUntil([&] { return later_message_ran; }, 5s);
            return true;
        }
        if (m == WM_TIMER && wp == 1) {
            KillTimer(self, 1);
            later_message_ran = true;
            return true;
        }
        return false;
    });
    Post(w, kMsgA);
    EXPECT_EQ(RunLoopGuarded(), 7);
    EXPECT_TRUE(wait_result);
    DestroyWindow(w);
}

TEST(WindowCore, ModalLoopRunsMessagesAndEndsOnExitOrQuit) {
    ModalLoop::End first = ModalLoop::End::Quit;
    ModalLoop::End second = ModalLoop::End::Exited;
    bool ran_inside = false;
    ModalLoop* active = nullptr;
    HWND w = CreateMessageWindow([&](HWND self, UINT m, WPARAM, LPARAM, LRESULT&) {
        if (m == kMsgA) {
            ModalLoop modal;
            active = &modal;
            Post(self, kMsgB);  // handled inside the modal loop, which it ends
            first = modal.Run();
            active = nullptr;
            ModalLoop quitting;
            PostCall([] { PostQuitMessage(3); });
            second = quitting.Run();
            return true;
        }
        if (m == kMsgB) {
            ran_inside = true;
            if (active) active->Exit();
            return true;
        }
        return false;
    });
    Post(w, kMsgA);
    EXPECT_EQ(RunLoopGuarded(), 3);
    EXPECT_EQ(first, ModalLoop::End::Exited);
    EXPECT_TRUE(ran_inside);
    EXPECT_EQ(second, ModalLoop::End::Quit);

    ModalLoop ended_early;
    ended_early.Exit();
    EXPECT_EQ(ended_early.Run(), ModalLoop::End::Exited);
    DestroyWindow(w);
}

// Ending the modal loops, as a program that must close now does: a modal window with a wait
// inside it (a batch) and a message box over that. The box's loop ends at once, the wait goes
// on until its condition holds, then the outer modal loop ends; one started meanwhile ends at
// once; what was queued for the outer loop runs only after all of them.
TEST(WindowCore, EndedModalLoopsEndInnermostFirstAndTheOuterCallsRunAfterThem) {
    std::vector<std::string> order;
    ModalLoop::End outer_end = ModalLoop::End::Exited;
    ModalLoop::End inner_end = ModalLoop::End::Exited;
    ModalLoop::End later_end = ModalLoop::End::Exited;
    bool wait_done = false;
    bool wait_held = false;
    HWND w = CreateMessageWindow([&](HWND self, UINT m, WPARAM, LPARAM, LRESULT&) {
        if (m == kMsgA) {
            ModalLoop outer;
            Post(self, kMsgB);
            outer_end = outer.Run();
            order.push_back("outer returned");
            ModalLoop later;
            later_end = later.Run();
            order.push_back("later returned");
            return true;
        }
        if (m == kMsgB) {
            PostCall([&, self] {
                ModalLoop inner;
                PostCall([&] {
                    PostToOuterLoop([&] {
                        order.push_back("outer call");
                        PostQuitMessage(4);
                    });
                    EXPECT_FALSE(ModalLoopsEnded());
                    EndModalLoops();
                    EXPECT_TRUE(ModalLoopsEnded());
                });
                inner_end = inner.Run();
                order.push_back("inner returned");
                SetTimer(self, 1, 30);  // the wait's condition holds a little later
            });
            wait_held = PumpUntil([&] { return wait_done; }, 5s);
            order.push_back("wait returned");
            return true;
        }
        if (m == WM_TIMER) {
            KillTimer(self, 1);
            wait_done = true;
            return true;
        }
        return false;
    });
    Post(w, kMsgA);
    EXPECT_EQ(RunLoopGuarded(), 4);
    EXPECT_EQ(inner_end, ModalLoop::End::Ended);
    EXPECT_EQ(outer_end, ModalLoop::End::Ended);
    EXPECT_EQ(later_end, ModalLoop::End::Ended);
    EXPECT_TRUE(wait_held) << "a wait ends by its condition only";
    EXPECT_EQ(order, (std::vector<std::string>{"inner returned", "wait returned", "outer returned",
                                               "later returned", "outer call"}));

    // Once the outer loop has ended, modal loops run again, and a call for the outer loop
    // made there runs behind what waits.
    EXPECT_FALSE(ModalLoopsEnded());
    ModalLoop again;
    PostCall([&] { again.Exit(); });
    EXPECT_EQ(again.Run(), ModalLoop::End::Exited);
    order.clear();
    PostCall([&] { order.push_back("posted first"); });
    PostToOuterLoop([&] { order.push_back("outer call"); });
    PumpUntil([&] { return order.size() == 2; }, 5s);
    EXPECT_EQ(order, (std::vector<std::string>{"posted first", "outer call"}));
    DestroyWindow(w);
}

// Whether a window destroyed now may be freed at once: only while no other window's handler
// and no nested loop runs on the thread.
TEST(WindowCore, HandlingOnlyTellsWhoseHandlersRun) {
    std::map<std::string, std::pair<bool, bool>> seen;  // where -> (HandlingOnly(a), (b))
    HWND a = nullptr;
    HWND b = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM, LRESULT&) {
        if (m == kMsgA) seen["b sent from a"] = {HandlingOnly(a), HandlingOnly(nullptr)};
        return m == kMsgA;
    });
    a = CreateMessageWindow([&](HWND self, UINT m, WPARAM, LPARAM, LRESULT&) {
        if (m == kMsgA) {
            seen["a posted"] = {HandlingOnly(self), HandlingOnly(b)};
            Send(b, kMsgA);
            ModalLoop loop;
            PostCall([&] {
                Send(self, kMsgB);
                loop.Exit();
            });
            loop.Run();
            seen["a after its loop"] = {HandlingOnly(self), HandlingOnly(b)};
            PostQuitMessage(0);
            return true;
        }
        if (m == kMsgB) seen["a in a loop"] = {HandlingOnly(self), HandlingOnly(b)};
        return m == kMsgB;
    });
    EXPECT_TRUE(HandlingOnly(a));
    EXPECT_TRUE(HandlingOnly(nullptr)) << "no handler runs";
    Post(a, kMsgA);
    EXPECT_EQ(RunLoopGuarded(), 0);
    using Seen = std::map<std::string, std::pair<bool, bool>>;
    EXPECT_EQ(seen, (Seen{{"a posted", {true, false}},
                          {"b sent from a", {false, false}},
                          {"a in a loop", {false, false}},
                          {"a after its loop", {true, false}}}));
    EXPECT_TRUE(HandlingOnly(b));
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(WindowCore, QuitPostedBeforeRunEndsItAtOnce) {
    PostQuitMessage(12);
    EXPECT_EQ(RunLoopGuarded(), 12);
}

TEST(WindowCore, AHandlerMayDestroyItsOwnWindow) {
    int destroy_count = 0;
    int ncdestroy_count = 0;
    int older_handler_calls = 0;
    int child_destroyed = 0;
    int timer_ticks = 0;
    bool alive_during_destroy = false;
    HWND w = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM, LRESULT&) {
        if (m == kMsgA) ++older_handler_calls;
        return false;
    });
    HWND child = CreateMessageWindow(
        [&](HWND, UINT m, WPARAM, LPARAM, LRESULT&) {
            if (m == WM_DESTROY) ++child_destroyed;
            return false;
        },
        5, w);
    ASSERT_EQ(GetDlgItem(w, 5), child);
    auto state = std::make_shared<int>(0);
    PushHandler(w, [&, state](HWND self, UINT m, WPARAM, LPARAM, LRESULT&) {
        switch (m) {
            case kMsgA:
                DestroyWindow(self);
                ++*state;      // the handler's own captures are still alive here
                return false;  // passes it on, but the window is gone: nothing more runs
            case WM_TIMER:
                ++timer_ticks;
                return true;
            case WM_DESTROY:
                ++destroy_count;
                alive_during_destroy = IsWindow(self);
                return false;
            case WM_NCDESTROY:
                ++ncdestroy_count;
                return false;
        }
        return false;
    });
    SetTimer(w, 9, 1);
    Post(w, kMsgA);
    Post(w, kMsgA);  // queued behind: dropped
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(w); }, 5s));
    PumpUntil([] { return false; }, 30ms);
    EXPECT_EQ(*state, 1);
    EXPECT_EQ(destroy_count, 1);
    EXPECT_EQ(ncdestroy_count, 1);
    EXPECT_TRUE(alive_during_destroy);
    EXPECT_EQ(older_handler_calls, 0);
    EXPECT_EQ(child_destroyed, 1);
    EXPECT_FALSE(IsWindow(child));
    const int ticks = timer_ticks;
    PumpUntil([] { return false; }, 30ms);
    EXPECT_EQ(timer_ticks, ticks);
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_FALSE(Post(w, kMsgA));
}

TEST(WindowCore, CloseDestroysAWindowThatDoesNotHandleIt) {
    HWND w = CreateMessageWindow();
    Send(w, WM_CLOSE);
    EXPECT_FALSE(IsWindow(w));
}

TEST(WindowCore, TimersAreKeptByWindowAndId) {
    Recorder a;
    Recorder b;
    ASSERT_EQ(SetTimer(a.window, 1, 5), 1u);
    ASSERT_EQ(SetTimer(a.window, 2, 5), 2u);
    ASSERT_EQ(SetTimer(b.window, 1, 5), 1u);
    EXPECT_EQ(SetTimer(a.window, 0, 5), 0u);
    EXPECT_EQ(SetTimer(nullptr, 3, 5), 0u);
    auto count = [](const Recorder& r, WPARAM id) {
        auto p = r.Params(WM_TIMER);
        return std::count(p.begin(), p.end(), id);
    };
    ASSERT_TRUE(PumpUntil([&] { return count(a, 1) >= 2 && count(a, 2) >= 2 && count(b, 1) >= 2; }, 5s));
    for (auto& m : b.got) EXPECT_EQ(m.window, b.window);

    EXPECT_TRUE(KillTimer(a.window, 1));
    EXPECT_FALSE(KillTimer(a.window, 1));
    const auto a1 = count(a, 1);
    const auto a2 = count(a, 2);
    ASSERT_TRUE(PumpUntil([&] { return count(a, 2) >= a2 + 3; }, 5s));
    EXPECT_EQ(count(a, 1), a1);

    // Setting an id again replaces its timer: one stream of ticks, at the new period.
    ASSERT_EQ(SetTimer(b.window, 1, 3600 * 1000), 1u);
    const auto b1 = count(b, 1);
    ASSERT_TRUE(PumpUntil([&] { return count(a, 2) >= a2 + 6; }, 5s));
    EXPECT_EQ(count(b, 1), b1);

    // A timer of another thread's window cannot be set from here.
    std::uintptr_t from_worker = 1;
    std::thread([&] { from_worker = SetTimer(a.window, 4, 5); }).join();
    EXPECT_EQ(from_worker, 0u);
}

struct CountingIdle : IdleHandler {
    std::vector<std::size_t> seen;  // messages handled so far at each idle pass
    const std::vector<Msg>* got = nullptr;
    bool OnIdle() override {
        seen.push_back(got->size());
        return false;
    }
};

TEST(WindowCore, IdleHandlersRunWhenTheQueueEmpties) {
    Recorder rec;
    CountingIdle idle;
    idle.got = &rec.got;
    PumpUntil([] { return false; }, 10ms);  // settle what is pending from before
    const std::size_t before = rec.got.size();
    ASSERT_TRUE(MessageLoop::Current().AddIdleHandler(&idle));
    EXPECT_FALSE(MessageLoop::Current().AddIdleHandler(&idle));
    for (int i = 0; i < 5; ++i) Post(rec.window, kMsgA, i);
    ASSERT_TRUE(PumpUntil([&] { return !idle.seen.empty() && idle.seen.back() == before + 5; }, 5s));
    // Not once while messages of the burst were still waiting.
    for (auto n : idle.seen) EXPECT_TRUE(n == before || n == before + 5) << n;

    ASSERT_TRUE(MessageLoop::Current().RemoveIdleHandler(&idle));
    const std::size_t passes = idle.seen.size();
    Post(rec.window, kMsgA, 9);
    ASSERT_TRUE(PumpUntil([&] { return rec.Params(kMsgA).size() == 6; }, 5s));
    PumpUntil([] { return false; }, 10ms);
    EXPECT_EQ(idle.seen.size(), passes);
}

TEST(WindowCore, HandlerChainsSubclassAndRemoveFromAnywhere) {
    std::vector<std::string> calls;
    HWND w = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM, LRESULT& r) {
        if (m != kMsgA) return false;
        calls.push_back("base");
        r = 1;
        return true;
    });
    HandlerId a = PushHandler(w, [&](HWND, UINT m, WPARAM wp, LPARAM, LRESULT& r) {
        if (m != kMsgA) return false;
        calls.push_back("a");
        r = 2;
        return wp == 1;  // handles only wParam 1
    });
    HandlerId b = 0;
    b = PushHandler(w, [&](HWND self, UINT m, WPARAM wp, LPARAM, LRESULT&) {
        if (m != kMsgA) return false;
        calls.push_back("b");
        if (wp == 2) RemoveHandler(self, b);  // removes itself while running
        return false;
    });
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);

    EXPECT_EQ(Send(w, kMsgA, 1), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "a"}));
    calls.clear();
    EXPECT_EQ(Send(w, kMsgA, 0), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "a", "base"}));

    calls.clear();
    EXPECT_TRUE(RemoveHandler(w, a));  // from the middle of the chain
    EXPECT_FALSE(RemoveHandler(w, a));
    EXPECT_EQ(Send(w, kMsgA, 2), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "base"}));
    calls.clear();
    EXPECT_EQ(Send(w, kMsgA, 2), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"base"}));

    {
        ScopedHandler scoped(w, [&](HWND, UINT m, WPARAM, LPARAM, LRESULT& r) {
            r = 77;
            return m == kMsgA;
        });
        EXPECT_EQ(Send(w, kMsgA), 77);
    }
    EXPECT_EQ(Send(w, kMsgA), 1);
    DestroyWindow(w);
    EXPECT_EQ(PushHandler(w, [](HWND, UINT, WPARAM, LPARAM, LRESULT&) { return true; }), 0u);
}

struct EatFilter : MessageFilter {
    UINT eat = 0;
    std::vector<UINT> seen;
    bool PreTranslateMessage(Msg& msg) override {
        seen.push_back(msg.message);
        return msg.message == eat;
    }
};

TEST(WindowCore, MessageFiltersSeePostedMessagesFirst) {
    Recorder rec;
    EatFilter older;
    EatFilter newer;
    older.eat = kMsgA;
    newer.eat = kMsgB;
    auto& loop = MessageLoop::Current();
    ASSERT_TRUE(loop.AddMessageFilter(&older));
    ASSERT_TRUE(loop.AddMessageFilter(&newer));
    Post(rec.window, kMsgA);
    Post(rec.window, kMsgB);
    Post(rec.window, WM_APP + 3);
    ASSERT_TRUE(PumpUntil([&] { return rec.Params(WM_APP + 3).size() == 1; }, 5s));
    EXPECT_TRUE(rec.Params(kMsgA).empty());
    EXPECT_TRUE(rec.Params(kMsgB).empty());
    EXPECT_EQ(newer.seen, (std::vector<UINT>{kMsgA, kMsgB, WM_APP + 3}));
    EXPECT_EQ(older.seen, (std::vector<UINT>{kMsgA, WM_APP + 3}));  // kMsgB was eaten before it
    // Sent messages do not pass the filters.
    Send(rec.window, kMsgA);
    EXPECT_EQ(rec.Params(kMsgA).size(), 1u);
    EXPECT_TRUE(loop.RemoveMessageFilter(&older));
    EXPECT_TRUE(loop.RemoveMessageFilter(&newer));
    EXPECT_FALSE(loop.RemoveMessageFilter(&newer));
}

TEST(WindowCore, ChildrenAreFoundById) {
    HWND parent = CreateMessageWindow({}, 100);
    HWND c1 = CreateMessageWindow({}, 1, parent);
    HWND c2 = CreateMessageWindow({}, 2, parent);
    EXPECT_EQ(GetDlgCtrlID(parent), 100);
    EXPECT_EQ(GetDlgItem(parent, 1), c1);
    EXPECT_EQ(GetDlgItem(parent, 2), c2);
    EXPECT_EQ(GetDlgItem(parent, 3), nullptr);
    EXPECT_EQ(GetParent(c2), parent);
    EXPECT_TRUE(SetDlgCtrlID(c2, 3));
    EXPECT_EQ(GetDlgItem(parent, 3), c2);
    EXPECT_TRUE(IsOwnThread(parent));
    bool other = true;
    std::thread([&] { other = IsOwnThread(parent); }).join();
    EXPECT_FALSE(other);
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(c1));
    EXPECT_FALSE(IsWindow(c2));
}

TEST(WindowCore, CreationFailsWhenCreateAnswersMinusOne) {
    int destroyed = 0;
    HWND w = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM, LRESULT& r) {
        if (m == WM_DESTROY) ++destroyed;
        r = -1;
        return m == WM_CREATE;
    });
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
