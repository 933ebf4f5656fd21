/*
 * Tests KoPlaylistItemMeta's title templates: tags in angle brackets are replaced by an item's
 * values, and a bracketed group is dropped when none of its known tags has a value. A table of
 * cases, each filling a fresh file item and naming the expected text, runs as one parameterized
 * test per row. Two more tests cover the display form of a template and the tag lookup table. They
 * also check that display names follow the selected language once the real language service is
 * registered with the program manager.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/language.h"
#include "core/program_info.h"
#include "core/program_mgr.h"
#include "core/settings.h"
#include "playlist/item_meta.h"
#include "tests/support/test_support.h"

namespace {

using Fill = std::function<void(PlaylistItem&)>;

// One table row: name becomes the test's instance name, and fill sets the item's values before
// formatting.
struct TemplateCase {
    const char* name;
    std::wstring templ;
    Fill fill;
    std::wstring expected;
};

// Filler shared by many rows; only the title is set.
void Title(PlaylistItem& i) {
    i.meta[MetaType::Title] = L"Song";
}

std::wstring Repeat(const std::wstring& text, int times) {
    std::wstring out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A group survives if at least one of its known tags has a value (GroupKeptByOneOfItsTags keeps
// "LP ()" with an empty Date), and a group with no tags or only unknown tags goes. Nested groups
// are judged level by level, wrong-case and unknown tags vanish, and unclosed tags and lone
// brackets stay as text. Of 100 groups, the first 99 are expanded and the hundredth is left as
// literal text with its brackets. Length 3723 s is 1h 2m 3s, giving 01h02m03s, while 63 s drops
// the zero hours: 01m03s.
const TemplateCase kCases[] = {
    {"GroupWithValue", L"[<Track Number>. ]<Title>",
     [](PlaylistItem& i) {
         Title(i);
         i.meta[MetaType::TrackNumber] = L"5";
     },
     L"5. Song"},
    {"GroupWithoutValue", L"[<Track Number>. ]<Title>", Title, L"Song"},
    {"GroupWithoutTags", L"[abc]", Title, L""},
    {"GroupWithUnknownTag", L"[<Foo>x]", Title, L""},
    {"GroupBetweenLiterals", L"a[<Title>]b", Title, L"aSongb"},
    {"ArtistResolvesToComposer", L"[<Artist> - ]<Title>",
     [](PlaylistItem& i) {
         Title(i);
         // With no artist value set, <Artist> takes the composer's.
         i.meta[MetaType::Composer] = L"Bach";
     },
     L"Bach - Song"},
    {"GroupKeptByOneOfItsTags", L"[<Album> (<Date>)]",
     [](PlaylistItem& i) { i.meta[MetaType::Album] = L"LP"; }, L"LP ()"},
    {"NestedBoth", L"[[<Disc Number>-]<Track Number>]",
     [](PlaylistItem& i) {
         i.meta[MetaType::DiscNumber] = L"1";
         i.meta[MetaType::TrackNumber] = L"3";
     },
     L"1-3"},
    {"NestedInnerMissing", L"[[<Disc Number>-]<Track Number>]",
     [](PlaylistItem& i) { i.meta[MetaType::TrackNumber] = L"3"; }, L"3"},
    {"NestedAllMissing", L"x[[<Disc Number>-]<Track Number>]y", Title, L"xy"},
    {"WrongCaseAndUnknownTagsGo", L"<title><Foo>x<>", Title, L"x"},
    {"UnclosedTagStays", L"<Title", Title, L"<Title"},
    {"LoneBracketsStay", L"a]b[c", Title, L"a]b[c"},
    {"ValuesAreLiteral", L"<Title>", [](PlaylistItem& i) { i.meta[MetaType::Title] = L"$1 \\2 $&"; },
     L"$1 \\2 $&"},
    {"TitleFallsBackToFileName", L"<Title>", [](PlaylistItem& i) { i.SetFileName(L"/m/track.wav"); },
     L"track.wav"},
    {"LengthHoursMinutesSeconds", L"<Length hhmmss>", [](PlaylistItem& i) { i.SetLength(3723); },
     L"01h02m03s"},
    {"LengthMinutesSeconds", L"<Length hhmmss>", [](PlaylistItem& i) { i.SetLength(63); }, L"01m03s"},
    {"LengthWithMilliseconds", L"<Length hhmmssxxx>", [](PlaylistItem& i) { i.SetLength(3723.456); },
     L"01h02m03s456ms"},
    {"LengthMissing", L"[(<Length hhmmss>)]<Title>", Title, L"Song"},
    {"HundredthGroupKeepsItsBrackets", Repeat(L"[<Title>]", 100), Title, Repeat(L"Song", 99) + L"[Song]"},
    // A value is text: the grammar's characters in it are neither tags nor groups.
    {"AngleBracketsOfAValueStay", L"[<Track Number>. ]<Title>",
     [](PlaylistItem& i) {
         // Values are put in after the template is parsed, so brackets, angle brackets or
         // private-use characters inside them are never read as grammar.
         i.meta[MetaType::Title] = L"Song <Live>";
         i.meta[MetaType::TrackNumber] = L"2";
     },
     L"2. Song <Live>"},
    {"AValueThatNamesATagIsNotExpanded", L"[<Artist> - ]<Title>",
     [](PlaylistItem& i) {
         // Here the track artist is what <Artist> shows, and its tag-like text is not expanded.
         i.meta[MetaType::TrackArtist] = L"<Title>";
         i.meta[MetaType::Title] = L"Real";
     },
     L"<Title> - Real"},
    {"ATagLikeValueOfAnotherTagStays", L"<Title> by <Artist>",
     [](PlaylistItem& i) {
         // Neither value is expanded, even though Album has a value that <Album> would give.
         i.meta[MetaType::Title] = L"<Artist>";
         i.meta[MetaType::TrackArtist] = L"<Album>";
         i.meta[MetaType::Album] = L"LP";
     },
     L"<Artist> by <Album>"},
    {"BracketsOfAValueAreNoGroup", L"[<Title>][ - <Album>]",
     [](PlaylistItem& i) { i.meta[MetaType::Title] = L"Live [Remastered] ["; }, L"Live [Remastered] ["},
    {"MarkCharactersOfTheTemplateStay", L"\uE000<Title>\uE000\uE001",
     [](PlaylistItem& i) { i.meta[MetaType::Title] = L"a\uE002b"; }, L"\uE000a\uE002b\uE000\uE001"},
    {"AValueInAStrippedTagGoesWithIt", L"<x [<Title>]>y", Title, L"y"},
};

class FormatTemplate : public ::testing::TestWithParam<TemplateCase> {};

// Output starts as "unset", so a row expecting empty text proves FormatTemplate wrote it; it
// returns true for every row, malformed templates included.
TEST_P(FormatTemplate, Table) {
    KoProgramMgr mgr;
    KoPlaylistItemMeta meta(mgr);
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    GetParam().fill(*item);
    std::wstring out = L"unset";
    EXPECT_TRUE(meta.FormatTemplate(GetParam().templ, item, out));
    EXPECT_EQ(out, GetParam().expected);
}

// Each instance is named after its row, so a failure names the case that broke.
INSTANTIATE_TEST_SUITE_P(Templates, FormatTemplate, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ItemMeta, DisplayFormAndTagTable) {
    KoProgramMgr mgr;
    KoPlaylistItemMeta meta(mgr);
    std::wstring out;
    // The display form swaps each known tag for its display name and keeps group contents without
    // brackets; unknown tags are dropped, and Length hhmmss shows only as Length.
    EXPECT_TRUE(meta.TemplateToDisplay(L"[<Track Number>. ]<Title>", out));
    EXPECT_EQ(out, L"Track Number. Title");
    EXPECT_TRUE(meta.TemplateToDisplay(L"<Foo>a[<Length hhmmss>]", out));
    EXPECT_EQ(out, L"aLength");

    MetaType kind = MetaType::Comment;
    // FindTagType takes the tag with its brackets and is case-sensitive.
    EXPECT_TRUE(meta.FindTagType(L"<File Size Natural>", kind));
    EXPECT_EQ(kind, MetaType::FileSizeText);
    EXPECT_FALSE(meta.FindTagType(L"<title>", kind));

    std::wstring name = L"kept";
    std::wstring tag;
    // A type with no tag, such as Comment, gives false and leaves name as it was.
    EXPECT_FALSE(meta.GetTagInfo(MetaType::Comment, name, &tag));
    EXPECT_EQ(name, L"kept");
    ASSERT_TRUE(meta.GetTagInfo(MetaType::BitsPerSample, name, &tag));
    // A display name and its tag text can differ.
    EXPECT_EQ(name, L"Bits per Sample at Decoding");
    EXPECT_EQ(tag, L"<Bits per Sample>");
}

// The real language service over two language packs in a scratch folder.
TEST(ItemMeta, DisplayNamesFollowTheLanguage) {
    testsupport::ScratchDir dir;
    // Points the XDG configuration folder into the scratch folder for the test's lifetime.
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    std::filesystem::create_directory(dir / "lang");
    testsupport::WriteAll(dir / "lang" / "en.lang", "93\tQuillet\n94\ten\n98\tEnglish\n");
    testsupport::WriteAll(dir / "lang" / "de.lang",
                          "93\tQuillet\n94\tde\n98\tDeutsch\n11501\tTitel\n11508\tTitelnummer\n"
                          "11600\tInterpret\n");
    KoProgramMgr mgr;
    const auto info = create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    KoRegisterObject<IKoProgramInfo>(mgr, info, {});
    // Each service is registered with the names it depends on, which sets the order the manager
    // builds them in.
    KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {"KoProgramInfo"});
    KoRegisterService<IKoMultiLanguage, KoMultiLanguage>(mgr, {"KoProgramSettings", "KoProgramInfo"});
    KoRegisterService<IKoPlaylistItemMeta, KoPlaylistItemMeta>(mgr, {"KoMultiLanguage"});
    // dll_dir is where the language service looks for packs; ArtistId makes the Artist display
    // name come from the pack entry with that number, which the German pack supplies.
    mgr.GetInitParam("KoMultiLanguage")->SetString("dll_dir", (dir / "lang").wstring());
    mgr.GetInitParam("KoMultiLanguage")->SetInt("onfly", 1);
    mgr.GetInitParam("KoPlaylistItemMeta")->SetInt("ArtistId", 11600);

    auto meta = KoInterfaceRef<IKoPlaylistItemMeta>(mgr).Get();
    std::wstring out;
    // Before a language is selected, the default names are shown.
    meta->TemplateToDisplay(L"[<Track Number>. ]<Title> (<Artist>)", out);
    EXPECT_EQ(out, L"Track Number. Title (Artist)");

    auto language = KoInterfaceRef<IKoMultiLanguage>(mgr).Get();
    const auto languages = language->GetLanguages();
    // Starts at size() as a not-found mark, so the assert fails if no pack reports code de.
    size_t german = languages.size();
    for (size_t i = 0; i < languages.size(); ++i)
        if (languages[i].code == L"de") german = i;
    ASSERT_LT(german, languages.size());
    language->SelectLanguage(german);

    // After SelectLanguage the same meta object gives German names without being recreated, while
    // the tag texts that FindTagType and GetTagInfo use stay unchanged.
    meta->TemplateToDisplay(L"[<Track Number>. ]<Title> (<Artist>)", out);
    EXPECT_EQ(out, L"Titelnummer. Titel (Interpret)");
    MetaType kind = MetaType::Comment;
    EXPECT_TRUE(meta->FindTagType(L"<Title>", kind));
    EXPECT_EQ(kind, MetaType::Title);
    std::wstring tag;
    ASSERT_TRUE(meta->GetTagInfo(MetaType::Artist, out, &tag));
    EXPECT_EQ(tag, L"<Artist>");
}

}  // namespace
