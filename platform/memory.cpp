#include "platform/memory.h"

#include <dlfcn.h>
#include <malloc.h>

namespace platform {

namespace {

// Blocks below this size come from the heap, not from a mapping of their own; free heap
// memory up to the second size stays with the program.
constexpr int kBlockMemoryMapBytes = 2 << 20;
constexpr int kBlockMemoryKeptBytes = 8 << 20;

// True when mimalloc is the program's heap.
bool OnMimalloc() {
    static const bool mimalloc = dlsym(RTLD_DEFAULT, "mi_version") != nullptr;
    return mimalloc;
}

}  // namespace

void KeepBlockMemory() {
    if (OnMimalloc()) return;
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
    // mimalloc gives free pages back by itself; a forced collection there takes the heaps of
    // the threads that have ended into the calling thread's, which then held about 600 kB
    // more after every batch.
    if (OnMimalloc()) return;
    malloc_trim(0);
}

}  // namespace platform
