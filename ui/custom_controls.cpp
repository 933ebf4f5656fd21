/*
 * Turns Qt sliders, labels and item views that have window handles into controls that behave like
 * the system's own. Trackbars post WM_HSCROLL notifications to their parent, and helper objects
 * attach to a control by its handle through event filters or message handlers.
 * TrackbarClickPosExplicit and TrackbarTooltip each install one filter that the slider owns, and
 * they delete it in UnsubclassWindow or in their destructor. The tooltip also listens to the
 * parent's WM_HSCROLL, so a drag reported by AttachTrackbar's notifications drives the same ShowAt
 * and Hide pair as hovering does. The channel geometry from TrackbarChannelRect is shared by click
 * mapping, hover fractions and tooltip placement.
 */
#include "ui/custom_controls.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTreeView>

#include <algorithm>

#include "platform/window/widget_window.h"

namespace {

// QSlider keeps the filling of its style option to itself; this reaches it legally.
struct SliderAccess : QSlider {
    using QSlider::initStyleOption;
};

// Builds the style option the slider would paint with, so that subControlRect answers for its real
// orientation, range and position.
QStyleOptionSlider SliderOption(const QSlider* slider) {
    QStyleOptionSlider option;
    // The member pointer reaches the protected function through the derived struct but has the
    // type of a QSlider member, so it can be called on any QSlider without casting the object.
    void (QSlider::*init)(QStyleOptionSlider*) const = &SliderAccess::initStyleOption;
    (slider->*init)(&option);
    return option;
}

// The channel's right edge in the Windows manner: one past its last pixel.
int ChannelRight(const QRect& channel) {
    // For a channel at left 10 and width 100 this gives 110, where QRect::right() would give 109.
    return channel.left() + channel.width();
}

}  // namespace

// Trackbars ------------------------------------------------------------------------------

win::HWND AttachTrackbar(QSlider* slider, int id) {
    // Without a slider there is nothing to attach, and no handle is returned.
    if (!slider) return nullptr;
    win::HWND h = win::AttachWidget(slider, id);
    // Each notification is posted, not sent, and only while the trackbar has a parent.
    auto notify = [h](uint16_t code, int32_t position) {
        if (win::HWND parent = win::GetParent(h))
            win::Post(parent, win::WM_HSCROLL, TrackbarNotifyWParam(code, position), win::HandleToLParam(h));
    };
    QObject::connect(slider, &QSlider::actionTriggered, slider, [slider, notify](int action) {
        const int32_t position = slider->sliderPosition();
        // Sliding reports only kTbThumbTrack, and the drag's end comes from sliderReleased below.
        // Each step or jump reports its own code and then kTbEndTrack, as one finished move. Other
        // actions report nothing.
        switch (action) {
            case QAbstractSlider::SliderMove:
                notify(kTbThumbTrack, position);
                return;
            case QAbstractSlider::SliderSingleStepAdd:
                notify(kTbLineDown, position);
                break;
            case QAbstractSlider::SliderSingleStepSub:
                notify(kTbLineUp, position);
                break;
            case QAbstractSlider::SliderPageStepAdd:
                notify(kTbPageDown, position);
                break;
            case QAbstractSlider::SliderPageStepSub:
                notify(kTbPageUp, position);
                break;
            case QAbstractSlider::SliderToMinimum:
                notify(kTbTop, position);
                break;
            case QAbstractSlider::SliderToMaximum:
                notify(kTbBottom, position);
                break;
            default:
                return;
        }
        notify(kTbEndTrack, position);
    });
    // Ending a drag reports the final position and then kTbEndTrack, which TrackbarTooltip uses to
    // hide its drag tip.
    QObject::connect(slider, &QSlider::sliderReleased, slider, [slider, notify] {
        notify(kTbThumbPosition, slider->sliderPosition());
        notify(kTbEndTrack, slider->sliderPosition());
    });
    return h;
}

QSlider* TrackbarOf(win::HWND trackbar) {
    // Null when the handle's widget is not a QSlider.
    return qobject_cast<QSlider*>(win::WidgetOf(trackbar));
}

