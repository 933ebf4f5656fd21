// The playlist view service "KoPlaylistView": the track list of the current playlist.
//
// KoPlaylistView keeps a table model (KoPlaylistViewModel) in step with the current playlist
// from its creation on: row texts are made when a row is made and again when its item changes.
// Flat, every playlist item is one row. Grouped, consecutive items whose header texts (the
// group header pattern expanded for the item) are equal form a group, shown as a header row
// (spanning the columns, bold, not selectable) above its items; rows are never reordered by
// group, and an item inserted anywhere joins the group of an equal neighbour, or gets a group
// of its own (splitting a group it lands inside).
//
// The owner hands it a tree view (Attach): the view shows the model there, restores the
// current playlist's stored selection, focus and scroll offset, and follows the user's
// changes by one posted message (0x815D to the list) per burst of changes. Stored rows are
// playlist indices; they follow their items as rows are inserted and removed. Selected rows that
// go in one burst (Remove Selected takes them one by one) fire selection-changed at the first and
// once more when the queue next runs, not once per row: each listener reads the whole selection,
// so a notice per row would make removing thousands of selected tracks take seconds. Files dropped on
// the list go to the playlist fill service as one batch, not played; a double click on a row
// plays the focused item from the start. Grouped, the columns size themselves
// (CListColumnAutoSize, fill column = the title column); flat, their widths are the user's,
// kept in the settings under the list's control id.
#pragma once

#include <QAbstractItemDelegate>
#include <QAbstractTableModel>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <boost/signals2.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/program_mgr.h"
#include "playlist/playlist_mgr.h"
#include "playlist/playlist_view.h"
#include "ui/list_column_autosize.h"
#include "ui/playlist_groups.h"
#include "ui/playlist_view_state.h"

class QTreeView;
class QItemSelection;

namespace win {
class ScopedHandler;
}

// The private message the view posts to its list to read the selection once.
inline constexpr win::UINT kKoMsgPlaylistViewSync = 0x815D;
// The model role that holds a row's playlist item id (0 on a group header row).
inline constexpr int kPlaylistItemIdRole = Qt::UserRole + 1;
// The model role that is true on a group header row.
inline constexpr int kPlaylistGroupHeaderRole = Qt::UserRole + 2;

class KoPlaylistViewModel : public QAbstractTableModel {
public:
    struct Row {
        uint32_t itemId = 0;  // 0: a group header row
        std::vector<QString> texts;
        int image = -1;  // the row's mark in the small images, -1 for none
    };
    struct Column {
        QString header;
        Qt::Alignment alignment = Qt::AlignLeft;
    };

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void Reset(std::vector<Column> columns, std::vector<Row> rows);
    // Every row replaced, the columns kept.
    void ReplaceRows(std::vector<Row> rows);
    void InsertRows(int at, std::vector<Row> rows);
    void RemoveRows(int at, int count);
    void SetTexts(int row, std::vector<QString> texts);
    const Row& RowAt(int row) const { return rows_[static_cast<size_t>(row)]; }
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // The row of the item id, searched from the end; -1 when none.
    int FindItem(uint32_t itemId) const;

    // The small images a row can show in its first column (the marks of the playing and the
    // converted track); an empty list shows none. A new list keeps the rows' image numbers.
    void SetSmallImages(std::vector<QPixmap> images);
    const std::vector<QPixmap>& SmallImages() const { return images_; }
    // Counts the image lists given, so that a giver can tell whether its own is still there.
    uint64_t SmallImagesGeneration() const { return imagesGeneration_; }
    // A row's image number (-1: none); a row's texts may change, its image stays.
    void SetImage(int row, int image);
    int Image(int row) const;

private:
    bool IsRow(const QModelIndex& index) const;

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    std::vector<QPixmap> images_;
    uint64_t imagesGeneration_ = 0;
};

class KoPlaylistView : public IKoPlaylistView {
public:
    explicit KoPlaylistView(IKoQueryInterface& mgr);
    ~KoPlaylistView() override;
    KoPlaylistView(const KoPlaylistView&) = delete;
    KoPlaylistView& operator=(const KoPlaylistView&) = delete;

