/*
 * Gives a QDialog a handle whose handler is ProcessWindowMessage, then drives it in one of two
 * ways. DoModal makes the window, sends WM_INITDIALOG, runs a ModalLoop until EndDialog exits it,
 * and destroys the window. Create makes the window and sends WM_INITDIALOG, leaving the rest to
 * the caller. accept and reject turn Qt's Enter and Escape into IDOK and IDCANCEL commands, so
 * every close path passes through the dialog's command handling.
 */
#include "platform/window/dialog.h"

#include <QKeyEvent>

namespace win {

Dialog::Dialog(int template_id) : template_id_(template_id) {}

Dialog::~Dialog() {
    if (IsWindow(handle_)) DestroyWindow(handle_);
}

HWND Dialog::MakeWindow(HWND owner) {
    // A second run first destroys the previous handle, so each run starts with a fresh window.
    if (IsWindow(handle_)) DestroyWindow(handle_);
    if (QWidget* owner_widget = WidgetOf(owner)) {
        setParent(owner_widget, windowFlags() | Qt::Dialog);
    }
    // Clears the previous run's end so that it does not cut this run short.
    ended_ = false;
    result_ = 0;
    handle_ = AttachWidget(this, 0, [this](HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
        return ProcessWindowMessage(w, m, wp, lp, r);
    });
    return handle_;
}

bool Dialog::ProcessWindowMessage(HWND window, UINT msg, WPARAM, LPARAM, LRESULT& result) {
    if (msg == WM_CLOSE) {
        // As the system's dialog manager does: the close box becomes the Cancel command.
        SendCommand(window, IDCANCEL, BN_CLICKED);
        result = 0;
        return true;
    }
    if (msg == WM_INITDIALOG) {
        result = 1;
        return true;
    }
    return false;
}

int Dialog::DoModal(HWND owner) {
    HWND window = MakeWindow(owner);
    Send(window, WM_INITDIALOG, 0, 0);
    // The WM_INITDIALOG handler may already have called EndDialog or destroyed the window; then no
    // loop runs.
    if (!ended_ && IsWindow(window)) {
        setWindowModality(Qt::ApplicationModal);
        show();
        ModalLoop loop;
        modal_ = &loop;
        // A loop that ends some other way, without EndDialog, returns IDCANCEL.
        if (loop.Run() != ModalLoop::End::Exited && !ended_) result_ = IDCANCEL;
        modal_ = nullptr;
    }
    hide();
    if (IsWindow(window)) DestroyWindow(window);
    return result_;
}

HWND Dialog::Create(HWND owner) {
    HWND window = MakeWindow(owner);
    setWindowModality(Qt::NonModal);
    Send(window, WM_INITDIALOG, 0, 0);
    return IsWindow(window) ? window : nullptr;
}

void Dialog::EndDialog(int result) {
    // Only the first EndDialog of a run counts; later calls keep the first result.
    if (ended_) return;
    ended_ = true;
    result_ = result;
    if (modal_)
        modal_->Exit();
    else
        hide();
}

void Dialog::accept() {
    SendCommand(handle_, IDOK, BN_CLICKED);
}
void Dialog::reject() {
    SendCommand(handle_, IDCANCEL, BN_CLICKED);
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    // A panel inside another window: the key goes on to that window's dialog.
    if (!isWindow() && event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool EndDialog(HWND dialog, int result) {
    // Gives false for a handle whose widget is not a Dialog.
    auto* d = dynamic_cast<Dialog*>(WidgetOf(dialog));
    if (!d) return false;
    d->EndDialog(result);
    return true;
}

}  // namespace win
