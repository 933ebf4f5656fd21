// The playback service with the real playlist manager and navigation service, and test
// players: playing, pausing and resuming, next and previous under every navigation mode,
// items that cannot be played (a missing file, no decoder, a stream) reported with the
// service's texts and left about a second later, failures and track ends posted from a
// player's own thread arriving as signals on the UI thread, seeking and the position timers.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/program_info.h"
#include "core/settings.h"
#include "engine/navigate_volume.h"
#include "engine/playback.h"
#include "platform/window/message_loop.h"
#include "platform/window/window.h"
#include "playlist/media_probe.h"
#include "playlist/playlist_mgr.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

// A player that plays nothing: its state, position and duration are set by the test.
class TestPlayer : public PlayerWrapper {
public:
    // Keeps the callback reference so a test can post track ends, errors and item changes through
    // it from another thread, and keeps the item and id so a test can check what the service
    // handed to this player.
    TestPlayer(PlayerWrapperCb& cb, PlaylistItemPtr item, uint32_t id)
        : cb(cb), item(std::move(item)), id(id) {}

    // Only message WM_APP + 7 is claimed, with result 77, so a test can tell a message really
    // reached the player; any other message returns false and leaves result as it was.
    bool ProcessWindowMessage(win::HWND, win::UINT message, win::WPARAM, win::LPARAM, win::LRESULT& result,
                              int) override {
        if (message != win::WM_APP + 7) return false;
        result = 77;
        return true;
    }
    // Resume and Pause return the state they set, which is the value the service gets back from
    // the call.
    KoPlayerState Resume() override { return state = KoPlayerState::Playing; }
    KoPlayerState Pause() override { return state = KoPlayerState::Paused; }
    // Each fraction is logged as received, so the seeking test sees what the service passed after
    // its own clamping; position becomes fraction times duration, e.g. 0.5 of 100 gives 50, later
    // read back as "pos 500".
    KoPlayerState SetPosition(float fraction) override {
        positions.push_back(fraction);
        position = fraction * duration;
        return state;
    }
    // The duration goes out through the parameter and the position is the result; both are
    // whatever the test last set.
    float GetPosition(float& d) override {
        d = duration;
        return position;
    }
    bool IsSeekable() override { return true; }
    KoPlayerState GetState() override { return state; }
    // A fixed 800 lets a test tell the service's answer while playing (the player's figure) from
    // its own 0 when stopped.
    uint32_t GetBufferLength() override { return 800; }
    // Every code is logged; the returned flag decides whether the service keeps this player for
    // the move (true) or stops and opens another item (false).
    bool HandleNavigation(int code) override {
        navigations.push_back(code);
        return handlesNavigation;
    }

    PlayerWrapperCb& cb;
    PlaylistItemPtr item;
    uint32_t id;
    // The fixture's factory overwrites this with startState_, so a test can build a player that
    // never reaches Playing.
    KoPlayerState state = KoPlayerState::Playing;
    float position = 0.0f;
    float duration = 100.0f;
    bool handlesNavigation = false;
    std::vector<float> positions;
    std::vector<int> navigations;
};

