/*
 * Keeps one running instance per folder and name, and lets later launches pass it messages.
 * InstanceServer::Create takes an exclusive flock on <name>.lock; the holder binds the Unix stream
 * socket <name>.sock, and a watcher thread accepts one connection at a time, reads an 8-byte
 * header (little-endian tag, then payload size) and the payload, and passes them to the handler.
 * SendToInstance, the client side, connects, checks that the peer is the same user, sends that
 * frame and waits for one acknowledgement byte. The destructor stops the thread through a pipe,
 * removes the socket and only then releases the lock.
 */
#include "platform/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/thread.h"

namespace platform {

namespace {

// The one byte Serve sends back when the handler accepts a message; any other answer, or none, is
// Refused to the sender.
constexpr unsigned char kAck = 1;
// Watch serves clients one after another on its one thread, so a stalled client holds up the
// others for at most this long.
constexpr int kClientReadTimeoutMs = 2000;  // a peer that stalls mid-message is dropped

// Every deadline here is NowMs() plus a number of milliseconds, compared against later NowMs()
// readings.
int64_t NowMs() {
    return static_cast<int64_t>(GetTickCount64());
}

// Join("/f", "main", ".sock") gives "/f/main.sock", and Join("/f/", ...) gives the same path.
std::string Join(const std::string& folder, const std::string& name, const char* suffix) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name + suffix;
}

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
    // The path must be strictly shorter than sun_path, so the zero byte from the memset still ends
    // it.
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

// SO_PEERCRED reports the peer process's credentials; both ends use this check, so a socket from
// another user is neither served nor sent to.
bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == geteuid();
}

