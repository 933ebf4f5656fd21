/*
 * Runs the program's single-instance guard, hands command lines from later instances to the
 * running one, turns termination signals into an end of session, and keeps the host and main
 * windows, restart flag and exit code. KoBaseProgramStuff forwards each call to a shared impl,
 * whose callbacks hold only a weak pointer to it, so a callback that arrives after the impl is
 * gone does nothing. A forwarded command line goes from the guard's thread through the event proxy
 * to the UI thread, then as WM_COPYDATA to the host window, where it waits in pending_ until a
 * timer delivers the batch through CommandLinesReceived.
 */
#include "core/base_program_stuff.h"

#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QVariant>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/command_line.h"
#include "core/event_proxy.h"
#include "platform/crash.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/window/message_loop.h"
#include "platform/window/window.h"

namespace {

const char* const kName = "KoBaseProgramStuff";

// The name of the single-instance objects: the dispatch window's class text with every
// blank made an underscore.
std::string InstanceName() {
    std::wstring name = kKoDispatchWindowClass;
    for (auto& c : name)
        if (c == L' ') c = L'_';
    return platform::ToUtf8(name);
}

// The command line travels as UTF-16LE bytes; a stray odd byte at the end is dropped.
std::string Utf16Payload(const std::wstring& text) {
    return platform::Encode(text, platform::Encoding::kUtf16Le, platform::OnInvalid::kReplace, L'\uFFFD');
}

// The size is rounded down to an even count: 7 bytes give 6, which are three UTF-16 code units.
std::wstring FromUtf16Bytes(const void* data, uint32_t size) {
    return platform::Decode(std::string_view(static_cast<const char*>(data), size & ~1u),
                            platform::Encoding::kUtf16Le);
}

// Brings a top-level window of the widget layer to the front, restoring it when it is
// minimised. Done through Qt's meta-object system so that this library needs QtCore only.
void ActivateWindow(win::HWND window) {
    QObject* object = win::WindowObject(window);
    if (!object || !object->isWidgetType()) return;
    if (object->property("minimized").toBool()) QMetaObject::invokeMethod(object, "showNormal");
    QMetaObject::invokeMethod(object, "raise");
}

}  // namespace

// Must be owned by a shared_ptr: weak_from_this, used by the window handler, the guard handler and
// the signal watcher, is empty otherwise.
class KoBaseProgramStuff::impl : public std::enable_shared_from_this<impl> {
public:
    impl(IKoQueryInterface& mgr, KoBaseProgramStuff& owner) : mgr_(mgr), owner_(owner) {}

    ~impl() { ReleaseGuard(); }

    // A null window only clears host_; handlers installed for earlier windows stay in subclasses_.
    // Owning the guard means this is the first instance, so its own command line is queued and
    // goes out through the same timer path as forwarded ones.
    void SetHostWindow(win::HWND window) {
        if (window) {
            std::weak_ptr<impl> self = weak_from_this();
            subclasses_.push_back(std::make_unique<win::ScopedHandler>(
                window, [self](win::HWND w, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                               win::LRESULT& result) {
                    auto me = self.lock();
                    return me && me->HostMessage(w, msg, wParam, lParam, result);
                }));
            uiThread_ = std::this_thread::get_id();
            WatchTermination();
            if (server_) {
                pending_.push_back(KoGetCommandLine());
                win::SetTimer(window, kKoCommandLineTimer, kKoCommandLineDelayMs);
            }
        }
        host_ = window;
    }

    win::HWND Host() const { return host_; }

    void SetMainWindow(win::HWND window) {
        // exchange gives the old value, so the signal fires only on a real change, not when the
        // same window is set again.
        if (main_.exchange(window) != window) owner_.MainWindowChanged();
    }
    win::HWND Main() const { return main_; }

    bool IsUiThread() const { return uiThread_ == std::this_thread::get_id(); }

    bool restartRequested = false;
    bool hasExitCode = false;
    int32_t exitCode = 0;

    void RestartIfRequested() {
        if (!restartRequested) return;
        // With no known executable path nothing is started.
        const std::string program = platform::ExecutablePath();
        if (!program.empty()) platform::StartDetached({program});
    }

