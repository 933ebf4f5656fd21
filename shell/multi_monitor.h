// The multiple-monitors service: the display monitors are Qt's screens, named by their
// device names (QScreen::name) in Qt's order, the primary one marked. The list is read at
// construction and, with the start-up parameter "UseMessageWnd" of "KoMultiMonitor"
// (default 1), again after each change of the display setup: the several screen events of
// one change are read as one, and fire the monitors-changed signal once.
#pragma once

#include <memory>
#include <string>

#include "core/multi_monitor.h"

class KoMultiMonitor : public IKoMultiMonitor {
public:
    explicit KoMultiMonitor(IKoQueryInterface& mgr);
    ~KoMultiMonitor() override;
    KoMultiMonitor(const KoMultiMonitor&) = delete;
    KoMultiMonitor& operator=(const KoMultiMonitor&) = delete;

    boost::signals2::connection ConnectMonitorsChanged(
        const KoMonitorsChangedSignal::slot_type& slot) override;
    int GetCount() override;
    const wchar_t* GetDeviceName(int index) override;
    bool IsPrimary(int index) override;
    void MoveWindowToMonitor(const std::wstring& deviceName, win::HWND window) override;
    void GetMonitorRect(const std::wstring& deviceName, KoRect& rect) override;
    void EnsureWindowOnMonitor(win::HWND window) override;
    void FitRectToMonitor(const wchar_t* deviceName, const KoRect& anchor, KoRect& rect) override;
    void EnsureWidgetOnMonitor(QWidget* window) override;

    // A change of the display setup as the screens report it; the list is read again once
    // the events of this change have all come in.
    void OnDisplayChange();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};
