/*
 * Implements the source panel, a dialog holding the track list, a status line, a caption with a
 * show/hide button and a four-row settings list, together with the logic that keeps them current.
 * CSourceDlg builds the controls from the kIddSource template on WM_INITDIALOG, stretches them
 * through its resizer and passes other messages to its logic. SourceLogic subscribes in its
 * constructor to the playlist, view, destination, output-file, provider-manager and
 * encoding-manager signals, and each handler rewrites either the status text or one settings row's
 * value. When the window arrives, OnWindowChanged attaches the playlist view and fills every part
 * in turn. Clicking a settings row calls a launcher registered through KoSetSourceSettingsDialogs,
 * which is kept behind a mutex.
 */
#include "ui/source_panel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <mutex>

#include "core/base_program_stuff.h"
#include "core/language.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/ui_update.h"
#include "core/utilities.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "engine/encoding_out_files.h"
#include "platform/window/menu.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/item_meta.h"
#include "playlist/playlist_view.h"
#include "playlist/value_format.h"
#include "providers/provider_manager_iface.h"
#include "resources/accelerators.h"
#include "resources/images.h"
#include "resources/menus.h"
#include "resources/resource_texts.h"
#include "ui/destination_dlg.h"
#include "ui/playlist_marks.h"
#include "ui/playlist_view.h"
#include "ui/toolbar_dlg.h"

namespace {

// The scope name passed to every interface lookup in this file.
constexpr const char* kScope = "GlobalUse";
// Holds the last grouping command, kCmdGroupNone through kCmdGroupByArtist; the constructor
// restores it.
constexpr wchar_t kGroupBySetting[] = L"Playlist\\GroupBy";
// Non-zero while the settings list is shown; read with a default of 1, so the list shows until
// first hidden.
constexpr wchar_t kShowListSetting[] = L"Preset\\ShowList";
// The header patterns name the groups, and the context menu also turns them into display text for
// its group-by commands; the item patterns lay out the rows inside a group.
constexpr wchar_t kAlbumHeaderPattern[] = L"[<Date> - ]<Album>";
constexpr wchar_t kAlbumItemPattern[] = L"[<Artist> - ]<Title>";
constexpr wchar_t kArtistHeaderPattern[] = L"[<Artist> - ][<Date> - ]<Album>";
constexpr wchar_t kArtistItemPattern[] = L"<Title>";

// Guards g_dialogs, which KoSetSourceSettingsDialogs writes and SettingsDialogs reads.
std::mutex g_dialogsLock;
KoSourceSettingsDialogs g_dialogs;

// Returns a copy, so the launchers run with the lock released.
KoSourceSettingsDialogs SettingsDialogs() {
    std::lock_guard<std::mutex> lock(g_dialogsLock);
    return g_dialogs;
}

// The settings rows: their names and the dialog each opens.
struct SettingsRowInfo {
    // The row's label text, loaded when the list is built.
    KoText name;
    // The row's id, stored on both of its cells and mapped to a launcher by OpenSettingsRow.
    int itemData;
};
// The order fixes the row indices that SetSettingsValue takes: 0 destination, 1 existing files, 2
// file name pattern, 3 quality (the format summary).
constexpr SettingsRowInfo kSettingsRows[] = {
    {kTextDestination, kSettingsRowDestination},
    {kTextExistingFiles, kSettingsRowExistingFiles},
    {kTextFilenameTemplate, kSettingsRowFileNameTemplate},
    {kTextQuality, kSettingsRowQuality},
};

// The widget of the dialog's child with this id; ApplySettingsVisibility checks each result for
// null.
QWidget* Control(win::HWND dialog, int id) {
    return win::WidgetOf(win::GetDlgItem(dialog, id));
}

// The settings list draws the value cell of each row with a line along its left and top
// edges, and underlines the row under the mouse, which one click opens.
class SettingsRowDelegate : public KoListRowDelegate {
public:
    using KoListRowDelegate::KoListRowDelegate;

