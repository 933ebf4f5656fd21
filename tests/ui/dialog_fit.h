// Whether a window's controls show their texts whole: every visible control lies inside the
// window and inside the panel it stands on (a dialog within the window), no other control covers
// a label's text, and each control with a text is at least as large as it asks to be (its size
// hint; a label that wraps its text: its height for its width; a drop-down list: the size its
// longest entry needs). Toolbars count as one control, with the size their
// buttons need. The controls inside a list, combo box or tab row are theirs; the rows of a list or table
// are checked against their font: a line of text centred in the row, as item views draw it, keeps the
// ink of accented capitals and of descenders inside the row.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTextDocument>
#include <QToolBar>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/window/controls.h"
#include "platform/window/widget_window.h"

namespace fittest {

// The size a drop-down list needs to show its longest entry whole (only its chosen one).
inline QSize ComboNeeds(QComboBox* combo, bool chosenOnly = false) {
    if (combo->count() == 0) return {};
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        if (!chosenOnly || i == combo->currentIndex())
            widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    return combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                            QSize(widest, combo->fontMetrics().height()), combo);
}

// What a drop-down list must show whole when it is closed: its longest entry, or (where the window
// cannot be made wide enough for that, as a picker's list of many file types) its chosen one,
// the others showing whole in the list it opens.
enum class ClosedList { Longest, Chosen };

// The size the control needs to show its text whole; an empty size for controls without one.
inline QSize NeededSize(QWidget* w, ClosedList closed = ClosedList::Longest) {
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // A picker's folder list shows a path, shortened in the middle where it is long.
        if (closed == ClosedList::Chosen && combo->objectName() == QLatin1String("lookInCombo")) return {};
        return ComboNeeds(combo, closed == ClosedList::Chosen);
    }
    if (auto* toolbar = qobject_cast<QToolBar*>(w)) return toolbar->sizeHint();
    if (auto* tabs = qobject_cast<QTabBar*>(w)) return tabs->count() ? tabs->sizeHint() : QSize();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title().isEmpty() ? QSize() : group->minimumSizeHint();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text().isEmpty() ? QSize() : button->sizeHint();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty() || label->hasScaledContents()) return {};
        if (label->wordWrap()) return {label->width(), label->heightForWidth(label->width())};
        return label->sizeHint();
    }
    return {};
}

// A control's name in a report: its class, id and text.
inline std::string Describe(QWidget* w) {
    std::string text;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        QTextDocument document;
        document.setHtml(label->text());
        text = label->textFormat() == Qt::PlainText ? label->text().toStdString()
                                                    : document.toPlainText().toStdString();
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) text = group->title().toStdString();
    const win::HWND handle = win::HandleOf(w);
    return std::string(w->metaObject()->className()) + " " +
           std::to_string(handle ? win::GetDlgCtrlID(handle) : 0) + " \"" + text + "\"";
}

// True for a widget that is part of a control made of several (its own widgets are its business).
inline bool InsideCompound(QWidget* w, QWidget* window) {
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<QAbstractScrollArea*>(p) || qobject_cast<QComboBox*>(p) ||
            qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QTabBar*>(p) || qobject_cast<QToolBar*>(p))
            return true;
    return false;
}

// The panel a control stands on: its nearest dialog below the window, else the window.
inline QWidget* PanelOf(QWidget* w, QWidget* window) {
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<QDialog*>(p)) return p;
    return window;
}

// The ink of the tallest accents and the lowest descenders, relative to the baseline.
inline QRect AccentedInk(const QFont& font) {
    return QFontMetrics(font).tightBoundingRect(
        QString::fromUtf8("\xC3\x85\xC3\x9C\xC3\x89\xC3\x96\xC3\x91gjpqy"));
}

