// The custom controls on real (offscreen) widgets: trackbar clicks and tooltips driven by
// synthetic mouse events and by the parent's scroll notifications, and the painted status line.
#include "ui/custom_controls.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QTreeView>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"

using namespace std::chrono_literals;

namespace {

// One horizontal scroll notification as the recorder saw it: the notification code from the low
// word of wParam, and the position TrackbarNotifyPosition reads from the same wParam.
struct Scroll {
    uint16_t code;
    int32_t position;
};

// A dialog with a 0..1000 trackbar that records the scroll notifications it receives.
class TrackbarFixture : public ::testing::Test {
protected:
    // Members are built in declaration order, so the dialog exists before the slider is parented
    // to it and before its handle is taken, and the recorder comes last because it needs
    // dialogWindow. The dialog owns the slider as its Qt child.
    QDialog dialog;
    QSlider* slider = new QSlider(Qt::Horizontal, &dialog);
    win::HWND dialogWindow = win::AttachWidget(&dialog);
    win::HWND trackbar = nullptr;
    std::vector<Scroll> scrolls;
    // Records the dialog's WM_HSCROLL notifications and returns false each time.
    win::ScopedHandler recorder{
        dialogWindow,
        [this](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT&) {
            // lParam names the control that sent the notification. trackbar stays null until
            // SetUp, so nothing is recorded before the trackbar is attached.
            if (msg == win::WM_HSCROLL && win::LParamToHandle(lParam) == trackbar)
                scrolls.push_back({win::LOWORD(wParam), TrackbarNotifyPosition(wParam)});
            return false;
        }};

    // The range is set before the trackbar is attached. The 320x100 dialog holds the 300-pixel
    // slider at 10,40 whole.
    void SetUp() override {
        slider->setRange(0, 1000);
        slider->setGeometry(10, 40, 300, 30);
        trackbar = AttachTrackbar(slider, 1201);
        dialog.resize(320, 100);
        dialog.show();
    }