// Reads exactly n bytes, waiting at most until the deadline.
bool ReadFully(int fd, void* buf, size_t n, int64_t deadline) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        // A single deadline covers every poll and recv, so the whole read must finish in time, not
        // just each part.
        int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        int rc = poll(&pfd, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool SendFully(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Little-endian, whatever the host: 0x01020304 is written as 04 03 02 01.
void PutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLe32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

enum class Lock { Taken, Held, Error };

// Takes the lock, waiting up to waitMs for another holder to let go. The wait is a
// short start-up grace for an instance that is just ending; flock has no timed form.
Lock TakeLock(int fd, int waitMs) {
    // With waitMs 0 or negative the deadline is already reached, so one busy try returns Held;
    // with 100 there are about ten tries 10 ms apart.
    const int64_t deadline = NowMs() + (waitMs > 0 ? waitMs : 0);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return Lock::Error;
        if (NowMs() >= deadline) return Lock::Held;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

InstanceServer::Result InstanceServer::Create(const std::string& folder, const std::string& name,
                                              Handler handler, int waitMs,
                                              std::unique_ptr<InstanceServer>* out) {
    if (out) out->reset();
    // A '/' in name would place the socket and lock files outside folder.
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return Result::Failed;

    std::unique_ptr<InstanceServer> server(new InstanceServer());
    server->handler_ = std::move(handler);
    server->socketPath_ = Join(folder, name, ".sock");
    sockaddr_un addr{};
    if (!MakeAddress(server->socketPath_, &addr)) return Result::Failed;

    const std::string lockPath = Join(folder, name, ".lock");
    // O_NOFOLLOW makes the open fail when a symbolic link sits at the lock path.
    server->lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (server->lockFd_ < 0) return Result::Failed;
    // Each later failure return destroys server, whose destructor closes lockFd_ and so releases
    // the lock taken here.
    switch (TakeLock(server->lockFd_, waitMs)) {
        case Lock::Taken:
            break;
        case Lock::Held:
            return Result::HeldByOther;
        case Lock::Error:
            return Result::Failed;
    }

    // Holding the lock, any socket file left there is a dead instance's.
    unlink(server->socketPath_.c_str());
    server->listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server->listenFd_ < 0) return Result::Failed;
    // The folder is the user's private one, so the moment before chmod exposes nothing.
    if (bind(server->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Result::Failed;
    // Mode 0600 is set before listen, so no connection can be accepted before the socket is closed
    // to others.
    if (chmod(server->socketPath_.c_str(), 0600) != 0 || listen(server->listenFd_, 8) != 0) {
        unlink(server->socketPath_.c_str());
        return Result::Failed;
    }
    if (pipe2(server->stopPipe_, O_CLOEXEC) != 0) {
        unlink(server->socketPath_.c_str());
        return Result::Failed;
    }
    // The raw pointer is safe because the destructor joins this thread before any member is
    // destroyed.
    server->watcher_ = StartThread([raw = server.get()] { raw->Watch(); });
    if (out) *out = std::move(server);
    return Result::Owned;
}

InstanceServer::~InstanceServer() {
    // The socket is unlinked while the lock is still held, so a new instance cannot bind its
    // socket only to see it removed by this one.
    if (watcher_.joinable()) {
        char b = 1;
        while (write(stopPipe_[1], &b, 1) < 0 && errno == EINTR) {
        }
        watcher_.join();
    }
    if (listenFd_ >= 0) {
        unlink(socketPath_.c_str());
        close(listenFd_);
    }
    for (int fd : stopPipe_)
        if (fd >= 0) close(fd);
    if (lockFd_ >= 0) close(lockFd_);  // releases the flock
}

void InstanceServer::Watch() {
    for (;;) {
        pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        int rc = poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe is checked first, so a stop request wins over a waiting client.
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            Serve(client);
            close(client);
        } else if (fds[1].revents) {
            return;
        }
    }
}

bool ReadInstanceMessage(int fd, int timeoutMs, uint32_t& tag, std::string& payload) {
    const int64_t deadline = NowMs() + timeoutMs;
    unsigned char header[8];
    if (!ReadFully(fd, header, sizeof header, deadline)) return false;
    tag = GetLe32(header);
    const uint32_t size = GetLe32(header + 4);
    // An oversized length is refused before any allocation; a size of 0 skips the second read.
    if (size > InstanceServer::kMaxPayload) return false;
    payload.assign(size, '\0');
    return size == 0 || ReadFully(fd, payload.data(), size, deadline);
}

void InstanceServer::Serve(int client) {
    if (!PeerIsSameUser(client)) return;
    uint32_t tag = 0;
    std::string payload;
    if (!ReadInstanceMessage(client, kClientReadTimeoutMs, tag, payload)) return;
    // When the handler returns false, the connection closes without a byte, and the sender's ack
    // read ends in Refused.
    if (handler_ && handler_(tag, payload)) SendFully(client, &kAck, 1);
}

SendResult SendToInstance(const std::string& folder, const std::string& name, uint32_t tag,
                          const std::string& payload, int connectTries, int retryDelayMs, int ackTimeoutMs) {
    if (payload.size() > InstanceServer::kMaxPayload) return SendResult::Failed;
    sockaddr_un addr{};
    if (!MakeAddress(Join(folder, name, ".sock"), &addr)) return SendResult::Failed;

    int fd = -1;
    // connectTries of 0 or less still makes one attempt.
    for (int attempt = 0; attempt < (connectTries > 0 ? connectTries : 1); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(retryDelayMs));
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return SendResult::Failed;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        int e = errno;
        close(fd);
        fd = -1;
        // A missing socket file, a socket with no listener, or a full backlog may be an instance
        // that is starting or ending, so those cases are retried; any other error ends the call.
        if (e != ENOENT && e != ECONNREFUSED && e != EAGAIN) return SendResult::Failed;
    }
    // Every attempt found no listener, so no instance is taken to be running.
    if (fd < 0) return SendResult::NoInstance;

    SendResult result = SendResult::Failed;
    if (!PeerIsSameUser(fd)) {
        result = SendResult::Refused;
    } else {
        unsigned char header[8];
        PutLe32(header, tag);
        PutLe32(header + 4, static_cast<uint32_t>(payload.size()));
        unsigned char ack = 0;
        if (SendFully(fd, header, sizeof header) && SendFully(fd, payload.data(), payload.size())) {
            // A wrong byte, a closed connection or a timeout all give Refused; a failed send stays
            // Failed.
            result = ReadFully(fd, &ack, 1, NowMs() + ackTimeoutMs) && ack == kAck ? SendResult::Acknowledged
                                                                                   : SendResult::Refused;
        }
    }
    close(fd);
    return result;
}

}  // namespace platform
