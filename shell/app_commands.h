// The application commands that end at the dispatch window: the command table registered with
// the menu and toolbar state service (which windows show each command), and the commands of
// the playlist that the toolbar band sends.
#pragma once

#include <cstdint>
#include <vector>

#include "core/program_mgr.h"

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

// Runs a playlist command (add files, add a folder, remove the selected or all tracks); false
// for any other id.
bool KoRunPlaylistCommand(IKoQueryInterface& mgr, int id);
