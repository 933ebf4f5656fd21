/*
 * Keeps the application's commands registered, runs them and keeps their states current.
 * KoUiUpdateMap adds every id of the command table to the UI update service and removes them
 * again. KoRunAppCommand maps a command id to a call on the playlist, playback, volume or
 * navigation service. KoCommandStates subscribes to those services' signals and, on each one,
 * recomputes the enabled and checked flags it pushes back to the UI update service. Services are
 * resolved through the manager each time they are needed.
 */
#include "shell/app_commands.h"

#include <unordered_set>

#include "core/ui_update.h"
#include "core/utilities.h"
#include "engine/finish_action.h"
#include "engine/navigate_volume.h"
#include "playlist/playback_navigate.h"
#include "playlist/playlist_fill.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_view.h"
#include "resources/resource_ids.h"

namespace {

constexpr const char* kScope = "GlobalUse";
constexpr uint16_t kStartDisabled = 0x100;

// Resolves the interface in the global scope on each call; callers keep the result no longer than
// their own call.
template <class Iface>
std::shared_ptr<Iface> Service(IKoQueryInterface& mgr) {
    return KoInterfaceRef<Iface>(mgr, kScope).Get();
}

// The ids are already unique members of the current playlist, so an equal count means the whole
// list. Example: a list of 10 with all 10 selected is cleared in one call; with 3 selected, those
// 3 are removed one by one.
void RemoveSelected(IKoQueryInterface& mgr) {
    auto playlists = Service<IKoPlaylistMgr>(mgr);
    // Only what the selection really names counts: a selection of every track is one clear,
    // anything less removes exactly its own items, from the last to the first.
    const std::vector<uint32_t> ids = KoSelectedPlaylistItems(mgr);
    if (ids.empty()) return;
    if (static_cast<int64_t>(ids.size()) == playlists->GetItemCount()) {
        playlists->RemoveAllItems();
        return;
    }
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) playlists->RemoveItem(*it);
}

// Plays the focused row, where 0 means no row has focus. Playback restarts only when the playlist
// accepts the item as playing in the current playlist.
void PlayFocused(IKoQueryInterface& mgr) {
    const uint32_t item = Service<IKoPlaylistView>(mgr)->GetFocusedItem();
    if (item == 0) return;
    auto playlists = Service<IKoPlaylistMgr>(mgr);
    if (playlists->SetPlayingItem(playlists->GetCurrentPlaylistId(), item)) Service<IKoPlayback>(mgr)->Restart();
}

// Opens the folder with the files gathered, even when the walk stopped at a second folder; with no
// usable selection nothing opens.
void OpenFolder(IKoQueryInterface& mgr) {
    const KoSelectionFolder selection = KoFolderOfSelection(mgr);
    if (!selection.files.empty()) OpenFolderAndSelectFiles(selection.folder, selection.files);
}

}  // namespace

// Each row names one id, first equal to last, with its kind flags. The table is built once, on the
// first call, and shared by registration and removal, so both walk the same ids.
const std::vector<KoCommandRow>& KoCommandTable() {
    static const std::vector<KoCommandRow> table = {
        {33151, 33151, 9}, {33152, 33152, 9},  {33170, 33170, 1}, {33153, 33153, 9},  {33154, 33154, 9},
        {33184, 33184, 8}, {33185, 33185, 8},  {33165, 33165, 8}, {33166, 33166, 8},  {33194, 33194, 4},
        {33195, 33195, 4}, {33196, 33196, 4},  {33197, 33197, 4}, {33164, 33164, 12}, {33162, 33162, 12},
        {33160, 33160, 8}, {33169, 33169, 12}, {33161, 33161, 8}, {33163, 33163, 12}, {33187, 33187, 4},
        {33189, 33189, 4}, {33171, 33171, 1},  {33172, 33172, 1}, {33173, 33173, 1},  {33201, 33201, 1},
        {33181, 33181, 1},
    };
    return table;
}

