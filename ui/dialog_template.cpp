/*
 * Builds Qt widgets from dialog templates and makes them act like the system's dialog controls,
 * each reporting to its dialog by handle as WM_COMMAND or WM_NOTIFY with its template id.
 * KoBuildDialog makes the controls and leaves a TemplateTabOrder object on the dialog, which
 * reorders the Tab stops by template id every time the dialog is shown as a window, descending
 * into placeholders through the widgets that cover them. KoDialogResize must be initialised after
 * the controls exist, because it records their rectangles then and lays them out from those on
 * each WM_SIZE.
 */
#include "ui/dialog_template.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSizeGrip>
#include <QSlider>
#include <QTabBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "core/language.h"
#include "platform/window/placement.h"
#include "platform/window/widget_window.h"
#include "resources/resource_ids.h"
#include "resources/resource_texts.h"
#include "ui/custom_controls.h"

namespace {

// Escapes loaded text so characters such as < and & show literally inside a rich-text label.
QString Html(const std::wstring& text) {
    return QString::fromStdWString(text).toHtmlEscaped();
}

// Tells the control's dialog a notification of the control, as WM_COMMAND(id, code).
void NotifyParent(QWidget* control, std::uint16_t code) {
    // With no parent window nothing is sent; the id comes from the control's own handle, so it
    // matches what the template gave it.
    const win::HWND self = win::HandleOf(control);
    if (win::HWND parent = win::GetParent(self))
        win::SendCommand(parent, win::GetDlgCtrlID(self), code, self);
}

// Sends the control's dialog a WM_NOTIFY with the code.
void Notify(QWidget* control, int code) {
    const win::HWND self = win::HandleOf(control);
    // The header lives on this stack frame, so the pointer sent in lParam is valid only for the
    // duration of the send.
    win::NMHDR header{self, static_cast<std::uintptr_t>(win::GetDlgCtrlID(self)), code};
    win::Send(win::GetParent(self), win::WM_NOTIFY, header.idFrom, reinterpret_cast<win::LPARAM>(&header));
}

// A tab bar over a styled frame that takes all remaining height; the bar is a direct child so that
// KoTabBarOf can find it.
QWidget* MakeTabControl(win::Dialog& dialog) {
    auto* control = new QWidget(&dialog);
    auto* layout = new QVBoxLayout(control);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* tabs = new QTabBar(control);
    tabs->setExpanding(false);
    tabs->setDrawBase(false);
    auto* frame = new QFrame(control);
    frame->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(tabs);
    layout->addWidget(frame, 1);
    QObject::connect(tabs, &QTabBar::currentChanged, control, [control](int) {
        // Tab changes made before the control has a handle, such as the first tab becoming
        // current, are not reported.
        if (win::HandleOf(control)) Notify(control, win::TCN_SELCHANGE);
    });
    return control;
}

// A text with links that the keyboard reaches. Tab into it shows its first link at once (Shift+Tab
// its last), as the system's link control does; Qt's label takes the keyboard first with no link
// shown, and a second Tab goes to the link.
class LinkLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // On a label with keyboard-reachable links, focusNextPrevChild moves among its links before
    // leaving the label, so Tab lands on the first link and Shift+Tab on the last; focus by click
    // or by the program shows no link.
    void focusInEvent(QFocusEvent* event) override {
        QLabel::focusInEvent(event);
        if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
            focusNextPrevChild(event->reason() == Qt::TabFocusReason);
    }
};

QWidget* MakeMarkupLink(win::Dialog& dialog) {
    auto* label = new LinkLabel(&dialog);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Every link of the markup sends the same NM_CLICK with the control's id.
    QObject::connect(label, &QLabel::linkActivated, label, [label] { Notify(label, win::NM_CLICK); });
    return label;
}

