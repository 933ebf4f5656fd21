// The output settings dialogs as the program opens them from the track list's settings rows:
// Destination (type, Browse, Open, a user folder shown by its name), Existing Files (the policies in
// their order, the description and image, a change made elsewhere), Filename Template (a preview
// that follows every keystroke, the Insert menu, tracks of other playlists left out, Delete kept to
// the field) and Quality (the format settings panel). Every change is in the user's settings at
// once and survives Escape. In the end the choices made in these dialogs drive a real batch: MP3 at
// the chosen preset, into the chosen folder, under the names and folders the template gives.
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <boost/signals2.hpp>
#include <cwchar>
#include <tuple>

#include "core/language.h"
#include "core/settings.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "engine/encoding_out_files.h"
#include "platform/window/dialog.h"
#include "platform/window/menu.h"
#include "playlist/playlist_mgr.h"
#include "providers/provider_manager.h"
#include "resources/resource_ids.h"
#include "tests/app/program_run.h"
#include "tests/codecs/codec_fixtures.h"
#include "ui/animated_static.h"
#include "ui/destination_dlg.h"
#include "ui/file_pickers.h"
#include "ui/main_dlg.h"
#include "ui/out_files_pattern_dlg.h"

namespace {

namespace fs = std::filesystem;
using programtest::ProgramRun;
using programtest::WaitFor;

// Command line that each dialog test gives to both Register and Run, so the program runs with the
// settings registered for that same line.
constexpr wchar_t kNativeSkin[] = L"quillet --native-skin";

// Records what the desktop is asked to open, in place of a file manager.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt delivers every request to open a file URL to the named slot of this object, so Open must
    // keep its name and its QUrl parameter; a path handed to QDesktopServices::openUrl lands in
    // opened instead of a file manager.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    // The handler is removed when the catcher goes out of scope, so it must live on the stack for
    // as long as the test clicks Open.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    // Paths in the order they were asked for; tests compare the whole vector or its size, so a
    // second request for the same folder would show up as a second entry.
    std::vector<std::string> opened;

public slots:
    // toLocalFile turns the file URL back into a plain path, the form the tests compare with
    // fs::path::string().
    void Open(const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); }
};

// Fixture over a running program that finds the settings rows of the track list's panel, opens
// their dialogs and reads the values they store; hooks a test installs are cleared when the
// fixture ends.
class OutputSettingsTest : public ProgramRun {
protected:
    // Both hooks may capture locals of the finished test, so they are reset to empty before the
    // next test can trigger a picker or a popup menu.
    ~OutputSettingsTest() override {
        win::SetPopupMenuHook({});
        SetFilePickerHook({});
    }

    // The settings list is looked up in the same panel that holds the track list, found as that
    // control's parent window.
    win::HWND Panel() { return win::GetParent(win::GetDlgItem(MainWindow(), kIdcTrackList)); }
    // qobject_cast gives null when the control is missing or is not a tree view, and callers then
    // fail on the null.
    QTreeView* SettingsList() {
        return qobject_cast<QTreeView*>(win::WidgetOf(win::GetDlgItem(Panel(), kIdcSettingsList)));
    }
    // Reads column 1, the value column; the tests use row 0 for Destination, 1 for Existing Files,
    // 2 for Filename Template and 3 for Quality.
    std::wstring RowValue(int row) {
        return SettingsList()->model()->index(row, 1).data().toString().toStdWString();
    }

