// The menu and toolbar state service on real (offscreen) widgets and menus: states reach
// tool buttons and dialog controls only at idle time, popup items as the popup opens.
#include "shell/ui_update.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QMenu>
#include <QToolBar>
#include <QVBoxLayout>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/window/menu.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "platform/window/window.h"

using namespace std::chrono_literals;

namespace {

// Ids registered with AddCommand take the service's states. Ids the tests never register, such as
// 40000 and 40001 below, keep whatever state the menu gave them.
constexpr uint32_t kCmdPlay = 33153;
constexpr uint32_t kCmdShuffle = 33160;
constexpr uint32_t kCmdLangFirst = 32791;  // three radio items
constexpr uint32_t kCmdSelectAll = 33170;

// Runs the thread's messages once more, so that an idle pass follows.
bool RunIdlePass(const std::function<bool()>& ready) {
    // The empty posted call wakes the loop, so it runs a message and then goes idle again. That
    // idle moment is when pending states are applied. PumpUntil then runs messages until ready
    // holds or 20 s pass, and returns whether ready held.
    win::PostCall([] {});
    return win::PumpUntil(ready, 20000ms);
}

// Each test gets a fresh manager and a KoUiUpdate built on it. SetUp hooks the service into the
// current thread's message loop so that idle passes reach it. TearDown unhooks it before the
// members are destroyed.
class UiUpdateTest : public ::testing::Test {
protected:
    KoProgramMgr mgr;
    KoUiUpdate ui{mgr};

    void SetUp() override { ui.AttachMessageLoop(&win::MessageLoop::Current()); }
    void TearDown() override { ui.AttachMessageLoop(nullptr); }

    // Tool buttons are tied to commands through the command id stored as an int property on their
    // action.
    QAction* AddToolAction(QToolBar& bar, uint32_t id, const QString& text) {
        QAction* action = bar.addAction(text);
        action->setProperty(kKoCommandIdProperty, static_cast<int>(id));
        return action;
    }
};

// Play is disabled by hand first, so the test can see the exact pass in which the pending enable
// arrives.
TEST_F(UiUpdateTest, ToolButtonsAndControlsFollowTheStatesAtTheNextIdlePass) {
    QToolBar bar;
    win::HWND barWindow = win::AttachWidget(&bar, 300);
    QAction* play = AddToolAction(bar, kCmdPlay, "Play");
    QAction* shuffle = AddToolAction(bar, kCmdShuffle, "Shuffle");
    play->setEnabled(false);

    QDialog dialog;
    auto* box = new QCheckBox("Shuffle", &dialog);
    win::HWND dialogWindow = win::AttachWidget(&dialog);
    // The checkbox's window gets kCmdShuffle as its id. That is how the dialog control is tied to
    // the command once the dialog itself is registered as a child window.
    win::AttachWidget(box, kCmdShuffle);

    // The flags name the kinds of element a command's states go to. Shuffle adds kUiChildWindow,
    // so dialog controls such as the checkbox take it too.
    ASSERT_TRUE(ui.AddCommand(kCmdPlay, kUiToolBar | kUiMenuPopup));
    ASSERT_TRUE(ui.AddCommand(kCmdShuffle, kUiToolBar | kUiChildWindow));
    ASSERT_TRUE(ui.AddToolBar(barWindow));
    ASSERT_TRUE(ui.AddChildWindow(dialogWindow));
    // Making the box checkable after registration is enough, because nothing is written to it
    // before the idle pass.
    box->setCheckable(true);

    // Enable, check and text are only recorded here, and EnableCommand reports 1.
    EXPECT_EQ(ui.EnableCommand(kCmdPlay, true, false), 1);
    ui.CheckCommand(kCmdShuffle, 1, false);
    ui.SetCommandItemText(kCmdShuffle, L"Shuffle on", false);
    EXPECT_FALSE(play->isEnabled()) << "states wait for the idle pass";

    // Only play is waited for. The same pass must also have put the check and the new text on the
    // shuffle button and on the checkbox, so the lines after it do not wait again.
    ASSERT_TRUE(RunIdlePass([&] { return play->isEnabled(); }));
    EXPECT_TRUE(shuffle->isChecked());
    EXPECT_EQ(shuffle->text(), QString("Shuffle on"));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->text(), QString("Shuffle on"));