QRect TrackbarThumbRect(const QSlider* slider) {
    const QStyleOptionSlider option = SliderOption(slider);
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

QRect TrackbarChannelRect(const QSlider* slider) {
    const QStyleOptionSlider option = SliderOption(slider);
    const QRect groove =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    const QRect thumb =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    if (slider->orientation() == Qt::Horizontal) {
        const int span = std::max(0, groove.width() - thumb.width());
        // The thumb's centre travels the groove less one thumb width, starting half a thumb in.
        // Example: a groove at x 0 that is 120 wide, with a thumb 20 wide, gives a channel from x
        // 10 that is 100 wide. A thumb wider than the groove gives a width of 0.
        return QRect(groove.left() + thumb.width() / 2, groove.top(), span, groove.height());
    }
    const int span = std::max(0, groove.height() - thumb.height());
    return QRect(groove.left(), groove.top() + thumb.height() / 2, groove.width(), span);
}

// Takes over left-button presses beside the thumb on a horizontal slider and turns them into a
// jump; every other event passes on. It is parented to the slider, so it dies with it.
class TrackbarClickPosExplicit::Filter : public QObject {
public:
    Filter(QSlider* slider, win::HWND trackbar) : QObject(slider), slider_(slider), trackbar_(trackbar) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != slider_ || event->type() != QEvent::MouseButtonPress) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        // Vertical sliders keep Qt's paging click.
        if (slider_->orientation() != Qt::Horizontal) return false;
        const QPoint point = mouse->position().toPoint();
        // Returning false lets the press reach the slider, which starts the usual drag.
        if (TrackbarThumbRect(slider_).contains(point)) return false;

        const QRect channel = TrackbarChannelRect(slider_);
        const int64_t width = static_cast<int64_t>(ChannelRight(channel)) - channel.left();
        // A channel without width has no position to jump to: the click does nothing.
        if (width <= 0) return true;
        const int64_t minimum = slider_->minimum();
        const int64_t maximum = slider_->maximum();
        // Example: a channel from x 10 that is 100 wide, range 0..1000, and a click at x 35 give 0
        // + 25*1000/100 = 250. Clicks beyond either end clamp to 0 or 1000. The 64-bit operands
        // keep the product from overflowing int.
        int64_t position = minimum + (point.x() - channel.left()) * (maximum - minimum) / width;
        position = std::clamp(position, minimum, maximum);
        // setValue does not trigger actionTriggered, so the jump is announced only by the
        // kTbEndTrack posted below.
        slider_->setValue(static_cast<int>(position));
        slider_->update();
        if (win::HWND parent = win::GetParent(trackbar_))
            win::Post(parent, win::WM_HSCROLL,
                      TrackbarNotifyWParam(kTbEndTrack, static_cast<int32_t>(position)),
                      win::HandleToLParam(trackbar_));
        // The press is consumed, so the slider does not also page towards the click.
        return true;
    }

private:
    QSlider* slider_;
    win::HWND trackbar_;
};

TrackbarClickPosExplicit::TrackbarClickPosExplicit() = default;

TrackbarClickPosExplicit::~TrackbarClickPosExplicit() {
    // If the slider has already deleted the filter, the QPointer is null and the delete does
    // nothing.
    UnsubclassWindow();
}

bool TrackbarClickPosExplicit::SubclassWindow(win::HWND trackbar) {
    QSlider* slider = TrackbarOf(trackbar);
    // Fails on a handle that is not a slider, and on a second call while a filter is still alive.
    if (!slider || filter_) return false;
    auto* filter = new Filter(slider, trackbar);
    slider->installEventFilter(filter);
    filter_ = filter;
    return true;
}

void TrackbarClickPosExplicit::UnsubclassWindow() {
    delete filter_.data();
}

// Forwards mouse moves and leaves to the owner and never consumes them. It holds a raw owner
// pointer, and the owner's UnsubclassWindow deletes it.
class TrackbarTooltip::Filter : public QObject {
public:
    Filter(QSlider* slider, TrackbarTooltip* owner) : QObject(slider), slider_(slider), owner_(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != slider_) return false;
        if (event->type() == QEvent::MouseMove)
            owner_->OnMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint().x());
        else if (event->type() == QEvent::Leave)
            owner_->OnMouseLeave();
        return false;  // the trackbar still gets them
    }

private:
    QSlider* slider_;
    TrackbarTooltip* owner_;
};

TrackbarTooltip::TrackbarTooltip(Formatter formatter, void* context)
    : formatter_(std::move(formatter)), context_(context) {}

TrackbarTooltip::~TrackbarTooltip() {
    UnsubclassWindow();
}

