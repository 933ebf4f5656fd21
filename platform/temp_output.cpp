#include "platform/temp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

// What a temporary output's name holds between its title and its writer's process id.
constexpr std::string_view kPartMarker = ".quillet-part-";
constexpr size_t kPartRandomChars = 8;

bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    const size_t most = kMaxNameBytes - kLockFileSuffix.size();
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
    return tempOutputPath + std::string(kLockFileSuffix);
}

void RemoveAbandonedTempFiles(const std::string& folder) {
    RemoveUnlockedFiles(folder, IsTempOutputName, true);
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
