/*
 * Checks how the program settings save and restore window placement and control state: column
 * widths and list selection, stored as integers under "Controls". The fixture points
 * XDG_CONFIG_HOME at a scratch folder. In SetUp it installs widget state, registers the program
 * info object and the settings service with a KoProgramMgr, and then takes the settings interface.
 * Stored reads raw values back, so each test compares what a save wrote with what a load applies.
 */
#include "core/widgets/widget_state.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QScreen>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/program_info.h"
#include "tests/support/test_support.h"

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

namespace {

class WidgetStateTest : public ::testing::Test {
protected:
    ScratchDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    std::shared_ptr<IKoProgramInfo> info = create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    KoProgramMgr mgr;
    std::shared_ptr<IKoProgramSettings> settings;

    void SetUp() override {
        KoInstallWidgetState();
        KoRegisterObject<IKoProgramInfo>(mgr, info, {});
        // The settings service names KoProgramInfo as its dependency, and the info object is
        // registered ahead of it.
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {"KoProgramInfo"});
        settings = KoInterfaceRef<IKoProgramSettings>(mgr).Get();
    }

    // -999 marks a value that was never written, which the checks for missing keys rely on.
    int Stored(const std::wstring& name) { return settings->GetInt(L"Controls\\" + name, -999); }
};

}  // namespace

TEST_F(WidgetStateTest, WindowPlacementIsSavedAndRestored) {
    QWidget saved;
    saved.setGeometry(100, 120, 300, 200);
    saved.show();
    // The rectangle is stored as left, top, right and bottom, where right is left + width: a
    // 300-wide window at x 100 would store 400.
    settings->SaveWindowPlacement(L"MainWindow", &saved);
    // The inside of the window: what is restored is then what was saved, frame or no frame.
    QRect inside = saved.geometry();
    EXPECT_EQ(Stored(L"MainWindow\\WinPosX0"), inside.left());
    EXPECT_EQ(Stored(L"MainWindow\\WinPosY0"), inside.top());
    EXPECT_EQ(Stored(L"MainWindow\\WinPosX1"), inside.left() + inside.width());
    EXPECT_EQ(Stored(L"MainWindow\\WinPosY1"), inside.top() + inside.height());
    EXPECT_EQ(Stored(L"MainWindow\\WinMaximized"), 0);

    QWidget restored;
    restored.resize(50, 40);
    int show = 1;
    // With false, both position and size are restored. show stays 1 because the window was not
    // maximised.
    settings->LoadWindowPlacement(L"MainWindow", &restored, &show, false);
    EXPECT_EQ(restored.geometry(), inside);
    EXPECT_EQ(show, 1);

    QWidget keepSize;
    keepSize.resize(50, 40);
    // With true, only the position is restored and the widget keeps its own 50x40 size; a null
    // show pointer is accepted.
    settings->LoadWindowPlacement(L"MainWindow", &keepSize, nullptr, true);
    EXPECT_EQ(keepSize.geometry().topLeft(), inside.topLeft());
    EXPECT_EQ(keepSize.size(), QSize(50, 40));
}

TEST_F(WidgetStateTest, MaximisedAndMinimisedWindowsKeepTheLastNormalRectangle) {
    QWidget window;
    window.setGeometry(10, 20, 200, 100);
    window.show();
    settings->SaveWindowPlacement(L"Log", &window);
    int right = Stored(L"Log\\WinPosX1");

    window.setWindowState(Qt::WindowMaximized);
    // A maximised save writes the flag but keeps the normal rectangle stored before.
    settings->SaveWindowPlacement(L"Log", &window);
    EXPECT_EQ(Stored(L"Log\\WinMaximized"), 1);
    EXPECT_EQ(Stored(L"Log\\WinPosX1"), right);

    window.setWindowState(Qt::WindowMinimized);
    // The flag is set to 5 by hand to see whether the minimised save writes it.
    settings->SetInt(L"Controls\\Log\\WinMaximized", 5);
    settings->SaveWindowPlacement(L"Log", &window);
    EXPECT_EQ(Stored(L"Log\\WinMaximized"), 5);  // a minimised window saves nothing

    int show = 1;
    QWidget other;
    settings->LoadWindowPlacement(L"Log", &other, &show, false);
    // The stored maximised flag makes the load report kShowMaximized.
    EXPECT_EQ(show, kShowMaximized);

    // Sized by the user and maximised before any save: the size the user gave it is kept, with
    // the maximised state, and the next run's window starts from that rectangle.
    QWidget sized;
    sized.setGeometry(30, 40, 250, 150);
    sized.show();
    // normal is taken before the state changes, so the checks compare against the rectangle the
    // user gave.
    const QRect normal = sized.geometry();
    sized.setWindowState(Qt::WindowMaximized);
    settings->SaveWindowPlacement(L"Sized", &sized);
    EXPECT_EQ(Stored(L"Sized\\WinMaximized"), 1);
    EXPECT_EQ(Stored(L"Sized\\WinPosX0"), normal.left());
    EXPECT_EQ(Stored(L"Sized\\WinPosY0"), normal.top());
    EXPECT_EQ(Stored(L"Sized\\WinPosX1"), normal.left() + normal.width());
    EXPECT_EQ(Stored(L"Sized\\WinPosY1"), normal.top() + normal.height());
    QWidget next;
    show = 1;
    settings->LoadWindowPlacement(L"Sized", &next, &show, false);
    EXPECT_EQ(next.geometry(), normal);
    EXPECT_EQ(show, kShowMaximized);
}

