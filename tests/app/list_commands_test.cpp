// The commands that act on the track list's selection and focus, and the marks the list shows,
// from the program's own start-up: Remove Selected and Delete remove exactly the selected
// tracks (every track in one clear), Play plays the focused track, Open Containing Folder is
// offered only for tracks of one folder; the playing track wears the player's state, and during
// a batch each track shows the spinner and then its result. The toolbar band's buttons and the
// list's context menu run these commands and show their states.
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <algorithm>
#include <boost/signals2.hpp>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "core/language.h"
#include "engine/playback.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_view.h"
#include "providers/provider_manager.h"
#include "resources/resource_ids.h"
#include "shell/app_commands.h"
#include "shell/ui_update.h"
#include "tests/app/program_run.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/private_bus.h"
#include "ui/file_pickers.h"
#include "ui/main_dlg.h"
#include "ui/playlist_marks.h"
#include "ui/playlist_view.h"
#include "ui/playlist_view_state_file.h"

namespace {

namespace fs = std::filesystem;
using programtest::ProgramRun;
using programtest::WaitFor;

constexpr wchar_t kNativeSkin[] = L"quillet --native-skin";

class ListCommandsTest : public ProgramRun {
protected:
    QTreeView* Tracks() {
        return qobject_cast<QTreeView*>(win::WidgetOf(win::GetDlgItem(MainWindow(), kIdcTrackList)));
    }
    KoPlaylistViewModel* Model() { return dynamic_cast<KoPlaylistViewModel*>(Tracks()->model()); }
    auto Playlists() { return Service<IKoPlaylistMgr>(); }
    auto View() { return Service<IKoPlaylistView>(); }

    uint32_t AddTrack(const std::wstring& title, const std::wstring& path) {
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::Title] = title;
        if (!path.empty()) item->meta[MetaType::FilePath] = item->meta[MetaType::SourcePath] = path;
        return Playlists()->AddItem(item, Playlists()->GetCurrentPlaylistId());
    }
    // A fresh list of tracks A, B, C ... with paths in /music.
    std::vector<uint32_t> FreshList(int count) {
        Playlists()->RemoveAllItems();
        std::vector<uint32_t> ids;
        for (int i = 0; i < count; ++i) {
            const std::wstring title(1, static_cast<wchar_t>(L'A' + i));
            ids.push_back(AddTrack(title, L"/music/" + title + L".wav"));
        }
        EXPECT_TRUE(WaitFor([&] { return Model()->RowCount() == count; }));
        return ids;
    }
    std::vector<std::wstring> Titles() {
        std::vector<std::wstring> titles;
        for (int32_t i = 0; i < Playlists()->GetItemCount(); ++i) {
            uint32_t id = 0;
            titles.push_back(Playlists()->GetItemAt(i, id)->meta[MetaType::Title]);
        }
        return titles;
    }

