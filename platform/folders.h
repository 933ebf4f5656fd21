// Known folders: the XDG base and user folders that stand in for the Windows special folders
// (the private temporary folder is PrivateTempFolder in platform/fs.h).
// Every path is absolute UTF-8 without a trailing slash, or empty when it cannot be found.
// With `create`, each missing level of the returned folder is made, one mkdir at a time (mode 0700).
#pragma once

#include <string>

namespace platform {

enum class KnownFolder {
    RoamingAppData,  // $XDG_CONFIG_HOME, else ~/.config
    LocalAppData,    // $XDG_DATA_HOME, else ~/.local/share
    CommonAppData,   // /var/lib
    Music,           // XDG_MUSIC_DIR of user-dirs.dirs, else ~/Music
    Documents,       // XDG_DOCUMENTS_DIR, else ~/Documents
    Desktop,         // XDG_DESKTOP_DIR, else ~/Desktop
    Pictures,        // XDG_PICTURES_DIR, else ~/Pictures
    Videos,          // XDG_VIDEOS_DIR, else ~/Videos
    Downloads,       // XDG_DOWNLOAD_DIR, else ~/Downloads
};

// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

std::string KnownFolderPath(KnownFolder which, bool create);

inline std::string RoamingAppDataFolder(bool create = false) {
    return KnownFolderPath(KnownFolder::RoamingAppData, create);
}
inline std::string LocalAppDataFolder(bool create = false) {
    return KnownFolderPath(KnownFolder::LocalAppData, create);
}
inline std::string CommonAppDataFolder(bool create = false) {
    return KnownFolderPath(KnownFolder::CommonAppData, create);
}
inline std::string MusicFolder(bool create = false) {
    return KnownFolderPath(KnownFolder::Music, create);
}

// Creates one level (mode 0700); true when the path is a folder afterwards.
bool MakeFolder(const std::string& path);

// Creates every missing level of an absolute path, one at a time; true when it is a folder afterwards.
bool MakeFolders(const std::string& path);

}  // namespace platform
