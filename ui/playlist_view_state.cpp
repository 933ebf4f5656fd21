/*
 * Keeps each playlist's selected rows, focused row and scroll offset for the track list. The store
 * is loaded lazily by CurrentIndex the first time any accessor needs the current slot, and it is
 * saved from the destructor only if it was loaded. Each accessor maps the playlist manager's
 * current id to a slot, so ids outside 1..kPlaylistViewSlots read as empty, -1 or 0 and their
 * writes are dropped. RowInserted and RowRemoved shift the stored rows so they keep naming the
 * same items. The constructor's connection resets a slot when its playlist is removed.
 */
#include "ui/playlist_view_state.h"

#include <algorithm>
#include <cerrno>

#include "core/settings.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "platform/store_report.h"
#include "playlist/playlist_mgr.h"

namespace {

constexpr const char* kScope = "KoPlaylistView";
// Far above what any playlist's rows could take; a larger file is not ours.
constexpr uint64_t kMaxFileBytes = 64ull << 20;

// Maps an id to a zero-based slot: id 1 gives 0 and id kPlaylistViewSlots gives the last slot; id
// 0 or anything larger gives -1.
int SlotOf(uint32_t playlistId) {
    if (playlistId < 1 || playlistId > static_cast<uint32_t>(kPlaylistViewSlots)) return -1;
    return static_cast<int>(playlistId) - 1;
}

}  // namespace

KoPlaylistViewState::KoPlaylistViewState(IKoQueryInterface& mgr) : mgr_(mgr) {
    // The connection is a scoped_connection member, so the handler is disconnected when the holder
    // is destroyed and cannot reach a dead `this`.
    removedConnection_ =
        KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope)
            .Get()
            ->ConnectPlaylistRemoved([this](uint32_t playlistId) { ResetPlaylist(playlistId); });
}

KoPlaylistViewState::~KoPlaylistViewState() {
    // Saving only after a load keeps a run that never touched any slot from writing default state
    // over the stored file.
    if (loaded_) Save();
}

bool KoPlaylistViewState::StoreEnabled() {
    // A missing StoreState parameter counts as set, because the default passed is 1.
    return mgr_.GetInitParam("KoPlaylistMgr")->GetInt("StoreState", 1) != 0;
}

std::wstring KoPlaylistViewState::FilePath() {
    const std::wstring folder =
        KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get()->GetLocalAppDataFolder(L"", true);
    if (folder.empty()) return {};
    // Adds a '/' only when the folder lacks one; an empty folder gives an empty path, which both
    // load and save treat as having no store.
    return folder + (folder.back() == L'/' ? L"" : L"/") + kPlaylistViewStateFileName;
}

void KoPlaylistViewState::EnsureLoaded() {
    if (loaded_) return;
    // Marked loaded before any check, so a disabled or missing store is not looked for again on
    // every access and data_ simply stays at its defaults.
    loaded_ = true;
    if (!StoreEnabled()) return;
    const std::wstring path = FilePath();
    if (path.empty()) return;
    const std::string file = WideToUtf8(path);
    // What a run killed while it saved left beside the file.
    platform::RemoveStaleTempFiles(file);
    if (!platform::PathExists(file)) return;  // the first run
    std::string bytes;
    if (platform::ReadWholeFile(file, bytes, kMaxFileBytes) && ParsePlaylistViewState(bytes, data_)) return;
    // Never written over: a damaged file is kept aside and the views start afresh; one that
    // cannot even be moved aside stays as it is, and nothing is stored in it.
    data_ = KoPlaylistViewStateData{};
    // When the file cannot be moved aside, this flag makes Save skip writing over it for the rest
    // of the run.
    fileLeftAlone_ = !platform::SetAsideUnreadableStore(file);
}

void KoPlaylistViewState::Save() {
    if (!StoreEnabled()) return;
    const std::wstring path = FilePath();
    if (path.empty() || fileLeftAlone_) return;
    const std::string file = WideToUtf8(path);
    platform::RemoveStaleTempFiles(file);
    // A write that fails leaves the previous file as it was; the user hears of it.
    if (!platform::WriteWholeFile(file, SerializePlaylistViewState(data_)))
        platform::ReportStoreProblem(
            platform::StoreProblem::kWriteFailed, file,
            platform::StoreDetail(platform::StoreCause::kSystem, platform::ErrorText(errno)));
}

