/*
 * Runs the file-name pattern dialog: an edit whose every change goes to the output-file naming
 * service, an Insert menu that puts placeholder tags or presets into the edit, and a one-column
 * preview of the name each current-playlist item would get. OnInitDialog builds the controls, the
 * model and the SignalsHandler, whose connections then drive the dialog from encoding, pattern and
 * playlist signals until OnDestroy or the destructor drops them. Each preview row keeps its
 * playlist item id under kItemIdRole, and FindRow maps ids back to rows.
 * KoRunOutFilesPatternDialog runs it through a modal subclass that ends on any standard command
 * with IDOK.
 */
#include "ui/out_files_pattern_dlg.h"

#include <QApplication>
#include <algorithm>
#include <QCursor>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>
#include <boost/signals2.hpp>

#include "core/interface_ref.h"
#include "core/program_window.h"
#include "core/settings.h"
#include "engine/encoding_mgr.h"
#include "platform/window/message_loop.h"
#include "platform/window/placement.h"
#include "platform/window/widget_window.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"
#include "resources/resource_texts.h"
#include "ui/list_column_autosize.h"

namespace {

// Scope name passed with every interface lookup in this file.
constexpr char kScope[] = "KoEncodingOutFiles";
// Settings key under which the window placement is loaded and saved.
constexpr wchar_t kPlacement[] = L"OutFilesPattern";
// Model role that holds each preview row's playlist item id.
constexpr int kItemIdRole = Qt::UserRole + 1;

// Keeps where the edit's selection was when the edit lost the focus (a click on "Insert >>" takes
// it, and the edit drops its selection then), so that an insertion replaces what the user selected.
class SelectionKeeper : public QObject {
public:
    explicit SelectionKeeper(QLineEdit* edit) : QObject(edit), edit_(edit) { edit->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == edit_ && event->type() == QEvent::FocusOut) {
            // With no selection the caret is kept, as a zero-length selection at its position.
            start_ = edit_->hasSelectedText() ? edit_->selectionStart() : edit_->cursorPosition();
            length_ = edit_->hasSelectedText() ? static_cast<int>(edit_->selectedText().size()) : 0;
            kept_ = true;
        } else if (watched == edit_ && event->type() == QEvent::FocusIn) {
            // Once the edit has the focus again its own selection is the live one, so Restore does
            // nothing.
            kept_ = false;
        }
        // Returns false so the edit still handles its own focus events.
        return false;
    }

    // Puts the kept selection (or caret) back when the edit has no focus.
    void Restore() {
        if (!kept_ || !edit_) return;
        const int size = static_cast<int>(edit_->text().size());
        // Both values are clamped to the current text, which may have shrunk since focus left: a
        // kept start 8 and length 5 with a 10-character text gives start 8, length 2.
        const int start = std::clamp(start_, 0, size);
        const int length = std::clamp(length_, 0, size - start);
        if (length > 0)
            edit_->setSelection(start, length);
        else
            edit_->setCursorPosition(start);
    }

private:
    QPointer<QLineEdit> edit_;
    int start_ = 0;
    int length_ = 0;
    bool kept_ = false;
};

// The screen point where the menu opens: the cursor, its x kept inside the nearest screen's work
// area when the cursor lies on no screen.
QPoint MenuPoint() {
    QPoint point = QCursor::pos();
    // A cursor that lies on a screen is used as is.
    if (QGuiApplication::screenAt(point)) return point;
    QScreen* nearest = nullptr;
    int best = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        // Distance from the point to the area along each axis, 0 when inside that axis's range.
        const int dx = std::max({area.left() - point.x(), 0, point.x() - area.right()});
        const int dy = std::max({area.top() - point.y(), 0, point.y() - area.bottom()});
        // The squared distance is enough to compare; on ties the first screen found is kept.
        const int distance = dx * dx + dy * dy;
        if (!nearest || distance < best) {
            nearest = screen;
            best = distance;
        }
    }
    // Only x is moved: x -50 beside a screen spanning 0 to 1919 becomes 0, and y stays where it
    // was.
    if (nearest) point.setX(std::clamp(point.x(), nearest->availableGeometry().left(), nearest->availableGeometry().right()));
    return point;
}

}  // namespace

