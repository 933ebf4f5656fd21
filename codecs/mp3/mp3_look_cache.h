// What the MP3 reader found of a stream before decoding it (its Info frame, the walk over its
// frame headers), kept while its file stays unchanged: a file is opened again and again (to
// list it, to convert it, to play it), and the walk reads all of it.
#pragma once

#include <time.h>

#include <array>
#include <list>
#include <mutex>

#include "codecs/mp3/mp3_frame_walk.h"
#include "codecs/mp3/mp3_info_frame.h"
#include "codecs/mp3/mp3_window.h"

// A stream's Info frame and the walk over its frames after it.
struct Mp3Look {
    Mp3InfoFrame header;
    FrameWalk walk;
    bool walked = false;  // the walk was made (else it is empty)
};

// The looks at the streams of the files opened last, each by its window's file (device,
// inode, size and times) and place. Safe to use from any thread.
class Mp3LookCache {
public:
    static Mp3LookCache& Instance();

    // The time stamp a change made from now on gives a file, at the latest.
    static timespec Now();

    // A look at `window` with its walk made, or (`walked` false) any; false when none is kept,
    // or the file may have changed since it was read.
    bool Find(const Mp3Window& window, Mp3Look& look, bool walked);
    // `look` was read from the window from `readFrom` on.
    void Keep(const Mp3Window& window, const Mp3Look& look, timespec readFrom);

private:
    // The files a batch or a playlist opens one after another: enough for the tracks listed
    // just before they convert or play. An entry is a few dozen bytes.
    static constexpr size_t kKept = 256;
    using Key = std::array<int64_t, 9>;
    struct Entry {
        Key key;
        Mp3Look look;
        timespec readFrom;
    };
    static Key KeyOf(const Mp3Window& window);

    std::mutex lock_;
    std::list<Entry> looks_;
};

// The look at the stream in a window, from Mp3LookCache where it keeps one. `walk` false: the
// Info frame alone (the walk is left empty), unless a whole look is kept.
Mp3Look LookAtMp3Stream(const Mp3Window& window, bool walk);

// The Info frame of the stream in a window, read from its first bytes.
Mp3InfoFrame ReadMp3InfoFrame(const Mp3Window& window);
