#include "ui/toolbar_dlg.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <map>
#include <tuple>

#include "core/base_program_stuff.h"
#include "core/ui_update.h"
#include "platform/window/widget_window.h"
#include "resources/images.h"
#include "resources/resource_ids.h"
#include "resources/resource_texts.h"
#include "ui/dialog_template.h"
#include "ui/window_binding.h"

namespace {

constexpr const char* kScope = "GlobalUse";
// The band drops this button of toolbar 101 after creating it.
constexpr int kDroppedButtonIndex = 4;

QPixmap Cell(const std::vector<QPixmap>& images, size_t index) {
    return index < images.size() ? images[index] : QPixmap();
}

enum class Look { Normal, Disabled };

// A strip is cut once per run and every window made since gets the same images (they are drawn
// from the bitmap id, the ink and the look alone). Qt caches the copies of an icon it draws under
// a key made from the image's identity, and keeps the key for good once the copy leaves its cache
// (when the cache is emptied too): images made anew for every toolbar, menu and list, which a
// language switch makes all again, left a few kilobytes of keys behind at every switch.
std::vector<QPixmap> CutStrip(int bitmapId, int count, const QColor& ink, Look look) {
    static std::map<std::tuple<int, int, QRgb, Look>, std::vector<QPixmap>> cut;
    const std::tuple key{bitmapId, count, ink.rgba(), look};
    if (const auto found = cut.find(key); found != cut.end()) return found->second;
    QImage strip = KoLoadBitmap(bitmapId, ink);
    if (strip.isNull() || count <= 0) return {};
    if (look == Look::Disabled) strip = KoDisabledImage(strip);
    const int width = strip.width() / count;
    if (width <= 0) return {};
    std::vector<QPixmap> images;
    for (int i = 0; i < count; ++i)
        images.push_back(QPixmap::fromImage(strip.copy(i * width, 0, width, strip.height())));
    // The images go with the toolkit, not after it.
    if (cut.empty()) qAddPostRoutine([] { cut.clear(); });
    return cut.emplace(key, std::move(images)).first->second;
}

}  // namespace

std::vector<QPixmap> KoLoadBitmapImageList(int bitmapId, int count) {
    return KoLoadBitmapImageList(bitmapId, count, KoGlyphInk());
}

std::vector<QPixmap> KoLoadBitmapImageList(int bitmapId, int count, const QColor& ink) {
    return CutStrip(bitmapId, count, ink, Look::Normal);
}

QToolBar* KoCreateToolbar(int toolbarId, QWidget* parent, win::HWND target, int hotId, int pressedId,
                          int disabledId) {
    const KoToolbarResource* resource = KoFindToolbar(toolbarId);
    if (!resource) return nullptr;
    const int count = resource->ImageCount();
    // Glyphs stand out from the buttons they are drawn on, dark or light.
    const QPalette palette = parent ? parent->palette() : QApplication::palette();
    const QColor ink = KoGlyphInkOn(palette.color(QPalette::Button), palette.color(QPalette::ButtonText));
    const std::vector<QPixmap> normal = KoLoadBitmapImageList(resource->bitmapId, count, ink);
    const std::vector<QPixmap> hot = hotId ? KoLoadBitmapImageList(hotId, count) : std::vector<QPixmap>{};
    const std::vector<QPixmap> pressed =
        pressedId ? KoLoadBitmapImageList(pressedId, count) : std::vector<QPixmap>{};
    // Without a strip of its own, a disabled button shows its image greyed and faded: the style's
    // greying keeps a light glyph on a dark button almost as bright as an enabled one.
    const std::vector<QPixmap> disabled = disabledId
                                              ? KoLoadBitmapImageList(disabledId, count)
                                              : CutStrip(resource->bitmapId, count, ink, Look::Disabled);

    auto* toolbar = new QToolBar(parent);
    toolbar->setIconSize(resource->button);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    size_t i = 0;  // the image of the next button
    for (const int command : resource->commands) {
        if (command == 0) {
            toolbar->addSeparator();
            continue;
        }
        QIcon icon;
        if (QPixmap p = Cell(normal, i); !p.isNull()) icon.addPixmap(p, QIcon::Normal);
        if (QPixmap p = Cell(hot, i); !p.isNull()) icon.addPixmap(p, QIcon::Active);
        if (QPixmap p = Cell(pressed, i); !p.isNull()) icon.addPixmap(p, QIcon::Selected);
        if (QPixmap p = Cell(disabled, i); !p.isNull()) icon.addPixmap(p, QIcon::Disabled);
        QAction* action = toolbar->addAction(icon, QString());
        action->setProperty(win::kCommandIdProperty, command);
        // Tab reaches every button (Space presses it); a click leaves the keyboard where it was.
        if (QWidget* button = toolbar->widgetForAction(action)) button->setFocusPolicy(Qt::TabFocus);
        if (const KoText* text = KoFindCommandText(command)) {
            action->setText(QString::fromStdWString(text->Load()));
            action->setToolTip(QString::fromStdWString(KoToolTipText(*text)));
        }
        QObject::connect(action, &QAction::triggered, toolbar,
                         [target, command] { win::PostCommand(target, command, 0); });
        ++i;
    }
    return toolbar;
}

// CToolbarInDlg ------------------------------------------------------------------------

CToolbarInDlg::CToolbarInDlg() = default;

CToolbarInDlg::~CToolbarInDlg() = default;