// Tab enters a group of radio buttons (those of one dialog) at its checked button, as the
// system's dialog manager does; Qt would keep the stop on the button that had the focus last, an
// unchecked one when the dialog opens.
void MakeGroupTabStop(QRadioButton* checked) {
    // All auto-exclusive radio buttons under one parent count as one group: the checked one gets
    // StrongFocus (Tab and click), the others ClickFocus, so Tab skips them but a click still
    // focuses them.
    for (QObject* sibling : checked->parent()->children())
        if (auto* radio = qobject_cast<QRadioButton*>(sibling); radio && radio->autoExclusive())
            radio->setFocusPolicy(radio == checked ? Qt::StrongFocus : Qt::ClickFocus);
}

QWidget* MakeLabel(win::Dialog& dialog, KoControlKind kind, const QString& text) {
    auto* label = new QLabel(text, &dialog);
    label->setTextFormat(Qt::PlainText);
    // LabelRight aligns right, LabelCenter centres, and any other label kind aligns left; all are
    // top-aligned.
    const Qt::Alignment horizontal = kind == KoControlKind::LabelRight    ? Qt::AlignRight
                                     : kind == KoControlKind::LabelCenter ? Qt::AlignHCenter
                                                                          : Qt::AlignLeft;
    label->setAlignment(horizontal | Qt::AlignTop);
    return label;
}

QWidget* MakeWrappingLabel(win::Dialog& dialog, const QString& text) {
    auto* label = new QLabel(text, &dialog);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A text that is one link; a click is the control's command, as a button's would be.
QWidget* MakeLink(win::Dialog& dialog, const KoControlTemplate& c) {
    auto* label = new LinkLabel(&dialog);
    label->setTextFormat(Qt::RichText);
    // The text is escaped, so it shows as written; the href is never opened, because the
    // activation only sends the command.
    label->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(Html(c.text.Load())));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // Only the id is captured, since the template entry is borrowed only for the build.
    const int id = c.id;
    QObject::connect(label, &QLabel::linkActivated, label, [label, id] {
        const win::HWND self = win::HandleOf(label);
        win::SendCommand(win::GetParent(self), id, win::BN_CLICKED, self);
    });
    return label;
}

QWidget* MakeIcon(win::Dialog& dialog) {
    auto* icon = new QLabel(&dialog);
    // A picture set later is stretched to the control's template rectangle.
    icon->setScaledContents(true);
    return icon;
}

QWidget* MakeButton(win::Dialog& dialog, const QString& text) {
    auto* button = new QPushButton(text, &dialog);
    // With auto-default on, a focused push button in a dialog would take Enter; off, Enter is left
    // to the dialog (KoEnterSendsOk).
    button->setAutoDefault(false);
    return button;
}

QWidget* MakeRadioButton(win::Dialog& dialog, const QString& text) {
    auto* radio = new QRadioButton(text, &dialog);
    QObject::connect(radio, &QRadioButton::toggled, radio, [radio](bool checked) {
        // Also runs for setChecked by the program, so the group's Tab stop follows every check.
        if (checked) MakeGroupTabStop(radio);
    });
    return radio;
}

QWidget* MakeEdit(win::Dialog& dialog) {
    auto* edit = new QLineEdit(&dialog);
    // textChanged fires for text set by the program too, so the parent gets EN_CHANGE then as
    // well.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { NotifyParent(edit, win::EN_CHANGE); });
    return edit;
}

// A field that only shows a value stands on the window's colour, not on the white of a field to
// type in (a skin's style sheet says the same for its colours).
QWidget* MakeReadOnlyEdit(win::Dialog& dialog) {
    auto* edit = new QLineEdit(&dialog);
    edit->setReadOnly(true);
    QPalette palette = edit->palette();
    // All three colour groups are set, so the field keeps the window colour when inactive or
    // disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
    edit->setPalette(palette);
    return edit;
}

// Text to read and copy; its selection stays visible while another control has the focus.
QWidget* MakeReadOnlyText(win::Dialog& dialog) {
    auto* edit = new QPlainTextEdit(&dialog);
    edit->setReadOnly(true);
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab moves the focus on instead of being typed into the read-only text.
    edit->setTabChangesFocus(true);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette palette = edit->palette();
    // The inactive highlight copies the active one, so a selection looks the same after the focus
    // leaves.
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    edit->setPalette(palette);
    return edit;
}

