// gtest entry point for tests that need a real X server and window manager: the session
// starts first, then the QApplication on it (xcb). Without a session the application is
// offscreen and the tests skip.
#include <QApplication>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/ui_thread_check.h"
#include "tests/support/x11_session.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::FailWidgetsOffTheUiThread();
    testsupport::X11Session session;
    setenv("QT_QPA_PLATFORM", session.Ready() ? "xcb" : "offscreen", 1);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
