// The file-manager call over a private session bus: a stand-in file manager on its
// own connection records what it was asked to show.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>

#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "tests/support/private_bus.h"

namespace {

using testsupport::ScopedEnv;

// A session bus of the test's own, with or without the stand-in file manager.
class PrivateBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "shell_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }

    static QCoreApplication* app_;
    testsupport::PrivateSessionBus bus_;
};

QCoreApplication* PrivateBus::app_ = nullptr;

TEST_F(PrivateBus, ShowItemsHandsTheFilesToTheFileManagerAsUris) {
    ASSERT_TRUE(bus_.Started()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus_.StartFileManager());
    EXPECT_TRUE(platform::shell::ShowItems("/music/out/",
                                           {"/music/out/A song #1.wav", "/music/out/b.wav", "relative"}));
    EXPECT_EQ(bus_.FileManager().Calls(), 1);
    EXPECT_EQ(bus_.FileManager().Uris(),
              (std::vector<std::string>{"file:///music/out/A%20song%20%231.wav", "file:///music/out/b.wav"}));
}

// The D-Bus library keeps the first session address it was asked for; the bus named when the
// call is made is the one asked, whatever another part of the process asked before.
TEST_F(PrivateBus, TheBusNamedAtTheCallIsTheOneAsked) {
    ASSERT_TRUE(bus_.Started()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus_.StartFileManager());
    {
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        EXPECT_FALSE(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("earlier")).isConnected());
        QDBusConnection::disconnectFromBus(QStringLiteral("earlier"));
    }
    EXPECT_TRUE(platform::shell::ShowItems("/music/out/", {"/music/out/b.wav"}));
    EXPECT_EQ(bus_.FileManager().Calls(), 1);
}

TEST_F(PrivateBus, WithoutAFileManagerOrABusItFailsQuietly) {
    ASSERT_TRUE(bus_.Started()) << "dbus-daemon did not start";
    // No file manager on the bus, and no desktop to open the folder with.
    EXPECT_FALSE(platform::shell::ShowItems("/music/out/", {"/music/out/b.wav"}));
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(platform::shell::ShowItems("/music/out/", {"/music/out/b.wav"}));
    EXPECT_FALSE(platform::shell::OpenFolder("/music/out/"));
}

}  // namespace
