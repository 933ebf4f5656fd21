// The geometry of keeping windows on the screens: pure functions of rectangles (screen
// coordinates, right and bottom exclusive), and the screens as Qt knows them.
#pragma once

#include "core/rect.h"

class QRect;
class QScreen;
class QWidget;

// How close (in pixels) an edge must come to the work area's edge to snap to it.
inline constexpr int kSnapDistance = 10;

// The window rectangle moved so that a left or right edge within `distance` of the work
// area's edge lies on it (the left edge wins), and likewise a top or bottom edge (the top
// wins). The size never changes.
KoRect SnapToWorkArea(const KoRect& window, const KoRect& work, int distance = kSnapDistance);

// The window rectangle moved into the work area: right when it sticks out on the left,
// else left when it sticks out on the right; likewise down or up. A window larger than the
// work area keeps its left (top) edge on the area's edge. The size never changes.
KoRect MoveInside(const KoRect& window, const KoRect& work);

// The window rectangle made to fit the work area: a side longer than the area's becomes as long
// as the area's (a window from a larger screen), then the rectangle is moved inside as
// MoveInside does. A window that fits keeps its size.
KoRect FitInside(const KoRect& window, const KoRect& work);

// A rectangle of the given size placed with its bottom-left corner at the anchor's
// top-right corner; with a work area, placed left of the anchor instead when it would leave
// the area on the right, and moved down to the area's top when it reaches above it.
KoRect PlaceBesideAnchor(const KoRect& size, const KoRect& anchor, const KoRect* work);

KoRect ToKoRect(const QRect& rect);
// The window's frame in screen coordinates.
KoRect FrameRect(const QWidget& window);
// The frame the window has, or, before the window manager has framed it, the frame it will
// have (win::ExpectedFrameGeometry).
KoRect ExpectedFrameRect(const QWidget& window);
// Gives the top-level window the frame rectangle, a minimum size in the way lowered
// (win::SetFrameGeometry).
void SetFrameRect(QWidget& window, const KoRect& frame);
// The screen that holds most of the rectangle, else the nearest one; null without screens.
QScreen* NearestScreen(const KoRect& rect);
// True when the rectangle overlaps some screen.
bool OnAnyScreen(const KoRect& rect);
