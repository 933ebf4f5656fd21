// The language service: the program's user-interface language and the formatting of its texts.
//
// Every language other than the built-in English comes as a language pack, a data-only string table
// ("*.lang" in the "lang" folder beside the program: UTF-8 lines "id<TAB>text" in which a backslash
// escapes n, t and itself). A pack is valid when string 93 names this program and strings 94 (language
// code) and 98 (language name) exist; 97 is the region. The chosen pack's table is where texts are
// looked up by id, with the caller's English default for every id it lacks. The choice is the display
// name ("de", "pt-BR") stored in "Language\Current".
//
// Start-up parameters of "KoMultiLanguage": "nodlls" (1: no packs, the built-in English; the stored
// choice is left alone), "onfly" (1: a selection takes effect at once) and "dll_dir" (the packs'
// folder, default "lang", relative to the program's folder).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/interface_ref.h"

KO_DECLARE_SERVICE(IKoMultiLanguage, "KoMultiLanguage", KoMultiLanguageEmpty)

// String ids by which a pack identifies itself.
enum KoLanguageStringId : int {
    kLangIdProduct = 93,
    kLangIdCode = 94,
    kLangIdSizeUnits = 95,
    kLangIdRateUnits = 96,
    kLangIdRegion = 97,
    kLangIdName = 98,
};

struct LanguageInfo {
    std::wstring name;         // the language's own name ("Deutsch"; "English" for the built-in one)
    std::wstring code;         // "de"
    std::wstring region;       // "AT", or empty
    std::wstring libraryPath;  // the pack's file, empty for the built-in English

    // The code, then "-" and the region when there is one.
    std::wstring DisplayName() const { return region.empty() ? code : code + L"-" + region; }
    // By code, then by region (ordinal).
    bool operator<(const LanguageInfo& other) const {
        return code != other.code ? code < other.code : region < other.region;
    }
    bool operator==(const LanguageInfo&) const = default;
};
using LanguageList = std::deque<LanguageInfo>;

// The strings of one language pack. Nothing in a pack is ever executed.
class KoStringTable {
public:
    // Null when the file cannot be read, is larger than a pack can be, or is not a well-formed table
    // (a line without an id and a tab, an id above 65535 or given twice, an unknown escape, bad UTF-8).
    static std::shared_ptr<const KoStringTable> Load(const std::string& path);
    static std::shared_ptr<const KoStringTable> Parse(std::string_view text);

    // False when the id is missing or its text is empty (both mean "not translated").
    bool Get(int id, std::wstring& out) const;
    size_t Size() const { return strings_.size(); }

private:
    std::unordered_map<int, std::wstring> strings_;
};
using KoResourceModule = std::shared_ptr<const KoStringTable>;

// The table from which the window layer loads the program's texts; null means the program's own.
KoResourceModule KoGetResourceInstance();
// Sets it and returns the previous one, atomically.
KoResourceModule KoExchangeResourceInstance(KoResourceModule module);

// The text of a numbered string (menu, dialog and message texts): the current resource module's
// when it has the id, else the English default given beside the id in the code.
std::wstring LoadResourceText(int id, const std::wstring& englishDefault);

class KoFormatArg;

// A numbered text of the user interface with its English default. Each part of the program keeps
// its numbered texts in one table (a list of KO_TEXT(name, id, english) lines that declares the
// constants and, included again, lists them), so that every id the program loads can be found.
struct KoText {
    int id = 0;
    const wchar_t* english = L"";

    // The text in the current language (LoadResourceText).
    std::wstring Load() const;
    // The text in the current language with its printf directives filled (KoFormatText).
    std::wstring Format(const std::vector<KoFormatArg>& args) const;
};

// Includes of a text list: KO_TEXT_CONSTANT declares each line as a KoText constant,
// KO_TEXT_ELEMENT makes each an element of an array of KoText.
#define KO_TEXT_CONSTANT(name, id, english) inline constexpr KoText name{id, english};
#define KO_TEXT_ELEMENT(name, id, english) name,

// The texts the language service loads by id itself: the pack's identity and the size and rate units.
std::vector<KoText> KoLanguageServiceTexts();

// One argument of a translated text, typed, so that a translation can never make the formatter read
// an argument as something it is not.
class KoFormatArg {
public:
    enum class Kind { Integer, Real, Text, Char };

    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                            !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char>,
                                        int> = 0>
    KoFormatArg(T value) : value_(static_cast<int64_t>(value)) {}
    KoFormatArg(bool value) : value_(static_cast<int64_t>(value)) {}
    KoFormatArg(double value) : value_(value) {}
    KoFormatArg(float value) : value_(static_cast<double>(value)) {}
    KoFormatArg(wchar_t value) : value_(value) {}
    KoFormatArg(const wchar_t* value) : value_(std::wstring(value ? value : L"")) {}
    KoFormatArg(std::wstring value) : value_(std::move(value)) {}
    KoFormatArg(std::wstring_view value) : value_(std::wstring(value)) {}

    Kind GetKind() const { return static_cast<Kind>(value_.index()); }
    const std::variant<int64_t, double, std::wstring, wchar_t>& Value() const { return value_; }

private:
    std::variant<int64_t, double, std::wstring, wchar_t> value_;
};

// Fills the printf-style directives of a text with the arguments: %d %i %o %u %x %X %p take an integer,
// %e %E %f %g %G a real number, %s %S a text, %c %C a character; flags, width, precision, a size letter
// and positions ("%2$s") are allowed, "%%" is a percent sign. When the directives and the arguments do
// not match in number or kind, or the text is ill-formed, the text comes back unformatted. Numbers are
// written without the user's locale.
std::wstring KoFormatText(const std::wstring& format, const std::vector<KoFormatArg>& args);

