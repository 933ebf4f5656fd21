// Temporary outputs: a file written beside its final place and moved there when it is whole.
// Its name is one no user's file has by chance: hidden, the program's marker, the writer's
// process id and a random part, the extension kept last (programs that write the file choose
// its format by it): "Song.mp3" gives ".Song.quillet-part-<pid>-<random>.mp3". From the moment
// the name appears its writer holds an advisory lock on it; a file that another program writes
// is covered by a lock file beside it, which the program's starter holds (platform/file_lock.h).
// The sweep removes only files whose locks it can take: what a killed writer left.
//
// The final move never replaces a file that took the output's name meanwhile, unless the caller
// means to replace it (MoveWithoutReplacing; ReplaceFile in platform/fs.h replaces).
#pragma once

#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/fs.h"

namespace platform {

// A fresh temporary name for a file named `fileName` (a name, not a path); the title is cut,
// at a character's start, so that the name, and its lock file's, fits in 255 bytes.
std::string TempOutputName(std::string_view fileName);
// Whether a file name is one TempOutputName makes.
bool IsTempOutputName(std::string_view fileName);
// The lock file that covers a temporary output another program writes.
std::string TempOutputLockPath(const std::string& tempOutputPath);

// Removes from the folder the temporary outputs and their lock files that no writer holds a
// lock on (a program killed while it wrote them). Other names, anything but a regular file
// and the files of a running writer, in this program or another, stay.
void RemoveAbandonedTempFiles(const std::string& folder);

// How a move that must not replace anything ended.
enum class Placed {
    kMoved,  // the file has its new name, the old one is gone
    kTaken,  // something has the new name already; nothing changed
    kFailed  // errno tells why; nothing changed
};

// Moves `from` to `to` on the same file system unless anything (a symbolic link included)
// has the name `to`: at once (renameat2 with RENAME_NOREPLACE); where the file system refuses
// that flag, by a hard link and the removal of `from`; where it takes no links either (FAT,
// exFAT, some FUSE and network file systems), by reserving `to` with an exclusive creation and
// renaming over that reservation, which replaces only an empty file this call made there.
Placed MoveWithoutReplacing(const std::string& from, const std::string& to);
// The three ways one by one, each usable on its own; kFailed with EINVAL (rename), EPERM,
// EOPNOTSUPP or ENOSYS (link) when the file system cannot move that way.
Placed MoveByExclusiveRename(const std::string& from, const std::string& to);
Placed MoveByLink(const std::string& from, const std::string& to);
Placed MoveOverReservation(const std::string& from, const std::string& to);

}  // namespace platform