    // Runs `steps` inside the dialog that a click on the settings row opens, then closes it with
    // Escape unless the steps closed it. False when no such dialog came up.
    bool InDialog(int row, int templateId, const std::function<void(win::Dialog&)>& steps) {
        // Set only by the timer once the expected dialog is found; WaitFor below polls it.
        bool ran = false;
        // The click on the row may open the dialog in its own modal loop and not return until that
        // loop ends, so the steps run from a timer that fires inside that loop.
        auto* poll = new QTimer();
        // Ticks seen without the expected dialog: after 1000 of them at 10 ms, about ten seconds,
        // the timer gives up and ran stays false.
        int tries = 0;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            // Any other modal window, or a dialog made from another template id, is ignored and
            // counted as a miss.
            auto* dialog = dynamic_cast<win::Dialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->template_id() != templateId) {
                if (++tries > 1000) {
                    poll->stop();
                    poll->deleteLater();
                }
                return;
            }
            // The timer is stopped before the steps run, so a nested loop the steps start (a
            // posted command, a file picker) cannot fire it again and run the steps twice.
            poll->stop();
            poll->deleteLater();
            ran = true;
            steps(*dialog);
            // The steps may have ended the dialog already (the Return test does), so Escape is
            // sent only to a window that still exists and has not ended.
            if (win::IsWindow(dialog->handle()) && !dialog->ended()) QTest::keyClick(dialog, Qt::Key_Escape);
        });
        poll->start(10);
        QTreeView* list = SettingsList();
        // Clicks the centre of the row's value cell, where a user would click.
        const QRect rect = list->visualRect(list->model()->index(row, 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        // A miss is reported here as a test failure and also returned, so the caller can check it
        // too.
        EXPECT_TRUE(WaitFor([&] { return ran; }));
        return ran;
    }

    // Finds a dialog control by its id and casts it to the expected widget type; the result is
    // null when the id is absent or the type differs.
    template <class Widget>
    static Widget* Control(win::Dialog& dialog, int id) {
        return qobject_cast<Widget*>(win::WidgetOf(win::GetDlgItem(dialog.handle(), id)));
    }

    // The user opens the list and takes the entry with the text.
    static void Choose(QComboBox* combo, const std::wstring& text) {
        // ASSERT in a void helper returns from Choose only, so the calling test goes on and
        // reports later mismatches as well.
        ASSERT_NE(combo, nullptr);
        const int index = combo->findText(QString::fromStdWString(text), Qt::MatchExactly);
        ASSERT_GE(index, 0) << "no entry " << WideToUtf8(text);
        // Opening the popup and pressing Return on its view takes the user's path, so the combo
        // sends its activation signals; setCurrentIndex alone would not emit activated.
        combo->showPopup();
        combo->view()->setCurrentIndex(combo->view()->model()->index(index, 0));
        QTest::keyClick(combo->view(), Qt::Key_Return);
    }

    // Finds the toolbar action whose command-id property equals command and clicks the widget that
    // shows it.
    static void ClickToolButton(QToolBar* toolbar, int command) {
        ASSERT_NE(toolbar, nullptr);
        for (QAction* action : toolbar->actions())
            if (action->property(win::kCommandIdProperty).toInt() == command) {
                QTest::mouseClick(toolbar->widgetForAction(action), Qt::LeftButton);
                // The click posts the command: run it (and any loop it opens) before going on.
                bool reached = false;
                // Queued after the command posted by the click, so by the time it runs the command
                // has been handled, including any picker loop it opened.
                win::PostCall([&] { reached = true; });
                EXPECT_TRUE(WaitFor([&] { return reached; }));
                return;
            }
        // Reached only when no action of the toolbar carries the command id.
        ADD_FAILURE() << "no button " << command;
    }

    // The program's own settings key and the output-format key, read from user.reg afresh.
    KoRegistry ProgramKey() {
        return KoRegistry(platform::Hive::CurrentUser,
                          Service<IKoProgramSettings>()->GetRegistryKeyPath(nullptr));
    }
    KoRegistry FormatKey() {
        // GetSettingsKey exists only on the concrete manager; if the service is of another class,
        // the key "-" makes every later query fail instead of dereferencing null.
        auto* providers = dynamic_cast<KoProviderManager*>(Service<IKoProviderManager>().get());
        return KoRegistry(platform::Hive::CurrentUser, providers ? providers->GetSettingsKey() : L"-");
    }
    // Reads a binary value of the mp3 subkey and parses it as a format record; a failed read or
    // parse is reported, and the record is then returned as it was default-constructed.
    KoProviderFormat StoredMp3Record(const std::wstring& value) {
        KoByteString bytes;
        KoProviderFormat record;
        EXPECT_TRUE(FormatKey().QueryBinary(L"mp3\\" + value, bytes)) << WideToUtf8(value);
        EXPECT_TRUE(ParseProviderFormat(bytes, record));
        return record;
    }

    // Adds a file item with the given title and artist and a path under /music built from the
    // title; playlist 0 means the current playlist. The returned id is what RemoveItem takes
    // later.
    uint32_t AddTrack(const std::wstring& artist, const std::wstring& title, uint32_t playlist = 0) {
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::Title] = title;
        item->meta[MetaType::TrackArtist] = artist;
        item->meta[MetaType::FilePath] = L"/music/" + title + L".wav";
        auto playlists = Service<IKoPlaylistMgr>();
        return playlists->AddItem(item, playlist ? playlist : playlists->GetCurrentPlaylistId());
    }

    // First-column texts of each row in order; a null view yields an empty list, which then fails
    // the comparison.
    static std::vector<std::wstring> Rows(QTreeView* view) {
        std::vector<std::wstring> rows;
        for (int r = 0; view && r < view->model()->rowCount(); ++r)
            rows.push_back(view->model()->index(r, 0).data().toString().toStdWString());
        return rows;
    }
};