void KoBuildPatternMenu(win::Menu& menu, const KoPlaceholderGroups& groups, const std::list<std::wstring>& presets,
                        IKoPlaylistItemMeta& meta, KoPatternMenuChoices& choices) {
    // Cleared so no command number refers to an earlier menu.
    choices = {};
    // Numbers run on across group 0 and all submenus, so each is unique in one menu: three items
    // in group 0 take 50401 to 50403 and group 1 starts at 50404.
    int next = kFirstPlaceholderCommand;
    const auto addItems = [&](win::Menu& target, const std::list<MetaType>& kinds) {
        int added = 0;
        for (MetaType kind : kinds) {
            // Past the last placeholder command, the remaining kinds and any later groups get no
            // items.
            if (next > kLastPlaceholderCommand) break;
            std::wstring name;
            std::wstring tag;
            // Kinds the metadata service has no info for are skipped without using a number.
            if (!meta.GetTagInfo(kind, name, &tag)) continue;
            target.AppendItem(next, name);
            // Records the tag the command inserts; the menu itself shows the display name.
            choices.tags[next] = tag;
            ++next;
            ++added;
        }
        return added;
    };
    // Group 0 sits at the top level, ahead of any submenu.
    if (auto first = groups.find(0); first != groups.end()) addItems(menu, first->second.second);
    for (int group = 1; group <= 3; ++group) {
        const auto found = groups.find(group);
        if (found == groups.end() || found->second.second.empty()) continue;
        // Built aside, so that a group with no item leaves no empty submenu behind.
        win::Menu built;
        if (addItems(built, found->second.second) == 0) continue;
        win::Menu* sub = menu.AppendSubMenu(found->second.first);
        // Copies ids and texts from the built menu into the real submenu.
        for (int i = 0; i < built.ItemCount(); ++i) sub->AppendItem(built.ItemId(i), built.GetItemTextAt(i));
    }
    if (presets.empty()) return;
    menu.AppendSeparator();
    win::Menu* sub = menu.AppendSubMenu(kTextPresets.Load());
    for (const std::wstring& preset : presets) {
        // At most kMaxPresetCommands presets, numbered from 50501 in list order; the rest are
        // dropped.
        if (static_cast<int>(choices.presets.size()) >= kMaxPresetCommands) break;
        sub->AppendItem(kFirstPresetCommand + static_cast<int>(choices.presets.size()), preset);
        choices.presets.push_back(preset);
    }
}

// The preview list: one column that fills the list, no header.
class COutFilesPatternDlg::XListView : public CListColumnAutoSizeImpl {
protected:
    void OnSubclassed(QTreeView& view) override {
        view.setHeaderHidden(true);
        view.setRootIsDecorated(false);
        view.setEditTriggers(QAbstractItemView::NoEditTriggers);
        view.setSelectionMode(QAbstractItemView::SingleSelection);
    }
};

// The dialog's reactions to the services, connected for the handler's lifetime.
class COutFilesPatternDlg::SignalsHandler {
public:
    // The connections are scoped, so destroying the handler disconnects them all and no lambda
    // runs on a dialog being torn down.
    explicit SignalsHandler(COutFilesPatternDlg& dialog) : dialog_(dialog) {
        IKoQueryInterface& mgr = dialog.mgr_;
        auto encoding = KoInterfaceRef<IKoEncodingMgr>(mgr, kScope).Get();
        connections_.emplace_back(encoding->ConnectStarted([this] { dialog_.EnableEditing(false); }));
        // Editing stays disabled from batch start to batch finish, whatever the finish reports.
        connections_.emplace_back(encoding->ConnectFinished([this](const bool&) { dialog_.EnableEditing(true); }));
        auto outFiles = KoInterfaceRef<IKoEncodingOutFiles>(mgr, kScope).Get();
        connections_.emplace_back(
            outFiles->ConnectPatternChanged([this](const std::wstring& pattern) { dialog_.OnPatternChanged(pattern); }));
        // Primes the edit and the preview from the service's current pattern and playlist instead
        // of waiting for a signal.
        dialog_.OnPatternChanged(outFiles->GetPattern());
        dialog_.FillPreview();
        auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr, kScope).Get();
        connections_.emplace_back(
            playlists->ConnectItemAdded([this](const ItemAddedData* data) { dialog_.OnItemAdded(data); }));
        // Ids with no row, such as items of another playlist, are ignored.
        connections_.emplace_back(playlists->ConnectItemRemoved([this](uint32_t id) {
            const int row = dialog_.FindRow(id);
            if (row >= 0 && dialog_.model_) dialog_.model_->removeRow(row);
        }));
        connections_.emplace_back(playlists->ConnectItemChanged([this](const PlaylistItemPtr&, uint32_t id) {
            const int row = dialog_.FindRow(id);
            if (row >= 0) dialog_.UpdatePreviewRow(row);
        }));
        // Switching playlists rebuilds every row.
        connections_.emplace_back(playlists->ConnectCurrentPlaylistChanged([this] { dialog_.FillPreview(); }));
        connections_.emplace_back(playlists->ConnectItemsCleared([this] {
            win::ExpectUiThread();
            if (dialog_.model_) dialog_.model_->removeRows(0, dialog_.model_->rowCount());
        }));
    }

