/*
 * Reads the chunk structure of RIFF, RF64 and AIFF files through a read function supplied by the
 * caller, so a file, a memory buffer or a cache can sit behind it. A RiffReader must first succeed
 * in DescendRiff, which sets end_ and next_. After that, Next moves next_ past each chunk and its
 * pad byte, and stops for good once a chunk overruns end_. ReadData cuts each read to a chunk's
 * stated size. The free functions handle what the walk alone does not: sizes left open by
 * streaming writers, tag chunks after such data, AIFF's big-endian chunks, and the sub-chunks of a
 * LIST.
 */
#include "providers/riff_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "providers/byte_order.h"

bool RiffChunk::Is(const char* fourcc) const {
    return std::memcmp(id, fourcc, 4) == 0;
}

RiffReader::RiffReader(ReadFn read, uint64_t size) : read_(std::move(read)), size_(size) {}

// Reads at or past the end of the buffer return 0, and a read that crosses the end is cut to what
// remains: 10 bytes asked at 95 of 100 give 5.
RiffReader::RiffReader(const uint8_t* data, size_t size)
    : read_([data, size](uint64_t pos, void* buffer, size_t n) -> int64_t {
          if (pos >= size) return 0;
          const size_t count = std::min<uint64_t>(n, size - pos);
          std::memcpy(buffer, data + pos, count);
          return static_cast<int64_t>(count);
      }),
      size_(size) {}

bool RiffReader::DescendRiff(const char* formType) {
    // Resetting the state first means that after a failed descent Next returns false rather than
    // going on with an earlier walk.
    descended_ = false;
    overrun_ = false;
    ds64Data_ = 0;
    uint8_t head[12];
    if (size_ < sizeof(head) || read_(0, head, sizeof(head)) != static_cast<int64_t>(sizeof(head)))
        return false;
    // A BW64 file is read exactly as an RF64 one, with a ds64 chunk expected right after the
    // 12-byte header.
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, formType, 4) != 0) return false;
    uint64_t riffSize = Get32(head + 4);
    if (rf64) {
        // The sizes of the RIFF chunk and of the data; 0 where the writer could not know them.
        uint8_t ds64[8 + 16];
        // The ds64 chunk must come first and state at least the 16 bytes that hold the two 64-bit
        // sizes read here.
        if (read_(12, ds64, sizeof(ds64)) != static_cast<int64_t>(sizeof(ds64)) ||
            std::memcmp(ds64, "ds64", 4) != 0 || Get32(ds64 + 4) < 16)
            return false;
        riffSize = Get64(ds64 + 8);
        ds64Data_ = Get64(ds64 + 16);
        // A zero RIFF size falls back to the file size, so the walk covers the whole file.
        if (riffSize == 0) riffSize = size_;
    }
    if (riffSize < 4) return false;
    // The chunk's contents end 8 bytes past its size field's value. Clamping to the file keeps
    // every later bound inside it: a stated size of 1000 in a 500-byte file gives end_ 500.
    end_ = std::min<uint64_t>(8 + riffSize, size_);
    next_ = sizeof(head);
    descended_ = true;
    return true;
}

bool RiffReader::Next(RiffChunk& chunk) {
    // Once overrun_ is set, every later call fails too, so the walk ends at the first chunk that
    // overruns.
    if (!descended_ || overrun_ || next_ + 8 > end_) return false;
    uint8_t head[8];
    if (read_(next_, head, sizeof(head)) != static_cast<int64_t>(sizeof(head))) return false;
    RiffChunk c;
    std::memcpy(c.id, head, 4);
    c.size = Get32(head + 4);
    // Only a data chunk whose 32-bit size is all ones takes ds64's size; other chunks keep the
    // size they state.
    if (ds64Data_ > 0 && c.size == 0xFFFFFFFFu && c.Is("data")) c.size = ds64Data_;
    c.dataOffset = next_ + 8;
    // With end_ 1000, a chunk at 990 of size 10 has its data at 998 and would end at 1008, so it
    // overruns. It is kept with its stated size, and next_ stays at 990.
    if (c.dataOffset + c.size > end_) {
        overrun_ = true;
        overrunChunk_ = c;
        return false;
    }
    // An odd size is followed by a pad byte: a 5-byte chunk at 12 has its data at 20 and the next
    // header at 26.
    next_ = c.dataOffset + c.size + (c.size & 1u);
    chunk = c;
    return true;
}

int64_t RiffReader::ReadData(const RiffChunk& chunk, uint64_t offset, void* buffer, size_t n) {
    if (offset >= chunk.size) return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, chunk.size - offset));
    return read_(chunk.dataOffset + offset, buffer, count);
}

bool IsOpenChunkSize(uint64_t size) {
    // Masking the top bit folds the 4 GiB range onto the 2 GiB one. 0xFFFFFFFF masks to 0x7FFFFFFF
    // and passes, while 0x80000000 masks to 0 and fails.
    return size <= 0xFFFFFFFFu && (size & 0x7FFFFFFFu) >= 0x7F000000u;
}

