#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/store_report.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
constexpr const char* kVendorFolder = "Brenmoor";
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

// ---- text conversions ----

// Strict: a text that is not well-formed UTF-8 gives false.
bool FromUtf8Text(std::string_view in, std::wstring& out) {
    bool clean = true;
    out = Decode(in, Encoding::kUtf8, OnInvalid::kStop, &clean);
    return clean;
}

void AppendUtf16(std::vector<uint8_t>& out, std::wstring_view text) {
    const std::string bytes = Encode(text, Encoding::kUtf16Le, OnInvalid::kReplace, L'\uFFFD');
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// `count` UTF-16LE units from unit `first` of the data to a wide text; a lone surrogate
// becomes U+FFFD.
std::wstring FromUtf16(const std::vector<uint8_t>& data, size_t first, size_t count) {
    return Decode(std::string_view(reinterpret_cast<const char*>(data.data()) + 2 * first, 2 * count),
                  Encoding::kUtf16Le);
}

std::u16string Units(const std::vector<uint8_t>& data) {
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

// ---- names ----

// Case folding that does not depend on the C library's locale: ASCII, Latin-1, Greek and Cyrillic.
wchar_t Fold(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// A name as it compares: two names are the same when their folded forms are equal.
std::wstring Folded(std::wstring_view name) {
    std::wstring folded(name);
    for (wchar_t& c : folded) c = Fold(c);
    return folded;
}

bool NameFitsLine(std::wstring_view name) {
    return name.find_first_of(std::wstring_view(L"\0\r\n", 3)) == std::wstring_view::npos;
}

std::vector<std::wstring> SplitPath(std::wstring_view path) {
    std::vector<std::wstring> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find(L'\\', pos);
        if (next == std::wstring_view::npos) next = path.size();
        if (next > pos) parts.emplace_back(path.substr(pos, next - pos));
        pos = next + 1;
    }
    return parts;
}

// ---- value text forms ----

constexpr char kHex[] = "0123456789abcdef";

std::string Quote(std::wstring_view text) {
    std::wstring escaped;
    escaped.reserve(text.size() + 2);
    escaped += L'"';
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'"') escaped += L'\\';
        escaped += c;
    }
    escaped += L'"';
    return ToUtf8(escaped);
}

// A text value is written in quotes only when the quoted form reads back to the same bytes.
bool QuotableText(const RegValue& v, std::wstring& text) {
    if (v.type != kRegSz) return false;
    auto s = RegAsString(v);
    if (!s || !NameFitsLine(*s)) return false;
    if (!(RegString(*s) == v)) return false;
    text = *s;
    return true;
}

void AppendHexData(std::string& out, const std::vector<uint8_t>& data) {
    size_t column = out.size() - (out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            out += ',';
            ++column;
            if (column + 3 > 78) {
                out += "\\\n  ";
                column = 2;
            }
        }
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 0xF];
        column += 2;
    }
}

std::string TypeHex(uint32_t type) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, type, 16);
    return std::string(buf, r.ptr);
}

bool ParseHexNumber(std::string_view s, uint32_t& out) {
    if (s.empty() || s.size() > 8) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out) {
    out.clear();
    s = Trim(s);
    if (s.empty()) return true;
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t next = s.find(',', pos);
        if (next == std::string_view::npos) next = s.size();
        std::string_view token = Trim(s.substr(pos, next - pos));
        uint32_t b = 0;
        if (token.size() != 2 || !ParseHexNumber(token, b)) return false;
        out.push_back(static_cast<uint8_t>(b));
        pos = next + 1;
    }
    return true;
}

// Reads a quoted text starting at s[pos] == '"'; on success pos is just past the closing quote.
bool ParseQuoted(std::string_view s, size_t& pos, std::wstring& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    std::string raw;
    for (size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
            raw += s[++i];
        } else if (c == '"') {
            pos = i + 1;
            return FromUtf8Text(raw, out);
        } else {
            raw += c;
        }
    }
    return false;
}

}  // namespace

// ---- values ----

RegValue RegDword(uint32_t value) {
    RegValue v;
    v.type = kRegDword;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return v;
}

