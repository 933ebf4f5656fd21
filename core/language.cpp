/*
 * Loads language packs as data-only string tables, picks one from the stored choice and formats
 * translated texts with type-checked arguments. KoStringTable::Parse turns a pack's UTF-8 lines
 * into an id-to-text map. impl::Load scans the packs' folder, keeps one table per display name and
 * makes the chosen one the module. The process-wide resource instance that LoadResourceText reads
 * is replaced only through KoExchangeResourceInstance, which AttachResourceModule and an
 * on-the-fly selection call. KoFormatText first lists a text's directives and hands the text to
 * the formatter only when they match the arguments in number and kind.
 */
#include "core/language.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include <boost/format.hpp>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

// The largest pack file that is read, 4 MiB; a larger or unreadable file makes Load return null.
constexpr uint64_t kMaxPackSize = 4 * 1024 * 1024;
// Settings key of the stored choice, a display name such as "de" or "pt-BR".
constexpr const wchar_t* kCurrentKey = L"Language\\Current";
// English unit words; exactly five are needed, one for each power of 1024 up to TB.
constexpr const wchar_t* kSizeUnits = L"bytes KB MB GB TB";
constexpr const wchar_t* kRateUnits = L"bytes/sec KB/s MB/s GB/s TB/s";

// The table the window layer reads texts from, shared by all threads, so each access takes
// resourceLock.
std::mutex resourceLock;
KoResourceModule resourceInstance;

// ---- translated text formatting ----

// The widest field or longest precision a directive may ask for.
constexpr size_t kMaxFieldWidth = 4096;

struct Directive {
    int position = 0;  // 1-based for "%2$s", 0 for a directive without one, -1 for a bad one
    wchar_t letter = 0;
};

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// The printf-style directives of a text; "%%" is none.
std::vector<Directive> FindDirectives(const std::wstring& text) {
    static const std::wstring_view kFlags = L"-=_+#0 ";
    static const std::wstring_view kSizes = L"lLh";
    // Conversion letters; Fits decides which argument kind each one accepts.
    static const std::wstring_view kLetters = L"pxXodiueEfgGsScC";
    std::vector<Directive> found;
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (text[i] != L'%') {
            ++i;
            continue;
        }
        // "%%" is a literal percent and takes no argument.
        if (i + 1 < n && text[i + 1] == L'%') {
            i += 2;
            continue;
        }
        Directive d;
        size_t j = i + 1;
        // k scans ahead; when no '$' follows the digits, j stays where it is and the same digits
        // are read below as a width.
        size_t k = j;
        while (k < n && IsDigit(text[k])) ++k;
        // Digits followed by '$' give a position, so "%12$s" gives 12. pos stops growing once it
        // reaches 1000, so a long digit run cannot overflow; such a position exceeds any argument
        // count and DirectivesMatch rejects it.
        if (k > j && k < n && text[k] == L'$') {
            int pos = 0;
            for (size_t p = j; p < k && pos < 1000; ++p) pos = pos * 10 + (text[p] - L'0');
            d.position = pos > 0 ? pos : -1;  // "%0$d" names no argument
            j = k + 1;
        }
        while (j < n && kFlags.find(text[j]) != std::wstring_view::npos) ++j;
        // A width or precision beyond kMaxFieldWidth makes the directive unusable: the
        // formatter would fill gigabytes (or overflow) for "%2147483647s".
        auto number = [&] {
            // value stops growing once it passes kMaxFieldWidth, so "%99999s" stops at 9999, above
            // 4096, without overflow, and the directive is marked bad.
            size_t value = 0;
            for (; j < n && IsDigit(text[j]); ++j)
                if (value <= kMaxFieldWidth) value = value * 10 + static_cast<size_t>(text[j] - L'0');
            if (value > kMaxFieldWidth) d.position = -1;
        };
        number();
        // A precision needs a digit after the dot; in "%.s" j stays on the dot, which is no
        // letter, so the directive is bad.
        if (j + 1 < n && text[j] == L'.' && IsDigit(text[j + 1])) {
            ++j;
            number();
        }
        // At most one size letter is allowed: "%ld" passes, while in "%lld" the second 'l' is not
        // a letter and the directive is bad.
        if (j < n && kSizes.find(text[j]) != std::wstring_view::npos) ++j;
        if (j < n && kLetters.find(text[j]) != std::wstring_view::npos) {
            d.letter = text[j];
            found.push_back(d);
            i = j + 1;
        } else {
            // A '%' that starts no directive of ours: the text is not formatted at all,
            // so no other formatter syntax ("%|40t|", "%1%") reaches the formatter.
            found.push_back(Directive{-1, 0});
            // Scanning resumes just past the '%'; the -1 entry alone is enough to make
            // DirectivesMatch fail.
            ++i;
        }
    }
    return found;
}

