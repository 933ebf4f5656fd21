#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "platform/thread.h"

using platform::Event;
using platform::kWaitTimeout;
using platform::WaitAny;

namespace {

// Long enough that a correct program never reaches it, short enough that a broken
// one fails instead of hanging.
constexpr uint32_t kPatience = 10000;

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(true, false);
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
    Event initially(true, true);
    EXPECT_TRUE(initially.Wait(0));
}

TEST(Event, AutoResetLetsOneWaitThrough) {
    Event e(false, true);
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    e.Set();  // setting a set event does not count twice
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, TimedWaitExpires) {
    Event e;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
    Event go(false), done(true);
    auto waiter = std::async(std::launch::async, [&] {
        bool woke = go.Wait(kPatience);
        done.Set();
        return woke;
    });
    EXPECT_FALSE(done.Wait(20));  // still waiting
    go.Set();
    ASSERT_TRUE(done.Wait(kPatience));
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(go.Wait(0));  // consumed by the waiter
}

// Each Set of an auto-reset event releases exactly one of several waiters.
TEST(Event, AutoResetReleasesOneWaiterPerSet) {
    Event gate(false);
    Event arrived(false);
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (gate.Wait(kPatience)) ++passed;
            arrived.Set();
        });
    for (int i = 1; i <= 4; ++i) {
        gate.Set();
        ASSERT_TRUE(arrived.Wait(kPatience));
        EXPECT_EQ(passed.load(), i);
    }
    for (auto& t : threads) t.join();
}

TEST(WaitAny, ReturnsLowestSetIndexAndConsumesAutoReset) {
    Event a(false), b(true), c(false);
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), kWaitTimeout);
    c.Set();
    b.Set();
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 1);
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 1);  // manual reset: still set
    b.Reset();
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 2);
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), kWaitTimeout);  // auto reset: consumed
    EXPECT_EQ(WaitAny({}, 0), kWaitTimeout);
}

TEST(WaitAny, TimesOut) {
    Event a, b;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitAny({&a, &b}, 30), kWaitTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(WaitAny, WakesOnEventSetFromAnotherThread) {
    for (int which = 0; which < 3; ++which) {
        Event e0, e1(true), e2;
        Event* events[] = {&e0, &e1, &e2};
        auto waiter = std::async(std::launch::async, [&] { return WaitAny(events, kPatience); });
        EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(10)), std::future_status::timeout);
        events[which]->Set();
        ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(kPatience)), std::future_status::ready);
        EXPECT_EQ(waiter.get(), which);
        EXPECT_EQ(events[which]->Wait(0), which == 1);  // only the manual-reset one stays set
    }
}

// A Wait and a WaitAny share one auto-reset event: one Set wakes exactly one of them.
TEST(WaitAny, CompetesWithWaitForAutoReset) {
    Event shared(false), other(false);
    std::atomic<int> wins{0};
    std::thread single([&] {
        if (shared.Wait(300)) ++wins;
    });
    std::thread multi([&] {
        if (WaitAny({&other, &shared}, 300) == 1) ++wins;
    });
    shared.Set();
    single.join();  // both waits end by their own timeouts at the latest
    multi.join();
    EXPECT_EQ(wins.load(), 1);
}

TEST(TickCount, IsMonotonicMilliseconds) {
    const uint64_t t0 = platform::GetTickCount64();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t t1 = platform::GetTickCount64();
    EXPECT_GE(t1 - t0, 20u);
    const uint32_t low = platform::GetTickCount();
    EXPECT_LT(static_cast<uint32_t>(low - static_cast<uint32_t>(t1)), 1000u);  // the low 32 bits
}

// The anonymous memory the process holds, in kB.
long AnonymousKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// What a batch or a language switch frees goes back to the system when the program is idle
// again, not seconds later: the small blocks (as windows and log lines are made of) made by
// the thread that frees them or by a worker thread that has ended since.
TEST(Heap, FreedBlocksGoBackToTheSystemAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's heap keeps freed blocks in its quarantine";
#endif
    platform::KeepBlockMemory();
    constexpr size_t kBlocks = 64 * 1024;
    constexpr size_t kBlockBytes = 512;
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "made by a worker thread" : "made by the thread that frees them");
        const long before = AnonymousKb();
        ASSERT_GT(before, 0);
        std::vector<std::unique_ptr<char[]>> blocks(kBlocks);
        auto make = [&blocks] {
            for (auto& block : blocks) {
                block = std::make_unique<char[]>(kBlockBytes);
                block[0] = 1;
            }
        };
        if (onWorker)
            std::thread(make).join();
        else
            make();
        ASSERT_GT(AnonymousKb() - before, 24 * 1024);
        blocks.clear();
        platform::GiveBackFreeMemory();
        EXPECT_LT(AnonymousKb() - before, 2 * 1024);
    }
}

}  // namespace
