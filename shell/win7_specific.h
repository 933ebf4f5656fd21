// The taskbar service: batch progress and its state go to the program's launcher (docks and
// task managers read them as launcher updates on the session bus, under the program's
// desktop file, whose name is the application id). A state or value equal to the last one
// is not sent again; with the features off ("Win7Specific\TaskbarFeaturesEnabled") nothing
// is sent and the last state and value are kept for when they are switched on again.
// Thumbnail buttons and the jump list have no place on Linux: they are kept, and answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/win7_specific.h"

inline constexpr wchar_t kKoSettingTaskbarFeatures[] = L"Win7Specific\\TaskbarFeaturesEnabled";
inline constexpr size_t kKoMaxThumbButtons = 7;
inline constexpr size_t kKoMaxThumbTooltip = 259;

// Whether the launcher can show progress: true on a desktop, where a session bus exists.
bool KoTaskbarProgressAvailable();
// Glass window frames do not exist on Linux.
inline bool KoGlassAvailable() {
    return false;
}

class KoWin7Specific : public IKoWin7Specific {
public:
    explicit KoWin7Specific(IKoQueryInterface& mgr);
    ~KoWin7Specific() override;
    KoWin7Specific(const KoWin7Specific&) = delete;
    KoWin7Specific& operator=(const KoWin7Specific&) = delete;

    void MakeAppUserModelId(std::wstring& result, const std::string& name) override;
    void SetJumpList(const std::vector<KoJumpCategory>& categories) override;
    void SetTaskbarWindow(win::HWND window) override;
    void SetTaskbarFeaturesEnabled(bool enabled) override;
    bool GetTaskbarFeaturesEnabled() override;
    void SetProgressState(int32_t state) override;
    void SetProgressValue(uint64_t completed, uint64_t total) override;
    void SetThumbButtons(const std::vector<KoThumbButton>& buttons, KoImageList images) override;
    void UpdateThumbButton(uint32_t commandId, uint32_t flags) override;

    // What is kept: the state and value as last set, the buttons as they would be shown,
    // and the jump list's tasks with their texts resolved ("@module,-id" for an id).
    int32_t GetProgressState() const;
    std::pair<uint64_t, uint64_t> GetProgressValue() const;
    std::vector<KoThumbButton> GetThumbButtons() const;
    struct JumpItem {
        std::wstring category;  // empty: the user tasks
        std::wstring targetPath, arguments, iconPath, description, title;
        int32_t iconIndex = kJumpTaskNoIcon;
    };
    std::vector<JumpItem> GetJumpList() const;
    // Returns once every launcher update sent so far has reached the bus.
    void FlushLauncher();

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};
