// The output format settings panel: the child dialog (template 10301) in which the user picks the
// output format of a batch, from six lists: the format (a format key such as "mp3"), the encoder
// among the providers that write it, the sample rate, the channel layout, the sample format and the
// codec settings (one of the encoder's presets). Every choice is stored at once below the provider
// manager's settings key ("LastFormat", "<key>\Format" and the encoder's own "<key>\0x<codec id>"),
// which the provider manager reads when it creates the encoder, and the manager's format-changed
// signal tells the other views. The panel has no OK button: what it shows is what is stored.
//
// The provider manager makes the logic and the window through the factories that
// InstallSettingsPanelFactories gives it; the Quality dialog hosts the panel.
#pragma once

#include <QPointer>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base_logic.h"
#include "core/ui_mgr.h"
#include "platform/window/dialog.h"
#include "providers/format_choice_store.h"
#include "providers/provider_manager_iface.h"
#include "resources/resource_ids.h"
#include "ui/dialog_template.h"
#include "ui/window_binding.h"

class QComboBox;

class SettingsLogic : public KoBaseLogic {
public:
    // `settingsKey`: the key of the stored choices; `formats`: every format key offered with the
    // providers that write it; `channelMask`: bit n-1 allows n channels; `manager`: whose
    // format-changed signal the panel emits.
    SettingsLogic(std::wstring settingsKey, ProviderCatalogue formats, uint32_t channelMask,
                  IKoProviderManager& manager);
    ~SettingsLogic() override;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override;
    bool OnWindowChanged(win::HWND previous) override;

    // The record on show and its description.
    const KoProviderFormat& CurrentRecord() const { return *current_; }
    const std::wstring& CurrentDescription() const { return description_; }

private:
    enum Combo { kFormat, kEncoder, kRate, kChannels, kBits, kCodec, kComboCount };

    QComboBox* Get(Combo which) const;
    std::wstring SelectedFormatKey() const;
    KoProviderPtr SelectedProvider() const;
    void FillFormatCombo();
    void OnFormatSelected();
    void FillParameterCombos();
    void ClearParameterCombos();
    void AddPresetEntries(const KoProviderFormatPtr& preset, KoProviderBase& provider);
    void AddCodecEntry(const KoProviderFormatPtr& preset, const std::wstring& text);
    void OnWaveFormatSelected(Combo which);
    void RefreshCodecCombo();
    void OnCodecSettingsSelected();
    void MarkDefaultPreset();
    void StoreFormat();
    // The provider's description of a record, text 10350 for an empty one; false when refused.
    bool Describe(KoProviderBase& provider, const KoProviderFormatPtr& record, std::wstring& text);

    std::wstring settingsKey_;
    ProviderCatalogue formats_;
    uint32_t channelMask_;
    IKoProviderManager& manager_;
    KoProviderFormatPtr current_;
    std::wstring description_;
    std::array<QPointer<QComboBox>, kComboCount> combos_;
    std::vector<KoProviderFormatPtr> presets_;
};

// The panel's window: a child dialog over its logic whose six lists stretch with it.
class SettingsDlg : public KoModelessWindow<win::Dialog, kIddFormatSettings> {
public:
    explicit SettingsDlg(KoBaseLogic* logic);

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

private:
    KoDialogResize resize_;
};

// The panel for a logic as a child of `parent`: the skin's window when it makes one, else a new
// SettingsDlg. Null without a logic or a skins service, or when the window cannot be made.
win::HWND CreateSettingsPanel(const SettingsLogicPtr& logic, win::HWND parent, IKoUiMgr* ui);

// Gives the provider manager the panel's logic and window makers (program start-up).
void InstallSettingsPanelFactories();
