// The widget part on real Qt widgets (offscreen): widgets as windows, modal dialogs and
// their results, the message-box mapping, popup menus, key messages through the message
// filters, clipboard, scaled fonts and dialog units.
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/menu.h"
#include "platform/window/message_box.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"

using namespace std::chrono_literals;
using namespace win;

namespace {

// Runs `fn` from inside the next nested loop, and fails the run should the loop stay
// open: after 5 s the guard ends whatever modal loop is running with a quit.
struct Guard {
    QTimer timer;
    Guard() {
        // Single-shot, so the failure is reported at most once; the quit code -1 also differs from
        // every result the tests expect, so a hung loop fails its own checks too.
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [] {
            ADD_FAILURE() << "a modal loop did not end";
            PostQuitMessage(-1);
        });
        timer.start(5000);
    }
};

// A dialog with an OK-ish button 1001 inside a group box, whose handler records the
// messages and ends the dialog as told.
class TestDialog : public Dialog {
public:
    // The button and the edit sit inside a group box, not directly in the dialog, so GetDlgItem
    // must search nested widgets to find them.
    TestDialog() : Dialog(300) {
        auto* layout = new QVBoxLayout(this);
        auto* group = new QGroupBox(this);
        auto* inner = new QVBoxLayout(group);
        button = new QPushButton(QStringLiteral("Go"), group);
        edit = new QLineEdit(group);
        inner->addWidget(button);
        inner->addWidget(edit);
        layout->addWidget(group);
    }
    bool ProcessWindowMessage(HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) override {
        // Every message is recorded before it is handled, so the tests can check both the first
        // one and the last two.
        seen.push_back(m);
        if (m == WM_INITDIALOG) {
            // Control ids are attached only at WM_INITDIALOG, once the dialog window exists.
            AttachWidget(button, 1001);
            AttachWidget(edit, 1002);
            if (on_init) on_init(w);
        }
        if (m == WM_COMMAND) {
            commands.push_back(LOWORD(wp));
            if (LOWORD(wp) == 1001) {
                // The lParam of WM_COMMAND must carry the handle of the control that sent it.
                EXPECT_EQ(LParamToHandle(lp), GetDlgItem(w, 1001));
                EndDialog(42);
                return true;
            }
            if (LOWORD(wp) == IDCANCEL) {
                EndDialog(IDCANCEL);
                return true;
            }
        }
        // Messages not ended above still go on to the base dialog.
        return Dialog::ProcessWindowMessage(w, m, wp, lp, r);
    }
    QPushButton* button;
    QLineEdit* edit;
    std::vector<UINT> seen;
    std::vector<int> commands;
    std::function<void(HWND)> on_init;
};

