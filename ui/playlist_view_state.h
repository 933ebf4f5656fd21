// What the track list needs to show each playlist again as the user left it: the selected
// rows, the focused row and the vertical scroll offset, one slot per playlist id 1..99. The
// playlist view owns one holder. Its contents are read from "playlists_state.bin" in the local
// application-data folder on first use and written back (through a temporary file and a
// rename) when the holder goes, both only while the playlist manager's start-up parameter
// "StoreState" is set, so a run with files on the command line leaves the file alone. A file
// that cannot be read as a whole is kept aside as "playlists_state.bin.corrupt" and reported
// once, as the other stores are; temporary files a killed run left beside it are removed. A
// playlist id without a slot reads as empty and keeps nothing.
//
// Stored rows are row numbers of the current playlist; the view shifts them as rows come and
// go (RowInserted, RowRemoved), so that they keep naming the same items.
#pragma once

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/program_mgr.h"
#include "ui/playlist_view_state_file.h"

inline constexpr wchar_t kPlaylistViewStateFileName[] = L"playlists_state.bin";

class KoPlaylistViewState {
public:
    explicit KoPlaylistViewState(IKoQueryInterface& mgr);
    ~KoPlaylistViewState();
    KoPlaylistViewState(const KoPlaylistViewState&) = delete;
    KoPlaylistViewState& operator=(const KoPlaylistViewState&) = delete;

    // The current playlist's slot (its id - 1), -1 when its id has none.
    int CurrentIndex();

    // The current playlist's stored values (empty, -1 and 0 without a slot).
    std::vector<int32_t> Selected();
    void SetSelected(std::vector<int32_t> rows);
    int32_t Focused();
    void SetFocused(int32_t row);
    int32_t Scroll();
    void SetScroll(int32_t offset);
    // The id of the current playlist's item at the stored focused row; 0 for none.
    uint32_t FocusedItemId();

    // A row was inserted at `row` of the current playlist: later stored rows move down.
    void RowInserted(int32_t row);
    // The row went: it leaves the selection and the focus, later rows move up. Tells which of
    // the two changed.
    void RowRemoved(int32_t row, bool& selectionChanged, bool& focusChanged);

    // The slot of the playlist starts over (the file is not read for it).
    void ResetPlaylist(uint32_t playlistId);

    bool IsLoaded() const { return loaded_; }
    std::wstring FilePath();

private:
    void EnsureLoaded();
    bool StoreEnabled();
    void Save();
    KoPlaylistViewSlot* CurrentSlot();

    IKoQueryInterface& mgr_;
    KoPlaylistViewStateData data_;
    bool loaded_ = false;
    // The file could not be read nor moved aside: it is not written over.
    bool fileLeftAlone_ = false;
    boost::signals2::scoped_connection removedConnection_;
};
