// The monitors service as the program registers it, on Qt's offscreen screen: the list,
// windows kept on a monitor (also through the settings store's placement restore), and one
// list reading per change of the display setup.
#include "shell/multi_monitor.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <memory>

#include "core/settings.h"
#include "core/utilities.h"
#include "platform/window/widget_window.h"
#include "tests/shell/program_services.h"

namespace {

// Each test starts with the program's services registered and a shown 300x200 top-level widget
// with a handle of its own; the destructor destroys that handle.
class MultiMonitorTest : public ProgramServices {
protected:
    MultiMonitorTest() {
        Register();
        window_->resize(300, 200);
        handle_ = win::AttachWidget(window_.get());
        window_->show();
        QApplication::processEvents();
    }
    ~MultiMonitorTest() override { win::DestroyWindow(handle_); }

    std::shared_ptr<IKoMultiMonitor> Monitors() { return Get<IKoMultiMonitor>(); }
    static QScreen* Screen() { return QGuiApplication::primaryScreen(); }
    QPoint FramePos() const { return window_->frameGeometry().topLeft(); }
    // For a top-level widget, QWidget::move sets the frame's position; the events are processed so
    // the move has arrived before FramePos is read.
    void MoveTo(int x, int y) {
        window_->move(x, y);
        QApplication::processEvents();
    }