TEST(WindowWidgets, ModalDialogReturnsTheEndDialogResult) {
    struct Case {
        const char* name;
        std::function<void(TestDialog&)> act;  // run inside the modal loop
        int expected;
    };
    const std::vector<Case> cases = {
        {"button", [](TestDialog& d) { d.button->click(); }, 42},
        {"escape", [](TestDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, IDCANCEL},
        {"close box", [](TestDialog& d) { d.close(); }, IDCANCEL},
        {"end from outside", [](TestDialog& d) { win::EndDialog(d.handle(), 7); }, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Guard guard;
        TestDialog dialog;
        HWND seen_handle = nullptr;
        dialog.on_init = [&](HWND w) {
            seen_handle = w;
            EXPECT_EQ(GetDlgItem(w, 1002), HandleOf(dialog.edit));  // found inside the group box
            // Posted rather than run directly, so the action runs inside DoModal's loop, after
            // init has returned; "end from outside" ends the dialog through its handle instead of
            // the member.
            PostCall([&] { c.act(dialog); });
        };
        EXPECT_EQ(dialog.DoModal(), c.expected);
        EXPECT_FALSE(dialog.isVisible());
        // seen_handle is kept from init so that, after DoModal, the test can show the handle no
        // longer names a window.
        EXPECT_FALSE(IsWindow(seen_handle));  // destroyed before DoModal returned
        ASSERT_GE(dialog.seen.size(), 2u);
        EXPECT_EQ(dialog.seen.front(), WM_INITDIALOG);
        EXPECT_EQ(dialog.seen[dialog.seen.size() - 2], WM_DESTROY);
        EXPECT_EQ(dialog.seen.back(), WM_NCDESTROY);
    }
}

TEST(WindowWidgets, ModalDialogEndedAtInitIsNeverShown) {
    TestDialog dialog;
    // Ending at init makes DoModal return -1 without ever sending WM_SHOWWINDOW.
    dialog.on_init = [&](HWND) { dialog.EndDialog(-1); };
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(std::count(dialog.seen.begin(), dialog.seen.end(), WM_SHOWWINDOW), 0);
    // The same object runs again with a new window.
    dialog.on_init = [&](HWND) { PostCall([&] { dialog.button->click(); }); };
    Guard guard;
    // The second DoModal on the same object creates a fresh window and ends through the button
    // with 42.
    EXPECT_EQ(dialog.DoModal(), 42);
}

TEST(WindowWidgets, QuitDuringAModalDialogCancelsItAndReachesTheOuterLoop) {
    Guard guard;
    int result = 0;
    // The dialog opens from inside this handler, so its modal loop is nested in the outer Run
    // below.
    HWND starter = CreateMessageWindow([&](HWND, UINT m, WPARAM, LPARAM, LRESULT&) {
        if (m != WM_APP) return false;
        TestDialog dialog;
        // The quit is posted from within the dialog's loop: the dialog must end with IDCANCEL, and
        // the code 5 must still reach the outer loop.
        dialog.on_init = [](HWND) { PostCall([] { PostQuitMessage(5); }); };
        result = dialog.DoModal();
        return true;
    });
    // Posted, not sent, so the handler runs only once the outer loop is pumping.
    Post(starter, WM_APP);
    EXPECT_EQ(MessageLoop::Current().Run(), 5);
    EXPECT_EQ(result, IDCANCEL);
    DestroyWindow(starter);
}

// When the modal loops end (the program must close now), each modal window ends as Escape
// would end it, and those opened afterwards end at once, until the outer loop ends.
TEST(WindowWidgets, EndedModalLoopsDismissDialogsBoxesAndMenusAsEscapeWould) {
    struct Case {
        const char* name;
        std::function<int()> run;
        int expected;
    };
    Menu menu;
    menu.AppendItem(10, L"Ten");
    // A do-nothing window that serves as the menu's owner.
    HWND owner = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM, LRESULT&) { return false; });
    const std::vector<Case> cases = {
        {"dialog", [] { return TestDialog().DoModal(); }, IDCANCEL},
        {"yes, no or cancel", [] { return MessageBox(nullptr, L"Go?", L"Q", MB_YESNOCANCEL); }, IDCANCEL},
        {"ok", [] { return MessageBox(nullptr, L"Note", L"Q", MB_OK); }, IDOK},
        {"yes or no", [] { return MessageBox(nullptr, L"Go?", L"Q", MB_YESNO); }, IDNO},
        {"menu", [&] { return TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, owner); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Guard guard;
        int first = -1;
        int second = -1;
        bool visible_after = true;
        // The outer call runs in the outer loop; the inner PostCall is queued so that it runs
        // inside the first c.run()'s modal loop and ends it there.
        PostCall([&] {
            PostCall([] { EndModalLoops(); });
            first = c.run();
            // After the end, no modal widget and no popup may remain open.
            visible_after = QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget();
            second = c.run();  // opened while the program closes: ends at once
            PostQuitMessage(0);
        });
        // The PostQuitMessage(0) at the end of the outer call is what makes Run return 0.
        EXPECT_EQ(MessageLoop::Current().Run(), 0);
        // Each kind ends as Escape would: a dialog and a yes/no/cancel box with IDCANCEL, an OK
        // box with IDOK, a yes/no box with IDNO, a menu with 0.
        EXPECT_EQ(first, c.expected);
        EXPECT_EQ(second, c.expected);
        EXPECT_FALSE(visible_after);
    }
    DestroyWindow(owner);
}

struct BoxCase {
    UINT type;
    std::vector<int> buttons;
    int default_button;
    // 0 means the box has no escape button: Escape and the close box then leave it open.
    int escape_button;
    QMessageBox::Icon icon;
};

TEST(WindowWidgets, MessageBoxTypeBitsGiveButtonsAndTheButtonsGiveIds) {
    const std::vector<BoxCase> cases = {
        {MB_OK, {IDOK}, IDOK, IDOK, QMessageBox::NoIcon},
        {MB_OKCANCEL | MB_ICONINFORMATION, {IDOK, IDCANCEL}, IDOK, IDCANCEL, QMessageBox::Information},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE, 0, QMessageBox::NoIcon},
        {35 /* MB_YESNOCANCEL | MB_ICONQUESTION */,
         {IDYES, IDNO, IDCANCEL},
         IDYES,
         IDCANCEL,
         QMessageBox::Question},
        {MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO, IDNO, QMessageBox::Warning},
        {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES, IDNO, QMessageBox::Question},
        {MB_RETRYCANCEL | MB_ICONERROR, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL, QMessageBox::Critical},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2,
         {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
         IDTRYAGAIN,
         IDCANCEL,
         QMessageBox::NoIcon},
        {MB_OKCANCEL | MB_DEFBUTTON4,
         {IDOK, IDCANCEL},
         IDOK,
         IDCANCEL,
         QMessageBox::NoIcon},  // no 4th: first
    };
    QWidget owner_widget;
    // The widget gets a handle, so a box opened with that handle must have owner_widget as its
    // parent widget.
    HWND owner = AttachWidget(&owner_widget);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const MessageBoxLayout layout = MessageBoxLayoutOf(c.type);
        EXPECT_EQ(layout.buttons, c.buttons);
        EXPECT_EQ(layout.default_button, c.default_button);
        EXPECT_EQ(layout.escape_button, c.escape_button);
        EXPECT_EQ(layout.icon, c.icon);

        // Pressing each button of a real box answers that button's id.
        for (int press : c.buttons) {
            Guard guard;
            std::set<int> ids;
            int default_id = 0;
            QString title;
            // The hook gets the real box before the call returns; clicking the pressed button
            // inside it ends the box with that button's id.
            SetMessageBoxHook([&](QMessageBox& box) {
                for (QAbstractButton* b : box.buttons()) ids.insert(MessageBoxButtonId(b));
                default_id = MessageBoxButtonId(box.defaultButton());
                title = box.windowTitle();
                EXPECT_EQ(box.parentWidget(), &owner_widget);
                for (QAbstractButton* b : box.buttons())
                    if (MessageBoxButtonId(b) == press) b->click();
            });
            EXPECT_EQ(MessageBox(owner, L"Text", L"Caption", c.type), press);
            EXPECT_EQ(ids, std::set<int>(c.buttons.begin(), c.buttons.end()));
            EXPECT_EQ(default_id, c.default_button);
            EXPECT_EQ(title, QStringLiteral("Caption"));
        }

        // Escape gives the escape button (No declines a question); a box without one ignores
        // Escape and the close box.
        Guard guard;
        bool still_open = false;
        SetMessageBoxHook([&](QMessageBox& box) {
            QTest::keyClick(&box, Qt::Key_Escape);
            // With an escape button, Escape has already ended the box.
            if (c.escape_button) return;
            box.close();
            // Read after both Escape and close, to prove the box ignored them; clicking the first
            // button then ends the box.
            still_open = box.isVisible();
            for (QAbstractButton* b : box.buttons())
                if (MessageBoxButtonId(b) == c.buttons.front()) b->click();
        });
        // No owner and an empty caption here.
        const int answer = MessageBox(nullptr, L"Text", L"", c.type);
        if (c.escape_button) {
            EXPECT_EQ(answer, c.escape_button);
        } else {
            EXPECT_TRUE(still_open);
            EXPECT_EQ(answer, c.buttons.front());
        }
    }
    // The hook is cleared so that later boxes run unhooked.
    SetMessageBoxHook({});
}