// Choosing the specific folder stores type 1; Browse stores the chosen folder with a trailing
// slash; Open hands the folder to the desktop only when it exists; and the dialog follows changes
// made through the service while it is open.
TEST_F(OutputSettingsTest, TheDestinationDialogStoresTheTypeAndFolderAndOpensOnlyRealFolders) {
    Register(kNativeSkin);
    // The space in the name checks that the path survives Browse, storage and Open unchanged.
    const fs::path out = dir_ / "out folder";
    const fs::path music = dir_ / "Musik";
    fs::create_directories(out);
    fs::create_directories(music);
    fs::create_directories(dir_ / "config");
    // Lists the Musik folder as the user's music folder in the XDG user-dirs file under the test
    // directory, so the dialog can show that folder by its name.
    testsupport::WriteAll(dir_ / "config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"" + music.string() + "\"\n");
    UrlCatcher desktop;
    std::string browseTo;
    // Stands in for the user at the folder picker: it checks the title, moves to whatever browseTo
    // holds at that moment and accepts; the test changes browseTo between clicks.
    SetFilePickerHook([&](QFileDialog& picker) {
        EXPECT_EQ(picker.windowTitle().toStdString(), "Please select directory");
        picker.setDirectory(QString::fromStdString(browseTo));
        QMetaObject::invokeMethod(&picker, "accept");
    });
    Run(kNativeSkin, [&] {
        auto destination = Service<IKoEncodingDestination>();
        // Fixed before the dialog opens so the initial checked radio is known.
        destination->SetType(kDestinationSourceFolder);
        EXPECT_TRUE(InDialog(0, kIddDestination, [&](win::Dialog& dialog) {
            const win::DialogBaseUnits units = KoDialogUnitsOf(&dialog);
            // The expected size is the template's rectangle in dialog units, mapped with the
            // dialog's own base units.
            EXPECT_EQ(dialog.size(), win::MapDialogRect(QRect(0, 0, 303, 62), units).size());
            EXPECT_EQ(dialog.windowTitle().toStdString(), "Destination");
            auto* source = Control<QRadioButton>(dialog, kIdcSourceFolderRadio);
            auto* specific = Control<QRadioButton>(dialog, kIdcSpecificFolderRadio);
            ASSERT_TRUE(source && specific);
            EXPECT_TRUE(source->isChecked());
            QTest::mouseClick(specific, Qt::LeftButton);
            EXPECT_EQ(destination->GetType(), kDestinationSpecificFolder);
            // Preset to a value the query would not write, so a query that succeeds without
            // writing still fails the next check.
            uint32_t type = 9;
            EXPECT_TRUE(ProgramKey().QueryDword(L"Destination\\Type", type));
            EXPECT_EQ(type, 1u);

            // dynamic_cast to a reference throws std::bad_cast if the dialog is not a
            // CDestinationDlg, rather than yielding null.
            auto* toolbar = dynamic_cast<CDestinationDlg&>(dialog).toolbar();
            browseTo = out.string();
            ClickToolButton(toolbar, kCmdBrowseFolder);
            auto* edit = Control<QLineEdit>(dialog, kIdcDestinationFolder);
            ASSERT_NE(edit, nullptr);
            EXPECT_TRUE(edit->isReadOnly());
            // The field and the stored value end in "/", but the desktop below receives the folder
            // without it.
            EXPECT_EQ(edit->text().toStdString(), out.string() + "/");
            std::wstring stored;
            EXPECT_TRUE(ProgramKey().QueryString(L"Destination\\Folder", stored));
            EXPECT_EQ(WideToUtf8(stored), out.string() + "/");
            ClickToolButton(toolbar, kCmdOpenOutputFolder);
            EXPECT_EQ(desktop.opened, std::vector<std::string>{out.string()});

            // The user's Music folder is shown by its name, here and in the settings row.
            browseTo = music.string();
            ClickToolButton(toolbar, kCmdBrowseFolder);
            EXPECT_EQ(edit->text().toStdString(), "Musik");
            EXPECT_EQ(RowValue(0), L"Musik");

            // A folder that is not there is not handed to the desktop.
            destination->SetFolder(Utf8ToWide((dir_ / "gone").string()));
            EXPECT_EQ(edit->text().toStdString(), (dir_ / "gone").string() + "/");
            ClickToolButton(toolbar, kCmdOpenOutputFolder);
            EXPECT_EQ(desktop.opened.size(), 1u);

            // A change made elsewhere shows at once.
            destination->SetType(kDestinationSourceFolder);
            EXPECT_TRUE(source->isChecked());
            destination->SetType(kDestinationSpecificFolder);
            EXPECT_TRUE(specific->isChecked());
        }));
        // Checked after Escape has closed the dialog: the choice made inside it is kept.
        EXPECT_EQ(destination->GetType(), kDestinationSpecificFolder) << "Escape keeps the choice";
        // Enter closes it as well.
        EXPECT_TRUE(InDialog(0, kIddDestination, [&](win::Dialog& dialog) {
            // Return ends the dialog inside the steps, so InDialog finds it ended and sends no
            // Escape.
            QTest::keyClick(&dialog, Qt::Key_Return);
            EXPECT_TRUE(dialog.ended());
        }));
    });
}

