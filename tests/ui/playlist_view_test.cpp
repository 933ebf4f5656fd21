// The playlist view service as the program registers it, over a real tree view and the
// program's own playlist manager, metadata and settings services in scratch folders: rows
// follow the current playlist only, the user's selection and focus follow their items, the
// columns follow the view's parameters, and each playlist's selection, focus and scroll offset
// survive a playlist switch and a restart through playlists_state.bin.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTreeView>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/program_entry.h"
#include "core/program_mgr.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "core/widgets/widget_state.h"
#include "platform/store_report.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_mgr.h"
#include "tests/support/test_support.h"
#include "ui/playlist_view.h"

namespace {

using namespace std::chrono_literals;

// The tag texts that one test track carries; Track copies each of them into the item's metadata.
struct Tags {
    const wchar_t* title;
    const wchar_t* album;
    const wchar_t* artist;
    const wchar_t* date;
    const wchar_t* number;
};

// Builds a file item with these tags, a path under /music/ made from the title, and a length of 61
// seconds by default, which the column test expects to see as 01:01.
PlaylistItemPtr Track(const Tags& tags, double seconds = 61) {
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    item->meta[MetaType::Title] = tags.title;
    item->meta[MetaType::Album] = tags.album;
    item->meta[MetaType::TrackArtist] = tags.artist;
    item->meta[MetaType::Date] = tags.date;
    item->meta[MetaType::TrackNumber] = tags.number;
    item->meta[MetaType::FilePath] = std::wstring(L"/music/") + tags.title + L".wav";
    item->SetLength(seconds);
    return item;
}

// Five tracks of three albums.
const std::vector<Tags> kFive = {
    {L"One", L"First", L"Ann", L"2001", L"1"},    {L"Two", L"First", L"Ann", L"2001", L"2"},
    {L"Three", L"Second", L"Bob", L"2002", L"1"}, {L"Four", L"Second", L"Bob", L"2002", L"2"},
    {L"Five", L"Third", L"Cy", L"", L"1"},
};

// Runs the message loop until ready holds or five seconds pass. The tests assert on the result, so
// a condition that never comes true fails the test instead of hanging it.
bool Pump(const std::function<bool()>& ready) {
    return win::PumpUntil(ready, 5s);
}

// Runs everything posted so far.
void Drain() {
    // The marker call is queued behind whatever was posted before it. Pumping until it has run
    // therefore lets the earlier calls run first.
    bool done = false;
    win::PostCall([&] { done = true; });
    win::PumpUntil([&] { return done; }, 5s);
}

// Each test gets a new program in a scratch folder. The XDG variables below point the settings,
// data and runtime files there. Start in the constructor body sees them, because members are
// initialized before the body runs.
class PlaylistViewTest : public ::testing::Test {
protected:
    PlaylistViewTest() {
        // The XDG base directory rules expect the runtime folder to be open to its owner only,
        // hence owner_all.
        std::filesystem::create_directories(dir_ / "runtime");
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
        Start();
    }
    // Stop returns at once when mgr_ is already gone, so a test that stopped the program itself
    // leaves the destructor nothing to do.
    ~PlaylistViewTest() override { Stop(); }

    // The program's services, and a window holding the list as the panel would.
    void Start(bool storeState = true) {
        // A new manager on every Start, so a restart reads whatever the previous Stop wrote.
        mgr_ = std::make_unique<KoProgramMgr>();
        InstallProgramHooks();
        RegisterProgramInterfaces(*mgr_, nullptr, L"quillet");
        // As the user interface does when it starts: list widths through the settings.
        KoInstallWidgetState();
        // The option is changed after registration and before any Attach. The test run without it
        // expects the state file to be neither read nor written.
        if (!storeState) mgr_->GetInitParam("KoPlaylistMgr")->SetInt("StoreState", 0);
        // The host is a window that is not a list, and TheProgramRegistersTheView expects Attach
        // to refuse it. The tree's 480 by 160 size is what the column tests measure against.
        host_ = std::make_unique<QWidget>();
        host_->resize(500, 300);
        tree_ = new QTreeView(host_.get());
        tree_->setGeometry(0, 0, 480, 160);
        win::AttachWidget(host_.get(), 203);
        // list_ is the handle that every test passes to Attach.
        list_ = win::AttachWidget(tree_, 1301);
        host_->show();
    }
    // Everything goes as it does when the program ends: the services write their files.
    void Stop() {
        if (!mgr_) return;
        // The view lets go of the tree before the services go. The host, which owns the tree, is
        // destroyed last, so the tree still exists while the view detaches.
        View().Detach();
        mgr_.reset();
        host_.reset();
    }