class PlaybackTest : public ::testing::Test {
protected:
    // Services are registered with the names of the services they need, then three files are added
    // to the current playlist so that ids_[i] is the id of the i-th file; item 0 is made the
    // playing item, one audio factory is added and every signal is connected before any test acts.
    PlaybackTest() {
        mgr_ = std::make_unique<KoProgramMgr>();
        KoRegisterObject<IKoProgramInfo>(*mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(*mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoPlaybackNavigate, KoPlaybackNavigate>(*mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoPlaylistMgr, KoPlaylistMgr>(*mgr_, {"KoPlaybackNavigate", "KoProgramSettings"});
        KoRegisterService<IKoPlayback, KoPlayback>(*mgr_, {"KoBaseProgramStuff", "KoPlaylistMgr"});
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
            const auto path = dir_ / name;
            // The files must exist, since a missing path is reported as an error without asking
            // any factory.
            testsupport::WriteAll(path, "RIFF");
            ids_.push_back(Playlists()->AddItem(FileItem(path.wstring()), 0));
        }
        Playing(0);
        Playback()->AddPlayerFactory(
            [this](PlayerWrapperCb& cb, const PlaylistItemPtr& item,
                   uint32_t id) -> std::shared_ptr<PlayerWrapper> {
                // Counted before the refusal check, so a refused call still counts: after one
                // refused Play the count is 1.
                ++factoryCalls_;
                if (refuse_) return nullptr;
                auto player = std::make_shared<TestPlayer>(cb, item, id);
                player->state = startState_;
                // Only a weak pointer is kept, so expired() shows when the service drops the last
                // strong reference to a player.
                players_.push_back(player);
                return player;
            },
            kPlayerAudio);
        Record();
    }
    ~PlaybackTest() override {
        // Connections go first so no signal reaches the recorders while the rest of the fixture is
        // torn down; the media probe is set through a free function, so the one the video test
        // installs is undone here.
        conns_.clear();
        SetMediaProbe({});
    }

    static PlaylistItemPtr FileItem(const std::wstring& path) {
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::SourcePath] = path;
        return item;
    }

    std::shared_ptr<IKoPlaylistMgr> Playlists() { return KoInterfaceRef<IKoPlaylistMgr>(*mgr_).Get(); }
    std::shared_ptr<IKoPlayback> Playback() { return KoInterfaceRef<IKoPlayback>(*mgr_).Get(); }
    void SetMode(Navigation mode) { KoInterfaceRef<IKoPlaybackNavigate>(*mgr_).Get()->SetMode(mode); }
    void Playing(int index) { Playlists()->SetPlayingItem(Playlists()->GetCurrentPlaylistId(), ids_[index]); }
    // Newest player, or null once the service has released it, because lock() fails on an expired
    // pointer.
    std::shared_ptr<TestPlayer> Player() { return players_.empty() ? nullptr : players_.back().lock(); }
    // The concrete service's window is the one the timer messages are posted to.
    win::HWND Window() { return dynamic_cast<KoPlayback&>(*Playback()).GetWindow(); }

    // Every signal as a short text, with the thread it arrived on.
    void Record() {
        auto p = Playback();
        // Besides recording the text, flags any signal that arrives on a thread other than the one
        // that built the fixture; tests posting from worker threads check this flag stays false.
        auto note = [this](std::string text) {
            events_.push_back(std::move(text));
            if (std::this_thread::get_id() != uiThread_) offThread_ = true;
        };
        conns_.emplace_back(
            p->ConnectItemStarted([this, note](const PlaylistItemPtr& item, const uint32_t& id) {
                // The id is mapped back to the file's index, so "started 1" means b.wav; a null
                // item, as after Stop, gives "started none".
                note(item ? "started " + std::to_string(IndexOf(id)) : "started none");
            }));
        conns_.emplace_back(p->ConnectStateChanged(
            [note](const KoPlayerState& s) { note("state " + std::to_string(static_cast<int>(s))); }));
        conns_.emplace_back(
            p->ConnectItemError([this, note](const PlaylistItemPtr&, const std::wstring& text) {
                // Error texts are wide strings, so they are kept apart from the event texts.
                errors_.push_back(text);
                note("error");
            }));
        conns_.emplace_back(p->ConnectPositionChanged([note](const float& s) { note("pos " + Num(s)); }));
        conns_.emplace_back(p->ConnectPositionTick([note](const float& s) { note("tick " + Num(s)); }));
        conns_.emplace_back(p->ConnectDurationChanged([note](const float& s) { note("dur " + Num(s)); }));
    }
    // Scales by ten and truncates, so 50.0 prints "500" and 100.0 prints "1000", keeping one
    // decimal without float formatting.
    static std::string Num(float v) { return std::to_string(static_cast<int>(v * 10)); }
    int IndexOf(uint32_t id) const {
        for (size_t i = 0; i < ids_.size(); ++i)
            if (ids_[i] == id) return static_cast<int>(i);
        // -1 for any id outside the three files, such as the stream item added in the error test.
        return -1;
    }
    // Returns the events and empties the list, so each expectation sees only the signals since the
    // last call.
    std::vector<std::string> Take() { return std::exchange(events_, {}); }
    bool Saw(const std::string& text) const {
        return std::find(events_.begin(), events_.end(), text) != events_.end();
    }
    bool PumpUntilSeen(const std::string& text, std::chrono::milliseconds timeout = 5000ms) {
        // Signals posted from other threads or by timers arrive only while messages are pumped, so
        // waiting is done by pumping rather than sleeping.
        return win::PumpUntil([&] { return Saw(text); }, timeout);
    }
    // Lets every queued message run.
    static void Drain() {
        bool done = false;
        // A marker call is posted last and pumped until it runs, relying on posted calls running
        // in the order they were posted.
        win::PostCall([&] { done = true; });
        win::PumpUntil([&] { return done; }, 5000ms);
    }

    ScratchDir dir_;
    // Declared after dir_ because members initialize in declaration order and these read its path;
    // settings and data the services write stay in the scratch directory.
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::unique_ptr<KoProgramMgr> mgr_;
    std::vector<uint32_t> ids_;
    std::vector<std::weak_ptr<TestPlayer>> players_;
    int factoryCalls_ = 0;
    bool refuse_ = false;
    KoPlayerState startState_ = KoPlayerState::Playing;
    std::vector<std::string> events_;
    std::vector<std::wstring> errors_;
    // The thread running the test, which is also the one pumping messages.
    std::thread::id uiThread_ = std::this_thread::get_id();
    bool offThread_ = false;
    // Scoped connections disconnect when destroyed, which is why clearing the vector stops the
    // recorders.
    std::vector<boost::signals2::scoped_connection> conns_;
};

}  // namespace

