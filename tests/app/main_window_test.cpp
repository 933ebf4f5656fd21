// The main window as the program makes it at start-up: its placeholders and time text at their
// places in dialog units, the resize rules, the toolbar band with its buttons and the menu bar,
// the "Convert all tracks" state following the playlist, and the playback time.
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QToolBar>
#include <QWidget>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/program_info.h"
#include "engine/playback.h"
#include "platform/window/controls.h"
#include "platform/window/menu.h"
#include "platform/window/window.h"
#include "playlist/playlist_mgr.h"
#include "resources/images.h"
#include "resources/resource_ids.h"
#include "shell/tools_menu.h"
#include "tests/app/program_run.h"
#include "tests/codecs/codec_fixtures.h"
#include "ui/dialog_template.h"
#include "ui/window_binding.h"

namespace {

using programtest::ProgramRun;
using programtest::WaitFor;

// Resolves a control by its dialog id through the win layer and hands back the Qt widget behind
// that handle, so the tests can read Qt geometry and state directly; callers assert non-null where
// a missing control would otherwise be dereferenced.
QWidget* Control(win::HWND dialog, int id) {
    return win::WidgetOf(win::GetDlgItem(dialog, id));
}

// Reads the command id the win menu layer keeps as a property on each action; QVariant::toInt
// gives 0 when the property is absent, so actions without an id compare as 0.
int CommandOf(const QAction* action) {
    return action->property(win::kCommandIdProperty).toInt();
}

// "id text" per item, "-" per separator.
std::vector<std::string> Items(const QMenu* menu) {
    // One string per action, in menu order, so a whole menu is checked with a single EXPECT_EQ,
    // for example {"32789 Log", "-"}.
    std::vector<std::string> items;
    for (const QAction* action : menu->actions())
        items.push_back(action->isSeparator()
                            ? "-"
                            : std::to_string(CommandOf(action)) + " " + action->text().toStdString());
    return items;
}

// Adds nothing of its own; ProgramRun supplies Register, Run, MainWindow, HostWindow, Service and
// dir_ to every test below.
class MainWindowTest : public ProgramRun {};

TEST_F(MainWindowTest, StandsWithItsPlaceholdersTimeTextToolbarAndMenu) {
    // Register comes first, with the same command line that Run is then given; each test here
    // keeps that order.
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        // Everything below dereferences this widget, so a missing main window stops the test at
        // the assertion rather than crashing.
        const win::HWND main = MainWindow();
        QWidget* dialog = win::WidgetOf(main);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(win::GetWindowText(main), KoProgramInfo::Instance().GetFullProductName());
        // The dialog answers the id query message with the id of the template it was built from,
        // here the main dialog's.
        EXPECT_EQ(win::Send(main, kKoMsgDialogIdQuery), kIddMain);
        // The program's icon on its windows, and the desktop entry's name, under which a desktop
        // finds that icon and the program's launcher.
        EXPECT_EQ(dialog->windowIcon().pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32),
                  KoProgramIcon(32).convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "Brenmoor.QL");

        // The base units come from the dialog itself, and every expected rectangle is mapped
        // through these same units, so the expectations hold whatever font the dialog gets.
        const win::DialogBaseUnits units = KoDialogUnitsOf(dialog);
        // Only the size is compared; where the window stands on screen is left to the window
        // manager.
        EXPECT_EQ(dialog->size(), win::MapDialogRect(QRect(0, 0, 487, 260), units).size());
        struct Place {
            int id;
            QRect units;
        };
        // Each entry pairs a control id with its rectangle in dialog units. 1002 spans the full
        // 487-unit width and the top 30 units; it is the strip that the toolbar band is later
        // checked to cover.
        for (const Place& p : std::vector<Place>{{1002, {0, 0, 487, 30}},
                                                 {1003, {7, 35, 473, 182}},
                                                 {1005, {6, 218, 475, 9}},
                                                 {1004, {129, 227, 228, 32}},
                                                 {1006, {375, 230, 106, 8}}}) {
            QWidget* control = Control(main, p.id);
            // Streaming p.id into the assertion tags a failure with the control that broke it.
            ASSERT_NE(control, nullptr) << p.id;
            EXPECT_EQ(control->geometry(), win::MapDialogRect(p.units, units)) << p.id;
        }
        // Nothing plays yet, so the time text starts out empty.
        EXPECT_EQ(win::GetWindowText(win::GetDlgItem(main, kIdcTimeText)), L"");