    // Fetched anew on each call, so it follows the new manager after a restart.
    std::shared_ptr<IKoPlaylistMgr> Playlists() { return KoInterfaceRef<IKoPlaylistMgr>(*mgr_).Get(); }
    KoPlaylistView& View() {
        auto view = KoInterfaceRef<IKoPlaylistView>(*mgr_).Get();
        // A dynamic_cast to a reference throws std::bad_cast if the registered view has another
        // type, which fails the test at once.
        return dynamic_cast<KoPlaylistView&>(*view);
    }

    // Returns the new ids in the order the tracks were added.
    std::vector<uint32_t> AddTracks(const std::vector<Tags>& tracks, uint32_t playlist = 0) {
        std::vector<uint32_t> ids;
        for (const Tags& tags : tracks) ids.push_back(Playlists()->AddItem(Track(tags), playlist));
        return ids;
    }

    // Both patterns go in one SetViewParams call, with the mask naming the two fields that are
    // set, before group mode is turned on.
    void Group(const std::wstring& header, const std::wstring& item) {
        PlaylistViewParams params;
        params.mask = kViewParamGroupHeader | kViewParamItemPattern;
        params.groupHeaderPattern = header;
        params.itemPattern = item;
        View().SetViewParams(params);
        View().SetGroupMode(true);
    }

    // The ids of the list's item rows, top to bottom.
    std::vector<uint32_t> RowIds() {
        std::vector<uint32_t> ids;
        // Header rows give id 0 for kPlaylistItemIdRole and are skipped, so in group mode the
        // result still lines up with the playlist's ids.
        for (int r = 0; r < tree_->model()->rowCount(); ++r)
            if (uint32_t id = tree_->model()->index(r, 0).data(kPlaylistItemIdRole).toUInt())
                ids.push_back(id);
        return ids;
    }
    // The playlist manager's item ids in its own order, which the tests compare with RowIds.
    std::vector<uint32_t> PlaylistIds() {
        std::vector<uint32_t> ids;
        for (int i = 0; i < Playlists()->GetItemCount(); ++i) {
            uint32_t id = 0;
            Playlists()->GetItemAt(i, id);
            ids.push_back(id);
        }
        return ids;
    }
    std::vector<std::string> RowTexts(int column) {
        std::vector<std::string> texts;
        for (int r = 0; r < tree_->model()->rowCount(); ++r)
            texts.push_back(tree_->model()->index(r, column).data().toString().toStdString());
        return texts;
    }
    std::vector<std::string> Headers() {
        std::vector<std::string> texts;
        for (int c = 0; c < tree_->model()->columnCount(); ++c)
            texts.push_back(tree_->model()->headerData(c, Qt::Horizontal).toString().toStdString());
        return texts;
    }

    // What a user's clicks leave: these playlist indices selected, the focus on one.
    void UserSelects(const std::vector<int>& indices, int focus) {
        // Playlist indices go through ViewRowOf, so that header rows in group mode are stepped
        // over.
        QItemSelection selection;
        for (int index : indices) {
            const QModelIndex row = tree_->model()->index(View().ViewRowOf(index), 0);
            selection.select(row, row);
        }
        tree_->selectionModel()->select(selection,
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate moves the focus without touching the selection just made.
        tree_->selectionModel()->setCurrentIndex(tree_->model()->index(View().ViewRowOf(focus), 0),
                                                 QItemSelectionModel::NoUpdate);
    }
    // Rows map back to playlist indices and are sorted, so the comparison does not depend on the
    // order selectedRows gives.
    std::vector<int> ListSelection() {
        std::vector<int> indices;
        for (const QModelIndex& row : tree_->selectionModel()->selectedRows())
            indices.push_back(View().IndexOfViewRow(row.row()));
        std::sort(indices.begin(), indices.end());
        return indices;
    }
    int ListFocus() {
        const QModelIndex current = tree_->selectionModel()->currentIndex();
        // No current index means no focus, shown as -1.
        return current.isValid() ? View().IndexOfViewRow(current.row()) : -1;
    }
    // The path comes from the view's own state object, so the tests follow wherever it keeps
    // playlists_state.bin.
    std::filesystem::path StateFile() { return WideToUtf8(View().State().FilePath()); }

    // dir_ is declared first. Members are built in declaration order, so it exists before the
    // variables below read its path, and it is destroyed after them.
    testsupport::ScratchDir dir_;
    testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    testsupport::ScopedEnv system_{"XDG_CONFIG_DIRS", (dir_ / "etc").string()};
    testsupport::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "runtime").string()};
    std::unique_ptr<KoProgramMgr> mgr_;
    std::unique_ptr<QWidget> host_;
    // Owned by host_ as its Qt child and built anew on every Start.
    QTreeView* tree_ = nullptr;
    win::HWND list_ = nullptr;
};