private:
    COutFilesPatternDlg& dialog_;
    std::vector<boost::signals2::scoped_connection> connections_;
};

COutFilesPatternDlg::COutFilesPatternDlg(IKoQueryInterface& mgr) : win::Dialog(kIddOutFilesPattern), mgr_(mgr) {}

// Disconnects before any member is destroyed, since the callbacks reach lastPattern_ and the
// model.
COutFilesPatternDlg::~COutFilesPatternDlg() {
    handler_.reset();
}

// Each accessor finds its control by id and gives null when it is missing or of another widget
// type.
QLineEdit* COutFilesPatternDlg::PatternEdit() const {
    return qobject_cast<QLineEdit*>(win::WidgetOf(win::GetDlgItem(handle(), kIdcPatternEdit)));
}

QPushButton* COutFilesPatternDlg::InsertButton() const {
    return qobject_cast<QPushButton*>(win::WidgetOf(win::GetDlgItem(handle(), kIdcPatternInsert)));
}

QTreeView* COutFilesPatternDlg::Preview() const {
    return qobject_cast<QTreeView*>(win::WidgetOf(win::GetDlgItem(handle(), kIdcPatternPreview)));
}

bool COutFilesPatternDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                               win::LPARAM lParam, win::LRESULT& result) {
    switch (msg) {
        case win::WM_INITDIALOG:
            OnInitDialog();
            result = 0;
            return true;
        // Cleanup only; the message is reported unhandled, and neither resize_ nor the base
        // handler sees it here.
        case win::WM_DESTROY:
            OnDestroy();
            return false;
        case win::WM_COMMAND: {
            const int id = win::LOWORD(wParam);
            // OK is consumed without ending the dialog; the modal subclass ends it before this
            // handler runs.
            if (id == win::IDOK) {
                result = 0;
                return true;
            }
            if (id == win::IDCANCEL) {
                EndDialog(win::IDCANCEL);
                result = 0;
                return true;
            }
            if (id == kIdcPatternInsert && win::HIWORD(wParam) == win::BN_CLICKED) {
                OnInsertMenu();
                result = 0;
                return true;
            }
            if (id == kIdcPatternEdit && win::HIWORD(wParam) == win::EN_CHANGE) {
                OnPatternEdited();
                result = 0;
                return true;
            }
            // Other commands fall through to resize handling and the base dialog.
            break;
        }
        default:
            break;
    }
    // resize_ sees every message the cases above did not consume, before the base dialog's
    // handler.
    resize_.ProcessWindowMessage(window, msg, wParam, lParam, result);
    return win::Dialog::ProcessWindowMessage(window, msg, wParam, lParam, result);
}

void COutFilesPatternDlg::OnInitDialog() {
    KoBuildDialog(*this, kIddOutFilesPattern);
    // Resizing is set up only when the template is found.
    if (const KoDialogTemplate* t = KoFindDialogTemplate(kIddOutFilesPattern))
        resize_.Init(handle(), t->resize, true, true);
    if (QLineEdit* edit = PatternEdit()) {
        edit->setPlaceholderText(QString::fromStdWString(kTextPatternBanner.Load()));
        // The keeper is parented to the edit; the QPointer becomes null if the edit is destroyed
        // first.
        selectionKeeper_ = new SelectionKeeper(edit);
    }
    if (QTreeView* view = Preview()) {
        // The view owns the model; model_ becomes null if the view destroys it, which the methods
        // check before use.
        model_ = new QStandardItemModel(0, 1, view);
        view->setModel(model_);
        list_ = std::make_unique<XListView>();
        list_->SubclassWindow(win::HandleOf(view));
        list_->SetFillColumn(0);
        // Column 0 is stretched to fill the list.
        list_->AutoSize();
    }
    // The frame is known once the native window exists, and the placement is of the frame.
    winId();
    KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get()->LoadWindowPlacement(kPlacement, this, nullptr, false);
    // Its first showing as well: no larger than the screen (a large font or scale).
    win::FitToWorkArea(*this);
    // Resetting first keeps a single set of connections if the dialog is initialised again;
    // created after the model so its priming FillPreview has a model to fill.
    handler_.reset();
    handler_ = std::make_unique<SignalsHandler>(*this);
    KoInterfaceRef<IKoProgramWindow>(mgr_, kScope).Get()->AttachWindow(handle());
    // Initial focus goes to the Insert button.
    if (QPushButton* insert = InsertButton()) insert->setFocus();
}