bool Fits(wchar_t letter, KoFormatArg::Kind kind) {
    switch (kind) {
        case KoFormatArg::Kind::Integer:
            return std::wstring_view(L"diouxXp").find(letter) != std::wstring_view::npos;
        case KoFormatArg::Kind::Real:
            return std::wstring_view(L"eEfgG").find(letter) != std::wstring_view::npos;
        case KoFormatArg::Kind::Text:
            return letter == L's' || letter == L'S';
        case KoFormatArg::Kind::Char:
            return letter == L'c' || letter == L'C';
    }
    return false;
}

bool DirectivesMatch(const std::vector<Directive>& directives, const std::vector<KoFormatArg>& args) {
    // A text without directives matches only an empty argument list.
    if (directives.empty()) return args.empty();
    // The first directive sets the style for all of them, positional or not; mixing "%1$s" with
    // "%d" fails.
    bool positional = directives.front().position != 0;
    size_t highest = 0;
    for (size_t i = 0; i < directives.size(); ++i) {
        const Directive& d = directives[i];
        if (d.position < 0 || (d.position != 0) != positional) return false;
        // A positional "%2$s" reads args[1]; plain directives read the arguments in order.
        size_t index = positional ? static_cast<size_t>(d.position - 1) : i;
        if (index >= args.size() || !Fits(d.letter, args[index].GetKind())) return false;
        highest = std::max(highest, index + 1);
    }
    // With positions, the highest one must equal the argument count, so a text naming at most
    // "%2$" fails with three arguments; without positions there must be one directive per
    // argument.
    return positional ? highest == args.size() : directives.size() == args.size();
}

// ---- sizes ----

std::wstring Decimal(int64_t value) {
    // 24 characters hold any int64_t in decimal, sign included.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::wstring(buf, r.ptr);
}

// The unit words: split at white space, the list ending at the first empty piece; five are needed.
std::vector<std::wstring> UnitWords(const std::wstring& text) {
    std::vector<std::wstring> words;
    size_t start = 0;
    // Runs one past the end so that the last word is closed. A separator right after another one,
    // or at the start, ends the list there: "KB  MB" yields only "KB".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || std::wstring_view(L" \t\n\r\v\f").find(text[i]) != std::wstring_view::npos) {
            if (i == start) break;
            words.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return words;
}

// Divides by 1024 while the count is above 999 and keeps the last remainder as hundredths, cut
// rather than rounded. For 1536: step 1, count 1, fraction 512*100/1024 = 50, giving "1.50 KB".
// 1000 gives "0.97 KB". Counts of 999 or less, negative ones included, print whole with words[0].
std::wstring ScaledText(int64_t count, const std::wstring& unitText) {
    auto words = UnitWords(unitText);
    if (words.size() != 5) return {};
    int step = 0;
    int64_t fraction = 0;
    while (count > 999) {
        fraction = (count % 1024) * 100 / 1024;
        count /= 1024;
        ++step;
    }
    // A count still above 999 after four divisions needs a sixth word, so it gives an empty text.
    if (step >= 5) return {};
    if (step == 0) return Decimal(count) + L" " + words[0];
    std::wstring hundredths = Decimal(fraction);
    // Pads the hundredths to two digits: a fraction of 5 prints as ".05".
    if (hundredths.size() < 2) hundredths.insert(hundredths.begin(), L'0');
    return Decimal(count) + L"." + hundredths + L" " + words[step];
}