// Only the user's choices are notified, as with the system's lists: a selection made by the
// program says nothing.
QWidget* MakeComboBox(win::Dialog& dialog) {
    auto* combo = new QComboBox(&dialog);
    combo->setEditable(false);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // activated fires only on the user's choice, unlike currentIndexChanged, which setCurrentIndex
    // also fires.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [combo] { NotifyParent(combo, win::CBN_SELCHANGE); });
    return combo;
}

QWidget* MakeListView(win::Dialog& dialog, int id) {
    auto* list = new QTreeView(&dialog);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setItemDelegate(new KoListRowDelegate(list));
    list->setProperty("ctrlId", id);
    return list;
}

QWidget* MakeProgressBar(win::Dialog& dialog) {
    auto* bar = new QProgressBar(&dialog);
    bar->setTextVisible(false);
    return bar;
}

QWidget* MakeTrackbar(win::Dialog& dialog) {
    auto* slider = new QSlider(Qt::Horizontal, &dialog);
    slider->setTickPosition(QSlider::NoTicks);
    return slider;
}

// The text is loaded once in the current language; a kind the switch does not handle gives null,
// and KoBuildDialog skips it.
QWidget* MakeControl(win::Dialog& dialog, const KoControlTemplate& c) {
    const QString text = QString::fromStdWString(c.text.Load());
    switch (c.kind) {
        case KoControlKind::Placeholder:
            return new QWidget(&dialog);
        case KoControlKind::Label:
        case KoControlKind::LabelRight:
        case KoControlKind::LabelCenter:
            return MakeLabel(dialog, c.kind, text);
        case KoControlKind::LabelWrap:
            return MakeWrappingLabel(dialog, text);
        case KoControlKind::Link:
            return MakeLink(dialog, c);
        case KoControlKind::MarkupLink: {
            QWidget* link = MakeMarkupLink(dialog);
            KoSetLinkMarkup(link, c.text.Load());
            return link;
        }
        case KoControlKind::Icon:
            return MakeIcon(dialog);
        case KoControlKind::StatusText:
            return new CStatusStatic(&dialog);
        case KoControlKind::Button:
            return MakeButton(dialog, text);
        case KoControlKind::CheckBox:
            return new QCheckBox(text, &dialog);
        case KoControlKind::RadioButton:
            return MakeRadioButton(dialog, text);
        case KoControlKind::GroupBox:
            return new QGroupBox(text, &dialog);
        case KoControlKind::Edit:
            return MakeEdit(dialog);
        case KoControlKind::ReadOnlyEdit:
            return MakeReadOnlyEdit(dialog);
        case KoControlKind::ReadOnlyText:
            return MakeReadOnlyText(dialog);
        case KoControlKind::ComboBox:
            return MakeComboBox(dialog);
        case KoControlKind::ListView:
            return MakeListView(dialog, c.id);
        case KoControlKind::ProgressBar:
            return MakeProgressBar(dialog);
        case KoControlKind::Trackbar:
            return MakeTrackbar(dialog);
        case KoControlKind::TabControl:
            return MakeTabControl(dialog);
    }
    return nullptr;
}

// Property on a covering widget holding the id of the placeholder it covers.
constexpr char kCoversProperty[] = "koCoversPlaceholder";

// The ids of a built dialog's controls in its template's order, and the ordering of its stops
// each time it is shown as a window of its own.
class TemplateTabOrder : public QObject {
public:
    // One template control: its id, and whether it is a placeholder whose stops come from its
    // covers.
    struct Control {
        int id = 0;
        bool placeholder = false;
    };
    // Parented to the dialog, so it is deleted with it; as a QObject rather than a QWidget it
    // survives KoBuildDialog's removal of child widgets.
    TemplateTabOrder(QWidget* dialog, std::vector<Control> controls)
        : QObject(dialog), controls_(std::move(controls)) {
        dialog->installEventFilter(this);
    }
    void SetControls(std::vector<Control> controls) { controls_ = std::move(controls); }
    const std::vector<Control>& Controls() const { return controls_; }

