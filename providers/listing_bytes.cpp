/*
 * Gives each thread a stack of listing scopes through two thread-local pointers. The constructor
 * opens the path without blocking and accepts it only if it is a regular file. It then wraps a
 * pread-based reader in a ReadOnceBytes cache and makes itself the current scope. ReadListedBytes
 * serves bytes from that cache only when the caller's device and inode match. The destructor
 * restores the outer scope.
 */
#include "providers/listing_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"
#include "platform/text.h"
#include "providers/read_once_bytes.h"

struct ListingBytesScope::State {
    platform::UniqueFd file;
    ListedFileId id;
    std::unique_ptr<ReadOnceBytes> bytes;
};

namespace {

thread_local ListingBytesScope::State* t_listed = nullptr;
thread_local ListingBytesScope* t_scope = nullptr;

// Loops until n bytes arrive, retrying on EINTR and stopping early at end of file; a failure after
// some bytes returns the partial count, otherwise -1.
int64_t ReadFileAt(int fd, uint64_t at, void* to, size_t n) {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(to);
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

ListedFileId ListedFileId::Of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

ListingBytesScope::ListingBytesScope(const std::wstring& path) : outer_(t_scope) {
    // Non-blocking, so that a FIFO named like an audio file cannot stall the open.
    platform::UniqueFd file(::open(platform::ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // Anything else leaves state_ null, so while this scope lives ReadListedBytes answers nullopt
    // and readers read the file themselves.
    if (file.Valid() && ::fstat(file.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        state_ = std::make_unique<State>();
        state_->id = ListedFileId::Of(st);
        // The descriptor is taken before the move because the lambda keeps only the raw fd;
        // state_->file owns it as long as bytes can use it.
        const int fd = file.Get();
        state_->file = std::move(file);
        state_->bytes = std::make_unique<ReadOnceBytes>(
            [fd](uint64_t at, void* to, size_t n) { return ReadFileAt(fd, at, to, n); }, kListingBytesKept);
    }
    t_scope = this;
    t_listed = state_.get();
}

ListingBytesScope::~ListingBytesScope() {
    t_scope = outer_;
    // Restores the outer scope, so nested scopes must end in reverse order of creation.
    t_listed = outer_ ? outer_->state_.get() : nullptr;
}

std::optional<int64_t> ReadListedBytes(const ListedFileId& file, uint64_t at, void* to, size_t n) {
    const ListingBytesScope::State* listed = t_listed;
    // An id not marked known never matches, even when its device and inode are both zero.
    if (!listed || !file.known || listed->id.device != file.device || listed->id.inode != file.inode)
        return std::nullopt;
    return listed->bytes->Read(at, to, n);
}