    // The row has room for its text below the line along its top.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // One extra pixel makes room for the line that paint draws along the cell's top.
        return KoListRowDelegate::sizeHint(option, index) + QSize(0, 1);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // A copy, so the underline for the hovered row affects only this paint.
        QStyleOptionViewItem hot = option;
        if (option.state.testFlag(QStyle::State_MouseOver)) hot.font.setUnderline(true);
        // Both cells' texts stand below the line, on one baseline.
        hot.rect.setTop(hot.rect.top() + 1);
        QStyledItemDelegate::paint(painter, hot, index);
        // Only the value column gets the lines.
        if (index.column() != 1) return;
        // The button-face colour packs red in its low byte, green in the next and blue in the
        // third, unpacked here into a QColor.
        const KoColorRef face = KoGetSysColor(kColorBtnFace);
        painter->save();
        painter->setPen(QColor(face & 0xFF, (face >> 8) & 0xFF, (face >> 16) & 0xFF));
        // The unshifted rectangle, so the top line falls on the pixel above the lowered text.
        const QRect r = option.rect;
        painter->drawLine(r.topLeft(), r.bottomLeft());
        painter->drawLine(r.topLeft(), r.topRight());
        painter->restore();
    }
};

// Turns the track list's context-menu requests into WM_CONTEXTMENU for the panel: lParam is
// the screen position, (-1, -1) when the keyboard asked.
class ContextMenuForwarder : public QObject {
public:
    // Made a child of the list, so it is deleted together with the list.
    ContextMenuForwarder(QObject* parent, win::HWND panel, win::HWND list)
        : QObject(parent), panel_(panel), list_(list) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::ContextMenu) return false;
        auto* menu = static_cast<QContextMenuEvent*>(event);
        const QPoint p = menu->globalPos();
        // Both halves 0xFFFF read back as x = y = -1 in ShowContextMenu, which then uses the
        // cursor position.
        const win::LPARAM position =
            menu->reason() == QContextMenuEvent::Keyboard
                ? win::MAKELPARAM(0xFFFF, 0xFFFF)
                : win::MAKELPARAM(static_cast<uint32_t>(p.x()), static_cast<uint32_t>(p.y()));
        // Sent synchronously; wParam carries the list handle, which SourceLogic checks before it
        // shows its menu.
        win::Send(panel_, win::WM_CONTEXTMENU, reinterpret_cast<win::WPARAM>(list_), position);
        // Consumed, so the view shows no menu of its own.
        return true;
    }

private:
    win::HWND panel_;
    win::HWND list_;
};

// Return, Enter and Space on the settings list open the row that has the focus.
class SettingsKeys : public QObject {
public:
    SettingsKeys(QObject* parent, std::function<void(const QModelIndex&)> open)
        : QObject(parent), open_(std::move(open)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Other keys, and these keys without a valid current index, pass on to the view.
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return false;
        auto* view = qobject_cast<QAbstractItemView*>(watched);
        if (!view || !view->currentIndex().isValid()) return false;
        open_(view->currentIndex());
        return true;
    }

private:
    std::function<void(const QModelIndex&)> open_;
};

}  // namespace

// Replaces all the launchers at once under the lock; later clicks on a settings row use the new
// set.
void KoSetSourceSettingsDialogs(KoSourceSettingsDialogs dialogs) {
    std::lock_guard<std::mutex> lock(g_dialogsLock);
    g_dialogs = std::move(dialogs);
}

std::wstring KoTracksDurationText(float seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    return FormatDuration(static_cast<int64_t>(seconds + 0.5f));
}

// Reads the item's float length text: a missing item or meta, text that does not start with a
// number, or a negative or non-finite value gives 0. Text after the number is not checked, so
// "12.5s" reads as 12.5.
float KoItemLengthSeconds(const PlaylistItemPtr& item) {
    std::wstring text;
    if (!item || !item->GetMeta(MetaType::LengthSecondsFloat, text)) return 0;
    const std::string narrow = WideToUtf8(text);
    float value = 0;
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    if (error != std::errc() || !std::isfinite(value) || value < 0) return 0;
    return value;
}

// CSourceDlg ---------------------------------------------------------------------------

CSourceDlg::CSourceDlg(KoBaseLogic* logic) : KoModelessWindow(logic) {}

