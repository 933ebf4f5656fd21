// One running instance per user: the first instance holds a lock file (flock) and
// listens on a Unix socket, both in the user's private runtime folder; a later
// instance finds the lock taken and hands its message to the first one over the
// socket. The socket has mode 0600 and both ends check that the peer runs as the
// same user (SO_PEERCRED), so no other account can talk to an instance.
//
// A message is a 32-bit tag and a byte payload; the receiver answers with an
// acknowledgement byte once its handler accepted the message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

class InstanceServer {
public:
    // Called on the server's own thread for each message from a peer of the same
    // user; true acknowledges it. It must not wait for the thread that destroys
    // the server.
    using Handler = std::function<bool(uint32_t tag, const std::string& payload)>;

    enum class Result { Owned, HeldByOther, Failed };

    // Takes `name` in `folder`: the lock file folder/name.lock and the socket
    // folder/name.sock. When another process holds the lock, waits up to waitMs for
    // it to go. Owned: *out holds the running server.
    static Result Create(const std::string& folder, const std::string& name, Handler handler, int waitMs,
                         std::unique_ptr<InstanceServer>* out);

    // Stops the thread (waiting for a handler that is running), removes the socket
    // and releases the lock.
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    const std::string& SocketPath() const { return socketPath_; }

    // The largest payload a server accepts.
    static constexpr uint32_t kMaxPayload = 4u << 20;

private:
    InstanceServer() = default;
    void Watch();
    void Serve(int client);

    Handler handler_;
    std::string socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread watcher_;
};

// Reads one message from a connected peer: a little-endian 32-bit tag and payload size,
// then the payload (at most InstanceServer::kMaxPayload bytes), all within timeoutMs.
// False for a short, oversized or late message.
bool ReadInstanceMessage(int fd, int timeoutMs, uint32_t& tag, std::string& payload);

enum class SendResult { Acknowledged, NoInstance, Refused, Failed };

// Sends one message to the instance that owns `name` in `folder`. Tries to connect up
// to connectTries times, retryDelayMs apart (the owner may still be setting up its
// socket), then waits up to ackTimeoutMs for the acknowledgement.
SendResult SendToInstance(const std::string& folder, const std::string& name, uint32_t tag,
                          const std::string& payload, int connectTries = 10, int retryDelayMs = 100,
                          int ackTimeoutMs = 3000);

}  // namespace platform