bool TrackbarTooltip::SubclassWindow(win::HWND trackbar) {
    QSlider* slider = TrackbarOf(trackbar);
    if (!slider || filter_) return false;
    slider_ = slider;
    trackbar_ = trackbar;
    // Without mouse tracking, Qt delivers MouseMove only while a button is held, and the hover tip
    // would never show.
    slider->setMouseTracking(true);
    auto* filter = new Filter(slider, this);
    slider->installEventFilter(filter);
    filter_ = filter;
    if (win::HWND parent = win::GetParent(trackbar)) {
        // Watches only this trackbar's WM_HSCROLL at the parent and lets every message continue.
        // Without a parent, no drag tip ever appears.
        parentHook_ = std::make_unique<win::ScopedHandler>(
            parent, [this](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT&) {
                if (msg == win::WM_HSCROLL && win::LParamToHandle(lParam) == trackbar_)
                    OnParentScroll(win::LOWORD(wParam), TrackbarNotifyPosition(wParam));
                return false;  // the parent still gets it
            });
    }
    // A frameless tooltip window, a child of the slider, that takes neither focus nor mouse input
    // and shows its text literally.
    auto* tip = new QLabel(slider, Qt::ToolTip | Qt::FramelessWindowHint);
    tip->setAttribute(Qt::WA_TransparentForMouseEvents);
    tip->setAttribute(Qt::WA_ShowWithoutActivating);
    tip->setTextFormat(Qt::PlainText);
    tip->setMargin(2);
    tip_ = tip;
    return true;
}

void TrackbarTooltip::UnsubclassWindow() {
    parentHook_.reset();
    delete filter_.data();
    delete tip_.data();
    // Resets the flags and the last fraction, so a later SubclassWindow starts with the tip
    // hidden.
    shown_ = hovering_ = dragging_ = false;
    lastFraction_ = -1.0f;
}

QWidget* TrackbarTooltip::TooltipWidget() const {
    return tip_.data();
}

void TrackbarTooltip::OnMouseMove(int x) {
    // While dragging, the tip follows the thumb through OnParentScroll, and hover moves are
    // ignored.
    if (dragging_ || !slider_) return;
    hovering_ = true;  // Qt reports the leaving by itself
    const QRect channel = TrackbarChannelRect(slider_);
    if (channel.width() <= 0) return;
    float fraction = 0.0f;
    // Example: for a channel from x 10 that is 100 wide, x 35 gives 0.25, x 5 gives 0, and x 110
    // or more gives 1.
    if (x >= ChannelRight(channel))
        fraction = 1.0f;
    else if (x > channel.left())
        fraction = static_cast<float>(x - channel.left()) / static_cast<float>(channel.width());
    ShowAt(fraction);
}

void TrackbarTooltip::OnMouseLeave() {
    // A leave during a drag does nothing, because hovering_ was cleared when the drag began.
    if (!hovering_) return;
    hovering_ = false;
    Hide();
}

void TrackbarTooltip::OnParentScroll(uint16_t code, int32_t position) {
    if (!slider_) return;
    if (code == kTbThumbTrack) {
        // A drag takes over from hovering. Hiding first resets the last fraction, so ShowAt acts
        // even at the same fraction.
        if (hovering_) {
            hovering_ = false;
            Hide();
        }
        dragging_ = true;
        const int64_t range = static_cast<int64_t>(slider_->maximum()) - slider_->minimum();
        // An empty range has only its one value: the start of the channel.
        const float fraction = range > 0 ? static_cast<float>(position - slider_->minimum()) / range : 0.0f;
        ShowAt(fraction);
    } else if (code == kTbEndTrack && dragging_) {
        dragging_ = false;
        Hide();
    }
}

void TrackbarTooltip::ShowAt(float fraction) {
    // Repeated calls at the same fraction neither reformat nor move the tip. The -1 set by Hide
    // differs from every real fraction, so the next call always acts.
    if (fraction == lastFraction_ || !tip_ || !slider_) return;
    lastFraction_ = fraction;
    // Without a formatter the tip shows empty text; textUpdates_ counts each formatting.
    tip_->setText(QString::fromStdWString(formatter_ ? formatter_(context_, fraction) : std::wstring()));
    tip_->adjustSize();
    ++textUpdates_;
    if (!shown_) {
        shown_ = true;
        tip_->show();
    }
    const QRect channel = TrackbarChannelRect(slider_);
    // The tip's top-left sits at the fraction's point on the channel, rounded to the nearest
    // pixel, with the tip just above the channel. Example: left 10, width 100 and fraction 0.3
    // give x 40. mapToGlobal is needed because the tip is a top-level window.
    const int x = channel.left() + static_cast<int>(channel.width() * fraction + 0.5f);
    const int y = channel.top() - tip_->height();
    tip_->move(slider_->mapToGlobal(QPoint(x, y)));
}

void TrackbarTooltip::Hide() {
    if (!shown_) return;
    if (tip_) tip_->hide();
    shown_ = false;
    lastFraction_ = -1.0f;
}

// Other controls -------------------------------------------------------------------------

bool AeroRedrawFix::SubclassWindow(win::HWND control) {
    if (!win::WidgetOf(control)) return false;
    // Only handles with a widget behind them are hooked; a second call replaces the handler held
    // before.
    hook_ = std::make_unique<win::ScopedHandler>(
        control, [this](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp, win::LRESULT& r) {
            return OnMessage(w, m, wp, lp, r);
        });
    return true;
}