// The registered view is the real KoPlaylistView and is not in group mode at first. Attach takes
// the tree's handle and refuses the host's.
TEST_F(PlaylistViewTest, TheProgramRegistersTheView) {
    auto view = KoInterfaceRef<IKoPlaylistView>(*mgr_).Get();
    ASSERT_NE(dynamic_cast<KoPlaylistView*>(view.get()), nullptr) << "not the null object";
    EXPECT_FALSE(view->IsGroupMode());
    EXPECT_TRUE(view->Attach(list_));
    EXPECT_FALSE(view->Attach(win::HandleOf(host_.get()))) << "a window that is no list";
}

TEST_F(PlaylistViewTest, SelectionAndFocusFollowTheirItems) {
    // Both modes run in one fixture. Each pass empties the playlist, turns group mode off and
    // attaches again, and the Detach at its end lets the next pass attach afresh.
    for (const bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "grouped" : "flat");
        Playlists()->RemoveAllItems();
        View().SetGroupMode(false);
        ASSERT_TRUE(View().Attach(list_));
        // The tester checks the model's consistency on every change and stops the test at the
        // first breach.
        QAbstractItemModelTester tester(tree_->model(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        if (grouped) Group(L"<Album>", L"<Title>");
        const std::vector<uint32_t> ids = AddTracks(kFive);
        ASSERT_EQ(RowIds(), ids);

        // Two selection changes in a row, then pumping until the focus reaches ids[4]. Each signal
        // fires only once for the burst, so changes are gathered until the loop runs.
        int selectionSignals = 0, focusSignals = 0;
        boost::signals2::scoped_connection s = View().ConnectSelectionChanged([&] { ++selectionSignals; });
        boost::signals2::scoped_connection f = View().ConnectFocusChanged([&] { ++focusSignals; });
        UserSelects({1, 3}, 3);
        UserSelects({3}, 4);
        ASSERT_TRUE(Pump([&] { return View().GetFocusedItem() == ids[4]; }));
        EXPECT_EQ(selectionSignals, 1) << "one read for a burst of changes";
        EXPECT_EQ(focusSignals, 1);

        // A row above goes: the selected and the focused item stay what they were.
        Playlists()->RemoveItem(ids[1]);
        std::vector<uint32_t> selected;
        View().GetSelectedItems(selected);
        EXPECT_EQ(selected, std::vector<uint32_t>{ids[3]});
        EXPECT_EQ(View().GetFocusedItem(), ids[4]);
        EXPECT_EQ(selectionSignals, 1) << "the same items are selected";
        // Indices shift up by one: ids[3] moves from 3 to 2, and ids[4] from 4 to 3.
        EXPECT_EQ(ListSelection(), std::vector<int>{2});
        EXPECT_EQ(ListFocus(), 3);

        // A track added at the end changes nothing of it.
        const uint32_t added = Playlists()->AddItem(Track({L"Six", L"Third", L"Cy", L"", L"2"}), 0);
        EXPECT_EQ(RowIds(), (std::vector<uint32_t>{ids[0], ids[2], ids[3], ids[4], added}));
        EXPECT_EQ(View().GetFocusedItem(), ids[4]);

        // The focused item goes: no focus; then the selected one: no selection.
        Playlists()->RemoveItem(ids[4]);
        // These counts rise without pumping: losing the focused or the selected item is signalled
        // at once.
        EXPECT_EQ(View().GetFocusedItem(), 0u);
        EXPECT_EQ(focusSignals, 2);
        EXPECT_EQ(ListFocus(), -1);
        Playlists()->RemoveItem(ids[3]);
        EXPECT_EQ(View().GetSelectedCount(), 0);
        EXPECT_EQ(selectionSignals, 2);
        Drain();
        EXPECT_EQ(View().GetSelectedCount(), 0) << "the list's own reaction agrees";
        EXPECT_EQ(RowIds(), PlaylistIds());
        View().Detach();
    }
}

// Remove Selected takes the selected tracks one by one, and every listener reads the whole
// selection on each notice: a burst tells them at its first removal and once more when the
// queue next runs, and what they read then is the selection that is left.
TEST_F(PlaylistViewTest, ABurstOfSelectedRowsGoingIsToldTwice) {
    ASSERT_TRUE(View().Attach(list_));
    std::vector<Tags> many;
    // Thirty tracks, the five of kFive repeated. The 14 even indices from 2 to 28 are selected,
    // with the focus on 2.
    for (int i = 0; i < 30; ++i) many.push_back(kFive[static_cast<size_t>(i % 5)]);
    const std::vector<uint32_t> ids = AddTracks(many);
    std::vector<int> chosen;
    for (int i = 2; i < 30; i += 2) chosen.push_back(i);
    UserSelects(chosen, 2);
    ASSERT_TRUE(Pump([&] { return View().GetSelectedCount() == static_cast<int32_t>(chosen.size()); }));

    std::vector<size_t> told;  // the selection's size at each notice
    boost::signals2::scoped_connection s = View().ConnectSelectionChanged([&] {
        std::vector<uint32_t> selected;
        View().GetSelectedItems(selected);
        told.push_back(selected.size());
    });
    // Removes chosen[13] down to chosen[1] by id, 13 removals, so only chosen[0] stays selected.
    for (size_t i = chosen.size() - 1; i > 0; --i)
        Playlists()->RemoveItem(ids[static_cast<size_t>(chosen[i])]);
    EXPECT_EQ(told, std::vector<size_t>{chosen.size() - 1}) << "the first removal is told at once";
    Drain();
    EXPECT_EQ(told, (std::vector<size_t>{chosen.size() - 1, 1})) << "the rest once, with what is left";

    // The next burst is told at once again.
    Playlists()->RemoveItem(ids[static_cast<size_t>(chosen[0])]);
    EXPECT_EQ(told, (std::vector<size_t>{chosen.size() - 1, 1, 0}));
    Drain();
    EXPECT_EQ(told.size(), 3u) << "a burst of one is told once";
    EXPECT_EQ(RowIds(), PlaylistIds());
}

TEST_F(PlaylistViewTest, OnlyTheCurrentPlaylistMakesRows) {
    ASSERT_TRUE(View().Attach(list_));
    std::vector<Tags> many;
    for (int i = 0; i < 40; ++i) many.push_back(kFive[static_cast<size_t>(i % 5)]);
    const std::vector<uint32_t> first = AddTracks(many);
    const uint32_t firstList = Playlists()->GetCurrentPlaylistId();
    const uint32_t other = Playlists()->AddPlaylist(L"Other");
    const std::vector<uint32_t> otherIds = AddTracks({kFive[2], kFive[3]}, other);
    EXPECT_EQ(RowIds(), first) << "items of another playlist make no rows";

    // The state that must be kept: rows 2 and 30 selected, focus on 30, scroll value 150.
    UserSelects({2, 30}, 30);
    tree_->verticalScrollBar()->setValue(150);
    ASSERT_TRUE(Pump([&] { return View().GetSelectedCount() == 2; }));

    int selectionSignals = 0;
    boost::signals2::scoped_connection s = View().ConnectSelectionChanged([&] { ++selectionSignals; });
    // The switch shows the other playlist's rows with no selection, and that change is signalled
    // once.
    ASSERT_TRUE(Playlists()->SetCurrentPlaylist(other));
    EXPECT_EQ(RowIds(), otherIds);
    EXPECT_EQ(View().GetSelectedCount(), 0);
    EXPECT_EQ(ListSelection(), std::vector<int>{});
    EXPECT_EQ(selectionSignals, 1);
    UserSelects({1}, 1);
    ASSERT_TRUE(Pump([&] { return View().GetSelectedCount() == 1; }));

    // Back on the first playlist, its selection, focus and scroll value return. The other
    // playlist's selection returns on the next switch.
    ASSERT_TRUE(Playlists()->SetCurrentPlaylist(firstList));
    EXPECT_EQ(RowIds(), first);
    EXPECT_EQ(ListSelection(), (std::vector<int>{2, 30}));
    EXPECT_EQ(ListFocus(), 30);
    EXPECT_EQ(tree_->verticalScrollBar()->value(), 150);
    std::vector<uint32_t> selected;
    View().GetSelectedItems(selected);
    EXPECT_EQ(selected, (std::vector<uint32_t>{first[2], first[30]}));

    ASSERT_TRUE(Playlists()->SetCurrentPlaylist(other));
    EXPECT_EQ(ListSelection(), std::vector<int>{1});
}

TEST_F(PlaylistViewTest, TheTitleColumnStandsWhereItsIndexSays) {
    AddTracks(kFive);
    ASSERT_TRUE(View().Attach(list_));
    // Group mode with a two-tag item pattern. The title column's header shows the pattern with
    // each tag's angle brackets gone.
    Group(L"<Album>", L"<Artist> - <Title>");
    struct Case {
        int titleIndex;
        std::vector<std::string> headers;
        std::vector<std::string> firstRow;  // the first item's row
    };
    const std::vector<Case> cases = {
        {0, {"Artist - Title", "#", "Length"}, {"Ann - One", "1", "01:01"}},
        {1, {"#", "Artist - Title", "Length"}, {"1", "Ann - One", "01:01"}},
        {2, {"#", "Length", "Artist - Title"}, {"1", "01:01", "Ann - One"}},
        // Past the end: no title column; the last column has neither header nor text.
        {5, {"#", "Length", ""}, {"1", "01:01", ""}},
    };
    // Only the title index is set; the mask leaves the patterns as they are.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titleIndex);
        PlaylistViewParams params;
        params.mask = kViewParamTitleIndex;
        params.titleColumnIndex = c.titleIndex;
        View().SetViewParams(params);
        EXPECT_EQ(Headers(), c.headers);
        std::vector<std::string> row;
        // Row 1 is the first item's row, because row 0 is the first group's header.
        for (int col = 0; col < tree_->model()->columnCount(); ++col)
            row.push_back(tree_->model()->index(1, col).data().toString().toStdString());
        EXPECT_EQ(row, c.firstRow);
        // The title column fills the list; past the end, the last column does.
        EXPECT_EQ(View().AutoSizer().GetFillColumn(), c.titleIndex);
        int sum = 0;
        for (int i = 0; i < tree_->header()->count(); ++i) sum += tree_->header()->sectionSize(i);
        EXPECT_EQ(sum, tree_->viewport()->width());
        // std::min picks the last column when the index is past the end. In a 480-wide tree that
        // column gets more than 100 pixels.
        EXPECT_GT(tree_->header()->sectionSize(std::min(c.titleIndex, 2)), 100);
    }
}

