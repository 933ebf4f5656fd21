// A stand-in for one FFmpeg library, for the loader's tests: it exports every entry
// point of the list STUB_LIST names, each a function that reports STUB_VERSION, so the
// version function answers whatever the test chose. A name can be left out by
// renaming it on the command line (-Dname=name_left_out).
#include "codecs/ffmpeg/ffmpeg_entry_points.h"

#define QL_STUB_ENTRY(name)                                             \
    extern "C" __attribute__((visibility("default"))) unsigned name() { \
        return STUB_VERSION;                                            \
    }

STUB_LIST(QL_STUB_ENTRY)
