/*
 * Runs the playlist fill service. Each request first passes Begin, which either sets the busy flag
 * or refuses and raises the running dialog. OpenDialog then hands a PlaylistFillRequest to the
 * installed openDialog hook, and the dialog ends the fill through FillEnded. AddFiles feeds items
 * to the playlist manager and learns the id of the first added one from the ItemAdded signal, so
 * it can make that item the playing one and call the restartPlayback hook. AddPaths writes paths
 * into a temporary UTF-8 list and opens it through OpenPlaylist, while PlayPath fills
 * synchronously with no dialog.
 */
#include "playlist/playlist_fill.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/player_frame.h"
#include "playlist/m3u_text.h"
#include "playlist/playlist_mgr.h"

namespace {

// Guards g_hooks, which KoSetPlaylistFillHooks may replace while Hooks is copying it.
std::mutex g_hooksLock;
KoPlaylistFillHooks g_hooks;

// Returns a copy taken under the lock, so every hook is called with the lock already released.
KoPlaylistFillHooks Hooks() {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    return g_hooks;
}

// Keeps the id of the first item the manager reports as added while it is connected.
class FirstItemCatchHelper {
public:
    // Connects at the back, so slots connected earlier see each add first. The scoped connection
    // drops when the helper is destroyed, which ends the catch.
    explicit FirstItemCatchHelper(IKoPlaylistMgr& manager)
        : connection_(manager.ConnectItemAdded(
              [this](const ItemAddedData* data) {
                  // Only the first report with a non-null data and a nonzero id sticks; once
                  // caught_ is set, later adds leave it alone.
                  if (!caught_ && data) caught_ = data->itemId;
              },
              boost::signals2::at_back)) {}

    uint32_t Caught() const { return caught_; }

private:
    // Declared before connection_, so it is zero before the slot is connected, and on destruction
    // it outlives the connection.
    uint32_t caught_ = 0;
    boost::signals2::scoped_connection connection_;
};

// A path as the temporary list must name it: the list lies in the temporary folder, and
// its relative entries would be taken from there.
std::wstring AbsolutePath(const std::wstring& path) {
    // Absolute paths pass through unchanged. On a conversion error the relative path is kept as
    // given.
    if (IsAbsolutePath(path)) return path;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(WideToUtf8(path)), error);
    return error ? path : Utf8ToWide(absolute.string());
}

}  // namespace

// Replaces the hooks under the lock; a copy already taken by Hooks keeps calling the old ones.
void KoSetPlaylistFillHooks(KoPlaylistFillHooks hooks) {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    g_hooks = std::move(hooks);
}

KoPlaylistFill::KoPlaylistFill(IKoQueryInterface& mgr) : mgr_(mgr) {}

KoPlaylistFill::~KoPlaylistFill() {
    // Tells the running dialog the service is going, so it stops calling back into it.
    if (dialog_) dialog_->ServiceGone();
}

boost::signals2::connection KoPlaylistFill::ConnectBusy(const KoBusySignal::slot_type& slot) {
    return busySignal_.connect(slot);
}

bool KoPlaylistFill::Begin() {
    // A running fill keeps the flag set; the new request is refused and only raises the running
    // dialog.
    if (busy_) {
        if (dialog_) dialog_->BringToFront();
        return false;
    }
    busy_ = true;
    return true;
}

void KoPlaylistFill::DialogGone(IPlaylistFillDialog* dialog) {
    // Only the tracked dialog clears dialog_; a notice from any other dialog leaves it untouched.
    if (dialog_ == dialog) dialog_ = nullptr;
}

void KoPlaylistFill::OpenDialog(const PlaylistFillRequest& request) {
    const KoPlaylistFillHooks hooks = Hooks();
    // Without an installed openDialog hook nothing can run, so the fill ends at once.
    if (!hooks.openDialog) {
        busy_ = false;
        return;
    }
    // The player frame's window becomes the owner of the dialog.
    const win::HWND owner = KoInterfaceRef<IKoPlayerFrame>(mgr_, "KoPlaylistFill").Get()->GetFrameWindow();
    IPlaylistFillDialog* dialog = hooks.openDialog(*this, request, owner);
    // A dialog may end inside its own start (nothing to do): then busy is clear already.
    if (dialog && busy_) dialog_ = dialog;
    // No dialog was made, so the fill ends here.
    if (!dialog) busy_ = false;
}

