/*
 * Tests that a name in a folder is held by one server at a time, and that framed messages reach
 * that server's handler whole, in order and only from fitting peers. Each test creates an
 * InstanceServer, then sends to it through SendToInstance, the child program or a raw socket. The
 * handler is a Recorder that appends to a Received under its lock, and the checks read it under
 * the same lock. Raw peers build frames by hand: a four-byte tag, a four-byte length with the low
 * byte first, then the payload.
 */
#include "platform/instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/test_support.h"

using platform::InstanceServer;
using platform::SendResult;
using platform::SendToInstance;
using testsupport::ScratchDir;

namespace {

// Path of the helper program, set at build time; the forwarding test runs it so that the sender is
// a real separate process.
const std::string kChild = PLATFORM_CHILD;

// Shared by the handler and the test's checks, so each takes lock before touching messages.
struct Received {
    std::mutex lock;
    std::vector<std::pair<uint32_t, std::string>> messages;
};

// Captures r by reference, so r must outlive the server that holds the handler. The returned
// answer goes back to the server, and false makes it refuse the message.
InstanceServer::Handler Recorder(Received& r, bool answer = true) {
    return [&r, answer](uint32_t tag, const std::string& payload) {
        std::lock_guard<std::mutex> g(r.lock);
        r.messages.emplace_back(tag, payload);
        return answer;
    };
}

// A raw connection to the server's socket, as a peer that does not follow the protocol
// makes it; -1 when it cannot connect.
int ConnectRaw(const std::string& socketPath) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed sockaddr and the limit of one less than the buffer keep a terminating zero even
    // when the path is too long.
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(InstanceTest, FirstOwnsSecondIsTurnedAway) {
    ScratchDir dir;
    Received r;
    std::unique_ptr<InstanceServer> first, second;
    ASSERT_EQ(InstanceServer::Create(dir.str(), "app", Recorder(r), 0, &first),
              InstanceServer::Result::Owned);
    ASSERT_TRUE(first);
    EXPECT_EQ(InstanceServer::Create(dir.str(), "app", Recorder(r), 50, &second),
              InstanceServer::Result::HeldByOther);
    EXPECT_FALSE(second);

    struct stat st {};
    ASSERT_EQ(lstat(first->SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may connect through the socket file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A different name is a different instance.
    EXPECT_EQ(InstanceServer::Create(dir.str(), "other", Recorder(r), 0, &second),
              InstanceServer::Result::Owned);
}

TEST(InstanceTest, ReleasedNameCanBeTakenAgain) {
    ScratchDir dir;
    Received r;
    std::unique_ptr<InstanceServer> server;
    ASSERT_EQ(InstanceServer::Create(dir.str(), "app", Recorder(r), 0, &server),
              InstanceServer::Result::Owned);
    const std::string socketPath = server->SocketPath();
    server.reset();
    // Destroying the server removes its socket file, so a later Create finds the name free.
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    EXPECT_EQ(SendToInstance(dir.str(), "app", 1, "x", 1, 0, 100), SendResult::NoInstance);
    ASSERT_EQ(InstanceServer::Create(dir.str(), "app", Recorder(r), 0, &server),
              InstanceServer::Result::Owned);
}

TEST(InstanceTest, SecondProcessForwardsItsMessageAndExits) {
    ScratchDir dir;
    Received r;
    std::unique_ptr<InstanceServer> server;
    ASSERT_EQ(InstanceServer::Create(dir.str(), "app", Recorder(r), 0, &server),
              InstanceServer::Result::Owned);

    // Blanks and quotes check that the payload arrives byte for byte, not split or unquoted.
    const std::string payload = "quillet --convert-files \"a b.wav\"";
    platform::Process child;
    // The tag goes as text, and the child reads it with strtoul base 0, so the 0x prefix is read
    // as hex.
    ASSERT_TRUE(child.Start({kChild, "send", dir.str(), "app", "0x890DF6AE", payload}));
    platform::ExitStatus status = child.WaitOrKill(10000);
    EXPECT_TRUE(status.Success()) << status.code;

    std::lock_guard<std::mutex> g(r.lock);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].first, 0x890DF6AEu);
    EXPECT_EQ(r.messages[0].second, payload);
}

TEST(InstanceTest, MessagesArriveWholeAndInOrder) {
    ScratchDir dir;
    Received r;
    std::unique_ptr<InstanceServer> server;
    ASSERT_EQ(InstanceServer::Create(dir.str(), "app", Recorder(r), 0, &server),
              InstanceServer::Result::Owned);
    // Lengths 0, 1, 3 and 300000, including an embedded zero byte; tag i is the index, so the
    // check below also proves the order.
    const std::vector<std::string> payloads = {"", std::string(1, '\0'), "one", std::string(300000, 'z')};
    for (size_t i = 0; i < payloads.size(); ++i)
        EXPECT_EQ(SendToInstance(dir.str(), "app", static_cast<uint32_t>(i), payloads[i]),
                  SendResult::Acknowledged);
    std::lock_guard<std::mutex> g(r.lock);
    ASSERT_EQ(r.messages.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_EQ(r.messages[i].first, i);
        EXPECT_EQ(r.messages[i].second, payloads[i]);
    }
}

TEST(InstanceTest, RefusedMessageIsNotAcknowledged) {
    ScratchDir dir;
    Received r;
    std::unique_ptr<InstanceServer> server;
    ASSERT_EQ(InstanceServer::Create(dir.str(), "app", Recorder(r, false), 0, &server),
              InstanceServer::Result::Owned);
    EXPECT_EQ(SendToInstance(dir.str(), "app", 7, "x", 1, 0, 2000), SendResult::Refused);
}

TEST(InstanceTest, AStalledPeerDoesNotBlockTheNext) {
    ScratchDir dir;
    Received r;
    std::unique_ptr<InstanceServer> server;
    ASSERT_EQ(InstanceServer::Create(dir.str(), "app", Recorder(r), 0, &server),
              InstanceServer::Result::Owned);

    // Connects and sends half a header, then says nothing more.
    int stalled = ConnectRaw(server->SocketPath());
    ASSERT_GE(stalled, 0);
    // Two bytes of the eight-byte header, so the server is left waiting inside a read.
    ASSERT_EQ(send(stalled, "\x01\x02", 2, MSG_NOSIGNAL), 2);

    // The server drops the stalled peer after its read timeout and serves this one.
    EXPECT_EQ(SendToInstance(dir.str(), "app", 9, "after", 1, 0, 5000), SendResult::Acknowledged);
    close(stalled);
    std::lock_guard<std::mutex> g(r.lock);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].second, "after");
}

