// The language of what Qt draws itself: the file pickers, the buttons of message boxes, the
// context menus of text fields, key names, and the dates, sizes and file types Qt formats. The
// program's own texts come from its language packs; these come from Qt's translations (Debian's
// qt6-translations-l10n) and from the locale of the chosen language.
#pragma once

#include <string>

namespace win {

// Makes Qt speak the language of the code ("de", "pt-BR"; "en" or empty: Qt's own English),
// replacing the previous choice, and makes that language the default locale, keeping the
// system's country where it goes with the language. True when Qt's translation of that language
// was found (always true for English). Needs the application object; UI thread.
bool SetToolkitLanguage(const std::string& code);

// The code of the language Qt speaks now ("" until one was set).
std::string ToolkitLanguage();

}  // namespace win