// ---- pack discovery ----

struct Pack {
    std::wstring key;
    LanguageInfo info;
    KoResourceModule table;
};

// Identifies a pack of this program; false for anything else.
bool Identify(const KoStringTable& table, const std::wstring& product, LanguageInfo& info) {
    std::wstring name, code, region;
    if (!table.Get(kLangIdProduct, name) || name != product) return false;
    if (!table.Get(kLangIdName, info.name) || !table.Get(kLangIdCode, code)) return false;
    info.code = code;
    info.region.clear();
    // The region is kept unless the pack is English marked "EN", so such a pack's display name is
    // plain "en".
    if (table.Get(kLangIdRegion, region) && !(code == L"en" && region == L"EN")) info.region = region;
    return true;
}

// The pack files of a folder, by name.
std::vector<std::string> PackFiles(const std::string& folder) {
    std::vector<std::string> files;
    DIR* d = opendir(folder.c_str());
    // A missing or unreadable folder means no packs.
    if (!d) return files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".lang") != 0) continue;
        std::string path = folder + "/" + name;
        if (platform::FileExists(path)) files.push_back(path);
    }
    closedir(d);
    // Sorted paths fix the scan order, and with it which of two packs for the same language wins
    // in impl::Load.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// ---- KoStringTable ----

std::shared_ptr<const KoStringTable> KoStringTable::Load(const std::string& path) {
    std::string text;
    if (!platform::ReadWholeFile(path, text, kMaxPackSize)) return nullptr;
    return Parse(text);
}

std::shared_ptr<const KoStringTable> KoStringTable::Parse(std::string_view text) {
    // A UTF-8 byte order mark at the start is dropped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    bool clean = true;
    std::wstring wide = platform::Decode(text, platform::Encoding::kUtf8, platform::OnInvalid::kStop, &clean);
    // A pack that clean reports as bad UTF-8 is rejected as a whole.
    if (!clean) return nullptr;

    auto table = std::make_shared<KoStringTable>();
    // There is at most one entry per line, so the newline count plus one bounds the map.
    table->strings_.reserve(static_cast<size_t>(std::count(wide.begin(), wide.end(), L'\n')) + 1);
    size_t pos = 0;
    while (pos < wide.size()) {
        size_t end = wide.find(L'\n', pos);
        if (end == std::wstring::npos) end = wide.size();
        std::wstring_view line(wide.data() + pos, end - pos);
        // pos moves past the newline; a last line without one ends the loop at wide.size().
        pos = end + 1;
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        // Blank lines and lines starting with '#' are skipped; every other line must be an entry.
        if (line.empty() || line.front() == L'#') continue;

        size_t tab = line.find(L'\t');
        // The id is one to five digits before the first tab, so it is at most 99999 and cannot
        // overflow; the check below narrows it to 65535.
        if (tab == 0 || tab == std::wstring_view::npos || tab > 5) return nullptr;
        int id = 0;
        for (size_t i = 0; i < tab; ++i) {
            if (!IsDigit(line[i])) return nullptr;
            id = id * 10 + (line[i] - L'0');
        }
        if (id > 65535) return nullptr;
        std::wstring value;
        value.reserve(line.size() - tab - 1);
        // A backslash must be followed by n, t or another backslash. Any other character, or a
        // backslash at the end of the line, rejects the pack. Tabs later in the text are kept as
        // they are.
        for (size_t i = tab + 1; i < line.size(); ++i) {
            if (line[i] != L'\\') {
                value += line[i];
                continue;
            }
            if (++i >= line.size()) return nullptr;
            switch (line[i]) {
                case L'n':
                    value += L'\n';
                    break;
                case L't':
                    value += L'\t';
                    break;
                case L'\\':
                    value += L'\\';
                    break;
                default:
                    return nullptr;
            }
        }
        // A second line with the same id rejects the pack.
        if (!table->strings_.emplace(id, std::move(value)).second) return nullptr;
    }
    return table;
}