    void SetViewParams(const PlaylistViewParams& params) override;
    void GetViewParams(PlaylistViewParams& params) override;
    void SetColumns(const PlaylistViewColumns& columns) override;
    void GetColumns(PlaylistViewColumns& columns) override;
    void SetGroupMode(bool grouped) override;
    bool IsGroupMode() override { return grouped_; }
    bool Attach(win::HWND list) override;
    void Detach() override;
    uint32_t GetFocusedItem() override;
    boost::signals2::connection ConnectFocusChanged(const KoPlaylistViewSignal::slot_type& slot) override;
    void GetSelectedItems(std::vector<uint32_t>& itemIds) override;
    int32_t GetSelectedCount() override;
    boost::signals2::connection ConnectSelectionChanged(const KoPlaylistViewSignal::slot_type& slot) override;

    // For the owner and the tests.
    KoPlaylistViewModel& Model() { return model_; }
    QTreeView* List() const;
    bool IsAttached() const { return !list_.isNull(); }
    KoPlaylistViewState& State() { return state_; }
    const CListColumnAutoSizeImpl& AutoSizer() const { return autoSizer_; }
    // The model row of a playlist index, and the playlist index of a model row (-1 for a header).
    int ViewRowOf(int index) const;
    int IndexOfViewRow(int row) const;
    // Group headers with their first and last playlist index, in order (grouped mode).
    const std::vector<KoPlaylistGroups::Group>& Groups() const { return groups_.Groups(); }
    // Reads the list's selection and focus now if a read is pending.
    void FlushSync();

private:
    enum class PlanKind { Meta, Source, Title };
    struct PlanEntry {
        PlanKind kind = PlanKind::Meta;
        MetaType meta = MetaType::Title;
        std::shared_ptr<PlaylistColumnSource> source;
    };

    std::vector<KoPlaylistViewModel::Column> BuildColumns();
    std::vector<QString> RowTexts(const PlaylistItemPtr& item);
    std::wstring HeaderOf(const PlaylistItemPtr& item);
    // Rebuilds every row from the current playlist; the stored state is put back on the list.
    void Rebuild(bool columnsToo);
    void RestoreSelection();
    void RestoreScroll();
    void ApplyFlatWidths();
    // The program's flat widths narrowed to the list's width where they are wider (a small screen,
    // a large scale); widths the user gave stay.
    void FitFlatWidths();
    void EnterMode();
    void LeaveMode();
    int ItemRowCount() const;
    // The model rows for what the groups report: header rows and the item's row.
    std::vector<KoPlaylistViewModel::Row> RowsFor(const KoPlaylistGroups::Inserted& added, uint32_t itemId,
                                                  const PlaylistItemPtr& item);
    void InsertItem(int index, uint32_t itemId, const PlaylistItemPtr& item);
    void RemoveIndex(int index);
    void ApplyPendingSpans();

    void OnItemAdded(const ItemAddedData* data);
    void OnItemRemoved(uint32_t itemId);
    void OnItemChanged(const PlaylistItemPtr& item, uint32_t itemId);
    void OnItemsCleared();
    void OnCurrentPlaylistChanging();
    void OnCurrentPlaylistChanged();
    void OnFillBusy(bool busy);
    void OnSelectedRowRemoved();
    void OnListChanged();
    void Sync();
    void Play();
    int32_t ScrollOffset() const;

    IKoQueryInterface& mgr_;
    KoPlaylistViewSignal focusChanged_;
    KoPlaylistViewSignal selectionChanged_;
    KoPlaylistViewModel model_;
    KoPlaylistGroups groups_;
    KoPlaylistViewState state_;
    bool rebuilding_ = false;
    bool syncPending_ = false;
    // A burst of removals of selected rows: the first told, the rest held until the queue runs.
    bool removalNoticeHeld_ = false;
    bool removalNoticePending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    CListColumnAutoSize autoSizer_;
    bool grouped_ = false;
    std::wstring headerPattern_;
    std::wstring itemPattern_;
    std::vector<int32_t> extraColumns_{static_cast<int32_t>(MetaType::TrackNumber),
                                       static_cast<int32_t>(MetaType::LengthHms)};
    int32_t titleIndex_ = 1;
    PlaylistViewColumns flatColumns_{PlaylistViewColumn{180, true, MetaType::Title, nullptr}};
    std::vector<PlanEntry> plan_;

    std::vector<QPersistentModelIndex> pendingSpans_;
    bool spansPosted_ = false;
    QPointer<QTreeView> list_;
    win::HWND listHandle_ = nullptr;
    QPointer<QObject> listContext_;
    // The list's own item delegate while ours draws its rows.
    QPointer<QAbstractItemDelegate> listDelegate_;
    std::unique_ptr<win::ScopedHandler> listHook_;
    std::vector<boost::signals2::scoped_connection> connections_;
};
