// The numbered texts that describe output formats in the program's windows, each with its English
// default beside its id, listed in format_texts.inc; looked up in the current language pack
// (KoText::Load), so that the Quality summary and the format lists speak the program's language.
#pragma once

#include <string>
#include <vector>

#include "core/language.h"

#define KO_TEXT KO_TEXT_CONSTANT
#include "providers/format_texts.inc"
#undef KO_TEXT

// Every text of format_texts.inc, in its order.
inline std::vector<KoText> KoFormatTexts() {
    return {
#define KO_TEXT KO_TEXT_ELEMENT
#include "providers/format_texts.inc"
#undef KO_TEXT
    };
}

// A format's name as the pickers show it: in the program's language where the provider's English
// name is words of the language (12120 and on), else the name as it is.
inline std::wstring KoFormatDisplayName(const std::wstring& english) {
    for (const KoText& text : KoFormatTexts())
        if (text.id >= 12120 && text.id < 12200 && english == text.english) return text.Load();
    return english;
}

// A sample rate ("44100 Hz") and a sample size ("16 bit", "float") in the current language.
inline std::wstring KoSampleRateText(uint32_t rate) {
    return KoFormatText(kTextSampleRateHz.Load(), {static_cast<int64_t>(rate)});
}
inline std::wstring KoSampleBitsText(bool isFloat, uint32_t validBits) {
    return isFloat ? kTextSampleFloat.Load()
                   : KoFormatText(kTextSampleBits.Load(), {static_cast<int64_t>(validBits)});
}
