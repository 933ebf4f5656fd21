/*
 * Reads a window's bytes with pread on the file, or through its shared ReadOnceBytes when one is
 * held; Mp3Pieces refills one buffer whenever a request leaves it, so nearby reads share one
 * fetch.
 */
#include "codecs/mp3/mp3_window.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Up to `count` bytes at the file offset `offset` of `fd`; how many.
size_t ReadFile(int fd, int64_t offset, uint8_t* to, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, to + done, count - done, static_cast<off_t>(offset) + done);
        // A read cut by a signal is retried; end of file or another error stops it.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace

size_t Mp3Window::Read(int64_t offset, uint8_t* to, size_t count) const {
    if (offset < 0 || offset >= Bytes()) return 0;
    // Clamped to the window's end; the file offset is `begin` plus `offset`.
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), Bytes() - offset));
    if (!held) return ReadFile(fd, begin + offset, to, count);
    const int64_t got = held->Read(static_cast<uint64_t>(begin + offset), to, count);
    return got < 0 ? 0 : static_cast<size_t>(got);
}

std::shared_ptr<ReadOnceBytes> ListingBytesOf(int fd) {
    return std::make_shared<ReadOnceBytes>(
        [fd](uint64_t at, void* to, size_t n) {
            return static_cast<int64_t>(ReadFile(fd, static_cast<int64_t>(at), static_cast<uint8_t*>(to), n));
        },
        kListingBytesKept);
}

Mp3Pieces::Mp3Pieces(const Mp3Window& window, size_t size) : window_(window), piece_(size) {}

const uint8_t* Mp3Pieces::Read(int64_t at, size_t want, size_t& have) {
    // Example: 1000-byte window, 256-byte piece, At(900, 256): want becomes 100, the piece refills
    // from 900, have is 100.
    want = static_cast<size_t>(
        std::clamp<int64_t>(window_.Bytes() - at, 0, static_cast<int64_t>(std::min(want, piece_.size()))));
    if (at < 0) want = 0;
    // The refill fills the whole piece from `at`, so later forward requests are served by At
    // alone.
    if (want > 0 && (at < pieceAt_ || at + static_cast<int64_t>(want) > pieceAt_ + pieceBytes_)) {
        pieceAt_ = at;
        pieceBytes_ = static_cast<int64_t>(window_.Read(at, piece_.data(), piece_.size()));
    }
    have = want == 0 ? 0
                     : static_cast<size_t>(
                           std::clamp<int64_t>(pieceAt_ + pieceBytes_ - at, 0, static_cast<int64_t>(want)));
    return have == 0 ? piece_.data() : piece_.data() + (at - pieceAt_);
}
