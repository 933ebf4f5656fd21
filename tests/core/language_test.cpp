/*
 * Tests the language service against pack files written into a scratch folder: which packs are
 * listed, how the choice is stored in settings and switched, and the fallbacks when packs are
 * gone. Alongside it, the file tests the printf-style formatter KoFormatText, size and rate texts,
 * the pack parser KoStringTable, the shipped packs, the wording of store problem reports, and the
 * null object given when no service is registered. Each fixture test builds programs with the
 * Program helper. Settings live under a scratch XDG_CONFIG_HOME, so a later Program in the same
 * test reads what an earlier one stored.
 */
#include "core/language.h"

#include <filesystem>
#include <locale>

#include <gtest/gtest.h>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/store_texts.h"
#include "core/utilities.h"
#include "tests/support/test_support.h"

using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

// Writes a comment line, then id 93 with the product, 94 with the language code and 98 with the
// name, each tab-separated. An empty argument leaves its line out, so a test can make a pack that
// lacks it. Extra lines are appended unchanged.
std::string Pack(const std::string& product, const std::string& code, const std::string& name,
                 const std::string& extra = "") {
    std::string text = "# test pack\n";
    if (!product.empty()) text += "93\t" + product + "\n";
    if (!code.empty()) text += "94\t" + code + "\n";
    if (!name.empty()) text += "98\t" + name + "\n";
    return text + extra;
}

class LanguageTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // Settings are written under the scratch folder, so a language stored by one Program is seen
    // by the next in the same test and by no other test.
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    std::filesystem::path langDir = dir / "lang";

    void SetUp() override { std::filesystem::create_directories(langDir); }

    void WritePack(const std::string& file, const std::string& text) { WriteAll(langDir / file, text); }

    // Three valid packs: en carrying EN under 97; de with a title, a unit list under 95 and two
    // counted texts under 200 and 201; and pt carrying BR under 97, which is listed as pt-BR.
    void WriteStandardPacks() {
        WritePack("en.lang", Pack("Quillet", "en", "English", "97\tEN\n11501\tTitle\n"));
        WritePack("de.lang", Pack("Quillet", "de", "Deutsch",
                                  "11501\tTitel\n95\tBytes KB MB GB TB\n200\t%s Dateien\n201\t%d Dateien\n"));
        WritePack("pt_br.lang", Pack("Quillet", "pt", "Portugu\xC3\xAAs", "97\tBR\n"));
    }

    // A program manager as at start-up, with the language service's parameters.
    struct Program {
        // Wraps the process-wide program info; declared before mgr, it is built first and
        // destroyed after the manager.
        std::shared_ptr<IKoProgramInfo> info =
            create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
        KoProgramMgr mgr;
        // Registers info, settings and the language service with their dependencies, then sets the
        // service's parameters: dll_dir is the pack folder, onfly is set as given, and nodlls is
        // written only when asked for.
        Program(const std::filesystem::path& lang, int onfly, int nodlls) {
            KoRegisterObject<IKoProgramInfo>(mgr, info, {});
            KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {"KoProgramInfo"});
            KoRegisterService<IKoMultiLanguage, KoMultiLanguage>(mgr, {"KoProgramSettings", "KoProgramInfo"});
            auto param = mgr.GetInitParam("KoMultiLanguage");
            param->SetString("dll_dir", lang.wstring());
            param->SetInt("onfly", onfly);
            if (nodlls) param->SetInt("nodlls", 1);
        }
        std::shared_ptr<IKoMultiLanguage> Lang() { return KoInterfaceRef<IKoMultiLanguage>(mgr).Get(); }
        std::shared_ptr<IKoProgramSettings> Settings() {
            return KoInterfaceRef<IKoProgramSettings>(mgr).Get();
        }
    };

    // Compares entries by DisplayName, the code joined with any region as in "pt-BR".
    static std::vector<std::wstring> Names(const LanguageList& list) {
        std::vector<std::wstring> names;
        for (const auto& info : list) names.push_back(info.DisplayName());
        return names;
    }

    // Returns list.size() when nothing matches, an index SelectLanguage ignores as out of range.
    static size_t IndexOf(const LanguageList& list, const std::wstring& display) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].DisplayName() == display) return i;
        return list.size();
    }
};

}  // namespace

