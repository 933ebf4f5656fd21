/*
 * Exercises the playlist store end to end: turning a store into bytes, saving it to a file,
 * loading it back, and moving an unusable file aside. Byte-exact expectations pin the serialised
 * form. A round trip shows which item metadata survives and which is dropped. A set of damaged or
 * out-of-range files shows that loading yields an empty store. The StoreReports fixture routes
 * store problem reports into a vector so tests can count them, and restores the handler when the
 * test ends.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "core/utilities.h"
#include "playlist/playlist_proto.h"
#include "platform/store_report.h"
#include "playlist/playlist_store.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadAll;
using testsupport::ScratchDir;
using testsupport::WriteAll;

// Smallest valid store: one playlist with id 1, with both store indices pointing at it. The
// golden-bytes test and several failure tests start from it.
PlaylistStoreData FreshStart() {
    PlaylistStoreData data;
    auto list = std::make_shared<Playlist>();
    list->name = L"New Playlist";
    data.playlists.emplace_back(1, list);
    data.currentIndex = 0;
    data.playingIndex = 0;
    return data;
}

TEST(PlaylistStore, GoldenBytesOfAFreshStart) {
    std::string bytes;
    ASSERT_TRUE(SerializePlaylistStore(FreshStart(), bytes));
    // The expected bytes are fixed literals, so any change to field numbers, field order or
    // default values in the serialised form breaks this comparison.
    const std::string expected = Bytes({0x0a, 0x1d, 0x08, 0x01, 0x12, 0x19, 0x0a, 0x0c}) + "New Playlist" +
                                 Bytes({0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,  //
                                        0x10, 0x00, 0x18, 0x00});
    EXPECT_EQ(bytes, expected);
}

TEST(PlaylistStore, GoldenBytesOfAnItem) {
    // Pins the message of a file item with a single title entry, so the item encoding is checked
    // apart from the store that wraps it.
    PlaylistItem item(kItemTypeFile);
    item.meta[MetaType::Title] = L"A";
    playlist::PlaylistItem message;
    PlaylistItemToProto(item, message);
    EXPECT_EQ(message.SerializeAsString(), Bytes({0x08, 0x02, 0x1a, 0x05, 0x08, 0x00, 0x12, 0x01, 0x41}));
}

TEST(PlaylistStore, RoundTripKeepsStoredKindsAndRebuildsDerivedOnes) {
    ScratchDir dir;
    const std::wstring path = Utf8ToWide((dir / "playlists.bin").string());

    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    // A non-ASCII title checks that wide text survives the round trip. Comment and LengthSamples
    // are set only to show below that they are not kept.
    item->meta[MetaType::Title] = L"Überschrift";
    item->meta[MetaType::Comment] = L"lost";
    item->meta[MetaType::LengthSamples] = L"441000";
    item->SetLength(10.5);
    item->SetFileName(L"/music/a b/song.flac");
    item->SetFileSize(123456789);
    item->SetFileTime(132223104000000000LL);
    item->SetBitrate(320);
    item->SetTech("3d", "1");

    PlaylistStoreData data;
    // Ids 4 then 2: the load must keep the stored order and ids, with no sorting or renumbering of
    // the playlists.
    for (uint32_t id : {4u, 2u}) {
        auto list = std::make_shared<Playlist>();
        list->name = L"list " + std::to_wstring(id);
        data.playlists.emplace_back(id, list);
    }
    // Item type 512 is stored as it is and must come back unchanged on the first item of the
    // second playlist.
    data.playlists[1].second->AddItem(std::make_shared<PlaylistItem>(512));
    data.playlists[1].second->AddItem(item);
    data.playlists[1].second->currentIndex = 1;
    data.currentIndex = 0;
    data.playingIndex = 1;
    ASSERT_TRUE(SavePlaylistStore(path, data));

    PlaylistStoreData loaded;
    ASSERT_TRUE(LoadPlaylistStore(path, loaded));
    ASSERT_EQ(loaded.playlists.size(), 2u);
    EXPECT_EQ(loaded.playlists[0].first, 4u);
    EXPECT_EQ(loaded.playlists[1].first, 2u);
    EXPECT_EQ(loaded.playlists[0].second->name, L"list 4");
    EXPECT_EQ(loaded.currentIndex, 0);
    EXPECT_EQ(loaded.playingIndex, 1);
    const auto& list = *loaded.playlists[1].second;
    EXPECT_EQ(list.currentIndex, 1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(0)->itemType, 512);
    // Fresh item ids.
    EXPECT_GT(list.GetItemId(1), data.playlists[1].second->GetItemId(1));

    const auto& back = *list.GetItem(1);
    // The loaded metadata must equal the original minus Comment and LengthSamples. Every other
    // entry, including those the setters above produced, must come back with the same text.
    auto expected = item->meta;
    expected.erase(MetaType::Comment);
    expected.erase(MetaType::LengthSamples);
    EXPECT_EQ(back.meta, expected);
    EXPECT_EQ(back.tech, item->tech);
}

TEST(PlaylistStore, HostileNumbersInStoredTextsAreHarmless) {
    playlist::PlaylistItem message;
    message.set_item_type(2);
    // The type numbers are raw on-disk values. The texts include NaN, values far outside int64, an
    // empty text and invalid UTF-8, and building an item from them must still succeed.
    const std::pair<int, const char*> metas[] = {
        {1012, "nan"},
        {1012, "1e300"},
        {1022, "-1e300"},
        {1019, "99999999999999999999"},
        {1023, "9223372036854775807"},
        {1017, ""},
        {77, "\xff\xfe invalid UTF-8"},
    };
    for (const auto& [type, value] : metas) {
        auto* meta = message.add_meta();
        meta->set_type(type);
        meta->set_value(value);
    }
    const auto item = PlaylistItemFromProto(message);
    std::wstring text;
    // The stored texts come back as clamped integers: the length and the file time become
    // INT64_MAX, and the file size becomes 0.
    ASSERT_TRUE(item->GetMeta(MetaType::LengthSeconds, text));
    EXPECT_EQ(text, L"9223372036854775807");
    ASSERT_TRUE(item->GetMeta(MetaType::FileSizeBytes, text));
    EXPECT_EQ(text, L"0");
    ASSERT_TRUE(item->GetMeta(MetaType::FileTimeRaw, text));
    EXPECT_EQ(text, L"9223372036854775807");
}

TEST(PlaylistStore, UnusableFilesLoadNothing) {
    ScratchDir dir;
    const auto file = dir / "playlists.bin";
    const std::wstring path = Utf8ToWide(file.string());
    PlaylistStoreData loaded;
    EXPECT_FALSE(LoadPlaylistStore(path, loaded));  // missing

    WriteAll(file, "");  // an empty message: no playlists, indices 0
    // Even though it parses, a store with no playlists is refused. The output is also reset,
    // leaving no playlists and a current index of -1.
    EXPECT_FALSE(LoadPlaylistStore(path, loaded));
    EXPECT_TRUE(loaded.playlists.empty());
    EXPECT_EQ(loaded.currentIndex, -1);

    // The older archive form of the 32-bit program.
    static const char kArchive[] = "\x16\x00\x00\x00\x00\x00\x00\x00serialization::archive\x0a\x04\x04\x08\x01";
    // sizeof counts the literal's terminating zero, so one is subtracted. The explicit length
    // keeps the embedded zero bytes.
    WriteAll(file, std::string(kArchive, sizeof kArchive - 1));
    EXPECT_FALSE(LoadPlaylistStore(path, loaded));

    // Two playlists, playing index 2.
    PlaylistStoreData data = FreshStart();
    // Copying the first entry makes both playlists share one Playlist object, and only the id
    // differs. A playing index of 2 is past the end of two playlists, so the load must refuse the
    // file.
    data.playlists.push_back(data.playlists[0]);
    data.playlists[1].first = 2;
    data.playingIndex = 2;
    std::string bytes;
    ASSERT_TRUE(SerializePlaylistStore(data, bytes));
    WriteAll(file, bytes);
    EXPECT_FALSE(LoadPlaylistStore(path, loaded));
    EXPECT_TRUE(loaded.playlists.empty());
}

// Collects the store problems reported while it lives.
class StoreReports : public ::testing::Test {
protected:
    // Resets the report state before installing the handler, so each test starts from a clean
    // report state. The destructor undoes both steps in reverse order.
    StoreReports() {
        platform::ResetStoreProblemReports();
        platform::SetStoreProblemHandler(
            [this](const platform::StoreReport& report) { reports_.push_back(report.text); });
    }
    ~StoreReports() override {
        platform::SetStoreProblemHandler({});
        platform::ResetStoreProblemReports();
    }
    // Text of every report received, in arrival order.
    std::vector<std::string> reports_;
};

using PlaylistStoreReports = StoreReports;

// A store that cannot be used is kept aside as playlists.bin.corrupt, said once, and the
// program starts afresh; a missing store is a first run and says nothing.
TEST_F(PlaylistStoreReports, UnusableStoreIsKeptAside) {
    ScratchDir dir;
    const auto file = dir / "playlists.bin";
    const std::wstring path = Utf8ToWide(file.string());
    PlaylistStoreData loaded;
    // A missing file counts as a first run: it gives kMissing and no report.
    EXPECT_EQ(LoadOrSetAsidePlaylistStore(path, loaded), PlaylistStoreLoad::kMissing);
    EXPECT_TRUE(reports_.empty());

    PlaylistStoreData badIndex = FreshStart();
    // Index 5 with only one playlist serialises without complaint but is out of range on load.
    badIndex.currentIndex = 5;
    std::string outOfRange;
    ASSERT_TRUE(SerializePlaylistStore(badIndex, outOfRange));
    std::string good;
    ASSERT_TRUE(SerializePlaylistStore(FreshStart(), good));
    const std::pair<const char*, std::string> cases[] = {
        {"index past the end", outOfRange},
        {"cut short", good.substr(0, good.size() - 5)},
        {"not a message", "\xFF\xFF\xFF\xFF garbage"},
    };
    // Each under a name of its own: a later one never takes the place of an earlier copy.
    const char* const asides[] = {"playlists.bin.corrupt", "playlists.bin.corrupt-1",
                                  "playlists.bin.corrupt-2"};
    // The file is written again before each load because a set-aside load moves it away. Each case
    // must leave no file at the path and an empty result.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& [name, bytes] = cases[i];
        WriteAll(file, bytes);
        EXPECT_EQ(LoadOrSetAsidePlaylistStore(path, loaded), PlaylistStoreLoad::kSetAside) << name;
        EXPECT_FALSE(std::filesystem::exists(file)) << name;
        EXPECT_TRUE(loaded.playlists.empty()) << name;
    }
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ReadAll(dir / asides[i]), cases[i].second) << asides[i];
    ASSERT_EQ(reports_.size(), 1u);  // once per run, however often
    EXPECT_NE(reports_[0].find("playlists.bin.corrupt"), std::string::npos) << reports_[0];

    // What cannot even be moved aside (a folder in its place) is left alone.
    std::filesystem::create_directory(file);
    // A directory at the path cannot be set aside like a file, so the loader returns kLeftAlone.
    EXPECT_EQ(LoadOrSetAsidePlaylistStore(path, loaded), PlaylistStoreLoad::kLeftAlone);
}

// Temporary files a killed run left beside the store go at the next save.
TEST(PlaylistStore, SavingRemovesStaleTemporaryFiles) {
    ScratchDir dir;
    // This leftover has the store's name between a leading dot and .tmp and must go. The .keep
    // file shares the prefix but not the suffix and must survive.
    WriteAll(dir / ".playlists.bin.Ab12Cd.tmp", "half");
    WriteAll(dir / ".playlists.bin.keep", "not ours");
    ASSERT_TRUE(SavePlaylistStore(Utf8ToWide((dir / "playlists.bin").string()), FreshStart()));
    EXPECT_FALSE(std::filesystem::exists(dir / ".playlists.bin.Ab12Cd.tmp"));
    EXPECT_TRUE(std::filesystem::exists(dir / ".playlists.bin.keep"));
    EXPECT_TRUE(std::filesystem::exists(dir / "playlists.bin"));
}

TEST_F(PlaylistStoreReports, AFailedSaveKeepsTheOldFile) {
    ScratchDir dir;
    const std::wstring path = Utf8ToWide((dir / "playlists.bin").string());
    ASSERT_TRUE(SavePlaylistStore(path, FreshStart()));
    const std::string before = ReadAll(dir / "playlists.bin");

    // A file-size limit makes the write break off part way, for root as well.
    PlaylistStoreData bigger = FreshStart();
    // A name of 100000 characters serialises to far more than the 4096-byte limit, so the write
    // must stop part way.
    bigger.playlists[0].second->name = std::wstring(100000, L'x');
    bool ok = true;
    {
        // The limit holds only inside this block, so the reads and the load below run without it.
        testsupport::FileSizeLimit full(4096);
        ASSERT_TRUE(full.Active());
        ok = SavePlaylistStore(path, bigger);
    }

    EXPECT_FALSE(ok);
    // The old file must be byte-for-byte unchanged, and the failure must produce exactly one
    // report.
    EXPECT_EQ(ReadAll(dir / "playlists.bin"), before);
    EXPECT_EQ(reports_.size(), 1u);
    if (!reports_.empty()) {
        EXPECT_NE(reports_[0].find("could not be saved"), std::string::npos) << reports_[0];
    }
    PlaylistStoreData loaded;
    ASSERT_TRUE(LoadPlaylistStore(path, loaded));
    EXPECT_EQ(loaded.playlists[0].second->name, L"New Playlist");
}

}  // namespace