// Adds each id of each row, last included. An id whose kinds carry the start-disabled bit is
// disabled right after it is added.
void KoUiUpdateMap::RegisterCommands() {
    auto ui = Service<IKoUiUpdate>(mgr_);
    for (const KoCommandRow& row : KoCommandTable())
        for (uint32_t id = row.first; id <= row.last; ++id) {
            ui->AddCommand(id, row.kinds);
            if (row.kinds & kStartDisabled) ui->EnableCommand(id, false, false);
        }
}

// Walks the same table as RegisterCommands, so every id that was added is removed.
void KoUiUpdateMap::UnregisterCommands() {
    auto ui = Service<IKoUiUpdate>(mgr_);
    for (const KoCommandRow& row : KoCommandTable())
        for (uint32_t id = row.first; id <= row.last; ++id) ui->RemoveCommand(id);
}

// Example: the view selects 5, 7, 5 and 9 while the playlist holds 5 and 7. The result is 5 then
// 7: erasing from the set lets each id pass once and drops 9. Indexes GetItemAt fails on add
// nothing. An empty selection returns before the playlist is scanned.
std::vector<uint32_t> KoSelectedPlaylistItems(IKoQueryInterface& mgr) {
    std::vector<uint32_t> selected;
    Service<IKoPlaylistView>(mgr)->GetSelectedItems(selected);
    if (selected.empty()) return selected;
    auto playlists = Service<IKoPlaylistMgr>(mgr);
    std::unordered_set<uint32_t> current;
    const int32_t count = playlists->GetItemCount();
    for (int32_t index = 0; index < count; ++index) {
        uint32_t id = 0;
        if (playlists->GetItemAt(index, id)) current.insert(id);
    }
    std::vector<uint32_t> ids;
    for (uint32_t id : selected)
        if (current.erase(id)) ids.push_back(id);  // erased: each id once
    return ids;
}

// Walks the selection in view order. Items that no longer exist or have no source path are
// skipped, and a cue source is mapped to its track file before its folder is taken. The first
// folder found becomes the result's, and files gather in a set, so duplicates count once. An empty
// selection yields an empty folder.
KoSelectionFolder KoFolderOfSelection(IKoQueryInterface& mgr) {
    KoSelectionFolder result;
    std::vector<uint32_t> ids;
    Service<IKoPlaylistView>(mgr)->GetSelectedItems(ids);
    auto playlists = Service<IKoPlaylistMgr>(mgr);
    for (uint32_t id : ids) {
        const PlaylistItemPtr item = playlists->GetItemById(id);
        if (!item) continue;
        std::wstring source;
        if (!item->GetMeta(MetaType::SourcePath, source) || source.empty()) continue;
        const std::wstring path = CueTrackFilePath(source);
        const std::wstring folder = DirectoryOf(path);
        if (result.folder.empty()) {
            result.folder = folder;
        } else if (folder != result.folder) {
            result.allInOneFolder = false;
            break;
        }
        result.files.insert(path);
    }
    return result;
}

