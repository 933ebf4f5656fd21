/*
 * Builds the Monkey's Audio provider's settings, presets, encoders, decoders and tag writing. A
 * record's settings bytes hold one compression level, read back by ApeLevelOfRecord as a
 * little-endian 32-bit value and checked against the five levels. DescribeSettings and
 * CreateEncoder go through ApeLevelOfRecord, while MakeDefaultSettings and EnumPresets build the
 * bytes with MakeProviderFormat. OpenFile gives one ApeDecoder per tag entry, and WriteTags
 * replaces the file's APE items with the sixteen tag fields.
 */
#include "codecs/ape/ape_provider.h"

#include <algorithm>

#include "ape/ape_tag.h"
#include "codecs/ape/ape_decoder.h"
#include "codecs/ape/ape_encoder.h"
#include "providers/audio_format.h"
#include "providers/format_texts.h"
#include "providers/provider_format.h"
#include "providers/tag_readers.h"

namespace {

// The only values ApeLevelOfRecord accepts and EnumPresets offers, each named by ApeLevelName.
constexpr int32_t kLevels[] = {1000, 2000, 3000, 4000, 5000};

// The APE keys of the tag fields 0 to 15.
constexpr const wchar_t* kApeKeys[16] = {
    L"Title",    L"Album",     L"Artist",    L"band",  L"Composer", L"genre",       L"Comment",    L"Copyright",
    L"encodedby", L"Tool Name", L"Lyrics", L"Track", L"totaltracks", L"discnumber", L"totaldiscs", L"Year",
};

// The format of the presets: 24 bits in 32-bit containers, which the provider takes.
WAVEFORMATEXTENSIBLE PresetFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
    // For 24 bits the container is widened so IsFormatSupported takes the preset; at 44100 Hz
    // stereo the block becomes 8 bytes and 352800 bytes a second.
    WAVEFORMATEXTENSIBLE f = MakeWaveFormat(rate, channels, bits, true);
    if (bits == 24) {
        f.bitsPerSample = 32;
        f.blockAlign = static_cast<uint16_t>(4 * channels);
        f.avgBytesPerSec = f.blockAlign * rate;
    }
    return f;
}

}  // namespace

bool ApeLevelOfRecord(const KoProviderFormat& record, int32_t* level) {
    if (record.settings.size() != 4) return false;
    const auto* b = record.settings.data();
    // The bytes read low first, so B8 0B 00 00 gives 3000; a record of any other length was
    // refused above.
    const int32_t value = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                                               uint32_t{b[3]} << 24);
    // Any value outside the table, 0 or a negative cast result included, is refused and `level` is
    // left untouched.
    if (std::find(std::begin(kLevels), std::end(kLevels), value) == std::end(kLevels)) return false;
    if (level) *level = value;
    return true;
}

std::wstring ApeLevelName(int32_t level) {
    switch (level) {
        case 1000: return kTextApeFast.Load();
        case 2000: return kTextApeNormal.Load();
        case 3000: return kTextApeHigh.Load();
        case 4000: return kTextApeExtraHigh.Load();
        case 5000: return kTextApeInsane.Load();
        default: return {};
    }
}

ApeProvider::ApeProvider() {
    AddFormat(L"ape", L"Monkey's Audio", kFormatEncode | kFormatDecode | kFormatTags);
    AddFormat(L"apl", L"Monkey's Audio", kFormatDecode);
    AddFormat(L"wv", L"Wavpack", kFormatTags);
    AddFormat(L"mpc", L"Musepack", kFormatTags);
    AddFormat(L"koraw", L"", kFormatTags);
}

KoResult ApeProvider::GetVersionText(std::wstring& text) {
    text = L"Monkey's Audio (ver.4.11)";
    return KO_OK;
}

