/*
 * Drives the output format settings panel: six combo boxes for format, encoder, sample rate,
 * channels, sample bits and codec preset, kept in step with the provider catalogue and the stored
 * choices. Finding the combos fills the format list, and each choice feeds the next. A format
 * fills the encoders. An encoder builds the record on show, stored or default, and fills the
 * parameter lists from its presets. A rate, channel or bits change rebuilds that record and the
 * codec list. current_ is the record on show, presets_ holds the presets behind the codec entries
 * by index, and each change ends in StoreFormat.
 */
#include "ui/settings_panel.h"

#include <QComboBox>
#include <QWidget>
#include <cwchar>

#include "core/interface_ref.h"
#include "core/language.h"
#include "platform/window/widget_window.h"
#include "providers/format_texts.h"
#include "providers/provider_manager.h"
#include "resources/dialog_templates.h"
#include "resources/resource_texts.h"

namespace {

// In the order of SettingsLogic's Combo.
constexpr int kComboIds[] = {kIdcFormatCombo,   kIdcEncoderCombo, kIdcRateCombo,
                             kIdcChannelsCombo, kIdcBitsCombo,    kIdcCodecSettingsCombo};

KoProviderFormatPtr EmptyRecord() {
    return std::make_shared<KoProviderFormat>();
}

// The entry whose text is exactly `text` (letter case aside, as the system's lists compare); -1 when
// none is. A prefix is no match: "VBR 1" is not found in "VBR 10".
int FindExact(const QComboBox& combo, const std::wstring& text) {
    return combo.findText(QString::fromStdWString(text), Qt::MatchFixedString);
}

// Adds the text with its value unless the list already has it; selects it when `select` holds.
void AddUnique(QComboBox& combo, const std::wstring& text, int value, bool select) {
    // A text already listed adds nothing and changes no selection, so the first value added under
    // a text is the one kept.
    if (FindExact(combo, text) >= 0) return;
    combo.addItem(QString::fromStdWString(text), value);
    if (select) combo.setCurrentIndex(combo.count() - 1);
}

int SelectedValue(const QComboBox* combo, int fallback) {
    // The fallback covers a missing combo, no selection, or entry data that is not an int.
    if (!combo || combo->currentIndex() < 0) return fallback;
    bool ok = false;
    const int value = combo->currentData().toInt(&ok);
    return ok ? value : fallback;
}

std::wstring RateText(uint32_t rate) {
    return KoSampleRateText(rate);
}

std::wstring BitsText(const WAVEFORMATEXTENSIBLE& format) {
    return KoSampleBitsText(IsFloatFormat(format), format.validBitsPerSample);
}

}  // namespace

SettingsLogic::SettingsLogic(std::wstring settingsKey, ProviderCatalogue formats, uint32_t channelMask,
                             IKoProviderManager& manager)
    : settingsKey_(std::move(settingsKey)),
      formats_(std::move(formats)),
      channelMask_(channelMask),
      manager_(manager),
      current_(EmptyRecord()) {}

SettingsLogic::~SettingsLogic() = default;

QComboBox* SettingsLogic::Get(Combo which) const {
    return combos_[which].data();
}

bool SettingsLogic::ProcessWindowMessage(win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM,
                                         win::LRESULT& result, uint32_t mapId) {
    // Only selection changes from the panel's own map are handled; every other message is left for
    // others.
    if (mapId != 0 || msg != win::WM_COMMAND || win::HIWORD(wParam) != win::CBN_SELCHANGE) return false;
    switch (win::LOWORD(wParam)) {
        case kIdcFormatCombo:
            OnFormatSelected();
            break;
        case kIdcEncoderCombo:
            FillParameterCombos();
            break;
        case kIdcRateCombo:
            OnWaveFormatSelected(kRate);
            break;
        case kIdcChannelsCombo:
            OnWaveFormatSelected(kChannels);
            break;
        case kIdcBitsCombo:
            OnWaveFormatSelected(kBits);
            break;
        case kIdcCodecSettingsCombo:
            OnCodecSettingsSelected();
            break;
        default:
            return false;
    }
    result = 0;
    return true;
}

bool SettingsLogic::OnWindowChanged(win::HWND) {
    const win::HWND panel = GetWindow();
    if (!panel) return true;
    KoSetControlTooltips(panel);
    for (int i = 0; i < kComboCount; ++i)
        combos_[static_cast<size_t>(i)] = qobject_cast<QComboBox*>(win::WidgetOf(win::GetDlgItem(panel, kComboIds[i])));
    if (QComboBox* codec = Get(kCodec)) codec->setPlaceholderText(QString::fromStdWString(kTextCodecSettingsBanner.Load()));
    FillFormatCombo();
    return true;
}

