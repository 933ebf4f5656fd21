// Every dialog template, built offscreen in every shipped language (and the built-in English),
// shows each control's text whole and keeps each control inside the dialog.
#include <gtest/gtest.h>
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/language.h"
#include "platform/window/dialog.h"
#include "resources/dialog_templates.h"
#include "tests/ui/dialog_fit.h"
#include "ui/dialog_template.h"

namespace {

// One language to check: SCOPED_TRACE prints its name, and the name tells the built-in English
// apart from the packs, which must not be null.
struct Language {
    std::string name;
    KoResourceModule pack;  // null: the built-in English
};

std::vector<Language> Languages() {
    // The built-in English always comes first. Each .lang file in the lang folder under
    // QUILLET_SOURCE_DIR follows it, in the directory's own order, which is unspecified.
    std::vector<Language> languages{{"built-in English", nullptr}};
    const char* source = std::getenv("QUILLET_SOURCE_DIR");
    // Without the variable only English is returned, so the size check in the test fails rather
    // than passing on English alone.
    if (!source) return languages;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(source) / "lang"))
        if (entry.path().extension() == ".lang")
            languages.push_back(
                {entry.path().filename().string(), KoStringTable::Load(entry.path().string())});
    return languages;
}

TEST(DialogFit, EveryTemplateFitsItsTextsInEveryLanguage) {
    const std::vector<Language> languages = Languages();
    ASSERT_GE(languages.size(), 3u) << "the shipped packs were not found";
    for (const Language& language : languages) {
        SCOPED_TRACE(language.name);
        if (language.name != "built-in English") {
            // A pack that failed to load would be null and would quietly check English a second
            // time.
            ASSERT_TRUE(language.pack);
        }
        // Swaps in this language's pack and returns the module it replaced, which is put back once
        // this language's templates are done.
        const KoResourceModule previous = KoExchangeResourceInstance(language.pack);
        for (const KoDialogTemplate& t : KoDialogTemplates()) {
            win::Dialog dialog;
            ASSERT_NE(dialog.Create(), nullptr);
            KoBuildDialog(dialog, t);
            const std::string problems = fittest::FitProblems(&dialog);
            EXPECT_TRUE(problems.empty()) << "dialog " << t.id << ":" << problems;
        }
        KoExchangeResourceInstance(previous);
    }
}

}  // namespace
