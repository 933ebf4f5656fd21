/*
 * Implements the playback service through a private impl that owns the current player, the hidden
 * message window and the item bookkeeping; the facade holds the signals and forwards calls. The
 * playlist manager's playing-item signal sets the pending item, and Play turns it into the playing
 * item by asking the registered factories for a player, then starts the two position timers.
 * Players report from their own threads by posting commands to the window, which
 * ProcessWindowMessage turns into OnPlayerError, OnTrackEnded and OnItemChanged on the UI thread.
 * A failed start or a player error sets errorPending_, and a one-second timer then stops playback
 * and moves to the next item.
 */
#include "engine/playback.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "core/utilities.h"
#include "platform/window/window.h"
#include "playlist/media_probe.h"
#include "playlist/playlist_mgr.h"

namespace {

constexpr const char* kScope = "KoPlayback";
constexpr const char* kHasVideo = "HasVideo";
constexpr const char* k3d = "3d";

constexpr unsigned kPositionMs = 900;
constexpr unsigned kPositionTickMs = 50;
constexpr unsigned kAfterErrorMs = 1000;

// These three texts are shown as they are, without the language service.
constexpr const wchar_t* kErrorDecoding = L"Error at decoding";
constexpr const wchar_t* kErrorNoFile = L"Cannot find a file";
constexpr const wchar_t* kErrorNoDecoder = L"Cannot find decoder for a file";

// Empty when the item is null or has no source path; Play refuses to start such an item.
std::wstring SourcePath(const PlaylistItemPtr& item) {
    std::wstring path;
    if (item) item->GetMeta(MetaType::SourcePath, path);
    return path;
}

}  // namespace

class KoPlayback::impl final : public PlayerWrapperCb, public KoPlaybackMessageMap {
public:
    impl(IKoQueryInterface& mgr, KoPlayback& facade) : facade_(facade), mgr_(mgr) {
        window_ = win::CreateMessageWindow(
            [this](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp, win::LRESULT& r) {
                return ProcessWindowMessage(w, m, wp, lp, r, 1);
            });
    }

    ~impl() {
        // The player first: its threads may still post to the window.
        player_.reset();
        win::DestroyWindow(window_);
        // Factories and items go after the window, so no posted command can reach them during
        // teardown.
        factories_.clear();
        playingItem_.reset();
        pendingItem_.reset();
        std::lock_guard<std::mutex> guard(movedLock_);
        movedItem_.reset();
    }

    void Connect() {
        auto playlists = Playlists();
        // Only the pending item changes here. The playing item stays as it is until the next Play.
        playingItemChanged_ = playlists->ConnectPlayingItemChanged(
            [this](const PlaylistItemPtr& item, uint32_t id) {
                pendingItem_ = item;
                pendingId_ = id;
            },
            boost::signals2::at_back);
        pendingItem_ = playlists->GetPlayingItem(pendingId_);
    }

    std::shared_ptr<IKoPlaylistMgr> Playlists() { return KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get(); }

    // PlayerWrapperCb
    void PostTrackEnded(int followUp) override {
        win::Post(window_, win::WM_COMMAND, win::MAKEWPARAM(kCmdTrackEnded, static_cast<uint32_t>(followUp)),
                  0);
    }
    void PostError() override { win::Post(window_, win::WM_COMMAND, kCmdPlayerError, 0); }
    void PostItemChanged(const PlaylistItemPtr& item, uint32_t itemId) override {
        {
            std::lock_guard<std::mutex> guard(movedLock_);
            movedItem_ = item;
            movedId_ = itemId;
        }
        win::Post(window_, win::WM_COMMAND, kCmdItemChanged, 0);
    }
    void EmitState() override { facade_.stateChanged_(GetState()); }

    // KoPlaybackMessageMap
    bool ProcessWindowMessage(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, int mapId) override {
        // The copy keeps the player alive while it handles the message, even if the handling
        // resets player_.
        if (mapId == 0) {
            auto player = player_;
            return player && player->ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
        }
        if (message == win::WM_TIMER) {
            OnTimer(static_cast<uintptr_t>(wParam));
            result = 0;
            return true;
        }
        if (message == win::WM_COMMAND) {
            switch (win::LOWORD(wParam)) {
                case kCmdPlayerError:
                    OnPlayerError();
                    break;
                case kCmdTrackEnded:
                    OnTrackEnded(win::HIWORD(wParam));
                    break;
                case kCmdItemChanged:
                    OnItemChanged();
                    break;
                default:
                    return false;
            }
            result = 0;
            return true;
        }
        return false;
    }

