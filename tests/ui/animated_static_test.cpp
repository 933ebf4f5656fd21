// The animated image control on real widgets: where an image lands in its area for each layout
// flag (read back from the painted pixels), an animated GIF with its own delays (short delays
// shown longer), the same GIF as a still copy, a strip of frames stepped by its timer, the control
// messages, and images it must refuse (a frame count of 0, a delay of 0, unreadable data).
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "resources/images.h"
#include "resources/resource_ids.h"
#include "tests/support/test_support.h"
#include "ui/animated_static.h"

namespace {

constexpr QRgb kBackground = 0xff102030;

// A two-frame 1x1 GIF: a red frame shown for `first` hundredths of a second, then a blue one for
// `second`.
std::string TwoFrameGif(int first, int second) {
    using testsupport::Bytes;
    std::string gif = "GIF89a";
    gif += Bytes({1, 0, 1, 0, 0x80, 0, 0});           // 1x1, a global table of two colours
    gif += Bytes({0xff, 0, 0, 0, 0, 0xff});           // red, blue
    gif += Bytes({0x21, 0xff, 0x0b}) + "NETSCAPE2.0" + Bytes({3, 1, 0, 0, 0});
    const auto frame = [&](int delay, int lzwFirstByte) {
        gif += Bytes({0x21, 0xf9, 4, 0, delay & 0xff, delay >> 8, 0, 0});  // the frame's delay
        gif += Bytes({0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0});                    // the frame: 1x1 at 0,0
        gif += Bytes({2, 2, lzwFirstByte, 1, 0});                           // clear, the colour, end
    };
    frame(first, 0x44);   // colour 0
    frame(second, 0x4c);  // colour 1
    gif += Bytes({0x3b});
    return gif;
}

QImage Solid(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// Eight 16-pixel cells of different colours, side by side.
QImage Strip() {
    QImage image(128, 16, QImage::Format_ARGB32);
    QPainter painter(&image);
    for (int i = 0; i < 8; ++i) painter.fillRect(i * 16, 0, 16, 16, QColor::fromHsv(i * 40, 255, 255));
    painter.end();
    return image;
}

class AnimatedStaticTest : public ::testing::Test {
protected:
    AnimatedStaticTest() {
        parent_.resize(100, 60);
        parentHandle_ = win::AttachWidget(&parent_);
        control_.SetBackgroundColor(QColor::fromRgb(kBackground));
        EXPECT_NE(control_.Create(parentHandle_, QRect(5, 5, 40, 20), 2001), nullptr);
    }
    ~AnimatedStaticTest() override { control_.UnsubclassWindow(); }

    QWidget* Widget() { return win::WidgetOf(control_.GetHandle()); }
    QImage Painted() { return Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    // The bounding box of the pixels that are not background.
    QRect PaintedImageRect() {
        const QImage shot = Painted();
        QRect box;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != kBackground) box |= QRect(x, y, 1, 1);
        return box;
    }

    win::LRESULT Send(win::UINT msg, win::LPARAM lParam = 0) { return win::Send(control_.GetHandle(), msg, 0, lParam); }

    testsupport::ScratchDir dir_;
    QWidget parent_;
    win::HWND parentHandle_ = nullptr;
    CAnimatedStatic control_;
};

struct LayoutCase {
    const char* name;
    QSize image;
    uint32_t flags;
    QRect expected;  // in the 40x20 area
};

TEST_F(AnimatedStaticTest, EachLayoutFlagPlacesTheImageInItsArea) {
    const std::vector<LayoutCase> cases = {
        {"stretch", {16, 16}, kAnimStretch, {0, 0, 40, 20}},
        {"fit, centred", {16, 16}, 0, {10, 0, 20, 20}},
        {"cover", {16, 16}, kAnimCover, {0, -10, 40, 40}},
        {"natural, centred", {16, 16}, kAnimNaturalSize, {12, 2, 16, 16}},
        {"natural, left top", {16, 16}, kAnimNaturalSize | kAnimAlignLeft | kAnimAlignTop, {0, 0, 16, 16}},
        {"natural, right bottom", {16, 16}, kAnimNaturalSize | kAnimAlignRight | kAnimAlignBottom, {24, 4, 16, 16}},
        {"natural when it fits", {16, 16}, kAnimNaturalOrFit, {12, 2, 16, 16}},
        {"fit when it does not", {30, 30}, kAnimNaturalOrFit, {10, 0, 20, 20}},
        {"a wide image fits the width", {80, 10}, 0, {0, 7, 40, 5}},
        {"stretch wins over the other size bits", {16, 16}, kAnimStretch | kAnimNaturalSize | kAnimCover,
         {0, 0, 40, 20}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(control_.LoadFromBitmap(Solid(c.image.width(), c.image.height(), Qt::red), c.flags), 1);
        EXPECT_EQ(control_.DestinationRect(), c.expected);
        EXPECT_EQ(PaintedImageRect(), c.expected & QRect(0, 0, 40, 20));
        EXPECT_EQ(control_.FrameCount(), 1);
    }
}

TEST_F(AnimatedStaticTest, AnAnimatedGifPlaysWithItsOwnDelaysAndShortDelaysLast100Ms) {
    const std::string gif = TwoFrameGif(3, 20);
    ASSERT_EQ(control_.LoadFromMemory(gif.data(), gif.size(), kAnimKeepAsLoaded | kAnimStretch), 1);
    EXPECT_TRUE(control_.FramesFromImage());
    EXPECT_EQ(control_.FrameCount(), 2);
    EXPECT_EQ(control_.Delays(), (std::vector<int>{100, 200}));
    EXPECT_EQ(QColor(Painted().pixel(20, 10)), QColor(Qt::red));

    // Timer 10 shows the next frame (other timers are not its); the frames go round.
    win::Send(control_.GetHandle(), win::WM_TIMER, 11, 0);
    EXPECT_EQ(control_.CurrentFrame(), 0);
    win::Send(control_.GetHandle(), win::WM_TIMER, kAnimTimerId, 0);
    EXPECT_EQ(control_.CurrentFrame(), 1);
    EXPECT_EQ(QColor(Painted().pixel(20, 10)), QColor(Qt::blue));
    win::Send(control_.GetHandle(), win::WM_TIMER, kAnimTimerId, 0);
    EXPECT_EQ(control_.CurrentFrame(), 0);

    // The timer really runs.
    EXPECT_TRUE(win::PumpUntil([&] { return control_.CurrentFrame() == 1; }, std::chrono::seconds(10)));

    // The same GIF copied for drawing holds one still frame.
    ASSERT_EQ(control_.LoadFromMemory(gif.data(), gif.size(), kAnimStretch), 1);
    EXPECT_FALSE(control_.FramesFromImage());
    EXPECT_EQ(control_.FrameCount(), 1);
    EXPECT_EQ(QColor(Painted().pixel(20, 10)), QColor(Qt::red));
    // And a strip flag takes no frames from the image either.
    ASSERT_EQ(control_.LoadFromMemory(gif.data(), gif.size(), kAnimKeepAsLoaded | kAnimStripOnly), 1);
    EXPECT_FALSE(control_.FramesFromImage());
}

TEST_F(AnimatedStaticTest, AStripStepsThroughItsCellsOnItsTimer) {
    const QImage strip = Strip();
    ASSERT_EQ(control_.SetImage(LoadImageFromBitmap(strip), 8, 50, kAnimNaturalSize), 1);
    EXPECT_FALSE(control_.FramesFromImage());
    EXPECT_EQ(control_.Delays(), std::vector<int>{50});
    EXPECT_EQ(control_.DestinationRect(), QRect(12, 2, 16, 16));
    for (int step = 0; step < 9; ++step) {
        const int cell = step % 8;
        EXPECT_EQ(QColor(Painted().pixel(20, 10)), QColor(strip.pixel(cell * 16 + 8, 8))) << "cell " << cell;
        control_.NextFrame();
    }
    EXPECT_TRUE(win::PumpUntil([&] { return control_.CurrentFrame() != 1; }, std::chrono::seconds(10)));
}

TEST_F(AnimatedStaticTest, ImagesThatCannotBeShownAreRefusedAndTheOldOneStays) {
    ASSERT_EQ(control_.SetImage(LoadImageFromBitmap(Strip()), 8, 50, kAnimNaturalSize), 1);
    struct Refused {
        const char* name;
        KoImagePtr image;
        int frames;
        int delay;
    };
    const KoImagePtr image = LoadImageFromBitmap(Solid(16, 16, Qt::green));
    const std::vector<Refused> refused = {
        {"no image", nullptr, 1, 1},       {"no frames", image, 0, 50},  {"negative frames", image, -3, 50},
        {"a delay of 0", image, 4, 0},    {"a negative delay", image, 4, -5},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(control_.SetImage(r.image, r.frames, r.delay, kAnimStretch), 0);
        EXPECT_EQ(control_.FrameCount(), 8);
        EXPECT_EQ(control_.Flags(), static_cast<uint32_t>(kAnimNaturalSize));
    }
    EXPECT_EQ(control_.LoadFromResource(kIdPngIfExist, 0, 50, 0, "PNG"), 0);
    EXPECT_EQ(control_.LoadFromFile(Utf8ToWide((dir_ / "missing.png").string()), 0), 0);
    const std::string garbage = "GIF89a but nothing after";
    EXPECT_EQ(control_.LoadFromMemory(garbage.data(), garbage.size(), 0), 0);
    EXPECT_EQ(control_.FrameCount(), 8);
    EXPECT_EQ(LoadImageFromResource(99999, "PNG", true), nullptr);
}

TEST_F(AnimatedStaticTest, ControlMessagesLoadQueryAndDropTheImage) {
    EXPECT_EQ(Send(kKoMsgAnimHasImage), 0);
    const auto png = dir_ / "sign.png";
    ASSERT_TRUE(Solid(16, 16, Qt::yellow).save(QString::fromStdString(png.string()), "PNG"));
    const std::wstring path = Utf8ToWide(png.string());
    KoAnimatedImageSource source;
    source.path = path.c_str();
    source.flags = kAnimStretch;
    EXPECT_EQ(Send(kKoMsgAnimLoad, reinterpret_cast<win::LPARAM>(&source)), 1);
    EXPECT_EQ(Send(kKoMsgAnimHasImage), 1);
    EXPECT_EQ(QColor(Painted().pixel(20, 10)), QColor(Qt::yellow));
    const KoAnimatedImageSource nothing;
    EXPECT_EQ(Send(kKoMsgAnimLoad, reinterpret_cast<win::LPARAM>(&nothing)), 0);

    // Dropping it leaves an empty control filled with its background.
    EXPECT_EQ(Send(kKoMsgAnimClear), 1);
    EXPECT_EQ(Send(kKoMsgAnimHasImage), 0);
    EXPECT_TRUE(PaintedImageRect().isEmpty());

    // Registered images: none by that id, one without a type (nothing loads), and the program's PNG.
    control_.RegisterImage(1, {kIdPngIfExist, 1, 1, kAnimNaturalSize, ""});
    control_.RegisterImage(2, {kIdPngIfExist, 1, 1, kAnimNaturalSize, "PNG"});
    control_.RegisterImage(3, {kIdPngIfExist, 1, -1, kAnimNaturalSize, "PNG"});
    EXPECT_EQ(Send(kKoMsgAnimLoadRegistered, 7), 0);
    EXPECT_EQ(Send(kKoMsgAnimLoadRegistered, 1), 1);
    EXPECT_EQ(Send(kKoMsgAnimHasImage), 0);
    EXPECT_EQ(Send(kKoMsgAnimLoadRegistered, 3), 0);
    EXPECT_EQ(Send(kKoMsgAnimLoadRegistered, 2), 1);
    EXPECT_EQ(control_.DestinationRect(), QRect(12, 2, 16, 16));
}

TEST(ImageLoaders, CopiesArePremultipliedAndBitmapsKeepTheirAlpha) {
    QImage translucent = Solid(4, 4, QColor(200, 100, 50, 128));
    const KoImagePtr bitmap = LoadImageFromBitmap(translucent);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->frames[0].format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(qAlpha(bitmap->frames[0].pixel(1, 1)), 128);

    const QByteArray png = KoLoadPngResource(kIdPngIfExist);
    ASSERT_FALSE(png.isEmpty());
    const KoImagePtr copy = LoadImageFromMemory(png.constData(), static_cast<size_t>(png.size()), true);
    const KoImagePtr loaded = LoadImageFromMemory(png.constData(), static_cast<size_t>(png.size()), false);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(copy->frames[0].format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(copy->frames[0].size(), QSize(16, 16));
    EXPECT_EQ(copy->frames[0].convertToFormat(QImage::Format_ARGB32),
              loaded->frames[0].convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(MakePremultipliedCopy(std::make_shared<KoImage>()), nullptr);
}

}  // namespace
