/*
 * Implements the two IApeStream kinds: a file on a POSIX descriptor and a growable byte vector.
 * The file stream opens through OpenPath. Read and Write loop until the whole request is handled,
 * the end is reached or an error occurs. Seek turns every origin into an absolute target, checks
 * it with SeekTarget, then makes one lseek from the start. The memory stream keeps its own
 * position, which may lie past the end: reads there return nothing, and writes grow the vector
 * with zeros. The file stream keeps the first system error it meets in error_, which Open and
 * Create reset.
 */
#include "ape/ape_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "ape/ape_text.h"

namespace {

// An empty UTF-8 result is reported as EINVAL without calling open. open is retried while a signal
// interrupts it. O_CLOEXEC keeps the descriptor out of child processes, and the mode 0644 only
// matters when flags include O_CREAT.
int OpenPath(const std::wstring& path, int flags) {
    const std::string native = WideToUtf8Alloc(path);
    if (native.empty()) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(native.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The new position of a seek, or -1 when it would be negative or overflow.
int64_t SeekTarget(int64_t base, int64_t distance) {
    // The test runs before the addition so the sum never overflows: with base 10 and distance
    // INT64_MAX - 5 it returns -1. Callers pass a base of 0 or more, so a negative distance only
    // needs the sign check below.
    if (distance > 0 && base > std::numeric_limits<int64_t>::max() - distance) return -1;
    const int64_t target = base + distance;
    return target < 0 ? -1 : target;
}

}  // namespace

ApeFileStream::~ApeFileStream() {
    Close();
}

// Close comes first, so reopening never leaks the earlier descriptor. A read/write open that fails
// for any reason falls back to read-only.
ApeError ApeFileStream::Open(const std::wstring& path, bool readOnly) {
    Close();
    error_ = 0;
    int fd = -1;
    if (!readOnly) fd = OpenPath(path, O_RDWR);
    // readOnly_ ends up recording which of the two opens succeeded.
    readOnly_ = false;
    if (fd < 0) {
        fd = OpenPath(path, O_RDONLY);
        readOnly_ = true;
    }
    if (fd < 0) return ApeError::BadInputFile;
    // Only regular files: a FIFO or device would block or lie about its size.
    struct stat st {};
    // The descriptor is closed by hand because fd_ is not set yet, so Close would not see it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ApeError::BadInputFile;
    }
    fd_ = fd;
    path_ = path;
    return ApeError::Success;
}

ApeError ApeFileStream::Close() {
    ApeError result = ApeError::Success;
    // EINTR from close is not counted as a failure, and neither is any failure on a read-only
    // descriptor. fd_ is cleared in every case, so a second Close does nothing.
    if (fd_ >= 0) {
        // A file system may report a failed write only now (a network folder, a quota).
        if (::close(fd_) != 0 && errno != EINTR && !readOnly_) {
            Failed(errno);
            result = ApeError::WriteFailed;
        }
        fd_ = -1;
    }
    return result;
}

// A closed stream reports ReadFailed with 0 bytes. After an error, bytesRead still tells how many
// bytes had already arrived.
ApeError ApeFileStream::Read(void* buffer, size_t bytes, size_t* bytesRead) {
    size_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    ApeError result = ApeError::Success;
    if (fd_ < 0) result = ApeError::ReadFailed;
    while (result == ApeError::Success && total < bytes) {
        const ssize_t n = ::read(fd_, out + total, bytes - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = ApeError::ReadFailed;
        } else if (n == 0) {
            break;  // end of file
        } else {
            total += static_cast<size_t>(n);
        }
    }
    if (bytesRead) *bytesRead = total;
    return result;
}

// A closed stream never enters the loop, so it gives WriteFailed, except for a request of 0 bytes,
// which succeeds.
ApeError ApeFileStream::Write(const void* buffer, size_t bytes, size_t* bytesWritten) {
    size_t total = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (fd_ >= 0 && total < bytes) {
        const ssize_t n = ::write(fd_, in + total, bytes - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            Failed(errno);
            break;
        }
        if (n == 0) {
            Failed(ENOSPC);  // a write that takes nothing: no room
            break;
        }
        total += static_cast<size_t>(n);
    }
    if (bytesWritten) *bytesWritten = total;
    return total == bytes ? ApeError::Success : ApeError::WriteFailed;
}

// Checking the target before touching the descriptor means a refused seek leaves the position
// where it was.
ApeError ApeFileStream::Seek(int64_t distance, ApeSeekOrigin origin) {
    if (fd_ < 0) return ApeError::ReadFailed;
    int64_t base = 0;
    if (origin == ApeSeekOrigin::Current) base = Position();
    if (origin == ApeSeekOrigin::End) base = Size();
    // A base of -1 means Position or Size failed.
    if (base < 0) return ApeError::ReadFailed;
    const int64_t target = SeekTarget(base, distance);
    if (target < 0) return ApeError::ReadFailed;
    return ::lseek(fd_, static_cast<off_t>(target), SEEK_SET) == static_cast<off_t>(target)
               ? ApeError::Success
               : ApeError::ReadFailed;
}

ApeError ApeFileStream::Create(const std::wstring& path) {
    Close();
    error_ = 0;
    const int fd = OpenPath(path, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0) {
        Failed(errno);
        return ApeError::CannotCreateOutput;
    }
    fd_ = fd;
    path_ = path;
    readOnly_ = false;
    return ApeError::Success;
}

// Uses the path of the last Open or Create even after Close. Any failure, including an
// unconvertible path, comes back as Undefined.
ApeError ApeFileStream::Delete() {
    Close();
    const std::string native = WideToUtf8Alloc(path_);
    return (!native.empty() && ::unlink(native.c_str()) == 0) ? ApeError::Success : ApeError::Undefined;
}

// Cuts at the current position and leaves that position unchanged.
ApeError ApeFileStream::Truncate() {
    if (fd_ < 0 || readOnly_) return ApeError::Undefined;
    const int64_t at = Position();
    if (at < 0) return ApeError::Undefined;
    return ::ftruncate(fd_, static_cast<off_t>(at)) == 0 ? ApeError::Success : ApeError::Undefined;
}

int64_t ApeFileStream::Position() {
    if (fd_ < 0) return -1;
    return static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR));
}

