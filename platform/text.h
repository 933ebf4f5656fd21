// Conversions between wide text (std::wstring, UTF-32 on Linux) and the byte
// encodings the program meets in files and tags: UTF-8, UTF-16LE and Windows-1252.
//
// The "ANSI" code page of the design is the system's own. Text that declares no
// encoding is read in it (DecodeUndeclared): on Linux that is UTF-8, as Linux programs
// write such text, with Windows-1252 for bytes that are no UTF-8, as Windows programs
// wrote them. Text with an encoding of its own (an ID3v2 frame's encoding byte, a
// byte-order mark, a format that says UTF-8) is read in that encoding, and what the
// program writes in an 8-bit field is Windows-1252, which Windows programs read back.
// Built on iconv.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class Encoding {
    kUtf8,
    kUtf16Le,      // two bytes per unit, little-endian, surrogate pairs for U+10000 and above
    kWindows1252,  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the C1 controls, as Windows does
};

// What a conversion does with input it cannot convert: an invalid or truncated
// byte sequence when decoding, a character the target cannot hold when encoding.
enum class OnInvalid {
    kStop,     // keep what came before it and drop the rest
    kReplace,  // put the replacement in its place and carry on
};

// Decodes bytes into wide text. With kReplace every invalid sequence becomes one
// U+FFFD. *clean (when given) tells whether the whole input was valid.
std::wstring Decode(std::string_view bytes, Encoding from, OnInvalid mode = OnInvalid::kReplace,
                    bool* clean = nullptr);

// Encodes wide text. With kReplace each character the target cannot hold (or that
// is no Unicode scalar value) becomes `replacement`, which must itself be
// encodable. *clean (when given) tells whether every character was encoded.
std::string Encode(std::wstring_view text, Encoding to, OnInvalid mode = OnInvalid::kReplace,
                   wchar_t replacement = L'?', bool* clean = nullptr);

// How the bytes of undeclared text end.
enum class FieldEnd {
    kWhole,   // they are the whole text
    kFilled,  // they fill a field of fixed width, and a writer that cut UTF-8 text to the
              // width (ffmpeg does in ID3v1) may have cut a character in two at its end
};

// Text without a declared encoding (RIFF INFO and DISP chunks, ID3v1 records, APE 1.0
// values, cue sheets and M3U lists without a byte-order mark). UTF-8 when the bytes are valid
// UTF-8 throughout (no overlong form, no surrogate, nothing above U+10FFFF, no
// sequence cut short), Windows-1252 otherwise; the choice is made for the whole text,
// so one text never mixes the two. A 0 byte is a character like any other: callers
// whose fields end at their first 0 byte cut them first.
//
// kFilled also reads as UTF-8 a field that is valid UTF-8 up to a sequence cut short
// by its last byte, provided it holds a character of several bytes before that; the
// cut character is dropped. Windows-1252 text seldom forms such a character, while a
// field that ends in one accented letter after plain ASCII ("...Fu\xDF") stays
// Windows-1252.
std::wstring DecodeUndeclared(std::string_view bytes, FieldEnd end = FieldEnd::kWhole);

// UTF-16 held as char16_t units (in the host's order), surrogate pairs included.
std::wstring Utf16ToWide(std::u16string_view text, OnInvalid mode = OnInvalid::kReplace,
                         bool* clean = nullptr);
std::u16string WideToUtf16(std::wstring_view text, OnInvalid mode = OnInvalid::kReplace,
                           bool* clean = nullptr);

// Shorthands for the common case: UTF-8 with replacement characters.
inline std::wstring FromUtf8(std::string_view bytes) {
    return Decode(bytes, Encoding::kUtf8);
}
inline std::string ToUtf8(std::wstring_view text) {
    return Encode(text, Encoding::kUtf8, OnInvalid::kReplace, L'\uFFFD');
}

// The character set of the locale that the environment names (LC_ALL, LC_CTYPE, LANG),
// as iconv names it: how a program started now reads the bytes of its arguments.
// "ANSI_X3.4-1968" (ASCII) for the C locale and for a locale that is not installed,
// unless its name says UTF-8.
std::string EnvironmentCharset();

// True when the text converts into the character set and back unchanged.
bool SurvivesCharset(std::wstring_view text, const std::string& charset);

}  // namespace platform
