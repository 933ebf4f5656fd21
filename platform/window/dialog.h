// A dialog window: a QDialog with a handle whose first handler is its own
// ProcessWindowMessage. Run modally it gets WM_INITDIALOG, then its nested loop runs
// until EndDialog, and the window is destroyed (WM_DESTROY) before DoModal returns the
// result; the object itself stays with its owner and may be run again. Enter on a default
// button, Escape and the close box arrive as WM_COMMAND, as the design's dialogs expect. A
// dialog made a child of another window (a panel) leaves Escape to the window it stands in, as
// the system's dialog manager gives IDCANCEL to the top-level dialog.
#pragma once

#include <QDialog>

#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"

namespace win {

class Dialog : public QDialog {
public:
    // `template_id` is the number of the dialog; it answers nothing by itself.
    explicit Dialog(int template_id = 0);
    ~Dialog() override;

    int template_id() const { return template_id_; }
    HWND handle() const { return handle_; }

    // Modal run over the owner (may be null or a window without widget). Returns the
    // value given to EndDialog; IDCANCEL when a quit message ended the loop first.
    int DoModal(HWND owner = nullptr);
    // Modeless: makes the window and sends WM_INITDIALOG; showing is the caller's.
    HWND Create(HWND owner = nullptr);
    // Ends the modal loop with the result (a modeless dialog is hidden).
    void EndDialog(int result);
    bool ended() const { return ended_; }

    // The dialog's own message map: the oldest link of its chain.
    virtual bool ProcessWindowMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

protected:
    void accept() override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    HWND MakeWindow(HWND owner);

    int template_id_;
    HWND handle_ = nullptr;
    bool ended_ = false;
    int result_ = 0;
    ModalLoop* modal_ = nullptr;
};

// EndDialog on the dialog behind a handle; false when it is none.
bool EndDialog(HWND dialog, int result);

}  // namespace win