bool CSourceDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                      win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) OnInitDialog();  // then the binding and the logic see it
    // ApplySettingsVisibility sends this after moving controls, and the resizer is set up again
    // from the template's resize rules over the window as it now stands.
    if (msg == kKoMsgResetDialogResize) {
        if (const KoDialogTemplate* t = KoFindDialogTemplate(kIddSource))
            resize_.Init(handle(), t->resize, false, false);
        result = 0;
        return true;
    }
    // The resizer sees only messages that the binding and the logic leave unhandled.
    if (KoModelessWindow::ProcessWindowMessage(window, msg, wParam, lParam, result)) return true;
    return resize_.ProcessWindowMessage(window, msg, wParam, lParam, result);
}

// Builds the controls from the template before anything else touches them, then enlarges the
// caption font by 1.3 at weight 700 and subclasses both lists.
void CSourceDlg::OnInitDialog() {
    KoBuildDialog(*this, kIddSource);
    if (QWidget* caption = Control(handle(), kIdcSettingsCaption))
        win::ScaledControlFont(captionFont_, 1.3, caption, 700);
    const win::HWND tracks = win::GetDlgItem(handle(), kIdcTrackList);
    trackList_.SubclassWindow(tracks);
    settingsList_.SubclassWindow(win::GetDlgItem(handle(), kIdcSettingsList));
    // Keyboard menu requests reach the view and mouse ones its viewport, so the forwarder watches
    // both.
    if (auto* list = qobject_cast<QAbstractItemView*>(win::WidgetOf(tracks))) {
        auto* forwarder = new ContextMenuForwarder(list, handle(), tracks);
        list->installEventFilter(forwarder);
        list->viewport()->installEventFilter(forwarder);
    }
    // Set up last, once every control exists.
    if (const KoDialogTemplate* t = KoFindDialogTemplate(kIddSource))
        resize_.Init(handle(), t->resize, false, false);
}

// SourceLogic ----------------------------------------------------------------------------

SourceLogic::SourceLogic(IKoQueryInterface& mgr) : mgr_(mgr) {
    // Each subscription below refreshes one part of the panel: the status totals, the selection,
    // the four settings values, the scroll position or the playlist mark.
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    connections_.emplace_back(playlists->ConnectItemAdded([this](const ItemAddedData* d) { StampItem(d); }));
    connections_.emplace_back(playlists->ConnectItemCountChanged([this](int count) { UpdateTotal(count); }));
    auto view = KoInterfaceRef<IKoPlaylistView>(mgr_, kScope).Get();
    connections_.emplace_back(view->ConnectSelectionChanged([this] { UpdateSelected(); }));
    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr_, kScope).Get();
    connections_.emplace_back(
        destination->ConnectTypeChanged([this](const DestinationFolderType&) { ShowDestination(); }));
    connections_.emplace_back(
        destination->ConnectFolderChanged([this](const std::wstring&) { ShowDestination(); }));
    connections_.emplace_back(destination->ConnectIfExistChanged(
        [this](const DestinationIfExist& policy) { ShowIfExist(policy); }));
    connections_.emplace_back(KoInterfaceRef<IKoEncodingOutFiles>(mgr_, kScope)
                                  .Get()
                                  ->ConnectPatternChanged([this](const std::wstring& p) { ShowPattern(p); }));
    connections_.emplace_back(
        KoInterfaceRef<IKoProviderManager>(mgr_, kScope).Get()->ConnectFormatChanged([this] {
            ShowFormat();
        }));
    connections_.emplace_back(
        KoInterfaceRef<IKoEncodingMgr>(mgr_, kScope)
            .Get()
            ->ConnectTrackStarted([this](const PlaylistItemPtr&, const uint32_t& id) { ScrollToItem(id); }));
    auto encoding = KoInterfaceRef<IKoEncodingMgr>(mgr_, kScope).Get();
    connections_.emplace_back(encoding->ConnectStarted([this] { OnBatchStarted(); }));
    connections_.emplace_back(encoding->ConnectFinished([this](const bool&) { OnBatchFinished(); }));

    // The flat columns: number, title, artist, date, album, length.
    PlaylistViewColumns columns;
    // The flat columns with their widths, all passed to the view in this order.
    for (const auto& [kind, width] : std::vector<std::pair<MetaType, int>>{{MetaType::TrackNumber, 45},
                                                                           {MetaType::Title, 200},
                                                                           {MetaType::Artist, 165},
                                                                           {MetaType::Date, 55},
                                                                           {MetaType::Album, 165},
                                                                           {MetaType::LengthHms, 60}})
        columns.push_back({width, true, kind, nullptr});
    view->SetColumns(columns);

    // A stored value outside the group range falls back to no grouping; GroupBy then also sets the
    // radio state and stores the value again.
    int stored =
        KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get()->GetInt(kGroupBySetting, kCmdGroupNone);
    if (stored < kCmdGroupNone || stored > kCmdGroupByArtist) stored = kCmdGroupNone;
    GroupBy(stored);
    // Makes PreTranslateMessage see the thread's keys; the destructor removes the filter again.
    win::MessageLoop::Current().AddMessageFilter(this);
}

