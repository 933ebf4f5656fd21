// A D-Bus daemon of the test's own. While the object lives it is both the session and the
// system bus of the process (DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS point at
// it), so nothing under test reaches the user's buses. One peer on it, run by a thread of
// its own (the calls under test block their thread until answered), plays the desktop
// services a test names and records the signals of the interfaces it watches.
//
// Use: Serve and Watch, then Start; look at what was recorded with Signals/WaitForSignals.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_support.h"

namespace testsupport {

class PrivateBus {
public:
    // Answers one method call on the peer's thread: the reply to send (made with
    // dbus_message_new_method_return), or null for an error reply.
    using Handler = std::function<DBusMessage*(DBusMessage* call)>;
    using MessagePtr = std::shared_ptr<DBusMessage>;

    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The daemon runs and the variables point at it.
    bool started() const { return started_; }
    const std::string& address() const { return address_; }

    // Before Start: own the well-known `service` name and answer the calls of `interface`.
    void Serve(const std::string& service, const std::string& interface, Handler handler);
    // Before Start: record every signal of `interface` that crosses the bus.
    void Watch(const std::string& interface);
    // Connects the peer, takes its names and matches, and starts its thread.
    bool Start();

    // The recorded signals in the order they came.
    std::vector<MessagePtr> Signals();
    // Waits up to `timeout` until at least `count` signals were recorded.
    bool WaitForSignals(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits up to `timeout` until a recorded signal matches.
    bool WaitForSignal(const std::function<bool(DBusMessage*)>& match,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until `ready` (checked under the recording lock) holds or the time is up; the
    // peer's handlers call Notify after changing what `ready` reads.
    bool WaitUntil(const std::function<bool()>& ready,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Notify();
    std::mutex& lock() { return mutex_; }

private:
    static DBusHandlerResult Filter(DBusConnection* connection, DBusMessage* message, void* self);
    void Run();

    platform::Process daemon_;
    bool started_ = false;
    std::string address_;
    std::unique_ptr<ScopedEnv> session_;
    std::unique_ptr<ScopedEnv> system_;
    DBusConnection* connection_ = nullptr;
    std::thread thread_;
    std::map<std::string, std::string> services_;  // interface -> well-known name
    std::map<std::string, Handler> handlers_;      // interface -> handler
    std::vector<std::string> watched_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<MessagePtr> signals_;
};

// The arguments of a message, read the simple way: strings, booleans, numbers, and a
// dictionary of variants (a{sv}) as a map.
using BusValue = std::variant<std::string, bool, int64_t, uint64_t, double>;
using BusDict = std::map<std::string, BusValue>;
using BusArg = std::variant<BusValue, BusDict, std::vector<std::string>>;
std::vector<BusArg> BusArgs(DBusMessage* message);

// The desktop services the program talks to, as recording stand-ins on a private bus:
// the file manager, logind and the screen saver, and a watcher of launcher updates. Serve
// and watch what a test needs, then start the bus.
class Desktop {
public:
    static constexpr const char* kLauncher = "com.canonical.Unity.LauncherEntry";

    explicit Desktop(PrivateBus& bus) : bus_(bus) {}
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Records "ShowItems" and the URIs it was given.
    void ServeFileManager();
    // logind hands out the write end of a pipe for each Inhibit ("logind Inhibit"); the
    // inhibitor lasts until every copy of it is closed, which Held tells.
    void ServeLogind();
    // "screensaver Inhibit <cookie>" and "screensaver UnInhibit <cookie>".
    void ServeScreenSaver();
    void WatchLauncher() { bus_.Watch(kLauncher); }

    // Every call in order, as named above.
    std::vector<std::string> Calls();
    std::vector<std::string> Uris();
    // The arguments of every logind Inhibit, one after the other.
    std::vector<std::string> InhibitArgs();
    size_t InhibitorCount();
    // Whether the i-th inhibitor logind handed out is still held by someone; with a wait,
    // waits up to that long for it to be let go.
    bool Held(size_t i, int waitMs = 0);
    // The properties of every launcher update, in order (the first argument, the program's
    // URI, in `uris` when given).
    std::vector<BusDict> LauncherUpdates(std::vector<std::string>* uris = nullptr);
    // The properties of every launcher update of one program (its desktop file name without
    // ".desktop"), once everything sent before this call has crossed the bus: a marker update
    // from a sender of its own goes after them, and is waited for.
    std::vector<BusDict> LauncherUpdatesOf(const std::string& desktopId);

private:
    PrivateBus& bus_;
    std::vector<std::string> calls_;
    std::vector<std::string> uris_;
    std::vector<std::string> inhibitArgs_;
    std::vector<int> inhibitors_;
};

}  // namespace testsupport