    // Disabling and unchecking follow the same pending path. The wait is on the shuffle action,
    // and the checkbox must have followed it in the same pass.
    ui.EnableCommand(kCmdShuffle, false, false);
    ui.CheckCommand(kCmdShuffle, 0, false);
    ASSERT_TRUE(RunIdlePass([&] { return !shuffle->isEnabled(); }));
    EXPECT_FALSE(shuffle->isChecked());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
}

// UpdateAll(false) writes only states still pending. UpdateAll(true) writes every state again,
// which is why the outside change survives the first call and is undone by the second.
TEST_F(UiUpdateTest, UpdateAllForcesStatesOntoEveryElementAtOnce) {
    QToolBar bar;
    win::HWND barWindow = win::AttachWidget(&bar);
    QAction* play = AddToolAction(bar, kCmdPlay, "Play");
    ui.AddCommand(kCmdPlay, kUiToolBar);
    ui.AddToolBar(barWindow);
    ui.EnableCommand(kCmdPlay, false, false);
    // The pending disable is written at once, with no idle pass.
    ui.UpdateAll(false);
    EXPECT_FALSE(play->isEnabled());
    play->setEnabled(true);  // someone else touched it
    ui.UpdateAll(false);     // nothing pending
    EXPECT_TRUE(play->isEnabled());
    ui.UpdateAll(true);
    EXPECT_FALSE(play->isEnabled());
}

// SetRadioCommand takes the id to mark and the first and last ids of the group, and clears the
// mark on the others. The test moves the mark from the first item to the second.
TEST_F(UiUpdateTest, RadioGroupOnToolButtonsMovesTheMark) {
    QToolBar bar;
    win::HWND barWindow = win::AttachWidget(&bar);
    std::vector<QAction*> actions;
    for (uint32_t i = 0; i < 3; ++i) {
        ui.AddCommand(kCmdLangFirst + i, kUiToolBar | kUiMenuPopup);
        actions.push_back(AddToolAction(bar, kCmdLangFirst + i, QString::number(i)));
    }
    ui.AddToolBar(barWindow);
    ui.SetRadioCommand(kCmdLangFirst, kCmdLangFirst, kCmdLangFirst + 2, false);
    ASSERT_TRUE(RunIdlePass([&] { return actions[0]->isChecked(); }));
    ui.SetRadioCommand(kCmdLangFirst + 1, kCmdLangFirst, kCmdLangFirst + 2, false);
    ASSERT_TRUE(RunIdlePass([&] { return actions[1]->isChecked(); }));
    EXPECT_FALSE(actions[0]->isChecked());
    // A cleared group member reads 0 and the marked one reads kUiRadio.
    EXPECT_EQ(ui.GetCommandState(kCmdLangFirst), 0);
    EXPECT_EQ(ui.GetCommandState(kCmdLangFirst + 1), kUiRadio);
}

