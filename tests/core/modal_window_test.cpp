// The dialog logic framework on real (offscreen) dialogs: how a modal window attaches
// its logic at WM_INITDIALOG, forwards messages while attached, ends with the logic's
// result, refuses with -1, and detaches at WM_DESTROY.
#include "core/dialogs/modal_window.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/window.h"

namespace {

constexpr win::UINT kEndWith = win::WM_APP + 5;   // wParam: the result
constexpr win::UINT kOwnEntry = win::WM_APP + 9;  // handled by the concrete dialog itself

struct WindowChange {
    win::HWND previous;
    win::HWND current;  // the logic's window during the call
};

class RecordingLogic : public KoBaseLogic {
public:
    bool accept = true;
    int endWithAtInit = 0;  // non-zero: posts kEndWith with it at WM_INITDIALOG
    std::vector<WindowChange> changes;
    std::vector<win::UINT> messages;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM,
                              win::LRESULT& result, uint32_t mapId) override {
        EXPECT_EQ(mapId, 0u);
        EXPECT_EQ(window, GetWindow());
        messages.push_back(msg);
        if (msg == win::WM_INITDIALOG && endWithAtInit) {
            win::Post(window, kEndWith, static_cast<win::WPARAM>(endWithAtInit));
            return false;  // the dialog's own answer stands
        }
        if (msg == kEndWith) {
            EXPECT_TRUE(EndDialog(static_cast<int>(wParam)));
            result = 0;
            return true;
        }
        if (msg == win::WM_COMMAND && win::LOWORD(wParam) == win::IDCANCEL) {
            EndDialog(win::IDCANCEL);
            return true;
        }
        return false;
    }

    bool OnWindowChanged(win::HWND previous) override {
        changes.push_back({previous, GetWindow()});
        return GetWindow() ? accept : true;
    }

    bool Received(win::UINT msg) const {
        return std::find(messages.begin(), messages.end(), msg) != messages.end();
    }
};

// A concrete dialog with one entry of its own in front of the modal window's map.
class TestDialog : public KoModalWindow<> {
public:
    using KoModalWindow::KoModalWindow;
    int ownEntries = 0;
    win::HWND seenAtInit = nullptr;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override {
        if (msg == kOwnEntry) {
            ++ownEntries;
            EndDialog(7);
            return true;
        }
        if (msg == win::WM_INITDIALOG) seenAtInit = window;
        return KoModalWindow::ProcessWindowMessage(window, msg, wParam, lParam, result);
    }
};

TEST(ModalWindowTest, AttachedLogicRunsTheDialogAndIsDetachedAtDestroy) {
    RecordingLogic logic;
    logic.endWithAtInit = 42;
    TestDialog dialog(&logic, 11151);
    EXPECT_EQ(dialog.DoModal(), 42);  // exactly the result given through the callback

    const win::HWND window = dialog.seenAtInit;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(logic.GetEndDialogCallback(), static_cast<KoLogicModalDialogCb*>(&dialog));
    ASSERT_EQ(logic.changes.size(), 2u);
    EXPECT_EQ(logic.changes[0].previous, nullptr);  // attach: the window is already set
    EXPECT_EQ(logic.changes[0].current, window);
    EXPECT_EQ(logic.changes[1].previous, window);  // detach: the window is already cleared
    EXPECT_EQ(logic.changes[1].current, nullptr);
    EXPECT_EQ(logic.GetWindow(), nullptr);
    EXPECT_FALSE(dialog.IsAttached());

    // WM_INITDIALOG reached the logic after it accepted the window; WM_DESTROY never did.
    ASSERT_FALSE(logic.messages.empty());
    EXPECT_EQ(logic.messages.front(), win::WM_INITDIALOG);
    EXPECT_TRUE(logic.Received(kEndWith));
    EXPECT_FALSE(logic.Received(win::WM_DESTROY));
    EXPECT_FALSE(logic.Received(win::WM_NCDESTROY));
}

TEST(ModalWindowTest, RefusedAttachEndsWithMinusOneAndForwardsNothing) {
    RecordingLogic logic;
    logic.accept = false;
    TestDialog dialog(&logic);
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_TRUE(logic.messages.empty());
    // Twice, both with a null previous window; during the refused attach the logic's
    // window was the dialog.
    ASSERT_EQ(logic.changes.size(), 2u);
    EXPECT_EQ(logic.changes[0].previous, nullptr);
    EXPECT_EQ(logic.changes[0].current, dialog.seenAtInit);
    EXPECT_NE(logic.changes[0].current, nullptr);
    EXPECT_EQ(logic.changes[1].previous, nullptr);
    EXPECT_EQ(logic.changes[1].current, nullptr);
    EXPECT_EQ(logic.GetWindow(), nullptr);
}

TEST(ModalWindowTest, WithoutALogicTheDialogEndsWithMinusOne) {
    TestDialog dialog(nullptr);
    EXPECT_EQ(dialog.DoModal(), -1);
}

TEST(ModalWindowTest, LeftMessagesGetTheDialogsDefaultHandling) {
    // The close box is not handled by the logic's map directly: it becomes IDCANCEL.
    RecordingLogic logic;
    TestDialog dialog(&logic);
    win::PostCall([&] { win::Post(dialog.handle(), win::WM_CLOSE); });
    EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
    EXPECT_TRUE(logic.Received(win::WM_CLOSE));
    EXPECT_TRUE(logic.Received(win::WM_COMMAND));
}

TEST(ModalWindowTest, ConcreteDialogEntriesComeFirst) {
    RecordingLogic logic;
    TestDialog dialog(&logic);
    win::PostCall([&] { win::Post(dialog.handle(), kOwnEntry); });
    EXPECT_EQ(dialog.DoModal(), 7);
    EXPECT_EQ(dialog.ownEntries, 1);
    EXPECT_FALSE(logic.Received(kOwnEntry));
}

TEST(ModalWindowTest, OtherMapNumbersAreNotHandled) {
    RecordingLogic logic;
    TestDialog dialog(&logic);
    win::LRESULT result = 0;
    EXPECT_FALSE(dialog.RouteToLogic(nullptr, win::WM_INITDIALOG, 0, 0, result, 1));
    EXPECT_TRUE(logic.changes.empty());
}

TEST(ModalWindowTest, LogicCanBeAttachedAgainAfterItsWindowWent) {
    RecordingLogic logic;
    logic.endWithAtInit = 3;
    {
        TestDialog first(&logic);
        EXPECT_EQ(first.DoModal(), 3);
    }
    logic.endWithAtInit = 4;
    TestDialog second(&logic);
    EXPECT_EQ(second.DoModal(), 4);
    EXPECT_EQ(logic.changes.size(), 4u);
    EXPECT_EQ(logic.GetEndDialogCallback(), static_cast<KoLogicModalDialogCb*>(&second));
}

}  // namespace
