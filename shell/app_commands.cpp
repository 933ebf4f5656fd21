#include "shell/app_commands.h"

#include "core/ui_update.h"
#include "playlist/playlist_fill.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_view.h"
#include "resources/resource_ids.h"

namespace {

constexpr const char* kScope = "GlobalUse";
constexpr uint16_t kStartDisabled = 0x100;

}  // namespace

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

void KoUiUpdateMap::RegisterCommands() {
    auto ui = KoInterfaceRef<IKoUiUpdate>(mgr_, kScope).Get();
    for (const KoCommandRow& row : KoCommandTable())
        for (uint32_t id = row.first; id <= row.last; ++id) {
            ui->AddCommand(id, row.kinds);
            if (row.kinds & kStartDisabled) ui->EnableCommand(id, false, false);
        }
}

void KoUiUpdateMap::UnregisterCommands() {
    auto ui = KoInterfaceRef<IKoUiUpdate>(mgr_, kScope).Get();
    for (const KoCommandRow& row : KoCommandTable())
        for (uint32_t id = row.first; id <= row.last; ++id) ui->RemoveCommand(id);
}

bool KoRunPlaylistCommand(IKoQueryInterface& mgr, int id) {
    switch (id) {
        case kCmdAddFiles:
            KoInterfaceRef<IKoPlaylistFill>(mgr, kScope).Get()->AddFilesDialog(2, false, false);
            return true;
        case kCmdAddFolder:
            KoInterfaceRef<IKoPlaylistFill>(mgr, kScope).Get()->AddFolder(false, false);
            return true;
        case kCmdRemoveSelected: {
            auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr, kScope).Get();
            auto view = KoInterfaceRef<IKoPlaylistView>(mgr, kScope).Get();
            // Everything selected (or nothing in either): one clear instead of many removals.
            if (view->GetSelectedCount() == playlists->GetItemCount()) {
                playlists->RemoveAllItems();
                return true;
            }
            std::vector<uint32_t> ids;
            view->GetSelectedItems(ids);
            for (auto it = ids.rbegin(); it != ids.rend(); ++it) playlists->RemoveItem(*it);
            return true;
        }
        case kCmdRemoveAll:
            KoInterfaceRef<IKoPlaylistMgr>(mgr, kScope).Get()->RemoveAllItems();
            return true;
        default:
            return false;
    }
}