// Tab goes through the Destination dialog's controls in the order of its template, round and
// back: the checked one of the two folder choices (which has the keyboard when the dialog opens),
// the folder's field, Browse and Open; Shift+Tab the other way.
TEST_F(OutputSettingsTest, TabReachesEveryControlOfTheDestinationDialogInItsOrder) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        auto destination = Service<IKoEncodingDestination>();
        // Both types, because the radio that starts with the focus is whichever one is checked.
        for (const DestinationFolderType type : {kDestinationSourceFolder, kDestinationSpecificFolder}) {
            SCOPED_TRACE(int(type));
            destination->SetType(type);
            EXPECT_TRUE(InDialog(0, kIddDestination, [&](win::Dialog& dialog) {
                QToolBar* toolbar = dynamic_cast<CDestinationDlg&>(dialog).toolbar();
                ASSERT_NE(toolbar, nullptr);
                std::vector<QWidget*> expected = {
                    win::WidgetOf(win::GetDlgItem(dialog.handle(), type == kDestinationSourceFolder
                                                                       ? kIdcSourceFolderRadio
                                                                       : kIdcSpecificFolderRadio)),
                    Control<QLineEdit>(dialog, kIdcDestinationFolder)};
                for (QAction* action : toolbar->actions())
                    if (!action->isSeparator()) expected.push_back(toolbar->widgetForAction(action));
                // Two radio or field entries plus exactly two non-separator toolbar widgets,
                // Browse and Open.
                ASSERT_EQ(expected.size(), 4u);
                // The dialog is made active so that focusWidget reports its focus rather than
                // another window's.
                dialog.activateWindow();
                QApplication::setActiveWindow(&dialog);
                EXPECT_EQ(QApplication::focusWidget(), expected.front());
                expected.front()->setFocus();
                // Forward from the first control Tab should reach field, Browse, Open and then
                // wrap to the checked radio; Shift+Tab from there goes Open, Browse, field, radio,
                // the list reversed.
                const auto [forth, back] = programtest::PressTabRound(dialog.windowHandle(), expected.size());
                std::vector<QWidget*> expectedForth(expected.begin() + 1, expected.end());
                expectedForth.push_back(expected.front());
                EXPECT_EQ(forth, expectedForth);
                EXPECT_EQ(back, std::vector<QWidget*>(expected.rbegin(), expected.rend()));
            }));
        }
    });
}

TEST_F(OutputSettingsTest, TheExistingFilesDialogOffersThePoliciesInOrderWithTheirDescriptions) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        auto destination = Service<IKoEncodingDestination>();
        // Starting from Skip checks that the dialog shows the stored policy, not its first entry.
        destination->SetIfExist(kIfExistSkip);
        EXPECT_TRUE(InDialog(1, kIddIfExist, [&](win::Dialog& dialog) {
            const win::DialogBaseUnits units = KoDialogUnitsOf(&dialog);
            EXPECT_EQ(dialog.size(), win::MapDialogRect(QRect(0, 0, 201, 69), units).size());
            auto* list = Control<QComboBox>(dialog, kIdcIfExistList);
            ASSERT_NE(list, nullptr);
            std::vector<std::pair<std::string, int>> entries;
            for (int i = 0; i < list->count(); ++i)
                entries.push_back({list->itemText(i).toStdString(), list->itemData(i).toInt()});
            // The list order differs from the values: Ask 2, Skip 1, Overwrite 0, Add number 3;
            // the value, not the position, is what gets stored, as the 3 below shows.
            EXPECT_EQ(entries, (std::vector<std::pair<std::string, int>>{
                                   {"Ask", 2}, {"Skip", 1}, {"Overwrite", 0}, {"Add number", 3}}));
            const auto description = [&] {
                return WideToUtf8(
                    win::GetWindowText(win::GetDlgItem(dialog.handle(), kIdcIfExistDescription)));
            };
            EXPECT_EQ(list->currentText().toStdString(), "Skip");
            EXPECT_EQ(description(), "Skip file without encoding interruption");
            // The image control answers its has-image message with 1 once the policy's picture is
            // loaded.
            EXPECT_EQ(win::Send(win::GetDlgItem(dialog.handle(), kIdcIfExistImage), kKoMsgAnimHasImage), 1);
            EXPECT_EQ(dynamic_cast<CIfExistDlg&>(dialog).image().DestinationRect().size(), QSize(16, 16));

            Choose(list, L"Add number");
            EXPECT_EQ(destination->GetIfExist(), kIfExistAddNumber);
            // Preset so that a query which writes nothing still fails the check.
            uint32_t stored = 9;
            EXPECT_TRUE(ProgramKey().QueryDword(L"Destination\\IfExist", stored));
            EXPECT_EQ(stored, 3u);
            EXPECT_EQ(
                description(),
                "Add number to end of the file name e.g. 'mysong.mp3' will be renamed to 'mysong (1).mp3'");
            // The settings row shows the new policy while the dialog is still open.
            EXPECT_EQ(RowValue(1), L"Add number");

            // Set through the service while the dialog is open: both the list and the description
            // follow.
            destination->SetIfExist(kIfExistAsk);
            EXPECT_EQ(list->currentText().toStdString(), "Ask");
            EXPECT_EQ(description(), "Pause encoding and show overwrite prompt");
        }));
        // After Escape the policy stays the last one set, Ask.
        EXPECT_EQ(destination->GetIfExist(), kIfExistAsk);
    });
}

