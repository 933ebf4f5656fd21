/*
 * Serves one program's audio file formats. On first use it asks each provider key, in
 * ProviderKeyOrder, for its providers and files them by extension into decoding, encoding and
 * tag-writing catalogues, filtered by the manager's init parameters. Files are opened by asking
 * the decoders filed under their extension in that order. Encoders are built from the format
 * choice stored under the settings key and then opened, with command-line encoders wrapped in a
 * bridge. Settings panels come from process-wide factories; each open panel is counted, and while
 * any is open, SetProvidersFolder, which empties the catalogues for a reload, is refused.
 */
#include "providers/provider_manager.h"

#include <atomic>
#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "core/base_program_stuff.h"
#include "core/language.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "platform/process.h"
#include "providers/cmdline_encoder.h"
#include "providers/conversion_join.h"
#include "providers/format_texts.h"
#include "providers/provider_groups.h"

namespace {

constexpr char kServiceName[] = "KoProviderManager";
// Text ids: tag field i uses 10352 + i, and the layout for n channels uses 10341 + n - 1, so six
// channels ask for 10346 with the default "5.1".
constexpr int kStringTagFieldFirst = 10352;
constexpr int kStringChannelLayoutFirst = 10341;

const wchar_t* const kTagFieldDefaults[kTagFieldCount] = {
    L"Title",        L"Album",       L"Track Artist", L"Album Artist", L"Composer", L"Genre",
    L"Comment",      L"Copyright",   L"Encoded by",   L"Encoder",      L"Lyrics",   L"Track Number",
    L"Total Tracks", L"Disc Number", L"Total Discs",  L"Year"};
const wchar_t* const kChannelLayoutDefaults[8] = {L"Mono", L"Stereo", L"3.0", L"4.0",
                                                  L"5.0",  L"5.1",    L"6.1", L"7.1"};

}  // namespace

// Lists every text id with its English default, in the same pairing that GetTagFieldName and
// GetChannelLayoutName use when they look the text up.
std::vector<KoText> KoProviderManagerTexts() {
    std::vector<KoText> texts;
    for (int i = 0; i < kTagFieldCount; ++i)
        texts.push_back({kStringTagFieldFirst + i, kTagFieldDefaults[i]});
    for (int i = 0; i < 8; ++i) texts.push_back({kStringChannelLayoutFirst + i, kChannelLayoutDefaults[i]});
    return texts;
}

namespace {

std::wstring Lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Format keys separated by white space; adjacent separators give an empty item, which
// matches no key.
std::set<std::wstring> SplitKeys(const std::wstring& text) {
    std::set<std::wstring> keys;
    // Without this, an empty text would give a set holding one empty item instead of an empty set.
    if (text.empty()) return keys;
    std::wstring item;
    for (wchar_t c : text) {
        if (std::iswspace(static_cast<wint_t>(c))) {
            keys.insert(item);
            item.clear();
        } else {
            item += c;
        }
    }
    // The last item has no separator after it, so it is added here; "mp3 wav" gives {"mp3",
    // "wav"}, and a trailing space adds an empty item.
    keys.insert(item);
    return keys;
}

bool Intersects(const std::set<std::wstring>& a, const std::set<std::wstring>& b) {
    for (const auto& k : a)
        if (b.count(k)) return true;
    return false;
}

// The provider's entry for the extension, preferring one of the wanted kind.
const ProviderFormatEntry* FindEntry(const KoProviderPtr& provider, const std::wstring& key, uint32_t kind) {
    // Returns the first entry for the extension that has a bit of `kind`, otherwise the first
    // entry for the extension at all, otherwise null.
    const ProviderFormatEntry* any = nullptr;
    for (const auto& e : provider->GetFormats()) {
        if (e.extension != key) continue;
        if (e.kinds & kind) return &e;
        if (!any) any = &e;
    }
    return any;
}

struct PanelFactories {
    std::mutex lock;
    // Process-wide: every manager uses the factories last set by KoSetSettingsPanelFactories.
    KoSettingsLogicFactory logic;
    KoSettingsDialogFactory dialog;
};

PanelFactories& Factories() {
    static PanelFactories factories;
    return factories;
}

// The count of open settings panels outlives the manager when a panel does.
struct PanelState {
    std::recursive_mutex lock;
    int open = 0;
};

// What LoadEncoder produces: the encoder, not yet opened, the provider that made it and the record
// it was made from, whose format OpenEncoder sets as the output format.
struct LoadedEncoder {
    std::unique_ptr<KoEncoderBase> encoder;
    KoProviderPtr provider;
    KoProviderFormatPtr record;
};

}  // namespace

