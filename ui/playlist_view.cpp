/*
 * Mirrors the current playlist into a flat Qt item model shown by an attached QTreeView, with
 * optional group header rows (item id 0) whose placement KoPlaylistGroups decides. Playlist
 * manager signals insert, remove and retext single rows, while Rebuild recreates every row, and
 * the columns too when asked. The user's selection and focus reach state_ lazily: list changes
 * post one sync message, and Sync maps view rows to item indices and fires selectionChanged_ or
 * focusChanged_. Attach wires the widget and Detach undoes it. FlushSync runs before anything that
 * moves rows, so stored indices still match the rows they were taken from.
 */
#include "ui/playlist_view.h"

#include <QApplication>
#include <QDropEvent>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "core/settings.h"
#include "engine/playback.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/item_meta.h"
#include "playlist/playlist_fill.h"
#include "playlist/playlist_mgr.h"
#include "ui/custom_controls.h"

namespace {

// Scope name passed with every interface lookup in this file.
constexpr const char* kScope = "KoPlaylistView";

// Kinds inside the listed ranges, such as 10 or 1020, give a right-aligned column; 13 or 1014 give
// a left-aligned one.
bool RightAligned(MetaType kind) {
    const int k = static_cast<int>(kind);
    return (k >= 8 && k <= 12) || (k >= 1001 && k <= 1003) || (k >= 1009 && k <= 1013) ||
           (k >= 1018 && k <= 1022) || k == 1026;
}

QString Q(const std::wstring& text) {
    return QString::fromStdWString(text);
}

// The local files of a drop, in the order they were dropped; any length.
std::vector<std::wstring> DroppedPaths(const QMimeData* mime) {
    // A null mime, a drop without URLs, non-local URLs and empty paths all yield nothing, which
    // the drop filter reads as "not ours".
    std::vector<std::wstring> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.push_back(url.toLocalFile().toStdWString());
    return paths;
}

// Every row of the list is as tall as a row that shows a 16-pixel mark image and text in the
// list's font (bold or not, accents included): the list takes all rows' height from its first
// row, which may or may not wear a mark, or be a group header.
class TrackRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width comes from the base delegate; only the height is replaced, so every row reports
    // the same height whatever its content.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize hint = QStyledItemDelegate::sizeHint(option, index);
        hint.setHeight(RowHeight(option));
        return hint;
    }

private:
    // The result is cached per style and font key and recomputed only when either changes. A
    // sample row "Ag" with a 16-pixel decoration is measured in the plain and the bold font, and
    // the larger height is kept.
    int RowHeight(const QStyleOptionViewItem& option) const {
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QString key = option.font.key();
        if (style == style_ && key == fontKey_) return height_;
        int height = 0;
        // The bold pass covers group header rows, which the model draws in a bold font.
        for (bool bold : {false, true}) {
            QStyleOptionViewItem row(option);
            row.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
            row.text = QStringLiteral("Ag");
            // Only decorationSize matters for the measurement, so no real icon is needed.
            row.icon = QIcon();
            row.decorationSize = QSize(kMarkImageSize, kMarkImageSize);
            row.font.setBold(bold);
            row.fontMetrics = QFontMetrics(row.font);
            height = std::max(
                height, style->sizeFromContents(QStyle::CT_ItemViewItem, &row, QSize(), widget).height());
        }
        style_ = style;
        fontKey_ = key;
        QFont bold = option.font;
        bold.setBold(true);
        // KoTextRowHeight of both fonts is taken as well, so text alone never needs more height
        // than the style reports.
        height = std::max({height, KoTextRowHeight(option.font), KoTextRowHeight(bold)});
        // Kept at least 16 so a mark image is never clipped, even under a very small font.
        height_ = std::max(height, kMarkImageSize);
        return height_;
    }

    static constexpr int kMarkImageSize = 16;
    // Mutable because sizeHint is const yet fills the cache.
    mutable QStyle* style_ = nullptr;
    mutable QString fontKey_;
    mutable int height_ = 0;
};

}  // namespace

// KoPlaylistViewModel ------------------------------------------------------------------

