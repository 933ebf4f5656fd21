/*
 * Gives QWidgets handles in the window registry and turns their Qt events into window messages.
 * AttachWidget registers the widget, stores the handle in a dynamic property so that HandleOf can
 * find it, and installs an EventTranslator as an event filter that Sends WM_CLOSE, WM_SHOWWINDOW,
 * WM_MOVE and WM_SIZE. The registry hooks hold QPointer guards, so destroying the handle after Qt
 * has deleted the widget leaves the widget alone; deleting the widget in turn destroys the handle.
 * The functions at the end act on the widget that WidgetOf finds behind a handle.
 */
#include "platform/window/widget_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPointer>
#include <QVariant>
#include <deque>

#include "platform/window/keys_internal.h"

namespace win {
namespace {

// The handle is stored under this dynamic property as an unsigned 64-bit number; HandleOf reads it
// back and the destroyed hook clears it.
constexpr const char* kHandleProperty = "quillet_window_handle";

// Turns a widget's Qt events into window messages.
class EventTranslator : public QObject {
public:
    // Parented to the widget, so Qt deletes it together with the widget; the destroyed hook also
    // deletes it earlier with deleteLater.
    explicit EventTranslator(QWidget* widget) : QObject(widget) {}
    void set_window(HWND window) { window_ = window; }

    // Acts only on the widget it was made for, and only while a handle is set (set_window(nullptr)
    // switches it off). Returning false lets Qt go on handling the event; only Close is consumed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent() || !window_) return false;
        auto* widget = static_cast<QWidget*>(watched);
        switch (event->type()) {
            case QEvent::Close:
                // The window's handlers decide: the default destroys a plain window and
                // turns into IDCANCEL for a dialog.
                event->ignore();
                Send(window_, WM_CLOSE);
                return true;
            case QEvent::Show:
            case QEvent::Hide:
                // Spontaneous show and hide events come from the window system and are not
                // reported; only the program's own show() and hide() send WM_SHOWWINDOW, with 1 or
                // 0.
                if (!event->spontaneous())
                    Send(window_, WM_SHOWWINDOW, event->type() == QEvent::Show ? 1 : 0);
                return false;
            case QEvent::Move: {
                // For a top-level window, geometry() gives the position of the inside without the
                // frame; for a child, pos() is relative to its parent.
                const QPoint p = widget->isWindow() ? widget->geometry().topLeft() : widget->pos();
                Send(window_, WM_MOVE, 0,
                     MAKELPARAM(static_cast<std::uint32_t>(p.x()), static_cast<std::uint32_t>(p.y())));
                return false;
            }
            case QEvent::Resize: {
                // The size the widget has now, not the event's: Qt may deliver a resize with the
                // size of an older configure event after a later one (the window manager's,
                // maximising the window) has set the widget's size, and then sends none for it.
                const QSize s = widget->size();
                Send(window_, WM_SIZE, 0,
                     MAKELPARAM(static_cast<std::uint32_t>(s.width()),
                                static_cast<std::uint32_t>(s.height())));
                return false;
            }
            default:
                return false;
        }
    }

private:
    HWND window_ = nullptr;
};

// Climbs from the widget through its parents and returns the first live handle; nullptr registers
// the widget without a parent.
HWND NearestHandle(const QWidget* widget) {
    for (; widget; widget = widget->parentWidget())
        if (HWND h = HandleOf(widget)) return h;
    return nullptr;
}

// Controls with a handle below the widget, nearest first, not looking inside other windows.
HWND FindChildById(QWidget* root, int id) {
    // Breadth-first, so a direct child with the id wins over a grandchild with the same id.
    // Widgets without a handle are passed through, and a handled widget that is a window of its
    // own is checked but its children are not searched.
    std::deque<QWidget*> queue;
    for (QObject* child : root->children())
        if (child->isWidgetType()) queue.push_back(static_cast<QWidget*>(child));
    while (!queue.empty()) {
        QWidget* w = queue.front();
        queue.pop_front();
        if (HWND h = HandleOf(w)) {
            if (GetDlgCtrlID(h) == id) return h;
            if (w->isWindow()) continue;
        }
        for (QObject* child : w->children())
            if (child->isWidgetType()) queue.push_back(static_cast<QWidget*>(child));
    }
    return nullptr;
}

}  // namespace

// A null widget, a missing property, or a handle that is no longer registered all give nullptr.
HWND HandleOf(const QWidget* widget) {
    if (!widget) return nullptr;
    const QVariant v = widget->property(kHandleProperty);
    if (!v.isValid()) return nullptr;
    HWND h = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v.toULongLong()));
    return IsWindow(h) ? h : nullptr;
}

