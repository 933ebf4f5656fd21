/*
 * Wraps a POSIX file descriptor for positioned reads and writes, and keeps the sequential position
 * in the object rather than in the kernel. Read and Write go through ReadAt and WriteAt at
 * position_ (via pread and pwrite), so Seek only checks the limit. OpenRead accepts regular files
 * only and records a listing id, through which ReadAt first tries ReadListedBytes. Create, WriteAt
 * and Close record only the first failure with its errno, which FailureText turns into the user's
 * message. Each open, read and write is retried when a signal interrupts it (EINTR).
 */
#include "providers/binary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/fs.h"
#include "platform/text.h"
#include "providers/encoder_texts.h"
#include "providers/riff_reader.h"

namespace {

// The largest offset off_t can hold; positions beyond it are refused rather than cast to a
// negative offset.
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());

}  // namespace

KoBinaryFile::~KoBinaryFile() {
    Close();
}

bool KoBinaryFile::OpenRead(const std::wstring& path) {
    Close();
    const std::string native = platform::ToUtf8(path);
    // An empty conversion means the path has no native name to open.
    if (native.empty()) return false;
    int fd;
    do {
        fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    // A directory, pipe or device is refused, and its descriptor is closed so it does not leak.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // Taken from the same fstat, so ReadAt can serve this file's bytes through ReadListedBytes.
    id_ = ListedFileId::Of(st);
    position_ = 0;
    return true;
}

bool KoBinaryFile::Create(const std::wstring& path) {
    Close();
    // Clearing the recorded failure lets this attempt report its own reason, since Failed keeps
    // only the first.
    failure_ = Failure::kNone;
    error_ = 0;
    const std::string native = platform::ToUtf8(path);
    if (native.empty()) {
        Failed(Failure::kCreate, EINVAL);
        return false;
    }
    int fd;
    do {
        // 0644 before the umask; O_TRUNC empties an existing file.
        fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Failed(Failure::kCreate, errno);
        return false;
    }
    fd_ = fd;
    position_ = 0;
    return true;
}

bool KoBinaryFile::Close() {
    bool ok = true;
    // A file system may report a failed write only now (a network folder, a quota).
    if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) {
        Failed(Failure::kWrite, errno);
        ok = false;
    }
    fd_ = -1;
    id_ = {};
    position_ = 0;
    return ok;
}

void KoBinaryFile::Failed(Failure what, int error) {
    if (failure_ != Failure::kNone) return;  // the first reason is the one
    failure_ = what;
    error_ = error;
}

std::wstring KoBinaryFile::FailureText() const {
    if (failure_ == Failure::kNone) return {};
    const bool create = failure_ == Failure::kCreate;
    if (error_ == 0) return (create ? kOutputCannotCreate : kOutputNotWritten).Load();
    return (create ? kOutputCannotCreateWhy : kOutputNotWrittenWhy)
        .Format({platform::FromUtf8(platform::ErrorText(error_))});
}

int64_t KoBinaryFile::Size() const {
    struct stat st {};
    // Asked each time, so bytes written past the old end are counted.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t KoBinaryFile::ReadAt(uint64_t pos, void* buffer, size_t n) const {
    if (fd_ < 0 || pos > kMaxOffset) return -1;
    // When a listed source answers, its result, even a short or failed read, stands in for reading
    // the disk.
    if (const std::optional<int64_t> listed = ReadListedBytes(id_, pos, buffer, n)) return *listed;
    size_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (total < n) {
        // Checked on each pass because the offset grows with every partial read.
        if (pos + total > kMaxOffset) return -1;
        const ssize_t got = ::pread(fd_, out + total, n - total, static_cast<off_t>(pos + total));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // At the end of the file the count so far is returned: 100 bytes asked at 950 of a
        // 1000-byte file give 50.
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(total);
}

bool KoBinaryFile::ReadExactAt(uint64_t pos, void* buffer, size_t n) const {
    // A short count and -1 both give false.
    return ReadAt(pos, buffer, n) == static_cast<int64_t>(n);
}

int64_t KoBinaryFile::Read(void* buffer, size_t n) {
    const int64_t got = ReadAt(position_, buffer, n);
    // Only bytes actually read move the position; 0 and -1 leave it.
    if (got > 0) position_ += static_cast<uint64_t>(got);
    return got;
}

bool KoBinaryFile::Seek(uint64_t pos) {
    // A position past the end is allowed; reads there return 0.
    if (fd_ < 0 || pos > kMaxOffset) return false;
    position_ = pos;
    return true;
}

bool KoBinaryFile::WriteAt(uint64_t pos, const void* buffer, size_t n) {
    if (fd_ < 0 || pos > kMaxOffset) return false;
    size_t total = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (total < n) {
        const ssize_t put = ::pwrite(fd_, in + total, n - total, static_cast<off_t>(pos + total));
        if (put < 0) {
            if (errno == EINTR) continue;
            Failed(Failure::kWrite, errno);
            return false;
        }
        if (put == 0) {
            Failed(Failure::kWrite, ENOSPC);  // a write that takes nothing: no room
            return false;
        }
        total += static_cast<size_t>(put);
    }
    return true;
}

bool KoBinaryFile::Write(const void* buffer, size_t n) {
    if (!WriteAt(position_, buffer, n)) return false;
    // The position moves only when every byte was written; after a failure it stays, though part
    // of the data may be in the file.
    position_ += n;
    return true;
}

// Defined here so that the chunk walker itself needs no file (its fuzz target runs on memory).
RiffReader::RiffReader(const KoBinaryFile& file)
    : read_([&file](uint64_t pos, void* buffer, size_t n) { return file.ReadAt(pos, buffer, n); }),
      size_(file.Size() < 0 ? 0 : static_cast<uint64_t>(file.Size())) {}
