/*
 * Gives the platform layer's numbered store texts to the program as KoText entries, and words a
 * store report by formatting each of its texts through KoText::Format, converting between UTF-8
 * and wide strings on the way in and out.
 */
#include "core/store_texts.h"

#include <variant>

#include "platform/text.h"

std::vector<KoText> KoStoreTexts() {
    std::vector<KoText> texts;
    for (const platform::StoreText& text : platform::StoreTexts()) texts.push_back({text.id, text.english});
    return texts;
}

std::wstring KoStoreReportText(const platform::StoreReport& report) {
    const auto words = [](const platform::StoreText& text, const std::vector<platform::StoreArg>& args) {
        std::vector<KoFormatArg> filled;
        for (const platform::StoreArg& arg : args) {
            // A text argument is widened from UTF-8; every other argument is taken as an int64_t
            // number.
            if (const auto* words = std::get_if<std::string>(&arg))
                filled.emplace_back(platform::FromUtf8(*words));
            else
                filled.emplace_back(std::get<int64_t>(arg));
        }
        return platform::ToUtf8(KoText{text.id, text.english}.Format(filled));
    };
    return platform::FromUtf8(platform::WordStoreReport(report, words));
}
