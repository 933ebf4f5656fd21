/*
 * Implements the path, file and text helpers declared with it on top of the platform layer. Each
 * wide path is turned into UTF-8 by OnDisk before any file system call, and all code page
 * conversion goes through EncodingOf, ToWide and ToNarrow, which Utf8ToWide and WideToUtf8 wrap.
 * The path functions build on one another: ListEntryPath, FileNamedIgnoringCase and
 * ResolveModulePath combine the smaller ones, DirectoryOf, PathFileName and IsAbsolutePath.
 * FoldCase supplies the locale-independent lower case used both by the case-blind file lookup and
 * by the natural name order. Cue track paths are built and read against the fixed prefix
 * kCuePrefix.
 */
#include "core/utilities.h"

#include <dirent.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>

#include "platform/fs.h"
#include "platform/text.h"

namespace {

// Eight characters long, so a cue track path holds its two track digits at indexes 8 and 9, the
// ':' at 10 and the cue sheet's path from 11.
const std::wstring kCuePrefix = L"\\\\.\\CUE?";

std::string OnDisk(const std::wstring& path) {
    return WideToUtf8(path);
}

// The index of the first character after the last '/', or 0 when there is none, so a bare name is
// its own file name.
size_t FileNameStart(const std::wstring& path) {
    auto slash = path.rfind(L'/');
    return slash == std::wstring::npos ? 0 : slash + 1;
}

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

}  // namespace

bool IsAbsolutePath(const std::wstring& path) {
    return !path.empty() && path.front() == L'/';
}

std::wstring DirectoryOf(const std::wstring& path) {
    // A relative path has no folder part to cut, so it comes back whole. For "/a/b.wav" the result
    // is "/a/", and for "/x" it is "/".
    if (!IsAbsolutePath(path)) return path;
    return path.substr(0, path.rfind(L'/') + 1);
}

std::wstring PathMakeAbsolute(const std::wstring& path, const std::wstring& base) {
    if (IsAbsolutePath(path)) return path;
    return DirectoryOf(base) + path;
}

std::wstring ResolveModulePath(const std::wstring& path, KoModuleHandle /*module*/) {
    std::wstring resolved = path;
    // Backslashes are turned into '/' first, so the absolute test and the join see '/' only. For
    // example, "lang\en.lang" with the executable at "/opt/ko/ko" gives "/opt/ko/lang/en.lang".
    for (wchar_t& c : resolved)
        if (c == L'\\') c = L'/';
    if (IsAbsolutePath(resolved)) return resolved;
    return PathMakeAbsolute(resolved, Utf8ToWide(platform::ExecutablePath()));
}

std::wstring ListEntryPath(const std::wstring& entry, const std::wstring& listPath) {
    const std::wstring folder = DirectoryOf(listPath);
    // A backslash is a character of a Linux file name: an entry that names a file or a
    // folder as it is written is that one. Only one that names nothing so is read as
    // Windows writes paths.
    const std::wstring written = IsAbsolutePath(entry) ? entry : folder + entry;
    // The entry as written wins when it names a file or folder, so a Linux name that holds a
    // backslash is never rewritten.
    if (FileExists(written) || DirectoryExists(written)) return written;
    const bool drive = entry.size() >= 2 && entry[1] == L':' &&
                       ((entry[0] >= L'A' && entry[0] <= L'Z') || (entry[0] >= L'a' && entry[0] <= L'z'));
    const bool share = entry.size() >= 2 && entry[0] == L'\\' && entry[1] == L'\\';
    std::wstring name = entry;
    for (wchar_t& c : name)
        if (c == L'\\') c = L'/';
    // A drive or network path cannot name anything here, so only its file name is kept:
    // "C:\Music\a.wav" in "/home/u/l.m3u" becomes "/home/u/a.wav". A plain relative "sub\b.wav"
    // falls through to "/home/u/sub/b.wav".
    if (drive || share) return folder + PathFileName(name);
    if (IsAbsolutePath(name)) return name;
    return folder + name;
}

std::wstring PathFileName(const std::wstring& path) {
    return path.substr(FileNameStart(path));
}

