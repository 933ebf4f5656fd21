// The bytes of an MPEG audio stream's place in a file (Mp3Window), and reads of them in pieces
// (Mp3Pieces) for the walks and reads of the headers before anything is decoded.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "providers/read_once_bytes.h"

// The bytes [begin, end) of a file (tags in front of the audio and after it included), and
// the file's identity, by which what was found of them is kept (mp3_headers.h).
struct Mp3Window {
    int fd = -1;
    struct stat st {};
    int64_t begin = 0;
    int64_t end = 0;
    // Where a list entry's open, which reads a few places of the file, keeps what it read, so
    // that its steps read no byte twice (the tags in front and the Info frame, the tags at the
    // end, the first frames for the library); none for others.
    std::shared_ptr<ReadOnceBytes> held;

    int64_t Bytes() const { return end - begin; }
    // Another part of the file follows the window's bytes (the last part's window ends with the file).
    bool PartFollows() const { return end < st.st_size; }
    // Reads up to `count` bytes `offset` bytes into the window; how many it read (fewer at its
    // end or on an error).
    size_t Read(int64_t offset, uint8_t* to, size_t count) const;
};

// The bytes of a window read a piece at a time, as a walk over them asks: frame headers
// come every few hundred bytes, and a system call for each would cost more than the walk.
class Mp3Pieces {
public:
    // Pieces of `size` bytes: large for a walk over a whole stream, small for a look at a place.
    explicit Mp3Pieces(const Mp3Window& window, size_t size = 1 << 16);

    // Up to `want` bytes at `at` (fewer only at the window's end, none outside it); how many
    // in `have`. `want` is at most the piece's size.
    const uint8_t* At(int64_t at, size_t want, size_t& have) {
        // A walk asks for the bytes of one frame after another from the piece it has.
        if (at >= pieceAt_ && at + static_cast<int64_t>(want) <= pieceAt_ + pieceBytes_) {
            have = want;
            return piece_.data() + (at - pieceAt_);
        }
        return Read(at, want, have);
    }
    const Mp3Window& Window() const { return window_; }

private:
    // At, from a piece read at `at` where the one it has does not hold the bytes.
    const uint8_t* Read(int64_t at, size_t want, size_t& have);

    const Mp3Window& window_;
    std::vector<uint8_t> piece_;
    int64_t pieceAt_ = 0, pieceBytes_ = 0;
};

// What a list entry's open reads of the file `fd`, each byte from the file once.
std::shared_ptr<ReadOnceBytes> ListingBytesOf(int fd);
