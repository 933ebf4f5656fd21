// The provider manager service: the one way the rest of the program reaches the
// format providers (opening files as decoders, creating encoders for the chosen
// output format, joining stages with a format conversion, writing tags, file-dialog
// filters and the stored output-format choices). KoProviderManagerEmpty is its null
// object: nothing opens, nothing is created, every text is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/slot.hpp>

#include "core/interface_ref.h"
#include "platform/window/messages.h"
#include "providers/effect_base.h"
#include "providers/format_choice_store.h"
#include "providers/provider_base.h"
#include "providers/provider_format.h"
#include "providers/tag.h"

KO_DECLARE_SERVICE(IKoProviderManager, "KoProviderManager", KoProviderManagerEmpty)

using KoFormatChangedSlot = boost::signals2::slot<void()>;

// The format settings panel's logic, defined with the dialogs. The manager only
// counts the panels that are open and hands the logic to the dialog factory.
class SettingsLogic;
using SettingsLogicPtr = std::shared_ptr<SettingsLogic>;

class IKoProviderManager {
public:
    // False while a format settings panel is open; otherwise the catalogues reload on next use.
    virtual bool SetProvidersFolder(const std::wstring& folder) = 0;
    virtual void SetSettingsKey(const std::wstring& keyPath) = 0;
    // The decoders of the first provider (for the path's extension) that opens the file.
    virtual KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) = 0;
    // The same for a list entry (KoProviderBase::OpenFileForList).
    virtual KoDecoderList OpenFileForList(const std::wstring& path, const CoverArtOptions* options) {
        return OpenFile(path, options);
    }
    // Makes the sink pull from the source, through a format conversion when their
    // formats differ; `frames` (when given and not -1) is mapped to the sink's rate. A
    // sink of the source's channel count takes the speakers the source names (the
    // encoders write their format's speakers at the end or with the first block).
    virtual bool ChainWithConversion(const std::shared_ptr<KoEffectBase>& source,
                                     const std::shared_ptr<KoEffectBase>& sink, int64_t* frames) = 0;
    // The opened encoder of the stored (or default) choice for the format key. When none
    // can be made, `failure` (when given) gets the encoder's own English account of why,
    // if it has one.
    virtual std::shared_ptr<KoEncoderBase> CreateEncoder(const std::wstring& outputPath,
                                                         const std::wstring& formatKey,
                                                         std::wstring* failure = nullptr) = 0;
    virtual IKoTagPtr CreateTag() = 0;
    virtual KoResult WriteTags(const std::wstring& path, const IKoTagPtr& tag,
                               const std::wstring& formatKey) = 0;
    virtual bool GetTagFieldName(int32_t field, std::wstring& name) = 0;
    virtual std::wstring GetOpenFilter(bool barSeparators, bool withAllEntry) = 0;
    virtual std::wstring GetSaveFilter(bool barSeparators, int32_t* index) = 0;
    virtual std::wstring GetLastFormatKey() = 0;
    virtual bool SaveLastFormat(const std::wstring& formatKey, const KoProviderFormatPtr* record) = 0;
    virtual KoProviderPtr FindEncoderProvider(const std::wstring& formatKey) = 0;
    // The logic of a format settings panel over the key's providers (every shown
    // key when empty); empty when there is nothing to show or no panel is installed.
    // While one is alive, SetProvidersFolder refuses.
    virtual SettingsLogicPtr CreateSettingsLogic(const std::wstring& formatKey) = 0;
    // The panel's window as a child of `parent`, or null.
    virtual win::HWND CreateSettingsDialog(const SettingsLogicPtr& logic, win::HWND parent) = 0;
    virtual std::wstring GetChannelLayoutName(int32_t channels) = 0;
    virtual std::wstring GetFormatSummary() = 0;
    virtual boost::signals2::connection ConnectFormatChanged(const KoFormatChangedSlot& slot) = 0;
    virtual ~IKoProviderManager() = default;
};

class KoProviderManagerEmpty : public IKoProviderManager {
public:
    bool SetProvidersFolder(const std::wstring&) override { return false; }
    void SetSettingsKey(const std::wstring&) override {}
    KoDecoderList OpenFile(const std::wstring&, const CoverArtOptions*) override { return {}; }
    bool ChainWithConversion(const std::shared_ptr<KoEffectBase>&, const std::shared_ptr<KoEffectBase>&,
                             int64_t*) override {
        return false;
    }
    std::shared_ptr<KoEncoderBase> CreateEncoder(const std::wstring&, const std::wstring&,
                                                 std::wstring* = nullptr) override {
        return {};
    }
    IKoTagPtr CreateTag() override { return std::make_shared<KoTag>(); }
    KoResult WriteTags(const std::wstring&, const IKoTagPtr&, const std::wstring&) override {
        return KO_E_NOT_SUPPORTED;
    }
    bool GetTagFieldName(int32_t, std::wstring&) override { return false; }
    std::wstring GetOpenFilter(bool, bool) override { return {}; }
    std::wstring GetSaveFilter(bool, int32_t*) override { return {}; }
    std::wstring GetLastFormatKey() override { return {}; }
    bool SaveLastFormat(const std::wstring&, const KoProviderFormatPtr*) override { return false; }
    KoProviderPtr FindEncoderProvider(const std::wstring&) override { return {}; }
    SettingsLogicPtr CreateSettingsLogic(const std::wstring&) override { return {}; }
    win::HWND CreateSettingsDialog(const SettingsLogicPtr&, win::HWND) override { return nullptr; }
    std::wstring GetChannelLayoutName(int32_t) override { return {}; }
    std::wstring GetFormatSummary() override { return {}; }
    boost::signals2::connection ConnectFormatChanged(const KoFormatChangedSlot&) override { return {}; }
};
