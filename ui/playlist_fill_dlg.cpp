/*
 * Runs one playlist fill as a dialog that deletes itself. OnInitDialog arms a short timer, and its
 * first tick either runs the save flow or asks for paths and starts a PlaylistFillWorker. While
 * the worker reads, the window stays hidden; a later tick shows it, and further ticks refresh the
 * found count. The worker posts kCmdFillDone, on which the items go to the fill service. Each
 * ending calls EndFill then Close, and WM_NCDESTROY tells the service and schedules the delete.
 */
#include "ui/playlist_fill_dlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>

#include "core/language.h"
#include "core/program_window.h"
#include "core/settings.h"
#include "engine/playback.h"
#include "platform/window/controls.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_mgr.h"
#include "ui/dialog_template.h"

namespace {

// The first tick arrives through the message loop, so the pickers open only after Start has
// returned.
constexpr unsigned kStartDelayMs = 100;
// A fill that finishes within this second never shows the dialog.
constexpr unsigned kShowDelayMs = 1000;
constexpr unsigned kRefreshMs = 500;
// The caption flashes 8 times at 70 ms.
constexpr int kFlashMs = 8 * 70;
// Longest proposed file name: longer playlist names are cut to this many characters before the
// save picker sees them.
constexpr size_t kMaxProposedName = 259;

// Raises whichever window is up, gives it focus, and flashes it for kFlashMs.
void Activate(QWidget* window) {
    window->raise();
    window->activateWindow();
    QApplication::alert(window, kFlashMs);
}

}  // namespace

PlaylistFillDlg::PlaylistFillDlg(KoPlaylistFill& service, const PlaylistFillRequest& request)
    : win::Dialog(kIddPlaylistFill), service_(&service), mgr_(&service.Manager()), request_(request) {}

PlaylistFillDlg::~PlaylistFillDlg() {
    // A window still open when the object goes is closed the usual way first.
    if (win::IsWindow(handle())) win::DestroyWindow(handle());
}

bool PlaylistFillDlg::Start(win::HWND owner) {
    // The window is not shown here; OnTimer shows it later, and only if the reading is still
    // running.
    return Create(owner) != nullptr;
}

bool PlaylistFillDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                           win::LPARAM lParam, win::LRESULT& result) {
    switch (msg) {
        case win::WM_INITDIALOG:
            OnInitDialog();
            // Returning 1 follows the dialog convention of letting the system set the initial
            // focus.
            result = 1;
            return true;
        case win::WM_TIMER:
            // Other timers go on to default handling.
            if (wParam != kFillTimer) return false;
            OnTimer();
            result = 0;
            return true;
        case win::WM_COMMAND:
            if (win::LOWORD(wParam) == win::IDCANCEL) {
                // Cancel ends the fill without handing over any items; OnDestroy then stops the
                // worker.
                EndFill();
                Close();
                result = 0;
                return true;
            }
            if (win::LOWORD(wParam) == kCmdFillDone) {
                OnDone();
                result = 0;
                return true;
            }
            return false;
        case win::WM_DESTROY:
            OnDestroy();
            // Returning false lets default destruction handling run as well.
            return false;
        case win::WM_NCDESTROY:
            // The window is gone: the service forgets the dialog, which goes next.
            if (service_) service_->DialogGone(this);
            service_ = nullptr;
            // deleteLater defers the delete to the Qt event loop, after this handler and the base
            // class have finished with the object.
            deleteLater();
            return false;
        default:
            return win::Dialog::ProcessWindowMessage(window, msg, wParam, lParam, result);
    }
}

void PlaylistFillDlg::OnInitDialog() {
    KoBuildDialog(*this, kIddPlaylistFill);
    KoFixDialogSize(*this, resize_);
    if (auto* cancel = qobject_cast<QPushButton*>(win::WidgetOf(win::GetDlgItem(handle(), win::IDCANCEL))))
        cancel->setDefault(true);
    if (auto* progress =
            qobject_cast<QProgressBar*>(win::WidgetOf(win::GetDlgItem(handle(), kIdcFillProgress))))
        progress->setRange(0, 0);  // marquee
    KoInterfaceRef<IKoProgramWindow>(mgr_, "KoPlaylistFill").Get()->AttachWindow(handle());
    // Save mode keeps state None, because its first tick goes straight to RunSave; every other
    // mode enters Waiting, so its first tick starts the fill.
    if (request_.mode != PlaylistFillMode::Save) state_ = State::Waiting;
    win::SetTimer(handle(), kFillTimer, kStartDelayMs);
}

