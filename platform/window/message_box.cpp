/*
 * Shows a message box from a MB_ type. MessageBoxLayoutOf turns the type bits into a list of
 * button ids, a default button, an Escape button and an icon. MessageBox builds a QMessageBox with
 * each button tagged with its id, blocks Escape and the close box when there is no Escape answer,
 * and runs a ModalLoop until the box finishes. It returns the clicked button's id, or the Escape
 * id. A test hook can act on the box once it is shown.
 */
#include "platform/window/message_box.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QVariant>
#include <algorithm>

#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"

namespace win {
namespace {

// MessageBoxButtonId reads it back; a button added in any other way reads as 0.
constexpr const char* kIdProperty = "quillet_button_id";

std::function<void(QMessageBox&)>& Hook() {
    static std::function<void(QMessageBox&)> hook;
    return hook;
}

// The seven standard answers use Qt's standard buttons; Try Again and Continue become text buttons
// in the accept role. An unknown id adds nothing and returns null.
QAbstractButton* AddButton(QMessageBox& box, int id) {
    QAbstractButton* button = nullptr;
    switch (id) {
        case IDOK:
            button = box.addButton(QMessageBox::Ok);
            break;
        case IDCANCEL:
            button = box.addButton(QMessageBox::Cancel);
            break;
        case IDABORT:
            button = box.addButton(QMessageBox::Abort);
            break;
        case IDRETRY:
            button = box.addButton(QMessageBox::Retry);
            break;
        case IDIGNORE:
            button = box.addButton(QMessageBox::Ignore);
            break;
        case IDYES:
            button = box.addButton(QMessageBox::Yes);
            break;
        case IDNO:
            button = box.addButton(QMessageBox::No);
            break;
        case IDTRYAGAIN:
            button = box.addButton(QObject::tr("&Try Again"), QMessageBox::AcceptRole);
            break;
        case IDCONTINUE:
            button = box.addButton(QObject::tr("&Continue"), QMessageBox::AcceptRole);
            break;
        default:
            return nullptr;
    }
    button->setProperty(kIdProperty, id);
    return button;
}

// Keeps Escape and the close box away from a box that has no Cancel button.
class NoEscape : public QObject {
public:
    using QObject::QObject;
    // Close events are ignored and consumed so the box stays open, and Escape presses are
    // swallowed before QMessageBox sees them.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
        return false;
    }
};

}  // namespace

MessageBoxLayout MessageBoxLayoutOf(UINT type) {
    MessageBoxLayout layout;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            layout.buttons = {IDOK, IDCANCEL};
            break;
        case MB_ABORTRETRYIGNORE:
            layout.buttons = {IDABORT, IDRETRY, IDIGNORE};
            break;
        case MB_YESNOCANCEL:
            layout.buttons = {IDYES, IDNO, IDCANCEL};
            break;
        case MB_YESNO:
            layout.buttons = {IDYES, IDNO};
            break;
        case MB_RETRYCANCEL:
            layout.buttons = {IDRETRY, IDCANCEL};
            break;
        case MB_CANCELTRYCONTINUE:
            layout.buttons = {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
            break;
        default:
            layout.buttons = {IDOK};
            break;  // MB_OK, and the unknown types
    }
    // The default-button bits give a zero-based index. Example: MB_YESNO | MB_DEFBUTTON2 (0x100)
    // gives index 1, which is IDNO. An index past the list, such as DEFBUTTON3 with Yes/No, falls
    // back to the first button.
    const std::size_t def = (type & MB_DEFMASK) >> 8;
    layout.default_button = layout.buttons[def < layout.buttons.size() ? def : 0];
    // A question of Yes and No is declined by Escape and the close box, as Linux desktops do
    // (and Qt itself with such a box); Abort/Retry/Ignore has no answer that means "leave it".
    const auto has = [&layout](int id) {
        return std::find(layout.buttons.begin(), layout.buttons.end(), id) != layout.buttons.end();
    };
    // Example: MB_OK makes IDOK the Escape answer; MB_YESNO gets IDNO; MB_ABORTRETRYIGNORE gets no
    // Escape button.
    if (layout.buttons.size() == 1)
        layout.escape_button = layout.buttons.front();
    else if (has(IDCANCEL))
        layout.escape_button = IDCANCEL;
    else if (has(IDNO))
        layout.escape_button = IDNO;
    // Other icon bits keep the layout's default icon.
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            layout.icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            layout.icon = QMessageBox::Question;
            break;
        case MB_ICONEXCLAMATION:
            layout.icon = QMessageBox::Warning;
            break;
        case MB_ICONASTERISK:
            layout.icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    return layout;
}

int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    const MessageBoxLayout layout = MessageBoxLayoutOf(type);
    QMessageBox box(WidgetOf(owner));
    box.setText(QString::fromStdWString(text));
    box.setWindowTitle(QString::fromStdWString(caption));
    box.setIcon(layout.icon);
    for (int id : layout.buttons) {
        QAbstractButton* button = AddButton(box, id);
        if (id == layout.default_button)
            if (auto* push = qobject_cast<QPushButton*>(button)) box.setDefaultButton(push);
        if (id == layout.escape_button) box.setEscapeButton(button);
    }
    NoEscape no_escape;
    // With an escape_button of 0, the filter keeps the user from closing the box without choosing
    // a button.
    if (!layout.escape_button) box.installEventFilter(&no_escape);

    ModalLoop loop;
    // QMessageBox finishes on any button click, including one made through Escape, and that ends
    // the loop.
    QObject::connect(&box, &QDialog::finished, &box, [&loop] { loop.Exit(); });
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    if (Hook()) {
        QPointer<QMessageBox> guard(&box);
        // Posted so that the hook runs inside the loop once the box is visible; the guard skips it
        // if the box has gone or hidden.
        PostCall([guard] {
            if (guard && guard->isVisible() && Hook()) Hook()(*guard);
        });
    }
    const ModalLoop::End end = loop.Run();
    box.hide();
    // A loop ended by something other than the box finishing returns the Escape id, which is 0 for
    // Abort/Retry/Ignore.
    if (end != ModalLoop::End::Exited) return layout.escape_button;
    const int id = MessageBoxButtonId(box.clickedButton());
    // A clicked button without an id yields the Escape answer instead.
    return id ? id : layout.escape_button;
}

void SetMessageBoxHook(std::function<void(QMessageBox&)> hook) {
    Hook() = std::move(hook);
}

int MessageBoxButtonId(const QAbstractButton* button) {
    return button ? button->property(kIdProperty).toInt() : 0;
}

}  // namespace win
