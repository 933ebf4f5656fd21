// playlists.bin and own playlist files in the older archive form, built here from
// their layout (tests/support/legacy_archive_writer.h).
#include "playlist/legacy_playlists.h"

#include "playlist/playlist_files.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/navigate_volume.h"
#include "platform/store_report.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_store.h"
#include "tests/support/legacy_archive_writer.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::LegacyArchiveWriter;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

// One stored text: a kind and a value of one of the variant's alternatives.
struct StoredText {
    // The MetaType number written ahead of the value, taken as it stands, so the damage test can
    // write any raw number here.
    int kind;
    // WriteItem writes the alternative's index before the value, so the order int64_t, int32_t,
    // double, string (indices 0 to 3) is part of the stored layout; index 4 is the unknown kind in
    // the damage test.
    std::variant<int64_t, int32_t, double, std::string> value;
};
using Tech = std::vector<std::pair<std::string, std::string>>;

// One stored item. When null is set WriteItem writes only a null pointer and ignores referTo;
// otherwise a referTo of 0 or more writes a reference, and only -1 writes the whole object.
struct ItemLayout {
    int32_t type = kItemTypeFile;
    std::vector<StoredText> texts{};
    Tech tech{};
    // Written as a null pointer; the reader drops such an entry from the playlist instead of
    // keeping an empty one.
    bool null = false;
    // TwoPlaylists passes 1 to name the full item written first in its list, so both entries must
    // come back as one object.
    int referTo = -1;  // object id of an item written before
};

// One stored playlist; the name is written as a wide string and current after all the items.
struct PlaylistLayout {
    std::u16string name;
    std::vector<ItemLayout> items;
    // Kept as stored even when it is -1 or past the entries; the start test shows what the manager
    // then makes current.
    int32_t current = 0;
};

// Writes the archive as the older builds did; every class version is a parameter.
struct Versions {
    // The defaults are the newest versions the reader accepts; one more on any of the three (item
    // 7, playlist 3, manager 2) fails the whole file in ClassVersions.
    uint32_t manager = 1, playlist = 2, item = 6;
    // EveryLibraryVersionGivesTheSameState turns this on for library versions 10 and up.
    bool trackedVariants = false;  // as newer library versions write them
};

// Every entry opens with the shared_ptr wrapper. After it comes a null pointer, a reference to an
// earlier object, or a full PlaylistItem whose fields depend on its class version: the type
// always, the texts from version 5, the technical pairs from version 6. The early returns give
// each version exactly the fields the reader expects of it.
void WriteItem(LegacyArchiveWriter& w, const ItemLayout& item, uint32_t version, bool trackedVariants) {
    w.Object("shared_ptr<PlaylistItem>", 1);
    if (item.null) {
        w.NullPointer();
        return;
    }
    // Only the earlier object's id goes out, so the reader has to return the shared object it
    // already built rather than a copy.
    if (item.referTo >= 0) {
        w.PointerTo("PlaylistItem", static_cast<uint32_t>(item.referTo));
        return;
    }
    // The class version goes out with the pointer, and the reader uses it to decide which of the
    // following fields exist.
    w.Pointer("PlaylistItem", version).Int(item.type);
    if (version < 5) return;
    // A count, then one pair per text, each holding the kind number and a variant.
    w.Object("vector<pair<MetaType,variant>>").Collection(item.texts.size());
    for (const auto& text : item.texts) {
        // The variant's header differs with trackedVariants; its body is the alternative's index,
        // then the value.
        w.Object("pair<MetaType,variant>").Int(text.kind).Object("variant", 0, trackedVariants)
            .Int(static_cast<int32_t>(text.value.index()));
        // Exactly one of the four branches matches the held type, so each value is written once in
        // its own width.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, int64_t>) w.Int64(v);
                if constexpr (std::is_same_v<T, int32_t>) w.Int(v);
                if constexpr (std::is_same_v<T, double>) w.Double(v);
                if constexpr (std::is_same_v<T, std::string>) w.String(v);
            },
            text.value);
    }
    if (version < 6) return;
    // Pairs go out in stored order with duplicate keys kept; FullItem repeats "codec", and
    // ExpectedFullItem expects the later value.
    w.Object("vector<pair<string,string>>").Collection(item.tech.size());
    for (const auto& [key, value] : item.tech) w.Object("pair<string,string>").String(key).String(value);
}

