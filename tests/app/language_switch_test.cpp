// Switching the language while the program runs shows the main window as a start in that
// language shows it: every text of the window, its panels, its menus and tooltips and the track
// list's context menu, whether the text comes from the language pack directly or from a service
// that keeps texts of its own (the track metadata names of the list headings, the format
// summary of the settings list), and what Qt draws itself (a question's buttons, a text field's
// menu). Switching back shows the English window again. And switching back and forth keeps
// nothing of the windows it replaced.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QToolBar>
#include <QTreeView>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "core/language.h"
#include "core/utilities.h"
#include "platform/window/menu.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "resources/resource_ids.h"
#include "shell/tools_menu.h"
#include "shell/ui_update.h"
#include "tests/app/program_run.h"

namespace {

using programtest::ProgramRun;
using programtest::WaitFor;

using Texts = std::map<std::string, std::string>;

std::string S(const QString& text) {
    return text.toStdString();
}

// What a widget shows, under keys that say where: its class and control id, then the part.
void CollectMenu(const QMenu& menu, const std::string& key, Texts& out) {
    int n = 0;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) continue;
        const std::string item = key + "/" + std::to_string(n++);
        out[item] = S(action->text());
        if (action->menu()) CollectMenu(*action->menu(), item, out);
    }
}

void CollectWidget(QWidget& widget, const std::string& key, Texts& out) {
    if (!widget.toolTip().isEmpty()) out[key + " tip"] = S(widget.toolTip());
    if (auto* label = qobject_cast<QLabel*>(&widget)) out[key] = S(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(&widget)) out[key] = S(button->text());
    if (auto* view = qobject_cast<QAbstractItemView*>(&widget); view && view->model()) {
        const QAbstractItemModel& model = *view->model();
        for (int c = 0; c < model.columnCount(); ++c) {
            out[key + " heading " + std::to_string(c)] = S(model.headerData(c, Qt::Horizontal).toString());
            for (int r = 0; r < model.rowCount(); ++r)
                out[key + " " + std::to_string(r) + "," + std::to_string(c)] =
                    S(model.index(r, c).data().toString());
        }
    }
    if (auto* bar = qobject_cast<QMenuBar*>(&widget)) {
        int n = 0;
        for (QAction* action : bar->actions()) {
            const std::string item = key + " menu " + std::to_string(n++);
            out[item] = S(action->text());
            if (action->menu()) CollectMenu(*action->menu(), item, out);
        }
    }
    if (auto* toolbar = qobject_cast<QToolBar*>(&widget)) {
        int n = 0;
        for (QAction* action : toolbar->actions())
            if (!action->isSeparator()) {
                const std::string item = key + " button " + std::to_string(n++);
                out[item] = S(action->text());
                out[item + " tip"] = S(action->toolTip());
            }
    }
}

class LanguageSwitchTest : public ProgramRun {
protected:
    QTreeView* Tracks() {
        return qobject_cast<QTreeView*>(win::WidgetOf(win::GetDlgItem(MainWindow(), kIdcTrackList)));
    }

    // Every text the main window shows, with the track list's context menu.
    Texts MainWindowTexts() {
        Texts out;
        QWidget* main = win::WidgetOf(MainWindow());
        out["title"] = S(main->windowTitle());
        std::map<std::string, int> seen;
        for (QWidget* widget : main->findChildren<QWidget*>()) {
            // A list's heading is its model's, which the list itself reports.
            if (!widget->isVisibleTo(main) || qobject_cast<QHeaderView*>(widget)) continue;
            std::string key = S(QString::fromLatin1(widget->metaObject()->className())) + " " +
                              std::to_string(widget->property("ctrlId").toInt());
            key += " #" + std::to_string(seen[key]++);
            CollectWidget(*widget, key, out);
        }
        programtest::WithContextMenu(Tracks(), [&](QMenu& menu) { CollectMenu(menu, "context menu", out); });
        // What Qt draws itself speaks the language too: a question's buttons, a text field's menu.
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        out["qt question yes"] = S(box.button(QMessageBox::Yes)->text());
        out["qt question no"] = S(box.button(QMessageBox::No)->text());
        QLineEdit field;
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        CollectMenu(*menu, "qt text field menu", out);
        return out;
    }
};