// Clearing the flag stops a total refresh that UpdateTotal has already posted from reaching this
// object.
SourceLogic::~SourceLogic() {
    encodingMark_.reset();
    playingMark_.reset();
    win::MessageLoop::Current().RemoveMessageFilter(this);
    *alive_ = false;
}

// Keeps at most one mark: the encoding mark while a batch runs, otherwise the playing mark, and
// none without a track list.
void SourceLogic::MakeMarks() {
    encodingMark_.reset();
    playingMark_.reset();
    if (!trackList_) return;
    if (KoInterfaceRef<IKoEncodingMgr>(mgr_, kScope).Get()->IsRunning())
        encodingMark_ = std::make_unique<KoPlaylistViewEncodingMark>(mgr_, trackList_);
    else
        playingMark_ = std::make_unique<PlayingItemMark>(mgr_, trackList_);
}

void SourceLogic::OnBatchStarted() {
    win::ExpectUiThread();
    playingMark_.reset();
    // The check keeps an existing encoding mark in place, for example one made by MakeMarks while
    // the batch was already running.
    if (trackList_ && !encodingMark_) encodingMark_ = std::make_unique<KoPlaylistViewEncodingMark>(mgr_, trackList_);
}

void SourceLogic::OnBatchFinished() {
    win::ExpectUiThread();
    // The results show until the batch ends; then the playing mark is back.
    encodingMark_.reset();
    if (trackList_) playingMark_ = std::make_unique<PlayingItemMark>(mgr_, trackList_);
}

// An unknown command returns before the radio state and the setting change, so only the three
// group commands are stored.
void SourceLogic::GroupBy(int command) {
    auto view = KoInterfaceRef<IKoPlaylistView>(mgr_, kScope).Get();
    switch (command) {
        case kCmdGroupNone:
            view->SetGroupMode(false);
            break;
        case kCmdGroupByAlbum:
        case kCmdGroupByArtist: {
            PlaylistViewParams params;
            // Tells the view which fields of params to take: the group header and the item
            // pattern.
            params.mask = kViewParamGroupHeader | kViewParamItemPattern;
            const bool album = command == kCmdGroupByAlbum;
            params.groupHeaderPattern = album ? kAlbumHeaderPattern : kArtistHeaderPattern;
            params.itemPattern = album ? kAlbumItemPattern : kArtistItemPattern;
            view->SetViewParams(params);
            view->SetGroupMode(true);
            break;
        }
        default:
            return;
    }
    KoInterfaceRef<IKoUiUpdate>(mgr_, kScope)
        .Get()
        ->SetRadioCommand(command, kCmdGroupNone, kCmdGroupByArtist, false);
    KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get()->SetInt(kGroupBySetting, command);
}

bool SourceLogic::OnWindowChanged(win::HWND) {
    const win::HWND panel = GetWindow();
    auto view = KoInterfaceRef<IKoPlaylistView>(mgr_, kScope).Get();
    // Without a window the marks, the sizer and the view let go of the old controls, and both
    // handles are cleared, so later Show* calls do nothing.
    if (!panel) {
        encodingMark_.reset();
        playingMark_.reset();
        settingsSizer_.UnsubclassWindow();
        view->Detach();
        trackList_ = settingsList_ = nullptr;
        return true;
    }
    // The order matters: the marks need the attached track list, the Show* calls write into the
    // model that SetupSettingsList makes, and ApplySettingsVisibility measures the list after it
    // may have grown.
    KoInterfaceRef<IKoUiUpdate>(mgr_, kScope).Get()->AddMenuWindow(panel);
    trackList_ = win::GetDlgItem(panel, kIdcTrackList);
    view->Attach(trackList_);
    MakeMarks();
    // UpdateTotal posts a refresh, and RefreshTotal runs it now so the total shows at once; the
    // posted call then finds totalPending_ false and does nothing.
    UpdateTotal(KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get()->GetItemCount());
    RefreshTotal();
    UpdateSelected();
    SetupSettingsList(win::GetDlgItem(panel, kIdcSettingsList));
    ShowFormat();
    ShowDestination();
    ShowIfExist(KoInterfaceRef<IKoEncodingDestination>(mgr_, kScope).Get()->GetIfExist());
    ShowPattern(KoInterfaceRef<IKoEncodingOutFiles>(mgr_, kScope).Get()->GetPattern());
    ApplySettingsVisibility();
    return true;
}

