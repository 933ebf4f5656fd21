// Small subclasses that give standard controls the behaviour the dialogs need. Each is
// attached to an existing control (a widget with a window handle) and lives as long as
// the object that holds it or the control, whichever goes first.
//
// Trackbars are QSliders made windows by AttachTrackbar: like the system's trackbars they
// tell their parent window about every move with WM_HSCROLL(code, position; lParam = the
// trackbar's handle). Our wParam is 64 bits wide, so the position above the code's 16 bits
// is not cut to 16 bits; read it with TrackbarNotifyPosition.
#pragma once

#include <QAbstractItemView>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <string>

#include "platform/window/window.h"

class QAbstractItemView;
class QSlider;

// Trackbar notification codes (low word of WM_HSCROLL's wParam).
enum KoTrackbarCode : uint16_t {
    kTbLineUp = 0,
    kTbLineDown = 1,
    kTbPageUp = 2,
    kTbPageDown = 3,
    kTbThumbPosition = 4,
    kTbThumbTrack = 5,
    kTbTop = 6,
    kTbBottom = 7,
    kTbEndTrack = 8,
};

inline win::WPARAM TrackbarNotifyWParam(uint16_t code, int32_t position) {
    return static_cast<win::WPARAM>(code) | (static_cast<win::WPARAM>(static_cast<uint32_t>(position)) << 16);
}
inline int32_t TrackbarNotifyPosition(win::WPARAM wParam) {
    return static_cast<int32_t>(static_cast<uint32_t>(wParam >> 16));
}

// Gives the slider a handle and the trackbar's notifications to its parent window.
win::HWND AttachTrackbar(QSlider* slider, int id);
QSlider* TrackbarOf(win::HWND trackbar);
// The channel: the span the thumb's centre moves along (minimum at its left edge, maximum
// at its right), in the trackbar's client coordinates; and the thumb's rectangle.
QRect TrackbarChannelRect(const QSlider* slider);
QRect TrackbarThumbRect(const QSlider* slider);

// A click on a horizontal trackbar's channel jumps to the clicked value at once and ends
// the tracking (WM_HSCROLL with kTbEndTrack), instead of paging towards it. A click on the
// thumb starts the usual drag. On a channel without width a click does nothing.
class TrackbarClickPosExplicit {
public:
    TrackbarClickPosExplicit();
    ~TrackbarClickPosExplicit();
    TrackbarClickPosExplicit(const TrackbarClickPosExplicit&) = delete;
    TrackbarClickPosExplicit& operator=(const TrackbarClickPosExplicit&) = delete;

    bool SubclassWindow(win::HWND trackbar);
    void UnsubclassWindow();

private:
    class Filter;
    QPointer<QObject> filter_;
};

// A tooltip above a trackbar that shows a text for the value under the mouse, or under
// the thumb while it is dragged (time on the seek bar, percent and decibels on the volume).
class TrackbarTooltip {
public:
    using Formatter = std::function<std::wstring(void* context, float fraction)>;

    TrackbarTooltip(Formatter formatter, void* context);
    ~TrackbarTooltip();
    TrackbarTooltip(const TrackbarTooltip&) = delete;
    TrackbarTooltip& operator=(const TrackbarTooltip&) = delete;

    bool SubclassWindow(win::HWND trackbar);
    void UnsubclassWindow();

    // The tooltip window (null until subclassed), whether it shows, and its last fraction
    // (-1 while hidden).
    QWidget* TooltipWidget() const;
    bool IsShown() const { return shown_; }
    float LastFraction() const { return lastFraction_; }
    int TextUpdates() const { return textUpdates_; }

private:
    class Filter;
    friend class Filter;
    void OnMouseMove(int x);
    void OnMouseLeave();
    void OnParentScroll(uint16_t code, int32_t position);
    void ShowAt(float fraction);
    void Hide();

    Formatter formatter_;
    void* context_;
    QPointer<QSlider> slider_;
    win::HWND trackbar_ = nullptr;
    QPointer<QObject> filter_;
    QPointer<QLabel> tip_;
    std::unique_ptr<win::ScopedHandler> parentHook_;
    bool hovering_ = false;
    bool shown_ = false;
    bool dragging_ = false;
    float lastFraction_ = -1.0f;
    int textUpdates_ = 0;
};

// Repaints a static control completely when its text, enabled state or visibility changes
// while it is active (text drawn over a translucent frame leaves traces otherwise).
class AeroRedrawFix {
public:
    bool SubclassWindow(win::HWND control);
    void SetActive(bool active) { active_ = active; }
    bool IsActive() const { return active_; }

private:
    bool OnMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                   win::LRESULT& result);
    bool active_ = false;
    std::unique_ptr<win::ScopedHandler> hook_;
};

// The height a list's row needs for a line of text in the font: the font's line (ascent and
// descent), and as much room again above and below a line centred in the row as the accents of
// capitals ("Ü", "Å") and the descenders reach beyond those metrics (in many fonts they do).
int KoTextRowHeight(const QFont& font);

// The item delegate of the program's lists: rows at least as tall as their text needs.
class KoListRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A list view in the desktop's file-manager look: whole rows selected, no tree decoration.
class CThemeListViewCtrl {
public:
    static constexpr const char* kThemeName = "explorer";
    static constexpr uint32_t kExtendedStyle = 0x10020;  // full-row select, double buffer

    bool SubclassWindow(win::HWND list);
    QAbstractItemView* View() const { return view_; }

private:
    QPointer<QAbstractItemView> view_;
};

// The shared painting entry of controls that draw themselves: the control's DoPaint(painter,
// rectangle) runs for every paint, into the window's (already double-buffered) backing store,
// or into the device of a render() call, which is how a parent prints a child.
template <class Derived, class Base>
class CBufferedPaintImplEx : public Base {
public:
    using Base::Base;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        static_cast<Derived*>(this)->DoPaint(painter, this->rect());
    }
};

// A status line that paints its text right-aligned over the button-face colour with a
// shadow line along its bottom. WM_SETTEXT (lParam: a NUL-terminated wide text) sets it.
class CStatusStatic : public CBufferedPaintImplEx<CStatusStatic, QLabel> {
public:
    explicit CStatusStatic(QWidget* parent = nullptr);

    win::HWND Attach(int id);
    void DoPaint(QPainter& painter, QRect rect);
};
