// The file-manager call over a private session bus: a stand-in file manager on its
// own connection records what it was asked to show.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/shell/shell.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScopedEnv;

// Answers org.freedesktop.FileManager1.ShowItems and keeps the URIs it got.
class FakeFileManager : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
            message.member() != QLatin1String("ShowItems"))
            return false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const QString& uri : message.arguments().value(0).toStringList())
                uris.push_back(uri.toStdString());
            ++calls;
        }
        connection.send(message.createReply());
        return true;
    }
    std::mutex mutex;
    std::vector<std::string> uris;
    int calls = 0;
};

// A session bus of the test's own, and the stand-in file manager on a thread of its own
// (the call under test blocks the calling thread until the answer comes).
class PrivateBus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "shell_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }

    PrivateBus() {
        platform::SpawnOptions options;
        options.stdoutMode = platform::SpawnOptions::Output::Pipe;
        options.searchPath = true;
        options.stderrMode = platform::SpawnOptions::Output::Null;
        started_ = daemon_.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, options);
        if (started_) started_ = daemon_.ReadLine(address_, 10000) && !address_.empty();
        env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
    }
    ~PrivateBus() override {
        if (thread_) {
            thread_->quit();
            thread_->wait();
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
        daemon_.Kill(15);
        daemon_.WaitOrKill(5000);
    }

    bool StartFileManager() {
        thread_ = std::make_unique<QThread>();
        context_.moveToThread(thread_.get());
        manager_.moveToThread(thread_.get());
        thread_->start();
        bool ok = false;
        QMetaObject::invokeMethod(
            &context_,
            [&] {
                QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address_),
                                                                    QStringLiteral("fake-file-manager"));
                ok = bus.isConnected() &&
                     bus.registerService(QStringLiteral("org.freedesktop.FileManager1")) &&
                     bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager_);
            },
            Qt::BlockingQueuedConnection);
        return ok;
    }

    static QCoreApplication* app_;
    platform::Process daemon_;
    bool started_ = false;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<QThread> thread_;
    QObject context_;  // runs the file manager's set-up on its thread
    FakeFileManager manager_;
};

QCoreApplication* PrivateBus::app_ = nullptr;

TEST_F(PrivateBus, ShowItemsHandsTheFilesToTheFileManagerAsUris) {
    ASSERT_TRUE(started_) << "dbus-daemon did not start";
    ASSERT_TRUE(StartFileManager());
    EXPECT_TRUE(platform::shell::ShowItems("/music/out/",
                                           {"/music/out/A song #1.wav", "/music/out/b.wav", "relative"}));
    std::lock_guard<std::mutex> lock(manager_.mutex);
    EXPECT_EQ(manager_.calls, 1);
    EXPECT_EQ(manager_.uris,
              (std::vector<std::string>{"file:///music/out/A%20song%20%231.wav", "file:///music/out/b.wav"}));
}

TEST_F(PrivateBus, WithoutAFileManagerOrABusItFailsQuietly) {
    ASSERT_TRUE(started_) << "dbus-daemon did not start";
    // No file manager on the bus, and no desktop to open the folder with.
    EXPECT_FALSE(platform::shell::ShowItems("/music/out/", {"/music/out/b.wav"}));
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(platform::shell::ShowItems("/music/out/", {"/music/out/b.wav"}));
    EXPECT_FALSE(platform::shell::OpenFolder("/music/out/"));
}

}  // namespace
