// Numbered texts of the playlist services with their English defaults, listed in playlist_texts.inc.
#pragma once

#include <vector>

#include "core/language.h"

#define KO_TEXT KO_TEXT_CONSTANT
#include "playlist/playlist_texts.inc"
#undef KO_TEXT

// Every numbered text the playlist services load: the list above and the tag names of the item meta
// service (11501 ...).
std::vector<KoText> KoPlaylistTexts();
