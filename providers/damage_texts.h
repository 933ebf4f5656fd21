// The numbered texts in which the decoders tell of damage in their sources, each with its English
// default beside its id, listed in damage_texts.inc. A decoder words its damage when it meets it,
// in the current language pack (KoText::Format), so that the conversion log speaks the program's
// language after the log's own prefix as well.
#pragma once

#include <vector>

#include "core/language.h"

#define KO_TEXT KO_TEXT_CONSTANT
#include "providers/damage_texts.inc"
#undef KO_TEXT

// Every text of damage_texts.inc, in its order.
inline std::vector<KoText> KoDamageTexts() {
    return {
#define KO_TEXT KO_TEXT_ELEMENT
#include "providers/damage_texts.inc"
#undef KO_TEXT
    };
}