bool SourceLogic::ProcessWindowMessage(win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                       win::LRESULT& result, uint32_t mapId) {
    // Only the default message map is handled here.
    if (mapId != 0) return false;
    if (msg == win::WM_CONTEXTMENU) {
        // Context menus from other controls are left to the dialog.
        if (reinterpret_cast<win::HWND>(wParam) != trackList_ || !trackList_) return false;
        ShowContextMenu(lParam);
        result = 0;
        return true;
    }
    if (msg != win::WM_COMMAND) return false;
    const int id = win::LOWORD(wParam);
    const int code = win::HIWORD(wParam);
    // Menus and accelerators send lParam 0; a control sends its handle.
    const bool fromControl = lParam != 0;
    if (id == kCmdSelectAll && !fromControl) {
        SelectAll();
    } else if (id == kIdcSettingsToggle) {
        // The toggle is handled whether it comes from the button or as a command.
        ToggleSettings();
    } else if (id >= kCmdGroupNone && id <= kCmdGroupByArtist && !fromControl) {
        GroupBy(id);
    } else if ((code == 0 || code == 1) && !fromControl) {
        // A menu's or an accelerator's command belongs to the application.
        win::PostCommand(KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kScope).Get()->GetHostWindow(), id, 0);
    } else {
        return false;
    }
    result = 0;
    return true;
}

// Translates keydowns through the panel's accelerator table and sends a match to the panel as an
// accelerator command (code 1); returning true consumes the key.
bool SourceLogic::PreTranslateMessage(win::Msg& msg) {
    const win::HWND panel = GetWindow();
    if (!panel || (msg.message != win::WM_KEYDOWN && msg.message != win::WM_SYSKEYDOWN)) return false;
    // Only keys typed inside the panel: a dialog over it keeps its own keys.
    if (msg.window != panel && !win::IsChild(panel, msg.window)) return false;
    const uint16_t command = KoAcceleratorCommand(kIdrSourceAccel, msg);
    if (command == 0) return false;
    win::SendCommand(panel, command, 1);
    return true;
}

void SourceLogic::SelectAll() {
    if (auto* list = qobject_cast<QAbstractItemView*>(win::WidgetOf(trackList_))) list->selectAll();
}