TEST_F(PlaylistViewTest, GroupsGatherEqualHeadersAndTheirHeaderRowsCannotBeSelected) {
    AddTracks(kFive);
    ASSERT_TRUE(View().Attach(list_));
    // The selection {1, 2} and focus 2 are made in flat mode and must carry over into group mode.
    UserSelects({1, 2}, 2);
    ASSERT_TRUE(Pump([&] { return View().GetSelectedCount() == 2; }));

    // The bracketed part of the header drops out when Date is empty, so the third album's header
    // is plain Third. Item rows show the track number in column 0 and the title in column 1, and
    // rows 0, 3 and 6 are the headers.
    Group(L"[<Date> - ]<Album>", L"<Title>");
    EXPECT_EQ(RowTexts(0),
              (std::vector<std::string>{"2001 - First", "1", "2", "2002 - Second", "1", "2", "Third", "1"}));
    EXPECT_EQ(RowTexts(1), (std::vector<std::string>{"", "One", "Two", "", "Three", "Four", "", "Five"}));
    EXPECT_TRUE(tree_->isFirstColumnSpanned(0, {}));
    EXPECT_TRUE(tree_->isFirstColumnSpanned(6, {}));
    EXPECT_FALSE(tree_->model()->flags(tree_->model()->index(3, 0)).testFlag(Qt::ItemIsSelectable));
    EXPECT_EQ(ListSelection(), (std::vector<int>{1, 2})) << "the selection stays over the switch";
    EXPECT_EQ(ListFocus(), 2);

    // A track of a new album arriving later gets a spanning header row of its own.
    const uint32_t late = Playlists()->AddItem(Track({L"Six", L"Fourth", L"Dee", L"2004", L"1"}), 0);
    // The late item lands at the end: its header at row 8 and its item at row 9.
    EXPECT_EQ(RowTexts(0).back(), "1");
    EXPECT_EQ(RowTexts(0)[8], "2004 - Fourth");
    // The check pumps, leaving room for the span to be set by queued work.
    EXPECT_TRUE(Pump([&] { return tree_->isFirstColumnSpanned(8, {}); }));
    Playlists()->RemoveItem(late);
    // Removing the item takes its header row too, back to eight rows.
    EXPECT_EQ(tree_->model()->rowCount(), 8);

    // selectAll reaches only the five item rows, because header rows cannot be selected.
    tree_->selectAll();
    ASSERT_TRUE(Pump([&] { return View().GetSelectedCount() == 5; }));
    std::vector<uint32_t> selected;
    View().GetSelectedItems(selected);
    EXPECT_EQ(selected, PlaylistIds());

    // Another header pattern regroups the same rows; an item changes its texts, not its group.
    PlaylistViewParams params;
    params.mask = kViewParamGroupHeader;
    params.groupHeaderPattern = L"<Artist>";
    View().SetViewParams(params);
    EXPECT_EQ(RowTexts(0), (std::vector<std::string>{"Ann", "1", "2", "Bob", "1", "2", "Cy", "1"}));
    // The item is changed in place through the shared pointer, then announced by its id.
    auto item = Playlists()->GetItemById(PlaylistIds()[0]);
    item->meta[MetaType::TrackArtist] = L"Zed";
    item->meta[MetaType::Title] = L"Uno";
    Playlists()->NotifyItemChanged(PlaylistIds()[0]);
    EXPECT_EQ(RowTexts(1)[1], "Uno");
    EXPECT_EQ(RowTexts(0)[0], "Ann");

    // Back to flat mode: five rows, with the selection of all five kept.
    View().SetGroupMode(false);
    EXPECT_EQ(tree_->model()->rowCount(), 5);
    EXPECT_EQ(ListSelection(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(PlaylistViewTest, GroupedColumnsSizeThemselvesAndFlatWidthsAreTheUsers) {
    AddTracks(kFive);
    ASSERT_TRUE(View().Attach(list_));
    QHeaderView* header = tree_->header();
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Interactive);
    // Flat mode has one interactive column, 180 wide. The user's 233 is kept through the widget
    // state installed in Start.
    EXPECT_EQ(header->sectionSize(0), 180) << "the one flat column's width";
    header->resizeSection(0, 233);

    Group(L"<Album>", L"<Title>");
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Fixed) << "grouped, dividers cannot be dragged";
    // Sums every section's width, for comparison with the viewport.
    auto total = [&] {
        int sum = 0;
        for (int i = 0; i < header->count(); ++i) sum += header->sectionSize(i);
        return sum;
    };
    EXPECT_EQ(total(), tree_->viewport()->width()) << "the title column fills the rest";
    EXPECT_GE(header->sectionSize(2), header->sectionSizeHint(2)) << "the length column fits its header";
    // The tree grows by 120 pixels, and the loop runs until the columns fill it again.
    tree_->resize(tree_->width() + 120, tree_->height());
    EXPECT_TRUE(Pump([&] { return total() == tree_->viewport()->width(); }));

    // A 40-pixel tree leaves less viewport than the other columns take.
    tree_->resize(40, tree_->height());
    ASSERT_TRUE(Pump([&] { return tree_->viewport()->width() < 40; }));
    EXPECT_EQ(header->sectionSize(1), 0) << "no room left: the fill column is 0 wide, not negative";

    // Leaving group mode makes the column interactive again.
    View().SetGroupMode(false);
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Interactive);
    EXPECT_EQ(header->sectionSize(0), 233) << "the user's width comes back from the settings";
}