// Popup items take states only when WM_INITMENUPOPUP reaches a window added with AddMenuWindow.
TEST_F(UiUpdateTest, PopupItemsGetEnabledCheckedRadioAndTextAsThePopupOpens) {
    win::HWND owner = win::CreateMessageWindow();
    // A live window must give a nonzero result.
    ASSERT_NE(ui.AddMenuWindow(owner), 0u);
    for (uint32_t id : {kCmdPlay, kCmdShuffle, kCmdLangFirst, kCmdLangFirst + 1, kCmdLangFirst + 2})
        ui.AddCommand(id, kUiMenuPopup);
    win::Menu menu;
    menu.AppendItem(kCmdPlay, L"Play");
    menu.AppendItem(kCmdShuffle, L"Shuffle");
    menu.AppendSeparator();
    for (uint32_t i = 0; i < 3; ++i) menu.AppendItem(kCmdLangFirst + i, L"Language " + std::to_wstring(i));
    // 40000 is never registered, so the service leaves it grayed as it was built.
    menu.AppendItem(40000, L"Not registered", win::MF_GRAYED);

    ui.EnableCommand(kCmdPlay, false, false);
    ui.CheckCommand(kCmdShuffle, 1, false);
    ui.SetCommandItemText(kCmdPlay, L"Play (busy)", false);
    ui.SetRadioCommand(kCmdLangFirst, kCmdLangFirst, kCmdLangFirst + 2, false);
    // The second call moves the mark to the last item, so the first item must end up unchecked.
    ui.SetRadioCommand(kCmdLangFirst + 2, kCmdLangFirst, kCmdLangFirst + 2, false);
    EXPECT_EQ(menu.GetItemState(kCmdPlay) & win::MF_GRAYED, 0u) << "nothing before the popup opens";

    // The menu goes in wParam, as it would when a popup opens. The service writes the pending
    // states and texts into the items at this point.
    win::Send(owner, win::WM_INITMENUPOPUP, menu.ToWParam());
    EXPECT_EQ(menu.GetItemState(kCmdPlay), win::MF_GRAYED);
    EXPECT_EQ(menu.GetItemText(kCmdPlay), L"Play (busy)");
    EXPECT_EQ(menu.GetItemState(kCmdShuffle), win::MF_CHECKED);
    EXPECT_EQ(menu.GetItemState(kCmdLangFirst) & win::MF_CHECKED, 0u);
    // A radio mark is MF_CHECKED together with MFT_RADIOCHECK. A plain check, as on Shuffle, is
    // MF_CHECKED alone.
    EXPECT_EQ(menu.GetItemState(kCmdLangFirst + 2), win::MF_CHECKED | win::MFT_RADIOCHECK);
    EXPECT_EQ(menu.GetItemState(40000), win::MF_GRAYED);
    win::DestroyWindow(owner);
}

// A submenu entry is grayed when nothing inside it is enabled. The search goes into nested
// submenus, but only down to a limited depth.
TEST_F(UiUpdateTest, SubmenuEntriesAreEnabledByTheirContents) {
    win::HWND owner = win::CreateMessageWindow();
    ui.AddMenuWindow(owner);
    ui.AddCommand(kCmdPlay, kUiMenuPopup);
    ui.AddCommand(kCmdShuffle, kUiMenuPopup);
    ui.EnableCommand(kCmdPlay, false, false);

    win::Menu menu;
    // This submenu holds the disabled Play, a separator and an item already grayed, so nothing in
    // it counts as enabled.
    win::Menu* disabled = menu.AppendSubMenu(L"All disabled");
    disabled->AppendItem(kCmdPlay, L"Play");
    disabled->AppendSeparator();
    disabled->AppendItem(40001, L"Grayed", win::MF_GRAYED);
    win::Menu* enabled = menu.AppendSubMenu(L"One enabled");
    enabled->AppendItem(kCmdPlay, L"Play");
    // Shuffle is registered and never disabled, so one enabled item two levels down keeps this
    // entry enabled.
    enabled->AppendSubMenu(L"Inner")->AppendItem(kCmdShuffle, L"Shuffle");
    // Twelve levels deep, with nothing enabled at the bottom: too deep to look into.
    win::Menu* deep = menu.AppendSubMenu(L"Deep");
    // The search stops before reaching the disabled Play at the bottom, so Deep is expected to
    // stay enabled rather than grayed.
    for (int level = 0; level < 12; ++level) deep = deep->AppendSubMenu(L"Level");
    deep->AppendItem(kCmdPlay, L"Play");

    win::Send(owner, win::WM_INITMENUPOPUP, menu.ToWParam());
    EXPECT_EQ(menu.GetItemStateAt(0) & win::MF_GRAYED, win::MF_GRAYED);
    EXPECT_EQ(menu.GetItemStateAt(1) & win::MF_GRAYED, 0u);
    EXPECT_EQ(menu.GetItemStateAt(2) & win::MF_GRAYED, 0u);

    // With Shuffle disabled as well, "One enabled" has nothing enabled left and turns gray at the
    // next opening.
    ui.EnableCommand(kCmdShuffle, false, false);
    win::Send(owner, win::WM_INITMENUPOPUP, menu.ToWParam());
    EXPECT_EQ(menu.GetItemStateAt(1) & win::MF_GRAYED, win::MF_GRAYED);
    win::DestroyWindow(owner);
}