void SourceLogic::ShowContextMenu(win::LPARAM position) {
    const win::HWND panel = GetWindow();
    int x = win::GET_X_LPARAM(position);
    int y = win::GET_Y_LPARAM(position);
    // The keyboard request's marker from ContextMenuForwarder.
    if (x == -1 && y == -1) {
        const QPoint cursor = QCursor::pos();
        x = cursor.x();
        y = cursor.y();
    }
    // The press of a right-click selects its row and asks for this menu at once, before the view's
    // posted read of the selection has run: the view reads it now, so that the commands' states
    // the menu shows follow the row just selected.
    if (trackList_) win::Send(trackList_, kKoMsgPlaylistViewSync);
    std::unique_ptr<win::Menu> menu = KoLoadMenu(kIdrTrackListMenu);
    win::Menu* popup = menu ? menu->SubMenuAt(0) : nullptr;
    if (!popup) return;
    auto meta = KoInterfaceRef<IKoPlaylistItemMeta>(mgr_, kScope).Get();
    // Each group-by entry is named after its header pattern's display text; when the conversion
    // fails, the raw pattern is shown.
    for (const auto& [command, pattern] :
         {std::pair<int, const wchar_t*>{kCmdGroupByAlbum, kAlbumHeaderPattern},
          {kCmdGroupByArtist, kArtistHeaderPattern}}) {
        std::wstring display;
        if (!meta->TemplateToDisplay(pattern, display)) display = pattern;
        popup->SetItemText(command, KoFormatText(kTextGroupBy.Load(), {display}));
    }
    if (const KoToolbarResource* images = KoFindToolbar(kIdrTrackListImages)) {
        const std::vector<QPixmap> icons =
            KoLoadBitmapImageList(images->bitmapId, static_cast<int>(images->commands.size()));
        // Icons pair with the toolbar's commands by index, up to the shorter of the two lists.
        for (size_t i = 0; i < icons.size() && i < images->commands.size(); ++i)
            popup->SetItemIcon(images->commands[i], QIcon(icons[i]));
    }
    // Play becomes the menu's default action, which Qt draws in bold.
    for (QAction* action : popup->qmenu()->actions())
        if (action->property(win::kCommandIdProperty).toInt() == kCmdPlay)
            popup->qmenu()->setDefaultAction(action);

    // TPM_RETURNCMD makes the call return the chosen id instead of sending it; 0 means the menu
    // was dismissed.
    const int chosen = win::TrackPopupMenu(*popup, win::TPM_RETURNCMD, x, y, panel);
    if (chosen == 0) return;
    // Ids from kCmdSelectAll to kCmdGroupByArtist go back to this panel's ProcessWindowMessage,
    // and the rest go to the host window.
    if (chosen >= kCmdSelectAll && chosen <= kCmdGroupByArtist)
        win::PostCommand(panel, chosen, 0);
    else
        win::PostCommand(KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kScope).Get()->GetHostWindow(), chosen, 0);
}

// The status line ----------------------------------------------------------------------

void SourceLogic::UpdateTotal(int count) {
    // Only the first call before the refresh runs posts it; later calls just record the newest
    // count. For example, adding 100 tracks gives 100 calls but one sum over the final count.
    win::ExpectUiThread();
    // Adding many tracks changes the count once per track: the lengths are summed once, when
    // the queue next runs.
    pendingCount_ = count;
    if (totalPending_) return;
    totalPending_ = true;
    std::weak_ptr<bool> alive = alive_;
    win::PostCall([this, alive] {
        // Skips the refresh once the logic is gone or its destructor has run.
        if (alive.expired() || !*alive.lock()) return;
        RefreshTotal();
    });
}

void SourceLogic::RefreshTotal() {
    // Only a pending update is summed, so the posted call after a direct refresh does nothing.
    if (!totalPending_) return;
    totalPending_ = false;
    const int count = pendingCount_;
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    float sum = 0;
    // Sums items by position 0..count-1; the id output is not used.
    for (int i = 0; i < count; ++i) {
        uint32_t id = 0;
        sum += KoItemLengthSeconds(playlists->GetItemAt(i, id));
    }
    totalText_ = KoFormatText(kTextTotalTracks.Load(), {count, KoTracksDurationText(sum)});
    ShowStatus();
    // Select All is enabled only while the playlist has tracks.
    KoInterfaceRef<IKoUiUpdate>(mgr_, kScope).Get()->EnableCommand(kCmdSelectAll, count != 0, false);
}

void SourceLogic::UpdateSelected() {
    win::ExpectUiThread();
    std::vector<uint32_t> ids;
    // Sums the selected items' lengths by id; missing lengths count as 0.
    KoInterfaceRef<IKoPlaylistView>(mgr_, kScope).Get()->GetSelectedItems(ids);
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    float sum = 0;
    for (uint32_t id : ids) sum += KoItemLengthSeconds(playlists->GetItemById(id));
    selectedText_ = KoFormatText(kTextSelectedTracks.Load(),
                                 {static_cast<int64_t>(ids.size()), KoTracksDurationText(sum)});
    ShowStatus();
}

std::wstring SourceLogic::StatusText() const {
    std::wstring text = selectedText_;
    // The four-space gap appears only when both halves have text.
    if (!text.empty() && !totalText_.empty()) text += L"    ";
    return text + totalText_;
}