TEST_F(PlaybackTest, PlayStartsThePlayingItem) {
    auto p = Playback();
    // Before any Play the service reports stopped, a duration of -1 and a buffer of 0.
    EXPECT_EQ(p->GetState(), KoPlayerState::Stopped);
    EXPECT_EQ(p->GetDuration(), -1.0f);
    EXPECT_EQ(p->GetBufferLength(), 0u);
    p->Play();
    // The state change is signalled before the item start.
    EXPECT_EQ(Take(), (std::vector<std::string>{"state 0", "started 0"}));
    EXPECT_EQ(p->GetState(), KoPlayerState::Playing);
    uint32_t id = 0;
    EXPECT_EQ(p->GetCurrentItem(&id), Player()->item);
    EXPECT_EQ(id, ids_[0]);
    EXPECT_EQ(Player()->id, ids_[0]);
    EXPECT_EQ(p->GetBufferLength(), 800u);
    EXPECT_FALSE(Player()->item->HasTech("HasVideo"));

    p->Stop();
    // Stop also resets position and tick to 0 after reporting no item.
    EXPECT_EQ(Take(), (std::vector<std::string>{"state 2", "started none", "pos 0", "tick 0"}));
    EXPECT_EQ(p->GetCurrentItem(nullptr), nullptr);
    // The fixture holds only weak pointers, so expiry means the service let the player go.
    EXPECT_TRUE(players_[0].expired()) << "Stop releases the player";
    p->Stop();
    EXPECT_TRUE(Take().empty()) << "a second Stop says nothing";
}

TEST_F(PlaybackTest, PauseResumeAndPlayWhilePausedResumes) {
    auto p = Playback();
    p->Play();
    Take();
    p->PauseResume();
    EXPECT_EQ(Player()->state, KoPlayerState::Paused);
    EXPECT_EQ(Take(), (std::vector<std::string>{"state 1"}));
    p->Play();
    EXPECT_EQ(Player()->state, KoPlayerState::Playing);
    // One factory call in all shows the second Play resumed the existing player.
    EXPECT_EQ(factoryCalls_, 1) << "Play while paused must resume, not restart";
    EXPECT_EQ(Take(), (std::vector<std::string>{"state 0"}));
    p->TogglePlayPause();
    EXPECT_EQ(p->GetState(), KoPlayerState::Paused);
    p->TogglePlayPause();
    EXPECT_EQ(p->GetState(), KoPlayerState::Playing);
    // Changing the player's own state behind the service shows PauseResume asks the player rather
    // than trusting the service's last state.
    Player()->state = KoPlayerState::Stopped;
    Take();
    p->PauseResume();
    EXPECT_TRUE(Take().empty()) << "a stopped player is neither paused nor resumed";
    p->Stop();
    p->TogglePlayPause();
    // After Stop there is no player, so the toggle creates a second one.
    EXPECT_EQ(factoryCalls_, 2) << "TogglePlayPause without a player plays";
}

