#include "platform/fs.h"

#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace platform {
namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
// The random part of a name CreateTempFileIn makes.
constexpr size_t kSiblingRandomChars = 10;

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string Join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string BaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the names of the temporary files beside `target` begin with: "." + its name + ".", the
// name cut so that a whole temporary name (with its random part and ".tmp") fits in a file name.
std::string SiblingPrefix(const std::string& target) {
    constexpr size_t kRoom = kMaxNameBytes - 2 - kSiblingRandomChars - 4;
    return "." + std::string(CutAtCharacter(BaseName(target), kRoom)) + ".";
}

// A hidden temporary file beside `target`, for writing a replacement of it. It is locked from
// its first moment to its rename, so that a sweep of what killed writers left
// (RemoveStaleTempFiles) never takes it from a writer at work.
std::string CreateSibling(const std::string& target, UniqueFd& fd) {
    return CreateTempFileIn(ParentFolder(target), SiblingPrefix(target), ".tmp", &fd);
}

// Flushes a finished temporary file and renames it over `target`, its lock held until it has
// the new name; removes the temporary file on any failure.
bool Commit(UniqueFd& fd, const std::string& temp, const std::string& target) {
    int error = 0;
    bool ok = ::fsync(fd.Get()) == 0;
    if (!ok) error = errno;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) ::unlink(temp.c_str());
    // After fsync a failing close loses nothing; the file is in place.
    fd.Reset();
    if (!ok) errno = error;  // why it failed, not what the cleaning did
    return ok;
}

// Creates `dir` (mode 0700) or accepts an existing one only when it is a real folder
// of this user that no one else may enter.
bool EnsurePrivateFolder(const std::string& dir) {
    const bool created = ::mkdir(dir.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) return false;
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if (created) return ::chmod(dir.c_str(), 0700) == 0;  // the umask may have taken owner bits
    return (st.st_mode & 077) == 0 && (st.st_mode & 0700) == 0700;
}