    // The user selects these rows (the first of them focused), as clicks with Ctrl would.
    void Select(const std::vector<int>& rows) {
        QItemSelectionModel* selection = Tracks()->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(Tracks()->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (!rows.empty())
            selection->setCurrentIndex(Tracks()->model()->index(rows.front(), 0), QItemSelectionModel::NoUpdate);
        std::vector<int> ordered = rows;
        std::sort(ordered.begin(), ordered.end());
        std::vector<uint32_t> expected;
        for (int row : ordered) expected.push_back(Model()->RowAt(row).itemId);
        ASSERT_TRUE(WaitFor([&] {
            std::vector<uint32_t> selected;
            View()->GetSelectedItems(selected);
            return selected == expected;
        }));
    }

    uint16_t CommandState(int id) {
        auto* ui = dynamic_cast<KoUiUpdate*>(Service<IKoUiUpdate>().get());
        return ui ? ui->GetCommandState(static_cast<uint32_t>(id)) : 0xFFFF;
    }
    bool Enabled(int id) { return !(CommandState(id) & kUiDisabled); }

    // The image of the row of an item (-1: none, or no such row).
    int ImageOf(uint32_t itemId) {
        const int row = Model()->FindItem(itemId);
        return row < 0 ? -2 : Model()->Image(row);
    }

    // Runs a command as the toolbar band and the panels do, and waits until it has run.
    void Command(int id) {
        win::PostCommand(HostWindow(), id, 0);
        bool done = false;
        win::PostCall([&] { done = true; });
        ASSERT_TRUE(WaitFor([&] { return done; }));
    }

    // The file pickers answer with these files of a folder, or with the folder itself when no
    // names are given.
    void AnswerPickers(const fs::path& folder, std::vector<std::string> names) {
        SetFilePickerHook([folder, names](QFileDialog& dialog) {
            dialog.setDirectory(QString::fromStdString(folder.string()));
            QString typed;
            for (const std::string& name : names) typed += "\"" + QString::fromStdString(name) + "\" ";
            if (!names.empty()) dialog.selectFile(names.size() == 1 ? QString::fromStdString(names[0]) : typed.trimmed());
            QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
        });
    }
    ~ListCommandsTest() override { SetFilePickerHook({}); }

    // Whether the player plays this item.
    bool Plays(uint32_t item) {
        auto playback = Service<IKoPlayback>();
        uint32_t playing = 0;
        playback->GetCurrentItem(&playing);
        return playing == item && playback->GetState() == KoPlayerState::Playing;
    }

    // Tone files of 8 kHz mono, `seconds` long, one per name in the folder; empty when one
    // could not be made.
    static std::vector<fs::path> ToneFiles(const fs::path& folder, std::initializer_list<const char*> names,
                                           int seconds) {
        fs::create_directories(folder);
        std::vector<fs::path> files;
        for (const char* name : names) {
            files.push_back(folder / name);
            if (!codectest::MakeToneFiles(files.back(), {}, 8000, 1, 8000 * seconds)) return {};
        }
        return files;
    }
    // The program registered with batches that write WAV files into `out`.
    void RegisterWavBatches(const fs::path& out) {
        Register(kNativeSkin);
        auto destination = Service<IKoEncodingDestination>();
        destination->SetType(kDestinationSpecificFolder);
        destination->SetFolder(Utf8ToWide(out.string()));
        EXPECT_TRUE(Service<IKoProviderManager>()->SaveLastFormat(L"wav", nullptr));
    }
    // A list of exactly these files as tracks titled by their names; empty when it does not show.
    std::vector<uint32_t> TracksOf(const std::vector<fs::path>& files) {
        Playlists()->RemoveAllItems();
        std::vector<uint32_t> ids;
        for (const fs::path& file : files) ids.push_back(AddTrack(file.stem().wstring(), file.wstring()));
        if (!WaitFor([&] { return Model()->RowCount() == static_cast<int>(files.size()); })) return {};
        return ids;
    }

    std::vector<std::wstring> Paths() {
        std::vector<std::wstring> paths;
        for (int32_t i = 0; i < Playlists()->GetItemCount(); ++i) {
            uint32_t id = 0;
            paths.push_back(Playlists()->GetItemAt(i, id)->meta[MetaType::SourcePath]);
        }
        return paths;
    }
};

int CommandOf(const QAction* action) {
    return action->property(win::kCommandIdProperty).toInt();
}

QAction* FindAction(const QList<QAction*>& actions, int command) {
    for (QAction* action : actions)
        if (CommandOf(action) == command) return action;
    return nullptr;
}

TEST_F(ListCommandsTest, RemoveSelectedRemovesExactlyTheSelectedTracks) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        struct Row {
            const char* what;
            std::vector<int> selected;
            std::vector<std::wstring> left;
            int cleared, removed;
        };
        const std::vector<Row> rows = {
            {"three of five", {1, 3, 4}, {L"A", L"C"}, 0, 3},
            {"five of five", {0, 1, 2, 3, 4}, {}, 1, 0},
            {"the first", {0}, {L"B", L"C", L"D", L"E"}, 0, 1},
            {"none", {}, {L"A", L"B", L"C", L"D", L"E"}, 0, 0},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            FreshList(5);
            Select(row.selected);
            EXPECT_EQ(Enabled(kCmdRemoveSelected), !row.selected.empty());
            int cleared = 0, removed = 0;
            boost::signals2::scoped_connection c1 = Playlists()->ConnectItemsCleared([&] { ++cleared; });
            boost::signals2::scoped_connection c2 = Playlists()->ConnectItemRemoved([&](uint32_t) { ++removed; });
            Command(kCmdRemoveSelected);
            EXPECT_EQ(Titles(), row.left);
            EXPECT_EQ(cleared, row.cleared);
            EXPECT_EQ(removed, row.removed);
            EXPECT_TRUE(WaitFor([&] { return !Enabled(kCmdRemoveSelected) || View()->GetSelectedCount() > 0; }));
            EXPECT_EQ(Enabled(kCmdRemoveAll), !row.left.empty());
        }
    });
}