TEST_F(UiUpdateTest, DynamicShortcutTextsFollowTheAcceleratorsAndKeptRanges) {
    // The creator returns an empty pointer. The registration gives GetInitParam a "KoUiUpdate"
    // entry to set the switch on.
    mgr.RegisterCreatorList("KoUiUpdate", [](IKoQueryInterface&) { return std::shared_ptr<void>(); }, {});
    mgr.GetInitParam("KoUiUpdate")->SetInt("DynamicMenuAccel", 1);
    win::HWND owner = win::CreateMessageWindow();
    ui.AddMenuWindow(owner);
    // Each entry holds flags, key and command id: Ctrl+A for Select All, key 116 for 33200 and key
    // 117 for 33201. The table test below names 112 as F1, so 116 is shown as F5.
    const KoAccelTable table{{kAccelVirtKey | kAccelControl, 'A', static_cast<uint16_t>(kCmdSelectAll)},
                             {kAccelVirtKey, 116, 33200},
                             {kAccelVirtKey, 117, 33201}};
    ui.SetAccelerators(&table);
    // 33300 falls in the range given here. Its item keeps its own text after the tab, even though
    // SetCommandText gives 33300 another one.
    ui.SetCommandData(33300, 33310);
    ui.SetCommandText(33300, L"Ctrl+O");

    win::Menu menu;
    menu.AppendItem(kCmdSelectAll, L"Select All");
    menu.AppendItem(33200, L"Refresh\tF9");
    menu.AppendItem(33202, L"Save\told");
    menu.AppendItem(33300, L"Open\tmine");
    menu.AppendItem(33201, L"\tleading tab");
    // Traced: Select All has no tab and gains one with its shortcut. Refresh's F9 is replaced by
    // F5 from the table. 33202 has no accelerator, so its old text after the tab is dropped. The
    // kept range leaves "mine". An item with nothing before its tab is left alone even though
    // 33201 has an accelerator.
    win::Send(owner, win::WM_INITMENUPOPUP, menu.ToWParam());
    EXPECT_EQ(menu.GetItemText(kCmdSelectAll), L"Select All\tCtrl+A");
    EXPECT_EQ(menu.GetItemText(33200), L"Refresh\tF5");
    EXPECT_EQ(menu.GetItemText(33202), L"Save");
    EXPECT_EQ(menu.GetItemText(33300), L"Open\tmine");
    EXPECT_EQ(menu.GetItemText(33201), L"\tleading tab");

    // Without the parameter the texts stay as they are.
    mgr.GetInitParam("KoUiUpdate")->SetInt("DynamicMenuAccel", 0);
    // A fresh menu is used so the check sees only the switched-off behaviour.
    win::Menu plain;
    plain.AppendItem(kCmdSelectAll, L"Select All");
    win::Send(owner, win::WM_INITMENUPOPUP, plain.ToWParam());
    EXPECT_EQ(plain.GetItemText(kCmdSelectAll), L"Select All");
    win::DestroyWindow(owner);
}

TEST_F(UiUpdateTest, RealPopupMenuShowsTheStatesWhenItOpens) {
    win::HWND owner = win::CreateMessageWindow();
    ui.AddMenuWindow(owner);
    ui.AddCommand(kCmdPlay, kUiMenuPopup);
    ui.AddCommand(kCmdShuffle, kUiMenuPopup);
    ui.EnableCommand(kCmdPlay, false, false);
    win::Menu menu;
    menu.AppendItem(kCmdPlay, L"Play");
    menu.AppendItem(kCmdShuffle, L"Shuffle");
    bool playEnabledWhenShown = true;
    // The hook runs while the real QMenu is shown. Choosing the disabled Play must fail. Choosing
    // Shuffle succeeds, and with TPM_RETURNCMD its id becomes TrackPopupMenu's result.
    win::SetPopupMenuHook([&](QMenu& shown) {
        playEnabledWhenShown = shown.actions()[0]->isEnabled();
        EXPECT_FALSE(win::ChooseMenuItem(shown, kCmdPlay));
        EXPECT_TRUE(win::ChooseMenuItem(shown, kCmdShuffle));
    });
    EXPECT_EQ(win::TrackPopupMenu(menu, win::TPM_RETURNCMD, 0, 0, owner), static_cast<int>(kCmdShuffle));
    // The hook is cleared so later popups in the process are not driven by this lambda.
    win::SetPopupMenuHook({});
    EXPECT_FALSE(playEnabledWhenShown);
    win::DestroyWindow(owner);
}

