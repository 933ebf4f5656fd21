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
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

}  // namespace

size_t Mp3HeldBytes::Read(int fd, int64_t offset, uint8_t* to, size_t count) {
    const int64_t end = offset + static_cast<int64_t>(count);
    int64_t at = offset;
    while (at < end) {
        // The run that holds `at`, or the bytes up to the next run read.
        auto next = runs_.upper_bound(at);
        if (next != runs_.begin()) {
            const auto& [runAt, run] = *std::prev(next);
            const int64_t runEnd = runAt + static_cast<int64_t>(run.size());
            if (runEnd > at) {
                const int64_t take = std::min(end, runEnd) - at;
                std::copy_n(run.begin() + (at - runAt), take, to + (at - offset));
                at += take;
                continue;
            }
        }
        const int64_t gapEnd = next == runs_.end() ? end : std::min(end, next->first);
        const size_t got = Fetch(fd, at, gapEnd);
        if (got < static_cast<size_t>(gapEnd - at)) {
            // The file ends there: what was read is held, and handed out.
            auto held = runs_.upper_bound(at);
            if (got > 0) {
                const auto& [runAt, run] = *std::prev(held);
                std::copy_n(run.begin() + (at - runAt), got, to + (at - offset));
            }
            return static_cast<size_t>(at - offset) + got;
        }
    }
    return count;
}

size_t Mp3HeldBytes::Fetch(int fd, int64_t at, int64_t end) {
    std::vector<uint8_t> bytes(static_cast<size_t>(end - at));
    bytes.resize(ReadFile(fd, at, bytes.data(), bytes.size()));
    read_ += static_cast<int64_t>(bytes.size());
    const size_t got = bytes.size();
    if (got == 0) return 0;
    // Joined to the runs it touches, so that a run is one piece of memory.
    auto next = runs_.lower_bound(at);
    if (next != runs_.end() && next->first == at + static_cast<int64_t>(got)) {
        bytes.insert(bytes.end(), next->second.begin(), next->second.end());
        next = runs_.erase(next);
    }
    if (next != runs_.begin()) {
        auto& [runAt, run] = *std::prev(next);
        if (runAt + static_cast<int64_t>(run.size()) == at) {
            run.insert(run.end(), bytes.begin(), bytes.end());
            return got;
        }
    }
    runs_.emplace(at, std::move(bytes));
    return got;
}

size_t Mp3Window::Read(int64_t offset, uint8_t* to, size_t count) const {
    if (offset < 0 || offset >= Bytes()) return 0;
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), Bytes() - offset));
    return held ? held->Read(fd, begin + offset, to, count) : ReadFile(fd, begin + offset, to, count);
}

Mp3Pieces::Mp3Pieces(const Mp3Window& window, size_t size) : window_(window), piece_(size) {}

const uint8_t* Mp3Pieces::Read(int64_t at, size_t want, size_t& have) {
    want = static_cast<size_t>(
        std::clamp<int64_t>(window_.Bytes() - at, 0, static_cast<int64_t>(std::min(want, piece_.size()))));
    if (at < 0) want = 0;
    if (want > 0 && (at < pieceAt_ || at + static_cast<int64_t>(want) > pieceAt_ + pieceBytes_)) {
        pieceAt_ = at;
        pieceBytes_ = static_cast<int64_t>(window_.Read(at, piece_.data(), piece_.size()));
    }
    have = want == 0 ? 0
                     : static_cast<size_t>(
                           std::clamp<int64_t>(pieceAt_ + pieceBytes_ - at, 0, static_cast<int64_t>(want)));
    return have == 0 ? piece_.data() : piece_.data() + (at - pieceAt_);
}