TEST_F(LanguageTest, OnlyValidPacksOfThisProgramAreListed) {
    WriteStandardPacks();
    WritePack("de_copy.lang", Pack("Quillet", "de", "Deutsch (zweites)"));  // same language: the first wins
    WritePack("other.lang", Pack("Other Player", "fr",
                                 "Fran\xC3\xA7"
                                 "ais"));
    // Packs lacking the code or the name, with an empty name, for another product, with a line
    // that has no tab, or not ending in .lang are all skipped, as is a folder named like a pack.
    WritePack("no94.lang", Pack("Quillet", "", "Italiano"));
    WritePack("no98.lang", Pack("Quillet", "es", ""));
    WritePack("empty98.lang", Pack("Quillet", "nl", "", "98\t\n"));  // an empty text counts as missing
    WritePack("broken.lang", Pack("Quillet", "sv", "Svenska", "not a line\n"));
    WritePack("notes.txt", Pack("Quillet", "fi", "Suomi"));
    std::filesystem::create_directories(langDir / "dir.lang");

    Program program(langDir, 1, 0);
    auto languages = program.Lang()->GetLanguages();
    // The list is sorted by display name.
    EXPECT_EQ(Names(languages), (std::vector<std::wstring>{L"de", L"en", L"pt-BR"}));
    EXPECT_EQ(languages[0].name, L"Deutsch");
    EXPECT_EQ(languages[0].libraryPath, (langDir / "de.lang").wstring());
    EXPECT_EQ(languages[1].region, L"");  // "en" with region "EN" is listed under "en"
    EXPECT_EQ(languages[2].name, L"Portugu\u00eas");
    // With no stored choice the current language is en, and that choice is written to the settings
    // at once.
    EXPECT_EQ(program.Lang()->GetCurrentLanguage().DisplayName(), L"en");
    EXPECT_EQ(program.Settings()->GetString(L"Language\\Current", L""), L"en");
}

TEST_F(LanguageTest, TheChoicePersistsAndSwitchesOnTheFly) {
    WriteStandardPacks();
    {
        Program program(langDir, 1, 0);
        auto lang = program.Lang();
        // Attaching makes this language's module the global resource instance; the check after
        // switching shows the global follows the new pack.
        lang->AttachResourceModule(true);
        EXPECT_EQ(KoGetResourceInstance(), lang->GetResourceModule());
        int changed = 0;
        std::vector<int> selected;
        lang->ConnectLanguageChanged([&] { ++changed; });
        lang->ConnectLanguageSelected([&](const int& index) { selected.push_back(index); });
        EXPECT_EQ(lang->FormatText(11501, L"Title"), L"Title");

        size_t de = IndexOf(lang->GetLanguages(), L"de");
        lang->SelectLanguage(de);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(selected, std::vector<int>{static_cast<int>(de)});
        EXPECT_EQ(lang->GetCurrentLanguage().DisplayName(), L"de");
        EXPECT_EQ(program.Settings()->GetString(L"Language\\Current", L""), L"de");
        EXPECT_EQ(lang->FormatText(11501, L"Title"), L"Titel");
        EXPECT_EQ(lang->FormatText(11502, L"Artist"), L"Artist");  // missing in the pack: the default
        EXPECT_EQ(KoGetResourceInstance(), lang->GetResourceModule());

        lang->SelectLanguage(de);                           // already chosen: nothing happens
        lang->SelectLanguage(lang->GetLanguages().size());  // out of range: nothing happens
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(selected.size(), 1u);

        // Slots for windows run after the services' slots, even those connected later.
        std::vector<std::string> order;
        // The window slot is connected first yet runs last. The service slot already sees the new
        // texts: "Title" after switching to en and "Titel" after de. Both connections end with the
        // block.
        boost::signals2::scoped_connection window =
            lang->ConnectLanguageChangedAfterServices([&] { order.push_back("window"); });
        boost::signals2::scoped_connection service = lang->ConnectLanguageChanged(
            [&] { order.push_back("service, " + WideToUtf8(lang->FormatText(11501, L"Title"))); });
        lang->SelectLanguage(IndexOf(lang->GetLanguages(), L"en"));
        EXPECT_EQ(order, (std::vector<std::string>{"service, Title", "window"}));
        lang->SelectLanguage(de);
        EXPECT_EQ(order, (std::vector<std::string>{"service, Title", "window", "service, Titel", "window"}));
        // Clears the global before the block destroys this program and the module the global
        // points to.
        KoExchangeResourceInstance(nullptr);
    }
    // A new program reads the stored de from the settings.
    Program next(langDir, 1, 0);
    EXPECT_EQ(next.Lang()->GetCurrentLanguage().DisplayName(), L"de");
    EXPECT_EQ(next.Lang()->FindCurrentLanguage().name, L"Deutsch");
}

