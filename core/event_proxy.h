// The event proxy runs function objects on the thread that created it, the UI
// thread: Post queues a call to run later, in posting order, from any thread; Send
// runs a call there before it returns (from another thread the caller blocks until
// the UI thread has run it, so the UI thread must be pumping messages). Both travel
// as one private message to a hidden message-only window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/interface_ref.h"
#include "platform/window/messages.h"

KO_DECLARE_SERVICE(IKoEventProxy, "KoEventProxy", KoEventProxyEmpty)

// The proxy window's one message: wParam 0 runs the oldest posted call, wParam 1 the
// function object that lParam points at.
constexpr win::UINT KOWM_EVENT_PROXY = 0x8157;

class IKoEventProxy {
public:
    // `name` says who posted the call; it is kept with the call for debugging only.
    virtual void Post(const std::function<void()>& call, const std::string& name) = 0;
    virtual void Send(const std::function<void()>& call) = 0;
    virtual ~IKoEventProxy() = default;
};

class KoEventProxy : public IKoEventProxy {
public:
    explicit KoEventProxy(IKoQueryInterface& mgr);
    // Calls still queued are dropped without running.
    ~KoEventProxy() override;
    KoEventProxy(const KoEventProxy&) = delete;
    KoEventProxy& operator=(const KoEventProxy&) = delete;

    void Post(const std::function<void()>& call, const std::string& name) override;
    void Send(const std::function<void()>& call) override;

    // The hidden window (null when it could not be made).
    win::HWND Window() const;

private:
    class impl;
    std::unique_ptr<impl> impl_;
};

class KoEventProxyEmpty : public IKoEventProxy {
public:
    void Post(const std::function<void()>&, const std::string&) override {}
    void Send(const std::function<void()>&) override {}
};
