// The player and seek bar panels and the application commands as the program makes them at
// start-up: transport buttons and command states following the real player (SDL's dummy
// driver), the mute and navigation commands, the volume slider, its tooltip and a skinned
// panel's level icons, and the seek bar following and moving playback with the time text.
#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QWidget>
#include <string>
#include <vector>

#include "engine/navigate_volume.h"
#include "engine/playback.h"
#include "platform/window/dialog.h"
#include "playlist/playback_navigate.h"
#include "playlist/playlist_fill.h"
#include "playlist/playlist_mgr.h"
#include "resources/resource_ids.h"
#include "shell/ui_update.h"
#include "tests/app/program_run.h"
#include "tests/codecs/codec_fixtures.h"
#include "ui/custom_controls.h"
#include "ui/main_dlg.h"
#include "ui/player_dlg.h"
#include "ui/progress_dlg.h"

namespace {

using programtest::ProgramRun;
using programtest::WaitFor;

std::wstring QuotedPath(const std::filesystem::path& path) {
    return L"\"" + Utf8ToWide(path.string()) + L"\"";
}

// The mouse over a slider at x, as the window system reports it.
void Hover(QSlider* slider, int x) {
    const QPoint local(x, slider->height() / 2);
    QMouseEvent move(QEvent::MouseMove, local, slider->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
}

class PlayerTest : public ProgramRun {
protected:
    // A tone of `seconds` at 8 kHz mono.
    std::filesystem::path MakeWav(const std::string& name, int seconds) {
        const auto wav = dir_ / name;
        EXPECT_TRUE(codectest::MakeToneFiles(wav, {}, 8000, 1, static_cast<int64_t>(seconds) * 8000));
        return wav;
    }

    MainLogic* Logic() {
        auto* dialog = dynamic_cast<CMainDlg*>(win::WidgetOf(MainWindow()));
        return dialog ? dynamic_cast<MainLogic*>(dialog->GetLogic()) : nullptr;
    }
    win::HWND PlayerPanel() { return Logic() ? Logic()->PanelWindow(Logic()->PlayerPanelId()) : nullptr; }
    win::HWND SeekPanel() { return Logic() ? Logic()->PanelWindow(Logic()->SeekBarPanelId()) : nullptr; }

    QToolBar* Transport() {
        return qobject_cast<QToolBar*>(win::WidgetOf(win::GetDlgItem(PlayerPanel(), kIdrPlayerToolbar)));
    }
    QAction* Button(int command) {
        QToolBar* bar = Transport();
        if (!bar) return nullptr;
        for (QAction* action : bar->actions())
            if (action->property(win::kCommandIdProperty).toInt() == command) return action;
        return nullptr;
    }
    // The visible buttons' commands, in order.
    std::vector<int> VisibleButtons() {
        std::vector<int> shown;
        if (QToolBar* bar = Transport())
            for (QAction* action : bar->actions())
                if (action->isVisible() && !action->isSeparator())
                    shown.push_back(action->property(win::kCommandIdProperty).toInt());
        return shown;
    }
    // Presses a transport button with the mouse, once it is enabled.
    void Press(int command) {
        QAction* action = Button(command);
        ASSERT_NE(action, nullptr) << command;
        ASSERT_TRUE(WaitFor([&] { return action->isEnabled() && action->isVisible(); })) << command;
        QTest::mouseClick(Transport()->widgetForAction(action), Qt::LeftButton);
    }

    QSlider* Volume() { return TrackbarOf(win::GetDlgItem(PlayerPanel(), kIdcVolume)); }
    QSlider* SeekBar() { return TrackbarOf(win::GetDlgItem(SeekPanel(), kIdcSeekBar)); }
    std::wstring TimeText() { return win::GetWindowText(win::GetDlgItem(MainWindow(), kIdcTimeText)); }

    uint16_t CommandState(int id) {
        auto* ui = dynamic_cast<KoUiUpdate*>(Service<IKoUiUpdate>().get());
        return ui ? ui->GetCommandState(static_cast<uint32_t>(id)) : 0xFFFF;
    }
    bool Enabled(int id) { return !(CommandState(id) & kUiDisabled); }
    bool Checked(int id) { return (CommandState(id) & kUiChecked) != 0; }

    KoPlayerState State() { return Service<IKoPlayback>()->GetState(); }
};

// The command states of the transport against the player's state and its item, as the player
// goes through them by the panel's own buttons.
TEST_F(PlayerTest, TransportStatesFollowThePlayerAndItsItem) {
    const auto wav = MakeWav("ten.wav", 10);
    const std::wstring line = L"quillet --native-skin --convert-files " + QuotedPath(wav);
    Register(line);
    Run(line, [this] {
        struct Row {
            const char* what;
            int press;  // a button of the panel (0: none), or Remove All of the toolbar band
            KoPlayerState state;
            bool play, pause, stop, playPauseChecked, playPauseEnabled;
            std::vector<int> visible;
        };
        const std::vector<Row> rows = {
            {"playing", 0, KoPlayerState::Playing, false, true, true, true, true,
             {kCmdMute, kCmdPrevious, kCmdPause, kCmdStop, kCmdNext}},
            {"paused", kCmdPause, KoPlayerState::Paused, true, false, true, false, true,
             {kCmdMute, kCmdPrevious, kCmdPlayerPlay, kCmdStop, kCmdNext}},
            {"resumed", kCmdPlayerPlay, KoPlayerState::Playing, false, true, true, true, true,
             {kCmdMute, kCmdPrevious, kCmdPause, kCmdStop, kCmdNext}},
            {"stopped on a track", kCmdStop, KoPlayerState::Stopped, true, false, false, false, true,
             {kCmdMute, kCmdPrevious, kCmdPlayerPlay, kCmdStop, kCmdNext}},
            {"stopped without a track", kCmdRemoveAll, KoPlayerState::Stopped, false, false, false, false, false,
             {kCmdMute, kCmdPrevious, kCmdPlayerPlay, kCmdStop, kCmdNext}},
        };
        ASSERT_TRUE(WaitFor([&] { return State() == KoPlayerState::Playing; }));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            if (row.press == kCmdRemoveAll)
                win::PostCommand(HostWindow(), kCmdRemoveAll, 0);
            else if (row.press)
                Press(row.press);
            ASSERT_TRUE(WaitFor([&] { return State() == row.state; }));
            if (row.press == kCmdRemoveAll) {
                ASSERT_TRUE(WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 0; }));
            }
            EXPECT_EQ(Enabled(kCmdPlayerPlay), row.play);
            EXPECT_EQ(Enabled(kCmdPause), row.pause);
            EXPECT_EQ(Enabled(kCmdStop), row.stop);
            EXPECT_EQ(Checked(kCmdPlayPause), row.playPauseChecked);
            EXPECT_EQ(Enabled(kCmdPlayPause), row.playPauseEnabled);
            // The idle pass puts the states on the buttons.
            EXPECT_TRUE(WaitFor([&] {
                return Button(kCmdPlayerPlay)->isEnabled() == row.play && Button(kCmdStop)->isEnabled() == row.stop;
            }));
            EXPECT_EQ(VisibleButtons(), row.visible);
        }
        // Nothing to go back to or on to in a list of one.
        EXPECT_FALSE(Enabled(kCmdPrevious));
        EXPECT_FALSE(Enabled(kCmdNext));
        EXPECT_FALSE(Enabled(kCmdRemoveAll));
    });
}

