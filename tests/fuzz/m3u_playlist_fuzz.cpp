// M3U and M3U8 lists as the playlist fill reads them: lines interpreted as paths and
// URLs, relative paths resolved against the current folder, in both text modes. A
// line may name any folder of the machine (".." or "/"), which the reading then scans
// as the user asked; the stop test ends each reading after a bounded number of steps,
// as the fill dialog's cancel would.
#include <cstdint>
#include <string>

#include "core/program_mgr.h"
#include "platform/text.h"
#include "playlist/playlist_files.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static KoProgramMgr mgr;  // no services: every lookup gets its null object
    const std::string path = fuzzfile::Write("list.m3u", data, size);
    for (bool utf8 : {false, true}) {
        PlaylistItemList items;
        int steps = 2000;
        ReadM3uPlaylist(items, mgr, platform::FromUtf8(path), [&steps] { return --steps < 0; }, utf8);
        for (const auto& item : items)
            if (!item) __builtin_trap();
    }
    return 0;
}
