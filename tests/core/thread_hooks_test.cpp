// The hook registry's bookkeeping and dispatch rules, and the hooks the window layer
// feeds (keyboard, message filter) on a real message loop.
#include "core/thread_hooks.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/message_loop.h"
#include "platform/window/window.h"

using namespace std::chrono_literals;

namespace {

// What the subscribers saw, and what each answers, by user value.
struct Call {
    // One recorded hook call, with the user value the subscriber was registered with.
    uintptr_t user;
    int code;
    win::WPARAM wParam;
    win::LPARAM lParam;
};
// Subscribers are plain functions that receive only a user value, so what they see is kept in
// globals.
std::vector<Call> g_calls;
// Indexed by user value, so every user value used must be below 8.
std::vector<int> g_answers(8, 0);  // answer of the subscriber with user value i

int Subscriber(int code, win::WPARAM wParam, win::LPARAM lParam, uintptr_t user) {
    g_calls.push_back({user, code, wParam, lParam});
    return g_answers[user];
}

// Same behaviour as Subscriber, but at a different address; subscriptions are told apart by
// function and user value together.
int OtherSubscriber(int code, win::WPARAM wParam, win::LPARAM lParam, uintptr_t user) {
    return Subscriber(code, wParam, lParam, user);
}

class ThreadHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        std::fill(g_answers.begin(), g_answers.end(), 0);
    }
    // Removes both functions for every user value and every kind tested, so a failing test leaves
    // no hook installed for the next one. Removing a pair that was never subscribed does nothing.
    void TearDown() override {
        for (int type : {WH_MSGFILTER, WH_KEYBOARD, WH_GETMESSAGE, WH_CBT, WH_MOUSE, WH_SHELL})
            for (uintptr_t user = 0; user < g_answers.size(); ++user) {
                UnsubscribeWindowsHook(type, &Subscriber, user);
                UnsubscribeWindowsHook(type, &OtherSubscriber, user);
            }
    }
    // User values in the order the subscribers were called.
    std::vector<uintptr_t> Users() const {
        std::vector<uintptr_t> users;
        for (const auto& c : g_calls) users.push_back(c.user);
        return users;
    }
};

TEST_F(ThreadHooksTest, SubscribersShareOneHookPerKind) {
    EXPECT_FALSE(IsWindowsHookInstalled(WH_CBT));
    SubscribeWindowsHook(WH_CBT, &Subscriber, 1);
    SubscribeWindowsHook(WH_CBT, &Subscriber, 2);
    SubscribeWindowsHook(WH_CBT, &Subscriber, 2);  // the same pair is kept once
    EXPECT_TRUE(IsWindowsHookInstalled(WH_CBT));
    // The repeated pair counts once: two subscribers.
    EXPECT_EQ(WindowsHookSubscriberCount(WH_CBT), 2);

    UnsubscribeWindowsHook(WH_CBT, &Subscriber, 7);  // never subscribed: nothing changes
    // Removing from another kind leaves this kind untouched.
    UnsubscribeWindowsHook(WH_SHELL, &Subscriber, 1);
    EXPECT_EQ(WindowsHookSubscriberCount(WH_CBT), 2);

    UnsubscribeWindowsHook(WH_CBT, &Subscriber, 1);
    EXPECT_TRUE(IsWindowsHookInstalled(WH_CBT));
    UnsubscribeWindowsHook(WH_CBT, &Subscriber, 2);
    // The hook is uninstalled only when the last subscriber of its kind leaves.
    EXPECT_FALSE(IsWindowsHookInstalled(WH_CBT));

    // An unknown kind is ignored, and no hook is installed for it.
    SubscribeWindowsHook(42, &Subscriber, 1);  // no such kind
    EXPECT_FALSE(IsWindowsHookInstalled(42));
}

