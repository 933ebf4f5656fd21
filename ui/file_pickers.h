// The program's file pickers on Qt file dialogs: several audio or playlist files, a
// file name to save under (with a default extension that follows the chosen filter),
// and a folder. Each runs modally over its owner in a nested loop of the window layer,
// so posted messages and timers keep running while it is open. The filters come in
// the program's own form, NUL-separated pairs of description and patterns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <QStringList>

class QFileDialog;
class QWidget;

// The Qt name filters of a NUL-separated filter text: "Description (*.a *.b)"; the
// pattern "*.*" means every file.
QStringList NameFiltersFromList(const std::wstring& filter);

// Where a picker announces the file dialog while it is open (for bringing it to the
// front); cleared again when it returns.
using OpenPickerSlot = QPointer<QFileDialog>;

// Chosen paths in the dialog's order; empty when cancelled. `filterIndex` counts from
// 1; 0 keeps the first filter.
std::vector<std::wstring> PickOpenFiles(QWidget* owner, const std::wstring& filter, int filterIndex,
                                        OpenPickerSlot& open);
// The chosen path, empty when cancelled. A name typed without an extension gets the
// chosen filter's first extension, or `defaultExtension`. An existing file is only
// replaced after the user confirms it.
std::wstring PickSaveFile(QWidget* owner, const std::wstring& filter, const std::wstring& defaultExtension,
                          const std::wstring& proposedName, OpenPickerSlot& open);
// The chosen folder, empty when cancelled.
std::wstring PickFolder(QWidget* owner, const std::wstring& title, const std::wstring& startFolder,
                        OpenPickerSlot& open);

// Tests: called with every picker once it is shown.
void SetFilePickerHook(std::function<void(QFileDialog&)> hook);