TEST_F(PlaybackTest, NextAndPreviousFollowTheNavigationMode) {
    struct Case {
        Navigation mode;
        int from;
        bool next;
        int expected;  // -1: playback ends
    } cases[] = {
        {Navigation::InOrder, 0, true, 1},
        {Navigation::InOrder, 2, true, -1},
        {Navigation::InOrder, 2, false, 1},
        {Navigation::InOrder, 0, false, -1},
        {Navigation::Loop, 2, true, 0},
        {Navigation::Loop, 0, false, 2},
        {Navigation::RepeatOne, 1, true, 1},
        // The playlist manager's MovePrevious reports no move when the item stays.
        {Navigation::RepeatOne, 1, false, -1},
        {Navigation::Random, 1, false, -1},
        {Navigation::None, 1, true, -1},
        {Navigation::None, 1, false, -1},
    };
    auto p = Playback();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + (c.next ? " next from " : " previous from ") +
                     std::to_string(c.from));
        SetMode(Navigation::InOrder);
        SetMode(c.mode);
        Playing(c.from);
        p->Play();
        Take();
        const int calls = factoryCalls_;
        // Both moves stop first, so every case begins with "state 2" and "started none", whether
        // or not another item then starts.
        c.next ? p->Next() : p->Previous();
        const auto events = Take();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0], "state 2");
        EXPECT_EQ(events[1], "started none");
        if (c.expected < 0) {
            EXPECT_EQ(p->GetState(), KoPlayerState::Stopped);
            // When playback ends no factory is asked, e.g. Next from the last item in order or
            // Previous from the first.
            EXPECT_EQ(factoryCalls_, calls);
        } else {
            EXPECT_EQ(events.back(), "started " + std::to_string(c.expected));
            EXPECT_EQ(Player()->id, ids_[c.expected]);
            EXPECT_EQ(p->GetState(), KoPlayerState::Playing);
        }
        p->Stop();
    }
    // Random: some other item plays.
    SetMode(Navigation::Random);
    Playing(1);
    p->Play();
    p->Next();
    ASSERT_TRUE(Player());
    EXPECT_NE(Player()->id, ids_[1]);
}

TEST_F(PlaybackTest, PlayerHandlingNavigationItselfKeepsIt) {
    auto p = Playback();
    p->Play();
    Player()->handlesNavigation = true;
    Player()->state = KoPlayerState::Paused;
    p->Next();
    // Next is passed to the player as code 0 and the service does not stop it.
    EXPECT_EQ(Player()->navigations, (std::vector<int>{0}));
    // The service resumes a paused player whose navigation was handled.
    EXPECT_EQ(Player()->state, KoPlayerState::Playing) << "a paused player is resumed";
    p->Previous();
    p->Restart();
    // Previous arrives as 2 and Restart as 1, with still only one player created.
    EXPECT_EQ(Player()->navigations, (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(factoryCalls_, 1);
    Player()->handlesNavigation = false;
    p->Restart();
    // Once the player declines, Restart builds a new player for the same item.
    EXPECT_EQ(factoryCalls_, 2);
    EXPECT_EQ(Player()->id, ids_[0]) << "Restart plays the same item again";
}

TEST_F(PlaybackTest, TrackEndPostedFromThePlayersThreadMovesOnOnTheUiThread) {
    auto p = Playback();
    p->Play();
    Take();
    // The thread is joined before pumping, so the track end is already queued and can only be
    // handled when this thread pumps.
    std::thread([cb = &Player()->cb] { cb->PostTrackEnded(0); }).join();
    ASSERT_TRUE(PumpUntilSeen("started 1"));
    EXPECT_FALSE(offThread_);
    // Code 0 acts as Stop then Play of the next item, which gives exactly this sequence.
    EXPECT_EQ(Take(), (std::vector<std::string>{"state 2", "started none", "pos 0", "tick 0", "state 0",
                                                "started 1"}));
    // Follow-up codes: 1 the same item again, 2 the previous one.
    std::thread([cb = &Player()->cb] { cb->PostTrackEnded(1); }).join();
    // Three calls: the first Play, the move to item 1, and code 1 starting item 1 again; code 2
    // then makes four and goes back to item 0.
    ASSERT_TRUE(win::PumpUntil([&] { return factoryCalls_ == 3; }, 5000ms));
    EXPECT_EQ(Player()->id, ids_[1]);
    std::thread([cb = &Player()->cb] { cb->PostTrackEnded(2); }).join();
    ASSERT_TRUE(win::PumpUntil([&] { return factoryCalls_ == 4; }, 5000ms));
    EXPECT_EQ(Player()->id, ids_[0]);
    // The last item's end, in mode 0, ends playback.
    Playing(2);
    p->Play();
    std::thread([cb = &Player()->cb] { cb->PostTrackEnded(0); }).join();
    // Take runs before pumping, so it drops only earlier events and the end of item 2 is still
    // queued.
    Take();
    ASSERT_TRUE(PumpUntilSeen("started none"));
    // Lets any follow-up message run before the state is checked.
    Drain();
    EXPECT_EQ(p->GetState(), KoPlayerState::Stopped);
    EXPECT_EQ(p->GetCurrentItem(nullptr), nullptr);
}

TEST_F(PlaybackTest, MissingFileIsReportedAndLeftAboutASecondLater) {
    std::filesystem::remove(dir_ / "b.wav");
    auto p = Playback();
    Playing(1);
    p->Play();
    // The missing file is detected before any factory is asked, so the count stays 0.
    EXPECT_EQ(factoryCalls_, 0) << "no player is asked for a missing file";
    // While the error waits to be reported the service answers Playing, not Stopped.
    EXPECT_EQ(p->GetState(), KoPlayerState::Playing) << "an error pending reads as playing";
    ASSERT_TRUE(PumpUntilSeen("error"));
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], L"Cannot find a file\r\n" + (dir_ / "b.wav").wstring());
    const auto reported = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntilSeen("started 2"));
    // The lower bound of 900ms leaves room for timer slack on "about a second".
    EXPECT_GE(std::chrono::steady_clock::now() - reported, 900ms);
    // The only player made is for c.wav.
    EXPECT_EQ(factoryCalls_, 1);
    EXPECT_FALSE(offThread_);
}