int KoPlaylistViewModel::rowCount(const QModelIndex& parent) const {
    // Flat model: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int KoPlaylistViewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

// Rejects indices of another model, child indices and rows or columns out of range, so data and
// flags can index the vectors without further checks.
bool KoPlaylistViewModel::IsRow(const QModelIndex& index) const {
    return index.isValid() && index.model() == this && !index.parent().isValid() && index.row() >= 0 &&
           index.row() < static_cast<int>(rows_.size()) && index.column() >= 0 &&
           index.column() < static_cast<int>(columns_.size());
}

QVariant KoPlaylistViewModel::data(const QModelIndex& index, int role) const {
    if (!IsRow(index)) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    const auto column = static_cast<size_t>(index.column());
    // Item id 0 is what marks a group header row.
    const bool header = row.itemId == 0;
    switch (role) {
        case Qt::DisplayRole:
            // A row may hold fewer texts than there are columns (a header row holds one), and the
            // rest show empty.
            return column < row.texts.size() ? row.texts[column] : QString();
        case Qt::TextAlignmentRole:
            if (header || column >= columns_.size())
                return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
            return static_cast<int>(columns_[column].alignment | Qt::AlignVCenter);
        case Qt::FontRole:
            if (header) {
                QFont font = QApplication::font();
                font.setBold(true);
                return font;
            }
            return {};
        case Qt::ForegroundRole:
            // A header row cannot be selected, and still reads like text.
            if (header) return QApplication::palette().brush(QPalette::Active, QPalette::WindowText);
            return {};
        case Qt::DecorationRole:
            // Only column 0 shows a mark, and only when the row's image index falls inside the
            // loaded images; -1 or an index past them draws nothing.
            if (column == 0 && row.image >= 0 && row.image < static_cast<int>(images_.size()))
                return images_[static_cast<size_t>(row.image)];
            return {};
        case kPlaylistItemIdRole:
            // Returns 0 for header rows.
            return row.itemId;
        case kPlaylistGroupHeaderRole:
            return header;
        default:
            return {};
    }
}

QVariant KoPlaylistViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size()))
        return {};
    const Column& column = columns_[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) return column.header;
    if (role == Qt::TextAlignmentRole) return static_cast<int>(column.alignment | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags KoPlaylistViewModel::flags(const QModelIndex& index) const {
    if (!IsRow(index)) return Qt::NoItemFlags;
    // Header rows are neither enabled nor selectable, so the selection, and with it Sync, only
    // ever holds item rows.
    if (rows_[static_cast<size_t>(index.row())].itemId == 0) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// A reset also replaces the columns, so the view's header sections start over.
void KoPlaylistViewModel::Reset(std::vector<Column> columns, std::vector<Row> rows) {
    beginResetModel();
    columns_ = std::move(columns);
    rows_ = std::move(rows);
    endResetModel();
}

// Keeps the columns and their widths by announcing a removal and an insertion instead of a reset;
// an empty new set only removes.
void KoPlaylistViewModel::ReplaceRows(std::vector<Row> rows) {
    RemoveRows(0, RowCount());
    InsertRows(0, std::move(rows));
}

// The caller keeps at within 0..RowCount(); inserting 3 rows at 5 announces rows 5 through 7.
void KoPlaylistViewModel::InsertRows(int at, std::vector<Row> rows) {
    if (rows.empty()) return;
    beginInsertRows({}, at, at + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.begin() + at, std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
    endInsertRows();
}

// A count of zero or less does nothing; otherwise rows at..at+count-1 must exist.
void KoPlaylistViewModel::RemoveRows(int at, int count) {
    if (count <= 0) return;
    beginRemoveRows({}, at, at + count - 1);
    rows_.erase(rows_.begin() + at, rows_.begin() + at + count);
    endRemoveRows();
}

// The row is trusted to exist, since callers pass a FindItem result; the change covers every
// column of that row.
void KoPlaylistViewModel::SetTexts(int row, std::vector<QString> texts) {
    rows_[static_cast<size_t>(row)].texts = std::move(texts);
    const int last = std::max(0, static_cast<int>(columns_.size()) - 1);
    emit dataChanged(index(row, 0), index(row, last));
}

// Each call bumps the generation, so a KoListMarks that remembers the generation it set can tell
// whether someone replaced the images since.
void KoPlaylistViewModel::SetSmallImages(std::vector<QPixmap> images) {
    images_ = std::move(images);
    ++imagesGeneration_;
    if (!rows_.empty() && !columns_.empty())
        emit dataChanged(index(0, 0), index(RowCount() - 1, 0), {Qt::DecorationRole});
}

// Rows out of range are ignored, and setting the same image again emits nothing, so repeated marks
// cause no redraw.
void KoPlaylistViewModel::SetImage(int row, int image) {
    if (row < 0 || row >= RowCount()) return;
    Row& target = rows_[static_cast<size_t>(row)];
    if (target.image == image) return;
    target.image = image;
    if (!columns_.empty()) emit dataChanged(index(row, 0), index(row, 0), {Qt::DecorationRole});
}

// -1 for a row outside the model, the same value that means "no image".
int KoPlaylistViewModel::Image(int row) const {
    return row >= 0 && row < RowCount() ? rows_[static_cast<size_t>(row)].image : -1;
}

// Id 0 is refused because every header row carries it. The search runs from the last row back, so
// with duplicate ids the lowest row is never the one returned.
int KoPlaylistViewModel::FindItem(uint32_t itemId) const {
    if (itemId == 0) return -1;
    for (size_t i = rows_.size(); i-- > 0;)
        if (rows_[i].itemId == itemId) return static_cast<int>(i);
    return -1;
}

// KoPlaylistView -----------------------------------------------------------------------

KoPlaylistView::KoPlaylistView(IKoQueryInterface& mgr) : mgr_(mgr), state_(mgr) {
    // The auto-sizer stretches the title column in grouped mode.
    autoSizer_.SetFillColumn(titleIndex_);
    auto fill = KoInterfaceRef<IKoPlaylistFill>(mgr_, kScope).Get();
    connections_.emplace_back(fill->ConnectBusy([this](const bool& busy) { OnFillBusy(busy); }));
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    connections_.emplace_back(
        playlists->ConnectItemAdded([this](const ItemAddedData* d) { OnItemAdded(d); }));
    connections_.emplace_back(playlists->ConnectItemRemoved([this](uint32_t id) { OnItemRemoved(id); }));
    connections_.emplace_back(playlists->ConnectItemChanged(
        [this](const PlaylistItemPtr& item, uint32_t id) { OnItemChanged(item, id); }));
    connections_.emplace_back(playlists->ConnectItemsCleared([this] { OnItemsCleared(); }));
    connections_.emplace_back(
        playlists->ConnectCurrentPlaylistChanged([this] { OnCurrentPlaylistChanged(); }));
    connections_.emplace_back(
        playlists->ConnectCurrentPlaylistChanging([this] { OnCurrentPlaylistChanging(); }));
    // No list is attached yet, so this only fills the model and the column plan.
    Rebuild(true);
}

KoPlaylistView::~KoPlaylistView() {
    // Detach hands the list back its own delegate and drops the model before this object and its
    // model member go away.
    Detach();
}

QTreeView* KoPlaylistView::List() const {
    return list_;
}

// Columns and rows -----------------------------------------------------------------------

std::vector<KoPlaylistViewModel::Column> KoPlaylistView::BuildColumns() {
    // plan_ is rebuilt in step with the columns, and entry i tells RowTexts how to fill column i.
    // Grouped mode uses extraColumns_ with the title column placed at titleIndex_; flat mode uses
    // the flatColumns_ descriptors.
    auto meta = KoInterfaceRef<IKoPlaylistItemMeta>(mgr_, kScope).Get();
    std::vector<KoPlaylistViewModel::Column> columns;
    plan_.clear();
    auto metaColumn = [&](MetaType kind) {
        KoPlaylistViewModel::Column column;
        // Track numbers get "#"; any other kind takes its name from GetTagInfo, and a failed
        // lookup leaves the header empty.
        if (kind == MetaType::TrackNumber) {
            column.header = QStringLiteral("#");
        } else if (std::wstring name; meta->GetTagInfo(kind, name, nullptr)) {
            column.header = Q(name);
        }
        column.alignment = RightAligned(kind) ? Qt::AlignRight : Qt::AlignLeft;
        columns.push_back(column);
        plan_.push_back({PlanKind::Meta, kind, nullptr});
    };
    if (grouped_) {
        auto titleColumn = [&] {
            std::wstring display;
            meta->TemplateToDisplay(itemPattern_, display);
            columns.push_back({Q(display), Qt::AlignLeft});
            plan_.push_back({PlanKind::Title, MetaType::Title, nullptr});
        };
        // p counts the columns placed so far. For extras {A, B}: title index 0 gives Title, A, B;
        // index 1 gives A, Title, B; index 2 gives A, B, Title. Index 5 places no title, so the
        // padding below adds an empty third column.
        int p = 0;
        for (int32_t kind : extraColumns_) {
            if (p == titleIndex_) {
                titleColumn();
                ++p;
            }
            metaColumn(static_cast<MetaType>(kind));
            ++p;
        }
        if (p == titleIndex_) titleColumn();
        // A title index past the end leaves the last column without header and text.
        const size_t wanted = extraColumns_.size() + 1;
        // Padding columns carry a null source and so show no text.
        while (columns.size() < wanted) {
            columns.push_back({});
            plan_.push_back({PlanKind::Source, MetaType::Title, nullptr});
        }
    } else {
        for (const PlaylistViewColumn& descriptor : flatColumns_) {
            if (descriptor.isMeta) {
                metaColumn(descriptor.meta);
                continue;
            }
            KoPlaylistViewModel::Column column;
            if (descriptor.source) {
                column.header = Q(descriptor.source->HeaderText());
                // A column format of 1 means right alignment; any other value means left. A
                // descriptor without a source keeps an empty header.
                column.alignment = descriptor.source->ColumnFormat() == 1 ? Qt::AlignRight : Qt::AlignLeft;
            }
            columns.push_back(column);
            plan_.push_back({PlanKind::Source, MetaType::Title, descriptor.source});
        }
    }
    return columns;
}

// Yields one text per plan entry, in column order; a source entry without a source gives an empty
// text.
std::vector<QString> KoPlaylistView::RowTexts(const PlaylistItemPtr& item) {
    std::vector<QString> texts;
    texts.reserve(plan_.size());
    auto meta = KoInterfaceRef<IKoPlaylistItemMeta>(mgr_, kScope).Get();
    for (const PlanEntry& entry : plan_) {
        std::wstring text;
        switch (entry.kind) {
            case PlanKind::Meta:
                item->GetMetaResolved(entry.meta, text);
                break;
            case PlanKind::Title:
                meta->FormatTemplate(itemPattern_, item, text);
                break;
            case PlanKind::Source:
                if (entry.source) text = entry.source->CellText(item);
                break;
        }
        texts.push_back(Q(text));
    }
    return texts;
}

// The group header pattern formatted for this item; group header rows show this text.
std::wstring KoPlaylistView::HeaderOf(const PlaylistItemPtr& item) {
    std::wstring text;
    KoInterfaceRef<IKoPlaylistItemMeta>(mgr_, kScope).Get()->FormatTemplate(headerPattern_, item, text);
    return text;
}

// Rebuilds groups and rows from scratch, then restores spans and the stored selection. rebuilding_
// is saved and restored rather than cleared, so a nested call leaves the outer one still
// suppressing OnListChanged.
void KoPlaylistView::Rebuild(bool columnsToo) {
    // What the user did last is stored before the rows go.
    FlushSync();
    const bool wasRebuilding = rebuilding_;
    rebuilding_ = true;
    QTreeView* list = list_;
    // Remembers whether drawing was on, so a rebuild during a busy fill leaves it off afterwards.
    const bool drawing = list && list->updatesEnabled();
    if (list) list->setUpdatesEnabled(false);
    const bool sizing = autoSizer_.IsAutoSizeEnabled();
    autoSizer_.SetAutoSizeEnabled(false);

    // The column plan comes first: the row texts follow it.
    std::vector<KoPlaylistViewModel::Column> columns;
    // Without new columns, the rows follow the existing plan_.
    if (columnsToo) columns = BuildColumns();
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    std::vector<KoPlaylistViewModel::Row> rows;
    // Groups restart empty; index counts only the items that actually made a row.
    groups_.Clear();
    const int32_t count = playlists->GetItemCount();
    rows.reserve(static_cast<size_t>(count));
    int index = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        PlaylistItemPtr item = playlists->GetItemAt(i, id);
        if (!item || id == 0) continue;
        // Appended in order, so the new rows always come last.
        const KoPlaylistGroups::Inserted added =
            grouped_ ? groups_.Insert(index, HeaderOf(item)) : KoPlaylistGroups::Inserted{index, {-1}};
        // RowsFor expands an insertion into its new header rows plus the item row, in list order.
        for (KoPlaylistViewModel::Row& row : RowsFor(added, id, item)) rows.push_back(std::move(row));
        ++index;
    }
    // New columns reset the header; otherwise the rows are replaced and the widths stay.
    if (columnsToo)
        model_.Reset(std::move(columns), std::move(rows));
    else
        model_.ReplaceRows(std::move(rows));

    // Pending spans point at rows that no longer exist.
    pendingSpans_.clear();
    if (list) {
        // Each group's header row spans all columns.
        for (size_t g = 0; g < groups_.Groups().size(); ++g)
            list->setFirstColumnSpanned(groups_.HeaderRowOf(static_cast<int>(g)), {}, true);
        // Stored flat widths are applied only when the columns were rebuilt; replacing rows keeps
        // the user's widths.
        if (columnsToo && !grouped_) ApplyFlatWidths();
        RestoreSelection();
    }
    autoSizer_.SetAutoSizeEnabled(sizing);
    rebuilding_ = wasRebuilding;
    if (list) {
        list->setUpdatesEnabled(drawing);
        // Sizes once at the end, and only when the auto-sizer hooks the list and sizing was on
        // before the rebuild.
        if (autoSizer_.IsSubclassed() && sizing) autoSizer_.AutoSize();
    }
}

// A width of -1 keeps the section as it is, and any other negative width becomes 0; descriptors
// beyond the header's sections are ignored.
void KoPlaylistView::ApplyFlatWidths() {
    QHeaderView* header = list_ ? list_->header() : nullptr;
    if (!header) return;
    for (size_t i = 0; i < flatColumns_.size() && static_cast<int>(i) < header->count(); ++i)
        if (flatColumns_[i].width != -1)
            header->resizeSection(static_cast<int>(i), std::max(0, flatColumns_[i].width));
}

// Narrows the widest columns to the list's width when it first shows. If any column with a stored
// width no longer has that width, as after LoadControlState, nothing is changed.
void KoPlaylistView::FitFlatWidths() {
    QTreeView* list = list_;
    if (!list || grouped_) return;
    QHeaderView* header = list->header();
    std::vector<int> widths;
    for (int i = 0; i < header->count(); ++i) {
        const size_t column = static_cast<size_t>(i);
        if (column < flatColumns_.size() && flatColumns_[column].width != -1 &&
            header->sectionSize(i) != std::max(0, flatColumns_[column].width))
            return;
        widths.push_back(header->sectionSize(i));
    }
    // Room for a vertical scroll bar, which the next rows may bring.
    int room = list->viewport()->width();
    if (!list->verticalScrollBar()->isVisible())
        room -= list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    const std::vector<int> fitted = KoNarrowWidestColumns(widths, room);
    for (size_t i = 0; i < fitted.size(); ++i)
        if (fitted[i] != widths[i]) header->resizeSection(static_cast<int>(i), fitted[i]);
}

// Selects the view rows of the stored item indices and drops those past the item count.
// rebuilding_ keeps the selection model's own signals from posting a sync that would read the
// selection back.
void KoPlaylistView::RestoreSelection() {
    QTreeView* list = list_;
    if (!list || !list->selectionModel()) return;
    const bool wasRebuilding = rebuilding_;
    rebuilding_ = true;
    const int count = ItemRowCount();
    QItemSelection selection;
    for (int32_t row : state_.Selected()) {
        if (row < 0 || row >= count) continue;
        const int viewRow = ViewRowOf(row);
        // The selection range spans the whole row, from first to last column.
        selection.select(model_.index(viewRow, 0),
                         model_.index(viewRow, std::max(0, model_.columnCount() - 1)));
    }
    QItemSelectionModel* selectionModel = list->selectionModel();
    selectionModel->select(selection, QItemSelectionModel::ClearAndSelect);
    const int32_t focused = state_.Focused();
    if (focused >= 0 && focused < count)
        selectionModel->setCurrentIndex(model_.index(ViewRowOf(focused), 0), QItemSelectionModel::NoUpdate);
    else
        selectionModel->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    rebuilding_ = wasRebuilding;
}

int32_t KoPlaylistView::ScrollOffset() const {
    QTreeView* list = list_;
    return list ? list->verticalScrollBar()->value() : 0;
}

void KoPlaylistView::RestoreScroll() {
    QTreeView* list = list_;
    if (!list) return;
    // Lays the rows out first, so the scroll bar's range fits the new rows before the value is
    // set; a stale range would clamp the stored offset.
    list->doItemsLayout();
    list->verticalScrollBar()->setValue(state_.Scroll());
}

int KoPlaylistView::ItemRowCount() const {
    // Model rows minus one header per group; groups_ stays empty in flat mode.
    return model_.RowCount() - static_cast<int>(groups_.Groups().size());
}

int KoPlaylistView::ViewRowOf(int index) const {
    return grouped_ ? groups_.ListRowOf(index) : index;
}

int KoPlaylistView::IndexOfViewRow(int row) const {
    // Callers treat a negative result as a header row.
    return grouped_ ? groups_.IndexOfListRow(row) : row;
}

// Single rows ----------------------------------------------------------------------------

std::vector<KoPlaylistViewModel::Row> KoPlaylistView::RowsFor(const KoPlaylistGroups::Inserted& added,
                                                              uint32_t itemId, const PlaylistItemPtr& item) {
    // Entry -1 stands for the item row and any other entry for the header of that group: {2, -1}
    // gives group 2's header and then the item.
    std::vector<KoPlaylistViewModel::Row> rows;
    for (int entry : added.rows)
        rows.push_back(entry < 0 ? KoPlaylistViewModel::Row{itemId, RowTexts(item)}
                                 : KoPlaylistViewModel::Row{
                                       0, {Q(groups_.Groups()[static_cast<size_t>(entry)].header)}});
    return rows;
}

// Flat mode puts one row at item index n; in grouped mode groups_ picks the list position and any
// new header rows.
void KoPlaylistView::InsertItem(int n, uint32_t itemId, const PlaylistItemPtr& item) {
    if (!grouped_) {
        model_.InsertRows(n, {KoPlaylistViewModel::Row{itemId, RowTexts(item)}});
        return;
    }
    const KoPlaylistGroups::Inserted added = groups_.Insert(n, HeaderOf(item));
    model_.InsertRows(added.at, RowsFor(added, itemId, item));
    if (!list_) return;
    // Spanning a row lays the whole list out: new header rows are spanned together, once the
    // burst of insertions is over.
    for (size_t i = 0; i < added.rows.size(); ++i)
        if (added.rows[i] >= 0) pendingSpans_.emplace_back(model_.index(added.at + static_cast<int>(i), 0));
    // One queued call serves a whole burst. It is tied to listContext_, so deleting the context in
    // Detach drops a call that has not run yet.
    if (spansPosted_ || !listContext_) return;
    spansPosted_ = true;
    QMetaObject::invokeMethod(
        listContext_.data(), [this] { ApplyPendingSpans(); }, Qt::QueuedConnection);
}

void KoPlaylistView::ApplyPendingSpans() {
    // The flag is cleared first, so insertions made from here on post a new call.
    spansPosted_ = false;
    std::vector<QPersistentModelIndex> spans;
    spans.swap(pendingSpans_);
    QTreeView* list = list_;
    if (!list) return;
    for (const QPersistentModelIndex& index : spans)
        if (index.isValid()) list->setFirstColumnSpanned(index.row(), {}, true);
}

// Takes an item index; in grouped mode groups_ reports where the item's rows start and how many
// rows go.
void KoPlaylistView::RemoveIndex(int r) {
    if (!grouped_) {
        model_.RemoveRows(r, 1);
        return;
    }
    const KoPlaylistGroups::Removed removed = groups_.Remove(r);
    model_.RemoveRows(removed.at, removed.count);
}

// Signals of the playlists -----------------------------------------------------------------

void KoPlaylistView::OnItemAdded(const ItemAddedData* data) {
    win::ExpectUiThread();
    // Bad notices are ignored.
    if (!data || !data->item || data->itemId == 0) return;
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    // The notice names no playlist: only an item of the current one makes a row.
    if (playlists->GetItemById(data->itemId) != data->item) return;
    int n = 0;
    // An unknown or absent previous item puts the new item at the front. In flat mode, an item
    // after the one at row 4 goes to index 5.
    if (data->afterItemId != 0) {
        const int row = model_.FindItem(data->afterItemId);
        if (row >= 0) n = IndexOfViewRow(row) + 1;
    }
    n = std::clamp(n, 0, ItemRowCount());
    // Stored selection indices shift before the row appears, so they keep naming the same items.
    state_.RowInserted(n);
    InsertItem(n, data->itemId, data->item);
}

void KoPlaylistView::OnItemRemoved(uint32_t itemId) {
    win::ExpectUiThread();
    const int row = model_.FindItem(itemId);
    if (row < 0) return;
    const int index = IndexOfViewRow(row);
    // Pending user changes are stored while indices still match the rows before the removal;
    // RowRemoved then reports whether the removed row was selected or focused.
    FlushSync();
    bool selection = false, focus = false;
    state_.RowRemoved(index, selection, focus);
    const bool wasRebuilding = rebuilding_;
    // The list's own current and selection signals during the removal are not the user's doing.
    rebuilding_ = true;
    RemoveIndex(index);
    // The list would move its current row on to a neighbour; the stored focus decides.
    if (QTreeView* list = list_; list && list->selectionModel()) {
        const int32_t focused = state_.Focused();
        const int count = ItemRowCount();
        const QModelIndex current =
            focused >= 0 && focused < count ? model_.index(ViewRowOf(focused), 0) : QModelIndex();
        list->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    rebuilding_ = wasRebuilding;
    // Listeners hear of it only after rebuilding_ is restored.
    if (selection) OnSelectedRowRemoved();
    if (focus) focusChanged_();
}

// Coalesces notices: the first removal notifies at once, and further ones before the posted call
// runs only set pending, which gives one more notice. Removing 50 selected items in one burst
// gives two notices.
void KoPlaylistView::OnSelectedRowRemoved() {
    if (removalNoticeHeld_) {
        removalNoticePending_ = true;
        return;
    }
    removalNoticeHeld_ = true;
    selectionChanged_();
    std::weak_ptr<bool> alive = alive_;
    win::PostCall([this, alive] {
        // alive_ expires with the view, so a call still posted after destruction does nothing.
        if (alive.expired()) return;
        removalNoticeHeld_ = false;
        if (std::exchange(removalNoticePending_, false)) selectionChanged_();
    });
}

void KoPlaylistView::OnItemChanged(const PlaylistItemPtr& item, uint32_t itemId) {
    win::ExpectUiThread();
    if (!item) return;
    const int row = model_.FindItem(itemId);
    // Items not shown, such as those of another playlist, are ignored.
    if (row >= 0) model_.SetTexts(row, RowTexts(item));
}

void KoPlaylistView::OnItemsCleared() {
    win::ExpectUiThread();
    const bool wasRebuilding = rebuilding_;
    rebuilding_ = true;
    // The rows are gone, so any pending sync of their selection is dropped.
    syncPending_ = false;
    groups_.Clear();
    model_.RemoveRows(0, model_.RowCount());
    rebuilding_ = wasRebuilding;
    // Inside a rebuild, the stored selection stays for RestoreSelection; otherwise it is emptied,
    // and listeners hear of it only when something actually changed.
    if (rebuilding_) return;
    if (!state_.Selected().empty()) {
        state_.SetSelected({});
        selectionChanged_();
    }
    if (state_.Focused() != -1) {
        state_.SetFocused(-1);
        focusChanged_();
    }
}

void KoPlaylistView::OnCurrentPlaylistChanging() {
    win::ExpectUiThread();
    // The outgoing playlist's last selection and scroll offset are stored before it goes.
    FlushSync();
    if (list_) state_.SetScroll(ScrollOffset());
}

void KoPlaylistView::OnCurrentPlaylistChanged() {
    win::ExpectUiThread();
    // A pending sync belongs to the old rows; the columns stay, and both notices fire whether or
    // not anything differs.
    syncPending_ = false;
    Rebuild(false);
    RestoreScroll();
    selectionChanged_();
    focusChanged_();
}

void KoPlaylistView::OnFillBusy(bool busy) {
    win::ExpectUiThread();
    QTreeView* list = list_;
    if (!list) return;
    // Drawing stops for the whole fill; in grouped mode auto-sizing pauses too and runs once when
    // the fill ends.
    list->setUpdatesEnabled(!busy);
    if (!grouped_) return;
    autoSizer_.SetAutoSizeEnabled(!busy);
    if (!busy) autoSizer_.AutoSize();
}

// The user's selection ---------------------------------------------------------------------

void KoPlaylistView::OnListChanged() {
    // Many selection and current changes collapse into one posted message, and none are taken
    // during rebuilds or without a list.
    if (rebuilding_ || syncPending_ || !list_) return;
    syncPending_ = true;
    win::Post(listHandle_, kKoMsgPlaylistViewSync);
}

void KoPlaylistView::FlushSync() {
    // Runs a posted sync now, before code that moves rows or reads the stored state.
    if (syncPending_ && list_) Sync();
}

void KoPlaylistView::Sync() {
    syncPending_ = false;
    QTreeView* list = list_;
    if (!list || !list->selectionModel()) return;
    std::vector<int32_t> rows;
    // Header rows map to negative indices and are dropped. Row order and duplicates from the
    // selection model are normalized: view rows {5, 2, 3} become {2, 3, 5} in flat mode.
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
        const int row = IndexOfViewRow(index.row());
        if (row >= 0) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Each notice fires only on a real change.
    if (rows != state_.Selected()) {
        state_.SetSelected(std::move(rows));
        selectionChanged_();
    }
    const QModelIndex current = list->selectionModel()->currentIndex();
    const int32_t focused = current.isValid() ? IndexOfViewRow(current.row()) : -1;
    if (focused != state_.Focused()) {
        state_.SetFocused(focused);
        focusChanged_();
    }
}

void KoPlaylistView::Play() {
    FlushSync();
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    // Playback restarts only when the playing item of the current playlist could be set to the
    // focused item.
    if (playlists->SetPlayingItem(playlists->GetCurrentPlaylistId(), state_.FocusedItemId()))
        KoInterfaceRef<IKoPlayback>(mgr_, kScope).Get()->Restart();
}

// The interface ----------------------------------------------------------------------------

void KoPlaylistView::SetViewParams(const PlaylistViewParams& params) {
    // columnsChanged is judged from the first of item pattern, extra columns and title index
    // present in the mask, while every masked field is still stored. Only grouped mode rebuilds,
    // and a header change alone keeps the columns.
    const bool headerChanged =
        (params.mask & kViewParamGroupHeader) && params.groupHeaderPattern != headerPattern_;
    bool columnsChanged = false;
    if (params.mask & kViewParamItemPattern)
        columnsChanged = params.itemPattern != itemPattern_;
    else if (params.mask & kViewParamExtraColumns)
        columnsChanged = params.extraGroupColumns != extraColumns_;
    else if (params.mask & kViewParamTitleIndex)
        columnsChanged = params.titleColumnIndex != titleIndex_;
    if (!headerChanged && !columnsChanged) return;
    if (params.mask & kViewParamGroupHeader) headerPattern_ = params.groupHeaderPattern;
    if (params.mask & kViewParamItemPattern) itemPattern_ = params.itemPattern;
    if (params.mask & kViewParamExtraColumns) extraColumns_ = params.extraGroupColumns;
    if (params.mask & kViewParamTitleIndex) titleIndex_ = params.titleColumnIndex;
    if (grouped_) Rebuild(columnsChanged);
    autoSizer_.SetFillColumn(titleIndex_);
}

void KoPlaylistView::GetViewParams(PlaylistViewParams& params) {
    if (params.mask & kViewParamGroupHeader) params.groupHeaderPattern = headerPattern_;
    if (params.mask & kViewParamItemPattern) params.itemPattern = itemPattern_;
    if (params.mask & kViewParamExtraColumns) params.extraGroupColumns = extraColumns_;
    if (params.mask & kViewParamTitleIndex) params.titleColumnIndex = titleIndex_;
}

// Only stores the descriptors; they reach the list at the next column rebuild, such as a mode
// switch.
void KoPlaylistView::SetColumns(const PlaylistViewColumns& columns) {
    if (SamePlaylistViewColumns(flatColumns_, columns)) return;
    flatColumns_ = columns;
}

void KoPlaylistView::GetColumns(PlaylistViewColumns& columns) {
    columns = flatColumns_;
}

// The old mode is left first (widths saved or the auto-sizer unhooked), then the rows are rebuilt,
// then the new mode is entered.
void KoPlaylistView::SetGroupMode(bool grouped) {
    if (grouped == grouped_) return;
    LeaveMode();
    grouped_ = grouped;
    Rebuild(true);
    EnterMode();
}

void KoPlaylistView::LeaveMode() {
    QTreeView* list = list_;
    if (!list) return;
    if (grouped_) {
        autoSizer_.UnsubclassWindow();
    } else {
        // Flat mode keeps the user's column widths in the settings.
        KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get()->SaveControlState(list, kControlColumnWidths);
    }
}

void KoPlaylistView::EnterMode() {
    QTreeView* list = list_;
    if (!list) return;
    if (grouped_) {
        autoSizer_.SetFillColumn(titleIndex_);
        // Grouped mode lets the auto-sizer hook the list window.
        autoSizer_.SubclassWindow(listHandle_);
    } else {
        KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get()->LoadControlState(list, kControlColumnWidths);
    }
}

bool KoPlaylistView::Attach(win::HWND handle) {
    auto* list = qobject_cast<QTreeView*>(win::WidgetOf(handle));
    // Only a QTreeView is taken; otherwise nothing changes and false is returned.
    if (!list) return false;
    if (list_) Detach();
    list_ = list;
    listHandle_ = handle;
    // An existing control id property is kept; otherwise the dialog control id is set.
    if (!list->property("ctrlId").isValid()) list->setProperty("ctrlId", win::GetDlgCtrlID(handle));
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSortingEnabled(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->header()->setSectionsMovable(false);
    list->header()->setStretchLastSection(false);
    list->setModel(&model_);

    // The context is a child of the list; it owns the new delegate and the filters and ends every
    // connection made here when Detach deletes it.
    auto* context = new QObject(list);
    listContext_ = context;
    // The list's own delegate is kept so Detach can put it back.
    listDelegate_ = list->itemDelegate();
    list->setItemDelegate(new TrackRowDelegate(context));
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, context,
                     [this] { OnListChanged(); });
    QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged, context,
                     [this] { OnListChanged(); });
    QObject::connect(list, &QAbstractItemView::doubleClicked, context, [this](const QModelIndex& index) {
        // A double click on a header row does nothing.
        if (index.isValid() && IndexOfViewRow(index.row()) >= 0) Play();
    });

    // Files from the desktop: the list's client area takes them.
    class DropFilter : public QObject {
    public:
        DropFilter(QObject* parent, KoPlaylistView* view) : QObject(parent), view_(view) {}
        bool eventFilter(QObject*, QEvent* event) override {
            switch (event->type()) {
                case QEvent::DragEnter:
                case QEvent::DragMove: {
                    auto* drag = static_cast<QDropEvent*>(event);
                    // Drags without local files are left to the list's own handling.
                    if (DroppedPaths(drag->mimeData()).empty()) return false;
                    drag->acceptProposedAction();
                    return true;
                }
                case QEvent::Drop: {
                    auto* drop = static_cast<QDropEvent*>(event);
                    std::vector<std::wstring> paths = DroppedPaths(drop->mimeData());
                    if (paths.empty()) return false;
                    drop->acceptProposedAction();
                    KoInterfaceRef<IKoPlaylistFill>(view_->mgr_, kScope).Get()->AddPaths(paths, false);
                    return true;
                }
                default:
                    return false;
            }
        }

    private:
        KoPlaylistView* view_;
    };
    list->setAcceptDrops(true);
    list->viewport()->setAcceptDrops(true);
    list->viewport()->installEventFilter(new DropFilter(context, this));

    // As the list first shows, at its size in the window (placed once the window's layout ran).
    class ShowFilter : public QObject {
    public:
        ShowFilter(QObject* parent, KoPlaylistView* view) : QObject(parent), view_(view) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Show && !shown_) {
                shown_ = true;
                // Posted once per attach so the window's layout places the list first; both the
                // view and the filter must still exist when it runs.
                win::PostCall([view = view_, alive = std::weak_ptr<bool>(view_->alive_),
                               self = QPointer<QObject>(this)] {
                    if (!alive.expired() && self) view->FitFlatWidths();
                });
            }
            return false;
        }

    private:
        KoPlaylistView* view_;
        bool shown_ = false;
    };
    list->installEventFilter(new ShowFilter(context, this));

    listHook_ = std::make_unique<win::ScopedHandler>(
        handle, [this](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM, win::LRESULT& result) {
            if (msg == kKoMsgPlaylistViewSync) {
                // FlushSync may already have run the sync, which leaves nothing pending.
                if (syncPending_) Sync();
                result = 0;
                return true;
            }
            // The list is detached before its window goes.
            if (msg == win::WM_DESTROY) Detach();
            return false;
        });

    // A pending sync of a previous list does not apply here; the rebuild lays out spans and the
    // selection, and EnterMode applies widths before the scroll offset comes back.
    syncPending_ = false;
    Rebuild(true);
    EnterMode();
    RestoreScroll();
    return true;
}

