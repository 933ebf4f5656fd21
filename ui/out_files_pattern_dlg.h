// The file-name template dialog (template 11351): the output file-name pattern of a batch in an
// edit field, an "Insert >>" button whose menu inserts placeholders or puts in a preset, and a
// live preview with one row per track of the current playlist showing the name the pattern gives
// it. Every keystroke is stored at once through the output-file naming service; there is no OK
// step and closing keeps the last text. While a batch runs, the field and the button are disabled.
// The dialog's placement is kept under "OutFilesPattern" (only its size lasts: it opens centred).
#pragma once

#include <QPointer>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/program_mgr.h"
#include "engine/encoding_out_files.h"
#include "platform/window/dialog.h"
#include "platform/window/menu.h"
#include "playlist/item_meta.h"
#include "playlist/playlist_mgr.h"
#include "ui/dialog_template.h"

class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTreeView;

// The Insert menu's commands: placeholders from 50401 (at most 100), presets from 50501 (at most 60).
inline constexpr int kFirstPlaceholderCommand = 50401;
inline constexpr int kLastPlaceholderCommand = 50500;
inline constexpr int kFirstPresetCommand = 50501;
inline constexpr int kMaxPresetCommands = 60;

// What the commands of an Insert menu put into the pattern.
struct KoPatternMenuChoices {
    std::map<int, std::wstring> tags;  // placeholder command -> its tag text ("<Title>")
    std::vector<std::wstring> presets;  // preset command 50501 + i -> presets[i]
};

// Fills the Insert menu: group 0's placeholders as items, groups 1 to 3 each as a submenu under its
// title (only when it holds an item), each placeholder shown by its display name (kinds without a
// tag are left out); then, when there are presets, a separator and the "Presets" submenu.
void KoBuildPatternMenu(win::Menu& menu, const KoPlaceholderGroups& groups, const std::list<std::wstring>& presets,
                        IKoPlaylistItemMeta& meta, KoPatternMenuChoices& choices);

class COutFilesPatternDlg : public win::Dialog {
public:
    explicit COutFilesPatternDlg(IKoQueryInterface& mgr);
    ~COutFilesPatternDlg() override;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

    QLineEdit* PatternEdit() const;
    QPushButton* InsertButton() const;
    QTreeView* Preview() const;

private:
    class SignalsHandler;
    class XListView;
    friend class SignalsHandler;

    void OnInitDialog();
    void OnDestroy();
    void OnInsertMenu();
    void OnPatternEdited();
    void OnPatternChanged(const std::wstring& pattern);
    void FillPreview();
    void OnItemAdded(const ItemAddedData* data);
    void UpdatePreviewRow(int row);
    int FindRow(uint32_t itemId) const;
    void InsertRow(int row, uint32_t itemId);
    void EnableEditing(bool enable);

    IKoQueryInterface& mgr_;
    KoDialogResize resize_;
    std::unique_ptr<XListView> list_;
    QPointer<QStandardItemModel> model_;
    std::unique_ptr<SignalsHandler> handler_;
    QPointer<QObject> selectionKeeper_;
    std::wstring lastPattern_;
};

// Runs the dialog modally over the owner, as the track list's settings row opens it: centred over
// the owner once it is set up; any standard button command (1..7), Enter and Escape included, ends
// it with IDOK.
int KoRunOutFilesPatternDialog(IKoQueryInterface& mgr, win::HWND owner);
