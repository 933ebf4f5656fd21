// The heap as the program uses it: a conversion hands large sample blocks on one after another
// from a worker thread, windows are built anew at every language switch, and the program gives
// back what lies free once it is idle again.
//
// The program's executable links mimalloc as its heap (app/): it keeps blocks of one size
// together and returns free pages by itself a moment after they fall free. Tests and sanitizer
// builds run on the C library's heap, which the calls below tune and trim.
#pragma once

namespace platform {

// Called once at start-up, before the toolkit starts its threads. On the C library's heap: freed
// blocks of up to a few megabytes stay with the program for the next one instead of being given
// back and faulted in again at every block; and every thread allocates from the one heap, whose
// free pages GiveBackFreeMemory can give back.
void KeepBlockMemory();

// Gives the pages that lie free in the heap back to the system (after a batch, a playlist fill,
// a language switch); mimalloc does so by itself.
void GiveBackFreeMemory();

}  // namespace platform
