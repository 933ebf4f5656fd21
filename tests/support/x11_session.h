// A private X server (Xvfb) with a window manager (openbox) for the tests of what only a real
// window system shows: the frame a window manager puts around a window, and where it places
// it. x11_main.cpp starts the session before the QApplication, which then speaks to that
// server; tests skip with the reason when the session could not be started.
#pragma once

#include <memory>
#include <string>

namespace testsupport {

class X11Session {
public:
    // Starts Xvfb on a free display (of those QUILLET_TEST_DISPLAYS names, "80-89", when it is
    // set) and openbox on it, and waits (with a timeout) until the window manager runs. The
    // screen is 1280x1024, or the size QUILLET_TEST_SCREEN names.
    X11Session();
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    bool Ready() const { return ready_; }
    // Why the session is not there (a missing program, a server that did not start).
    const std::string& Why() const { return why_; }
    // ":N"
    const std::string& Display() const { return display_; }

    // The session of this test process (made by x11_main.cpp), null in other test programs.
    static X11Session* Current();

private:
    struct Children;
    std::unique_ptr<Children> children_;
    bool ready_ = false;
    std::string why_;
    std::string display_;
};

}  // namespace testsupport

// Skips the test when the process has no X server with a window manager, saying why.
#define QUILLET_REQUIRE_X11_SESSION()                                                                  \
    do {                                                                                               \
        auto* session_ = ::testsupport::X11Session::Current();                                         \
        if (!session_ || !session_->Ready())                                                           \
            GTEST_SKIP() << "needs an X server with a window manager (Xvfb and openbox): "             \
                         << (session_ ? session_->Why() : std::string("the test has no X11 session")); \
    } while (0)