TEST_F(OutputSettingsTest, TheTemplatePreviewFollowsEveryKeystrokeAndOnlyTheCurrentPlaylist) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        auto playlists = Service<IKoPlaylistMgr>();
        auto outFiles = Service<IKoEncodingOutFiles>();
        outFiles->SetPattern(L"<Title>");
        const uint32_t first = AddTrack(L"Ann", L"One");
        AddTrack(L"Bob", L"Two");
        // The new playlist stays empty and is not made current, so the preview still lists One and
        // Two.
        const uint32_t other = playlists->AddPlaylist(L"Other");
        ASSERT_NE(other, 0u);
        EXPECT_TRUE(InDialog(2, kIddOutFilesPattern, [&](win::Dialog& dialog) {
            auto& pattern = dynamic_cast<COutFilesPatternDlg&>(dialog);
            QLineEdit* edit = pattern.PatternEdit();
            QTreeView* preview = pattern.Preview();
            ASSERT_TRUE(edit && preview);
            EXPECT_EQ(dialog.windowTitle().toStdString(), "Filename Template");
            EXPECT_EQ(edit->placeholderText().toStdString(), "Press Insert button to add a rule");
            EXPECT_EQ(edit->text().toStdString(), "<Title>");
            EXPECT_EQ(Rows(preview), (std::vector<std::wstring>{L"One", L"Two"}));

            // Each keystroke is stored and shown.
            edit->setFocus();
            // end(false) puts the caret after "<Title>" without selecting, so the typed text is
            // appended.
            edit->end(false);
            const std::string typed = " [by <Artist>]";
            std::string expected = "<Title>";
            // After each key the stored pattern must equal the text so far, e.g. "<Title> [" after
            // the second key; ASSERT stops at the first key that is not stored.
            for (char c : typed) {
                QTest::keyClick(edit, c);
                expected += c;
                ASSERT_EQ(WideToUtf8(outFiles->GetPattern()), expected);
            }
            // The bracketed part shows with its tag's value and without the brackets: " [by
            // <Artist>]" gives " by Ann".
            EXPECT_EQ(Rows(preview), (std::vector<std::wstring>{L"One by Ann", L"Two by Bob"}));
            EXPECT_EQ(RowValue(2), Utf8ToWide(expected));

            // Delete in the field edits the field, not the track list.
            edit->setCursorPosition(0);
            QTest::keyClick(edit, Qt::Key_Delete);
            EXPECT_EQ(WideToUtf8(outFiles->GetPattern()), expected.substr(1));
            EXPECT_EQ(playlists->GetItemCount(), 2);
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            EXPECT_EQ(outFiles->GetPattern(), L"");
            // An empty pattern shows the same placeholder text on every row.
            EXPECT_EQ(Rows(preview), (std::vector<std::wstring>{L"<<empty string>>", L"<<empty string>>"}));

            // Insert >>: a placeholder goes in at the caret, a preset replaces the pattern.
            edit->setText(QStringLiteral("x - y"));
            // Selects the "y" at index 4 of "x - y", so the inserted placeholder replaces it and
            // gives "x - <Title>".
            edit->setSelection(4, 1);
            std::vector<std::string> presetTexts;
            // First menu: gathers the texts of the Presets submenu and then picks the item named
            // Title by its command id.
            win::SetPopupMenuHook([&](QMenu& menu) {
                for (QAction* action : menu.actions())
                    if (action->menu() && action->text() == QStringLiteral("Presets"))
                        for (QAction* preset : action->menu()->actions())
                            presetTexts.push_back(preset->text().toStdString());
                // Stays 0 when no item is named Title, and choosing 0 then fails the expectation.
                int title = 0;
                for (QAction* action : menu.actions())
                    if (action->text() == QStringLiteral("Title"))
                        title = action->property(win::kCommandIdProperty).toInt();
                EXPECT_TRUE(win::ChooseMenuItem(menu, title));
            });
            QTest::mouseClick(pattern.InsertButton(), Qt::LeftButton);
            EXPECT_EQ(outFiles->GetPattern(), L"x - <Title>");
            EXPECT_FALSE(presetTexts.empty());
            EXPECT_LE(presetTexts.size(), 60u);
            win::SetPopupMenuHook(
                [&](QMenu& menu) { EXPECT_TRUE(win::ChooseMenuItem(menu, kFirstPresetCommand)); });
            QTest::mouseClick(pattern.InsertButton(), Qt::LeftButton);
            win::SetPopupMenuHook({});
            ASSERT_FALSE(presetTexts.empty());
            EXPECT_EQ(WideToUtf8(outFiles->GetPattern()), presetTexts.front());
            // A pattern set through the service shows in the field while the dialog is open.
            outFiles->SetPattern(L"<Title>");
            EXPECT_EQ(edit->text().toStdString(), "<Title>");

            // Tracks added elsewhere: another playlist's makes no row; the current one's go in place.
            AddTrack(L"Cid", L"Elsewhere", other);
            EXPECT_EQ(Rows(preview), (std::vector<std::wstring>{L"One", L"Two"}));
            AddTrack(L"Dee", L"Three");
            EXPECT_EQ(Rows(preview), (std::vector<std::wstring>{L"One", L"Two", L"Three"}));
            playlists->RemoveItem(first);
            EXPECT_EQ(Rows(preview), (std::vector<std::wstring>{L"Two", L"Three"}));
            playlists->SetCurrentPlaylist(other);
            EXPECT_EQ(Rows(preview), std::vector<std::wstring>{L"Elsewhere"});
        }));
        // Escape keeps the last pattern set.
        EXPECT_EQ(outFiles->GetPattern(), L"<Title>");
    });
}

