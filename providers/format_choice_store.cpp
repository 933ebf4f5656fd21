/*
 * Reads and writes the format choices as values under key_ in the current user's hive. Each method
 * opens a fresh KoRegistry through Store and names its value by joining the format key with
 * "\Format" or with the codec id in hex. Records go through SerializeProviderFormat and
 * ParseProviderFormat.
 */
#include "providers/format_choice_store.h"

#include <cwchar>

#include "core/settings.h"

namespace {

constexpr wchar_t kLastFormat[] = L"LastFormat";
constexpr wchar_t kFormatValue[] = L"\\Format";

std::wstring EncoderValue(const std::wstring& formatKey, CodecId codec) {
    wchar_t hex[16];
    // Upper-case hex with a 0x prefix: codec 42 and key "mp3" give the value name "mp3\0x2A".
    swprintf(hex, 16, L"0x%X", static_cast<unsigned>(codec));
    return formatKey + L"\\" + hex;
}

// A fresh accessor per use, as everything else that reads settings: nothing is cached.
KoRegistry Store(const std::wstring& key) {
    return KoRegistry(platform::Hive::CurrentUser, key);
}

}  // namespace

KoFormatChoiceStore::KoFormatChoiceStore(std::wstring settingsKey) : key_(std::move(settingsKey)) {
    // Appends the separator so value names can follow directly: "A\B" becomes "A\B\".
    if (!key_.empty() && key_.back() != L'\\') key_ += L'\\';
}

bool KoFormatChoiceStore::ReadFormat(const std::wstring& formatKey, KoProviderFormat& record) const {
    KoByteString stored;
    if (!Store(key_).QueryBinary(formatKey + kFormatValue, stored)) return false;
    return ParseProviderFormat(stored, record);
}

bool KoFormatChoiceStore::SaveLastFormat(const std::wstring& formatKey,
                                         const KoProviderFormatPtr* record) const {
    bool ok = Store(key_).SetString(kLastFormat, formatKey);
    if (record && *record)
        ok = Store(key_).SetBinary(formatKey + kFormatValue, SerializeProviderFormat(**record)) && ok;
    return ok;
}

bool KoFormatChoiceStore::ReadEncoderRecord(const std::wstring& formatKey, CodecId codec,
                                            KoProviderFormat& record) const {
    KoByteString stored;
    if (!Store(key_).QueryBinary(EncoderValue(formatKey, codec), stored)) return false;
    return ParseProviderFormat(stored, record);
}

bool KoFormatChoiceStore::SaveFormatRecord(const std::wstring& formatKey, CodecId codec,
                                           const KoProviderFormat& record) const {
    const KoByteString bytes = SerializeProviderFormat(record);
    const bool format = Store(key_).SetBinary(formatKey + kFormatValue, bytes);
    // Both writes run whatever the first returned; true only when both succeeded.
    return Store(key_).SetBinary(EncoderValue(formatKey, codec), bytes) && format;
}

std::wstring KoFormatChoiceStore::ReadLastFormatValue() const {
    std::wstring value;
    if (!Store(key_).QueryString(kLastFormat, value)) return {};
    return value;
}

std::wstring LoadLastFormat(const std::wstring& settingsKey, const ProviderCatalogue& encodeCatalogue) {
    if (encodeCatalogue.empty()) return {};
    const std::wstring last = KoFormatChoiceStore(settingsKey).ReadLastFormatValue();
    // A stored key no longer in the catalogue is ignored: with flac, mp3 and wav offered and "ogg"
    // stored, "mp3" is chosen.
    if (!last.empty() && encodeCatalogue.count(last)) return last;
    if (encodeCatalogue.count(L"mp3")) return L"mp3";
    if (encodeCatalogue.count(L"wav")) return L"wav";
    // std::map order, so the alphabetically first key.
    return encodeCatalogue.begin()->first;
}