// A stored selection from an earlier run may name rows the playlist no longer has (the state
// file is the list's, the playlist's file is another). As many stored rows as tracks is no
// selection of every track: only the tracks that the rows really name go.
TEST_F(ListCommandsTest, StaleStoredRowsRemoveOnlyTheTracksTheyName) {
    std::string stateFile;
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        FreshList(5);
        Select({0});
        stateFile = WideToUtf8(dynamic_cast<KoPlaylistView*>(View().get())->State().FilePath());
    });
    ASSERT_TRUE(fs::exists(stateFile));
    KoPlaylistViewStateData state;
    ASSERT_TRUE(ParsePlaylistViewState(testsupport::ReadAll(stateFile), state));
    state.views[0].selected = {3, 4, 5, 6, 7};
    state.views[0].focused = 3;
    testsupport::WriteAll(stateFile, SerializePlaylistViewState(state));

    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 5; }));
        int cleared = 0;
        boost::signals2::scoped_connection c = Playlists()->ConnectItemsCleared([&] { ++cleared; });
        Command(kCmdRemoveSelected);
        EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"A", L"B", L"C"}));
        EXPECT_EQ(cleared, 0);
    });
}

// The selection follows its tracks when rows above them go; Delete then removes those tracks.
TEST_F(ListCommandsTest, DeleteRemovesExactlyTheSelectionAfterRowsMoved) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        const std::vector<uint32_t> ids = FreshList(5);
        Select({2, 4});  // C and E
        Playlists()->RemoveItem(ids[0]);
        Playlists()->RemoveItem(ids[1]);
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 3; }));
        QWidget* main = win::WidgetOf(MainWindow());
        main->activateWindow();
        QApplication::setActiveWindow(main);
        Tracks()->setFocus();
        QTest::keyClick(main->windowHandle(), Qt::Key_Delete);
        ASSERT_TRUE(WaitFor([&] { return Playlists()->GetItemCount() == 1; }));
        EXPECT_EQ(Titles(), std::vector<std::wstring>{L"D"});
    });
}

TEST_F(ListCommandsTest, PlayStartsTheFocusedTrackFromItsStart) {
    const fs::path first = dir_ / "first.wav", second = dir_ / "second.wav";
    ASSERT_TRUE(codectest::MakeToneFiles(first, {}, 8000, 1, 8000 * 10));
    ASSERT_TRUE(codectest::MakeToneFiles(second, {}, 8000, 1, 8000 * 10));
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        Playlists()->RemoveAllItems();
        AddTrack(L"first", Utf8ToWide(first.string()));
        const uint32_t secondId = AddTrack(L"second", Utf8ToWide(second.string()));
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 2; }));
        Tracks()->selectionModel()->clearCurrentIndex();
        ASSERT_TRUE(WaitFor([&] { return View()->GetFocusedItem() == 0; }));
        EXPECT_FALSE(Enabled(kCmdPlay));

        Select({1});
        ASSERT_TRUE(WaitFor([&] { return View()->GetFocusedItem() == secondId; }));
        EXPECT_TRUE(Enabled(kCmdPlay));
        Command(kCmdPlay);
        ASSERT_TRUE(WaitFor([&] { return Plays(secondId); }));
        Service<IKoPlayback>()->Stop();
    });
}

// The folder rule of Open Containing Folder: tracks with a path, all in one folder; a cue
// sheet's tracks stand for the sheet's file, once.
TEST_F(ListCommandsTest, OpenContainingFolderIsOfferedForTracksOfOneFolder) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        Playlists()->RemoveAllItems();
        AddTrack(L"a", L"/music/one/a.wav");
        AddTrack(L"b", L"/music/one/b.wav");
        AddTrack(L"c", L"/music/two/c.wav");
        AddTrack(L"no path", L"");
        AddTrack(L"cue 1", MakeCueTrackPath(1, L"/music/three/album.cue"));
        AddTrack(L"cue 2", MakeCueTrackPath(2, L"/music/three/album.cue"));
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 6; }));
        struct Row {
            std::vector<int> selected;
            bool enabled;
            std::wstring folder;
            std::vector<std::wstring> files;
        };
        const std::vector<Row> rows = {
            {{0, 1}, true, L"/music/one/", {L"/music/one/a.wav", L"/music/one/b.wav"}},
            {{0, 2}, false, L"/music/one/", {L"/music/one/a.wav"}},
            {{3}, false, L"", {}},
            {{3, 1}, true, L"/music/one/", {L"/music/one/b.wav"}},
            {{4, 5}, true, L"/music/three/", {L"/music/three/album.cue"}},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::PrintToString(row.selected));
            Select(row.selected);
            EXPECT_EQ(Enabled(kCmdOpenContainingFolder), row.enabled);
            const KoSelectionFolder found = KoFolderOfSelection(Mgr());
            EXPECT_EQ(found.folder, row.folder);
            EXPECT_EQ(std::vector<std::wstring>(found.files.begin(), found.files.end()), row.files);
        }
    });
}