void SourceLogic::ShowStatus() {
    const std::wstring text = StatusText();
    if (const win::HWND panel = GetWindow()) win::SetWindowText(win::GetDlgItem(panel, kIdcSourceStatus), text);
    // Scripts that drive the program (the benchmarks) follow the status line on the
    // standard output: it says when a fill has reached the list.
    static const bool echo = std::getenv("QUILLET_PRINT_STATUS") != nullptr;
    if (echo) {
        std::fprintf(stdout, "status: %s\n", WideToUtf8(text).c_str());
        std::fflush(stdout);
    }
}

// The settings list --------------------------------------------------------------------

void SourceLogic::SetupSettingsList(win::HWND handle) {
    // Only a tree view gets the model; otherwise the handle is not stored.
    auto* list = qobject_cast<QTreeView*>(win::WidgetOf(handle));
    if (!list) return;
    settingsList_ = handle;
    // The list owns the new model: a value column beside the name column.
    auto* model = new QStandardItemModel(0, 2, list);
    for (const SettingsRowInfo& row : kSettingsRows) {
        auto* name = new QStandardItem(QString::fromStdWString(row.name.Load()));
        name->setData(row.itemData, Qt::UserRole);
        name->setEditable(false);
        auto* value = new QStandardItem();
        value->setData(row.itemData, Qt::UserRole);
        value->setEditable(false);
        model->appendRow({name, value});
    }
    QAbstractItemModel* old = list->model();
    list->setModel(model);
    // The old model is deleted only when the list owns it.
    if (old && old->parent() == list) delete old;
    list->header()->hide();
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setMouseTracking(true);
    list->viewport()->setCursor(Qt::PointingHandCursor);
    list->setItemDelegate(new SettingsRowDelegate(list));
    // Both a click and the keys open the row through column 0's id, so either cell works.
    auto open = [this](const QModelIndex& index) {
        bool ok = false;
        const int itemData = index.siblingAtColumn(0).data(Qt::UserRole).toInt(&ok);
        if (ok) OpenSettingsRow(itemData);
    };
    // The model is the connection's context and the filter's parent, so both go away with it when
    // the list gets a new model.
    QObject::connect(list, &QAbstractItemView::clicked, model, open);
    list->installEventFilter(new SettingsKeys(model, open));
    // The list has no scroll bar: it shows every row whole, growing upwards when the font makes
    // the rows taller than its template allows for (the layout below follows it).
    int rowsHeight = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        rowsHeight += static_cast<QAbstractItemView*>(list)->sizeHintForRow(row);
    const int needed = rowsHeight + 2 * list->frameWidth();
    // Grows upwards, keeping the bottom edge: with top 100, height 80 and 90 needed, bottom() is
    // 179 and the new top is 180 - 90 = 90.
    if (needed > list->height()) {
        const QRect area = list->geometry();
        list->setGeometry(area.x(), area.bottom() + 1 - needed, area.width(), needed);
    }
    // Released first, since this runs again for each new panel window; the sizer is given column
    // 1, the value column.
    settingsSizer_.UnsubclassWindow();
    settingsSizer_.SetFillColumn(1);
    settingsSizer_.SubclassWindow(handle);
}

// Without a panel, a tree-view list with a standard model, or a row below the row count, nothing
// is written.
void SourceLogic::SetSettingsValue(int row, const std::wstring& text) {
    if (!GetWindow()) return;
    auto* list = qobject_cast<QTreeView*>(win::WidgetOf(settingsList_));
    auto* model = list ? qobject_cast<QStandardItemModel*>(list->model()) : nullptr;
    if (!model || row >= model->rowCount()) return;
    model->item(row, 1)->setText(QString::fromStdWString(text));
}

void SourceLogic::ShowDestination() {
    win::ExpectUiThread();
    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr_, kScope).Get();
    // A source-folder destination shows fixed text instead of a path.
    if (destination->GetType() == kDestinationSourceFolder) {
        SetSettingsValue(0, kTextSourceFolder.Load());
        return;
    }
    SetSettingsValue(0, KoFolderDisplayName(destination->GetFolder()));
}

void SourceLogic::ShowIfExist(int policy) {
    win::ExpectUiThread();
    static constexpr const KoText* kPolicies[] = {&kTextIfExistOverwrite, &kTextIfExistSkip, &kTextIfExistAsk,
                                                  &kTextIfExistAddNumber};
    // Policies 0..3 are overwrite, skip, ask and add a number; any other value leaves the row
    // unchanged.
    if (policy < 0 || policy > 3) return;
    SetSettingsValue(1, kPolicies[policy]->Load());
}

