// The playlist fill service: turns files, folders and playlist files into items of the
// current playlist. Whatever asks the user for paths or reads many files runs through
// a progress dialog and its worker thread (made by the user interface, installed with
// KoSetPlaylistFillHooks); the service keeps the busy state, hands finished items to
// the playlist manager on the UI thread, writes the temporary list that carries dropped
// and command-line files, and starts playback of the first new item when asked.
// Only one fill runs at a time: while one runs, every further request only brings its
// dialog to the front. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2.hpp>

#include "core/interface_ref.h"
#include "core/temp_path.h"
#include "core/utilities.h"
#include "platform/window/messages.h"
#include "playlist/path_collect.h"
#include "playlist/playlist_files.h"

KO_DECLARE_SERVICE(IKoPlaylistFill, "KoPlaylistFill", KoPlaylistFillEmpty)

using KoBusySignal = boost::signals2::signal<void(const bool&)>;
using KoTempPathPtr = std::shared_ptr<KoTempPath>;

class IKoPlaylistFill {
public:
    // Busy fires true before and false after AddFiles hands over more than one item.
    virtual boost::signals2::connection ConnectBusy(const KoBusySignal::slot_type& slot) = 0;
    // Replaces the current playlist's items by those of one path and plays the first;
    // false when busy or when the path gave no item. Runs on the calling thread.
    virtual bool PlayPath(const std::wstring& path, int32_t itemMode) = 0;
    // Asks for a folder and adds the audio files of its tree (the flag is not used).
    virtual void AddFolder(bool flag, bool play) = 0;
    // Asks for audio files and adds them (the flag is kept and not used).
    virtual void AddFilesDialog(int32_t itemMode, bool play, bool flag) = 0;
    // Reads the given temporary list, or asks for playlist files when none is given.
    virtual void OpenPlaylist(bool play, const KoTempPathPtr& list) = 0;
    // Asks for a file name and writes the current playlist there.
    virtual void SavePlaylist() = 0;
    // Adds the items to the current playlist; with play, the playlist is emptied first
    // and the first added item starts playing.
    virtual void AddFiles(const PlaylistItemList& items, bool play) = 0;
    // Writes the paths to a new temporary list and opens it through OpenPlaylist.
    virtual void AddPaths(const std::vector<std::wstring>& paths, bool play) = 0;
    virtual bool ReservedQuery(int32_t value) = 0;                   // always false
    virtual void ReservedAction(int32_t first, int32_t second) = 0;  // does nothing
    virtual ~IKoPlaylistFill() = default;
};

class KoPlaylistFillEmpty : public IKoPlaylistFill {
public:
    boost::signals2::connection ConnectBusy(const KoBusySignal::slot_type&) override { return {}; }
    bool PlayPath(const std::wstring&, int32_t) override { return false; }
    void AddFolder(bool, bool) override {}
    void AddFilesDialog(int32_t, bool, bool) override {}
    void OpenPlaylist(bool, const KoTempPathPtr&) override {}
    void SavePlaylist() override {}
    void AddFiles(const PlaylistItemList&, bool) override {}
    void AddPaths(const std::vector<std::wstring>&, bool) override {}
    bool ReservedQuery(int32_t) override { return false; }
    void ReservedAction(int32_t, int32_t) override {}
};

// What a fill does: ask for a folder, for audio files, for playlist files (or read the
// given temporary list), or save the current playlist.
enum class PlaylistFillMode : int32_t {
    Folder = 0,
    Files = 1,
    Playlists = 2,
    Save = 3,
};

struct PlaylistFillRequest {
    PlaylistFillMode mode = PlaylistFillMode::Files;
    int32_t itemMode = kItemModeDecode;  // handed to AddPathItems
    bool play = false;
    bool flag = false;   // kept for the caller, never read
    KoTempPathPtr list;  // Playlists: the list to read instead of asking
};

// The running progress dialog as the service sees it.
class IPlaylistFillDialog {
public:
    // Activates and flashes the file dialog open on its behalf, else the progress
    // dialog when it is visible; nothing while both are hidden.
    virtual void BringToFront() = 0;
    // The service is going away: the dialog must not call it any more.
    virtual void ServiceGone() = 0;

protected:
    ~IPlaylistFillDialog() = default;
};

class KoPlaylistFill;

// What the service needs of the layers above it; the program installs them at start-up.
struct KoPlaylistFillHooks {
    // Makes and starts the progress dialog for a request, owned by `owner`; null when
    // none could be made. The dialog calls FillEnded and DialogGone on the service.
    std::function<IPlaylistFillDialog*(KoPlaylistFill& service, const PlaylistFillRequest& request,
                                       win::HWND owner)>
        openDialog;
    // Stops playback and plays the playlist manager's playing item.
    std::function<void(IKoQueryInterface& mgr)> restartPlayback;
};
void KoSetPlaylistFillHooks(KoPlaylistFillHooks hooks);

class KoPlaylistFill : public IKoPlaylistFill {
public:
    explicit KoPlaylistFill(IKoQueryInterface& mgr);
    ~KoPlaylistFill() override;
    KoPlaylistFill(const KoPlaylistFill&) = delete;
    KoPlaylistFill& operator=(const KoPlaylistFill&) = delete;

    boost::signals2::connection ConnectBusy(const KoBusySignal::slot_type& slot) override;
    bool PlayPath(const std::wstring& path, int32_t itemMode) override;
    void AddFolder(bool flag, bool play) override;
    void AddFilesDialog(int32_t itemMode, bool play, bool flag) override;
    void OpenPlaylist(bool play, const KoTempPathPtr& list) override;
    void SavePlaylist() override;
    void AddFiles(const PlaylistItemList& items, bool play) override;
    void AddPaths(const std::vector<std::wstring>& paths, bool play) override;
    bool ReservedQuery(int32_t) override { return false; }
    void ReservedAction(int32_t, int32_t) override {}

    // For the progress dialog.
    IKoQueryInterface& Manager() { return mgr_; }
    bool IsBusy() const { return busy_; }
    // The fill is over (done, cancelled, nothing picked, or the save dialog closed).
    void FillEnded() { busy_ = false; }
    // The dialog's window is gone; forgets it when it is the running one.
    void DialogGone(IPlaylistFillDialog* dialog);

private:
    // False (and nothing changes) while a fill runs; the running dialog comes forward.
    bool Begin();
    void OpenDialog(const PlaylistFillRequest& request);

    KoBusySignal busySignal_;
    IKoQueryInterface& mgr_;
    bool busy_ = false;
    IPlaylistFillDialog* dialog_ = nullptr;
};
