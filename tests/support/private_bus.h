// A session bus of the test's own (a dbus-daemon started for it), so that nothing a test runs
// reaches the user's desktop, and a stand-in file manager on that bus that records what it was
// asked to show. The file manager answers on a thread of its own: the program's call blocks the
// calling thread until the answer comes.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QObject>
#include <QThread>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_support.h"

namespace testsupport {

// Answers org.freedesktop.FileManager1.ShowItems and keeps the URIs it got.
class FakeFileManager : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // What it was asked so far: every URI of every call, and the number of calls.
    std::vector<std::string> Uris();
    int Calls();

private:
    std::mutex mutex_;
    std::vector<std::string> uris_;
    int calls_ = 0;
};

// Starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it for the object's lifetime.
// A Qt application object must exist before StartFileManager.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool Started() const { return started_; }
    // Puts the stand-in file manager on the bus; false when it could not register.
    bool StartFileManager();
    FakeFileManager& FileManager() { return manager_; }

private:
    platform::Process daemon_;
    bool started_ = false;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<QThread> thread_;
    QObject context_;  // runs the file manager's set-up on its thread
    FakeFileManager manager_;
};

}  // namespace testsupport
