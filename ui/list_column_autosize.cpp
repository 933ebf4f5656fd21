/*
 * Keeps a tree view's columns sized automatically. Each non-fill column is measured to the wider
 * of its header and content hints, and the fill column takes the viewport width the others leave.
 * A Filter object on the view and its viewport refits the fill column on every viewport resize,
 * swallows Ctrl+keypad plus, and shows the full text of cut cells as a tooltip. Model change
 * signals only call Schedule, which queues one AutoSize per batch of changes. SubclassWindow saves
 * the header and scroll bar state, and UnsubclassWindow restores it and deletes the filter.
 */
#include "ui/list_column_autosize.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <cstdint>

#include "platform/window/widget_window.h"

class CListColumnAutoSizeImpl::Filter : public QObject {
public:
    // The owner deletes this filter when it lets the list go, and its destructor does that too, so
    // owner_ stays valid for as long as events can arrive here.
    explicit Filter(CListColumnAutoSizeImpl* owner) : owner_(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        QTreeView* view = owner_->view_;
        if (!view) return false;
        switch (event->type()) {
            case QEvent::Resize:
                // Only the viewport's resize counts, since its width is what the fill column
                // spans; the measured widths of the other columns stay as they are.
                if (watched == view->viewport() && owner_->enabled_ && !view->window()->isMinimized())
                    owner_->FillColumn();
                return false;
            case QEvent::KeyPress: {
                auto* key = static_cast<QKeyEvent*>(event);
                // Returning true swallows the keystroke on the view itself, so the list's own
                // sizing of all columns cannot undo these widths; every other key passes on.
                return watched == view && key->key() == Qt::Key_Plus &&
                       key->modifiers().testFlag(Qt::KeypadModifier) &&
                       key->modifiers().testFlag(Qt::ControlModifier);
            }
            case QEvent::ToolTip:
                return watched == view->viewport() && LabelTip(*view, static_cast<QHelpEvent*>(event));
            default:
                return false;
        }
    }

private:
    // The whole text of a cell that shows it cut, as the cell's tooltip.
    static bool LabelTip(QTreeView& view, QHelpEvent* help) {
        const QModelIndex index = view.indexAt(help->pos());
        // A cell with its own tooltip keeps it: returning false lets the view show that tooltip.
        if (!index.isValid() || index.data(Qt::ToolTipRole).isValid()) return false;
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect cell = view.visualRect(index);
        // Example: text 120 px wide in a cell 125 px wide gives 128 > 125, so the full text shows;
        // returning true after hiding stops the view from showing any tooltip for a cell that
        // fits.
        if (text.isEmpty() || view.fontMetrics().horizontalAdvance(text) + 8 <= cell.width()) {
            QToolTip::hideText();
            return true;
        }
        // Passing the cell rectangle makes the tip disappear once the mouse leaves that cell.
        QToolTip::showText(help->globalPos(), text, view.viewport(), cell);
        return true;
    }

    CListColumnAutoSizeImpl* owner_;
};

std::vector<int> KoNarrowWidestColumns(std::vector<int> widths, int room) {
    int64_t total = 0;
    for (int w : widths) total += w;
    // When the widths already fit (or there are none) they come back unchanged.
    if (total <= room || widths.empty()) return widths;
    // The one width the widest take: the narrow ones, from the narrowest up, keep theirs while
    // the rest can share what remains.
    std::vector<int> sorted = widths;
    std::sort(sorted.begin(), sorted.end());
    // A negative room counts as 0, so every width then narrows to 0.
    int64_t left = std::max(0, room);
    int cap = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        // Example: widths {50, 200, 300}, room 400. The first share is 400/3 = 133 and 50 fits,
        // leaving 350. The next share is 350/2 = 175 and 200 exceeds it, so cap = 175 and the
        // result is {50, 175, 175}.
        const int64_t share = left / static_cast<int64_t>(sorted.size() - i);
        if (sorted[i] > share) {
            cap = static_cast<int>(share);
            break;
        }
        left -= sorted[i];
    }
    // Widths at or below the cap keep their value. Because of the integer division, the sum can
    // end up to count-1 pixels under room.
    for (int& w : widths) w = std::min(w, cap);
    return widths;
}

CListColumnAutoSizeImpl::CListColumnAutoSizeImpl() = default;

CListColumnAutoSizeImpl::~CListColumnAutoSizeImpl() {
    UnsubclassWindow();
}

