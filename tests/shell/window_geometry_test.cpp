// The geometry of snapping and of keeping windows on a monitor, as tables of rectangles.
#include "shell/window_geometry.h"

#include <gtest/gtest.h>

#include <ostream>

// Lets gtest print a KoRect in failure messages. It is defined next to KoRect at global scope, so
// lookup finds it.
std::ostream& operator<<(std::ostream& out, const KoRect& r) {
    return out << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

namespace {

// A work area of 1000 x 700 at 100,50 (a taskbar below it and one on the left).
constexpr KoRect kWork{100, 50, 1100, 750};

// A rectangle from its top-left corner and size, 300 x 200 unless given.
KoRect At(int32_t left, int32_t top, int32_t width = 300, int32_t height = 200) {
    return KoRect{left, top, left + width, top + height};
}

// An edge within 10 px of a work-area edge, inside or outside, is moved onto it, with the size
// unchanged. Traced: At(790, 300) ends at 1090, 10 short of 1100, so it moves to 800. At(400, 557)
// ends at 757, 7 past 750, so it moves to 550. When both opposite edges are near, the left or top
// one decides.
TEST(WindowGeometry, SnapsEdgesWithinTenPixelsAndNeverResizes) {
    struct Case {
        const char* what;
        KoRect window;
        KoRect expected;
    } cases[] = {
        {"far from every edge", At(400, 300), At(400, 300)},
        {"left 10 px inside", At(110, 300), At(100, 300)},
        {"left 10 px outside", At(90, 300), At(100, 300)},
        {"left 11 px inside", At(111, 300), At(111, 300)},
        {"left 11 px outside", At(89, 300), At(89, 300)},
        {"right 10 px short", At(790, 300), At(800, 300)},
        {"right 11 px short", At(789, 300), At(789, 300)},
        {"top 10 px", At(400, 60), At(400, 50)},
        {"top 11 px", At(400, 61), At(400, 61)},
        {"bottom 7 px over the taskbar", At(400, 557), At(400, 550)},
        {"left and top together", At(95, 55), At(100, 50)},
        // As wide as the area give or take: both edges are near, the left one wins.
        {"near left and right: left wins", At(105, 300, 1000), At(100, 300, 1000)},
        {"near top and bottom: top wins", At(400, 45, 300, 705), At(400, 50, 300, 705)},
    };
    for (const auto& c : cases) {
        const KoRect snapped = SnapToWorkArea(c.window, kWork);
        EXPECT_EQ(snapped, c.expected) << c.what;
        EXPECT_EQ(snapped.Width(), c.window.Width()) << c.what;
        EXPECT_EQ(snapped.Height(), c.window.Height()) << c.what;
    }
}

// The window is shifted without resizing. When it is out on both sides, the left or top edge is
// put on the area's. Traced: At(5000, 300) is right-aligned to 1100 - 300 = 800. At(200, 300,
// 1200) sticks out on the right, yet moves to 100, because it cannot fit either way.
TEST(WindowGeometry, MovesWindowsInsideTheWorkArea) {
    struct Case {
        const char* what;
        KoRect window;
        KoRect expected;
    } cases[] = {
        {"inside stays", At(400, 300), At(400, 300)},
        {"out on the left", At(-500, 300), At(100, 300)},
        {"out on the right", At(5000, 300), At(800, 300)},
        {"out above and below at once: the top wins", At(400, 0, 300, 800), At(400, 50, 300, 800)},
        {"out below", At(400, 700), At(400, 550)},
        // 50 px left of the area and wider than it: moves right by those 50 px only.
        {"wider than the area, 50 px left", At(50, 300, 1200), At(100, 300, 1200)},
        {"wider than the area, right edge out", At(200, 300, 1200), At(100, 300, 1200)},
    };
    for (const auto& c : cases) EXPECT_EQ(MoveInside(c.window, kWork), c.expected) << c.what;
}

// Like moving, but a dimension larger than the area is cut to the area's. Traced: At(3000, 2000)
// moves to 800, 550 with its size. The case that is too large both ways and far off becomes
// exactly kWork.
TEST(WindowGeometry, FitsWindowsIntoTheWorkAreaKeepingWhatFits) {
    struct Case {
        const char* what;
        KoRect window;
        KoRect expected;
    } cases[] = {
        {"inside stays", At(400, 300), At(400, 300)},
        {"off the area, fits: moved with its size", At(3000, 2000), At(800, 550)},
        {"wider than the area: as wide as it", At(50, 300, 1200), At(100, 300, 1000)},
        {"taller than the area: as tall as it", At(400, 0, 300, 900), At(400, 50, 300, 700)},
        {"larger both ways, far off", At(-5000, 4000, 1400, 900), kWork},
    };
    for (const auto& c : cases) EXPECT_EQ(FitInside(c.window, kWork), c.expected) << c.what;
}

// The rectangle's bottom-left goes to the anchor's top-right. Traced: anchor {300,400,350,420}
// gives {350,300,550,400}. With a work area, running past its right edge puts the rectangle left
// of the anchor instead: 1050 + 200 > 1100 gives {800,300,1000,400}. Running above the area moves
// it down so its top is 50.
TEST(WindowGeometry, PlacesARectangleBesideItsAnchor) {
    const KoRect size{0, 0, 200, 100};
    struct Case {
        const char* what;
        KoRect anchor;
        bool withWork;
        KoRect expected;
    } cases[] = {
        {"above right of the anchor", At(300, 400, 50, 20), true, KoRect{350, 300, 550, 400}},
        {"no monitor: beside it, nothing more", At(1000, 80, 50, 20), false, KoRect{1050, -20, 1250, 80}},
        {"near the right edge: left of the anchor", At(1000, 400, 50, 20), true, KoRect{800, 300, 1000, 400}},
        {"near the top: moved down to the area", At(300, 80, 50, 20), true, KoRect{350, 50, 550, 150}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceBesideAnchor(size, c.anchor, c.withWork ? &kWork : nullptr), c.expected) << c.what;
}

}  // namespace
