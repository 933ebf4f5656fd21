// An image in a static control, scaled and aligned inside it, and animated when it has several
// frames: the time frames of an animated image (a GIF, each frame with the delay stored in it) or a
// horizontal strip of equally wide frames with one fixed delay. The loaders turn files, memory,
// the program's image resources and bitmaps into the images it draws.
//
// CAnimatedStatic takes over an existing control of a dialog (SubclassWindow) or makes its own
// (Create). It paints itself (background, then the current frame), runs timer 10 while an image of
// more than one frame is set, and answers the control messages 0x442 to 0x445 below.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/window.h"

class QWidget;

// An image as the control draws it: its time frames (one for a still image), the frame on show,
// and, for an image that stores an animation, each frame's delay in milliseconds as stored.
struct KoImage {
    std::vector<QImage> frames;
    std::vector<int> storedDelays;  // one per frame when the image stores delays, else empty
    int activeFrame = 0;

    int Width() const { return frames.empty() ? 0 : frames.front().width(); }
    int Height() const { return frames.empty() ? 0 : frames.front().height(); }
    bool HasFrameDelays() const { return !storedDelays.empty() && storedDelays.size() == frames.size(); }
    const QImage& Active() const;
};
using KoImagePtr = std::shared_ptr<KoImage>;

// Each loader gives an empty pointer on any failure. With `copy`, the image becomes a 32-bit
// premultiplied-alpha copy of its current frame (MakePremultipliedCopy), which draws without a
// conversion but holds that one frame only.
KoImagePtr LoadImageFromFile(const std::wstring& path, bool copy);
KoImagePtr LoadImageFromMemory(const void* data, size_t size, bool copy);
// An image resource of the program: type "PNG" (the ids of resources/images.h).
KoImagePtr LoadImageFromResource(int id, const std::string& type, bool copy);
// A bitmap in memory: copied as 32-bit premultiplied alpha, so that its alpha channel survives.
KoImagePtr LoadImageFromBitmap(const QImage& bitmap);
KoImagePtr MakePremultipliedCopy(const KoImagePtr& image);

// Layout flags.
enum KoAnimatedFlags : uint32_t {
    kAnimAlignLeft = 0x001,
    kAnimAlignTop = 0x002,
    kAnimAlignRight = 0x004,
    kAnimAlignBottom = 0x008,
    kAnimNaturalSize = 0x010,      // one frame's width by the image's height
    kAnimNaturalOrFit = 0x040,     // without another size bit: natural when it fits, else fit
    kAnimCover = 0x080,            // keep the aspect ratio and cover the whole area
    kAnimStretch = 0x100,          // fill the area
    kAnimStripOnly = 0x1000,       // never take frames from the image: it is a strip
    kAnimKeepAsLoaded = 0x2000,    // loaders keep the image as loaded (no premultiplied copy)
};
// Without kAnimStretch, kAnimNaturalSize or kAnimCover (tested in that order), the image keeps its
// aspect ratio and fits inside the area; without an alignment bit it is centred on that axis.
inline constexpr uint32_t kAnimDefaultFlags = kAnimNaturalSize;

// Where a frame of `frame` size is drawn in an area of `client` size under the flags. Fit and
// natural sizes are whole pixels; cover is computed in floating point and cut to whole pixels.
QRect KoAnimatedImageRect(const QSize& client, const QSize& frame, uint32_t flags);

// Control messages.
inline constexpr win::UINT kKoMsgAnimLoadRegistered = 0x442;  // lParam: a registered image's id
inline constexpr win::UINT kKoMsgAnimClear = 0x443;           // drop the image
inline constexpr win::UINT kKoMsgAnimLoad = 0x444;            // lParam: a KoAnimatedImageSource*
inline constexpr win::UINT kKoMsgAnimHasImage = 0x445;        // 1 when an image is set
inline constexpr std::uintptr_t kAnimTimerId = 10;

// What message 0x444 loads: the first that is set of the bitmap, the path and the memory (with
// its size).
struct KoAnimatedImageSource {
    const QImage* bitmap = nullptr;
    const wchar_t* path = nullptr;
    const void* memory = nullptr;
    size_t size = 0;
    uint32_t flags = kAnimDefaultFlags;
};

// An image that message 0x442 loads by id (LoadFromResource with these arguments); an empty type
// loads nothing.
struct KoRegisteredImage {
    int resourceId = 0;
    int frameCount = 1;
    int delay = 0;
    uint32_t flags = kAnimDefaultFlags;
    std::string type;
};

class CAnimatedStatic {
public:
    CAnimatedStatic();
    ~CAnimatedStatic();
    CAnimatedStatic(const CAnimatedStatic&) = delete;
    CAnimatedStatic& operator=(const CAnimatedStatic&) = delete;

    // Takes over the painting and the messages of an existing control; false when the handle
    // is no widget or a control is already held.
    bool SubclassWindow(win::HWND control);
    // Makes a control of its own as a child of the parent at the rectangle (pixels).
    win::HWND Create(win::HWND parent, const QRect& rect, int id);
    // Gives the control back as it was (the timer stops).
    void UnsubclassWindow();
    win::HWND GetHandle() const { return window_; }

    // 1 when the image is set; 0, changing nothing, for no image, a frame count below 1 or a
    // delay below 1 ms.
    int SetImage(const KoImagePtr& image, int frameCount, int delayMs, uint32_t flags);
    int LoadFromFile(const std::wstring& path, uint32_t flags);
    int LoadFromMemory(const void* data, size_t size, uint32_t flags);
    int LoadFromBitmap(const QImage& bitmap, uint32_t flags);
    int LoadFromResource(int resourceId, int frameCount, int delayMs, uint32_t flags, const std::string& type);
    // The program's PNG resource, premultiplied, at its natural size and centred.
    int LoadPngResource(int resourceId);
    // Drops the image; the control shows its background only.
    void Clear();

    void RegisterImage(int id, KoRegisteredImage image) { registered_[id] = std::move(image); }
    // The colour the area is filled with before the image (the dialog's face when invalid).
    void SetBackgroundColor(const QColor& color) { background_ = color; }
    // When set, nothing is filled: the parent's background shows around the image.
    void SetThemedBackground(bool themed) { themed_ = themed; }

    bool HasImage() const { return image_ != nullptr; }
    int FrameCount() const { return frameCount_; }
    int CurrentFrame() const { return currentFrame_; }
    bool FramesFromImage() const { return framesFromImage_; }
    const std::vector<int>& Delays() const { return delays_; }
    uint32_t Flags() const { return flags_; }
    // Where the current frame is drawn in the control's area; empty without an image.
    QRect DestinationRect() const;

    // The next frame, as timer 10 shows it.
    void NextFrame();

private:
    class Painter;
    bool OnMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam, win::LRESULT& result);
    void Paint(QWidget& widget);
    void StartTimer();
    void StopTimer();
    void Invalidate();

    QPointer<QWidget> widget_;
    win::HWND window_ = nullptr;
    std::unique_ptr<win::ScopedHandler> handler_;
    QPointer<QObject> painter_;
    bool ownsWidget_ = false;

    KoImagePtr image_;
    uint32_t flags_ = kAnimDefaultFlags;
    int frameCount_ = 1;
    int currentFrame_ = 0;
    bool framesFromImage_ = false;
    std::vector<int> delays_{0};
    QColor background_;
    bool themed_ = false;
    std::map<int, KoRegisteredImage> registered_;
};
