#include "platform/memory.h"

#include <malloc.h>

namespace platform {

namespace {

// Blocks below this size come from the heap, not from a mapping of their own; free heap
// memory up to the second size stays with the program.
constexpr int kBlockMemoryMapBytes = 2 << 20;
constexpr int kBlockMemoryKeptBytes = 8 << 20;

}  // namespace

void KeepBlockMemory() {
    mallopt(M_MMAP_THRESHOLD, kBlockMemoryMapBytes);
    mallopt(M_TRIM_THRESHOLD, kBlockMemoryKeptBytes);
    // A thread's heap of its own keeps up to the second size above at its end, and malloc_trim
    // gives back only the free blocks inside such a heap, never that end: with a thread per
    // track, the file writer's and the toolkit's pooled threads, heaps were made one after
    // another over an afternoon of batches, each keeping megabytes nobody used (13 heaps held
    // 28 MB for 5 MB in use after 55 batches).
    mallopt(M_ARENA_MAX, 1);
}

void GiveBackFreeMemory() {
    malloc_trim(0);
}

}  // namespace platform