// Subscribers run in order of subscription until one answers non-zero; that one answers the kind's
// default. If nobody handles the event, the next hook's answer is returned, which is 0 here. For
// the shell kind only HSHELL_APPCOMMAND yields the default when handled; another code gives 0.
// Negative codes reach no subscriber.
TEST_F(ThreadHooksTest, DispatchStopsAtTheFirstSubscriberThatHandles) {
    struct Case {
        int type;
        int code;
        std::vector<int> answers;  // of users 1, 2, 3
        win::LRESULT expected;
        std::vector<uintptr_t> called;
    } cases[] = {
        {WH_CBT, 3, {0, 0, 0}, 0, {1, 2, 3}},  // nobody: the next hook's answer
        {WH_CBT, 3, {0, 1, 0}, 1, {1, 2}},     // handled: the kind's default
        {WH_KEYBOARD, 0, {1, 0, 0}, 1, {1}},
        {WH_GETMESSAGE, 0, {0, 0, 1}, 0, {1, 2, 3}},  // its default is 0
        {WH_SHELL, HSHELL_APPCOMMAND, {1, 0, 0}, 1, {1}},
        {WH_SHELL, 4, {1, 0, 0}, 0, {1}},
        {WH_CBT, -1, {1, 1, 1}, 0, {}},  // negative codes pass straight on
    };
    for (const auto& c : cases) {
        g_calls.clear();
        for (uintptr_t u = 1; u <= 3; ++u) {
            g_answers[u] = c.answers[u - 1];
            SubscribeWindowsHook(c.type, &Subscriber, u);
        }
        // Each kind's default: 1, except 0 for WH_GETMESSAGE.
        const int defaultResult = (c.type == WH_GETMESSAGE) ? 0 : 1;
        EXPECT_EQ(DispatchWindowsHook(c.type, c.code, 5, 6, defaultResult), c.expected)
            << c.type << "/" << c.code;
        EXPECT_EQ(Users(), c.called) << c.type << "/" << c.code;
        // Each case unsubscribes its three users, so the next case starts with an empty list.
        for (uintptr_t u = 1; u <= 3; ++u) UnsubscribeWindowsHook(c.type, &Subscriber, u);
    }
    // A kind without subscribers answers its default.
    EXPECT_EQ(DispatchWindowsHook(WH_MOUSE, 0, 0, 0, 1), 1);
}

// The last subscriber removes the two earlier ones during the dispatch. Dispatch still ends
// normally with 0, since nobody handled the event, and removing the last one uninstalls the hook.
TEST_F(ThreadHooksTest, SubscriberMayLeaveWhileTheEventIsDispatched) {
    static bool leave = false;
    // The lambda captures nothing, so unary plus turns it into the plain function pointer the
    // registry takes; the flag is static for the same reason.
    auto leaving = [](int, win::WPARAM, win::LPARAM, uintptr_t user) -> int {
        if (leave) {
            UnsubscribeWindowsHook(WH_CBT, &Subscriber, 1);
            UnsubscribeWindowsHook(WH_CBT, &Subscriber, 2);
        }
        return 0;
    };
    leave = true;
    SubscribeWindowsHook(WH_CBT, &Subscriber, 1);
    SubscribeWindowsHook(WH_CBT, &Subscriber, 2);
    SubscribeWindowsHook(WH_CBT, +leaving, 0);
    EXPECT_EQ(DispatchWindowsHook(WH_CBT, 0, 0, 0, 1), 0);
    UnsubscribeWindowsHook(WH_CBT, +leaving, 0);
    EXPECT_FALSE(IsWindowsHookInstalled(WH_CBT));
}

// A window that records what reaches it, and a way to run the loop until a marker did.
class LoopHooksTest : public ThreadHooksTest {
protected:
    // Posted messages arrive in order, so once the marker arrives every message posted before it
    // has been processed.
    static constexpr win::UINT kMarker = win::WM_APP + 7;
    std::vector<win::UINT> reached_;
    // Records every message that reaches the window and claims it with result 0.
    win::HWND window_ =
        win::CreateMessageWindow([this](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM, win::LRESULT& r) {
            reached_.push_back(msg);
            r = 0;
            return true;
        });
    ~LoopHooksTest() override { win::DestroyWindow(window_); }