TEST_F(UiUpdateTest, IdlePassForgetsWindowsThatAreGone) {
    win::HWND owner = win::CreateMessageWindow();
    EXPECT_NE(ui.AddMenuWindow(owner), 0u);
    // A null window still counts as added, yet reports 0. The first idle pass drops it and keeps
    // the live owner.
    EXPECT_EQ(ui.AddMenuWindow(nullptr), 0u);
    EXPECT_EQ(ui.MenuWindowCount(), 2u);
    ASSERT_TRUE(RunIdlePass([&] { return ui.MenuWindowCount() == 1; }));
    // Once destroyed, the owner is dropped at the next idle pass.
    win::DestroyWindow(owner);
    ASSERT_TRUE(RunIdlePass([&] { return ui.MenuWindowCount() == 0; }));

    // Toolbars and panels made anew with their window (at every language switch) are
    // forgotten once destroyed; those that stay keep taking the states.
    QToolBar kept;
    win::HWND keptWindow = win::AttachWidget(&kept);
    QAction* play = AddToolAction(kept, kCmdPlay, "Play");
    ui.AddCommand(kCmdPlay, kUiToolBar);
    ASSERT_TRUE(ui.AddToolBar(keptWindow));
    for (int remade = 0; remade < 3; ++remade) {
        // DeleteWidget makes destroying the window delete the widget too, so each round leaves
        // nothing behind but the kept toolbar.
        win::HWND bar = win::AttachWidget(new QToolBar, 0, {}, win::OnDestroy::DeleteWidget);
        win::HWND panel = win::AttachWidget(new QDialog, 0, {}, win::OnDestroy::DeleteWidget);
        ASSERT_TRUE(ui.AddToolBar(bar));
        ASSERT_TRUE(ui.AddChildWindow(panel));
        // Toolbars and child windows are counted together: the kept toolbar plus this round's bar
        // and panel make 3.
        EXPECT_EQ(ui.UpdatedWindowCount(), 3u);
        win::DestroyWindow(bar);
        win::DestroyWindow(panel);
        ASSERT_TRUE(RunIdlePass([&] { return ui.UpdatedWindowCount() == 1; }));
    }
    // The kept toolbar must still take states after three rounds of others were dropped.
    ui.EnableCommand(kCmdPlay, false, false);
    EXPECT_TRUE(RunIdlePass([&] { return !play->isEnabled(); }));
}