TEST_F(PlayerTest, PreviousAndNextReachThePlayerAndFollowThePlaylist) {
    const auto first = MakeWav("first.wav", 10);
    const auto second = MakeWav("second.wav", 10);
    const std::wstring line =
        L"quillet --native-skin --convert-files " + QuotedPath(first) + L" " + QuotedPath(second);
    Register(line);
    Run(line, [&] {
        auto playback = Service<IKoPlayback>();
        auto playingPath = [&] {
            uint32_t id = 0;
            const PlaylistItemPtr item = playback->GetCurrentItem(&id);
            return item ? item->meta[MetaType::SourcePath] : std::wstring();
        };
        ASSERT_TRUE(WaitFor([&] { return playingPath() == Utf8ToWide(first.string()); }));
        ASSERT_TRUE(WaitFor([&] { return Enabled(kCmdNext); }));
        EXPECT_FALSE(Enabled(kCmdPrevious));
        Press(kCmdNext);
        ASSERT_TRUE(WaitFor([&] { return playingPath() == Utf8ToWide(second.string()); }));
        EXPECT_TRUE(Enabled(kCmdPrevious));
        EXPECT_FALSE(Enabled(kCmdNext));
        Press(kCmdPrevious);
        ASSERT_TRUE(WaitFor([&] { return playingPath() == Utf8ToWide(first.string()); }));
        playback->Stop();
    });
}