int64_t ApeFileStream::Size() {
    if (fd_ < 0) return -1;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

ApeError ApeFileStream::CopyPath(std::wstring* path) {
    if (path) *path = path_;
    return ApeError::Success;
}

// A position at or past the end reads 0 bytes and still returns Success. position_ advances only
// by what was copied.
ApeError ApeMemoryStream::Read(void* buffer, size_t bytes, size_t* bytesRead) {
    size_t n = 0;
    if (position_ < Size()) n = std::min<size_t>(bytes, static_cast<size_t>(Size() - position_));
    if (n) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += static_cast<int64_t>(n);
    if (bytesRead) *bytesRead = n;
    return ApeError::Success;
}

// Writing 3 bytes at position 10 of a 4-byte block grows it to 13 bytes, with the gap zero-filled
// by resize.
ApeError ApeMemoryStream::Write(const void* buffer, size_t bytes, size_t* bytesWritten) {
    const size_t end = static_cast<size_t>(position_) + bytes;
    if (end > bytes_.size()) bytes_.resize(end);
    if (bytes) std::memcpy(bytes_.data() + position_, buffer, bytes);
    position_ = static_cast<int64_t>(end);
    if (bytesWritten) *bytesWritten = bytes;
    return ApeError::Success;
}

ApeError ApeMemoryStream::Seek(int64_t distance, ApeSeekOrigin origin) {
    int64_t base = 0;
    if (origin == ApeSeekOrigin::Current) base = position_;
    if (origin == ApeSeekOrigin::End) base = Size();
    const int64_t target = SeekTarget(base, distance);
    if (target < 0) return ApeError::ReadFailed;
    position_ = target;
    return ApeError::Success;
}

ApeError ApeMemoryStream::Create(const std::wstring&) {
    bytes_.clear();
    position_ = 0;
    return ApeError::Success;
}

ApeError ApeMemoryStream::Delete() {
    return Create({});
}

// Only ever shrinks: a position past the end leaves the bytes as they are.
ApeError ApeMemoryStream::Truncate() {
    if (position_ < Size()) bytes_.resize(static_cast<size_t>(position_));
    return ApeError::Success;
}

ApeError ApeMemoryStream::CopyPath(std::wstring* path) {
    if (path) path->clear();
    return ApeError::Success;
}
