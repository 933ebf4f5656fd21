// The program-window service as the program registers it: the on-top mode following the
// player, snapping of real (offscreen) windows to the screen's work area, keeping the
// computer awake on a private bus while the player plays, and the transparency settings.
#include "shell/program_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

#include "core/base_program_stuff.h"
#include "core/settings.h"
#include "platform/window/widget_window.h"
#include "playlist/media_probe.h"
#include "tests/shell/program_services.h"

namespace {

using testsupport::Desktop;

// A shown top-level window with a handle.
struct TestWindow {
    // Shows the widget and processes events, so its frame and native window exist before a test
    // moves it.
    TestWindow() {
        widget->resize(300, 200);
        handle = win::AttachWidget(widget.get());
        widget->show();
        QApplication::processEvents();
    }
    ~TestWindow() {
        if (widget) win::DestroyWindow(handle);
    }
    // Moves the frame to (x, y) and lets the move arrive; answers where the frame is then.
    QPoint MoveTo(int x, int y) {
        widget->move(x, y);
        QApplication::processEvents();
        // Answers the settled position, so a snap applied during the move shows in the result.
        return widget->frameGeometry().topLeft();
    }
    bool OnTop() const {
        const bool flag = widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        // Once the native window exists it has to carry the same on-top flag as the widget; a
        // mismatch fails the test that reads OnTop.
        if (QWindow* window = widget->windowHandle()) {
            EXPECT_EQ(window->flags().testFlag(Qt::WindowStaysOnTopHint), flag);
        }
        return flag;
    }

    std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
    win::HWND handle = nullptr;
};

class ProgramWindowTest : public ProgramServices {
protected:
    // The fake logind and screensaver are served and the bus is started before Register runs.
    ProgramWindowTest() {
        desktop_.ServeLogind();
        desktop_.ServeScreenSaver();
        EXPECT_TRUE(bus_.Start());
        Register();
    }