// Mute only mutes, Unmute only unmutes, the icons' command switches; the panel shows the button
// that undoes the current state, and every mute command and icon carries the mute's state.
TEST_F(PlayerTest, MuteCommandsAndButtonsFollowTheMuteSwitch) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        auto volume = Service<IKoPlaybackVolume>();
        ASSERT_FALSE(volume->IsMuted());
        EXPECT_EQ(VisibleButtons().front(), kCmdMute);
        EXPECT_FALSE(Enabled(kCmdUnmute));

        Press(kCmdMute);
        ASSERT_TRUE(WaitFor([&] { return volume->IsMuted(); }));
        ASSERT_TRUE(WaitFor([&] { return VisibleButtons().front() == kCmdUnmute; }));
        for (int icon : {kCmdVolumeIconSilent, kCmdVolumeIconLow, kCmdVolumeIconMiddle, kCmdToggleMute})
            EXPECT_TRUE(Checked(icon)) << icon;
        EXPECT_FALSE(Enabled(kCmdMute));
        EXPECT_TRUE(Enabled(kCmdUnmute));

        // Mute while muted changes nothing; the icons' command switches.
        int changes = 0;
        boost::signals2::scoped_connection counting =
            volume->ConnectMuteChanged([&](const bool&) { ++changes; });
        win::SendCommand(HostWindow(), kCmdMute, 0);
        EXPECT_TRUE(volume->IsMuted());
        EXPECT_EQ(changes, 0);
        win::SendCommand(HostWindow(), kCmdToggleMute, 0);
        EXPECT_FALSE(volume->IsMuted());
        win::SendCommand(HostWindow(), kCmdToggleMute, 0);
        EXPECT_TRUE(volume->IsMuted());
        EXPECT_EQ(changes, 2);

        Press(kCmdUnmute);
        ASSERT_TRUE(WaitFor([&] { return !volume->IsMuted(); }));
        ASSERT_TRUE(WaitFor([&] { return VisibleButtons().front() == kCmdMute; }));
        EXPECT_FALSE(Checked(kCmdToggleMute));
    });
}

// Repeat and Shuffle set their mode, and a second press goes back to playing in order; their
// check marks follow the mode.
TEST_F(PlayerTest, NavigationModesSwitchOnAndOffWithTheirMarks) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        auto navigate = Service<IKoPlaybackNavigate>();
        struct Row {
            int command;
            Navigation mode;
        };
        const std::vector<Row> rows = {
            {kCmdRepeat, Navigation::Loop},         {kCmdRepeat, Navigation::InOrder},
            {kCmdShuffle, Navigation::Random},      {kCmdRepeat, Navigation::Loop},
            {kCmdRepeatOne, Navigation::RepeatOne}, {kCmdNavigateInOrder, Navigation::InOrder},
            {kCmdShuffle, Navigation::Random},      {kCmdShuffle, Navigation::InOrder},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.command);
            // As a skinned panel's button does: through the panel's logic to the host window.
            const auto player = Logic()->PanelLogic(Logic()->PlayerPanelId());
            win::LRESULT result = 1;
            const bool known = row.command == kCmdRepeat || row.command == kCmdShuffle;
            if (known)
                ASSERT_TRUE(player->ProcessWindowMessage(PlayerPanel(), win::WM_COMMAND, win::MAKEWPARAM(row.command, 0),
                                                         0, result, 0));
            else
                win::PostCommand(HostWindow(), row.command, 0);
            ASSERT_TRUE(WaitFor([&] { return navigate->GetMode() == row.mode; }));
            // Repeat and Shuffle are the modes that panels show.
            EXPECT_EQ(Checked(kCmdRepeat), row.mode == Navigation::Loop);
            EXPECT_EQ(Checked(kCmdShuffle), row.mode == Navigation::Random);
        }
    });
}