    // True when this process should go on running, false when its command line was acknowledged by
    // the running instance and it should end. Multiple instances are allowed unless the setting is
    // 0.
    bool CheckSingleInstance() {
        if (mgr_.GetInitParam(kName)->GetInt("MultiInstanceAllowed", 1) != 0) return true;
        const std::string folder = platform::PrivateTempFolder();
        if (folder.empty()) return true;  // no private folder: run without a guard

        std::unique_ptr<platform::InstanceServer> server;
        auto result = platform::InstanceServer::Create(folder, InstanceName(), Handler(), 100, &server);
        if (result == platform::InstanceServer::Result::Owned) {
            server_ = std::move(server);
            return true;
        }
        if (result == platform::InstanceServer::Result::HeldByOther &&
            platform::SendToInstance(folder, InstanceName(), kKoCommandLineTag,
                                     Utf16Payload(KoGetCommandLine())) == platform::SendResult::Acknowledged)
            return false;
        // The handover failed: run as the first instance (with a guard when the lock
        // has become free meanwhile).
        CreateGuard();
        return true;
    }

    void CreateGuard() {
        if (server_) return;
        const std::string folder = platform::PrivateTempFolder();
        if (folder.empty()) return;
        // The result is not checked; GuardActive shows whether server_ was set.
        platform::InstanceServer::Create(folder, InstanceName(), Handler(), 0, &server_);
    }

    void ReleaseGuard() { server_.reset(); }

    bool GuardActive() const { return server_ != nullptr; }

private:
    // Runs on the guard's own thread: hands the command line to the UI thread and
    // acknowledges it, so that the other instance can end.
    platform::InstanceServer::Handler Handler() {
        // Looked up now, on the UI thread; the proxy outlives this service, which
        // depends on it.
        auto proxy = KoInterfaceRef<IKoEventProxy>(mgr_, kName).GetRaw();
        std::weak_ptr<impl> self = weak_from_this();
        // Returning false, for another tag or a missing proxy, tells the sender the line was not
        // taken.
        return [proxy, self](uint32_t tag, const std::string& payload) {
            if (!proxy || tag != kKoCommandLineTag) return false;
            proxy->Post(
                [self, payload] {
                    if (auto me = self.lock()) me->OnForwarded(payload);
                },
                kName);
            return true;
        };
    }

    void OnForwarded(const std::string& payload) {
        win::ExpectUiThread();
        // Read from the atomic once, so the window activated is the one checked for null.
        if (win::HWND main = main_) ActivateWindow(main);
        win::COPYDATASTRUCT data;
        data.dwData = kKoCommandLineTag;
        data.cbData = static_cast<uint32_t>(payload.size());
        data.lpData = payload.data();
        if (host_) {
            // Sent, not posted, so the data pointer into payload stays valid while HostMessage
            // copies the bytes.
            win::Send(host_, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&data));
        } else {
            // No host window yet: keep it; SetHostWindow starts the delivery.
            pending_.push_back(FromUtf16Bytes(data.lpData, data.cbData));
        }
    }

    bool HostMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                     win::LRESULT& result) {
        if (msg == win::WM_COPYDATA) {
            const auto* data = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
            if (!data || data->dwData != kKoCommandLineTag) return false;
            // Fewer than two bytes, or no data, hold no code unit, and an empty line is queued in
            // their place.
            pending_.push_back(data->cbData < 2 || !data->lpData
                                   ? std::wstring()
                                   : FromUtf16Bytes(data->lpData, data->cbData));
            // Each arrival restarts the timer, so lines that come within the delay are delivered
            // together in one call.
            win::SetTimer(window, kKoCommandLineTimer, kKoCommandLineDelayMs);
            result = 1;
            return true;
        }
        if (msg == win::WM_TIMER && wParam == kKoCommandLineTimer) {
            // The timer is one-shot: killed here so the batch is not delivered twice.
            win::KillTimer(window, kKoCommandLineTimer);
            std::list<std::wstring> lines;
            // Swapping empties pending_ before the signal runs, so a line queued by a slot during
            // delivery waits for the next batch instead of changing the list being read.
            lines.swap(pending_);
            auto proxy = KoInterfaceRef<IKoEventProxy>(mgr_, kName).Get();
            KoBaseProgramStuff& owner = owner_;
            // The call captures the local list and owner by reference, so it must complete before
            // this handler returns.
            proxy->Send([&owner, &lines] { owner.CommandLinesReceived(lines); });
            result = 0;
            return true;
        }
        return false;
    }

    // SIGTERM, SIGINT and SIGHUP arrive as bytes on a pipe; each ends the session of the host window,
    // which closes the program whatever is open.
    void WatchTermination() {
        // Installs the pipe and notifier only once, even when several host windows are set.
        if (termination_) return;
        const int fd = platform::crash::InstallTerminationPipe();
        if (fd < 0) return;
        termination_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        std::weak_ptr<impl> self = weak_from_this();
        QObject::connect(termination_.get(), &QSocketNotifier::activated, [self] {
            bool requested = false;
            while (platform::crash::TakeTerminationSignal() != 0) requested = true;
            auto me = self.lock();
            // A wake-up with no signal in the pipe, or after the impl is gone, does nothing.
            if (!requested || !me) return;
            if (me->host_)
                win::Post(me->host_, win::WM_ENDSESSION, 1);
            else
                win::PostQuitMessage(0);
        });
    }

    IKoQueryInterface& mgr_;
    KoBaseProgramStuff& owner_;
    win::HWND host_ = nullptr;
    std::atomic<win::HWND> main_{nullptr};  // also read when another instance asks for it
    std::thread::id uiThread_;
    // Command lines waiting for the host window's timer, oldest first.
    std::list<std::wstring> pending_;
    std::vector<std::unique_ptr<win::ScopedHandler>> subclasses_;
    std::unique_ptr<platform::InstanceServer> server_;
    std::unique_ptr<QSocketNotifier> termination_;
};