std::string EnvFolder(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    std::string folder = value;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

std::string_view CutAtCharacter(std::string_view text, size_t most) {
    if (text.size() <= most) return text;
    size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string RandomNameText(size_t count) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string text;
    for (size_t i = 0; i < count; ++i) text += kAlphabet[random() % (sizeof(kAlphabet) - 1)];
    return text;
}

bool IsAbsolutePath(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string TemplateToPath(std::string_view templ) {
    std::string path(templ);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string ParentFolder(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// A name with a NUL byte names no file: the system would read it only up to that byte,
// which is another path.
static bool NamesAFile(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return NamesAFile(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return NamesAFile(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat st;
    return NamesAFile(path) && ::lstat(path.c_str(), &st) == 0;
}

bool ReadWholeFile(const std::string& path, std::string& out, uint64_t maxBytes) {
    out.clear();
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > maxBytes || size > out.max_size()) return false;
    std::string data(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::read(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the file shrank while we read it
        done += static_cast<size_t>(n);
    }
    out.swap(data);
    return true;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
    if (path.empty()) return false;
    std::string target = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) return false;
        target = resolved;
    }
    bool keepMode = false;
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
        keepMode = true;
    }
    UniqueFd fd;
    std::string temp = CreateSibling(target, fd);
    if (temp.empty()) return false;
    if ((keepMode && ::fchmod(fd.Get(), st.st_mode & 07777) != 0) ||
        !WriteAll(fd.Get(), bytes.data(), bytes.size())) {
        const int error = errno;
        ::unlink(temp.c_str());
        fd.Reset();
        errno = error;
        return false;
    }
    return Commit(fd, temp, target);
}

UniqueFd CreateExclusive(const std::string& path, unsigned mode) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

std::string CreateTempFileIn(const std::string& folder, std::string_view prefix, std::string_view suffix,
                             UniqueFd* fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        name += RandomNameText(kSiblingRandomChars);
        name += suffix;
        std::string path = Join(folder, name);
        // 0666 less the umask, as for any file the user creates.
        UniqueFd created = CreateLockedFile(path, 0666);
        if (created.Valid()) {
            if (fd) *fd = std::move(created);
            return path;
        }
        if (errno != EEXIST) break;
    }
    return {};
}

std::string CreateNumberedFileIn(const std::string& folder, std::string_view prefix, std::string_view suffix,
                                 uint32_t first, UniqueFd* locked, unsigned mode, LockFile* cover) {
    uint32_t number = first;
    for (int attempt = 0; attempt < 100000; ++attempt, ++number) {
        const std::string path =
            Join(folder, std::string(prefix) + std::to_string(number) + std::string(suffix));
        if (cover && !cover->Create(path + std::string(kLockFileSuffix))) {
            if (errno != EEXIST) break;
            continue;
        }
        UniqueFd created = locked ? CreateLockedFile(path, mode) : CreateExclusive(path, mode);
        if (created.Valid()) {
            if (locked) *locked = std::move(created);
            return path;
        }
        const int error = errno;
        if (cover) cover->Release();
        if (error != EEXIST) break;
    }
    return {};
}

bool IsNumberedName(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    const size_t digits = std::min(name.find_first_not_of("0123456789"), name.size());
    // The decimal digits of a 32-bit number, as std::to_string writes them.
    if (digits == 0 || digits > 10 || (digits > 1 && name.front() == '0')) return false;
    name.remove_prefix(digits);
    return name.empty() ||
           (name.size() > 1 && name.front() == '.' && name.find('.', 1) == std::string_view::npos);
}

std::string PrivateTempFolder() {
    std::string runtime = EnvFolder("XDG_RUNTIME_DIR");
    if (!runtime.empty() && DirectoryExists(runtime)) {
        std::string dir = Join(runtime, "quillet");
        if (EnsurePrivateFolder(dir)) return dir;
    }
    std::string tmp = EnvFolder("TMPDIR");
    if (tmp.empty()) tmp = "/tmp";
    std::string dir = Join(tmp, "quillet-" + std::to_string(::geteuid()));
    return EnsurePrivateFolder(dir) ? dir : std::string();
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string_view copyName) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    return errno == EXDEV && ReplaceFileByCopy(from, to, copyName);
}

bool RewriteFileRange(const std::string& path, std::string_view head, uint64_t begin, uint64_t end,
                      std::string_view tail) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (!in.Valid() || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (begin > end || end > static_cast<uint64_t>(st.st_size)) return false;
    UniqueFd out;
    const std::string temp = CreateSibling(path, out);
    if (temp.empty()) return false;
    bool ok = ::fchmod(out.Get(), st.st_mode & 07777) == 0 && WriteAll(out.Get(), head.data(), head.size());
    std::vector<char> buffer(1 << 20);
    for (uint64_t at = begin; ok && at < end;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - at));
        const ssize_t n = ::pread(in.Get(), buffer.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0 && WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n));
        at += n > 0 ? static_cast<uint64_t>(n) : 0;
    }
    ok = ok && WriteAll(out.Get(), tail.data(), tail.size());
    if (!ok) {
        ::unlink(temp.c_str());
        out.Reset();
        return false;
    }
    return Commit(out, temp, path);
}

void RemoveStaleTempFiles(const std::string& file) {
    const std::string prefix = SiblingPrefix(file);
    RemoveUnlockedFiles(ParentFolder(file), [&prefix](std::string_view name) {
        return name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".tmp");
    });
}

bool ReplaceFileByCopy(const std::string& from, const std::string& to, std::string_view copyName) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st;
    if (!in.Valid() || ::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    UniqueFd out;
    std::string temp;
    if (copyName.empty()) {
        temp = CreateSibling(to, out);
    } else {
        temp = Join(ParentFolder(to), copyName);
        out = CreateLockedFile(temp, 0666);
    }
    if (!out.Valid()) return false;
    bool ok = ::fchmod(out.Get(), st.st_mode & 07777) == 0;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n));
    }
    if (!ok) {
        // Why the copy failed (a full file system), not what the cleaning did.
        const int error = errno;
        ::unlink(temp.c_str());
        out.Reset();
        errno = error;
        return false;
    }
    if (!Commit(out, temp, to)) return false;
    // The data is in place; a source that cannot be removed is left behind.
    ::unlink(from.c_str());
    return true;
}

bool RemoveFile(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

std::string ExecutablePath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string ErrorText(int error) {
    const char* text = ::strerrordesc_np(error);
    return text ? text : "error " + std::to_string(error);
}

int FileSystemRefusal(int fd, uint64_t nearlyFull) {
    struct statvfs fs {};
    if (fd < 0 || ::fstatvfs(fd, &fs) != 0) return 0;
    if (fs.f_flag & ST_RDONLY) return EROFS;
    // The blocks kept for the superuser are open to the superuser only.
    const uint64_t blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return blocks * fs.f_frsize < nearlyFull ? ENOSPC : 0;
}

}  // namespace platform