TEST_F(OutputSettingsTest, TheQualityDialogStoresEachChoiceInTheUsersSettingsAtOnce) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        // Declared outside the dialog steps so the choice can be checked again after Escape.
        std::wstring chosen;
        EXPECT_TRUE(InDialog(3, kIddQuality, [&](win::Dialog& dialog) {
            EXPECT_EQ(dialog.windowTitle().toStdString(), "Quality");
            QComboBox* format = nullptr;
            QComboBox* encoder = nullptr;
            QComboBox* codec = nullptr;
            // The combos are told apart by their control ids, read back through their window
            // handles.
            for (QComboBox* c : dialog.findChildren<QComboBox*>()) {
                const int id = win::GetDlgCtrlID(win::HandleOf(c));
                if (id == kIdcFormatCombo) format = c;
                if (id == kIdcEncoderCombo) encoder = c;
                if (id == kIdcCodecSettingsCombo) codec = c;
            }
            ASSERT_TRUE(format && encoder && codec);
            EXPECT_EQ(format->currentText().toStdString(), "mp3");
            // The encoder names the lame that is installed.
            EXPECT_EQ(encoder->currentText().toStdWString(),
                      L"MPEG Layer-3 (LAME ver. " + codectest::InstalledLameVersion() + L")");
            std::wstring last;
            EXPECT_TRUE(FormatKey().QueryString(L"LastFormat", last));
            EXPECT_EQ(last, L"mp3");
            // In the file itself, under the output formats' key of the program's settings.
            // (The mask is written in lower case; key names compare without case.)
            const std::string file = testsupport::ReadAll(dir_ / "config" / "Brenmoor" / "user.reg");
            // The providers key's header must be followed directly by the LastFormat line; the
            // later searches start from this position.
            const auto key = file.find("\\Quillet\\providers\\0xff]\n\"LastFormat\"=\"mp3\"\n");
            EXPECT_NE(key, std::string::npos) << file;
            EXPECT_NE(file.find("\\providers\\0xff\\mp3]\n", key), std::string::npos) << file;
            EXPECT_NE(file.find("\"0xBEEF1002\"=hex:", key), std::string::npos) << file;
            // The record stored under the hex-named value and the one stored under Format must be
            // equal.
            EXPECT_EQ(StoredMp3Record(L"0xBEEF1002"), StoredMp3Record(L"Format"));

            chosen = L"ABR 128 kbps";
            // Choosing a preset rewrites both stored records, and describing the stored record
            // gives back the preset's text, a round trip through storage.
            Choose(codec, chosen);
            const KoProviderFormat record = StoredMp3Record(L"0xBEEF1002");
            EXPECT_EQ(record, StoredMp3Record(L"Format"));
            std::wstring description;
            ASSERT_NE(Service<IKoProviderManager>()->FindEncoderProvider(L"mp3"), nullptr);
            EXPECT_EQ(Service<IKoProviderManager>()->FindEncoderProvider(L"mp3")->DescribeSettings(
                          std::make_shared<KoProviderFormat>(record), description),
                      KO_OK);
            EXPECT_EQ(description, chosen);
            // The Quality row's value contains the chosen preset's text while the dialog is open.
            EXPECT_NE(RowValue(3).find(chosen), std::wstring::npos) << WideToUtf8(RowValue(3));
        }));
        // Escape kept it.
        std::wstring description;
        // After Escape the record under Format still describes the preset chosen inside the
        // dialog.
        Service<IKoProviderManager>()->FindEncoderProvider(L"mp3")->DescribeSettings(
            std::make_shared<KoProviderFormat>(StoredMp3Record(L"Format")), description);
        EXPECT_EQ(description, chosen);
    });
}