// Seven tracks, rows 0, 2 and 5 selected with the focus on 2. Stop then makes the services write
// their files.
TEST_F(PlaylistViewTest, EachPlaylistsStateSurvivesARestart) {
    std::vector<Tags> seven(kFive.begin(), kFive.end());
    seven.push_back(kFive[0]);
    seven.push_back(kFive[1]);
    const std::vector<uint32_t> ids = AddTracks(seven);
    const uint32_t first = Playlists()->GetCurrentPlaylistId();
    ASSERT_TRUE(View().Attach(list_));
    UserSelects({0, 2, 5}, 2);
    ASSERT_TRUE(Pump([&] { return View().GetSelectedCount() == 3; }));
    const std::filesystem::path file = StateFile();
    Stop();

    const std::string bytes = testsupport::ReadAll(file);
    // 1259 bytes: the 1247 of an empty archive plus three four-byte rows in slot 0.
    ASSERT_EQ(bytes.size(), 1259u);
    EXPECT_EQ(bytes.substr(455, 20), testsupport::Le32(3) + testsupport::Le32(0) + testsupport::Le32(2) +
                                         testsupport::Le32(5) + testsupport::Le32(2));

    // A new program reads the same scratch folder. The playlist comes back with seven items, and
    // the view with the stored selection and focus.
    Start();
    ASSERT_EQ(Playlists()->GetItemCount(), 7);
    ASSERT_TRUE(View().Attach(list_));
    EXPECT_EQ(ListSelection(), (std::vector<int>{0, 2, 5}));
    EXPECT_EQ(ListFocus(), 2);
    std::vector<uint32_t> selected;
    View().GetSelectedItems(selected);
    EXPECT_EQ(selected.size(), 3u);

    // A playlist that goes takes its state with it: a new one under the same id starts clean.
    const uint32_t second = Playlists()->AddPlaylist(L"Second");
    AddTracks(kFive, second);
    ASSERT_TRUE(Playlists()->SetCurrentPlaylist(second));
    UserSelects({4}, 4);
    ASSERT_TRUE(Pump([&] { return View().GetSelectedCount() == 1; }));
    ASSERT_TRUE(Playlists()->SetCurrentPlaylist(first));
    ASSERT_TRUE(Playlists()->RemovePlaylist(second));
    // The removed playlist's id is handed out again, and that playlist must not pick up the old
    // selection.
    ASSERT_EQ(Playlists()->AddPlaylist(L"Again"), second);
    AddTracks(kFive, second);
    ASSERT_TRUE(Playlists()->SetCurrentPlaylist(second));
    EXPECT_EQ(View().GetSelectedCount(), 0);
    EXPECT_EQ(ListFocus(), -1);
}

