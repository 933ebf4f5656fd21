#include "platform/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Attempts at a locked file that a sweep took in the instant before its lock.
constexpr int kLockedCreateAttempts = 10;
// The longest pause between two attempts at a lock another holds (flock has no timed wait).
constexpr std::chrono::milliseconds kLockRetryMost{20};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

enum class Take { kHeld, kMissing, kLeave };

// Opens the entry and takes its lock without waiting: kHeld for a regular file that no one
// holds and that still has the name; kMissing when there is no such entry; kLeave otherwise
// (a writer holds it, or it is no regular file, or it cannot be opened).
Take TakeLock(int dir, const std::string& name, UniqueFd& fd) {
    fd.Reset(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) return errno == ENOENT ? Take::kMissing : Take::kLeave;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return Take::kLeave;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return Take::kLeave;
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, opened))
        return Take::kLeave;
    return Take::kHeld;
}

}  // namespace

UniqueFd CreateLockedFile(const std::string& path, unsigned mode) {
    // Made without a name, locked, then given its name: no sweep ever finds it unlocked.
    UniqueFd unnamed(::open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (unnamed.Valid() && ::flock(unnamed.Get(), LOCK_EX) == 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed.Get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return unnamed;
        if (errno == EEXIST) return UniqueFd();
    }
    // A file system without unnamed files (FAT, exFAT, network folders) or no /proc: the name
    // comes before the lock. A sweep that takes the file in between removes it (the sweeps
    // remove only what they hold locked), which shows as a name that is no longer this file:
    // it is made again.
    for (int attempt = 0; attempt < kLockedCreateAttempts; ++attempt) {
        UniqueFd created(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!created.Valid()) return created;
        if (::flock(created.Get(), LOCK_EX) != 0) {
            const int error = errno;
            ::unlink(path.c_str());
            errno = error;
            return UniqueFd();
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(created.Get(), &opened) != 0) return UniqueFd();
        if (::lstat(path.c_str(), &named) == 0) {
            if (SameFile(opened, named)) return created;
            errno = EEXIST;  // another file has the name by now
            return UniqueFd();
        }
        if (errno != ENOENT) return UniqueFd();
    }
    errno = EAGAIN;
    return UniqueFd();
}

bool HoldFileLock(const std::string& path, UniqueFd& held, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    std::chrono::milliseconds pause{1};
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat now {};
        if (!fd.Valid() || ::fstat(fd.Get(), &now) != 0 || !S_ISREG(now.st_mode)) return false;
        struct stat before {};
        if (held.Valid() && ::fstat(held.Get(), &before) == 0 && SameFile(before, now)) return true;
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
            // The name may have gone to another file while this one was waited for.
            struct stat named {};
            if (::lstat(path.c_str(), &named) == 0 && SameFile(named, now)) {
                held = std::move(fd);
                return true;
            }
        } else if (errno != EWOULDBLOCK) {
            return false;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
        pause = std::min(pause * 2, kLockRetryMost);
    }
}

bool LockFile::Create(const std::string& path, unsigned mode) {
    Release();
    fd_ = CreateLockedFile(path, mode);
    if (fd_.Valid()) path_ = path;
    return fd_.Valid();
}

void LockFile::Release() {
    // Removed while still held, so that no one takes the lock of a file about to go.
    if (fd_.Valid()) ::unlink(path_.c_str());
    fd_.Reset();
    path_.clear();
}

void RemoveUnlockedFiles(const std::string& folder, const std::function<bool(std::string_view name)>& swept,
                         bool lockFiles) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return;
    // The listing reads a duplicate of the descriptor, which closedir closes.
    UniqueFd listed(::fcntl(dir.Get(), F_DUPFD_CLOEXEC, 0));
    DIR* listing = listed.Valid() ? ::fdopendir(listed.Get()) : nullptr;
    if (!listing) return;
    listed.Release();
    auto coveredName = [&](std::string_view name) {
        return lockFiles && name.size() > kLockFileSuffix.size() && name.ends_with(kLockFileSuffix) &&
               swept(name.substr(0, name.size() - kLockFileSuffix.size()));
    };
    // The names first: the folder changes as they go.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (coveredName(name) || swept(name)) names.emplace_back(name);
    }
    ::closedir(listing);

    for (const std::string& name : names) {
        UniqueFd held;
        if (TakeLock(dir.Get(), name, held) != Take::kHeld) continue;
        // Removed while held: no writer can take a file between the look and the removal.
        if (coveredName(name)) {
            // A lock file goes with the file it covers, in that file's turn; alone, it goes now.
            struct stat covered {};
            const std::string file = name.substr(0, name.size() - kLockFileSuffix.size());
            if (::fstatat(dir.Get(), file.c_str(), &covered, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                ::unlinkat(dir.Get(), name.c_str(), 0);
            continue;
        }
        if (!lockFiles) {
            ::unlinkat(dir.Get(), name.c_str(), 0);
            continue;
        }
        UniqueFd cover;
        const std::string lockName = name + std::string(kLockFileSuffix);
        const Take covered = TakeLock(dir.Get(), lockName, cover);
        if (covered == Take::kLeave) continue;
        ::unlinkat(dir.Get(), name.c_str(), 0);
        if (covered == Take::kHeld) ::unlinkat(dir.Get(), lockName.c_str(), 0);
    }
}

}  // namespace platform
