/*
 * Runs a separate dbus-daemon and points this process's session and system bus addresses at it.
 * Serve and Watch fill tables that Start reads once. Start then opens one private connection,
 * claims the served names, subscribes to watched signals, and starts a dispatch thread whose
 * filter stores watched signals and answers calls through the handlers. Stored signals, every
 * wait, and Desktop's records of the calls its handlers receive all share the bus mutex. Handlers
 * call Notify after recording, so waiters recheck. BusArgs turns message arguments into strings,
 * bools, doubles, integers, string lists or string-keyed dictionaries.
 */
#include "tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/shell/shell.h"

namespace testsupport {

namespace {

// Null strings read as empty and unknown types as "?". Signed integers widen to int64_t and
// unsigned ones, bytes included, to uint64_t, so callers use std::get with just those two types.
BusValue BasicValue(DBusMessageIter* it) {
    switch (dbus_message_iter_get_arg_type(it)) {
        case DBUS_TYPE_STRING:
        case DBUS_TYPE_OBJECT_PATH: {
            const char* s = nullptr;
            dbus_message_iter_get_basic(it, &s);
            return std::string(s ? s : "");
        }
        case DBUS_TYPE_BOOLEAN: {
            dbus_bool_t b = FALSE;
            dbus_message_iter_get_basic(it, &b);
            return b != FALSE;
        }
        case DBUS_TYPE_DOUBLE: {
            double d = 0;
            dbus_message_iter_get_basic(it, &d);
            return d;
        }
        case DBUS_TYPE_INT16:
        case DBUS_TYPE_INT32:
        case DBUS_TYPE_INT64: {
            // The union is read once, then the member matching the type is picked, since only that
            // member is written.
            DBusBasicValue v{};
            dbus_message_iter_get_basic(it, &v);
            const int type = dbus_message_iter_get_arg_type(it);
            return type == DBUS_TYPE_INT16   ? int64_t{v.i16}
                   : type == DBUS_TYPE_INT32 ? int64_t{v.i32}
                                             : v.i64;
        }
        case DBUS_TYPE_BYTE:
        case DBUS_TYPE_UINT16:
        case DBUS_TYPE_UINT32:
        case DBUS_TYPE_UINT64: {
            DBusBasicValue v{};
            dbus_message_iter_get_basic(it, &v);
            const int type = dbus_message_iter_get_arg_type(it);
            return type == DBUS_TYPE_BYTE     ? uint64_t{v.byt}
                   : type == DBUS_TYPE_UINT16 ? uint64_t{v.u16}
                   : type == DBUS_TYPE_UINT32 ? uint64_t{v.u32}
                                              : v.u64;
        }
        default:
            return std::string("?");
    }
}

// An array of dict entries becomes a dictionary. Any other array becomes a list of its string
// items, and items of other types are dropped. Non-arrays are read as basic values.
BusArg ReadArg(DBusMessageIter* it) {
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_ARRAY) return BasicValue(it);
    DBusMessageIter items;
    dbus_message_iter_recurse(it, &items);
    if (dbus_message_iter_get_element_type(it) == DBUS_TYPE_DICT_ENTRY) {
        BusDict dict;
        for (; dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_DICT_ENTRY;
             dbus_message_iter_next(&items)) {
            DBusMessageIter entry;
            dbus_message_iter_recurse(&items, &entry);
            // Keys must be strings, or std::get throws. A value inside a variant is unwrapped one
            // level, and a container value reads as "?".
            const BusValue key = BasicValue(&entry);
            dbus_message_iter_next(&entry);
            DBusMessageIter value = entry;
            if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT)
                dbus_message_iter_recurse(&entry, &value);
            dict[std::get<std::string>(key)] = BasicValue(&value);
        }
        return dict;
    }
    std::vector<std::string> list;
    for (; dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID; dbus_message_iter_next(&items)) {
        const BusValue v = BasicValue(&items);
        if (auto s = std::get_if<std::string>(&v)) list.push_back(*s);
    }
    return list;
}

}  // namespace

// Every top-level argument is read in order, and a message with no arguments gives an empty
// vector.
std::vector<BusArg> BusArgs(DBusMessage* message) {
    std::vector<BusArg> args;
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it)) return args;
    do {
        args.push_back(ReadArg(&it));
    } while (dbus_message_iter_next(&it));
    return args;
}

PrivateBus::PrivateBus() {
    platform::SpawnOptions options;
    options.stdoutMode = platform::SpawnOptions::Output::Pipe;
    options.stderrMode = platform::SpawnOptions::Output::Null;
    options.searchPath = true;
    // --print-address=1 writes the address to stdout, which is the pipe read here. started_ holds
    // only if a non-empty line arrived in time.
    started_ = daemon_.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, options) &&
               daemon_.ReadLine(address_, 10000) && !address_.empty();
    if (!started_) address_ = "unix:path=/nonexistent/bus";  // still never the user's bus
    session_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
    system_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", address_);
}

