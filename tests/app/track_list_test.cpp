// The track list panel as the program makes it at start-up: files dropped on the list become
// tracks of the current playlist and come back after a restart with the selection the user
// left; the status line counts and sums the tracks; the context menu groups the list and the
// choice is kept; Ctrl+A and Delete act only while the keyboard is inside the panel; the
// settings list shows the settings in force, opens their dialogs and can be hidden. Ctrl+A and
// Delete typed into any dialog, picker or window of the program over the main window act there,
// never on the list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QUrl>
#include <QWidget>
#include <boost/signals2/connection.hpp>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/program_info.h"
#include "core/settings.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "engine/encoding_out_files.h"
#include "engine/playback.h"
#include "platform/window/dialog.h"
#include "platform/window/menu.h"
#include "platform/window/message_box.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_view.h"
#include "providers/provider_manager_iface.h"
#include "resources/resource_ids.h"
#include "tests/app/gated_lame.h"
#include "tests/app/program_run.h"
#include "tests/codecs/codec_fixtures.h"
#include "ui/file_pickers.h"
#include "ui/playlist_view.h"
#include "ui/source_panel.h"

namespace {

using programtest::ProgramRun;
using programtest::WaitFor;

constexpr wchar_t kNativeSkin[] = L"quillet --native-skin";

// Returns once a call posted now has run, so that work queued earlier on the same loop, such as a
// command handler or a posted update, has had its turn. PumpUntil stops after five seconds even if
// the call never runs, and Drain reports nothing either way.
void Drain() {
    bool done = false;
    win::PostCall([&] { done = true; });
    win::PumpUntil([&] { return done; }, std::chrono::seconds(5));
}

// Fixture for the track list tests. Each helper looks its control up again through MainWindow() on
// every call, because every Run makes a new main window and a pointer kept from an earlier run
// would be stale.
class TrackListTest : public ProgramRun {
protected:
    // Clears the popup-menu hook and the recorded settings dialogs that a test may install, so
    // that neither reaches the next test run in the same process.
    ~TrackListTest() override {
        win::SetPopupMenuHook({});
        KoSetSourceSettingsDialogs({});
    }

    // Finds the list by its control id in the main window. It is null when no widget carries that
    // id, which is why the first test asserts it before using it.
    QTreeView* Tracks() {
        return qobject_cast<QTreeView*>(win::WidgetOf(win::GetDlgItem(MainWindow(), kIdcTrackList)));
    }
    // The panel is the list's parent. The status line and the settings controls are looked up in
    // the panel, not in the main window.
    win::HWND Panel() { return win::GetParent(win::GetDlgItem(MainWindow(), kIdcTrackList)); }
    QWidget* PanelControl(int id) { return win::WidgetOf(win::GetDlgItem(Panel(), id)); }
    std::wstring Status() { return win::GetWindowText(win::GetDlgItem(Panel(), kIdcSourceStatus)); }

    // Gives the display text of one column for every model row. In group mode that includes the
    // group header rows, so three tracks give five entries.
    std::vector<std::string> Column(int column) {
        std::vector<std::string> texts;
        QAbstractItemModel* model = Tracks()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            texts.push_back(model->index(r, column).data().toString().toStdString());
        return texts;
    }

    // Builds a file item from metadata alone; no file exists at its /music path. The length is
    // stored as text, just as the status sums read it, and the id that AddItem returns is what the
    // function returns.
    uint32_t AddTrack(const std::wstring& title, const std::wstring& album, const std::wstring& artist,
                      const std::wstring& date, const std::wstring& seconds) {
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::Title] = title;
        item->meta[MetaType::Album] = album;
        item->meta[MetaType::TrackArtist] = artist;
        item->meta[MetaType::Date] = date;
        item->meta[MetaType::LengthSecondsFloat] = seconds;
        item->meta[MetaType::FilePath] = L"/music/" + title + L".wav";
        // The item goes into whatever playlist is current, the same one that the track list shows.
        auto playlists = Service<IKoPlaylistMgr>();
        return playlists->AddItem(item, playlists->GetCurrentPlaylistId());
    }

