// The desktop shell calls over a private bus: stand-ins for the file manager, logind and
// the screen saver answer on it and record what they were asked; a watcher records the
// launcher updates that cross it.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "tests/support/private_bus.h"

namespace {

using testsupport::BusArgs;
using testsupport::BusDict;
using testsupport::BusValue;
using testsupport::PrivateBus;
using testsupport::ScopedEnv;

constexpr char kLogind[] = "org.freedesktop.login1.Manager";
constexpr char kScreenSaver[] = "org.freedesktop.ScreenSaver";
constexpr char kLauncher[] = "com.canonical.Unity.LauncherEntry";

// The desktop services the shell layer talks to, as one recording stand-in.
struct Desktop {
    explicit Desktop(PrivateBus& bus) : bus(bus) {}

    void ServeFileManager() {
        bus.Serve("org.freedesktop.FileManager1", "org.freedesktop.FileManager1", [this](DBusMessage* call) {
            std::lock_guard<std::mutex> guard(bus.lock());
            calls.push_back(dbus_message_get_member(call));
            const auto args = BusArgs(call);
            for (const auto& uri : std::get<std::vector<std::string>>(args.at(0))) uris.push_back(uri);
            return dbus_message_new_method_return(call);
        });
    }

    // logind hands out the write end of a pipe; the inhibitor lasts until every copy of
    // it is closed, which its read end shows as a hang-up.
    void ServeLogind() {
        bus.Serve("org.freedesktop.login1", kLogind, [this](DBusMessage* call) -> DBusMessage* {
            std::lock_guard<std::mutex> guard(bus.lock());
            calls.push_back(std::string("logind ") + dbus_message_get_member(call));
            for (const auto& arg : BusArgs(call))
                inhibitArgs.push_back(std::get<std::string>(std::get<BusValue>(arg)));
            int fds[2];
            if (pipe(fds) != 0) return nullptr;
            DBusMessage* reply = dbus_message_new_method_return(call);
            dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &fds[1], DBUS_TYPE_INVALID);
            close(fds[1]);
            inhibitors.push_back(fds[0]);
            return reply;
        });
    }

    void ServeScreenSaver() {
        bus.Serve("org.freedesktop.ScreenSaver", kScreenSaver, [this](DBusMessage* call) {
            std::lock_guard<std::mutex> guard(bus.lock());
            const std::string member = dbus_message_get_member(call);
            const auto args = BusArgs(call);
            DBusMessage* reply = dbus_message_new_method_return(call);
            if (member == "Inhibit") {
                const dbus_uint32_t cookie = 40 + static_cast<dbus_uint32_t>(calls.size());
                dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
                calls.push_back("screensaver Inhibit " + std::to_string(cookie));
            } else {
                calls.push_back("screensaver " + member + " " +
                                std::to_string(std::get<uint64_t>(std::get<BusValue>(args.at(0)))));
            }
            return reply;
        });
    }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(bus.lock());
        return calls;
    }

    // Whether the i-th inhibitor logind handed out is still held by someone.
    bool Held(size_t i, int waitMs = 0) {
        int fd;
        {
            std::lock_guard<std::mutex> guard(bus.lock());
            if (i >= inhibitors.size()) return false;
            fd = inhibitors[i];
        }
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, waitMs) == 0;
    }

    ~Desktop() {
        for (int fd : inhibitors) close(fd);
    }

    PrivateBus& bus;
    std::vector<std::string> calls;
    std::vector<std::string> uris;
    std::vector<std::string> inhibitArgs;
    std::vector<int> inhibitors;
};

TEST(ShellBus, ShowItemsHandsTheFilesToTheFileManagerAsUris) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start";
    Desktop desktop(bus);
    desktop.ServeFileManager();
    ASSERT_TRUE(bus.Start());
    EXPECT_TRUE(platform::shell::ShowItems("/music/out/",
                                           {"/music/out/A song #1.wav", "/music/out/b.wav", "relative"}));
    EXPECT_EQ(desktop.Calls(), std::vector<std::string>{"ShowItems"});
    std::lock_guard<std::mutex> guard(bus.lock());
    EXPECT_EQ(desktop.uris,
              (std::vector<std::string>{"file:///music/out/A%20song%20%231.wav", "file:///music/out/b.wav"}));
}

TEST(ShellBus, WithoutAFileManagerOrABusItFailsQuietly) {
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start";
    // No file manager on the bus, and no desktop to open the folder with.
    EXPECT_FALSE(platform::shell::ShowItems("/music/out/", {"/music/out/b.wav"}));
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(platform::shell::ShowItems("/music/out/", {"/music/out/b.wav"}));
    EXPECT_FALSE(platform::shell::OpenFolder("/music/out/"));
}

TEST(ShellBus, TheSessionBusIsFoundByItsAddressOrItsSocket) {
    testsupport::ScratchDir runtime;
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
    bus.Watch(kLauncher);
    ASSERT_TRUE(bus.Start());
    {
        platform::shell::LauncherEntry entry("Brenmoor.QL");
        EXPECT_EQ(entry.AppUri(), "application://Brenmoor.QL.desktop");
        EXPECT_TRUE(entry.Update({{"progress-visible", true}, {"progress", 0.25}}));
        EXPECT_TRUE(entry.Update({{"progress", 0.5}, {"count", int64_t{3}}}));
        EXPECT_TRUE(entry.Update({{"progress-visible", false}, {"urgent", false}}));
    }
    ASSERT_TRUE(bus.WaitForSignals(3));
    const auto signals = bus.Signals();
    ASSERT_EQ(signals.size(), 3u);
    std::vector<BusDict> updates;
    for (const auto& signal : signals) {
        EXPECT_STREQ(dbus_message_get_member(signal.get()), "Update");
        EXPECT_EQ(
            std::string(dbus_message_get_path(signal.get())).rfind("/com/canonical/unity/launcherentry/", 0),
            0u);
        const auto args = BusArgs(signal.get());
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(std::get<std::string>(std::get<BusValue>(args[0])), "application://Brenmoor.QL.desktop");
        updates.push_back(std::get<BusDict>(args[1]));
    }
    EXPECT_EQ(updates[0], (BusDict{{"progress-visible", true}, {"progress", 0.25}}));
    EXPECT_EQ(updates[1], (BusDict{{"progress", 0.5}, {"count", int64_t{3}}}));
    EXPECT_EQ(updates[2], (BusDict{{"progress-visible", false}, {"urgent", false}}));
}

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
    EXPECT_EQ(desktop.Calls(), (std::vector<std::string>{
                                   "logind Inhibit", "screensaver Inhibit 41", "screensaver UnInhibit 41",
                                   "logind Inhibit", "screensaver Inhibit 44", "screensaver UnInhibit 44"}));
    std::lock_guard<std::mutex> guard(bus.lock());
    ASSERT_GE(desktop.inhibitArgs.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(desktop.inhibitArgs.begin(), desktop.inhibitArgs.begin() + 4),
              (std::vector<std::string>{"idle:sleep", "Quillet", "Playing audio", "block"}));
}

}  // namespace
