// M3U and M3U8 lists as the playlist fill reads them: lines interpreted as paths and
// URLs, relative paths resolved against the list's folder, in both text modes.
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
        ReadM3uPlaylist(items, mgr, platform::FromUtf8(path), [] { return false; }, utf8);
        for (const auto& item : items)
            if (!item) __builtin_trap();
    }
    return 0;
}
