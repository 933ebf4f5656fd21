// The bytes of a file as several readers of it read them, each byte from the file once: what
// one reader read (or was handed, `Keep`), the next finds here. Made for a list entry, whose
// readers (a container library's look at the headers, then a look at the pages it needs)
// read a few kB at the file's start and end, often the same ones; it keeps what was read up
// to a bound on the memory it holds, after which reads go to the file.
//
// Bytes that touch or overlap are held as one block, which grows at either end with room to
// spare (as a vector does, so that a run of small reads costs time in proportion to its
// bytes); the bound counts each block's room and what a block costs beside it, so that even
// reads of one byte apart from each other cannot make it hold more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

// What a list entry's readers keep of an audio file: far more than the headers and the few
// pages a list reads, little beside the memory of the list itself.
inline constexpr size_t kListingBytesKept = size_t{1} << 20;

class ReadOnceBytes {
public:
    // Reads up to n bytes at a position; the count read (0 at the end), -1 on failure.
    using ReadAt = std::function<int64_t(uint64_t, void*, size_t)>;

    // `most`: the memory it may hold, in bytes.
    ReadOnceBytes(ReadAt read, size_t most);
    ~ReadOnceBytes();
    ReadOnceBytes(const ReadOnceBytes&) = delete;
    ReadOnceBytes& operator=(const ReadOnceBytes&) = delete;

    // As `read` reads: what is kept, and the rest from the file (kept in turn).
    int64_t Read(uint64_t at, void* to, size_t n);
    // Bytes at `at` another reader read from the file.
    void Keep(uint64_t at, const void* bytes, size_t n);

    // The memory held now, as the bound counts it; and the blocks it is held in.
    size_t Held() const { return held_; }
    size_t Blocks() const { return blocks_.size(); }

private:
    struct Block {
        std::unique_ptr<uint8_t[]> room;
        size_t roomSize = 0;
        size_t front = 0;  // where the bytes begin in the room
        size_t size = 0;
        const uint8_t* Data() const { return room.get() + front; }
    };
    using BlockMap = std::map<uint64_t, Block>;  // by the position of their first byte; none touch
    // What a block costs beside its room, and in all, as the allocator counts them.
    static const size_t kBlockCost;
    static size_t Cost(const Block& block);

    // Takes the blocks from `first` up to `last` (each touching [at, at + n)) and the bytes into
    // the largest of them; bytes beyond what the bound leaves room for are left out at the end,
    // and nothing changes when the blocks alone would not fit (false).
    bool Join(BlockMap::iterator first, BlockMap::iterator last, uint64_t at, const uint8_t* bytes, size_t n);

    ReadAt read_;
    size_t most_ = 0, held_ = 0;
    BlockMap blocks_;
};

// The bytes of a file as readers that go through it together read them (a decoder's library,
// and a look at the pages a little ahead of it): what one read, the next finds while it is among
// the last bytes read. A read that goes on from bytes held reads ahead in pieces that grow; a
// read elsewhere (a seek) starts a stretch of its own there with a small one. Two stretches are
// held, the one read last and the one before it (a file's start and its end, which an open
// reads in turn), each up to `kept` bytes.
class ReadWindow {
public:
    using ReadAt = ReadOnceBytes::ReadAt;

    explicit ReadWindow(ReadAt read, size_t kept = size_t{1} << 20);
    ReadWindow(const ReadWindow&) = delete;
    ReadWindow& operator=(const ReadWindow&) = delete;

    // As `read` reads.
    int64_t Read(uint64_t at, void* to, size_t n);
    // Lets go of the bytes held.
    void Clear();

private:
    struct Stretch {
        uint64_t base = 0;  // where data[0] lies in the file
        std::vector<uint8_t> data;
        size_t piece = 0;    // what the next read ahead reads at least
        bool ended = false;  // a read ahead met the end of the file

        bool Holds(uint64_t at) const { return !data.empty() && at >= base && at <= base + data.size(); }
    };

    ReadAt read_;
    size_t kept_ = 0;
    Stretch stretches_[2];  // the one read last first
};
