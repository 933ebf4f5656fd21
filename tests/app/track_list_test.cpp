// The track list panel as the program makes it at start-up: files dropped on the list become
// tracks of the current playlist and come back after a restart with the selection the user
// left; the status line counts and sums the tracks; the context menu groups the list and the
// choice is kept; Ctrl+A and Delete act only while the keyboard is inside the panel; the
// settings list shows the settings in force, opens their dialogs and can be hidden.
#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/program_info.h"
#include "core/settings.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_out_files.h"
#include "engine/playback.h"
#include "platform/window/dialog.h"
#include "platform/window/menu.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_view.h"
#include "providers/provider_manager_iface.h"
#include "resources/resource_ids.h"
#include "tests/app/program_run.h"
#include "tests/codecs/codec_fixtures.h"
#include "ui/playlist_view.h"
#include "ui/source_panel.h"

namespace {

using programtest::ProgramRun;
using programtest::WaitFor;

constexpr wchar_t kNativeSkin[] = L"quillet --native-skin";

void Drain() {
    bool done = false;
    win::PostCall([&] { done = true; });
    win::PumpUntil([&] { return done; }, std::chrono::seconds(5));
}

class TrackListTest : public ProgramRun {
protected:
    ~TrackListTest() override {
        win::SetPopupMenuHook({});
        KoSetSourceSettingsDialogs({});
    }

    QTreeView* Tracks() {
        return qobject_cast<QTreeView*>(win::WidgetOf(win::GetDlgItem(MainWindow(), kIdcTrackList)));
    }
    win::HWND Panel() { return win::GetParent(win::GetDlgItem(MainWindow(), kIdcTrackList)); }
    QWidget* PanelControl(int id) { return win::WidgetOf(win::GetDlgItem(Panel(), id)); }
    std::wstring Status() { return win::GetWindowText(win::GetDlgItem(Panel(), kIdcSourceStatus)); }

    std::vector<std::string> Column(int column) {
        std::vector<std::string> texts;
        QAbstractItemModel* model = Tracks()->model();
        for (int r = 0; r < model->rowCount(); ++r)
            texts.push_back(model->index(r, column).data().toString().toStdString());
        return texts;
    }

    uint32_t AddTrack(const std::wstring& title, const std::wstring& album, const std::wstring& artist,
                      const std::wstring& date, const std::wstring& seconds) {
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::Title] = title;
        item->meta[MetaType::Album] = album;
        item->meta[MetaType::TrackArtist] = artist;
        item->meta[MetaType::Date] = date;
        item->meta[MetaType::LengthSecondsFloat] = seconds;
        item->meta[MetaType::FilePath] = L"/music/" + title + L".wav";
        auto playlists = Service<IKoPlaylistMgr>();
        return playlists->AddItem(item, playlists->GetCurrentPlaylistId());
    }

