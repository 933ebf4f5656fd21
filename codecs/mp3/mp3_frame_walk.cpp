#include "codecs/mp3/mp3_frame_walk.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>

#include "providers/audio_header.h"
#include "providers/byte_order.h"

namespace {

// The bytes of a window in large pieces, read as a walk over them asks.
class Pieces {
public:
    // Pieces of `size` bytes: large for a walk over a whole stream, small for a look at a place.
    explicit Pieces(const Mp3Window& window, size_t size = 1 << 16) : window_(window), piece_(size) {}

    // Up to `want` bytes at `at` (fewer only at the window's end); how many in `have`.
    const uint8_t* At(int64_t at, size_t want, size_t& have) {
        want = static_cast<size_t>(std::clamp<int64_t>(window_.Bytes() - at, 0, static_cast<int64_t>(want)));
        if (at < pieceAt_ || at + static_cast<int64_t>(want) > pieceAt_ + pieceBytes_) {
            pieceAt_ = at;
            pieceBytes_ = static_cast<int64_t>(window_.Read(at, piece_.data(), piece_.size()));
        }
        have = static_cast<size_t>(
            std::clamp<int64_t>(pieceAt_ + pieceBytes_ - at, 0, static_cast<int64_t>(want)));
        return piece_.data() + (at - pieceAt_);
    }

private:
    const Mp3Window& window_;
    std::vector<uint8_t> piece_;
    int64_t pieceAt_ = 0, pieceBytes_ = 0;
};

// The length of an ID3v2 tag whose header is at `p` (10 bytes); 0 for no such header.
int64_t Id3v2Length(const uint8_t* p) {
    if (std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF ||
        ((p[6] | p[7] | p[8] | p[9]) & 0x80))
        return 0;
    const int64_t size = (int64_t{p[6]} << 21) | (int64_t{p[7]} << 14) | (int64_t{p[8]} << 7) | p[9];
    return 10 + size + ((p[5] & 0x10) ? 10 : 0);
}

// Tags one after another from `at`, read forward (ID3v1, an APEv2 tag with its header, ID3v2):
// where they end, and where the first ID3v2 tag among them begins (-1 for none).
int64_t SkipTags(Pieces& pieces, int64_t at, int64_t bytes, int64_t* firstId3v2) {
    *firstId3v2 = -1;
    for (;;) {
        size_t have = 0;
        const uint8_t* p = pieces.At(at, 32, have);
        int64_t length = 0;
        if (have >= 3 && std::memcmp(p, "TAG", 3) == 0) {
            length = 128;
        } else if (have >= 32 && std::memcmp(p, "APETAGEX", 8) == 0 && (Get32(p + 20) & (1u << 29))) {
            length = 32 + int64_t{Get32(p + 12)};
        } else if (have >= 10 && (length = Id3v2Length(p)) > 0) {
            if (*firstId3v2 < 0) *firstId3v2 = at;
        }
        if (length <= 0) return at;
        at = std::min(at + length, bytes);
    }
}

// The bytes that tags at the end of a window take (ID3v1, APEv2 with or without its header,
// Lyrics3 v2), read backwards from its end.
int64_t TrailingTagBytes(const Mp3Window& window) {
    int64_t end = window.Bytes();
    for (bool more = true; more && end > 0;) {
        more = false;
        uint8_t tail[32] = {};
        const auto count = static_cast<size_t>(std::min<int64_t>(end, sizeof(tail)));
        if (window.Read(end - static_cast<int64_t>(count), tail + sizeof(tail) - count, count) != count)
            break;
        const uint8_t* last = tail + sizeof(tail);
        uint8_t id3v1[3] = {};
        if (end >= 128 && window.Read(end - 128, id3v1, 3) == 3 && std::memcmp(id3v1, "TAG", 3) == 0) {
            end -= 128;
            more = true;
        } else if (count == 32 && std::memcmp(tail, "APETAGEX", 8) == 0) {
            // Its size takes in the footer, not the header.
            const int64_t length = int64_t{Get32(tail + 12)} + ((Get32(tail + 20) & (1u << 31)) ? 32 : 0);
            if (length < 32) break;
            end = std::max<int64_t>(end - length, 0);
            more = true;
        } else if (count >= 15 && std::memcmp(last - 9, "LYRICS200", 9) == 0 &&
                   std::all_of(last - 15, last - 9, [](uint8_t c) { return c >= '0' && c <= '9'; })) {
            int64_t size = 0;
            for (const uint8_t* d = last - 15; d < last - 9; ++d) size = size * 10 + (*d - '0');
            end = std::max<int64_t>(end - size - 15, 0);
            more = true;
        }
    }
    return window.Bytes() - end;
}

// What the looks found, kept while their files are unchanged.
class KeptLooks {
public:
    static KeptLooks& Instance() {
        static KeptLooks looks;
        return looks;
    }

    // The time stamp a change made from now on gives a file, at the latest.
    static timespec Now() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now;
    }