bool CListColumnAutoSizeImpl::SubclassWindow(win::HWND list) {
    // Only one list is held at a time.
    if (view_) return false;
    auto* view = qobject_cast<QTreeView*>(win::WidgetOf(list));
    if (!view) return false;
    view_ = view;
    auto* filter = new Filter(this);
    filter_ = filter;
    view->installEventFilter(filter);
    // The view receives the key presses and the viewport receives resizes and tooltip requests, so
    // the filter must watch both.
    view->viewport()->installEventFilter(filter);

    QHeaderView* header = view->header();
    // The previous stretch setting and scroll bar policy are saved so UnsubclassWindow can put
    // them back.
    hadStretchLast_ = header->stretchLastSection();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    oldScrollPolicy_ = static_cast<int>(view->horizontalScrollBarPolicy());
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    if (QAbstractItemModel* model = view->model()) {
        auto changed = [this] { Schedule(); };
        // The filter is the context of each connection, so deleting it in UnsubclassWindow drops
        // them all. Only the model set at this moment is watched.
        QObject::connect(model, &QAbstractItemModel::rowsInserted, filter, changed);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, filter, changed);
        QObject::connect(model, &QAbstractItemModel::dataChanged, filter, changed);
        QObject::connect(model, &QAbstractItemModel::modelReset, filter, changed);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, filter, changed);
        QObject::connect(model, &QAbstractItemModel::columnsInserted, filter, changed);
        QObject::connect(model, &QAbstractItemModel::columnsRemoved, filter, changed);
        QObject::connect(model, &QAbstractItemModel::headerDataChanged, filter, changed);
    }
    // The derived class's set-up runs before the first sizing, so sizing measures with its
    // settings in place.
    OnSubclassed(*view);
    if (enabled_) AutoSize();
    return true;
}

void CListColumnAutoSizeImpl::UnsubclassWindow() {
    pending_ = false;
    // Deleting the filter also removes its event filtering and discards a queued Schedule run,
    // whose context it is; pending_ was cleared to match.
    if (filter_) delete filter_.data();
    if (QTreeView* view = view_) {
        // The resize mode goes back to Interactive whatever it was before.
        view->header()->setSectionResizeMode(QHeaderView::Interactive);
        view->header()->setStretchLastSection(hadStretchLast_);
        view->setHorizontalScrollBarPolicy(static_cast<Qt::ScrollBarPolicy>(oldScrollPolicy_));
    }
    view_.clear();
}

bool CListColumnAutoSizeImpl::IsSubclassed() const {
    return !view_.isNull();
}

QTreeView* CListColumnAutoSizeImpl::View() const {
    return view_;
}

int CListColumnAutoSizeImpl::EffectiveFill(int columns) const {
    // Example: with fill_ = 7 and 3 columns the result is 2, and a negative fill_ gives 0. With no
    // columns the result is 0.
    return std::clamp(fill_, 0, std::max(0, columns - 1));
}

void CListColumnAutoSizeImpl::AutoSizeColumns() {
    QTreeView* view = view_;
    if (!view) return;
    QHeaderView* header = view->header();
    const int count = header->count();
    const int fill = EffectiveFill(count);
    for (int i = 0; i < count; ++i) {
        // A column of width 0 is skipped so it stays hidden.
        if (i == fill || header->isSectionHidden(i) || header->sectionSize(i) == 0) continue;
        header->resizeSection(i, std::max(header->sectionSizeHint(i),
                                          static_cast<QAbstractItemView*>(view)->sizeHintForColumn(i)));
    }
}

void CListColumnAutoSizeImpl::FillColumn() {
    QTreeView* view = view_;
    if (!view) return;
    QHeaderView* header = view->header();
    const int count = header->count();
    if (count == 0) return;
    const int fill = EffectiveFill(count);
    int others = 0;
    for (int i = 0; i < count; ++i)
        if (i != fill && !header->isSectionHidden(i)) others += header->sectionSize(i);
    // Example: viewport 600 px with the others taking 450 px gives 150; if the others take 700 px,
    // the fill column gets 0.
    header->resizeSection(fill, std::max(0, view->viewport()->width() - others));
}

void CListColumnAutoSizeImpl::AutoSize() {
    QTreeView* view = view_;
    if (!view) return;
    // Cleared first, so a queued Schedule run that finds it false does not measure again.
    pending_ = false;
    const bool drawing = view->updatesEnabled();
    view->setUpdatesEnabled(false);
    AutoSizeColumns();
    FillColumn();
    view->setUpdatesEnabled(drawing);
}

void CListColumnAutoSizeImpl::SetFillColumn(int index) {
    // The raw index is compared, so switching between two indices past the last column still
    // re-sizes the same column.
    if (index == fill_) return;
    fill_ = index;
    if (enabled_ && view_) AutoSize();
}

void CListColumnAutoSizeImpl::Schedule() {
    // A missing filter means no list is held. A pending run already covers any further changes.
    if (!enabled_ || pending_ || !filter_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        filter_.data(),
        [this] {
            // AutoSize may already have run and cleared pending_, or sizing may have been switched
            // off since; the flag ends up cleared either way.
            if (pending_ && enabled_) AutoSize();
            pending_ = false;
        },
        Qt::QueuedConnection);
}

void CListColumnAutoSize::OnSubclassed(QTreeView& view) {
    // Together with ElideRight, a cut text ends in an ellipsis and the filter's LabelTip shows it
    // whole.
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setAllColumnsShowFocus(true);
    view.setTextElideMode(Qt::ElideRight);
}
