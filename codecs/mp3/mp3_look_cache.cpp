/*
 * Keeps what was read of a stream's headers per file and window, so a file opened again is not
 * read again. LookAtMp3Stream asks Find first; on a miss it stamps the time, reads the Info frame
 * (and walks the frames if asked), then hands the result to Keep. Entries sit in one list, most
 * recently used first, under one mutex, and the oldest drops out past kKept.
 */
#include "codecs/mp3/mp3_look_cache.h"

#include <algorithm>

Mp3LookCache& Mp3LookCache::Instance() {
    static Mp3LookCache cache;
    return cache;
}

timespec Mp3LookCache::Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

bool Mp3LookCache::Find(const Mp3Window& window, Mp3Look& look, bool walked) {
    std::lock_guard guard(lock_);
    const Key key = KeyOf(window);
    const auto it = std::find_if(looks_.begin(), looks_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == looks_.end() || (walked && !it->look.walked)) return false;
    // File times are as coarse as the system's clock tick: a file changed in the tick in
    // which it was read may keep its times, and is read again.
    const timespec changed = window.st.st_ctim;
    // An entry holds only while the file's change time is strictly before the read began: with
    // readFrom at 100 s 500 ns, a change time of 100 s 500 ns rejects it.
    if (changed.tv_sec > it->readFrom.tv_sec ||
        (changed.tv_sec == it->readFrom.tv_sec && changed.tv_nsec >= it->readFrom.tv_nsec))
        return false;
    look = it->look;
    looks_.splice(looks_.begin(), looks_, it);  // the most recent first
    return true;
}

void Mp3LookCache::Keep(const Mp3Window& window, const Mp3Look& look, timespec readFrom) {
    std::lock_guard guard(lock_);
    const Key key = KeyOf(window);
    // Replaces any entry under the same key, so a key is never listed twice.
    looks_.remove_if([&](const Entry& e) { return e.key == key; });
    looks_.push_front({key, look, readFrom});
    if (looks_.size() > kKept) looks_.pop_back();
}

// The times are in the key, so a changed file misses the old entry, which stays until it is pushed
// out.
Mp3LookCache::Key Mp3LookCache::KeyOf(const Mp3Window& w) {
    return {static_cast<int64_t>(w.st.st_dev),
            static_cast<int64_t>(w.st.st_ino),
            w.st.st_size,
            w.st.st_mtim.tv_sec,
            w.st.st_mtim.tv_nsec,
            w.st.st_ctim.tv_sec,
            w.st.st_ctim.tv_nsec,
            w.begin,
            w.end};
}

Mp3InfoFrame ReadMp3InfoFrame(const Mp3Window& window) {
    return ReadMp3InfoFrame(
        [&window](uint64_t offset, uint8_t* to, size_t count) {
            return window.Read(static_cast<int64_t>(offset), to, count);
        },
        window.Bytes());
}

Mp3Look LookAtMp3Stream(const Mp3Window& window, bool walk) {
    Mp3Look look;
    Mp3LookCache& cache = Mp3LookCache::Instance();
    if (cache.Find(window, look, walk)) return look;
    // The stamp is taken before the read, so a change made during the read gives a change time no
    // earlier than it, and Find rejects the entry.
    const timespec readFrom = Mp3LookCache::Now();
    look.header = ReadMp3InfoFrame(window);
    if (walk) {
        look.walk = WalkMp3Frames(window, look.header.StreamStart(), false);
        look.walked = true;
    }
    cache.Keep(window, look, readFrom);
    return look;
}