// The playing mark: the player's state on the playing track; stopped, on the track Play would
// start; new rows, other tracks and other playlists show none; regrouped rows keep it.
TEST_F(ListCommandsTest, ThePlayingTrackWearsThePlayersState) {
    const fs::path first = dir_ / "first.wav", second = dir_ / "second.wav";
    ASSERT_TRUE(codectest::MakeToneFiles(first, {}, 8000, 1, 8000 * 10));
    ASSERT_TRUE(codectest::MakeToneFiles(second, {}, 8000, 1, 8000 * 10));
    const std::wstring line = std::wstring(kNativeSkin) + L" --convert-files \"" + Utf8ToWide(first.string()) +
                              L"\" \"" + Utf8ToWide(second.string()) + L"\"";
    Register(line);
    Run(line, [&] {
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 2; }));
        uint32_t a = 0, b = 0;
        Playlists()->GetItemAt(0, a);
        Playlists()->GetItemAt(1, b);
        auto playback = Service<IKoPlayback>();
        ASSERT_TRUE(WaitFor([&] { return playback->GetState() == KoPlayerState::Playing; }));
        EXPECT_TRUE(WaitFor([&] { return ImageOf(a) == 0; }));
        EXPECT_EQ(ImageOf(b), -1);
        EXPECT_FALSE(Model()->index(Model()->FindItem(a), 0).data(Qt::DecorationRole).isNull());
        EXPECT_TRUE(Model()->index(Model()->FindItem(b), 0).data(Qt::DecorationRole).isNull());

        // Another playlist shown meanwhile wears no mark; back on this one, the playing track does.
        const uint32_t shown = Playlists()->GetCurrentPlaylistId();
        const uint32_t other = Playlists()->AddPlaylist(L"Other");
        const uint32_t elsewhere = Playlists()->AddItem(std::make_shared<PlaylistItem>(kItemTypeFile), other);
        ASSERT_TRUE(Playlists()->SetCurrentPlaylist(other));
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 1; }));
        EXPECT_EQ(ImageOf(elsewhere), -1);
        ASSERT_TRUE(Playlists()->SetCurrentPlaylist(shown));
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 2; }));
        EXPECT_EQ(ImageOf(a), 0);
        EXPECT_EQ(ImageOf(b), -1);

        Command(kCmdPause);
        EXPECT_EQ(ImageOf(a), 1);
        const uint32_t added = AddTrack(L"new", L"/music/new.wav");
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 3; }));
        EXPECT_EQ(ImageOf(added), -1);

        Command(kCmdStop);
        EXPECT_EQ(ImageOf(a), 2);
        EXPECT_EQ(ImageOf(b), -1);

        // Grouped, the rows are made anew: the mark stays with its track.
        win::SendCommand(win::GetParent(win::GetDlgItem(MainWindow(), kIdcTrackList)), kCmdGroupByAlbum, 0);
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() > 3; }));
        EXPECT_EQ(ImageOf(a), 2);
        win::SendCommand(win::GetParent(win::GetDlgItem(MainWindow(), kIdcTrackList)), kCmdGroupNone, 0);
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 3; }));
        EXPECT_EQ(ImageOf(a), 2);

        // Another track plays: the mark moves there.
        Select({1});
        Command(kCmdPlay);
        ASSERT_TRUE(WaitFor([&] { return ImageOf(b) == 0; }));
        EXPECT_EQ(ImageOf(a), -1);
        playback->Stop();
        EXPECT_EQ(ImageOf(b), 2);
    });
}