QWidget* WidgetOf(HWND window) {
    return qobject_cast<QWidget*>(WindowObject(window));
}

HWND AttachWidget(QWidget* widget, int id, MessageHandler handler, OnDestroy on_destroy) {
    if (!widget) return nullptr;
    // A second attach keeps the one handle: a nonzero id replaces the old id and a handler goes in
    // front of the chain, but the hooks and the on_destroy choice of the first attach stay.
    if (HWND existing = HandleOf(widget)) {
        if (id) SetDlgCtrlID(existing, id);
        if (handler) PushHandler(existing, std::move(handler));
        return existing;
    }
    detail::InstallKeyTranslation();
    // These guards turn null once Qt deletes the widget or the translator, so hooks that run later
    // skip them.
    QPointer<QWidget> guard(widget);
    QPointer<EventTranslator> translator(new EventTranslator(widget));
    WindowHooks hooks;
    hooks.child_finder = [guard](int child_id) -> HWND {
        return guard ? FindChildById(guard, child_id) : nullptr;
    };
    hooks.top_level = [guard] { return guard && guard->isWindow(); };
    // Runs after WM_NCDESTROY. Clearing the property lets a later AttachWidget give the widget a
    // new handle. With KeepWidget only a top-level widget is hidden; a child widget stays as it
    // was.
    hooks.destroyed = [guard, translator, on_destroy](HWND) {
        if (translator) {
            translator->set_window(nullptr);
            translator->deleteLater();
        }
        if (!guard) return;
        guard->setProperty(kHandleProperty, QVariant());
        if (on_destroy == OnDestroy::DeleteWidget) {
            guard->hide();
            guard->deleteLater();
        } else if (guard->isWindow()) {
            guard->hide();
        }
    };
    HWND h = RegisterWindow(widget, id, NearestHandle(widget->parentWidget()), std::move(hooks));
    if (handler) PushHandler(h, std::move(handler));
    // The property is set and the filter installed only after registration, so no event is
    // translated before the handle exists.
    widget->setProperty(kHandleProperty,
                        QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(h))));
    translator->set_window(h);
    widget->installEventFilter(translator);
    // A widget that Qt deletes (with its parent, say) leaves the registry with it.
    QObject::connect(widget, &QObject::destroyed, [h] { DestroyWindow(h); });
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // The button is the context object, so the connection ends with it. The id is read at
        // click time, so a later SetDlgCtrlID counts; without a parent nothing is sent.
        QObject::connect(button, &QAbstractButton::clicked, button, [h] {
            if (HWND parent = GetParent(h))
                Send(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), BN_CLICKED), HandleToLParam(h));
        });
    }
    return h;
}

// Returns whether the window was visible before, not success; an unknown handle gives false.
// Commands not listed show the window normally. The no-activation attribute is set just for this
// one show and cleared after it, so later shows activate again.
bool ShowWindow(HWND window, int show_command) {
    QWidget* w = WidgetOf(window);
    if (!w) return false;
    const bool was_visible = w->isVisible();
    switch (show_command) {
        case SW_HIDE:
            w->hide();
            break;
        case SW_SHOWMAXIMIZED:
            w->showMaximized();
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
            w->showMinimized();
            break;
        case SW_RESTORE:
            w->showNormal();
            break;
        case SW_SHOWNA:
            w->setAttribute(Qt::WA_ShowWithoutActivating, true);
            w->show();
            w->setAttribute(Qt::WA_ShowWithoutActivating, false);
            break;
        default:
            w->show();
            break;
    }
    return was_visible;
}

bool IsWindowVisible(HWND window) {
    QWidget* w = WidgetOf(window);
    return w && w->isVisible();
}

// Returns true when the window was disabled before this call, whatever `enable` is.
bool EnableWindow(HWND window, bool enable) {
    QWidget* w = WidgetOf(window);
    if (!w) return false;
    const bool was_disabled = !w->isEnabled();
    w->setEnabled(enable);
    return was_disabled;
}

bool IsWindowEnabled(HWND window) {
    QWidget* w = WidgetOf(window);
    return w && w->isEnabled();
}

bool SetWindowText(HWND window, const std::wstring& text) {
    QWidget* w = WidgetOf(window);
    if (!w) return false;
    const QString q = QString::fromStdWString(text);
    // The first matching type wins; any other widget gets the text as its window title.
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(q);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(q);
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(q);
    else
        w->setWindowTitle(q);
    return true;
}

// Checks the types in the same order as SetWindowText, so a text that was set reads back
// unchanged.
std::wstring GetWindowText(HWND window) {
    QWidget* w = WidgetOf(window);
    if (!w) return {};
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdWString();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdWString();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdWString();
    return w->windowTitle().toStdWString();
}

}  // namespace win
