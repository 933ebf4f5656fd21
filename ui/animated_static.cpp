/*
 * Turns files, memory, PNG resources and bitmaps into KoImage objects, computes where a frame goes
 * in an area under the layout flags, and drives CAnimatedStatic, which takes over a widget window.
 * A decoded image holds every frame and stored delay of an animation, or one frame of anything
 * else. Unless kAnimKeepAsLoaded is set, the loaders reduce it to a one-frame premultiplied copy.
 * SetImage picks one of two modes: time frames, where each timer tick rearms timer 10 with the new
 * frame's delay, or a strip of equal slices at one fixed delay. The timer runs only while a window
 * is held, and SubclassWindow starts it for an image set earlier.
 */
#include "ui/animated_static.h"

#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/window/widget_window.h"
#include "resources/images.h"

namespace {

// An animation longer than this is cut: the control is for small signs, not films.
constexpr size_t kMaxFrames = 1000;
// Stored frame delays below this are shown for kShortDelayMs.
constexpr int kMinDelayMs = 50;
// Example: stored delays {0, 40, 120} become {100, 100, 120}.
constexpr int kShortDelayMs = 100;

// Every frame of an image that stores an animation, with its delays; the first image only of
// anything else (a still image, or pages that do not form an animation).
KoImagePtr Decode(QIODevice& device) {
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    const bool animated = reader.supportsAnimation();
    auto image = std::make_shared<KoImage>();
    while (image->frames.size() < kMaxFrames) {
        QImage frame;
        if (!reader.read(&frame) || frame.isNull()) break;
        image->frames.push_back(std::move(frame));
        // The delay after the frame just read is that frame's own.
        if (animated) image->storedDelays.push_back(reader.nextImageDelay());
        if (!animated) break;
    }
    // Nothing readable gives an empty pointer. A single frame loses its delay, so HasFrameDelays
    // is false and it is never animated from the image.
    if (image->frames.empty()) return {};
    if (image->frames.size() == 1) image->storedDelays.clear();
    return image;
}

KoImagePtr Finish(KoImagePtr image, bool copy) {
    // An empty pointer, or a load without copy, passes through untouched; the copy keeps one frame
    // only.
    if (!image || !copy) return image;
    return MakePremultipliedCopy(image);
}

}  // namespace

const QImage& KoImage::Active() const {
    static const QImage none;
    if (frames.empty()) return none;
    // An out-of-range index is clamped, e.g. activeFrame 5 with 3 frames draws frame 2; non-empty
    // frames keep the upper bound at 0 or above.
    const size_t index = static_cast<size_t>(std::clamp(activeFrame, 0, static_cast<int>(frames.size()) - 1));
    return frames[index];
}

