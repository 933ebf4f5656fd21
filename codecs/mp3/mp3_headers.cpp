#include "codecs/mp3/mp3_headers.h"

#include <algorithm>

Mp3HeadersCache& Mp3HeadersCache::Instance() {
    static Mp3HeadersCache cache;
    return cache;
}

timespec Mp3HeadersCache::Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

bool Mp3HeadersCache::Find(const Mp3Window& window, Mp3Headers& headers, bool walked) {
    std::lock_guard guard(lock_);
    const Key key = KeyOf(window);
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries_.end() || (walked && !it->headers.walked)) return false;
    // File times are as coarse as the system's clock tick: a file changed in the tick in
    // which it was read may keep its times, and is read again.
    const timespec changed = window.st.st_ctim;
    if (changed.tv_sec > it->readFrom.tv_sec ||
        (changed.tv_sec == it->readFrom.tv_sec && changed.tv_nsec >= it->readFrom.tv_nsec))
        return false;
    headers = it->headers;
    entries_.splice(entries_.begin(), entries_, it);  // the most recent first
    return true;
}

void Mp3HeadersCache::Keep(const Mp3Window& window, const Mp3Headers& headers, timespec readFrom) {
    std::lock_guard guard(lock_);
    const Key key = KeyOf(window);
    entries_.remove_if([&](const Entry& e) { return e.key == key; });
    entries_.push_front({key, headers, readFrom});
    if (entries_.size() > kKept) entries_.pop_back();
}

Mp3HeadersCache::Key Mp3HeadersCache::KeyOf(const Mp3Window& w) {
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

Mp3Headers ReadMp3Headers(const Mp3Window& window, bool walk) {
    Mp3Headers headers;
    Mp3HeadersCache& cache = Mp3HeadersCache::Instance();
    if (cache.Find(window, headers, walk)) return headers;
    const timespec readFrom = Mp3HeadersCache::Now();
    headers.info = ReadMp3InfoFrame(window);
    if (walk) {
        headers.walk = WalkMp3Frames(window, headers.info.StreamStart(), false);
        headers.walked = true;
    }
    cache.Keep(window, headers, readFrom);
    return headers;
}
