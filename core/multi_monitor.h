// The multiple-monitors service as the rest of the program sees it: the list of
// display monitors and a way to bring back a window that lies on none of them (the
// settings store calls it after restoring a stored window position). The service
// lives with the application shell; without it, the null object knows no monitor and
// moves nothing.
#pragma once

#include <cstddef>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/interface_ref.h"
#include "platform/window/messages.h"

KO_DECLARE_SERVICE(IKoMultiMonitor, "KoMultiMonitor", KoMultiMonitorEmpty)

using KoMonitorsChangedSignal = boost::signals2::signal<void()>;

class IKoMultiMonitor {
public:
    virtual boost::signals2::connection ConnectMonitorsChanged(
        const KoMonitorsChangedSignal::slot_type& slot) = 0;
    virtual int GetCount() = 0;
    // The monitor's device name, or null for an index out of range.
    virtual const wchar_t* GetDeviceName(int index) = 0;
    virtual bool IsPrimary(int index) = 0;
    // Moves a window that lies on no monitor onto the first listed one.
    virtual void EnsureWindowOnMonitor(win::HWND window) = 0;
    virtual ~IKoMultiMonitor() = default;
};

class KoMultiMonitorEmpty : public IKoMultiMonitor {
public:
    boost::signals2::connection ConnectMonitorsChanged(const KoMonitorsChangedSignal::slot_type&) override {
        return {};
    }
    int GetCount() override { return 0; }
    const wchar_t* GetDeviceName(int) override { return nullptr; }
    bool IsPrimary(int) override { return false; }
    void EnsureWindowOnMonitor(win::HWND) override {}
};
