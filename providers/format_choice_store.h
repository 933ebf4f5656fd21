// The user's output-format choices in the current user's settings: under one key (the
// provider manager's "...\providers\0x<mask>\"), the text value "LastFormat" names the
// format key chosen last, a binary value "<format key>\Format" holds each key's stored
// record, and "<format key>\0x<codec id>" (upper-case hex) the last record of each encoder
// of the key. Read and written through the settings store's registry accessor, always
// in the current user's hive, whatever root the program's own settings use.
#pragma once

#include <list>
#include <map>
#include <string>

#include "providers/provider_base.h"
#include "providers/provider_format.h"

// Format key (lower-case extension) to the providers filed under it, in filing order.
using ProviderCatalogue = std::map<std::wstring, std::list<KoProviderPtr>>;

class KoFormatChoiceStore {
public:
    // `settingsKey` is a key path from the root of the current user's store.
    explicit KoFormatChoiceStore(std::wstring settingsKey);

    // Parses the stored record of the format key into `record`; false, leaving it as
    // it was, when the value is missing, not binary, or too short to be a record.
    bool ReadFormat(const std::wstring& formatKey, KoProviderFormat& record) const;
    // Writes "LastFormat" and, when `record` holds one, the key's record. True when
    // every write succeeded; a failed first write does not stop the second.
    bool SaveLastFormat(const std::wstring& formatKey, const KoProviderFormatPtr* record) const;
    // Parses the record stored for one encoder of the format key; false, leaving it as it
    // was, as ReadFormat.
    bool ReadEncoderRecord(const std::wstring& formatKey, CodecId codec, KoProviderFormat& record) const;
    // Writes the record as the key's record and as the encoder's. True when both succeeded.
    bool SaveFormatRecord(const std::wstring& formatKey, CodecId codec, const KoProviderFormat& record) const;
    // The stored "LastFormat" text, empty when missing.
    std::wstring ReadLastFormatValue() const;

    const std::wstring& SettingsKey() const { return key_; }

private:
    std::wstring key_;  // ends with a backslash unless empty
};

// The format key to offer: empty for an empty catalogue; the stored "LastFormat" when
// it names a key of the catalogue; else "mp3", else "wav" when present; else the
// catalogue's first key.
std::wstring LoadLastFormat(const std::wstring& settingsKey, const ProviderCatalogue& encodeCatalogue);