TEST_F(LanguageTest, WithoutOnTheFlyTheChoiceWaitsForTheNextStart) {
    WriteStandardPacks();
    // With onfly 0 a selection is stored and announced through the selected signal only. The
    // changed signal stays silent and the running language stays en until the next start, which
    // FindCurrentLanguage already reports.
    Program program(langDir, 0, 0);
    auto lang = program.Lang();
    int changed = 0;
    int selected = 0;
    lang->ConnectLanguageChanged([&] { ++changed; });
    lang->ConnectLanguageSelected([&](const int&) { ++selected; });
    lang->SelectLanguage(IndexOf(lang->GetLanguages(), L"pt-BR"));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(lang->GetCurrentLanguage().DisplayName(), L"en");
    EXPECT_EQ(program.Settings()->GetString(L"Language\\Current", L""), L"pt-BR");
    EXPECT_EQ(lang->FindCurrentLanguage().DisplayName(), L"pt-BR");
}

TEST_F(LanguageTest, AStoredLanguageThatIsGoneFallsBackAndIsRewritten) {
    WriteStandardPacks();
    {
        Program program(langDir, 1, 0);
        // A stored language with no pack makes the next start fall back to en and overwrite the
        // stored value.
        program.Settings()->SetString(L"Language\\Current", L"fr");
    }
    {
        Program program(langDir, 1, 0);
        EXPECT_EQ(program.Lang()->GetCurrentLanguage().DisplayName(), L"en");
        EXPECT_EQ(program.Settings()->GetString(L"Language\\Current", L""), L"en");
    }
    // With en.lang gone the fallback moves on. again is built while program still exists and reads
    // the fr that program stored.
    std::filesystem::remove(langDir / "en.lang");
    Program program(langDir, 1, 0);
    program.Settings()->SetString(L"Language\\Current", L"fr");
    Program again(langDir, 1, 0);
    EXPECT_EQ(again.Lang()->GetCurrentLanguage().DisplayName(), L"de");  // the smallest key
}

TEST_F(LanguageTest, NoPacksUsesTheBuiltInEnglishAndLeavesTheChoiceAlone) {
    WriteStandardPacks();
    {
        Program program(langDir, 1, 0);
        program.Settings()->SetString(L"Language\\Current", L"de");
    }
    // With nodlls set, only the built-in English is listed, with no module, and the stored de is
    // neither used nor rewritten.
    Program program(langDir, 1, 1);
    auto lang = program.Lang();
    ASSERT_EQ(lang->GetLanguages().size(), 1u);
    EXPECT_EQ(lang->GetCurrentLanguage(), (LanguageInfo{L"English", L"en", L"", L""}));
    EXPECT_EQ(lang->GetResourceModule(), nullptr);
    EXPECT_EQ(lang->FormatText(11501, L"Title"), L"Title");
    EXPECT_EQ(program.Settings()->GetString(L"Language\\Current", L""), L"de");

    // Another language's texts can still be read, as the restart question needs them.
    std::wstring text = L"unchanged";
    // LoadLanguageInfo still reads a pack by its listed name, and on success it overwrites text.
    EXPECT_TRUE(lang->LoadLanguageInfo(L"de", 11501, text));
    EXPECT_EQ(text, L"Titel");
    EXPECT_TRUE(lang->LoadLanguageInfo(L"en", 98, text));
    EXPECT_EQ(text, L"English");
    EXPECT_TRUE(lang->LoadLanguageInfo(L"pt-BR", 94, text));
    EXPECT_EQ(text, L"pt");
    text = L"unchanged";
    // It fails for a missing pack, a missing id, or a code that is only part of a listed name
    // ("pt" for pt-BR), and then leaves text as it was.
    EXPECT_FALSE(lang->LoadLanguageInfo(L"fr", 98, text));
    EXPECT_FALSE(lang->LoadLanguageInfo(L"de", 11502, text));
    EXPECT_FALSE(lang->LoadLanguageInfo(L"pt", 98, text));
    EXPECT_EQ(text, L"unchanged");
}