TEST_F(PlaybackTest, ErrorTexts) {
    auto p = Playback();
    // An existing file that no player takes.
    refuse_ = true;
    p->Play();
    ASSERT_TRUE(PumpUntilSeen("error"));
    EXPECT_EQ(errors_.back(), L"Cannot find decoder for a file\r\n" + (dir_ / "a.wav").wstring());
    p->Play();
    // Still one call: a Play during a pending error is ignored.
    EXPECT_EQ(factoryCalls_, 1) << "Play does nothing while an error is pending";
    p->Stop();
    EXPECT_EQ(p->GetState(), KoPlayerState::Stopped) << "Stop clears the error";
    // Lets what is still queued from the refused attempt run before the next part.
    Drain();

    // A player that fails while playing.
    refuse_ = false;
    Take();
    p->Play();
    // A failure posted by the player is reported with the decoding text, and the service then
    // moves on to b.wav as for a missing file.
    std::thread([cb = &Player()->cb] { cb->PostError(); }).join();
    ASSERT_TRUE(PumpUntilSeen("error"));
    EXPECT_EQ(errors_.back(), L"Error at decoding\r\n" + (dir_ / "a.wav").wstring());
    EXPECT_EQ(p->GetState(), KoPlayerState::Playing);
    ASSERT_TRUE(PumpUntilSeen("started 1"));
    EXPECT_FALSE(offThread_);

    // A stream item: no stream player is registered; its name is reported.
    p->Stop();
    auto stream = std::make_shared<PlaylistItem>(kItemTypeStream);
    stream->meta[MetaType::SourcePath] = L"http://radio.example/stream";
    // Added to the current playlist; its id is not among ids_.
    const uint32_t streamId = Playlists()->AddItem(stream, 0);
    Playlists()->SetPlayingItem(Playlists()->GetCurrentPlaylistId(), streamId);
    p->Play();
    // Three errors: the refused decoder, the decoding failure and this stream.
    ASSERT_TRUE(win::PumpUntil([&] { return errors_.size() == 3; }, 5000ms));
    EXPECT_EQ(errors_.back(), L"Cannot find a file\r\nhttp://radio.example/stream");
    p->Stop();
}

