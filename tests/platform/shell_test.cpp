// The desktop shell calls over a private bus: stand-ins for the file manager, logind and
// the screen saver answer on it and record what they were asked; a watcher records the
// launcher updates that cross it.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>

#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "tests/support/private_bus.h"

namespace {

using testsupport::BusDict;
using testsupport::BusValue;
using testsupport::Desktop;
using testsupport::PrivateBus;
using testsupport::ScopedEnv;

TEST(ShellBus, ShowItemsHandsTheFilesToTheFileManagerAsUris) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start";
    Desktop desktop(bus);
    desktop.ServeFileManager();
    ASSERT_TRUE(bus.Start());
    EXPECT_TRUE(platform::shell::ShowItems("/music/out/",
                                           {"/music/out/A song #1.wav", "/music/out/b.wav", "relative"}));
    EXPECT_EQ(desktop.Calls(), std::vector<std::string>{"ShowItems"});
    EXPECT_EQ(desktop.Uris(),
              (std::vector<std::string>{"file:///music/out/A%20song%20%231.wav", "file:///music/out/b.wav"}));
}

// Qt's D-Bus library keeps the first session address it was asked for; the bus named when the
// call is made is the one asked, whatever another part of the process asked before.
TEST(ShellBus, TheBusNamedAtTheCallIsTheOneAsked) {
    {
        // The address points at a path with no socket, so the connection named "earlier" fails. It
        // is dropped, and the scope restores the variable before the private bus sets its own
        // address.
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        EXPECT_FALSE(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("earlier")).isConnected());
        QDBusConnection::disconnectFromBus(QStringLiteral("earlier"));
    }
    PrivateBus bus;
    Desktop desktop(bus);
    desktop.ServeFileManager();
    ASSERT_TRUE(bus.Start());
    // This passes only if the address is read when ShowItems runs, not taken from the failed
    // "earlier" connection.
    EXPECT_TRUE(platform::shell::ShowItems("/music/out/", {"/music/out/b.wav"}));
    EXPECT_EQ(desktop.Calls(), std::vector<std::string>{"ShowItems"});
}

TEST(ShellBus, WithoutAFileManagerOrABusItFailsQuietly) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start";
    // No file manager on the bus, and no desktop to open the folder with.
    EXPECT_FALSE(platform::shell::ShowItems("/music/out/", {"/music/out/b.wav"}));
    // This override lasts to the end of the test. ShowItems and OpenFolder both meet an
    // unreachable bus here and must return false.
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(platform::shell::ShowItems("/music/out/", {"/music/out/b.wav"}));
    EXPECT_FALSE(platform::shell::OpenFolder("/music/out/"));
}

// SessionBusAvailable answers without connecting. A set address is enough even though /some/bus
// does not exist; with no address, the test expects false because no socket is found.
TEST(ShellBus, TheSessionBusIsFoundByItsAddressOrItsSocket) {
    testsupport::ScratchDir runtime;
    // The runtime directory is an empty scratch directory, so no bus socket can be found there.
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.str());
    {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/some/bus");
        EXPECT_TRUE(platform::shell::SessionBusAvailable());
    }
    ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", "");
    EXPECT_FALSE(platform::shell::SessionBusAvailable()) << "no address and no socket";
    PrivateBus bus;  // sets the address again
    EXPECT_TRUE(platform::shell::SessionBusAvailable());
}

TEST(ShellBus, LauncherUpdatesArriveInOrderWithTheProgramsUriAndTypes) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start";
    Desktop desktop(bus);
    desktop.WatchLauncher();
    ASSERT_TRUE(bus.Start());
    {
        platform::shell::LauncherEntry entry("Brenmoor.QL");
        EXPECT_EQ(entry.AppUri(), "application://Brenmoor.QL.desktop");
        EXPECT_TRUE(entry.Update({{"progress-visible", true}, {"progress", 0.25}}));
        EXPECT_TRUE(entry.Update({{"progress", 0.5}, {"count", int64_t{3}}}));
        EXPECT_TRUE(entry.Update({{"progress-visible", false}, {"urgent", false}}));
    }
    // Signals cross the bus asynchronously, so the test waits until all three are seen before
    // reading Signals().
    ASSERT_TRUE(bus.WaitForSignals(3));
    for (const auto& signal : bus.Signals()) {
        EXPECT_STREQ(dbus_message_get_member(signal.get()), "Update");
        EXPECT_EQ(
            std::string(dbus_message_get_path(signal.get())).rfind("/com/canonical/unity/launcherentry/", 0),
            0u);
    }
    std::vector<std::string> uris;
    const auto updates = desktop.LauncherUpdates(&uris);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(uris, std::vector<std::string>(3, "application://Brenmoor.QL.desktop"));
    // The dictionaries are compared whole, so value types count: progress is a double, count an
    // int64 and the flags bools. Each update carries only the keys passed to it, with nothing
    // merged in from earlier updates.
    EXPECT_EQ(updates[0], (BusDict{{"progress-visible", true}, {"progress", 0.25}}));
    EXPECT_EQ(updates[1], (BusDict{{"progress", 0.5}, {"count", int64_t{3}}}));
    EXPECT_EQ(updates[2], (BusDict{{"progress-visible", false}, {"urgent", false}}));
}

