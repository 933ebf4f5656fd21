/*
 * Reaches desktop services through D-Bus and QDesktopServices: showing files in the file manager,
 * opening folders and checked links, signalling launcher progress, and holding sleep and
 * screen-saver inhibitors. Every bus use gets its own name from UniqueName and a connection from
 * ConnectBus, whose address BusAddress works out afresh each time. The name is disconnected once
 * the connection is no longer needed. ShowItems and the logind request open and close their
 * connection within one call, while LauncherEntry and the screen-saver inhibitor keep theirs open
 * across calls. Links pass a scheme check before they reach either the test hook or the desktop.
 */
#include "platform/shell/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <type_traits>

namespace platform::shell {

namespace {

// Every blocking call gives up after three seconds, so a service that never answers stalls its
// caller no longer than that.
constexpr int kCallTimeoutMs = 3000;

enum class Bus { Session, System };

// A non-empty environment variable wins. Otherwise the system bus falls back to a fixed socket
// path and the session bus to $XDG_RUNTIME_DIR/bus. An empty result means no bus is known, and
// SessionBusAvailable and ConnectBus both act on that.
QString BusAddress(Bus bus) {
    const char* variable = bus == Bus::Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
    if (const char* address = std::getenv(variable); address && *address)
        return QString::fromLocal8Bit(address);
    if (bus == Bus::System) return QStringLiteral("unix:path=/run/dbus/system_bus_socket");
    // A session started by systemd keeps its bus in the runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const std::string socketPath = std::string(runtime) + "/bus";
    struct stat st {};
    // A missing path, or one that is not a socket, counts as no session bus, so no connection is
    // tried to a plain file.
    if (stat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return QStringLiteral("unix:path=") + QString::fromStdString(socketPath);
}

// A connection name of our own: connections are shared by name within the process.
QString UniqueName(const char* stem) {
    // One counter serves every stem, so names never repeat even across stems: if "show-items" took
    // 1, the next launcher becomes "quillet-launcher-2".
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("quillet-%1-%2").arg(QLatin1String(stem)).arg(++counter);
}

// Connects under `name`; the caller disconnects the name again when done with it.
QDBusConnection ConnectBus(Bus bus, const QString& name) {
    const QString address = BusAddress(bus);
    // With no address, this returns a handle under the name that is not connected; callers test
    // isConnected and still disconnect the name.
    if (address.isEmpty()) return QDBusConnection(name);
    return QDBusConnection::connectToBus(address, name);
}

// Succeeds only on a method reply; an error reply or a timeout gives false. The empty second
// argument is the startup id.
bool CallShowItems(const QStringList& uris) {
    const QString name = UniqueName("show-items");
    bool shown = false;
    {
        // The block ends this handle before the name is disconnected below.
        QDBusConnection bus = ConnectBus(Bus::Session, name);
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.FileManager1"),
                QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
            call << uris << QString();
            const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
            shown = reply.type() == QDBusMessage::ReplyMessage;
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return shown;
}

// A round trip to the bus itself: everything sent before it has reached the bus.
void RoundTrip(QDBusConnection& bus) {
    // Messages on one connection reach the bus in order, so once GetId is answered, every signal
    // sent before it has arrived. The reply itself is ignored.
    bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                            QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
             QDBus::Block, kCallTimeoutMs);
}

// The object path a launcher entry sends from: any path will do for the listeners, one
// per program keeps them apart.
QString LauncherPath(const std::string& appUri) {
    // The same desktop id always hashes to the same decimal suffix on the path.
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : appUri) hash = (hash ^ c) * 1099511628211ull;
    return QStringLiteral("/com/canonical/unity/launcherentry/%1").arg(hash);
}

}  // namespace

bool OpenFolder(const std::string& folder) {
    // A null or non-GUI application instance makes the cast null, so plain QCoreApplication
    // programs get false.
    if (folder.empty() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

bool ShowItems(const std::string& folder, const std::vector<std::string>& files) {
    QStringList uris;
    for (const auto& file : files) {
        if (file.empty() || file.front() != '/') continue;
        uris << QUrl::fromLocalFile(QString::fromStdString(file)).toString(QUrl::FullyEncoded);
    }
    if (!uris.isEmpty() && CallShowItems(uris)) return true;
    return OpenFolder(folder);
}

namespace {
// The hook may be set and read on different threads, so every access goes through this mutex.
std::mutex g_linkHookLock;
std::function<bool(const std::string&)> g_linkHook;
}  // namespace

namespace {

// Hands a checked link to the hook, else to the desktop.
bool OpenCheckedLink(const QUrl& link) {
    // The hook is copied under the lock and called outside it, so a hook that calls
    // SetOpenLinkHook cannot deadlock.
    std::function<bool(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> guard(g_linkHookLock);
        hook = g_linkHook;
    }
    if (hook) return hook(link.toString(QUrl::FullyEncoded).toStdString());
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return QDesktopServices::openUrl(link);
}

}  // namespace

bool OpenLink(const std::string& url) {
    const QUrl link(QString::fromStdString(url));
    const QString scheme = link.scheme().toLower();
    if (!link.isValid() || link.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    return OpenCheckedLink(link);
}

bool OpenMailLink(const std::string& url) {
    const QUrl link(QString::fromStdString(url));
    // A bare "mailto:" has an empty path and is refused.
    if (!link.isValid() || link.scheme().toLower() != QLatin1String("mailto") || link.path().isEmpty())
        return false;
    return OpenCheckedLink(link);
}

void SetOpenLinkHook(std::function<bool(const std::string& url)> hook) {
    std::lock_guard<std::mutex> guard(g_linkHookLock);
    g_linkHook = std::move(hook);
}

// Only checks that an address resolves, not that a bus answers there.
bool SessionBusAvailable() {
    return !BusAddress(Bus::Session).isEmpty();
}

// --- launcher entry ------------------------------------------------------------------

LauncherEntry::LauncherEntry(std::string desktopId)
    : appUri_("application://" + desktopId + ".desktop"),
      connectionName_(UniqueName("launcher").toStdString()) {}

// Flushing first makes sure queued signals reach the bus before the connection is dropped.
LauncherEntry::~LauncherEntry() {
    Flush();
    QDBusConnection::disconnectFromBus(QString::fromStdString(connectionName_));
}

void LauncherEntry::Flush() {
    // Before the first successful Update there is no connection to wait on.
    if (!connected_) return;
    QDBusConnection bus(QString::fromStdString(connectionName_));
    if (bus.isConnected()) RoundTrip(bus);
}

bool LauncherEntry::Update(const std::vector<std::pair<std::string, Value>>& properties) {
    const QString name = QString::fromStdString(connectionName_);
    QDBusConnection bus(name);
    // Qt's connectToBus returns an existing connection with the same name, so a stale one is
    // dropped before reconnecting. A failure leaves connected_ false, and the next Update tries
    // again.
    if (!connected_ || !bus.isConnected()) {
        // First use, or the bus went away since: connect (again).
        QDBusConnection::disconnectFromBus(name);
        bus = ConnectBus(Bus::Session, name);
        connected_ = bus.isConnected();
        if (!connected_) {
            QDBusConnection::disconnectFromBus(name);
            return false;
        }
    }
    QVariantMap map;
    for (const auto& [key, value] : properties)
        map.insert(QString::fromStdString(key),
                   std::visit(
                       [](auto v) {
                           // int64_t is `long` here; D-Bus knows 64-bit integers as qlonglong.
                           if constexpr (std::is_same_v<decltype(v), int64_t>)
                               return QVariant::fromValue(static_cast<qlonglong>(v));
                           else
                               return QVariant::fromValue(v);
                       },
                       value));
    QDBusMessage update = QDBusMessage::createSignal(
        LauncherPath(appUri_), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    update << QString::fromStdString(appUri_) << map;
    // The signal is only queued here and no reply is awaited; Flush waits for delivery.
    return bus.send(update);
}

// --- keeping awake -------------------------------------------------------------------

KeepAwake::KeepAwake(std::string who, std::string why) : who_(std::move(who)), why_(std::move(why)) {}

KeepAwake::~KeepAwake() {
    Release();
}

void KeepAwake::Hold(bool display) {
    const QString who = QString::fromStdString(who_);
    const QString why = QString::fromStdString(why_);
    // The sleep inhibitor is asked for only while none is held, so repeated Hold calls do not
    // stack requests.
    if (sleepFd_ < 0) {
        // logind keeps the inhibitor while the descriptor it hands out stays open; the
        // connection is not needed after the call.
        const QString name = UniqueName("inhibit-sleep");
        {
            QDBusConnection bus = ConnectBus(Bus::System, name);
            if (bus.isConnected()) {
                QDBusMessage call = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
                call << QStringLiteral("idle:sleep") << who << why << QStringLiteral("block");
                const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
                if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
                    const auto fd = reply.arguments().at(0).value<QDBusUnixFileDescriptor>();
                    // The duplicate outlives the reply's descriptor object. CLOEXEC keeps child
                    // processes from inheriting it and prolonging the inhibitor. A failed
                    // duplicate leaves -1, so the next Hold tries again.
                    if (fd.isValid()) sleepFd_ = fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
                }
            }
        }
        QDBusConnection::disconnectFromBus(name);
    }
    // Without display, only the screen-saver inhibitor is dropped; the sleep one stays held.
    if (!display) {
        ReleaseDisplay();
        return;
    }
    if (displayHeld_) return;
    const QString name = UniqueName("inhibit-display");
    QDBusConnection bus = ConnectBus(Bus::Session, name);
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("Inhibit"));
        call << who << why;
        const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
            // The cookie is kept for UnInhibit, and the connection name is kept for
            // ReleaseDisplay.
            displayCookie_ = reply.arguments().at(0).toUInt();
            displayHeld_ = true;
            displayConnection_ = name.toStdString();
            return;
        }
    }
    // On failure displayHeld_ stays false, so the next Hold(true) asks again.
    QDBusConnection::disconnectFromBus(name);
}

// UnInhibit goes out on the same connection that took the cookie. The fields are reset even if
// that call fails, because disconnecting ends the inhibitor anyway.
void KeepAwake::ReleaseDisplay() {
    if (!displayHeld_) return;
    const QString name = QString::fromStdString(displayConnection_);
    {
        QDBusConnection bus(name);
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit"));
            call << displayCookie_;
            bus.call(call, QDBus::Block, kCallTimeoutMs);
        }
    }
    QDBusConnection::disconnectFromBus(name);
    displayHeld_ = false;
    displayCookie_ = 0;
    displayConnection_.clear();
}

void KeepAwake::Release() {
    // Closing the descriptor ends logind's inhibitor. Setting -1 makes HoldsSleep false and makes
    // a second Release harmless.
    if (sleepFd_ >= 0) close(sleepFd_);
    sleepFd_ = -1;
    ReleaseDisplay();
}

}  // namespace platform::shell
