// The taskbar service as the rest of the program sees it: progress shown on the
// program's taskbar entry and the switch for these features. The service lives with
// the application shell; without it, the null object shows nothing and reports the
// features as switched on.
#pragma once

#include <cstdint>

#include "core/interface_ref.h"
#include "platform/window/messages.h"

KO_DECLARE_SERVICE(IKoWin7Specific, "KoWin7Specific", KoWin7SpecificEmpty)

// Taskbar progress states, with the values of the Windows taskbar interface.
enum KoTaskbarProgress : int32_t {
    kTaskbarNoProgress = 0,
    kTaskbarIndeterminate = 1,
    kTaskbarNormal = 2,
    kTaskbarError = 4,
    kTaskbarPaused = 8,
};

class IKoWin7Specific {
public:
    virtual void SetTaskbarWindow(win::HWND window) = 0;
    virtual void SetTaskbarFeaturesEnabled(bool enabled) = 0;
    virtual bool GetTaskbarFeaturesEnabled() = 0;
    virtual void SetProgressState(int32_t state) = 0;
    virtual void SetProgressValue(uint64_t completed, uint64_t total) = 0;
    virtual ~IKoWin7Specific() = default;
};

class KoWin7SpecificEmpty : public IKoWin7Specific {
public:
    void SetTaskbarWindow(win::HWND) override {}
    void SetTaskbarFeaturesEnabled(bool) override {}
    bool GetTaskbarFeaturesEnabled() override { return true; }
    void SetProgressState(int32_t) override {}
    void SetProgressValue(uint64_t, uint64_t) override {}
};