        // No glass on Linux: the size grip shows in the bottom-right corner.
        QWidget* grip = Control(main, kIdwSizeGrip);
        ASSERT_NE(grip, nullptr);
        EXPECT_TRUE(grip->isVisible());
        // Both corners are in the dialog's own coordinates, so equal bottom-right points put the
        // grip flush in the corner.
        EXPECT_EQ(grip->geometry().bottomRight(), dialog->rect().bottomRight());

        // The toolbar band covers its placeholder: five buttons, then the menu bar.
        auto* toolbar = qobject_cast<QToolBar*>(Control(main, kIdwFirstBand));
        ASSERT_NE(toolbar, nullptr);
        // The band is two parent levels above the toolbar. window() is checked first, so a toolbar
        // that sits in some other window gives null and fails the assertion instead of measuring
        // the wrong widget.
        QWidget* band = toolbar->window() == dialog ? toolbar->parentWidget()->parentWidget() : nullptr;
        ASSERT_NE(band, nullptr);
        // The band is laid exactly over the placeholder control, so the placeholder's template
        // rectangle decides where the band stands.
        EXPECT_EQ(band->geometry(), Control(main, kIdcToolbarPlaceholder)->geometry());
        std::vector<int> commands;
        std::vector<std::string> tips;
        for (const QAction* action : toolbar->actions()) {
            commands.push_back(CommandOf(action));
            tips.push_back(action->toolTip().toStdString());
        }
        // The order is left to right. The fifth entry, Convert all tracks, is the last action, and
        // the language test reads it through actions().back().
        EXPECT_EQ(commands, (std::vector<int>{33151, 33152, 33153, 33154, 33185}));
        EXPECT_EQ(tips, (std::vector<std::string>{"Add file(s) to convert", "Add directory to convert",
                                                  "Remove selected tracks from the list",
                                                  "Remove all tracks from the list", "Convert all tracks"}));
        // actualSize never returns more than the size asked for, so a 64 by 64 request shows the
        // icon's own 41 by 32 size rather than a scaled one.
        for (const QAction* action : toolbar->actions())
            EXPECT_EQ(action->icon().actualSize(QSize(64, 64)), QSize(41, 32));

        // The menu bar is the band control whose id follows the toolbar's; the same id arithmetic
        // finds it in every test below.
        auto* menuBar = qobject_cast<QMenuBar*>(Control(main, kIdwFirstBand + 1));
        ASSERT_NE(menuBar, nullptr);
        ASSERT_EQ(menuBar->actions().size(), 2);
        EXPECT_EQ(menuBar->actions()[0]->text().toStdString(), "Tools");
        // The menu's own items come last: above them stand the languages and the maker's other
        // programs (tools_menu_test).
        const std::vector<std::string> tools = Items(menuBar->actions()[0]->menu());
        // This guards tools.end() - 2, which would step before the start of a shorter vector.
        ASSERT_GE(tools.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(tools.end() - 2, tools.end()),
                  (std::vector<std::string>{"32789 Log", "32790 Options"}));
        EXPECT_EQ(menuBar->actions()[1]->text().toStdString(), "Help");
        EXPECT_EQ(
            Items(menuBar->actions()[1]->menu()),
            (std::vector<std::string>{"32781 Online Help", "32788 Check for Updates", "-", "57664 About"}));
        // The menu bar band follows the toolbar on the same row, at the right end.
        EXPECT_GE(menuBar->geometry().left(), toolbar->geometry().right());
        // The menu bar's right edge meets the right edge of the toolbar's parent, the row that
        // both of them stand on.
        EXPECT_EQ(menuBar->geometry().right(), toolbar->parentWidget()->rect().right());
    });
}

