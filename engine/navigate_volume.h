// The player's user settings: the navigation mode (KoPlaybackNavigate) that the
// playlist manager applies when playback moves on, and the volume and mute switch
// (KoPlaybackVolume) that the sound player applies. Both read their values from the
// settings store when created, write every change back at once and announce it.
// UI thread only.
#pragma once

#include <boost/signals2.hpp>

#include "core/interface_ref.h"
#include "playlist/playback_navigate.h"

KO_DECLARE_SERVICE(IKoPlaybackVolume, "KoPlaybackVolume", KoPlaybackVolumeEmpty)

class KoPlaybackNavigate : public IKoPlaybackNavigate {
public:
    explicit KoPlaybackNavigate(IKoQueryInterface& mgr);

    // A mode outside 0..4, or the active mode chosen again, means mode 0.
    void SetMode(Navigation mode) override;
    Navigation GetMode() override { return mode_; }
    boost::signals2::connection ConnectModeChanged(const ModeChangedSlot& slot) override;

private:
    boost::signals2::signal<void(const Navigation&)> modeChanged_;
    IKoQueryInterface& mgr_;
    Navigation mode_ = Navigation::InOrder;
};

class IKoPlaybackVolume {
public:
    using VolumeChangedSlot = boost::signals2::signal<void(const int&)>::slot_type;
    using MuteChangedSlot = boost::signals2::signal<void(const bool&)>::slot_type;

    // Five percent up or down.
    virtual void StepVolume(bool up) = 0;
    // Clamped to 0..100 percent.
    virtual void SetVolume(int volume) = 0;
    virtual int GetVolume() = 0;
    virtual boost::signals2::connection ConnectVolumeChanged(const VolumeChangedSlot& slot) = 0;
    virtual void SetMute(bool mute) = 0;
    virtual bool IsMuted() = 0;
    virtual boost::signals2::connection ConnectMuteChanged(const MuteChangedSlot& slot) = 0;
    virtual ~IKoPlaybackVolume() = default;
};

// Full volume, never muted; setters do nothing.
class KoPlaybackVolumeEmpty : public IKoPlaybackVolume {
public:
    void StepVolume(bool) override {}
    void SetVolume(int) override {}
    int GetVolume() override { return 100; }
    boost::signals2::connection ConnectVolumeChanged(const VolumeChangedSlot&) override { return {}; }
    void SetMute(bool) override {}
    bool IsMuted() override { return false; }
    boost::signals2::connection ConnectMuteChanged(const MuteChangedSlot&) override { return {}; }
};

class KoPlaybackVolume : public IKoPlaybackVolume {
public:
    explicit KoPlaybackVolume(IKoQueryInterface& mgr);

    void StepVolume(bool up) override;
    void SetVolume(int volume) override;
    int GetVolume() override { return volume_; }
    boost::signals2::connection ConnectVolumeChanged(const VolumeChangedSlot& slot) override;
    void SetMute(bool mute) override;
    bool IsMuted() override { return muted_; }
    boost::signals2::connection ConnectMuteChanged(const MuteChangedSlot& slot) override;

private:
    boost::signals2::signal<void(const int&)> volumeChanged_;
    boost::signals2::signal<void(const bool&)> muteChanged_;
    IKoQueryInterface& mgr_;
    int volume_ = 50;
    bool muted_ = false;
};
