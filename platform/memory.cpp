#include "platform/memory.h"

#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>

namespace platform {

namespace {

// Blocks below this size come from the heap, not from a mapping of their own; free heap
// memory up to the second size stays with the program.
constexpr int kBlockMemoryMapBytes = 2 << 20;
constexpr int kBlockMemoryKeptBytes = 8 << 20;

// jemalloc's control entry, when jemalloc is the program's heap; its purge of every arena.
using ControlFunction = int (*)(const char* name, void* old, size_t* oldSize, void* value, size_t size);
constexpr const char* kPurgeEveryArena = "arena.4096.purge";
ControlFunction JemallocControl() {
    static const auto control = reinterpret_cast<ControlFunction>(dlsym(RTLD_DEFAULT, "mallctl"));
    return control;
}

}  // namespace

void KeepBlockMemory() {
    if (JemallocControl()) return;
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
    if (ControlFunction control = JemallocControl()) {
        // The blocks this thread freed last sit in its own cache, out of the heap's reach; then
        // every free page of every arena goes back at once rather than some seconds later.
        control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
        control(kPurgeEveryArena, nullptr, nullptr, nullptr, 0);
        return;
    }
    // The C library's thread caches keep their blocks: only the heap's free pages go back.
    malloc_trim(0);
}

}  // namespace platform
