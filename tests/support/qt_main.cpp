// gtest entry point for tests that need a QApplication (offscreen platform). Widgets touched off
// the UI thread fail the test.
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/ui_thread_check.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::FailWidgetsOffTheUiThread();
    return RUN_ALL_TESTS();
}
