// The taskbar service as the rest of the program sees it: batch progress and its state on
// the program's launcher (dock, task manager), the switch for these features, the program's
// application id, and thumbnail buttons and a jump list, which are kept but have no place to
// show on Linux. The service lives with the application shell; without it, the null object
// shows nothing and reports the features as switched on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// Thumbnail button flags, with the Windows values.
enum KoThumbButtonFlags : uint32_t {
    kThumbEnabled = 0x0,
    kThumbDisabled = 0x1,
    kThumbDismissOnClick = 0x2,
    kThumbNoBackground = 0x4,
    kThumbHidden = 0x8,
    kThumbNonInteractive = 0x10,
};

struct KoThumbButton {
    uint32_t commandId = 0;
    uint32_t flags = 0;
    std::wstring tooltip;
    bool operator==(const KoThumbButton&) const = default;
};

inline constexpr int32_t kJumpTaskNoIcon = -666;

// A text given either as such (`useText`) or as a string id of a resource module.
struct KoJumpText {
    std::wstring text;
    uint32_t id = 0;
    bool useText = false;
};

struct KoJumpTask {
    std::wstring targetPath;
    std::wstring iconPath;  // also the module of the string ids
    std::wstring arguments;
    int32_t iconIndex = kJumpTaskNoIcon;
    KoJumpText description;
    KoJumpText title;
};

struct KoJumpCategory {
    uint32_t titleId = 0;  // 0: the user tasks
    std::wstring modulePath;
    std::vector<KoJumpTask> tasks;
};

// An image list handed to the service; it is kept (and released) by the service.
using KoImageList = std::shared_ptr<void>;

class IKoWin7Specific {
public:
    // Company name + "." + name with every blank removed; an empty name gives the
    // program's own id.
    virtual void MakeAppUserModelId(std::wstring& result, const std::string& name) = 0;
    virtual void SetJumpList(const std::vector<KoJumpCategory>& categories) = 0;
    virtual void SetTaskbarWindow(win::HWND window) = 0;
    virtual void SetTaskbarFeaturesEnabled(bool enabled) = 0;
    virtual bool GetTaskbarFeaturesEnabled() = 0;
    virtual void SetProgressState(int32_t state) = 0;
    // Progress as `completed` out of `total`; a total of 0 shows nothing done.
    virtual void SetProgressValue(uint64_t completed, uint64_t total) = 0;
    virtual void SetThumbButtons(const std::vector<KoThumbButton>& buttons, KoImageList images) = 0;
    virtual void UpdateThumbButton(uint32_t commandId, uint32_t flags) = 0;
    virtual ~IKoWin7Specific() = default;
};

class KoWin7SpecificEmpty : public IKoWin7Specific {
public:
    void MakeAppUserModelId(std::wstring& result, const std::string&) override { result.clear(); }
    void SetJumpList(const std::vector<KoJumpCategory>&) override {}
    void SetTaskbarWindow(win::HWND) override {}
    void SetTaskbarFeaturesEnabled(bool) override {}
    bool GetTaskbarFeaturesEnabled() override { return true; }
    void SetProgressState(int32_t) override {}
    void SetProgressValue(uint64_t, uint64_t) override {}
    void SetThumbButtons(const std::vector<KoThumbButton>&, KoImageList) override {}
    void UpdateThumbButton(uint32_t, uint32_t) override {}
};