// The codec settings the Quality dialog lists for WMA and for MP3's average bit rates go up by
// their bit rates, in English and in German (compared as text, 24 kbps came after 192).
TEST_F(OutputSettingsTest, BitRatesAreListedByNumberInBothLanguages) {
    Register(kNativeSkin);
    Run(kNativeSkin, [&] {
        for (const wchar_t* language : {L"en", L"de"}) {
            SCOPED_TRACE(WideToUtf8(language));
            // Switches the language only when it is not already current.
            if (Service<IKoMultiLanguage>()->GetCurrentLanguage().code != language) ChooseLanguage(language);
            // WMA entries are bare bit rates; for MP3 only entries starting with "ABR " are
            // checked.
            for (const auto& entries : {std::pair{L"wma", L""}, std::pair{L"mp3", L"ABR "}}) {
                const wchar_t* const format = entries.first;
                const wchar_t* const prefix = entries.second;
                std::vector<int> rates;
                EXPECT_TRUE(InDialog(3, kIddQuality, [&](win::Dialog& dialog) {
                    auto* formats = Control<QComboBox>(dialog, kIdcFormatCombo);
                    auto* codec = Control<QComboBox>(dialog, kIdcCodecSettingsCombo);
                    ASSERT_TRUE(formats && codec);
                    if (formats->currentText().toStdWString() != format) Choose(formats, format);
                    // Each entry's bit rate: the number its text starts with, after the prefix.
                    for (int i = 0; i < codec->count(); ++i) {
                        const std::wstring text = codec->itemText(i).toStdWString();
                        // rfind(prefix, 0) == 0 tests whether the text starts with prefix; an
                        // empty prefix matches every entry, and entries without the prefix are
                        // skipped.
                        if (text.rfind(prefix, 0) != 0) continue;
                        // stoi reads the leading number after the prefix, e.g. "ABR 128 kbps"
                        // gives 128; a text with no number there throws and fails the test.
                        rates.push_back(std::stoi(text.substr(std::wcslen(prefix))));
                    }
                }));
                // At least five rates, so the sorted check compares more than a couple of entries.
                EXPECT_GE(rates.size(), 5u) << WideToUtf8(format);
                EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end()))
                    << WideToUtf8(format) << ": " << ::testing::PrintToString(rates);
            }
        }
    });
}