void KoSetSettingsPanelFactories(KoSettingsLogicFactory logic, KoSettingsDialogFactory dialog) {
    PanelFactories& f = Factories();
    std::lock_guard guard(f.lock);
    f.logic = std::move(logic);
    f.dialog = std::move(dialog);
}

std::wstring ProviderFormatKey(const std::wstring& path) {
    // A cue track is keyed by the extension of the file the sheet points to, not by the track
    // path.
    return PathExtension(IsCueTrackPath(path) ? CueTrackFilePath(path) : path);
}

class KoProviderManagerImpl {
public:
    KoProviderManagerImpl(IKoQueryInterface& mgr, KoProviderManager& owner) : mgr_(mgr), owner_(owner) {
        params_ = mgr_.GetInitParam(kServiceName);
        // Only the low 8 bits are kept; the default 255 keeps all eight.
        channelMask_ = static_cast<uint32_t>(Param("ChannelsMask", 255)) & 0xFF;
        std::wstring root =
            KoInterfaceRef<IKoProgramSettings>(mgr_, kServiceName).Get()->GetRegistryKeyPath(nullptr);
        wchar_t mask[8];
        swprintf(mask, 8, L"0x%02x", channelMask_);
        // Each channel mask gets its own settings branch: mask 63 gives "<root>\providers\0x3f\",
        // or "providers\0x3f\" when the program has no root key.
        settingsKey_ = (root.empty() ? std::wstring() : root + L"\\") + L"providers\\" + mask + L"\\";

        languageChanged_ =
            KoInterfaceRef<IKoMultiLanguage>(mgr_, kServiceName).Get()->ConnectLanguageChanged([this] {
                OnLanguageChanged();
            });
        // Applies the language already chosen, since the signal only reports later changes.
        OnLanguageChanged();
    }

    // Stops ProviderKeyManager from handing out this manager once it is gone.
    ~KoProviderManagerImpl() { ForgetProviderManager(&owner_); }

    int32_t Param(const char* name, int32_t def) const { return params_ ? params_->GetInt(name, def) : def; }
    std::wstring Param(const char* name) const {
        return params_ ? params_->GetString(name, {}) : std::wstring();
    }

    std::shared_ptr<IKoMultiLanguage> Language() const {
        return KoInterfaceRef<IKoMultiLanguage>(mgr_, kServiceName).Get();
    }

    // A translated text, the English default when the language service has none.
    std::wstring Text(int id, const wchar_t* def) const {
        std::wstring text = Language()->FormatText(id, def);
        return text.empty() ? std::wstring(def) : text;
    }

    // The window layer loads dialogs and strings from the chosen language's table.
    void OnLanguageChanged() {
        // Only the UI thread swaps the resource module; a change reported on another thread is
        // ignored.
        if (!KoInterfaceRef<IKoBaseProgramStuff>(mgr_, kServiceName).Get()->IsUiThread()) return;
        KoExchangeResourceInstance(Language()->GetResourceModule());
    }

    void EnsureLoaded() {
        if (loaded_) return;
        // Set before the loop, so a call made while the keys are loading returns at once instead
        // of filing the providers a second time.
        loaded_ = true;
        for (const auto& key : ProviderKeyOrder()) LoadProviderGroup(key);
    }