bool ApeProvider::IsFormatSupported(const WAVEFORMATEXTENSIBLE& format) {
    // Float, non-PCM and malformed formats are refused before widths, channels and rates are
    // checked.
    if (!IsValidWaveFormat(format) || IsFloatFormat(format) || SubFormatWord(format) != kSubFormatWordPcm) return false;
    if (format.channels != 1 && format.channels != 2) return false;
    // A 24-bit source must come as 24 valid bits in 32-bit containers; packed 24-bit samples
    // (bitsPerSample 24) are refused, as is 8 or 16 with fewer valid bits.
    const bool widths = ((format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
                         format.validBitsPerSample == format.bitsPerSample) ||
                        (format.bitsPerSample == 32 && format.validBitsPerSample == 24);
    return widths && std::find(kApeSampleRates.begin(), kApeSampleRates.end(), format.samplesPerSec) !=
                         kApeSampleRates.end();
}

KoResult ApeProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    int32_t level = 0;
    if (!record || record->codecId != kCodecApe || !IsFormatSupported(record->format) ||
        !ApeLevelOfRecord(*record, &level))
        return KO_E_INVALID_ARG;
    text = ApeLevelName(level);
    return KO_OK;
}

KoResult ApeProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    // A formatTag of 0 means no format is chosen yet, and it gets 44.1 kHz stereo 16-bit; a format
    // already set is kept only when supported, and otherwise the record is left unchanged.
    if (record->format.formatTag == 0) {
        record->format = MakeWaveFormat(44100, 2, 16, true);
    } else if (!IsFormatSupported(record->format)) {
        return KO_E_INVALID_ARG;
    }
    const uint32_t level = kApeDefaultLevel;
    // Only the settings bytes of the built record are taken, so the record keeps its own format
    // object.
    record->settings = MakeProviderFormat(kCodecApe, record->format, &level)->settings;
    record->codecId = kCodecApe;
    return KO_OK;
}

KoResult ApeProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    auto emit = [&callback](const WAVEFORMATEXTENSIBLE& f) {
        for (int32_t level : kLevels) {
            const uint32_t value = static_cast<uint32_t>(level);
            callback(MakeProviderFormat(kCodecApe, f, &value));
        }
    };
    // A given format is emitted with the five levels without being checked against
    // IsFormatSupported.
    if (format) {
        emit(*format);
        return KO_OK;
    }
    // Without a format: 11 rates, 2 channel counts and 3 widths make 66 formats, 330 presets in
    // all.
    for (uint32_t rate : kApeSampleRates)
        for (uint16_t channels : {1, 2})
            for (uint16_t bits : {8, 16, 24}) emit(PresetFormat(rate, channels, bits));
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> ApeProvider::CreateEncoder(const KoProviderFormatPtr& record) {
    int32_t level = kApeDefaultLevel;
    // A record whose settings hold no known level gives no encoder.
    if (!record || !ApeLevelOfRecord(*record, &level)) return nullptr;
    return std::make_unique<ApeEncoder>(level);
}

KoDecoderList ApeProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    KoTrackEntries entries = ReadApeTags(path, options);
    // An ID3 tag of the file is merged into the last entry only, and only when that entry is not
    // null.
    if (!entries.empty() && entries.back()) entries.back()->MergeFrom(ReadId3Tag(path, options, false));
    return MakeTrackDecoders(entries, path, [] { return std::make_shared<ApeDecoder>(); });
}

KoResult ApeProvider::WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring&) {
    std::unique_ptr<IApeTagSet> tags = CreateApeTagSet(path);
    if (!tags) return KO_E_NOT_SUPPORTED;
    if (tags->ClearItems() != ApeError::Success) return KO_E_CODEC;
    // A null tag writes no fields, yet the items were cleared and the file is still saved.
    for (int32_t field = 0; tag && field < 16; ++field) {
        std::wstring text;
        // A field whose text cannot be got is skipped and keeps no old value, since all items were
        // cleared.
        if (tag->GetText(field, text) != KO_OK) continue;
        // Of several values (separated by U+0000) the first is written.
        text = text.substr(0, text.find(L'\0'));
        tags->SetTextW(kApeKeys[field], text);
    }
    return tags->Save(false) == ApeError::Success ? KO_OK : KO_E_CODEC;
}

void RegisterApeProvider(KoProviderList& list, IKoQueryInterface&) {
    list.push_back(std::make_shared<ApeProvider>());
}

bool InstallApeProvider() {
    return KoRegisterProviderKey(L"ape", &RegisterApeProvider);
}