    std::unique_ptr<QWidget> window_ = std::make_unique<QWidget>();
    win::HWND handle_ = nullptr;
};

TEST_F(MultiMonitorTest, ListsTheScreensByName) {
    // Index 0 is then the only valid index, so -1 and 1 below are both out of range.
    ASSERT_EQ(Monitors()->GetCount(), 1) << "the offscreen platform has one screen";
    ASSERT_NE(Monitors()->GetDeviceName(0), nullptr);
    EXPECT_EQ(std::wstring(Monitors()->GetDeviceName(0)), Utf8ToWide(Screen()->name().toStdString()));
    EXPECT_TRUE(Monitors()->IsPrimary(0));
    for (int outside : {-1, 1}) {
        EXPECT_EQ(Monitors()->GetDeviceName(outside), nullptr) << outside;
        EXPECT_FALSE(Monitors()->IsPrimary(outside)) << outside;
    }
    KoRect rect;
    Monitors()->GetMonitorRect(Monitors()->GetDeviceName(0), rect);
    const QRect full = Screen()->geometry();
    // Monitor rectangles hold left, top, right and bottom, with right and bottom exclusive: a
    // 1024x768 screen at the origin gives {0, 0, 1024, 768}.
    EXPECT_EQ(rect, (KoRect{full.x(), full.y(), full.x() + full.width(), full.y() + full.height()}));
    // An unknown name does not leave the rectangle as it was; it is overwritten with the primary
    // screen's size, placed at the origin.
    Monitors()->GetMonitorRect(L"gone", rect);
    EXPECT_EQ(rect, (KoRect{0, 0, full.width(), full.height()}))
        << "an unknown name: the primary screen's size";
}

// Far cases are pulled to the nearest edge of the work area, and a coordinate already inside is
// kept; QRect::right() is left + width - 1, so right() + 1 - width puts the frame's right edge on
// the area's right edge.
TEST_F(MultiMonitorTest, AWindowOnNoMonitorComesBackOntoTheFirst) {
    const QRect work = Screen()->availableGeometry();
    const int width = window_->frameGeometry().width();
    struct Case {
        const char* what;
        QPoint at;
        QPoint expected;
    } cases[] = {
        {"far right of the screen", {5000, 100}, {work.right() + 1 - width, 100}},
        {"far left and above", {-3000, -900}, {work.left(), work.top()}},
        {"partly on the screen: stays", {work.right() - 50, 100}, {work.right() - 50, 100}},
        {"on the screen: stays", {20, 30}, {20, 30}},
    };
    for (const auto& c : cases) {
        MoveTo(c.at.x(), c.at.y());
        Monitors()->EnsureWindowOnMonitor(handle_);
        // The correcting move is applied through the event loop, so it has to run before the
        // position is compared.
        QApplication::processEvents();
        EXPECT_EQ(FramePos(), c.expected) << c.what;
    }
}

TEST_F(MultiMonitorTest, MovesAWindowIntoANamedMonitorsWorkArea) {
    const QRect work = Screen()->availableGeometry();
    MoveTo(work.left() - 50, 100);  // partly off the left edge
    const QPoint before = FramePos();
    ASSERT_LT(before.x(), work.left());
    Monitors()->MoveWindowToMonitor(L"no such monitor", handle_);
    QApplication::processEvents();
    EXPECT_EQ(FramePos(), before);
    // A known name pulls in only the stray left edge; y stays 100 because it is already inside the
    // area.
    Monitors()->MoveWindowToMonitor(Monitors()->GetDeviceName(0), handle_);
    QApplication::processEvents();
    EXPECT_EQ(FramePos(), QPoint(work.left(), 100));
}

TEST_F(MultiMonitorTest, APlacementSavedOnAMonitorThatIsGoneComesBackOnScreen) {
    auto settings = Get<IKoProgramSettings>();
    // These keys sit under the window's name as passed to LoadWindowPlacement and describe a
    // 400x250 inside rectangle from (5000, 100) to (5400, 350), far right as in the case above.
    for (const auto& [name, value] :
         {std::pair{L"WinPosX0", 5000}, {L"WinPosY0", 100}, {L"WinPosX1", 5400}, {L"WinPosY1", 350}})
        settings->SetInt(std::wstring(L"Controls\\TestWindow\\") + name, value);
    settings->LoadWindowPlacement(L"TestWindow", window_.get(), nullptr, false);
    QApplication::processEvents();
    const QRect frame = window_->frameGeometry();
    EXPECT_TRUE(Screen()->availableGeometry().contains(frame)) << frame.x() << "," << frame.y();
    // The stored rectangle is the window's inside.
    EXPECT_EQ(window_->geometry().width(), 400) << "the stored size is kept";
    EXPECT_EQ(window_->geometry().y(), 100);
}

TEST_F(MultiMonitorTest, PlacesARectangleBesideAnAnchorWithinTheMonitor) {
    const QRect work = Screen()->availableGeometry();
    // A 10x10 anchor sits 20 pixels in from the work area's right edge; a 100-wide rectangle on
    // its right would end at work.right() + 90, so it goes to the anchor's left, ending on
    // anchor.left with its bottom on the anchor's top.
    const KoRect anchor{work.right() - 20, work.top() + 300, work.right() - 10, work.top() + 310};
    KoRect rect{0, 0, 100, 50};
    Monitors()->FitRectToMonitor(Monitors()->GetDeviceName(0), anchor, rect);
    EXPECT_EQ(rect, (KoRect{anchor.left - 100, anchor.top - 50, anchor.left, anchor.top}))
        << "left of the anchor";
    rect = KoRect{0, 0, 100, 50};
    // With no monitor there is no edge to keep to, so the rectangle takes the anchor's right side.
    Monitors()->FitRectToMonitor(nullptr, anchor, rect);
    EXPECT_EQ(rect, (KoRect{anchor.right, anchor.top - 50, anchor.right + 100, anchor.top})) << "no monitor";
}

// Each case builds its own manager, so UseMessageWnd is set before the first Get of the service.
TEST_F(MultiMonitorTest, OneChangeOfTheDisplaySetupIsReadOnce) {
    const struct {
        int useMessageWindow;
        int readings;
    } cases[] = {{1, 1}, {0, 0}};
    for (const auto& c : cases) {
        KoProgramMgr mgr;
        RegisterProgramInterfaces(mgr, nullptr, L"quillet");
        mgr.GetInitParam("KoMultiMonitor")->SetInt("UseMessageWnd", c.useMessageWindow);
        auto monitors = KoInterfaceRef<IKoMultiMonitor>(mgr).Get();
        int readings = 0;
        boost::signals2::scoped_connection counted = monitors->ConnectMonitorsChanged([&] { ++readings; });
        // A screen coming and the primary one changing arrive as several events in a row.
        auto& service = dynamic_cast<KoMultiMonitor&>(*monitors);
        service.OnDisplayChange();
        service.OnDisplayChange();
        service.OnDisplayChange();
        // Still no reading after three calls shows that the reading waits for the event loop
        // instead of running per call.
        EXPECT_EQ(readings, 0) << "read before the events were all in";
        QApplication::processEvents();
        // With the message window on, the three changes give exactly one reading once events are
        // processed; with it off, none.
        EXPECT_EQ(readings, c.readings) << c.useMessageWindow;
        EXPECT_EQ(monitors->GetCount(), 1);
    }
}

}  // namespace
