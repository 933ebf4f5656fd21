// Dialogs from their templates (resources/dialog_templates.h): KoBuildDialog makes the controls
// of a template inside a dialog window, each with its handle and id, at its place converted from
// dialog units with the dialog's font, with its text in the current language, and gives the
// dialog the template's client size and caption. Call it from the window's own WM_INITDIALOG
// handler (the dialog's handle exists then), before the logic sees the message; child widgets
// left from an earlier window of the same dialog object are removed first.
//
// KoDialogResize applies a template's resize rules: it records the client size and the
// controls' rectangles once, and on every WM_SIZE places each ruled control from its recorded
// rectangle and the change of the client size (so nothing drifts). It can add a size grip
// (control 0xE801, hidden while the window is maximised) and make the size at that moment the
// window's minimum. A dialog of fixed size follows its rules too when the program makes it
// smaller than its template to fit the screen.
#pragma once

#include <QKeyEvent>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "resources/dialog_templates.h"

class QTabBar;

// Link markup (a MarkupLink control's text): "<a>" and "</a>" enclose links, "&amp;", "&lt;"
// and "&gt;" stand for their characters, everything else is text. KoEscapeLinkMarkup makes any
// text show as it is inside markup. KoSetLinkMarkup shows markup in a link control; one without a
// link is no Tab stop. Tab into a link control shows its first link at once.
QString KoLinkMarkupToHtml(const std::wstring& markup);
std::wstring KoEscapeLinkMarkup(const std::wstring& text);
void KoSetLinkMarkup(QWidget* link, const std::wstring& markup);

// The row of tabs of a TabControl; null for other controls.
QTabBar* KoTabBarOf(win::HWND tabControl);

// The dialog units of a widget's font.
win::DialogBaseUnits KoDialogUnitsOf(const QWidget* widget);

// Builds the template's controls and sets the client size and caption; false when no
// template has the id.
bool KoBuildDialog(win::Dialog& dialog, int templateId);
void KoBuildDialog(win::Dialog& dialog, const KoDialogTemplate& dialogTemplate);

// Tab moves through a window's controls in the order of its template, as the system's dialog
// manager goes through a dialog's tab stops: a control that takes the keyboard is a stop (of a
// group of radio buttons, the checked one), a placeholder is the stops of what covers it (a panel:
// its own template's stops; a toolbar: its buttons), and the controls a window makes beyond its
// template follow its template's. Every window built by KoBuildDialog takes this order each time
// it is shown; KoCoverPlaceholder names what covers a placeholder (and, in a window already
// shown, orders it again).
void KoCoverPlaceholder(QWidget* cover, int placeholderId);
void KoOrderTabStops(QWidget* window);

// Makes a dialog's window (WM_INITDIALOG included) as a child control of the parent window,
// instead of a window of its own. Null when it cannot be made.
win::HWND KoCreateChildDialog(win::Dialog& dialog, win::HWND parent);

// Centres a window over its owner (the parent widget of a dialog), or over the screen without a
// shown one, keeping it on the work area of that screen with its frame; a window larger than that
// area is made to fit it first (its resize rules lay its controls out again).
void KoCenterOverOwner(QWidget& window);

// The standard button commands IDOK .. IDHELP (1..7): the ids that Enter, Escape and the close box
// send, and that end a dialog.
inline bool KoIsDialogEndCommand(int id) {
    return id >= 1 && id <= 7;
}

// Gives every control of the window whose id has a text its tooltip: a command's tooltip text
// (resources/resource_texts.h), else the language's text numbered like the control; controls
// without a text keep theirs.
void KoSetControlTooltips(win::HWND window);

// Enter or Return pressed where no control took it: the dialog gets IDOK, as the system's dialog
// manager sends it. True when the key was one of them.
bool KoEnterSendsOk(win::Dialog& dialog, QKeyEvent* event);

class KoDialogResize {
public:
    // The rectangle of a control with the anchors after the client area grew by (dw, dh).
    static QRect Apply(const QRect& original, uint32_t anchors, int dw, int dh);

    // Records the dialog's client size and the current rectangles of the controls the rules
    // name (a missing control is skipped). With `sizeGrip`, a grip is made in the bottom-right
    // corner; with `minimumSize`, the current size becomes the smallest the window may have.
    void Init(win::HWND dialog, const std::vector<KoResizeRule>& rules, bool sizeGrip, bool minimumSize);
    bool IsInitialized() const { return dialog_ != nullptr; }

    // Places the controls for the client size.
    void Layout(const QSize& client);

    // WM_SIZE lays the controls out; the message is never handled here.
    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result);
    // Lays the controls out on every WM_SIZE of the dialog by itself, for a dialog whose own
    // message map does not pass WM_SIZE on to ProcessWindowMessage.
    void Follow();

private:
    struct Placed {
        win::HWND control = nullptr;
        uint32_t anchors = 0;
        QRect original;
    };
    win::HWND dialog_ = nullptr;
    QSize original_;
    std::vector<Placed> controls_;
    std::unique_ptr<win::ScopedHandler> follow_;
};

// Gives a dialog built from its template a fixed size, which the user cannot change: the
// template's resize rules lay the controls out when the program makes it smaller to fit a small
// screen (KoCenterOverOwner).
void KoFixDialogSize(win::Dialog& dialog, KoDialogResize& resize);
