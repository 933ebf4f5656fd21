// Window placement and list state of the settings store, on Qt widgets.
//
// A window's rectangle is its inside (the widget's geometry, without the window manager's frame)
// in screen coordinates: the frame is known only some time after a window is shown, so a
// rectangle saved and restored as the inside is the same rectangle in both directions. A control is named in the settings by
// its integer id, the dynamic property "ctrlId" (0 or missing: the control keeps no state). Kind 0
// works on a view with a horizontal header (QTreeView, QTableView), kind 1 on any item view whose
// current row is its selection (QListView, QListWidget).
#pragma once

#include <string>

#include "core/settings.h"

class QWidget;

// Makes KoProgramSettings use the operations below; the program calls it once at start-up.
void KoInstallWidgetState();

// True when a stored rectangle was applied; false when the window was centred (or is null).
bool KoLoadWindowPlacement(IKoSettings& settings, const std::wstring& name, QWidget* window, int* showCommand,
                           bool keepSize);
void KoSaveWindowPlacement(IKoSettings& settings, const std::wstring& name, QWidget* window);
void KoLoadControlState(IKoSettings& settings, QWidget* control, int kind);
void KoSaveControlState(IKoSettings& settings, QWidget* control, int kind);