RegValue RegString(const std::wstring& text, uint32_t type) {
    RegValue v;
    v.type = type;
    AppendUtf16(v.data, std::wstring_view(text.c_str()));
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

RegValue RegMultiString(const std::vector<std::wstring>& list) {
    RegValue v;
    v.type = kRegMultiSz;
    for (const auto& s : list) {
        AppendUtf16(v.data, std::wstring_view(s.c_str()));
        v.data.push_back(0);
        v.data.push_back(0);
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

RegValue RegBinary(std::vector<uint8_t> bytes) {
    RegValue v;
    v.type = kRegBinary;
    v.data = std::move(bytes);
    return v;
}

std::optional<uint32_t> RegAsDword(const RegValue& value) {
    if (value.type != kRegDword || value.data.size() != 4) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(value.data[i]) << (8 * i);
    return v;
}

std::optional<std::wstring> RegAsString(const RegValue& value) {
    if (value.type != kRegSz && value.type != kRegExpandSz) return std::nullopt;
    auto units = Units(value.data);
    if (units.empty() || units.back() != 0) return std::nullopt;
    size_t end = 0;
    while (units[end] != 0) ++end;
    return FromUtf16(value.data, 0, end);
}

std::optional<std::vector<std::wstring>> RegAsMultiString(const RegValue& value) {
    if (value.type != kRegMultiSz) return std::nullopt;
    auto units = Units(value.data);
    std::vector<std::wstring> list;
    if (units.size() == 1 && units[0] == 0) return list;  // the empty list as written
    if (units.size() < 2 || units[units.size() - 1] != 0 || units[units.size() - 2] != 0) return std::nullopt;
    size_t start = 0;
    while (start < units.size() && units[start] != 0) {
        size_t end = start;
        while (units[end] != 0) ++end;
        list.push_back(FromUtf16(value.data, start, end - start));
        start = end + 1;
    }
    return list;
}

// ---- the document ----

namespace {

// The entries of a key (its values, or its sub-keys) in the order they were made, each found
// by its name whatever its case: a key of tens of thousands of values loads, and each of
// them is set or deleted, in a time that does not grow with their count.
template <class T>
class NamedEntries {
public:
    using Entry = std::pair<std::wstring, T>;  // the name as made, and what it names

    NamedEntries() = default;
    NamedEntries(const NamedEntries& other) : entries_(other.entries_) { Index(); }
    NamedEntries& operator=(const NamedEntries& other) {
        if (this != &other) {
            entries_ = other.entries_;
            Index();
        }
        return *this;
    }

    const T* Find(std::wstring_view name) const {
        auto it = index_.find(Folded(name));
        return it == index_.end() ? nullptr : &it->second->second;
    }
    // The entry named `name`; a new one (default-made, with the case of `name`) at the end
    // when there is none.
    T& Get(std::wstring_view name) {
        auto [it, made] = index_.try_emplace(Folded(name));
        if (made) it->second = entries_.emplace(entries_.end(), std::wstring(name), T());
        return it->second->second;
    }
    bool Erase(std::wstring_view name) {
        auto it = index_.find(Folded(name));
        if (it == index_.end()) return false;
        entries_.erase(it->second);
        index_.erase(it);
        return true;
    }
    // Every entry, leaving none.
    std::list<Entry> TakeAll() {
        index_.clear();
        return std::move(entries_);
    }

    using const_iterator = typename std::list<Entry>::const_iterator;
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    void Index() {
        index_.clear();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) index_.emplace(Folded(it->first), it);
    }

    std::list<Entry> entries_;
    std::unordered_map<std::wstring, typename std::list<Entry>::iterator> index_;
};

}  // namespace

struct RegDocument::Node {
    NamedEntries<RegValue> values;
    NamedEntries<std::unique_ptr<Node>> children;

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Sub-keys are let go one level after another, not each inside its parent's destructor.
    ~Node() {
        std::vector<std::unique_ptr<Node>> going;
        for (auto& [name, child] : children.TakeAll()) going.push_back(std::move(child));
        while (!going.empty()) {
            std::unique_ptr<Node> node = std::move(going.back());
            going.pop_back();
            for (auto& [name, child] : node->children.TakeAll()) going.push_back(std::move(child));
        }
    }

    Node* Child(std::wstring_view n) const {
        const std::unique_ptr<Node>* child = children.Find(n);
        return child ? child->get() : nullptr;
    }
    std::unique_ptr<Node> Clone() const {
        auto copy = std::make_unique<Node>();
        std::vector<std::pair<const Node*, Node*>> todo{{this, copy.get()}};
        while (!todo.empty()) {
            auto [from, to] = todo.back();
            todo.pop_back();
            to->values = from->values;
            for (const auto& [name, child] : from->children) {
                auto& made = to->children.Get(name);
                made = std::make_unique<Node>();
                todo.emplace_back(child.get(), made.get());
            }
        }
        return copy;
    }
};

namespace {

// Paths of more levels below their hive's top are refused, as the Windows registry refuses
// them: a file cannot make the program hold, walk or write a key of any depth.
constexpr size_t kMostKeyLevels = 512;

// Whether a path split into its names lies within the depth a key may have: its first
// name is the hive's top.
bool WithinDepth(const std::vector<std::wstring>& parts) {
    return parts.size() <= kMostKeyLevels + 1;
}

}  // namespace

RegDocument::RegDocument() : root_(std::make_unique<Node>()) {}
RegDocument::~RegDocument() = default;
RegDocument::RegDocument(const RegDocument& other) : root_(other.root_->Clone()) {}
RegDocument& RegDocument::operator=(const RegDocument& other) {
    if (this != &other) root_ = other.root_->Clone();
    return *this;
}
RegDocument::RegDocument(RegDocument&& other) : RegDocument() {
    root_.swap(other.root_);
}
RegDocument& RegDocument::operator=(RegDocument&& other) noexcept {
    root_.swap(other.root_);
    return *this;
}

RegDocument::Node* RegDocument::Find(const std::wstring& path) const {
    Node* node = root_.get();
    for (const auto& part : SplitPath(path)) {
        node = node->Child(part);
        if (!node) return nullptr;
    }
    return node;
}

RegDocument::Node* RegDocument::Make(const std::wstring& path) {
    auto parts = SplitPath(path);
    if (parts.empty() || !WithinDepth(parts)) return nullptr;
    for (const auto& part : parts)
        if (!NameFitsLine(part)) return nullptr;
    Node* node = root_.get();
    for (const auto& part : parts) {
        std::unique_ptr<Node>& child = node->children.Get(part);
        if (!child) child = std::make_unique<Node>();
        node = child.get();
    }
    return node;
}

bool RegDocument::KeyExists(const std::wstring& path) const {
    return Find(path) != nullptr;
}

bool RegDocument::CreateKey(const std::wstring& path) {
    return Make(path) != nullptr;
}

bool RegDocument::DeleteKey(const std::wstring& path) {
    auto parts = SplitPath(path);
    if (parts.empty()) return false;
    Node* parent = root_.get();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        parent = parent->Child(parts[i]);
        if (!parent) return false;
    }
    return parent->children.Erase(parts.back());
}

const RegValue* RegDocument::FindValue(const std::wstring& path, const std::wstring& name) const {
    Node* node = Find(path);
    if (!node || node == root_.get()) return nullptr;
    return node->values.Find(name);
}

bool RegDocument::SetValue(const std::wstring& path, const std::wstring& name, const RegValue& value) {
    if (!NameFitsLine(name)) return false;
    Node* node = Make(path);
    if (!node) return false;
    node->values.Get(name) = value;
    return true;
}

bool RegDocument::DeleteValue(const std::wstring& path, const std::wstring& name) {
    Node* node = Find(path);
    return node && node->values.Erase(name);
}

std::vector<std::wstring> RegDocument::SubKeyNames(const std::wstring& path) const {
    std::vector<std::wstring> names;
    if (Node* node = Find(path))
        for (const auto& [name, child] : node->children) names.push_back(name);
    return names;
}

std::vector<std::wstring> RegDocument::ValueNames(const std::wstring& path) const {
    std::vector<std::wstring> names;
    if (Node* node = Find(path))
        for (const auto& [name, value] : node->values) names.push_back(name);
    return names;
}

namespace {

void AppendValueLine(std::string& out, const std::wstring& name, const RegValue& value) {
    out += name.empty() ? std::string("@") : Quote(name);
    out += '=';
    std::wstring text;
    if (QuotableText(value, text)) {
        out += Quote(text);
    } else if (auto dw = RegAsDword(value)) {
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", *dw);
        out += "dword:";
        out += buf;
    } else {
        out += value.type == kRegBinary ? std::string("hex:") : "hex(" + TypeHex(value.type) + "):";
        AppendHexData(out, value.data);
    }
    out += '\n';
}

}  // namespace

std::string RegDocument::Serialize() const {
    std::string out = kHeader;
    out += "\n\n";
    // Keys in depth-first order, the path of each made from its parent's, which the walk keeps.
    // A key that holds no value but sub-keys is not written: reading its sub-keys makes it, and
    // its path written once per level would make the file grow with the square of the depth.
    struct Level {
        NamedEntries<std::unique_ptr<Node>>::const_iterator next, end;
        size_t pathSize;  // of the path of the key whose sub-keys these are
    };
    std::string path;
    std::vector<Level> walk{{root_->children.begin(), root_->children.end(), 0}};
    while (!walk.empty()) {
        Level& level = walk.back();
        if (level.next == level.end) {
            walk.pop_back();
            continue;
        }
        const auto& [name, child] = *level.next++;
        path.resize(level.pathSize);
        if (!path.empty()) path += '\\';
        path += ToUtf8(name);
        const Node& node = *child;
        if (!node.values.empty() || node.children.empty()) {
            out += '[';
            // A path whose first key begins with '-' would read back as that key's deletion: a
            // backslash before it, which reading drops, keeps it a key.
            if (path.front() == '-') out += '\\';
            out += path;
            out += "]\n";
            for (const auto& [valueName, value] : node.values) AppendValueLine(out, valueName, value);
            out += '\n';
        }
        walk.push_back({node.children.begin(), node.children.end(), path.size()});
    }
    return out;
}

bool RegDocument::Parse(std::string_view text, std::string* error) {
    StoreDetail detail;
    if (Parse(text, detail)) return true;
    if (error) *error = detail.Text();
    return false;
}

bool RegDocument::HoldsValues() const {
    std::vector<const Node*> todo{root_.get()};
    while (!todo.empty()) {
        const Node* node = todo.back();
        todo.pop_back();
        if (!node->values.empty()) return true;
        for (const auto& [name, child] : node->children) todo.push_back(child.get());
    }
    return false;
}

bool RegDocument::Parse(std::string_view text, StoreDetail& error, RegDocument* whole) {
    RegDocument doc;
    // A value is added once its line (and the lines it goes on in) has been read whole: what the
    // document holds at a damaged line was read whole before it.
    auto fail = [&error, &doc, whole](size_t line, StoreSyntax why) {
        error = StoreDetail::Syntax(line, why);
        if (whole) *whole = std::move(doc);
        return false;
    };
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }

    bool haveHeader = false;
    Node* current = nullptr;
    // A key nested deeper than a key may be is left out, its values read into `refused` and
    // dropped; the rest of the file is read on.
    Node refused;
    size_t firstRefused = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        size_t lineNo = i + 1;
        std::string_view line = lines[i];
        if (Trim(line).empty() || line.front() == ';') continue;
        if (!haveHeader) {
            if (Trim(line) != kHeader) return fail(lineNo, StoreSyntax::kNotRegistryFile);
            haveHeader = true;
            continue;
        }
        if (line.front() == '[') {
            std::string_view t = Trim(line);
            if (t.back() != ']') return fail(lineNo, StoreSyntax::kUnterminatedKey);
            std::string_view inner = t.substr(1, t.size() - 2);
            bool remove = !inner.empty() && inner.front() == '-';
            if (remove) inner.remove_prefix(1);
            std::wstring path;
            if (!FromUtf8Text(inner, path)) return fail(lineNo, StoreSyntax::kBadKeyName);
            const std::vector<std::wstring> parts = SplitPath(path);
            if (parts.empty()) return fail(lineNo, StoreSyntax::kBadKeyName);
            if (remove) {
                doc.DeleteKey(path);
                current = nullptr;
            } else if (!WithinDepth(parts)) {
                if (firstRefused == 0) firstRefused = lineNo;
                refused.values = {};
                current = &refused;
            } else {
                current = doc.Make(path);
                if (!current) return fail(lineNo, StoreSyntax::kBadKeyName);
            }
            continue;
        }
        if (line.front() != '"' && line.front() != '@') return fail(lineNo, StoreSyntax::kUnexpectedText);
        if (!current) return fail(lineNo, StoreSyntax::kValueOutsideKey);

        std::wstring name;
        size_t p = 0;
        if (line.front() == '@') {
            p = 1;
        } else if (!ParseQuoted(line, p, name)) {
            return fail(lineNo, StoreSyntax::kBadValueName);
        }
        std::string_view rest = Trim(line.substr(p));
        if (rest.empty() || rest.front() != '=') return fail(lineNo, StoreSyntax::kMissingEquals);
        rest = Trim(rest.substr(1));

        RegValue value;
        if (rest == "-") {
            current->values.Erase(name);
            continue;
        } else if (!rest.empty() && rest.front() == '"') {
            std::wstring data;
            size_t q = 0;
            if (!ParseQuoted(rest, q, data) || !Trim(rest.substr(q)).empty())
                return fail(lineNo, StoreSyntax::kBadTextValue);
            value = RegString(data);
        } else if (rest.substr(0, 6) == "dword:") {
            uint32_t dw = 0;
            if (!ParseHexNumber(Trim(rest.substr(6)), dw)) return fail(lineNo, StoreSyntax::kBadDwordValue);
            value = RegDword(dw);
        } else if (rest.substr(0, 3) == "hex") {
            std::string_view spec = rest.substr(3);
            uint32_t type = kRegBinary;
            if (!spec.empty() && spec.front() == '(') {
                size_t close = spec.find(')');
                if (close == std::string_view::npos || !ParseHexNumber(spec.substr(1, close - 1), type))
                    return fail(lineNo, StoreSyntax::kBadValueType);
                spec.remove_prefix(close + 1);
            }
            if (spec.empty() || spec.front() != ':') return fail(lineNo, StoreSyntax::kBadHexValue);
            // A value goes on while its line ends with '\\'; each piece is appended once,
            // so a long binary value costs time in proportion to its length.
            std::string joined;
            for (std::string_view piece = spec.substr(1);;) {
                std::string_view t = Trim(piece);
                const bool more = !t.empty() && t.back() == '\\';
                if (more) t.remove_suffix(1);
                joined.append(t);
                if (!more) break;
                if (++i >= lines.size()) return fail(lineNo, StoreSyntax::kUnterminatedHexValue);
                piece = lines[i];
            }
            value.type = type;
            if (!ParseHexBytes(joined, value.data)) return fail(lineNo, StoreSyntax::kBadHexBytes);
        } else {
            return fail(lineNo, StoreSyntax::kBadValueData);
        }
        current->values.Get(name) = std::move(value);
    }
    if (!haveHeader && !lines.empty()) {
        bool blank = true;
        for (auto l : lines)
            if (!Trim(l).empty()) blank = false;
        if (!blank) return fail(1, StoreSyntax::kNotRegistryFile);
    }
    if (firstRefused != 0) return fail(firstRefused, StoreSyntax::kKeyTooDeep);
    *this = std::move(doc);
    return true;
}