    void PostAndRun(std::initializer_list<win::UINT> messages) {
        reached_.clear();
        // Every message carries 'A' and a key-message lParam, so key hooks get realistic
        // parameters.
        for (win::UINT m : messages) win::Post(window_, m, 'A', 0x1E0001);
        win::Post(window_, kMarker);
        ASSERT_TRUE(win::PumpUntil([&] { return !reached_.empty() && reached_.back() == kMarker; }, 5s));
        // The marker is dropped, leaving only the messages under test.
        reached_.pop_back();
    }
};

TEST_F(LoopHooksTest, KeyboardHookSeesKeyMessagesAndCanEatThem) {
    SubscribeWindowsHook(WH_KEYBOARD, &Subscriber, 1);
    PostAndRun({win::WM_KEYDOWN, win::WM_CHAR, win::WM_KEYUP});
    // The keyboard hook sees key down and key up with HC_ACTION and the posted parameters, but not
    // WM_CHAR; the window still gets all three.
    ASSERT_EQ(g_calls.size(), 2u);  // key down and up, not the character
    EXPECT_EQ(g_calls[0].code, HC_ACTION);
    EXPECT_EQ(g_calls[0].wParam, win::WPARAM('A'));
    EXPECT_EQ(g_calls[0].lParam, 0x1E0001);
    EXPECT_EQ(reached_, (std::vector<win::UINT>{win::WM_KEYDOWN, win::WM_CHAR, win::WM_KEYUP}));

    g_calls.clear();
    // An answer of 1 eats the key message, so only WM_CHAR reaches the window.
    g_answers[1] = 1;  // handled: the window never gets the key
    PostAndRun({win::WM_KEYDOWN, win::WM_CHAR});
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(reached_, (std::vector<win::UINT>{win::WM_CHAR}));

    // After unsubscribing, key messages pass with no calls.
    UnsubscribeWindowsHook(WH_KEYBOARD, &Subscriber, 1);
    g_calls.clear();
    PostAndRun({win::WM_KEYDOWN});
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(reached_, (std::vector<win::UINT>{win::WM_KEYDOWN}));
}

TEST_F(LoopHooksTest, MessageFilterHookSeesEveryMessage) {
    static std::vector<win::UINT> seen;
    seen.clear();
    // The filter gets a pointer to the message in lParam and eats only WM_APP + 1; it also sees
    // the marker.
    auto filter = [](int code, win::WPARAM, win::LPARAM lParam, uintptr_t) -> int {
        auto* msg = reinterpret_cast<win::Msg*>(lParam);
        seen.push_back(msg->message);
        return msg->message == win::WM_APP + 1 ? 1 : 0;  // eats one kind
    };
    SubscribeWindowsHook(WH_MSGFILTER, +filter, 0);
    PostAndRun({win::WM_APP + 1, win::WM_APP + 2});
    UnsubscribeWindowsHook(WH_MSGFILTER, +filter, 0);
    EXPECT_EQ(seen, (std::vector<win::UINT>{win::WM_APP + 1, win::WM_APP + 2, kMarker}));
    EXPECT_EQ(reached_, (std::vector<win::UINT>{win::WM_APP + 2}));
}

// These kinds are installed but the message loop never dispatches them, so no call is recorded.
TEST_F(LoopHooksTest, KindsWithoutACounterpartNeverFire) {
    SubscribeWindowsHook(WH_CBT, &Subscriber, 1);
    SubscribeWindowsHook(WH_SHELL, &Subscriber, 2);
    SubscribeWindowsHook(WH_MOUSE, &Subscriber, 3);
    PostAndRun({win::WM_KEYDOWN, win::WM_CREATE, win::WM_APP});
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(IsWindowsHookInstalled(WH_CBT));
}

}  // namespace
