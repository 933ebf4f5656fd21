// Keeps the columns of a report list (a QTreeView with a window handle) sized without the
// user: every column but one sizes itself to the wider of its header and its content, and the
// fill column takes the rest of the visible width (never less than 0). A column of width 0
// stays hidden. While automatic sizing is on, the columns are measured again after rows are
// inserted, changed or removed (once per batch of changes, when the thread's queue next runs)
// and the fill column follows every resize of the list, except while its window is minimised.
// The user cannot drag the dividers, no horizontal scroll bar shows, and Ctrl with the keypad's
// plus (the list's own "size all columns") does nothing.
//
// CListColumnAutoSize is the track list's and the settings list's flavour: whole rows selected
// and long texts cut with an ellipsis (the full text shows as the row's tooltip).
#pragma once

#include <QPointer>
#include <memory>
#include <vector>

#include "platform/window/window.h"

class QObject;
class QTreeView;

// Column widths narrowed to fit `room`: the widest columns narrow first, all to one width, so
// that the narrow ones (numbers, dates, lengths) keep theirs as long as they can. Widths that fit
// stay as they are.
std::vector<int> KoNarrowWidestColumns(std::vector<int> widths, int room);

class CListColumnAutoSizeImpl {
public:
    CListColumnAutoSizeImpl();
    virtual ~CListColumnAutoSizeImpl();
    CListColumnAutoSizeImpl(const CListColumnAutoSizeImpl&) = delete;
    CListColumnAutoSizeImpl& operator=(const CListColumnAutoSizeImpl&) = delete;

    // Takes the list over; false when the handle is no tree view or one is already held.
    bool SubclassWindow(win::HWND list);
    // Gives the list back: its dividers can be dragged again and its scroll bar returns.
    void UnsubclassWindow();
    bool IsSubclassed() const;
    QTreeView* View() const;

    // Sizes every column but the fill column to its header and content.
    void AutoSizeColumns();
    // Stretches the fill column over the free width.
    void FillColumn();
    // Both, with drawing off meanwhile.
    void AutoSize();

    // The automatic-sizing flag (on at construction). Owners switch it off around bulk
    // changes, then on again followed by one AutoSize.
    void SetAutoSizeEnabled(bool enabled) { enabled_ = enabled; }
    bool IsAutoSizeEnabled() const { return enabled_; }

    // The fill column (0 at construction); a change re-sizes when sizing is on and a list is
    // held. An index past the last column means the last one.
    void SetFillColumn(int index);
    int GetFillColumn() const { return fill_; }

    // Changes were scheduled and not yet measured.
    bool IsSizingPending() const { return pending_; }

protected:
    // The derived class's set-up of a list it has just taken over.
    virtual void OnSubclassed(QTreeView&) {}

private:
    class Filter;
    friend class Filter;
    void Schedule();
    int EffectiveFill(int columns) const;

    QPointer<QTreeView> view_;
    QPointer<QObject> filter_;
    bool enabled_ = true;
    bool pending_ = false;
    int fill_ = 0;
    int oldScrollPolicy_ = 0;
    bool hadStretchLast_ = false;
};

class CListColumnAutoSize : public CListColumnAutoSizeImpl {
protected:
    void OnSubclassed(QTreeView& view) override;
};
