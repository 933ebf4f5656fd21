// Where top-level windows stand on the screens. A window manager puts a frame (a title bar and
// borders) around a window once it shows; before that, the frame it will get is expected: the
// one the program's shown windows have (the window manager frames them alike), else one drawn
// from the style, on the generous side. The work area of a screen is its part outside panels
// and docks. Rectangles are Qt's (the window's own pixels, a scale factor applied).
#pragma once

#include <QMargins>
#include <QRect>

class QScreen;
class QWidget;

namespace win {

// The left, top, right and bottom margins of the frame around the window's inside: those it has
// once framed, else those it is expected to get.
QMargins FrameMargins(const QWidget& window);
// The frame the window has, or the one it will have around its present inside.
QRect ExpectedFrameGeometry(const QWidget& window);
// Gives the top-level window the frame rectangle (its inside is the frame less the margins). A
// minimum size larger than that inside is lowered to it, and a fixed size becomes that size: a
// window is never larger than the place it is given.
void SetFrameGeometry(QWidget& window, const QRect& frame);

// The screen the window shows on: its own once shown, else its owner's while the owner shows (a
// dialog opens over its owner), else the one under the window's middle, else the primary.
QScreen* ScreenOf(const QWidget& window);
// The work area of that screen; an empty rectangle without screens.
QRect WorkAreaOf(const QWidget& window);

// Makes the window fit the work area of its screen with its frame: a side longer than the area's
// becomes as long as the area's, and the window is moved inside the area. A window that lies
// inside is left alone. True when its size changed.
bool FitToWorkArea(QWidget& window);

}  // namespace win