// During a batch: the spinner while a track converts (a step per timer tick), then success or
// failure on its row until the batch ends; then the playing mark is back.
TEST_F(ListCommandsTest, EachConvertedTrackShowsTheSpinnerAndThenItsResult) {
    const fs::path in = dir_ / "in", out = dir_ / "out";
    const std::vector<fs::path> sources = ToneFiles(in, {"one.wav", "two.wav", "three.wav"}, 1);
    ASSERT_EQ(sources.size(), 3u);
    RegisterWavBatches(out);
    Run(kNativeSkin, [&] {
        const std::vector<uint32_t> ids = TracksOf(sources);
        ASSERT_EQ(ids.size(), 3u);
        // The second track's file is gone by the time it is converted.
        fs::remove(sources[1]);
        // Stopped on the first track: it wears the stopped mark before the batch.
        ASSERT_TRUE(Playlists()->SetPlayingItem(Playlists()->GetCurrentPlaylistId(), ids[0]));
        EXPECT_EQ(ImageOf(ids[0]), 2);
        auto images = [&] {
            std::vector<int> all;
            for (uint32_t id : ids) all.push_back(ImageOf(id));
            return all;
        };

        std::vector<std::vector<int>> atStarted, atTrackEnd;
        std::vector<int> atStart, afterTick, atBatchEnd;
        bool finished = false;
        auto encoding = Service<IKoEncodingMgr>();
        boost::signals2::scoped_connection trackStarted, trackFinished;
        // Connected as the batch starts, after the panel made the batch's marks: these slots
        // see each step after the marks did.
        boost::signals2::scoped_connection started = encoding->ConnectStarted([&] {
            atStarted.push_back(images());
            trackStarted = encoding->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t& id) {
                atStart.push_back(ImageOf(id));
                // One tick of the animation's timer.
                win::Send(win::HandleOf(Tracks()), win::WM_TIMER, kKoEncodingMarkTimer, 0);
                afterTick.push_back(ImageOf(id));
            });
            trackFinished =
                encoding->ConnectTrackFinished([&](KoTrackFinishedParam* const&) { atTrackEnd.push_back(images()); });
        });
        // Before the panel's own slot, which ends the marks of the batch.
        boost::signals2::scoped_connection ended = encoding->ConnectFinished(
            [&](const bool&) {
                finished = true;
                atBatchEnd = images();
            },
            boost::signals2::at_front);

        auto* dialog = dynamic_cast<CMainDlg*>(win::WidgetOf(MainWindow()));
        auto* logic = dynamic_cast<MainLogic*>(dialog->GetLogic());
        win::PostCommand(MainWindow(), kCmdConvertAll, 0);
        ASSERT_TRUE(win::PumpUntil([&] { return finished && !logic->IsConverting(); }, std::chrono::seconds(60)));

        EXPECT_EQ(atStarted, (std::vector<std::vector<int>>{{-1, -1, -1}}));
        const int spin = kKoEncodingMarkFirstFrame, ok = kKoEncodingMarkOk, failed = kKoEncodingMarkFailed;
        EXPECT_EQ(atStart, (std::vector<int>{spin, spin, spin}));
        EXPECT_EQ(afterTick, (std::vector<int>{spin + 1, spin + 1, spin + 1}));
        EXPECT_EQ(atTrackEnd, (std::vector<std::vector<int>>{{ok, -1, -1}, {ok, failed, -1}, {ok, failed, ok}}));
        // The results stay up to the end of the batch; then the playing mark is back.
        EXPECT_EQ(atBatchEnd, (std::vector<int>{ok, failed, ok}));
        EXPECT_EQ(images(), (std::vector<int>{2, -1, -1}));
    });
}

// Every row keeps one height in every state of the list: whether the first row wears a mark, a
// batch has ended, the rows are grouped under headers, or a later track plays. A row is tall
// enough for the 16-pixel marks and the text, and rows do not move under the pointer.
TEST_F(ListCommandsTest, RowsKeepOneHeightWhateverTheFirstRowShows) {
    const fs::path in = dir_ / "in", out = dir_ / "out";
    const std::vector<fs::path> sources = ToneFiles(in, {"one.wav", "two.wav", "three.wav", "four.wav"}, 10);
    ASSERT_EQ(sources.size(), 4u);
    RegisterWavBatches(out);
    Run(kNativeSkin, [&] {
        const std::vector<uint32_t> ids = TracksOf(sources);
        ASSERT_EQ(ids.size(), 4u);

        // The height of each row as the list lays it out now.
        auto heights = [&] {
            Tracks()->doItemsLayout();
            std::vector<int> all;
            for (int row = 0; row < Model()->RowCount(); ++row)
                all.push_back(Tracks()->visualRect(Model()->index(row, 0)).height());
            return all;
        };
        std::map<std::string, std::vector<int>> seen;
        seen["no mark"] = heights();
        ASSERT_TRUE(Playlists()->SetPlayingItem(Playlists()->GetCurrentPlaylistId(), ids[0]));
        ASSERT_EQ(ImageOf(ids[0]), 2);
        seen["first row marked"] = heights();

        auto* dialog = dynamic_cast<CMainDlg*>(win::WidgetOf(MainWindow()));
        auto* logic = dynamic_cast<MainLogic*>(dialog->GetLogic());
        bool finished = false;
        boost::signals2::scoped_connection ended =
            Service<IKoEncodingMgr>()->ConnectFinished([&](const bool&) { finished = true; });
        win::PostCommand(MainWindow(), kCmdConvertAll, 0);
        ASSERT_TRUE(
            win::PumpUntil([&] { return finished && !logic->IsConverting(); }, std::chrono::seconds(60)));
        seen["after a batch"] = heights();

        const win::HWND panel = win::GetParent(win::GetDlgItem(MainWindow(), kIdcTrackList));
        win::SendCommand(panel, kCmdGroupByAlbum, 0);
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() > 4; }));
        ASSERT_TRUE(Model()->RowAt(0).itemId == 0) << "the first row is a group header";
        seen["grouped"] = heights();
        win::SendCommand(panel, kCmdGroupNone, 0);
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 4; }));

        Select({2});
        Command(kCmdPlay);
        ASSERT_TRUE(WaitFor([&] { return Plays(ids[2]) && ImageOf(ids[2]) == 0; }));
        EXPECT_EQ(ImageOf(ids[0]), -1);
        seen["track 3 plays"] = heights();
        Service<IKoPlayback>()->Stop();

        const int height = seen["no mark"].front();
        EXPECT_GE(height, 16) << "a 16-pixel mark fits";
        EXPECT_GE(height, Tracks()->fontMetrics().height());
        for (const auto& [state, rows] : seen)
            EXPECT_EQ(rows, std::vector<int>(rows.size(), height)) << state;
    });
}