// A state file that cannot be read is kept aside as playlists_state.bin.corrupt and said once,
// as the other stores do; the views start afresh and a fresh file is written at the end.
TEST_F(PlaylistViewTest, ADamagedStateFileIsKeptAsideSaidOnceAndReplaced) {
    AddTracks(kFive);
    const std::filesystem::path file = StateFile();
    const std::filesystem::path aside = file.string() + ".corrupt";
    KoPlaylistViewStateData selected;
    selected.views[0] = {{1, 2}, 2};
    std::string countTooLarge = SerializePlaylistViewState(selected);
    // Slot 0's row count is replaced with 0x7FFFFFFF.
    countTooLarge.replace(455, 4, testsupport::Le32(0x7FFFFFFF));
    const std::string whole = SerializePlaylistViewState(selected);
    const std::pair<const char*, std::string> cases[] = {
        {"garbage", "not a state file at all"},
        {"row count past the end", countTooLarge},
        {"cut short", whole.substr(0, whole.size() - 6)},
        {"empty", ""},
    };
    // Each case restarts the program: Stop, remove the aside file a previous case left, write the
    // bytes, then Start.
    for (const auto& [name, bytes] : cases) {
        Stop();
        std::filesystem::remove(aside);
        testsupport::WriteAll(file, bytes);
        Start();
        // Reports are reset and the handler is installed before Attach. Exactly one report is
        // expected by the time Attach returns.
        platform::ResetStoreProblemReports();
        std::vector<std::string> reports;
        platform::SetStoreProblemHandler(
            [&](const platform::StoreReport& report) { reports.push_back(report.text); });
        ASSERT_TRUE(View().Attach(list_)) << name;
        EXPECT_EQ(ListSelection(), std::vector<int>{}) << name;
        EXPECT_EQ(View().State().Focused(), -1) << name;
        // The aside file holds the exact bytes, and no file stays under the original name until
        // Stop.
        EXPECT_EQ(testsupport::ReadAll(aside), bytes) << name;
        EXPECT_FALSE(std::filesystem::exists(file)) << name;
        ASSERT_EQ(reports.size(), 1u) << name;
        EXPECT_NE(reports[0].find("playlists_state.bin.corrupt"), std::string::npos) << reports[0];
        // Stop writes a new file; with nothing selected, it equals the empty archive.
        Stop();
        platform::SetStoreProblemHandler({});
        EXPECT_EQ(testsupport::ReadAll(file), SerializePlaylistViewState({})) << name;
    }
    // Reset so that no remembered report carries into later tests.
    platform::ResetStoreProblemReports();
}