    KoPlayerState GetState() {
        // While an error waits for its timer, the service reports Playing, with or without a
        // player.
        if (errorPending_) return KoPlayerState::Playing;
        return player_ ? player_->GetState() : KoPlayerState::Stopped;
    }

    std::shared_ptr<PlayerWrapper> CreatePlayer() {
        if (!pendingItem_) return nullptr;
        int kind = kPlayerAudio;
        // A file item needs a source path whose file exists. A file that probes as video asks for
        // a video or 3d player. Any item type other than file or stream gets no player.
        if (pendingItem_->itemType == kItemTypeFile) {
            std::wstring path;
            if (!pendingItem_->GetMeta(MetaType::SourcePath, path) || !FileExists(CueTrackFilePath(path)))
                return nullptr;
            MediaProbeResult probe;
            if (ProbeFindsVideo(path, probe))
                kind = pendingItem_->HasTech(k3d) ? kPlayerVideo3d : kPlayerVideo;
        } else if (pendingItem_->itemType == kItemTypeStream) {
            kind = kPlayerStream;
        } else {
            return nullptr;
        }
        auto player = AskFactories(kind);
        // When no video factory produces a player, the item falls back to the audio factories.
        if (!player && (kind == kPlayerVideo || kind == kPlayerVideo3d)) {
            kind = kPlayerAudio;
            player = AskFactories(kind);
        }
        // HasVideo is set only when a video player was actually made, so an item played as audio
        // loses a stale mark.
        if (player && (kind == kPlayerVideo || kind == kPlayerVideo3d))
            pendingItem_->SetTech(kHasVideo, "1");
        else
            pendingItem_->EraseTech(kHasVideo);
        return player;
    }

    std::shared_ptr<PlayerWrapper> AskFactories(int kind) {
        // A copy: a factory may add factories.
        const auto factories = factories_;
        for (const auto& [factory, factoryKind] : factories) {
            if (factoryKind != kind || !factory) continue;
            auto player = factory(*this, pendingItem_, pendingId_);
            // A factory's player is kept only when it reports Playing right after creation.
            // Otherwise it is dropped and the next factory of the kind is asked.
            if (player && player->GetState() == KoPlayerState::Playing) return player;
        }
        return nullptr;
    }

    void StartTimers() {
        win::SetTimer(window_, kTimerPosition, kPositionMs);
        win::SetTimer(window_, kTimerPositionTick, kPositionTickMs);
    }
    void KillTimers() {
        win::KillTimer(window_, kTimerPosition);
        win::KillTimer(window_, kTimerPositionTick);
    }

    void Play() {
        if (errorPending_) return;
        if (player_) {
            // Play on a paused player resumes it instead of restarting the item.
            if (player_->GetState() == KoPlayerState::Paused) {
                PauseResume();
                return;
            }
            Stop();
        }
        if (!pendingItem_ || SourcePath(pendingItem_).empty()) return;
        // playingItem_ is set even when creation fails, so the posted error names the item that
        // failed.
        player_ = CreatePlayer();
        if (player_) {
            StartTimers();
        } else {
            // The error is posted instead of handled here. OnPlayerError then runs from the
            // message loop with errorPending_ set, so its text is about a missing decoder or a
            // missing file, never about decoding.
            errorPending_ = true;
            win::Post(window_, win::WM_COMMAND, kCmdPlayerError, 0);
        }
        playingItem_ = pendingItem_;
        playingId_ = pendingId_;
        facade_.stateChanged_(GetState());
        facade_.itemStarted_(playingItem_, playingId_);
    }

    void Stop() {
        // Returns at once when nothing plays, so repeated stops fire no signals.
        if (!player_ && !errorPending_) return;
        errorPending_ = false;
        win::KillTimer(window_, kTimerAfterError);
        KillTimers();
        player_.reset();
        lastDuration_ = -1.0f;
        lastPosition_ = 0.0f;
        playingItem_.reset();
        playingId_ = 0;
        // The signals take const references, hence the named values.
        const KoPlayerState stopped = KoPlayerState::Stopped;
        const PlaylistItemPtr none;
        const uint32_t noId = 0;
        const float zero = 0.0f;
        facade_.stateChanged_(stopped);
        facade_.itemStarted_(none, noId);
        facade_.positionChanged_(zero);
        facade_.positionTick_(zero);
    }

    void PauseResume() {
        if (errorPending_) {
            Stop();
            return;
        }
        if (!player_) return;
        switch (player_->GetState()) {
            case KoPlayerState::Playing:
                // Timers stop before the pause, so a paused player is not polled.
                KillTimers();
                player_->Pause();
                break;
            case KoPlayerState::Paused:
                // Timers restart only when the player actually reports Playing after resuming. Any
                // state other than Playing or Paused returns without a signal.
                if (player_->Resume() == KoPlayerState::Playing) StartTimers();
                break;
            default:
                return;
        }
        facade_.stateChanged_(GetState());
    }

