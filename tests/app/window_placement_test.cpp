// Where the main window stands on a real X server with a window manager, which puts a frame
// around it: every start puts it back where the last run left it, with the same size, and a
// language switch (which makes the main window anew) keeps it there too. The rectangles are
// read from the X server itself, as a user's tools would read them.
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

#include "core/language.h"
#include "core/utilities.h"
#include "platform/window/menu.h"
#include "platform/window/widget_window.h"
#include "resources/resource_ids.h"
#include "shell/tools_menu.h"
#include "tests/app/program_run.h"
#include "tests/support/x11_session.h"

namespace {

using programtest::ProgramRun;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// The window's inside and the frame around it, on the root window.
struct Placement {
    Rect inside;
    Rect frame;
    bool operator==(const Placement&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

std::ostream& operator<<(std::ostream& out, const Placement& p) {
    return out << "inside " << p.inside << ", frame " << p.frame;
}

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t* Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The placement as the server has it, once the window is shown inside a frame of the window
// manager; false before.
bool ServerPlacement(xcb_window_t window, Placement& out) {
    xcb_connection_t* c = Connection();
    if (!c) return false;
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;

    // The frame is the window's ancestor just below the root.
    xcb_window_t top = window;
    xcb_window_t root = 0;
    for (;;) {
        ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr),
                                              &std::free);
        if (!tree) return false;
        root = tree->root;
        if (tree->parent == tree->root) break;
        top = tree->parent;
    }
    if (top == window) return false;  // not framed (yet)

    ReplyPtr<xcb_get_geometry_reply_t> inside(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr),
                                              &std::free);
    ReplyPtr<xcb_get_geometry_reply_t> frame(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr),
                                             &std::free);
    ReplyPtr<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr),
        &std::free);
    if (!inside || !frame || !origin) return false;
    out.inside = {origin->dst_x, origin->dst_y, inside->width, inside->height};
    out.frame = {frame->x, frame->y, frame->width + 2 * frame->border_width,
                 frame->height + 2 * frame->border_width};
    return true;
}

Rect FromQt(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

// Waits until the window stands in its frame and the program's own idea of its rectangle is
// the server's (what the program saves is then what the user sees).
bool WaitPlaced(win::HWND window, Placement& out) {
    QWidget* widget = win::WidgetOf(window);
    if (!widget) return false;
    const auto id = static_cast<xcb_window_t>(widget->winId());
    // The server's state changes announce themselves to the program only in part: a timer
    // wakes the loop to look again.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start(20);
    return programtest::WaitFor(
        [&] { return ServerPlacement(id, out) && FromQt(widget->geometry()) == out.inside; });
}

class WindowPlacementTest : public ProgramRun {
protected:
    void SetUp() override { QUILLET_REQUIRE_X11_SESSION(); }

    // Switches the language from the Tools menu and measures the main window made anew.
    void SwitchLanguage(const std::wstring& code, Placement& out) {
        ChooseLanguage(code);
        ASSERT_TRUE(WaitPlaced(MainWindow(), out)) << "the new main window was not shown in a frame";
    }
};

TEST_F(WindowPlacementTest, EveryRestartShowsTheWindowWhereTheLastRunLeftIt) {
    std::vector<Placement> runs;
    for (int run = 0; run < 4; ++run) {
        RegisterWithSkins(L"quillet");
        Run(L"quillet", [&] {
            Placement placement;
            ASSERT_TRUE(WaitPlaced(MainWindow(), placement)) << "run " << run << ": not shown in a frame";
            runs.push_back(placement);
        });
    }
    ASSERT_EQ(runs.size(), 4u);
    // A window manager is there: the frame is larger than the inside.
    EXPECT_GT(runs[0].frame.height, runs[0].inside.height);
    for (size_t run = 1; run < runs.size(); ++run) EXPECT_EQ(runs[run], runs[0]) << "start " << run + 1;
}

TEST_F(WindowPlacementTest, ALanguageSwitchAndBackKeepTheWindowInPlace) {
    RegisterWithSkins(L"quillet");
    Run(L"quillet", [&] {
        Placement english;
        ASSERT_TRUE(WaitPlaced(MainWindow(), english));
        Placement german;
        SwitchLanguage(L"de", german);
        EXPECT_EQ(german, english);
        Placement back;
        SwitchLanguage(L"en", back);
        EXPECT_EQ(back, english);
    });
}

}  // namespace