// What cannot even be moved aside (a folder in its place) is left as it is and never written over.
TEST_F(PlaylistViewTest, AStateFileThatCannotBeMovedAsideIsLeftAlone) {
    AddTracks(kFive);
    const std::filesystem::path file = StateFile();
    Stop();
    // A non-empty folder stands where the state file goes.
    std::filesystem::create_directories(file / "inside");
    Start();
    platform::ResetStoreProblemReports();
    std::vector<std::string> reports;
    platform::SetStoreProblemHandler(
        [&](const platform::StoreReport& report) { reports.push_back(report.text); });
    ASSERT_TRUE(View().Attach(list_));
    UserSelects({1}, 1);
    ASSERT_TRUE(Pump([&] { return View().GetSelectedCount() == 1; }));
    // After Stop the folder is untouched, nothing named .corrupt appears, and the one report says
    // the file was left.
    Stop();
    platform::SetStoreProblemHandler({});
    platform::ResetStoreProblemReports();
    EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".corrupt"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("left as it is"), std::string::npos) << reports[0];
}

// Temporary files that a run killed while it saved left beside the file go at the next start;
// names of other patterns stay.
TEST_F(PlaylistViewTest, StaleTemporaryFilesOfTheStateFileGoAtTheNextStart) {
    AddTracks(kFive);
    const std::filesystem::path file = StateFile();
    Stop();
    const std::filesystem::path folder = file.parent_path();
    // One leftover in the temporary name pattern, and one name outside that pattern which must
    // stay.
    testsupport::WriteAll(folder / ".playlists_state.bin.x7k2q9.tmp", "half");
    testsupport::WriteAll(folder / ".playlists_state.bin.keep", "not ours");
    Start();
    ASSERT_TRUE(View().Attach(list_));
    EXPECT_FALSE(std::filesystem::exists(folder / ".playlists_state.bin.x7k2q9.tmp"));
    EXPECT_TRUE(std::filesystem::exists(folder / ".playlists_state.bin.keep"));
}

