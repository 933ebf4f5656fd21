// What the headers of an MPEG audio stream tell before it is decoded (its Info frame, the walk
// over its frame headers), kept while its file stays unchanged: a file is opened again and
// again (to list it, to convert it, to play it), and the walk reads all of it.
#pragma once

#include <time.h>

#include <array>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "codecs/mp3/mp3_frame_walk.h"
#include "codecs/mp3/mp3_info_frame.h"
#include "codecs/mp3/mp3_window.h"

// A stream's Info frame and the walk over its frames after it.
struct Mp3Headers {
    Mp3InfoFrame info;
    FrameWalk walk;
    bool walked = false;  // the walk was made (else it is empty)
};

// The headers of the streams of the files opened last, each by its window's file (device,
// inode, size and times) and place. Safe to use from any thread.
class Mp3HeadersCache {
public:
    static Mp3HeadersCache& Instance();

    // The time stamp a change made from now on gives a file, at the latest.
    static timespec Now();

    // The headers of `window` with their walk made (or presumed, with `presumed`), or (`walked`
    // false) any; false when none are kept, or the file may have changed since they were read.
    bool Find(const Mp3Window& window, Mp3Headers& headers, bool walked, bool presumed = true);
    // `headers` were read from the window from `readFrom` on.
    void Keep(const Mp3Window& window, const Mp3Headers& headers, timespec readFrom);
    // The parts of `file`'s file found (FindMp3Parts), its windows' places; false as Find.
    bool FindParts(const Mp3Window& file, std::vector<Mp3Window>& parts);
    // The parts of `file`'s file were found from `readFrom` on.
    void KeepParts(const Mp3Window& file, const std::vector<Mp3Window>& parts, timespec readFrom);

private:
    // The files a batch or a playlist opens one after another: enough for the tracks listed
    // just before they convert or play. An entry is a few dozen bytes.
    static constexpr size_t kKept = 256;
    using Key = std::array<int64_t, 9>;
    struct Entry {
        Key key;
        Mp3Headers headers;
        timespec readFrom;
        std::vector<std::pair<int64_t, int64_t>> parts;  // a file's: each part's window
    };
    static Key KeyOf(const Mp3Window& window);
    // A file's entry (not a window's).
    static Key FileKeyOf(const Mp3Window& window);
    // The entry of `key` while the file is unchanged since it was read, moved first; none else.
    Entry* FindEntry(const Key& key, const Mp3Window& window);
    void KeepEntry(Entry entry);

    std::mutex lock_;
    std::list<Entry> entries_;
};

// What an Info frame states of its stream's frames, without a walk over them, where it may be
// believed: its check sum holds (LAME's or FFmpeg's count is exact), and its bytes end where
// the window's audio ends, tags after it or nothing, a frame ending there. A stream damaged in
// place (bytes overwritten) shows only when it is decoded, which then walks it after all.
// False where the frames are to be walked; else `walk` is the walk as it would go (presumed).
bool PresumeMp3Walk(const Mp3Window& window, const Mp3InfoFrame& info, FrameWalk& walk);

// The headers of the stream in a window, from Mp3HeadersCache where it keeps them. `walk`
// false: the Info frame alone (the walk is left empty), unless the walk is kept too. With
// `presume`, the walk may be what its Info frame states (PresumeMp3Walk).
Mp3Headers ReadMp3Headers(const Mp3Window& window, bool walk, bool presume = true);

// The Info frame of the stream in a window, read from its first bytes.
Mp3InfoFrame ReadMp3InfoFrame(const Mp3Window& window);