// A new language remakes the main window and its track list: the commands keep following the
// new list's selection and focus, and act on it.
TEST_F(ListCommandsTest, AfterTheWindowsAreRemadeTheCommandsFollowTheNewList) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        auto language = Service<IKoMultiLanguage>();
        const LanguageList languages = language->GetLanguages();
        size_t german = languages.size();
        for (size_t i = 0; i < languages.size(); ++i)
            if (languages[i].code == L"de") german = i;
        ASSERT_LT(german, languages.size());
        const win::HWND before = MainWindow();
        const QTreeView* oldList = Tracks();
        language->SelectLanguage(german);
        ASSERT_TRUE(WaitFor([&] { return MainWindow() != nullptr && MainWindow() != before; }));
        ASSERT_NE(Tracks(), oldList);

        const std::vector<uint32_t> ids = FreshList(4);
        Select({});
        Tracks()->selectionModel()->clearCurrentIndex();
        ASSERT_TRUE(WaitFor([&] { return View()->GetFocusedItem() == 0; }));
        EXPECT_FALSE(Enabled(kCmdRemoveSelected));
        EXPECT_FALSE(Enabled(kCmdPlay));
        EXPECT_FALSE(Enabled(kCmdOpenContainingFolder));
        Select({2, 1});
        EXPECT_TRUE(Enabled(kCmdRemoveSelected));
        EXPECT_TRUE(Enabled(kCmdPlay));
        EXPECT_TRUE(Enabled(kCmdOpenContainingFolder));
        Command(kCmdRemoveSelected);
        EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"A", L"D"}));
        EXPECT_NE(Playlists()->GetItemById(ids[0]), nullptr);
    });
}

// The band's buttons add and remove tracks through the host window, and show whether they can.
TEST_F(ListCommandsTest, TheBandsButtonsAddAndRemoveTracksAndFollowTheirStates) {
    const fs::path one = dir_ / "one", two = dir_ / "two";
    fs::create_directories(one);
    fs::create_directories(two);
    for (const fs::path& wav : {one / "a.wav", one / "b.wav", two / "c.wav"})
        ASSERT_TRUE(codectest::MakeToneFiles(wav, {}, 8000, 1, 8000));
    const std::wstring a = Utf8ToWide((one / "a.wav").string()), b = Utf8ToWide((one / "b.wav").string()),
                       c = Utf8ToWide((two / "c.wav").string());
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        auto* band = qobject_cast<QToolBar*>(win::WidgetOf(win::GetDlgItem(MainWindow(), kIdwFirstBand)));
        ASSERT_NE(band, nullptr);
        auto button = [&](int command) { return FindAction(band->actions(), command); };
        for (int command : {kCmdAddFiles, kCmdAddFolder, kCmdRemoveSelected, kCmdRemoveAll})
            ASSERT_NE(button(command), nullptr) << command;
        auto click = [&](int command) {
            ASSERT_TRUE(WaitFor([&] { return button(command)->isEnabled(); })) << command;
            QTest::mouseClick(band->widgetForAction(button(command)), Qt::LeftButton);
        };
        auto enabled = [&](int command) {
            // The state reaches the button on the next idle pass.
            const bool state = Enabled(command);
            EXPECT_TRUE(WaitFor([&] { return button(command)->isEnabled() == state; })) << command;
            return state;
        };

        Playlists()->RemoveAllItems();
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 0; }));
        EXPECT_TRUE(enabled(kCmdAddFiles));
        EXPECT_TRUE(enabled(kCmdAddFolder));
        EXPECT_FALSE(enabled(kCmdRemoveSelected));
        EXPECT_FALSE(enabled(kCmdRemoveAll));

        AnswerPickers(one, {"a.wav", "b.wav"});
        click(kCmdAddFiles);
        ASSERT_TRUE(WaitFor([&] { return Playlists()->GetItemCount() == 2; }));
        EXPECT_EQ(Paths(), (std::vector<std::wstring>{a, b}));
        EXPECT_TRUE(enabled(kCmdRemoveAll));
        EXPECT_FALSE(enabled(kCmdRemoveSelected));

        AnswerPickers(two, {});
        click(kCmdAddFolder);
        ASSERT_TRUE(WaitFor([&] { return Playlists()->GetItemCount() == 3; }));
        EXPECT_EQ(Paths(), (std::vector<std::wstring>{a, b, c}));

        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 3; }));
        Select({1});
        EXPECT_TRUE(enabled(kCmdRemoveSelected));
        click(kCmdRemoveSelected);
        ASSERT_TRUE(WaitFor([&] { return Playlists()->GetItemCount() == 2; }));
        EXPECT_EQ(Paths(), (std::vector<std::wstring>{a, c}));

        click(kCmdRemoveAll);
        ASSERT_TRUE(WaitFor([&] { return Playlists()->GetItemCount() == 0; }));
        EXPECT_FALSE(enabled(kCmdRemoveAll));
        EXPECT_FALSE(enabled(kCmdRemoveSelected));
    });
}

