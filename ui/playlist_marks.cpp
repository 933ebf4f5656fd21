/*
 * Draws state images on the rows of a playlist view. KoListMarks wraps the list window's QTreeView
 * and its KoPlaylistViewModel; it loads an image list into the model and sets or clears the image
 * of a row found by item id. PlayingItemMark keeps two ids, the playlist's playing item and
 * playback's current item. It marks the first while stopped and the second otherwise, and re-marks
 * rows the model inserts or resets. KoPlaylistViewEncodingMark animates the row of the track being
 * encoded on a list timer and leaves an ok or failed image when the track finishes.
 */
#include "ui/playlist_marks.h"

#include <QTreeView>

#include "engine/encoding_mgr.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_mgr.h"
#include "resources/resource_ids.h"
#include "ui/playlist_view.h"
#include "ui/toolbar_dlg.h"

namespace {

constexpr const char* kScope = "GlobalUse";
// ImageOf uses the player state's numeric value as the image index, so the playing-marks strip
// follows the enum's order.
constexpr int kPlayingMarkImages = 4;
constexpr int kEncodingMarkImages = 22;

template <class Iface>
std::shared_ptr<Iface> Service(IKoQueryInterface& mgr) {
    return KoInterfaceRef<Iface>(mgr, kScope).Get();
}

int ImageOf(KoPlayerState state) {
    return static_cast<int>(state);
}

}  // namespace

// KoListMarks ------------------------------------------------------------------------------

KoListMarks::KoListMarks(win::HWND list)
    : list_(list), view_(qobject_cast<QTreeView*>(win::WidgetOf(list))) {}

KoListMarks::~KoListMarks() = default;

KoPlaylistViewModel* KoListMarks::Model() const {
    win::ExpectUiThread();
    // Null when the window is not a tree view or its model is not a playlist model; each caller
    // here treats null as nothing to do.
    return view_ ? dynamic_cast<KoPlaylistViewModel*>(view_->model()) : nullptr;
}

void KoListMarks::LoadImages(int bitmapId, int count) {
    KoPlaylistViewModel* model = Model();
    if (!model) return;
    model->SetSmallImages(KoLoadBitmapImageList(bitmapId, count));
    // The generation is remembered, so ReleaseImages clears only the images this object set.
    imagesGeneration_ = model->SmallImagesGeneration();
    view_->setIconSize(QSize(16, 16));
}

void KoListMarks::ReleaseImages() {
    KoPlaylistViewModel* model = Model();
    if (!model || imagesGeneration_ == 0) return;
    // Images another marker has loaded since are left in place.
    if (model->SmallImagesGeneration() == imagesGeneration_) model->SetSmallImages({});
    imagesGeneration_ = 0;
}

void KoListMarks::Mark(uint32_t itemId, int image) {
    // Image -1 means no image, as ClearAll uses it.
    if (KoPlaylistViewModel* model = Model()) model->SetImage(model->FindItem(itemId), image);
}

void KoListMarks::ClearAll() {
    KoPlaylistViewModel* model = Model();
    if (!model) return;
    // Rows that already have no image are skipped, so only rows that change are set.
    for (int row = 0; row < model->RowCount(); ++row)
        if (model->Image(row) != -1) model->SetImage(row, -1);
}

// PlayingItemMark ----------------------------------------------------------------------------

PlayingItemMark::PlayingItemMark(IKoQueryInterface& mgr, win::HWND list) : mgr_(mgr), marks_(list) {
    auto playlists = Service<IKoPlaylistMgr>(mgr_);
    auto playback = Service<IKoPlayback>(mgr_);
    connections_.emplace_back(playlists->ConnectCurrentPlaylistChanged([this] { Refresh(); }));
    connections_.emplace_back(playlists->ConnectPlayingItemChanged(
        [this](const PlaylistItemPtr&, uint32_t id) { OnPlaylistPlayingItemChanged(id); }));
    connections_.emplace_back(
        playback->ConnectStateChanged([this](const KoPlayerState& state) { OnStateChanged(state); }));
    connections_.emplace_back(playback->ConnectItemStarted(
        [this](const PlaylistItemPtr&, const uint32_t& id) { OnPlaybackItemChanged(id); }));
    // Rows made anew for an item get its mark again.
    if (KoPlaylistViewModel* model = marks_.Model()) {
        modelConnections_.push_back(QObject::connect(
            model, &QAbstractItemModel::rowsInserted, model,
            [this](const QModelIndex&, int first, int last) { OnRowsInserted(first, last); }));
        modelConnections_.push_back(
            QObject::connect(model, &QAbstractItemModel::modelReset, model, [this] { Refresh(); }));
    }
    // Both ids start from the services' current values; Refresh then marks the one the current
    // state picks.
    playlists->GetPlayingItem(playlistItem_);
    playback->GetCurrentItem(&playbackItem_);
    marks_.LoadImages(kIdbPlayingMarks, kPlayingMarkImages);
    Refresh();
}

PlayingItemMark::~PlayingItemMark() {
    for (const QMetaObject::Connection& connection : modelConnections_) QObject::disconnect(connection);
    // Both rows are cleared, since either one may carry the mark depending on the last state.
    marks_.Mark(playbackItem_, -1);
    marks_.Mark(playlistItem_, -1);
    marks_.ReleaseImages();
}