int KoPlaylistViewState::CurrentIndex() {
    EnsureLoaded();
    return SlotOf(KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get()->GetCurrentPlaylistId());
}

KoPlaylistViewSlot* KoPlaylistViewState::CurrentSlot() {
    const int slot = CurrentIndex();
    return slot < 0 ? nullptr : &data_.views[static_cast<size_t>(slot)];
}

std::vector<int32_t> KoPlaylistViewState::Selected() {
    const KoPlaylistViewSlot* slot = CurrentSlot();
    return slot ? slot->selected : std::vector<int32_t>{};
}

void KoPlaylistViewState::SetSelected(std::vector<int32_t> rows) {
    if (KoPlaylistViewSlot* slot = CurrentSlot()) slot->selected = std::move(rows);
}

int32_t KoPlaylistViewState::Focused() {
    const KoPlaylistViewSlot* slot = CurrentSlot();
    return slot ? slot->focused : -1;
}

void KoPlaylistViewState::SetFocused(int32_t row) {
    if (KoPlaylistViewSlot* slot = CurrentSlot()) slot->focused = row;
}

int32_t KoPlaylistViewState::Scroll() {
    const int slot = CurrentIndex();
    // Scroll offsets live in their own array beside views, indexed by the same slot.
    return slot < 0 ? 0 : data_.scroll[static_cast<size_t>(slot)];
}

void KoPlaylistViewState::SetScroll(int32_t offset) {
    const int slot = CurrentIndex();
    if (slot >= 0) data_.scroll[static_cast<size_t>(slot)] = offset;
}

uint32_t KoPlaylistViewState::FocusedItemId() {
    const int32_t row = Focused();
    if (row < 0) return 0;
    uint32_t id = 0;
    // A stored focused row past the end of the current playlist makes GetItemAt fail, and the id
    // is then 0.
    if (!KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get()->GetItemAt(row, id)) return 0;
    return id;
}

void KoPlaylistViewState::RowInserted(int32_t row) {
    KoPlaylistViewSlot* slot = CurrentSlot();
    if (!slot) return;
    // For example, selected {2,5} with focus 5, after an insert at row 5, becomes selected {2,6}
    // with focus 6, because the item that was at row 5 moves down.
    for (int32_t& selected : slot->selected)
        if (selected >= row) ++selected;
    if (slot->focused >= row) ++slot->focused;
}

void KoPlaylistViewState::RowRemoved(int32_t row, bool& selectionChanged, bool& focusChanged) {
    selectionChanged = focusChanged = false;
    KoPlaylistViewSlot* slot = CurrentSlot();
    if (!slot) return;
    auto& rows = slot->selected;
    // The removed row is erased before shifting, so the search compares unshifted rows. For
    // example, selected {2,5,7} with focus 7, after removing row 5, becomes {2,6} with focus 6;
    // selectionChanged is true and focusChanged is false.
    if (auto it = std::find(rows.begin(), rows.end(), row); it != rows.end()) {
        rows.erase(it);
        selectionChanged = true;
    }
    for (int32_t& selected : rows)
        if (selected > row) --selected;
    // A focus on the removed row is cleared to -1 rather than moved to a neighbour.
    if (slot->focused == row) {
        slot->focused = -1;
        focusChanged = true;
    } else if (slot->focused > row) {
        --slot->focused;
    }
}

void KoPlaylistViewState::ResetPlaylist(uint32_t playlistId) {
    const int slot = SlotOf(playlistId);
    if (slot < 0) return;
    // Scroll sits outside KoPlaylistViewSlot, so it needs its own reset beside the slot's.
    data_.scroll[static_cast<size_t>(slot)] = 0;
    data_.views[static_cast<size_t>(slot)] = KoPlaylistViewSlot{};
}