    // Reorders only when the dialog itself is shown as a top-level window; a dialog embedded as a
    // child is ordered through its parent. Returning false lets the Show event proceed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == parent()) {
            auto* dialog = static_cast<QWidget*>(watched);
            if (dialog->isWindow()) KoOrderTabStops(dialog);
        }
        return false;
    }

private:
    std::vector<Control> controls_;
};

// The order a dialog was built with; null for other widgets.
TemplateTabOrder* TabOrderOf(QWidget* dialog) {
    // Looks at direct children only, which is where KeepTemplateOrder puts the object.
    for (QObject* child : dialog->children())
        if (auto* order = dynamic_cast<TemplateTabOrder*>(child)) return order;
    return nullptr;
}

// Static controls (kIdcStatic) are left out because GetDlgItem cannot tell them apart by id; a
// rebuilt dialog reuses its existing object instead of adding a second one.
void KeepTemplateOrder(win::Dialog& dialog, const KoDialogTemplate& t) {
    std::vector<TemplateTabOrder::Control> order;
    for (const KoControlTemplate& c : t.controls)
        if (c.id != kIdcStatic) order.push_back({c.id, c.kind == KoControlKind::Placeholder});
    if (TemplateTabOrder* kept = TabOrderOf(&dialog))
        kept->SetControls(std::move(order));
    else
        new TemplateTabOrder(&dialog, std::move(order));
}

bool TakesTab(const QWidget* widget) {
    // Both bits of TabFocus must be set: StrongFocus qualifies, ClickFocus does not, which drops
    // unchecked radio buttons of a group.
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// The window and its widgets in the order of its focus chain (the order they were made in).
std::vector<QWidget*> FocusChainOf(QWidget* window) {
    // Walks nextInFocusChain from the window until it comes back round or reaches null.
    std::vector<QWidget*> chain;
    QWidget* at = window;
    do {
        chain.push_back(at);
        at = at->nextInFocusChain();
    } while (at && at != window);
    return chain;
}

// The widget and its descendants that take Tab, in the order of the window's focus chain.
void AppendChainStops(QWidget* widget, std::vector<QWidget*>& stops) {
    // Scans the whole window's chain each call; the duplicate check lets a later pass over a
    // parent add only widgets not already placed.
    for (QWidget* at : FocusChainOf(widget->window()))
        if ((at == widget || widget->isAncestorOf(at)) && TakesTab(at) &&
            std::find(stops.begin(), stops.end(), at) == stops.end())
            stops.push_back(at);
}

void AppendStops(QWidget* widget, std::vector<QWidget*>& stops);

// What covers the placeholder: the dialog's children that say so, in the focus chain's order.
std::vector<QWidget*> CoversOf(QWidget* dialog, int placeholderId) {
    std::vector<QWidget*> covers;
    for (QWidget* at : FocusChainOf(dialog->window()))
        if (at->parentWidget() == dialog && at->property(kCoversProperty).toInt() == placeholderId)
            covers.push_back(at);
    return covers;
}

// Example: template [edit 10, placeholder 20, button 30], a toolbar covering 20 with buttons a and
// b, and a control 40 made later: the stops are edit, a, b, button 30, then 40 from the closing
// chain pass. Ids with no control are skipped.
void AppendTemplateStops(QWidget* dialog, const TemplateTabOrder& order, std::vector<QWidget*>& stops) {
    const win::HWND handle = win::HandleOf(dialog);
    for (const TemplateTabOrder::Control& c : order.Controls()) {
        if (c.placeholder) {
            for (QWidget* cover : CoversOf(dialog, c.id)) AppendStops(cover, stops);
        } else if (QWidget* control = win::WidgetOf(win::GetDlgItem(handle, c.id))) {
            AppendStops(control, stops);
        }
    }
    AppendChainStops(dialog, stops);
}

// A cover or control that was itself built from a template contributes its own template order,
// recursively; any other widget contributes its chain stops.
void AppendStops(QWidget* widget, std::vector<QWidget*>& stops) {
    if (TemplateTabOrder* order = TabOrderOf(widget))
        AppendTemplateStops(widget, *order, stops);
    else
        AppendChainStops(widget, stops);
}

}  // namespace

