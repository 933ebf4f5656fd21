// The marks of the track list: a 16-pixel image in the first column of a row, found by the row's
// playlist item id.
//
// PlayingItemMark (outside a batch) marks the item that plays, or would play next, with the
// player's state: image 0 playing, 1 paused, 2 stopped (bitmap 301). While something plays or
// is paused the mark follows the playback service's item; while stopped it sits on the
// playlist's playing item, where Play starts.
//
// KoPlaylistViewEncodingMark (during a batch) spins on the row of the track being converted
// (images 2..21 of bitmap 303, one step every 50 ms on timer 92 of the list) and leaves image 0
// (converted) or 1 (failed) on it when the track is done; every mark goes when the batch ends.
//
// The source panel's logic owns at most one of them at a time. Rows that are not in the list
// are not marked. Rows made anew for an item (a regrouping, another playlist shown) get the
// playing mark again.
#pragma once

#include <QObject>
#include <QPointer>
#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/program_mgr.h"
#include "engine/playback.h"
#include "platform/window/window.h"

class QTreeView;
class KoPlaylistViewModel;
struct KoTrackFinishedParam;

inline constexpr uintptr_t kKoEncodingMarkTimer = 92;
inline constexpr unsigned kKoEncodingMarkTimerMs = 50;
inline constexpr int kKoEncodingMarkOk = 0;
inline constexpr int kKoEncodingMarkFailed = 1;
inline constexpr int kKoEncodingMarkFirstFrame = 2;
inline constexpr int kKoEncodingMarkFrames = 20;

// The list (a tree view over the playlist view's model) and its marks.
class KoListMarks {
public:
    explicit KoListMarks(win::HWND list);
    ~KoListMarks();
    KoListMarks(const KoListMarks&) = delete;
    KoListMarks& operator=(const KoListMarks&) = delete;

    // Gives the list the images of a bitmap, `count` of 16 pixels (none when the bitmap is missing).
    void LoadImages(int bitmapId, int count);
    // Takes the images away again, unless another mark gave the list its own since.
    void ReleaseImages();
    // Sets the image of the row of the item (-1: none); a missing row is ignored.
    void Mark(uint32_t itemId, int image);
    void ClearAll();
    KoPlaylistViewModel* Model() const;
    win::HWND List() const { return list_; }

private:
    win::HWND list_ = nullptr;
    QPointer<QTreeView> view_;
    uint64_t imagesGeneration_ = 0;  // of the images this object gave, 0 for none
};

class PlayingItemMark {
public:
    PlayingItemMark(IKoQueryInterface& mgr, win::HWND list);
    ~PlayingItemMark();
    PlayingItemMark(const PlayingItemMark&) = delete;
    PlayingItemMark& operator=(const PlayingItemMark&) = delete;

    // Puts the mark where it belongs now.
    void Refresh();

private:
    KoPlayerState State();
    void OnStateChanged(KoPlayerState state);
    void OnPlaybackItemChanged(uint32_t id);
    void OnPlaylistPlayingItemChanged(uint32_t id);
    void OnRowsInserted(int first, int last);

    IKoQueryInterface& mgr_;
    KoListMarks marks_;
    uint32_t playbackItem_ = 0;
    uint32_t playlistItem_ = 0;
    std::vector<boost::signals2::scoped_connection> connections_;
    std::vector<QMetaObject::Connection> modelConnections_;
};

class KoPlaylistViewEncodingMark {
public:
    KoPlaylistViewEncodingMark(IKoQueryInterface& mgr, win::HWND list);
    ~KoPlaylistViewEncodingMark();
    KoPlaylistViewEncodingMark(const KoPlaylistViewEncodingMark&) = delete;
    KoPlaylistViewEncodingMark& operator=(const KoPlaylistViewEncodingMark&) = delete;

    uint32_t CurrentItem() const { return current_; }

private:
    void OnTrackStarted(uint32_t id);
    void OnTrackFinished(const KoTrackFinishedParam* param);
    void Step();

    KoListMarks marks_;
    uint32_t current_ = 0;
    int frame_ = 0;
    std::unique_ptr<win::ScopedHandler> listHook_;
    std::vector<boost::signals2::scoped_connection> connections_;
};