std::wstring SettingsLogic::SelectedFormatKey() const {
    QComboBox* format = Get(kFormat);
    // Format entries carry no data: the catalogue key is the entry's text itself.
    return format && format->currentIndex() >= 0 ? format->currentText().toStdWString() : std::wstring();
}

KoProviderPtr SettingsLogic::SelectedProvider() const {
    QComboBox* encoder = Get(kEncoder);
    if (!encoder || encoder->currentIndex() < 0) return {};
    // Encoder entries carry the provider's address; it is matched only against the selected
    // format's list, so an address not in that list yields no provider.
    const auto address = encoder->currentData().toULongLong();
    const auto list = formats_.find(SelectedFormatKey());
    if (list == formats_.end()) return {};
    for (const KoProviderPtr& provider : list->second)
        if (reinterpret_cast<std::uintptr_t>(provider.get()) == address) return provider;
    return {};
}

void SettingsLogic::FillFormatCombo() {
    QComboBox* format = Get(kFormat);
    if (!format) return;
    format->clear();
    for (const auto& entry : formats_) format->addItem(QString::fromStdWString(entry.first));
    // With one format or none there is nothing to choose. Otherwise the stored last format is
    // looked up, and a key no longer listed gives -1, leaving no selection.
    if (format->count() < 2) {
        format->setCurrentIndex(format->count() ? 0 : -1);
    } else {
        format->setCurrentIndex(FindExact(*format, LoadLastFormat(settingsKey_, formats_)));
    }
    OnFormatSelected();
}

void SettingsLogic::OnFormatSelected() {
    QComboBox* encoder = Get(kEncoder);
    if (!encoder) return;
    encoder->clear();
    const std::wstring key = SelectedFormatKey();
    const auto list = formats_.find(key);
    if (list == formats_.end() || list->second.empty()) {
        ClearParameterCombos();
        return;
    }
    // The key's stored record only chooses the encoder.
    const KoFormatChoiceStore store(settingsKey_);
    KoProviderFormat record;
    store.ReadFormat(key, record);
    // A record that names no codec prefers the first provider in the format's list.
    if (record.codecId == kCodecNone) record.codecId = list->second.front()->GetCodecId();
    for (const KoProviderPtr& provider : list->second) {
        std::wstring version;
        // Providers that give no version text are not offered at all.
        if (provider->GetVersionText(version) != KO_OK) continue;
        encoder->addItem(QString::fromStdWString(version),
                         QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<std::uintptr_t>(provider.get()))));
        // When several providers share the codec id, the last of them stays selected.
        if (provider->GetCodecId() == record.codecId) encoder->setCurrentIndex(encoder->count() - 1);
    }
    // A stored record of an encoder that is no longer offered: the first one offered.
    if (encoder->currentIndex() < 0 && encoder->count() > 0) encoder->setCurrentIndex(0);
    store.SaveLastFormat(key, nullptr);
    FillParameterCombos();
}

void SettingsLogic::ClearParameterCombos() {
    for (Combo which : {kRate, kChannels, kBits, kCodec})
        if (QComboBox* combo = Get(which)) combo->clear();
    presets_.clear();
}

// False only when the provider fails; an empty successful text becomes the "no additional
// settings" text.
bool SettingsLogic::Describe(KoProviderBase& provider, const KoProviderFormatPtr& record, std::wstring& text) {
    text.clear();
    if (provider.DescribeSettings(record, text) != KO_OK) return false;
    if (text.empty()) text = kTextNoAdditionalSettings.Load();
    return true;
}

void SettingsLogic::FillParameterCombos() {
    const KoProviderPtr provider = SelectedProvider();
    if (!provider) {
        ClearParameterCombos();
        return;
    }
    const std::wstring key = SelectedFormatKey();
    const CodecId codec = provider->GetCodecId();
    // A record of its own: the one on show may be one of the presets of the lists, which must
    // stay as the provider made them. It starts empty: the previous encoder's parameter
    // bytes must not stay in a record of an encoder that has none of its own.
    KoProviderFormatPtr next = EmptyRecord();
    std::wstring description;

    auto stored = EmptyRecord();
    // The stored record is used only if it is read, names this encoder's codec and the provider
    // can describe it; otherwise the encoder's defaults are built.
    if (KoFormatChoiceStore(settingsKey_).ReadEncoderRecord(key, codec, *stored) && stored->codecId == codec &&
        Describe(*provider, stored, description)) {
        next = stored;
    } else {
        next->format.formatTag = 0;  // the encoder's own default format
        if (provider->MakeDefaultSettings(next) != KO_OK) {
            // Nothing can be shown for this encoder: no list may offer the previous one's entries.
            current_ = EmptyRecord();
            description_.clear();
            ClearParameterCombos();
            return;
        }
        next->codecId = codec;
        // Its result is ignored: on failure the text is filled in on the next line.
        Describe(*provider, next, description);
        if (description.empty()) description = kTextNoAdditionalSettings.Load();
    }
    current_ = next;
    description_ = description;

    // Cleared only after current_ is set, because AddPresetEntries selects the entries that match
    // the new record.
    ClearParameterCombos();
    provider->EnumPresets([this, &provider](const KoProviderFormatPtr& preset) { AddPresetEntries(preset, *provider); },
                          nullptr);
    MarkDefaultPreset();
    StoreFormat();
}

