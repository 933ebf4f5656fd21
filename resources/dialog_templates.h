// Dialog templates as tables: the dialog's client size and caption, its controls with their
// places in dialog units (a quarter of the dialog font's average character width, an eighth of
// its height), and the rules by which the controls follow a resized dialog. The builder that
// turns a template into widgets is ui/dialog_template.h.
#pragma once

#include <cstdint>
#include <vector>

#include "resources/resource_texts.h"

enum class KoControlKind : uint8_t {
    Placeholder,   // an empty area that a panel covers
    Label,         // text, left-aligned
    LabelRight,    // text, right-aligned
    LabelCenter,   // text, centred (may hold line breaks)
    Link,          // text that acts as a command button
    Button,        // push button
    ReadOnlyText,  // multi-line read-only text with a vertical scroll bar, selection always shown
    ProgressBar,
    ListView,    // a report list: rows under a column header, whole rows selected
    StatusText,  // a status line that draws itself (CStatusStatic)
    Trackbar,  // horizontal, without tick marks; it tells its dialog its moves by WM_HSCROLL
    ComboBox,      // a drop-down list (no typing); a choice of the user sends WM_COMMAND(id, CBN_SELCHANGE)
    RadioButton,   // an automatic radio button; the radio buttons of one dialog form one group
    Edit,          // one line of text; every change sends WM_COMMAND(id, EN_CHANGE)
    ReadOnlyEdit,  // one line of text that can be selected and copied, not changed
    LabelWrap,     // text, left-aligned, broken into lines at word boundaries

    TabControl,  // a row of tabs over a frame (tabs added at run time); a change of tab sends its
                 // dialog WM_NOTIFY TCN_SELCHANGE
    Icon,        // an image, scaled to the control
    MarkupLink,  // text whose <a>..</a> parts are links; a click sends its dialog WM_NOTIFY NM_CLICK
    CheckBox,    // an automatic check box
    GroupBox,    // a frame with a caption around other controls
};

struct KoControlTemplate {
    KoControlKind kind = KoControlKind::Label;
    int id = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    KoText text;
};

// How a control follows the dialog when its client area changes by (dw, dh).
enum KoAnchor : uint32_t {
    kAnchorMoveX = 0x01,    // x + dw
    kAnchorMoveY = 0x02,    // y + dh
    kAnchorSizeX = 0x04,    // width + dw
    kAnchorSizeY = 0x08,    // height + dh
    kAnchorCenterX = 0x10,  // x + dw / 2
    kAnchorCenterY = 0x20,  // y + dh / 2
};

// The id of controls that nothing looks up (captions).
inline constexpr int kIdcStatic = -1;

struct KoResizeRule {
    int id = 0;
    uint32_t anchors = 0;
};

struct KoDialogTemplate {
    int id = 0;
    int cx = 0, cy = 0;
    KoText caption;  // an empty English text: no caption of its own
    std::vector<KoControlTemplate> controls;
    // Applied in this order: as the user resizes the window, or, for a dialog of fixed size, as
    // the program makes it smaller to fit a small screen.
    std::vector<KoResizeRule> resize;
};

// The template of an id; null for an id that names none.
const KoDialogTemplate* KoFindDialogTemplate(int dialogId);

// Every template of the program.
const std::vector<KoDialogTemplate>& KoDialogTemplates();