TEST_F(WidgetStateTest, NoStoredRectangleCentresTheWindow) {
    QWidget window;
    window.resize(200, 100);
    settings->LoadWindowPlacement(L"OutFilesPattern", &window, nullptr, false);
    QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // With nothing stored, the window is centred on the primary screen's available area. Both
    // centres are halved before comparing, so a one-pixel difference can pass.
    EXPECT_EQ(window.frameGeometry().center().x() / 2, work.center().x() / 2);
    EXPECT_EQ(window.size(), QSize(200, 100));

    QWidget parent;
    parent.resize(400, 300);
    QWidget child(&parent);
    child.resize(100, 50);
    settings->LoadWindowPlacement(L"Child", &child, nullptr, false);
    // A child is centred in its parent instead: (400 - 100) / 2 = 150 and (300 - 50) / 2 = 125.
    EXPECT_EQ(child.pos(), QPoint(150, 125));
    settings->LoadWindowPlacement(L"Nothing", nullptr, nullptr, false);  // no window: nothing happens
}

TEST_F(WidgetStateTest, ColumnWidthsAreRestoredForTheColumnsThatExist) {
    QTreeWidget saved;
    saved.setProperty("ctrlId", 1001);
    saved.setColumnCount(3);
    saved.header()->setStretchLastSection(false);
    saved.setColumnWidth(0, 120);
    saved.setColumnWidth(1, 80);
    saved.setColumnWidth(2, 60);
    // Widths are filed under the control's ctrlId property as two-digit Column entries, with the
    // count stored as ColumnsCount.
    settings->SaveControlState(&saved, kControlColumnWidths);
    EXPECT_EQ(Stored(L"1001\\ColumnsCount"), 3);
    EXPECT_EQ(Stored(L"1001\\Column00"), 120);
    EXPECT_EQ(Stored(L"1001\\Column02"), 60);

    auto reg = KoRegistry::Create(platform::Hive::CurrentUser, settings->GetRegistryKeyPath(nullptr));
    // One stored width is deleted from the store directly, so the load meets a missing value.
    ASSERT_TRUE(reg->DeleteValue(L"Controls\\1001\\Column01"));

    QTreeWidget restored;
    restored.setProperty("ctrlId", 1001);
    restored.setColumnCount(2);
    restored.header()->setStretchLastSection(false);
    restored.setColumnWidth(0, 10);
    restored.setColumnWidth(1, 33);
    // The restored tree has two columns, so only the widths of columns that exist are applied.
    settings->LoadControlState(&restored, kControlColumnWidths);
    EXPECT_EQ(restored.columnWidth(0), 120);
    EXPECT_EQ(restored.columnWidth(1), 33);  // missing value: width kept

    QTreeWidget noId;
    noId.setColumnCount(1);
    settings->SaveControlState(&noId, kControlColumnWidths);
    // A control without ctrlId would be filed under 0; -999 there shows nothing was saved.
    EXPECT_EQ(Stored(L"0\\ColumnsCount"), -999);
}

TEST_F(WidgetStateTest, ListSelectionIsRestoredOrFallsBackToTheFirstItem) {
    QListWidget saved;
    saved.setProperty("ctrlId", 1002);
    saved.addItems({"a", "b", "c", "d", "e"});
    saved.setCurrentRow(3);
    // The current row is stored as CurrentSel.
    settings->SaveControlState(&saved, kControlSelection);
    EXPECT_EQ(Stored(L"1002\\CurrentSel"), 3);

    QListWidget restored;
    restored.setProperty("ctrlId", 1002);
    restored.addItems({"a", "b", "c", "d", "e"});
    settings->LoadControlState(&restored, kControlSelection);
    EXPECT_EQ(restored.currentRow(), 3);

    settings->SetInt(L"Controls\\1002\\CurrentSel", 10);
    QListWidget shorter;
    shorter.setProperty("ctrlId", 1002);
    shorter.addItems({"a", "b"});
    settings->LoadControlState(&shorter, kControlSelection);
    // The stored row 10 lies past the two items, so the load falls back to row 0.
    EXPECT_EQ(shorter.currentRow(), 0);

    QListWidget none;
    none.setProperty("ctrlId", 1002);
    none.addItems({"a"});
    none.clearSelection();
    settings->SaveControlState(&none, kControlSelection);  // nothing selected: nothing written
    EXPECT_EQ(Stored(L"1002\\CurrentSel"), 10);
    settings->LoadControlState(&none, 7);  // unknown kind
}