using KoLanguageSelectedSignal = boost::signals2::signal<void(const int& index)>;
using KoLanguageChangedSignal = boost::signals2::signal<void()>;

class IKoMultiLanguage {
public:
    virtual LanguageInfo GetCurrentLanguage() = 0;
    virtual LanguageList GetLanguages() = 0;
    // The chosen pack's table; null for the built-in English.
    virtual KoResourceModule GetResourceModule() = 0;
    // When set, makes the resource module (or, when null, the program's own) the window layer's.
    virtual void AttachResourceModule(bool attach) = 0;
    virtual void SelectLanguage(size_t index) = 0;
    virtual boost::signals2::connection ConnectLanguageSelected(
        const KoLanguageSelectedSignal::slot_type& slot) = 0;
    virtual boost::signals2::connection ConnectLanguageChanged(
        const KoLanguageChangedSignal::slot_type& slot) = 0;
    // A slot that runs at a language change after every slot connected with
    // ConnectLanguageChanged, whenever those were connected: what it makes anew (the windows)
    // finds the services' own texts (track metadata names, format summaries) in the new language.
    virtual boost::signals2::connection ConnectLanguageChangedAfterServices(
        const KoLanguageChangedSignal::slot_type& slot) = 0;
    // The text of id in the current language (else the default), filled as KoFormatText does.
    virtual std::wstring FormatTextArgs(int id, const std::wstring& def,
                                        const std::vector<KoFormatArg>& args) = 0;
    // String id of the pack of a language given by its display name, wherever the current choice is.
    virtual bool LoadLanguageInfo(const std::wstring& displayName, int id, std::wstring& out) = 0;
    // The language named by "Language\Current", else "en", else the first one.
    virtual LanguageInfo FindCurrentLanguage() = 0;
    // "999 bytes", "1.50 KB": two decimals (hundredths cut, not rounded) and a unit of id 95.
    virtual std::wstring FormatSize(int64_t bytes) = 0;
    // "1,234,567 bytes".
    virtual std::wstring FormatSizeBytes(int64_t bytes) = 0;
    // As FormatSize, with the units of id 96 ("KB/s").
    virtual std::wstring FormatRate(int64_t bytesPerSecond) = 0;
    virtual ~IKoMultiLanguage() = default;

    template <class... Args>
    std::wstring FormatText(int id, const std::wstring& def, const Args&... args) {
        return FormatTextArgs(id, def, std::vector<KoFormatArg>{KoFormatArg(args)...});
    }
};

class KoMultiLanguage : public IKoMultiLanguage {
public:
    explicit KoMultiLanguage(IKoQueryInterface& mgr);
    ~KoMultiLanguage() override;
    KoMultiLanguage(const KoMultiLanguage&) = delete;
    KoMultiLanguage& operator=(const KoMultiLanguage&) = delete;

    LanguageInfo GetCurrentLanguage() override;
    LanguageList GetLanguages() override;
    KoResourceModule GetResourceModule() override;
    void AttachResourceModule(bool attach) override;
    void SelectLanguage(size_t index) override;
    boost::signals2::connection ConnectLanguageSelected(
        const KoLanguageSelectedSignal::slot_type& slot) override;
    boost::signals2::connection ConnectLanguageChanged(
        const KoLanguageChangedSignal::slot_type& slot) override;
    boost::signals2::connection ConnectLanguageChangedAfterServices(
        const KoLanguageChangedSignal::slot_type& slot) override;
    std::wstring FormatTextArgs(int id, const std::wstring& def,
                                const std::vector<KoFormatArg>& args) override;
    bool LoadLanguageInfo(const std::wstring& displayName, int id, std::wstring& out) override;
    LanguageInfo FindCurrentLanguage() override;
    std::wstring FormatSize(int64_t bytes) override;
    std::wstring FormatSizeBytes(int64_t bytes) override;
    std::wstring FormatRate(int64_t bytesPerSecond) override;

    KoLanguageSelectedSignal LanguageSelected;
    KoLanguageChangedSignal LanguageChanged;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class KoMultiLanguageEmpty : public IKoMultiLanguage {
public:
    KoMultiLanguageEmpty() : languages_{LanguageInfo{L"English", L"en", L"", L""}} {}

    LanguageInfo GetCurrentLanguage() override { return languages_.front(); }
    LanguageList GetLanguages() override { return languages_; }
    KoResourceModule GetResourceModule() override { return nullptr; }
    void AttachResourceModule(bool) override {}
    void SelectLanguage(size_t) override {}
    boost::signals2::connection ConnectLanguageSelected(const KoLanguageSelectedSignal::slot_type&) override {
        return {};
    }
    boost::signals2::connection ConnectLanguageChanged(const KoLanguageChangedSignal::slot_type&) override {
        return {};
    }
    boost::signals2::connection ConnectLanguageChangedAfterServices(
        const KoLanguageChangedSignal::slot_type&) override {
        return {};
    }
    std::wstring FormatTextArgs(int, const std::wstring&, const std::vector<KoFormatArg>&) override {
        return {};
    }
    bool LoadLanguageInfo(const std::wstring&, int, std::wstring&) override { return false; }
    LanguageInfo FindCurrentLanguage() override { return languages_.front(); }
    std::wstring FormatSize(int64_t) override { return {}; }
    std::wstring FormatSizeBytes(int64_t) override { return {}; }
    std::wstring FormatRate(int64_t) override { return {}; }

private:
    LanguageList languages_;
};