PrivateBus::~PrivateBus() {
    // The daemon going away ends the peer's dispatch loop.
    daemon_.Kill(15);
    daemon_.WaitOrKill(5000);
    if (thread_.joinable()) thread_.join();
    // A private connection is closed before its last reference is dropped, as libdbus requires.
    if (connection_) {
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
}

// Served names and handlers are keyed by interface, so a second Serve with the same interface
// replaces the first.
void PrivateBus::Serve(const std::string& service, const std::string& interface, Handler handler) {
    services_[interface] = service;
    handlers_[interface] = std::move(handler);
}

void PrivateBus::Watch(const std::string& interface) {
    watched_.push_back(interface);
}

// Start fails when the daemon did not start, or when a connection is already open. Because names
// are claimed with DO_NOT_QUEUE, any existing owner makes it fail instead of waiting.
bool PrivateBus::Start() {
    if (!started_ || connection_) return false;
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address_.c_str(), &error);
    if (!connection_ || !dbus_bus_register(connection_, &error)) {
        dbus_error_free(&error);
        return false;
    }
    // Losing the daemon in the destructor must not end the test process.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    for (const auto& [interface, service] : services_) {
        if (dbus_bus_request_name(connection_, service.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            dbus_error_free(&error);
            return false;
        }
    }
    for (const auto& interface : watched_) {
        const std::string rule = "type='signal',interface='" + interface + "'";
        // Each rule takes every signal of the interface, from any sender.
        dbus_bus_add_match(connection_, rule.c_str(), &error);  // waits for the daemon's answer
        if (dbus_error_is_set(&error)) {
            dbus_error_free(&error);
            return false;
        }
    }
    // The filter is added before the thread starts, so no message is dispatched without it.
    if (!dbus_connection_add_filter(connection_, &PrivateBus::Filter, this, nullptr)) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

// With -1 the call blocks until there is work, and it returns false once disconnected, which ends
// the thread.
void PrivateBus::Run() {
    while (dbus_connection_read_write_dispatch(connection_, -1)) {
    }
}

// Every signal returns NOT_YET_HANDLED, so later filters still see it. A call on a served
// interface gets the handler's reply, or an error reply when the handler returns null. The reply
// is sent, and then this side's reference is dropped.
DBusHandlerResult PrivateBus::Filter(DBusConnection* connection, DBusMessage* message, void* raw) {
    auto* self = static_cast<PrivateBus*>(raw);
    const char* interface = dbus_message_get_interface(message);
    if (!interface) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const int type = dbus_message_get_type(message);
    if (type == DBUS_MESSAGE_TYPE_SIGNAL) {
        for (const auto& watched : self->watched_) {
            if (watched != interface) continue;
            // The filter only borrows the message. The reference taken here is released by the
            // deleter stored with it.
            dbus_message_ref(message);
            {
                std::lock_guard<std::mutex> guard(self->mutex_);
                self->signals_.emplace_back(message, &dbus_message_unref);
            }
            self->changed_.notify_all();
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (type != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    auto handler = self->handlers_.find(interface);
    if (handler == self->handlers_.end()) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessage* reply = handler->second(message);
    if (!reply) reply = dbus_message_new_error(message, DBUS_ERROR_FAILED, "refused by the stand-in");
    dbus_connection_send(connection, reply, nullptr);
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// A copy is returned, so callers iterate without the lock while the copies share the messages.
std::vector<PrivateBus::MessagePtr> PrivateBus::Signals() {
    std::lock_guard<std::mutex> guard(mutex_);
    return signals_;
}

// The count covers every stored signal since Start, not only new ones.
bool PrivateBus::WaitForSignals(size_t count, std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return signals_.size() >= count; }, timeout);
}

bool PrivateBus::WaitForSignal(const std::function<bool(DBusMessage*)>& match,
                               std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            return std::any_of(signals_.begin(), signals_.end(),
                               [&](const MessagePtr& message) { return match(message.get()); });
        },
        timeout);
}

// The predicate runs under the mutex, so it may read signals_ and Desktop's records directly. At
// timeout, wait_for returns the predicate's last value.
bool PrivateBus::WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, timeout, ready);
}

void PrivateBus::Notify() {
    changed_.notify_all();
}

// The read ends of the inhibitor pipes are closed only here.
Desktop::~Desktop() {
    for (int fd : inhibitors_) close(fd);
}

void Desktop::ServeFileManager() {
    bus_.Serve("org.freedesktop.FileManager1", "org.freedesktop.FileManager1", [this](DBusMessage* call) {
        const auto args = BusArgs(call);
        {
            std::lock_guard<std::mutex> guard(bus_.lock());
            calls_.push_back(dbus_message_get_member(call));
            // The first argument must be a string list, or std::get throws. Its URIs are appended
            // in order.
            for (const auto& uri : std::get<std::vector<std::string>>(args.at(0))) uris_.push_back(uri);
        }
        bus_.Notify();
        return dbus_message_new_method_return(call);
    });
}

