// The provider manager service. It loads every provider key once, files each
// provider's extensions into three catalogues (what can be decoded, encoded, or given
// tags), filters them by its start-up parameters, and answers with decoders, opened
// encoders, chains joined through a format conversion, tag writes, file-dialog filter
// texts and the user's stored output-format choice.
//
// Start-up parameters of "KoProviderManager": "ChannelsMask" (integer, 255; its low
// byte names the settings sub-key "providers\0x<mask>\"), "RestrictedFormats" and
// "AllowedFormats" (format keys whose providers are not loaded / the only ones that
// are), "HiddenFormats" (keys left out of the dialogs' filters and the settings
// panel), "HiddenProviders" (a codec id left out of the open filter) and
// "EncoderNoProgressMs" (how long an external encoder may take no input, or take to end
// after the end of its input, before it is ended; 30000).
//
// The catalogues are loaded on first use without a lock (the user-interface thread
// gets there first) and only read afterwards, also by the conversion worker.
#pragma once

#include <memory>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "providers/provider_manager_iface.h"

// What the settings panel is made of; the dialogs install these at start-up.
using KoSettingsLogicFactory =
    std::function<SettingsLogicPtr(const std::wstring& settingsKey, const ProviderCatalogue& catalogue,
                                   uint32_t channelMask, IKoProviderManager& manager)>;
using KoSettingsDialogFactory =
    std::function<win::HWND(const SettingsLogicPtr& logic, win::HWND parent, IKoQueryInterface& mgr)>;
void KoSetSettingsPanelFactories(KoSettingsLogicFactory logic, KoSettingsDialogFactory dialog);

class KoProviderManagerImpl;

class KoProviderManager : public IKoProviderManager {
public:
    explicit KoProviderManager(IKoQueryInterface& mgr);
    ~KoProviderManager() override;
    KoProviderManager(const KoProviderManager&) = delete;
    KoProviderManager& operator=(const KoProviderManager&) = delete;

    bool SetProvidersFolder(const std::wstring& folder) override;
    void SetSettingsKey(const std::wstring& keyPath) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
    KoDecoderList OpenFileForList(const std::wstring& path, const CoverArtOptions* options) override;
    bool ChainWithConversion(const std::shared_ptr<KoEffectBase>& source,
                             const std::shared_ptr<KoEffectBase>& sink, int64_t* frames) override;
    std::shared_ptr<KoEncoderBase> CreateEncoder(const std::wstring& outputPath,
                                                 const std::wstring& formatKey,
                                                 std::wstring* failure = nullptr) override;
    IKoTagPtr CreateTag() override;
    KoResult WriteTags(const std::wstring& path, const IKoTagPtr& tag,
                       const std::wstring& formatKey) override;
    bool GetTagFieldName(int32_t field, std::wstring& name) override;
    std::wstring GetOpenFilter(bool barSeparators, bool withAllEntry) override;
    std::wstring GetSaveFilter(bool barSeparators, int32_t* index) override;
    std::wstring GetLastFormatKey() override;
    bool SaveLastFormat(const std::wstring& formatKey, const KoProviderFormatPtr* record) override;
    KoProviderPtr FindEncoderProvider(const std::wstring& formatKey) override;
    SettingsLogicPtr CreateSettingsLogic(const std::wstring& formatKey) override;
    win::HWND CreateSettingsDialog(const SettingsLogicPtr& logic, win::HWND parent) override;
    std::wstring GetChannelLayoutName(int32_t channels) override;
    std::wstring GetFormatSummary() override;
    boost::signals2::connection ConnectFormatChanged(const KoFormatChangedSlot& slot) override;

    // The settings panel emits this after it has stored a choice.
    void EmitFormatChanged() { formatChanged_(); }
    // The current registry key of the choices ("...\providers\0xff\").
    std::wstring GetSettingsKey() const;
    // The file an external encoder program runs from: `fileName` (".exe" dropped) in the
    // providers folder when it is there, else found on PATH; empty for a name that is a path.
    std::wstring ResolveEncoderProgram(const std::wstring& fileName) const;
    // The three catalogues, loaded on demand (for the dialogs and tests).
    const ProviderCatalogue& DecodeCatalogue();
    const ProviderCatalogue& EncodeCatalogue();
    const ProviderCatalogue& TagCatalogue();

private:
    // The decoders of the first provider whose `open` opens the file.
    KoDecoderList OpenWith(const std::wstring& path, const CoverArtOptions* options,
                           KoDecoderList (KoProviderBase::*open)(const std::wstring&,
                                                                 const CoverArtOptions*));

    boost::signals2::signal<void()> formatChanged_;
    std::unique_ptr<KoProviderManagerImpl> impl_;
};

// The format key of a path: its extension (that of the cue sheet for a cue track path).
std::wstring ProviderFormatKey(const std::wstring& path);

struct KoText;
// The numbered texts the provider manager loads: the tag fields' and channel layouts' names.
std::vector<KoText> KoProviderManagerTexts();