    void LoadProviderGroup(const std::wstring& key) {
        // Each key gives a copy of its shared list; a key with no providers adds nothing.
        const KoProviderList providers = LoadProviderKey(key, mgr_, &owner_);
        if (providers.empty()) return;
        const std::wstring restrictedText = Param("RestrictedFormats");
        const std::wstring allowedText = Param("AllowedFormats");
        const std::set<std::wstring> restricted = SplitKeys(restrictedText);
        const std::set<std::wstring> allowed = SplitKeys(allowedText);
        for (const auto& provider : providers) {
            if (!provider) continue;
            std::set<std::wstring> own;
            for (const auto& e : provider->GetFormats()) {
                if (e.kinds & (kFormatEncode | kFormatDecode)) own.insert(e.extension);
                // A tag writer alone is filed whatever the filters say.
                if (e.kinds == kFormatTags) tags_[e.extension].push_back(provider);
            }
            // A provider is dropped entirely when any of its encode or decode extensions is
            // restricted. When AllowedFormats is set, it is also dropped unless one of them is
            // allowed. With AllowedFormats "flac", a provider serving wav and flac stays and is
            // filed under wav too.
            if (Intersects(own, restricted)) continue;
            if (!allowedText.empty() && !Intersects(own, allowed)) continue;
            for (const auto& e : provider->GetFormats()) {
                // Lists grow in ProviderKeyOrder and then in provider order, which is the order in
                // which OpenWith, LoadEncoder and WriteTags ask them.
                if (e.kinds & kFormatDecode) decode_[e.extension].push_back(provider);
                if (e.kinds & kFormatEncode) encode_[e.extension].push_back(provider);
                // Entries that are tags alone were filed above whatever the filters say; this
                // keeps them from being filed twice.
                if ((e.kinds & kFormatTags) && e.kinds != kFormatTags) tags_[e.extension].push_back(provider);
            }
        }
    }

    static const KoProviderList* Find(const ProviderCatalogue& catalogue, const std::wstring& key) {
        auto it = catalogue.find(key);
        return it == catalogue.end() ? nullptr : &it->second;
    }

    LoadedEncoder LoadEncoder(const std::wstring& key) {
        EnsureLoaded();
        LoadedEncoder out;
        out.record = std::make_shared<KoProviderFormat>();
        // Starts from the choice stored for the key under this manager's settings key.
        KoFormatChoiceStore(settingsKey_).ReadFormat(key, *out.record);

        // The stored record may name a provider filed under another key.
        if (out.record->codecId != kCodecNone) {
            KoProviderPtr owner;
            // The first provider in catalogue order whose codec id matches wins, whatever key it
            // is filed under.
            for (const auto& [k, list] : encode_) {
                for (const auto& p : list)
                    if (p->GetCodecId() == out.record->codecId) {
                        owner = p;
                        break;
                    }
                if (owner) break;
            }
            std::wstring text;
            // A KO_OK from DescribeSettings serves as the provider's acceptance of the stored
            // record; a rejected record falls through to the defaults below.
            if (owner && owner->DescribeSettings(out.record, text) == KO_OK) {
                out.provider = owner;
                out.encoder = owner->CreateEncoder(out.record);
            }
        }
        // Reached when no codec was stored, no provider has it, the provider rejected the record
        // or it made no encoder.
        if (!out.encoder) {
            if (const KoProviderList* list = Find(encode_, Lower(key))) {
                for (const auto& p : *list) {
                    out.provider = p;
                    // Only the key's own defaults: what another encoder stored stays out.
                    out.record->format.formatTag = 0;
                    out.record->settings.clear();
                    // The other fields of the stored format are left as they were when
                    // MakeDefaultSettings gets the record.
                    if (p->MakeDefaultSettings(out.record) != KO_OK) continue;
                    out.encoder = p->CreateEncoder(out.record);
                    // The first provider that both makes defaults and makes an encoder wins; when
                    // none does, out.encoder stays null while out.provider names the last provider
                    // tried.
                    if (out.encoder) break;
                }
            }
        }
        return out;
    }

    // An external program's file name ("lame.exe") to the program to start: the
    // providers folder first, then $PATH; a program found nowhere keeps the providers
    // folder's path, which the bridge refuses.
    std::wstring ResolveEncoderProgram(std::wstring fileName) const {
        // Case-insensitive, so "Tool.EXE" becomes "Tool"; a name of just ".exe" is not longer than
        // four characters and stays as it is.
        if (fileName.size() > 4 && Lower(fileName.substr(fileName.size() - 4)) == L".exe")
            fileName.resize(fileName.size() - 4);
        // A name with a slash, or "." or "..", gives an empty result instead of a path.
        if (fileName.empty() || fileName.find(L'/') != std::wstring::npos || fileName == L"." ||
            fileName == L"..")
            return {};
        std::wstring folder = ResolveModulePath(
            providersFolder_, KoInterfaceRef<IKoProgramInfo>(mgr_, kServiceName).Get()->GetInstance());
        // Adds a separator so that folder and file name join as "folder/name".
        if (!folder.empty() && folder.back() != L'/') folder += L'/';
        const std::wstring local = folder + fileName;
        if (FileExists(local)) return local;
        const std::string onPath = platform::FindProgramOnPath(WideToUtf8(fileName));
        return onPath.empty() ? local : Utf8ToWide(onPath);
    }