// ---- hives on disk ----

namespace {

std::wstring HiveTop(Hive hive) {
    return hive == Hive::CurrentUser ? L"HKEY_CURRENT_USER" : L"HKEY_LOCAL_MACHINE";
}

std::wstring FullPath(Hive hive, const std::wstring& key) {
    std::wstring path = HiveTop(hive);
    for (const auto& part : SplitPath(key)) path += L"\\" + part;
    return path;
}

struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const FileId& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileId IdOf(const struct stat& st) {
    FileId id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    id.ctime = st.st_ctim;
    return id;
}

FileId StatId(const std::string& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return {};
    return IdOf(st);
}

enum class ReadResult {
    Missing,
    Ok,
    Failed,  // there, but not readable as a store
    Busy,    // the system was short of something (descriptors, memory): try again later
};

bool Passing(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

// Reads the whole file through one descriptor so that the identity matches the bytes read;
// `why` says what kept it from being read.
ReadResult ReadWhole(const std::string& file, std::string& text, FileId& id, StoreDetail& why) {
    text.clear();
    id = {};
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return ReadResult::Missing;
        id = StatId(file);
        why = StoreDetail(StoreCause::kCannotOpen, ErrorText(error));
        return Passing(error) ? ReadResult::Busy : ReadResult::Failed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        why = StoreDetail(StoreCause::kCannotExamine, ErrorText(error));
        return Passing(error) ? ReadResult::Busy : ReadResult::Failed;
    }
    id = IdOf(st);
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        close(fd);
        why = StoreDetail(S_ISREG(st.st_mode) ? StoreCause::kTooLarge : StoreCause::kNotAFile);
        return ReadResult::Failed;
    }
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            why = StoreDetail(StoreCause::kCannotRead, ErrorText(error));
            return Passing(error) ? ReadResult::Busy : ReadResult::Failed;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    close(fd);
    return ReadResult::Ok;
}