TEST_F(UiUpdateTest, CommandRegistrationAndNamedValues) {
    EXPECT_TRUE(ui.AddCommand(kCmdPlay, kUiToolBar));
    // A second registration of the same id fails, whatever its flags.
    EXPECT_FALSE(ui.AddCommand(kCmdPlay, kUiMenuPopup));
    // 0xFFFF is refused as a command id.
    EXPECT_FALSE(ui.AddCommand(0xFFFF, kUiMenuPopup));
    EXPECT_EQ(ui.GetCommandState(kCmdPlay), 0);
    // Traced: enabling the unregistered 12345 with true as the last argument still reports 1, and
    // its state then reads 0xFFFF.
    EXPECT_EQ(ui.EnableCommand(12345, false, true), 1);
    EXPECT_EQ(ui.GetCommandState(12345), 0xFFFF);
    // A check value of 2 is stored as kUiChecked.
    ui.CheckCommand(kCmdPlay, 2, false);
    EXPECT_EQ(ui.GetCommandState(kCmdPlay), kUiChecked);
    EXPECT_TRUE(ui.RemoveCommand(kCmdPlay));
    EXPECT_FALSE(ui.RemoveCommand(kCmdPlay));

    ui.SetNamedValue("volume", 7);
    // A null name is ignored when setting. Reading with a null or unknown name gives the default,
    // as does KoUiUpdateEmpty here.
    ui.SetNamedValue(nullptr, 9);
    EXPECT_EQ(ui.GetNamedValue("volume", 0), 7);
    EXPECT_EQ(ui.GetNamedValue("missing", -4), -4);
    EXPECT_EQ(ui.GetNamedValue(nullptr, -5), -5);
    EXPECT_EQ(KoUiUpdateEmpty().GetNamedValue("volume", 3), 3);

    // A command's own text is its shortcut text, and setting an empty text clears it.
    ui.SetCommandText(kCmdPlay, L"Space");
    EXPECT_EQ(ui.GetShortcutText(kCmdPlay), L"Space");
    ui.SetCommandText(kCmdPlay, L"");
    EXPECT_EQ(ui.GetShortcutText(kCmdPlay), L"");
    // Both entries are for command 1, and the table is read in order, so the Shift+Q entry is the
    // one that remains.
    const KoAccelTable table{{kAccelVirtKey, 'P', 1}, {kAccelVirtKey | kAccelShift, 'Q', 1}};
    ui.SetAccelerators(&table);
    EXPECT_EQ(ui.GetShortcutText(1), L"Shift+Q") << "a later entry replaces an earlier one";
    // Texts taken from the accelerators are cleared as well as those set by hand.
    ui.ClearCommandTexts();
    EXPECT_EQ(ui.GetShortcutText(1), L"");
}

// Each case holds accelerator flags, a key code and the text KoAcceleratorText must give.
struct AccelCase {
    uint8_t fVirt;
    uint16_t key;
    const wchar_t* text;
};

class AcceleratorTextTest : public ::testing::TestWithParam<AccelCase> {};

TEST_P(AcceleratorTextTest, KeyNamesAndModifiers) {
    const AccelCase& c = GetParam();
    // Command id 1 is fixed in every case.
    EXPECT_EQ(KoAcceleratorText(KoAccel{c.fVirt, c.key, 1}), c.text);
}

// V marks virtual-key entries. Named keys, digits, letters and F1 to F19 get text, and other keys
// give an empty string. Character entries are named only when the code is a key code such as 'A'.
// Modifiers come first, in the order Ctrl, Shift, Alt, joined by +.
constexpr uint8_t V = kAccelVirtKey;
INSTANTIATE_TEST_SUITE_P(
    Table, AcceleratorTextTest,
    ::testing::Values(AccelCase{V, 13, L"Enter"}, AccelCase{V, 27, L"Esc"}, AccelCase{V, 32, L"Space"},
                      AccelCase{V, 33, L"PgUp"}, AccelCase{V, 34, L"PgDown"}, AccelCase{V, 35, L"End"},
                      AccelCase{V, 36, L"Home"}, AccelCase{V, 37, L"Left"}, AccelCase{V, 38, L"Up"},
                      AccelCase{V, 39, L"Right"}, AccelCase{V, 40, L"Down"}, AccelCase{V, 45, L"Ins"},
                      AccelCase{V, 46, L"Del"}, AccelCase{V, 190, L"Period"}, AccelCase{V, 112, L"F1"},
                      AccelCase{V, 120, L"F9"}, AccelCase{V, 121, L"F10"}, AccelCase{V, 130, L"F19"},
                      AccelCase{V, 131, L""},   // F20 has no name
                      AccelCase{V, 0xBA, L""},  // a punctuation key
                      AccelCase{V, '0', L"0"}, AccelCase{V, 'Z', L"Z"},
                      AccelCase{0, 'A', L"A"},  // a character entry
                      AccelCase{0, 'a', L""},   // lower case is no key code
                      AccelCase{0, 13, L""},    // Enter only as a virtual key
                      AccelCase{V | kAccelControl, 'A', L"Ctrl+A"},
                      AccelCase{V | kAccelControl | kAccelShift | kAccelAlt, 46, L"Ctrl+Shift+Alt+Del"},
                      AccelCase{V | kAccelAlt, 115, L"Alt+F4"}));

}  // namespace
