#include "platform/temp_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace platform {
namespace {

// What a temporary output's name holds between its title and its writer's process id.
constexpr std::string_view kPartMarker = ".quillet-part-";
constexpr std::string_view kLockSuffix = ".lock";
constexpr size_t kPartRandomChars = 8;
// Attempts at a locked file that a sweep took in the instant before its lock.
constexpr int kLockedCreateAttempts = 10;

bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

std::string TempOutputName(std::string_view fileName) {
    // A last '.' with nothing after it starts no extension: the name stays whole as the title.
    const size_t dot = fileName.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot + 1 < fileName.size();
    std::string_view title = hasExtension ? fileName.substr(0, dot) : fileName;
    std::string tail(kPartMarker);
    tail += std::to_string(::getpid()) + "-" + RandomNameText(kPartRandomChars);
    if (hasExtension) tail += fileName.substr(dot);
    // Room for the lock file's name too: the name with ".lock".
    const size_t most = kMaxNameBytes - kLockSuffix.size();
    const size_t room = most > tail.size() + 1 ? most - tail.size() - 1 : 0;
    return "." + std::string(CutAtCharacter(title, room)) + tail;
}

bool IsTempOutputName(std::string_view fileName) {
    if (fileName.empty() || fileName.front() != '.' || fileName.find('/') != std::string_view::npos)
        return false;
    const size_t marker = fileName.rfind(kPartMarker);
    if (marker == std::string_view::npos || marker == 0) return false;
    std::string_view rest = fileName.substr(marker + kPartMarker.size());
    size_t digits = 0;
    while (digits < rest.size() && IsDigitChar(rest[digits])) ++digits;
    // A process id: no leading zero, no more digits than a 32-bit number has.
    if (digits == 0 || digits > 10 || rest.front() == '0') return false;
    rest.remove_prefix(digits);
    if (rest.size() < 1 + kPartRandomChars || rest.front() != '-') return false;
    for (size_t i = 1; i <= kPartRandomChars; ++i)
        if (!IsDigitChar(rest[i]) && (rest[i] < 'a' || rest[i] > 'z')) return false;
    rest.remove_prefix(1 + kPartRandomChars);
    // Then nothing, or one extension.
    return rest.empty() ||
           (rest.size() > 1 && rest.front() == '.' && rest.find('.', 1) == std::string_view::npos);
}

std::string TempOutputLockPath(const std::string& tempOutputPath) {
    return tempOutputPath + std::string(kLockSuffix);
}

UniqueFd CreateLockedFile(const std::string& path, unsigned mode) {
    // Made without a name, locked, then given its name: no sweep ever finds it unlocked.
    const std::string folder = ParentFolder(path);
    UniqueFd unnamed(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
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

bool HoldFileLock(const std::string& path, UniqueFd& held) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now {};
    if (!fd.Valid() || ::fstat(fd.Get(), &now) != 0 || !S_ISREG(now.st_mode)) return false;
    struct stat before {};
    if (held.Valid() && ::fstat(held.Get(), &before) == 0 && SameFile(before, now)) return true;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return false;
    held = std::move(fd);
    return true;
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

void RemoveAbandonedTempFiles(const std::string& folder) {
    const std::string dirPath = folder.empty() ? "." : folder;
    UniqueFd dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* listing = dir.Valid() ? ::opendir(dirPath.c_str()) : nullptr;
    if (!listing) return;
    // The names first: the folder changes as they go.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
    ::closedir(listing);

    for (const std::string& name : names) {
        const bool lockFile =
            name.size() > kLockSuffix.size() && name.ends_with(kLockSuffix) &&
            IsTempOutputName(std::string_view(name).substr(0, name.size() - kLockSuffix.size()));
        if (!lockFile && !IsTempOutputName(name)) continue;
        UniqueFd held;
        if (TakeLock(dir.Get(), name, held) != Take::kHeld) continue;
        if (lockFile) {
            // A lock file goes with the output it covers, in the output's turn; alone, it goes now.
            struct stat output {};
            const std::string covered = name.substr(0, name.size() - kLockSuffix.size());
            if (::fstatat(dir.Get(), covered.c_str(), &output, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                ::unlinkat(dir.Get(), name.c_str(), 0);
            continue;
        }
        UniqueFd cover;
        const std::string lockName = name + std::string(kLockSuffix);
        const Take covered = TakeLock(dir.Get(), lockName, cover);
        if (covered == Take::kLeave) continue;
        ::unlinkat(dir.Get(), name.c_str(), 0);
        if (covered == Take::kHeld) ::unlinkat(dir.Get(), lockName.c_str(), 0);
    }
}

bool RemoveIfAbandoned(int folderFd, const std::string& name) {
    UniqueFd held;
    if (TakeLock(folderFd, name, held) != Take::kHeld) return false;
    // Removed while held: no writer can take the file between the check and the removal.
    return ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

Placed MoveByExclusiveRename(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Placed::kMoved;
    return errno == EEXIST ? Placed::kTaken : Placed::kFailed;
}

Placed MoveByLink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? Placed::kTaken : Placed::kFailed;
    // The file has both names now; the old one goes. One that cannot be removed stays behind as
    // a temporary name of the same file, which its owner removes as any left-over.
    ::unlink(from.c_str());
    return Placed::kMoved;
}

Placed MoveOverReservation(const std::string& from, const std::string& to) {
    UniqueFd reserved = CreateExclusive(to, 0600);
    if (!reserved.Valid()) return errno == EEXIST ? Placed::kTaken : Placed::kFailed;
    // The rename replaces what has the name then: only the empty file made here, still there.
    struct stat mine {};
    struct stat named {};
    const bool ours = ::fstat(reserved.Get(), &mine) == 0 && ::lstat(to.c_str(), &named) == 0 &&
                      SameFile(mine, named) && named.st_size == 0;
    if (ours && ::rename(from.c_str(), to.c_str()) == 0) return Placed::kMoved;
    const int error = ours ? errno : EEXIST;
    if (ours && ::lstat(to.c_str(), &named) == 0 && SameFile(mine, named)) ::unlink(to.c_str());
    errno = error;
    return ours ? Placed::kFailed : Placed::kTaken;
}

Placed MoveWithoutReplacing(const std::string& from, const std::string& to) {
    Placed placed = MoveByExclusiveRename(from, to);
    if (placed != Placed::kFailed || (errno != EINVAL && errno != ENOSYS)) return placed;
    placed = MoveByLink(from, to);
    if (placed != Placed::kFailed || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS))
        return placed;
    return MoveOverReservation(from, to);
}

}  // namespace platform