void KoPlaylistView::Detach() {
    QTreeView* list = list_;
    if (!list) return;
    // Selection and scroll are stored while the list still shows this model.
    FlushSync();
    state_.SetScroll(ScrollOffset());
    LeaveMode();
    syncPending_ = false;
    listHook_.reset();
    pendingSpans_.clear();
    spansPosted_ = false;
    // The delegate is restored before the context that owns TrackRowDelegate is deleted, so the
    // list never holds a deleted delegate.
    list->setItemDelegate(listDelegate_);
    listDelegate_.clear();
    if (listContext_) delete listContext_.data();
    list->setModel(nullptr);
    list_.clear();
    listHandle_ = nullptr;
}

uint32_t KoPlaylistView::GetFocusedItem() {
    return state_.FocusedItemId();
}

boost::signals2::connection KoPlaylistView::ConnectFocusChanged(const KoPlaylistViewSignal::slot_type& slot) {
    return focusChanged_.connect(slot);
}

// Stored indices are mapped to ids through playlist positions, and positions without an item are
// skipped.
void KoPlaylistView::GetSelectedItems(std::vector<uint32_t>& itemIds) {
    itemIds.clear();
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    for (int32_t row : state_.Selected()) {
        uint32_t id = 0;
        if (playlists->GetItemAt(row, id) && id != 0) itemIds.push_back(id);
    }
}

int32_t KoPlaylistView::GetSelectedCount() {
    // Counts the stored selection, which may trail the list until a pending sync runs.
    return static_cast<int32_t>(state_.Selected().size());
}

boost::signals2::connection KoPlaylistView::ConnectSelectionChanged(
    const KoPlaylistViewSignal::slot_type& slot) {
    return selectionChanged_.connect(slot);
}