    // The user drops files from the desktop on the list.
    void Drop(const std::vector<std::filesystem::path>& files) {
        // Builds the mime data as the desktop would, one local-file URL per path, and sends
        // drag-enter and then drop to the viewport's centre. A failed assertion returns from Drop
        // only, so the caller's next wait is what then fails.
        QMimeData mime;
        QList<QUrl> urls;
        for (const auto& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f.string())));
        mime.setUrls(urls);
        QWidget* viewport = Tracks()->viewport();
        const QPoint at = viewport->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        ASSERT_TRUE(enter.isAccepted()) << "the list takes files";
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        ASSERT_TRUE(drop.isAccepted());
    }

    // Opens the list's context menu through the test helper and runs the inside function while the
    // menu is up.
    void ContextMenu(const std::function<void(QMenu&)>& inside) {
        programtest::WithContextMenu(Tracks(), inside);
    }

    // Whether the context menu offers "Select All".
    bool SelectAllOffered() {
        // Stays false when the menu has no Select All item at all, not only when that item is
        // disabled.
        bool enabled = false;
        ContextMenu([&](QMenu& menu) {
            for (QAction* action : menu.actions())
                if (action->property(win::kCommandIdProperty).toInt() == kCmdSelectAll)
                    enabled = action->isEnabled();
        });
        return enabled;
    }

    // Both activation calls are needed. activateWindow asks the window system, while
    // setActiveWindow makes the application treat the window as active at once; only after both is
    // the focus set.
    void Activate(QWidget* window, QWidget* focus) {
        window->activateWindow();
        QApplication::setActiveWindow(window);
        focus->setFocus();
    }
};

TEST_F(TrackListTest, DroppedFilesBecomeTracksAndComeBackAfterARestart) {
    std::vector<std::filesystem::path> files;
    for (const char* name : {"first.wav", "second.wav", "third.wav"}) {
        files.push_back(dir_ / name);
        // Each file is a generated tone file, so the drop adds real files that the program can
        // read.
        ASSERT_TRUE(codectest::MakeToneFiles(files.back(), {}, 44100, 2, 44100 / 2));
    }
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        ASSERT_NE(Tracks(), nullptr) << "the track list panel covers its placeholder";
        EXPECT_EQ(Tracks()->model()->rowCount(), 0);
        Drop(files);
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 3; }));
        EXPECT_EQ(Column(1), (std::vector<std::string>{"first.wav", "second.wav", "third.wav"}));
        EXPECT_EQ(Service<IKoPlaylistMgr>()->GetItemCount(), 3);
        // Gives any posted reaction to the drop its turn before checking that no item became the
        // current playback item.
        Drain();
        EXPECT_EQ(Service<IKoPlayback>()->GetCurrentItem(nullptr), nullptr) << "dropped files are not played";

        // The user selects the last two tracks, the focus on the last.
        Tracks()->selectionModel()->select(
            QItemSelection(Tracks()->model()->index(1, 0), Tracks()->model()->index(2, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate moves the current index to row 2 without touching the selection just made, so
        // rows 1 and 2 stay selected and the focus sits on row 2.
        Tracks()->selectionModel()->setCurrentIndex(Tracks()->model()->index(2, 0),
                                                    QItemSelectionModel::NoUpdate);
        // The playlist view learns of the selection through the event loop, so the test waits for
        // it instead of reading it at once.
        ASSERT_TRUE(WaitFor([&] { return Service<IKoPlaylistView>()->GetSelectedCount() == 2; }));
        // Nineteen characters cover "Selected tracks: 2 " only. The duration that follows depends
        // on the generated files' length and is not compared.
        EXPECT_EQ(Status().substr(0, 19), L"Selected tracks: 2 ");
    });

    // The second run uses the same test folder, so what it finds is what the first run stored.
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 3; }));
        EXPECT_EQ(Column(1), (std::vector<std::string>{"first.wav", "second.wav", "third.wav"}));
        std::vector<int> selected;
        for (const QModelIndex& row : Tracks()->selectionModel()->selectedRows())
            selected.push_back(row.row());
        // selectedRows gives no particular order, so the rows are sorted before being compared.
        std::sort(selected.begin(), selected.end());
        EXPECT_EQ(selected, (std::vector<int>{1, 2}));
        EXPECT_EQ(Tracks()->selectionModel()->currentIndex().row(), 2);
        EXPECT_EQ(Service<IKoPlaylistView>()->GetSelectedCount(), 2);
    });
}

