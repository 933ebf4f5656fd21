// The application commands that end at the dispatch window: the command table registered with
// the menu and toolbar state service (which windows show each command), the router that runs
// the commands of menus, toolbars, the player and the track list, and the command states that
// follow the playlist, the selection, the player and the volume.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "core/program_mgr.h"
#include "engine/playback.h"

// One row of the command table: the ids first..last and where they are shown (KoUiKind flags;
// 0x100 would also start them disabled).
struct KoCommandRow {
    uint32_t first = 0;
    uint32_t last = 0;
    uint16_t kinds = 0;
};
const std::vector<KoCommandRow>& KoCommandTable();

// Registers the table's commands with KoUiUpdate, and removes them again.
class KoUiUpdateMap {
public:
    explicit KoUiUpdateMap(IKoQueryInterface& mgr) : mgr_(mgr) {}
    void RegisterCommands();
    void UnregisterCommands();

private:
    IKoQueryInterface& mgr_;
};

// Runs a command of the router: the playlist commands (add files, add a folder, remove the
// selected or all tracks, play the focused track, open the selected tracks' folder), playback
// (play, pause, play / pause, stop, previous, next), the mute commands and the navigation
// modes. False for any other id, which the dispatch window passes on.
bool KoRunAppCommand(IKoQueryInterface& mgr, int id);

// The ids of the selected items that are items of the current playlist, each once, in the
// view's row order. A selection the view reports without such an item counts for nothing.
std::vector<uint32_t> KoSelectedPlaylistItems(IKoQueryInterface& mgr);

// The folder and files of the selected tracks for "Open Containing Folder": items without a
// source path are skipped, a cue track stands for its sheet's audio file; the walk stops at the
// first path in another folder than the first one. `allInOneFolder` tells whether it got to the
// end (the command is enabled exactly when the folder is not empty and it did).
struct KoSelectionFolder {
    std::wstring folder;
    std::set<std::wstring> files;
    bool allInOneFolder = true;
};
KoSelectionFolder KoFolderOfSelection(IKoQueryInterface& mgr);

// The enabled and checked states of the commands, kept current from the services' signals:
// Remove All by the item count; Remove Selected, Open Containing Folder and Play (focused) by
// the view's selection and focus; Play, Pause, Play / Pause, Stop, Previous and Next by the
// player's state, its item and the playlist's navigation; the mute commands and icons by the
// mute switch; Repeat and Shuffle by the navigation mode. Made with every state current; the
// connections end with the object. UI thread only.
class KoCommandStates {
public:
    explicit KoCommandStates(IKoQueryInterface& mgr);
    ~KoCommandStates();
    KoCommandStates(const KoCommandStates&) = delete;
    KoCommandStates& operator=(const KoCommandStates&) = delete;

    void UpdateMuteCommands(bool muted);
    void UpdateListCommands(int count);
    void UpdateRemoveCommand();
    void UpdateFolderCommand();
    void UpdateFocusedCommands();
    void UpdatePlayingItemCommands(bool itemPresent);
    void UpdatePlaybackCommands(KoPlayerState state);
    void UpdatePlayButtons(KoPlayerState state, bool itemPresent);
    void UpdateNavigationCommands();
    void UpdatePlayModeCommands(int mode);
    void UpdateMuteButtons(bool muted);

private:
    void Enable(int id, bool enable);
    void Check(int id, bool check);

    IKoQueryInterface& mgr_;
    std::vector<boost::signals2::scoped_connection> connections_;
};