bool KoStringTable::Get(int id, std::wstring& out) const {
    auto it = strings_.find(id);
    // An empty text counts as untranslated, so the caller falls back to its English default.
    if (it == strings_.end() || it->second.empty()) return false;
    out = it->second;
    return true;
}

KoResourceModule KoGetResourceInstance() {
    std::lock_guard<std::mutex> guard(resourceLock);
    // Returns a copy of the shared pointer, so the caller keeps its table alive even if the table
    // is swapped out meanwhile.
    return resourceInstance;
}

KoResourceModule KoExchangeResourceInstance(KoResourceModule module) {
    std::lock_guard<std::mutex> guard(resourceLock);
    // The swap happens under the lock, so the old table comes back in the same step.
    std::swap(resourceInstance, module);
    return module;
}

std::wstring LoadResourceText(int id, const std::wstring& englishDefault) {
    std::wstring text;
    // A null module, meaning the program's own texts, or a missing id falls back to the English
    // default.
    if (KoResourceModule module = KoGetResourceInstance(); module && module->Get(id, text)) return text;
    return englishDefault;
}

std::wstring KoText::Load() const {
    // An empty text ({}) names no string; string 0 of a language pack is its restart question.
    if (id == 0 && (!english || !*english)) return {};
    return LoadResourceText(id, english ? english : L"");
}

std::wstring KoText::Format(const std::vector<KoFormatArg>& args) const {
    return KoFormatText(Load(), args);
}

std::vector<KoText> KoLanguageServiceTexts() {
    return {{kLangIdProduct, L"Quillet"},
            {kLangIdCode, L"en"},
            {kLangIdName, L"English"},
            {kLangIdSizeUnits, kSizeUnits},
            {kLangIdRateUnits, kRateUnits}};
}

std::wstring KoFormatText(const std::wstring& format, const std::vector<KoFormatArg>& args) {
    // Without a '%' the text comes back unchanged, even when arguments are given.
    if (format.find(L'%') == std::wstring::npos) return format;
    // When the directives do not match the arguments, the text comes back unformatted instead of
    // reaching the formatter.
    if (!DirectivesMatch(FindDirectives(format), args)) return format;
    try {
        // The classic locale keeps the user's separators out of numbers.
        boost::wformat f(format, std::locale::classic());
        // Each variant alternative is fed to the formatter as its own type: %d gets an int64_t, %s
        // a wstring.
        for (const auto& arg : args) std::visit([&f](const auto& v) { f % v; }, arg.Value());
        return f.str();
    } catch (const std::exception&) {
        // Anything the formatter still rejects leaves the text as it was.
        return format;
    }
}

// ---- KoMultiLanguage ----

struct KoMultiLanguage::impl {
    // Guards the state below: texts are formatted on the conversion worker too.
    std::recursive_mutex lock;
    // The chosen pack's table; null when only the built-in English is available.
    KoResourceModule module;
    // Sorted by code, then by region; never empty after Load.
    LanguageList languages;
    // Index into languages of the chosen pack.
    size_t current = 0;
    IKoQueryInterface& mgr;
    KoMultiLanguage* owner;
    // Set by AttachResourceModule, so that an on-the-fly switch installs the new table too.
    bool attach = false;

    impl(IKoQueryInterface& m, KoMultiLanguage* o) : mgr(m), owner(o) {}

    std::shared_ptr<IKoProgramSettings> Settings() {
        // Looked up on each use; a missing settings service is replaced by its null object.
        return KoInterfaceRef<IKoProgramSettings>(mgr, "KoMultiLanguage").Get();
    }
    std::wstring Product() {
        return KoInterfaceRef<IKoProgramInfo>(mgr, "KoMultiLanguage").Get()->GetProductName();
    }
    int Param(const char* name, int def) { return mgr.GetInitParam("KoMultiLanguage")->GetInt(name, def); }

    std::string Folder() {
        // The folder comes from "dll_dir", is resolved beside the program, and has trailing
        // slashes cut except for a lone "/".
        std::wstring dir = mgr.GetInitParam("KoMultiLanguage")->GetString("dll_dir", L"lang");
        std::wstring resolved = ResolveModulePath(dir, nullptr);
        while (resolved.size() > 1 && resolved.back() == L'/') resolved.pop_back();
        return WideToUtf8(resolved);
    }

