// The column auto-size of report lists on a real tree view: the fill column spans what the
// others leave, follows the list's size, never goes below 0, a hidden (0-wide) column stays
// hidden, the dividers cannot be dragged and the list's own "size all columns" key is gone.
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStandardItemModel>
#include <QTreeView>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "ui/list_column_autosize.h"

namespace {

// Runs everything posted so far.
void Drain() {
    bool done = false;
    win::PostCall([&] { done = true; });
    win::PumpUntil([&] { return done; }, std::chrono::seconds(5));
}

// Counts the key presses that get past the filters installed after it.
class KeySpy : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++presses;
        return false;
    }
    int presses = 0;
};

class AutoSizeTest : public ::testing::Test {
protected:
    AutoSizeTest() {
        tree_.installEventFilter(&spy_);
        model_.setHorizontalHeaderLabels({"#", "Title", "Length"});
        tree_.setModel(&model_);
        tree_.resize(400, 200);
        tree_.show();
        list_ = win::AttachWidget(&tree_, 1301);
    }

    void AddRow(const QString& a, const QString& b, const QString& c) {
        model_.appendRow({new QStandardItem(a), new QStandardItem(b), new QStandardItem(c)});
    }
    int Width(int column) const { return tree_.header()->sectionSize(column); }
    int Total() const {
        int sum = 0;
        for (int i = 0; i < tree_.header()->count(); ++i) sum += Width(i);
        return sum;
    }
    bool Settle() {
        return win::PumpUntil([&] { return !sizer_.IsSizingPending(); }, std::chrono::seconds(5));
    }

    KeySpy spy_;
    QStandardItemModel model_;
    QTreeView tree_;
    win::HWND list_ = nullptr;
    CListColumnAutoSize sizer_;
};

TEST_F(AutoSizeTest, TheFillColumnTakesWhatTheOthersLeave) {
    sizer_.SetFillColumn(1);
    ASSERT_TRUE(sizer_.SubclassWindow(list_));
    EXPECT_FALSE(sizer_.SubclassWindow(list_)) << "one list at a time";
    EXPECT_EQ(Total(), tree_.viewport()->width());
    EXPECT_GE(Width(0), tree_.header()->sectionSizeHint(0));

    AddRow("1", "A title", "a much longer length text than the header");
    ASSERT_TRUE(Settle());
    EXPECT_GE(Width(2), tree_.fontMetrics().horizontalAdvance("a much longer length text than the header"));
    EXPECT_EQ(Total(), tree_.viewport()->width());

    tree_.resize(700, 200);
    EXPECT_EQ(Total(), tree_.viewport()->width()) << "the fill column follows the list's size";

    // The others wider than the list: the fill column is 0 wide, not less.
    tree_.resize(60, 200);
    EXPECT_EQ(Width(1), 0);

    // An index past the last column means the last one.
    tree_.resize(500, 200);
    sizer_.SetFillColumn(9);
    EXPECT_EQ(Total(), tree_.viewport()->width());
    EXPECT_GT(Width(2), tree_.viewport()->width() - Width(0) - Width(1) - 1);
}

TEST_F(AutoSizeTest, AHiddenColumnStaysHiddenAndTheUserCannotResize) {
    tree_.header()->resizeSection(0, 0);
    sizer_.SetFillColumn(2);
    ASSERT_TRUE(sizer_.SubclassWindow(list_));
    AddRow("12345678", "Title", "01:00");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Width(0), 0);
    EXPECT_EQ(tree_.header()->sectionResizeMode(1), QHeaderView::Fixed);
    EXPECT_EQ(tree_.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Ctrl with the keypad's plus never reaches the list.
    QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, "+");
    QApplication::sendEvent(&tree_, &plus);
    EXPECT_EQ(spy_.presses, 0);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Plus, Qt::KeypadModifier, "+");
    QApplication::sendEvent(&tree_, &other);
    EXPECT_EQ(spy_.presses, 1) << "without Ctrl the list decides";

    // Given back, the list is the user's again.
    sizer_.UnsubclassWindow();
    EXPECT_EQ(tree_.header()->sectionResizeMode(1), QHeaderView::Interactive);
    EXPECT_EQ(tree_.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    const int before = Width(1);
    AddRow("1", "a title far longer than anything before it in this list", "1");
    Drain();
    EXPECT_EQ(Width(1), before) << "no more sizing";
}

TEST_F(AutoSizeTest, SizingOffHoldsTheColumnsUntilItIsOnAgain) {
    sizer_.SetFillColumn(1);
    ASSERT_TRUE(sizer_.SubclassWindow(list_));
    const int length = Width(2);
    sizer_.SetAutoSizeEnabled(false);
    for (int i = 0; i < 50; ++i) AddRow(QString::number(i), "T", "a length text wider than the header");
    Drain();
    EXPECT_EQ(Width(2), length);
    sizer_.SetAutoSizeEnabled(true);
    sizer_.AutoSize();
    EXPECT_GT(Width(2), length);
    EXPECT_EQ(Total(), tree_.viewport()->width());
}

}  // namespace

namespace {

// Widths wider than the room: the widest narrow first, to one width, the narrow ones keep theirs.
TEST(NarrowWidestColumns, TheWidestGiveWayFirst) {
    const struct {
        std::vector<int> widths;
        int room;
        std::vector<int> fitted;
    } cases[] = {
        {{45, 200, 165, 55, 165, 60}, 1000, {45, 200, 165, 55, 165, 60}},  // fits: as it is
        {{45, 200, 165, 55, 165, 60}, 690, {45, 200, 165, 55, 165, 60}},   // exactly
        {{45, 200, 165, 55, 165, 60}, 655, {45, 165, 165, 55, 165, 60}},   // the title alone
        {{45, 200, 165, 55, 165, 60}, 470, {45, 103, 103, 55, 103, 60}},   // three share
        {{45, 200, 165, 55, 165, 60}, 120, {20, 20, 20, 20, 20, 20}},      // all alike
        {{100, 100}, 0, {0, 0}},
        {{}, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        const std::vector<int> fitted = KoNarrowWidestColumns(c.widths, c.room);
        EXPECT_EQ(fitted, c.fitted);
        int total = 0;
        for (int w : fitted) total += w;
        EXPECT_LE(total, std::max(c.room, 0));
    }
}

}  // namespace
