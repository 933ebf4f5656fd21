// The player panel at the bottom of the main window: the transport buttons (mute or unmute,
// previous, play or pause, stop, next) and the volume slider with a tooltip in percent and
// decibels. CPlayerDlg (template 208) is the built-in window; PlayerLogic serves it or a skinned
// window, which may also show four volume-level icons (33194..33197) and Repeat and Shuffle.
//
// The panel plays nothing itself: every button's command goes to the host window, whose
// command handlers drive the playback services. The slider sets the volume directly. The
// window shows Play or Pause by the playback state and Mute or Unmute by the mute switch.
#pragma once

#include <QPointer>
#include <boost/signals2/connection.hpp>
#include <string>
#include <vector>

#include "core/program_mgr.h"
#include "engine/playback.h"
#include "platform/window/dialog.h"
#include "resources/resource_ids.h"
#include "ui/custom_controls.h"
#include "ui/toolbar_dlg.h"
#include "ui/window_binding.h"

class QToolBar;

// The volume slider's tooltip for a fraction 0..1 of its range: "50% | -6.02dB". The percent
// is rounded; the decibels have two decimals and a point whatever the user's locale.
std::wstring FormatVolumeTooltip(float fraction);

// Which of the four volume-level icons shows a volume: 33194 for 0 and below, 33195 up to 33,
// 33196 up to 66, 33197 above.
int VolumeIconFor(int volume);

class PlayerLogic : public KoBaseLogic {
public:
    explicit PlayerLogic(IKoQueryInterface& mgr);
    ~PlayerLogic() override;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;
    bool OnWindowChanged(win::HWND previous) override;

    IKoQueryInterface& Mgr() const { return mgr_; }
    // Shows the icon of the level (when the window has them) and moves the slider to it.
    void OnVolumeChanged(int volume);
    const TrackbarTooltip& VolumeTooltip() const { return volumeTip_; }

private:
    bool OnVolumeScroll(win::WPARAM wParam, win::LPARAM lParam);
    void ConnectVolume();

    IKoQueryInterface& mgr_;
    TrackbarTooltip volumeTip_;
    TrackbarClickPosExplicit volumeClick_;
    bool volumeConnected_ = false;
    boost::signals2::scoped_connection volumeChanged_;
};

class CPlayerDlg : public KoModelessWindow<win::Dialog, kIddPlayer>, public CToolbarInDlg {
public:
    explicit CPlayerDlg(KoBaseLogic* logic);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

    // Play shows while not playing, Pause while playing; Mute while not muted, Unmute while muted.
    void ShowPlayButtons(KoPlayerState state);
    void ShowMuteButtons(bool muted);

private:
    void OnInitDialog();
    void ShowButton(int command, bool show);

    IKoQueryInterface* mgr_ = nullptr;
    std::vector<boost::signals2::scoped_connection> connections_;
};