    // A look with its walk made, or (`walked` false) any.
    bool Find(const Mp3Window& window, Mp3Look& look, bool walked) {
        std::lock_guard guard(lock_);
        const Key key = KeyOf(window);
        const auto it =
            std::find_if(looks_.begin(), looks_.end(), [&](const Entry& e) { return e.key == key; });
        if (it == looks_.end() || (walked && !it->look.walked)) return false;
        // File times are as coarse as the system's clock tick: a file changed in the tick in
        // which it was read may keep its times, and is read again.
        const timespec changed = window.st.st_ctim;
        if (changed.tv_sec > it->readFrom.tv_sec ||
            (changed.tv_sec == it->readFrom.tv_sec && changed.tv_nsec >= it->readFrom.tv_nsec))
            return false;
        look = it->look;
        looks_.splice(looks_.begin(), looks_, it);  // the most recent first
        return true;
    }

    // `look` was read from the window from `readFrom` on.
    void Keep(const Mp3Window& window, const Mp3Look& look, timespec readFrom) {
        std::lock_guard guard(lock_);
        const Key key = KeyOf(window);
        looks_.remove_if([&](const Entry& e) { return e.key == key; });
        looks_.push_front({key, look, readFrom});
        if (looks_.size() > kKept) looks_.pop_back();
    }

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

    static Key KeyOf(const Mp3Window& w) {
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

    std::mutex lock_;
    std::list<Entry> looks_;
};

Mp3InfoFrame ReadInfoFrame(const Mp3Window& window) {
    return ReadMp3InfoFrame(
        [&window](uint64_t offset, uint8_t* to, size_t count) {
            return window.Read(static_cast<int64_t>(offset), to, count);
        },
        window.Bytes());
}

// Where a stream's frames of audio begin (after its Info frame); -1 without a frame.
int64_t StreamStart(const Mp3InfoFrame& header) {
    return header.firstFrame < 0 ? -1 : header.firstFrame + header.infoBytes;
}

}  // namespace

bool StartsMp3TagAfterAudio(const uint8_t* p) {
    return std::memcmp(p, "TAG", 3) == 0 || std::memcmp(p, "APET", 4) == 0 || std::memcmp(p, "LYRI", 4) == 0;
}

size_t Mp3Window::Read(int64_t offset, uint8_t* to, size_t count) const {
    if (offset < 0 || offset >= Bytes()) return 0;
    count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), Bytes() - offset));
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, to + done, count - done, static_cast<off_t>(begin + offset) + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

FrameWalk WalkMp3Frames(const Mp3Window& window, int64_t first, bool findParts) {
    FrameWalk walk;
    if (first < 0) return walk;
    const int64_t bytes = window.Bytes();
    Pieces pieces(window);
    uint32_t kind = 0;  // the first frame's key and mono bit
    // Enough of a frame to see whether it is an Info frame.
    constexpr size_t kLook = 48;
    for (int64_t at = first; at < bytes; ++walk.frames) {
        size_t have = 0;
        const uint8_t* h = pieces.At(at, kLook, have);
        if (have < 4) return walk;
        MpegFrameHeader frame;
        const bool parsed = ParseMpegFrameHeader(h, frame);
        const uint32_t frameKind = frame.key | (frame.mono ? 1u : 0u);
        if (kind == 0) kind = frameKind;
        if (findParts && at > first) {
            // Another stream joined on: its Info frame, or a run of frames of another kind (not
            // a header found by chance in damage), to the end or to tags there.
            bool joined = parsed && IsMp3InfoFrame(h, have, frame);
            if (parsed && frameKind != kind) {
                MpegFrameHeader after = frame;
                int chained = 0;
                for (int64_t next = at + after.length; chained < 3; next += after.length, ++chained) {
                    size_t more = 0;
                    const uint8_t* p = pieces.At(next, 4, more);
                    if (next >= bytes || (more >= 4 && StartsMp3TagAfterAudio(p))) {
                        chained = 3;
                        break;
                    }
                    if (more < 4 || !ParseMpegFrameHeader(p, after) ||
                        (after.key | (after.mono ? 1u : 0u)) != frameKind)
                        break;
                }
                joined = joined || chained == 3;
                h = pieces.At(at, kLook, have);
            }
            if (joined) {
                walk.end = FrameWalkEnd::kWhole;
                walk.next = at;
                return walk;
            }
        }
        if (!parsed || frameKind != kind) {
            if (!StartsMp3TagAfterAudio(h) && !(have >= 10 && Id3v2Length(h) > 0)) return walk;
            walk.end = FrameWalkEnd::kWhole;
            if (findParts) {
                // Tags between two streams: the next one begins with its own tags, or its first frame.
                int64_t firstId3v2 = -1;
                const int64_t after = SkipTags(pieces, at, bytes, &firstId3v2);
                size_t more = 0;
                const uint8_t* p = pieces.At(after, 4, more);
                if (after < bytes && more >= 4 && ParseMpegFrameHeader(p, frame))
                    walk.next = firstId3v2 >= 0 ? firstId3v2 : after;
            }
            return walk;
        }
        at += frame.length;
        if (at > bytes) {
            walk.end = FrameWalkEnd::kCutInFrame;
            return walk;
        }
    }
    walk.end = FrameWalkEnd::kWhole;
    return walk;
}