    // A left click at mid-height, sent synchronously as a press and then a release. The release
    // carries NoButton because no button is held after it.
    void Press(int x) {
        const QPoint local(x, slider->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, local, slider->mapToGlobal(local), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, local, slider->mapToGlobal(local), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &release);
    }
    // A hover: a move with no button held.
    void Move(int x) {
        const QPoint local(x, slider->height() / 2);
        QMouseEvent move(QEvent::MouseMove, local, slider->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
    }
    void Leave() {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(slider, &leave);
    }
    // Notifications may arrive later through the message loop, so this pumps it until count of
    // them are recorded, giving up after 20 s.
    bool WaitForScrolls(size_t count) {
        return win::PumpUntil([&] { return scrolls.size() >= count; }, 20000ms);
    }
};

using TrackbarClickTest = TrackbarFixture;

TEST_F(TrackbarClickTest, ClickOnTheChannelJumpsThereAndEndsTheTracking) {
    TrackbarClickPosExplicit click;
    ASSERT_TRUE(click.SubclassWindow(trackbar));
    const QRect channel = TrackbarChannelRect(slider);
    // Needs a real channel so the quarter case differs from the ends.
    ASSERT_GT(channel.width(), 100);
    struct Case {
        const char* where;
        int x;
        int value;
    };
    // Values scale by integer arithmetic. For a 280-pixel channel, "a quarter in" is x = left +
    // 70, giving 1000 * 70 / 280 = 250. Clicks outside the channel clamp to 0 or 1000.
    const Case cases[] = {
        {"far left", channel.left(), 0},
        {"far right", channel.left() + channel.width(), 1000},
        {"left of the channel", 0, 0},
        {"right of the channel", slider->width() - 1, 1000},
        {"a quarter in", channel.left() + channel.width() / 4,
         1000 * (channel.width() / 4) / channel.width()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Each case restarts at 500 with no recorded notifications, so front() is this click's
        // own.
        slider->setValue(500);
        scrolls.clear();
        // A click on the thumb is handled differently (next test), so every case must miss it.
        ASSERT_FALSE(TrackbarThumbRect(slider).contains(c.x, slider->height() / 2));
        Press(c.x);
        EXPECT_EQ(slider->value(), c.value);
        ASSERT_TRUE(WaitForScrolls(1));
        // The jump ends with an end-of-tracking notification carrying the new value.
        EXPECT_EQ(scrolls.front().code, kTbEndTrack);
        EXPECT_EQ(scrolls.front().position, c.value);
    }
}

TEST_F(TrackbarClickTest, ClickOnTheThumbIsTheTrackbarsOwn) {
    TrackbarClickPosExplicit click;
    ASSERT_TRUE(click.SubclassWindow(trackbar));
    slider->setValue(500);
    Press(TrackbarThumbRect(slider).center().x());
    EXPECT_EQ(slider->value(), 500);
}

TEST_F(TrackbarClickTest, ChannelWithoutWidthIgnoresTheClick) {
    TrackbarClickPosExplicit click;
    ASSERT_TRUE(click.SubclassWindow(trackbar));
    // Two pixels narrower than the thumb leaves a channel of zero width, as the assertion checks.
    slider->setFixedWidth(TrackbarThumbRect(slider).width() - 2);
    slider->setValue(500);
    const QRect channel = TrackbarChannelRect(slider);
    ASSERT_EQ(channel.width(), 0);
    Press(TrackbarThumbRect(slider).right() + 3);
    EXPECT_EQ(slider->value(), 500);
    // The predicate is never true, so this just pumps for 50 ms to let late notifications arrive
    // before checking that none ended the tracking.
    win::PumpUntil([] { return false; }, 50ms);
    EXPECT_TRUE(
        std::none_of(scrolls.begin(), scrolls.end(), [](const Scroll& s) { return s.code == kTbEndTrack; }));
}

// The orientation and geometry change before subclassing.
TEST_F(TrackbarClickTest, VerticalTrackbarKeepsItsOwnClicks) {
    TrackbarClickPosExplicit click;
    slider->setOrientation(Qt::Vertical);
    slider->setGeometry(10, 0, 30, 100);
    ASSERT_TRUE(click.SubclassWindow(trackbar));
    slider->setValue(500);
    scrolls.clear();
    Press(slider->width() / 2);
    win::PumpUntil([] { return false; }, 50ms);
    // A mid-slider click taken as a horizontal channel click would report end-tracking at position
    // 0. Any other notification from the slider's own handling is allowed.
    EXPECT_TRUE(std::none_of(scrolls.begin(), scrolls.end(),
                             [](const Scroll& s) { return s.code == kTbEndTrack && s.position == 0; }));
}

class TrackbarTooltipTest : public TrackbarFixture {
protected:
    // Counts its calls through context and rounds to a whole percent: 0.504 gives 50.4 + 0.5 =
    // 50.9, truncated to 50, so "50%".
    static std::wstring Percent(void* context, float fraction) {
        ++*static_cast<int*>(context);
        return std::to_wstring(static_cast<int>(fraction * 100 + 0.5f)) + L"%";
    }
    int formatted = 0;
    TrackbarTooltip tooltip{&Percent, &formatted};

    QLabel* Tip() { return static_cast<QLabel*>(tooltip.TooltipWidget()); }
    // The tip's bottom edge sits on the channel's top, at the fraction's rounded x along the
    // channel. The point is mapped to the screen because the tip's pos() is compared with it.
    QPoint ExpectedTopLeft(float fraction) {
        const QRect channel = TrackbarChannelRect(slider);
        const int x = channel.left() + static_cast<int>(channel.width() * fraction + 0.5f);
        return slider->mapToGlobal(QPoint(x, channel.top() - Tip()->height()));
    }
};

TEST_F(TrackbarTooltipTest, HoverShowsTheValueUnderTheMouseAboveTheChannel) {
    ASSERT_TRUE(tooltip.SubclassWindow(trackbar));
    const QRect channel = TrackbarChannelRect(slider);
    Move(channel.left() + channel.width() / 2);
    ASSERT_TRUE(tooltip.IsShown());
    EXPECT_TRUE(Tip()->isVisible());
    EXPECT_EQ(Tip()->text(), QString("50%"));
    EXPECT_EQ(Tip()->pos(), ExpectedTopLeft(tooltip.LastFraction()));

    // The formatter runs only when the fraction changes, so both counts stay at 1.
    Move(channel.left() + channel.width() / 2);  // the same fraction: no new text
    EXPECT_EQ(tooltip.TextUpdates(), 1);
    EXPECT_EQ(formatted, 1);

    // Points beyond either end of the channel clamp to 0% and 100%.
    Move(0);
    EXPECT_EQ(Tip()->text(), QString("0%"));
    Move(slider->width());
    EXPECT_EQ(Tip()->text(), QString("100%"));

    Leave();
    EXPECT_FALSE(tooltip.IsShown());
    EXPECT_FALSE(Tip()->isVisible());
    // Leaving also forgets the fraction, with -1 meaning none.
    EXPECT_EQ(tooltip.LastFraction(), -1.0f);
}

TEST_F(TrackbarTooltipTest, DraggingShowsTheThumbsValueUntilTheTrackingEnds) {
    ASSERT_TRUE(tooltip.SubclassWindow(trackbar));
    Move(20);
    ASSERT_TRUE(tooltip.IsShown());
    // A thumb-track notification at 250 in the 0..1000 range shows 25%, at a quarter along the
    // channel, whatever the mouse's position.
    win::Send(dialogWindow, win::WM_HSCROLL, TrackbarNotifyWParam(kTbThumbTrack, 250),
              win::HandleToLParam(trackbar));
    EXPECT_TRUE(tooltip.IsShown());
    EXPECT_EQ(Tip()->text(), QString("25%"));
    EXPECT_EQ(Tip()->pos(), ExpectedTopLeft(0.25f));

    Move(200);  // the mouse moves with the thumb; the thumb's value stays shown
    EXPECT_EQ(Tip()->text(), QString("25%"));
    // Another trackbar's notifications are not this one's.
    win::Send(dialogWindow, win::WM_HSCROLL, TrackbarNotifyWParam(kTbEndTrack, 0),
              win::HandleToLParam(dialogWindow));
    EXPECT_TRUE(tooltip.IsShown());

    // Only the end-of-tracking notification naming this trackbar hides the tip.
    win::Send(dialogWindow, win::WM_HSCROLL, TrackbarNotifyWParam(kTbEndTrack, 250),
              win::HandleToLParam(trackbar));
    EXPECT_FALSE(tooltip.IsShown());
    EXPECT_FALSE(Tip()->isVisible());
}

TEST_F(TrackbarTooltipTest, RealDragNotifiesTheParentAndMovesTheTooltip) {
    ASSERT_TRUE(tooltip.SubclassWindow(trackbar));
    slider->setValue(0);
    // Driving the slider itself exercises the path from its signals to the parent's notifications,
    // rather than sending them by hand.
    slider->setSliderDown(true);
    slider->setSliderPosition(600);
    ASSERT_TRUE(WaitForScrolls(1));
    EXPECT_EQ(scrolls.back().code, kTbThumbTrack);
    EXPECT_EQ(scrolls.back().position, 600);
    EXPECT_EQ(Tip()->text(), QString("60%"));
    slider->setSliderDown(false);
    // The release brings the total to at least three notifications, and the last of them ends the
    // tracking.
    ASSERT_TRUE(WaitForScrolls(3));
    EXPECT_EQ(scrolls.back().code, kTbEndTrack);
    EXPECT_FALSE(tooltip.IsShown());
}

TEST(CustomControlsTest, StatusLinePaintsItsTextRightAlignedOverAShadowLine) {
    QWidget parent;
    parent.resize(240, 40);
    auto* status = new CStatusStatic(&parent);
    status->setGeometry(0, 0, 240, 22);
    win::HWND window = status->Attach(1302);
    const std::wstring text = L"12 tracks";
    EXPECT_EQ(win::Send(window, win::WM_SETTEXT, 0,
                        static_cast<win::LPARAM>(reinterpret_cast<uintptr_t>(text.c_str()))),
              1);
    EXPECT_EQ(status->text(), QString("12 tracks"));

    const QImage image = status->grab().toImage();
    const QRgb face = status->palette().color(QPalette::Button).rgb();
    const QRgb shadow = status->palette().color(QPalette::Dark).rgb();
    // The bottom row is sampled every 17 px and must be the palette's Dark colour throughout.
    for (int x = 0; x < image.width(); x += 17) EXPECT_EQ(image.pixel(x, image.height() - 1), shadow);
    // Looks for any pixel other than the Button face in the columns from..to, above the shadow
    // row.
    auto inkIn = [&](int from, int to) {
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height() - 1; ++y)
                if (image.pixel(x, y) != face) return true;
        return false;
    };
    // Ink only in the right third and none in the left third shows the text is right-aligned.
    EXPECT_TRUE(inkIn(image.width() * 2 / 3, image.width()));
    EXPECT_FALSE(inkIn(0, image.width() / 3));
}

TEST(CustomControlsTest, ThemedListViewSelectsWholeRows) {
    QTreeView tree;
    win::HWND window = win::AttachWidget(&tree, 1301);
    CThemeListViewCtrl list;
    // Subclassing turns on whole-row selection, hides the root decoration, shows focus across all
    // columns and tags the view's theme.
    ASSERT_TRUE(list.SubclassWindow(window));
    EXPECT_EQ(tree.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(tree.rootIsDecorated());
    EXPECT_TRUE(tree.allColumnsShowFocus());
    EXPECT_EQ(tree.property("quillet_theme").toString(), QString("explorer"));

    QLabel label;
    CThemeListViewCtrl notAList;
    // A label is no list, so subclassing it fails.
    EXPECT_FALSE(notAList.SubclassWindow(win::AttachWidget(&label)));
}

TEST(CustomControlsTest, RedrawFixSetsTheTextInBothModes) {
    QLabel label;
    win::HWND window = win::AttachWidget(&label, 1100);
    AeroRedrawFix fix;
    ASSERT_TRUE(fix.SubclassWindow(window));
    const std::wstring first = L"01:02", second = L"03:04";
    EXPECT_EQ(win::Send(window, win::WM_SETTEXT, 0,
                        static_cast<win::LPARAM>(reinterpret_cast<uintptr_t>(first.c_str()))),
              1);
    EXPECT_EQ(label.text(), QString("01:02"));
    // With the fix active and the label shown, the text must still change and the label must end
    // with its updates enabled.
    fix.SetActive(true);
    label.show();
    EXPECT_EQ(win::Send(window, win::WM_SETTEXT, 0,
                        static_cast<win::LPARAM>(reinterpret_cast<uintptr_t>(second.c_str()))),
              1);
    EXPECT_EQ(label.text(), QString("03:04"));
    EXPECT_TRUE(label.updatesEnabled());
}

}  // namespace
