// The program-window service: the main window's on-top mode ("MainView\OnTopType": never,
// always, or only while the player plays), snapping of windows to the edges of their
// screen's work area ("MainView\SnapToDesktop"), keeping the computer awake while the player
// plays (and the display on for a video), and the transparency settings, which no window
// follows.
//
// Snapping lives in a record per window: an event filter owned by the window itself, so it
// lasts exactly as long as the window. Detaching the window or switching snapping off only
// deactivates it; attaching a window that is attached already changes nothing.
#pragma once

#include <memory>

#include "core/program_window.h"

inline constexpr wchar_t kKoSettingOnTopType[] = L"MainView\\OnTopType";
inline constexpr wchar_t kKoSettingSnapToDesktop[] = L"MainView\\SnapToDesktop";
inline constexpr wchar_t kKoSettingTranspLevel[] = L"MainView\\TranspLevel";
inline constexpr wchar_t kKoSettingTranspEnabled[] = L"MainView\\TranspEnabled";

class ProgramWindow : public IKoProgramWindow {
public:
    explicit ProgramWindow(IKoQueryInterface& mgr);
    ~ProgramWindow() override;
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    void AttachWindow(win::HWND window) override;
    void DetachWindow(win::HWND window) override;
    bool GetSnapToDesktop() override;
    bool ReservedQuery() override { return false; }
    void SetSnapToDesktop(bool snap) override;
    int32_t ReservedValue() override { return 0; }
    OnTopType GetOnTopType() override;
    void SetOnTopType(OnTopType type) override;
    boost::signals2::connection ConnectOnTopTypeChanged(
        const KoOnTopTypeChangedSignal::slot_type& slot) override;
    bool GetTransparency(int32_t* level) override;
    bool GetDefaultTransparency(int32_t* level) override;
    void SetTransparency(bool enabled, int32_t level) override;

    // Whether the window snaps now.
    bool IsSnapping(win::HWND window) const;
    // Whether the computer (and the display) is kept awake now.
    bool KeepsSystemAwake() const;
    bool KeepsDisplayAwake() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};
