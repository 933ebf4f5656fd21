/*
 * Tests the playlist model without any services: the next and previous indexes for each navigation
 * mode, how adding and removing entries moves the current index, id lookup and the id limit, the
 * texts each item setter derives, meta fallbacks, technical pairs, and the compact MetaTexts store
 * checked against a std::map. MakeList sets the current index directly after adding, so cases can
 * place it outside the entries.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <vector>

#include "core/utilities.h"
#include "playlist/playlist_model.h"

namespace {

// currentIndex is set after the adds and replaces the 0 that the first add leaves, so a case can
// use -1 for no current entry.
PlaylistPtr MakeList(int count, int current) {
    auto list = std::make_shared<Playlist>();
    for (int i = 0; i < count; ++i) list->AddItem(std::make_shared<PlaylistItem>(kItemTypeFile));
    list->currentIndex = current;
    return list;
}

// next and previous are the indexes NextIndex and PreviousIndex must return, and -1 means none.
struct NavCase {
    int mode;
    int count;
    int current;
    int next;
    int previous;
};

class Navigate : public ::testing::TestWithParam<NavCase> {};

TEST_P(Navigate, Table) {
    const auto& c = GetParam();
    auto list = MakeList(c.count, c.current);
    const auto mode = static_cast<Navigation>(c.mode);
    EXPECT_EQ(list->NextIndex(mode), c.next);
    EXPECT_EQ(list->PreviousIndex(mode), c.previous);
}

// The ordered modes work from the current index: with 4 entries and current -1 the next index is 0
// and the previous is -2, outside the list. Mode 1 wraps, so from 3 the next is 0 and from 0 the
// previous is 3, while mode 0 gives -1 at either end.
INSTANTIATE_TEST_SUITE_P(Modes, Navigate,
                         ::testing::Values(
                             // Empty playlists have no entry in any mode.
                             NavCase{0, 0, -1, -1, -1}, NavCase{1, 0, -1, -1, -1}, NavCase{2, 0, -1, -1, -1},
                             NavCase{3, 0, -1, -1, -1}, NavCase{4, 0, -1, -1, -1},
                             // 0: in order, stop at the ends.
                             NavCase{0, 4, 1, 2, 0}, NavCase{0, 4, 3, -1, 2}, NavCase{0, 4, 0, 1, -1},
                             NavCase{0, 4, -1, 0, -2},
                             // 1: in order, wrap around.
                             NavCase{1, 4, 3, 0, 2}, NavCase{1, 4, 0, 1, 3}, NavCase{1, 4, -1, 0, -2},
                             // 2: the same entry; also any value outside 0..4.
                             NavCase{2, 4, 2, 2, 2}, NavCase{7, 4, 2, 2, 2},
                             // 3 with one entry: that entry without a draw, no previous.
                             NavCase{3, 1, 0, 0, -1},
                             // 4: neither.
                             NavCase{4, 4, 1, -1, -1}));

// With fifty entries and current 10, every random draw must fall inside the list, must not be 10,
// and must vary over the run; random mode has no previous.
TEST(Navigate, RandomModeDrawsAnotherEntryAndHasNoPrevious) {
    auto list = MakeList(50, 10);
    std::set<int> seen;
    // 200 draws leave room for more than one value to turn up.
    for (int i = 0; i < 200; ++i) {
        const int next = list->NextIndex(Navigation::Random);
        ASSERT_GE(next, 0);
        ASSERT_LT(next, 50);
        // Ten equal draws in a row among fifty entries do not happen in practice.
        EXPECT_NE(next, 10);
        seen.insert(next);
    }
    EXPECT_GT(seen.size(), 1u);
    EXPECT_EQ(list->PreviousIndex(Navigation::Random), -1);
}

// The first add makes its entry current, and later adds leave that entry current. Removing index 3
// while 3 is current gives 2; in a two-entry list, removing 0 while 0 is current keeps 0, and
// emptying the list gives -1.
TEST(Playlist, AddAndRemoveKeepTheCurrentEntry) {
    Playlist list;
    EXPECT_EQ(list.AddItem(std::make_shared<PlaylistItem>(kItemTypeFile)), 0);
    EXPECT_EQ(list.currentIndex, 0);
    EXPECT_EQ(list.AddItem(std::make_shared<PlaylistItem>(kItemTypeFile)), 1);
    EXPECT_EQ(list.currentIndex, 0);
    for (int i = 0; i < 3; ++i) list.AddItem(std::make_shared<PlaylistItem>(kItemTypeFile));
    // Ids rise in the order entries are added.
    EXPECT_LT(list.GetItemId(0), list.GetItemId(1));
    EXPECT_EQ(list.IndexOfId(list.GetItemId(3)), 3);
    // Index 5 lies past the five entries, so it gives id 0, and a negative index gives no item.
    EXPECT_EQ(list.GetItemId(5), 0u);
    EXPECT_EQ(list.GetItem(-1), nullptr);

    list.currentIndex = 3;
    EXPECT_TRUE(list.RemoveAt(3));
    EXPECT_EQ(list.currentIndex, 2);
    // Four entries remain after the removal, so index 4 is out of range.
    EXPECT_FALSE(list.RemoveAt(4));

    Playlist one;
    one.AddItem(std::make_shared<PlaylistItem>(kItemTypeFile));
    one.AddItem(std::make_shared<PlaylistItem>(kItemTypeFile));
    EXPECT_TRUE(one.RemoveAt(0));
    EXPECT_EQ(one.currentIndex, 0);
    EXPECT_TRUE(one.RemoveAt(0));
    EXPECT_EQ(one.currentIndex, -1);
}

// Ids are found wherever they stand: in the rising order the list makes, and in entries
// put together in any other order.
TEST(Playlist, IdsAreFoundInAnyOrderOfEntries) {
    // One item is shared by every entry, since only the ids matter here.
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    const std::vector<std::vector<uint32_t>> orders = {{},
                                                       {7},
                                                       {1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                       {9, 8, 7, 6, 5, 4, 3, 2, 1},
                                                       {5, 1, 9, 3, 7, 2, 8, 4, 6},
                                                       {1, 2, 3, 9, 4, 5}};
    for (const auto& ids : orders) {
        Playlist list;
        // Entries are pushed directly rather than through AddItem, so the ids can stand in any
        // order and need not come from the id counter.
        for (uint32_t id : ids) list.entries.emplace_back(id, item);
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(list.IndexOfId(ids[i]), static_cast<int32_t>(i));
        // 0 and 10 are in none of the orders, so both must give -1.
        EXPECT_EQ(list.IndexOfId(0), -1);
        EXPECT_EQ(list.IndexOfId(10), -1);
    }
}

// The id counter is global, so the test saves it, sets it to one below INT32_MAX, and restores it
// at the end so other tests keep their ids.
TEST(Playlist, ItemIdsRunOutAtTheLargestSignedValue) {
    const int32_t saved = PeekNextItemId();
    SetNextItemIdForTesting(INT32_MAX - 1);
    Playlist list;
    EXPECT_EQ(list.AddItem(std::make_shared<PlaylistItem>(kItemTypeFile)), 0);
    EXPECT_EQ(list.GetItemId(0), static_cast<uint32_t>(INT32_MAX - 1));
    // After INT32_MAX - 1 is used, the next add fails with -1 and the list keeps its single entry.
    EXPECT_EQ(list.AddItem(std::make_shared<PlaylistItem>(kItemTypeFile)), -1);
    EXPECT_EQ(list.Count(), 1);
    SetNextItemIdForTesting(saved);
}

// Returns <absent> when the kind is not set, so a test can tell an unset kind from an empty text.
std::wstring Meta(const PlaylistItem& item, MetaType kind) {
    std::wstring text = L"<absent>";
    item.GetMeta(kind, text);
    return text;
}

TEST(PlaylistItem, LengthTexts) {
    struct Case {
        double seconds;
        const wchar_t *hms, *hmsMs, *whole, *floating;
    };
    // 59.5 seconds rounds to 01:00 and 60 whole seconds while the millisecond form keeps
    // 00:59.500; 1234567.8 seconds is 342 hours, 56 minutes and 7.8 seconds, and its float text
    // uses six significant digits.
    const Case cases[] = {
        {0.4, L"00:00", L"00:00.400", L"0", L"0.4"},
        {59.5, L"01:00", L"00:59.500", L"60", L"59.5"},
        {3723.25, L"01:02:03", L"01:02:03.250", L"3723", L"3723.25"},
        {1234567.8, L"342:56:08", L"342:56:07.800", L"1234568", L"1.23457e+06"},
    };
    for (const auto& c : cases) {
        PlaylistItem item(kItemTypeFile);
        item.SetLength(c.seconds);
        EXPECT_EQ(Meta(item, MetaType::LengthHms), c.hms) << c.seconds;
        EXPECT_EQ(Meta(item, MetaType::LengthHmsMs), c.hmsMs) << c.seconds;
        EXPECT_EQ(Meta(item, MetaType::LengthSeconds), c.whole) << c.seconds;
        EXPECT_EQ(Meta(item, MetaType::LengthSecondsFloat), c.floating) << c.seconds;
    }
    PlaylistItem item(kItemTypeFile);
    // 127.6 rounds to 128 in the kbps text, and the float text keeps the value.
    item.SetBitrate(127.6);
    EXPECT_EQ(Meta(item, MetaType::Bitrate), L"128 kbps");
    EXPECT_EQ(Meta(item, MetaType::BitrateFloat), L"127.6");
    // 1048576 bytes is 1024 times 1024, shown as 1.00 MB.
    item.SetFileSize(1048576);
    EXPECT_EQ(Meta(item, MetaType::FileSizeBytes), L"1048576");
    EXPECT_EQ(Meta(item, MetaType::FileSizeText), L"1.00 MB");
}

// A plain path gives its name with and without the last extension; a path made by MakeCueTrackPath
// gives the track number as a two-digit Subsong and the cue file as FilePath, while SourcePath
// keeps the whole made path.
TEST(PlaylistItem, FileNamesOfPlainAndCueTrackPaths) {
    PlaylistItem plain(kItemTypeFile);
    // A non-ASCII folder and a dot inside the name check that only the last dot splits off the
    // extension.
    plain.SetFileName(L"/music/Ärger/song.final.flac");
    EXPECT_EQ(Meta(plain, MetaType::FileName), L"song.final");
    EXPECT_EQ(Meta(plain, MetaType::FileNameExt), L"song.final.flac");
    EXPECT_EQ(Meta(plain, MetaType::FilePath), L"/music/Ärger/song.final.flac");
    EXPECT_EQ(Meta(plain, MetaType::SourcePath), L"/music/Ärger/song.final.flac");
    EXPECT_EQ(Meta(plain, MetaType::Subsong), L"<absent>");

    const std::wstring cue = MakeCueTrackPath(7, L"/music/album.cue");
    PlaylistItem track(kItemTypeFile);
    track.SetFileName(cue);
    EXPECT_EQ(Meta(track, MetaType::Subsong), L"07");
    EXPECT_EQ(Meta(track, MetaType::FilePath), L"/music/album.cue");
    EXPECT_EQ(Meta(track, MetaType::FileName), L"album");
    EXPECT_EQ(Meta(track, MetaType::SourcePath), cue);
}

TEST(PlaylistItem, FileTime) {
    PlaylistItem item(kItemTypeFile);
    // 2020-01-01 00:00:00 UTC.
    item.SetFileTime(132223104000000000LL);
    EXPECT_EQ(Meta(item, MetaType::FileTimeRaw), L"132223104000000000");
    EXPECT_NE(Meta(item, MetaType::CreatedDate), L"<absent>");
    EXPECT_NE(Meta(item, MetaType::CreatedTime), L"<absent>");
    EXPECT_EQ(Meta(item, MetaType::CreatedDateTime),
              Meta(item, MetaType::CreatedDate) + L" " + Meta(item, MetaType::CreatedTime));

    // A negative time keeps its raw text but yields no date.
    PlaylistItem bad(kItemTypeFile);
    bad.SetFileTime(-5);
    EXPECT_EQ(Meta(bad, MetaType::FileTimeRaw), L"-5");
    EXPECT_EQ(Meta(bad, MetaType::CreatedDate), L"<absent>");
}

// When a kind is missing, GetMetaResolved falls back to others: Title to the file name with
// extension, and Artist and AlbumArtist to Composer, with a set TrackArtist taking precedence over
// Composer for Artist. Without any fallback it returns false and leaves the text unchanged, and
// plain GetMeta does not resolve.
TEST(PlaylistItem, ResolvedKindsFallBack) {
    PlaylistItem item(kItemTypeFile);
    item.SetFileName(L"/m/a.wav");
    item.meta[MetaType::Composer] = L"Bach";
    std::wstring text;
    ASSERT_TRUE(item.GetMetaResolved(MetaType::Title, text));
    EXPECT_EQ(text, L"a.wav");
    ASSERT_TRUE(item.GetMetaResolved(MetaType::Artist, text));
    EXPECT_EQ(text, L"Bach");
    ASSERT_TRUE(item.GetMetaResolved(MetaType::AlbumArtist, text));
    EXPECT_EQ(text, L"Bach");
    item.meta[MetaType::TrackArtist] = L"Gould";
    ASSERT_TRUE(item.GetMetaResolved(MetaType::Artist, text));
    EXPECT_EQ(text, L"Gould");
    text = L"kept";
    EXPECT_FALSE(item.GetMetaResolved(MetaType::Genre, text));
    EXPECT_EQ(text, L"kept");
    EXPECT_FALSE(item.GetMeta(MetaType::Artist, text));
}

// SetTech ignores an empty key, replaces the value of an existing key in place and keeps the order
// of insertion; SetTechInt64 stores its number as text, and erasing closes the gap.
TEST(PlaylistItem, TechnicalPairs) {
    PlaylistItem item(kItemTypeFile);
    item.SetTech("", "x");
    EXPECT_TRUE(item.tech.empty());
    item.SetTech("HasVideo", "1");
    item.SetTech("3d", "");
    item.SetTechInt64("n", -12);
    // Setting HasVideo again replaces its value at index 0 rather than adding a fourth pair.
    item.SetTech("HasVideo", "0");
    ASSERT_EQ(item.tech.size(), 3u);
    EXPECT_EQ(item.tech[0], (std::pair<std::string, std::string>{"HasVideo", "0"}));
    EXPECT_EQ(item.tech[2].second, "-12");
    item.EraseTech("3d");
    EXPECT_FALSE(item.HasTech("3d"));
    // With 3d erased, n moves from index 2 to 1.
    EXPECT_EQ(item.tech[1].first, "n");
}

}  // namespace

// The compact text store against a std::map doing the same, over texts that a byte
// code could mangle: empty texts, characters beyond the first plane, code units that
// are no characters at all, and a long text.
TEST(MetaTexts, BehavesLikeAMapOfTexts) {
    // Among them are a lone surrogate value, code units on either side of the 7-bit boundary,
    // negative and very large code units, an embedded zero, and a text of 70000 units.
    const std::wstring texts[] = {
        L"",
        L"A",
        L"/music/Caf\u00e9 \u00e0 l'\u00e9t\u00e9/01 - Track.flac",
        std::wstring(1, static_cast<wchar_t>(0x1F3B5)) + L" \u4e2d\u6587",
        std::wstring{static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x7F), static_cast<wchar_t>(0x80),
                     static_cast<wchar_t>(-1), static_cast<wchar_t>(0x7FFFFFFF), L'\0', L'x'},
        std::wstring(70000, L'z'),
    };
    // Title appears twice and one kind is a negative value that no named kind has, so overwriting
    // and unusual keys are both covered.
    const MetaType kinds[] = {MetaType::CreatedTime, MetaType::Title,  MetaType::FilePath,
                              MetaType::Comment,     MetaType::Artist, static_cast<MetaType>(-5),
                              MetaType::SourcePath,  MetaType::Title,  MetaType::LengthHms};
    MetaTexts compact;
    std::map<MetaType, std::wstring> reference;
    // Compares size, iteration order, Get and operator[] with the map after every step; the map
    // keeps its kinds sorted, so the compact store must iterate in that same order.
    auto same = [&] {
        ASSERT_EQ(compact.size(), reference.size());
        auto it = compact.begin();
        for (const auto& [kind, text] : reference) {
            ASSERT_NE(it, compact.end());
            EXPECT_EQ(static_cast<int>(it->first), static_cast<int>(kind));
            EXPECT_EQ(it->second, text);
            std::wstring got;
            EXPECT_TRUE(compact.Get(kind, got));
            EXPECT_EQ(got, text);
            EXPECT_EQ(compact[kind], text);
            ++it;
        }
        EXPECT_EQ(it, compact.end());
    };
    int step = 0;
    for (const MetaType kind : kinds) {
        for (const std::wstring& text : texts) {
            SCOPED_TRACE(++step);
            // Every third step uses emplace, which must leave an existing kind untouched and
            // report whether it inserted, just as the map does.
            if (step % 3 == 0) {
                EXPECT_EQ(compact.emplace(kind, text), reference.emplace(kind, text).second);
            } else {
                compact[kind] = text;
                reference[kind] = text;
            }
            same();
        }
    }
    for (const MetaType kind :
         {MetaType::Title, MetaType::Album, static_cast<MetaType>(-5), MetaType::LengthHms}) {
        // Album was never set, so both erase calls return 0.
        EXPECT_EQ(compact.erase(kind), reference.erase(kind));
        same();
    }
    // Reading never adds a kind; copies compare by their texts.
    const MetaTexts copy = compact;
    // On this non-const store, operator[] gives an empty text for a missing kind without adding
    // it, unlike std::map.
    EXPECT_EQ(compact[MetaType::Genre], L"");
    EXPECT_FALSE(compact.Has(MetaType::Genre));
    EXPECT_EQ(compact.find(MetaType::Genre), compact.end());
    EXPECT_TRUE(copy == compact);
    // An empty text still counts as present, so it makes the stores unequal.
    compact[MetaType::Genre] = L"";
    EXPECT_TRUE(compact.Has(MetaType::Genre));
    EXPECT_FALSE(copy == compact);
    compact.erase(MetaType::Genre);
    EXPECT_TRUE(copy == compact);
    // The same texts set in another order make an equal store.
    MetaTexts reordered;
    // Setting the kinds in descending order must give an equal store, so equality does not depend
    // on the order in which texts were set.
    for (auto it = reference.rbegin(); it != reference.rend(); ++it) reordered[it->first] = it->second;
    EXPECT_TRUE(reordered == compact);
}
