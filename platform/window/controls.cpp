#include "platform/window/controls.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace win {
namespace {

// a * b / c rounded to nearest, halves away from zero.
int MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    const long long q = (std::llabs(p) * 2 + c) / (2LL * c);
    return static_cast<int>(p < 0 ? -q : q);
}

}  // namespace

bool CopyTextToClipboard(const std::wstring& text) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(QString::fromStdWString(text));
    return true;
}

void ScaledControlFont(std::optional<QFont>& holder, double factor, QWidget* control, int weight) {
    if (!control) return;
    QFont font = control->font();
    const int old_height = QFontInfo(font).pixelSize();
    int height = static_cast<int>(std::lround(old_height * factor));
    if (height == 0) height = old_height;
    if (height > 0) font.setPixelSize(height);
    if (weight >= 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    holder = font;
    control->setFont(*holder);
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogBaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

DialogBaseUnits DefaultBaseUnits() {
    return BaseUnitsOf(QApplication::font());
}

int DialogUnitsToPixelsX(int units, const DialogBaseUnits& base) {
    return MulDiv(units, base.x, 4);
}
int DialogUnitsToPixelsY(int units, const DialogBaseUnits& base) {
    return MulDiv(units, base.y, 8);
}

QRect MapDialogRect(const QRect& units, const DialogBaseUnits& base) {
    const int left = DialogUnitsToPixelsX(units.left(), base);
    const int top = DialogUnitsToPixelsY(units.top(), base);
    const int right = DialogUnitsToPixelsX(units.left() + units.width(), base);
    const int bottom = DialogUnitsToPixelsY(units.top() + units.height(), base);
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace win