// Names typed into the Add files picker between quotes, key by key as a user types them: every one
// of them becomes a track, once the picker has listed the folder (its list selects each name as it
// is typed, and the selection is what the picker answers).
TEST_F(ListCommandsTest, EveryNameTypedIntoTheAddFilesPickerBecomesATrack) {
    const fs::path folder = dir_ / "typed";
    fs::create_directories(folder);
    QString typed;
    std::vector<std::wstring> paths;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        ASSERT_TRUE(codectest::MakeToneFiles(folder / name, {}, 8000, 1, 8000));
        paths.push_back(Utf8ToWide((folder / name).string()));
        typed += QStringLiteral("\"%1\" ").arg(QString::fromUtf8(name));
    }
    const int files = static_cast<int>(paths.size());
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        bool listed = false;
        SetFilePickerHook([&](QFileDialog& dialog) {
            dialog.setDirectory(QString::fromStdString(folder.string()));
            auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
            auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            listed =
                list && edit && WaitFor([&] { return list->model()->rowCount(list->rootIndex()) == files; });
            if (listed) {
                dialog.activateWindow();
                edit->setFocus();
                QTest::keyClicks(edit, typed.trimmed());
            }
            QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
        });
        Playlists()->RemoveAllItems();
        Command(kCmdAddFiles);
        EXPECT_TRUE(WaitFor([&] { return Playlists()->GetItemCount() == files; }));
        EXPECT_TRUE(listed) << "the picker did not list the folder";
        EXPECT_EQ(Paths(), paths);
    });
}

// With nothing selected, a right-click on a row selects the row and opens the menu, in one press:
// the menu offers at once what that selection allows, in every language.
TEST_F(ListCommandsTest, ARightClickOnARowOffersWhatTheRowItSelectsAllows) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        for (const std::wstring language : {L"en", L"de"}) {
            SCOPED_TRACE(WideToUtf8(language));
            if (language != L"en") ChooseLanguage(language);
            FreshList(3);
            Tracks()->selectionModel()->clearSelection();
            Tracks()->selectionModel()->clearCurrentIndex();
            ASSERT_TRUE(
                WaitFor([&] { return View()->GetSelectedCount() == 0 && !Enabled(kCmdRemoveSelected); }));

            QWidget* main = win::WidgetOf(MainWindow());
            const QRect row = Tracks()->visualRect(Tracks()->model()->index(1, 0));
            const QPoint at = Tracks()->viewport()->mapTo(main, row.center());
            std::map<int, bool> offered;
            win::SetPopupMenuHook([&](QMenu& menu) {
                for (QAction* action : menu.actions())
                    if (!action->isSeparator()) offered[CommandOf(action)] = action->isEnabled();
                menu.hide();
            });
            QTest::mouseClick(main->windowHandle(), Qt::RightButton, {}, at);
            win::SetPopupMenuHook({});
            ASSERT_FALSE(offered.empty()) << "the menu opened";
            EXPECT_EQ(View()->GetSelectedCount(), 1);
            EXPECT_TRUE(offered[kCmdRemoveSelected]);
            EXPECT_TRUE(offered[kCmdOpenContainingFolder]);
            EXPECT_TRUE(offered[kCmdPlay]);
        }
    });
}

