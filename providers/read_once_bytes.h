// The bytes of a file as several readers of it read them, each byte from the file once: what
// one reader read (or was handed, `Keep`), the next finds here. Made for a list entry, whose
// readers (a container library's look at the headers, then a look at the pages it needs)
// read a few kB at the file's start and end, often the same ones; it keeps what was read up
// to a bound, after which reads go to the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

// What a list entry's readers keep of an audio file: far more than the headers and the few
// pages a list reads, little beside the memory of the list itself.
inline constexpr size_t kListingBytesKept = size_t{1} << 20;

class ReadOnceBytes {
public:
    // Reads up to n bytes at a position; the count read (0 at the end), -1 on failure.
    using ReadAt = std::function<int64_t(uint64_t, void*, size_t)>;

    ReadOnceBytes(ReadAt read, size_t most);
    ReadOnceBytes(const ReadOnceBytes&) = delete;
    ReadOnceBytes& operator=(const ReadOnceBytes&) = delete;

    // As `read` reads: what is kept, and the rest from the file (kept in turn).
    int64_t Read(uint64_t at, void* to, size_t n);
    // Bytes at `at` another reader read from the file.
    void Keep(uint64_t at, const void* bytes, size_t n);

private:
    ReadAt read_;
    size_t most_ = 0, kept_ = 0;
    std::map<uint64_t, std::vector<uint8_t>> extents_;  // by where each starts; none overlap
};
