// The heap as the program uses it: a conversion hands large sample blocks on one after another
// from a worker thread, and the program gives back what lies free once it is idle again.
#pragma once

namespace platform {

// Called once at start-up. Freed blocks of up to a few megabytes stay with the program for the
// next one instead of being given back and faulted in again at every block; and every thread
// allocates from the one heap, whose free pages GiveBackFreeMemory can give back.
void KeepBlockMemory();

// Gives the pages that lie free in the heap back to the system (after a batch, a playlist fill,
// a language switch).
void GiveBackFreeMemory();

}  // namespace platform