Mp3Look LookAtMp3Stream(const Mp3Window& window, bool walk) {
    Mp3Look look;
    if (KeptLooks::Instance().Find(window, look, walk)) return look;
    const timespec readFrom = KeptLooks::Now();
    look.header = ReadInfoFrame(window);
    if (walk) {
        look.walk = WalkMp3Frames(window, StreamStart(look.header), false);
        look.walked = true;
    }
    KeptLooks::Instance().Keep(window, look, readFrom);
    return look;
}

std::vector<Mp3Window> FindMp3Parts(int fd, const struct stat& st) {
    std::vector<Mp3Window> parts;
    for (int64_t begin = 0; begin < st.st_size;) {
        Mp3Window window{fd, st, begin, st.st_size};
        const timespec readFrom = KeptLooks::Now();
        Mp3Look look;
        look.header = ReadInfoFrame(window);
        if (look.header.firstFrame < 0) break;
        look.walk = WalkMp3Frames(window, StreamStart(look.header), true);
        look.walked = true;
        if (look.walk.next > 0) window.end = begin + look.walk.next;
        begin = window.end;
        look.walk.next = -1;
        KeptLooks::Instance().Keep(window, look, readFrom);
        parts.push_back(window);
    }
    // What follows the last part that holds no audio is that part's.
    if (!parts.empty()) parts.back().end = st.st_size;
    return parts;
}

std::vector<Mp3Window> StateMp3Parts(int fd, const struct stat& st) {
    std::vector<Mp3Window> parts;
    std::vector<Mp3Look> looks;  // each part's Info frame, kept for the part's own look at it
    const timespec readFrom = KeptLooks::Now();
    for (int64_t begin = 0; begin < st.st_size;) {
        Mp3Window window{fd, st, begin, st.st_size};
        const Mp3InfoFrame header = ReadInfoFrame(window);
        if (header.firstFrame < 0) break;
        parts.push_back(window);
        looks.push_back({header});
        if (header.infoBytes == 0 || header.bytes <= header.infoBytes || header.damaged) break;
        // The stated bytes end where tags, or the next part's first frame, follow.
        const int64_t end = header.firstFrame + header.bytes;
        if (end >= window.Bytes()) break;
        Pieces pieces(window, 256);
        int64_t firstId3v2 = -1;
        const int64_t after = SkipTags(pieces, end, window.Bytes(), &firstId3v2);
        if (after >= window.Bytes()) break;
        size_t have = 0;
        const uint8_t* p = pieces.At(after, 4, have);
        MpegFrameHeader frame;
        if (have < 4 || !ParseMpegFrameHeader(p, frame)) break;
        begin = parts.back().end = begin + (firstId3v2 >= 0 ? firstId3v2 : after);
    }
    if (!parts.empty()) parts.back().end = st.st_size;
    for (size_t i = 0; i < parts.size(); ++i) {
        Mp3Look kept;
        if (!KeptLooks::Instance().Find(parts[i], kept, false))
            KeptLooks::Instance().Keep(parts[i], looks[i], readFrom);
    }
    return parts;
}

int64_t StatedMp3Samples(const Mp3Window& window, const Mp3InfoFrame& header) {
    if (header.firstFrame < 0 || header.samples <= 0 || header.rate <= 0) return -1;
    // A damaged Info frame's count may be damaged too: such a stream is as one without a count.
    if (header.frames > 0 && !header.damaged)
        return std::max<int64_t>(header.frames * header.samples - std::max<int64_t>(header.delay, 0) -
                                     std::max<int64_t>(header.padding, kMp3DecoderDelay),
                                 0);
    // The mean bit rate of the first frames (a constant bit rate's, where it is one).
    const int64_t start = StreamStart(header);
    const int64_t audio = window.Bytes() - TrailingTagBytes(window) - start;
    Pieces pieces(window, 4096);
    int64_t frames = 0, bits = 0;
    MpegFrameHeader first;
    for (int64_t at = start; frames < 32 && at < start + audio; ++frames) {
        size_t have = 0;
        const uint8_t* p = pieces.At(at, 4, have);
        MpegFrameHeader frame;
        if (have < 4 || !ParseMpegFrameHeader(p, frame) || (frames > 0 && frame.key != first.key)) break;
        if (frames == 0) first = frame;
        bits += frame.bitrate;
        at += frame.length;
    }
    if (frames == 0 || audio <= 0) return -1;
    // A frame's bytes at that rate, the padding aside: its samples' share of the rate.
    const double frameBytes = static_cast<double>(first.samples) / 8 * static_cast<double>(bits) /
                              static_cast<double>(frames) / first.rate;
    return std::llround(static_cast<double>(audio) / frameBytes) * first.samples;
}