// Runs with no dialog: it calls Begin, empties the current playlist, collects the path's items,
// hands them over with play, and then clears busy itself.
bool KoPlaylistFill::PlayPath(const std::wstring& path, int32_t itemMode) {
    if (!Begin()) return false;
    KoInterfaceRef<IKoPlaylistMgr>(mgr_, "KoPlaylistFill").Get()->RemoveAllItems();
    PlaylistItemList items;
    AddPathItems(items, mgr_, path, itemMode, true, {});
    AddFiles(items, true);
    busy_ = false;
    return !items.empty();
}

void KoPlaylistFill::AddFolder(bool /*flag*/, bool play) {
    if (!Begin()) return;
    PlaylistFillRequest request;
    request.mode = PlaylistFillMode::Folder;
    request.itemMode = kItemModeDecode;
    request.play = play;
    OpenDialog(request);
}

void KoPlaylistFill::AddFilesDialog(int32_t itemMode, bool play, bool flag) {
    if (!Begin()) return;
    PlaylistFillRequest request;
    request.mode = PlaylistFillMode::Files;
    request.itemMode = itemMode;
    request.play = play;
    request.flag = flag;
    OpenDialog(request);
}

void KoPlaylistFill::OpenPlaylist(bool play, const KoTempPathPtr& list) {
    if (!Begin()) return;
    PlaylistFillRequest request;
    request.mode = PlaylistFillMode::Playlists;
    request.itemMode = kItemModeDecode;
    // A play request only holds when a list is given; picking playlists by hand never starts
    // playback.
    request.play = list ? play : false;
    request.list = list;
    OpenDialog(request);
}

void KoPlaylistFill::SavePlaylist() {
    if (!Begin()) return;
    PlaylistFillRequest request;
    request.mode = PlaylistFillMode::Save;
    OpenDialog(request);
}

void KoPlaylistFill::AddFiles(const PlaylistItemList& items, bool play) {
    if (items.empty()) return;
    // Busy is announced only for batches; a single item, such as one dropped file, fires nothing.
    const bool many = items.size() > 1;
    if (many) busySignal_(true);

    auto manager = KoInterfaceRef<IKoPlaylistMgr>(mgr_, "KoPlaylistFill").Get();
    uint32_t first = 0;
    {
        // Scoped so the catcher disconnects before SetPlayingItem. Example: play with items A and
        // B empties the playlist, A gets id 7 and is caught, B is added, and 7 becomes the playing
        // item.
        std::unique_ptr<FirstItemCatchHelper> catcher;
        if (play) {
            manager->RemoveAllItems();
            catcher = std::make_unique<FirstItemCatchHelper>(*manager);
        }
        // Id 0 targets the current playlist.
        for (const auto& item : items) manager->AddItem(item, 0);
        if (catcher) first = catcher->Caught();
    }
    // first stays 0 when play is off or no item was accepted, and then playback is left alone.
    if (play && first != 0) {
        manager->SetPlayingItem(manager->GetCurrentPlaylistId(), first);
        if (const KoPlaylistFillHooks hooks = Hooks(); hooks.restartPlayback) hooks.restartPlayback(mgr_);
    }

    if (many) busySignal_(false);
}

void KoPlaylistFill::AddPaths(const std::vector<std::wstring>& paths, bool play) {
    if (paths.empty()) return;
    const std::wstring name = MakeUniqueTempFileName(L"m3u8", L"koautoplay");
    // No temporary name could be made, so nothing is written or opened.
    if (name.empty()) return;
    // Held by a shared pointer, so the request that carries it to the dialog keeps the list alive.
    auto list = std::make_shared<KoTempPath>(name, true);

    // The list is read as UTF-8 with a byte-order mark, one path a line; a path that a line
    // cannot carry as it is (a line break or a backslash in its name) goes as a file URI.
    std::string text = kM3uUtf8Bom;
    for (const auto& path : paths) {
        text += WideToUtf8(M3uPathLine(AbsolutePath(path)));
        text += '\n';
    }
    // When the write fails, the list is not opened.
    if (!WriteStringToFile(text, name)) return;
    OpenPlaylist(play, list);
}
