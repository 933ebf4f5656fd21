// The heap as the program uses it: a conversion hands large sample blocks on one after another
// from a worker thread, windows are built anew at every language switch, and the program gives
// back what lies free once it is idle again.
//
// The program's executable runs on jemalloc (quillet_use_program_heap in cmake/QuilletDeps.cmake),
// whose threads' caches of freed blocks can be emptied on demand, which the C library's cannot.
// Sanitizer and fuzz builds, and the tests but those of the heap itself, run on the C library's
// heap, which the calls below tune and trim.
#pragma once

namespace platform {

// Called once at start-up, before the toolkit starts its threads. On the C library's heap: freed
// blocks of up to a few megabytes stay with the program for the next one instead of being given
// back and faulted in again at every block; and every thread allocates from the one heap, whose
// free pages GiveBackFreeMemory can give back.
void KeepBlockMemory();

// Gives the pages that lie free in the heap back to the system (after a batch, a playlist fill,
// a language switch), the blocks the calling thread keeps for its next allocations included.
void GiveBackFreeMemory();

}  // namespace platform
