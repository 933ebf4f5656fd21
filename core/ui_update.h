// The menu and toolbar state service as the program sees it: services and logic objects
// only say that a command is enabled, checked or the chosen one of a radio group; the
// service applies those states to every menu item, tool button and dialog control that
// shows the command, at idle time and when a popup menu opens. It lives with the
// application shell; without it, the null object does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/interface_ref.h"
#include "platform/window/messages.h"

namespace win {
class MessageLoop;
}

KO_DECLARE_SERVICE(IKoUiUpdate, "KoUiUpdate", KoUiUpdateEmpty)

// Where a command is shown (kind flags; a command may be shown in several kinds).
enum KoUiKind : uint16_t {
    kUiMenuPopup = 0x0001,    // an item of a popup menu, updated when the popup opens
    kUiMenuBar = 0x0002,      // an item of a window's menu bar
    kUiChildWindow = 0x0004,  // a dialog control whose id is the command id
    kUiToolBar = 0x0008,      // a tool button (an action whose data is the command id)
    kUiStatusBar = 0x0010,    // a status-bar pane
};

// A command's state flags.
enum KoUiState : uint16_t {
    kUiDisabled = 0x0100,
    kUiChecked = 0x0200,
    kUiChecked2 = 0x0400,  // the second check state (indeterminate)
    kUiRadio = 0x0800,
    kUiDefault = 0x1000,
    kUiText = 0x2000,
};

// One entry of an accelerator table, in the Windows layout and flag values.
struct KoAccel {
    uint8_t fVirt = 0;
    uint16_t key = 0;
    uint16_t cmd = 0;
};
enum KoAccelFlag : uint8_t {
    kAccelVirtKey = 0x01,
    kAccelShift = 0x04,
    kAccelControl = 0x08,
    kAccelAlt = 0x10,
};
using KoAccelTable = std::vector<KoAccel>;

// The operations keep the order of the skin library's view of the service, which reaches
// it through the program manager; the item text comes after them.
class IKoUiUpdate {
public:
    // The shortcut text shown after a tab in menu items of the command; empty erases it.
    virtual void SetCommandText(uint32_t id, const std::wstring& text) = 0;
    // A shortcut text for every entry of the table that names a key ("Ctrl+A", "F5").
    virtual void SetAccelerators(const KoAccelTable* table) = 0;
    virtual void ClearCommandTexts() = 0;
    // Menu items of the ids first..last keep their own text after a tab.
    virtual void SetCommandData(uint32_t first, uint32_t last) = 0;
    // Watches the window's popup menus; returns an opaque non-zero value, 0 on failure.
    virtual uintptr_t AddMenuWindow(win::HWND window) = 0;
    virtual bool AddToolBar(win::HWND toolbar) = 0;
    // A window whose child controls show the commands (found by their id).
    virtual bool AddChildWindow(win::HWND window) = 0;
    virtual bool RemoveCommand(uint32_t id) = 0;
    // Runs the service as the loop's idle handler; null detaches it.
    virtual void AttachMessageLoop(win::MessageLoop* loop) = 0;
    // Applies the states to every registered element now; without force only the kinds
    // with pending changes.
    virtual void UpdateAll(bool force) = 0;
    // False when the id is registered already; else a new enabled, unchecked command.
    virtual bool AddCommand(uint32_t id, uint16_t kinds) = 0;
    virtual int EnableCommand(uint32_t id, bool enable, bool force) = 0;
    virtual int CheckCommand(uint32_t id, int check, bool force) = 0;
    // Makes the command the chosen one of the radio group first..last.
    virtual int SetRadioCommand(uint32_t id, uint32_t first, uint32_t last, bool force) = 0;
    virtual void SetNamedValue(const char* name, int32_t value) = 0;
    virtual int32_t GetNamedValue(const char* name, int32_t def) = 0;
    virtual ~IKoUiUpdate() = default;
    // The text of the command's menu items and tool buttons.
    virtual int SetCommandItemText(uint32_t id, const std::wstring& text, bool force) = 0;
};

class KoUiUpdateEmpty : public IKoUiUpdate {
public:
    void SetCommandText(uint32_t, const std::wstring&) override {}
    void SetAccelerators(const KoAccelTable*) override {}
    void ClearCommandTexts() override {}
    void SetCommandData(uint32_t, uint32_t) override {}
    uintptr_t AddMenuWindow(win::HWND) override { return 0; }
    bool AddToolBar(win::HWND) override { return false; }
    bool AddChildWindow(win::HWND) override { return false; }
    bool RemoveCommand(uint32_t) override { return false; }
    void AttachMessageLoop(win::MessageLoop*) override {}
    void UpdateAll(bool) override {}
    bool AddCommand(uint32_t, uint16_t) override { return false; }
    int EnableCommand(uint32_t, bool, bool) override { return 0; }
    int CheckCommand(uint32_t, int, bool) override { return 0; }
    int SetRadioCommand(uint32_t, uint32_t, uint32_t, bool) override { return 0; }
    void SetNamedValue(const char*, int32_t) override {}
    int32_t GetNamedValue(const char*, int32_t def) override { return def; }
    int SetCommandItemText(uint32_t, const std::wstring&, bool) override { return 0; }
};
