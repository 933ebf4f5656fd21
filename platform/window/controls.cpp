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

namespace {

// Puts a control's own font back when a style sheet in force drops it: the style sheet's style
// polishes a control again when its dialog moves into another window (a panel into its place
// in the main window), and then forgets a font that was set after the first polish.
class FontKeeper : public QObject {
public:
    FontKeeper(QWidget* control, const QFont& font) : QObject(control), font_(font) {
        setObjectName(QString::fromLatin1(kName));
        control->installEventFilter(this);
    }
    void SetFont(const QFont& font) { font_ = font; }
    static FontKeeper* Of(QWidget* control) {
        return control->findChild<FontKeeper*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FontChange) {
            auto* control = static_cast<QWidget*>(watched);
            if (control->font() != font_) control->setFont(font_);
        }
        return false;
    }

private:
    static constexpr const char* kName = "quillet_font_keeper";
    QFont font_;
};

}  // namespace

void ScaledControlFont(std::optional<QFont>& holder, double factor, QWidget* control, int weight) {
    if (!control) return;
    QFont font = control->font();
    const int old_height = QFontInfo(font).pixelSize();
    int height = static_cast<int>(std::lround(old_height * factor));
    if (height == 0) height = old_height;
    if (height > 0) font.setPixelSize(height);
    if (weight >= 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    holder = font;
    // The keeper first: it puts back any other font the control is given.
    if (FontKeeper* keeper = FontKeeper::Of(control))
        keeper->SetFont(*holder);
    else
        new FontKeeper(control, *holder);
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
