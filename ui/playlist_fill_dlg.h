// The progress dialog of a playlist fill ("Adding in progress...", dialog 11201). It
// asks the user for a folder, audio files or playlist files (or takes the temporary
// list it was given), reads them on a PlaylistFillWorker, and hands the items to the
// fill service on the UI thread; in save mode it only asks for a file name and writes
// the current playlist. It stays hidden unless the reading takes longer than about a
// second. It deletes itself when its window is gone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "platform/window/dialog.h"
#include "playlist/fill_worker.h"
#include "playlist/playlist_fill.h"
#include "resources/resource_ids.h"
#include "ui/dialog_template.h"
#include "ui/file_pickers.h"

// WM_COMMAND id the worker posts when its items are ready.
inline constexpr int kCmdFillDone = 11;
inline constexpr uintptr_t kFillTimer = 46;
inline constexpr wchar_t kSettingLastFolderPath[] = L"Playlist\\LastFolderPath";

class PlaylistFillDlg : public win::Dialog, public IPlaylistFillDialog {
public:
    // 0 none, 1 waiting to start, 2 worker running and dialog hidden, 3 dialog shown.
    enum class State { None = 0, Waiting = 1, Hidden = 2, Shown = 3 };

    PlaylistFillDlg(KoPlaylistFill& service, const PlaylistFillRequest& request);
    ~PlaylistFillDlg() override;

    // Creates the window (hidden) over the owner; false when it cannot be made.
    bool Start(win::HWND owner);

    void BringToFront() override;
    // Stops the worker (the services it reads are about to go) and forgets the service.
    void ServiceGone() override;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

    State state() const { return state_; }

private:
    void OnInitDialog();
    void OnTimer();
    void OnDone();
    void OnDestroy();
    void RunStart();
    void RunSave();
    std::vector<std::wstring> CollectPaths();
    void UpdateProgressText();
    void EndFill();
    void Close();
    // Where the pickers keep their size.
    std::shared_ptr<IKoProgramSettings> Settings();

    KoPlaylistFill* service_;
    IKoQueryInterface* mgr_;
    PlaylistFillRequest request_;
    State state_ = State::None;
    std::unique_ptr<PlaylistFillWorker> worker_;
    OpenPickerSlot picker_;
    KoDialogResize resize_;
};

// Installs the fill service's dialog and its start of playback.
void InstallPlaylistFillHooks();
