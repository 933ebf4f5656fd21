// The toolbar band at the top of the main window and the toolbars placed in dialogs.
//
// CToolbarDlg (dialog 209) is a child window over the main dialog's placeholder 1002 holding a
// rebar (control 0xE800) with two bands on one row: the main toolbar (toolbar 101 without its
// "Convert checked tracks" button) and, right-aligned, a command bar showing the host window's
// menu (the application menu). Every command of the band (a button, a menu item) is posted to
// the main dialog as WM_COMMAND(id, 0). Popups of the command bar send WM_INITMENUPOPUP to the
// command bar's window as they open, so that the menu and toolbar state service updates them.
//
// KoCreateToolbar makes a toolbar from a toolbar resource; CToolbarInDlg places one over a
// placeholder control of a dialog and, with auto-position, keeps it on the placeholder's
// top-left corner when the dialog's resize rules move the placeholder.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QToolBar>
#include <memory>
#include <vector>

#include "core/program_mgr.h"
#include "platform/window/dialog.h"
#include "platform/window/menu.h"

class QMenuBar;

// The images of a bitmap strip cut into `count` images of equal width; empty when there is no
// such bitmap or the count is not positive.
std::vector<QPixmap> KoLoadBitmapImageList(int bitmapId, int count);
// The same with the player's glyphs in `ink` (KoLoadBitmap).
std::vector<QPixmap> KoLoadBitmapImageList(int bitmapId, int count, const QColor& ink);

// A toolbar from the toolbar resource: one tool button per command (its action carries the
// command id in win::kCommandIdProperty and the command's text as tooltip) and a separator for
// each 0 among the commands; images, one per button in order, from the
// resource's bitmap (its glyphs in an ink that stands out from the parent's button colour) and
// the given hot, pressed and disabled strips (0: none; without a disabled strip, the normal images
// greyed and faded, KoDisabledImage). A click posts
// WM_COMMAND(id, 0) to `target`. Null for an id that names no toolbar.
QToolBar* KoCreateToolbar(int toolbarId, QWidget* parent, win::HWND target, int hotId = 0, int pressedId = 0,
                          int disabledId = 0);

// A toolbar over a placeholder control of a dialog.
class CToolbarInDlg {
public:
    CToolbarInDlg();
    ~CToolbarInDlg();
    CToolbarInDlg(const CToolbarInDlg&) = delete;
    CToolbarInDlg& operator=(const CToolbarInDlg&) = delete;

    // Hides the placeholder and puts the toolbar at its top-left corner in its full size, just
    // above it; commands go to the dialog. With `autoPosition`, the toolbar follows the
    // placeholder when it moves. Null when the toolbar or the placeholder does not exist.
    QToolBar* CreateToolbar(int toolbarId, int placeholderId, win::HWND dialog, bool autoPosition = true);
    QToolBar* toolbar() const { return toolbar_; }

private:
    QPointer<QToolBar> toolbar_;
    std::unique_ptr<win::ScopedHandler> placeholderHook_;
};

class CToolbarDlg : public win::Dialog {
public:
    explicit CToolbarDlg(IKoQueryInterface& mgr);
    ~CToolbarDlg() override;

    // Creates the band as a child window of the main dialog.
    win::HWND CreateBand(win::HWND mainDialog);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

    QToolBar* toolbar() const { return toolbar_; }
    QMenuBar* commandBar() const { return commandBar_; }
    QWidget* rebar() const { return rebar_; }

private:
    void OnInitDialog();
    void ConnectPopups(win::Menu& menu);

    IKoQueryInterface& mgr_;
    QWidget* rebar_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QMenuBar* commandBar_ = nullptr;
};