KoImagePtr LoadImageFromFile(const std::wstring& path, bool copy) {
    QFile file(QString::fromStdWString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return Finish(Decode(file), copy);
}

KoImagePtr LoadImageFromMemory(const void* data, size_t size, bool copy) {
    if (!data || size == 0 || size > static_cast<size_t>(std::numeric_limits<int>::max())) return {};
    // The decoded frames own their pixels, so the bytes are needed only while decoding.
    QByteArray bytes(static_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    return Finish(Decode(buffer), copy);
}

KoImagePtr LoadImageFromResource(int id, const std::string& type, bool copy) {
    if (type != "PNG") return {};
    const QByteArray bytes = KoLoadPngResource(id);
    if (bytes.isEmpty()) return {};
    return LoadImageFromMemory(bytes.constData(), static_cast<size_t>(bytes.size()), copy);
}

KoImagePtr LoadImageFromBitmap(const QImage& bitmap) {
    if (bitmap.isNull()) return {};
    auto image = std::make_shared<KoImage>();
    // Always a single frame without delays, so a bitmap is never animated from its own frames.
    image->frames.push_back(bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return image;
}

KoImagePtr MakePremultipliedCopy(const KoImagePtr& image) {
    if (!image || image->Width() == 0 || image->Height() == 0) return {};
    auto copy = std::make_shared<KoImage>();
    // The copy takes the first frame's size but draws the active frame, which is frame 0 right
    // after decoding. So a file loaded without kAnimKeepAsLoaded shows as one still frame.
    QImage frame(image->Width(), image->Height(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    // Source mode copies the pixels together with their alpha instead of blending them onto the
    // transparent fill.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), image->Active());
    painter.end();
    copy->frames.push_back(std::move(frame));
    return copy;
}

// Example with the default fit, an 80x60 frame in a 200x100 area: 80*100=8000 is not above
// 60*200=12000, so h=100 and w=8000/60=133, centred at x=33, y=0.
QRect KoAnimatedImageRect(const QSize& client, const QSize& frame, uint32_t flags) {
    const int cw = client.width();
    const int ch = client.height();
    const int fw = frame.width();
    const int fh = frame.height();
    if (fw <= 0 || fh <= 0) return {};
    int w = fw;
    int h = fh;
    const auto fit = [&] {
        // The side that runs out first decides (64-bit: large images times large areas).
        if (static_cast<int64_t>(fw) * ch <= static_cast<int64_t>(fh) * cw) {
            h = ch;
            w = static_cast<int>(static_cast<int64_t>(fw) * ch / fh);
        } else {
            w = cw;
            h = static_cast<int>(static_cast<int64_t>(fh) * cw / fw);
        }
    };
    // Only the first set bit of stretch, natural, cover and natural-or-fit applies; with none of
    // them set, the frame fits.
    if (flags & kAnimStretch) {
        w = cw;
        h = ch;
    } else if (flags & kAnimNaturalSize) {
        // natural
    } else if (flags & kAnimCover) {
        // Cover takes the larger scale and may overhang. For example, 80x60 in 200x100 scales by
        // 2.5 to 200x150 at y=-25.
        const double scale = std::max(static_cast<double>(cw) / fw, static_cast<double>(ch) / fh);
        w = static_cast<int>(fw * scale);
        h = static_cast<int>(fh * scale);
    } else if ((flags & kAnimNaturalOrFit) && fw <= cw && fh <= ch) {
        // natural, since it fits
    } else {
        fit();
    }
    // Left wins over right and top over bottom when both bits are set. Centring rounds toward the
    // start, e.g. (200-133)/2=33.
    const int x = (flags & kAnimAlignLeft) ? 0 : (flags & kAnimAlignRight) ? cw - w : (cw - w) / 2;
    const int y = (flags & kAnimAlignTop) ? 0 : (flags & kAnimAlignBottom) ? ch - h : (ch - h) / 2;
    return QRect(x, y, w, h);
}

// Paints the control in place of its own painting.
class CAnimatedStatic::Painter : public QObject {
public:
    // Parented to the widget, so it is deleted with the widget, and the owner's QPointer then
    // reads null.
    Painter(CAnimatedStatic& owner, QWidget* widget) : QObject(widget), owner_(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return false;
        if (event->type() == QEvent::Paint) {
            owner_.Paint(*widget);
            // Consuming the paint event keeps the widget's own painting from running.
            return true;
        }
        if (event->type() == QEvent::EnabledChange) widget->update();
        return false;
    }

private:
    CAnimatedStatic& owner_;
};

CAnimatedStatic::CAnimatedStatic() = default;

CAnimatedStatic::~CAnimatedStatic() {
    // Resets the handler whose lambda captures this before the object ends, and destroys a widget
    // made by Create.
    UnsubclassWindow();
}

bool CAnimatedStatic::SubclassWindow(win::HWND control) {
    QWidget* widget = win::WidgetOf(control);
    // A second control is refused until UnsubclassWindow; a widget deleted meanwhile clears the
    // QPointer and no longer blocks.
    if (!widget || widget_) return false;
    widget_ = widget;
    window_ = control;
    handler_ = std::make_unique<win::ScopedHandler>(
        control, [this](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp, win::LRESULT& r) {
            return OnMessage(w, m, wp, lp, r);
        });
    auto* painter = new Painter(*this, widget);
    painter_ = painter;
    widget->installEventFilter(painter);
    // An image set before the control existed starts its animation now.
    if (image_ && frameCount_ > 1) StartTimer();
    widget->update();
    return true;
}

win::HWND CAnimatedStatic::Create(win::HWND parent, const QRect& rect, int id) {
    QWidget* parentWidget = win::WidgetOf(parent);
    if (!parentWidget || widget_) return nullptr;
    auto* widget = new QWidget(parentWidget);
    widget->setGeometry(rect);
    widget->show();
    const win::HWND handle = win::AttachWidget(widget, id, {}, win::OnDestroy::DeleteWidget);
    SubclassWindow(handle);
    // Makes UnsubclassWindow destroy this window instead of handing it back.
    ownsWidget_ = true;
    return handle;
}

void CAnimatedStatic::UnsubclassWindow() {
    // The timer is killed while window_ still names the window, and the painter is taken off
    // before the widget may go.
    if (window_) StopTimer();
    handler_.reset();
    if (painter_) {
        if (widget_) widget_->removeEventFilter(painter_);
        delete painter_.data();
    }
    // A borrowed control is repainted so that its own painting shows again. The image and its
    // state stay, so a later SubclassWindow resumes the animation.
    if (widget_) {
        if (ownsWidget_)
            win::DestroyWindow(window_);
        else
            widget_->update();
    }
    widget_ = nullptr;
    window_ = nullptr;
    ownsWidget_ = false;
}

int CAnimatedStatic::SetImage(const KoImagePtr& image, int frameCount, int delayMs, uint32_t flags) {
    // A frame count of 0 would divide the strip by zero, and a delay of 0 would run the timer
    // without pause: both are refused like a missing image.
    if (!image || image->frames.empty() || frameCount < 1 || delayMs < 1) return 0;
    // Stops the timer under the old frame count, before that count is overwritten.
    if (window_ && frameCount_ > 1) StopTimer();
    image_ = image;
    flags_ = flags;
    currentFrame_ = 0;
    framesFromImage_ = false;
    // Time frames only when the caller asks for one frame, the strip flag is clear, and the image
    // stores a delay for each of its several frames. The loaders pass 1 and 1, so a still image
    // lands in the else branch as one frame with no timer.
    if (!(flags & kAnimStripOnly) && frameCount == 1 && image->frames.size() > 1 && image->HasFrameDelays()) {
        frameCount_ = static_cast<int>(image->frames.size());
        delays_.clear();
        for (int stored : image->storedDelays) delays_.push_back(stored < kMinDelayMs ? kShortDelayMs : stored);
        framesFromImage_ = true;
        // The image is shared, so resetting its shown frame affects every holder of the pointer.
        image->activeFrame = 0;
    } else {
        frameCount_ = frameCount;
        // Strip mode: one fixed delay for all frames, since NextFrame does not rearm the timer
        // here.
        delays_.assign(1, delayMs);
    }
    Invalidate();
    if (window_ && frameCount_ > 1) StartTimer();
    return 1;
}

int CAnimatedStatic::LoadFromFile(const std::wstring& path, uint32_t flags) {
    return SetImage(LoadImageFromFile(path, !(flags & kAnimKeepAsLoaded)), 1, 1, flags);
}

int CAnimatedStatic::LoadFromMemory(const void* data, size_t size, uint32_t flags) {
    return SetImage(LoadImageFromMemory(data, size, !(flags & kAnimKeepAsLoaded)), 1, 1, flags);
}

int CAnimatedStatic::LoadFromBitmap(const QImage& bitmap, uint32_t flags) {
    return SetImage(LoadImageFromBitmap(bitmap), 1, 1, flags);
}

int CAnimatedStatic::LoadFromResource(int resourceId, int frameCount, int delayMs, uint32_t flags,
                                      const std::string& type) {
    if (frameCount < 1) return 0;
    return SetImage(LoadImageFromResource(resourceId, type, !(flags & kAnimKeepAsLoaded)), frameCount, delayMs,
                    flags);
}

int CAnimatedStatic::LoadPngResource(int resourceId) {
    // copy is always set, so even an animated resource shows one still frame.
    return SetImage(LoadImageFromResource(resourceId, "PNG", true), 1, 1, kAnimNaturalSize);
}

void CAnimatedStatic::Clear() {
    if (window_ && frameCount_ > 1) StopTimer();
    image_.reset();
    frameCount_ = 1;
    currentFrame_ = 0;
    framesFromImage_ = false;
    delays_.assign(1, 0);
    Invalidate();
}

QRect CAnimatedStatic::DestinationRect() const {
    if (!image_ || image_->Width() == 0) return {};
    const QSize client = widget_ ? widget_->size() : QSize();
    // A strip frame is an equal share of the width, e.g. 480 px in 6 frames gives 80; integer
    // division drops any remainder.
    const int frameWidth = framesFromImage_ ? image_->Width() : image_->Width() / frameCount_;
    return KoAnimatedImageRect(client, QSize(frameWidth, image_->Height()), flags_);
}

void CAnimatedStatic::NextFrame() {
    if (!image_ || frameCount_ < 1) return;
    currentFrame_ = (currentFrame_ + 1) % frameCount_;
    if (framesFromImage_) {
        image_->activeFrame = currentFrame_;
        // Rearms the timer with the delay of the frame now shown. With delays {100, 100, 120},
        // moving to frame 2 makes the next step come 120 ms later.
        if (window_) win::SetTimer(window_, kAnimTimerId, static_cast<unsigned>(delays_[currentFrame_]));
    }
    Invalidate();
}

bool CAnimatedStatic::OnMessage(win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                win::LRESULT& result) {
    switch (msg) {
        case win::WM_TIMER:
            if (wParam != kAnimTimerId) return false;
            NextFrame();
            result = 0;
            return true;
        case win::WM_ENABLE:
            Invalidate();
            // Left unhandled, so the control still processes the enable change itself.
            return false;
        case kKoMsgAnimLoadRegistered: {
            const auto it = registered_.find(static_cast<int>(lParam));
            // An unknown id gives 0, an empty type gives 1 without loading, and a negative delay
            // gives 0. Otherwise the result is LoadFromResource's, which refuses a delay below 1.
            if (it == registered_.end())
                result = 0;
            else if (it->second.type.empty())
                result = 1;
            else if (it->second.delay < 0)
                result = 0;
            else
                result = LoadFromResource(it->second.resourceId, it->second.frameCount, it->second.delay,
                                          it->second.flags, it->second.type);
            return true;
        }
        case kKoMsgAnimClear:
            Clear();
            result = 1;
            return true;
        case kKoMsgAnimLoad: {
            const auto* source =
                reinterpret_cast<const KoAnimatedImageSource*>(static_cast<std::uintptr_t>(lParam));
            result = 0;
            // A null source leaves the message unhandled with result 0. Otherwise the first set
            // field of bitmap, path and non-zero-sized memory is loaded; none gives a handled 0.
            if (!source)
                break;
            else if (source->bitmap)
                result = LoadFromBitmap(*source->bitmap, source->flags);
            else if (source->path)
                result = LoadFromFile(source->path, source->flags);
            else if (source->memory && source->size)
                result = LoadFromMemory(source->memory, source->size, source->flags);
            return true;
        }
        case kKoMsgAnimHasImage:
            result = image_ ? 1 : 0;
            return true;
        default:
            break;
    }
    return false;
}

void CAnimatedStatic::Paint(QWidget& widget) {
    QPainter painter(&widget);
    // Themed controls skip the fill; an invalid colour falls back to the palette's window colour.
    if (!themed_)
        painter.fillRect(widget.rect(),
                         background_.isValid() ? background_ : widget.palette().color(QPalette::Window));
    if (!image_ || image_->Width() == 0) return;
    const QImage& frame = image_->Active();
    const int frameWidth = framesFromImage_ ? frame.width() : frame.width() / frameCount_;
    // Guards a strip narrower than its frame count, e.g. 5 px in 8 frames gives a width of 0.
    if (frameWidth <= 0) return;
    // A strip draws the current frame's slice, e.g. frame 2 of 80 px frames starts at x=160. Time
    // frames draw the whole active image.
    const QRect source = framesFromImage_ ? frame.rect() : QRect(frameWidth * currentFrame_, 0, frameWidth, frame.height());
    const QRect target = KoAnimatedImageRect(widget.size(), QSize(frameWidth, frame.height()), flags_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame, source);
}

void CAnimatedStatic::StartTimer() {
    if (window_ && frameCount_ > 1 && !delays_.empty())
        win::SetTimer(window_, kAnimTimerId, static_cast<unsigned>(delays_.front()));
}

void CAnimatedStatic::StopTimer() {
    if (window_) win::KillTimer(window_, kAnimTimerId);
}

void CAnimatedStatic::Invalidate() {
    if (widget_) widget_->update();
}
