#include "core/temp_path.h"

#include "core/utilities.h"
#include "platform/temp_output.h"

KoTempPath::KoTempPath(const std::wstring& target) {
    // The target's folder as written (relative or absolute).
    const std::wstring folder = target.substr(0, target.rfind(L'/') + 1);
    const std::string name = WideToUtf8(PathFileName(target));
    // The random part makes a taken name all but impossible; any entry counts as taken (a
    // folder, or a link that a writer would follow).
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = folder + Utf8ToWide(platform::TempOutputName(name));
        if (!PathExists(path_)) break;
    }
}

KoTempPath::KoTempPath(std::wstring path, bool removeOnDestruction)
    : remove_(removeOnDestruction), path_(std::move(path)) {}

KoTempPath::~KoTempPath() {
    // Removed while still locked, so that no sweep takes a file about to go. A file that
    // cannot be removed is left where it is: there is no removal at the next start here,
    // and the name never collides with a finished output.
    if (remove_ && FileExists(path_)) platform::RemoveFile(WideToUtf8(path_));
}

bool KoTempPath::Create(unsigned mode) {
    platform::UniqueFd made = platform::CreateLockedFile(WideToUtf8(path_), mode);
    if (!made.Valid()) return false;
    lock_ = std::move(made);
    return true;
}

bool KoTempPath::Lock() {
    return platform::HoldFileLock(WideToUtf8(path_), lock_, kTempLockWaitMs);
}

std::wstring MakeLockedTempFile(const std::wstring& extension, const std::wstring& prefix,
                                platform::UniqueFd& fd, platform::LockFile* cover) {
    if (extension.find(L'/') != std::wstring::npos || prefix.find(L'/') != std::wstring::npos) return {};
    const std::string folder = platform::PrivateTempFolder();
    if (folder.empty()) return {};
    const std::string suffix = extension.empty() ? std::string() : "." + WideToUtf8(extension);
    return Utf8ToWide(
        platform::CreateNumberedFileIn(folder, WideToUtf8(prefix), suffix, GetTickCount(), &fd, 0666, cover));
}

void RemoveAbandonedPrivateTempFiles(const std::wstring& prefix) {
    const std::string folder = platform::PrivateTempFolder();
    if (folder.empty() || prefix.empty()) return;
    platform::RemoveUnlockedFiles(
        folder,
        [start = WideToUtf8(prefix)](std::string_view name) { return platform::IsNumberedName(name, start); },
        true);
}
