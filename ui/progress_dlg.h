// The seek bar panel: a thin strip across the main window above the player, one trackbar that
// shows how far the current track has played and lets the user jump elsewhere in it.
// CProgressDlg (template 213) is the built-in window; ProgressLogic serves it or a skinned one.
//
// ControlProgress is the part of a logic that talks to the seek trackbar: its range is
// 0..1000, the played fraction in thousandths. It follows the playback position (not while the
// user holds the thumb), is disabled and at 0 while nothing plays and enabled while the track's
// duration is known, and seeks when the user lets go of the thumb, steps with a key or clicks
// on the channel. Its tooltip shows the time under the mouse.
#pragma once

#include <QSlider>
#include <boost/signals2/connection.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "core/program_mgr.h"
#include "engine/playback.h"
#include "platform/window/dialog.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/value_format.h"
#include "resources/resource_ids.h"
#include "ui/custom_controls.h"
#include "ui/dialog_template.h"
#include "ui/window_binding.h"

inline constexpr int kKoSeekRange = 1000;

// The seek bar's position for a playback position: the played thousandths, truncated; 0 for an
// unknown or empty duration.
int KoSeekPosition(float seconds, float duration);

// The time under a fraction of the seek bar, "01:40" (the seconds truncated); empty while the
// duration is not known or not positive.
std::wstring KoSeekTimeText(float fraction, float duration);

// Logic is the logic class that derives from this: it gives GetWindow() and Mgr().
template <class Logic>
class ControlProgress {
public:
    // The time under a fraction of the track, for the tooltip.
    std::wstring FormatTimeTooltip(float fraction) {
        return KoSeekTimeText(fraction, Playback()->GetDuration());
    }

    const TrackbarTooltip& SeekTooltip() const { return tooltip_; }

protected:
    ControlProgress()
        : tooltip_([](void* context, float fraction) {
              return static_cast<ControlProgress*>(context)->FormatTimeTooltip(fraction);
          },
                   this) {}

    // The trackbar's messages: WM_HSCROLL from it seeks.
    bool ProcessProgressMessage(win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                win::LRESULT& result) {
        if (msg != win::WM_HSCROLL) return false;
        if (!OnSeekScroll(win::LOWORD(wParam), TrackbarNotifyPosition(wParam), win::LParamToHandle(lParam)))
            return false;
        result = 0;
        return true;
    }

    // Connects to the playback service once and takes the trackbar `id` of the logic's window.
    void ConnectProgress(int id) {
        auto playback = Playback();
        if (!connected_) {
            connected_ = true;
            connections_.emplace_back(
                playback->ConnectStateChanged([this](const KoPlayerState& state) { OnStateChanged(state); }));
            connections_.emplace_back(
                playback->ConnectPositionChanged([this](const float& seconds) { OnPositionChanged(seconds); }));
            connections_.emplace_back(
                playback->ConnectDurationChanged([this](const float& duration) { OnDurationChanged(duration); }));
        }
        const KoPlayerState state = playback->GetState();
        trackbar_ = win::GetDlgItem(static_cast<Logic*>(this)->GetWindow(), id);
        tooltip_.UnsubclassWindow();
        click_.UnsubclassWindow();
        tooltip_.SubclassWindow(trackbar_);
        click_.SubclassWindow(trackbar_);
        QSlider* slider = Slider();
        if (!slider) return;
        slider->setRange(0, kKoSeekRange);
        slider->setCursor(Qt::PointingHandCursor);
        if (state == KoPlayerState::Stopped)
            Reset(slider);
        else
            OnDurationChanged(playback->GetDuration());
    }

    void OnStateChanged(KoPlayerState state) {
        if (state != KoPlayerState::Stopped) return;
        if (QSlider* slider = Slider()) Reset(slider);
    }

    void OnPositionChanged(float seconds) {
        QSlider* slider = Slider();
        if (!slider) return;
        const float duration = Playback()->GetDuration();
        // The thumb stays where the user holds it.
        if (slider->isSliderDown() || duration < 0) return;
        const int position = KoSeekPosition(seconds, duration);
        if (slider->value() != position) slider->setValue(position);
    }

    void OnDurationChanged(float duration) {
        if (QSlider* slider = Slider()) slider->setEnabled(duration > 0);
        OnPositionChanged(Playback()->GetPosition());
    }

    // Only the end of a move seeks: after a drag, a key or page step, or a click on the channel.
    // The position is the one the notification carries: it is posted, and playback may have
    // moved the thumb since.
    bool OnSeekScroll(uint16_t code, int32_t position, win::HWND trackbar) {
        if (!trackbar || trackbar != trackbar_) return false;
        if (code == kTbEndTrack) {
            auto playback = Playback();
            if (playback->GetDuration() >= 0)
                playback->SetPosition(static_cast<float>(position) / static_cast<float>(kKoSeekRange));
        }
        return true;
    }

private:
    std::shared_ptr<IKoPlayback> Playback() {
        return KoInterfaceRef<IKoPlayback>(static_cast<Logic*>(this)->Mgr(), "GlobalUse").Get();
    }
    QSlider* Slider() const {
        win::ExpectUiThread();
        return win::IsWindow(trackbar_) ? TrackbarOf(trackbar_) : nullptr;
    }
    static void Reset(QSlider* slider) {
        slider->setValue(0);
        slider->setEnabled(false);
    }

    TrackbarTooltip tooltip_;
    TrackbarClickPosExplicit click_;
    win::HWND trackbar_ = nullptr;
    bool connected_ = false;
    std::vector<boost::signals2::scoped_connection> connections_;
};

class ProgressLogic : public KoBaseLogic, public ControlProgress<ProgressLogic> {
public:
    explicit ProgressLogic(IKoQueryInterface& mgr) : mgr_(mgr) {}

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;
    bool OnWindowChanged(win::HWND previous) override;
    IKoQueryInterface& Mgr() const { return mgr_; }

private:
    IKoQueryInterface& mgr_;
};

class CProgressDlg : public KoModelessWindow<win::Dialog, kIddSeekBar> {
public:
    explicit CProgressDlg(KoBaseLogic* logic) : KoModelessWindow(logic) {}

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

private:
    KoDialogResize resize_;
};