TEST(VolumeTooltip, ShowsPercentAndDecibelsWithAPointInEveryLocale) {
    const char* saved = setlocale(LC_NUMERIC, nullptr);
    const std::string restore = saved ? saved : "C";
    // A locale with a decimal comma, when the machine has one.
    setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Row {
        float fraction;
        const wchar_t* text;
    };
    for (const Row& row : std::vector<Row>{{1.0f, L"100% | 0.00dB"},
                                           {0.5f, L"50% | -6.02dB"},
                                           {0.005f, L"1% | -40.00dB"},
                                           {0.0f, L"0% | -100.00dB"},
                                           {0.994f, L"99% | -0.09dB"}})
        EXPECT_EQ(FormatVolumeTooltip(row.fraction), row.text) << row.fraction;
    setlocale(LC_NUMERIC, restore.c_str());
}

// A window with the four level icons, as a skin may give the player panel, over a logic made
// with the program's services.
class SkinnedPlayer : public win::Dialog {
public:
    SkinnedPlayer() : win::Dialog(kIddPlayer) {}
    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override {
        if (msg == win::WM_INITDIALOG) {
            for (int icon : {kCmdVolumeIconSilent, kCmdVolumeIconLow, kCmdVolumeIconMiddle, kCmdToggleMute}) {
                auto* label = new QLabel(QStringLiteral("icon"), this);
                win::AttachWidget(label, icon);
            }
            auto* slider = new QSlider(Qt::Horizontal, this);
            slider->setGeometry(0, 20, 120, 20);
            AttachTrackbar(slider, kIdcVolume);
            logic_->SetWindow(window);
            logic_->OnWindowChanged(nullptr);
        } else if (logic_->GetWindow() && logic_->ProcessWindowMessage(window, msg, wParam, lParam, result, 0)) {
            return true;
        }
        return win::Dialog::ProcessWindowMessage(window, msg, wParam, lParam, result);
    }
    std::shared_ptr<PlayerLogic> logic_;
};

TEST_F(PlayerTest, ASkinnedPanelShowsTheIconOfTheVolumeLevelAndItsIconsToggleTheMute) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        SkinnedPlayer panel;
        panel.logic_ = std::make_shared<PlayerLogic>(Mgr());
        ASSERT_NE(panel.Create(nullptr), nullptr);
        panel.show();
        auto volume = Service<IKoPlaybackVolume>();
        auto shownIcons = [&] {
            std::vector<int> shown;
            for (int icon : {kCmdVolumeIconSilent, kCmdVolumeIconLow, kCmdVolumeIconMiddle, kCmdToggleMute})
                if (win::IsWindowVisible(win::GetDlgItem(panel.handle(), icon))) shown.push_back(icon);
            return shown;
        };
        for (const auto& [level, icon] : std::vector<std::pair<int, int>>{{0, kCmdVolumeIconSilent},
                                                                          {33, kCmdVolumeIconLow},
                                                                          {34, kCmdVolumeIconMiddle},
                                                                          {66, kCmdVolumeIconMiddle},
                                                                          {67, kCmdToggleMute},
                                                                          {100, kCmdToggleMute}}) {
            volume->SetVolume(level);
            EXPECT_EQ(shownIcons(), std::vector<int>{icon}) << level;
            EXPECT_EQ(TrackbarOf(win::GetDlgItem(panel.handle(), kIdcVolume))->value(), level);
        }
        // The icons read "Mute", and each one switches the mute through the host window.
        EXPECT_EQ(win::WidgetOf(win::GetDlgItem(panel.handle(), kCmdVolumeIconLow))->toolTip().toStdString(), "Mute");
        const bool before = volume->IsMuted();
        for (int icon : {kCmdVolumeIconSilent, kCmdVolumeIconLow, kCmdVolumeIconMiddle, kCmdToggleMute}) {
            const bool was = volume->IsMuted();
            win::SendCommand(panel.handle(), icon, 0);
            ASSERT_TRUE(WaitFor([&] { return volume->IsMuted() != was; })) << icon;
        }
        EXPECT_EQ(volume->IsMuted(), before);
        win::DestroyWindow(panel.handle());
    });
}

