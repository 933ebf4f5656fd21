// Files and paths on POSIX, with the rules the whole program follows: an absolute
// path starts with '/'; a backslash in the program's own path templates stands for
// '/'; existence tests use stat and "file" means a regular file; whole files are
// written to a temporary file and renamed into place; temporary files are created
// exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) in a private folder. Paths are UTF-8 bytes.
// Locks and sweeps: platform/file_lock.h; the conversion's temporary outputs: platform/temp_output.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

class LockFile;

bool IsAbsolutePath(std::string_view path);
// A path template of the program's own ("lang\*.lang") with every '\' turned into '/'.
std::string TemplateToPath(std::string_view templ);
// The part up to and including the last '/', or empty when there is none.
std::string ParentFolder(std::string_view path);

bool FileExists(const std::string& path);       // a regular file (symbolic links followed)
bool DirectoryExists(const std::string& path);  // a folder (symbolic links followed)
bool PathExists(const std::string& path);       // any entry, a dangling symbolic link included

// Reads a whole regular file into `out`. False when it cannot be opened, is not a
// regular file, is larger than maxBytes, or was not read completely.
bool ReadWholeFile(const std::string& path, std::string& out, uint64_t maxBytes = UINT64_MAX);
// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so
// readers see the old or the new contents, never a part. Keeps the permission bits
// of a file it replaces; a symbolic link at `path` is followed and its target replaced.
// On failure errno tells why (ENOSPC, EROFS, EACCES...).
bool WriteWholeFile(const std::string& path, std::string_view bytes);

// Creates a new file for writing, failing when anything (a symbolic link included)
// already has that name. errno tells why when the result is not Valid.
UniqueFd CreateExclusive(const std::string& path, unsigned mode = 0600);
// `count` random characters of [a-z0-9], for a fresh file name.
std::string RandomNameText(size_t count);

// The longest name a file system takes, in bytes.
constexpr size_t kMaxNameBytes = 255;
// `text` cut to at most `most` bytes, at a UTF-8 character's start.
std::string_view CutAtCharacter(std::string_view text, size_t most);

// Creates an empty file with a fresh name folder/prefix<random>suffix, locked from its first
// moment (CreateLockedFile, platform/file_lock.h), and returns its path (empty on failure);
// the descriptor, which holds the lock, is handed over when `fd` is given.
std::string CreateTempFileIn(const std::string& folder, std::string_view prefix, std::string_view suffix,
                             UniqueFd* fd = nullptr);

// Creates an empty file (mode `mode` less the umask) folder/prefix<n>suffix with the first
// number n from `first` on (wrapping after 2^32 - 1) whose name nothing has yet, and returns
// its path; empty when none can be made. With `locked`, the file is locked from its first
// moment through the descriptor handed over there (CreateLockedFile). With `cover`, for a file
// that another program writes and may replace by a file of its own, the lock file beside it
// (its name + kLockFileSuffix) is made first and held by `cover`; a number whose lock file
// name is taken is passed over too.
std::string CreateNumberedFileIn(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                 uint32_t first, UniqueFd* locked = nullptr, unsigned mode = 0600,
                                 LockFile* cover = nullptr);
// Whether a file name is one CreateNumberedFileIn makes with that prefix and a suffix of
// nothing or one extension ("." and a text without a dot).
bool IsNumberedName(std::string_view name, std::string_view prefix);

// The user's private temporary folder, without a trailing '/': $XDG_RUNTIME_DIR/quillet,
// else $TMPDIR/quillet-<uid> (TMPDIR defaults to /tmp). It is created with mode 0700;
// an existing one is used only when it is a real folder owned by the user and closed to
// everyone else. Empty when no such folder can be had.
std::string PrivateTempFolder();

// Moves `from` onto `to`, replacing what is there: a rename, or a copy into a temporary
// file beside `to`, renamed into place, followed by removing `from` when the two lie
// on different file systems. The copy is locked from its first moment to its rename and named
// `copyName` when that is given (a name in `to`'s folder that a sweep of that folder knows),
// else as RemoveStaleTempFiles(to) knows it. On failure errno says why.
bool ReplaceFile(const std::string& from, const std::string& to, std::string_view copyName = {});
// The copying half of ReplaceFile, usable on its own.
bool ReplaceFileByCopy(const std::string& from, const std::string& to, std::string_view copyName = {});

// Rewrites the regular file `path` as `head`, then the bytes [begin, end) of what it
// holds now, then `tail`, through a temporary file beside it renamed into place; its
// permissions are kept. False, with the file as it was, on any failure (a missing
// file is never created, a range past the end is refused).
bool RewriteFileRange(const std::string& path, std::string_view head, uint64_t begin, uint64_t end,
                      std::string_view tail);

bool RemoveFile(const std::string& path);  // unlinks a non-folder entry

// Removes the temporary files that writers of `file` left beside it when they were
// killed between creating and renaming them (the names WriteWholeFile, ReplaceFile
// and RewriteFileRange use: "." + file name + "." + anything + ".tmp", the file name cut
// where that would not fit in a name). Those writers hold a lock on their file from its
// first moment to its rename (platform/file_lock.h): a file whose lock another writer
// holds, in this program or another, stays.
void RemoveStaleTempFiles(const std::string& file);

// The path of the running program's executable file, empty when unknown.
std::string ExecutablePath();

// The system's description of an errno value, in English whatever the locale ("No space
// left on device"), as the program's own accounts of failures are.
std::string ErrorText(int error);

// Why the file system that holds the open file takes nothing more: EROFS when it is
// mounted read-only, ENOSPC when less than `nearlyFull` bytes are left for this user, else
// 0. For telling why a program that wrote there failed, when it does not say so itself
// (its last write fails with some room left, hence the default of a megabyte).
int FileSystemRefusal(int fd, uint64_t nearlyFull = uint64_t{1} << 20);

}  // namespace platform