void Desktop::ServeLogind() {
    bus_.Serve("org.freedesktop.login1", "org.freedesktop.login1.Manager",
               [this](DBusMessage* call) -> DBusMessage* {
                   const auto args = BusArgs(call);
                   // Each call gets a new pipe. The write end goes out in the reply and this copy
                   // is closed, so only the caller's copy keeps it open. The read end is kept for
                   // Held.
                   int fds[2];
                   if (pipe(fds) != 0) return nullptr;
                   DBusMessage* reply = dbus_message_new_method_return(call);
                   dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &fds[1],
                                            DBUS_TYPE_INVALID);  // sends a copy
                   close(fds[1]);
                   {
                       std::lock_guard<std::mutex> guard(bus_.lock());
                       calls_.push_back(std::string("logind ") + dbus_message_get_member(call));
                       // Every argument must be a string, or the handler throws.
                       for (const auto& arg : args)
                           inhibitArgs_.push_back(std::get<std::string>(std::get<BusValue>(arg)));
                       inhibitors_.push_back(fds[0]);
                   }
                   bus_.Notify();
                   return reply;
               });
}

void Desktop::ServeScreenSaver() {
    bus_.Serve("org.freedesktop.ScreenSaver", "org.freedesktop.ScreenSaver", [this](DBusMessage* call) {
        const std::string member = dbus_message_get_member(call);
        const auto args = BusArgs(call);
        DBusMessage* reply = dbus_message_new_method_return(call);
        {
            std::lock_guard<std::mutex> guard(bus_.lock());
            if (member == "Inhibit") {
                // The cookie is 40 plus the calls recorded so far. On a fresh Desktop the first
                // Inhibit gets 40. Other members must carry an unsigned first argument, which is
                // logged.
                const dbus_uint32_t cookie = 40 + static_cast<dbus_uint32_t>(calls_.size());
                dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
                calls_.push_back("screensaver Inhibit " + std::to_string(cookie));
            } else {
                calls_.push_back("screensaver " + member + " " +
                                 std::to_string(std::get<uint64_t>(std::get<BusValue>(args.at(0)))));
            }
        }
        bus_.Notify();
        return reply;
    });
}

std::vector<std::string> Desktop::Calls() {
    std::lock_guard<std::mutex> guard(bus_.lock());
    return calls_;
}

std::vector<std::string> Desktop::Uris() {
    std::lock_guard<std::mutex> guard(bus_.lock());
    return uris_;
}

std::vector<std::string> Desktop::InhibitArgs() {
    std::lock_guard<std::mutex> guard(bus_.lock());
    return inhibitArgs_;
}

size_t Desktop::InhibitorCount() {
    std::lock_guard<std::mutex> guard(bus_.lock());
    return inhibitors_.size();
}

// An index not yet recorded gives false.
bool Desktop::Held(size_t i, int waitMs) {
    int fd;
    {
        std::lock_guard<std::mutex> guard(bus_.lock());
        if (i >= inhibitors_.size()) return false;
        fd = inhibitors_[i];
    }
    pollfd p{fd, POLLIN, 0};
    // While the caller's write end stays open and unwritten, poll times out and returns 0. Once it
    // is closed, POLLHUP makes the result nonzero.
    return poll(&p, 1, waitMs) == 0;
}

std::vector<BusDict> Desktop::LauncherUpdatesOf(const std::string& desktopId) {
    const std::string markerUri = "application://quillet-test-marker.desktop";
    {
        platform::shell::LauncherEntry marker("quillet-test-marker");
        // The marker goes through the program's own launcher entry code. Its arrival is taken as
        // the point by which earlier updates have come in.
        marker.Update({{"count", int64_t{-1}}});
    }
    const bool arrived = bus_.WaitForSignal([&](DBusMessage* message) {
        const auto args = BusArgs(message);
        return !args.empty() && std::holds_alternative<BusValue>(args[0]) &&
               std::get<BusValue>(args[0]) == BusValue(markerUri);
    });
    // A missing marker fails the test, but whatever updates are there are still returned.
    if (!arrived) ADD_FAILURE() << "the marker update never came";
    std::vector<std::string> uris;
    const std::vector<BusDict> updates = LauncherUpdates(&uris);
    std::vector<BusDict> ours;
    for (size_t i = 0; i < updates.size(); ++i)
        if (uris[i] == "application://" + desktopId + ".desktop") ours.push_back(updates[i]);
    return ours;
}

std::vector<BusDict> Desktop::LauncherUpdates(std::vector<std::string>* uris) {
    std::vector<BusDict> updates;
    for (const auto& signal : bus_.Signals()) {
        // Only Update signals with two arguments count. The first must be a string URI and the
        // second a dictionary, or std::get throws.
        if (std::string(dbus_message_get_member(signal.get())) != "Update") continue;
        const auto args = BusArgs(signal.get());
        if (args.size() != 2) continue;
        if (uris) uris->push_back(std::get<std::string>(std::get<BusValue>(args[0])));
        updates.push_back(std::get<BusDict>(args[1]));
    }
    return updates;
}

}  // namespace testsupport
