/*
 * Exercises the playlist manager through the real service container, with the configuration and
 * data folders pointed at a scratch directory through environment variables. Each build registers
 * program info, settings, navigation and the playlist manager, with their dependencies named by
 * service. Tests look the manager up through its interface, drive playlists and entries, and check
 * return values together with the ordered texts that Record collects from its signals. Restart
 * lets a test compare state and the stored file across two runs, and a parameterised table checks
 * the manager's navigation answers for each mode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/navigate_volume.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_store.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

// The real services the manager works with, in scratch configuration and data folders.
class PlaylistMgrTest : public ::testing::Test {
protected:
    // Member initialisers run before this body, so the scratch folder and environment variables
    // are already in place when Build creates the services.
    PlaylistMgrTest() { Build(); }

    void Build() {
        mgr_ = std::make_unique<KoProgramMgr>();
        // Program info is registered as an object that already exists, and the empty braces give
        // it no dependencies.
        KoRegisterObject<IKoProgramInfo>(*mgr_, info_, {});
        // Each service lists the registered names it depends on: settings need program info, and
        // the playlist manager needs both navigation and settings.
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(*mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoPlaybackNavigate, KoPlaybackNavigate>(*mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoPlaylistMgr, KoPlaylistMgr>(*mgr_, {"KoPlaybackNavigate", "KoProgramSettings"});
    }
    // Releases every service (the manager writes its store) and starts again.
    void Restart() {
        // Destroying the container ends every service before Build makes new ones, so the old
        // manager finishes its exit work before the new container exists.
        mgr_.reset();
        Build();
    }

    // Each call looks the interface up again, so after a restart it returns the new container's
    // service; tests drop their own pointer before Restart so that it does not hold the old
    // manager.
    std::shared_ptr<IKoPlaylistMgr> Mgr() { return KoInterfaceRef<IKoPlaylistMgr>(*mgr_).Get(); }
    std::shared_ptr<IKoPlaybackNavigate> Navigate() {
        return KoInterfaceRef<IKoPlaybackNavigate>(*mgr_).Get();
    }
    // The store sits under the data folder set by XDG_DATA_HOME below, so every test writes only
    // inside its scratch directory.
    std::filesystem::path StoreFile() const {
        return dir_ / "data" / "Brenmoor" / "Quillet" / "playlists.bin";
    }

    // A file entry that carries only a title, which is enough for the tests to tell entries apart.
    PlaylistItemPtr Item(const std::wstring& title) {
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::Title] = title;
        return item;
    }

    // Every signal the manager emits, in order, as short texts.
    void Record() {
        auto m = Mgr();
        // The lambdas capture a pointer to events_ rather than this; conns_ is declared after
        // events_, so the connections are cut before the vector they write to is destroyed.
        auto* out = &events_;
        conns_.push_back(m->ConnectPlaylistAdded(
            [out](const PlaylistAddedData* d) { out->push_back("added " + std::to_string(d->playlistId)); }));
        conns_.push_back(m->ConnectPlaylistRemoved(
            [out](uint32_t id) { out->push_back("removed " + std::to_string(id)); }));
        conns_.push_back(m->ConnectCurrentPlaylistChanging([out] { out->push_back("changing"); }));
        conns_.push_back(m->ConnectCurrentPlaylistChanged([out] { out->push_back("changed"); }));
        conns_.push_back(m->ConnectItemAdded([out](const ItemAddedData* d) {
            out->push_back("item+ after " + std::to_string(d->afterItemId));
        }));
        conns_.push_back(m->ConnectItemRemoved([out](uint32_t) { out->push_back("item-"); }));
        conns_.push_back(m->ConnectItemsCleared([out] { out->push_back("cleared"); }));
        conns_.push_back(
            m->ConnectItemCountChanged([out](int n) { out->push_back("count " + std::to_string(n)); }));
        conns_.push_back(m->ConnectPlayingItemChanged([out](const PlaylistItemPtr&, uint32_t id) {
            // An id of 0 means that no entry is playing.
            out->push_back(id ? "playing item" : "playing none");
        }));
        conns_.push_back(m->ConnectPlayingPlaylistChanged([out] { out->push_back("playing list"); }));
        conns_.push_back(m->ConnectNavigationChanged([out] { out->push_back("navigation"); }));
    }
    // Hands back what was recorded since the last call and empties the list, so each check sees
    // only the signals of the step just before it.
    std::vector<std::string> Take() { return std::exchange(events_, {}); }

    ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    // Declared after the environment members, so it is destroyed before them and the manager does
    // its exit work while the scratch folders are still set.
    std::unique_ptr<KoProgramMgr> mgr_;
    std::vector<std::string> events_;
    std::vector<boost::signals2::scoped_connection> conns_;
};

// On a first run the manager makes one playlist with id 1 that is both current and playing, and
// after a restart the stored file must equal the expected bytes exactly.
TEST_F(PlaylistMgrTest, FreshStartHasOneNewPlaylistAndStoresIt) {
    auto m = Mgr();
    ASSERT_EQ(m->GetPlaylistCount(), 1);
    uint32_t id = 0;
    std::wstring name;
    ASSERT_TRUE(m->GetPlaylistAt(0, id, name));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(name, L"New Playlist");
    EXPECT_EQ(m->GetCurrentPlaylistId(), 1u);
    EXPECT_EQ(m->GetPlayingPlaylistId(), 1u);
    // The pointer is dropped so that Restart can destroy the manager.
    m.reset();

    Restart();
    // The whole expected store content, compared with the file the first run wrote on exit.
    const std::string expected = Bytes({0x0a, 0x1d, 0x08, 0x01, 0x12, 0x19, 0x0a, 0x0c}) + "New Playlist" +
                                 Bytes({0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,  //
                                        0x10, 0x00, 0x18, 0x00});
    EXPECT_EQ(ReadAll(StoreFile()), expected);
}

// Stores two playlists with entries, a playing entry and a current playlist that differs from the
// playing one, then checks all of it after a restart, including every meta text the item setters
// derive.
TEST_F(PlaylistMgrTest, RestartKeepsPlaylistsEntriesAndItemValues) {
    auto m = Mgr();
    const uint32_t second = m->AddPlaylist(L"Second");
    // An empty name lets the manager choose one; after the restart it reads New Playlist (2).
    const uint32_t third = m->AddPlaylist(L"");
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(third, 3u);
    EXPECT_TRUE(m->RemovePlaylist(1));  // playlist ids stay as they were: 2, 3

    auto full = Item(L"Title one");
    full->SetLength(187.25);
    full->SetFileName(L"/music/one.flac");
    full->SetFileSize(4567890);
    full->SetFileTime(132223104000000000LL);
    ASSERT_TRUE(m->SetCurrentPlaylist(third));
    // Playlist id 0 adds to the current playlist, here third, while c and d name second
    // explicitly.
    const uint32_t a = m->AddItem(Item(L"a"), 0);
    const uint32_t b = m->AddItem(full, 0);
    m->AddItem(Item(L"c"), second);
    m->AddItem(Item(L"d"), second);
    // third holds b as its playing entry and second then becomes current, so after the restart
    // current and playing must still differ.
    ASSERT_TRUE(m->SetPlayingItem(third, b));
    ASSERT_TRUE(m->SetCurrentPlaylist(second));
    EXPECT_NE(a, 0u);
    m.reset();

    Restart();
    m = Mgr();
    ASSERT_EQ(m->GetPlaylistCount(), 2);
    uint32_t id = 0;
    std::wstring name;
    ASSERT_TRUE(m->GetPlaylistAt(0, id, name));
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(name, L"Second");
    ASSERT_TRUE(m->GetPlaylistAt(1, id, name));
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(name, L"New Playlist (2)");
    EXPECT_EQ(m->GetCurrentPlaylistId(), second);
    EXPECT_EQ(m->GetPlayingPlaylistId(), third);

    uint32_t playingId = 0;
    auto playing = m->GetPlayingItem(playingId);
    ASSERT_TRUE(playing);
    EXPECT_NE(playingId, 0u);
    // Texts derived from the setters: 187.25 seconds is 3 minutes 7.25 seconds, so the h:m:s form
    // reads 03:07, and the name with extension is the last part of the path.
    const std::pair<MetaType, std::wstring> kept[] = {
        {MetaType::Title, L"Title one"},
        {MetaType::LengthSecondsFloat, L"187.25"},
        {MetaType::LengthHms, L"03:07"},
        {MetaType::SourcePath, L"/music/one.flac"},
        {MetaType::FileNameExt, L"one.flac"},
        {MetaType::FileSizeBytes, L"4567890"},
        {MetaType::FileTimeRaw, L"132223104000000000"},
    };
    for (const auto& [kind, text] : kept) {
        std::wstring value;
        EXPECT_TRUE(playing->GetMeta(kind, value)) << static_cast<int>(kind);
        EXPECT_EQ(value, text);
    }
    // The whole meta map must match as well, so the restart adds and drops no kind.
    EXPECT_EQ(playing->meta, full->meta);

    // The current playlist's entries and current entry.
    EXPECT_EQ(m->GetItemCount(), 2);
    uint32_t itemId = 0;
    std::wstring title;
    // In second, c was added first and d second, so index 1 holds d.
    m->GetItemAt(1, itemId)->GetMeta(MetaType::Title, title);
    EXPECT_EQ(title, L"d");
    ASSERT_TRUE(m->SetCurrentPlaylist(third));
    EXPECT_EQ(m->GetItemById(playingId), playing);
    // In third, a was added before b, so the playing entry stands at index 1.
    EXPECT_EQ(m->GetItemAt(1, itemId), playing);
}

// With the StoreState init value at 0, the manager reads no store, starting with one playlist, and
// writes nothing on exit.
TEST_F(PlaylistMgrTest, WithoutStoreStateNothingIsReadOrWritten) {
    Mgr()->AddPlaylist(L"kept");
    Restart();
    EXPECT_EQ(Mgr()->GetPlaylistCount(), 2);
    // A normal run first stores two playlists, so the file holds content that a later write would
    // change.
    mgr_.reset();

    Build();
    // The value is set after Build but before the first lookup of the manager.
    mgr_->GetInitParam("KoPlaylistMgr")->SetInt("StoreState", 0);
    const std::string before = ReadAll(StoreFile());
    EXPECT_EQ(Mgr()->GetPlaylistCount(), 1);
    Mgr()->AddPlaylist(L"lost");
    mgr_.reset();
    // The file is unchanged, so the added playlist was never written.
    EXPECT_EQ(ReadAll(StoreFile()), before);
    // The test ends with a container built, the same state every other test ends in.
    Build();
}

// A store that cannot be loaded is kept under a .corrupt name, the manager starts with one new
// playlist, and the state written on exit must load again.
TEST_F(PlaylistMgrTest, UnusableStoreStartsWithNewPlaylist) {
    // The container goes first, so no manager is alive while the file is replaced.
    mgr_.reset();
    std::filesystem::create_directories(StoreFile().parent_path());
    // Content that the loader must reject.
    WriteAll(StoreFile(), "\x16\x00\x00\x00garbage that is no message");
    Build();
    ASSERT_EQ(Mgr()->GetPlaylistCount(), 1);
    std::wstring name;
    EXPECT_TRUE(Mgr()->GetPlaylistName(1, name));
    EXPECT_EQ(name, L"New Playlist");
    // The unusable store is kept aside, and the exit writes the new state beside it.
    Restart();
    EXPECT_EQ(ReadAll(StoreFile().string() + ".corrupt"), std::string("\x16\x00\x00\x00garbage that is no message"));
    PlaylistStoreData stored;
    EXPECT_TRUE(LoadPlaylistStore(Utf8ToWide(StoreFile().string()), stored));
}

// Playlist ids take the lowest free number, unnamed playlists get counted names, and once ids 1 to
// 99 are all in use an add fails without any signal.
TEST_F(PlaylistMgrTest, PlaylistIdsAndNames) {
    auto m = Mgr();
    Record();
    EXPECT_EQ(m->AddPlaylist(L""), 2u);
    EXPECT_EQ(Take(), (std::vector<std::string>{"added 2"}));
    std::wstring name;
    m->GetPlaylistName(2, name);
    EXPECT_EQ(name, L"New Playlist (2)");
    EXPECT_TRUE(m->RemovePlaylist(1));
    // Id 1 is free again after the removal, so it is given before 3.
    EXPECT_EQ(m->AddPlaylist(L""), 1u);
    m->GetPlaylistName(1, name);
    EXPECT_EQ(name, L"New Playlist");
    for (int i = 3; i <= 99; ++i) EXPECT_EQ(m->AddPlaylist(L"x"), static_cast<uint32_t>(i));
    Take();
    // All 99 ids are taken, so the add returns 0.
    EXPECT_EQ(m->AddPlaylist(L"x"), 0u);
    EXPECT_TRUE(Take().empty());
    // Id 100 was never given out, so there is nothing to remove.
    EXPECT_FALSE(m->RemovePlaylist(100));
}

TEST_F(PlaylistMgrTest, RemovingPlaylistsMovesCurrentAndPlaying) {
    auto m = Mgr();
    m->AddPlaylist(L"two");
    m->AddPlaylist(L"three");
    m->AddPlaylist(L"four");
    // The entry goes into playlist 4 by its id while playlist 1 is still current.
    const uint32_t x = m->AddItem(Item(L"x"), 4);
    ASSERT_TRUE(m->SetCurrentPlaylist(3));
    ASSERT_TRUE(m->SetPlayingItem(4, x));
    Record();

    // Before both the current and the playing playlist: both stay the same playlists.
    EXPECT_TRUE(m->RemovePlaylist(1));
    EXPECT_EQ(m->GetCurrentPlaylistId(), 3u);
    EXPECT_EQ(m->GetPlayingPlaylistId(), 4u);
    EXPECT_EQ(Take(), (std::vector<std::string>{"removed 1"}));

    // The current and playing one when it is last: the one before it becomes current,
    // and the current one becomes playing.
    ASSERT_TRUE(m->SetCurrentPlaylist(4));
    Take();
    EXPECT_TRUE(m->RemovePlaylist(4));
    EXPECT_EQ(m->GetCurrentPlaylistId(), 3u);
    EXPECT_EQ(m->GetPlayingPlaylistId(), 3u);
    // The current playlist changes first and its count of 0 is announced, then the removal, then
    // the playing playlist moves to 3, which has no entry, so nothing is playing.
    EXPECT_EQ(Take(), (std::vector<std::string>{"changing", "changed", "count 0", "removed 4", "playing list",
                                                "playing none"}));

    // The current one when it is first: the one after it.
    ASSERT_TRUE(m->SetCurrentPlaylist(2));
    // Of the remaining playlists 2 and 3, removing 2 leaves 3, which becomes current and is the
    // only playlist left.
    EXPECT_TRUE(m->RemovePlaylist(2));
    EXPECT_EQ(m->GetCurrentPlaylistId(), 3u);
    EXPECT_FALSE(m->RemovePlaylist(3));  // the last playlist stays
}

// Entry signals come in a fixed order, and adding to another playlist emits only the item signal,
// without count, playing or navigation signals.
TEST_F(PlaylistMgrTest, ItemSignalsInOrder) {
    auto m = Mgr();
    const uint32_t other = m->AddPlaylist(L"other");
    Record();
    const uint32_t first = m->AddItem(Item(L"a"), 0);
    // The first entry of the current playlist becomes playing at once, and afterItemId is 0
    // because the list was empty.
    EXPECT_EQ(Take(), (std::vector<std::string>{"item+ after 0", "playing item", "count 1"}));
    m->AddItem(Item(L"b"), 0);
    EXPECT_EQ(Take(),
              (std::vector<std::string>{"item+ after " + std::to_string(first), "count 2", "navigation"}));
    m->AddItem(Item(L"elsewhere"), other);
    EXPECT_EQ(Take(), (std::vector<std::string>{"item+ after 0"}));
    // No playlist has id 77, so nothing is added and 0 comes back.
    EXPECT_EQ(m->AddItem(Item(L"nowhere"), 77), 0u);

    m->RemoveAllItems();
    // Clearing announces that nothing is playing before the count drops to 0.
    EXPECT_EQ(Take(), (std::vector<std::string>{"cleared", "playing none", "count 0", "navigation"}));
    m->RemoveAllItems();
    // Clearing a playlist that is already empty emits nothing.
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(m->SetCurrentPlaylist(1));
    // Playlist 1 is already current, so choosing it again emits nothing.
    EXPECT_TRUE(Take().empty());
}

// current is an index into the five entries, and the flags are the expected answers of HasNext,
// HasPrevious, MoveNext and MovePrevious.
struct NavCase {
    int mode;
    int current;  // of five entries
    bool hasNext, hasPrevious, moveNext, movePrevious;
};

class ManagerNavigation : public PlaylistMgrTest, public ::testing::WithParamInterface<NavCase> {};

TEST_P(ManagerNavigation, Table) {
    const auto& c = GetParam();
    auto m = Mgr();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(m->AddItem(Item(std::to_wstring(i)), 0));
    // Playlist 1 is the one the fixture starts with, and the entry at the case's index is made
    // playing.
    ASSERT_TRUE(m->SetPlayingItem(1, ids[static_cast<size_t>(c.current)]));
    Navigate()->SetMode(static_cast<Navigation>(c.mode));
    EXPECT_EQ(m->HasNext(), c.hasNext);
    EXPECT_EQ(m->HasPrevious(), c.hasPrevious);
    EXPECT_EQ(m->MoveNext(), c.moveNext);
    // MoveNext may have moved the playing entry, so it is set back before MovePrevious is tried.
    ASSERT_TRUE(m->SetPlayingItem(1, ids[static_cast<size_t>(c.current)]));
    EXPECT_EQ(m->MovePrevious(), c.movePrevious);
}

// Mode 0 has no previous at the first entry and no next at the last, mode 1 answers true at both
// ends, and mode 4 answers false to every question.
INSTANTIATE_TEST_SUITE_P(
    Modes, ManagerNavigation,
    ::testing::Values(NavCase{0, 0, true, false, true, false}, NavCase{0, 4, false, true, false, true},
                      NavCase{1, 4, true, true, true, true}, NavCase{1, 0, true, true, true, true},
                      NavCase{2, 2, true, true, true, false}, NavCase{3, 2, true, false, true, false},
                      NavCase{4, 2, false, false, false, false}));

// In order, a move steps one entry either way; in random mode each move lands on another entry of
// the list, a peek ahead gives an entry, and a peek back gives none.
TEST_F(PlaylistMgrTest, MovesFollowTheModeAndRandomStaysInTheList) {
    auto m = Mgr();
    std::vector<uint32_t> ids;
    for (int i = 0; i < 30; ++i) ids.push_back(m->AddItem(Item(std::to_wstring(i)), 0));
    uint32_t playing = 0;
    m->GetPlayingItem(playing);
    // The first entry added became playing.
    EXPECT_EQ(playing, ids[0]);

    ASSERT_TRUE(m->MoveNext());
    m->GetPlayingItem(playing);
    EXPECT_EQ(playing, ids[1]);
    ASSERT_TRUE(m->MovePrevious());
    m->GetPlayingItem(playing);
    EXPECT_EQ(playing, ids[0]);

    Record();
    // A mode change emits only the navigation signal.
    Navigate()->SetMode(Navigation::Random);
    EXPECT_EQ(Take(), (std::vector<std::string>{"navigation"}));
    for (int i = 0; i < 20; ++i) {
        const uint32_t before = playing;
        ASSERT_TRUE(m->MoveNext());
        m->GetPlayingItem(playing);
        // Each draw must differ from the entry that was playing before it and must be one of the
        // thirty added.
        EXPECT_NE(playing, before);
        EXPECT_NE(std::find(ids.begin(), ids.end(), playing), ids.end());
    }
    uint32_t peeked = 0;
    EXPECT_TRUE(m->PeekAdjacent(true, peeked));
    EXPECT_NE(std::find(ids.begin(), ids.end(), peeked), ids.end());
    // Random mode has no previous, and the failed peek sets the id to 0.
    EXPECT_FALSE(m->PeekAdjacent(false, peeked));
    EXPECT_EQ(peeked, 0u);
}

// The empty manager answers with nothing: no entry with a cleared id, no playlist id and no move.
TEST(PlaylistMgrEmpty, NeutralAnswers) {
    KoPlaylistMgrEmpty empty;
    // Starts non-zero so that the test shows GetItemAt clearing it.
    uint32_t id = 5;
    EXPECT_EQ(empty.GetItemAt(0, id), nullptr);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(empty.AddPlaylist(L"x"), 0u);
    EXPECT_FALSE(empty.MoveNext());
}

}  // namespace