TEST(WindowWidgets, PopupMenuReturnsTheChosenCommand) {
    Menu menu;
    menu.AppendItem(10, L"Ten");
    menu.AppendItem(11, L"Eleven", MF_GRAYED);
    menu.AppendSeparator();
    Menu* sub = menu.AppendSubMenu(L"More");
    sub->AppendItem(20, L"Twenty");
    sub->AppendItem(30, L"Thirty");
    sub->AppendItem(31, L"Thirty-one");
    sub->AppendItem(32, L"Thirty-two");

    std::vector<Msg> got;
    HWND owner = CreateMessageWindow([&](HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT&) {
        got.push_back({w, m, wp, lp});
        return false;
    });

    struct Case {
        int choose;  // 0: dismiss
        UINT flags;
        int expected;
    };
    // 20 lies in the submenu and comes back through TPM_RETURNCMD; 10 comes back without it; 11 is
    // grayed, so choosing it fails, the menu is hidden and the result is 0; 0 just dismisses.
    for (const Case& c : std::vector<Case>{{20, TPM_RETURNCMD, 20}, {10, 0, 10}, {11, 0, 0}, {0, 0, 0}}) {
        SCOPED_TRACE(c.choose);
        got.clear();
        Guard guard;
        SetPopupMenuHook([&](QMenu& m) {
            if (!c.choose || !ChooseMenuItem(m, c.choose)) m.hide();
        });
        EXPECT_EQ(TrackPopupMenu(menu, c.flags, 10, 10, owner), c.expected);
        ASSERT_FALSE(got.empty());
        // The owner's first message must be WM_INITMENUPOPUP, whose wParam names the menu.
        EXPECT_EQ(got.front().message, WM_INITMENUPOPUP);
        EXPECT_EQ(Menu::FromWParam(got.front().wParam), &menu);
        // Without TPM_RETURNCMD the choice is also posted to the owner.
        PumpUntil([] { return false; }, 10ms);
        bool command_posted = false;
        for (auto& m : got)
            if (m.message == WM_COMMAND && LOWORD(m.wParam) == c.expected) command_posted = true;
        EXPECT_EQ(command_posted, c.expected != 0 && !(c.flags & TPM_RETURNCMD));
    }
    SetPopupMenuHook({});

    // States by command id, also inside submenus.
    EXPECT_EQ(menu.GetItemState(11), MF_GRAYED);
    EXPECT_TRUE(menu.EnableItem(11, true));
    EXPECT_EQ(menu.GetItemState(11), 0u);
    EXPECT_TRUE(menu.CheckItem(20, true));
    EXPECT_EQ(menu.GetItemState(20), MF_CHECKED);
    EXPECT_TRUE(menu.CheckRadioItem(30, 32, 30));
    EXPECT_TRUE(menu.CheckRadioItem(30, 32, 31));
    // Checking 31 clears the check from 30 but leaves its radio type.
    EXPECT_EQ(menu.GetItemState(30), MFT_RADIOCHECK);
    EXPECT_EQ(menu.GetItemState(31), MF_CHECKED | MFT_RADIOCHECK);
    // An unknown id gives all bits set, and the setters return false for it.
    EXPECT_EQ(menu.GetItemState(99), 0xFFFFFFFFu);
    EXPECT_FALSE(menu.CheckItem(99, true));
    // Four top-level items: Ten, Eleven, the separator and More; the submenu's items are not
    // counted.
    EXPECT_EQ(menu.ItemCount(), 4);
    EXPECT_EQ(menu.ItemId(0), 10);
    EXPECT_EQ(menu.ItemId(2), 0);
    EXPECT_EQ(menu.SubMenuAt(3), sub);
    EXPECT_EQ(menu.SubMenuAt(0), nullptr);
    EXPECT_EQ(menu.GetItemStateAt(2), MF_SEPARATOR);
    EXPECT_EQ(menu.GetItemStateAt(3), MF_POPUP);
    EXPECT_TRUE(menu.EnableItemAt(3, false));
    EXPECT_EQ(menu.GetItemStateAt(3), MF_POPUP | MF_GRAYED);
    EXPECT_TRUE(menu.SetItemTextAt(0, L"Ten\tCtrl+T"));
    EXPECT_EQ(menu.GetItemTextAt(0), L"Ten\tCtrl+T");
    // A separator takes no text.
    EXPECT_FALSE(menu.SetItemTextAt(2, L"x"));
    EXPECT_TRUE(menu.SetItemText(20, L"Twenty!"));
    EXPECT_EQ(menu.GetItemText(20), L"Twenty!");
    DestroyWindow(owner);
}

