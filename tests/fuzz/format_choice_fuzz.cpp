// The stored output-format choice: a record's bytes as the settings hold them, parsed
// and then shown to every provider that may be asked about it (describe, complete).
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "codecs/mp3/mp3_provider.h"
#include "providers/koraw_provider.h"
#include "providers/provider_format.h"
#include "providers/raw_provider.h"
#include "providers/wav_provider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto providers = [] {
        std::list<KoProviderPtr> all = CreateWavExtProviders();
        all.splice(all.end(), CreateRawProviders());
        all.splice(all.end(), CreateKorawProviders());
        all.push_back(std::make_shared<Mp3Provider>());
        return all;
    }();
    KoProviderFormat record;
    if (!ParseProviderFormat(data, size, record)) return 0;
    for (const auto& provider : providers) {
        auto copy = std::make_shared<KoProviderFormat>(record);
        std::wstring text;
        provider->DescribeSettings(copy, text);
        provider->MakeDefaultSettings(copy);
        provider->EnumPresets([](const KoProviderFormatPtr&) {}, &record.format);
    }
    return 0;
}
