/*
 * Connects the encoding-destination settings to two modal dialogs. DestinationLogic keeps the
 * controls and the IKoEncodingDestination object in step in both directions. WM_COMMAND from the
 * radios, the policy list and the toolbar writes into the settings object, and its change signals
 * call the Show functions back. OnWindowChanged fills the controls once a dialog window exists.
 * CInstantChoiceDlg builds a dialog from a template and closes it on any end command; the two
 * dialogs built on it add a toolbar or an image.
 */
#include "ui/destination_dlg.h"

#include <QApplication>
#include <QComboBox>
#include <QRadioButton>

#include "core/interface_ref.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/shell/shell.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "resources/resource_ids.h"
#include "resources/resource_texts.h"
#include "ui/dialog_template.h"
#include "ui/file_pickers.h"
#include "ui/window_binding.h"

namespace {

constexpr char kScope[] = "KoEncodingDestination";

// The policy list's entries in their order, each with its policy.
struct PolicyEntry {
    const KoText* text;
    DestinationIfExist policy;
};
// Defines the list's order. Each item carries its policy as data, so lookups go by policy, not by
// row.
constexpr PolicyEntry kPolicyEntries[] = {
    {&kTextIfExistAsk, kIfExistAsk},
    {&kTextIfExistSkip, kIfExistSkip},
    {&kTextIfExistOverwrite, kIfExistOverwrite},
    {&kTextIfExistAddNumber, kIfExistAddNumber},
};

// Example: "/music//" becomes "/music", while "/" stays "/".
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

template <class Widget>
Widget* Control(win::HWND dialog, int id) {
    // Null when the id has no control, or when its control is not a Widget.
    return qobject_cast<Widget*>(win::WidgetOf(win::GetDlgItem(dialog, id)));
}

}  // namespace

std::wstring KoFolderDisplayName(const std::wstring& folder) {
    const std::string path = WithoutTrailingSlashes(WideToUtf8(folder));
    // Empty and root paths come back exactly as passed in.
    if (path.empty() || path == "/") return folder;
    using platform::KnownFolder;
    for (KnownFolder kind : {KnownFolder::Music, KnownFolder::Documents, KnownFolder::Desktop,
                             KnownFolder::Pictures, KnownFolder::Videos, KnownFolder::Downloads}) {
        const std::string known = platform::KnownFolderPath(kind, false);
        // A path that equals one of these known folders and exists is shown by its last component
        // alone. Example: a Music folder at "/home/u/Music" given as "/home/u/Music/" shows as
        // "Music". Any other path is shown unchanged, trailing slashes included.
        if (!known.empty() && known == path && platform::DirectoryExists(path))
            return Utf8ToWide(path.substr(path.rfind('/') + 1));
    }
    return folder;
}

std::wstring KoIfExistDescription(int policy) {
    static constexpr const KoText* kDescriptions[] = {&kTextIfExistOverwriteInfo, &kTextIfExistSkipInfo,
                                                      &kTextIfExistAskInfo, &kTextIfExistAddNumberInfo};
    // The policy value indexes the table directly; values outside 0..3 give an empty text.
    if (policy < 0 || policy > 3) return {};
    return kDescriptions[policy]->Load();
}

DestinationLogic::DestinationLogic(IKoQueryInterface& mgr) : mgr_(mgr) {}

DestinationLogic::~DestinationLogic() = default;

std::shared_ptr<DestinationLogic> CreateDestinationLogic(IKoQueryInterface& mgr) {
    auto logic = std::make_shared<DestinationLogic>(mgr);
    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr, kScope).Get();
    // The connections capture only a weak reference, so a signal that arrives after the logic is
    // destroyed is dropped. The connections themselves live in the logic.
    std::weak_ptr<DestinationLogic> weak = logic;
    auto& connections = logic->connections_;
    connections.emplace_back(destination->ConnectTypeChanged([weak](const DestinationFolderType& type) {
        if (auto self = weak.lock()) self->ShowType(type);
    }));
    connections.emplace_back(destination->ConnectFolderChanged([weak](const std::wstring& folder) {
        if (auto self = weak.lock()) self->ShowFolder(folder);
    }));
    connections.emplace_back(destination->ConnectIfExistChanged([weak](const DestinationIfExist& policy) {
        if (auto self = weak.lock()) self->ShowIfExist(policy);
    }));
    return logic;
}