uint64_t OpenChunkEnd(const RiffReader::ReadFn& read, uint64_t begin, uint64_t end) {
    constexpr uint64_t kLookBack = 64 * 1024;
    // Only the last 64 KiB before `end`, and nothing before `begin`, is searched; a longer run of
    // tags is not found, and the data runs to `end`.
    const uint64_t from = std::max(begin, end > kLookBack ? end - kLookBack : 0);
    if (end < from + 8) return end;
    std::vector<uint8_t> tail(static_cast<size_t>(end - from));
    if (read(from, tail.data(), tail.size()) != static_cast<int64_t>(tail.size())) return end;
    const auto isTag = [](const uint8_t* id) {
        return std::memcmp(id, "LIST", 4) == 0 || std::memcmp(id, "id3 ", 4) == 0 ||
               std::memcmp(id, "ID3 ", 4) == 0;
    };
    // The first place from which such chunks follow each other up to the very end.
    for (size_t at = 0; at + 8 <= tail.size(); ++at) {
        // From each start offset, tag chunks are followed. Take a LIST of size 21 at offset 100 of
        // a 130-byte tail: the next header would be at 129, plus the pad byte 130, the tail's end,
        // so from + 100 is returned.
        size_t q = at;
        while (q + 8 <= tail.size() && isTag(tail.data() + q)) {
            const uint64_t size = Get32(tail.data() + q + 4);
            const uint64_t next = q + 8 + size;
            if (next == tail.size() || next + (size & 1) == tail.size()) return from + at;
            // A chain that stops short of the end moves the search on; the min keeps q within the
            // tail when a size runs past it.
            q = static_cast<size_t>(std::min<uint64_t>(next + (size & 1), tail.size()));
        }
    }
    return end;
}

bool ReadAiffSound(const RiffReader::ReadFn& read, uint64_t size, AiffSound& sound) {
    // The result is reset first, so no field of an earlier call is left in it.
    sound = AiffSound{};
    const auto be32 = [](const uint8_t* p) {
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    };
    uint8_t head[12];
    if (read(0, head, sizeof(head)) != static_cast<int64_t>(sizeof(head)) ||
        std::memcmp(head, "FORM", 4) != 0)
        return false;
    const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
    if (!aifc && std::memcmp(head + 8, "AIFF", 4) != 0) return false;
    bool comm = false;
    // Each step reads 30 bytes, enough for COMM's fields and an AIFC coding at offset 26. Near the
    // file's end fewer may come back, hence the checks on `got`.
    for (uint64_t at = 12; at + 8 <= size;) {
        uint8_t chunk[8 + 22];
        const int64_t got = read(at, chunk, sizeof(chunk));
        if (got < 8) return false;
        const uint64_t bytes = be32(chunk + 4);
        if (std::memcmp(chunk, "COMM", 4) == 0 && got >= 8 + 18 && bytes >= 18) {
            const uint32_t channels = uint32_t{chunk[8]} << 8 | chunk[9];
            const uint32_t bits = uint32_t{chunk[14]} << 8 | chunk[15];
            sound.frames = be32(chunk + 10);
            // An AIFC file names its samples' coding: these are uncompressed (FFmpeg's "raw " too).
            bool plain = !aifc;
            if (aifc && got >= 8 + 22 && bytes >= 22) {
                const char* codings[] = {"NONE", "twos", "sowt", "raw ", "in24", "in32", "fl32", "fl64"};
                for (const char* coding : codings) plain = plain || std::memcmp(chunk + 26, coding, 4) == 0;
                // The float codings fix the frame size from the channel count alone, whatever the
                // sample size states.
                if (std::memcmp(chunk + 26, "fl32", 4) == 0) sound.frameBytes = channels * 4;
                if (std::memcmp(chunk + 26, "fl64", 4) == 0) sound.frameBytes = channels * 8;
            }
            // Other plain codings round bits up to whole bytes: 2 channels of 24 bits make 6 bytes
            // a frame.
            if (plain && sound.frameBytes == 0) sound.frameBytes = channels * ((bits + 7) / 8);
            if (!plain) sound.frameBytes = 0;
            comm = true;
        } else if (std::memcmp(chunk, "SSND", 4) == 0 && got >= 16 && bytes >= 8) {
            // The data follows an offset and a block size.
            const uint64_t begin = at + 16 + be32(chunk + 8);
            const uint64_t end = at + 8 + bytes;
            // `held` counts the bytes between begin and the earlier of the chunk's end and the
            // file's end. It is 0 when the offset puts begin past both.
            sound.open = end > size && IsOpenChunkSize(bytes);
            sound.held = begin < std::min(end, size) ? std::min(end, size) - begin : 0;
            // An SSND chunk met before any COMM gives false.
            return comm;
        }
        at += 8 + bytes + (bytes & 1);
    }
    return false;
}

void ForEachRiffListItem(const uint8_t* bytes, size_t count, const RiffListItemFn& item) {
    size_t at = 0;
    // At least 9 bytes must remain for another item; `at` never passes `count`, so the subtraction
    // cannot wrap.
    while (count - at > 8) {
        const char* id = reinterpret_cast<const char*>(bytes + at);
        const uint32_t size = Get32(bytes + at + 4);
        // A size is checked against what remains before `item` sees it, so no item's data reaches
        // past `count`; a missing final pad byte ends the loop below.
        if (size > count - at - 8) return;
        item(id, bytes + at + 8, size);
        const uint64_t next = uint64_t{at} + 8 + size + (size & 1u);
        if (next > count) return;
        at = static_cast<size_t>(next);
    }
}