    std::shared_ptr<KoEncoderBase> OpenEncoder(std::unique_ptr<KoEncoderBase> encoder,
                                               const KoProviderFormatPtr& record, const std::wstring& path,
                                               std::wstring* failure) {
        std::shared_ptr<KoEncoderBase> e = std::move(encoder);
        // A command-line encoder is replaced by a KoCmdlineEncoder that runs the resolved program
        // with its arguments and takes the stream options the encoder reports; from here on only
        // the bridge is used.
        if (e->IsCommandLine()) {
            auto* ext = dynamic_cast<KoEncoderBaseExt*>(e.get());
            if (!ext) return {};
            std::wstring program, arguments;
            bool extensible = false;
            if (ext->GetCommandLine(program, arguments, extensible) != KO_OK) return {};
            auto bridge = std::make_shared<KoCmdlineEncoder>(ResolveEncoderProgram(program), arguments, extensible);
            bridge->SetNoProgressLimit(Param("EncoderNoProgressMs", kEncoderNoProgressMs));
            bridge->SetSendWaveHeader(ext->SendsWaveHeader());
            bridge->SetLeastInputBytes(ext->LeastInputBytes());
            bridge->SetPlainHeaderMasks(ext->PlainHeaderMasks());
            bridge->SetWriteFailureMarks(ext->WriteFailureMarks());
            e = bridge;
        }
        // Every failure but Open's returns empty without touching `failure`; only a failed Open
        // fills it.
        if (!e->SetOutputFormat(record->format)) return {};
        const std::wstring folder = DirectoryOf(path);
        // A missing output folder is created with its parents; an empty folder name ends here too,
        // since creating it reports an error.
        if (folder.empty() || !DirectoryExists(folder)) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(WideToUtf8(folder)), ec);
            if (ec || !DirectoryExists(folder)) return {};
        }
        // Opening goes through the internal interface; an encoder or bridge that lacks it cannot
        // be opened.
        auto* in = dynamic_cast<KoEncoderBaseInt*>(e.get());
        if (!in) return {};
        if (in->Open(path) != KO_OK) {
            if (failure) *failure = e->GetFailureText();
            return {};
        }
        return e;
    }

    IKoQueryInterface& mgr_;
    KoProviderManager& owner_;
    std::shared_ptr<IKoInterfaceInitParam> params_;
    ProviderCatalogue decode_, encode_, tags_;
    // Used only to find external encoder programs; SetProvidersFolder replaces it.
    std::wstring providersFolder_ = L"providers\\";
    std::atomic<bool> loaded_{false};
    std::wstring settingsKey_;
    // Shared with every panel's deleter, so a panel closed after the manager is gone still finds
    // its count.
    std::shared_ptr<PanelState> panels_ = std::make_shared<PanelState>();
    uint32_t channelMask_ = 0xFF;
    // Declared last, so it is destroyed first, and the language slot, which uses this, is
    // disconnected before the other members go.
    boost::signals2::scoped_connection languageChanged_;
};

KoProviderManager::KoProviderManager(IKoQueryInterface& mgr)
    : impl_(std::make_unique<KoProviderManagerImpl>(mgr, *this)) {}

KoProviderManager::~KoProviderManager() = default;

bool KoProviderManager::SetProvidersFolder(const std::wstring& folder) {
    std::lock_guard guard(impl_->panels_->lock);
    // Open panels were given this manager and providers from its catalogues, so the folder is not
    // changed under them.
    if (impl_->panels_->open > 0) return false;
    impl_->decode_.clear();
    impl_->encode_.clear();
    impl_->tags_.clear();
    // The next catalogue access loads again; keys in kWhileEmpty or kOncePerProcess mode hand back
    // the providers they already hold.
    impl_->loaded_ = false;
    impl_->providersFolder_ = folder;
    return true;
}

std::wstring KoProviderManager::ResolveEncoderProgram(const std::wstring& fileName) const {
    return impl_->ResolveEncoderProgram(fileName);
}

void KoProviderManager::SetSettingsKey(const std::wstring& keyPath) {
    impl_->settingsKey_ = keyPath;
}

std::wstring KoProviderManager::GetSettingsKey() const {
    return impl_->settingsKey_;
}