bool DestinationLogic::ProcessWindowMessage(win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM,
                                            win::LRESULT& result, uint32_t mapId) {
    // Only WM_COMMAND on map 0 is handled; every other message or map is left for other handlers.
    if (mapId != 0 || msg != win::WM_COMMAND) return false;
    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr_, kScope).Get();
    switch (win::LOWORD(wParam)) {
        // IDOK is claimed with result 0 but changes nothing, since every choice is stored as soon
        // as it is made.
        case win::IDOK:
            break;
        case kIdcIfExistList: {
            // Only a selection change is handled; other list notifications pass on.
            if (win::HIWORD(wParam) != win::CBN_SELCHANGE) return false;
            auto* list = Control<QComboBox>(GetWindow(), kIdcIfExistList);
            // With no selection the command is still claimed, but nothing is stored.
            if (!list || list->currentIndex() < 0) break;
            destination->SetIfExist(static_cast<DestinationIfExist>(list->currentData().toInt()));
            break;
        }
        case kIdcSourceFolderRadio:
            destination->SetType(kDestinationSourceFolder);
            break;
        case kIdcSpecificFolderRadio:
            destination->SetType(kDestinationSpecificFolder);
            break;
        case kCmdBrowseFolder:
            Browse();
            break;
        case kCmdOpenOutputFolder:
            OpenFolder();
            break;
        default:
            return false;
    }
    result = 0;
    return true;
}

bool DestinationLogic::OnWindowChanged(win::HWND) {
    const win::HWND dialog = GetWindow();
    // Without a window there is nothing to fill; the call returns true either way.
    if (!dialog) return true;
    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr_, kScope).Get();
    if (auto* list = Control<QComboBox>(dialog, kIdcIfExistList)) {
        // The list is rebuilt from kPolicyEntries each time, then the current policy is selected
        // in it.
        list->clear();
        for (const PolicyEntry& entry : kPolicyEntries)
            list->addItem(QString::fromStdWString(entry.text->Load()), static_cast<int>(entry.policy));
        ShowIfExist(destination->GetIfExist());
    }
    ShowFolder(destination->GetFolder());
    ShowType(destination->GetType());
    return true;
}

void DestinationLogic::ShowType(DestinationFolderType type) {
    win::ExpectUiThread();
    // Unknown types leave the radios as they are.
    if (type != kDestinationSourceFolder && type != kDestinationSpecificFolder) return;
    const int id = type == kDestinationSourceFolder ? kIdcSourceFolderRadio : kIdcSpecificFolderRadio;
    // Only an unchecked radio is set; in an exclusive group, this unchecks the other radio.
    if (auto* radio = Control<QRadioButton>(GetWindow(), id); radio && !radio->isChecked())
        radio->setChecked(true);
}

void DestinationLogic::ShowFolder(const std::wstring& folder) {
    win::ExpectUiThread();
    if (const win::HWND edit = win::GetDlgItem(GetWindow(), kIdcDestinationFolder))
        win::SetWindowText(edit, KoFolderDisplayName(folder));
}

void DestinationLogic::ShowIfExist(DestinationIfExist policy) {
    win::ExpectUiThread();
    auto* list = Control<QComboBox>(GetWindow(), kIdcIfExistList);
    if (!list) return;
    // Searches by item data. A policy missing from the list leaves the selection as it is, yet its
    // description is still shown.
    for (int i = list->count() - 1; i >= 0; --i) {
        if (list->itemData(i).toInt() != static_cast<int>(policy)) continue;
        if (list->currentIndex() != i) list->setCurrentIndex(i);
        break;
    }
    if (const win::HWND description = win::GetDlgItem(GetWindow(), kIdcIfExistDescription))
        win::SetWindowText(description, KoIfExistDescription(policy));
}

