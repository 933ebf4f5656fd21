#include "codecs/mp3/mp3_parts.h"

#include "codecs/mp3/mp3_frame_walk.h"
#include "codecs/mp3/mp3_headers.h"
#include "codecs/mp3/mp3_tags.h"

namespace {

// What an Info frame states of where its stream ends, where it may be believed: a count that
// its check sum alone calls into question agrees with the frames or it does not, which the
// walk tells.
Mp3StatedEnd StatedEnd(const Mp3InfoFrame& header) {
    if (header.frames <= 0 || (header.damaged && !header.checkSumOnly)) return {};
    return {header.frames, header.bytes > header.infoBytes ? header.firstFrame + header.bytes : -1};
}

// Where the part after a stream whose stated bytes end at `end` begins: after the tags there (at
// the first ID3v2 tag among them, or the frame after them); or, where the end of the stream's
// file cut its last frame short, inside that frame. -1 where no part follows.
int64_t NextPartAt(Mp3Pieces& pieces, int64_t end, int64_t freeBytes) {
    const Mp3TagRun tags = SkipMp3Tags(pieces, end);
    size_t have = 0;
    const uint8_t* p = pieces.At(tags.end, 4, have);
    MpegFrameHeader frame;
    if (have == 4 && ParseMp3Frame(p, freeBytes, frame))
        return tags.firstId3v2 >= 0 ? tags.firstId3v2 : tags.end;
    return tags.end == end ? Mp3StreamBeginsWithin(pieces, end - kLongestMp3FrameBytes, end, freeBytes) : -1;
}

// The walk over the stream that begins the window, to its end or where another part begins.
FrameWalk WalkPart(const Mp3Window& window, const Mp3InfoFrame& info) {
    // A stream whose Info frame its check sum vouches for, whose bytes end where the window's
    // audio does, is one stream to the end: its frames are not walked.
    FrameWalk walk;
    if (PresumeMp3Walk(window, info, walk)) return walk;
    const Mp3StatedEnd stated = StatedEnd(info);
    walk = WalkMp3Frames(window, info.StreamStart(), true, stated);
    // An Info frame whose count and bytes take in the Info frames after it states one stream
    // of files joined end to end (mp3val rewrites the first Info frame so): where the frames
    // bear it out, to its stated end and its count (which may take in the Info frame itself),
    // the file is that one stream, as mpg123 decodes it.
    if (walk.next > 0 && stated.frames > 0 && stated.end > walk.next) {
        FrameWalk whole = WalkMp3Frames(window, info.StreamStart(), true, {stated.frames, stated.end, true});
        if (whole.framesEnd == stated.end && whole.frames <= stated.frames &&
            whole.frames + 1 >= stated.frames)
            walk = std::move(whole);
    }
    return walk;
}

}  // namespace

std::vector<Mp3Window> FindMp3Parts(int fd, const struct stat& st) {
    std::vector<Mp3Window> parts;
    const Mp3Window file{fd, st, 0, st.st_size, nullptr};
    Mp3HeadersCache& cache = Mp3HeadersCache::Instance();
    if (cache.FindParts(file, parts)) return parts;
    const timespec fileReadFrom = Mp3HeadersCache::Now();
    for (int64_t begin = 0; begin < st.st_size;) {
        Mp3Window window{fd, st, begin, st.st_size, nullptr};
        const timespec readFrom = Mp3HeadersCache::Now();
        Mp3Headers headers;
        headers.info = ReadMp3InfoFrame(window);
        if (headers.info.firstFrame < 0) break;
        headers.walk = WalkPart(window, headers.info);
        headers.walked = true;
        if (headers.walk.next > 0) window.end = begin + headers.walk.next;
        begin = window.end;
        headers.walk.next = -1;
        cache.Keep(window, headers, readFrom);
        parts.push_back(window);
    }
    // What follows the last part that holds no audio is that part's.
    if (!parts.empty()) parts.back().end = st.st_size;
    cache.KeepParts(file, parts, fileReadFrom);
    return parts;
}

std::vector<Mp3Window> StateMp3Parts(int fd, const struct stat& st) {
    std::vector<Mp3Window> parts;
    std::vector<Mp3Headers> infos;  // each part's Info frame, kept for the part's own open
    const timespec readFrom = Mp3HeadersCache::Now();
    const std::shared_ptr<ReadOnceBytes> held = ListingBytesOf(fd);
    for (int64_t begin = 0; begin < st.st_size;) {
        Mp3Window window{fd, st, begin, st.st_size, held};
        const Mp3InfoFrame header = ReadMp3InfoFrame(window);
        if (header.firstFrame < 0) break;
        parts.push_back(window);
        infos.push_back({header, {}, false});
        const Mp3StatedEnd stated = StatedEnd(header);
        if (stated.end < 0 || stated.end >= window.Bytes()) break;
        Mp3Pieces pieces(window, 4096);
        // A part that would begin where this one does (a stream found again inside a cut last
        // frame at the start) is none: the walk goes on forward only.
        const int64_t next = NextPartAt(pieces, stated.end, header.freeBytes);
        if (next <= 0) break;
        begin = parts.back().end = begin + next;
    }
    if (!parts.empty()) parts.back().end = st.st_size;
    for (size_t i = 0; i < parts.size(); ++i) {
        Mp3Headers kept;
        if (!Mp3HeadersCache::Instance().Find(parts[i], kept, false))
            Mp3HeadersCache::Instance().Keep(parts[i], infos[i], readFrom);
    }
    return parts;
}