std::wstring PathFileTitle(const std::wstring& path) {
    std::wstring name = PathFileName(path);
    auto dot = name.rfind(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring PathExtension(const std::wstring& path) {
    std::wstring name = PathFileName(path);
    auto dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

namespace {

// Lower case by the Unicode tables, not by the user's locale, so that an order does
// not change with the language settings (ASCII alone when those tables are missing).
wint_t FoldCase(wchar_t c) {
    // The locale is opened once, on first use. newlocale returns null when the C.UTF-8 locale is
    // not installed, which selects the ASCII branch below.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (unicode) return towlower_l(static_cast<wint_t>(c), unicode);
    return c >= L'A' && c <= L'Z' ? static_cast<wint_t>(c - L'A' + L'a') : static_cast<wint_t>(c);
}

}  // namespace

std::wstring FileNamedIgnoringCase(const std::wstring& path) {
    // A relative path cannot be listed, and a path that already names a file needs no search.
    if (!IsAbsolutePath(path) || FileExists(path)) return path;
    const std::wstring folder = DirectoryOf(path);
    const std::wstring name = PathFileName(path);
    const auto sameName = [&name](const std::wstring& other) {
        return other.size() == name.size() &&
               std::equal(other.begin(), other.end(), name.begin(),
                          [](wchar_t a, wchar_t b) { return FoldCase(a) == FoldCase(b); });
    };
    DIR* listing = ::opendir(OnDisk(folder).c_str());
    if (!listing) return path;
    std::wstring found;
    int matches = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::wstring other = Utf8ToWide(entry->d_name);
        // The pre-increment and short-circuit keep only the first match. A second match leaves
        // matches at 2, and the original path is returned, so an ambiguous name is not guessed.
        if (sameName(other) && FileExists(folder + other) && ++matches == 1) found = folder + other;
    }
    ::closedir(listing);
    return matches == 1 ? found : path;
}

int CompareNamesNaturally(std::wstring_view a, std::wstring_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Two numbers: without their leading zeros, the longer is larger, else the
            // first digit that differs decides.
            size_t ai = i, bj = j;
            while (ai < a.size() && a[ai] == L'0') ++ai;
            while (bj < b.size() && b[bj] == L'0') ++bj;
            size_t ae = ai, be = bj;
            while (ae < a.size() && IsDigit(a[ae])) ++ae;
            while (be < b.size() && IsDigit(b[be])) ++be;
            // In "track 2" and "track 10" the runs have lengths 1 and 2, so the result is -1. For
            // "a007" and "a7" both runs reduce to "7", so the loop moves on and the final plain
            // comparison decides.
            if (ae - ai != be - bj) return ae - ai < be - bj ? -1 : 1;
            for (size_t k = 0; k < ae - ai; ++k)
                if (a[ai + k] != b[bj + k]) return a[ai + k] < b[bj + k] ? -1 : 1;
            i = ae;
            j = be;
            continue;
        }
        const wint_t ca = FoldCase(a[i]);
        const wint_t cb = FoldCase(b[j]);
        // The code points of the folded characters are compared, so non-letters are ordered by
        // their Unicode values.
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // Here one name is a prefix of the other in this order, and the shorter one comes first.
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    // Equal as a file manager sees them: the plain characters decide.
    const int plain = a.compare(b);
    return plain < 0 ? -1 : plain > 0 ? 1 : 0;
}

namespace {

template <class Char>
bool HasPrefixNoCase(std::basic_string_view<Char> text, std::basic_string_view<Char> prefix) {
    if (text.size() < prefix.size()) return false;
    // Subtracting 32 maps only ASCII a-z to A-Z. Every other character, non-ASCII letters
    // included, must match exactly.
    auto upper = [](Char c) { return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - 32) : c; };
    for (size_t i = 0; i < prefix.size(); ++i)
        if (upper(text[i]) != upper(prefix[i])) return false;
    return true;
}

}  // namespace

bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
    return HasPrefixNoCase(text, prefix);
}

bool StartsWithAsciiNoCase(std::wstring_view text, std::wstring_view prefix) {
    return HasPrefixNoCase(text, prefix);
}

bool FileExists(const std::wstring& path) {
    return platform::FileExists(OnDisk(path));
}

