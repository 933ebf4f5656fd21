/*
 * Converts between playback seconds and the seek trackbar's 0..1000 scale, and builds the
 * tooltip's time text. ProgressLogic passes messages from map 0 to ControlProgress and binds the
 * trackbar each time it gets a window. CProgressDlg builds its controls from the template on
 * WM_INITDIALOG. It then lets the modeless base try each message before the resizer gets it.
 */
#include "ui/progress_dlg.h"

#include <algorithm>

int KoSeekPosition(float seconds, float duration) {
    // `!(duration > 0)` also rejects NaN. Example: 30 s of a 120 s track gives 0.25 × 1000 = 250;
    // a position past the end clamps to 1000, a negative one to 0.
    if (!(duration > 0) || !std::isfinite(duration) || !std::isfinite(seconds)) return 0;
    const double thousandths = static_cast<double>(seconds) / static_cast<double>(duration) * kKoSeekRange;
    return static_cast<int>(std::clamp(thousandths, 0.0, static_cast<double>(kKoSeekRange)));
}

std::wstring KoSeekTimeText(float fraction, float duration) {
    if (!(duration > 0) || !std::isfinite(duration) || !std::isfinite(fraction)) return {};
    // Example: fraction 0.5 of a 200 s track is 100 s; fractions outside 0..1 are clamped first,
    // and the cast drops any part of a second.
    const double seconds = std::clamp(static_cast<double>(fraction), 0.0, 1.0) * static_cast<double>(duration);
    return FormatDuration(static_cast<int64_t>(seconds));
}

// ProgressLogic --------------------------------------------------------------------------

bool ProgressLogic::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                         win::LRESULT& result, uint32_t mapId) {
    if (mapId != 0) return false;
    return ProcessProgressMessage(window, msg, wParam, lParam, result);
}

bool ProgressLogic::OnWindowChanged(win::HWND) {
    // With no window nothing is bound. ConnectProgress subscribes to playback only on its first
    // call, so a later window change only rebinds the trackbar.
    if (GetWindow()) ConnectProgress(kIdcSeekBar);
    return true;
}

// CProgressDlg ---------------------------------------------------------------------------

bool CProgressDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                        win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) {
        KoBuildDialog(*this, kIddSeekBar);
        // The trackbar stretches with the panel; no size grip, no minimum size.
        resize_.Init(handle(), KoFindDialogTemplate(kIddSeekBar)->resize, false, false);
    }
    // The resizer gets only the messages the modeless base did not handle.
    if (KoModelessWindow::ProcessWindowMessage(window, msg, wParam, lParam, result)) return true;
    return resize_.ProcessWindowMessage(window, msg, wParam, lParam, result);
}