TEST_F(TrackListTest, TheStatusLineCountsAndSumsTheSelectedAndAllTracks) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        ASSERT_TRUE(WaitFor([&] { return !Status().empty(); }));
        // With no tracks, both counts are zero and both durations read 00:00.
        EXPECT_EQ(Status(), L"Selected tracks: 0 (00:00)    Total tracks: 0 (00:00)");
        EXPECT_FALSE(SelectAllOffered()) << "nothing to select";

        // Track A is 59.6 s and B is 0.5 s, so the total is 60.1 s. That rounds to 60 s and shows
        // as 01:00.
        const uint32_t a = AddTrack(L"A", L"X", L"Ann", L"2001", L"59.6");
        AddTrack(L"B", L"X", L"Ann", L"2001", L"0.5");
        ASSERT_TRUE(WaitFor([&] {
            return Status() == L"Selected tracks: 0 (00:00)    Total tracks: 2 (01:00)";
        })) << WideToUtf8(Status());
        // Every new track carries the program's name as its encoder.
        EXPECT_EQ(Service<IKoPlaylistMgr>()->GetItemById(a)->meta[MetaType::EncodedBy], L"Quillet");

        // Selecting both tracks makes the selected sum equal to the total, 01:00.
        Tracks()->selectAll();
        EXPECT_TRUE(WaitFor([&] {
            return Status() == L"Selected tracks: 2 (01:00)    Total tracks: 2 (01:00)";
        })) << WideToUtf8(Status());
        EXPECT_TRUE(SelectAllOffered());
        // Adding 3540 s brings the total to 3600.1 s. It rounds to 3600 s, which is a full hour,
        // so an hours field appears as 01:00:00 while the selected pair stays at 01:00.
        AddTrack(L"C", L"X", L"Ann", L"2001", L"3540");
        EXPECT_TRUE(WaitFor([&] {
            return Status() == L"Selected tracks: 2 (01:00)    Total tracks: 3 (01:00:00)";
        })) << WideToUtf8(Status());
    });
}

TEST(TrackListDuration, SumsRoundToWholeSeconds) {
    struct Case {
        float seconds;
        const wchar_t* text;
    };
    // Rounding goes to the nearest whole second: 59.5 becomes 60 and shows 01:00, while 59.49
    // becomes 59 and shows 00:59. A negative sum shows as zero, and 3600 is the first value with
    // an hours field.
    for (const Case& c : std::vector<Case>{{0.f, L"00:00"},
                                           {59.6f + 0.5f, L"01:00"},
                                           {59.5f, L"01:00"},
                                           {59.49f, L"00:59"},
                                           {3600.f, L"01:00:00"},
                                           {-4.f, L"00:00"}})
        EXPECT_EQ(KoTracksDurationText(c.seconds), c.text) << c.seconds;
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    // The length text is parsed as a number, so "1e2" gives 100. Empty text, non-numeric text, a
    // negative value and "nan" all give 0.
    for (const auto& [text, seconds] : std::vector<std::pair<std::wstring, float>>{
             {L"59.6", 59.6f}, {L"1e2", 100.f}, {L"", 0.f}, {L"abc", 0.f}, {L"-3", 0.f}, {L"nan", 0.f}}) {
        item->meta[MetaType::LengthSecondsFloat] = text;
        EXPECT_EQ(KoItemLengthSeconds(item), seconds) << WideToUtf8(text);
    }
    // A null item counts as zero seconds rather than failing.
    EXPECT_EQ(KoItemLengthSeconds(nullptr), 0.f);
}