TEST_F(LanguageTest, NoValidPackGivesTheBuiltInEnglish) {
    WritePack("other.lang", Pack("Other Player", "fr",
                                 "Fran\xC3\xA7"
                                 "ais"));
    // A folder whose only pack belongs to another product gives the same single built-in entry as
    // nodlls.
    Program program(langDir, 1, 0);
    EXPECT_EQ(program.Lang()->GetLanguages(), (LanguageList{LanguageInfo{L"English", L"en", L"", L""}}));
    EXPECT_EQ(program.Lang()->GetResourceModule(), nullptr);
}

// KoFormatText fills printf-style directives from KoFormatArg values, including positional %n$
// forms. When a directive's type, the argument count or the positional numbering does not fit, the
// whole format comes back as it was; mixing %1$s with a plain %s is refused too.
TEST(FormatTextTest, DirectivesAreFilledOnlyWhenTheArgumentsFit) {
    // Text such as "50% off", "%1%" and "%|...t|" is no directive and passes through. Widths and
    // precisions are bounded: 4096 is filled, while 4097 or anything larger leaves the format
    // unformatted.
    const struct {
        const wchar_t* format;
        std::vector<KoFormatArg> args;
        const wchar_t* expected;
    } cases[] = {
        {L"%d files", {3}, L"3 files"},
        {L"%s: %d of %u", {L"Track", 5, 9u}, L"Track: 5 of 9"},
        {L"%.2f dB", {1.5}, L"1.50 dB"},
        {L"%5d|%-5s|", {42, std::wstring(L"ab")}, L"   42|ab   |"},
        {L"%x %X %o", {255, 255, 8}, L"ff FF 10"},
        {L"%ld and %lu", {7L, 8UL}, L"7 and 8"},
        {L"%c%C", {L'x', L'y'}, L"xy"},
        {L"%S and %hs", {L"wide", std::wstring(L"short")}, L"wide and short"},
        {L"%2$s %1$s", {L"world", L"hello"}, L"hello world"},
        {L"%d", {1234567}, L"1234567"},  // no grouping, whatever the locale
        {L"100%%", {}, L"100%"},
        {L"%d%%", {50}, L"50%"},
        {L"no directives", {}, L"no directives"},
        // Mismatches come back unformatted.
        {L"%s files", {3}, L"%s files"},
        {L"%d files", {L"three"}, L"%d files"},
        {L"%f", {1}, L"%f"},
        {L"%d", {1.5}, L"%d"},
        {L"%s", {L'x'}, L"%s"},
        {L"%d", {}, L"%d"},
        {L"%d %d", {1}, L"%d %d"},
        {L"%d", {1, 2}, L"%d"},
        {L"%1$s %s", {L"a", L"b"}, L"%1$s %s"},
        {L"%0$d", {1}, L"%0$d"},
        {L"%3$s", {L"a", L"b"}, L"%3$s"},
        {L"50% off", {}, L"50% off"},
        {L"%1% boost style", {}, L"%1% boost style"},
        // Widths and precisions are bounded; other formatters' syntax is no directive.
        {L"%4096d|", {7}, nullptr},
        {L"%4097d", {7}, L"%4097d"},
        {L"%2147483647s", {L"x"}, L"%2147483647s"},
        {L"%99999999999999999999d", {1}, L"%99999999999999999999d"},
        {L"%.4097f", {1.5}, L"%.4097f"},
        {L"%5.99999999999s", {L"x"}, L"%5.99999999999s"},
        {L"%|2147483647t|", {}, L"%|2147483647t|"},
        {L"%d %|2147483647t|", {1}, L"%d %|2147483647t|"},
    };
    for (const auto& c : cases) {
        // A null expected stands for the one output too long to write out: width 4096 right-aligns
        // "7" after 4095 blanks, and "|" follows.
        if (c.expected)
            EXPECT_EQ(KoFormatText(c.format, c.args), c.expected) << "format: " << c.format;
        else
            EXPECT_EQ(KoFormatText(c.format, c.args), std::wstring(4095, L' ') + L"7|") << "format: " << c.format;
    }
}