// The impl keeps a reference to this owner to raise its signals, so it must not call back after
// the owner is destroyed; its callbacks depend on the weak pointer expiring with impl_.
KoBaseProgramStuff::KoBaseProgramStuff(IKoQueryInterface& mgr) : impl_(std::make_shared<impl>(mgr, *this)) {}

KoBaseProgramStuff::~KoBaseProgramStuff() = default;

void KoBaseProgramStuff::SetHostWindow(win::HWND window) {
    impl_->SetHostWindow(window);
}

win::HWND KoBaseProgramStuff::GetHostWindow() const {
    return impl_->Host();
}

void KoBaseProgramStuff::SetMainWindow(win::HWND window) {
    impl_->SetMainWindow(window);
}

win::HWND KoBaseProgramStuff::GetMainWindow() const {
    return impl_->Main();
}

boost::signals2::connection KoBaseProgramStuff::ConnectMainWindowChanged(
    const KoMainWindowChangedSignal::slot_type& slot) {
    return MainWindowChanged.connect(slot);
}

bool KoBaseProgramStuff::IsUiThread() const {
    return impl_->IsUiThread();
}

void KoBaseProgramStuff::SetRestartRequested(bool requested) {
    impl_->restartRequested = requested;
}

bool KoBaseProgramStuff::IsRestartRequested() const {
    return impl_->restartRequested;
}

void KoBaseProgramStuff::RestartIfRequested() {
    impl_->RestartIfRequested();
}

bool KoBaseProgramStuff::CheckSingleInstance() {
    return impl_->CheckSingleInstance();
}

// Suspending drops the guard so another instance can take it; resuming creates it again only when
// the private folder exists and none is held.
void KoBaseProgramStuff::SuspendInstanceGuard(bool suspend) {
    if (suspend)
        impl_->ReleaseGuard();
    else
        impl_->CreateGuard();
}

boost::signals2::connection KoBaseProgramStuff::ConnectCommandLinesReceived(
    const KoCommandLinesSignal::slot_type& slot) {
    return CommandLinesReceived.connect(slot);
}

void KoBaseProgramStuff::SetExitCode(int32_t code) {
    impl_->hasExitCode = true;
    impl_->exitCode = code;
}

// False while no exit code was set; code may be null to just ask whether one was.
bool KoBaseProgramStuff::GetExitCode(int32_t* code) const {
    if (!impl_->hasExitCode) return false;
    if (code) *code = impl_->exitCode;
    return true;
}

bool KoBaseProgramStuff::IsGuardActive() const {
    return impl_->GuardActive();
}