TEST_F(TrackListTest, GroupingFromTheMenuAppliesAtOnceAndIsKept) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        AddTrack(L"One", L"First", L"Ann", L"2001", L"10");
        AddTrack(L"Two", L"First", L"Ann", L"2001", L"10");
        // Track Three has an empty date, so its album header below shows the album alone, with no
        // date prefix.
        AddTrack(L"Three", L"Second", L"Bob", L"", L"10");
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 3; }));
        EXPECT_FALSE(Service<IKoPlaylistView>()->IsGroupMode());

        ContextMenu([](QMenu& menu) {
            std::vector<std::string> items;
            for (QAction* action : menu.actions())
                items.push_back(action->isSeparator()
                                    ? "-"
                                    : std::to_string(action->property(win::kCommandIdProperty).toInt()) +
                                          " " + action->text().toStdString());
            EXPECT_EQ(items, (std::vector<std::string>{
                                 "33201 Play", "33181 Open Containing Folder", "-", "33151 Add Files",
                                 "33152 Add Directory", "33170 Select All", "33153 Remove Selected Tracks",
                                 "33154 Remove All Tracks", "-", "33171 Do not Group",
                                 "33172 Group by: Date - Album", "33173 Group by: Artist - Date - Album"}));
            ASSERT_NE(menu.defaultAction(), nullptr);
            EXPECT_EQ(menu.defaultAction()->text().toStdString(), "Play");
            // Index 3 is Add Files, counted after Play, Open Containing Folder and the separator.
            EXPECT_FALSE(menu.actions()[3]->icon().isNull()) << "Add Files has its image";
            // The item is chosen while the menu is still open, just as a user's click would choose
            // it.
            EXPECT_TRUE(win::ChooseMenuItem(menu, kCmdGroupByAlbum));
        });
        ASSERT_TRUE(WaitFor([&] { return Service<IKoPlaylistView>()->IsGroupMode(); }));
        // Grouping by date and album inserts one header row per group, so three tracks become five
        // rows. Column 0 holds the header text and is empty on track rows. The header for the
        // dateless group reads "Second" only.
        EXPECT_EQ(Column(0), (std::vector<std::string>{"2001 - First", "", "", "Second", ""}));
        // Track rows show artist and title in column 1, and header rows leave it empty.
        EXPECT_EQ(Column(1), (std::vector<std::string>{"", "Ann - One", "Ann - Two", "", "Bob - Three"}));
        ContextMenu([](QMenu& menu) {
            std::vector<int> checked;
            for (QAction* action : menu.actions())
                if (action->isChecked()) checked.push_back(action->property(win::kCommandIdProperty).toInt());
            EXPECT_EQ(checked, std::vector<int>{kCmdGroupByAlbum}) << "the choice shows as the group's mark";
        });

        // The command is sent straight to the panel without the menu, to show that the panel's
        // handler does the grouping.
        win::PostCommand(Panel(), kCmdGroupByArtist);
        // Grouping by artist puts the artist into the header ("Ann - 2001 - First"), and the track
        // rows then show the title alone.
        ASSERT_TRUE(WaitFor([&] { return Column(0)[0] == "Ann - 2001 - First"; }));
        EXPECT_EQ(Column(0)[3], "Bob - Second");
        EXPECT_EQ(Column(1)[1], "One");
    });
    // The stored grouping survives the restart: five rows again, still grouped by artist.
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 5; }));
        EXPECT_TRUE(Service<IKoPlaylistView>()->IsGroupMode());
        EXPECT_EQ(Column(0)[0], "Ann - 2001 - First");
        // A stored choice that names no grouping starts ungrouped.
        Service<IKoProgramSettings>()->SetInt(L"Playlist\\GroupBy", 40000);
    });
    // This run starts with the out-of-range value written at the end of the previous run.
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 3; }));
        EXPECT_FALSE(Service<IKoPlaylistView>()->IsGroupMode());
        // The bad value is not only ignored; the stored setting reads back as the no-grouping
        // command.
        EXPECT_EQ(Service<IKoProgramSettings>()->GetInt(L"Playlist\\GroupBy", 0), kCmdGroupNone);
    });
}

TEST_F(TrackListTest, KeysActOnlyWhileTheKeyboardIsInsideThePanel) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        for (const wchar_t* title : {L"One", L"Two", L"Three"}) AddTrack(title, L"X", L"Ann", L"", L"1");
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 3; }));
        QWidget* main = win::WidgetOf(MainWindow());
        // The main window is made active with the list focused, so that Ctrl+A sent to the main
        // window lands inside the panel.
        Activate(main, Tracks());
        QTest::keyClick(main->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        ASSERT_TRUE(WaitFor([&] { return Service<IKoPlaylistView>()->GetSelectedCount() == 3; }));

        // A dialog over the panel keeps its Delete to itself.
        win::Dialog dialog;
        int kept = -1;
        win::PostCall([&] {
            auto* edit = new QLineEdit(QStringLiteral("name"), &dialog);
            edit->show();
            Activate(&dialog, edit);
            // Worked keys: the edit holds "name" with the cursor at the end. Backspace leaves
            // "nam", Home moves to the start, and Delete removes "n", leaving "am". If Delete had
            // gone to the list instead, the text would stay "nam".
            edit->end(false);
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Backspace);
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Home);
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Delete);
            Drain();
            EXPECT_EQ(edit->text().toStdString(), "am") << "the keys reached the edit";
            // The track count is taken while the dialog is still open and checked only after
            // DoModal has returned.
            kept = Service<IKoPlaylistMgr>()->GetItemCount();
            dialog.EndDialog(win::IDOK);
        });
        dialog.DoModal(MainWindow());
        EXPECT_EQ(kept, 3);

        // Back in the panel, Delete removes the three tracks that Ctrl+A selected earlier.
        Activate(main, Tracks());
        QTest::keyClick(main->windowHandle(), Qt::Key_Delete);
        EXPECT_TRUE(WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 0; }));
    });
}