TEST_F(MainWindowTest, ResizingFollowsTheRulesOfEachControl) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        const win::HWND main = MainWindow();
        QWidget* dialog = win::WidgetOf(main);
        // The starting size and geometries are recorded once. Every rule is an offset from them,
        // and each resize below is relative to start, so the deltas do not add up.
        const QSize start = dialog->size();
        std::map<int, QRect> original;
        for (int id : {1002, 1003, 1004, 1005, 1006}) original[id] = Control(main, id)->geometry();

        struct Rule {
            int id;
            std::function<QRect(QRect, int dw, int dh)> expected;
        };
        // The rules per control: 1002 only widens, 1003 grows in both directions, 1005 moves down
        // and widens at fixed height, 1004 moves down and shifts right by half the width change,
        // and 1006 follows the bottom-right corner. With 120x90, 1004 moves 60 right and 90 down.
        const std::vector<Rule> rules = {
            {1002, [](QRect r, int dw, int) { return r.adjusted(0, 0, dw, 0); }},
            {1003, [](QRect r, int dw, int dh) { return r.adjusted(0, 0, dw, dh); }},
            {1005,
             [](QRect r, int dw, int dh) { return QRect(r.x(), r.y() + dh, r.width() + dw, r.height()); }},
            {1004, [](QRect r, int dw, int dh) { return r.translated(dw / 2, dh); }},
            {1006, [](QRect r, int dw, int dh) { return r.translated(dw, dh); }},
        };
        // The deltas grow, then shrink, then return to zero. The odd -61 makes dw / 2 truncate
        // toward zero, to -30. The final 0x0 pass demands that every control comes back to its
        // original rectangle.
        for (const QSize delta : {QSize(120, 90), QSize(-61, -33), QSize(0, 0)}) {
            const int dw = delta.width(), dh = delta.height();
            SCOPED_TRACE(std::to_string(dw) + "x" + std::to_string(dh));
            dialog->resize(start + QSize(dw, dh));
            // Layout may settle after resize returns. 1006 moves with both deltas, so its arrival
            // is the signal to check all the rules. For 0x0 it holds at once.
            ASSERT_TRUE(WaitFor(
                [&] { return Control(main, 1006)->geometry() == original[1006].translated(dw, dh); }));
            for (const Rule& rule : rules)
                EXPECT_EQ(Control(main, rule.id)->geometry(), rule.expected(original[rule.id], dw, dh))
                    << rule.id;
            // The band stays fitted over its placeholder.
            ASSERT_TRUE(WaitFor([&] {
                // The band is refitted separately from the placeholder's layout, so it gets its
                // own wait rather than a direct comparison.
                return Control(main, kIdwFirstBand)->parentWidget()->parentWidget()->geometry() ==
                       Control(main, 1002)->geometry();
            }));
        }
    });
}

TEST_F(MainWindowTest, ConvertAllIsEnabledOnlyWhileThePlaylistHasTracks) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        auto* toolbar = qobject_cast<QToolBar*>(Control(MainWindow(), kIdwFirstBand));
        ASSERT_NE(toolbar, nullptr);
        // Actions are found by command id rather than by position, so the test does not depend on
        // the button order.
        QAction* convert = nullptr;
        QAction* removeAll = nullptr;
        for (QAction* action : toolbar->actions()) {
            if (CommandOf(action) == kCmdConvertAll) convert = action;
            if (CommandOf(action) == kCmdRemoveAll) removeAll = action;
        }
        ASSERT_NE(convert, nullptr);
        ASSERT_NE(removeAll, nullptr);
        // The enabled state may be updated later than the playlist itself, hence WaitFor; the
        // streamed text explains a failure.
        EXPECT_TRUE(WaitFor([&] { return !convert->isEnabled(); })) << "an empty playlist converts nothing";

        auto playlists = Service<IKoPlaylistMgr>();
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::FilePath] = L"/music/a.wav";
        // Only the file path meta is set before the item goes into the current playlist; that is
        // enough for the convert button to follow.
        playlists->AddItem(item, playlists->GetCurrentPlaylistId());
        EXPECT_TRUE(WaitFor([&] { return convert->isEnabled(); }));

        // The band's "Remove all" reaches the playlist through the main dialog and the host.
        removeAll->trigger();
        // The playlist must empty first, and the convert state then has to follow that change.
        EXPECT_TRUE(WaitFor([&] { return playlists->GetItemCount() == 0; }));
        EXPECT_TRUE(WaitFor([&] { return !convert->isEnabled(); }));
    });
}