// Answers true for each id it handles, whatever the service did, and false otherwise so the caller
// can pass the command on.
bool KoRunAppCommand(IKoQueryInterface& mgr, int id) {
    switch (id) {
        case kCmdAddFiles:
            Service<IKoPlaylistFill>(mgr)->AddFilesDialog(2, false, false);
            return true;
        case kCmdAddFolder:
            Service<IKoPlaylistFill>(mgr)->AddFolder(false, false);
            return true;
        case kCmdRemoveSelected:
            RemoveSelected(mgr);
            return true;
        case kCmdRemoveAll:
            Service<IKoPlaylistMgr>(mgr)->RemoveAllItems();
            return true;
        case kCmdPlayerPlay:
            Service<IKoPlayback>(mgr)->Play();
            return true;
        case kCmdPause:
            Service<IKoPlayback>(mgr)->PauseResume();
            return true;
        case kCmdNext:
            Service<IKoPlayback>(mgr)->Next();
            return true;
        case kCmdStop:
            Service<IKoPlayback>(mgr)->Stop();
            return true;
        case kCmdPrevious:
            Service<IKoPlayback>(mgr)->Previous();
            return true;
        case kCmdMute:
        case kCmdUnmute:
        case kCmdToggleMute: {
            auto volume = Service<IKoPlaybackVolume>(mgr);
            const bool muted = volume->IsMuted();
            // Mute only mutes, unmute only unmutes; the icons' command switches.
            if (id == kCmdToggleMute || muted == (id == kCmdUnmute)) volume->SetMute(!muted);
            return true;
        }
        case kCmdPlayPauseKey:
        case kCmdPlayPause:
            Service<IKoPlayback>(mgr)->TogglePlayPause();
            return true;
        case kCmdOpenContainingFolder:
            OpenFolder(mgr);
            return true;
        case kCmdNavigateInOrder:
        case kCmdRepeat:
        case kCmdRepeatOne:
        case kCmdShuffle:
            // The mode already chosen switches it off (mode 0).
            Service<IKoPlaybackNavigate>(mgr)->SetMode(static_cast<Navigation>(id - kCmdNavigateInOrder));
            return true;
        case kCmdPlay:
            PlayFocused(mgr);
            return true;
        default:
            return false;
    }
}

// KoCommandStates -----------------------------------------------------------------------

KoCommandStates::KoCommandStates(IKoQueryInterface& mgr) : mgr_(mgr) {
    // Every handler is connected before the current states are read, so a change between the two
    // is still reported. Each connection is a scoped_connection held in connections_, so all of
    // them disconnect when the object is destroyed.
    auto volume = Service<IKoPlaybackVolume>(mgr_);
    auto playlists = Service<IKoPlaylistMgr>(mgr_);
    auto view = Service<IKoPlaylistView>(mgr_);
    auto playback = Service<IKoPlayback>(mgr_);
    auto navigate = Service<IKoPlaybackNavigate>(mgr_);

    // A mute change updates both the mute commands and the three volume-icon commands.
    connections_.emplace_back(volume->ConnectMuteChanged([this](const bool& muted) {
        UpdateMuteCommands(muted);
        UpdateMuteButtons(muted);
    }));
    connections_.emplace_back(playlists->ConnectItemCountChanged([this](int count) { UpdateListCommands(count); },
                                                                 boost::signals2::at_back));
    // A selection change re-evaluates Remove Selected and Open Containing Folder; the latter walks
    // every selected item.
    connections_.emplace_back(view->ConnectSelectionChanged([this] {
        UpdateRemoveCommand();
        UpdateFolderCommand();
    }));
    connections_.emplace_back(view->ConnectFocusChanged([this] { UpdateFocusedCommands(); }));
    // Only whether an item is playing matters; the id passed with it is ignored.
    connections_.emplace_back(playlists->ConnectPlayingItemChanged(
        [this](const PlaylistItemPtr& item, uint32_t) { UpdatePlayingItemCommands(item != nullptr); },
        boost::signals2::at_back));
    connections_.emplace_back(
        playback->ConnectStateChanged([this](const KoPlayerState& state) { UpdatePlaybackCommands(state); }));
    connections_.emplace_back(
        playlists->ConnectNavigationChanged([this] { UpdateNavigationCommands(); }, boost::signals2::at_back));
    connections_.emplace_back(navigate->ConnectModeChanged(
        [this](const Navigation& mode) { UpdatePlayModeCommands(static_cast<int>(mode)); }));

    // Every command starts in its current state.
    const bool muted = volume->IsMuted();
    UpdateMuteCommands(muted);
    UpdateListCommands(playlists->GetItemCount());
    UpdateRemoveCommand();
    UpdateFolderCommand();
    UpdateFocusedCommands();
    uint32_t playingId = 0;
    // GetPlayingItem needs an out id; only whether it answers an item is used.
    UpdatePlayingItemCommands(playlists->GetPlayingItem(playingId) != nullptr);
    UpdatePlaybackCommands(playback->GetState());
    UpdateNavigationCommands();
    UpdatePlayModeCommands(static_cast<int>(navigate->GetMode()));
    UpdateMuteButtons(muted);
}

