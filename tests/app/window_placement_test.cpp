// The program on a real X server with a window manager, which puts a frame around its windows,
// as a user meets it there: every start puts the main window back where the last run left it,
// with the same size, and a language switch (which makes the main window anew) keeps it there
// too; a first window fits a small screen at twice the scale, and a stored rectangle off the
// screen comes back onto it. With German chosen, the file picker and the question before
// cancelling a batch show no English word (Qt's own texts included), and Escape on the question
// leaves the batch running; every window carries the program's icon. Every top-level window lies
// inside the screen with its texts whole, in English and German (ctest runs those cases at twice
// the scale on 1024x768 and 1280x1024 as well). A window closed maximised starts maximised, its
// content laid out for that size, and restores to the size the user gave it. The rectangles and
// icons are read from the X server itself, as a user's tools would read them.
#include <QtGui/qguiapplication_platform.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>
#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "engine/playback.h"
#include "platform/process.h"
#include "platform/window/menu.h"
#include "platform/window/message_box.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_mgr.h"
#include "providers/provider_manager_iface.h"
#include "resources/images.h"
#include "resources/resource_ids.h"
#include "shell/tools_menu.h"
#include "tests/app/gated_lame.h"
#include "tests/app/program_run.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/x11_session.h"
#include "tests/ui/dialog_fit.h"
#include "ui/dialog_template.h"
#include "ui/file_pickers.h"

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

// Whether Qt's rectangle of a window is the server's: a scale factor multiplies Qt's, and the
// server's position may lie between two of Qt's.
bool SameAsQt(const QWidget& window, const Rect& server) {
    const qreal scale = window.devicePixelRatio();
    const QRect qt = window.geometry();
    auto near = [scale](int q, int s) { return std::abs(q * scale - s) < scale; };
    return near(qt.x(), server.x) && near(qt.y(), server.y) && near(qt.width(), server.width) &&
           near(qt.height(), server.height);
}

// Waits until the window stands in its frame and the program's own idea of its rectangle is
// the server's (what the program saves is then what the user sees).
bool WaitPlaced(QWidget* widget, Placement& out) {
    if (!widget) return false;
    const auto id = static_cast<xcb_window_t>(widget->winId());
    // The server's state changes announce themselves to the program only in part: a timer
    // wakes the loop to look again.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start(20);
    return programtest::WaitFor([&] { return ServerPlacement(id, out) && SameAsQt(*widget, out.inside); });
}

bool WaitPlaced(win::HWND window, Placement& out) {
    return WaitPlaced(win::WidgetOf(window), out);
}

xcb_atom_t Atom(const char* name) {
    xcb_connection_t* c = Connection();
    ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit values of a window's property (empty when it has none).
std::vector<uint32_t> Cardinals(xcb_window_t window, const char* property, xcb_atom_t type) {
    xcb_connection_t* c = Connection();
    ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, Atom(property), type, 0, 1 << 20), nullptr),
        &std::free);
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// Whether the icon the window offers the window manager and task bars (_NET_WM_ICON: images,
// each its width, height and ARGB pixels) is the program's: Qt offers a generic window glyph
// for a window without an icon of its own.
bool HasProgramIcon(QWidget* window) {
    const std::vector<uint32_t> icon =
        Cardinals(static_cast<xcb_window_t>(window->winId()), "_NET_WM_ICON", XCB_ATOM_CARDINAL);
    size_t at = 0;
    while (at + 2 <= icon.size()) {
        const uint32_t width = icon[at], height = icon[at + 1];
        const size_t pixels = size_t{width} * height;
        if (width == 0 || at + 2 + pixels > icon.size()) return false;
        if (width == height) {
            const QImage ours = KoProgramIcon(static_cast<int>(width)).convertToFormat(QImage::Format_ARGB32);
            int64_t difference = 0;
            for (size_t i = 0; i < pixels; ++i) {
                const QRgb shown = icon[at + 2 + i];
                const QRgb drawn = ours.pixel(static_cast<int>(i % width), static_cast<int>(i / width));
                difference += std::abs(qAlpha(shown) - qAlpha(drawn)) + std::abs(qRed(shown) - qRed(drawn)) +
                              std::abs(qGreen(shown) - qGreen(drawn)) + std::abs(qBlue(shown) - qBlue(drawn));
            }
            // A few levels per channel for the colour conversions on the way.
            if (difference <= static_cast<int64_t>(pixels) * 4 * 3) return true;
        }
        at += 2 + pixels;
    }
    return false;
}

