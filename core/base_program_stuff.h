// The base program services: the program's windows and process-wide state. It knows
// the host window (the hidden dispatch window that owns every dialog and message box),
// the visible main window, the UI thread, whether a restart was asked for and the exit
// code; and it runs the single-instance guard, through which a second start of the
// program hands its command line to the first one and brings that one to the front.
//
// The guard is off unless the start-up parameter "MultiInstanceAllowed" of
// "KoBaseProgramStuff" is 0. When on, it holds a lock file and a socket in the user's
// private runtime folder; only a process of the same user can forward a command line.
//
// Once a host window is set, SIGTERM, SIGINT and SIGHUP close the program in order: they post
// WM_ENDSESSION (wParam 1) to the host window, which ends whatever is open (dialogs, message
// boxes, a running batch) and then closes the program as its Exit command does.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/interface_ref.h"
#include "platform/window/messages.h"

KO_DECLARE_SERVICE(IKoBaseProgramStuff, "KoBaseProgramStuff", KoBaseProgramStuffEmpty)

// The class text of the dispatch window; the single-instance objects are named after it.
inline constexpr wchar_t kKoDispatchWindowClass[] = L"Quillet Dispatch";
// The tag of a forwarded command line (dwData of WM_COPYDATA on the host window).
inline constexpr uint32_t kKoCommandLineTag = 0x890DF6AE;
// The host-window timer that collects forwarded command lines before delivering them.
inline constexpr uintptr_t kKoCommandLineTimer = 15;
inline constexpr unsigned kKoCommandLineDelayMs = 300;

using KoMainWindowChangedSignal = boost::signals2::signal<void()>;
using KoCommandLinesSignal = boost::signals2::signal<void(const std::list<std::wstring>&)>;

class IKoBaseProgramStuff {
public:
    // Subclasses the window so that forwarded command lines reach this service, and
    // records the calling thread as the UI thread; null forgets the window.
    virtual void SetHostWindow(win::HWND window) = 0;
    virtual win::HWND GetHostWindow() const = 0;
    // Fires MainWindowChanged when the window differs from the stored one.
    virtual void SetMainWindow(win::HWND window) = 0;
    virtual win::HWND GetMainWindow() const = 0;
    virtual boost::signals2::connection ConnectMainWindowChanged(
        const KoMainWindowChangedSignal::slot_type& slot) = 0;
    virtual bool IsUiThread() const = 0;
    virtual void SetRestartRequested(bool requested) = 0;
    virtual bool IsRestartRequested() const = 0;
    // Starts a new instance of the program when a restart was asked for.
    virtual void RestartIfRequested() = 0;
    // True when this instance is to run; false when it handed its command line to a
    // running instance and must end.
    virtual bool CheckSingleInstance() = 0;
    // True releases the guard; false (re)creates it.
    virtual void SuspendInstanceGuard(bool suspend) = 0;
    // Forwarded command lines (this instance's own first), delivered on the UI thread;
    // lines that arrive within 300 ms of each other come as one list.
    virtual boost::signals2::connection ConnectCommandLinesReceived(
        const KoCommandLinesSignal::slot_type& slot) = 0;
    virtual void SetExitCode(int32_t code) = 0;
    // True when an exit code was set; it is then stored through a non-null pointer.
    virtual bool GetExitCode(int32_t* code) const = 0;
    virtual ~IKoBaseProgramStuff() = default;
};

class KoBaseProgramStuff : public IKoBaseProgramStuff {
public:
    explicit KoBaseProgramStuff(IKoQueryInterface& mgr);
    ~KoBaseProgramStuff() override;
    KoBaseProgramStuff(const KoBaseProgramStuff&) = delete;
    KoBaseProgramStuff& operator=(const KoBaseProgramStuff&) = delete;

    void SetHostWindow(win::HWND window) override;
    win::HWND GetHostWindow() const override;
    void SetMainWindow(win::HWND window) override;
    win::HWND GetMainWindow() const override;
    boost::signals2::connection ConnectMainWindowChanged(
        const KoMainWindowChangedSignal::slot_type& slot) override;
    bool IsUiThread() const override;
    void SetRestartRequested(bool requested) override;
    bool IsRestartRequested() const override;
    void RestartIfRequested() override;
    bool CheckSingleInstance() override;
    void SuspendInstanceGuard(bool suspend) override;
    boost::signals2::connection ConnectCommandLinesReceived(
        const KoCommandLinesSignal::slot_type& slot) override;
    void SetExitCode(int32_t code) override;
    bool GetExitCode(int32_t* code) const override;

    // Whether the single-instance guard is active (for tests and diagnostics).
    bool IsGuardActive() const;

    KoMainWindowChangedSignal MainWindowChanged;
    KoCommandLinesSignal CommandLinesReceived;

private:
    class impl;
    std::shared_ptr<impl> impl_;
};

class KoBaseProgramStuffEmpty : public IKoBaseProgramStuff {
public:
    void SetHostWindow(win::HWND) override {}
    win::HWND GetHostWindow() const override { return nullptr; }
    void SetMainWindow(win::HWND) override {}
    win::HWND GetMainWindow() const override { return nullptr; }
    boost::signals2::connection ConnectMainWindowChanged(
        const KoMainWindowChangedSignal::slot_type&) override {
        return {};
    }
    bool IsUiThread() const override { return false; }
    void SetRestartRequested(bool) override {}
    bool IsRestartRequested() const override { return false; }
    void RestartIfRequested() override {}
    bool CheckSingleInstance() override { return true; }  // this instance goes on
    void SuspendInstanceGuard(bool) override {}
    boost::signals2::connection ConnectCommandLinesReceived(const KoCommandLinesSignal::slot_type&) override {
        return {};
    }
    void SetExitCode(int32_t) override {}
    bool GetExitCode(int32_t*) const override { return false; }
};
