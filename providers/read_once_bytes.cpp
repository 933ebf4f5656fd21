#include "providers/read_once_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

ReadOnceBytes::ReadOnceBytes(ReadAt read, size_t most) : read_(std::move(read)), most_(most) {}

int64_t ReadOnceBytes::Read(uint64_t at, void* to, size_t n) {
    auto* out = static_cast<uint8_t*>(to);
    size_t done = 0;
    while (done < n) {
        const uint64_t pos = at + done;
        // The extent that holds `pos`, or the first after it.
        auto next = extents_.upper_bound(pos);
        if (next != extents_.begin()) {
            const auto& [start, bytes] = *std::prev(next);
            if (pos < start + bytes.size()) {
                const size_t take = std::min<uint64_t>(n - done, start + bytes.size() - pos);
                std::memcpy(out + done, bytes.data() + (pos - start), take);
                done += take;
                continue;
            }
        }
        const size_t gap = next == extents_.end()
                               ? n - done
                               : static_cast<size_t>(std::min<uint64_t>(n - done, next->first - pos));
        const int64_t got = read_(pos, out + done, gap);
        if (got < 0) return done > 0 ? static_cast<int64_t>(done) : got;
        Keep(pos, out + done, static_cast<size_t>(got));
        done += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < gap) break;  // the end of the file
    }
    return static_cast<int64_t>(done);
}

void ReadOnceBytes::Keep(uint64_t at, const void* bytes, size_t n) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    // The parts not kept yet, each an extent of its own.
    for (size_t done = 0; done < n && kept_ < most_;) {
        const uint64_t pos = at + done;
        auto next = extents_.upper_bound(pos);
        if (next != extents_.begin()) {
            const auto& [start, kept] = *std::prev(next);
            if (pos < start + kept.size()) {
                done += static_cast<size_t>(std::min<uint64_t>(n - done, start + kept.size() - pos));
                continue;
            }
        }
        size_t take = next == extents_.end()
                          ? n - done
                          : static_cast<size_t>(std::min<uint64_t>(n - done, next->first - pos));
        take = std::min(take, most_ - kept_);
        extents_.emplace(pos, std::vector<uint8_t>(in + done, in + done + take));
        kept_ += take;
        done += take;
    }
}

namespace {

// A read ahead's first piece after a seek, and its largest.
constexpr size_t kFirstPiece = 4096;
constexpr size_t kMostPiece = size_t{64} << 10;

}  // namespace

ReadWindow::ReadWindow(ReadAt read, size_t kept)
    : read_(std::move(read)), kept_(std::max(kept, 2 * kMostPiece)) {}

void ReadWindow::Clear() {
    for (Stretch& stretch : stretches_) stretch = Stretch{};
}

int64_t ReadWindow::Read(uint64_t at, void* to, size_t n) {
    if (!stretches_[0].Holds(at)) {
        // The stretch before, or one afresh from there in place of that one.
        std::swap(stretches_[0], stretches_[1]);
        if (!stretches_[0].Holds(at)) stretches_[0] = Stretch{at, {}, kFirstPiece, false};
    }
    Stretch& s = stretches_[0];
    const uint64_t end = s.base + s.data.size();
    if (at + n > end && !s.ended) {
        // On from the bytes held: at least a piece, each one larger up to the largest.
        const size_t want = std::max<size_t>(static_cast<size_t>(at + n - end), s.piece);
        s.piece = std::min(2 * s.piece, kMostPiece);
        const size_t have = s.data.size();
        s.data.resize(have + want);
        const int64_t got = read_(end, s.data.data() + have, want);
        s.data.resize(have + static_cast<size_t>(std::max<int64_t>(got, 0)));
        if (got < 0 && at >= end) return -1;
        s.ended = got >= 0 && static_cast<size_t>(got) < want;
    }
    const size_t from = static_cast<size_t>(at - s.base);
    const size_t take = std::min(n, s.data.size() - std::min(from, s.data.size()));
    if (take > 0) std::memcpy(to, s.data.data() + from, take);
    // The bytes well behind the read go, once more than `kept` are held.
    if (s.data.size() > kept_ && from > kept_ / 2) {
        const size_t drop = std::min(from, s.data.size() - kept_ / 2);
        s.data.erase(s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(drop));
        s.base += drop;
    }
    return static_cast<int64_t>(take);
}
