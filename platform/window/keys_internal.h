// Key translation of the widget part: Qt key events offered to the thread's message
// filters as key messages before any widget sees them.
#pragma once

namespace win::detail {

// Installs the application-wide translation once; later calls do nothing.
void InstallKeyTranslation();
// The Windows virtual-key code of a Qt key, 0 when it has none.
int VirtualKeyFromQt(int qt_key);

}  // namespace win::detail
