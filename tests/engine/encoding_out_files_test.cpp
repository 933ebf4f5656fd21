/*
 * Checks how EncodingOutFiles turns an item's tags into a relative output name through a naming
 * template, how it stores its template in program settings and announces a change, which presets
 * and placeholder groups it offers, and what SanitizeFileName removes. The OutFiles fixture points
 * the XDG config and data folders into a scratch folder. It registers program info, settings and
 * item metadata on a KoProgramMgr, from which each EncodingOutFiles is built. One parameterised
 * test runs every NameCase row: it fills a file item, applies the row's template if any, and
 * compares the name it gets with the expected one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/program_info.h"
#include "core/settings.h"
#include "engine/encoding_out_files.h"
#include "playlist/item_meta.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// Backslashes split folders, and a bracketed part drops out with its literal text when its tag is
// empty. The preset cases below show that empty Artist and Album folder parts vanish too, so only
// the file name is left.
const std::wstring kPreset1 = L"<Artist>\\[<Date> - ]<Album>\\[<Track Number>. ]<Title>";

class OutFiles : public ::testing::Test {
protected:
    // Registers what EncodingOutFiles draws on. Without the item metadata service MakeOutputName
    // fails, as the bare-manager test shows.
    OutFiles() {
        KoRegisterObject<IKoProgramInfo>(*mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(*mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoPlaylistItemMeta, KoPlaylistItemMeta>(*mgr_, {});
    }

    std::shared_ptr<IKoProgramSettings> Settings() { return KoInterfaceRef<IKoProgramSettings>(*mgr_).Get(); }

    // Declared before config_ and data_ because members are initialised in declaration order and
    // both build their paths from dir_.
    ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    // Tests build several EncodingOutFiles on this one manager. Each new one reads the template
    // back from settings, which is how the restart check works.
    std::unique_ptr<KoProgramMgr> mgr_ = std::make_unique<KoProgramMgr>();
};

// One row of the parameterised test. name becomes the test's suffix through the lambda given to
// INSTANTIATE_TEST_SUITE_P, and fill writes the item's tags.
struct NameCase {
    const char* name;
    std::wstring pattern;  // empty: the default template
    std::function<void(PlaylistItem&)> fill;
    std::wstring expected;
};

// Concatenates text the given number of times; a count of zero or less gives an empty string.
std::wstring Repeat(const std::wstring& text, int times) {
    std::wstring out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

const NameCase kNameCases[] = {
    {"TrackAndTitle", L"",
     [](PlaylistItem& i) {
         // The default "[<Track Number>. ]<Title>" gives "5" + ". " + "Song".
         i.meta[MetaType::TrackNumber] = L"5";
         i.meta[MetaType::Title] = L"Song";
     },
     L"5. Song"},
    {"UntaggedFileKeepsItsName", L"", [](PlaylistItem& i) { i.meta[MetaType::FileNameExt] = L"song.flac"; },
     L"song.flac"},
    {"UnsafeCharactersGo", L"", [](PlaylistItem& i) { i.meta[MetaType::Title] = L"Live/Unplugged: Take 2?"; },
     L"LiveUnplugged Take 2"},
    {"ControlCharactersGo", L"", [](PlaylistItem& i) { i.meta[MetaType::Title] = L"a\tb\nc\x7f"; },
     L"abc\x7f"},
    // Tag text is put into the name as text; what a file name cannot hold goes one character
    // at a time.
    {"AngleBracketsOfATitleGoAndItsTextStays", L"",
     [](PlaylistItem& i) {
         // The track number stays text, so its leading zero is kept.
         i.meta[MetaType::TrackNumber] = L"02";
         i.meta[MetaType::Title] = L"Song <Live>";
     },
     L"02. Song Live"},
    {"AnArtistThatNamesATagIsNoTag", L"[<Artist> - ]<Title>",
     [](PlaylistItem& i) {
         // The artist's text is not expanded a second time: its angle brackets go and "Title"
         // remains, giving "Title - Real".
         i.meta[MetaType::TrackArtist] = L"<Title>";
         i.meta[MetaType::Title] = L"Real";
     },
     L"Title - Real"},
    {"UnsafeCharactersGoOneByOne", L"[<Artist> - ]<Title>",
     [](PlaylistItem& i) {
         // Only "/", "|" and "*" go, while the dots and square brackets of a value stay. " | "
         // loses just the bar, which leaves the two spaces in "[Live  1977]".
         i.meta[MetaType::TrackArtist] = L"AC/DC";
         i.meta[MetaType::Title] = L"T.N.T. [Live | *1977*]";
     },
     L"ACDC - T.N.T. [Live  1977]"},
    {"BackslashInAValueMakesAFolder", L"",
     [](PlaylistItem& i) { i.meta[MetaType::Title] = L"Disc 1\\Intro"; }, L"Disc 1/Intro"},
    {"LeadingBackslashGoes", L"", [](PlaylistItem& i) { i.meta[MetaType::Title] = L"\\Intro\\"; }, L"Intro"},
    {"PresetWithoutFolders", kPreset1,
     [](PlaylistItem& i) {
         // With no artist, album or date, the empty "<Artist>" and "<Album>" folder parts and the
         // "[<Date> - ]" group all vanish, leaving "1. T".
         i.meta[MetaType::TrackNumber] = L"1";
         i.meta[MetaType::Title] = L"T";
     },
     L"1. T"},
    {"PresetMakesArtistAndAlbumFolders", kPreset1,
     [](PlaylistItem& i) {
         // The template's backslashes come out as "/". The track group drops because no number is
         // set.
         i.meta[MetaType::TrackArtist] = L"A";
         i.meta[MetaType::Album] = L"B";
         i.meta[MetaType::Title] = L"T";
     },
     L"A/B/T"},
    // "/" written in the template separates folders as a backslash does; a "/" of a tag value
    // still makes none.
    {"SlashesOfTheTemplateMakeFolders", L"<Artist>/<Album>/[<Track Number>. ]<Title>",
     [](PlaylistItem& i) {
         // Gives the same shape kPreset1 gives with backslashes, with "03" kept as written.
         i.meta[MetaType::TrackArtist] = L"Artist";
         i.meta[MetaType::Album] = L"Album";
         i.meta[MetaType::TrackNumber] = L"03";
         i.meta[MetaType::Title] = L"Title";
     },
     L"Artist/Album/03. Title"},
    {"SlashOfATagValueMakesNoFolder", L"<Artist>/<Album>/<Title>",
     [](PlaylistItem& i) {
         // Each "/" inside a value goes, so "AC/DC" becomes "ACDC" and "/T/" becomes "T", while
         // the template's two slashes still make two folders.
         i.meta[MetaType::TrackArtist] = L"AC/DC";
         i.meta[MetaType::Album] = L"Back/Front";
         i.meta[MetaType::Title] = L"/T/";
     },
     L"ACDC/BackFront/T"},
    {"SlashesAndBackslashesMixAndCollapse", L"/<Artist>//\\[<Date>/]<Album>\\/<Title>/",
     [](PlaylistItem& i) {
         // Leading and trailing separators are dropped and runs such as "//\\" collapse to one.
         // The "/" inside the empty Date group goes with the group, giving "A/B/T".
         i.meta[MetaType::TrackArtist] = L"A";
         i.meta[MetaType::Album] = L"B";
         i.meta[MetaType::Title] = L"T";
     },
     L"A/B/T"},
    // A "/" inside a tag is the tag's: "<Artist/>" is no tag the table knows, and goes whole.
    {"SlashInsideATagIsNoFolder", L"<Artist/>x/<Title>",
     [](PlaylistItem& i) {
         // "<Artist/>" expands to nothing and its slash makes no folder. "x", the template's "/"
         // and "<Title>" then give "x/T".
         i.meta[MetaType::TrackArtist] = L"A";
         i.meta[MetaType::Title] = L"T";
     },
     L"x/T"},
    {"EmptyExpansion", L"[<Album>]", [](PlaylistItem& i) { i.meta[MetaType::Title] = L"T"; }, L""},
    // Tag text never climbs out of the destination.
    {"SlashesInATitleAreDropped", L"", [](PlaylistItem& i) { i.meta[MetaType::Title] = L"../../evil"; },
     L"....evil"},
    {"DotDotFoldersAreDropped", L"", [](PlaylistItem& i) { i.meta[MetaType::Title] = L"..\\..\\.\\evil"; },
     L"evil"},
    {"DotDotArtistIsDropped", kPreset1,
     [](PlaylistItem& i) {
         // "..\\..\\.\\evil" in the row above splits at its backslashes and only "evil" is kept,
         // because a folder part that is "." or ".." is dropped; here both folders go and "x" is
         // left. "../../evil" has no backslash, so it stays one part and only its slashes go,
         // giving "....evil".
         i.meta[MetaType::TrackArtist] = L"..";
         i.meta[MetaType::Album] = L"..";
         i.meta[MetaType::Title] = L"x";
     },
     L"x"},
    {"LongPartsAreCutTo255Bytes", L"<Title>\\<Album>",
     [](PlaylistItem& i) {
         // Each part is cut on its own. 127 two-byte characters make 254 bytes and a 128th would
         // pass 255, so no character is split. The album's 300 ASCII bytes become 255.
         i.meta[MetaType::Title] = Repeat(L"\u00e9", 200);  // 400 bytes of UTF-8
         i.meta[MetaType::Album] = Repeat(L"a", 300);
     },
     Repeat(L"\u00e9", 127) + L"/" + Repeat(L"a", 255)},
};

class OutputNames : public OutFiles, public ::testing::WithParamInterface<NameCase> {};

// name starts as "unchanged", so the check proves MakeOutputName wrote it. This holds for
// EmptyExpansion too, where "[<Album>]" with no album still succeeds with an empty name.
TEST_P(OutputNames, AreRelativeSafePaths) {
    const NameCase& c = GetParam();
    EncodingOutFiles outFiles(*mgr_);
    // An empty pattern in a row means the default template; calling SetPattern(L"") would store an
    // empty one instead.
    if (!c.pattern.empty()) outFiles.SetPattern(c.pattern);
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    c.fill(*item);
    std::wstring name = L"unchanged";
    ASSERT_TRUE(outFiles.MakeOutputName(item, name));
    EXPECT_EQ(name, c.expected);
}

// Test names come from each row's name field, which gtest allows only as letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OutputNames, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A manager with nothing registered has no metadata service, and MakeOutputName returns false.
TEST_F(OutFiles, WithoutTheMetadataServiceNoNameIsMade) {
    KoProgramMgr bare;
    EncodingOutFiles outFiles(bare);
    std::wstring name;
    EXPECT_FALSE(outFiles.MakeOutputName(std::make_shared<PlaylistItem>(kItemTypeFile), name));
}

// The template is read from the "Pattern" key when present, otherwise from the old "NamingPattern"
// key, otherwise the built-in default checked first. SetPattern writes only "Pattern" and signals
// only on a real change.
TEST_F(OutFiles, PatternIsStoredUnderPatternAndTheOldKeyIsReadOnlyWithoutIt) {
    EXPECT_EQ(EncodingOutFiles(*mgr_).GetPattern(), L"[<Track Number>. ]<Title>");

    Settings()->SetString(L"EncodingOutFiles\\NamingPattern", L"<Title> (old)");
    EXPECT_EQ(EncodingOutFiles(*mgr_).GetPattern(), L"<Title> (old)");

    EncodingOutFiles outFiles(*mgr_);
    std::vector<std::wstring> signalled;
    outFiles.ConnectPatternChanged([&](const std::wstring& p) { signalled.push_back(p); });
    outFiles.SetPattern(L"<Title> (old)");  // the current one: nothing
    outFiles.SetPattern(L"<Album>");
    EXPECT_EQ(outFiles.GetPattern(), L"<Album>");
    // Only one entry: the first SetPattern matched the template already read from the old key, so
    // it neither changed anything nor signalled.
    EXPECT_EQ(signalled, (std::vector<std::wstring>{L"<Album>"}));
    EXPECT_EQ(Settings()->GetString(L"EncodingOutFiles\\Pattern", L""), L"<Album>");
    EXPECT_EQ(EncodingOutFiles(*mgr_).GetPattern(), L"<Album>");  // survives a restart

    // An empty template chosen by the user is kept, not replaced by the old key.
    outFiles.SetPattern(L"");
    // The old key still holds "<Title> (old)", so this shows that a present but empty "Pattern"
    // wins over it.
    EXPECT_EQ(EncodingOutFiles(*mgr_).GetPattern(), L"");
}

// Both getters replace what their argument held: the "stale" entry and group 9 are gone after the
// calls.
TEST_F(OutFiles, PresetsAndPlaceholderGroups) {
    EncodingOutFiles outFiles(*mgr_);
    std::list<std::wstring> presets{L"stale"};
    outFiles.GetPresetPatterns(presets);
    ASSERT_EQ(presets.size(), 5u);
    EXPECT_EQ(presets.front(), kPreset1);
    EXPECT_EQ(presets.back(), L"[<Track Number>. ]<Title>");

    // Keyed by group number. Each entry pairs a heading with the MetaType values offered under it,
    // and the first heading is empty.
    KoPlaceholderGroups groups;
    groups[9].first = L"stale";
    outFiles.GetPlaceholderGroups(groups);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].first, L"");
    EXPECT_EQ(groups[1].first, L"Technical, Source Audio Info");
    EXPECT_EQ(groups[3].first, L"Technical, Source File Info");
    EXPECT_EQ(groups[0].second.size(), 12u);
    EXPECT_EQ(groups[1].second.size(), 10u);
    EXPECT_EQ(groups[2].second.size(), 5u);
    EXPECT_EQ(groups[3].second.size(), 8u);
    EXPECT_EQ(groups[1].second.front(), MetaType::Channels);
    // In no group are the source path, comment or file path offered as placeholders.
    for (const auto& [number, group] : groups)
        for (MetaType kind : group.second)
            EXPECT_TRUE(kind != MetaType::SourcePath && kind != MetaType::Comment &&
                        kind != MetaType::FilePath);
}

TEST(SanitizeFileName, KeepsOnlyTheCharactersAskedFor) {
    EXPECT_EQ(SanitizeFileName(L"a<b>c:d\"e/f\\g|h?i*j\x01k", L""), L"abcdefghijk");
    EXPECT_EQ(SanitizeFileName(L"a\\b/c", L"\\"), L"a\\bc");
}

}  // namespace
