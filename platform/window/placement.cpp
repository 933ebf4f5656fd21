#include "platform/window/placement.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace win {
namespace {

QMargins KnownMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect inside = window.geometry();
    return QMargins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                    frame.bottom() - inside.bottom());
}

// A window the window manager has framed: shown, with margins it has been told. A window not
// shown yet may have a native window whose frame Qt measured at another size (negative margins).
bool Framed(const QWidget& window) {
    if (!window.isVisible()) return false;
    const QMargins m = KnownMargins(window);
    return !m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0;
}

QMargins Larger(const QMargins& a, const QMargins& b) {
    return QMargins(std::max(a.left(), b.left()), std::max(a.top(), b.top()), std::max(a.right(), b.right()),
                    std::max(a.bottom(), b.bottom()));
}

// A title bar and borders as the style would draw them for a window of its own; window managers
// add a grip below, which their borders elsewhere may lack.
QMargins StyleMargins(const QWidget& window) {
    const QStyle* style = window.style();
    const int border = std::max(8, style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &window));
    const int title = std::max(window.fontMetrics().height() * 2,
                               style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window));
    return QMargins(border, title + border, border, border);
}

}  // namespace

QMargins FrameMargins(const QWidget& window) {
    if (Framed(window)) return KnownMargins(window);
    // Not framed yet: the frame of the program's windows that are, the largest of them (a window
    // just shown may not be framed yet either).
    bool known = false;
    QMargins margins;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* other : QApplication::topLevelWidgets()) {
            if (other == &window || !other->isVisible() || !Framed(*other)) continue;
            margins = known ? Larger(margins, KnownMargins(*other)) : KnownMargins(*other);
            known = true;
        }
    }
    if (known) return margins;
    // Shown without a frame: no window manager frames windows here.
    return window.isVisible() ? QMargins() : StyleMargins(window);
}

QRect ExpectedFrameGeometry(const QWidget& window) {
    return window.geometry().marginsAdded(FrameMargins(window));
}

void SetFrameGeometry(QWidget& window, const QRect& frame) {
    const QMargins margins = FrameMargins(window);
    const QSize inside(std::max(1, frame.width() - margins.left() - margins.right()),
                       std::max(1, frame.height() - margins.top() - margins.bottom()));
    const QSize minimum = window.minimumSize();
    if (minimum.width() > inside.width() || minimum.height() > inside.height()) {
        if (window.minimumSize() == window.maximumSize())
            window.setFixedSize(inside);
        else
            window.setMinimumSize(minimum.boundedTo(inside));
    }
    if (Framed(window)) {
        // The position of a framed window is its frame's.
        if (inside != window.size()) window.resize(inside);
        if (window.pos() != frame.topLeft() || !window.testAttribute(Qt::WA_Moved))
            window.move(frame.topLeft());
        return;
    }
    // A window not framed yet is placed by its inside, and the window manager puts the frame
    // around it. (A move before the window manager knows the frame would let it take the
    // position for the frame's corner on X11: the window would stand lower by its title bar.)
    const QRect placed(frame.topLeft() + QPoint(margins.left(), margins.top()), inside);
    if (window.geometry() != placed || !window.testAttribute(Qt::WA_Moved)) window.setGeometry(placed);
}

QScreen* ScreenOf(const QWidget& window) {
    if (window.isVisible() && window.screen()) return window.screen();
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    if (owner && owner->isVisible() && owner->screen()) return owner->screen();
    if (QScreen* under = QGuiApplication::screenAt(window.geometry().center())) return under;
    return QGuiApplication::primaryScreen();
}

QRect WorkAreaOf(const QWidget& window) {
    QScreen* screen = ScreenOf(window);
    return screen ? screen->availableGeometry() : QRect();
}

bool FitToWorkArea(QWidget& window) {
    const QRect work = WorkAreaOf(window);
    if (work.isEmpty()) return false;
    const QRect frame = ExpectedFrameGeometry(window);
    if (work.contains(frame)) return false;
    QRect fitted(frame.topLeft(), frame.size().boundedTo(work.size()));
    fitted.moveLeft(std::clamp(fitted.left(), work.left(), work.left() + work.width() - fitted.width()));
    fitted.moveTop(std::clamp(fitted.top(), work.top(), work.top() + work.height() - fitted.height()));
    SetFrameGeometry(window, fitted);
    return fitted.size() != frame.size();
}

}  // namespace win
