// Walks the chunks of a RIFF file in file order, in place of the Windows multimedia
// file functions: descend into the RIFF chunk of a form type, then step from sub-chunk
// to sub-chunk, skipping the pad byte after a chunk of odd size. A chunk that ends
// past the RIFF chunk (or past the end of the file, whichever comes first) ends the
// walk and is reported by Overrun(), so no size read from a file is ever trusted
// beyond what the file holds. An RF64 file (RIFF's form for more than 4 GiB) is walked
// alike: its "ds64" chunk gives the sizes its 32-bit fields cannot hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class KoBinaryFile;

struct RiffChunk {
    char id[4] = {};
    uint64_t size = 0;        // data bytes, the pad byte not included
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

    // True when the file starts with a RIFF (or RF64) chunk of the given form type ("WAVE").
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
    uint64_t ds64Data_ = 0;  // an RF64 file's data size (0: none stated)
    bool descended_ = false;
    bool overrun_ = false;
    RiffChunk overrunChunk_;
};

// Whether a 32-bit chunk size that reaches past the end of the file is one a writer that
// could not go back to fill in the real size (a stream written to a pipe) put in its place:
// as much as the field can say, or just under it (sox's 0x7F000000 and 0x7FFFF000,
// GStreamer's 0x7FFF0000, 0x7FFFFFFF, FFmpeg's 0xFFFFFFFF): the top 16 MiB below 2 GiB or
// 4 GiB. The chunk then holds what the file holds. Any other size past the end is a file cut
// short, whose chunk was that long.
bool IsOpenChunkSize(uint64_t size);

// Where the data of a last chunk whose size was left open ends: before the chunks of tags
// ("LIST", "id3 ") that a writer added at the end (GStreamer's wavenc does), which close the
// file exactly; else at `end`. `begin` is where its data starts.
uint64_t OpenChunkEnd(const RiffReader::ReadFn& read, uint64_t begin, uint64_t end);

// What the chunks of an AIFF or AIFC file (IFF: big-endian sizes) state of its samples.
struct AiffSound {
    uint32_t frames = 0;      // the COMM chunk's count
    uint32_t frameBytes = 0;  // of uncompressed samples; 0 for a compressed AIFC file
    uint64_t held = 0;        // bytes of samples the file holds
    bool open = false;  // the SSND chunk's size was left open (IsOpenChunkSize) and reaches past the end
};
// False for what is no AIFF or AIFC file with a COMM and an SSND chunk.
bool ReadAiffSound(const RiffReader::ReadFn& read, uint64_t size, AiffSound& sound);

// Calls `item` for each sub-chunk of a LIST chunk's contents (after its list type),
// in order, stopping at the first whose size exceeds what remains.
using RiffListItemFn = std::function<void(const char* id, const uint8_t* data, uint32_t size)>;
void ForEachRiffListItem(const uint8_t* bytes, size_t count, const RiffListItemFn& item);