void COutFilesPatternDlg::OnDestroy() {
    // Disconnects first so no signal reaches the dialog while it closes.
    handler_.reset();
    // The placement is saved while the window still exists.
    KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get()->SaveWindowPlacement(kPlacement, this);
    KoInterfaceRef<IKoProgramWindow>(mgr_, kScope).Get()->DetachWindow(handle());
    // Gives the view back its own handling before the helper is freed.
    if (list_) list_->UnsubclassWindow();
    list_.reset();
}

void COutFilesPatternDlg::EnableEditing(bool enable) {
    // Called from the encoding started and finished signals; both controls change together.
    win::ExpectUiThread();
    win::EnableWindow(win::GetDlgItem(handle(), kIdcPatternEdit), enable);
    win::EnableWindow(win::GetDlgItem(handle(), kIdcPatternInsert), enable);
}

void COutFilesPatternDlg::OnPatternEdited() {
    // Each EN_CHANGE sends the whole edit text to the service; nothing waits for OK.
    if (QLineEdit* edit = PatternEdit())
        KoInterfaceRef<IKoEncodingOutFiles>(mgr_, kScope).Get()->SetPattern(edit->text().toStdWString());
}

void COutFilesPatternDlg::OnPatternChanged(const std::wstring& pattern) {
    win::ExpectUiThread();
    // A repeated notification of the same pattern skips both the edit and the full refresh.
    if (pattern == lastPattern_) return;
    // The text the user typed comes back equal and is left alone, caret and all.
    if (QLineEdit* edit = PatternEdit(); edit && edit->text().toStdWString() != pattern)
        edit->setText(QString::fromStdWString(pattern));
    lastPattern_ = pattern;
    if (!model_) return;
    // Every row is renamed, since the pattern shapes every output name.
    for (int row = 0; row < model_->rowCount(); ++row) UpdatePreviewRow(row);
}

void COutFilesPatternDlg::FillPreview() {
    win::ExpectUiThread();
    if (!model_) return;
    // Rebuilds from scratch in the current playlist's order; an index whose item cannot be read
    // gets no row.
    model_->removeRows(0, model_->rowCount());
    auto playlists = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get();
    const int32_t count = playlists->GetItemCount();
    for (int32_t index = 0; index < count; ++index) {
        uint32_t id = 0;
        if (!playlists->GetItemAt(index, id)) continue;
        InsertRow(model_->rowCount(), id);
    }
}

void COutFilesPatternDlg::OnItemAdded(const ItemAddedData* data) {
    win::ExpectUiThread();
    if (!data || !model_) return;
    // Only the current playlist's items have rows: an item added to another playlist is not found here.
    if (KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get()->GetItemById(data->itemId) != data->item) return;
    int row = 0;
    // An afterItemId of 0 puts the row first; an id with a row puts it just after that row, so
    // after row 2 gives row 3; an unknown id appends it.
    if (data->afterItemId != 0) {
        const int after = FindRow(data->afterItemId);
        row = after >= 0 ? after + 1 : model_->rowCount();
    }
    InsertRow(row, data->itemId);
}

void COutFilesPatternDlg::InsertRow(int row, uint32_t itemId) {
    // The model takes ownership of the cell; its text is filled by UpdatePreviewRow.
    auto* cell = new QStandardItem();
    cell->setData(static_cast<qulonglong>(itemId), kItemIdRole);
    cell->setEditable(false);
    model_->insertRow(row, cell);
    UpdatePreviewRow(row);
}