void SettingsLogic::AddPresetEntries(const KoProviderFormatPtr& preset, KoProviderBase& provider) {
    std::wstring text;
    if (!preset || !Describe(provider, preset, text)) return;
    const WAVEFORMATEXTENSIBLE& f = preset->format;
    // Presets with 0 or more than 32 channels, or whose channel bit is off in channelMask_, are
    // skipped. Example: a mask of 0b11 admits 1 and 2 channels; 2 channels test bit 1.
    if (f.channels < 1 || f.channels > 32 || !(channelMask_ & (1u << (f.channels - 1)))) return;
    const WAVEFORMATEXTENSIBLE& shown = current_->format;
    if (QComboBox* rate = Get(kRate))
        AddUnique(*rate, RateText(f.samplesPerSec), static_cast<int>(f.samplesPerSec),
                  f.samplesPerSec == shown.samplesPerSec);
    if (QComboBox* channels = Get(kChannels))
        AddUnique(*channels, manager_.GetChannelLayoutName(f.channels), f.channels, f.channels == shown.channels);
    if (QComboBox* bits = Get(kBits))
        AddUnique(*bits, BitsText(f), f.validBitsPerSample, f.validBitsPerSample == shown.validBitsPerSample);
    QComboBox* codec = Get(kCodec);
    // The codec list shows only presets whose whole wave format equals the one on show, each
    // description once.
    if (codec && WaveFormatEquals(&f, &shown) && FindExact(*codec, text) < 0) AddCodecEntry(preset, text);
}

void SettingsLogic::AddCodecEntry(const KoProviderFormatPtr& preset, const std::wstring& text) {
    QComboBox* codec = Get(kCodec);
    if (!codec) return;
    presets_.push_back(preset);
    // The entry's data is its preset's index in presets_, which is why presets_ is cleared with
    // the combo.
    codec->addItem(QString::fromStdWString(text), static_cast<int>(presets_.size() - 1));
    // The preset whose description matches description_ is selected, so description_ must be set
    // before the presets are enumerated.
    if (text == description_) codec->setCurrentIndex(codec->count() - 1);
}

void SettingsLogic::OnWaveFormatSelected(Combo which) {
    const WAVEFORMATEXTENSIBLE& f = current_->format;
    // Only the changed combo is read; the other two values come from the record on show. Example:
    // choosing 48000 Hz keeps current_'s channels and bits.
    const auto rate = static_cast<uint32_t>(which == kRate ? SelectedValue(Get(kRate), static_cast<int>(f.samplesPerSec))
                                                           : static_cast<int>(f.samplesPerSec));
    const auto channels = static_cast<uint16_t>(which == kChannels ? SelectedValue(Get(kChannels), f.channels)
                                                                   : f.channels);
    const auto bits = static_cast<uint16_t>(which == kBits ? SelectedValue(Get(kBits), f.validBitsPerSample)
                                                           : f.validBitsPerSample);
    // A record of its own (see FillParameterCombos); 32 bits are always IEEE float.
    auto next = std::make_shared<KoProviderFormat>(*current_);
    next->format = MakeWaveFormat(rate, channels, bits, bits != 32);
    current_ = next;
    RefreshCodecCombo();
    StoreFormat();
}

void SettingsLogic::RefreshCodecCombo() {
    presets_.clear();
    QComboBox* codec = Get(kCodec);
    if (codec) codec->clear();
    const KoProviderPtr provider = SelectedProvider();
    if (!provider || !codec) return;
    // current_ is the fresh copy made in OnWaveFormatSelected, so defaults are written into it and
    // no preset changes. On failure the codec list stays empty, and StoreFormat then saves
    // nothing.
    if (provider->MakeDefaultSettings(current_) != KO_OK) return;
    std::wstring description;
    if (!Describe(*provider, current_, description)) return;
    description_ = description;
    provider->EnumPresets(
        [this, &provider](const KoProviderFormatPtr& preset) {
            std::wstring text;
            if (preset && Describe(*provider, preset, text)) AddCodecEntry(preset, text);
        },
        &current_->format);
    MarkDefaultPreset();
}

