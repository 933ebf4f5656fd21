// The program's windows as a user meets them, in every shipped language and under the default
// skin: the main window with its panels, the four settings dialogs (Existing Files with each
// policy's description), Options, each page of the About box, the dialogs that name the maker's
// programs that are not installed and the log window show every
// control's text whole, with the texts the program puts in at run time, and keep every control
// inside the window.
#include <QApplication>
#include <QComboBox>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <string>

#include "core/language.h"
#include "platform/window/dialog.h"
#include "resources/resource_ids.h"
#include "tests/app/program_run.h"
#include "tests/ui/dialog_fit.h"
#include "ui/dialog_template.h"

namespace {

using programtest::InModal;
using programtest::ProgramRun;
using programtest::WaitFor;

class DialogFitProgramTest : public ProgramRun {
protected:
    // Chooses each entry of the dialog's list as a user does and checks the dialog with it.
    static void EachChoice(QWidget& dialog, int listId, const std::string& what) {
        auto* list = qobject_cast<QComboBox*>(win::WidgetOf(win::GetDlgItem(win::HandleOf(&dialog), listId)));
        ASSERT_NE(list, nullptr);
        ASSERT_GE(list->count(), 2);
        const int chosen = list->currentIndex();
        for (int i = 0; i <= list->count(); ++i) {
            const int entry = i < list->count() ? i : chosen;  // the last goes back to the first choice
            list->setCurrentIndex(entry);
            emit list->activated(entry);
            ExpectFits(dialog, what + ", " + list->itemText(entry).toStdString());
        }
    }

    static void ExpectFits(QWidget& window, const std::string& what) {
        const std::string problems = fittest::FitProblems(&window);
        EXPECT_TRUE(problems.empty()) << what << ":" << problems;
    }

    // Every window of the program in the current language.
    void CheckWindows(const std::string& language) {
        SCOPED_TRACE(language);
        ExpectFits(*win::WidgetOf(MainWindow()), "main window");

        const char* const rows[] = {"Destination", "Existing Files", "Filename Template", "Quality"};
        for (int row = 0; row < 4; ++row)
            EXPECT_TRUE(InModal([&] { ClickSettingsRow(row); },
                                [&](QWidget& dialog) {
                                    ExpectFits(dialog, rows[row]);
                                    // Existing Files: each policy with its description; Quality: each
                                    // output format with its encoders, rates and settings.
                                    if (row == 1) EachChoice(dialog, kIdcIfExistList, rows[row]);
                                    if (row == 3) EachChoice(dialog, kIdcFormatCombo, rows[row]);
                                }))
                << rows[row];

        EXPECT_TRUE(InModal([&] { win::PostCommand(HostWindow(), kCmdOptions); },
                            [&](QWidget& dialog) { ExpectFits(dialog, "Options"); }));

        EXPECT_TRUE(InModal([&] { win::PostCommand(HostWindow(), kCmdAbout); },
                            [&](QWidget& dialog) {
                                programtest::EachAboutTab(dialog, [&](const std::string& page) {
                                    ExpectFits(dialog, "About, " + page);
                                });
                            }));

        // The maker's other programs, none installed here: each names itself in its dialog.
        for (int product = 0; product < 6; ++product)
            EXPECT_TRUE(InModal(
                [&] { win::PostCommand(HostWindow(), kCmdFirstProduct + product); },
                [&](QWidget& dialog) { ExpectFits(dialog, "not installed " + std::to_string(product)); }));

        QWidget* log = ShowLogWindow();
        EXPECT_NE(log, nullptr);
        if (log) {
            ExpectFits(*log, "log window");
            log->close();
        }
    }
};

TEST_F(DialogFitProgramTest, EveryWindowShowsItsTextsWholeInEveryLanguage) {
    RegisterWithSkins(L"quillet");
    Run(L"quillet", [&] {
        for (const LanguageInfo& language : Service<IKoMultiLanguage>()->GetLanguages()) {
            if (Service<IKoMultiLanguage>()->GetCurrentLanguage().code != language.code)
                ChooseLanguage(language.code);
            CheckWindows(WideToUtf8(language.name));
        }
    });
}

}  // namespace