// A user clicks into a field of a window over the main window (or into the window, where it has
// none), presses Ctrl+A to select the text and Delete to delete it: the text goes, and the track
// list keeps its three tracks with none selected. Every dialog, picker, question and window the
// program shows over the main window, as the program opens them.
TEST_F(TrackListTest, CtrlAAndDeleteInAnyWindowOverTheListActThereAndLeaveTheListAsItWas) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    // The third file's name matches the name the gate below is set up with.
    for (const char* name : {"one.wav", "two.wav", "gatedtrack.wav"}) {
        files.push_back(dir_ / "in" / name);
        fs::create_directories(files.back().parent_path());
        ASSERT_TRUE(codectest::MakeToneFiles(files.back(), {}, 44100, 2, 44100 / 2));
    }
    // A fill that reads a pipe nobody writes to waits, as one from a slow disk does: its progress
    // shows.
    const fs::path slow = dir_ / "in" / "slow.wav";
    // The pipe sits in the same folder as the input files, so the picker can pick it by name like
    // any file. mkfifo returns 0 when the pipe was made.
    ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
    programtest::GatedLame gate(dir_ / "providers", "gatedtrack");
    // This test registers with skins and runs without the native-skin flag, unlike the other
    // tests.
    RegisterWithSkins(L"quillet");
    // Converted files go to a fixed folder in mp3, using the providers folder where the gate was
    // placed.
    auto destination = Service<IKoEncodingDestination>();
    destination->SetType(kDestinationSpecificFolder);
    destination->SetFolder(Utf8ToWide((dir_ / "out").string()));
    ASSERT_TRUE(Service<IKoProviderManager>()->SaveLastFormat(L"mp3", nullptr));
    ASSERT_TRUE(Service<IKoProviderManager>()->SetProvidersFolder(Utf8ToWide((dir_ / "providers").string())));

    // Each window as "name: tracks, selected, what is left in its field".
    std::vector<std::string> seen, expected;
    // Records one line per window: the track count, the selected count and what its field held
    // after Ctrl+A and Delete. It also appends the expected line, so the comparison at the end
    // shows every window at once.
    auto ctrlAThenDelete = [&](QWidget& shown, const std::string& what) {
        QWidget* window = shown.window();
        // The first field the user can type into, else the first field at all (a read-only one
        // selects its text and keeps it).
        QLineEdit* field = nullptr;
        // Worked choice: given a read-only edit A and then an editable edit B, B wins. Given two
        // editable edits, the first one stays, because a later edit replaces the chosen one only
        // when the chosen one is read-only.
        for (QLineEdit* edit : window->findChildren<QLineEdit*>())
            if (edit->isVisible() && edit->isEnabled() &&
                (!field || (field->isReadOnly() && !edit->isReadOnly())))
                field = edit;
        // An empty editable field gets text first, so that the deletion has something to remove.
        if (field && field->text().isEmpty() && !field->isReadOnly()) field->setText(QStringLiteral("abc"));
        const QString before = field ? field->text() : QString();
        // The window active and the field focused, also once the window system's own activations
        // (of the window that was active before, say) have come through.
        QWidget* target = field ? field : window->focusWidget() ? window->focusWidget() : window;
        // Activation is asked for again on each poll until both the active window and the focus
        // widget match. An activation that arrives late from the window system can otherwise pull
        // the window back.
        EXPECT_TRUE(WaitFor([&] {
            if (QApplication::activeWindow() == window && QApplication::focusWidget() == target) return true;
            Activate(window, target);
            return false;
        })) << what
            << " did not take the focus";
        QTest::keyClick(window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window->windowHandle(), Qt::Key_Delete);
        Drain();
        auto playlists = Service<IKoPlaylistMgr>();
        // An editable field is expected to end empty. A read-only field is expected to keep its
        // text with all of it selected, which is why its expected line uses the text from before
        // the keys.
        std::string left = "no field", kept = "no field";
        if (field && field->isReadOnly()) {
            left = "read-only field, \"" + field->selectedText().toStdString() + "\" selected of \"" +
                   field->text().toStdString() + "\"";
            kept = "read-only field, \"" + before.toStdString() + "\" selected of \"" + before.toStdString() +
                   "\"";
        } else if (field) {
            left = "field \"" + field->text().toStdString() + "\"";
            kept = "field \"\"";
        }
        seen.push_back(what + ": " + std::to_string(playlists->GetItemCount()) + " tracks, " +
                       std::to_string(Service<IKoPlaylistView>()->GetSelectedCount()) + " selected, " + left);
        expected.push_back(what + ": 3 tracks, 0 selected, " + kept);
        // The next window meets the list as the user left it.
        if (playlists->GetItemCount() != 3) {
            playlists->RemoveAllItems();
            for (const fs::path& file : files) {
                auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
                item->meta[MetaType::FilePath] = Utf8ToWide(file.string());
                playlists->AddItem(item, playlists->GetCurrentPlaylistId());
            }
        }
        // The selection is cleared for the same reason: each window expects 0 selected.
        Tracks()->clearSelection();
    };
    // The picker that `open` brings up, answered by `answer`; one that stays open after that is
    // cancelled.
    auto inPicker = [&](const std::string& what, const std::function<void()>& open,
                        const std::function<void(QFileDialog&)>& answer) {
        // The hook is set before the picker is opened and reset afterwards. If no picker came,
        // shown stays false and the wait reports it.
        bool shown = false;
        SetFilePickerHook([&](QFileDialog& picker) {
            shown = true;
            ctrlAThenDelete(picker, what);
            answer(picker);
            EXPECT_FALSE(picker.isVisible()) << what << " stayed open";
            // A picker the answer left open is rejected, so the test is not stuck in its modal
            // loop.
            if (picker.isVisible()) picker.reject();
        });
        open();
        EXPECT_TRUE(WaitFor([&] { return shown; })) << what << ": no picker came";
        SetFilePickerHook({});
    };
    auto cancel = [](QFileDialog& picker) { picker.reject(); };

    Run(L"quillet", [&] {
        Drop(files);
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 3; }));

        // A batch held at its track: the Encoding dialog, then the question that Escape asks there.
        auto encoding = Service<IKoEncodingMgr>();
        // The question comes up when Escape is pressed in the Encoding dialog. Its keys are
        // checked, Yes is clicked, and the gate is opened only after that, so the held track is
        // released with the cancel already answered.
        win::SetMessageBoxHook([&](QMessageBox& box) {
            ctrlAThenDelete(box, "question before cancelling");
            for (QAbstractButton* b : box.buttons())
                if (win::MessageBoxButtonId(b) == win::IDYES) b->click();
            gate.Open();
        });
        // When a track starts, a call is posted that works on the modal widget active at that
        // moment, then presses Escape there. With no modal widget up, it does nothing.
        boost::signals2::scoped_connection started =
            encoding->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t&) {
                win::PostCall([&] {
                    QWidget* dialog = QApplication::activeModalWidget();
                    if (!dialog) return;
                    ctrlAThenDelete(*dialog, "Encoding");
                    QTest::keyClick(dialog, Qt::Key_Escape);
                });
            });
        bool finished = false;
        boost::signals2::scoped_connection end =
            encoding->ConnectFinished([&](const bool&) { finished = true; });
        programtest::PressToolbarButton(MainWindow(), kCmdConvertAll);
        // The batch counts as over once the finished signal has come and no modal window is left.
        EXPECT_TRUE(WaitFor([&] { return finished && !QApplication::activeModalWidget(); }));
        win::SetMessageBoxHook({});

        // The four settings rows open their dialogs through the list. Options and About are
        // commands sent to the host window.
        const struct {
            const char* what;
            std::function<void()> open;
        } dialogs[] = {
            {"Destination", [&] { ClickSettingsRow(0); }},
            {"Existing Files", [&] { ClickSettingsRow(1); }},
            {"Filename Template", [&] { ClickSettingsRow(2); }},
            {"Quality", [&] { ClickSettingsRow(3); }},
            {"Options", [&] { win::PostCommand(HostWindow(), kCmdOptions); }},
            {"About", [&] { win::PostCommand(HostWindow(), kCmdAbout); }},
        };
        for (const auto& d : dialogs)
            EXPECT_TRUE(programtest::InModal(d.open, [&](QWidget& dialog) {
                ctrlAThenDelete(dialog, d.what);
            })) << d.what;

        // The folder picker of the Destination dialog, over that dialog.
        EXPECT_TRUE(programtest::InModal([&] { ClickSettingsRow(0); },
                                         [&](QWidget& dialog) {
                                             // The browse control is found by its command id among
                                             // the actions of the dialog's toolbars. It is the
                                             // widget that the toolbar made for that action.
                                             QWidget* browse = nullptr;
                                             for (QToolBar* bar : dialog.findChildren<QToolBar*>())
                                                 for (QAction* a : bar->actions())
                                                     if (a->property(win::kCommandIdProperty).toInt() ==
                                                         kCmdBrowseFolder)
                                                         browse = bar->widgetForAction(a);
                                             ASSERT_NE(browse, nullptr);
                                             // This picker opens over the Destination dialog, one
                                             // modal inside another.
                                             inPicker(
                                                 "Destination's folder picker",
                                                 [&] { QTest::mouseClick(browse, Qt::LeftButton); }, cancel);
                                         }));
        inPicker(
            "Add files picker", [&] { win::PostCommand(MainWindow(), kCmdAddFiles); }, cancel);
        inPicker(
            "Add folder picker", [&] { win::PostCommand(MainWindow(), kCmdAddFolder); }, cancel);

        // The log is a window of its own, not a modal one, so it is shown and then closed
        // directly.
        QWidget* log = ShowLogWindow();
        ASSERT_NE(log, nullptr);
        ctrlAThenDelete(*log, "Log");
        log->close();

        // The fill's progress, while it waits for the pipe chosen in the picker; then the pipe
        // ends and the fill is cancelled.
        inPicker(
            "Add files picker of the fill", [&] { win::PostCommand(MainWindow(), kCmdAddFiles); },
            [&](QFileDialog& picker) {
                // The pipe is chosen by typing its name into the picker's file-name field and
                // accepting, as a user would.
                picker.setDirectory(QString::fromStdString(slow.parent_path().string()));
                auto* name = picker.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(QStringLiteral("slow.wav"));
                QMetaObject::invokeMethod(&picker, "accept");
            });
        // The fill's progress window is found by its text control's id among the visible top-level
        // windows.
        QWidget* progress = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && win::GetDlgItem(win::HandleOf(w), kIdcFillText)) progress = w;
            return progress != nullptr;
        })) << "the fill's progress did not show";
        // The guard becomes null if the progress window is deleted, so the wait below does not
        // read a dangling pointer.
        QPointer<QWidget> guard(progress);
        if (progress) ctrlAThenDelete(*progress, "fill progress");
        // Opening a pipe for writing blocks until some reader has opened it, so this runs on its
        // own thread. Closing it right away gives the reader end-of-file.
        std::thread writer([&] {
            const int fd = open(slow.c_str(), O_WRONLY);
            if (fd >= 0) close(fd);
        });
        // The stop button is taken as the first push button inside the progress window.
        if (progress)
            if (auto* stop = progress->findChild<QPushButton*>()) stop->click();
        EXPECT_TRUE(WaitFor([&] { return !guard || !guard->isVisible(); })) << "the fill's progress stayed";
        // A reader that never opened the pipe leaves the writer waiting: this lets it go.
        const int reader = open(slow.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (reader >= 0) close(reader);
        // Cancelling the fill leaves the list with its three tracks.
        EXPECT_EQ(Service<IKoPlaylistMgr>()->GetItemCount(), 3);
    });
    gate.Finish();
    // Joining the lines makes a mismatch print every window's line side by side.
    auto lines = [](const std::vector<std::string>& v) {
        std::string all;
        for (const std::string& line : v) all += line + "\n";
        return all;
    };
    EXPECT_EQ(lines(seen), lines(expected));
}

