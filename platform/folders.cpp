/*
 * Resolves user and system folders on a Unix desktop by the XDG conventions. HomeFolder takes an
 * absolute $HOME, else the password database. XdgBase and UserDir build folders from environment
 * variables, the user-dirs.dirs file and fallbacks under the home folder. KnownFolderPath maps
 * each KnownFolder to one of these and can create it through MakeFolders, which makes each missing
 * level with mode 0700. An empty string means no folder could be found or made.
 */
#include "platform/folders.h"

#include "platform/fs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace platform {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An XDG base variable counts only when it holds an absolute path.
std::string XdgBase(const char* var, const char* fallbackUnderHome) {
    std::string v = Env(var);
    if (!v.empty() && v[0] == '/') return StripTrailingSlashes(v);
    std::string home = HomeFolder();
    // With no usable variable and no home folder the result is empty, so callers never get a
    // relative path.
    if (home.empty()) return {};
    return home + "/" + fallbackUnderHome;
}

// Reads one entry of $XDG_CONFIG_HOME/user-dirs.dirs: lines of the form XDG_MUSIC_DIR="$HOME/Music";
// without one, an absolute path in the variable of the same name, else the folder under the home folder.
std::string UserDir(const char* key, const char* fallbackName) {
    std::string home = HomeFolder();
    std::string config = XdgBase("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        std::ifstream in(config + "/user-dirs.dirs");
        std::string line;
        const std::string prefix = std::string(key) + "=";
        while (std::getline(in, line)) {
            // A line counts only when it starts exactly with the key and '=', so indented or
            // commented-out lines are skipped.
            if (line.compare(0, prefix.size(), prefix) != 0) continue;
            std::string value = line.substr(prefix.size());
            if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
            value = value.substr(1, value.size() - 2);
            std::string path;
            // With home "/home/u", the value "$HOME/Music" gives "/home/u/Music".
            if (value.compare(0, 5, "$HOME") == 0 && !home.empty()) {
                path = home + value.substr(5);
            } else if (!value.empty() && value[0] == '/') {
                path = value;
            } else {
                // A relative value is skipped, and a later line with the same key may still match.
                continue;
            }
            path = StripTrailingSlashes(path);
            // A user folder set to the home folder itself means "not set".
            if (path != StripTrailingSlashes(home)) return path;
        }
    }
    // As xdg-user-dir does: a folder the file does not name may come from the environment.
    const std::string fromEnv = Env(key);
    if (!fromEnv.empty() && fromEnv[0] == '/') return StripTrailingSlashes(fromEnv);
    if (home.empty()) return {};
    return home + "/" + fallbackName;
}

}  // namespace

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty() && home[0] == '/') return StripTrailingSlashes(home);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // If the entry does not fit this buffer, getpwuid_r fails and the home folder stays empty.
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return StripTrailingSlashes(found->pw_dir);
    return {};
}

std::string KnownFolderPath(KnownFolder which, bool create) {
    std::string path;
    switch (which) {
        case KnownFolder::RoamingAppData:
            path = XdgBase("XDG_CONFIG_HOME", ".config");
            break;
        case KnownFolder::LocalAppData:
            path = XdgBase("XDG_DATA_HOME", ".local/share");
            break;
        case KnownFolder::CommonAppData:
            path = "/var/lib";
            break;
        case KnownFolder::Music:
            path = UserDir("XDG_MUSIC_DIR", "Music");
            break;
        case KnownFolder::Documents:
            path = UserDir("XDG_DOCUMENTS_DIR", "Documents");
            break;
        case KnownFolder::Desktop:
            path = UserDir("XDG_DESKTOP_DIR", "Desktop");
            break;
        case KnownFolder::Pictures:
            path = UserDir("XDG_PICTURES_DIR", "Pictures");
            break;
        case KnownFolder::Videos:
            path = UserDir("XDG_VIDEOS_DIR", "Videos");
            break;
        case KnownFolder::Downloads:
            path = UserDir("XDG_DOWNLOAD_DIR", "Downloads");
            break;
    }
    if (path.empty()) return {};
    // A folder that cannot be created gives an empty result, not the path.
    if (create && !MakeFolders(path)) return {};
    return path;
}

bool MakeFolder(const std::string& path) {
    if (path.empty()) return false;
    if (mkdir(path.c_str(), 0700) == 0) return true;
    // EEXIST counts only when the existing entry is a directory, so a plain file of that name
    // fails.
    return errno == EEXIST && DirectoryExists(path);
}

bool MakeFolders(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (DirectoryExists(path)) return true;
    // The walk starts after the leading '/'. For "/a/b" it makes "/a", then "/a/b", then stops at
    // pos 5.
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        // Doubled slashes give an empty level, which is skipped.
        if (next > pos) {
            std::string level = path.substr(0, next);
            if (!DirectoryExists(level) && !MakeFolder(level)) return false;
        }
        pos = next + 1;
    }
    return DirectoryExists(path);
}

}  // namespace platform