// The playlist's class version decides what follows. Below 2 nothing does, and such a playlist
// reads as empty (ClassVersions); otherwise come the name, the item vector, each item and the
// current index.
void WritePlaylist(LegacyArchiveWriter& w, const PlaylistLayout& list, Versions v) {
    w.Object("shared_ptr<Playlist>", 1).Pointer("Playlist", v.playlist);
    if (v.playlist < 2) return;
    w.Wide(list.name).Object("vector<shared_ptr<PlaylistItem>>").Collection(list.items.size(), 1);
    for (const auto& item : list.items) WriteItem(w, item, v.item, v.trackedVariants);
    w.Int(list.current);
}

// Builds a whole store: the manager object, a vector of (id, playlist) pairs, then the current and
// playing playlist indices. Those indices are positions in the vector, not ids; in the start test,
// 0 and 1 over ids 4 and 9 give current id 4 and playing id 9. The library number goes into the
// header and defaults to 10.
std::string StoreArchive(const std::vector<std::pair<uint32_t, PlaylistLayout>>& lists, int32_t current,
                         int32_t playing, Versions v = {}, uint32_t library = 10) {
    LegacyArchiveWriter w(LegacyArchiveWriter::Form::kBinary, library);
    w.Object("PlaylistMgrData", v.manager);
    // At manager version 0 the archive ends after this object; the reader refuses such a store
    // (end of ClassVersions).
    if (v.manager < 1) return w.Bytes();
    w.Object("vector<pair<unsigned long,shared_ptr<Playlist>>>").Collection(lists.size());
    for (const auto& [id, list] : lists) {
        w.Object("pair<unsigned long,shared_ptr<Playlist>>").ULong(id);
        WritePlaylist(w, list, v);
    }
    // Both indices are checked against the number of playlists; any outside 0..count-1 fails the
    // file (IndicesOutsideThePlaylistsFail).
    w.Int(current).Int(playing);
    return w.Bytes();
}

// An item with every kind of value the older builds stored.
ItemLayout FullItem() {
    ItemLayout item;
    // The kinds whose texts are rebuilt each get the type the reader requires: a double length, a
    // string path, an int64 size, a double bitrate and a string file time. The damage test gives
    // each of them a wrong type. The other kinds are turned into text from any type, so -7, 1999
    // and 0.5 must come back as L"-7", L"1999" and L"0.5".
    item.texts = {
        {static_cast<int>(MetaType::Title), std::string("\xC3\x86r\xC3\xB8 \xE6\x97\xA5\xE6\x9C\xAC")},
        {static_cast<int>(MetaType::LengthSecondsFloat), 187.25},
        {static_cast<int>(MetaType::SourcePath), std::string("/music/one.flac")},
        {static_cast<int>(MetaType::FileSizeBytes), int64_t{4567890}},
        {static_cast<int>(MetaType::BitrateFloat), 320.5},
        {static_cast<int>(MetaType::FileTimeRaw), std::string("132223104000000000")},
        {static_cast<int>(MetaType::Album), int32_t{-7}},
        {static_cast<int>(MetaType::Date), int64_t{1999}},
        {static_cast<int>(MetaType::Genre), 0.5},
        {static_cast<int>(MetaType::Composer), std::string()},  // empty: not stored
    };
    item.tech = {{"codec", "flac"}, {"rate", "44100"}, {"codec", "FLAC"}};
    return item;
}

// What FullItem must become: the same values through the model's own setters.
PlaylistItemPtr ExpectedFullItem() {
    // The setters add their derived entries too, and the tests compare whole meta maps, so the
    // reader must produce exactly these keys and no others.
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    item->SetTech("codec", "FLAC");
    item->SetTech("rate", "44100");
    item->meta[MetaType::Title] = L"\u00c6r\u00f8 \u65e5\u672c";
    item->SetLength(187.25);
    item->SetFileName(L"/music/one.flac");
    item->SetFileSize(4567890);
    item->SetBitrate(320.5);
    // Stored as a decimal string in FullItem, so the reader has to parse it into this number.
    item->SetFileTime(132223104000000000LL);
    item->meta[MetaType::Album] = L"-7";
    item->meta[MetaType::Date] = L"1999";
    item->meta[MetaType::Genre] = L"0.5";
    return item;
}