    // The main window as the dispatch window makes it known.
    void MakeMain() { Get<IKoBaseProgramStuff>()->SetMainWindow(main_.handle); }
    std::shared_ptr<IKoProgramWindow> Service() { return Get<IKoProgramWindow>(); }
    // A reference dynamic_cast throws std::bad_cast if the registered service is of another type,
    // instead of giving null.
    ProgramWindow& Impl() { return dynamic_cast<ProgramWindow&>(*Service()); }
    std::shared_ptr<IKoProgramSettings> Settings() { return Get<IKoProgramSettings>(); }
    QRect Work() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    Desktop desktop_{bus_};
    TestWindow main_;
};

// Stored values 0, 1 and 2 give Never, Always and WhilePlaying; 3 and -1 fall back to Never.
TEST_F(ProgramWindowTest, AStoredModeOutOfRangeMeansNeverOnTop) {
    const struct {
        int32_t stored;
        OnTopType expected;
    } cases[] = {{0, OnTopType::Never},
                 {1, OnTopType::Always},
                 {2, OnTopType::WhilePlaying},
                 {3, OnTopType::Never},
                 {-1, OnTopType::Never}};
    for (const auto& c : cases) {
        // A fresh manager per case, so the value is stored before the window service is first got
        // from it.
        KoProgramMgr mgr;
        RegisterProgramInterfaces(mgr, nullptr, L"quillet");
        KoInterfaceRef<IKoProgramSettings>(mgr).Get()->SetInt(kKoSettingOnTopType, c.stored);
        EXPECT_EQ(KoInterfaceRef<IKoProgramWindow>(mgr).Get()->GetOnTopType(), c.expected) << c.stored;
    }
}

TEST_F(ProgramWindowTest, TheMainWindowStaysOnTopAsTheModeAndThePlayerSay) {
    MakeMain();
    // (mode, on top while playing, while paused, after stopping)
    const struct {
        OnTopType mode;
        bool playing, paused, stopped;
    } cases[] = {
        {OnTopType::WhilePlaying, true, false, false},
        {OnTopType::Always, true, true, true},
        {OnTopType::Never, false, false, false},
    };
    // Under WhilePlaying the flag follows the player: on while playing, off on pause, on again on
    // resume, off after stop; Always and Never ignore the player.
    for (const auto& c : cases) {
        Service()->SetOnTopType(c.mode);
        PlayTone();
        EXPECT_EQ(main_.OnTop(), c.playing) << static_cast<int>(c.mode);
        Get<IKoPlayback>()->PauseResume();
        ASSERT_EQ(Get<IKoPlayback>()->GetState(), KoPlayerState::Paused);
        EXPECT_EQ(main_.OnTop(), c.paused) << static_cast<int>(c.mode);
        Get<IKoPlayback>()->PauseResume();
        EXPECT_EQ(main_.OnTop(), c.playing) << static_cast<int>(c.mode);
        Get<IKoPlayback>()->Stop();
        EXPECT_EQ(main_.OnTop(), c.stopped) << static_cast<int>(c.mode);
    }
    EXPECT_TRUE(main_.widget->isVisible()) << "changing the flag must not hide the window";
}

TEST_F(ProgramWindowTest, AStoredAlwaysOnTopWaitsForTheNextChangeOfMode) {
    // Even with Always stored and the main window known before the service is made, playing and
    // stopping leave it off top; Never comes first because setting the current mode does nothing.
    Settings()->SetInt(kKoSettingOnTopType, 1);
    MakeMain();
    Service();  // created with the main window there
    PlayTone();
    Get<IKoPlayback>()->Stop();
    EXPECT_FALSE(main_.OnTop());
    Service()->SetOnTopType(OnTopType::Never);
    Service()->SetOnTopType(OnTopType::Always);
    EXPECT_TRUE(main_.OnTop());
}

TEST_F(ProgramWindowTest, TheModeIsWrittenAndAnnouncedOnlyWhenItChanges) {
    std::vector<OnTopType> announced;
    boost::signals2::scoped_connection c =
        Service()->ConnectOnTopTypeChanged([&](const OnTopType& type) { announced.push_back(type); });
    // Never is the mode while nothing is stored, so setting it writes nothing and the default -7
    // comes back.
    Service()->SetOnTopType(OnTopType::Never);
    EXPECT_EQ(Settings()->GetInt(kKoSettingOnTopType, -7), -7) << "the same mode wrote a value";
    Service()->SetOnTopType(OnTopType::WhilePlaying);
    Service()->SetOnTopType(OnTopType::WhilePlaying);
    EXPECT_EQ(Settings()->GetInt(kKoSettingOnTopType, -7), 2);
    // Two equal calls give one write of 2 and one announcement.
    EXPECT_EQ(announced, std::vector<OnTopType>{OnTopType::WhilePlaying});
    EXPECT_EQ(Service()->GetOnTopType(), OnTopType::WhilePlaying);
}

TEST_F(ProgramWindowTest, SnappingReachesAttachedWindowsAndTheMainWindowWhenSwitchedOn) {
    MakeMain();
    const QRect work = Work();
    TestWindow early, late;
    // Attaching alone does not snap: 5 pixels from the left edge stays put while snapping is off.
    Service()->AttachWindow(early.handle);
    EXPECT_EQ(early.MoveTo(work.left() + 5, work.top() + 300), QPoint(work.left() + 5, work.top() + 300))
        << "snapping is off";

    Service()->SetSnapToDesktop(true);
    EXPECT_EQ(Settings()->GetInt(kKoSettingSnapToDesktop, 0), 1);
    // Snapping reaches 10 pixels inclusive: 10 from the left edge lands on it, and 11 stays where
    // it is.
    EXPECT_EQ(early.MoveTo(work.left() + 10, work.top() + 300), QPoint(work.left(), work.top() + 300));
    EXPECT_EQ(early.MoveTo(work.left() + 11, work.top() + 300), QPoint(work.left() + 11, work.top() + 300));
    // Once snapping is switched on, the main window snaps too, though it was never attached.
    EXPECT_EQ(main_.MoveTo(work.left() + 200, work.top() + 7), QPoint(work.left() + 200, work.top()));
    // Near the bottom right: the frame's right and bottom edges go to the area's edges.
    const QSize frame = early.widget->frameGeometry().size();
    // Placed 8 short of the right edge and 9 past the bottom, the frame's edges land on the area's
    // right() + 1 and bottom() + 1.
    EXPECT_EQ(early.MoveTo(work.right() + 1 - frame.width() - 8, work.bottom() + 1 - frame.height() + 9),
              QPoint(work.right() + 1 - frame.width(), work.bottom() + 1 - frame.height()));
    // Attached later: snaps at once.
    Service()->AttachWindow(late.handle);
    EXPECT_EQ(late.MoveTo(work.left() + 3, work.top() + 3), QPoint(work.left(), work.top()));

    Service()->SetSnapToDesktop(false);
    EXPECT_EQ(Settings()->GetInt(kKoSettingSnapToDesktop, 1), 0);
    // Switching off reaches both the attached window and the main window.
    EXPECT_EQ(early.MoveTo(work.left() + 4, work.top() + 300), QPoint(work.left() + 4, work.top() + 300));
    EXPECT_EQ(main_.MoveTo(work.left() + 4, work.top() + 300), QPoint(work.left() + 4, work.top() + 300));
    Service()->DetachWindow(late.handle);
    Service()->DetachWindow(early.handle);
}

TEST_F(ProgramWindowTest, StoredSnappingReachesDialogsAsTheyAttachButNotTheMainWindow) {
    Settings()->SetInt(kKoSettingSnapToDesktop, 1);
    MakeMain();
    const QRect work = Work();
    TestWindow dialog;
    Service()->AttachWindow(dialog.handle);
    // With snapping stored as on, the attached dialog snaps, but the main window gets no record,
    // and SetSnapToDesktop(true) with snapping already on adds none.
    EXPECT_TRUE(Impl().IsSnapping(dialog.handle));
    EXPECT_FALSE(Impl().IsSnapping(main_.handle));
    EXPECT_EQ(dialog.MoveTo(work.left() + 6, work.top() + 100), QPoint(work.left(), work.top() + 100));
    EXPECT_EQ(main_.MoveTo(work.left() + 6, work.top() + 100), QPoint(work.left() + 6, work.top() + 100));
    Service()->SetSnapToDesktop(true);  // on already: nothing to do
    EXPECT_FALSE(Impl().IsSnapping(main_.handle));
    Service()->DetachWindow(dialog.handle);
}

TEST_F(ProgramWindowTest, ASnappingRecordLastsAsLongAsItsWindow) {
    Settings()->SetInt(kKoSettingSnapToDesktop, 1);
    const QRect work = Work();
    TestWindow twice;
    // The record counts as a child of the widget, so this count is the baseline for the check
    // below.
    const auto childrenBefore = twice.widget->children().size();
    // Attached twice: the live record stays, and one detach ends it.
    Service()->AttachWindow(twice.handle);
    Service()->AttachWindow(twice.handle);
    EXPECT_EQ(twice.MoveTo(work.left() + 2, work.top() + 100), QPoint(work.left(), work.top() + 100));
    Service()->DetachWindow(twice.handle);
    EXPECT_FALSE(Impl().IsSnapping(twice.handle));
    EXPECT_EQ(twice.MoveTo(work.left() + 2, work.top() + 100), QPoint(work.left() + 2, work.top() + 100));
    // Attached again, the window takes its record back.
    Service()->AttachWindow(twice.handle);
    EXPECT_EQ(twice.MoveTo(work.left() + 3, work.top() + 100), QPoint(work.left(), work.top() + 100));
    EXPECT_EQ(twice.widget->children().size(), childrenBefore + 1) << "one record per window";

    // A window that goes while attached takes its record with it; switching off and on
    // afterwards touches nothing of it.
    auto gone = std::make_unique<TestWindow>();
    const win::HWND goneHandle = gone->handle;
    Service()->AttachWindow(goneHandle);
    // Destroying the TestWindow destroys its handle while the handle is still attached.
    gone.reset();
    Service()->SetSnapToDesktop(false);
    Service()->SetSnapToDesktop(true);
    EXPECT_FALSE(Impl().IsSnapping(goneHandle));
    // Detaching a handle whose window is gone is accepted.
    Service()->DetachWindow(goneHandle);
    // A window without a widget cannot snap and is left as it is.
    const win::HWND messageOnly = win::CreateMessageWindow();
    Service()->AttachWindow(messageOnly);
    EXPECT_FALSE(Impl().IsSnapping(messageOnly));
    Service()->DetachWindow(messageOnly);
    win::DestroyWindow(messageOnly);
    Service()->DetachWindow(twice.handle);
}

TEST_F(ProgramWindowTest, PlaybackHoldsOneSleepInhibitorUntilItStops) {
    Service();
    // The fakes log every call, so an empty log shows nothing was inhibited before play.
    EXPECT_TRUE(desktop_.Calls().empty()) << "nothing held while stopped";
    PlayTone();
    // Sound alone keeps the system awake but not the display.
    EXPECT_TRUE(Impl().KeepsSystemAwake());
    EXPECT_FALSE(Impl().KeepsDisplayAwake());
    EXPECT_EQ(desktop_.InhibitorCount(), 1u);
    // Index 0 is the inhibitor taken on play; after pause and resume, the next one, 1, is held.
    EXPECT_TRUE(desktop_.Held(0));
    Get<IKoPlayback>()->PauseResume();
    // Pausing releases the inhibitor taken on play; resuming takes a new one.
    EXPECT_FALSE(desktop_.Held(0, 5000)) << "pausing keeps the computer awake";
    Get<IKoPlayback>()->PauseResume();
    EXPECT_TRUE(desktop_.Held(1));
    Get<IKoPlayback>()->Stop();
    EXPECT_FALSE(desktop_.Held(1, 5000)) << "stopping keeps the computer awake";
    EXPECT_FALSE(Impl().KeepsSystemAwake());
    // The two calls are for play and resume; releases make no logind call, since a logind
    // inhibitor ends when its file descriptor is closed.
    EXPECT_EQ(desktop_.Calls(), (std::vector<std::string>{"logind Inhibit", "logind Inhibit"}));
    const auto args = desktop_.InhibitArgs();
    // Eight arguments for two calls of four; the first call's what, who, why and mode are checked.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"idle:sleep", "Quillet", "Playing", "block"}));
}

// The program's codec providers, FFmpeg and its media probe, as main installs them
// before it registers the services, until the object goes.
struct ProgramProbe {
    // The hooks are installed as main installs them before registering, and the destructor clears
    // the media probe again.
    ProgramProbe() { InstallProgramHooks(); }
    ~ProgramProbe() { SetMediaProbe({}); }
};

TEST_F(ProgramWindowTest, AVideoKeepsTheDisplayOnUntilStopped) {
    const auto clip = dir_ / "clip.mp4";
    // A two-second 64x48 test picture with a 1 kHz tone, MPEG-4 video and AAC audio.
    ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000",
                                "-t", "2", "-c:v", "mpeg4", "-c:a", "aac", clip.string()})
                  .exitCode,
              0);
    ProgramProbe probe;
    // The manager is rebuilt after the probe is in place, so services are registered in main's
    // order.
    mgr_ = std::make_unique<KoProgramMgr>();
    Register();
    Service();
    // A video player, which here plays only the sound.
    Get<IKoPlayback>()->AddPlayerFactory(
        [this](PlayerWrapperCb& callback, const PlaylistItemPtr& item, uint32_t) {
            return CreateSoundPlayer(callback, item, *mgr_);
        },
        kPlayerVideo);
    PlayFile(clip);
    EXPECT_TRUE(Impl().KeepsDisplayAwake());
    Get<IKoPlayback>()->Stop();
    EXPECT_FALSE(Impl().KeepsDisplayAwake());
    // A video adds a screensaver inhibit to the logind one, and stopping sends UnInhibit with the
    // same value.
    EXPECT_EQ(desktop_.Calls(), (std::vector<std::string>{"logind Inhibit", "screensaver Inhibit 41",
                                                          "screensaver UnInhibit 41"}));
    EXPECT_FALSE(desktop_.Held(0, 5000));
}

