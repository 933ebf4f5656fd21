/*
 * Turns paths into playlist items. AddPathItems dispatches on the extension: M3U lists and the
 * program's own playlist files go to the readers of playlist_files, and any other file in decode
 * mode goes through the video probe and then the provider manager's decoders, falling back to a
 * bare file item. ScanFolder lists, sorts and recurses, and feeds each supported audio file back
 * into AddPathItems. The supported-extension test reuses the audio dialog filter, built once under
 * a mutex. The dialog filters are NUL-separated description and pattern pairs.
 */
#include "playlist/path_collect.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/regex.hpp>

#include "core/language.h"
#include "core/our_products.h"
#include "core/utilities.h"
#include "playlist/item_values.h"
#include "playlist/media_probe.h"
#include "playlist/playlist_texts.h"
#include "providers/listing_bytes.h"
#include "providers/provider_manager_iface.h"

namespace {

std::wstring LowerAscii(std::wstring text) {
    for (auto& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

std::mutex g_filterLock;
bool g_filterBuilt = false;
std::wstring g_audioFilter;

// The translated text is used when the language service gives one; an empty result falls back to
// formatting the English text with the same arguments.
std::wstring Text(IKoQueryInterface& mgr, const KoText& text, const std::vector<KoFormatArg>& args = {}) {
    std::wstring out =
        KoInterfaceRef<IKoMultiLanguage>(mgr, "KoPlaylistFill").Get()->FormatTextArgs(text.id, text.english, args);
    return out.empty() ? KoFormatText(text.english, args) : out;
}

// The closer lets the directory handle close on every way out of the listing block, so no handle
// stays open across the sort and the recursion below.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

void AddPathItems(PlaylistItemList& out, IKoQueryInterface& mgr, const std::wstring& path, int32_t itemMode,
                  bool addUnknownFiles, const StopTest& stop) {
    // The stop test is checked before any file is opened, so a cancelled fill adds nothing more.
    if (stop && stop()) return;
    const std::wstring extension = LowerAscii(PathExtension(path));
    if (extension == L"m3u" || extension == L"m3u8") {
        ReadM3uPlaylist(out, mgr, path, stop, extension == L"m3u8");
        return;
    }
    if (extension == L"dzl" || extension == L"dzrpl") {
        ReadPlaylistFile(out, path);
        return;
    }
    if (itemMode == kItemModeDecode) {
        // The probe, the decoders' opens and the tag readers read the file's headers and tags
        // in turn: each byte comes from the file once.
        const ListingBytesScope listing(path);
        MediaProbeResult probe;
        // A file with a video stream becomes a file item carrying the probe's duration, and the
        // decoders are not asked.
        if (ProbeFindsVideo(path, probe)) {
            out.push_back(PlaylistItemFromFile(path, ProbeDurationSeconds(probe)));
            return;
        }
        auto providers = KoInterfaceRef<IKoProviderManager>(mgr, "KoPlaylistFill").Get();
        bool added = false;
        // Each non-null decoder returned for the file becomes one item.
        for (const auto& decoder : providers->OpenFileForList(path, nullptr)) {
            if (!decoder) continue;
            out.push_back(PlaylistItemFromDecoder(decoder));
            added = true;
        }
        // When no decoder opens the file, control falls through to the unknown-file case.
        if (added) return;
    }
    // -1 is passed as the length of a file that no decoder read.
    if (addUnknownFiles && FileExists(path)) out.push_back(PlaylistItemFromFile(path, -1));
}

void ScanFolder(PlaylistItemList& out, IKoQueryInterface& mgr, const std::wstring& folder,
                const StopTest& stop) {
    const std::string base = WideToUtf8(folder);
    // Cut at a NUL byte the name would open another folder, and each of its sub-folders
    // that same folder again, without end.
    if (base.find('\0') != std::string::npos) return;
    // The whole folder is read first: its entries are taken in the order a file manager
    // shows them, not in the file system's own order.
    struct Entry {
        std::wstring name;
        std::string full;
        unsigned char type;
    };
    std::vector<Entry> entries;
    {
        std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
        if (!dir) return;
        // "/music/" and "/music" both give the prefix "/music/", so no name gets a double slash.
        const std::string prefix = !base.empty() && base.back() == '/' ? base : base + "/";
        while (dirent* entry = readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            entries.push_back({Utf8ToWide(name), prefix + name, entry->d_type});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return CompareNamesNaturally(a.name, b.name) < 0; });

    for (const Entry& entry : entries) {
        if (stop && stop()) return;
        // The entry's type from the listing where the file system gives it.
        bool folderEntry = entry.type == DT_DIR;
        bool fileEntry = entry.type == DT_REG;
        // When the listing gives no usable type (for example, for links or on file systems without
        // d_type), lstat decides instead. Because a link to a folder is not S_ISDIR under lstat,
        // folder links are never recursed into.
        if (!folderEntry && !fileEntry) {
            struct stat info {};
            // An entry that vanished since the listing is skipped.
            if (lstat(entry.full.c_str(), &info) != 0) continue;
            folderEntry = S_ISDIR(info.st_mode);
            // A symbolic link counts as a file only when it leads to a regular file.
            if (S_ISLNK(info.st_mode) && stat(entry.full.c_str(), &info) != 0) continue;
            fileEntry = S_ISREG(info.st_mode);
        }
        if (folderEntry) {
            ScanFolder(out, mgr, Utf8ToWide(entry.full), stop);
            continue;
        }
        if (!fileEntry) continue;
        const std::wstring path = Utf8ToWide(entry.full);
        // Scanned files that are not audio files are left out, and addUnknownFiles is false, so a
        // file that no decoder opens adds nothing.
        if (IsSupportedAudioFile(mgr, path)) AddPathItems(out, mgr, path, kItemModeDecode, false, stop);
    }
}

bool IsSupportedAudioFile(IKoQueryInterface& mgr, const std::wstring& path) {
    const std::wstring extension = PathExtension(path);
    if (extension.empty()) return false;
    // The extension "FLAC" gives the pattern "*.flac". The comparison is against the lower-cased
    // pattern text in the filter.
    const std::wstring pattern = L"*." + LowerAscii(extension);
    std::lock_guard<std::mutex> lock(g_filterLock);
    // The filter is built by the first caller and kept under the same lock. Provider changes later
    // in the run are not seen unless the reset below is called.
    if (!g_filterBuilt) {
        g_audioFilter = BuildAudioFileFilter(mgr, nullptr);
        g_filterBuilt = true;
    }
    return g_audioFilter.find(pattern) != std::wstring::npos;
}

void ResetSupportedAudioFilterForTesting() {
    std::lock_guard<std::mutex> lock(g_filterLock);
    g_filterBuilt = false;
    g_audioFilter.clear();
}

std::wstring BuildAudioFileFilter(IKoQueryInterface& mgr, int32_t* defaultIndex) {
    const std::wstring providers =
        KoInterfaceRef<IKoProviderManager>(mgr, "KoPlaylistFill").Get()->GetOpenFilter(false, false);

    // The expression captures "*.ext" when it is followed by ';', '|' or NUL. For
    // "MP3\0*.mp3;*.mp2\0", it yields "*.mp3" and "*.mp2".
    static const boost::wregex expression(std::wstring(L"(\\*\\.[a-zA-Z0-9]+)[;|") + L'\0' + L"]");
    std::wstring patterns;
    for (boost::wsregex_iterator it(providers.begin(), providers.end(), expression), last; it != last; ++it) {
        if (!patterns.empty()) patterns += L';';
        patterns += (*it)[1].str();
    }

    std::wstring filter;
    if (!patterns.empty()) {
        // The combined entry carries every pattern, and the providers' own pairs follow it
        // unchanged.
        filter = Text(mgr, kTextAllAudioFiles) + L'\0' + patterns + L'\0' + providers;
    }
    const std::wstring allFiles = Text(mgr, kTextAllFiles) + L'\0' + L"*.*" + L'\0';
    if (!patterns.empty()) {
        // "All files" comes first, so "All audio files" is entry 2 when counted from 1.
        filter = allFiles + filter;
        if (defaultIndex) *defaultIndex = 2;
    } else {
        filter = allFiles;
        if (defaultIndex) *defaultIndex = 0;
    }
    // The closing NUL ends the list of pairs, as the dialogs expect.
    filter += L'\0';
    return filter;
}

std::wstring BuildPlaylistFileFilter(IKoQueryInterface& mgr, bool forSaving, std::wstring& defaultExtension) {
    std::wstring filter;
    auto add = [&filter](const std::wstring& description, const std::wstring& patterns) {
        filter += description;
        filter += L'\0';
        filter += patterns;
        filter += L'\0';
    };
    if (forSaving) {
        defaultExtension = L"dzrpl";
        std::wstring product;
        // The found product name is the format argument of the own-playlist description.
        KoInterfaceRef<IKoOurProducts>(mgr, "KoPlaylistFill").Get()->FindProduct("DZR", product, nullptr);
        add(Text(mgr, kTextPlayerPlaylists, {product}), L"*.dzrpl");
        add(Text(mgr, kTextM3uPlaylists), L"*.m3u");
        add(Text(mgr, kTextM3u8Playlists), L"*.m3u8");
    } else {
        add(Text(mgr, kTextPlaylistFiles), L"*.dzrpl;*.dzl;*.m3u;*.m3u8");
    }
    filter += L'\0';
    return filter;
}
