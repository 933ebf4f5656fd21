// The temporary output path of a conversion and of a tag rewrite.
#pragma once

#include <string>

#include "platform/fs.h"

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
    // writer has put a new file there (a rename), the new one's. False when there is no
    // regular file at the path or another holds its lock.
    bool Lock();

private:
    bool remove_ = true;
    std::wstring path_;
    platform::UniqueFd lock_;
};