// The entries of `got` that differ from `expected`, one a line.
std::string Differences(const Texts& got, const Texts& expected) {
    std::string out;
    for (const auto& [key, text] : expected) {
        auto it = got.find(key);
        if (it == got.end())
            out += key + ": missing, expected \"" + text + "\"\n";
        else if (it->second != text)
            out += key + ": \"" + it->second + "\", expected \"" + text + "\"\n";
    }
    for (const auto& [key, text] : got)
        if (!expected.count(key)) out += key + ": \"" + text + "\" not expected\n";
    return out;
}

TEST_F(LanguageSwitchTest, TheWindowSwitchedToALanguageShowsWhatAStartInItShows) {
    Texts english, switched, back;
    RegisterWithSkins(L"quillet");
    Run(L"quillet", [&] {
        english = MainWindowTexts();
        ChooseLanguage(L"de");
        switched = MainWindowTexts();
    });
    Texts started;
    RegisterWithSkins(L"quillet");
    Run(L"quillet", [&] {
        ASSERT_EQ(Service<IKoMultiLanguage>()->GetCurrentLanguage().code, L"de");
        started = MainWindowTexts();
        ChooseLanguage(L"en");
        back = MainWindowTexts();
    });

    ASSERT_FALSE(started.empty());
    const std::string german = Differences(switched, started);
    EXPECT_TRUE(german.empty()) << "switched to German, against a start in German:\n" << german;
    const std::string backAgain = Differences(back, english);
    EXPECT_TRUE(backAgain.empty()) << "switched back to English, against a start in English:\n" << backAgain;
    // The list headings come from the track metadata service's names.
    std::vector<std::string> headings;
    for (const auto& [key, text] : switched)
        if (key.find("QTreeView 1301") == 0 && key.find(" heading ") != std::string::npos)
            headings.push_back(text);
    EXPECT_EQ(headings, (std::vector<std::string>{"#", "Titel", "Interpret", "Datum", "Album", "Länge"}));
    EXPECT_EQ(started["qt question yes"], "&Ja");
    EXPECT_EQ(started["qt question no"], "&Nein");
    EXPECT_EQ(started["qt text field menu/0"], "&R\u00fcckg\u00e4ngig\tStrg+Z");
}

// Notes that an idle pass of the message loop has run (the other idle handlers run in the same pass).
struct IdleProbe : win::IdleHandler {
    bool OnIdle() override {
        ran = true;
        return false;
    }
    bool ran = false;
};

// Every switch builds the main window anew in the new language. What the old window had is gone
// with it: the services keep updating only the toolbar and panels of the window shown, the
// widgets are as many as after the first switch, and the images its buttons drew into the pixmap
// cache (under keys that never come back) are not kept.
TEST_F(LanguageSwitchTest, SwitchingBackAndForthKeepsNothingOfTheWindowsItReplaced) {
    RegisterWithSkins(L"quillet");
    Run(L"quillet", [&] {
        const auto ui = std::dynamic_pointer_cast<KoUiUpdate>(Service<IKoUiUpdate>());
        ASSERT_NE(ui, nullptr);
        // A switch, until the window it replaced is deleted and an idle pass has run since.
        const auto choose = [&](const std::wstring& code) {
            const QPointer<QWidget> replaced = win::WidgetOf(MainWindow());
            ChooseLanguage(code);
            ASSERT_TRUE(WaitFor([&] { return replaced.isNull(); }));
            IdleProbe probe;
            win::MessageLoop::Current().AddIdleHandler(&probe);
            EXPECT_TRUE(WaitFor([&] { return probe.ran; }));
            win::MessageLoop::Current().RemoveIdleHandler(&probe);
        };
        choose(L"de");
        choose(L"en");
        const size_t updated = ui->UpdatedWindowCount();
        const qsizetype widgets = QApplication::allWidgets().size();
        EXPECT_GE(updated, 1u);
        for (int pair = 1; pair <= 3; ++pair) {
            SCOPED_TRACE(pair);
            QPixmap drawn(16, 16);
            drawn.fill(Qt::red);
            const QString key = QStringLiteral("drawn before switch %1").arg(pair);
            ASSERT_TRUE(QPixmapCache::insert(key, drawn));
            choose(L"de");
            choose(L"en");
            EXPECT_EQ(ui->UpdatedWindowCount(), updated);
            EXPECT_EQ(QApplication::allWidgets().size(), widgets);
            EXPECT_FALSE(QPixmapCache::find(key, &drawn));
        }
    });
}

}  // namespace
