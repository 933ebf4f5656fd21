/*
 * Implements the navigation and volume settings services. Each constructor loads its values from
 * the program settings. Each setter ignores a value equal to the current one; otherwise it stores
 * the value, writes it to the settings store under its key and then fires its signal with the new
 * value. A fresh settings reference is fetched for each write instead of being held.
 */
#include "engine/navigate_volume.h"

#include <algorithm>

#include "core/settings.h"

namespace {

constexpr const wchar_t* kNavigateKey = L"Playback\\Navigate";
constexpr const wchar_t* kVolumeKey = L"Playback\\Volume";
constexpr const wchar_t* kMuteKey = L"Playback\\Mute";

// Both a stored mode and a requested mode are accepted only when they fall in 0..4.
bool IsMode(int value) {
    return value >= 0 && value <= 4;
}

}  // namespace

KoPlaybackNavigate::KoPlaybackNavigate(IKoQueryInterface& mgr) : mgr_(mgr) {
    const int stored =
        KoInterfaceRef<IKoProgramSettings>(mgr_, "KoPlaybackNavigate").Get()->GetInt(kNavigateKey, 0);
    // A stored value outside 0..4 starts the service in InOrder instead of being cast to an
    // unknown enumerator.
    mode_ = IsMode(stored) ? static_cast<Navigation>(stored) : Navigation::InOrder;
}

void KoPlaybackNavigate::SetMode(Navigation mode) {
    int value = static_cast<int>(mode);
    // Example: with mode 2 active, SetMode(2) gives 0, so mode 0 is stored and announced. With 0
    // active, the same call returns at the next check.
    if (!IsMode(value) || mode == mode_) value = 0;
    const auto next = static_cast<Navigation>(value);
    if (next == mode_) return;
    mode_ = next;
    KoInterfaceRef<IKoProgramSettings>(mgr_, "KoPlaybackNavigate").Get()->SetInt(kNavigateKey, value);
    modeChanged_(mode_);
}

boost::signals2::connection KoPlaybackNavigate::ConnectModeChanged(const ModeChangedSlot& slot) {
    return modeChanged_.connect(slot);
}

KoPlaybackVolume::KoPlaybackVolume(IKoQueryInterface& mgr) : mgr_(mgr) {
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, "KoPlaybackVolume").Get();
    // Without stored keys the service starts at 50 percent and unmuted.
    volume_ = settings->GetInt(kVolumeKey, 50);
    muted_ = settings->GetInt(kMuteKey, 0) != 0;
}

void KoPlaybackVolume::StepVolume(bool up) {
    // SetVolume clamps at the bounds: 98 up gives 100. 100 up gives 100 again, which changes
    // nothing and fires no signal.
    SetVolume(up ? volume_ + 5 : volume_ - 5);
}

void KoPlaybackVolume::SetVolume(int volume) {
    volume = std::clamp(volume, 0, 100);
    if (volume == volume_) return;
    volume_ = volume;
    KoInterfaceRef<IKoProgramSettings>(mgr_, "KoPlaybackVolume").Get()->SetInt(kVolumeKey, volume_);
    volumeChanged_(volume_);
}

boost::signals2::connection KoPlaybackVolume::ConnectVolumeChanged(const VolumeChangedSlot& slot) {
    return volumeChanged_.connect(slot);
}

void KoPlaybackVolume::SetMute(bool mute) {
    if (mute == muted_) return;
    muted_ = mute;
    KoInterfaceRef<IKoProgramSettings>(mgr_, "KoPlaybackVolume").Get()->SetInt(kMuteKey, muted_ ? 1 : 0);
    muteChanged_(muted_);
}

boost::signals2::connection KoPlaybackVolume::ConnectMuteChanged(const MuteChangedSlot& slot) {
    return muteChanged_.connect(slot);
}