    void Load() {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // All state starts over, so a scan that finds nothing leaves only English.
        module.reset();
        languages.clear();
        current = 0;
        bool noPacks = Param("nodlls", 0) != 0;
        // With "nodlls" the stored choice is not read, and the early return below leaves it
        // unwritten.
        std::wstring wanted = noPacks ? L"en" : Settings()->GetString(kCurrentKey, L"en");

        std::map<std::wstring, KoResourceModule> kept;
        if (!noPacks) {
            std::wstring product = Product();
            for (const auto& file : PackFiles(Folder())) {
                auto table = KoStringTable::Load(file);
                LanguageInfo info;
                if (!table || !Identify(*table, product, info)) continue;
                std::wstring key = info.DisplayName();
                if (kept.count(key)) continue;  // the first pack of a language wins
                info.libraryPath = Utf8ToWide(file);
                kept.emplace(key, table);
                languages.push_back(info);
            }
        }
        // When no pack is usable there is a single built-in English entry with no table, and the
        // setting is left untouched.
        if (kept.empty()) {
            languages = {LanguageInfo{L"English", L"en", L"", L""}};
            return;
        }
        std::sort(languages.begin(), languages.end());
        // Picks the stored choice if a pack has it, else "en", else the smallest display name in
        // the ordered map. The result is written back, so the setting names a pack that exists.
        std::wstring chosen = kept.count(wanted) ? wanted : kept.count(L"en") ? L"en" : kept.begin()->first;
        Settings()->SetString(kCurrentKey, chosen);
        // kept[chosen] exists by the choice above, so operator[] inserts nothing.
        module = kept[chosen];
        // Display names are unique in languages, since a duplicate is skipped before push_back, so
        // the match is the chosen pack's entry.
        for (size_t i = languages.size(); i-- > 0;) {
            if (languages[i].DisplayName() == chosen) {
                current = i;
                break;
            }
        }
    }

    // Copies the table pointer under the lock and formats outside it. The copy keeps the old table
    // alive through a reload on another thread.
    std::wstring Format(int id, const std::wstring& def, const std::vector<KoFormatArg>& args) {
        std::wstring text;
        KoResourceModule table;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            table = module;
        }
        if (!table || !table->Get(id, text)) text = def;
        return KoFormatText(text, args);
    }
};

KoMultiLanguage::KoMultiLanguage(IKoQueryInterface& mgr) : impl_(std::make_unique<impl>(mgr, this)) {
    // The list is filled before any caller can ask, so languages is never empty and current is
    // valid.
    impl_->Load();
}

KoMultiLanguage::~KoMultiLanguage() = default;

LanguageInfo KoMultiLanguage::GetCurrentLanguage() {
    std::lock_guard<std::recursive_mutex> guard(impl_->lock);
    return impl_->languages[impl_->current];
}

LanguageList KoMultiLanguage::GetLanguages() {
    std::lock_guard<std::recursive_mutex> guard(impl_->lock);
    return impl_->languages;
}

KoResourceModule KoMultiLanguage::GetResourceModule() {
    std::lock_guard<std::recursive_mutex> guard(impl_->lock);
    return impl_->module;
}

void KoMultiLanguage::AttachResourceModule(bool attach) {
    std::lock_guard<std::recursive_mutex> guard(impl_->lock);
    impl_->attach = attach;
    // Only attaching installs the table, a null one included; detaching only clears the flag.
    if (attach) KoExchangeResourceInstance(impl_->module);
}