void SettingsLogic::OnCodecSettingsSelected() {
    QComboBox* codec = Get(kCodec);
    const KoProviderPtr provider = SelectedProvider();
    if (!codec || !provider || codec->currentIndex() < 0) return;
    bool ok = false;
    const int index = codec->currentData().toInt(&ok);
    // Entry data outside presets_ is ignored and leaves the record on show as it was.
    if (!ok || index < 0 || static_cast<size_t>(index) >= presets_.size()) return;
    // A copy: a later change of rate, channels or sample format edits the record on show.
    current_ = std::make_shared<KoProviderFormat>(*presets_[static_cast<size_t>(index)]);
    std::wstring description;
    // Its result is ignored: a preset that cannot be described leaves description_ empty.
    Describe(*provider, current_, description);
    description_ = description;
    StoreFormat();
}

void SettingsLogic::MarkDefaultPreset() {
    QComboBox* codec = Get(kCodec);
    const KoProviderPtr provider = SelectedProvider();
    // With one entry or none there is no choice to mark.
    if (!codec || !provider || codec->count() <= 1) return;
    auto defaults = EmptyRecord();
    defaults->codecId = provider->GetCodecId();
    defaults->format = current_->format;
    // The defaults are built from the encoder's codec id and the wave format on show.
    if (provider->MakeDefaultSettings(defaults) != KO_OK) return;
    for (int i = 0; i < codec->count(); ++i) {
        bool ok = false;
        const int index = codec->itemData(i).toInt(&ok);
        if (!ok || index < 0 || static_cast<size_t>(index) >= presets_.size()) continue;
        const KoProviderFormat& preset = *presets_[static_cast<size_t>(index)];
        // Both the wave format's byte form and the whole record must match; only the first
        // matching entry is relabelled, its old text placed into the "default" pattern.
        if (WaveFormatToBytes(preset.format) != WaveFormatToBytes(defaults->format) || !(preset == *defaults))
            continue;
        const std::wstring old = codec->itemText(i).toStdWString();
        codec->setItemText(i, QString::fromStdWString(KoFormatText(kTextDefaultPreset.Load(), {old})));
        break;
    }
}

void SettingsLogic::StoreFormat() {
    // Nothing is saved unless all six combos exist and have a selection. Example: an empty codec
    // list after failed defaults keeps the previous stored record.
    for (const auto& combo : combos_)
        if (!combo || combo->currentIndex() < 0) return;
    const KoProviderPtr provider = SelectedProvider();
    if (!provider) return;
    KoFormatChoiceStore(settingsKey_).SaveFormatRecord(SelectedFormatKey(), provider->GetCodecId(), *current_);
    // Format-change listeners are told only when the manager is the concrete KoProviderManager.
    if (auto* manager = dynamic_cast<KoProviderManager*>(&manager_)) manager->EmitFormatChanged();
}

SettingsDlg::SettingsDlg(KoBaseLogic* logic) : KoModelessWindow(logic) {}

bool SettingsDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                       win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) {
        KoBuildDialog(*this, kIddFormatSettings);
        if (const KoDialogTemplate* t = KoFindDialogTemplate(kIddFormatSettings))
            resize_.Init(window, t->resize, false, false);
    }
    // The resizer sees every message, but its answer is ignored; the modeless base's answer is
    // returned.
    resize_.ProcessWindowMessage(window, msg, wParam, lParam, result);
    return KoModelessWindow::ProcessWindowMessage(window, msg, wParam, lParam, result);
}

win::HWND CreateSettingsPanel(const SettingsLogicPtr& logic, win::HWND parent, IKoUiMgr* ui) {
    return KoCreatePanelWindow<SettingsDlg>(logic.get(), parent, ui);
}

void InstallSettingsPanelFactories() {
    // Registers two factories: one makes a SettingsLogic over the catalogue, the other creates its
    // panel window, with the UI manager looked up under the "KoProviderManager" scope.
    KoSetSettingsPanelFactories(
        [](const std::wstring& settingsKey, const ProviderCatalogue& formats, uint32_t channelMask,
           IKoProviderManager& manager) -> SettingsLogicPtr {
            return std::make_shared<SettingsLogic>(settingsKey, formats, channelMask, manager);
        },
        [](const SettingsLogicPtr& logic, win::HWND parent, IKoQueryInterface& mgr) {
            return CreateSettingsPanel(logic, parent, KoInterfaceRef<IKoUiMgr>(mgr, "KoProviderManager").Get().get());
        });
}
