#include "providers/riff_reader.h"

#include <algorithm>
#include <cstring>

#include "providers/byte_order.h"

bool RiffChunk::Is(const char* fourcc) const {
    return std::memcmp(id, fourcc, 4) == 0;
}

RiffReader::RiffReader(ReadFn read, uint64_t size) : read_(std::move(read)), size_(size) {}

RiffReader::RiffReader(const uint8_t* data, size_t size)
    : read_([data, size](uint64_t pos, void* buffer, size_t n) -> int64_t {
          if (pos >= size) return 0;
          const size_t count = std::min<uint64_t>(n, size - pos);
          std::memcpy(buffer, data + pos, count);
          return static_cast<int64_t>(count);
      }),
      size_(size) {}

bool RiffReader::DescendRiff(const char* formType) {
    descended_ = false;
    overrun_ = false;
    uint8_t head[12];
    if (size_ < sizeof(head) || read_(0, head, sizeof(head)) != static_cast<int64_t>(sizeof(head)))
        return false;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, formType, 4) != 0) return false;
    const uint64_t riffSize = Get32(head + 4);
    if (riffSize < 4) return false;
    end_ = std::min<uint64_t>(8 + riffSize, size_);
    next_ = sizeof(head);
    descended_ = true;
    return true;
}

bool RiffReader::Next(RiffChunk& chunk) {
    if (!descended_ || overrun_ || next_ + 8 > end_) return false;
    uint8_t head[8];
    if (read_(next_, head, sizeof(head)) != static_cast<int64_t>(sizeof(head))) return false;
    RiffChunk c;
    std::memcpy(c.id, head, 4);
    c.size = Get32(head + 4);
    c.dataOffset = next_ + 8;
    if (c.dataOffset + c.size > end_) {
        overrun_ = true;
        overrunChunk_ = c;
        return false;
    }
    next_ = c.dataOffset + c.size + (c.size & 1u);
    chunk = c;
    return true;
}

int64_t RiffReader::ReadData(const RiffChunk& chunk, uint64_t offset, void* buffer, size_t n) {
    if (offset >= chunk.size) return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, chunk.size - offset));
    return read_(chunk.dataOffset + offset, buffer, count);
}

void ForEachRiffListItem(const uint8_t* bytes, size_t count, const RiffListItemFn& item) {
    size_t at = 0;
    while (count - at > 8) {
        const char* id = reinterpret_cast<const char*>(bytes + at);
        const uint32_t size = Get32(bytes + at + 4);
        if (size > count - at - 8) return;
        item(id, bytes + at + 8, size);
        const uint64_t next = uint64_t{at} + 8 + size + (size & 1u);
        if (next > count) return;
        at = static_cast<size_t>(next);
    }
}