TEST(WindowWidgets, MenuItemsGoInByPosition) {
    Menu menu;
    menu.AppendItem(10, L"Ten");
    menu.AppendItem(20, L"Twenty");
    // Traced: [10, 20] becomes [5, 10, 20], then [5, 10, 15, 20], then [5, 10, 15, 20, 30], then
    // [5, sep, 10, 15, 20, 30], and finally [Numbers, 5, sep, 10, 15, 20, 30], which moves the
    // separator to position 2.
    menu.InsertItem(0, 5, L"Five");
    menu.InsertItem(2, 15, L"Fifteen");
    menu.InsertItem(99, 30, L"Thirty");  // past the end: at the end
    menu.InsertSeparator(1);
    auto popup = std::make_unique<Menu>();
    popup->AppendItem(1, L"One");
    Menu* sub = menu.InsertSubMenu(0, std::move(popup), L"Numbers");
    std::vector<int> ids;
    for (int pos = 0; pos < menu.ItemCount(); ++pos) ids.push_back(menu.ItemId(pos));
    EXPECT_EQ(ids, (std::vector<int>{0, 5, 0, 10, 15, 20, 30}));
    EXPECT_EQ(menu.SubMenuAt(0), sub);
    EXPECT_EQ(menu.GetItemStateAt(2), MF_SEPARATOR);
    EXPECT_EQ(menu.GetItemTextAt(0), L"Numbers");
    EXPECT_EQ(sub->GetItemText(1), L"One");
    // Lookup by id searches submenus too.
    EXPECT_EQ(menu.GetItemText(1), L"One") << "found through the inserted submenu";
}

