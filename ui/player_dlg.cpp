/*
 * Implements the player panel. PlayerLogic posts each button command to the dispatch window and
 * turns volume slider scrolls into SetVolume calls. A volume-changed subscription moves the slider
 * and swaps the level icons back. CPlayerDlg builds the built-in window and its toolbar on
 * WM_INITDIALOG, then follows the playback-state and mute signals to show Play or Pause and Mute
 * or Unmute. Both reach their services through KoInterfaceRef in the GlobalUse scope.
 */
#include "ui/player_dlg.h"

#include <QAction>
#include <QSlider>
#include <QToolBar>
#include <QWidget>
#include <charconv>
#include <cmath>

#include "core/ui_update.h"
#include "engine/navigate_volume.h"
#include "engine/sound_output.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "ui/dialog_template.h"
#include "ui/encoding_dlg.h"

namespace {

constexpr const char* kScope = "GlobalUse";
// Slider range 0..100; slider values go to SetVolume and setValue without scaling.
constexpr int kVolumeRange = 100;

template <class Iface>
std::shared_ptr<Iface> Service(IKoQueryInterface& mgr) {
    return KoInterfaceRef<Iface>(mgr, kScope).Get();
}

// Two decimals with a point, whatever the locale says.
std::wstring FixedTwo(double value) {
    // to_chars writes no terminator, so the wstring is built from the [buffer, end) range; a value
    // that does not fit takes the error branch and gives "0.00".
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (error != std::errc()) return L"0.00";
    return std::wstring(buffer, end);
}

}  // namespace

std::wstring FormatVolumeTooltip(float fraction) {
    // In single precision, as the slider gives it: 0.005 is a little less than that as a float, but
    // a hundred times it is 0.5 and rounds to 1%.
    const float scaled = fraction * 100.0f + 0.5f;
    // Clamping before the cast keeps the float-to-int conversion defined for huge fractions, and
    // NaN or infinity give 0. Example: 0.5 becomes 50.5, which truncates to 50.
    const int percent = std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, -1e6f, 1e6f)) : 0;
    // The decibels are computed from the rounded percent, so the two figures in the tooltip always
    // agree with each other.
    return std::to_wstring(percent) + L"% | " + FixedTwo(LevelToDecibels(static_cast<float>(percent))) + L"dB";
}

// Example: 33 gives Low, 34 gives Middle, and 67 or more gives the kCmdToggleMute control, which
// serves as the full-level icon.
int VolumeIconFor(int volume) {
    if (volume <= 0) return kCmdVolumeIconSilent;
    if (volume <= 33) return kCmdVolumeIconLow;
    if (volume <= 66) return kCmdVolumeIconMiddle;
    return kCmdToggleMute;
}

// PlayerLogic ----------------------------------------------------------------------------

PlayerLogic::PlayerLogic(IKoQueryInterface& mgr)
    : mgr_(mgr), volumeTip_([](void*, float fraction) { return FormatVolumeTooltip(fraction); }, this) {}

PlayerLogic::~PlayerLogic() = default;

bool PlayerLogic::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                       win::LRESULT& result, uint32_t mapId) {
    // Only the default message map is handled here; other map ids pass through unhandled.
    if (mapId != 0) return false;
    if (msg == win::WM_COMMAND) {
        const int id = win::LOWORD(wParam);
        switch (id) {
            // The level icons: each switches the mute.
            case kCmdVolumeIconSilent:
            case kCmdVolumeIconLow:
            case kCmdVolumeIconMiddle:
                // Clicking any of the three lower-level icons sends the same toggle that the
                // full-level icon sends itself.
                PostCommandToDispatchWindow(mgr_, kCmdToggleMute);
                result = 0;
                return true;
            // Transport, navigation and mute: the host window's commands.
            case kCmdPlayerPlay:
            case kCmdPause:
            case kCmdNext:
            case kCmdStop:
            case kCmdPrevious:
            case kCmdPlayPause:
            case kCmdRepeat:
            case kCmdShuffle:
            case kCmdToggleMute:
            case kCmdMute:
            case kCmdUnmute:
                // The id is forwarded unchanged, so the host window's handlers decide what each
                // command does; result 0 marks the message handled.
                PostCommandToDispatchWindow(mgr_, id);
                result = 0;
                return true;
            default:
                return false;
        }
    }
    if (msg == win::WM_HSCROLL) {
        // Scrolls from any control other than the volume slider fall through to default
        // processing.
        if (!OnVolumeScroll(wParam, lParam)) return false;
        result = 0;
        return true;
    }
    return false;
}

bool PlayerLogic::OnWindowChanged(win::HWND previous) {
    // A detach (no window) needs no setup.
    if (!GetWindow()) return true;
    KoSetControlTooltips(GetWindow());
    ConnectVolume();
    auto ui = Service<IKoUiUpdate>(mgr_);
    // The window is registered before UpdateAll(true), so the first full update already covers it.
    ui->AddChildWindow(GetWindow());
    ui->UpdateAll(true);
    return true;
}

