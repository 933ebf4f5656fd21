// gtest entry point for tests of code that must run on a plain QCoreApplication: no
// widget and no GUI platform, so that nothing of QtGui or QtWidgets is needed.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