struct KeyFilter : MessageFilter {
    std::vector<Msg> seen;
    bool ctrl_down = false;
    // Records every message; it remembers whether Ctrl was down at the 'A' key-down, and it
    // returns true only for Delete's key-down, which swallows that key before the edit sees it.
    bool PreTranslateMessage(Msg& msg) override {
        seen.push_back(msg);
        if (msg.message == WM_KEYDOWN && msg.wParam == 'A') ctrl_down = GetKeyState(VK_CONTROL) & 0x8000;
        return msg.message == WM_KEYDOWN && msg.wParam == VK_DELETE;  // an accelerator
    }
};

TEST(WindowWidgets, KeyMessagesPassTheMessageFiltersFirst) {
    TestDialog dialog;
    // Create without a modal loop: the key clicks below are delivered directly, with the filter
    // already installed.
    HWND window = dialog.Create();
    dialog.show();
    dialog.edit->setText(QStringLiteral("abc"));
    dialog.edit->setFocus();
    dialog.edit->setCursorPosition(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 5000));
    KeyFilter filter;
    MessageLoop::Current().AddMessageFilter(&filter);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Delete);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_X);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_A, Qt::ControlModifier);
    MessageLoop::Current().RemoveMessageFilter(&filter);

    // With the cursor at 0, a Delete that got through would have removed the 'a'; only the X went
    // in.
    EXPECT_EQ(dialog.edit->text(), QStringLiteral("xabc"));  // the filter ate Delete
    ASSERT_GE(filter.seen.size(), 2u);
    EXPECT_EQ(filter.seen[0].message, WM_KEYDOWN);
    EXPECT_EQ(filter.seen[0].wParam, static_cast<WPARAM>(VK_DELETE));
    // Key messages are addressed to the focused edit, not to the dialog.
    EXPECT_EQ(filter.seen[0].window, HandleOf(dialog.edit));
    EXPECT_TRUE(IsChild(window, filter.seen[0].window));
    EXPECT_TRUE(filter.ctrl_down);
    bool saw_up = false;
    for (auto& m : filter.seen)
        if (m.message == WM_KEYUP && m.wParam == 'X') saw_up = (m.lParam >> 31) & 1;
    EXPECT_TRUE(saw_up);
    DestroyWindow(window);
}