// Null is ignored. Reordering happens at once only inside a window already visible; otherwise the
// Show filter orders it later.
void KoCoverPlaceholder(QWidget* cover, int placeholderId) {
    if (!cover) return;
    cover->setProperty(kCoversProperty, placeholderId);
    if (QWidget* window = cover->window(); window != cover && window->isVisible()) KoOrderTabStops(window);
}

void KoOrderTabStops(QWidget* window) {
    if (!window) return;
    std::vector<QWidget*> stops;
    AppendStops(window, stops);
    // Links each stop to the next; with fewer than two stops nothing changes.
    for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

// Example: "a<b <A>x</a>" gives "a&lt;b <a href="#">x</a>". Tags match in any case, the three
// entities only in lower case; any other & is escaped, so "&nbsp;" shows as written.
QString KoLinkMarkupToHtml(const std::wstring& markup) {
    // Everything is text but the link tags; the three entities stand for their characters.
    const QString source = QString::fromStdWString(markup);
    QString html;
    int at = 0;
    while (at < source.size()) {
        if (source.mid(at, 3).compare(QLatin1String("<a>"), Qt::CaseInsensitive) == 0) {
            html += QStringLiteral("<a href=\"#\">");
            at += 3;
        } else if (source.mid(at, 4).compare(QLatin1String("</a>"), Qt::CaseInsensitive) == 0) {
            html += QStringLiteral("</a>");
            at += 4;
        } else if (source.mid(at, 5) == QLatin1String("&amp;")) {
            html += QStringLiteral("&amp;");
            at += 5;
        } else if (source.mid(at, 4) == QLatin1String("&lt;")) {
            html += QStringLiteral("&lt;");
            at += 4;
        } else if (source.mid(at, 4) == QLatin1String("&gt;")) {
            html += QStringLiteral("&gt;");
            at += 4;
        } else {
            html += QString(source[at]).toHtmlEscaped();
            ++at;
        }
    }
    return html;
}

// The inverse of the entity handling: escaped text run through KoLinkMarkupToHtml shows exactly as
// given.
std::wstring KoEscapeLinkMarkup(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'&')
            out += L"&amp;";
        else if (c == L'<')
            out += L"&lt;";
        else if (c == L'>')
            out += L"&gt;";
        else
            out += c;
    }
    return out;
}

void KoSetLinkMarkup(QWidget* link, const std::wstring& markup) {
    auto* label = qobject_cast<QLabel*>(link);
    if (!label) return;
    const QString html = KoLinkMarkupToHtml(markup);
    // Controls that are not labels are ignored.
    label->setText(html);
    // Tab passes a control that holds no link: the keyboard would stop on nothing it could show.
    label->setFocusPolicy(html.contains(QLatin1String("<a ")) ? Qt::StrongFocus : Qt::NoFocus);
}

