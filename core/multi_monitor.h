// The multiple-monitors service as the rest of the program sees it: the list of display
// monitors (by device name, the primary one marked) and ways to keep windows on them. The
// settings store calls EnsureWidgetOnMonitor after restoring a stored window position, so a
// window saved on a monitor that is gone comes back on screen. The service lives with the
// application shell; without it, the null object knows no monitor and moves nothing.
#pragma once

#include <string>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/interface_ref.h"
#include "core/rect.h"
#include "platform/window/messages.h"

class QWidget;

KO_DECLARE_SERVICE(IKoMultiMonitor, "KoMultiMonitor", KoMultiMonitorEmpty)

using KoMonitorsChangedSignal = boost::signals2::signal<void()>;

class IKoMultiMonitor {
public:
    // Fires each time the monitor list has been read (once per change of the display setup).
    virtual boost::signals2::connection ConnectMonitorsChanged(
        const KoMonitorsChangedSignal::slot_type& slot) = 0;
    virtual int GetCount() = 0;
    // The monitor's device name, or null for an index out of range.
    virtual const wchar_t* GetDeviceName(int index) = 0;
    virtual bool IsPrimary(int index) = 0;
    // Moves the window (without resizing) into the work area of the monitor of that exact
    // name; a window larger than the work area keeps its left or top edge at the area's edge.
    // An unknown name leaves the window where it is.
    virtual void MoveWindowToMonitor(const std::wstring& deviceName, win::HWND window) = 0;
    // The monitor's full rectangle; the primary screen's size at 0,0 for an unknown name.
    virtual void GetMonitorRect(const std::wstring& deviceName, KoRect& rect) = 0;
    // Moves a window that lies on no monitor onto the nearest one, and makes a window larger
    // than the work area of the monitor it is on as large as that area (the monitor it was
    // saved on was larger); a window that fits keeps its size.
    virtual void EnsureWindowOnMonitor(win::HWND window) = 0;
    // Places `rect`, given as a size, with its bottom-left corner at the anchor's top-right
    // corner, or left of the anchor when it would leave the monitor's work area on the
    // right, and no higher than the work area's top. A null or unknown name: right of the
    // anchor, nothing more.
    virtual void FitRectToMonitor(const wchar_t* deviceName, const KoRect& anchor, KoRect& rect) = 0;
    // EnsureWindowOnMonitor for a window known by its widget (the settings store works on
    // widgets, which need no window handle).
    virtual void EnsureWidgetOnMonitor(QWidget* window) = 0;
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
    void MoveWindowToMonitor(const std::wstring&, win::HWND) override {}
    void GetMonitorRect(const std::wstring&, KoRect& rect) override { rect = KoRect{}; }
    void EnsureWindowOnMonitor(win::HWND) override {}
    void FitRectToMonitor(const wchar_t*, const KoRect&, KoRect&) override {}
    void EnsureWidgetOnMonitor(QWidget*) override {}
};