bool AeroRedrawFix::OnMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) {
    QWidget* widget = win::WidgetOf(window);
    if (!widget) return false;
    const bool setText = msg == win::WM_SETTEXT;
    // Handles text changes, enabling, and showing (WM_SHOWWINDOW with a nonzero wParam). Hiding
    // and every other message pass through.
    if (!setText && msg != win::WM_ENABLE && !(msg == win::WM_SHOWWINDOW && wParam)) return false;
    if (setText) {
        const auto* text = reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(lParam));
        // While active, painting is suspended during the text change so that no half-changed state
        // is drawn; updates are re-enabled afterwards in every case.
        if (active_ && widget->isVisible()) widget->setUpdatesEnabled(false);
        win::SetWindowText(window, text ? text : L"");
        widget->setUpdatesEnabled(true);
        result = 1;
    }
    // An active control repaints at once; others only schedule an update.
    if (active_)
        widget->repaint();
    else
        widget->update();
    // Only WM_SETTEXT is consumed, with result 1; enable and show messages still go on to the
    // control.
    return setText;
}

int KoTextRowHeight(const QFont& font) {
    // Measuring ink is not free, and every row of every list asks.
    static thread_local QString lastKey;
    static thread_local int lastHeight = 0;
    // The cache holds one entry per thread, keyed by the font's key, so alternating between fonts
    // measures every time.
    const QString key = font.key();
    if (key == lastKey) return lastHeight;
    const QFontMetrics metrics(font);
    const QRect ink = metrics.tightBoundingRect(QStringLiteral("\u00C5\u00C9\u00DC\u00D6\u00C7\u00D1gjpqy"));
    // How far the sample's ink rises above the ascent and falls below the descent; the +1 turns
    // the last ink row into an edge.
    const int above = std::max(0, -ink.top() - metrics.ascent());
    const int below = std::max(0, ink.bottom() + 1 - metrics.descent());
    lastKey = key;
    // Example: with a line height of 16, ink 2 pixels above the ascent and 1 below gives 16 + 2*2
    // = 20. The larger overshoot is doubled so that a centred line clears both.
    lastHeight = metrics.height() + 2 * std::max(above, below);
    return lastHeight;
}

QSize KoListRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    QFont font = option.font;
    // A per-item FontRole font replaces the view's font when the item has one.
    if (const QVariant own = index.data(Qt::FontRole); own.canConvert<QFont>()) font = own.value<QFont>();
    // The hint is only ever raised, never shrunk below the base delegate's.
    hint.setHeight(std::max(hint.height(), KoTextRowHeight(font)));
    return hint;
}

bool CThemeListViewCtrl::SubclassWindow(win::HWND list) {
    auto* view = qobject_cast<QAbstractItemView*>(win::WidgetOf(list));
    if (!view) return false;
    view_ = view;
    view->setProperty("quillet_theme", QString::fromLatin1(kThemeName));
    view->setProperty("quillet_extended_style", kExtendedStyle);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tree views also lose the root decorations, show focus across all columns and assume equal
    // row heights.
    if (auto* tree = qobject_cast<QTreeView*>(view)) {
        tree->setRootIsDecorated(false);
        tree->setAllColumnsShowFocus(true);
        tree->setUniformRowHeights(true);
    }
    return true;
}

CStatusStatic::CStatusStatic(QWidget* parent) : CBufferedPaintImplEx<CStatusStatic, QLabel>(parent) {
    setAutoFillBackground(false);
}

win::HWND CStatusStatic::Attach(int id) {
    // Takes WM_SETTEXT: a null lParam clears the text, and update repaints through DoPaint.
    return win::AttachWidget(
        this, id, [this](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM lParam, win::LRESULT& result) {
            if (msg != win::WM_SETTEXT) return false;
            const auto* text = reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(lParam));
            setText(QString::fromWCharArray(text ? text : L""));
            update();
            result = 1;
            return true;
        });
}

void CStatusStatic::DoPaint(QPainter& painter, QRect rect) {
    const QPalette& p = palette();
    painter.fillRect(rect, p.color(QPalette::Button));
    painter.setPen(p.color(QPalette::Dark));
    // The bottom pixel row is the shadow line, and the text is laid out in the rectangle above it.
    const int shadowY = rect.top() + rect.height() - 1;
    painter.drawLine(rect.left(), shadowY, rect.left() + rect.width() - 1, shadowY);
    rect.setHeight(rect.height() - 1);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(p.color(QPalette::Button));
    painter.setPen(p.color(QPalette::ButtonText));
    // The text uses the parent's font when there is a parent, not the label's own font.
    painter.setFont(parentWidget() ? parentWidget()->font() : font());
    painter.drawText(rect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text());
}
