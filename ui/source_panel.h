// The track list panel of the main window: the panel dialog CSourceDlg (template 203) and its
// logic SourceLogic.
//
// The panel holds the track list (1301, shown by the playlist view service, flat or grouped by
// the stored "Playlist\GroupBy" choice), a status line with the count and length of the
// selected and of all tracks, and under a "Settings" caption with a Hide/Show button the
// settings list: the destination, the existing-file policy, the file-name template and the
// output format in force, each row opening its dialog on one click (through the launchers
// that the dialogs' own parts install with KoSetSourceSettingsDialogs; a row without a
// launcher opens nothing). The track list has a context menu (menu 106) and two keys while
// the focus is inside the panel (table 104): Ctrl+A selects every track, Delete removes the
// selected ones. Every new playlist item is stamped with the program's name as "encoded by".
// The track list marks the playing track, and during a batch the track being converted and
// the result of each converted one (ui/playlist_marks.h).
#pragma once

#include <QFont>
#include <boost/signals2.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base_logic.h"
#include "core/program_mgr.h"
#include "platform/window/dialog.h"
#include "platform/window/message_loop.h"
#include "playlist/playlist_mgr.h"
#include "resources/resource_ids.h"
#include "ui/custom_controls.h"
#include "ui/dialog_template.h"
#include "ui/list_column_autosize.h"
#include "ui/window_binding.h"

class KoPlaylistViewEncodingMark;
class PlayingItemMark;

// Sent by the logic to the panel after it moved the controls: the resize rules start over
// from the new layout.
inline constexpr win::UINT kKoMsgResetDialogResize = 0x81B4;

// What a click on a settings row opens, by the row's item data.
enum KoSettingsRow : int {
    kSettingsRowDestination = 1,
    kSettingsRowExistingFiles = 2,
    kSettingsRowFileNameTemplate = 3,
    kSettingsRowQuality = 4,
};

// The dialogs of the settings rows: each runs its dialog modally over `owner` (the panel
// window). The rows show the new values through the services' change signals, not through
// the dialogs' results.
using KoSettingsDialogLauncher = std::function<void(IKoQueryInterface& mgr, win::HWND owner)>;
struct KoSourceSettingsDialogs {
    KoSettingsDialogLauncher destination;
    KoSettingsDialogLauncher existingFiles;
    KoSettingsDialogLauncher fileNameTemplate;
    KoSettingsDialogLauncher quality;
};
void KoSetSourceSettingsDialogs(KoSourceSettingsDialogs dialogs);

// The duration text of a sum of track lengths in seconds (32-bit float, rounded to whole
// seconds by adding 0.5 and dropping the fraction).
std::wstring KoTracksDurationText(float seconds);
// An item's length: its "length in seconds" text read as a number without the locale; 0
// when it has none.
float KoItemLengthSeconds(const PlaylistItemPtr& item);

class CSourceDlg : public KoModelessWindow<win::Dialog, kIddSource> {
public:
    explicit CSourceDlg(KoBaseLogic* logic);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

private:
    void OnInitDialog();
    KoDialogResize resize_;
    std::optional<QFont> captionFont_;
    CThemeListViewCtrl trackList_;
    CThemeListViewCtrl settingsList_;
};

class SourceLogic : public KoBaseLogic, private win::MessageFilter {
public:
    explicit SourceLogic(IKoQueryInterface& mgr);
    ~SourceLogic() override;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;
    bool OnWindowChanged(win::HWND previous) override;

    const std::wstring& SelectedText() const { return selectedText_; }
    const std::wstring& TotalText() const { return totalText_; }
    // The status line's text: the selected part, four blanks, the total part.
    std::wstring StatusText() const;

private:
    bool PreTranslateMessage(win::Msg& msg) override;
    void GroupBy(int command);
    void ShowContextMenu(win::LPARAM position);
    void UpdateTotal(int count);
    void RefreshTotal();
    void UpdateSelected();
    void ShowStatus();
    void ToggleSettings();
    void ApplySettingsVisibility();
    void SetupSettingsList(win::HWND list);
    void SetSettingsValue(int row, const std::wstring& text);
    void ShowDestination();
    void ShowIfExist(int policy);
    void ShowPattern(const std::wstring& pattern);
    void ShowFormat();
    void OpenSettingsRow(int itemData);
    void StampItem(const ItemAddedData* data);
    void ScrollToItem(uint32_t itemId);
    void SelectAll();
    // The list's marks: the playing mark outside a batch, the encoding mark during one.
    void MakeMarks();
    void OnBatchStarted();
    void OnBatchFinished();

    IKoQueryInterface& mgr_;
    std::unique_ptr<PlayingItemMark> playingMark_;
    std::unique_ptr<KoPlaylistViewEncodingMark> encodingMark_;
    win::HWND trackList_ = nullptr;
    win::HWND settingsList_ = nullptr;
    CListColumnAutoSize settingsSizer_;
    std::wstring selectedText_;
    std::wstring totalText_;
    int pendingCount_ = 0;
    bool totalPending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<boost::signals2::scoped_connection> connections_;
};
