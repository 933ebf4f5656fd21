#include "codecs/mp3/mp3_parts.h"

#include "codecs/mp3/mp3_frame_walk.h"
#include "codecs/mp3/mp3_look_cache.h"
#include "codecs/mp3/mp3_tags.h"

namespace {

// What an Info frame states of where its stream ends, where it may be believed: a count that
// its check sum alone calls into question agrees with the frames or it does not, which the
// walk tells.
Mp3StatedEnd StatedEnd(const Mp3InfoFrame& header) {
    if (header.frames <= 0 || (header.damaged && !header.checkSumOnly)) return {};
    return {header.frames, header.bytes > header.infoBytes ? header.firstFrame + header.bytes : -1};
}

}  // namespace

std::vector<Mp3Window> FindMp3Parts(int fd, const struct stat& st) {
    std::vector<Mp3Window> parts;
    for (int64_t begin = 0; begin < st.st_size;) {
        Mp3Window window{fd, st, begin, st.st_size};
        const timespec readFrom = Mp3LookCache::Now();
        Mp3Look look;
        look.header = ReadMp3InfoFrame(window);
        if (look.header.firstFrame < 0) break;
        look.walk = WalkMp3Frames(window, look.header.StreamStart(), true, StatedEnd(look.header));
        look.walked = true;
        if (look.walk.next > 0) window.end = begin + look.walk.next;
        begin = window.end;
        look.walk.next = -1;
        Mp3LookCache::Instance().Keep(window, look, readFrom);
        parts.push_back(window);
    }
    // What follows the last part that holds no audio is that part's.
    if (!parts.empty()) parts.back().end = st.st_size;
    return parts;
}

std::vector<Mp3Window> StateMp3Parts(int fd, const struct stat& st) {
    std::vector<Mp3Window> parts;
    std::vector<Mp3Look> looks;  // each part's Info frame, kept for the part's own look at it
    const timespec readFrom = Mp3LookCache::Now();
    for (int64_t begin = 0; begin < st.st_size;) {
        Mp3Window window{fd, st, begin, st.st_size};
        const Mp3InfoFrame header = ReadMp3InfoFrame(window);
        if (header.firstFrame < 0) break;
        parts.push_back(window);
        looks.push_back({header});
        const Mp3StatedEnd stated = StatedEnd(header);
        if (stated.end < 0 || stated.end >= window.Bytes()) break;
        // The stated bytes end where tags, or the next part's first frame, follow.
        Mp3Pieces pieces(window, 256);
        const Mp3TagRun tags = SkipMp3Tags(pieces, stated.end);
        if (tags.end >= window.Bytes()) break;
        size_t have = 0;
        const uint8_t* p = pieces.At(tags.end, 4, have);
        MpegFrameHeader frame;
        if (have < 4 || !ParseMpegFrameHeader(p, frame)) break;
        begin = parts.back().end = begin + (tags.firstId3v2 >= 0 ? tags.firstId3v2 : tags.end);
    }
    if (!parts.empty()) parts.back().end = st.st_size;
    for (size_t i = 0; i < parts.size(); ++i) {
        Mp3Look kept;
        if (!Mp3LookCache::Instance().Find(parts[i], kept, false))
            Mp3LookCache::Instance().Keep(parts[i], looks[i], readFrom);
    }
    return parts;
}