    // The user drops files from the desktop on the list.
    void Drop(const std::vector<std::filesystem::path>& files) {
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

    void ContextMenu(const std::function<void(QMenu&)>& inside) { programtest::WithContextMenu(Tracks(), inside); }

    // Whether the context menu offers "Select All".
    bool SelectAllOffered() {
        bool enabled = false;
        ContextMenu([&](QMenu& menu) {
            for (QAction* action : menu.actions())
                if (action->property(win::kCommandIdProperty).toInt() == kCmdSelectAll) enabled = action->isEnabled();
        });
        return enabled;
    }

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
        Drain();
        EXPECT_EQ(Service<IKoPlayback>()->GetCurrentItem(nullptr), nullptr) << "dropped files are not played";

        // The user selects the last two tracks, the focus on the last.
        Tracks()->selectionModel()->select(
            QItemSelection(Tracks()->model()->index(1, 0), Tracks()->model()->index(2, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Tracks()->selectionModel()->setCurrentIndex(Tracks()->model()->index(2, 0),
                                                    QItemSelectionModel::NoUpdate);
        ASSERT_TRUE(WaitFor([&] { return Service<IKoPlaylistView>()->GetSelectedCount() == 2; }));
        EXPECT_EQ(Status().substr(0, 19), L"Selected tracks: 2 ");
    });

    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 3; }));
        EXPECT_EQ(Column(1), (std::vector<std::string>{"first.wav", "second.wav", "third.wav"}));
        std::vector<int> selected;
        for (const QModelIndex& row : Tracks()->selectionModel()->selectedRows())
            selected.push_back(row.row());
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
        EXPECT_EQ(Status(), L"Selected tracks: 0 (00:00)    Total tracks: 0 (00:00)");
        EXPECT_FALSE(SelectAllOffered()) << "nothing to select";

        const uint32_t a = AddTrack(L"A", L"X", L"Ann", L"2001", L"59.6");
        AddTrack(L"B", L"X", L"Ann", L"2001", L"0.5");
        ASSERT_TRUE(WaitFor([&] {
            return Status() == L"Selected tracks: 0 (00:00)    Total tracks: 2 (01:00)";
        })) << WideToUtf8(Status());
        // Every new track carries the program's name as its encoder.
        EXPECT_EQ(Service<IKoPlaylistMgr>()->GetItemById(a)->meta[MetaType::EncodedBy], L"Quillet");

        Tracks()->selectAll();
        EXPECT_TRUE(WaitFor([&] {
            return Status() == L"Selected tracks: 2 (01:00)    Total tracks: 2 (01:00)";
        })) << WideToUtf8(Status());
        EXPECT_TRUE(SelectAllOffered());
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
    for (const Case& c : std::vector<Case>{{0.f, L"00:00"},
                                           {59.6f + 0.5f, L"01:00"},
                                           {59.5f, L"01:00"},
                                           {59.49f, L"00:59"},
                                           {3600.f, L"01:00:00"},
                                           {-4.f, L"00:00"}})
        EXPECT_EQ(KoTracksDurationText(c.seconds), c.text) << c.seconds;
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    for (const auto& [text, seconds] : std::vector<std::pair<std::wstring, float>>{
             {L"59.6", 59.6f}, {L"1e2", 100.f}, {L"", 0.f}, {L"abc", 0.f}, {L"-3", 0.f}, {L"nan", 0.f}}) {
        item->meta[MetaType::LengthSecondsFloat] = text;
        EXPECT_EQ(KoItemLengthSeconds(item), seconds) << WideToUtf8(text);
    }
    EXPECT_EQ(KoItemLengthSeconds(nullptr), 0.f);
}

TEST_F(TrackListTest, GroupingFromTheMenuAppliesAtOnceAndIsKept) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        AddTrack(L"One", L"First", L"Ann", L"2001", L"10");
        AddTrack(L"Two", L"First", L"Ann", L"2001", L"10");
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
            EXPECT_FALSE(menu.actions()[3]->icon().isNull()) << "Add Files has its image";
            EXPECT_TRUE(win::ChooseMenuItem(menu, kCmdGroupByAlbum));
        });
        ASSERT_TRUE(WaitFor([&] { return Service<IKoPlaylistView>()->IsGroupMode(); }));
        EXPECT_EQ(Column(0), (std::vector<std::string>{"2001 - First", "", "", "Second", ""}));
        EXPECT_EQ(Column(1), (std::vector<std::string>{"", "Ann - One", "Ann - Two", "", "Bob - Three"}));
        ContextMenu([](QMenu& menu) {
            std::vector<int> checked;
            for (QAction* action : menu.actions())
                if (action->isChecked()) checked.push_back(action->property(win::kCommandIdProperty).toInt());
            EXPECT_EQ(checked, std::vector<int>{kCmdGroupByAlbum}) << "the choice shows as the group's mark";
        });

        win::PostCommand(Panel(), kCmdGroupByArtist);
        ASSERT_TRUE(WaitFor([&] { return Column(0)[0] == "Ann - 2001 - First"; }));
        EXPECT_EQ(Column(0)[3], "Bob - Second");
        EXPECT_EQ(Column(1)[1], "One");
    });
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 5; }));
        EXPECT_TRUE(Service<IKoPlaylistView>()->IsGroupMode());
        EXPECT_EQ(Column(0)[0], "Ann - 2001 - First");
        // A stored choice that names no grouping starts ungrouped.
        Service<IKoProgramSettings>()->SetInt(L"Playlist\\GroupBy", 40000);
    });
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 3; }));
        EXPECT_FALSE(Service<IKoPlaylistView>()->IsGroupMode());
        EXPECT_EQ(Service<IKoProgramSettings>()->GetInt(L"Playlist\\GroupBy", 0), kCmdGroupNone);
    });
}