KoCommandStates::~KoCommandStates() = default;

void KoCommandStates::Enable(int id, bool enable) {
    Service<IKoUiUpdate>(mgr_)->EnableCommand(static_cast<uint32_t>(id), enable, false);
}

void KoCommandStates::Check(int id, bool check) {
    // The check state is passed as 1 or 0.
    Service<IKoUiUpdate>(mgr_)->CheckCommand(static_cast<uint32_t>(id), check ? 1 : 0, false);
}

// Toggle Mute is checked while muted; Mute and Unmute are each enabled only when they would change
// something.
void KoCommandStates::UpdateMuteCommands(bool muted) {
    Check(kCmdToggleMute, muted);
    Enable(kCmdMute, !muted);
    Enable(kCmdUnmute, muted);
}

void KoCommandStates::UpdateListCommands(int count) {
    Enable(kCmdRemoveAll, count > 0);
}

void KoCommandStates::UpdateRemoveCommand() {
    Enable(kCmdRemoveSelected, Service<IKoPlaylistView>(mgr_)->GetSelectedCount() > 0);
}

void KoCommandStates::UpdateFolderCommand() {
    const KoSelectionFolder selection = KoFolderOfSelection(mgr_);
    // Enabled only when some selected file has a folder and the walk did not stop at a second
    // folder.
    Enable(kCmdOpenContainingFolder, !selection.folder.empty() && selection.allInOneFolder);
}

void KoCommandStates::UpdateFocusedCommands() {
    Enable(kCmdPlay, Service<IKoPlaylistView>(mgr_)->GetFocusedItem() != 0);
}

// Combines the new item presence with the player's current state.
void KoCommandStates::UpdatePlayingItemCommands(bool itemPresent) {
    UpdatePlayButtons(Service<IKoPlayback>(mgr_)->GetState(), itemPresent);
}

// Stop is enabled in any state but Stopped, and Pause and the Play / Pause check follow Playing.
// The play buttons then use the playlist's current playing item.
void KoCommandStates::UpdatePlaybackCommands(KoPlayerState state) {
    Enable(kCmdStop, state != KoPlayerState::Stopped);
    Check(kCmdPlayPause, state == KoPlayerState::Playing);
    Enable(kCmdPause, state == KoPlayerState::Playing);
    uint32_t playingId = 0;
    UpdatePlayButtons(state, Service<IKoPlaylistMgr>(mgr_)->GetPlayingItem(playingId) != nullptr);
}

// Example: Stopped with a playing item enables Play / Pause and Play, while Stopped without one
// disables both. Playing enables only the toggle, and Paused enables both.
void KoCommandStates::UpdatePlayButtons(KoPlayerState state, bool itemPresent) {
    const bool toggle = state != KoPlayerState::Stopped || itemPresent;
    Enable(kCmdPlayPauseKey, toggle);
    Enable(kCmdPlayPause, toggle);
    const bool play = state == KoPlayerState::Stopped ? itemPresent : state == KoPlayerState::Paused;
    Enable(kCmdPlayerPlay, play);
}

void KoCommandStates::UpdateNavigationCommands() {
    auto playlists = Service<IKoPlaylistMgr>(mgr_);
    Enable(kCmdPrevious, playlists->HasPrevious());
    Enable(kCmdNext, playlists->HasNext());
}

// Checks just the mode command whose offset from kCmdNavigateInOrder equals mode; a mode outside
// 0..3 checks none of them.
void KoCommandStates::UpdatePlayModeCommands(int mode) {
    for (int id = kCmdNavigateInOrder; id <= kCmdShuffle; ++id) Check(id, id - kCmdNavigateInOrder == mode);
}

// All three volume-icon commands are checked while muted and unchecked otherwise.
void KoCommandStates::UpdateMuteButtons(bool muted) {
    for (int id : {kCmdVolumeIconMiddle, kCmdVolumeIconLow, kCmdVolumeIconSilent}) Check(id, muted);
}
