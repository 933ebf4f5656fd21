// Advisory locks (flock) on files, held through an open descriptor, and the sweep that removes
// what killed writers left. A writer holds the lock of its temporary file from the file's first
// moment to its rename; a file that another program writes (and may replace by a file of its
// own) is covered instead by a lock file beside it, its name + ".lock", which the writer holds.
// A sweep removes only files whose lock it holds itself: what no writer, in this program or
// another, holds any more.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// What a lock file's name adds to the name of the file it covers.
inline constexpr std::string_view kLockFileSuffix = ".lock";

// Creates a new file (failing when anything has the name already) and holds an exclusive
// advisory lock on it through the descriptor, which is open for reading and writing. The file
// is made without a name, locked, then named, where the file system can do that; elsewhere it
// is created, locked, and made again if a sweep took it before the lock did, so the file
// returned always has the name and the lock. errno tells why when not Valid (ENOLCK: the file
// system keeps no locks).
UniqueFd CreateLockedFile(const std::string& path, unsigned mode = 0666);

// Holds an exclusive advisory lock on the regular file now at `path` through `held`, which
// is kept when it holds that file already: false when there is no such file (a symbolic
// link does not count), or when another still holds its lock after `waitMs` milliseconds
// (errno EWOULDBLOCK).
bool HoldFileLock(const std::string& path, UniqueFd& held, int waitMs = 0);

// A lock file made by CreateLockedFile, removed when it is released or destroyed.
class LockFile {
public:
    LockFile() = default;
    ~LockFile() { Release(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    bool Create(const std::string& path, unsigned mode = 0600);
    void Release();
    bool Held() const { return fd_.Valid(); }

private:
    std::string path_;
    UniqueFd fd_;
};

// The sweep: removes from the folder the regular files whose names `swept` accepts and whose
// lock no one holds. With `lockFiles`, such a file may be covered by a lock file (its name +
// kLockFileSuffix): while another holds that lock the file stays; otherwise the lock file goes
// with it, and a lock file whose file is gone goes alone. Other names, entries that are no
// regular file, and the files of a running writer stay. The folder is opened once; removals go
// through its descriptor, so a folder renamed or replaced meanwhile loses nothing else.
void RemoveUnlockedFiles(const std::string& folder, const std::function<bool(std::string_view name)>& swept,
                         bool lockFiles = false);

}  // namespace platform
