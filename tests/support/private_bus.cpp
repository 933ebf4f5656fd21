#include "tests/support/private_bus.h"

#include <QString>
#include <QStringList>

namespace testsupport {

namespace {
const QString kConnectionName = QStringLiteral("fake-file-manager");
}

bool FakeFileManager::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
        message.member() != QLatin1String("ShowItems"))
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const QString& uri : message.arguments().value(0).toStringList()) uris_.push_back(uri.toStdString());
        ++calls_;
    }
    connection.send(message.createReply());
    return true;
}

std::vector<std::string> FakeFileManager::Uris() {
    std::lock_guard<std::mutex> lock(mutex_);
    return uris_;
}

int FakeFileManager::Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

PrivateSessionBus::PrivateSessionBus() {
    platform::SpawnOptions options;
    options.stdoutMode = platform::SpawnOptions::Output::Pipe;
    options.searchPath = true;
    options.stderrMode = platform::SpawnOptions::Output::Null;
    started_ = daemon_.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, options);
    if (started_) started_ = daemon_.ReadLine(address_, 10000) && !address_.empty();
    // Without a daemon the address goes nowhere rather than to the user's bus.
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS",
                                       started_ ? address_ : std::string("unix:path=/nonexistent/bus"));
}

PrivateSessionBus::~PrivateSessionBus() {
    if (thread_) {
        QMetaObject::invokeMethod(
            &context_, [] { QDBusConnection::disconnectFromBus(kConnectionName); }, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
    }
    if (started_) {
        daemon_.Kill(15);
        daemon_.WaitOrKill(5000);
    }
}

bool PrivateSessionBus::StartFileManager() {
    if (!started_ || thread_) return false;
    thread_ = std::make_unique<QThread>();
    context_.moveToThread(thread_.get());
    manager_.moveToThread(thread_.get());
    thread_->start();
    bool ok = false;
    QMetaObject::invokeMethod(
        &context_,
        [&] {
            QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address_), kConnectionName);
            ok = bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.FileManager1")) &&
                 bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager_);
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

}  // namespace testsupport
