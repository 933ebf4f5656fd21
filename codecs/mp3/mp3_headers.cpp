/*
 * Keeps, for the whole process, what was read of MPEG files: per window the Info frame and frame
 * walk, and per file the windows of its parts. Entries are keyed by device, inode, size,
 * modification and change times, and the window's bounds. They are held most recent first, up to
 * kKept, and refused once the file's change time is not before the moment their read began.
 * ReadMp3Headers checks the cache, reads the Info frame, walks the frames or presumes the walk
 * from the Info frame, then stores the result.
 */
#include "codecs/mp3/mp3_headers.h"

#include <algorithm>
#include <vector>

#include "codecs/mp3/mp3_frame.h"
#include "codecs/mp3/mp3_tags.h"

Mp3HeadersCache& Mp3HeadersCache::Instance() {
    // A function-local static: one cache per process, constructed once even with several threads.
    static Mp3HeadersCache cache;
    return cache;
}

timespec Mp3HeadersCache::Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

Mp3HeadersCache::Entry* Mp3HeadersCache::FindEntry(const Key& key, const Mp3Window& window) {
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries_.end()) return nullptr;
    // File times are as coarse as the system's clock tick: a file changed in the tick in
    // which it was read may keep its times, and is read again.
    const timespec changed = window.st.st_ctim;
    // An equal change time counts as a change, so a file changed within the same clock tick as the
    // read is read again.
    if (changed.tv_sec > it->readFrom.tv_sec ||
        (changed.tv_sec == it->readFrom.tv_sec && changed.tv_nsec >= it->readFrom.tv_nsec))
        return nullptr;
    // Moves the node to the front without copying it; the returned pointer is used only while the
    // lock is held.
    entries_.splice(entries_.begin(), entries_, it);  // the most recent first
    return &entries_.front();
}

void Mp3HeadersCache::KeepEntry(Entry entry) {
    // Any older entry for the key is dropped first, so each key has one entry.
    entries_.remove_if([&](const Entry& e) { return e.key == entry.key; });
    entries_.push_front(std::move(entry));
    // Beyond kKept entries, the least recently used one is dropped.
    if (entries_.size() > kKept) entries_.pop_back();
}

bool Mp3HeadersCache::Find(const Mp3Window& window, Mp3Headers& headers, bool walked, bool presumed) {
    std::lock_guard guard(lock_);
    const Entry* entry = FindEntry(KeyOf(window), window);
    // A caller that needs a walk misses on an entry without one, and a presumed walk serves only a
    // caller that allows presuming.
    if (!entry || (walked && !entry->headers.walked) || (walked && !presumed && entry->headers.walk.presumed))
        return false;
    headers = entry->headers;
    return true;
}

void Mp3HeadersCache::Keep(const Mp3Window& window, const Mp3Headers& headers, timespec readFrom) {
    std::lock_guard guard(lock_);
    KeepEntry({KeyOf(window), headers, readFrom, {}});
}

bool Mp3HeadersCache::FindParts(const Mp3Window& file, std::vector<Mp3Window>& parts) {
    std::lock_guard guard(lock_);
    const Entry* entry = FindEntry(FileKeyOf(file), file);
    if (!entry) return false;
    parts.clear();
    for (const auto& [begin, end] : entry->parts) parts.push_back({file.fd, file.st, begin, end, nullptr});
    return true;
}

void Mp3HeadersCache::KeepParts(const Mp3Window& file, const std::vector<Mp3Window>& parts,
                                timespec readFrom) {
    std::lock_guard guard(lock_);
    Entry entry{FileKeyOf(file), {}, readFrom, {}};
    for (const Mp3Window& part : parts) entry.parts.emplace_back(part.begin, part.end);
    KeepEntry(std::move(entry));
}

Mp3HeadersCache::Key Mp3HeadersCache::FileKeyOf(const Mp3Window& window) {
    Mp3Window file = window;
    // Bounds of -1 make a whole-file key, kept apart from the keys of its windows' headers.
    file.begin = file.end = -1;
    return KeyOf(file);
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

bool PresumeMp3Walk(const Mp3Window& window, const Mp3InfoFrame& info, FrameWalk& walk) {
    // Only an exact, undamaged frame count with stream bytes beyond the Info frame, and no
    // free-format stream, is trusted.
    if (info.frames <= 0 || info.damaged || !info.CountIsExact() || info.freeBytes > 0 ||
        info.bytes <= info.infoBytes)
        return false;
    const int64_t start = info.StreamStart(), end = info.firstFrame + info.bytes;
    // The stream the Info frame states must end exactly where the trailing tags begin.
    if (end != window.Bytes() - TrailingMp3TagBytes(window)) return false;
    // The stream's kind, and a run of its frames that ends there.
    uint8_t first[4];
    MpegFrameHeader frame;
    if (window.Read(start, first, sizeof(first)) != sizeof(first) || !ParseMp3Frame(first, 0, frame))
        return false;
    const uint32_t kind = Mp3FrameKindKey(frame);
    // The tail holds at least two of the longest frames plus a header: 5768 bytes, or fewer when
    // the stream is shorter.
    const int64_t from = std::max(start, end - 2 * kLongestMp3FrameBytes - 4);
    std::vector<uint8_t> tail(static_cast<size_t>(end - from));
    if (window.Read(from, tail.data(), tail.size()) != tail.size()) return false;
    const auto n = static_cast<int64_t>(tail.size());
    bool endsThere = false;
    // Each offset is tried as the start of a chain; the check passes when a chain of two or more
    // frames of the stream's kind lands exactly on the tail's end.
    for (int64_t p = 0; p + 4 <= n && !endsThere; ++p) {
        int64_t at = p, frames = 0;
        while (at + 4 <= n && ParseMp3Frame(tail.data() + at, 0, frame) && Mp3FrameKindKey(frame) == kind) {
            at += frame.length;
            ++frames;
        }
        endsThere = at == n && frames >= 2;
    }
    if (!endsThere) return false;
    // The stated frame count and end replace a walk, so no frame between is read.
    walk = {};
    walk.end = FrameWalkEnd::kWhole;
    walk.frames = info.frames;
    walk.framesEnd = end;
    walk.presumed = true;
    return true;
}

Mp3Headers ReadMp3Headers(const Mp3Window& window, bool walk, bool presume) {
    Mp3Headers headers;
    Mp3HeadersCache& cache = Mp3HeadersCache::Instance();
    if (cache.Find(window, headers, walk, presume)) return headers;
    // Taken before reading, so a change made during the read leaves a change time that FindEntry
    // refuses.
    const timespec readFrom = Mp3HeadersCache::Now();
    headers.info = ReadMp3InfoFrame(window);
    if (walk) {
        if (!presume || !PresumeMp3Walk(window, headers.info, headers.walk))
            headers.walk = WalkMp3Frames(window, headers.info.StreamStart(), false);
        headers.walked = true;
    }
    // Stored even without a walk; a later request that needs one misses and reads again.
    cache.Keep(window, headers, readFrom);
    return headers;
}