// Each catalogue accessor loads the providers first, so the returned map is filled on first use.
const ProviderCatalogue& KoProviderManager::DecodeCatalogue() {
    impl_->EnsureLoaded();
    return impl_->decode_;
}

const ProviderCatalogue& KoProviderManager::EncodeCatalogue() {
    impl_->EnsureLoaded();
    return impl_->encode_;
}

const ProviderCatalogue& KoProviderManager::TagCatalogue() {
    impl_->EnsureLoaded();
    return impl_->tags_;
}

KoDecoderList KoProviderManager::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    return OpenWith(path, options, &KoProviderBase::OpenFile);
}

KoDecoderList KoProviderManager::OpenFileForList(const std::wstring& path, const CoverArtOptions* options) {
    return OpenWith(path, options, &KoProviderBase::OpenFileForList);
}

KoDecoderList KoProviderManager::OpenWith(const std::wstring& path, const CoverArtOptions* options,
                                          KoDecoderList (KoProviderBase::*open)(const std::wstring&,
                                                                                const CoverArtOptions*)) {
    impl_->EnsureLoaded();
    // Looks up the lowercased extension, so "Song.FLAC" is looked up under "flac".
    const KoProviderList* list = impl_->Find(impl_->decode_, Lower(ProviderFormatKey(path)));
    if (!list) return {};
    for (const auto& provider : *list) {
        KoDecoderList decoders;
        try {
            decoders = ((*provider).*open)(path, options);
        } catch (...) {
            // A provider that throws has not opened the file; the next one may.
            decoders.clear();
        }
        // The first provider that yields any decoder wins; the rest are not asked.
        if (!decoders.empty()) return decoders;
    }
    return {};
}

bool KoProviderManager::ChainWithConversion(const std::shared_ptr<KoEffectBase>& source,
                                            const std::shared_ptr<KoEffectBase>& sink, int64_t* frames) {
    if (!source || !sink) return false;
    const WAVEFORMATEXTENSIBLE in = source->GetOutputFormat();
    WAVEFORMATEXTENSIBLE out = sink->GetOutputFormat();
    // Channels pass through in their order when the counts agree: the output names the
    // speakers the source names, where the source names them all.
    if (in.channels == out.channels && in.channelMask != out.channelMask &&
        SpeakerMaskFor(in.channels, in.channelMask) == in.channelMask) {
        WAVEFORMATEXTENSIBLE named = out;
        named.channelMask = in.channelMask;
        // The named layout is used only when the sink accepts it; otherwise the comparison below
        // sees the original masks.
        if (sink->SetOutputFormat(named)) out = named;
    }
    // Equal formats are joined directly, with no conversion and without touching `frames`.
    if (WaveFormatEquals(&in, &out)) {
        sink->SetSource(source);
        return true;
    }
    // KoJoinWithConversion builds the effect from the source to the sink's format; when it gives
    // null, the sink keeps its old source.
    std::shared_ptr<KoEffectBase> conversion = KoJoinWithConversion(source, out, frames);
    if (!conversion) return false;
    sink->SetSource(conversion);
    return true;
}

std::shared_ptr<KoEncoderBase> KoProviderManager::CreateEncoder(const std::wstring& outputPath,
                                                                const std::wstring& formatKey,
                                                                std::wstring* failure) {
    // An explicit format key takes precedence over the output path's extension.
    const std::wstring key = formatKey.empty() ? ProviderFormatKey(outputPath) : formatKey;
    LoadedEncoder loaded = impl_->LoadEncoder(key);
    if (!loaded.encoder) return {};
    return impl_->OpenEncoder(std::move(loaded.encoder), loaded.record, outputPath, failure);
}

IKoTagPtr KoProviderManager::CreateTag() {
    return std::make_shared<KoTag>();
}

KoResult KoProviderManager::WriteTags(const std::wstring& path, const IKoTagPtr& tag,
                                      const std::wstring& formatKey) {
    impl_->EnsureLoaded();
    const std::wstring key = formatKey.empty() ? ProviderFormatKey(path) : formatKey;
    if (const KoProviderList* list = impl_->Find(impl_->tags_, Lower(key))) {
        // Writers are tried in catalogue order; the first KO_OK ends the search, and when every
        // writer refuses or none exists for the key the result is KO_E_INVALID_ARG.
        for (const auto& provider : *list) {
            try {
                if (provider->WriteTags(path, tag, formatKey) == KO_OK) return KO_OK;
            } catch (...) {
                // Counts as a refusal; the next writer may take the file.
            }
        }
    }
    return KO_E_INVALID_ARG;
}