// Rows of an item view whose text would be cut, one line each ("" when none).
inline std::string RowProblems(QAbstractItemView* view) {
    std::string problems;
    QAbstractItemModel* model = view->model();
    if (!model) return problems;
    const int rows = std::min(model->rowCount(view->rootIndex()), 64);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
            const QModelIndex index = model->index(row, column, view->rootIndex());
            const QRect cell = view->visualRect(index);
            if (cell.isEmpty()) continue;
            // A list without a vertical scroll bar shows every row whole.
            if (view->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                !view->viewport()->rect().contains(cell.adjusted(0, 0, -cell.width() + 1, 0))) {
                problems += "\n  " + std::string(view->metaObject()->className()) + " " +
                            std::to_string(win::HandleOf(view) ? win::GetDlgCtrlID(win::HandleOf(view)) : 0) +
                            " row " + std::to_string(row) + " lies outside the list, which has no scroll bar";
                break;
            }
            QFont font = view->font();
            if (const QVariant own = index.data(Qt::FontRole); own.canConvert<QFont>())
                font = own.value<QFont>();
            const QFontMetrics metrics(font);
            const QRect ink = AccentedInk(font);
            // Where a vertically centred line's baseline falls in the cell.
            const int baseline = (cell.height() - metrics.height()) / 2 + metrics.ascent();
            if (baseline + ink.top() >= 0 && baseline + ink.bottom() < cell.height()) continue;
            problems += "\n  " + std::string(view->metaObject()->className()) + " " +
                        std::to_string(win::HandleOf(view) ? win::GetDlgCtrlID(win::HandleOf(view)) : 0) +
                        " row " + std::to_string(row) + " is " + std::to_string(cell.height()) +
                        " px high, its text needs " + std::to_string(ink.height()) + " px of ink around a " +
                        std::to_string(metrics.height()) + " px line (\"" +
                        index.data().toString().toStdString() + "\")";
            break;
        }
    }
    return problems;
}

// Where a label draws its text: as its alignment places it in its rectangle (a label is often
// wider than its text); empty for a label without a text.
inline QRect LabelTextArea(QLabel* label) {
    if (label->text().isEmpty() || label->hasScaledContents()) return {};
    const QSize text =
        label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width())) : label->sizeHint();
    return QStyle::alignedRect(label->layoutDirection(), label->alignment(), text.boundedTo(label->size()),
                               label->geometry());
}

// What a control shows where it lies beneath another: the controls of a panel (a dialog within
// the window), the whole of any other control.
inline std::vector<QRect> ShownParts(QWidget* w) {
    if (!qobject_cast<QDialog*>(w)) return {w->geometry()};
    std::vector<QRect> parts;
    for (QWidget* child : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible() && !child->testAttribute(Qt::WA_TransparentForMouseEvents))
            parts.push_back(child->geometry().translated(w->pos()));
    return parts;
}

// A control beside the label that covers part of its text: one that does not stand around the
// label (a frame, a tab page) and shows something (not a placeholder that lets the mouse through):
// the whole of it above the label, what it shows beneath.
inline QWidget* CoveringSibling(QLabel* label) {
    const QRect text = LabelTextArea(label);
    if (text.isEmpty() || !label->parentWidget()) return nullptr;
    bool above = false;
    for (QObject* object : label->parentWidget()->children()) {
        if (object == label) above = true;
        auto* other = qobject_cast<QWidget*>(object);
        if (!other || other == label || other->isWindow() || !other->isVisible() ||
            other->testAttribute(Qt::WA_TransparentForMouseEvents) ||
            other->geometry().contains(label->geometry()))
            continue;
        for (const QRect& part : above ? std::vector<QRect>{other->geometry()} : ShownParts(other))
            if (part.intersects(text)) return other;
    }
    return nullptr;
}

// What does not fit in the window, one line per control ("" when everything fits).
inline std::string FitProblems(QWidget* window, ClosedList closed = ClosedList::Longest) {
    std::string problems;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || InsideCompound(w, window) || w->isWindow()) continue;
        for (QWidget* area : {window, PanelOf(w, window)}) {
            const QRect placed(w->mapTo(area, QPoint(0, 0)), w->size());
            if (area->rect().contains(placed)) continue;
            problems += "\n  " + Describe(w) + " at " + std::to_string(placed.x()) + "," +
                        std::to_string(placed.y()) + " " + std::to_string(placed.width()) + "x" +
                        std::to_string(placed.height()) + " lies outside " +
                        (area == window ? "the window" : Describe(area)) + ", " +
                        std::to_string(area->width()) + "x" + std::to_string(area->height());
            break;
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(w)) problems += RowProblems(view);
        if (auto* label = qobject_cast<QLabel*>(w))
            if (QWidget* other = CoveringSibling(label))
                problems += "\n  " + Describe(w) + " is covered by " + Describe(other);
        const QSize need = NeededSize(w, closed);
        if (need.isValid() && (need.width() > w->width() || need.height() > w->height()))
            problems += "\n  " + Describe(w) + " is " + std::to_string(w->width()) + "x" +
                        std::to_string(w->height()) + ", needs " + std::to_string(need.width()) + "x" +
                        std::to_string(need.height());
    }
    return problems;
}

}  // namespace fittest