std::shared_ptr<IKoProgramSettings> PlaylistFillDlg::Settings() {
    return KoInterfaceRef<IKoProgramSettings>(mgr_, "KoPlaylistFill").Get();
}

void PlaylistFillDlg::ServiceGone() {
    service_ = nullptr;
    if (worker_) worker_->Stop(PlaylistFillWorker::kStopGraceMs);
    mgr_ = nullptr;
}

void PlaylistFillDlg::OnTimer() {
    // After ServiceGone the manager is null, so any tick only closes the window.
    if (!mgr_) {
        Close();
        return;
    }
    if (request_.mode == PlaylistFillMode::Save) {
        // The timer is killed before the picker's nested loop runs, so no further ticks arrive
        // while it is open.
        win::KillTimer(handle(), kFillTimer);
        RunSave();
        return;
    }
    switch (state_) {
        case State::Waiting:
            win::KillTimer(handle(), kFillTimer);
            RunStart();
            break;
        case State::Hidden:
            KoCenterOverOwner(*this);
            win::ShowWindow(handle(), win::SW_SHOW);
            state_ = State::Shown;
            // Once the dialog is shown, the timer is re-armed at kRefreshMs to refresh the found
            // count.
            win::SetTimer(handle(), kFillTimer, kRefreshMs);
            break;
        case State::Shown:
            UpdateProgressText();
            break;
        // Any other state ends the fill and closes.
        default:
            EndFill();
            Close();
            break;
    }
}

void PlaylistFillDlg::RunSave() {
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, "KoPlaylistFill").Get();
    std::wstring name;
    playlists->GetPlaylistName(playlists->GetCurrentPlaylistId(), name);
    // Example: a 300-character name is cut to its first 259 characters.
    if (name.size() > kMaxProposedName) name.resize(kMaxProposedName);
    std::wstring extension;
    const std::wstring filter = BuildPlaylistFileFilter(*mgr_, true, extension);
    const std::wstring path = PickSaveFile(this, filter, extension, name, picker_, Settings().get());
    // mgr_ is checked again, because the service may have gone while the picker was open.
    if (!path.empty() && mgr_) WritePlaylistFile(path, *mgr_);
    // The fill ends and the window closes whether the file was written or the picker was
    // cancelled.
    EndFill();
    Close();
}

std::vector<std::wstring> PlaylistFillDlg::CollectPaths() {
    std::vector<std::wstring> paths;
    switch (request_.mode) {
        case PlaylistFillMode::Folder: {
            // The chosen folder is stored and offered as the start next time; cancelling leaves
            // both the setting and the path list unchanged.
            auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, "KoPlaylistFill").Get();
            const std::wstring title =
                KoInterfaceRef<IKoMultiLanguage>(mgr_, "KoPlaylistFill")
                    .Get()
                    ->FormatText(kTextSelectFolderToAdd.id, kTextSelectFolderToAdd.english);
            const std::wstring folder =
                PickFolder(this, title.empty() ? kTextSelectFolderToAdd.english : title,
                           settings->GetString(kSettingLastFolderPath, L""), picker_, settings.get());
            if (!folder.empty()) {
                settings->SetString(kSettingLastFolderPath, folder);
                paths.push_back(folder);
            }
            break;
        }
        case PlaylistFillMode::Files: {
            int32_t index = 0;
            const std::wstring filter = BuildAudioFileFilter(*mgr_, &index);
            paths = PickOpenFiles(this, filter, index, picker_, Settings().get());
            break;
        }
        case PlaylistFillMode::Playlists:
            // A list given with the request is read from its own path, without asking the user.
            if (request_.list) {
                paths.push_back(request_.list->GetPath());
            } else {
                std::wstring extension;
                paths = PickOpenFiles(this, BuildPlaylistFileFilter(*mgr_, false, extension), 0, picker_,
                                      Settings().get());
            }
            break;
        // Save never gets here, because OnTimer sends it to RunSave first.
        case PlaylistFillMode::Save:
            break;
    }
    return paths;
}