TEST_F(ProgramWindowTest, ReleasingTheServiceLetsTheInhibitorGo) {
    Service();
    PlayTone();
    ASSERT_TRUE(desktop_.Held(0));
    mgr_.reset();  // the release at exit, while still playing
    // Releasing every service while still playing lets the logind inhibitor go without a stop.
    EXPECT_FALSE(desktop_.Held(0, 5000));
}

TEST_F(ProgramWindowTest, TransparencyIsStoredButNoWindowBecomesTranslucent) {
    MakeMain();
    int32_t level = 0;
    // Off by default: GetTransparency answers false with level 100, and the default is off at 75.
    EXPECT_FALSE(Service()->GetTransparency(&level));
    EXPECT_EQ(level, 100);
    EXPECT_FALSE(Service()->GetDefaultTransparency(&level));
    EXPECT_EQ(level, 75);
    Service()->SetTransparency(false, 100);
    EXPECT_EQ(Settings()->GetInt(kKoSettingTranspLevel, -7), -7) << "off at 100 writes nothing";
    Service()->SetTransparency(true, 80);
    EXPECT_EQ(Settings()->GetInt(kKoSettingTranspLevel, -7), 80);
    EXPECT_EQ(Settings()->GetInt(kKoSettingTranspEnabled, -7), 1);
    // The level is stored, but it is not applied: the main window keeps full opacity.
    EXPECT_EQ(main_.widget->windowOpacity(), 1.0);
    EXPECT_FALSE(Service()->ReservedQuery());
    EXPECT_EQ(Service()->ReservedValue(), 0);
}

}  // namespace
