// The settings jemalloc reads at start-up, in the executables that run on it as the program's
// heap (quillet_use_program_heap in cmake/QuilletDeps.cmake).
//
// One arena for every thread: the toolkit's event thread makes blocks the UI thread frees, and a
// track's worker makes the log lines and tags the windows keep; in arenas of their own (four a
// processor by default) every such block pins a page of its arena, and a language switch's new
// windows spread over pages in several. The threads' caches keep the arena's lock out of the
// conversion's way (its speed is unchanged, bench/README).
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1";
}