// The document of the user's store file that was read; false, with why, when it cannot be
// used, and `whole` holding what was read whole before the damage. The program never writes
// an empty file, but a crash on some file systems leaves one.
bool ParseUserStore(const std::string& text, RegDocument& doc, StoreDetail& why, RegDocument& whole) {
    whole = RegDocument();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        why = StoreDetail(StoreCause::kEmpty);
        return false;
    }
    return doc.Parse(text, why, &whole);
}

struct HiveCache {
    std::mutex lock;
    std::string file;  // the file the cached document belongs to
    bool loaded = false;
    FileId id;
    RegDocument doc;
    FileId reportedBad;  // a file already reported as unreadable and left where it is
};

HiveCache& CacheOf(Hive hive) {
    static HiveCache user;
    static HiveCache machine;
    return hive == Hive::CurrentUser ? user : machine;
}

std::string DirOf(const std::string& file) {
    return file.substr(0, file.rfind('/'));
}

class FileLock {
public:
    explicit FileLock(const std::string& file) {
        fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    bool Held() const { return fd_ >= 0; }
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

bool WriteAtomically(const std::string& file, const std::string& text) {
    if (!WriteWholeFile(file, text)) return false;
    int dfd = open(DirOf(file).c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// With the lock held: a regular file that cannot be used is moved aside, what was read whole of it
// (`whole`, emptied when it is not kept) is written in its place, and that is reported. False when
// it is not a regular file or cannot be moved: it stays as it is, and is not reported here.
bool SetAside(const std::string& file, const StoreDetail& why, RegDocument& whole) {
    struct stat st {};
    const std::string aside =
        lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? MoveStoreAside(file) : "";
    if (aside.empty()) return false;
    const bool kept = whole.HoldsValues() && WriteAtomically(file, whole.Serialize());
    if (!kept) whole = RegDocument();
    ReportStoreProblem(kept ? StoreProblem::kUnreadablePartKept : StoreProblem::kUnreadable, file, why,
                       aside);
    return true;
}

// With the lock held: the current document of a writable hive; a file that cannot be used
// is moved aside. False when the file must not be written over now.
bool LoadLocked(const std::string& file, RegDocument& doc) {
    std::string text;
    StoreDetail why;
    FileId id;
    const ReadResult r = ReadWhole(file, text, id, why);
    doc = RegDocument();
    if (r == ReadResult::Missing) return true;
    if (r == ReadResult::Busy) {
        ReportStoreProblem(StoreProblem::kWriteFailed, file, why);
        return false;
    }
    RegDocument whole;
    if (r == ReadResult::Ok && ParseUserStore(text, doc, why, whole)) return true;
    doc = std::move(whole);
    if (SetAside(file, why, doc)) return true;
    ReportStoreProblem(StoreProblem::kUnreadableLeft, file, why);
    return false;
}

// Runs a reader over the current document of a hive.
template <class Fn>
auto WithDocument(Hive hive, Fn fn) {
    HiveCache& cache = CacheOf(hive);
    std::lock_guard<std::mutex> guard(cache.lock);
    std::string file = RegHiveFile(hive);
    if (file.empty()) return fn(RegDocument());

    FileId now = StatId(file);
    if (cache.loaded && cache.file == file && cache.id == now)
        return fn(static_cast<const RegDocument&>(cache.doc));

    std::string text;
    StoreDetail why;
    FileId id;
    RegDocument doc;
    const ReadResult r = ReadWhole(file, text, id, why);
    // Nothing is kept of a read the system was too short of something to make: the next read
    // tries again.
    if (r == ReadResult::Busy) return fn(RegDocument());
    const bool user = hive == Hive::CurrentUser;
    RegDocument whole;
    // The machine's file is the administrator's: only one that does not parse is told of.
    const bool unusable = r == ReadResult::Ok
                              ? (user ? !ParseUserStore(text, doc, why, whole) : !doc.Parse(text, why))
                              : r == ReadResult::Failed && user;
    if (unusable) {
        doc = RegDocument();
        bool handled = false;
        if (user) {
            FileLock lock(file);
            if (lock.Held() && !(StatId(file) == id)) {
                id = {};  // replaced meanwhile: read it afresh next time
                handled = true;
            } else if (lock.Held() && SetAside(file, why, whole)) {
                doc = std::move(whole);
                id = StatId(file);
                handled = true;
            }
        }
        if (!handled && !(cache.reportedBad == id)) {
            ReportStoreProblem(StoreProblem::kUnreadableLeft, file, why);
            cache.reportedBad = id;
        }
    } else if (r == ReadResult::Failed) {
        doc = RegDocument();
    }
    cache.file = file;
    cache.id = id;
    cache.doc = std::move(doc);
    cache.loaded = true;
    return fn(static_cast<const RegDocument&>(cache.doc));
}

// Applies a change to a writable hive under its lock and replaces the file when anything changed.
template <class Fn>
bool Change(Hive hive, Fn fn) {
    if (hive != Hive::CurrentUser) return false;
    HiveCache& cache = CacheOf(hive);
    std::lock_guard<std::mutex> guard(cache.lock);
    std::string file = RegHiveFile(hive);
    if (file.empty()) return false;
    if (!MakeFolders(DirOf(file))) {
        ReportStoreProblem(StoreProblem::kWriteFailed, file,
                           StoreDetail(StoreCause::kFolderNotMade, ErrorText(errno)));
        return false;
    }

    FileLock lock(file);
    if (!lock.Held()) {
        ReportStoreProblem(StoreProblem::kWriteFailed, file,
                           StoreDetail(StoreCause::kCannotLock, ErrorText(lock.Error())));
        return false;
    }
    RemoveStaleTempFiles(file);
    RegDocument doc;
    if (!LoadLocked(file, doc)) return false;
    std::string before = doc.Serialize();
    if (!fn(doc)) return false;
    std::string after = doc.Serialize();
    if (after != before && !WriteAtomically(file, after)) {
        ReportStoreProblem(StoreProblem::kWriteFailed, file,
                           StoreDetail(StoreCause::kSystem, ErrorText(errno)));
        cache.loaded = false;
        return false;
    }
    cache.file = file;
    cache.id = StatId(file);
    cache.doc = std::move(doc);
    cache.loaded = true;
    return true;
}

}  // namespace

std::string RegHiveFile(Hive hive) {
    if (hive == Hive::CurrentUser) {
        std::string base = RoamingAppDataFolder(false);
        if (base.empty()) return {};
        return base + "/" + kVendorFolder + "/user.reg";
    }
    std::string dirs;
    if (const char* v = std::getenv("XDG_CONFIG_DIRS")) dirs = v;
    std::string first = dirs.substr(0, dirs.find(':'));
    if (first.empty() || first[0] != '/') first = "/etc/xdg";
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    return first + "/" + kVendorFolder + "/system.reg";
}

bool RegKeyExists(Hive hive, const std::wstring& key) {
    std::wstring path = FullPath(hive, key);
    return WithDocument(hive, [&](const RegDocument& doc) { return doc.KeyExists(path); });
}

bool RegQueryValue(Hive hive, const std::wstring& key, const std::wstring& name, RegValue& out) {
    std::wstring path = FullPath(hive, key);
    return WithDocument(hive, [&](const RegDocument& doc) {
        const RegValue* v = doc.FindValue(path, name);
        if (v) out = *v;
        return v != nullptr;
    });
}

bool RegSetValue(Hive hive, const std::wstring& key, const std::wstring& name, const RegValue& value) {
    if (!NameFitsLine(name)) return false;
    std::wstring path = FullPath(hive, key);
    return Change(hive, [&](RegDocument& doc) { return doc.SetValue(path, name, value); });
}

bool RegCreateKey(Hive hive, const std::wstring& key) {
    std::wstring path = FullPath(hive, key);
    return Change(hive, [&](RegDocument& doc) { return doc.CreateKey(path); });
}

bool RegDeleteValue(Hive hive, const std::wstring& key, const std::wstring& name) {
    std::wstring path = FullPath(hive, key);
    return Change(hive, [&](RegDocument& doc) { return doc.DeleteValue(path, name); });
}

bool RegDeleteKey(Hive hive, const std::wstring& key) {
    if (SplitPath(key).empty()) return false;
    std::wstring path = FullPath(hive, key);
    return Change(hive, [&](RegDocument& doc) { return doc.DeleteKey(path); });
}

std::vector<std::wstring> RegSubKeyNames(Hive hive, const std::wstring& key) {
    std::wstring path = FullPath(hive, key);
    return WithDocument(hive, [&](const RegDocument& doc) { return doc.SubKeyNames(path); });
}

std::vector<std::wstring> RegValueNames(Hive hive, const std::wstring& key) {
    std::wstring path = FullPath(hive, key);
    return WithDocument(hive, [&](const RegDocument& doc) { return doc.ValueNames(path); });
}

}  // namespace platform