// Two playlists: one with the full item, a null entry and the same item again; one empty.
std::string TwoPlaylists(Versions v = {}, uint32_t library = 10) {
    // Items: the full item, a null entry, and a reference to the full item, with current index 1.
    // The playlists get ids 3 and 7; the current playlist is index 1 and the playing one index 0.
    PlaylistLayout rock{u"Rock \u266b \U0001D11E", {FullItem(), {.null = true}, {.referTo = 1}}, 1};
    PlaylistLayout empty{u"", {}, -1};
    return StoreArchive({{3, rock}, {7, empty}}, 1, 0, v, library);
}

// Reads the store end to end: ids and indices as stored, the null entry dropped, the reference
// giving one object under two entry ids, and every derived text present.
TEST(LegacyPlaylistStore, ReadsPlaylistsIndicesAndRebuildsDerivedTexts) {
    PlaylistStoreData data;
    ASSERT_TRUE(ParsePlaylistStore(TwoPlaylists(), data));
    ASSERT_EQ(data.playlists.size(), 2u);
    EXPECT_EQ(data.currentIndex, 1);
    EXPECT_EQ(data.playingIndex, 0);
    const auto& [rockId, rock] = data.playlists[0];
    EXPECT_EQ(rockId, 3u);
    EXPECT_EQ(rock->name, L"Rock \u266b \U0001D11E");
    ASSERT_EQ(rock->Count(), 2);  // the null entry is skipped
    EXPECT_EQ(rock->currentIndex, 1);
    const PlaylistItemPtr item = rock->entries[0].second;
    EXPECT_EQ(rock->entries[1].second, item);  // one object, stored twice
    // Entries pair a fresh entry id with the item, so a shared item still makes two distinct
    // entries.
    EXPECT_NE(rock->entries[0].first, rock->entries[1].first);
    EXPECT_EQ(item->itemType, kItemTypeFile);
    const auto expected = ExpectedFullItem();
    EXPECT_EQ(item->meta, expected->meta);
    EXPECT_EQ(item->tech, expected->tech);
    std::wstring text;
    // None of these kinds is stored; each must have been rebuilt by the reader from the stored
    // values.
    for (auto kind : {MetaType::LengthHms, MetaType::FileNameExt, MetaType::FileSizeText, MetaType::Bitrate,
                      MetaType::CreatedDate})
        EXPECT_TRUE(item->GetMeta(kind, text)) << static_cast<int>(kind);
    EXPECT_EQ(data.playlists[1].first, 7u);
    EXPECT_EQ(data.playlists[1].second->Count(), 0);
    EXPECT_EQ(data.playlists[1].second->currentIndex, -1);
}

// Each archive library version lays out its bookkeeping fields in its own widths.
TEST(LegacyPlaylistStore, EveryLibraryVersionGivesTheSameState) {
    // The library version sets the header and the widths of its bookkeeping fields; only the full
    // item is compared, since it passes through most of those fields.
    for (uint32_t library : {3u, 4u, 5u, 6u, 7u, 8u, 10u, 17u}) {
        PlaylistStoreData data;
        ASSERT_TRUE(ParsePlaylistStore(TwoPlaylists({.trackedVariants = library >= 10}, library), data)) << library;
        ASSERT_EQ(data.playlists.size(), 2u) << library;
        EXPECT_EQ(data.playlists[0].second->entries[0].second->meta, ExpectedFullItem()->meta) << library;
    }
}

// The same data object is reused across reads, so each read must replace what it holds; after a
// failed read it must be back to no playlists and both indices -1.
TEST(LegacyPlaylistStore, ClassVersions) {
    PlaylistStoreData data;
    // An item at version 4 holds only its type: items without texts.
    ASSERT_TRUE(ParsePlaylistStore(TwoPlaylists({.item = 4}), data));
    const auto item = data.playlists[0].second->entries[0].second;
    EXPECT_EQ(item->itemType, kItemTypeFile);
    EXPECT_TRUE(item->meta.empty());
    EXPECT_TRUE(item->tech.empty());
    // Version 5 has the texts but no technical pairs.
    ASSERT_TRUE(ParsePlaylistStore(TwoPlaylists({.item = 5}), data));
    EXPECT_EQ(data.playlists[0].second->entries[0].second->meta, ExpectedFullItem()->meta);
    EXPECT_TRUE(data.playlists[0].second->entries[0].second->tech.empty());
    // Playlists before version 2 hold nothing.
    ASSERT_TRUE(ParsePlaylistStore(TwoPlaylists({.playlist = 1}), data));
    EXPECT_EQ(data.playlists[0].second->Count(), 0);
    // A version newer than any this program knows fails the whole file.
    for (Versions v : {Versions{.item = 7}, Versions{.playlist = 3}, Versions{.manager = 2}}) {
        EXPECT_FALSE(ParsePlaylistStore(TwoPlaylists(v), data));
        EXPECT_TRUE(data.playlists.empty());
        EXPECT_EQ(data.currentIndex, -1);
        EXPECT_EQ(data.playingIndex, -1);
    }
    // A manager at version 0 holds no playlists: nothing to start with.
    EXPECT_FALSE(ParsePlaylistStore(TwoPlaylists({.manager = 0}), data));
}