void DestinationLogic::Browse() {
    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr_, kScope).Get();
    QWidget* owner = QApplication::activeWindow();
    // The picker's owner is the active window, or this dialog's widget when no window is active.
    if (!owner) owner = win::WidgetOf(GetWindow());
    OpenPickerSlot open;
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get();
    const std::wstring folder =
        PickFolder(owner, kTextSelectDirectory.Load(), destination->GetFolder(), open, settings.get());
    // Only a folder of the file system is taken.
    if (!folder.empty() && platform::DirectoryExists(WideToUtf8(folder))) destination->SetFolder(folder);
}

void DestinationLogic::OpenFolder() {
    // The stored text goes to the desktop only as a folder that exists, never as a command.
    const std::string folder = WithoutTrailingSlashes(
        WideToUtf8(KoInterfaceRef<IKoEncodingDestination>(mgr_, kScope).Get()->GetFolder()));
    // Only an absolute path to an existing directory is opened; empty, relative or missing folders
    // are ignored.
    if (folder.empty() || folder.front() != '/' || !platform::DirectoryExists(folder)) return;
    platform::shell::OpenFolder(folder);
}

CInstantChoiceDlg::CInstantChoiceDlg(KoBaseLogic* logic, int templateId) : KoModalWindow(logic, templateId) {}

bool CInstantChoiceDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam,
                                             win::LPARAM lParam, win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) {
        // On WM_INITDIALOG the controls are built from the template, then sized, then handed to
        // OnControlsMade, then centred; the base class still receives the message afterwards.
        KoBuildDialog(*this, template_id());
        KoFixDialogSize(*this, resize_);
        OnControlsMade(window);
        KoCenterOverOwner(*this);
    } else if (msg == win::WM_COMMAND && KoIsDialogEndCommand(win::LOWORD(wParam))) {
        // Every end command closes with IDOK, so the caller sees no difference between OK and
        // Cancel.
        EndDialog(win::IDOK);
        result = 0;
        return true;
    }
    return KoModalWindow::ProcessWindowMessage(window, msg, wParam, lParam, result);
}

void CInstantChoiceDlg::keyPressEvent(QKeyEvent* event) {
    // KoEnterSendsOk handles Enter when it applies; other keys go to the base class.
    if (!KoEnterSendsOk(*this, event)) KoModalWindow::keyPressEvent(event);
}

CDestinationDlg::CDestinationDlg(KoBaseLogic* logic) : CInstantChoiceDlg(logic, kIddDestination) {}

void CDestinationDlg::OnControlsMade(win::HWND window) {
    toolbar_.CreateToolbar(kIdrDestinationToolbar, kIdcDestinationToolbar, window);
}

CIfExistDlg::CIfExistDlg(KoBaseLogic* logic) : CInstantChoiceDlg(logic, kIddIfExist) {}

void CIfExistDlg::OnControlsMade(win::HWND window) {
    // Unsubclassing first lets a repeated initialisation attach the image control afresh.
    image_.UnsubclassWindow();
    image_.SubclassWindow(win::GetDlgItem(window, kIdcIfExistImage));
    image_.LoadPngResource(kIdPngIfExist);
}

intptr_t ShowDestinationDialog(DestinationLogic* logic, win::HWND owner, IKoUiMgr* ui) {
    // Returns -1 for a missing logic or UI manager, and the modal result otherwise.
    if (!logic || !ui) return -1;
    return KoRunModalLogic<CDestinationDlg>(ui, logic, owner);
}

intptr_t ShowIfExistDialog(DestinationLogic* logic, win::HWND owner, IKoUiMgr* ui) {
    if (!logic || !ui) return -1;
    return KoRunModalLogic<CIfExistDlg>(ui, logic, owner);
}
