/*
 * Saves and restores window rectangles and two kinds of control state, column widths and the
 * current row, as integers in IKoSettings under keys of the form "Controls\<name>\<value>".
 * Controls are keyed by their "ctrlId" property. KoInstallWidgetState hands a table of the four
 * load and save functions to KoSetWidgetStateOps. A window with no stored rectangle is centred by
 * Centre, which keeps it inside its screen's work area. Each load uses the same key names as the
 * matching save, so values written by one are read back by the other.
 */
#include "core/widgets/widget_state.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScreen>
#include <QTableView>
#include <QTreeView>
#include <QWidget>
#include <algorithm>

namespace {

std::wstring WindowKey(const std::wstring& name, const wchar_t* value) {
    return L"Controls\\" + name + L"\\" + value;
}

// Column00, Column01, ... Column10: the index in decimal, at least two digits.
std::wstring ColumnName(int index) {
    // Digits are built from the least significant end, so 123 gives "Column123".
    std::wstring digits;
    do {
        digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + index % 10));
        index /= 10;
    } while (index > 0);
    if (digits.size() < 2) digits.insert(digits.begin(), L'0');
    return L"Column" + digits;
}

int ControlId(QWidget* control) {
    // A control without the property yields 0, which the column width functions treat as having no
    // key and skip.
    return control->property("ctrlId").toInt();
}

std::wstring ControlKey(QWidget* control, const std::wstring& value) {
    return L"Controls\\" + std::to_wstring(ControlId(control)) + L"\\" + value;
}

QHeaderView* ColumnHeader(QWidget* control) {
    if (auto tree = qobject_cast<QTreeView*>(control)) return tree->header();
    if (auto table = qobject_cast<QTableView*>(control)) return table->horizontalHeader();
    return nullptr;
}

