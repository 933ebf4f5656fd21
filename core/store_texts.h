// The notices of the program's stores that could not be read or saved, in the user's language:
// the layer below reports what happened in parts (platform::StoreReport), and the program words the
// report with the numbered texts of store_texts.inc when it shows it.
#pragma once

#include <string>
#include <vector>

#include "core/language.h"
#include "platform/store_report.h"

#define KO_TEXT KO_TEXT_CONSTANT
#include "core/store_texts.inc"
#undef KO_TEXT

// Every text of store_texts.inc, in its order.
inline std::vector<KoText> KoStoreTexts() {
    return {
#define KO_TEXT KO_TEXT_ELEMENT
#include "core/store_texts.inc"
#undef KO_TEXT
    };
}

// The notice of a report in the current language (without a language pack, the words of the
// report's own English text).
std::wstring KoStoreReportText(const platform::StoreReport& report);