// Tab goes round the whole main window in the order of its places: the toolbar band's buttons
// ("Convert all tracks" among them), the track list panel (the list, the settings' Hide button and
// list), the seek bar and the player (the volume and the transport buttons), skipping what is
// disabled or hidden; Shift+Tab goes the other way.
TEST_F(MainWindowTest, TabReachesTheToolbarTheTrackListAndThePlayerInTheirOrder) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        auto* band = qobject_cast<QToolBar*>(Control(MainWindow(), kIdwFirstBand));
        auto* player = qobject_cast<QToolBar*>(Control(MainWindow(), kIdrPlayerToolbar));
        ASSERT_TRUE(band && player);
        auto playlists = Service<IKoPlaylistMgr>();
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::FilePath] = L"/music/a.wav";
        // With a track to play, the band's and the player's buttons for it are on.
        playlists->SetPlayingItem(playlists->GetCurrentPlaylistId(),
                                  playlists->AddItem(item, playlists->GetCurrentPlaylistId()));
        // The cast gives both returns the same type, which lambda return type deduction requires;
        // a bare nullptr would deduce std::nullptr_t.
        const auto action = [](QToolBar* bar, int command) {
            for (QAction* a : bar->actions())
                if (CommandOf(a) == command) return a;
            return static_cast<QAction*>(nullptr);
        };
        QAction* convert = action(band, kCmdConvertAll);
        QAction* removeAll = action(band, kCmdRemoveAll);
        QAction* play = action(player, kCmdPlayerPlay);
        ASSERT_TRUE(convert && removeAll && play);
        ASSERT_TRUE(
            WaitFor([&] { return convert->isEnabled() && removeAll->isEnabled() && play->isEnabled(); }));

        // Only the places Tab can stop at are kept: actions with a widget that are not separators
        // and whose button is visible and enabled.
        const auto buttons = [](QToolBar* bar) {
            std::vector<QWidget*> reached;
            for (QAction* action : bar->actions())
                if (QWidget* button = bar->widgetForAction(action);
                    button && !action->isSeparator() && button->isVisible() && button->isEnabled())
                    reached.push_back(button);
            return reached;
        };
        QWidget* list = Control(MainWindow(), kIdcTrackList);
        std::vector<QWidget*> round = buttons(band);
        // Convert all tracks must already be among the reachable buttons, so the enabled state has
        // taken effect before the round is pressed.
        ASSERT_NE(std::find(round.begin(), round.end(), band->widgetForAction(convert)), round.end());
        const std::vector<QWidget*> transport = buttons(player);
        ASSERT_NE(std::find(transport.begin(), transport.end(), player->widgetForAction(play)),
                  transport.end());
        // The panel controls in their fixed order; one that is missing or disabled is left out,
        // just as Tab skips it.
        for (int id : {kIdcTrackList, kIdcSettingsToggle, kIdcSettingsList, kIdcSeekBar, kIdcVolume})
            if (QWidget* control = Control(MainWindow(), id); control && control->isEnabled())
                round.push_back(control);
        // The transport buttons close the expected round, after the volume control.
        round.insert(round.end(), transport.begin(), transport.end());

        QWidget* main = win::WidgetOf(MainWindow());
        // The window is activated in both the platform and Qt senses so that the Tab presses reach
        // it.
        main->activateWindow();
        QApplication::setActiveWindow(main);
        list->setFocus();
        // forth and back hold the widgets reached by the forward and the backward presses, one per
        // stop in the round.
        const auto [forth, back] = programtest::PressTabRound(main->windowHandle(), round.size());
        const auto at = std::find(round.begin(), round.end(), list);
        // The expected forward order is the round rotated to start after the list and wrap back to
        // it. With round {A, B, list, C}, forth is {C, A, B, list}.
        std::vector<QWidget*> expectedForth(at + 1, round.end());
        expectedForth.insert(expectedForth.end(), round.begin(), at + 1);
        EXPECT_EQ(forth, expectedForth);
        // The backward order is forth reversed without its final list, then the list again: {B, A,
        // C, list} for the example above.
        std::vector<QWidget*> expectedBack(expectedForth.rbegin() + 1, expectedForth.rend());
        expectedBack.push_back(list);
        EXPECT_EQ(back, expectedBack);
    });
}

