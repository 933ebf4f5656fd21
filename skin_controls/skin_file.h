// A skin file: a Qt style sheet whose leading comment describes it in "Key: value" lines.
//
//   /* Quillet skin
//    * Name: Dark              display name (Name[de], Name[pt-BR]: per language)
//    * Product: Quillet        the program the skin is made for
//    * Placement: end          "end" lists it after the default skins
//    * Palette-Window: #202124 application palette roles (Window, Base, Text, Button, ...)
//    * Metric-7: 4             answers of the skin's metrics, values and rectangles
//    * Value-Radius: 3
//    * Rect-1001: 0 0 120 24 1 (left top right bottom flags)
//    */
//
// Skin files come from the program's folder but are still read with limits: the header
// must lie in the file's first 16 KiB and the whole file may not exceed 1 MiB.
//
// What a skin's style sheet must do, since the program draws with what the sheet leaves:
// - Palette-Button and Palette-ButtonText are the colours its buttons show: the player's
//   glyphs are drawn in the button text colour where their dark ink would not stand out.
// - Size grips get no background (`QSizeGrip { background: none; }`), or their dots vanish.
// - A sheet that colours text gives disabled controls a colour of their own
//   (`QWidget:disabled`) and read-only fields the window's background (`QLineEdit:read-only`).
// - A sheet that draws a button's border hides the style's focus mark: it draws its own ring,
//   two pixels in the skin's accent, 3:1 or more against the window, the buttons and the
//   fields, from the moment a window opens. Buttons, tabs and fields turn their border into
//   the ring (their padding gives up the room, so nothing inside moves); sliders keep a
//   transparent border for it; check boxes and radio buttons get an `outline` and a ring on
//   their `::indicator`.
// Images the sheet names as url("skin:<file>") come from the skin's own folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace skin {

inline constexpr size_t kHeaderLimit = 16 * 1024;
inline constexpr size_t kFileLimit = 1024 * 1024;

struct SkinHeader {
    std::map<std::string, std::string> values;  // keys in lower case, values trimmed UTF-8

    // The value of a key (lower case), or null.
    const std::string* Find(const std::string& key) const;
    // The display name for a language ("de-AT": Name[de-AT], then Name[de], then Name).
    std::string NameFor(const std::string& language) const;
};

// Reads the header from the start of a file's text; nothing when the text does not start
// with a comment that holds a Name and a Product.
std::optional<SkinHeader> ParseSkinHeader(const std::string& text);

// Reads at most `limit` bytes of a regular file; nothing when it is not one, cannot be read
// or is larger than `limit` while `whole` is set.
std::optional<std::string> ReadSkinFile(const std::string& path, size_t limit, bool whole);

// "12", "-3" -> the number; nothing for anything else or a value outside 32 bits.
std::optional<int32_t> ParseInt32(const std::string& text);

}  // namespace skin
