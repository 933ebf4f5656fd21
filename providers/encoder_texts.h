// The numbered texts in which the encoders, the encoder program bridge and the writers of output
// files tell why their work failed, each with its English default beside its id, listed in
// encoder_texts.inc; worded in the current language pack when the failure happens
// (KoText::Format), so that the conversion log speaks the program's language.
#pragma once

#include <vector>

#include "core/language.h"

#define KO_TEXT KO_TEXT_CONSTANT
#include "providers/encoder_texts.inc"
#undef KO_TEXT

// Every text of encoder_texts.inc, in its order.
inline std::vector<KoText> KoEncoderTexts() {
    return {
#define KO_TEXT KO_TEXT_ELEMENT
#include "providers/encoder_texts.inc"
#undef KO_TEXT
    };
}