void PlayerLogic::ConnectVolume() {
    const win::HWND trackbar = win::GetDlgItem(GetWindow(), kIdcVolume);
    QSlider* slider = TrackbarOf(trackbar);
    // The volume signal is connected only once per logic, even across window changes; the
    // scoped_connection cuts it when the logic is destroyed.
    if (!volumeConnected_) {
        volumeConnected_ = true;
        volumeChanged_ =
            Service<IKoPlaybackVolume>(mgr_)->ConnectVolumeChanged([this](const int& volume) { OnVolumeChanged(volume); });
    }
    if (slider) {
        // Unsubclassing first lets both helpers move to the new window's trackbar without hooking
        // one control twice.
        volumeClick_.UnsubclassWindow();
        volumeTip_.UnsubclassWindow();
        volumeClick_.SubclassWindow(trackbar);
        volumeTip_.SubclassWindow(trackbar);
        slider->setRange(0, kVolumeRange);
        // The slider shows the hand over it, as a link would.
        slider->setCursor(Qt::PointingHandCursor);
    }
    // Reads the current volume once, so the slider and icons are right before the first change
    // notification arrives.
    OnVolumeChanged(Service<IKoPlaybackVolume>(mgr_)->GetVolume());
}

void PlayerLogic::OnVolumeChanged(int volume) {
    // The volume signal calls this as well, and it touches widgets, so it must run on the UI
    // thread.
    win::ExpectUiThread();
    const win::HWND window = GetWindow();
    if (!window) return;
    const int shown = VolumeIconFor(volume);
    // Exactly one icon is shown. Icons the window lacks are skipped, because GetDlgItem returns
    // null for them.
    for (int icon : {kCmdVolumeIconSilent, kCmdVolumeIconLow, kCmdVolumeIconMiddle, kCmdToggleMute})
        if (const win::HWND control = win::GetDlgItem(window, icon))
            win::ShowWindow(control, icon == shown ? win::SW_SHOW : win::SW_HIDE);
    // The value is set only when it differs, so a change that came from this slider's own scroll
    // is not pushed back into it.
    if (QSlider* slider = TrackbarOf(win::GetDlgItem(window, kIdcVolume)); slider && slider->value() != volume)
        slider->setValue(volume);
}

bool PlayerLogic::OnVolumeScroll(win::WPARAM wParam, win::LPARAM lParam) {
    const win::HWND trackbar = win::LParamToHandle(lParam);
    // With no window, GetDlgItem gives null, and the comparison then rejects every non-null
    // trackbar.
    if (!trackbar || trackbar != win::GetDlgItem(GetWindow(), kIdcVolume)) return false;
    // Every move counts: the thumb while it is dragged, each key and page step, a click. The
    // notification carries the position it was sent for (it is posted, and the slider may have
    // moved again since).
    Service<IKoPlaybackVolume>(mgr_)->SetVolume(TrackbarNotifyPosition(wParam));
    return true;
}

// CPlayerDlg -----------------------------------------------------------------------------

CPlayerDlg::CPlayerDlg(KoBaseLogic* logic) : KoModelessWindow(logic) {
    // Only a PlayerLogic supplies the manager. With any other logic, mgr_ stays null, nothing is
    // subscribed, and OnInitDialog stops before attaching the toolbar.
    auto* player = dynamic_cast<PlayerLogic*>(logic);
    if (!player) return;
    mgr_ = &player->Mgr();
    // The connections live in connections_, so they are cut when the dialog object is destroyed,
    // before the captured this would dangle.
    connections_.emplace_back(Service<IKoPlayback>(*mgr_)->ConnectStateChanged(
        [this](const KoPlayerState& state) { ShowPlayButtons(state); }));
    connections_.emplace_back(
        Service<IKoPlaybackVolume>(*mgr_)->ConnectMuteChanged([this](const bool& muted) { ShowMuteButtons(muted); }));
}

bool CPlayerDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                      win::LRESULT& result) {
    // The dialog is built before the base class sees WM_INITDIALOG, so the binding and the logic
    // find the controls already made.
    if (msg == win::WM_INITDIALOG) OnInitDialog();  // then the binding and the logic see it
    return KoModelessWindow::ProcessWindowMessage(window, msg, wParam, lParam, result);
}

void CPlayerDlg::OnInitDialog() {
    KoBuildDialog(*this, kIddPlayer);
    QToolBar* bar = CreateToolbar(kIdrPlayerToolbar, kIdcTransportPlaceholder, handle());
    if (!bar || !mgr_) return;
    win::AttachWidget(bar, kIdrPlayerToolbar);
    auto ui = Service<IKoUiUpdate>(*mgr_);
    ui->AddToolBar(win::HandleOf(bar));
    ui->UpdateAll(true);
    // The signals report only changes, so the current state and mute are read once here to set the
    // initial buttons.
    ShowPlayButtons(Service<IKoPlayback>(*mgr_)->GetState());
    ShowMuteButtons(Service<IKoPlaybackVolume>(*mgr_)->IsMuted());
}

void CPlayerDlg::ShowButton(int command, bool show) {
    QToolBar* bar = toolbar();
    if (!bar) return;
    for (QAction* action : bar->actions())
        if (action->property(win::kCommandIdProperty).toInt() == command) action->setVisible(show);
    // Resizing to sizeHint lets the toolbar shrink or grow as buttons hide and show, so no gap is
    // left.
    bar->resize(bar->sizeHint());
}

void CPlayerDlg::ShowPlayButtons(KoPlayerState state) {
    win::ExpectUiThread();
    // Any state other than Playing, such as paused or stopped, shows Play.
    const bool playing = state == KoPlayerState::Playing;
    ShowButton(kCmdPlayerPlay, !playing);
    ShowButton(kCmdPause, playing);
}

void CPlayerDlg::ShowMuteButtons(bool muted) {
    win::ExpectUiThread();
    ShowButton(kCmdMute, !muted);
    ShowButton(kCmdUnmute, muted);
}