// Both the session and the system bus addresses are unreachable. Update returns false, Hold(true)
// leaves neither inhibitor held, and Release is still callable with nothing held.
TEST(ShellBus, WithoutABusTheLauncherAndKeepAwakeDoNothing) {
    ScopedEnv noSession("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnv noSystem("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    platform::shell::LauncherEntry entry("Brenmoor.QL");
    EXPECT_FALSE(entry.Update({{"progress", 0.5}}));
    platform::shell::KeepAwake awake("Quillet", "Playing");
    awake.Hold(true);
    EXPECT_FALSE(awake.HoldsSleep());
    EXPECT_FALSE(awake.HoldsDisplay());
    awake.Release();
}

// Hold(false) takes only the logind inhibitor, and Hold(true) adds the screen saver one. Repeated
// Holds ask nothing new, and dropping back to false lets go of only the screen saver. Held(0)
// refers to the first logind inhibitor, and Held(1) to the one taken after Release.
TEST(ShellBus, KeepAwakeHoldsEachInhibitorOnceUntilReleased) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start";
    Desktop desktop(bus);
    desktop.ServeLogind();
    desktop.ServeScreenSaver();
    ASSERT_TRUE(bus.Start());
    {
        platform::shell::KeepAwake awake("Quillet", "Playing audio");
        awake.Hold(false);
        awake.Hold(false);  // held already: not asked again
        EXPECT_TRUE(awake.HoldsSleep());
        EXPECT_FALSE(awake.HoldsDisplay());
        EXPECT_TRUE(desktop.Held(0));
        awake.Hold(true);  // a video: the display too
        awake.Hold(true);
        EXPECT_TRUE(awake.HoldsDisplay());
        awake.Hold(false);  // no video any more: the display is let go, sleep stays held
        EXPECT_FALSE(awake.HoldsDisplay());
        EXPECT_TRUE(desktop.Held(0));
        awake.Release();
        EXPECT_FALSE(awake.HoldsSleep());
        EXPECT_FALSE(desktop.Held(0, 5000)) << "the inhibitor outlived its release";
        awake.Hold(true);  // a new start takes new inhibitors; the destructor lets them go
    }
    EXPECT_FALSE(desktop.Held(1, 5000));
    // The second screen saver Inhibit and its UnInhibit share one number, as the first pair does.
    // The last UnInhibit comes from the destructor at the end of the scope above.
    EXPECT_EQ(desktop.Calls(), (std::vector<std::string>{
                                   "logind Inhibit", "screensaver Inhibit 41", "screensaver UnInhibit 41",
                                   "logind Inhibit", "screensaver Inhibit 44", "screensaver UnInhibit 44"}));
    const auto inhibitArgs = desktop.InhibitArgs();
    ASSERT_GE(inhibitArgs.size(), 4u);
    // These are the first four arguments of the first logind Inhibit: what, who, why and mode.
    // Even Hold(false) asks for "idle:sleep".
    EXPECT_EQ(std::vector<std::string>(inhibitArgs.begin(), inhibitArgs.begin() + 4),
              (std::vector<std::string>{"idle:sleep", "Quillet", "Playing audio", "block"}));
}

}  // namespace

namespace {

// A link and the result that the opener under test must return for it.
struct LinkCase {
    const char* link;
    bool opens;
};

// Offers every link to `open` with the opener replaced by a recorder; returns what reached it.
std::vector<std::string> Offer(bool (*open)(const std::string&), const std::vector<LinkCase>& cases) {
    std::vector<std::string> opened;
    // The recorder always returns true. So when a case expects false, the refusal comes from the
    // check made before the hook is reached.
    platform::shell::SetOpenLinkHook([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    for (const LinkCase& c : cases) EXPECT_EQ(open(c.link), c.opens) << c.link;
    // The hook is cleared so that later code reaches the normal opener again.
    platform::shell::SetOpenLinkHook({});
    return opened;
}

TEST(ShellLinks, OnlyWebLinksLeaveTheProgram) {
    const std::vector<std::string> opened = Offer(platform::shell::OpenLink, {
        {"https://www.brenmoor.com/dzr-redir/download.php?p=DZR", true},
        {"http://www.brenmoor.com/a b", true},
        {"HTTPS://www.brenmoor.com/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.com", false},
        {"/usr/bin/xterm", false},
        {"https://", false},
        {"", false},
    });
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://www.brenmoor.com/dzr-redir/download.php?p=DZR",
                                        "http://www.brenmoor.com/a%20b", "https://www.brenmoor.com/"}));
}

TEST(ShellLinks, OnlyMailLinksGoToTheMailProgram) {
    const std::vector<std::string> opened = Offer(platform::shell::OpenMailLink, {
        {"mailto:someone@example.com", true},
        {"MAILTO:Someone@Example.com?subject=Hi", true},
        {"mailto:", false},
        {"https://www.brenmoor.com/", false},
        {"file:///etc/passwd", false},
    });
    EXPECT_EQ(opened, (std::vector<std::string>{"mailto:someone@example.com",
                                                "mailto:Someone@Example.com?subject=Hi"}));
}

}  // namespace