// Every item of the menu bar sends its command to the main window, where the host window's
// handlers (subclassing it) run it.
TEST_F(MainWindowTest, EveryItemOfTheMenuBarReachesTheMainWindow) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        std::vector<int> arrived;
        // Records the low word of every WM_COMMAND that the main window receives, in arrival
        // order.
        win::ScopedHandler recorder(MainWindow(), [&](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM,
                                                      win::LRESULT&) {
            if (msg == win::WM_COMMAND) arrived.push_back(win::LOWORD(wParam));
            return false;  // the window's own handlers still run
        });
        auto* menuBar = qobject_cast<QMenuBar*>(Control(MainWindow(), kIdwFirstBand + 1));
        ASSERT_NE(menuBar, nullptr);
        // Options and About stand as modal dialogs until they are closed: each is closed once it shows.
        int dialogsClosed = 0;
        QPointer<QWidget> last;
        // Every 10 ms the timer closes the active modal dialog. last holds the dialog already
        // counted, so one that stays up for several ticks counts once; a QPointer turns null if
        // that dialog is deleted.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&dialogsClosed, &last] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible()) return;
            if (dialog != last) ++dialogsClosed;
            last = dialog;
            dialog->close();
        });
        // The timer starts before any item is chosen, because a modal dialog's nested loop still
        // serves timeouts, and that is what lets the closer reach it.
        closer.start(10);
        std::vector<int> chosen;
        for (QAction* top : menuBar->actions())
            for (QAction* item : top->menu()->actions()) {
                const int command = CommandOf(item);
                // The log, the languages and the maker's programs have their own tests.
                if (item->isSeparator() || item->menu() || command == kCmdShowLog ||
                    (command >= kCmdFirstProduct && command <= kCmdLastProduct))
                    continue;
                ASSERT_TRUE(win::ChooseMenuItem(*top->menu(), command)) << command;
                chosen.push_back(command);
                // After each pick, arrived must equal chosen in full, so order and exactly-once
                // delivery are checked item by item.
                ASSERT_TRUE(WaitFor([&] { return arrived == chosen; }))
                    << command << ": " << testing::PrintToString(arrived);
            }
        // Options from Tools, then the three Help items; the separator between them was skipped.
        EXPECT_EQ(chosen, (std::vector<int>{kCmdOptions, kCmdOnlineHelp, kCmdCheckForUpdates, kCmdAbout}));
        // Two distinct modal dialogs must have been closed, and none may be left open.
        EXPECT_TRUE(WaitFor([&] { return dialogsClosed == 2 && !QApplication::activeModalWidget(); })) << dialogsClosed;
    });
}

TEST_F(MainWindowTest, TheLogOpensFromTheToolsMenuAndKeepsItsPlacementAcrossARestart) {
    // Declared outside both runs, so the second run can compare against the first run's placement.
    QRect placed;
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [&] {
        auto* menuBar = qobject_cast<QMenuBar*>(Control(MainWindow(), kIdwFirstBand + 1));
        ASSERT_NE(menuBar, nullptr);
        QMenu* tools = menuBar->actions()[0]->menu();
        ASSERT_TRUE(win::ChooseMenuItem(*tools, kCmdShowLog));
        QWidget* log = nullptr;
        // Top-level windows are scanned on each poll; the last visible window captioned Log wins.
        ASSERT_TRUE(WaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == "Log") log = w;
            return log != nullptr;
        }));
        EXPECT_NE(win::GetDlgItem(win::HandleOf(log), kIdcLogEdit), nullptr);
        // Never smaller than it was made.
        const QRect target(QPoint(130, 140), log->size() + QSize(60, 40));
        EXPECT_EQ(log->minimumSize(), log->size());
        log->setGeometry(target);
        ASSERT_TRUE(WaitFor([&] { return log->geometry() == target; }));
        // The geometry is read back only after it has settled, so the saved value is what the
        // window really took.
        placed = log->geometry();
    });
    // If the first run failed early, placed stays a null QRect, which is not valid, and the second
    // run is not attempted.
    ASSERT_TRUE(placed.isValid());

    // The next start shows it where it was.
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [&] {
        // This time the log opens through a command posted to the host rather than through the
        // menu.
        win::PostCommand(HostWindow(), kCmdShowLog);
        QWidget* log = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == "Log") log = w;
            return log != nullptr;
        }));
        // The reopened log must stand exactly where the first run left it.
        EXPECT_EQ(log->geometry(), placed);
    });
}

// The visible top-level window with the caption, or null.
QWidget* ShownWindow(const QString& caption) {
    // Returns the first match, unlike the inline loops above, which keep the last.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == caption) return w;
    return nullptr;
}

