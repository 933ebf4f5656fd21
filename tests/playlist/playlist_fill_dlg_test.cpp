/*
 * Tests the playlist fill service together with its real progress dialog and the Qt file pickers
 * it opens, driving everything by pumping the window message loop. The fixture registers the
 * settings, navigation, playlist manager and fill services on a program manager, alongside a gated
 * provider manager and a playback that only records calls. It also installs a file picker hook, so
 * each picker is answered by Answer instead of waiting for a user. Answer records what the picker
 * showed, then cancels it, enters a folder, or types file names and accepts. Each test starts a
 * request, pumps until the fill is idle or the dialog shows, then checks the playlist, the stored
 * settings and the playback calls.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/navigate_volume.h"
#include "engine/playback.h"
#include "platform/thread.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/m3u_text.h"
#include "playlist/playlist_mgr.h"
#include "tests/playlist/fake_providers.h"
#include "tests/playlist/item_paths.h"
#include "tests/support/test_support.h"
#include "ui/playlist_fill_dlg.h"

namespace {

using namespace std::chrono_literals;
using playlisttest::GatedProviderManager;
using playlisttest::PlaylistPaths;
using playlisttest::WriteWav;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

// Upper bound for every PumpUntil wait in these tests, in milliseconds (10 s).
constexpr uint32_t kWaitMs = 10000;

// Keeps the order of Play and Stop calls, so a test can expect exactly {"stop", "play"} or no call
// at all.
class CountingPlayback : public KoPlaybackEmpty {
public:
    void Play() override { calls.push_back("play"); }
    void Stop() override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

// What a picker answers: a list of names in the shown folder, a folder, or cancel.
struct PickerAnswer {
    std::vector<std::string> names;  // empty: cancel
    // When true, names[0] is a folder under dir_ that the picker enters with setDirectory, instead
    // of a file to select.
    bool folder = false;
};

class FillDialogTest : public ::testing::Test {
protected:
    // Each service is registered with the names of the services it depends on. The filter reset
    // runs here and again in the destructor, so every test both starts and ends with it reset.
    FillDialogTest() {
        ResetSupportedAudioFilterForTesting();
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterObject<IKoProviderManager>(mgr_, providers_, {});
        KoRegisterObject<IKoPlayback>(mgr_, playback_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoPlaybackNavigate, KoPlaybackNavigate>(mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoPlaylistMgr, KoPlaylistMgr>(mgr_, {"KoPlaybackNavigate", "KoProgramSettings"});
        KoRegisterService<IKoPlaylistFill, KoPlaylistFill>(mgr_, {"KoPlaylistMgr"});
        InstallPlaylistFillHooks();
        // From here on, each picker the code under test opens is answered synchronously by Answer.
        SetFilePickerHook([this](QFileDialog& dialog) { Answer(dialog); });
    }
    ~FillDialogTest() override {
        // Opens the provider's gate first, so a worker still waiting on it can finish before the
        // hooks are cleared.
        providers_->gate.Set();
        SetFilePickerHook({});
        KoSetPlaylistFillHooks({});
        ResetSupportedAudioFilterForTesting();
    }

    // Records the picker before answering, so even a cancelled picker leaves one Seen entry.
    // onPicker_ runs before the answer, which lets a test change the filter or the size of the
    // picker before it closes.
    void Answer(QFileDialog& dialog) {
        pickers_.push_back(&dialog);
        // What the user sees of the filters: the entries of "Files of type".
        QStringList labels;
        // "fileTypeCombo" is the object name of the "Files of type" box in Qt's own, non-native
        // file dialog.
        if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < types->count(); ++i) labels << types->itemText(i);
        seen_.push_back({dialog.fileMode(), dialog.defaultSuffix().toStdString(),
                         dialog.nameFilters().join("|").toStdString(), labels.join("|").toStdString(),
                         dialog.selectedFiles().join("|").toStdString()});
        if (onPicker_) onPicker_(dialog);
        if (answer_.names.empty()) {
            dialog.reject();
            return;
        }
        if (answer_.folder) {
            // A folder answer only changes the shown directory; accepting then returns that
            // directory.
            dialog.setDirectory(QString::fromStdString((dir_ / answer_.names[0]).string()));
        } else {
            dialog.setDirectory(QString::fromStdString(dir_.str()));
            QString typed;
            // Several names are typed the way a user would, each one quoted and followed by a
            // space; {"a.wav", "b.wav"} becomes "\"a.wav\" \"b.wav\"" after trimming. A single
            // name goes in unquoted.
            for (const auto& name : answer_.names) typed += "\"" + QString::fromStdString(name) + "\" ";
            dialog.selectFile(answer_.names.size() == 1 ? QString::fromStdString(answer_.names[0])
                                                        : typed.trimmed());
        }
        // accept is called by name through Qt's meta-object system.
        QMetaObject::invokeMethod(&dialog, "accept");
    }

    KoPlaylistFill& Fill() {
        // Casts the registered interface to the concrete service, because the tests call members
        // such as IsBusy on it.
        return static_cast<KoPlaylistFill&>(*KoInterfaceRef<IKoPlaylistFill>(mgr_).Get());
    }
    std::shared_ptr<IKoPlaylistMgr> Playlists() { return KoInterfaceRef<IKoPlaylistMgr>(mgr_).Get(); }
    bool WaitIdle() {
        // Returns false if the fill is still busy after kWaitMs.
        return win::PumpUntil([this] { return !Fill().IsBusy(); }, std::chrono::milliseconds(kWaitMs));
    }
    std::vector<std::wstring> CurrentPaths() { return PlaylistPaths(*Playlists()); }
    std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }
    // Finds the progress dialog among the top-level widgets, but only while its native window
    // still exists; once it is gone, nullptr shows the dialog has closed.
    static PlaylistFillDlg* OpenDialog() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<PlaylistFillDlg*>(w); d && win::IsWindow(d->handle())) return d;
        return nullptr;
    }

    // One entry per picker, in the order the pickers opened: file mode, default suffix, Qt name
    // filters joined by "|", the visible type labels, and the preselected files.
    struct Seen {
        QFileDialog::FileMode mode;
        std::string suffix;
        std::string filters;
        std::string labels;
        std::string selected;
    };

    ScratchDir dir_;
    // Points config, data and runtime folders into the scratch folder, so settings and temporary
    // lists are written there; the runtime folder is dir_ itself, where a later test looks for
    // "quillet".
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.str()};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::shared_ptr<GatedProviderManager> providers_ = std::make_shared<GatedProviderManager>();
    std::shared_ptr<CountingPlayback> playback_ = std::make_shared<CountingPlayback>();
    // Declared after the objects it is given, so by language rules it is destroyed before them and
    // before the scratch folder.
    KoProgramMgr mgr_;
    PickerAnswer answer_;
    std::function<void(QFileDialog&)> onPicker_;
    std::vector<QFileDialog*> pickers_;
    std::vector<Seen> seen_;
};

TEST_F(FillDialogTest, AddsChosenFilesWithoutShowingAQuickFill) {
    WriteWav(dir_ / "a.wav", 8000, 1, 800);
    WriteWav(dir_ / "b.wav", 8000, 1, 800);
    answer_.names = {"a.wav", "b.wav"};
    bool everShown = false;
    // The fill keeps its progress dialog hidden while it is fast; everShown records whether that
    // dialog became visible at any pump step.
    Fill().AddFilesDialog(kItemModeDecode, false, false);
    ASSERT_TRUE(win::PumpUntil(
        [&] {
            if (auto* d = OpenDialog(); d && d->isVisible()) everShown = true;
            return !Fill().IsBusy();
        },
        std::chrono::milliseconds(kWaitMs)));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].mode, QFileDialog::ExistingFiles);
    // "All audio files" is the chosen filter, the provider's own entries follow, each shown as the
    // program names it; every pattern counts once.
    EXPECT_EQ(seen_[0].labels, "All files|All audio files|Sound file (*.wav)|Test (*.tst *.t2)");
    // A provider label that already lists its patterns gets the pattern list appended once more,
    // as in "Sound file (*.wav) (*.wav)".
    EXPECT_EQ(seen_[0].filters,
              "All files (*)|All audio files (*.wav *.tst *.t2)|Sound file (*.wav) (*.wav)|"
              "Test (*.tst *.t2) (*.tst *.t2)");
    EXPECT_EQ(pickers_.size(), 1u);
    EXPECT_EQ(CurrentPaths(), (std::vector<std::wstring>{Path("a.wav"), Path("b.wav")}));
    EXPECT_FALSE(everShown);
    // The request was made with play false, so the playback sees no call.
    EXPECT_TRUE(playback_->calls.empty());
    EXPECT_EQ(OpenDialog(), nullptr);
}

TEST_F(FillDialogTest, ACancelledPickerEndsTheFillQuietly) {
    answer_.names = {};
    // The playlist picker offers a single filter holding every playlist extension.
    Fill().OpenPlaylist(false, nullptr);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].labels, "Playlist files (*.dzrpl *.dzl *.m3u *.m3u8)");
    EXPECT_TRUE(CurrentPaths().empty());
    // Waits for the dialog to close without asserting, so the check below reports any timeout.
    win::PumpUntil([] { return OpenDialog() == nullptr; }, std::chrono::milliseconds(kWaitMs));
    EXPECT_EQ(OpenDialog(), nullptr);
}

TEST_F(FillDialogTest, AFolderIsScannedAndRemembered) {
    std::filesystem::create_directories(dir_ / "music" / "inner");
    // Only the wav file two levels down is expected in the playlist; the text file beside it is
    // not.
    WriteWav(dir_ / "music" / "inner" / "x.wav", 8000, 2, 80);
    WriteAll(dir_ / "music" / "readme.txt", "text");
    answer_ = {{"music"}, true};
    Fill().AddFolder(false, false);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(CurrentPaths(), std::vector<std::wstring>{Path("music/inner/x.wav")});
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_).Get();
    // The chosen folder is stored as the last folder path in the settings.
    EXPECT_EQ(settings->GetString(kSettingLastFolderPath, L""), Path("music"));

    // The next folder picker starts there.
    answer_.names = {};
    Fill().AddFolder(false, false);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(pickers_.size(), 2u);
    // The second picker is a directory picker and is cancelled, so the playlist stays as it was.
    EXPECT_EQ(seen_[1].mode, QFileDialog::Directory);
}

TEST_F(FillDialogTest, ASlowFillShowsTheDialogAndCancelAddsNothing) {
    WriteWav(dir_ / "a.wav", 8000, 1, 80);
    // The gate is still closed, so the fill keeps running on slow.wav and the progress dialog gets
    // shown.
    WriteWav(dir_ / "slow.wav", 8000, 1, 80);
    answer_.names = {"a.wav", "slow.wav"};
    Fill().AddFilesDialog(kItemModeDecode, false, false);
    ASSERT_TRUE(win::PumpUntil([] { return OpenDialog() && OpenDialog()->isVisible(); },
                               std::chrono::milliseconds(kWaitMs)));
    PlaylistFillDlg* dialog = OpenDialog();
    EXPECT_EQ(dialog->state(), PlaylistFillDlg::State::Shown);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Adding in progress..."));
    EXPECT_TRUE(Fill().IsBusy());
    // A second request only brings the visible dialog forward.
    Fill().AddFolder(false, false);
    // No new picker opens while the dialog is up.
    EXPECT_EQ(pickers_.size(), 1u);

    // The text tells how far the reading has come while it runs: the first file is in,
    // the second is being read.
    const std::wstring first = L"(#1) " + Path("a.wav");
    EXPECT_TRUE(win::PumpUntil(
        [&] { return win::GetWindowText(win::GetDlgItem(dialog->handle(), kIdcFillText)) == first; },
        std::chrono::milliseconds(kWaitMs)));

    // The worker may finish before or after the cancel reaches it: either way the
    // cancelled dialog adds nothing.
    providers_->gate.Set();
    // Clicks the dialog's push button; the check just below expects the fill to stop being busy at
    // once.
    dialog->findChild<QPushButton*>()->click();
    EXPECT_FALSE(Fill().IsBusy());
    ASSERT_TRUE(win::PumpUntil([] { return OpenDialog() == nullptr; }, std::chrono::milliseconds(kWaitMs)));
    // Pumps 200 ms more, so any result the worker delivered late would already be in the playlist.
    win::PumpUntil([] { return false; }, 200ms);
    EXPECT_TRUE(CurrentPaths().empty());
}

TEST_F(FillDialogTest, TheProgressTextNamesTheLastPublishedItem) {
    WriteWav(dir_ / "slow.wav", 8000, 1, 80);
    answer_.names = {"slow.wav"};
    // Stop the done message from ending the dialog, so that the text shows.
    Fill().AddFilesDialog(kItemModeDecode, false, false);
    ASSERT_TRUE(win::PumpUntil([] { return OpenDialog() && OpenDialog()->isVisible(); },
                               std::chrono::milliseconds(kWaitMs)));
    PlaylistFillDlg* dialog = OpenDialog();
    win::ScopedHandler holdDone(dialog->handle(),
                                [](win::HWND, win::UINT msg, win::WPARAM wp, win::LPARAM, win::LRESULT&) {
                                    return msg == win::WM_COMMAND && win::LOWORD(wp) == kCmdFillDone;
                                });
    // Only now is the worker released; the held done message keeps the dialog open long enough for
    // its last text to be read.
    providers_->gate.Set();
    const std::wstring expected = L"(#1) " + Path("slow.wav");
    ASSERT_TRUE(win::PumpUntil(
        [&] { return win::GetWindowText(win::GetDlgItem(dialog->handle(), kIdcFillText)) == expected; },
        std::chrono::milliseconds(kWaitMs)));
    // Removing the handler before cancelling lets the dialog end normally, and WaitIdle then
    // confirms that the service is free.
    holdDone.Reset();
    win::SendCommand(dialog->handle(), win::IDCANCEL);
    ASSERT_TRUE(WaitIdle());
}

TEST_F(FillDialogTest, SavingProposesThePlaylistNameAndItsExtension) {
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    // The item has a source path but is never read, so saving works without an audio file.
    item->meta[MetaType::SourcePath] = Path("a.wav");
    Fill().AddFiles({item}, false);

    answer_.names = {"saved"};
    Fill().SavePlaylist();
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(seen_.size(), 1u);
    // The default filter gives the proposed name the "dzrpl" suffix, so typing "saved" writes
    // saved.dzrpl.
    EXPECT_EQ(seen_[0].suffix, "dzrpl");
    EXPECT_NE(seen_[0].selected.find("New Playlist"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "saved.dzrpl"));

    // Choosing the M3U filter makes ".m3u" the added extension.
    onPicker_ = [](QFileDialog& d) {
        const QStringList filters = d.nameFilters();
        d.selectNameFilter(filters[1]);
        // The signal is emitted by hand so that whatever listens to it sees the choice, as it
        // would after a user picks a filter.
        emit d.filterSelected(filters[1]);
    };
    answer_.names = {"listed"};
    Fill().SavePlaylist();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(std::filesystem::exists(dir_ / "listed.m3u"));
    // The M3U file holds the item's path as written.
    EXPECT_NE(ReadAll(dir_ / "listed.m3u").find((dir_ / "a.wav").string()), std::string::npos);
}

TEST_F(FillDialogTest, PathsFromTheCommandLineReplaceTheListAndPlay) {
    WriteWav(dir_ / "a.wav", 8000, 1, 80);
    WriteWav(dir_ / "b.wav", 8000, 1, 80);
    // The placeholder item must be gone afterwards: a play request replaces the list.
    Fill().AddFiles({std::make_shared<PlaylistItem>(kItemTypeFile)}, false);
    Fill().AddPaths({Path("a.wav"), Path("b.wav")}, true);
    ASSERT_TRUE(WaitIdle());
    // Paths from the command line go through a temporary list, so no picker opens.
    EXPECT_TRUE(seen_.empty());  // the list is read without asking
    EXPECT_EQ(CurrentPaths(), (std::vector<std::wstring>{Path("a.wav"), Path("b.wav")}));
    EXPECT_EQ(playback_->calls, (std::vector<std::string>{"stop", "play"}));
    uint32_t id = 0;
    std::wstring playing;
    Playlists()->GetPlayingItem(id)->GetMeta(MetaType::FilePath, playing);
    EXPECT_EQ(playing, Path("a.wav"));
    // The temporary list is gone with the dialog.
    win::PumpUntil([] { return OpenDialog() == nullptr; }, std::chrono::milliseconds(kWaitMs));
    // Pumps a little longer, so the temporary list's file has been removed before the folder is
    // scanned.
    win::PumpUntil([] { return false; }, 100ms);
    bool left = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "quillet"))
        if (entry.path().filename().string().rfind("koautoplay", 0) == 0) left = true;
    EXPECT_FALSE(left);
}

// A picker opens where its detail list shows every column whole (the size, type and date of the
// files listed), and the next one opens at the size the user gave the last.
TEST_F(FillDialogTest, APickerShowsEveryColumnWholeAndKeepsTheSizeTheUserGaveIt) {
    WriteWav(dir_ / "a long name of a track.wav", 8000, 1, 800);
    std::vector<QSize> opened;
    std::vector<std::string> cut;
    onPicker_ = [&](QFileDialog& picker) {
        opened.push_back(picker.size());
        // Entering dir_ fills the detail list with at least the one long file name, so the widths
        // are measured against real rows.
        picker.setDirectory(QString::fromStdString(dir_.str()));
        auto* list = picker.findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(list, nullptr);
        QHeaderView* header = list->header();
        // A column counts as whole when it is at least as wide as both its header hint and its
        // content hint.
        auto whole = [&](int column) {
            return header->sectionSize(column) >=
                   std::max(header->sectionSizeHint(column),
                            static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column));
        };
        const bool fits = win::PumpUntil(
            [&] {
                if (list->model()->rowCount(list->rootIndex()) == 0) return false;
                // Column 0 is not checked; every other column must be whole, and all the columns
                // together must fit the visible width.
                for (int column = 1; column < header->count(); ++column)
                    if (!whole(column)) return false;
                return header->length() <= list->viewport()->width();
            },
            std::chrono::milliseconds(kWaitMs));
        if (!fits) {
            // On a timeout, lists each column's title and width and marks the cut ones, so a
            // failure shows what did not fit.
            for (int column = 0; column < header->count(); ++column)
                cut.push_back(header->model()->headerData(column, Qt::Horizontal).toString().toStdString() +
                              " " + std::to_string(header->sectionSize(column)) +
                              (whole(column) ? "" : " (cut)"));
            cut.push_back("list " + std::to_string(list->viewport()->width()));
        }
        // Only the first picker is resized; the second shows whether that size came back.
        if (opened.size() == 1) picker.resize(700, 500);  // the user makes it larger
    };
    // Both pickers are cancelled; the size is expected to be stored even so.
    answer_.names = {};
    for (int i = 0; i < 2; ++i) {
        Fill().AddFilesDialog(kItemModeDecode, false, false);
        ASSERT_TRUE(WaitIdle());
    }
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
    EXPECT_EQ(opened[1], QSize(700, 500));
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_).Get();
    EXPECT_EQ(settings->GetInt(kFilePickerWidthSetting, 0), 700);
    EXPECT_EQ(settings->GetInt(kFilePickerHeightSetting, 0), 500);
}

// The filters as the pickers are given them: each pattern once, "*.*" as every file, a label
// without backslashes that keeps its own pattern list in the filter's form, and a label without
// patterns for a filter that names none (the many of "All audio files").
TEST(PickerNameFilters, EachPatternOnceAndLabelsAsTheProgramNamesThem) {
    using namespace std::string_literals;
    struct Case {
        std::wstring filter;
        QStringList expected;
    } cases[] = {
        {L"All files\0*.*\0\0"s, {"All files (*)"}},
        {L"All audio files\0*.ac3;*.aif;*.ac3;*.aifc;*.aif\0\0"s, {"All audio files (*.ac3 *.aif *.aifc)"}},
        {L"AIFF\\AIFC (*.aif;*.aifc;*.aiff)\0*.aif;*.aifc;*.aiff\0\0"s,
         {"AIFF/AIFC (*.aif *.aifc *.aiff) (*.aif *.aifc *.aiff)"}},
        {L"Ogg (*.oga;*.oga)\0*.oga; *.ogg;*.oga\0Wave\0*.wav\0\0"s,
         {"Ogg (*.oga *.ogg) (*.oga *.ogg)", "Wave (*.wav)"}},
    };
    // On a failure, the input filter is printed in UTF-8.
    for (const Case& c : cases) EXPECT_EQ(NameFiltersFromList(c.filter), c.expected) << WideToUtf8(c.filter);
}

}  // namespace