// With one playlist only index 0 is valid, for current and playing alike; -1 fails here, although
// a playlist's own current index may be -1.
TEST(LegacyPlaylistStore, IndicesOutsideThePlaylistsFail) {
    PlaylistLayout one{u"One", {}, -1};
    PlaylistStoreData data;
    EXPECT_TRUE(ParsePlaylistStore(StoreArchive({{1, one}}, 0, 0), data));
    for (auto [current, playing] : {std::pair{1, 0}, {0, 1}, {-1, 0}, {0, -1}}) {
        EXPECT_FALSE(ParsePlaylistStore(StoreArchive({{1, one}}, current, playing), data));
        EXPECT_TRUE(data.playlists.empty());
    }
}

// Damage of every kind fails the whole read, never crashes and never reads past the end.
TEST(LegacyPlaylistStore, DamageFailsTheWholeFile) {
    const std::string good = TwoPlaylists();
    PlaylistStoreData data;
    // Every proper prefix, the empty one included, must fail and leave no playlists: nothing
    // half-read is kept.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        EXPECT_FALSE(ParsePlaylistStore(good.substr(0, cut), data)) << cut;
        EXPECT_TRUE(data.playlists.empty());
    }

    // Builds a store with one playlist holding one item with just the given texts.
    auto withTexts = [](std::vector<StoredText> texts) {
        ItemLayout item;
        item.texts = std::move(texts);
        return StoreArchive({{1, PlaylistLayout{u"x", {item}, 0}}}, 0, 0);
    };
    // The kinds whose texts are rebuilt need their own kind of value.
    for (auto [kind, value] : std::vector<std::pair<MetaType, StoredText>>{
             {MetaType::LengthSecondsFloat, {1012, std::string("187.25")}},
             {MetaType::SourcePath, {1017, int64_t{1}}},
             {MetaType::FileSizeBytes, {1019, int32_t{1}}},
             {MetaType::BitrateFloat, {1022, int64_t{320}}},
             {MetaType::FileTimeRaw, {1023, 1.0}}}) {
        EXPECT_FALSE(ParsePlaylistStore(withTexts({value}), data)) << static_cast<int>(kind);
    }

    // A writer given no objects yields only its header, so its size marks where the body of an
    // archive starts.
    auto header = [](LegacyArchiveWidths widths, uint32_t library) {
        return LegacyArchiveWriter(LegacyArchiveWriter::Form::kBinary, library, widths).Bytes();
    };
    // The body keeps the default widths; the cases below put it behind headers that the reader
    // must refuse.
    const std::string body = good.substr(header({}, 10).size());
    LegacyArchiveWriter huge;
    // A collection count of 0x7FFFFFFF with no bytes after it.
    huge.Object("PlaylistMgrData", 1).Object("vector").Collection(0x7FFFFFFF);
    LegacyArchiveWriter longName;
    longName.Object("PlaylistMgrData", 1).Object("vector").Collection(1).Object("pair").ULong(1);
    // Where the playlist name's length goes, these bytes announce a name longer than the rest of
    // the file.
    longName.Object("shared_ptr<Playlist>", 1).Pointer("Playlist", 2).Raw(std::string("\xFF\xFF\xFF\x7F", 4));
    LegacyArchiveWriter wrongClass;  // the playlist pointer names the vector's class
    wrongClass.Object("PlaylistMgrData", 1).Object("vector").Collection(1).Object("pair").ULong(1);
    wrongClass.Object("shared_ptr<Playlist>", 1).ClassId(1);
    LegacyArchiveWriter unknownValue;
    unknownValue.Object("PlaylistMgrData", 1).Object("vector").Collection(1).Object("pair").ULong(1);
    unknownValue.Object("shared_ptr<Playlist>", 1).Pointer("Playlist", 2).Wide(u"x").Object("items").Collection(1);
    unknownValue.Object("shared_ptr<PlaylistItem>", 1).Pointer("PlaylistItem", 6).Int(0);
    // Variant index 4 lies past the four alternatives, and the reader has no type for it.
    unknownValue.Object("texts").Collection(1).Object("text").Int(0).Object("variant").Int(4).Int(0);
    std::string badTracking = good;
    // The first byte after the header set to 2.
    badTracking[header({}, 10).size()] = 2;
    const std::pair<const char*, std::string> cases[] = {
        {"another signature", std::string("\x16\x00\x00\x00serialization::archivf", 26) + good.substr(26)},
        {"8-byte long", header({.longType = 8}, 10) + body},
        {"8-byte sizes", header({.sizeType = 8}, 10) + body},
        {"unknown library version", header({}, 21) + body},
        {"count beyond the file", huge.Bytes()},
        {"name beyond the file", longName.Bytes()},
        {"pointer to another class", wrongClass.Bytes()},
        {"value of an unknown kind", unknownValue.Bytes()},
        {"tracking flag 2", badTracking},
    };
    // Every case must fail and leave no playlists.
    for (const auto& [name, bytes] : cases) {
        EXPECT_FALSE(ParsePlaylistStore(bytes, data)) << name;
        EXPECT_TRUE(data.playlists.empty()) << name;
    }
}

