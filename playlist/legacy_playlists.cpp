/*
 * Reads playlists from the binary form of LegacyArchiveReader: either the manager's store, a list
 * of id and playlist pairs with current and playing indices, or a single playlist file. Every
 * class header is checked through BeginObject or BeginPointer against the version written, and the
 * stored version decides which fields follow. Shared pointers are tracked by object id, so a later
 * reference yields the object already read. Any archive error makes the reading functions return
 * false, and the store is handed out only once its indices name its playlists.
 */
#include "playlist/legacy_playlists.h"

#include <map>
#include <utility>
#include <vector>

#include "core/utilities.h"
#include "playlist/value_format.h"

namespace {

// The versions passed to BeginObject and BeginPointer. The version found in the archive chooses
// the fields: playlist contents from 2 on, item texts from 5, technical pairs from 6.
constexpr uint32_t kManagerVersion = 1;
constexpr uint32_t kPlaylistVersion = 2;
constexpr uint32_t kItemVersion = 6;
// The library's own classes at the versions it writes.
constexpr uint32_t kSharedPointerVersion = 1;
constexpr uint32_t kLibraryClassVersion = 0;

class LegacyPlaylistReader {
public:
    // Holds only a reference, so the archive must outlive the reader.
    explicit LegacyPlaylistReader(LegacyArchiveReader& archive) : ar_(archive) {}

    // A playlist as stored: its name, its non-null items and its current index.
    struct StoredPlaylist {
        std::wstring name;
        std::vector<PlaylistItemPtr> items;
        // Stays -1 for a playlist stored before version 2.
        int32_t current = -1;
    };
    using StoredPlaylistPtr = std::shared_ptr<StoredPlaylist>;

    // A shared pointer to a playlist; null stays null.
    StoredPlaylistPtr ReadPlaylistPointer() {
        ar_.BeginObject("shared_ptr<Playlist>", kSharedPointerVersion);
        const auto pointer = ar_.BeginPointer("Playlist", kPlaylistVersion);
        // An earlier pointer returns the very object read before, so two references share one
        // playlist.
        if (pointer.null) return nullptr;
        if (pointer.earlier) return Earlier(playlists_, pointer.objectId);
        auto list = std::make_shared<StoredPlaylist>();
        if (pointer.version >= 2) {
            list->name = ar_.ReadWideString();
            ar_.BeginObject("vector<shared_ptr<PlaylistItem>>", kLibraryClassVersion);
            // Null item pointers are dropped rather than kept as gaps.
            for (size_t n = ar_.ReadCollectionSize(); n > 0; --n)
                if (PlaylistItemPtr item = ReadItemPointer()) list->items.push_back(std::move(item));
            list->current = ar_.ReadInt();
        }
        // Registered under its object id for later references.
        playlists_[pointer.objectId] = list;
        return list;
    }

private:
    struct Text {
        MetaType kind = MetaType::Title;
        int which = 0;  // 0 a 64-bit integer, 1 an int, 2 a double, 3 a narrow string
        int64_t integer = 0;
        double real = 0;
        std::string narrow;
    };

    template <class T>
    std::shared_ptr<T> Earlier(const std::map<uint32_t, std::shared_ptr<T>>& objects, uint32_t id) {
        // Each class has its own map, so an id known only as another class's object is not found
        // and throws.
        const auto it = objects.find(id);
        if (it == objects.end()) throw LegacyArchiveError("reference to an object of another class");
        return it->second;
    }

    PlaylistItemPtr ReadItemPointer() {
        ar_.BeginObject("shared_ptr<PlaylistItem>", kSharedPointerVersion);
        const auto pointer = ar_.BeginPointer("PlaylistItem", kItemVersion);
        if (pointer.null) return nullptr;
        if (pointer.earlier) return Earlier(items_, pointer.objectId);
        // The item's type is the first value stored; an item before version 5 holds nothing else.
        auto item = std::make_shared<PlaylistItem>(ar_.ReadInt());
        if (pointer.version >= 5) {
            // The texts come before the technical pairs in the archive but are applied only after
            // them.
            const std::vector<Text> texts = ReadTexts();
            if (pointer.version >= 6) {
                ar_.BeginObject("vector<pair<string,string>>", kLibraryClassVersion);
                for (size_t n = ar_.ReadCollectionSize(); n > 0; --n) {
                    ar_.BeginObject("pair<string,string>", kLibraryClassVersion);
                    // The key is read in its own statement so it comes before the value; the order
                    // in which two arguments of one call are evaluated is unspecified.
                    std::string key = ar_.ReadString();
                    item->SetTech(key, ar_.ReadString());
                }
            }
            for (const Text& text : texts) Apply(*item, text);
        }
        items_[pointer.objectId] = item;
        return item;
    }

