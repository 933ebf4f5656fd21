// The notices of the program's stores that could not be read or saved, in the user's language:
// the layer below reports what happened in parts (platform::StoreReport) and words them with its
// numbered texts (platform/store_texts.inc); the program gives those texts its language pack's words.
#pragma once

#include <string>
#include <vector>

#include "core/language.h"
#include "platform/store_report.h"

// Every numbered text of the notices, in their order.
std::vector<KoText> KoStoreTexts();

// The notice of a report in the current language (without a language pack, the words of the
// report's own English text).
std::wstring KoStoreReportText(const platform::StoreReport& report);