// A locale that writes "1.234.567" and "1,5", as a German user's would.
struct CommaDecimals : std::numpunct<wchar_t> {
    wchar_t do_decimal_point() const override { return L','; }
    wchar_t do_thousands_sep() const override { return L'.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(FormatTextTest, NumbersIgnoreTheUsersLocale) {
    // The facet replaces the global locale for this call only. EXPECT does not leave the test, so
    // the previous locale is always put back.
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    EXPECT_EQ(KoFormatText(L"%d B, %.2f s", {1234567, 1.5}), L"1234567 B, 1.50 s");
    std::locale::global(previous);
}

TEST_F(LanguageTest, ATranslationWithWrongDirectivesIsShownUnformatted) {
    WriteStandardPacks();
    Program program(langDir, 1, 0);
    auto lang = program.Lang();
    lang->SelectLanguage(IndexOf(lang->GetLanguages(), L"de"));
    // Id 201 uses %d and is filled. Id 200 uses %s for an int, so the translation's raw text is
    // returned rather than the English default.
    EXPECT_EQ(lang->FormatText(201, L"%d files", 12), L"12 Dateien");
    EXPECT_EQ(lang->FormatText(200, L"%d files", 12), L"%s Dateien");  // the translator wrote %s for a number
    EXPECT_EQ(lang->FormatText(999, L"%d of %d", 1, 2), L"1 of 2");    // not translated: the default
}

TEST_F(LanguageTest, SizesAndRates) {
    WriteStandardPacks();
    Program program(langDir, 1, 0);
    auto lang = program.Lang();
    // Counts below 1000 stay in bytes. From 1000 up the count is divided by 1024 per unit and cut,
    // not rounded, to two decimals: 1000/1024 = 0.976 gives 0.97, and 1023 gives 0.99. Past TB the
    // text is empty.
    const struct {
        int64_t count;
        const wchar_t* size;
    } sizes[] = {
        {0, L"0 bytes"},
        {999, L"999 bytes"},
        {1000, L"0.97 KB"},
        {1023, L"0.99 KB"},
        {1024, L"1.00 KB"},
        {1536, L"1.50 KB"},
        {1048576, L"1.00 MB"},
        {1048576LL * 1024 * 1024, L"1.00 TB"},
        {1048576LL * 1048576 * 1024, L""},  // beyond the last unit
    };
    for (const auto& c : sizes) EXPECT_EQ(lang->FormatSize(c.count), c.size) << c.count;
    // Rates step through the same units with "/s", while a count kept in bytes reads "bytes/sec".
    EXPECT_EQ(lang->FormatRate(1536), L"1.50 KB/s");
    EXPECT_EQ(lang->FormatRate(10), L"10 bytes/sec");
    // FormatSizeBytes writes the whole count with comma groups and turns negatives into 0.
    const struct {
        int64_t count;
        const wchar_t* text;
    } bytes[] = {{0, L"0 bytes"},
                 {-5, L"0 bytes"},
                 {999, L"999 bytes"},
                 {1000, L"1,000 bytes"},
                 {1234567, L"1,234,567 bytes"}};
    for (const auto& c : bytes) EXPECT_EQ(lang->FormatSizeBytes(c.count), c.text) << c.count;

    // With the German pack the unit words come from its list under 95, so "Bytes" replaces
    // "bytes".
    lang->SelectLanguage(IndexOf(lang->GetLanguages(), L"de"));
    EXPECT_EQ(lang->FormatSize(1536), L"1.50 KB");
    EXPECT_EQ(lang->FormatSize(12), L"12 Bytes");
}

TEST_F(LanguageTest, ABrokenUnitListGivesEmptySizeTexts) {
    // The size list has a doubled blank and the rate list only two words; with these, all three
    // size texts come out empty.
    WritePack("xx.lang", Pack("Quillet", "xx", "Test", "95\tbytes  KB MB GB TB\n96\tB/s KB/s\n"));
    Program program(langDir, 1, 0);
    auto lang = program.Lang();
    EXPECT_EQ(lang->FormatSize(1536), L"");
    EXPECT_EQ(lang->FormatSizeBytes(1536), L"");
    EXPECT_EQ(lang->FormatRate(1536), L"");
}

TEST(StringTableTest, PacksAreDataWithThreeEscapes) {
    // Parse accepts a leading UTF-8 byte order mark, CRLF line ends, comment and blank lines, ids
    // up to 65535, and the escapes \n, \t and \\.
    auto table = KoStringTable::Parse(
        "\xEF\xBB\xBF# comment\r\n\r\n1\tline\\none\\ttab\\\\slash\r\n65535\tlast\n2\t\n");
    ASSERT_NE(table, nullptr);
    std::wstring text;
    EXPECT_TRUE(table->Get(1, text));
    EXPECT_EQ(text, L"line\none\ttab\\slash");
    EXPECT_TRUE(table->Get(65535, text));
    EXPECT_FALSE(table->Get(2, text));  // empty: not translated
    EXPECT_FALSE(table->Get(3, text));

    // A single bad line rejects the whole table: no tab, no id, a non-digit id, an id above 65535,
    // a repeated id, an unknown escape, a trailing backslash, or a byte that is not valid UTF-8.
    for (const char* bad : {"1 no tab\n", "\tno id\n", "x1\ttext\n", "65536\ttoo big\n", "1\ta\n1\tb\n",
                            "1\tbad \\q escape\n", "1\tends in \\\n", "1\t\xff\n"})
        EXPECT_EQ(KoStringTable::Parse(bad), nullptr) << bad;
}

TEST(ShippedPacksTest, TheProgramsPacksAreValid) {
    // Reads the packs shipped in the source tree while settings still go to scratch; at least two
    // must be valid, with de and en first.
    std::filesystem::path lang = testsupport::SourceDir() / "lang";
    ScratchDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.str());
    std::shared_ptr<IKoProgramInfo> info = create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    KoProgramMgr mgr;
    KoRegisterObject<IKoProgramInfo>(mgr, info, {});
    KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {"KoProgramInfo"});
    KoRegisterService<IKoMultiLanguage, KoMultiLanguage>(mgr, {"KoProgramSettings", "KoProgramInfo"});
    mgr.GetInitParam("KoMultiLanguage")->SetString("dll_dir", lang.wstring());
    auto languages = KoInterfaceRef<IKoMultiLanguage>(mgr).Get()->GetLanguages();
    ASSERT_GE(languages.size(), 2u);
    EXPECT_EQ(languages[0].DisplayName(), L"de");
    EXPECT_EQ(languages[1].DisplayName(), L"en");
}

