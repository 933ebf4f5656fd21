// The event proxy on a plain QCoreApplication: posted calls keep their order across
// threads and run on the UI thread, Send from a worker returns after the UI thread ran
// the call, and a message-pumping wait keeps both running.
#include "core/event_proxy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.h"
#include "platform/window/message_loop.h"
#include "platform/window/window.h"

using namespace std::chrono_literals;

namespace {

class EventProxyTest : public ::testing::Test {
protected:
    KoProgramMgr mgr_;
    std::shared_ptr<KoEventProxy> proxy_ = std::make_shared<KoEventProxy>(mgr_);
    const std::thread::id ui_ = std::this_thread::get_id();
};

TEST_F(EventProxyTest, PostedCallsRunOnTheUiThreadInPostingOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::pair<int, int>> ran;  // touched on the UI thread only
    std::atomic<int> offThread{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                proxy_->Post(
                    [&, t, i] {
                        if (std::this_thread::get_id() != ui_) ++offThread;
                        ran.emplace_back(t, i);
                    },
                    "worker");
            }
        });
    }
    for (auto& w : workers) w.join();
    // A call the UI thread posts now comes after everything posted before it.
    bool last = false;
    proxy_->Post([&] { last = ran.size() == kThreads * kPerThread; }, "ui");
    ASSERT_TRUE(win::PumpUntil([&] { return ran.size() == kThreads * kPerThread && last; }, 5s));

    EXPECT_EQ(offThread, 0);
    std::map<int, int> next;
    for (auto [t, i] : ran) {
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
    EXPECT_TRUE(last);
}

TEST_F(EventProxyTest, SendFromAWorkerReturnsAfterTheUiThreadRanIt) {
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    int value = 0;
    int seenByWorker = -1;
    const win::ThreadWaker waker = win::CurrentThreadWaker();
    std::thread worker([&] {
        proxy_->Send([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        seenByWorker = value;  // the call has run by now
        done = true;
        waker.Wake();
    });
    bool finished = win::PumpUntil([&] { return done.load(); }, 5s);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(ranOn, ui_);
    EXPECT_EQ(seenByWorker, 42);
}

TEST_F(EventProxyTest, SendOnTheUiThreadRunsAtOnce) {
    bool ran = false;
    proxy_->Send([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(EventProxyTest, MessagePumpingWaitKeepsPostedAndSentCallsRunning) {
    // The UI thread waits for the worker's event the way the encoding manager waits for
    // its conversion thread; the worker needs the UI thread twice before it sets it.
    platform::Event finished(true);
    std::vector<std::string> order;
    std::thread worker([&] {
        proxy_->Post([&] { order.push_back("posted"); }, "worker");
        proxy_->Send([&] { order.push_back("sent"); });
        finished.Set();
    });
    bool set = win::WaitWithMessagePump([&] { return finished.Wait(5000); });
    worker.join();
    ASSERT_TRUE(set) << "the wait did not run the worker's calls";
    // Both ran; a sent call may overtake a posted one, as sent messages do.
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"posted", "sent"}));
}

TEST_F(EventProxyTest, CallMayPostAnotherCall) {
    std::vector<int> ran;
    proxy_->Post(
        [&] {
            ran.push_back(1);
            proxy_->Post([&] { ran.push_back(3); }, "inner");
            ran.push_back(2);
        },
        "outer");
    ASSERT_TRUE(win::PumpUntil([&] { return ran.size() == 3; }, 5s));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(EventProxyTest, DestroyingTheProxyDropsQueuedCalls) {
    int ran = 0;
    for (int i = 0; i < 5; ++i) proxy_->Post([&] { ++ran; }, "dropped");
    proxy_.reset();
    // Give the loop every chance to run what might still be queued.
    bool flushed = false;
    win::PostCall([&] { flushed = true; });
    ASSERT_TRUE(win::PumpUntil([&] { return flushed; }, 5s));
    EXPECT_EQ(ran, 0);
}

TEST_F(EventProxyTest, SendFromAWorkerAfterTheWindowWentRunsNothing) {
    win::DestroyWindow(proxy_->Window());
    bool ran = false;
    std::thread worker([&] { proxy_->Send([&] { ran = true; }); });
    worker.join();  // returns at once: there is no window to wait for
    proxy_->Post([&] { ran = true; }, "gone");
    bool flushed = false;
    win::PostCall([&] { flushed = true; });
    ASSERT_TRUE(win::PumpUntil([&] { return flushed; }, 5s));
    EXPECT_FALSE(ran);
}

TEST(EventProxyLookupTest, ServiceAndNullObject) {
    KoProgramMgr mgr;
    EXPECT_NE(dynamic_cast<KoEventProxyEmpty*>(KoInterfaceRef<IKoEventProxy>(mgr).Get().get()), nullptr);
    KoRegisterService<IKoEventProxy, KoEventProxy>(mgr, {});
    mgr.CreateWhenReady("KoEventProxy", {});
    EXPECT_TRUE(mgr.IsCreated("KoEventProxy"));
    auto proxy = KoInterfaceRef<IKoEventProxy>(mgr, "KoBaseProgramStuff").Get();
    bool ran = false;
    proxy->Send([&] { ran = true; });
    EXPECT_TRUE(ran);
    // The null object drops everything.
    bool nullRan = false;
    KoEventProxyEmpty().Send([&] { nullRan = true; });
    EXPECT_FALSE(nullRan);
}

}  // namespace