TEST_F(PlaybackTest, VideoFilesAskVideoPlayersFirstAndFallBackToAudio) {
    // Every file now seems to have a video stream.
    SetMediaProbe([](const std::wstring&, MediaProbeResult& out) {
        out.streams.push_back({kProbeStreamVideo, 0});
        return true;
    });
    auto p = Playback();
    p->Play();
    ASSERT_TRUE(Player()) << "no video player: the audio one plays";
    // With only an audio player the item gets no HasVideo mark.
    EXPECT_FALSE(Player()->item->HasTech("HasVideo"));
    p->Stop();

    std::vector<int> asked;
    p->AddPlayerFactory(
        [&](PlayerWrapperCb& cb, const PlaylistItemPtr& item, uint32_t id) -> std::shared_ptr<PlayerWrapper> {
            asked.push_back(1);
            auto player = std::make_shared<TestPlayer>(cb, item, id);
            players_.push_back(player);
            return player;
        },
        kPlayerVideo);
    p->AddPlayerFactory(
        [&](PlayerWrapperCb&, const PlaylistItemPtr&, uint32_t) -> std::shared_ptr<PlayerWrapper> {
            asked.push_back(2);
            return nullptr;
        },
        kPlayerVideo3d);
    p->Play();
    // The video factory is asked first and takes the item, which gets marked as video.
    EXPECT_EQ(asked, (std::vector<int>{1}));
    EXPECT_TRUE(Player()->item->HasTech("HasVideo"));
    p->Stop();
    Playlists()->GetItemById(ids_[0])->SetTech("3d", "1");
    p->Play();
    // The 3d factory refuses, the video factory is not asked, and the fixture's audio factory
    // takes the item.
    EXPECT_EQ(asked, (std::vector<int>{1, 2})) << "a 3d item asks the 3d player, then falls back to audio";
    EXPECT_EQ(factoryCalls_, 2);
    // The mark left by the earlier video player is removed when audio takes over.
    EXPECT_FALSE(Player()->item->HasTech("HasVideo"));
}

TEST_F(PlaybackTest, PlayerThatDoesNotStartIsReleasedAndTheNextFactoryAsked) {
    auto p = Playback();
    int second = 0;
    p->AddPlayerFactory([](PlayerWrapperCb&, const PlaylistItemPtr&, uint32_t) { return nullptr; },
                        kPlayerAudio);
    p->AddPlayerFactory(
        [&](PlayerWrapperCb& cb, const PlaylistItemPtr& item, uint32_t id) -> std::shared_ptr<PlayerWrapper> {
            ++second;
            return std::make_shared<TestPlayer>(cb, item, id);
        },
        kPlayerAudio);
    // The fixture's factory is asked first and its player stays stopped, so the service releases
    // it and goes on to the null factory and then the counting one.
    startState_ = KoPlayerState::Stopped;
    p->Play();
    EXPECT_EQ(factoryCalls_, 1);
    EXPECT_EQ(second, 1) << "the factories after a refusal are asked in order";
    EXPECT_TRUE(players_.back().expired()) << "a player that does not play is released";
    // The counting factory's player starts as Playing, which is why the service ends up playing.
    EXPECT_EQ(p->GetState(), KoPlayerState::Playing);
    p->Stop();
    startState_ = KoPlayerState::Playing;
    p->Play();
    // With startState_ back to Playing the fixture's player is taken and later factories are not
    // asked.
    EXPECT_EQ(second, 1) << "the first playing player is taken";
}