void KoMultiLanguage::SelectLanguage(size_t index) {
    std::wstring display;
    {
        std::lock_guard<std::recursive_mutex> guard(impl_->lock);
        // An index out of range does nothing.
        if (index >= impl_->languages.size()) return;
        display = impl_->languages[index].DisplayName();
    }
    auto settings = impl_->Settings();
    // Choosing the language already stored does nothing, and no signal fires.
    if (display == settings->GetString(kCurrentKey, L"")) return;
    settings->SetString(kCurrentKey, display);
    // Without "onfly" only the setting changes and the table stays until Load runs again;
    // LanguageSelected still fires.
    if (impl_->Param("onfly", 0) != 0) {
        // Load reads the new setting; when no pack carries it, Load picks "en" or the first pack
        // and overwrites the setting.
        impl_->Load();
        {
            std::lock_guard<std::recursive_mutex> guard(impl_->lock);
            if (impl_->attach) KoExchangeResourceInstance(impl_->module);
        }
        // Fires after the new table is installed, so slots read their texts in the new language.
        LanguageChanged();
    }
    LanguageSelected(static_cast<int>(index));
}

boost::signals2::connection KoMultiLanguage::ConnectLanguageSelected(
    const KoLanguageSelectedSignal::slot_type& slot) {
    return LanguageSelected.connect(slot);
}

// The services' slots form the first group of the signal, the windows' the second.
boost::signals2::connection KoMultiLanguage::ConnectLanguageChanged(
    const KoLanguageChangedSignal::slot_type& slot) {
    return LanguageChanged.connect(0, slot);
}

boost::signals2::connection KoMultiLanguage::ConnectLanguageChangedAfterServices(
    const KoLanguageChangedSignal::slot_type& slot) {
    return LanguageChanged.connect(1, slot);
}

std::wstring KoMultiLanguage::FormatTextArgs(int id, const std::wstring& def,
                                             const std::vector<KoFormatArg>& args) {
    return impl_->Format(id, def, args);
}

bool KoMultiLanguage::LoadLanguageInfo(const std::wstring& displayName, int id, std::wstring& out) {
    auto dash = displayName.find(L'-');
    std::wstring code = displayName.substr(0, dash);
    // "pt-BR" splits into code "pt" and region "BR"; a name without '-' has no region.
    std::wstring region = dash == std::wstring::npos ? std::wstring() : displayName.substr(dash + 1);
    std::wstring product = impl_->Product();
    // Reads the packs' folder afresh rather than the loaded list, so any pack's strings can be
    // read whichever language is current.
    for (const auto& file : PackFiles(impl_->Folder())) {
        auto table = KoStringTable::Load(file);
        LanguageInfo info;
        if (!table || !Identify(*table, product, info)) continue;
        // Any English pack is matched by "en" alone, whatever its region.
        std::wstring packRegion = info.code == L"en" ? std::wstring() : info.region;
        if (info.code != code || packRegion != region) continue;
        // The first matching file in path order decides, even when its table lacks the id.
        return table->Get(id, out);
    }
    return false;
}

LanguageInfo KoMultiLanguage::FindCurrentLanguage() {
    // The setting is read before the lock is taken.
    std::wstring stored = impl_->Settings()->GetString(kCurrentKey, L"en");
    std::lock_guard<std::recursive_mutex> guard(impl_->lock);
    const auto& list = impl_->languages;
    for (const auto& name : {stored, std::wstring(L"en")})
        for (const auto& info : list)
            if (info.DisplayName() == name) return info;
    // Load leaves at least one entry in languages, so front() is valid.
    return list.front();
}

std::wstring KoMultiLanguage::FormatSize(int64_t bytes) {
    // The unit words come through the pack, with the built-in English list as the default.
    return ScaledText(bytes, FormatText(kLangIdSizeUnits, kSizeUnits));
}

std::wstring KoMultiLanguage::FormatRate(int64_t bytesPerSecond) {
    return ScaledText(bytesPerSecond, FormatText(kLangIdRateUnits, kRateUnits));
}

std::wstring KoMultiLanguage::FormatSizeBytes(int64_t bytes) {
    auto words = UnitWords(FormatText(kLangIdSizeUnits, kSizeUnits));
    // A unit text that does not split into five words gives an empty text.
    if (words.size() != 5) return {};
    // Zero and negative counts print as "0".
    std::wstring digits = bytes > 0 ? Decimal(bytes) : L"0";
    std::wstring grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Puts a comma before each group of three digits counted from the right: 1234567 gives
        // "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += L',';
        grouped += digits[i];
    }
    return grouped + L" " + words[0];
}