QToolBar* CToolbarInDlg::CreateToolbar(int toolbarId, int placeholderId, win::HWND dialog,
                                       bool autoPosition) {
    QWidget* dialogWidget = win::WidgetOf(dialog);
    const win::HWND placeholder = win::GetDlgItem(dialog, placeholderId);
    QWidget* placeholderWidget = win::WidgetOf(placeholder);
    if (!dialogWidget || !placeholderWidget) return nullptr;
    QToolBar* toolbar = KoCreateToolbar(toolbarId, dialogWidget, dialog);
    if (!toolbar) return nullptr;
    toolbar_ = toolbar;
    // The placeholder keeps its place in the layout (so that it is still moved) but shows nothing.
    placeholderWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholderWidget->lower();
    toolbar->move(placeholderWidget->pos());
    toolbar->resize(toolbar->sizeHint());
    toolbar->stackUnder(placeholderWidget);
    toolbar->raise();
    toolbar->show();
    KoCoverPlaceholder(toolbar, placeholderId);
    if (autoPosition) {
        QPointer<QToolBar> guard(toolbar);
        placeholderHook_ = std::make_unique<win::ScopedHandler>(
            placeholder, [guard](win::HWND w, win::UINT msg, win::WPARAM, win::LPARAM, win::LRESULT&) {
                if (msg == win::WM_MOVE && guard)
                    if (QWidget* ph = win::WidgetOf(w)) guard->move(ph->pos());
                return false;
            });
    }
    return toolbar;
}

// CToolbarDlg --------------------------------------------------------------------------

CToolbarDlg::CToolbarDlg(IKoQueryInterface& mgr) : win::Dialog(kIddToolbarBand), mgr_(mgr) {}

CToolbarDlg::~CToolbarDlg() {
    if (win::IsWindow(handle())) win::DestroyWindow(handle());
}

win::HWND CToolbarDlg::CreateBand(win::HWND mainDialog) {
    return KoCreateChildDialog(*this, mainDialog);
}

bool CToolbarDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                       win::LPARAM lParam, win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) {
        OnInitDialog();
        result = 1;
        return true;
    }
    if (msg == win::WM_COMMAND && win::HIWORD(wParam) == 0) {
        // Buttons, menu items and accelerators: the main dialog decides.
        win::PostCommand(win::GetParent(window), win::LOWORD(wParam), 0);
        result = 0;
        return true;
    }
    return win::Dialog::ProcessWindowMessage(window, msg, wParam, lParam, result);
}

void CToolbarDlg::OnInitDialog() {
    KoBuildDialog(*this, kIddToolbarBand);
    const win::HWND self = handle();

    rebar_ = new QWidget(this);
    win::AttachWidget(rebar_, kIdwRebar);
    auto* bandLayout = new QHBoxLayout(this);
    bandLayout->setContentsMargins(0, 0, 0, 0);
    bandLayout->addWidget(rebar_);
    auto* rowLayout = new QHBoxLayout(rebar_);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);

    // First band: the main toolbar, never narrower than its buttons.
    toolbar_ = KoCreateToolbar(kIdrMainToolbar, rebar_, self, kIdbToolbarHot, kIdbToolbarPressed,
                               kIdbToolbarDisabled);
    if (toolbar_) {
        const auto actions = toolbar_->actions();
        if (actions.size() > kDroppedButtonIndex) toolbar_->removeAction(actions[kDroppedButtonIndex]);
        toolbar_->setMinimumWidth(toolbar_->sizeHint().width());
        win::AttachWidget(toolbar_, kIdwFirstBand);
        rowLayout->addWidget(toolbar_, 0, Qt::AlignVCenter);
    }
    rowLayout->addStretch(1);

    // Second band: the command bar with the host window's menu, its popups at the right end.
    commandBar_ = new QMenuBar(rebar_);
    commandBar_->setNativeMenuBar(false);
    const win::HWND commandBar = win::AttachWidget(commandBar_, kIdwFirstBand + 1);
    const win::HWND host = KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kScope).Get()->GetHostWindow();
    if (win::Menu* menu = win::GetMenu(host)) {
        for (int pos = 0; pos < menu->ItemCount(); ++pos) {
            if (win::Menu* sub = menu->SubMenuAt(pos)) {
                commandBar_->addMenu(sub->qmenu());
                ConnectPopups(*sub);
            }
        }
        // Menu images: toolbar 103 gives the image of each of its commands.
        if (const KoToolbarResource* images = KoFindToolbar(kIdrMenuImages)) {
            const std::vector<QPixmap> pixmaps =
                KoLoadBitmapImageList(images->bitmapId, static_cast<int>(images->commands.size()));
            for (size_t i = 0; i < pixmaps.size(); ++i)
                menu->SetItemIcon(images->commands[i], QIcon(pixmaps[i]));
        }
    }
    rowLayout->addWidget(commandBar_, 0, Qt::AlignTop);

    auto ui = KoInterfaceRef<IKoUiUpdate>(mgr_, kScope).Get();
    if (toolbar_) ui->AddToolBar(win::HandleOf(toolbar_));
    ui->AddMenuWindow(commandBar);
    ui->UpdateAll(true);
}

void CToolbarDlg::ConnectPopups(win::Menu& menu) {
    const win::HWND commandBar = win::HandleOf(commandBar_);
    const win::HWND self = handle();
    win::Menu* target = &menu;
    QMenu* popup = menu.qmenu();
    QObject::connect(popup, &QMenu::aboutToShow, commandBar_, [commandBar, target] {
        win::Send(commandBar, win::WM_INITMENUPOPUP, target->ToWParam(), 0);
    });
    // A chosen item is announced by its own popup and by every popup above it: only its own counts.
    QObject::connect(popup, &QMenu::triggered, commandBar_, [self, popup](QAction* action) {
        if (!popup->actions().contains(action)) return;
        const int command = action->property(win::kCommandIdProperty).toInt();
        if (command) win::PostCommand(self, command, 0);
    });
    for (int pos = 0; pos < menu.ItemCount(); ++pos)
        if (win::Menu* sub = menu.SubMenuAt(pos)) ConnectPopups(*sub);
}
