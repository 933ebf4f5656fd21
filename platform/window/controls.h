// Small helpers of the widget part: clipboard text, a control font scaled from the
// control's own, and dialog units (positions in dialog templates are given in units of
// the default font's average character size, a quarter of its width and an eighth of
// its height).
#pragma once

#include <QFont>
#include <QRect>
#include <optional>
#include <string>

class QWidget;

namespace win {

// Puts the text on the clipboard; false when there is no clipboard (no application).
bool CopyTextToClipboard(const std::wstring& text);

// Makes a font from the control's current one with its pixel height times `factor`
// (to nearest, halves away from zero; the old height when that gives 0) and the given weight
// (1..1000, Windows and Qt share the scale; a negative weight keeps the old one), keeps
// it in `holder` (replacing the previous one) and sets it on the control, which keeps it from
// then on, also under a style sheet.
void ScaledControlFont(std::optional<QFont>& holder, double factor, QWidget* control, int weight);

// The average character size of a font: the width of the 52 Latin letters averaged and
// rounded as the system's dialog manager does, and the font's height.
struct DialogBaseUnits {
    int x = 0;
    int y = 0;
};
DialogBaseUnits BaseUnitsOf(const QFont& font);
// With the application's default font.
DialogBaseUnits DefaultBaseUnits();
// Dialog units to pixels, rounded to nearest.
int DialogUnitsToPixelsX(int units, const DialogBaseUnits& base);
int DialogUnitsToPixelsY(int units, const DialogBaseUnits& base);
QRect MapDialogRect(const QRect& units, const DialogBaseUnits& base);

}  // namespace win