// A panel's keys, as an accelerator table of the panel takes them: only keys typed inside it.
struct PanelKeys : MessageFilter {
    HWND panel = nullptr;
    std::vector<Msg> seen;
    bool PreTranslateMessage(Msg& msg) override {
        if (msg.message != WM_KEYDOWN) return false;
        seen.push_back(msg);
        // Only keys aimed at the panel itself or at a descendant are taken.
        return msg.window == panel || IsChild(panel, msg.window);
    }
};

// Keys typed into a window over a panel belong to that window, whoever owns it: a dialog of the
// layer owned by the panel, or a Qt dialog without a handle owned by it (as Qt's file dialogs
// are); only a control inside the panel is the panel's.
TEST(WindowWidgets, KeysTypedInAWindowOverAPanelAreThatWindowsOwn) {
    QWidget top;
    auto* panel = new QWidget(&top);
    const HWND topHandle = AttachWidget(&top);
    PanelKeys keys;
    // The panel gets its own handle with id 7, as a child of top's handle.
    keys.panel = AttachWidget(panel, 7);
    top.resize(300, 200);
    top.show();
    MessageLoop::Current().AddMessageFilter(&keys);

    struct Case {
        const char* what;
        std::function<QLineEdit*(QWidget*& window)> make;
        bool panels;
    };
    TestDialog owned;
    QDialog plain;
    const Case cases[] = {
        {"a dialog owned by the panel",
         [&](QWidget*& window) {
             // Created with the panel as its owner: GetParent gives the panel, yet IsChild does
             // not count it.
             owned.Create(keys.panel);
             window = &owned;
             return owned.edit;
         },
         false},
        {"a Qt dialog owned by the panel",
         [&](QWidget*& window) {
             // A Qt dialog parented to the panel; its edit gets no handle of its own.
             plain.setParent(panel, Qt::Dialog);
             window = &plain;
             return new QLineEdit(&plain);
         },
         false},
        {"a field inside the panel",
         [&](QWidget*& window) {
             window = &top;
             auto* field = new QLineEdit(panel);
             // Only this field is a child window of the panel, so only its Delete is eaten.
             AttachWidget(field, 8);
             return field;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* window = nullptr;
        QLineEdit* field = c.make(window);
        window->show();
        field->show();
        window->activateWindow();
        // Both calls are made so that the key click goes to this window.
        QApplication::setActiveWindow(window);
        field->setFocus();
        field->setText(QStringLiteral("abc"));
        field->setCursorPosition(0);
        keys.seen.clear();
        QTest::keyClick(window->windowHandle(), Qt::Key_Delete);
        // PanelKeys records key-downs only, so one Delete gives exactly one entry.
        ASSERT_EQ(keys.seen.size(), 1u);
        const HWND target = keys.seen[0].window;
        EXPECT_EQ(target == keys.panel || IsChild(keys.panel, target), c.panels);
        // An eaten Delete leaves "abc"; one that got through removes the 'a' at the cursor.
        EXPECT_EQ(field->text().toStdString(), c.panels ? "abc" : "bc");
        window->hide();
    }
    EXPECT_FALSE(IsChild(keys.panel, owned.handle())) << "an owned window is no child";
    EXPECT_EQ(GetParent(owned.handle()), keys.panel) << "its parent is its owner";
    EXPECT_TRUE(IsChild(topHandle, keys.panel));
    MessageLoop::Current().RemoveMessageFilter(&keys);
    DestroyWindow(owned.handle());
    DestroyWindow(topHandle);
}

// WM_SIZE tells the size the window has. Qt may deliver a window's resize with an older size
// than the window already has (the size of an earlier configure event, once a later one, a
// maximised window's, has set the widget's size without an event of its own).
TEST(WindowWidgets, WmSizeTellsTheSizeTheWindowHas) {
    QWidget window;
    std::vector<std::pair<int, int>> sizes;
    const HWND h = AttachWidget(&window, 0, [&](HWND, UINT m, WPARAM, LPARAM lp, LRESULT&) {
        if (m == WM_SIZE)
            sizes.emplace_back(LOWORD(static_cast<uint64_t>(lp)), HIWORD(static_cast<uint64_t>(lp)));
        return false;
    });
    window.resize(1280, 1005);
    window.show();
    // Sizes from showing are cleared; only the stale event below counts.
    sizes.clear();
    // A resize event for 852×455 while the widget is 1280×1005: WM_SIZE must report 1280×1005.
    QResizeEvent stale(QSize(852, 455), QSize(852, 455));
    QCoreApplication::sendEvent(&window, &stale);
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{1280, 1005}}));
    DestroyWindow(h);
}