// A store's notice is worded by the program from the parts of its report: without a pack in the
// very words of the report's English text, for every problem and cause; with the German pack in
// German, the path and the system's reason as they come.
TEST(StoreNoticeTest, TheNoticeOfEveryReportIsItsEnglishTextOrTheChosenPacksWords) {
    using platform::StoreCause;
    using platform::StoreDetail;
    using platform::StoreProblem;
    using platform::StoreSyntax;
    std::vector<platform::StoreReport> reports;
    // The reset before and after, and the handler cleared at the end, keep reports from elsewhere
    // in the process out of this list.
    platform::ResetStoreProblemReports();
    platform::SetStoreProblemHandler([&](const platform::StoreReport& report) { reports.push_back(report); });
    // Twelve plain details, then one syntax detail for each StoreSyntax value up to kBadValueData,
    // each at line what + 1.
    std::vector<StoreDetail> details = {StoreDetail(),
                                        StoreDetail(StoreCause::kCannotOpen),
                                        StoreDetail(StoreCause::kCannotOpen, "Permission denied"),
                                        StoreDetail(StoreCause::kCannotExamine, "Input/output error"),
                                        StoreDetail(StoreCause::kTooLarge),
                                        StoreDetail(StoreCause::kNotAFile),
                                        StoreDetail(StoreCause::kCannotRead, "Input/output error"),
                                        StoreDetail(StoreCause::kEmpty),
                                        StoreDetail(StoreCause::kFolderNotMade, "Read-only file system"),
                                        StoreDetail(StoreCause::kCannotLock, "No locks available"),
                                        StoreDetail(StoreCause::kCannotEncode),
                                        StoreDetail(StoreCause::kSystem, "No space left on device")};
    for (int what = 0; what <= static_cast<int>(StoreSyntax::kBadValueData); ++what)
        details.push_back(StoreDetail::Syntax(size_t(what) + 1, static_cast<StoreSyntax>(what)));
    int n = 0;
    for (StoreProblem problem :
         {StoreProblem::kUnreadable, StoreProblem::kUnreadableLeft, StoreProblem::kWriteFailed,
          StoreProblem::kPlaylistUnreadable, StoreProblem::kUnreadablePartKept})
        for (const StoreDetail& detail : details) {
            // Reports are stored problem by problem, so a report's index is the problem's position
            // times details.size() plus the detail's position. The % in each path must come out as
            // it stands.
            const std::string file = "/data/100% sure " + std::to_string(n++) + ".bin";
            platform::ReportStoreProblem(problem, file, detail, file + ".corrupt-2");
        }
    platform::SetStoreProblemHandler({});
    platform::ResetStoreProblemReports();
    ASSERT_EQ(reports.size(), size_t(n));

    // With no module installed, each notice must equal the report's own English text.
    const KoResourceModule before = KoExchangeResourceInstance(nullptr);
    for (const platform::StoreReport& report : reports)
        EXPECT_EQ(WideToUtf8(KoStoreReportText(report)), report.text);

    KoExchangeResourceInstance(KoStringTable::Load((testsupport::SourceDir() / "lang" / "de.lang").string()));
    // Problem 2, kWriteFailed, times details.size(), plus detail 11, kSystem with "No space left
    // on device".
    const platform::StoreReport& saved = reports[details.size() * 2 + 11];  // written, the system's reason
    EXPECT_EQ(WideToUtf8(KoStoreReportText(saved)),
              saved.file +
                  " konnte nicht gesichert werden (No space left on device); die Änderungen seit der "
                  "letzten Sicherung sind verloren, der vorherige Inhalt bleibt erhalten.");
    // Problem 0, kUnreadable, with detail 7, kEmpty.
    const platform::StoreReport& empty = reports[7];  // kept aside, empty
    EXPECT_EQ(WideToUtf8(KoStoreReportText(empty)),
              empty.file + " konnte nicht gelesen werden (sie ist leer); die Datei wurde als " + empty.file +
                  ".corrupt-2 aufbewahrt und das Programm hat neu begonnen.");
    const platform::StoreReport& kept = reports[details.size() * 4 + 12 + 1];  // part kept, line 2
    EXPECT_EQ(
        WideToUtf8(KoStoreReportText(kept)),
        kept.file +
            " konnte nicht gelesen werden (Zeile 2: nicht abgeschlossener Schlüssel); die Datei wurde als " +
            kept.file +
            ".corrupt-2 aufbewahrt, und was vor der beschädigten Stelle vollständig gelesen wurde, "
            "bleibt erhalten.");
    const platform::StoreReport& syntax = reports[details.size() + 12 + 2];  // left alone, line 3
    EXPECT_NE(WideToUtf8(KoStoreReportText(syntax)).find("(Zeile 3: ungültiger Schlüsselname)"),
              std::string::npos)
        << WideToUtf8(KoStoreReportText(syntax));
    // Puts back the module saved before. No ASSERT comes after the first exchange, so this line
    // always runs.
    KoExchangeResourceInstance(before);
}

TEST(LanguageNullObjectTest, AnswersWithTheBuiltInEnglish) {
    KoProgramMgr empty;
    // With no service registered, the lookup yields a null object that lists only the built-in
    // English, formats nothing and reads no pack.
    auto lang = KoInterfaceRef<IKoMultiLanguage>(empty).Get();
    EXPECT_EQ(lang->GetCurrentLanguage(), (LanguageInfo{L"English", L"en", L"", L""}));
    EXPECT_EQ(lang->GetLanguages().size(), 1u);
    EXPECT_EQ(lang->FormatText(1, L"text %d", 1), L"");
    EXPECT_EQ(lang->FormatSize(1024), L"");
    std::wstring out = L"kept";
    EXPECT_FALSE(lang->LoadLanguageInfo(L"en", 98, out));
    EXPECT_EQ(out, L"kept");
}