// The language's place in the language service's list, or -1.
int LanguageIndex(IKoMultiLanguage& language, const std::wstring& code) {
    // The returned index is what SelectLanguage takes, and it is also the offset added to
    // kCmdFirstLanguage.
    const LanguageList languages = language.GetLanguages();
    for (size_t i = 0; i < languages.size(); ++i)
        if (languages[i].code == code) return static_cast<int>(i);
    return -1;
}

TEST_F(MainWindowTest, SwitchingTheLanguageRemakesTheMenuAndTheWindowsInIt) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        auto language = Service<IKoMultiLanguage>();
        const int german = LanguageIndex(*language, L"de");
        const int english = LanguageIndex(*language, L"en");
        ASSERT_GE(german, 0);
        ASSERT_GE(english, 0);
        win::PostCommand(HostWindow(), kCmdShowLog);
        ASSERT_TRUE(WaitFor([] { return ShownWindow("Log") != nullptr; }));
        // Every main window made by a switch must take the place recorded here.
        const QRect mainPlace = win::WidgetOf(MainWindow())->geometry();

        struct Expected {
            const wchar_t* code;
            std::vector<std::string> menus;
            std::string tip;
            QString logCaption;
            std::string clear;
        };
        // German, then English, so each pass really changes the language and the loop ends on
        // English.
        for (const Expected& e : std::vector<Expected>{
                 {L"de", {"Extras", "Hilfe"}, "Alle Titel konvertieren", "Protokoll", "Leeren"},
                 {L"en", {"Tools", "Help"}, "Convert all tracks", "Log", "Clear"}}) {
            SCOPED_TRACE(WideToUtf8(e.code));
            const win::HWND before = MainWindow();
            language->SelectLanguage(static_cast<size_t>(LanguageIndex(*language, e.code)));
            // MainWindow is read right after SelectLanguage, with no wait, so the new window must
            // already exist when the call returns.
            const win::HWND main = MainWindow();
            ASSERT_NE(main, nullptr);
            EXPECT_NE(main, before) << "a new main window";
            EXPECT_EQ(win::WidgetOf(main)->geometry(), mainPlace);
            auto* menuBar = qobject_cast<QMenuBar*>(Control(main, kIdwFirstBand + 1));
            ASSERT_NE(menuBar, nullptr);
            std::vector<std::string> menus;
            for (QAction* a : menuBar->actions()) menus.push_back(a->text().toStdString());
            EXPECT_EQ(menus, e.menus);
            auto* toolbar = qobject_cast<QToolBar*>(Control(main, kIdwFirstBand));
            ASSERT_NE(toolbar, nullptr);
            // The last toolbar action is Convert all tracks, so its tooltip shows the chosen
            // language.
            EXPECT_EQ(toolbar->actions().back()->toolTip().toStdString(), e.tip);
            // The log window, open before, is made anew in the language and stays open.
            QWidget* log = ShownWindow(e.logCaption);
            // The log is found by its translated caption, and its Clear button must carry the
            // translated text.
            ASSERT_NE(log, nullptr);
            EXPECT_EQ(WideToUtf8(win::GetWindowText(win::GetDlgItem(win::HandleOf(log), kIdcLogClear))),
                      e.clear);
        }
    });
}

