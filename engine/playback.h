// The playback service: plays the playing item of the playlist manager and moves through
// the playlist. It decodes nothing itself: player factories, registered by kind, make a
// player (PlayerWrapper) for each item, and the service drives it. Players run threads of
// their own and report only by posting commands to the service's hidden window, so that
// every state change, signal and playlist move happens on the UI thread; position and
// duration are polled by two timers on that window. KoPlaybackEmpty is the null object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2.hpp>

#include "core/interface_ref.h"
#include "platform/window/messages.h"
#include "playlist/playlist_model.h"

KO_DECLARE_SERVICE(IKoPlayback, "KoPlayback", KoPlaybackEmpty)

enum class KoPlayerState : int32_t {
    Playing = 0,
    Paused = 1,
    Stopped = 2,
};

// The commands players post to the service's window (WM_COMMAND); the end of a track
// carries a follow-up code in the high word: 1 the same item again, 2 the previous one,
// anything else the next one.
inline constexpr int kCmdPlayerError = 11251;
inline constexpr int kCmdTrackEnded = 11252;
inline constexpr int kCmdItemChanged = 11253;

// The timers of the service's window.
inline constexpr uintptr_t kTimerPosition = 40;      // 900 ms, PositionChanged
inline constexpr uintptr_t kTimerPositionTick = 41;  // 50 ms, PositionTick
inline constexpr uintptr_t kTimerAfterError = 50;    // 1000 ms, then the next item

// Player kinds, by which factories are registered.
inline constexpr int kPlayerAudio = 0;
inline constexpr int kPlayerVideo = 1;
inline constexpr int kPlayerVideo3d = 2;  // a video item with the technical value "3d"
inline constexpr int kPlayerStream = 4;

// Navigation codes a player may handle itself.
inline constexpr int kNavigateNext = 0;
inline constexpr int kNavigateAgain = 1;
inline constexpr int kNavigatePrevious = 2;

// What the service gives every player it creates. The Post operations may be called from
// any thread and only post; EmitState only on the UI thread.
class PlayerWrapperCb {
public:
    virtual void PostTrackEnded(int followUp) = 0;
    virtual void PostError() = 0;
    // The player moved to another item by itself.
    virtual void PostItemChanged(const PlaylistItemPtr& item, uint32_t itemId) = 0;
    // Announces the current state (after a change the player made on its own).
    virtual void EmitState() = 0;

protected:
    ~PlayerWrapperCb() = default;
};

// A player of one item.
class PlayerWrapper {
public:
    virtual bool ProcessWindowMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                      win::LPARAM lParam, win::LRESULT& result, int mapId) = 0;
    virtual ~PlayerWrapper() = default;
    virtual KoPlayerState Resume() = 0;
    virtual KoPlayerState Pause() = 0;
    virtual KoPlayerState SetPosition(float fraction) = 0;
    // Seconds; the duration (seconds) through the argument.
    virtual float GetPosition(float& duration) = 0;
    virtual bool IsSeekable() = 0;
    virtual KoPlayerState GetState() = 0;
    virtual uint32_t GetBufferLength() = 0;  // milliseconds
    // True when the player carried out the navigation itself.
    virtual bool HandleNavigation(int code) = 0;
};

// Makes a player for the item, or returns an empty pointer when it cannot play it.
using KoPlayerFactory = std::function<std::shared_ptr<PlayerWrapper>(
    PlayerWrapperCb& callback, const PlaylistItemPtr& item, uint32_t itemId)>;

// The window messages of the service: map 0 is handed on to the current player, map 1 is
// the service's own hidden window.
class KoPlaybackMessageMap {
public:
    virtual bool ProcessWindowMessage(win::HWND window, win::UINT message, win::WPARAM wParam,
                                      win::LPARAM lParam, win::LRESULT& result, int mapId) = 0;

protected:
    ~KoPlaybackMessageMap() = default;
};

class IKoPlayback {
public:
    using Connection = boost::signals2::connection;
    using ItemStartedSignal = boost::signals2::signal<void(const PlaylistItemPtr&, const uint32_t&)>;
    using SecondsSignal = boost::signals2::signal<void(const float&)>;
    using StateSignal = boost::signals2::signal<void(const KoPlayerState&)>;
    using ItemErrorSignal = boost::signals2::signal<void(const PlaylistItemPtr&, const std::wstring&)>;

