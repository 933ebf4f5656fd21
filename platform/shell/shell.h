// Shell services of the desktop: showing files in the file manager. Each call is best
// effort: it answers whether it got through and is silent otherwise (no session bus,
// no file manager, no desktop).
#pragma once

#include <string>
#include <vector>

namespace platform::shell {

// Opens `folder` in the file manager with `files` (absolute paths, UTF-8) selected,
// through the freedesktop.org file-manager interface on the session bus
// (org.freedesktop.FileManager1.ShowItems). When no file manager answers there, the
// folder itself is opened with the desktop's default handler. True when either worked.
bool ShowItems(const std::string& folder, const std::vector<std::string>& files);

// Opens the folder with the desktop's default handler (QDesktopServices); needs a
// QGuiApplication. True when the desktop accepted it.
bool OpenFolder(const std::string& folder);

}  // namespace platform::shell