// The screen's whole rectangle, as the server has it.
Rect RootRect() {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(Connection())).data;
    return {0, 0, screen->width_in_pixels, screen->height_in_pixels};
}

bool Inside(const Rect& inner, const Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// The managed window of a process (the window manager's client list, and each client's process).
xcb_window_t ClientOf(pid_t pid) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root;
    for (uint32_t client : Cardinals(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
        const std::vector<uint32_t> owner = Cardinals(client, "_NET_WM_PID", XCB_ATOM_CARDINAL);
        if (!owner.empty() && owner[0] == static_cast<uint32_t>(pid)) return client;
    }
    return 0;
}

// Asks the window manager to maximise the window or to restore it, as its title bar's button
// does (a _NET_WM_STATE request on the root window, from the user's side).
void RequestMaximized(QWidget& window, bool maximized) {
    xcb_connection_t* c = Connection();
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = Atom("_NET_WM_STATE");
    event.data.data32[0] = maximized ? 1 : 0;  // add or remove
    event.data.data32[1] = Atom("_NET_WM_STATE_MAXIMIZED_VERT");
    event.data.data32[2] = Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    event.data.data32[3] = 2;  // from the user
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// Whether the window manager holds the window maximised both ways.
bool ServerMaximized(QWidget& window) {
    const std::vector<uint32_t> state =
        Cardinals(static_cast<xcb_window_t>(window.winId()), "_NET_WM_STATE", XCB_ATOM_ATOM);
    const auto has = [&](const char* name) {
        return std::count(state.begin(), state.end(), Atom(name)) == 1;
    };
    return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

// Waits until the window manager has maximised the window and sized it so, while the program
// takes none of the window system's events: they wait for it, all of them, as they do for a
// program busy at the moment. Watches the window on a connection of its own; false after 10 s.
bool WaitMaximizedUnseen(QWidget& window) {
    const auto id = static_cast<xcb_window_t>(window.winId());
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> watch(xcb_connect(nullptr, nullptr),
                                                                       &xcb_disconnect);
    if (xcb_connection_has_error(watch.get())) return false;
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(watch.get(), id, XCB_CW_EVENT_MASK, &mask);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(watch.get())).data;
    auto intern = [&](const char* name) {
        ReplyPtr<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(watch.get(),
                                  xcb_intern_atom(watch.get(), 0, static_cast<uint16_t>(strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    };
    const xcb_atom_t state = intern("_NET_WM_STATE");
    const xcb_atom_t vertical = intern("_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t horizontal = intern("_NET_WM_STATE_MAXIMIZED_HORZ");
    auto maximized = [&] {
        ReplyPtr<xcb_get_property_reply_t> property(
            xcb_get_property_reply(
                watch.get(), xcb_get_property(watch.get(), 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr),
            &std::free);
        ReplyPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(watch.get(), xcb_get_geometry(watch.get(), id), nullptr), &std::free);
        if (!property || property->format != 32 || !geometry) return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(property.get()));
        const std::vector<xcb_atom_t> held(atoms, atoms + xcb_get_property_value_length(property.get()) / 4);
        return std::count(held.begin(), held.end(), vertical) == 1 &&
               std::count(held.begin(), held.end(), horizontal) == 1 &&
               geometry->width == screen->width_in_pixels;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!maximized()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{xcb_get_file_descriptor(watch.get()), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
        while (auto* event = xcb_poll_for_event(watch.get())) std::free(event);
    }
    return true;
}

// What a window says in words: its title, labels, buttons, button tips, column headings and the
// chosen entry of its lists, each under the name of the place it stands in.
std::map<std::string, std::string> ShownTexts(QWidget& window) {
    std::map<std::string, std::string> texts;
    auto plain = [](QString text) { return text.remove(QLatin1Char('&')).trimmed().toStdString(); };
    texts["title"] = plain(window.windowTitle());
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            texts["label " + label->objectName().toStdString()] = plain(label->text());
    if (auto* buttons = window.findChild<QDialogButtonBox*>())
        for (QAbstractButton* button : buttons->buttons())
            texts["button " + std::to_string(buttons->buttonRole(button))] = plain(button->text());
    if (auto* box = qobject_cast<QMessageBox*>(&window))
        for (QAbstractButton* button : box->buttons())
            texts["button " + std::to_string(win::MessageBoxButtonId(button))] = plain(button->text());
    for (QToolButton* button : window.findChildren<QToolButton*>())
        if (button->isVisible() && !button->toolTip().isEmpty())
            texts["tip " + button->objectName().toStdString()] = plain(button->toolTip());
    if (auto* list = window.findChild<QTreeView*>(QStringLiteral("treeView")))
        for (int i = 0; i < list->header()->count(); ++i)
            texts["heading " + std::to_string(i)] =
                plain(list->model()->headerData(i, Qt::Horizontal).toString());
    if (auto* types = window.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        texts["types"] = plain(types->currentText());
        for (int i = 0; i < types->count(); ++i)
            texts["type " + std::to_string(i)] = plain(types->itemText(i));
    }
    return texts;
}

class WindowPlacementTest : public ProgramRun {
protected:
    void SetUp() override { QUILLET_REQUIRE_X11_SESSION(); }

    // Opens "Add files" and returns what its picker shows; the picker is closed again. Its
    // "Files of type" list names each entry without a backslash, and opens no wider than the
    // screen and as wide as its longest entry.
    std::map<std::string, std::string> AddFilesPicker(std::vector<std::string>& iconless) {
        std::map<std::string, std::string> texts;
        SetFilePickerHook([&](QFileDialog& picker) {
            texts = ShownTexts(picker);
            if (!HasProgramIcon(&picker)) iconless.push_back("the file picker");
            if (auto* types = picker.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
                int longest = 0;
                for (int i = 0; i < types->count(); ++i) {
                    EXPECT_FALSE(types->itemText(i).contains(QLatin1Char('\\')))
                        << types->itemText(i).toStdString();
                    longest =
                        std::max(longest, types->view()->fontMetrics().horizontalAdvance(types->itemText(i)));
                }
                types->showPopup();
                const int popup = types->view()->window()->width();
                types->hidePopup();
                EXPECT_LT(popup, RootRect().width) << "the list of types spans the screen";
                EXPECT_GE(popup, longest) << "the list of types cuts its longest entry";
            }
            picker.reject();
        });
        win::PostCommand(MainWindow(), kCmdAddFiles);
        EXPECT_TRUE(programtest::WaitFor([&] { return !texts.empty(); })) << "no picker came";
        SetFilePickerHook({});
        return texts;
    }

    // Registers the program for the command line, its batches writing MP3 files into a folder of
    // the test's own with the lame of the test's providers folder (a programtest::GatedLame).
    void RegisterForHeldBatch(const std::wstring& line) {
        RegisterWithSkins(line);
        auto destination = Service<IKoEncodingDestination>();
        destination->SetType(kDestinationSpecificFolder);
        destination->SetFolder(Utf8ToWide((dir_ / "out").string()));
        ASSERT_TRUE(Service<IKoProviderManager>()->SaveLastFormat(L"mp3", nullptr));
        ASSERT_TRUE(
            Service<IKoProviderManager>()->SetProvidersFolder(Utf8ToWide((dir_ / "providers").string())));
    }

    // The Encoding dialog of a batch whose track is held at its start (programtest::GatedLame):
    // Convert all is pressed, `started` runs on the dialog as the track starts and `asked` on each
    // question the dialog asks (the first is 1); returns once the batch has ended and its dialog
    // is gone.
    void RunHeldBatch(const std::function<void(QWidget& dialog)>& started,
                      const std::function<void(QMessageBox& question, int asked)>& asked) {
        auto encoding = Service<IKoEncodingMgr>();
        int questions = 0;
        win::SetMessageBoxHook([&](QMessageBox& box) { asked(box, ++questions); });
        boost::signals2::scoped_connection start =
            encoding->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t&) {
                win::PostCall([&] {
                    if (QWidget* dialog = EncodingDialog()) started(*dialog);
                });
            });
        bool finished = false;
        boost::signals2::scoped_connection end =
            encoding->ConnectFinished([&](const bool&) { finished = true; });
        programtest::PressToolbarButton(MainWindow(), kCmdConvertAll);
        EXPECT_TRUE(win::PumpUntil([&] { return finished && !EncodingDialog(); }, std::chrono::seconds(60)));
        win::SetMessageBoxHook({});
    }

    static QWidget* EncodingDialog() {
        QWidget* modal = QApplication::activeModalWidget();
        return modal && !qobject_cast<QMessageBox*>(modal) ? modal : nullptr;
    }

    static void AnswerYes(QMessageBox& box) {
        for (QAbstractButton* b : box.buttons())
            if (win::MessageBoxButtonId(b) == win::IDYES) b->click();
    }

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

// A user sizes the main window, maximises it with the window manager and closes the program:
// each of five starts shows the window maximised, filling the screen, with its content laid out
// for that size (the track list, the settings list and the time text as far from the window's
// right and bottom edges as in the window the user sized); restored, the window has the user's
// size again. (ctest runs this case at 1.5 times the scale as well.)
TEST_F(WindowPlacementTest, AMaximisedWindowStartsMaximisedAndRestoresToTheUsersSize) {
    // How far a control of the main window stands from the window's right and bottom edges.
    const auto margins = [this] {
        QWidget* main = win::WidgetOf(MainWindow());
        std::vector<std::pair<int, int>> out;
        for (int id : {kIdcTrackList, kIdcSettingsList, kIdcTimeText}) {
            QWidget* control = win::WidgetOf(win::GetDlgItem(MainWindow(), id));
            if (!main || !control) return std::vector<std::pair<int, int>>{};
            const QRect r(control->mapTo(main, QPoint(0, 0)), control->size());
            out.emplace_back(main->width() - r.right(), main->height() - r.bottom());
        }
        return out;
    };
    const auto waitMaximized = [](QWidget& main, Placement& placement) {
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [] {});
        tick.start(20);
        return programtest::WaitFor([&] {
            return ServerMaximized(main) && main.isMaximized() && ServerPlacement(main.winId(), placement) &&
                   SameAsQt(main, placement.inside);
        });
    };

    RegisterWithSkins(L"quillet");
    QSize userSize;
    std::vector<std::pair<int, int>> normal;
    Run(L"quillet", [&] {
        QWidget* main = win::WidgetOf(MainWindow());
        Placement placement;
        ASSERT_TRUE(WaitPlaced(main, placement));
        const QRect work = main->screen()->availableGeometry();
        main->resize(work.width() * 3 / 4, work.height() * 3 / 4);
        ASSERT_TRUE(WaitPlaced(main, placement));
        userSize = main->size();
        normal = margins();
        ASSERT_EQ(normal.size(), 3u);
        RequestMaximized(*main, true);
        ASSERT_TRUE(waitMaximized(*main, placement)) << "the window manager did not maximise the window";
    });
    ASSERT_FALSE(userSize.isEmpty());

    for (int start = 1; start <= 5; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        RegisterWithSkins(L"quillet");
        Run(L"quillet", [&] {
            QWidget* main = win::WidgetOf(MainWindow());
            // The program takes the window manager's events in one batch, as a start-up busy
            // reading a long playlist does.
            ASSERT_TRUE(WaitMaximizedUnseen(*main)) << "the window manager did not maximise the window";
            Placement placement;
            ASSERT_TRUE(waitMaximized(*main, placement)) << "not shown maximised";
            EXPECT_EQ(placement.frame, RootRect()) << "the maximised window does not fill the screen";
            EXPECT_EQ(margins(), normal) << "the content keeps another size's layout";
            if (start < 5) return;
            RequestMaximized(*main, false);
            // The window manager restores the window, and then sizes it.
            EXPECT_TRUE(programtest::WaitFor([&] {
                return !main->isMaximized() && !ServerMaximized(*main) &&
                       ServerPlacement(main->winId(), placement) && SameAsQt(*main, placement.inside) &&
                       main->size() == userSize;
            })) << "restored to "
                << main->width() << "x" << main->height() << ", not to the user's " << userSize.width() << "x"
                << userSize.height();
            EXPECT_EQ(margins(), normal);
        });
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// With German chosen, nothing in the Add files picker or the question before cancelling a batch
// is the English of it: neither the program's texts nor Qt's (buttons, labels, column headings,
// tips). Escape on the question answers No: the batch runs on. Every window of the way carries
// the program's icon.
TEST_F(WindowPlacementTest, GermanPickerAndCancelQuestionShowNoEnglishAndEscapeLeavesTheBatchRunning) {
    const fs::path source = dir_ / "in" / "gatedtrack.wav";
    fs::create_directories(source.parent_path());
    ASSERT_TRUE(codectest::MakeToneFiles(source, {}, 44100, 2, 44100));
    const std::wstring line = L"quillet --convert-files \"" + Utf8ToWide(source.string()) + L"\"";
    programtest::GatedLame gate(dir_ / "providers", "gatedtrack");
    RegisterForHeldBatch(line);

    std::vector<std::string> iconless;
    std::map<std::string, std::string> english, german, question;
    bool runningAfterEscape = false;
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 1; }));
        if (!HasProgramIcon(win::WidgetOf(MainWindow()))) iconless.push_back("the main window");
        english = AddFilesPicker(iconless);
        ChooseLanguage(L"de");
        if (!HasProgramIcon(win::WidgetOf(MainWindow()))) iconless.push_back("the German main window");
        german = AddFilesPicker(iconless);

        // The batch's track is held at its start: Escape on the Encoding dialog asks the question.
        auto encoding = Service<IKoEncodingMgr>();
        RunHeldBatch(
            [&](QWidget& dialog) {
                if (!HasProgramIcon(&dialog)) iconless.push_back("the Encoding dialog");
                QTest::keyClick(&dialog, Qt::Key_Escape);
            },
            [&](QMessageBox& box, int asked) {
                if (asked == 1) {
                    question = ShownTexts(box);
                    question["text"] = box.text().toStdString();
                    if (!HasProgramIcon(&box)) iconless.push_back("the question");
                    QTest::keyClick(&box, Qt::Key_Escape);
                    win::PostCall([&] {
                        runningAfterEscape = encoding->IsRunning() && EncodingDialog() != nullptr;
                        // Asked again, Yes ends the batch.
                        if (QWidget* dialog = EncodingDialog()) QTest::keyClick(dialog, Qt::Key_Escape);
                    });
                    return;
                }
                AnswerYes(box);
                gate.Open();
            });
    });
    win::SetMessageBoxHook({});
    gate.Finish();

    EXPECT_TRUE(iconless.empty()) << "without the program's icon: " << ::testing::PrintToString(iconless);
    // Words that German spells as English does.
    const std::set<std::string> shared = {"Name"};
    ASSERT_GE(english.size(), 10u) << "the picker showed too little to compare";
    for (const auto& [place, text] : english) {
        // The formats are mostly names ("Matroska", "Musepack"); those of words say so below.
        if (place.rfind("type ", 0) == 0) {
            for (const char* word : {"Files", "file", "sheet", "Data"})
                EXPECT_EQ(german[place].find(word), std::string::npos) << german[place];
            continue;
        }
        if (text.empty() || shared.count(text)) continue;
        ASSERT_TRUE(german.count(place)) << place;
        EXPECT_NE(german[place], text) << "the German picker's " << place << " is English";
    }
    EXPECT_EQ(question["text"], "Die Kodierung läuft. Wirklich abbrechen?");
    EXPECT_EQ(question["button " + std::to_string(win::IDYES)], "Ja");
    EXPECT_EQ(question["button " + std::to_string(win::IDNO)], "Nein");
    EXPECT_TRUE(runningAfterEscape) << "Escape on the question cancelled the batch";
}

// At twice the scale on the 1280x1024 screen, the first window of a first start lies inside
// the screen with its frame (the dialog units make it larger than the screen otherwise).
TEST_F(WindowPlacementTest, AtTwiceTheScaleTheFirstWindowLiesInsideTheScreen) {
    platform::Process program;
    {
        testsupport::ScopedEnv scale("QT_SCALE_FACTOR", "2");
        platform::SpawnOptions options;
        options.stdoutMode = platform::SpawnOptions::Output::Null;
        options.stderrMode = platform::SpawnOptions::Output::Null;
        ASSERT_TRUE(program.Start({(testsupport::BuildDir() / "quillet").string()}, options));
    }
    Placement placement;
    const bool shown = programtest::WaitFor([&] {
        const xcb_window_t window = ClientOf(program.Pid());
        return window && ServerPlacement(window, placement);
    });
    program.Terminate(5000);
    ASSERT_TRUE(shown) << "the program's window was not shown in a frame";
    EXPECT_TRUE(Inside(placement.frame, RootRect())) << placement;
}

// A stored rectangle that lies off the screen (a monitor that is gone) comes back onto it with its
// size; one larger than the screen (a larger monitor) is made to fit it.
TEST_F(WindowPlacementTest, AStoredPlacementOffTheScreenComesBackOntoIt) {
    struct Case {
        const char* what;
        Rect stored;
        bool keepsSize;
    } cases[] = {
        {"at +3000+2000", {3000, 2000, 852, 455}, true},
        {"far left and above", {-2600, -1900, 700, 400}, true},
        {"larger than the screen", {40, 30, 2400, 1700}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegisterWithSkins(L"quillet");
        auto settings = Service<IKoProgramSettings>();
        settings->SetInt(L"Controls\\MainWindow\\WinPosX0", c.stored.x);
        settings->SetInt(L"Controls\\MainWindow\\WinPosY0", c.stored.y);
        settings->SetInt(L"Controls\\MainWindow\\WinPosX1", c.stored.x + c.stored.width);
        settings->SetInt(L"Controls\\MainWindow\\WinPosY1", c.stored.y + c.stored.height);
        settings->SetInt(L"Controls\\MainWindow\\WinMaximized", 0);
        Placement placement;
        Run(L"quillet", [&] { ASSERT_TRUE(WaitPlaced(MainWindow(), placement)) << "not shown in a frame"; });
        EXPECT_TRUE(Inside(placement.frame, RootRect())) << placement;
        if (c.keepsSize) {
            EXPECT_EQ(placement.inside.width, c.stored.width);
            EXPECT_EQ(placement.inside.height, c.stored.height);
        }
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Every top-level window of the program, in English and German, at the scale and on the screen
// of the run (ctest runs this case at twice the scale on 1024x768 and on 1280x1024 as well):
// each lies inside the screen with its frame once the window manager has placed it, and shows
// its texts whole inside it. The main window lists a track with every column in view and
// shows the playing time whole; the first Add files picker shows the size and type of a file
// whole.
class EveryWindowTest : public WindowPlacementTest {
protected:
    // The window as the window manager placed it: inside the screen, its texts whole.
    void ExpectOnScreen(QWidget& window, const std::string& what,
                        fittest::ClosedList lists = fittest::ClosedList::Longest) {
        Placement placement;
        ASSERT_TRUE(WaitPlaced(&window, placement)) << what << ": not shown in a frame";
        EXPECT_TRUE(Inside(placement.frame, RootRect()))
            << what << " (" << placement << ") leaves the screen " << RootRect();
        const std::string problems = fittest::FitProblems(&window, lists);
        EXPECT_TRUE(problems.empty()) << what << ":" << problems;
    }

    // The main window with a track playing: every column of the track list in view, without
    // a horizontal scroll bar, and the playing time beside the player.
    void CheckMainWindow() {
        QWidget* main = win::WidgetOf(MainWindow());
        ASSERT_NE(main, nullptr);
        auto* list = qobject_cast<QTreeView*>(win::WidgetOf(win::GetDlgItem(MainWindow(), kIdcTrackList)));
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(programtest::WaitFor([&] {
            auto* time = qobject_cast<QLabel*>(win::WidgetOf(win::GetDlgItem(MainWindow(), kIdcTimeText)));
            return time && time->text().contains(QLatin1Char('/'));
        })) << "no playing time";
        ExpectOnScreen(*main, "main window");
        EXPECT_LE(list->header()->length(), list->viewport()->width()) << "the track list's columns";
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << "the track list scrolls sideways";
    }

    // The Add files picker as it first opens, gone to the folder of the files as the user goes
    // there from the folder it opened in: typing the folder's path (the picker reads the folder
    // to offer completions), then Enter. The list shows every size and type whole as it shows the
    // folder, before anything else happens.
    void CheckAddFilesPicker(const std::string& what, const fs::path& folder) {
        InPicker(kCmdAddFiles, what, [&](QFileDialog& picker) {
            auto* list = picker.findChild<QTreeView*>(QStringLiteral("treeView"));
            auto* name = picker.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* files = picker.findChild<QFileSystemModel*>();
            ASSERT_TRUE(list && name && files);
            const QString path = QString::fromStdString(folder.string());
            const int count = static_cast<int>(std::distance(fs::directory_iterator(folder), {}));
            QTest::keyClicks(name, path + QLatin1Char('/'));
            ASSERT_TRUE(programtest::WaitFor([&] {
                const QModelIndex dir = files->index(path);
                if (files->rowCount(dir) != count) return false;
                for (int row = 0; row < count; ++row)
                    if (files->index(row, 2, dir).data().toString().isEmpty()) return false;
                return true;
            })) << what
                << ": the folder was not read";
            // Enter goes there (by the picker's own call, not where the completions under the
            // pointer would lead).
            name->clear();
            picker.setDirectory(path);
            QCoreApplication::sendPostedEvents();
            QAbstractItemModel* model = list->model();
            ASSERT_EQ(list->rootIndex().data(QFileSystemModel::FilePathRole).toString(), path);
            for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
                for (int column : {1, 2}) {
                    const QModelIndex index = model->index(row, column, list->rootIndex());
                    QStyleOptionViewItem option;
                    option.initFrom(list);
                    option.font = list->font();
                    option.widget = list;  // a skin's padding of a list's entries
                    const int need = list->itemDelegateForIndex(index)->sizeHint(option, index).width();
                    EXPECT_LE(need, list->header()->sectionSize(column))
                        << what << ": \"" << index.data().toString().toStdString() << "\" is cut";
                }
            }
        });
    }

    void CheckWindows(const std::string& language, const fs::path& folder) {
        SCOPED_TRACE(language);
        CheckMainWindow();

        const char* const rows[] = {"Destination", "Existing Files", "Filename Template", "Quality"};
        for (int row = 0; row < 4; ++row)
            EXPECT_TRUE(programtest::InModal([&] { ClickSettingsRow(row); },
                                             [&](QWidget& dialog) { ExpectOnScreen(dialog, rows[row]); }))
                << rows[row];
        EXPECT_TRUE(programtest::InModal([&] { win::PostCommand(HostWindow(), kCmdOptions); },
                                         [&](QWidget& dialog) { ExpectOnScreen(dialog, "Options"); }));
        EXPECT_TRUE(programtest::InModal([&] { win::PostCommand(HostWindow(), kCmdAbout); },
                                         [&](QWidget& dialog) {
                                             programtest::EachAboutTab(dialog, [&](const std::string& page) {
                                                 ExpectOnScreen(dialog, "About, " + page);
                                             });
                                         }));
        for (int product = 0; product < 6; ++product)
            EXPECT_TRUE(
                programtest::InModal([&] { win::PostCommand(HostWindow(), kCmdFirstProduct + product); },
                                     [&](QWidget& dialog) {
                                         ExpectOnScreen(dialog, "not installed " + std::to_string(product));
                                     }));

        QWidget* log = ShowLogWindow();
        ASSERT_NE(log, nullptr);
        ExpectOnScreen(*log, "log window");
        log->close();

        CheckAddFilesPicker("Add files picker", folder);
        InPicker(kCmdAddFolder, "Add folder picker", [](QFileDialog&) {});
    }

    // Runs `inside` on the picker that the command of the main window opens, once it lies inside
    // the screen with its texts whole; the picker is cancelled then.
    void InPicker(int command, const std::string& what, const std::function<void(QFileDialog&)>& inside) {
        bool shown = false;
        SetFilePickerHook([&](QFileDialog& picker) {
            shown = true;
            ExpectOnScreen(picker, what, fittest::ClosedList::Chosen);
            inside(picker);
            picker.reject();
        });
        win::PostCommand(MainWindow(), command);
        EXPECT_TRUE(programtest::WaitFor([&] { return shown && !QApplication::activeModalWidget(); }))
            << what << ": no picker came";
        SetFilePickerHook({});
    }

    // The Encoding dialog while its track is held, and the question Escape asks there.
    void CheckBatch(programtest::GatedLame& gate, const std::string& language) {
        SCOPED_TRACE(language);
        RunHeldBatch(
            [&](QWidget& dialog) {
                ExpectOnScreen(dialog, "Encoding");
                QTest::keyClick(&dialog, Qt::Key_Escape);
            },
            [&](QMessageBox& box, int) {
                ExpectOnScreen(box, "the question before cancelling");
                AnswerYes(box);
                gate.Open();
            });
    }
};

// Sizes kept from a larger screen: the log window, the file-name template dialog and the pickers
// open inside this one.
TEST_F(EveryWindowTest, SizesKeptFromALargerScreenShrinkToThisOne) {
    RegisterWithSkins(L"quillet");
    auto settings = Service<IKoProgramSettings>();
    for (const wchar_t* window : {L"Log", L"OutFilesPattern"}) {
        const std::wstring key = std::wstring(L"Controls\\") + window + L"\\";
        settings->SetInt(key + L"WinPosX0", 20);
        settings->SetInt(key + L"WinPosY0", 10);
        settings->SetInt(key + L"WinPosX1", 20 + 3000);
        settings->SetInt(key + L"WinPosY1", 10 + 2000);
        settings->SetInt(key + L"WinMaximized", 0);
    }
    settings->SetInt(kFilePickerWidthSetting, 3000);
    settings->SetInt(kFilePickerHeightSetting, 2000);
    Run(L"quillet", [&] {
        QWidget* log = ShowLogWindow();
        ASSERT_NE(log, nullptr);
        ExpectOnScreen(*log, "log window");
        log->close();
        EXPECT_TRUE(
            programtest::InModal([&] { ClickSettingsRow(2); },
                                 [&](QWidget& dialog) { ExpectOnScreen(dialog, "Filename Template"); }));
        InPicker(kCmdAddFiles, "Add files picker", [](QFileDialog&) {});
    });
}

TEST_F(EveryWindowTest, EveryWindowLiesInsideTheScreenInEnglishAndGerman) {
    // The track, and beside it what the pickers list: a FLAC file of some MiB and, last, a cue
    // sheet (the longest type).
    const fs::path folder = dir_ / "music" / "album";
    fs::create_directories(folder);
    const fs::path track = folder / "gatedtrack.wav";
    ASSERT_TRUE(codectest::MakeToneFiles(track, {}, 44100, 2, 44100 * 60));
    ASSERT_EQ(testsupport::Run({"sox", "-R", track.string(), (folder / "long.flac").string(), "repeat", "4"})
                  .exitCode,
              0);
    // The folder a first picker opens in holds many others, as a music folder does.
    for (int other = 0; other < 40; ++other)
        fs::create_directories(folder.parent_path() / ("f" + std::to_string(other)));
    testsupport::WriteAll(folder / "z.cue",
                          "FILE \"gatedtrack.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    const fs::path previous = fs::current_path();
    fs::current_path(folder.parent_path());  // where a first picker opens

    const std::wstring line = L"quillet --convert-files \"" + Utf8ToWide(track.string()) + L"\"";
    programtest::GatedLame gate(dir_ / "providers", "gatedtrack");
    RegisterForHeldBatch(line);
    Run(line, [&] {
        ASSERT_TRUE(programtest::WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 1; }));
        CheckWindows("English", folder);
        CheckBatch(gate, "English");
        ChooseLanguage(L"de");
        win::PostCommand(HostWindow(), kCmdPlayerPlay);
        CheckWindows("German", folder);
    });
    gate.Finish();
    fs::current_path(previous);
}

}  // namespace