TEST_F(TrackListTest, TheSettingsListShowsTheSettingsAndOpensTheirDialogs) {
    Register(kNativeSkin);
    std::vector<std::pair<int, win::HWND>> opened;
    // Each recorder stores its own row number together with the owner window the dialog was given.
    auto record = [&opened](int row) {
        return [&opened, row](IKoQueryInterface&, win::HWND owner) { opened.push_back({row, owner}); };
    };
    // The recorders take rows 1 to 4 in order, so list row 0 opens recorder 1, and so on.
    KoSetSourceSettingsDialogs({record(1), record(2), record(3), record(4)});
    Run(kNativeSkin, [&] {
        auto* list = qobject_cast<QTreeView*>(PanelControl(kIdcSettingsList));
        ASSERT_NE(list, nullptr);
        auto cell = [list](int row, int column) {
            return list->model()->index(row, column).data().toString().toStdWString();
        };
        EXPECT_EQ(cell(0, 0), L"Destination");
        EXPECT_EQ(cell(1, 0), L"Existing Files");
        EXPECT_EQ(cell(2, 0), L"Filename Template");
        EXPECT_EQ(cell(3, 0), L"Quality");
        EXPECT_EQ(cell(3, 1), Service<IKoProviderManager>()->GetFormatSummary());
        EXPECT_FALSE(cell(3, 1).empty());

        std::filesystem::create_directories(dir_ / "out" / "Converted");
        auto destination = Service<IKoEncodingDestination>();
        destination->SetType(kDestinationSpecificFolder);
        destination->SetFolder(Utf8ToWide((dir_ / "out" / "Converted").string()));
        // A plain folder shows its full path (a user folder of the desktop shows its name).
        EXPECT_EQ(cell(0, 1), Utf8ToWide((dir_ / "out" / "Converted").string()) + L"/");
        destination->SetType(kDestinationSourceFolder);
        EXPECT_EQ(cell(0, 1), L"Source track folder");
        // The policy values index this table: 0 Overwrite, 1 Skip, 2 Ask, 3 Add number. The order
        // 3, 0, 2, 1 makes the cell change at every step.
        const std::vector<std::wstring> policies = {L"Overwrite", L"Skip", L"Ask", L"Add number"};
        for (int policy : {3, 0, 2, 1}) {
            destination->SetIfExist(static_cast<DestinationIfExist>(policy));
            EXPECT_EQ(cell(1, 1), policies[static_cast<size_t>(policy)]);
        }
        Service<IKoEncodingOutFiles>()->SetPattern(L"<Artist> - <Title>");
        EXPECT_EQ(cell(2, 1), L"<Artist> - <Title>");

        // One click on a row opens its dialog over the panel.
        for (int row : {2, 0, 3, 1}) {
            const QRect rect = list->visualRect(list->model()->index(row, 1));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        }
        EXPECT_EQ(opened, (std::vector<std::pair<int, win::HWND>>{
                              {3, Panel()}, {1, Panel()}, {4, Panel()}, {2, Panel()}}));

        // Hiding the list moves the caption, the button and the status line down and
        // lengthens the track list.
        QWidget* status = PanelControl(kIdcSourceStatus);
        QWidget* caption = PanelControl(kIdcSettingsCaption);
        auto* toggle = qobject_cast<QPushButton*>(PanelControl(kIdcSettingsToggle));
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->text().toStdString(), "Hide");
        // From the top down, the order is the track list, the status line, the toggle button and
        // the settings list, each starting on the pixel after the one above.
        EXPECT_EQ(toggle->geometry().bottom() + 1, list->geometry().top());
        EXPECT_EQ(status->geometry().bottom() + 1, toggle->geometry().top());
        EXPECT_EQ(Tracks()->geometry().bottom() + 1, status->geometry().top());
        const int tracksHeight = Tracks()->height();
        toggle->click();
        ASSERT_TRUE(WaitFor([&] { return !list->isVisible(); }));
        EXPECT_EQ(toggle->text().toStdString(), "Show");
        // A hidden widget keeps its geometry. After hiding, the toggle and the caption end where
        // the list ended, and the track list grows by exactly the list's height.
        EXPECT_EQ(toggle->geometry().bottom(), list->geometry().bottom());
        EXPECT_EQ(caption->geometry().bottom(), list->geometry().bottom());
        EXPECT_EQ(status->geometry().bottom() + 1, toggle->geometry().top());
        EXPECT_EQ(Tracks()->height(), tracksHeight + list->height());
        // The panel's resize rules start from the new layout.
        QWidget* panel = win::WidgetOf(Panel());
        const int statusTop = status->y();
        // Only the height change is checked: 40 pixels more moves the status line down 40 and
        // lengthens the track list by 40.
        panel->resize(panel->width() + 30, panel->height() + 40);
        EXPECT_TRUE(WaitFor([&] { return status->y() == statusTop + 40; }));
        EXPECT_EQ(Tracks()->height(), tracksHeight + list->height() + 40);
    });
    // Whether the list is hidden is kept across a restart.
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        auto* toggle = qobject_cast<QPushButton*>(PanelControl(kIdcSettingsToggle));
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->text().toStdString(), "Show") << "hidden after the restart too";
        EXPECT_FALSE(PanelControl(kIdcSettingsList)->isVisible());
        toggle->click();
        EXPECT_TRUE(WaitFor([&] { return PanelControl(kIdcSettingsList)->isVisible(); }));
        EXPECT_EQ(toggle->text().toStdString(), "Hide");
    });
}