TEST_F(OutputSettingsTest, ABatchWritesTheFormatFolderAndNamesChosenInTheDialogs) {
    const fs::path in = dir_ / "in";
    const fs::path out = dir_ / "converted";
    fs::create_directories(in);
    fs::create_directories(out);
    // Two tagged MP3 sources, one second each; the second's artist holds a "/".
    std::vector<fs::path> sources;
    // The track number is given only for the first source, so the template's bracketed part must
    // drop out for the second.
    for (const auto& [artist, title, track] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Ann", "One", "03"}, {"AC/DC", "Two", ""}}) {
        const fs::path wav = in / (title + ".wav");
        // 44100 frames at 44100 Hz in two channels: one second of tone.
        ASSERT_TRUE(codectest::MakeToneFiles(wav, {}, 44100, 2, 44100));
        const fs::path mp3 = in / (title + ".mp3");
        std::vector<std::string> lame{"lame", "--quiet", "--tt", title, "--ta", artist, "--tl", "Songs"};
        if (!track.empty()) lame.insert(lame.end(), {"--tn", track});
        lame.insert(lame.end(), {wav.string(), mp3.string()});
        ASSERT_EQ(testsupport::Run(lame).exitCode, 0);
        // The WAV is removed so that only the MP3 is a source.
        fs::remove(wav);
        sources.push_back(mp3);
    }
    std::wstring line = L"quillet --native-skin --convert-files";
    // Each path is quoted so that spaces in the test directory stay within one argument.
    for (const fs::path& f : sources) line += L" \"" + Utf8ToWide(f.string()) + L"\"";
    Register(line);
    // Every folder picker of the run accepts the output folder.
    SetFilePickerHook([&](QFileDialog& picker) {
        picker.setDirectory(QString::fromStdString(out.string()));
        QMetaObject::invokeMethod(&picker, "accept");
    });
    const std::wstring preset = L"ABR 256 kbps";
    bool finished = false;
    Run(line, [&] {
        // The two files from the command line must both be in the list before the dialogs are
        // used.
        ASSERT_TRUE(WaitFor([&] { return Service<IKoPlaylistMgr>()->GetItemCount() == 2; }));
        EXPECT_TRUE(InDialog(3, kIddQuality, [&](win::Dialog& dialog) {
            for (QComboBox* c : dialog.findChildren<QComboBox*>())
                if (win::GetDlgCtrlID(win::HandleOf(c)) == kIdcCodecSettingsCombo) Choose(c, preset);
        }));
        EXPECT_TRUE(InDialog(0, kIddDestination, [&](win::Dialog& dialog) {
            // Specific folder first, then Browse, which the hook answers with the output folder.
            QTest::mouseClick(Control<QRadioButton>(dialog, kIdcSpecificFolderRadio), Qt::LeftButton);
            ClickToolButton(dynamic_cast<CDestinationDlg&>(dialog).toolbar(), kCmdBrowseFolder);
        }));
        // Folders typed with "/", as a path is written here: the preview shows them as the batch
        // makes them, and a "/" of a tag's value makes none.
        EXPECT_TRUE(InDialog(2, kIddOutFilesPattern, [&](win::Dialog& dialog) {
            auto& pattern = dynamic_cast<COutFilesPatternDlg&>(dialog);
            QLineEdit* edit = pattern.PatternEdit();
            edit->setFocus();
            edit->selectAll();
            // Typing over the whole selection replaces the old pattern key by key.
            QTest::keyClicks(edit, QStringLiteral("<Artist>/<Album>/[<Track Number>. ]<Title>"));
            // "AC/DC" becomes "ACDC": the tag's slash is dropped, while the typed slashes make
            // folders; Two has no track number, so "[<Track Number>. ]" is left out.
            EXPECT_EQ(Rows(pattern.Preview()),
                      (std::vector<std::wstring>{L"Ann/Songs/03. One", L"ACDC/Songs/Two"}));
        }));
        // Connected before Convert All is pressed so that a quick finish is not missed; the scoped
        // connection ends with the lambda.
        boost::signals2::scoped_connection ended =
            Service<IKoEncodingMgr>()->ConnectFinished([&](const bool&) { finished = true; });
        programtest::PressToolbarButton(MainWindow(), kCmdConvertAll);
        EXPECT_TRUE(win::PumpUntil([&] { return finished; }, std::chrono::seconds(120)));
    });
    ASSERT_TRUE(finished);
    // The artist's slash made no folder named AC.
    EXPECT_FALSE(fs::exists(out / "AC"));
    for (const std::string name : {"Ann/Songs/03. One.mp3", "ACDC/Songs/Two.mp3"}) {
        const fs::path file = out / name;
        ASSERT_TRUE(fs::exists(file)) << name;
        const testsupport::RunResult probe = testsupport::Run(
            {"ffprobe", "-v", "error", "-show_entries", "format=bit_rate:stream=sample_rate,channels", "-of",
             "default=noprint_wrappers=1", file.string()});
        ASSERT_EQ(probe.exitCode, 0);
        EXPECT_NE(probe.out.find("sample_rate=44100"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("channels=2"), std::string::npos) << probe.out;
        // The bit rate starts 9 characters after the match, the length of "bit_rate=".
        const auto at = probe.out.find("bit_rate=");
        ASSERT_NE(at, std::string::npos);
        // The chosen ABR 256 (a tone this short comes out near 190 kbps), not the default VBR V5
        // (near 40 kbps for it).
        EXPECT_GT(std::stol(probe.out.substr(at + 9)), 150000) << probe.out;
        const testsupport::RunResult pcm =
            testsupport::Run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", "-ac", "2", "-"});
        ASSERT_EQ(pcm.exitCode, 0);
        // Four bytes per stereo frame, so the size divided by 4 is the frame count: one second is
        // 44100, within a margin of two MP3 frames of 1152 samples each.
        EXPECT_NEAR(double(pcm.out.size() / 4), 44100.0, 2 * 1152.0) << name;
    }
}

}  // namespace

#include "output_settings_test.moc"
