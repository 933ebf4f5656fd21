#include "platform/shell/shell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QStringList>
#include <QUrl>

namespace platform::shell {

namespace {

constexpr int kCallTimeoutMs = 3000;
const char* const kConnectionName = "quillet-platform-shell";

// The session bus is looked up afresh on every call (the bus may come and go), on a
// connection of our own that is dropped afterwards. The address is read here each time: the
// D-Bus library keeps the session address it saw first for the whole process, and other
// libraries in the process (the sound library, for one) may have asked before.
QDBusConnection ConnectSessionBus() {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (address.isEmpty()) return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
    return QDBusConnection::connectToBus(address, kConnectionName);
}

bool CallShowItems(const QStringList& uris) {
    bool shown = false;
    {
        QDBusConnection bus = ConnectSessionBus();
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
    QDBusConnection::disconnectFromBus(kConnectionName);
    return shown;
}

}  // namespace

bool OpenFolder(const std::string& folder) {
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

}  // namespace platform::shell