bool KoProviderManager::GetTagFieldName(int32_t field, std::wstring& name) {
    // The range check matters because the field indexes both the text id and the defaults table.
    if (field < 0 || field >= kTagFieldCount) return false;
    name = impl_->Text(kStringTagFieldFirst + field, kTagFieldDefaults[field]);
    return true;
}

std::wstring KoProviderManager::GetOpenFilter(bool barSeparators, bool withAllEntry) {
    impl_->EnsureLoaded();
    // HiddenFormats removes whole keys; HiddenProviders removes from the groups the providers with
    // that one codec id.
    const std::set<std::wstring> hidden = SplitKeys(impl_->Param("HiddenFormats"));
    const auto hiddenProvider = static_cast<CodecId>(impl_->Param("HiddenProviders", 0));

    std::map<std::wstring, std::set<std::wstring>> groups;
    for (const auto& [key, list] : impl_->decode_) {
        if (hidden.count(key)) continue;
        for (const auto& provider : list) {
            if (provider->GetCodecId() == hiddenProvider) continue;
            const ProviderFormatEntry* e = FindEntry(provider, key, kFormatDecode);
            if (!e) continue;
            // Grouped by groupName when the entry has one, otherwise by displayName; std::map
            // orders the groups by that name, and std::set orders the extensions within a group.
            groups[e->groupName.empty() ? e->displayName : e->groupName].insert(key);
        }
    }

    // With NUL separators the text is a list of name and pattern pairs ending in an extra NUL, as
    // the Windows file dialogs take it; '|' gives the same layout.
    const wchar_t sep = barSeparators ? L'|' : L'\0';
    std::wstring text;
    for (const auto& [name, extensions] : groups) {
        std::wstring patterns;
        for (const auto& ext : extensions) {
            if (!patterns.empty()) patterns += L';';
            patterns += L"*." + ext;
        }
        // For one group with fla and flac and bar separators this adds "<shown name>
        // (*.fla;*.flac)|*.fla;*.flac|".
        text += KoFormatDisplayName(name) + L" (" + patterns + L")" + sep + patterns + sep;
    }
    // No group at all still yields two separators, the empty list.
    if (text.empty()) {
        text += sep;
    } else if (withAllEntry) {
        std::wstring all = L"All supported formats";
        all += sep;
        for (const auto& [key, list] : impl_->decode_) all += L"*." + key + L";";
        all += sep;
        // Put in front of the groups, the all-formats entry lists the decode keys, each followed
        // by ';'.
        text.insert(0, all);
    }
    text += sep;
    return text;
}

std::wstring KoProviderManager::GetSaveFilter(bool barSeparators, int32_t* index) {
    impl_->EnsureLoaded();
    const std::set<std::wstring> hidden = SplitKeys(impl_->Param("HiddenFormats"));

    // Ordered by the shown name; a later key with the same name takes the place.
    std::map<std::wstring, std::wstring> byName;
    for (const auto& [key, list] : impl_->encode_) {
        if (hidden.count(key)) continue;
        std::set<std::wstring> names;
        for (const auto& provider : list)
            if (const ProviderFormatEntry* e = FindEntry(provider, key, kFormatEncode))
                names.insert(e->displayName);
        std::wstring joined;
        // Names come sorted, and each goes through KoFormatDisplayName, so two providers of one
        // key give "<A>, <B>".
        for (const auto& n : names) joined += (joined.empty() ? L"" : L", ") + KoFormatDisplayName(n);
        byName[joined] = key;
    }

    // The last used key is read only when the caller wants its position.
    const std::wstring last = index ? GetLastFormatKey() : std::wstring();
    const wchar_t sep = barSeparators ? L'|' : L'\0';
    std::wstring text;
    int32_t position = 0;
    for (const auto& [name, key] : byName) {
        text += name + L" (*." + key + L")" + sep + L"*." + key + sep;
        // The position counts entries in shown-name order; when the last key is not listed, *index
        // keeps the value the caller set.
        if (index && key == last) *index = position;
        ++position;
    }
    // Uses the same empty and terminating separators as GetOpenFilter.
    if (text.empty()) text += sep;
    text += sep;
    return text;
}