TEST_F(TrackListTest, KeysActOnlyWhileTheKeyboardIsInsideThePanel) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        for (const wchar_t* title : {L"One", L"Two", L"Three"}) AddTrack(title, L"X", L"Ann", L"", L"1");
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 3; }));
        QWidget* main = win::WidgetOf(MainWindow());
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
            edit->end(false);
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Backspace);
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Home);
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Delete);
            Drain();
            EXPECT_EQ(edit->text().toStdString(), "am") << "the keys reached the edit";
            kept = Service<IKoPlaylistMgr>()->GetItemCount();
            dialog.EndDialog(win::IDOK);
        });
        dialog.DoModal(MainWindow());
        EXPECT_EQ(kept, 3);

        Activate(main, Tracks());
        QTest::keyClick(main->windowHandle(), Qt::Key_Delete);
        EXPECT_TRUE(WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 0; }));
    });
}

TEST_F(TrackListTest, TheSettingsListShowsTheSettingsAndOpensTheirDialogs) {
    Register(kNativeSkin);
    std::vector<std::pair<int, win::HWND>> opened;
    auto record = [&opened](int row) {
        return [&opened, row](IKoQueryInterface&, win::HWND owner) { opened.push_back({row, owner}); };
    };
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
        EXPECT_EQ(toggle->geometry().bottom() + 1, list->geometry().top());
        EXPECT_EQ(status->geometry().bottom() + 1, toggle->geometry().top());
        EXPECT_EQ(Tracks()->geometry().bottom() + 1, status->geometry().top());
        const int tracksHeight = Tracks()->height();
        toggle->click();
        ASSERT_TRUE(WaitFor([&] { return !list->isVisible(); }));
        EXPECT_EQ(toggle->text().toStdString(), "Show");
        EXPECT_EQ(toggle->geometry().bottom(), list->geometry().bottom());
        EXPECT_EQ(caption->geometry().bottom(), list->geometry().bottom());
        EXPECT_EQ(status->geometry().bottom() + 1, toggle->geometry().top());
        EXPECT_EQ(Tracks()->height(), tracksHeight + list->height());
        // The panel's resize rules start from the new layout.
        QWidget* panel = win::WidgetOf(Panel());
        const int statusTop = status->y();
        panel->resize(panel->width() + 30, panel->height() + 40);
        EXPECT_TRUE(WaitFor([&] { return status->y() == statusTop + 40; }));
        EXPECT_EQ(Tracks()->height(), tracksHeight + list->height() + 40);
    });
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
        ASSERT_TRUE(codectest::MakeToneFiles(files.back(), {}, 44100, 2, 44100 * 3));
    }
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        Drop(files);
        ASSERT_TRUE(WaitFor([&] { return Tracks()->model()->rowCount() == 2; }));
        uint32_t second = 0;
        Service<IKoPlaylistMgr>()->GetItemAt(1, second);
        std::vector<uint32_t> started;
        // (The service also announces "no item" as it stops between tracks.)
        boost::signals2::scoped_connection c =
            Service<IKoPlayback>()->ConnectItemStarted([&](const PlaylistItemPtr&, const uint32_t& id) {
                if (id != 0) started.push_back(id);
            });

        // Nothing under the mouse: nothing plays.
        QWidget* viewport = Tracks()->viewport();
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(10, viewport->height() - 3));
        Drain();
        EXPECT_EQ(started, std::vector<uint32_t>{});

        const QPoint row = Tracks()->visualRect(Tracks()->model()->index(1, 1)).center();
        QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, row);
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, row);
        EXPECT_TRUE(WaitFor([&] { return started == std::vector<uint32_t>{second}; }));
        // Again on the playing track: it starts over.
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, row);
        EXPECT_TRUE(WaitFor([&] { return started.size() == 2; }));
        EXPECT_EQ(started.back(), second);
        Service<IKoPlayback>()->Stop();
    });
}

}  // namespace