// The context menu offers what the selection and the focus allow, and each of its commands
// does what it says: Open Containing Folder reaches the desktop's file manager.
TEST_F(ListCommandsTest, TheContextMenuOffersWhatTheSelectionAllowsAndRunsIt) {
    const fs::path one = dir_ / "one", two = dir_ / "two";
    fs::create_directories(one);
    fs::create_directories(two);
    for (const fs::path& wav : {one / "a.wav", one / "b.wav", two / "c.wav", two / "d.wav"})
        ASSERT_TRUE(codectest::MakeToneFiles(wav, {}, 8000, 1, 8000 * 5));
    testsupport::PrivateBus bus;
    testsupport::Desktop desktop(bus);
    desktop.ServeFileManager();
    ASSERT_TRUE(bus.Start()) << "dbus-daemon did not start";
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        Playlists()->RemoveAllItems();
        const uint32_t a = AddTrack(L"a", Utf8ToWide((one / "a.wav").string()));
        const uint32_t b = AddTrack(L"b", Utf8ToWide((one / "b.wav").string()));
        AddTrack(L"c", Utf8ToWide((two / "c.wav").string()));
        // The list counts its tracks when the queue next runs.
        ASSERT_TRUE(WaitFor([&] { return Model()->RowCount() == 3 && Enabled(kCmdSelectAll); }));

        // What the menu offers, by selection (the first selected row has the focus).
        struct Offer {
            std::vector<int> selected;
            bool play, folder, removeSelected;
        };
        for (const Offer& row : std::vector<Offer>{{{}, false, false, false},
                                                   {{1}, true, true, true},
                                                   {{0, 1}, true, true, true},
                                                   {{0, 2}, true, false, true}}) {
            SCOPED_TRACE(testing::PrintToString(row.selected));
            Select(row.selected);
            if (row.selected.empty()) Tracks()->selectionModel()->clearCurrentIndex();
            ASSERT_TRUE(WaitFor([&] { return (View()->GetFocusedItem() != 0) == row.play; }));
            std::map<int, bool> offered;
            programtest::WithContextMenu(Tracks(), [&](QMenu& menu) {
                for (QAction* action : menu.actions())
                    if (!action->isSeparator()) offered[CommandOf(action)] = action->isEnabled();
            });
            EXPECT_EQ(offered[kCmdPlay], row.play);
            EXPECT_EQ(offered[kCmdOpenContainingFolder], row.folder);
            EXPECT_EQ(offered[kCmdRemoveSelected], row.removeSelected);
            EXPECT_TRUE(offered[kCmdRemoveAll]);
            EXPECT_TRUE(offered[kCmdAddFiles]);
            EXPECT_TRUE(offered[kCmdAddFolder]);
            EXPECT_TRUE(offered[kCmdSelectAll]);
        }

        auto choose = [&](int command) {
            bool chosen = false;
            programtest::WithContextMenu(Tracks(), [&](QMenu& menu) { chosen = win::ChooseMenuItem(menu, command); });
            ASSERT_TRUE(chosen) << command;
        };

        Select({1, 0});
        choose(kCmdOpenContainingFolder);
        ASSERT_TRUE(WaitFor([&] { return desktop.Calls().size() == 1; }));
        const std::string folderUri = "file://" + one.string() + "/";
        EXPECT_EQ(desktop.Uris(), (std::vector<std::string>{folderUri + "a.wav", folderUri + "b.wav"}));

        choose(kCmdPlay);
        ASSERT_TRUE(WaitFor([&] { return Plays(b); }));
        Service<IKoPlayback>()->Stop();

        Select({0});
        choose(kCmdSelectAll);
        ASSERT_TRUE(WaitFor([&] { return View()->GetSelectedCount() == 3; }));

        Select({0});
        choose(kCmdRemoveSelected);
        ASSERT_TRUE(WaitFor([&] { return Playlists()->GetItemCount() == 2; }));
        EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"b", L"c"}));
        EXPECT_EQ(Playlists()->GetItemById(a), nullptr);

        AnswerPickers(two, {"d.wav"});
        choose(kCmdAddFiles);
        ASSERT_TRUE(WaitFor([&] { return Playlists()->GetItemCount() == 3; }));
        AnswerPickers(one, {});
        choose(kCmdAddFolder);
        ASSERT_TRUE(WaitFor([&] { return Playlists()->GetItemCount() == 5; }));

        choose(kCmdRemoveAll);
        ASSERT_TRUE(WaitFor([&] { return Playlists()->GetItemCount() == 0; }));
    });
}

}  // namespace
