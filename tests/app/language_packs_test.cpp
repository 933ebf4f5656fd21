// The shipped language packs against the texts the program loads by id: every text of the program's
// own tables (the numbered texts of the user interface, dialog templates, menus, the language service's
// units, the batch conversion's messages, the playlist services' and the provider manager's names, the
// output formats' descriptions, the decoders' damage notes, the encoders' failures, the stores'
// notices) is in every pack, no id names two texts, and a translation keeps the printf directives of
// its English text, so that the formatter never falls back to the unformatted text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/store_texts.h"
#include "core/utilities.h"
#include "engine/encoding_constants.h"
#include "playlist/playlist_texts.h"
#include "providers/damage_texts.h"
#include "providers/encoder_texts.h"
#include "providers/format_texts.h"
#include "providers/provider_manager.h"
#include "resources/dialog_templates.h"
#include "resources/menus.h"
#include "resources/resource_texts.h"

namespace {

void AddMenuTexts(const std::vector<KoMenuEntry>& entries, std::vector<KoText>& out) {
    for (const KoMenuEntry& entry : entries) {
        if (entry.kind != KoMenuEntry::Kind::Separator) out.push_back(entry.text);
        AddMenuTexts(entry.entries, out);
    }
}

// Every text the program loads by id, from its own tables; the English default by id. `clashes` gets
// each id that two tables give different texts.
std::map<int, std::wstring> ProgramTexts(std::string* clashes = nullptr) {
    std::vector<KoText> texts = KoLanguageServiceTexts();
    for (const KoText& text : KoResourceTexts()) texts.push_back(text);
    for (const KoDialogTemplate& dialog : KoDialogTemplates()) {
        texts.push_back(dialog.caption);
        for (const KoControlTemplate& control : dialog.controls) texts.push_back(control.text);
    }
    for (int menu : KoMenuIds()) AddMenuTexts(*KoMenuTable(menu), texts);
    for (const std::vector<KoText>& more :
         {KoEncodingTexts(), KoPlaylistTexts(), KoProviderManagerTexts(), KoFormatTexts(), KoDamageTexts(),
          KoEncoderTexts(), KoStoreTexts()})
        texts.insert(texts.end(), more.begin(), more.end());

    std::map<int, std::wstring> byId;
    for (const KoText& text : texts) {
        const std::wstring english = text.english ? text.english : L"";
        if (text.id == 0 && english.empty()) continue;  // names no text
        const auto [it, added] = byId.emplace(text.id, english);
        if (!added && it->second != english && clashes)
            *clashes += "\n  " + std::to_string(text.id) + "\t" + WideToUtf8(it->second) + " / " +
                        WideToUtf8(english);
    }
    return byId;
}

std::vector<std::filesystem::path> ShippedPacks() {
    const char* source = std::getenv("QUILLET_SOURCE_DIR");
    std::vector<std::filesystem::path> packs;
    if (!source) return packs;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(source) / "lang"))
        if (entry.path().extension() == ".lang") packs.push_back(entry.path());
    std::sort(packs.begin(), packs.end());
    return packs;
}

// The kinds of a text's printf directives by argument number ("%2$s" is argument 2): 'd' an integer,
// 'f' a real number, 's' a text, 'c' a character, as the formatter takes them.
std::map<int, wchar_t> Directives(const std::wstring& text) {
    std::map<int, wchar_t> out;
    int next = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') continue;
        if (++i < text.size() && text[i] == L'%') continue;
        size_t j = i;
        int position = 0;
        while (j < text.size() && iswdigit(text[j])) position = position * 10 + (text[j++] - L'0');
        if (j < text.size() && text[j] == L'$' && position > 0) {
            i = j + 1;
        } else {
            position = next++;
        }
        while (i < text.size() && wcschr(L"-+ #0123456789.hlLqjzt", text[i])) ++i;
        const wchar_t conversion = i < text.size() ? text[i] : L'?';
        wchar_t kind = L'?';
        if (wcschr(L"diouxXp", conversion)) kind = L'd';
        if (wcschr(L"eEfgG", conversion)) kind = L'f';
        if (wcschr(L"sS", conversion)) kind = L's';
        if (wcschr(L"cC", conversion)) kind = L'c';
        out[position] = kind;
    }
    return out;
}

TEST(LanguagePacks, EveryShippedPackHasEveryTextTheProgramLoads) {
    std::string clashes;
    const std::map<int, std::wstring> program = ProgramTexts(&clashes);
    EXPECT_TRUE(clashes.empty()) << "ids that name two texts:" << clashes;
    // The user interface's texts, its dialogs' and the services' are all there.
    for (int id : {401, 411, 418, 10350, 11411, 11431, 11501, 10341, 10352, 33151, 40100, 42100, 49000, 95,
                   12020, 12204, 12337, 12375})
        EXPECT_TRUE(program.count(id)) << id;

    const std::vector<std::filesystem::path> packs = ShippedPacks();
    ASSERT_GE(packs.size(), 2u) << "no packs under $QUILLET_SOURCE_DIR/lang";
    for (const auto& path : packs) {
        SCOPED_TRACE(path.filename().string());
        const KoResourceModule pack = KoStringTable::Load(path.string());
        ASSERT_TRUE(pack) << "not a well-formed pack";
        std::string missing;
        std::string mismatched;
        for (const auto& [id, english] : program) {
            std::wstring text;
            if (!pack->Get(id, text)) {
                missing += "\n  " + std::to_string(id) + "\t" + WideToUtf8(english);
            } else if (Directives(text) != Directives(english)) {
                mismatched += "\n  " + std::to_string(id) + "\t" + WideToUtf8(text);
            }
        }
        EXPECT_TRUE(missing.empty()) << "ids the program loads that " << path.filename()
                                     << " lacks:" << missing;
        EXPECT_TRUE(mismatched.empty())
            << "texts whose printf directives differ from the English:" << mismatched;
    }
}

TEST(LanguagePacks, DirectivesAreReadByArgument) {
    struct Case {
        const wchar_t* text;
        std::map<int, wchar_t> directives;
    } cases[] = {
        {L"no directive, 100%% sure", {}},
        {L"%s / %s", {{1, L's'}, {2, L's'}}},
        {L"%d (%s)", {{1, L'd'}, {2, L's'}}},
        {L"%2$s vor %1$d", {{1, L'd'}, {2, L's'}}},
        {L"%-10.3f and %ld, %i %S", {{1, L'f'}, {2, L'd'}, {3, L'd'}, {4, L's'}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Directives(c.text), c.directives) << WideToUtf8(c.text);
}

}  // namespace
