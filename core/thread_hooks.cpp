#include "core/thread_hooks.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/window/message_loop.h"

namespace {

using HookProc = win::LRESULT (*)(int code, win::WPARAM wParam, win::LPARAM lParam);
using Subscriber = std::pair<KoWindowsHookCallback, uintptr_t>;

struct SubscriberLess {
    bool operator()(const Subscriber& a, const Subscriber& b) const {
        if (a.first != b.first) return std::less<KoWindowsHookCallback>()(a.first, b.first);
        return a.second < b.second;
    }
};

// An installed hook of one kind on one thread. The kinds the window layer can feed
// are message filters on the thread's loop; the others are installed and silent.
class InstalledHook final : private win::MessageFilter {
public:
    InstalledHook(int type, HookProc proc) : type_(type), proc_(proc) {
        if (type_ == WH_KEYBOARD || type_ == WH_MSGFILTER || type_ == WH_GETMESSAGE) {
            loop_ = &win::MessageLoop::Current();
            loop_->AddMessageFilter(this);
        }
    }
    ~InstalledHook() {
        if (loop_) loop_->RemoveMessageFilter(this);
    }
    InstalledHook(const InstalledHook&) = delete;
    InstalledHook& operator=(const InstalledHook&) = delete;

private:
    // A subscriber may remove the last subscription, and with it this object, while
    // proc_ runs: nothing here touches a member after the call.
    bool PreTranslateMessage(win::Msg& msg) override {
        switch (type_) {
            case WH_KEYBOARD:
                if (msg.message == win::WM_KEYDOWN || msg.message == win::WM_KEYUP ||
                    msg.message == win::WM_SYSKEYDOWN || msg.message == win::WM_SYSKEYUP)
                    return proc_(HC_ACTION, msg.wParam, msg.lParam) != 0;
                return false;
            case WH_MSGFILTER:
                return proc_(MSGF_DIALOGBOX, 0, reinterpret_cast<win::LPARAM>(&msg)) != 0;
            case WH_GETMESSAGE:
                proc_(HC_ACTION, PM_REMOVE, reinterpret_cast<win::LPARAM>(&msg));
                return false;
            default:
                return false;
        }
    }

    int type_;
    HookProc proc_;
    win::MessageLoop* loop_ = nullptr;
};

struct HookEntry {
    std::unique_ptr<InstalledHook> hook;
    std::set<Subscriber, SubscriberLess> subscribers;
};

// Never destroyed: a hook may outlive the static objects of the window layer.
std::map<int, HookEntry>& Registry() {
    static auto* registry = new std::map<int, HookEntry>();
    return *registry;
}

template <int Type, win::LRESULT Default>
win::LRESULT HookProcedure(int code, win::WPARAM wParam, win::LPARAM lParam) {
    return DispatchWindowsHook(Type, code, wParam, lParam, Default);
}

const std::map<int, HookProc>& HookProcTable() {
    static const std::map<int, HookProc> table = {
        {WH_CBT, &HookProcedure<WH_CBT, 1>},           {WH_GETMESSAGE, &HookProcedure<WH_GETMESSAGE, 0>},
        {WH_KEYBOARD, &HookProcedure<WH_KEYBOARD, 1>}, {WH_MSGFILTER, &HookProcedure<WH_MSGFILTER, 1>},
        {WH_MOUSE, &HookProcedure<WH_MOUSE, 1>},       {WH_SHELL, &HookProcedure<WH_SHELL, 1>},
    };
    return table;
}

// What the rest of the hook chain answers: ours is the only hook of the thread.
win::LRESULT CallNextHook(int, win::WPARAM, win::LPARAM) {
    return 0;
}

}  // namespace

void SubscribeWindowsHook(int type, KoWindowsHookCallback callback, uintptr_t user) {
    const auto& procs = HookProcTable();
    auto proc = procs.find(type);
    if (proc == procs.end()) return;
    HookEntry& entry = Registry()[type];
    if (!entry.hook) entry.hook = std::make_unique<InstalledHook>(type, proc->second);
    entry.subscribers.insert({callback, user});
}

void UnsubscribeWindowsHook(int type, KoWindowsHookCallback callback, uintptr_t user) {
    auto& registry = Registry();
    auto it = registry.find(type);
    if (it == registry.end()) return;
    it->second.subscribers.erase({callback, user});
    if (it->second.subscribers.empty()) registry.erase(it);
}

win::LRESULT DispatchWindowsHook(int type, int code, win::WPARAM wParam, win::LPARAM lParam,
                                 win::LRESULT defaultResult) {
    auto& registry = Registry();
    auto it = registry.find(type);
    if (it == registry.end()) return defaultResult;
    if (code >= 0) {
        // A copy, so that a subscriber may unsubscribe (itself or others) while it runs.
        const std::vector<Subscriber> subscribers(it->second.subscribers.begin(),
                                                  it->second.subscribers.end());
        for (const auto& [callback, user] : subscribers) {
            if (callback(code, wParam, lParam, user) != 0) {
                if (type == WH_SHELL) return code == HSHELL_APPCOMMAND ? 1 : 0;
                return defaultResult;
            }
        }
    }
    return CallNextHook(code, wParam, lParam);
}

bool IsWindowsHookInstalled(int type) {
    auto& registry = Registry();
    auto it = registry.find(type);
    return it != registry.end() && it->second.hook != nullptr;
}

int WindowsHookSubscriberCount(int type) {
    auto& registry = Registry();
    auto it = registry.find(type);
    return it == registry.end() ? 0 : static_cast<int>(it->second.subscribers.size());
}