KoPlayerState PlayingItemMark::State() {
    return Service<IKoPlayback>(mgr_)->GetState();
}

void PlayingItemMark::Refresh() {
    // Stopped marks the playlist's item; any other state marks the item playback is on.
    const KoPlayerState state = State();
    if (state == KoPlayerState::Stopped)
        marks_.Mark(playlistItem_, ImageOf(state));
    else
        marks_.Mark(playbackItem_, ImageOf(state));
}

void PlayingItemMark::OnStateChanged(KoPlayerState state) {
    if (state == KoPlayerState::Stopped) {
        // The other id is cleared only when it names a different item, so one item that is both is
        // not cleared and set again.
        if (playbackItem_ != playlistItem_) marks_.Mark(playbackItem_, -1);
        marks_.Mark(playlistItem_, ImageOf(state));
    } else {
        if (playbackItem_ != playlistItem_) marks_.Mark(playlistItem_, -1);
        marks_.Mark(playbackItem_, ImageOf(state));
    }
}

void PlayingItemMark::OnPlaybackItemChanged(uint32_t id) {
    const KoPlayerState state = State();
    // While stopped, the playback item carries no mark, so only the id is remembered.
    if (state != KoPlayerState::Stopped) {
        marks_.Mark(playbackItem_, -1);
        marks_.Mark(id, ImageOf(state));
    }
    playbackItem_ = id;
}

void PlayingItemMark::OnPlaylistPlayingItemChanged(uint32_t id) {
    // A repeated id changes nothing.
    if (id == playlistItem_) return;
    // The playlist item is marked only while stopped; otherwise it is just remembered for the next
    // stop.
    if (State() == KoPlayerState::Stopped) {
        marks_.Mark(playlistItem_, -1);
        marks_.Mark(id, ImageOf(KoPlayerState::Stopped));
    }
    playlistItem_ = id;
}

void PlayingItemMark::OnRowsInserted(int first, int last) {
    KoPlaylistViewModel* model = marks_.Model();
    if (!model) return;
    const KoPlayerState state = State();
    // Only the new rows are searched, for the single id the current state marks; the RowCount
    // bound keeps the loop inside the model.
    const uint32_t marked = state == KoPlayerState::Stopped ? playlistItem_ : playbackItem_;
    if (marked == 0) return;
    for (int row = first; row <= last && row < model->RowCount(); ++row)
        if (model->RowAt(row).itemId == marked) model->SetImage(row, ImageOf(state));
}

// KoPlaylistViewEncodingMark -----------------------------------------------------------------

KoPlaylistViewEncodingMark::KoPlaylistViewEncodingMark(IKoQueryInterface& mgr, win::HWND list) : marks_(list) {
    auto encoding = Service<IKoEncodingMgr>(mgr);
    // Each new batch clears all the marks left by the previous one.
    connections_.emplace_back(encoding->ConnectStarted([this] { marks_.ClearAll(); }));
    connections_.emplace_back(encoding->ConnectTrackStarted(
        [this](const PlaylistItemPtr&, const uint32_t& id) { OnTrackStarted(id); }));
    connections_.emplace_back(encoding->ConnectTrackFinished(
        [this](KoTrackFinishedParam* const& param) { OnTrackFinished(param); }));
    // The hook catches only the list's encoding-mark timer, so the animation steps on the list's
    // thread and all other messages pass through.
    if (win::IsWindow(list))
        listHook_ = std::make_unique<win::ScopedHandler>(
            list, [this](win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM, win::LRESULT& result) {
                if (msg != win::WM_TIMER || wParam != kKoEncodingMarkTimer) return false;
                Step();
                result = 0;
                return true;
            });
    marks_.LoadImages(kIdbEncodingMarks, kEncodingMarkImages);
    // A batch starts from a list without marks.
    marks_.ClearAll();
}

KoPlaylistViewEncodingMark::~KoPlaylistViewEncodingMark() {
    // The timer is killed before the hook goes, so no tick reaches Step during teardown.
    if (win::IsWindow(marks_.List())) win::KillTimer(marks_.List(), kKoEncodingMarkTimer);
    marks_.ClearAll();
    listHook_.reset();
    marks_.ReleaseImages();
}

void KoPlaylistViewEncodingMark::OnTrackStarted(uint32_t id) {
    // The frame restarts at 0 and Step runs at once, so the first frame shows without waiting for
    // a tick.
    current_ = id;
    frame_ = 0;
    win::SetTimer(marks_.List(), kKoEncodingMarkTimer, kKoEncodingMarkTimerMs);
    Step();
}

void KoPlaylistViewEncodingMark::Step() {
    marks_.Mark(current_, kKoEncodingMarkFirstFrame + frame_);
    // With n frames, frame_ cycles 0..n-1, offset by kKoEncodingMarkFirstFrame.
    frame_ = (frame_ + 1) % kKoEncodingMarkFrames;
}

void KoPlaylistViewEncodingMark::OnTrackFinished(const KoTrackFinishedParam* param) {
    win::KillTimer(marks_.List(), kKoEncodingMarkTimer);
    // The row of the track this mark saw start, whatever the result names.
    marks_.Mark(current_, param && param->ok ? kKoEncodingMarkOk : kKoEncodingMarkFailed);
    // No track is animating until the next start sets one.
    current_ = 0;
}