// The slider sets the volume at once: a click on the channel jumps there, a key steps.
TEST_F(PlayerTest, TheVolumeSliderSetsTheVolumeAndFollowsIt) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        auto volume = Service<IKoPlaybackVolume>();
        QSlider* slider = Volume();
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->value(), volume->GetVolume());
        EXPECT_EQ(slider->maximum(), 100);
        volume->SetVolume(20);
        EXPECT_EQ(slider->value(), 20);

        // A click three quarters along the channel.
        const QRect channel = TrackbarChannelRect(slider);
        QTest::mouseClick(slider, Qt::LeftButton, {},
                          QPoint(channel.left() + channel.width() * 3 / 4, channel.center().y()));
        ASSERT_TRUE(WaitFor([&] { return volume->GetVolume() != 20; }));
        EXPECT_NEAR(volume->GetVolume(), 75, 2);
        EXPECT_EQ(slider->value(), volume->GetVolume());

        const int before = volume->GetVolume();
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Left);
        ASSERT_TRUE(WaitFor([&] { return volume->GetVolume() == before - 1; }));

        // Its tooltip, at both ends.
        auto* logic = dynamic_cast<PlayerLogic*>(Logic()->PanelLogic(Logic()->PlayerPanelId()).get());
        ASSERT_NE(logic, nullptr);
        Hover(slider, slider->width() - 1);
        ASSERT_TRUE(WaitFor([&] { return logic->VolumeTooltip().IsShown(); }));
        EXPECT_EQ(static_cast<QLabel*>(logic->VolumeTooltip().TooltipWidget())->text().toStdString(), "100% | 0.00dB");
        Hover(slider, 0);
        ASSERT_TRUE(WaitFor([&] { return logic->VolumeTooltip().LastFraction() == 0.0f; }));
        EXPECT_EQ(static_cast<QLabel*>(logic->VolumeTooltip().TooltipWidget())->text().toStdString(), "0% | -100.00dB");
    });
}

TEST(SeekBar, PositionsAndTimesOfFractions) {
    EXPECT_EQ(KoSeekPosition(50.0f, 200.0f), 250);
    EXPECT_EQ(KoSeekPosition(199.99f, 200.0f), 999);
    EXPECT_EQ(KoSeekPosition(200.0f, 200.0f), 1000);
    EXPECT_EQ(KoSeekPosition(3.0f, 0.0f), 0);
    EXPECT_EQ(KoSeekPosition(3.0f, -1.0f), 0);
    EXPECT_EQ(KoSeekTimeText(0.999f, 200.0f), L"03:19");
    EXPECT_EQ(KoSeekTimeText(0.5f, 200.0f), L"01:40");
    EXPECT_EQ(KoSeekTimeText(0.5f, -1.0f), L"");
    EXPECT_EQ(KoSeekTimeText(0.5f, 0.0f), L"");
}