TEST(InstanceTest, OversizedMessageIsDropped) {
    ScratchDir dir;
    Received r;
    std::unique_ptr<InstanceServer> server;
    ASSERT_EQ(InstanceServer::Create(dir.str(), "app", Recorder(r), 0, &server),
              InstanceServer::Result::Owned);
    int fd = ConnectRaw(server->SocketPath());
    ASSERT_GE(fd, 0);
    // Length bytes FF FF FF 7F read low byte first give 0x7FFFFFFF, 2147483647 bytes.
    const unsigned char header[8] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};  // a 2 GiB payload announced
    ASSERT_EQ(send(fd, header, sizeof header, MSG_NOSIGNAL), 8);
    char ack = 0;
    // A return of 0 is an orderly close with no acknowledgement byte.
    EXPECT_EQ(recv(fd, &ack, 1, 0), 0);  // closed without an answer
    close(fd);
    std::lock_guard<std::mutex> g(r.lock);
    EXPECT_TRUE(r.messages.empty());
}

TEST(InstanceTest, PeerOfAnotherUserIsIgnored) {
    // Changing to another user needs root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ScratchDir dir;
    Received r;
    std::unique_ptr<InstanceServer> server;
    ASSERT_EQ(InstanceServer::Create(dir.str(), "app", Recorder(r), 0, &server),
              InstanceServer::Result::Owned);
    // Open the way so that only the credential check stands between the peer and us.
    chmod(dir.path().c_str(), 0755);
    chmod(server->SocketPath().c_str(), 0666);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is set first, because after setuid the process may no longer change it. Exit
        // codes 10, 11 and 13 tell the parent which step failed.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        int fd = ConnectRaw(server->SocketPath());
        if (fd < 0) _exit(11);
        const unsigned char message[9] = {1, 0, 0, 0, 1, 0, 0, 0, 'x'};
        // The server may drop us before we manage to send: that is a refusal too.
        if (send(fd, message, sizeof message, MSG_NOSIGNAL) != 9) _exit(0);
        char ack = 0;
        // A reset connection makes recv return -1, which counts as closed as well.
        _exit(recv(fd, &ack, 1, 0) <= 0 ? 0 : 13);  // closed without an answer
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Only a clean exit 0 passes; the printed raw status tells which child step failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::lock_guard<std::mutex> g(r.lock);
    // The handler must never have run for this peer.
    EXPECT_TRUE(r.messages.empty());
}

}  // namespace
