/*
 * Pure rectangle arithmetic on KoRect plus thin bridges between it and Qt widgets and screens.
 * SnapToWorkArea, MoveInside and FitInside only shift a rectangle, FitInside after shortening its
 * sides, while NearestScreen and OnAnyScreen score each screen's geometry with Overlap and
 * Distance.
 */
#include "shell/window_geometry.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/window/placement.h"

namespace {

KoRect Moved(const KoRect& r, int32_t dx, int32_t dy) {
    return KoRect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Widening to 64 bits keeps the differences and their product from overflowing; {0,0,10,10} and
// {5,5,20,20} give 5 * 5 = 25, while touching or separate rectangles give 0.
int64_t Overlap(const KoRect& a, const KoRect& b) {
    const int64_t w = int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
    const int64_t h = int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// Distance between two rectangles along both axes (0 where they overlap on that axis).
int64_t Distance(const KoRect& a, const KoRect& b) {
    const int64_t dx = std::max<int64_t>({0, int64_t{b.left} - a.right, int64_t{a.left} - b.right});
    const int64_t dy = std::max<int64_t>({0, int64_t{b.top} - a.bottom, int64_t{a.top} - b.bottom});
    // The result is the squared gap, enough for comparing: a gap of 3 across and 4 down gives 25.
    return dx * dx + dy * dy;
}

}  // namespace

KoRect SnapToWorkArea(const KoRect& window, const KoRect& work, int distance) {
    int32_t dx = 0;
    // With the area's left at 0, a window left of 5 gives dx = -5; a window near both sides is
    // matched on its left edge.
    if (std::abs(window.left - work.left) <= distance)
        dx = work.left - window.left;
    else if (std::abs(window.right - work.right) <= distance)
        dx = work.right - window.right;
    int32_t dy = 0;
    if (std::abs(window.top - work.top) <= distance)
        dy = work.top - window.top;
    else if (std::abs(window.bottom - work.bottom) <= distance)
        dy = work.bottom - window.bottom;
    return Moved(window, dx, dy);
}

KoRect MoveInside(const KoRect& window, const KoRect& work) {
    int32_t dx = 0;
    if (window.left < work.left)
        dx = work.left - window.left;
    else if (window.right > work.right)
        dx = work.right - window.right;
    int32_t dy = 0;
    if (window.top < work.top)
        dy = work.top - window.top;
    else if (window.bottom > work.bottom)
        dy = work.bottom - window.bottom;
    KoRect moved = Moved(window, dx, dy);
    // Larger than the area: the left and top edges stay inside.
    if (moved.left < work.left) moved = Moved(moved, work.left - moved.left, 0);
    if (moved.top < work.top) moved = Moved(moved, 0, work.top - moved.top);
    return moved;
}

KoRect FitInside(const KoRect& window, const KoRect& work) {
    KoRect fitted = window;
    // A shortened side keeps its left (top) edge before the move.
    if (fitted.Width() > work.Width()) fitted.right = fitted.left + work.Width();
    if (fitted.Height() > work.Height()) fitted.bottom = fitted.top + work.Height();
    return MoveInside(fitted, work);
}

KoRect PlaceBesideAnchor(const KoRect& size, const KoRect& anchor, const KoRect* work) {
    const int32_t width = size.Width();
    const int32_t height = size.Height();
    // Only the size's width and height are used, not its position: 40 by 30 at anchor
    // {100,200,150,220} gives {150,170,190,200}.
    KoRect placed{anchor.right, anchor.top - height, anchor.right + width, anchor.top};
    if (!work) return placed;
    if (placed.right > work->right)
        placed = KoRect{anchor.left - width, anchor.top - height, anchor.left, anchor.top};
    // A top exactly on the area's top moves by 0.
    if (placed.top <= work->top) placed = Moved(placed, 0, work->top - placed.top);
    return placed;
}

KoRect ToKoRect(const QRect& rect) {
    return KoRect{rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height()};
}

KoRect FrameRect(const QWidget& window) {
    return ToKoRect(window.frameGeometry());
}

KoRect ExpectedFrameRect(const QWidget& window) {
    return ToKoRect(win::ExpectedFrameGeometry(window));
}

void SetFrameRect(QWidget& window, const KoRect& frame) {
    win::SetFrameGeometry(window, QRect(frame.left, frame.top, frame.Width(), frame.Height()));
}

QScreen* NearestScreen(const KoRect& rect) {
    QScreen* best = nullptr;
    int64_t bestOverlap = 0;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (QScreen* screen : QGuiApplication::screens()) {
        const KoRect area = ToKoRect(screen->geometry());
        const int64_t overlap = Overlap(rect, area);
        const int64_t distance = Distance(rect, area);
        // The largest overlap wins; distance decides only while no screen has overlapped, so any
        // overlap beats a merely near screen. Equal scores keep the earlier screen in Qt's list.
        if (overlap > bestOverlap || (bestOverlap == 0 && overlap == 0 && distance < bestDistance)) {
            best = screen;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    return best;
}

bool OnAnyScreen(const KoRect& rect) {
    for (QScreen* screen : QGuiApplication::screens())
        if (Overlap(rect, ToKoRect(screen->geometry())) > 0) return true;
    return false;
}