void SourceLogic::ShowPattern(const std::wstring& pattern) {
    win::ExpectUiThread();
    SetSettingsValue(2, pattern);
}

void SourceLogic::ShowFormat() {
    win::ExpectUiThread();
    SetSettingsValue(3, KoInterfaceRef<IKoProviderManager>(mgr_, kScope).Get()->GetFormatSummary());
}

void SourceLogic::OpenSettingsRow(int itemData) {
    // The copy is made under the lock and the launcher runs without it, so a launcher may call
    // KoSetSourceSettingsDialogs without blocking on the mutex.
    const KoSourceSettingsDialogs dialogs = SettingsDialogs();
    KoSettingsDialogLauncher launcher;
    switch (itemData) {
        case kSettingsRowDestination:
            launcher = dialogs.destination;
            break;
        case kSettingsRowExistingFiles:
            launcher = dialogs.existingFiles;
            break;
        case kSettingsRowFileNameTemplate:
            launcher = dialogs.fileNameTemplate;
            break;
        case kSettingsRowQuality:
            launcher = dialogs.quality;
            break;
        default:
            return;
    }
    // A row with no launcher registered does nothing.
    if (launcher) launcher(mgr_, GetWindow());
}

void SourceLogic::ToggleSettings() {
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get();
    // Flips the stored flag between 0 and 1, starting from the default 1.
    settings->SetInt(kShowListSetting, settings->GetInt(kShowListSetting, 1) ? 0 : 1);
    ApplySettingsVisibility();
}

void SourceLogic::ApplySettingsVisibility() {
    const win::HWND panel = GetWindow();
    QWidget* list = Control(panel, kIdcSettingsList);
    QWidget* caption = Control(panel, kIdcSettingsCaption);
    QWidget* button = Control(panel, kIdcSettingsToggle);
    QWidget* status = Control(panel, kIdcSourceStatus);
    QWidget* tracks = Control(panel, kIdcTrackList);
    // With any control missing the layout is left as it is.
    if (!list || !caption || !button || !status || !tracks) return;
    const bool shown =
        KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get()->GetInt(kShowListSetting, 1) != 0;
    list->setVisible(shown);
    win::SetWindowText(win::GetDlgItem(panel, kIdcSettingsToggle),
                       (shown ? kTextHideSettings : kTextShowSettings).Load());
    // The line the caption and the button stand on: the list's top, or its bottom when hidden.
    const QRect area = list->geometry();
    // Shown, the caption and button stand on the list's top; hidden, they drop to its bottom and
    // take its place. With a top of 300 and a height of 90, the line is 300 or 390.
    const int bottom = shown ? area.top() : area.top() + area.height();
    for (QWidget* w : {caption, button}) w->move(w->x(), bottom - w->height());
    // The status goes above the button, and the track list stretches down to the status, never to
    // a negative height.
    status->move(status->x(), button->y() - status->height());
    tracks->resize(tracks->width(), std::max(0, status->y() - tracks->y()));
    // Moving the controls by hand needs the resizer rebuilt, or a later resize would return them
    // to their old places.
    win::Send(panel, kKoMsgResetDialogResize);
}

// Items and the batch ------------------------------------------------------------------

void SourceLogic::StampItem(const ItemAddedData* data) {
    // Sets the added item's EncodedBy meta to the product name, then reports the change so the
    // views show it.
    win::ExpectUiThread();
    if (!data || !data->item) return;
    data->item->meta[MetaType::EncodedBy] =
        KoInterfaceRef<IKoProgramInfo>(mgr_, kScope).Get()->GetProductName();
    KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get()->NotifyItemChanged(data->itemId);
}

void SourceLogic::ScrollToItem(uint32_t itemId) {
    win::ExpectUiThread();
    auto* list = qobject_cast<QAbstractItemView*>(win::WidgetOf(trackList_));
    QAbstractItemModel* model = list ? list->model() : nullptr;
    if (!model) return;
    // Looks for the item id among the top-level rows of column 0; without a match nothing scrolls.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(kPlaylistItemIdRole).toUInt() == itemId) {
            list->scrollTo(index);
            return;
        }
    }
}