void PlaylistFillDlg::RunStart() {
    std::vector<std::wstring> paths = CollectPaths();
    // The picker's nested loop may have seen the window closed or the service go meanwhile.
    if (!win::IsWindow(handle())) return;
    // If the service is gone, the paths are dropped, so the fill ends below without a worker.
    if (!mgr_) paths.clear();
    if (!paths.empty()) {
        const win::HWND self = handle();
        // The callback captures the window handle rather than this, and it posts the done command
        // so that OnDone runs on the window's thread.
        worker_ =
            std::make_unique<PlaylistFillWorker>(*mgr_, request_.mode, std::move(paths), request_.itemMode,
                                                 [self] { win::PostCommand(self, kCmdFillDone); });
        if (worker_->Start()) {
            state_ = State::Hidden;
            // The dialog stays hidden for kShowDelayMs; a fill done sooner is never shown.
            win::SetTimer(handle(), kFillTimer, kShowDelayMs);
            return;
        }
    }
    // No paths, no manager, or a worker that fails to start all end the fill and close the window.
    EndFill();
    Close();
}

void PlaylistFillDlg::OnDone() {
    win::ExpectUiThread();
    // The timer stops first, so no tick follows the close.
    win::KillTimer(handle(), kFillTimer);
    // The items reach the service only while both the worker and the service exist; if the service
    // is gone, they are dropped.
    if (worker_ && service_) service_->AddFiles(worker_->TakeResult(), request_.play);
    EndFill();
    Close();
}

void PlaylistFillDlg::UpdateProgressText() {
    win::ExpectUiThread();
    std::wstring text;
    if (worker_) {
        std::wstring last;
        // The text stays empty until something is found. Example: 12 items, the last one song.mp3,
        // gives "(#12) song.mp3".
        if (const size_t count = worker_->FoundCount(&last))
            text = L"(#" + std::to_wstring(count) + L") " + last;
    }
    win::SetWindowText(win::GetDlgItem(handle(), kIdcFillText), text);
}

void PlaylistFillDlg::BringToFront() {
    // An open picker gets the focus request, since it sits over the dialog; a dialog that is still
    // hidden is not brought up.
    if (picker_) {
        Activate(picker_);
    } else if (isVisible()) {
        Activate(this);
    }
}

void PlaylistFillDlg::OnDestroy() {
    // Stopping here covers every way the window can go, including Cancel and the owner closing it.
    if (worker_) worker_->Stop(PlaylistFillWorker::kStopGraceMs);
    // Pairs with the AttachWindow call in OnInitDialog.
    KoInterfaceRef<IKoProgramWindow>(mgr_, "KoPlaylistFill").Get()->DetachWindow(handle());
}

void PlaylistFillDlg::EndFill() {
    if (service_) service_->FillEnded();
}

void PlaylistFillDlg::Close() {
    if (win::IsWindow(handle())) win::DestroyWindow(handle());
}

void InstallPlaylistFillHooks() {
    KoPlaylistFillHooks hooks;
    hooks.openDialog = [](KoPlaylistFill& service, const PlaylistFillRequest& request,
                          win::HWND owner) -> IPlaylistFillDialog* {
        auto* dialog = new PlaylistFillDlg(service, request);
        // When the window cannot be made, no WM_NCDESTROY will come to delete the dialog, so it is
        // deleted here.
        if (!dialog->Start(owner)) {
            delete dialog;
            return nullptr;
        }
        return dialog;
    };
    hooks.restartPlayback = [](IKoQueryInterface& mgr) {
        auto playback = KoInterfaceRef<IKoPlayback>(mgr, "KoPlaylistFill").Get();
        // Playback is stopped before Play, so it starts afresh rather than resuming.
        playback->Stop();
        playback->Play();
    };
    KoSetPlaylistFillHooks(std::move(hooks));
}