TEST_F(PlaybackTest, SeekingAndPositionTimers) {
    auto p = Playback();
    p->Play();
    auto player = Player();
    p->SetPosition(1.5f);
    p->SetPosition(-0.2f);
    p->SetPosition(0.25f);
    // Fractions outside 0 to 1 reach the player clamped: 1.5 becomes 1.0 and -0.2 becomes 0.0.
    EXPECT_EQ(player->positions, (std::vector<float>{1.0f, 0.0f, 0.25f}));
    player->positions.clear();

    player->position = 99.5f;
    p->SeekForward();
    EXPECT_TRUE(player->positions.empty()) << "within a second of the end nothing moves";
    player->position = 96.0f;
    p->SeekForward();
    ASSERT_EQ(player->positions.size(), 1u);
    // From 96 of 100 the forward seek lands at 99, one second before the end.
    EXPECT_FLOAT_EQ(player->positions[0], 99.0f / 100.0f);
    player->position = 3.0f;
    p->SeekBackward();
    // Seeking back from 3 stops at 0 rather than going negative.
    EXPECT_FLOAT_EQ(player->positions.back(), 0.0f);
    player->position = 50.0f;
    p->SeekBackward();
    // Seeking back from 50 gives 45, five seconds.
    EXPECT_FLOAT_EQ(player->positions.back(), 45.0f / 100.0f);
    player->duration = 1.0f;
    player->position = 0.0f;
    player->positions.clear();
    p->SeekForward();
    // With a one-second track the end rule already covers position 0, so nothing moves.
    EXPECT_TRUE(player->positions.empty()) << "a track of one second does not seek";

    // Paused, a new position shows at once through both timers.
    player->duration = 100.0f;
    p->PauseResume();
    Take();
    p->SetPosition(0.5f);
    ASSERT_TRUE(PumpUntilSeen("tick 500"));
    // While paused a seek updates duration, position and tick at once; 100 and 50 print as 1000
    // and 500.
    EXPECT_EQ(Take(), (std::vector<std::string>{"dur 1000", "pos 500", "tick 500"}));
    EXPECT_FLOAT_EQ(p->GetPosition(), 50.0f);
    EXPECT_FLOAT_EQ(p->GetDuration(), 100.0f);
    // The same position again reports nothing.
    win::Post(Window(), win::WM_TIMER, kTimerPosition, 0);
    win::Post(Window(), win::WM_TIMER, kTimerPositionTick, 0);
    Drain();
    EXPECT_TRUE(Take().empty());
    // Playing, the timers run by themselves.
    p->PauseResume();
    player->position = 60.0f;
    // Once resumed, the timers pick up the new position 60 by themselves.
    ASSERT_TRUE(PumpUntilSeen("tick 600"));
    ASSERT_TRUE(PumpUntilSeen("pos 600"));
    EXPECT_FALSE(offThread_);
}

TEST_F(PlaybackTest, PlayerMovingToAnotherItemIsFollowed) {
    auto p = Playback();
    p->Play();
    auto item = Playlists()->GetItemById(ids_[2]);
    // Marked beforehand to show the service clears the mark when following the player.
    item->SetTech("HasVideo", "1");
    Take();
    // The player moves to item 2 by itself and reports it from another thread.
    std::thread([cb = &Player()->cb, item, id = ids_[2]] { cb->PostItemChanged(item, id); }).join();
    ASSERT_TRUE(PumpUntilSeen("started 2"));
    uint32_t id = 0;
    EXPECT_EQ(p->GetCurrentItem(&id), item);
    EXPECT_EQ(id, ids_[2]);
    EXPECT_FALSE(item->HasTech("HasVideo"));
    uint32_t playing = 0;
    // The playlist's playing item follows the player too.
    Playlists()->GetPlayingItem(playing);
    EXPECT_EQ(playing, ids_[2]);
    EXPECT_EQ(factoryCalls_, 1) << "the player goes on by itself";
}

TEST_F(PlaybackTest, WindowMessagesOfMapZeroGoToThePlayer) {
    auto p = Playback();
    win::LRESULT result = 0;
    // With no player, the message is not handled.
    EXPECT_FALSE(p->GetImpl()->ProcessWindowMessage(nullptr, win::WM_APP + 7, 0, 0, result, 0));
    p->Play();
    EXPECT_TRUE(p->GetImpl()->ProcessWindowMessage(nullptr, win::WM_APP + 7, 0, 0, result, 0));
    // The player's answer comes back through the service.
    EXPECT_EQ(result, 77);
    EXPECT_FALSE(p->GetImpl()->ProcessWindowMessage(nullptr, win::WM_APP + 8, 0, 0, result, 0));
}

TEST(PlaybackEmpty, NeutralAnswers) {
    KoPlaybackEmpty empty;
    uint32_t id = 5;
    EXPECT_EQ(empty.GetCurrentItem(&id), nullptr);
    // The empty service also sets the id to 0.
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(empty.GetPosition(), 0.0f);
    EXPECT_EQ(empty.GetDuration(), -1.0f);
    EXPECT_EQ(empty.GetState(), KoPlayerState::Stopped);
    EXPECT_EQ(empty.GetBufferLength(), 0u);
    EXPECT_EQ(empty.GetImpl(), nullptr);
    // Connecting to the empty service yields a connection that is not connected.
    EXPECT_FALSE(empty.ConnectStateChanged([](const KoPlayerState&) {}).connected());
    KoProgramMgr mgr;
    // A manager with nothing registered still answers with a playback that reads Stopped.
    EXPECT_EQ(KoInterfaceRef<IKoPlayback>(mgr).Get()->GetState(), KoPlayerState::Stopped);
}