    void TogglePlayPause() {
        if (errorPending_)
            Stop();
        else if (player_)
            PauseResume();
        else
            Play();
    }

    void Navigate(int code) {
        // A player that handles the navigation itself, such as moving inside its own item, stays.
        // If it is paused, Play resumes it.
        if (player_ && player_->HandleNavigation(code)) {
            if (player_->GetState() == KoPlayerState::Paused) Play();
            return;
        }
        // Stopping first means Play below builds a new player instead of resuming the old one.
        Stop();
        if (code == kNavigateAgain) {
            Play();
            return;
        }
        auto playlists = Playlists();
        const bool moved = code == kNavigateNext ? playlists->MoveNext() : playlists->MovePrevious();
        if (moved) Play();
    }

    void SetPosition(float fraction) {
        if (!player_) return;
        player_->SetPosition(std::clamp(fraction, 0.0f, 1.0f));
        // Paused playback has no running timers, so two timer messages are posted to report the
        // new position once.
        if (player_ && player_->GetState() == KoPlayerState::Paused) {
            win::Post(window_, win::WM_TIMER, kTimerPosition, 0);
            win::Post(window_, win::WM_TIMER, kTimerPositionTick, 0);
        }
    }

    void Seek(float seconds) {
        if (!player_) return;
        float duration = 0.0f;
        const float position = player_->GetPosition(duration);
        // Example: duration 100, position 97, forward 5 gives min(102, 99) = 99, fraction 0.99. At
        // position 99.5 or with a duration of 1 second or less, nothing moves, backward included.
        if (!(duration > 1.0f && position < duration - 1.0f)) return;
        const float target = std::max(0.0f, std::min(position + seconds, duration - 1.0f));
        player_->SetPosition(target / duration);
    }

    void OnTimer(uintptr_t id) {
        if (id == kTimerAfterError) {
            Stop();
            // Stop clears the pending error, so Navigate's own Stop finds nothing to do and the
            // playlist moves on.
            Navigate(kNavigateNext);
            return;
        }
        if ((id != kTimerPosition && id != kTimerPositionTick) || !player_) return;
        // Starting from the last duration means a player that leaves the argument untouched causes
        // no duration signal.
        float duration = lastDuration_;
        const float position = player_->GetPosition(duration);
        if (duration != lastDuration_) {
            lastDuration_ = duration;
            facade_.durationChanged_(duration);
        }
        // Each timer compares against the value it last reported itself, so each signal fires only
        // on its own changes. lastPosition_ follows whichever reports.
        float& reported = id == kTimerPosition ? reportedPosition_ : reportedTick_;
        if (position != reported) {
            reported = position;
            lastPosition_ = position;
            (id == kTimerPosition ? facade_.positionChanged_ : facade_.positionTick_)(position);
        }
    }

    void OnPlayerError() {
        const PlaylistItemPtr& source = playingItem_ ? playingItem_ : pendingItem_;
        const std::wstring path = SourcePath(source);
        std::wstring text;
        // A running player without a pending error means decoding failed. Otherwise an existing
        // file means no factory could play it.
        if (!errorPending_ && player_ && player_->GetState() != KoPlayerState::Stopped)
            text = kErrorDecoding;
        else if (!path.empty() && FileExists(CueTrackFilePath(path)))
            text = kErrorNoDecoder;
        else
            text = kErrorNoFile;
        if (!path.empty()) text += L"\r\n" + path;
        facade_.itemError_(playingItem_, text);
        errorPending_ = true;
        // The error stays pending for one second, and the timer then moves to the next item.
        win::SetTimer(window_, kTimerAfterError, kAfterErrorMs);
    }

    void OnTrackEnded(int followUp) {
        // With the player gone, Navigate neither offers the move to the old player nor resumes it.
        Stop();
        if (followUp == 1)
            Play();
        else
            Navigate(followUp == 2 ? kNavigatePrevious : kNavigateNext);
    }

    void OnItemChanged() {
        {
            std::lock_guard<std::mutex> guard(movedLock_);
            // The lock pairs with PostItemChanged on the player's thread, and movedId_ is reset to
            // 0 once taken.
            playingItem_ = std::move(movedItem_);
            playingId_ = std::exchange(movedId_, 0);
        }
        // The new item is not known to be video, so any HasVideo mark is removed.
        if (playingItem_) playingItem_->EraseTech(kHasVideo);
        facade_.itemStarted_(playingItem_, playingId_);
        auto playlists = Playlists();
        // The playlist manager is told which item plays now, in its current playing playlist.
        playlists->SetPlayingItem(playlists->GetPlayingPlaylistId(), playingId_);
    }

