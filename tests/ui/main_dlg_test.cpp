// Parts of the main window that need no running program: the time text's format, the skin
// layer's background fill, and a toolbar placed over a placeholder of a dialog that follows
// the placeholder when the dialog's resize rules move it.
#include <QToolBar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ui_mgr.h"
#include "core/utilities.h"
#include "platform/window/widget_window.h"
#include "ui/dialog_template.h"
#include "ui/main_dlg.h"
#include "ui/toolbar_dlg.h"

namespace {

TEST(MainTimeText, PositionThenDurationRoundedToSeconds) {
    struct Case {
        float position;
        float duration;
        const char* text;
    };
    const std::vector<Case> cases = {
        {65.f, -1.f, "01:05"},
        {65.f, 200.f, "01:05 / 03:20"},
        {64.5f, 199.49f, "01:05 / 03:19"},
        {0.f, 0.f, "00:00 / 00:00"},
        {3600.f, -1.f, "01:00:00"},
        {59.6f, 3599.5f, "01:00 / 01:00:00"},
        {-3.f, -1.f, "00:00"},
        {7325.f, 7325.f, "02:02:05 / 02:02:05"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WideToUtf8(KoFormatPlaybackTime(c.position, c.duration)), c.text)
            << c.position << " " << c.duration;
}

TEST(MainDialog, FillsTheSkinLayersBufferWithTheButtonFace) {
    KoEmptyLogic logic;
    auto* dialog = new CMainDlg(&logic);
    const win::HWND window = dialog->Create(nullptr);
    ASSERT_NE(window, nullptr);
    // The dialog answers the id query with its own template id.
    EXPECT_EQ(win::Send(window, kKoMsgDialogIdQuery), kIddMain);

    const KoColorRef face = KoGetSysColor(kColorBtnFace);
    // Takes the face colour's bits 16 to 23, 8 to 15 and 0 to 7 in that byte order, then an opaque
    // 0xFF, and compares them in memory order with memcmp.
    const uint8_t expected[4] = {static_cast<uint8_t>(face >> 16), static_cast<uint8_t>(face >> 8),
                                 static_cast<uint8_t>(face), 0xFF};
    // Each pixel starts with a different value, so any pixel that gets written shows up.
    uint32_t pixels[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    // 11 bytes: two whole pixels; the rest stays as it was.
    KoSkinBitmap bitmap{11, pixels};
    KoSkinFillRequest request{&bitmap};
    // The fill notice is answered with 1 even when nothing is written, as the check after the size
    // change shows.
    EXPECT_EQ(
        win::Send(window, kKoMsgSkinNotify, kKoSkinFillBackground, reinterpret_cast<win::LPARAM>(&request)),
        1);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(std::memcmp(&pixels[i], expected, 4), 0) << i;
    EXPECT_EQ(pixels[2], 0x33333333u);
    EXPECT_EQ(pixels[3], 0x44444444u);
    // Too small for one pixel, or another notice: nothing is touched.
    bitmap.size = 3;
    pixels[0] = 0;
    EXPECT_EQ(
        win::Send(window, kKoMsgSkinNotify, kKoSkinFillBackground, reinterpret_cast<win::LPARAM>(&request)),
        1);
    EXPECT_EQ(pixels[0], 0u);
    // Any other notice code, here 4, is answered with 0.
    EXPECT_EQ(win::Send(window, kKoMsgSkinNotify, 4, reinterpret_cast<win::LPARAM>(&request)), 0);
    EXPECT_EQ(pixels[0], 0u);
    win::DestroyWindow(window);
}

// A dialog with one placeholder that moves with the bottom-right corner.
class PlaceholderDialog : public win::Dialog {
public:
    PlaceholderDialog() : win::Dialog(9001) {}
    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override {
        // On WM_INITDIALOG the controls are built from kTemplate before the resize rules read
        // them. The base dialog sees each message first, and the rules only get what it leaves.
        if (msg == win::WM_INITDIALOG) {
            KoBuildDialog(*this, kTemplate);
            rules.Init(window, kTemplate.resize, false, false);
        }
        if (win::Dialog::ProcessWindowMessage(window, msg, wParam, lParam, result)) return true;
        return rules.ProcessWindowMessage(window, msg, wParam, lParam, result);
    }
    // One placeholder with id 77 and one rule that moves it in x and y, so it keeps its distance
    // to the bottom-right corner.
    inline static const KoDialogTemplate kTemplate{9001,
                                                   200,
                                                   100,
                                                   {},
                                                   {{KoControlKind::Placeholder, 77, 20, 30, 100, 20, {}}},
                                                   {{77, kAnchorMoveX | kAnchorMoveY}}};
    KoDialogResize rules;
};

TEST(ToolbarInDialog, SitsOnItsPlaceholderAndFollowsItsMoves) {
    PlaceholderDialog dialog;
    const win::HWND window = dialog.Create(nullptr);
    ASSERT_NE(window, nullptr);
    QWidget* placeholder = win::WidgetOf(win::GetDlgItem(window, 77));
    ASSERT_NE(placeholder, nullptr);

    CToolbarInDlg bar;
    // 78 names no control in the dialog, so no toolbar is made.
    EXPECT_EQ(bar.CreateToolbar(kIdrMainToolbar, 78, window), nullptr) << "no such placeholder";
    QToolBar* toolbar = bar.CreateToolbar(kIdrMainToolbar, 77, window);
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->actions().size(), 6);
    // The toolbar takes the placeholder's position but keeps its own size hint.
    EXPECT_EQ(toolbar->pos(), placeholder->pos());
    EXPECT_EQ(toolbar->size(), toolbar->sizeHint());

    dialog.show();
    const QSize size = dialog.size();
    dialog.resize(size + QSize(40, 25));
    // The rules move the placeholder while messages are pumped. The test therefore waits for both
    // the new size and a moved placeholder before checking that the toolbar follows.
    ASSERT_TRUE(win::PumpUntil([&] { return placeholder->pos() != QPoint(0, 0) && dialog.size() != size; },
                               std::chrono::seconds(5)));
    EXPECT_TRUE(
        win::PumpUntil([&] { return toolbar->pos() == placeholder->pos(); }, std::chrono::seconds(5)));

    // A click is the dialog's command.
    bool got = false;
    // Returning false lets the dialog still handle every message the spy sees.
    win::ScopedHandler spy(
        window, [&](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM, win::LRESULT&) {
            if (msg == win::WM_COMMAND && win::LOWORD(wParam) == kCmdRemoveAll && win::HIWORD(wParam) == 0)
                got = true;
            return false;
        });
    // The fourth action sends kCmdRemoveAll with a high word of 0.
    toolbar->actions()[3]->trigger();
    EXPECT_TRUE(win::PumpUntil([&] { return got; }, std::chrono::seconds(5)));
    win::DestroyWindow(window);
}

}  // namespace
