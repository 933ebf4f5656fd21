// Shell services of the desktop: showing files in the file manager, progress on the
// program's launcher, and keeping the computer awake. Each call is best effort: it
// answers whether it got through and is silent otherwise (no bus, no file manager, no
// desktop).
//
// The buses are found as libdbus finds them, but afresh on every connection, so that a
// bus that comes or goes (or a test's private bus) is seen: the session bus at
// $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus; the system bus at
// $DBUS_SYSTEM_BUS_ADDRESS, else /run/dbus/system_bus_socket.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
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

// Opens a web link with the desktop's browser (QDesktopServices); only http and https
// links leave the program, anything else is refused. True when the desktop accepted it.
bool OpenLink(const std::string& url);
// Opens a mailto: link with the desktop's mail program; anything else is refused.
bool OpenMailLink(const std::string& url);
// For tests: what opens links instead of the desktop (an empty hook: the desktop again).
// The hook sees only links that passed the check.
void SetOpenLinkHook(std::function<bool(const std::string& url)> hook);

// True when a session bus is known (its address is set, or its socket exists): what a
// desktop session has, and what launcher progress needs.
bool SessionBusAvailable();

// The program's entry in docks and task managers, through the launcher convention they
// read (signal com.canonical.Unity.LauncherEntry.Update on the session bus). The entry
// is named by the program's desktop file. Properties in use: "progress" (a fraction
// 0..1), "progress-visible", "urgent" and "count".
class LauncherEntry {
public:
    using Value = std::variant<bool, double, int64_t>;

    // `desktopId`: the desktop file's name without ".desktop".
    explicit LauncherEntry(std::string desktopId);
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // Sends the properties as one update; false when there is no session bus. The bus
    // connection is kept for the next update, so updates arrive in the order sent.
    bool Update(const std::vector<std::pair<std::string, Value>>& properties);
    // Returns once every update sent so far has reached the bus (the destructor does too).
    void Flush();

    // "application://" + the desktop file name: how listeners tell programs apart.
    const std::string& AppUri() const { return appUri_; }

private:
    std::string appUri_;
    std::string connectionName_;
    bool connected_ = false;
};

// Keeps the computer from sleeping while held: a logind inhibitor ("idle:sleep", mode
// "block") on the system bus, and, when the display must stay on too, a screen-saver
// inhibitor (org.freedesktop.ScreenSaver) on the session bus. Each is held at most once
// and both go with Release or the destructor.
class KeepAwake {
public:
    // `who` and `why` are what the desktop shows for the inhibitors.
    KeepAwake(std::string who, std::string why);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // Holds the sleep inhibitor and, with `display`, the screen-saver one; without
    // `display` a held screen-saver inhibitor is let go. What is held already is not
    // asked for again; what cannot be had is tried again on the next call.
    void Hold(bool display);
    void Release();

    bool HoldsSleep() const { return sleepFd_ >= 0; }
    bool HoldsDisplay() const { return displayHeld_; }

private:
    void ReleaseDisplay();

    std::string who_;
    std::string why_;
    int sleepFd_ = -1;  // logind's inhibitor lasts while this stays open
    bool displayHeld_ = false;
    uint32_t displayCookie_ = 0;     // the screen saver's name for our inhibitor
    std::string displayConnection_;  // kept open while held: the screen saver drops what a
                                     // client held when its connection goes
};

}  // namespace platform::shell
