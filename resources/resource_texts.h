// Numbered texts of the user interface, each with its English default beside its id, listed in
// resource_texts.inc. A text is looked up in the current language pack by id (LoadResourceText);
// a pack that lacks the id leaves the English default.
#pragma once

#include <span>
#include <string>

#include "core/language.h"

#define KO_TEXT KO_TEXT_CONSTANT
#include "resources/resource_texts.inc"
#undef KO_TEXT

// Every text of resource_texts.inc, in its order.
std::span<const KoText> KoResourceTexts();

// The text of a toolbar or player command; null for a command without one.
const KoText* KoFindCommandText(int command);

// A command's tooltip: its text cut at the first tab and to at most 79 characters.
std::wstring KoToolTipText(const KoText& text);
