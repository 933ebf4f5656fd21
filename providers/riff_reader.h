// Walks the chunks of a RIFF file in file order, in place of the Windows multimedia
// file functions: descend into the RIFF chunk of a form type, then step from sub-chunk
// to sub-chunk, skipping the pad byte after a chunk of odd size. A chunk that ends
// past the RIFF chunk (or past the end of the file, whichever comes first) ends the
// walk and is reported by Overrun(), so no size read from a file is ever trusted
// beyond what the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class KoBinaryFile;

struct RiffChunk {
    char id[4] = {};
    uint32_t size = 0;        // data bytes, the pad byte not included
    uint64_t dataOffset = 0;  // file position of the first data byte

    bool Is(const char* fourcc) const;
};

class RiffReader {
public:
    // Reads up to n bytes at a position; the count read, -1 on failure.
    using ReadFn = std::function<int64_t(uint64_t, void*, size_t)>;

    RiffReader(ReadFn read, uint64_t size);
    explicit RiffReader(const KoBinaryFile& file);
    RiffReader(const uint8_t* data, size_t size);

    // True when the file starts with a RIFF chunk of the given form type ("WAVE").
    bool DescendRiff(const char* formType);
    // The next sub-chunk; false at the end of the chunk list, on a short chunk header,
    // or for a chunk that does not end within the RIFF chunk (then Overrun() is true).
    bool Next(RiffChunk& chunk);
    bool Overrun() const { return overrun_; }
    // The chunk that ended the walk by overrunning, with the size its header states.
    const RiffChunk& OverrunChunk() const { return overrunChunk_; }
    // Reads up to n bytes of a chunk's data from `offset` within it, never past the
    // chunk; the count read, -1 on failure.
    int64_t ReadData(const RiffChunk& chunk, uint64_t offset, void* buffer, size_t n);

    // End of the RIFF chunk's contents, limited to the file size.
    uint64_t End() const { return end_; }
    uint64_t FileSize() const { return size_; }

private:
    ReadFn read_;
    uint64_t size_ = 0;
    uint64_t end_ = 0;
    uint64_t next_ = 0;
    bool descended_ = false;
    bool overrun_ = false;
    RiffChunk overrunChunk_;
};

// Calls `item` for each sub-chunk of a LIST chunk's contents (after its list type),
// in order, stopping at the first whose size exceeds what remains.
using RiffListItemFn = std::function<void(const char* id, const uint8_t* data, uint32_t size)>;
void ForEachRiffListItem(const uint8_t* bytes, size_t count, const RiffListItemFn& item);