bool DirectoryExists(const std::wstring& path) {
    return platform::DirectoryExists(OnDisk(path));
}

bool PathExists(const std::wstring& path) {
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'/') trimmed.pop_back();
    return platform::PathExists(OnDisk(trimmed));
}

bool ReadFileToString(std::string& out, const std::wstring& path, uint32_t limit) {
    return platform::ReadWholeFile(OnDisk(path), out, limit);
}

bool WriteStringToFile(const std::string& bytes, const std::wstring& path) {
    return platform::WriteWholeFile(OnDisk(path), bytes);
}

namespace {

bool EncodingOf(KoCodePage codePage, platform::Encoding& encoding) {
    switch (codePage) {
        // The ANSI code page is treated as Windows-1252. Any value not listed returns false, which
        // makes both conversions return empty.
        case CP_ACP:
        case CP_WINDOWS1252:
            encoding = platform::Encoding::kWindows1252;
            return true;
        case CP_UTF8:
            encoding = platform::Encoding::kUtf8;
            return true;
        case CP_UTF16LE:
            encoding = platform::Encoding::kUtf16Le;
            return true;
    }
    return false;
}

}  // namespace

std::wstring ToWide(std::string_view bytes, KoCodePage codePage) {
    platform::Encoding encoding;
    // Empty input returns early, before the code page is looked up.
    if (bytes.empty() || !EncodingOf(codePage, encoding)) return {};
    return platform::Decode(bytes, encoding, platform::OnInvalid::kStop);
}

std::string ToNarrow(std::wstring_view text, KoCodePage codePage) {
    platform::Encoding encoding;
    if (text.empty() || !EncodingOf(codePage, encoding)) return {};
    // Windows-1252 has no U+FFFD, so a blank stands in for the characters it cannot hold.
    const wchar_t replacement = encoding == platform::Encoding::kWindows1252 ? L' ' : L'\uFFFD';
    return platform::Encode(text, encoding, platform::OnInvalid::kReplace, replacement);
}

std::wstring Utf8ToWide(std::string_view bytes) {
    return ToWide(bytes, CP_UTF8);
}

std::string WideToUtf8(std::wstring_view text) {
    return ToNarrow(text, CP_UTF8);
}

bool IsCueTrackPath(const std::wstring& path) {
    // The size check of 12 requires at least one character of sheet path after the ':' before
    // indexes 8 to 10 are read.
    return path.size() >= 12 && path.compare(0, kCuePrefix.size(), kCuePrefix) == 0 && IsDigit(path[8]) &&
           IsDigit(path[9]) && path[10] == L':';
}

std::wstring CueTrackFilePath(const std::wstring& path) {
    return IsCueTrackPath(path) ? path.substr(11) : path;
}

std::wstring MakeCueTrackPath(int track, const std::wstring& cueSheetPath) {
    std::wstring number = std::to_wstring(track);
    // The number is padded to two digits: track 3 with "/m/a.cue" gives \\.\CUE?03:/m/a.cue.
    if (number.size() < 2) number.insert(0, 2 - number.size(), L'0');
    return kCuePrefix + number + L":" + cueSheetPath;
}

std::wstring MakeUniqueTempFileName(const std::wstring& extension, const std::wstring& prefix) {
    // A '/' in either part would place the file outside the private folder, so such names produce
    // no file.
    if (extension.find(L'/') != std::wstring::npos || prefix.find(L'/') != std::wstring::npos) return {};
    const std::string folder = platform::PrivateTempFolder();
    if (folder.empty()) return {};
    const std::string suffix = extension.empty() ? std::string() : "." + OnDisk(extension);
    // The current tick count is passed along with the folder, the UTF-8 prefix and the suffix. The
    // returned path is converted back to wide text.
    return Utf8ToWide(platform::CreateNumberedFileIn(folder, OnDisk(prefix), suffix, GetTickCount()));
}

std::wstring FormatNumber(double value) {
    char text[32];
    // to_chars ignores the locale, so the decimal separator is '.'. Six significant digits in
    // general format fit the 32-character buffer; for example, 1000000 gives "1e+06".
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::wstring(text, result.ptr);
}