TEST(WindowWidgets, WidgetsAreWindowsWithIdsAndGoWithTheirWidget) {
    auto* top = new QWidget;
    std::vector<UINT> seen;
    HWND h = AttachWidget(
        top, 5,
        [&](HWND, UINT m, WPARAM, LPARAM, LRESULT&) {
            seen.push_back(m);
            return false;
        },
        OnDestroy::DeleteWidget);
    auto* label = new QLabel(top);
    HWND hl = AttachWidget(label, 9);
    // Attaching a widget again returns its existing handle.
    EXPECT_EQ(AttachWidget(top), h);  // one handle per widget
    EXPECT_EQ(WidgetOf(h), top);
    EXPECT_EQ(GetDlgCtrlID(h), 5);
    EXPECT_EQ(GetParent(hl), h);
    EXPECT_EQ(GetDlgItem(h, 9), hl);
    // Non-ASCII text must survive the round trip through the label.
    EXPECT_TRUE(SetWindowText(hl, L"Grüße"));
    EXPECT_EQ(label->text(), QStringLiteral("Grüße"));
    EXPECT_EQ(GetWindowText(hl), L"Grüße");
    ShowWindow(h, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), WM_SHOWWINDOW) != seen.end());
    EnableWindow(hl, false);
    EXPECT_FALSE(IsWindowEnabled(hl));

    // The close box of a plain window destroys it; the widget goes later, safely.
    QPointer<QWidget> guard(top);
    top->close();
    // Closing top destroys its window and its attached child's window at once.
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(IsWindow(hl));
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), WM_DESTROY) != seen.end());
    // Flushes the deferred delete; only after it may the widget be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());

    // A widget deleted by Qt leaves the registry with it.
    auto* other = new QWidget;
    HWND ho = AttachWidget(other);
    // Deleting the widget directly removes its handle as well.
    delete other;
    EXPECT_FALSE(IsWindow(ho));
}