QTabBar* KoTabBarOf(win::HWND tabControl) {
    QWidget* control = win::WidgetOf(tabControl);
    // Direct children only, matching the structure MakeTabControl builds.
    return control ? control->findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

win::DialogBaseUnits KoDialogUnitsOf(const QWidget* widget) {
    // A null widget gives the default units.
    return widget ? win::BaseUnitsOf(widget->font()) : win::DefaultBaseUnits();
}

bool KoBuildDialog(win::Dialog& dialog, int templateId) {
    const KoDialogTemplate* found = KoFindDialogTemplate(templateId);
    // With no template, the dialog is left untouched.
    if (!found) return false;
    KoBuildDialog(dialog, *found);
    return true;
}

void KoBuildDialog(win::Dialog& dialog, const KoDialogTemplate& t) {
    // A dialog object whose window is made anew starts from its template again.
    qDeleteAll(dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    // The units come from the dialog's font before any control exists, so every control is placed
    // with the same units.
    const win::DialogBaseUnits units = KoDialogUnitsOf(&dialog);
    // An empty caption keeps the current title.
    if (t.caption.english && *t.caption.english)
        dialog.setWindowTitle(QString::fromStdWString(t.caption.Load()));
    dialog.resize(win::MapDialogRect(QRect(0, 0, t.cx, t.cy), units).size());
    KeepTemplateOrder(dialog, t);
    for (const KoControlTemplate& c : t.controls) {
        QWidget* control = MakeControl(dialog, c);
        if (!control) continue;
        control->setGeometry(win::MapDialogRect(QRect(c.x, c.y, c.cx, c.cy), units));
        // Children added to a parent that is already shown stay hidden until shown explicitly.
        control->show();
        // Sliders are attached as trackbars; every other control goes through the general attach.
        if (auto* slider = qobject_cast<QSlider*>(control))
            AttachTrackbar(slider, c.id);
        else
            win::AttachWidget(control, c.id);
    }
}

win::HWND KoCreateChildDialog(win::Dialog& dialog, win::HWND parent) {
    // Create also runs WM_INITDIALOG, so the controls exist before the reparenting.
    win::HWND window = dialog.Create(parent);
    if (!window) return nullptr;
    // Qt::Widget makes it a plain child, not a window, so TemplateTabOrder leaves its ordering to
    // the parent's pass through its covers.
    if (QWidget* parentWidget = win::WidgetOf(parent)) dialog.setParent(parentWidget, Qt::Widget);
    // A child stays where it is put: a dialog would centre itself over its parent when shown.
    dialog.setAttribute(Qt::WA_Moved);
    return window;
}

void KoCenterOverOwner(QWidget& window) {
    // A dialog larger than the work area of its screen (a large font or scale) is made to fit it.
    win::FitToWorkArea(window);
    // The owner is the top-level window of the parent widget, so a dialog parented to an inner
    // control still centres over the whole owner.
    QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    const QRect work = win::WorkAreaOf(window);
    // Over an owner that shows; an owner that never does (the hidden host) leaves the screen's middle.
    const QRect area = owner && owner->isVisible() ? owner->frameGeometry() : work;
    // An empty area leaves the window where it is.
    if (area.isEmpty()) return;
    // The expected frame is used because a window not yet shown has no frame to measure.
    const QSize frame = win::ExpectedFrameGeometry(window).size();
    // Example: owner frame (100,100) 800x600 and window frame 400x300; QRect::center gives
    // (499,399), so the window goes to (299,249).
    QPoint at = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
    // As the system centres dialogs: never off the work area of the owner's screen (an owner near an
    // edge, a large scale).
    if (work.isValid()) {
        // left + width is used because QRect::right is one less; with min inside max, a frame
        // wider than the area keeps its left edge on the work area.
        at.setX(std::max(work.left(), std::min(at.x(), work.left() + work.width() - frame.width())));
        at.setY(std::max(work.top(), std::min(at.y(), work.top() + work.height() - frame.height())));
    }
    win::SetFrameGeometry(window, QRect(at, frame));
}

// Walks all descendants, not just direct children.
void KoSetControlTooltips(win::HWND window) {
    QWidget* widget = win::WidgetOf(window);
    if (!widget) return;
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        const win::HWND handle = win::HandleOf(child);
        const int id = handle ? win::GetDlgCtrlID(handle) : 0;
        // Controls without a handle or with an id of 0 or less get no tooltip.
        if (id <= 0) continue;
        const KoText* command = KoFindCommandText(id);
        // A command's tooltip text wins over a resource text with the same number; an empty result
        // keeps any existing tooltip.
        const std::wstring tip = command ? KoToolTipText(*command) : LoadResourceText(id, L"");
        if (!tip.empty()) child->setToolTip(QString::fromStdWString(tip));
    }
}

bool KoEnterSendsOk(win::Dialog& dialog, QKeyEvent* event) {
    if (!event || (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)) return false;
    // Only the keypad modifier is allowed; Ctrl+Enter or Shift+Enter returns false and sends
    // nothing.
    if (event->modifiers() & ~Qt::KeypadModifier) return false;
    win::SendCommand(dialog.handle(), win::IDOK, win::BN_CLICKED);
    event->accept();
    return true;
}

// Example: r = (10,20) 100x30, anchors MoveX|SizeY, dw 40, dh 10 gives (50,20) 100x40. If MoveX
// and CenterX are both set, the centring runs later and wins. A size never goes below 0.
QRect KoDialogResize::Apply(const QRect& r, uint32_t anchors, int dw, int dh) {
    QRect out = r;
    if (anchors & kAnchorMoveX) out.moveLeft(r.left() + dw);
    if (anchors & kAnchorCenterX) out.moveLeft(r.left() + dw / 2);
    if (anchors & kAnchorMoveY) out.moveTop(r.top() + dh);
    if (anchors & kAnchorCenterY) out.moveTop(r.top() + dh / 2);
    if (anchors & kAnchorSizeX) out.setWidth(std::max(0, r.width() + dw));
    if (anchors & kAnchorSizeY) out.setHeight(std::max(0, r.height() + dh));
    return out;
}

// Without a widget for the handle nothing changes, not even the earlier state.
void KoDialogResize::Init(win::HWND dialog, const std::vector<KoResizeRule>& rules, bool sizeGrip,
                          bool minimumSize) {
    QWidget* widget = win::WidgetOf(dialog);
    if (!widget) return;
    // The old WM_SIZE handler ends before dialog_ changes, so it cannot lay out the old
    // rectangles.
    follow_.reset();
    dialog_ = dialog;
    original_ = widget->size();
    controls_.clear();
    for (const KoResizeRule& rule : rules) {
        win::HWND control = win::GetDlgItem(dialog, rule.id);
        // Rectangles are recorded as they are now, so call this after the controls are placed.
        if (QWidget* w = win::WidgetOf(control)) controls_.push_back({control, rule.anchors, w->geometry()});
    }
    if (sizeGrip) {
        auto* grip = new QSizeGrip(widget);
        const QSize hint = grip->sizeHint();
        grip->setGeometry(
            QRect(QPoint(original_.width() - hint.width(), original_.height() - hint.height()), hint));
        grip->show();
        win::HWND handle = win::AttachWidget(grip, kIdwSizeGrip);
        controls_.push_back({handle, kAnchorMoveX | kAnchorMoveY, grip->geometry()});
    }
    // The minimum is the size recorded at Init, not the template's.
    if (minimumSize) widget->setMinimumSize(original_);
}

void KoDialogResize::Follow() {
    if (!dialog_) return;
    // Replaces any earlier handler; the handler calls back into this object, so it must stay at
    // its address while follow_ exists.
    follow_ = std::make_unique<win::ScopedHandler>(
        dialog_,
        [this](win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
               win::LRESULT& result) { return ProcessWindowMessage(window, msg, wParam, lParam, result); });
}

void KoFixDialogSize(win::Dialog& dialog, KoDialogResize& resize) {
    // Without a template for the id there are no rules, and the size is fixed with nothing
    // following it.
    if (const KoDialogTemplate* t = KoFindDialogTemplate(dialog.template_id())) {
        resize.Init(dialog.handle(), t->resize, false, false);
        resize.Follow();
    }
    // Fixes the size the dialog has at this moment.
    dialog.setFixedSize(dialog.size());
}

void KoDialogResize::Layout(const QSize& client) {
    // Differences from the recorded size, applied to the recorded rectangles, so repeated resizes
    // never accumulate drift.
    const int dw = client.width() - original_.width();
    const int dh = client.height() - original_.height();
    for (const Placed& placed : controls_)
        if (QWidget* w = win::WidgetOf(placed.control))
            w->setGeometry(Apply(placed.original, placed.anchors, dw, dh));
}

bool KoDialogResize::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM, win::LPARAM lParam,
                                          win::LRESULT&) {
    // WM_SIZE carries the client width in the low word of lParam and the height in the high word;
    // sizes of other windows are ignored.
    if (msg == win::WM_SIZE && window == dialog_)
        Layout(QSize(win::LOWORD(static_cast<uint64_t>(lParam)), win::HIWORD(static_cast<uint64_t>(lParam))));
    // Never handled here, so the dialog's own handling of the message still runs.
    return false;
}
