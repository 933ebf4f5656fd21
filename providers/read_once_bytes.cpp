#include "providers/read_once_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

// What the allocator takes for an allocation of n bytes: n and its own word, in steps of 16, at
// least 32 (glibc's malloc; others are alike).
constexpr size_t Allocated(size_t n) {
    return std::max<size_t>(32, (n + sizeof(size_t) + 15) / 16 * 16);
}

// The largest room whose allocation takes at most `memory`; 0 when none does.
constexpr size_t RoomWithin(size_t memory) {
    return memory < Allocated(1) ? 0 : memory / 16 * 16 - sizeof(size_t);
}

// A block's node in the map: its links and colour, its position and the block.
const size_t ReadOnceBytes::kBlockCost = Allocated(4 * sizeof(void*) + sizeof(uint64_t) + sizeof(Block));

size_t ReadOnceBytes::Cost(const Block& block) {
    return kBlockCost + Allocated(block.roomSize);
}

ReadOnceBytes::ReadOnceBytes(ReadAt read, size_t most) : read_(std::move(read)), most_(most) {}

ReadOnceBytes::~ReadOnceBytes() = default;

int64_t ReadOnceBytes::Read(uint64_t at, void* to, size_t n) {
    auto* out = static_cast<uint8_t*>(to);
    size_t done = 0;
    while (done < n) {
        const uint64_t pos = at + done;
        // The block that holds `pos`, or the first after it.
        auto next = blocks_.upper_bound(pos);
        if (next != blocks_.begin()) {
            const auto& [start, block] = *std::prev(next);
            if (pos < start + block.size) {
                const size_t take = std::min<uint64_t>(n - done, start + block.size - pos);
                std::memcpy(out + done, block.Data() + (pos - start), take);
                done += take;
                continue;
            }
        }
        const size_t gap = next == blocks_.end()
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
    if (n == 0) return;
    const auto* in = static_cast<const uint8_t*>(bytes);
    const uint64_t end = at + n;
    // The blocks that overlap or touch [at, end).
    auto first = blocks_.upper_bound(at);
    if (first != blocks_.begin() && std::prev(first)->first + std::prev(first)->second.size >= at) --first;
    auto last = first;
    while (last != blocks_.end() && last->first <= end) ++last;
    if (first != last) {
        Join(first, last, at, in, n);
        return;
    }
    // A block of its own, of what the bound leaves room for.
    if (held_ + kBlockCost >= most_) return;
    const size_t take = std::min(n, RoomWithin(most_ - held_ - kBlockCost));
    if (take == 0) return;
    Block block;
    block.room = std::make_unique_for_overwrite<uint8_t[]>(take);
    block.roomSize = block.size = take;
    std::memcpy(block.room.get(), in, take);
    held_ += Cost(block);
    blocks_.emplace(at, std::move(block));
}

bool ReadOnceBytes::Join(BlockMap::iterator first, BlockMap::iterator last, uint64_t at, const uint8_t* bytes,
                         size_t n) {
    const uint64_t start = std::min(at, first->first);
    const auto& [lastStart, lastBlock] = *std::prev(last);
    const uint64_t joinedEnd = lastStart + lastBlock.size;
    // The largest block takes in the others and the bytes: each byte is copied again only when
    // what holds it is joined to a larger block, and a block that grows at one end has room to
    // spare there.
    auto base = first;
    size_t joined = 0;  // what the blocks cost, room and all
    for (auto it = first; it != last; ++it) {
        if (it->second.size > base->second.size) base = it;
        joined += Cost(it->second);
    }
    // The room the joined block may have; bytes beyond it that go on past the blocks are not kept.
    if (held_ + kBlockCost > most_ + joined) return false;
    const size_t allowed = RoomWithin(most_ + joined - kBlockCost - held_);
    if (joinedEnd - start > allowed) return false;
    if (at + n - start > allowed) {
        if (start + allowed <= at) return false;
        n = static_cast<size_t>(start + allowed - at);
    }
    const uint64_t end = at + n;
    const uint64_t stop = std::max(end, joinedEnd);
    Block& into = base->second;
    const size_t freed = joined - Cost(into);
    const size_t before = static_cast<size_t>(base->first - start);
    const size_t after = static_cast<size_t>(stop - (base->first + into.size));
    const size_t whole = static_cast<size_t>(stop - start);
    if (before > into.front || after > into.roomSize - into.front - into.size) {
        // More room: twice what is held, as far as the bound allows.
        const size_t roomSize = std::min(2 * whole, allowed);
        const size_t spare = roomSize - whole;
        const size_t front = after == 0 ? spare : before == 0 ? 0 : spare / 2;
        auto room = std::make_unique_for_overwrite<uint8_t[]>(roomSize);
        std::memcpy(room.get() + front + before, into.Data(), into.size);
        held_ -= Cost(into);
        into.room = std::move(room);
        into.roomSize = roomSize;
        into.front = front + before;
        held_ += Cost(into);
    }
    // The bytes, then the other blocks, into the room before and after what it holds.
    uint8_t* const origin = into.room.get() + into.front - before;  // where `start` goes
    const uint64_t heldFrom = base->first, heldTo = base->first + into.size;
    const auto fill = [&](uint64_t from, uint64_t to, const uint8_t* source, uint64_t sourceAt) {
        for (const auto& [a, b] :
             {std::pair{from, std::min(to, heldFrom)}, std::pair{std::max(from, heldTo), to}})
            if (a < b) std::memcpy(origin + (a - start), source + (a - sourceAt), static_cast<size_t>(b - a));
    };
    fill(at, end, bytes, at);
    for (auto it = first; it != last; ++it)
        if (it != base) fill(it->first, it->first + it->second.size, it->second.Data(), it->first);
    into.front -= before;
    into.size = whole;
    held_ -= freed;
    // The others go; the block is filed under its new first position.
    for (auto it = first; it != last;) it = it == base ? std::next(it) : blocks_.erase(it);
    auto node = blocks_.extract(base);
    node.key() = start;
    blocks_.insert(std::move(node));
    return true;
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
