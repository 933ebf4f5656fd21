// The temporary output path of a conversion and of a tag rewrite, and the locked temporary files
// of the user's private temporary folder.
#pragma once

#include <string>

#include "platform/file_lock.h"
#include "platform/fs.h"

// How long a track waits for the lock of its temporary output when another holds it: a sweep of
// another batch into the folder holds it for a moment while it looks at the file.
inline constexpr int kTempLockWaitMs = 2000;

// A temporary output beside a target, under a name no user's file has by chance
// ("Song.mp3" gives ".Song.quillet-part-<pid>-<random>.mp3", platform::TempOutputName).
// Whatever file is left at the path when the object ends is removed: users move the
// finished file onto the target first, so only an abandoned one goes. While the object
// holds the file's lock (from Create on), a batch's sweep of abandoned outputs
// (platform::RemoveAbandonedTempFiles), in this program or another, leaves it alone.
class KoTempPath {
public:
    // Names the temporary output; nothing is created.
    explicit KoTempPath(const std::wstring& target);
    // Adopts a name made elsewhere (MakeUniqueTempFileName).
    KoTempPath(std::wstring path, bool removeOnDestruction);
    ~KoTempPath();
    KoTempPath(const KoTempPath&) = delete;
    KoTempPath& operator=(const KoTempPath&) = delete;

    const std::wstring& GetPath() const { return path_; }
    bool GetRemoveOnDestruction() const { return remove_; }
    void SetRemoveOnDestruction(bool remove) { remove_ = remove; }

    // Creates the empty file, locked from its first moment; false (errno says why) when the
    // name is taken, the folder takes no file or the file system keeps no locks.
    bool Create(unsigned mode = 0666);
    // The descriptor of the file Create made, open for reading and writing (-1 before).
    int Descriptor() const { return lock_.Get(); }
    // Holds the lock of the file now at the path for as long as this object lives; after a
    // writer has put a new file there (a rename), the new one's, waiting up to kTempLockWaitMs
    // while another holds it. False (errno says why) when there is no regular file at the path
    // or the lock is held longer.
    bool Lock();

private:
    bool remove_ = true;
    std::wstring path_;
    platform::UniqueFd lock_;
};

// Creates a new empty file (mode 0666 less the umask) in the user's private temporary folder,
// named as MakeUniqueTempFileName names it (prefix + a number + "." + extension), and holds it
// locked from its first moment through `fd`; empty when none can be made. With `cover` (for a
// file another program writes, and may replace by a file of its own), the lock file beside it
// is held there too. While either lock is held, no start of the program removes the file
// (RemoveAbandonedPrivateTempFiles).
std::wstring MakeLockedTempFile(const std::wstring& extension, const std::wstring& prefix,
                                platform::UniqueFd& fd, platform::LockFile* cover = nullptr);

// Removes from the user's private temporary folder the files named as MakeLockedTempFile names
// them with `prefix`, and their lock files, that no one holds: what a run killed while it used
// them left. For the start of the program; the files of another running instance stay.
void RemoveAbandonedPrivateTempFiles(const std::wstring& prefix);