    std::vector<Text> ReadTexts() {
        // Each entry holds a kind, a variant index, then a value of that index's kind; an index
        // outside 0 to 3 throws.
        std::vector<Text> texts;
        ar_.BeginObject("vector<pair<MetaType,variant>>", kLibraryClassVersion);
        for (size_t n = ar_.ReadCollectionSize(); n > 0; --n) {
            ar_.BeginObject("pair<MetaType,variant>", kLibraryClassVersion);
            Text text;
            text.kind = static_cast<MetaType>(ar_.ReadInt());
            ar_.BeginObject("variant<int64,int,double,string>", kLibraryClassVersion);
            text.which = ar_.ReadInt();
            switch (text.which) {
                case 0: text.integer = ar_.ReadInt64(); break;
                // An int widens into the 64-bit field, so both integer forms are formatted the
                // same way.
                case 1: text.integer = ar_.ReadInt(); break;
                case 2: text.real = ar_.ReadDouble(); break;
                case 3: text.narrow = ar_.ReadString(); break;
                default: throw LegacyArchiveError("value of an unknown kind");
            }
            texts.push_back(std::move(text));
        }
        return texts;
    }

    static void Require(const Text& text, int which) {
        if (text.which != which) throw LegacyArchiveError("value of the wrong kind for its text");
    }

    // Five kinds go through setters and each requires a fixed value kind, so a mismatch throws and
    // fails the whole read. All other kinds become text: integers in decimal, doubles through
    // DoubleToWide and strings from UTF-8. An empty result stores nothing.
    static void Apply(PlaylistItem& item, const Text& text) {
        switch (text.kind) {
            case MetaType::LengthSecondsFloat:
                Require(text, 2);
                item.SetLength(text.real);
                return;
            case MetaType::SourcePath:
                Require(text, 3);
                item.SetFileName(Utf8ToWide(text.narrow));
                return;
            case MetaType::FileSizeBytes:
                Require(text, 0);
                item.SetFileSize(text.integer);
                return;
            case MetaType::BitrateFloat:
                Require(text, 2);
                item.SetBitrate(text.real);
                return;
            case MetaType::FileTimeRaw:
                Require(text, 3);
                // The file time is stored as narrow text and parsed into a 64-bit number.
                item.SetFileTime(NarrowToInt64(text.narrow));
                return;
            default:
                break;
        }
        std::wstring value;
        switch (text.which) {
            case 0:
            case 1: value = IntToWide(text.integer); break;
            case 2: value = DoubleToWide(text.real); break;
            default: value = Utf8ToWide(text.narrow); break;
        }
        if (!value.empty()) item.meta[text.kind] = std::move(value);
    }

    LegacyArchiveReader& ar_;
    std::map<uint32_t, StoredPlaylistPtr> playlists_;
    std::map<uint32_t, PlaylistItemPtr> items_;
};

// The manager's playlist: the entries get fresh item ids; a stored index outside
// them leaves the one the additions set (0 with entries, -1 without). A null
// playlist, which the manager could not show, is an empty one.
PlaylistPtr ToPlaylist(const LegacyPlaylistReader::StoredPlaylistPtr& stored) {
    auto list = std::make_shared<Playlist>();
    if (!stored) return list;
    list->name = stored->name;
    for (const auto& item : stored->items) list->AddItem(item);
    // A stored index of 3 with two entries is ignored, and the index stays at 0.
    if (stored->current >= 0 && stored->current < list->Count()) list->currentIndex = stored->current;
    return list;
}

}  // namespace

bool ReadLegacyPlaylistStore(std::string_view bytes, PlaylistStoreData& out, LegacyArchiveWidths widths) {
    // Cleared first so that every failure leaves an empty store. The data fills separately and
    // moves out only after the index check.
    out = PlaylistStoreData{};
    PlaylistStoreData data;
    try {
        LegacyArchiveReader archive(bytes, LegacyArchiveReader::Form::kBinary, widths);
        LegacyPlaylistReader reader(archive);
        // A manager version of 0 reads nothing further: no playlists and the default indices,
        // still subject to the index check.
        if (archive.BeginObject("PlaylistMgrData", kManagerVersion) >= 1) {
            archive.BeginObject("vector<pair<unsigned long,shared_ptr<Playlist>>>", kLibraryClassVersion);
            for (size_t n = archive.ReadCollectionSize(); n > 0; --n) {
                archive.BeginObject("pair<unsigned long,shared_ptr<Playlist>>", kLibraryClassVersion);
                const uint64_t id = archive.ReadUnsignedLong();
                // An id wider than 32 bits fails the whole store.
                if (id > UINT32_MAX) throw LegacyArchiveError("playlist id out of range");
                data.playlists.emplace_back(static_cast<uint32_t>(id), ToPlaylist(reader.ReadPlaylistPointer()));
            }
            data.currentIndex = archive.ReadInt();
            data.playingIndex = archive.ReadInt();
        }
    } catch (const LegacyArchiveError&) {
        return false;
    }
    if (!StoreIndicesDesignatePlaylists(data)) return false;
    out = std::move(data);
    return true;
}

bool ReadLegacyPlaylistFile(std::string_view bytes, std::vector<PlaylistItemPtr>& out, LegacyArchiveWidths widths) {
    // Cleared first; a null playlist pointer yields no items yet still returns true.
    out.clear();
    try {
        LegacyArchiveReader archive(bytes, LegacyArchiveReader::Form::kBinary, widths);
        // The item pointers are copied from the stored playlist, which goes away with the reader.
        if (auto list = LegacyPlaylistReader(archive).ReadPlaylistPointer()) out = list->items;
        return true;
    } catch (const LegacyArchiveError&) {
        return false;
    }
}