TEST(WindowWidgets, AButtonHandlerMayDestroyItsOwnWindow) {
    auto* top = new QWidget;
    auto* button = new QPushButton(top);
    HWND h = AttachWidget(
        top, 0,
        [&](HWND self, UINT m, WPARAM wp, LPARAM, LRESULT&) {
            if (m == WM_COMMAND && LOWORD(wp) == 77) {
                // The handler destroys its own window from inside the button's WM_COMMAND; the
                // widget goes at the DeferredDelete flush below.
                DestroyWindow(self);
                return true;
            }
            return false;
        },
        OnDestroy::DeleteWidget);
    AttachWidget(button, 77);
    QPointer<QWidget> guard(top);
    button->click();
    EXPECT_FALSE(IsWindow(h));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST(WindowWidgets, ClipboardScaledFontAndDialogUnits) {
    // Includes a character outside the basic plane, which takes two UTF-16 units.
    EXPECT_TRUE(CopyTextToClipboard(L"Grüße ♫ \U0001F3B5"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Grüße ♫ \U0001F3B5"));

    QLabel label;
    QFont base = label.font();
    base.setPixelSize(20);
    base.setWeight(QFont::Normal);
    label.setFont(base);
    std::optional<QFont> holder;
    // 20 px × 1.5 = 30 px, and weight 700 gives Bold.
    ScaledControlFont(holder, 1.5, &label, 700);
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(label.font().pixelSize(), 30);
    EXPECT_EQ(label.font().weight(), QFont::Bold);
    // Each call scales the current size: 30 × 0.01 = 0.3 rounds to 0, so the height stays 30;
    // weight -1 leaves Bold in place.
    ScaledControlFont(holder, 0.01, &label, -1);  // rounds to 0: keeps the height
    EXPECT_EQ(label.font().pixelSize(), 30);
    EXPECT_EQ(label.font().weight(), QFont::Bold);
    // 30 × 0.5 = 15, and 400 gives Normal again.
    ScaledControlFont(holder, 0.5, &label, 400);
    EXPECT_EQ(label.font().pixelSize(), 15);

    // Under a style sheet, a control polished before its font was set keeps the font when its
    // dialog moves into another window (the style sheet's style polishes it anew then).
    qApp->setStyleSheet(QStringLiteral("QWidget { color: #1b1b1b; }"));
    {
        QWidget window;
        auto* panel = new QWidget;
        auto* caption = new QLabel(QStringLiteral("Settings"), panel);
        caption->ensurePolished();
        std::optional<QFont> captionFont;
        ScaledControlFont(captionFont, 1.5, caption, 700);
        const QFont scaled = caption->font();
        // Moving the panel into the window makes the style sheet's style polish the caption again;
        // the scaled font must survive that.
        panel->setParent(&window);
        window.show();
        EXPECT_EQ(caption->font(), scaled);
        EXPECT_TRUE(caption->font().bold());
    }
    // The style sheet is cleared so that other tests see the default style.
    qApp->setStyleSheet(QString());

    const DialogBaseUnits units{6, 13};
    // Dialog units are x × 6 / 4 and y × 13 / 8 pixels, so 4 × 8 units map to 6 × 13.
    EXPECT_EQ(MapDialogRect(QRect(0, 0, 4, 8), units), QRect(0, 0, 6, 13));
    EXPECT_EQ(DialogUnitsToPixelsX(1, units), 2);  // 1.5 rounds up
    EXPECT_EQ(DialogUnitsToPixelsY(3, units), 5);  // 4.875
    // 7 × 1.5 = 10.5 rounds to 11, 14 × 13 / 8 = 22.75 rounds to 23, and 50 × 1.5 = 75.
    EXPECT_EQ(MapDialogRect(QRect(7, 14, 50, 14), units), QRect(11, 23, 75, 23));
    const DialogBaseUnits def = DefaultBaseUnits();
    EXPECT_GT(def.x, 0);
    // The default vertical unit equals the application font's line height.
    EXPECT_EQ(def.y, QFontMetrics(QApplication::font()).height());
}

}  // namespace
