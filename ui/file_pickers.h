// The program's file pickers on Qt file dialogs: several audio or playlist files, a
// file name to save under (with a default extension that follows the chosen filter),
// and a folder. Each runs modally over its owner in a nested loop of the window layer,
// so posted messages and timers keep running while it is open. The filters come in
// the program's own form, NUL-separated pairs of description and patterns.
//
// A picker opens at the size the user last gave one (kept in the settings when given), else
// at a size where its list shows every column whole; its columns fit their contents, its sizes
// and dates are written in the program's language, and its buttons show their images under
// every skin.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <QStringList>

class IKoSettings;
class QFileDialog;
class QWidget;

// The settings under which the pickers keep the size the user gives them.
inline constexpr wchar_t kFilePickerWidthSetting[] = L"Controls\\FilePicker\\Width";
inline constexpr wchar_t kFilePickerHeightSetting[] = L"Controls\\FilePicker\\Height";

// The Qt name filters of a NUL-separated filter text, in the dialog's form "Label (*.a *.b)": each
// pattern once ("*.*" means every file), and the label the description as the program gives it
// (a backslash between names shown as a slash, its own pattern list written as the patterns
// are), so that a filter of many patterns ("All audio files") shows its name alone. The
// dialogs show the labels only (QFileDialog::HideNameFilterDetails).
QStringList NameFiltersFromList(const std::wstring& filter);

// Where a picker announces the file dialog while it is open (for bringing it to the
// front); cleared again when it returns.
using OpenPickerSlot = QPointer<QFileDialog>;

// Chosen paths in the dialog's order; empty when cancelled. `filterIndex` counts from
// 1; 0 keeps the first filter. `settings` (may be null) keeps the picker's size.
std::vector<std::wstring> PickOpenFiles(QWidget* owner, const std::wstring& filter, int filterIndex,
                                        OpenPickerSlot& open, IKoSettings* settings = nullptr);
// The chosen path, empty when cancelled. A name typed without an extension gets the
// chosen filter's first extension, or `defaultExtension`. An existing file is only
// replaced after the user confirms it.
std::wstring PickSaveFile(QWidget* owner, const std::wstring& filter, const std::wstring& defaultExtension,
                          const std::wstring& proposedName, OpenPickerSlot& open,
                          IKoSettings* settings = nullptr);
// The chosen folder, empty when cancelled.
std::wstring PickFolder(QWidget* owner, const std::wstring& title, const std::wstring& startFolder,
                        OpenPickerSlot& open, IKoSettings* settings = nullptr);

// Tests: called with every picker once it is shown.
void SetFilePickerHook(std::function<void(QFileDialog&)> hook);