// Through the manager, as the program starts: the playing item comes from the playing
// playlist's current entry, and the store is written in the current form at exit.
class LegacyStoreStart : public ::testing::Test {
protected:
    // Builds a fresh program manager on each call, so each case loads the store anew. The services
    // are registered with the names of those they need, and fetching the playlist manager at the
    // end is what builds it and reads the store.
    std::shared_ptr<IKoPlaylistMgr> Start() {
        mgr_ = std::make_unique<KoProgramMgr>();
        KoRegisterObject<IKoProgramInfo>(*mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(*mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoPlaybackNavigate, KoPlaybackNavigate>(*mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoPlaylistMgr, KoPlaylistMgr>(*mgr_, {"KoPlaybackNavigate", "KoProgramSettings"});
        return KoInterfaceRef<IKoPlaylistMgr>(*mgr_).Get();
    }
    // Lies under XDG_DATA_HOME, which data_ points into the scratch folder.
    std::filesystem::path StoreFile() const { return dir_ / "data" / "Brenmoor" / "Quillet" / "playlists.bin"; }
    void Store(const std::string& bytes) {
        std::filesystem::create_directories(StoreFile().parent_path());
        WriteAll(StoreFile(), bytes);
    }

    // Declaration order matters: dir_ comes first because both environment values are built from
    // it, and mgr_ comes last so it is destroyed first, while the variables still point into the
    // scratch folder.
    ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    std::shared_ptr<IKoProgramInfo> info_ = create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::unique_ptr<KoProgramMgr> mgr_;
};

TEST_F(LegacyStoreStart, PlayingItemAndTheCurrentFormAtExit) {
    ItemLayout a = FullItem();
    ItemLayout b;
    b.texts = {{static_cast<int>(MetaType::Title), std::string("b")}};
    struct Case {
        const char* name;
        PlaylistLayout playing;
        bool hasPlayingItem;
        const wchar_t* playingTitle;
    };
    const Case cases[] = {
        {"stored entry", {u"P", {a, b}, 1}, true, L"b"},
        {"empty, stored -1", {u"P", {}, -1}, false, nullptr},
        // A stored index outside the entries leaves the first entry current.
        {"entries, stored -1", {u"P", {a, b}, -1}, true, L"\u00c6r\u00f8 \u65e5\u672c"},
    };
    for (const auto& c : cases) {
        // Playlist ids 4 and 9; index 0 is current and index 1, the case's playlist, is playing.
        Store(StoreArchive({{4, PlaylistLayout{u"Other", {b}, 0}}, {9, c.playing}}, 0, 1));
        auto m = Start();
        ASSERT_EQ(m->GetPlaylistCount(), 2) << c.name;
        EXPECT_EQ(m->GetCurrentPlaylistId(), 4u) << c.name;
        EXPECT_EQ(m->GetPlayingPlaylistId(), 9u) << c.name;
        uint32_t playingId = 0;
        // Returns the playing item, or null when the playing playlist has no current entry;
        // playingId is an out parameter.
        const auto playing = m->GetPlayingItem(playingId);
        EXPECT_EQ(playing != nullptr, c.hasPlayingItem) << c.name;
        if (playing) {
            std::wstring title;
            playing->GetMeta(MetaType::Title, title);
            EXPECT_EQ(title, c.playingTitle) << c.name;
        }
        // m is released before mgr_, so the test holds no reference to the playlist manager once
        // the program manager is gone.
        m.reset();
        mgr_.reset();  // the manager writes its store at exit
        PlaylistStoreData saved;
        // The file the manager rewrote must load again.
        ASSERT_TRUE(LoadPlaylistStore(Utf8ToWide(StoreFile().string()), saved)) << c.name;
        std::string bytes = ReadAll(StoreFile());
        // In the older form these 22 bytes, after a 4-byte prefix, are the archive signature; the
        // rewritten file must not carry it.
        EXPECT_NE(bytes.substr(4, 22), "serialization::archive") << c.name;
        // A store that was read is never set aside.
        EXPECT_FALSE(std::filesystem::exists(StoreFile().string() + ".corrupt")) << c.name;
    }
}

// A broken archive is an unusable store: kept aside, never written over.
TEST_F(LegacyStoreStart, ABrokenArchiveIsKeptAside) {
    platform::ResetStoreProblemReports();
    // Item version 7 makes the whole store unreadable.
    const std::string broken = TwoPlaylists({.item = 7});
    Store(broken);
    auto m = Start();
    // An unreadable store starts the program with one default playlist.
    ASSERT_EQ(m->GetPlaylistCount(), 1);
    uint32_t id = 0;
    std::wstring name;
    m->GetPlaylistAt(0, id, name);
    EXPECT_EQ(name, L"New Playlist");
    m.reset();
    mgr_.reset();
    // The original bytes are kept aside unchanged.
    EXPECT_EQ(ReadAll(StoreFile().string() + ".corrupt"), broken);
    platform::ResetStoreProblemReports();
}

// An own playlist file is a single playlist object at the default versions, with no manager object
// around it.
std::string PlaylistFileArchive(const PlaylistLayout& list) {
    LegacyArchiveWriter w;
    WritePlaylist(w, list, {});
    return w.Bytes();
}

// An own playlist file of the older form opens with its entries (and draws on no item
// ids); a broken one adds nothing and says so.
TEST(LegacyPlaylistFile, OpensWithItsEntriesOrEmptyWithAMessage) {
    // The handler gathers every report text, so the test can check that only the broken file makes
    // one.
    ScratchDir dir;
    std::vector<std::string> reports;
    platform::ResetStoreProblemReports();
    platform::SetStoreProblemHandler(
        [&](const platform::StoreReport& report) { reports.push_back(report.text); });
    ItemLayout stream;
    stream.type = kItemTypeStream;
    stream.texts = {{static_cast<int>(MetaType::Title), std::string("radio")}};
    const std::string good = PlaylistFileArchive({u"Old", {FullItem(), {.null = true}, stream}, 1});
    WriteAll(dir / "old.dzrpl", good);
    const std::wstring path = Utf8ToWide((dir / "old.dzrpl").string());
    const int32_t nextId = PeekNextItemId();
    // While the file is read, the next item id is at its highest; a read that took fresh ids could
    // not succeed. The counter is restored afterwards for the tests that follow.
    SetNextItemIdForTesting(INT32_MAX);
    PlaylistItemList items;
    ReadPlaylistFile(items, path);
    SetNextItemIdForTesting(nextId);
    // Three stored entries give two items because the null entry is dropped.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->meta, ExpectedFullItem()->meta);
    EXPECT_EQ(items[1]->itemType, kItemTypeStream);
    EXPECT_TRUE(reports.empty());

    // A stored null playlist is an empty one.
    LegacyArchiveWriter null;
    // Nothing but a null playlist pointer.
    null.Object("shared_ptr<Playlist>", 1).NullPointer();
    WriteAll(dir / "null.dzrpl", null.Bytes());
    items.clear();
    ReadPlaylistFile(items, Utf8ToWide((dir / "null.dzrpl").string()));
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(reports.empty());

    // Three bytes short: reading adds nothing and makes exactly one report, which names the file.
    WriteAll(dir / "broken.dzl", good.substr(0, good.size() - 3));
    ReadPlaylistFile(items, Utf8ToWide((dir / "broken.dzl").string()));
    EXPECT_TRUE(items.empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("broken.dzl is not a playlist this program can read"), std::string::npos)
        << reports[0];
    // The handler captures reports by reference, so it is removed before reports goes out of
    // scope.
    platform::SetStoreProblemHandler({});
    platform::ResetStoreProblemReports();
}

}  // namespace
