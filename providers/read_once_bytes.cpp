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