std::wstring KoProviderManager::GetLastFormatKey() {
    impl_->EnsureLoaded();
    return LoadLastFormat(impl_->settingsKey_, impl_->encode_);
}

bool KoProviderManager::SaveLastFormat(const std::wstring& formatKey, const KoProviderFormatPtr* record) {
    return KoFormatChoiceStore(impl_->settingsKey_).SaveLastFormat(formatKey, record);
}

KoProviderPtr KoProviderManager::FindEncoderProvider(const std::wstring& formatKey) {
    impl_->EnsureLoaded();
    const KoProviderList* list = impl_->Find(impl_->encode_, formatKey);
    // The first provider in catalogue order, or null when no provider encodes the key.
    return list && !list->empty() ? list->front() : KoProviderPtr();
}

SettingsLogicPtr KoProviderManager::CreateSettingsLogic(const std::wstring& formatKey) {
    impl_->EnsureLoaded();
    ProviderCatalogue catalogue;
    // With a key, the panel's catalogue holds only that key's providers; without one, it holds
    // every encode key that is not hidden.
    if (!formatKey.empty()) {
        const std::wstring key = Lower(formatKey);
        if (const KoProviderList* list = impl_->Find(impl_->encode_, key)) catalogue.emplace(key, *list);
    } else {
        const std::set<std::wstring> hidden = SplitKeys(impl_->Param("HiddenFormats"));
        for (const auto& [key, list] : impl_->encode_)
            if (!hidden.count(key)) catalogue.emplace(key, list);
    }
    if (catalogue.empty()) return {};

    KoSettingsLogicFactory factory;
    {
        PanelFactories& f = Factories();
        std::lock_guard guard(f.lock);
        // Copied under the factory lock, so the factory itself runs without that lock.
        factory = f.logic;
    }
    if (!factory) return {};

    std::shared_ptr<PanelState> panels = impl_->panels_;
    // Held across the factory call and the count update, so SetProvidersFolder cannot run between
    // a panel's creation and its counting.
    std::lock_guard guard(panels->lock);
    SettingsLogicPtr logic = factory(impl_->settingsKey_, catalogue, impl_->channelMask_, *this);
    if (!logic) return {};
    ++panels->open;
    // Releasing the caller's pointer closes the panel: the count drops, then the logic goes.
    return SettingsLogicPtr(logic.get(), [logic, panels](SettingsLogic*) mutable {
        std::lock_guard closing(panels->lock);
        --panels->open;
        logic.reset();
    });
}

win::HWND KoProviderManager::CreateSettingsDialog(const SettingsLogicPtr& logic, win::HWND parent) {
    if (!logic) return nullptr;
    KoSettingsDialogFactory factory;
    {
        PanelFactories& f = Factories();
        std::lock_guard guard(f.lock);
        factory = f.dialog;
    }
    // Without a dialog factory, as without logic, there is no window.
    return factory ? factory(logic, parent, impl_->mgr_) : nullptr;
}

std::wstring KoProviderManager::GetChannelLayoutName(int32_t channels) {
    if (channels < 1 || channels > 8) return L"???";
    return impl_->Text(kStringChannelLayoutFirst + channels - 1, kChannelLayoutDefaults[channels - 1]);
}

std::wstring KoProviderManager::GetFormatSummary() {
    // Summarises the encoder that LoadEncoder would build for the last used key, from the stored
    // choice or the defaults; with no encoder the text is empty.
    LoadedEncoder loaded = impl_->LoadEncoder(GetLastFormatKey());
    if (!loaded.encoder) return {};
    const WAVEFORMATEXTENSIBLE& f = loaded.record->format;
    std::wstring text;
    std::wstring version;
    // Parts are joined with ", ": the version when the provider gives one, then rate, layout and
    // sample bits, then the settings description when it is not empty.
    if (loaded.provider->GetVersionText(version) == KO_OK) text = version + L", ";
    text += KoSampleRateText(f.samplesPerSec) + L", " + GetChannelLayoutName(f.channels);
    text += L", " + KoSampleBitsText(IsFloatFormat(f), f.validBitsPerSample);
    std::wstring settings;
    if (loaded.provider->DescribeSettings(loaded.record, settings) == KO_OK && !settings.empty())
        text += L", " + settings;
    return text;
}

boost::signals2::connection KoProviderManager::ConnectFormatChanged(const KoFormatChangedSlot& slot) {
    return formatChanged_.connect(slot);
}