QRect WorkArea(QWidget* window) {
    QScreen* screen = window->screen();
    // Falls back to the primary screen. With no screen at all, the empty rectangle turns off the
    // clamping in Centre.
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// A child within its parent; a top-level window over its owner when that is shown and not
// minimised, else over the work area of its screen, kept inside that work area.
void Centre(QWidget* window) {
    QSize size = window->frameGeometry().size();
    QWidget* parent = window->parentWidget();
    if (!window->isWindow() && parent) {
        QRect area = parent->rect();
        window->move((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
        return;
    }
    QRect work = WorkArea(window);
    QRect area = (parent && parent->isVisible() && !parent->isMinimized()) ? parent->frameGeometry() : work;
    int x = area.left() + (area.width() - size.width()) / 2;
    int y = area.top() + (area.height() - size.height()) / 2;
    // An 800x600 window with no shown parent on a 1920x1040 work area at 0,0 goes to 560,220. A
    // window larger than the work area is pinned to the work area's left or top edge.
    if (work.isValid()) {
        x = std::max(work.left(), std::min(x, work.left() + work.width() - size.width()));
        y = std::max(work.top(), std::min(y, work.top() + work.height() - size.height()));
    }
    window->move(x, y);
}

// Defined at namespace scope, so the pointer given to KoSetWidgetStateOps stays valid for the
// program's life. The entries are, in order: load placement, save placement, load control state,
// save control state.
const KoWidgetStateOps kOps{KoLoadWindowPlacement, KoSaveWindowPlacement, KoLoadControlState,
                            KoSaveControlState};

}  // namespace

void KoInstallWidgetState() {
    KoSetWidgetStateOps(&kOps);
}

bool KoLoadWindowPlacement(IKoSettings& settings, const std::wstring& name, QWidget* window, int* showCommand,
                           bool keepSize) {
    if (!window) return false;
    int left = settings.GetInt(WindowKey(name, L"WinPosX0"), 0);
    int top = settings.GetInt(WindowKey(name, L"WinPosY0"), 0);
    int right = settings.GetInt(WindowKey(name, L"WinPosX1"), 0);
    int bottom = settings.GetInt(WindowKey(name, L"WinPosY1"), 0);
    // The defaults of 0 make a window with nothing saved fail this test, so it is centred instead.
    const bool stored = right > left && bottom > top;
    if (!stored) {
        Centre(window);
    } else if (keepSize) {
        // keepSize restores only the position and keeps the window's current size.
        window->setGeometry(left, top, window->width(), window->height());
    } else {
        window->setGeometry(left, top, right - left, bottom - top);
    }
    // showCommand is written only for a maximised window; otherwise the caller's value is left as
    // it was.
    if (showCommand && settings.GetInt(WindowKey(name, L"WinMaximized"), 0) != 0)
        *showCommand = kShowMaximized;
    return stored;
}

void KoSaveWindowPlacement(IKoSettings& settings, const std::wstring& name, QWidget* window) {
    // A minimised window's geometry is not stored, so the values from the last save remain.
    if (!window || window->isMinimized()) return;
    // A maximised window keeps the rectangle it had before, which it goes back to when the user
    // restores it, also after a restart maximised.
    const bool maximized = window->isMaximized();
    const QRect inside = maximized ? window->normalGeometry() : window->geometry();
    // With no usable normal rectangle, only the maximised flag is written and the stored rectangle
    // is left as it was.
    if (maximized && inside.isEmpty()) {
        settings.SetInt(WindowKey(name, L"WinMaximized"), 1);
        return;
    }
    settings.SetInt(WindowKey(name, L"WinPosX0"), inside.left());
    settings.SetInt(WindowKey(name, L"WinPosY0"), inside.top());
    // Right and bottom are stored as left plus width, so loading computes the width as right minus
    // left. A 640-wide window at x 100 stores 100 and 740.
    settings.SetInt(WindowKey(name, L"WinPosX1"), inside.left() + inside.width());
    settings.SetInt(WindowKey(name, L"WinPosY1"), inside.top() + inside.height());
    settings.SetInt(WindowKey(name, L"WinMaximized"), maximized ? 1 : 0);
}

void KoLoadControlState(IKoSettings& settings, QWidget* control, int kind) {
    if (!control) return;
    if (kind == kControlColumnWidths) {
        QHeaderView* header = ColumnHeader(control);
        if (ControlId(control) == 0 || !header) return;
        // The count is limited both by the header's sections and by the stored count, so a header
        // with more or fewer columns than were saved takes only the widths they share.
        int count = std::min(header->count(), settings.GetInt(ControlKey(control, L"ColumnsCount"), 0));
        for (int i = 0; i < count; ++i) {
            int stored = settings.GetInt(ControlKey(control, ColumnName(i)), -1);
            if (stored == -1) continue;
            // Only the low 16 bits count, read as signed, so a value with bit 15 set is negative
            // and ignored. A stored -1 marks a column without a saved width.
            auto width = static_cast<int16_t>(stored & 0xFFFF);
            if (width >= 0) header->resizeSection(i, width);
        }
    } else if (kind == kControlSelection) {
        auto view = qobject_cast<QAbstractItemView*>(control);
        if (!view || !view->model()) return;
        int rows = view->model()->rowCount(view->rootIndex());
        if (rows == 0) return;
        int sel = settings.GetInt(ControlKey(control, L"CurrentSel"), 0);
        // A stored row that is negative or beyond the current model falls back to row 0.
        if (sel < 0 || sel >= rows) sel = 0;
        view->setCurrentIndex(view->model()->index(sel, 0, view->rootIndex()));
    }
}

void KoSaveControlState(IKoSettings& settings, QWidget* control, int kind) {
    if (!control) return;
    if (kind == kControlColumnWidths) {
        QHeaderView* header = ColumnHeader(control);
        if (ControlId(control) == 0 || !header) return;
        // The count is stored so that loading reads no more columns than were saved.
        settings.SetInt(ControlKey(control, L"ColumnsCount"), header->count());
        for (int i = 0; i < header->count(); ++i)
            settings.SetInt(ControlKey(control, ColumnName(i)), header->sectionSize(i));
    } else if (kind == kControlSelection) {
        auto view = qobject_cast<QAbstractItemView*>(control);
        if (!view || !view->selectionModel()) return;
        QModelIndexList selected = view->selectionModel()->selectedIndexes();
        // With nothing selected, no row is written, so the previously saved row stays.
        if (selected.isEmpty()) return;
        // Only the row of the first index the selection model reports is kept. The column is not
        // stored, and loading always selects column 0.
        settings.SetInt(ControlKey(control, L"CurrentSel"), selected.first().row());
    }
}
