// Path, file and text helpers shared across the program, plus the critical-section
// wrapper (the temporary output path: core/temp_path.h). Paths are wide strings; on disk they are
// UTF-8. An absolute path starts with '/', and '/' is the only separator: a
// backslash is an ordinary character of a file name, except in the program's own
// path templates, which ResolveModulePath turns into real paths.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/thread.h"

using KoModuleHandle = void*;

// Monotonic milliseconds (the 32-bit form wraps after about 49 days).
using platform::GetTickCount;
using platform::GetTickCount64;

// Path splitting and joining.
bool IsAbsolutePath(const std::wstring& path);
// An absolute path's folder with its trailing '/'; any other path unchanged.
std::wstring DirectoryOf(const std::wstring& path);
// An absolute path unchanged; otherwise DirectoryOf(base) followed by the path.
std::wstring PathMakeAbsolute(const std::wstring& path, const std::wstring& base);
// A path template of the program's own ("lang\*.lang"), with '\' read as '/', taken
// relative to the folder of the program's executable unless it is absolute. Every
// module of the program is linked into the executable, so `module` names no other file.
std::wstring ResolveModulePath(const std::wstring& path, KoModuleHandle module);
// A path that a list file names (an M3U entry, a cue sheet's FILE): a relative path lies in
// the list's own folder. An entry that names a file or folder as it is written is that one
// ('\' is a character of a Linux file name); otherwise it is taken as players take lists
// made on Windows: '\' separates folders as '/' does, and a drive or network path
// ("C:\Music\a.wav") names a file that is looked for in the list's own folder (the usual
// place of an image that was moved with its sheet). `listPath` is absolute.
std::wstring ListEntryPath(const std::wstring& entry, const std::wstring& listPath);
// Where the absolute `path` names no file: the one file in its folder whose name is its name
// but for the case of its letters (a list written on a file system that ignores case, as
// Windows's does, names "IMAGE.FLAC" for "image.flac"). `path` itself where it names a file,
// and where no such file or several are there.
std::wstring FileNamedIgnoringCase(const std::wstring& path);
std::wstring PathFileName(const std::wstring& path);   // after the last '/'
std::wstring PathFileTitle(const std::wstring& path);  // the file name without its last extension
std::wstring PathExtension(const std::wstring& path);  // after the file name's last '.', or empty
// The order in which a file manager lists names: letters compared without regard to
// case, runs of digits as numbers ("track 2" before "track 10"). Names equal in that
// order (only the case or leading zeros differ) are ordered by their characters, so
// that only identical names compare equal. Negative, 0 or positive, as a < b, a == b, a > b.
int CompareNamesNaturally(std::wstring_view a, std::wstring_view b);

// Whether `text` starts with `prefix`, ASCII letters compared without regard to case (field
// names, URI schemes: names of ASCII whatever the user's language).
bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix);
bool StartsWithAsciiNoCase(std::wstring_view text, std::wstring_view prefix);

// Existence tests (stat, never a pattern search).
bool FileExists(const std::wstring& path);       // a regular file
bool DirectoryExists(const std::wstring& path);  // a folder
bool PathExists(const std::wstring& path);       // any entry; trailing '/' ignored

// Whole files. A read fails for a file larger than `limit` bytes; a write goes to a
// temporary file that is renamed over the path.
bool ReadFileToString(std::string& out, const std::wstring& path, uint32_t limit);
bool WriteStringToFile(const std::string& bytes, const std::wstring& path);

// Code pages, numbered as Windows numbers them. The "ANSI" code page is Windows-1252.
enum KoCodePage : uint32_t {
    CP_ACP = 0,
    CP_UTF16LE = 1200,
    CP_WINDOWS1252 = 1252,
    CP_UTF8 = 65001,
};

// Decodes bytes; the text ends before the first invalid sequence. Empty for an
// unknown code page.
std::wstring ToWide(std::string_view bytes, KoCodePage codePage);
// Encodes text; characters the code page cannot hold become a blank (U+FFFD for
// UTF-8 and UTF-16). Empty for an unknown code page.
std::string ToNarrow(std::wstring_view text, KoCodePage codePage);
std::wstring Utf8ToWide(std::string_view bytes);
std::string WideToUtf8(std::wstring_view text);

// A number as a stream writes it by default (six significant digits, no trailing zeros:
// "7", "2.5", "-1", "1e+06"), never with the user's decimal comma. For texts other
// programs read back (command lines) as much as for texts users read.
std::wstring FormatNumber(double value);

// A cue track path stands for one track of a cue sheet wherever a file path is
// expected: "\\.\CUE?", the track number in two digits, ":" and the cue sheet's path.
bool IsCueTrackPath(const std::wstring& path);
// The cue sheet's path of a cue track path; any other path unchanged.
std::wstring CueTrackFilePath(const std::wstring& path);
std::wstring MakeCueTrackPath(int track, const std::wstring& cueSheetPath);

// Creates a new empty file in the user's private temporary folder, named prefix +
// a number + "." + extension, and returns its path; empty when none can be made.
std::wstring MakeUniqueTempFileName(const std::wstring& extension, const std::wstring& prefix);

// A recursive lock guarding state that several threads share.
class CriticalSectionMutex {
public:
    CriticalSectionMutex() = default;
    CriticalSectionMutex(const CriticalSectionMutex&) = delete;
    CriticalSectionMutex& operator=(const CriticalSectionMutex&) = delete;

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    bool TryLock() { return mutex_.try_lock(); }
    // The standard names, so std::lock_guard and friends work too.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a CriticalSectionMutex for its lifetime (nothing for a null pointer).
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSectionMutex& mutex) : mutex_(&mutex) { mutex_->Lock(); }
    explicit CriticalSectionLock(CriticalSectionMutex* mutex) : mutex_(mutex) {
        if (mutex_) mutex_->Lock();
    }
    ~CriticalSectionLock() {
        if (mutex_) mutex_->Unlock();
    }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSectionMutex* mutex_;
};