// A switch chosen from the menu reaches the host as a command of its own (the main window posts
// it on): the old main window's widgets are freed before the new window is made, which takes
// their places in the heap. Made inside a handler of the main window, or while a nested loop
// runs, the switch leaves them to the loop.
TEST_F(MainWindowTest, ALanguageSwitchFreesTheOldWindowWhenNothingOfItRuns) {
    Register(L"quillet --native-skin");
    Run(L"quillet --native-skin", [this] {
        auto language = Service<IKoMultiLanguage>();
        const int german = LanguageIndex(*language, L"de");
        const int english = LanguageIndex(*language, L"en");
        ASSERT_GE(german, 0);
        ASSERT_GE(english, 0);
        enum class Via { HostCommand, MainWindowHandler, Wait };
        struct Switch {
            Via via;
            const wchar_t* code;
            bool freedAtOnce;
        };
        // A private message number above WM_APP, used only to run the switch from inside a handler
        // of the old window.
        constexpr win::UINT kSwitchMessage = win::WM_APP + 77;
        // The languages alternate so that every pass is a real switch. The host command comes both
        // first and last, and only the host command is expected to free the old window at once.
        for (const Switch& sw : {Switch{Via::HostCommand, L"de", true}, Switch{Via::MainWindowHandler, L"en", false},
                                 Switch{Via::Wait, L"de", false}, Switch{Via::HostCommand, L"en", true}}) {
            SCOPED_TRACE(static_cast<int>(sw.via));
            const win::HWND before = MainWindow();
            // A QPointer turns null once the old widget is deleted, which is what freedAtOnce is
            // checked against.
            const QPointer<QWidget> old = win::WidgetOf(before);
            bool freedBeforeTheNew = false;
            // Serves as the connection's context, so the connection is dropped when this object
            // leaves scope at the end of the pass.
            const QObject watching;  // a widget left to the loop goes after this pass
            QObject::connect(old.data(), &QObject::destroyed, &watching,
                             [&] { freedBeforeTheNew = MainWindow() == nullptr; });
            // Language commands are numbered from kCmdFirstLanguage in the order of the language
            // list.
            const int command = kCmdFirstLanguage + LanguageIndex(*language, sw.code);
            auto hostCommand = [&] { win::Send(HostWindow(), win::WM_COMMAND, command, 0); };
            if (sw.via == Via::HostCommand) {
                hostCommand();
            } else if (sw.via == Via::MainWindowHandler) {
                // The handler consumes only its own message by returning true, so the switch runs
                // inside a handler of the old window.
                win::ScopedHandler handler(before, [&](win::HWND, win::UINT m, win::WPARAM, win::LPARAM, win::LRESULT&) {
                    if (m == kSwitchMessage) hostCommand();
                    return m == kSwitchMessage;
                });
                win::Send(before, kSwitchMessage);
            } else {
                // The switch is posted and runs from the event loop while WaitFor spins; WaitFor's
                // result is left unchecked because the assertions below catch a failed switch.
                win::PostCall(hostCommand);
                WaitFor([&] { return MainWindow() != before; });
            }
            ASSERT_NE(MainWindow(), nullptr);
            ASSERT_NE(MainWindow(), before);
            EXPECT_EQ(old.isNull(), sw.freedAtOnce);
            EXPECT_EQ(freedBeforeTheNew, sw.freedAtOnce);
        }
    });
}

TEST_F(MainWindowTest, WithoutLanguagePacksTheBuiltInEnglishShows) {
    Register(L"quillet --native-skin --no-langs");
    Run(L"quillet --native-skin --no-langs", [this] {
        auto* menuBar = qobject_cast<QMenuBar*>(Control(MainWindow(), kIdwFirstBand + 1));
        ASSERT_NE(menuBar, nullptr);
        EXPECT_EQ(menuBar->actions()[0]->text().toStdString(), "Tools");
        // With no language packs, no resource instance is loaded and the built-in English strings
        // show.
        EXPECT_EQ(KoGetResourceInstance(), nullptr);
    });
}

TEST_F(MainWindowTest, TimeTextShowsThePlayingPositionAndDuration) {
    const auto wav = dir_ / "three.wav";
    // 3 * 44100 samples at 44100 Hz give a three-second tone.
    ASSERT_TRUE(codectest::MakeToneFiles(wav, {}, 44100, 2, 3 * 44100));
    // The path is quoted so that a directory with spaces stays a single argument.
    const std::wstring line = L"quillet --native-skin --convert-files \"" + Utf8ToWide(wav.string()) + L"\"";
    Register(line);
    Run(line, [this] {
        const win::HWND text = win::GetDlgItem(MainWindow(), kIdcTimeText);
        // The separator " / " appears only once both position and duration are filled in.
        ASSERT_TRUE(WaitFor([&] { return win::GetWindowText(text).find(L" / ") != std::wstring::npos; }));
        const std::string shown = WideToUtf8(win::GetWindowText(text));
        // Playback may already have moved on, so the position may read anything from 00:00 to
        // 00:03, while the duration is fixed at 00:03.
        EXPECT_TRUE(std::regex_match(shown, std::regex("00:0[0-3] / 00:03"))) << shown;
        // Playback is stopped before the run ends.
        Service<IKoPlayback>()->Stop();
    });
}

}  // namespace
