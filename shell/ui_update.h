// The menu and toolbar state service: holds the enabled, checked, radio and text states
// of the program's commands and applies them where the commands are shown. Tool buttons
// and dialog controls are brought up to date after every empty message queue; popup
// menus as they open (WM_INITMENUPOPUP on a window given to AddMenuWindow), where items
// that open a submenu are also enabled by whether anything in that submenu is.
//
// A tool button is a QAction of a toolbar window (its property kKoCommandIdProperty holds
// the command id, as for menu items) or a button below it whose control id is the command.
// Start-up parameter of "KoUiUpdate": "DynamicMenuAccel" (default 0): when set, menu items
// show the command's shortcut text after a tab.
#pragma once

#include <memory>
#include <string>

#include "core/ui_update.h"
#include "platform/window/menu.h"

inline constexpr const char* kKoCommandIdProperty = win::kCommandIdProperty;

// The name of an accelerator's key ("Enter", "F5", "A"), empty when the key has none.
std::wstring KoAcceleratorKeyName(const KoAccel& accel);
// The shortcut text of an accelerator ("Ctrl+Shift+F5"; in the words of the language Qt speaks,
// "Strg+Umschalt+F5" in German), empty when the key has no name.
std::wstring KoAcceleratorText(const KoAccel& accel);

class KoUiUpdate : public IKoUiUpdate {
public:
    explicit KoUiUpdate(IKoQueryInterface& mgr);
    ~KoUiUpdate() override;
    KoUiUpdate(const KoUiUpdate&) = delete;
    KoUiUpdate& operator=(const KoUiUpdate&) = delete;

    void SetCommandText(uint32_t id, const std::wstring& text) override;
    void SetAccelerators(const KoAccelTable* table) override;
    void ClearCommandTexts() override;
    void SetCommandData(uint32_t first, uint32_t last) override;
    uintptr_t AddMenuWindow(win::HWND window) override;
    bool AddToolBar(win::HWND toolbar) override;
    bool AddChildWindow(win::HWND window) override;
    bool RemoveCommand(uint32_t id) override;
    void AttachMessageLoop(win::MessageLoop* loop) override;
    void UpdateAll(bool force) override;
    bool AddCommand(uint32_t id, uint16_t kinds) override;
    int EnableCommand(uint32_t id, bool enable, bool force) override;
    int CheckCommand(uint32_t id, int check, bool force) override;
    int SetRadioCommand(uint32_t id, uint32_t first, uint32_t last, bool force) override;
    void SetNamedValue(const char* name, int32_t value) override;
    int32_t GetNamedValue(const char* name, int32_t def) override;
    int SetCommandItemText(uint32_t id, const std::wstring& text, bool force) override;

    // The command's state flags (KoUiState), 0xFFFF when it is not registered.
    uint16_t GetCommandState(uint32_t id) const;
    // The stored shortcut text of a command, empty when none.
    std::wstring GetShortcutText(uint32_t id) const;
    // The number of windows whose popup menus are watched.
    size_t MenuWindowCount() const;
    // The number of toolbars and child windows whose controls take the commands' states.
    size_t UpdatedWindowCount() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};