TEST_F(TrackListTest, ADoubleClickPlaysTheFocusedTrackFromTheStart) {
    std::vector<std::filesystem::path> files;
    for (const char* name : {"one.wav", "two.wav"}) {
        files.push_back(dir_ / name);
        // These files are longer than the ones in the other tests.
        ASSERT_TRUE(codectest::MakeToneFiles(files.back(), {}, 44100, 2, 44100 * 3));
    }
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        Drop(files);
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 2; }));
        uint32_t second = 0;
        // The second row's item id comes back through the out parameter.
        Service<IKoPlaylistMgr>()->GetItemAt(1, second);
        std::vector<uint32_t> started;
        // (The service also announces "no item" as it stops between tracks.)
        boost::signals2::scoped_connection c =
            Service<IKoPlayback>()->ConnectItemStarted([&](const PlaylistItemPtr&, const uint32_t& id) {
                // Id 0 stands for "no item", so it is left out of the record.
                if (id != 0) started.push_back(id);
            });

        // Nothing under the mouse: nothing plays.
        QWidget* viewport = Tracks()->viewport();
        // The double click lands three pixels above the viewport's bottom, below the two rows,
        // where no row sits.
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(10, viewport->height() - 3));
        Drain();
        EXPECT_EQ(started, std::vector<uint32_t>{});

        const QPoint row = Tracks()->visualRect(Tracks()->model()->index(1, 1)).center();
        // A single click first makes row 1 the focused row, and the double click then plays it.
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, row);
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, row);
        EXPECT_TRUE(WaitFor([&] { return started == std::vector<uint32_t>{second}; }));
        // Again on the playing track: it starts over.
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, row);
        EXPECT_TRUE(WaitFor([&] { return started.size() == 2; }));
        EXPECT_EQ(started.back(), second);
        // Playback is stopped so that it does not run on past the test.
        Service<IKoPlayback>()->Stop();
    });
}

}  // namespace
