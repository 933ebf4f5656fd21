// The registry: a typed tree of keys and values kept in text files of the regedit export syntax.
//
// Two hives: the current user's, in $XDG_CONFIG_HOME/Brenmoor/user.reg, and the machine's, in the first
// folder of $XDG_CONFIG_DIRS (default /etc/xdg) as Brenmoor/system.reg, which is only ever read.
// Key and value names compare case-insensitively and keep the case they were created with; the value
// named "" is the key's unnamed default value. Value data is held as the Windows registry holds it
// (texts in UTF-16LE with their terminating NUL), so that the typed readers can apply its rules.
//
// Every change takes the hive's lock file (flock), re-reads the file, changes it, writes a temporary
// file beside it and renames that over the file: two programs never lose each other's values and a crash
// never leaves a half-written store. A user's file that does not parse, is empty (as a crash on some file
// systems leaves it) or cannot be read is moved aside to a free name ("<name>.corrupt", "<name>.corrupt-1",
// ...), and that is reported once (platform/store_report.h); the hive keeps every key and value read whole
// before a damaged line and starts afresh otherwise. One that cannot be moved aside is left alone and never
// written over. Reads parse the file again only when it was replaced since the last read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store_report.h"

namespace platform {

enum class Hive { CurrentUser, LocalMachine };

// The Windows type numbers, so that the files read like regedit exports.
enum RegType : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegMultiSz = 7,
};

struct RegValue {
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
    bool operator==(const RegValue&) const = default;
};

// Building values.
RegValue RegDword(uint32_t value);
// The text up to its first NUL, stored with one terminating NUL; type kRegSz or kRegExpandSz.
RegValue RegString(const std::wstring& text, uint32_t type = kRegSz);
// Each text (up to its first NUL) followed by a NUL, then one more NUL.
RegValue RegMultiString(const std::vector<std::wstring>& list);
RegValue RegBinary(std::vector<uint8_t> bytes);

// Reading values; nullopt when the value has another type or malformed data.
std::optional<uint32_t> RegAsDword(const RegValue& value);  // kRegDword of 4 bytes
// kRegSz or kRegExpandSz (never expanded) whose data ends with a NUL; the text is cut at its first NUL.
std::optional<std::wstring> RegAsString(const RegValue& value);
// kRegMultiSz ending in two NULs (a single NUL is the empty list); the list ends at its first empty text.
std::optional<std::vector<std::wstring>> RegAsMultiString(const RegValue& value);

// Key paths are relative to the hive's root, components separated by backslashes ("Software\Brenmoor").
bool RegKeyExists(Hive hive, const std::wstring& key);
bool RegQueryValue(Hive hive, const std::wstring& key, const std::wstring& name, RegValue& out);
// Creates the key and its parents as needed. False for the machine hive, for names that a line of the
// file cannot hold (NUL, CR, LF; a backslash in a value name is allowed), for a key more than 512
// levels deep (the Windows registry's bound), or when the file cannot be written.
bool RegSetValue(Hive hive, const std::wstring& key, const std::wstring& name, const RegValue& value);
bool RegCreateKey(Hive hive, const std::wstring& key);
bool RegDeleteValue(Hive hive, const std::wstring& key, const std::wstring& name);
bool RegDeleteKey(Hive hive, const std::wstring& key);  // with every sub-key
std::vector<std::wstring> RegSubKeyNames(Hive hive, const std::wstring& key);
std::vector<std::wstring> RegValueNames(Hive hive, const std::wstring& key);

// The file that holds a hive (UTF-8); empty when no folder for it is known.
std::string RegHiveFile(Hive hive);

// Parsing and writing the file format, for tools and tests. Parse gives false (and a reason) for any text
// that is not a complete store file; the empty text is an empty store. A key more than 512 levels below
// the file's top name is left out with its values and the rest read on; the parse then gives false with
// the first such line (StoreSyntax::kKeyTooDeep), the rest in `whole`. Keys holding no value but
// sub-keys are not written (reading their sub-keys makes them).
class RegDocument {
public:
    RegDocument();
    ~RegDocument();
    RegDocument(const RegDocument&);
    RegDocument& operator=(const RegDocument&);
    RegDocument(RegDocument&&);  // the other is left empty, or with what this held
    RegDocument& operator=(RegDocument&&) noexcept;

    bool Parse(std::string_view text, std::string* error = nullptr);
    // The same, with the reason as a line and what is wrong there (StoreCause::kSyntax); on a
    // failure `whole`, when given, gets every key and value read whole before that line.
    bool Parse(std::string_view text, StoreDetail& error, RegDocument* whole = nullptr);
    std::string Serialize() const;
    // Whether some key holds a value.
    bool HoldsValues() const;

    // Paths here are full paths from the file's top ("HKEY_CURRENT_USER\Software").
    bool KeyExists(const std::wstring& path) const;
    bool CreateKey(const std::wstring& path);
    bool DeleteKey(const std::wstring& path);
    const RegValue* FindValue(const std::wstring& path, const std::wstring& name) const;
    bool SetValue(const std::wstring& path, const std::wstring& name, const RegValue& value);
    bool DeleteValue(const std::wstring& path, const std::wstring& name);
    std::vector<std::wstring> SubKeyNames(const std::wstring& path) const;
    std::vector<std::wstring> ValueNames(const std::wstring& path) const;

    bool operator==(const RegDocument& other) const { return Serialize() == other.Serialize(); }

private:
    struct Node;
    Node* Find(const std::wstring& path) const;
    Node* Make(const std::wstring& path);
    std::unique_ptr<Node> root_;
};

}  // namespace platform