// A 200 s track: the seek bar follows the position in thousandths, a release of the thumb seeks
// to its fraction, a stop disables it at 0 and playing the track again enables it.
TEST_F(PlayerTest, TheSeekBarFollowsAndMovesPlayback) {
    const auto wav = MakeWav("long.wav", 200);
    const std::wstring line = L"quillet --native-skin --convert-files " + QuotedPath(wav);
    Register(line);
    Run(line, [this] {
        auto playback = Service<IKoPlayback>();
        QSlider* bar = SeekBar();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->maximum(), kKoSeekRange);
        ASSERT_TRUE(WaitFor([&] { return playback->GetDuration() > 199.0f && bar->isEnabled(); }));
        Press(kCmdPause);
        ASSERT_TRUE(WaitFor([&] { return State() == KoPlayerState::Paused; }));

        // 50 s into the track.
        playback->SetPosition(0.25f);
        ASSERT_TRUE(WaitFor([&] { return bar->value() == 250; })) << bar->value();

        // The user drags the thumb to the middle: playback does not move it meanwhile; the release seeks.
        bar->setSliderDown(true);
        bar->setSliderPosition(500);
        playback->SetPosition(0.1f);
        ASSERT_TRUE(WaitFor([&] { return playback->GetPosition() < 25.0f; }));
        QTest::qWait(0);
        EXPECT_EQ(bar->sliderPosition(), 500);
        bar->setSliderDown(false);
        ASSERT_TRUE(WaitFor([&] { return std::abs(playback->GetPosition() - 100.0f) < 0.5f; }))
            << playback->GetPosition();
        EXPECT_EQ(bar->value(), 500);
        ASSERT_TRUE(WaitFor([&] { return TimeText() == L"01:40 / 03:20"; })) << WideToUtf8(TimeText());

        // The tooltip near the end.
        auto* logic = dynamic_cast<ProgressLogic*>(Logic()->PanelLogic(Logic()->SeekBarPanelId()).get());
        ASSERT_NE(logic, nullptr);
        EXPECT_EQ(logic->FormatTimeTooltip(0.999f), L"03:19");

        Press(kCmdStop);
        ASSERT_TRUE(WaitFor([&] { return State() == KoPlayerState::Stopped; }));
        EXPECT_EQ(bar->value(), 0);
        EXPECT_FALSE(bar->isEnabled());
        EXPECT_EQ(logic->FormatTimeTooltip(0.5f), L"");

        Press(kCmdPlayerPlay);
        ASSERT_TRUE(WaitFor([&] { return bar->isEnabled(); }));
        playback->Stop();
    });
}

// The road of a user: a track added to the list is played from the player panel, paused, sought
// to its middle on the seek bar by a click, and stopped; the time text follows each step.
TEST_F(PlayerTest, ATrackIsPlayedPausedSoughtAndStoppedFromThePanels) {
    const auto wav = MakeWav("twenty.wav", 20);
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [&] {
        Service<IKoPlaylistFill>()->AddPaths({Utf8ToWide(wav.string())}, false);
        ASSERT_TRUE(WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 1; }));
        EXPECT_EQ(State(), KoPlayerState::Stopped);
        Press(kCmdPlayerPlay);
        ASSERT_TRUE(WaitFor([&] { return TimeText().find(L" / 00:20") != std::wstring::npos; }))
            << WideToUtf8(TimeText());
        Press(kCmdPause);
        ASSERT_TRUE(WaitFor([&] { return State() == KoPlayerState::Paused; }));

        QSlider* bar = SeekBar();
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(WaitFor([&] { return bar->isEnabled(); }));
        const QRect channel = TrackbarChannelRect(bar);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(channel.left() + channel.width() / 2, channel.center().y()));
        ASSERT_TRUE(WaitFor([&] { return TimeText() == L"00:10 / 00:20"; })) << WideToUtf8(TimeText());
        EXPECT_NEAR(bar->value(), 500, 10);

        Press(kCmdStop);
        ASSERT_TRUE(WaitFor([&] { return TimeText() == L"00:00"; })) << WideToUtf8(TimeText());
        EXPECT_FALSE(bar->isEnabled());
    });
}

}  // namespace