TEST_F(PlaylistViewTest, StoredRowsBeyondThePlaylistSelectNothing) {
    AddTracks(kFive);
    const std::filesystem::path file = StateFile();
    KoPlaylistViewStateData data;
    // Rows 9 and 70000 lie past the five items, and so does focus 12. Only rows 1 and 4 take
    // effect, and the focus is dropped.
    data.views[0] = {{1, 4, 9, 70000}, 12};
    testsupport::WriteAll(file, SerializePlaylistViewState(data));
    ASSERT_TRUE(View().Attach(list_));
    EXPECT_EQ(ListSelection(), (std::vector<int>{1, 4}));
    EXPECT_EQ(ListFocus(), -1);
    std::vector<uint32_t> selected;
    View().GetSelectedItems(selected);
    EXPECT_EQ(selected, (std::vector<uint32_t>{PlaylistIds()[1], PlaylistIds()[4]}));
}

TEST_F(PlaylistViewTest, WithoutStoreStateTheFileIsNeitherReadNorWritten) {
    // The fixture started with the default setting; this restart turns StoreState off.
    Stop();
    Start(false);
    AddTracks(kFive);
    const std::filesystem::path file = StateFile();
    KoPlaylistViewStateData data;
    data.views[0] = {{3}, 3};
    const std::string kept = SerializePlaylistViewState(data);
    testsupport::WriteAll(file, kept);
    ASSERT_TRUE(View().Attach(list_));
    EXPECT_EQ(ListSelection(), std::vector<int>{});
    UserSelects({1}, 1);
    ASSERT_TRUE(Pump([&] { return View().GetSelectedCount() == 1; }));
    Stop();
    // The file keeps the bytes written before, though the user selected row 1.
    EXPECT_EQ(testsupport::ReadAll(file), kept);
}

}  // namespace