    virtual void Next() = 0;
    virtual void Previous() = 0;
    // The item being played (empty when none); its id through the argument when given.
    virtual PlaylistItemPtr GetCurrentItem(uint32_t* itemId) = 0;
    virtual Connection ConnectItemStarted(const ItemStartedSignal::slot_type& slot) = 0;
    // A fraction of the duration, clamped to 0..1.
    virtual void SetPosition(float fraction) = 0;
    // Five seconds on or back, never closer than one second to the end.
    virtual void SeekForward() = 0;
    virtual void SeekBackward() = 0;
    virtual float GetPosition() = 0;
    virtual Connection ConnectPositionChanged(const SecondsSignal::slot_type& slot) = 0;
    virtual Connection ConnectPositionTick(const SecondsSignal::slot_type& slot) = 0;
    // Seconds, -1 while no duration was reported.
    virtual float GetDuration() = 0;
    virtual Connection ConnectDurationChanged(const SecondsSignal::slot_type& slot) = 0;
    virtual void Play() = 0;
    virtual void TogglePlayPause() = 0;
    virtual void PauseResume() = 0;
    virtual void Stop() = 0;
    virtual void Restart() = 0;
    virtual KoPlayerState GetState() = 0;
    virtual Connection ConnectStateChanged(const StateSignal::slot_type& slot) = 0;
    virtual Connection ConnectItemError(const ItemErrorSignal::slot_type& slot) = 0;
    // Factories of one kind are asked in the order they were added.
    virtual void AddPlayerFactory(KoPlayerFactory factory, int kind) = 0;
    virtual uint32_t GetBufferLength() = 0;
    virtual KoPlaybackMessageMap* GetImpl() = 0;
    virtual ~IKoPlayback() = default;
};

// Plays nothing: no item, position 0, duration -1, stopped, buffer length 0.
class KoPlaybackEmpty : public IKoPlayback {
public:
    void Next() override {}
    void Previous() override {}
    PlaylistItemPtr GetCurrentItem(uint32_t* itemId) override {
        if (itemId) *itemId = 0;
        return nullptr;
    }
    Connection ConnectItemStarted(const ItemStartedSignal::slot_type&) override { return {}; }
    void SetPosition(float) override {}
    void SeekForward() override {}
    void SeekBackward() override {}
    float GetPosition() override { return 0.0f; }
    Connection ConnectPositionChanged(const SecondsSignal::slot_type&) override { return {}; }
    Connection ConnectPositionTick(const SecondsSignal::slot_type&) override { return {}; }
    float GetDuration() override { return -1.0f; }
    Connection ConnectDurationChanged(const SecondsSignal::slot_type&) override { return {}; }
    void Play() override {}
    void TogglePlayPause() override {}
    void PauseResume() override {}
    void Stop() override {}
    void Restart() override {}
    KoPlayerState GetState() override { return KoPlayerState::Stopped; }
    Connection ConnectStateChanged(const StateSignal::slot_type&) override { return {}; }
    Connection ConnectItemError(const ItemErrorSignal::slot_type&) override { return {}; }
    void AddPlayerFactory(KoPlayerFactory, int) override {}
    uint32_t GetBufferLength() override { return 0; }
    KoPlaybackMessageMap* GetImpl() override { return nullptr; }
};

// Created on the UI thread (its hidden window belongs to it).
class KoPlayback : public IKoPlayback {
public:
    explicit KoPlayback(IKoQueryInterface& mgr);
    ~KoPlayback() override;
    KoPlayback(const KoPlayback&) = delete;
    KoPlayback& operator=(const KoPlayback&) = delete;

    void Next() override;
    void Previous() override;
    PlaylistItemPtr GetCurrentItem(uint32_t* itemId) override;
    Connection ConnectItemStarted(const ItemStartedSignal::slot_type& slot) override;
    void SetPosition(float fraction) override;
    void SeekForward() override;
    void SeekBackward() override;
    float GetPosition() override;
    Connection ConnectPositionChanged(const SecondsSignal::slot_type& slot) override;
    Connection ConnectPositionTick(const SecondsSignal::slot_type& slot) override;
    float GetDuration() override;
    Connection ConnectDurationChanged(const SecondsSignal::slot_type& slot) override;
    void Play() override;
    void TogglePlayPause() override;
    void PauseResume() override;
    void Stop() override;
    void Restart() override;
    KoPlayerState GetState() override;
    Connection ConnectStateChanged(const StateSignal::slot_type& slot) override;
    Connection ConnectItemError(const ItemErrorSignal::slot_type& slot) override;
    void AddPlayerFactory(KoPlayerFactory factory, int kind) override;
    uint32_t GetBufferLength() override;
    KoPlaybackMessageMap* GetImpl() override;

    // The hidden window players report to.
    win::HWND GetWindow() const;

private:
    class impl;
    friend class impl;

    ItemStartedSignal itemStarted_;
    SecondsSignal positionChanged_;
    SecondsSignal positionTick_;
    SecondsSignal durationChanged_;
    StateSignal stateChanged_;
    ItemErrorSignal itemError_;
    std::shared_ptr<impl> impl_;
};