    KoPlayback& facade_;
    IKoQueryInterface& mgr_;
    std::shared_ptr<PlayerWrapper> player_;
    win::HWND window_ = nullptr;
    // -1 until a player reports a duration; Stop resets it.
    float lastDuration_ = -1.0f;
    float lastPosition_ = 0.0f;
    float reportedPosition_ = 0.0f;  // the last value each position timer reported
    float reportedTick_ = 0.0f;
    PlaylistItemPtr playingItem_;
    uint32_t playingId_ = 0;
    PlaylistItemPtr pendingItem_;
    uint32_t pendingId_ = 0;
    std::mutex movedLock_;  // the moved-to item arrives from a player's thread
    PlaylistItemPtr movedItem_;
    uint32_t movedId_ = 0;
    std::vector<std::pair<KoPlayerFactory, int>> factories_;
    // Set from a failed start or a player error until Stop. While set, Play does nothing and
    // PauseResume and TogglePlayPause stop.
    bool errorPending_ = false;
    boost::signals2::scoped_connection playingItemChanged_;
};

KoPlayback::KoPlayback(IKoQueryInterface& mgr) : impl_(std::make_shared<impl>(mgr, *this)) {
    // Connect runs after construction, so the first pending item is read only once impl_ is set.
    impl_->Connect();
}

KoPlayback::~KoPlayback() {
    // The impl, with its player and window, goes before the signals it emits through, because the
    // destructor body runs before members are destroyed.
    impl_.reset();
}

void KoPlayback::Next() {
    impl_->Navigate(kNavigateNext);
}

void KoPlayback::Previous() {
    impl_->Navigate(kNavigatePrevious);
}

PlaylistItemPtr KoPlayback::GetCurrentItem(uint32_t* itemId) {
    if (itemId) *itemId = impl_->playingId_;
    // Fields are read directly, so this is the item of the last Play or item change, not the
    // pending one.
    return impl_->playingItem_;
}

IKoPlayback::Connection KoPlayback::ConnectItemStarted(const ItemStartedSignal::slot_type& slot) {
    return itemStarted_.connect(slot);
}

void KoPlayback::SetPosition(float fraction) {
    impl_->SetPosition(fraction);
}

void KoPlayback::SeekForward() {
    impl_->Seek(5.0f);
}

void KoPlayback::SeekBackward() {
    impl_->Seek(-5.0f);
}

float KoPlayback::GetPosition() {
    // The last polled value, not a fresh query to the player.
    return impl_->lastPosition_;
}

IKoPlayback::Connection KoPlayback::ConnectPositionChanged(const SecondsSignal::slot_type& slot) {
    return positionChanged_.connect(slot);
}

IKoPlayback::Connection KoPlayback::ConnectPositionTick(const SecondsSignal::slot_type& slot) {
    return positionTick_.connect(slot);
}

float KoPlayback::GetDuration() {
    return impl_->lastDuration_;
}

IKoPlayback::Connection KoPlayback::ConnectDurationChanged(const SecondsSignal::slot_type& slot) {
    return durationChanged_.connect(slot);
}

void KoPlayback::Play() {
    impl_->Play();
}

void KoPlayback::TogglePlayPause() {
    impl_->TogglePlayPause();
}

void KoPlayback::PauseResume() {
    impl_->PauseResume();
}

void KoPlayback::Stop() {
    impl_->Stop();
}

void KoPlayback::Restart() {
    impl_->Navigate(kNavigateAgain);
}

KoPlayerState KoPlayback::GetState() {
    return impl_->GetState();
}

IKoPlayback::Connection KoPlayback::ConnectStateChanged(const StateSignal::slot_type& slot) {
    return stateChanged_.connect(slot);
}

IKoPlayback::Connection KoPlayback::ConnectItemError(const ItemErrorSignal::slot_type& slot) {
    return itemError_.connect(slot);
}

void KoPlayback::AddPlayerFactory(KoPlayerFactory factory, int kind) {
    // Appended, so factories of one kind are asked in order of registration.
    impl_->factories_.emplace_back(std::move(factory), kind);
}

uint32_t KoPlayback::GetBufferLength() {
    return impl_->player_ ? impl_->player_->GetBufferLength() : 0;
}

KoPlaybackMessageMap* KoPlayback::GetImpl() {
    return impl_.get();
}

win::HWND KoPlayback::GetWindow() const {
    return impl_->window_;
}