int COutFilesPatternDlg::FindRow(uint32_t itemId) const {
    win::ExpectUiThread();
    if (!model_) return -1;
    // Linear scan over the rows; -1 when the model is gone or no row holds the id.
    for (int row = 0; row < model_->rowCount(); ++row)
        if (model_->item(row)->data(kItemIdRole).toULongLong() == itemId) return row;
    return -1;
}

void COutFilesPatternDlg::UpdatePreviewRow(int row) {
    QStandardItem* cell = model_ ? model_->item(row) : nullptr;
    if (!cell) return;
    bool ok = false;
    const auto id = static_cast<uint32_t>(cell->data(kItemIdRole).toULongLong(&ok));
    // An id that cannot be read is looked up as 0.
    const PlaylistItemPtr item = KoInterfaceRef<IKoPlaylistMgr>(mgr_, kScope).Get()->GetItemById(ok ? id : 0);
    std::wstring name;
    std::wstring text;
    // A missing item or a failed name gives the parsing-error text and an empty name gives its own
    // text, so no row is left blank.
    if (item && KoInterfaceRef<IKoEncodingOutFiles>(mgr_, kScope).Get()->MakeOutputName(item, name))
        text = name.empty() ? kTextEmptyName.Load() : name;
    else
        text = kTextParsingError.Load();
    cell->setText(QString::fromStdWString(text));
}

void COutFilesPatternDlg::OnInsertMenu() {
    auto outFiles = KoInterfaceRef<IKoEncodingOutFiles>(mgr_, kScope).Get();
    // The menu is rebuilt on each click, so it reflects the current groups and presets.
    KoPlaceholderGroups groups;
    outFiles->GetPlaceholderGroups(groups);
    std::list<std::wstring> presets;
    outFiles->GetPresetPatterns(presets);
    win::Menu menu;
    KoPatternMenuChoices choices;
    KoBuildPatternMenu(menu, groups, presets, *KoInterfaceRef<IKoPlaylistItemMeta>(mgr_, kScope).Get(), choices);
    const QPoint at = MenuPoint();
    // Any returned command outside the tag map and the preset range changes nothing below.
    const int command = win::TrackPopupMenu(menu, win::TPM_RETURNCMD, at.x(), at.y(), handle());
    // Releases the pressed look the button keeps while the menu is open.
    if (QPushButton* insert = InsertButton()) insert->setDown(false);
    QLineEdit* edit = PatternEdit();
    if (!edit) return;
    if (const auto tag = choices.tags.find(command); tag != choices.tags.end()) {
        // Puts back the selection lost to the button click, so the tag replaces it or goes in at
        // the old caret.
        if (auto* keeper = static_cast<SelectionKeeper*>(selectionKeeper_.data())) keeper->Restore();
        edit->insert(QString::fromStdWString(tag->second));
    } else if (command >= kFirstPresetCommand &&
               command - kFirstPresetCommand < static_cast<int>(choices.presets.size())) {
        // A preset replaces the whole pattern instead of being inserted.
        edit->setText(QString::fromStdWString(choices.presets[static_cast<size_t>(command - kFirstPresetCommand)]));
    }
}

namespace {

// The dialog as the track list's settings row runs it.
class ModalOutFilesPatternDlg : public COutFilesPatternDlg {
public:
    using COutFilesPatternDlg::COutFilesPatternDlg;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override {
        // Checked before the base handler, so Cancel and every other end command return IDOK
        // rather than IDCANCEL.
        if (msg == win::WM_COMMAND && KoIsDialogEndCommand(win::LOWORD(wParam))) {
            EndDialog(win::IDOK);
            result = 0;
            return true;
        }
        const bool handled = COutFilesPatternDlg::ProcessWindowMessage(window, msg, wParam, lParam, result);
        // Centres after the base setup has loaded and fitted the placement, so only the saved size
        // is kept.
        if (msg == win::WM_INITDIALOG) KoCenterOverOwner(*this);
        return handled;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Keys that KoEnterSendsOk does not take go to the base dialog.
        if (!KoEnterSendsOk(*this, event)) COutFilesPatternDlg::keyPressEvent(event);
    }
};

}  // namespace

int KoRunOutFilesPatternDialog(IKoQueryInterface& mgr, win::HWND owner) {
    // The dialog lives on the stack for the modal run; its DoModal result is returned as is.
    ModalOutFilesPatternDlg dialog(mgr);
    return dialog.DoModal(owner);
}
