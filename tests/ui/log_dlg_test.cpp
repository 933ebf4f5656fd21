// The log window on its own: lines kept before its window exists, the 500-line cap with the
// user's caret, selection and view kept, Copy and Clear, hiding instead of closing, and control
// characters of file names shown as escapes.
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/program_mgr.h"
#include "core/utilities.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "resources/resource_ids.h"
#include "ui/log_dlg.h"

namespace {

std::string Line(int n) {
    return "line " + std::to_string(n);
}

class LogWindow : public ::testing::Test {
protected:
    KoProgramMgr mgr;  // no services: the log's own behaviour only
    CLogDlg log{mgr};

    QPlainTextEdit* Edit() {
        return qobject_cast<QPlainTextEdit*>(win::WidgetOf(win::GetDlgItem(log.handle(), kIdcLogEdit)));
    }
    void Open() {
        if (!win::IsWindow(log.handle())) {
            ASSERT_NE(log.Create(nullptr), nullptr);
        }
        win::ShowWindow(log.handle(), win::SW_SHOW);
        ASSERT_NE(Edit(), nullptr);
    }
    void Add(int first, int last) {
        for (int n = first; n <= last; ++n) log.Log().AddLine(Utf8ToWide(Line(n)));
    }
    std::string Text() { return Edit()->toPlainText().toStdString(); }
    static std::string Lines(int first, int last) {
        std::string text;
        for (int n = first; n <= last; ++n) text += Line(n) + "\n";
        return text;
    }
    bool CaretAtEnd() {
        const QTextCursor c = Edit()->textCursor();
        return !c.hasSelection() && c.position() == Edit()->document()->characterCount() - 1;
    }
};

TEST_F(LogWindow, LinesBeforeTheWindowAppearWhenItOpensScrolledToTheEnd) {
    Add(1, 120);
    Open();
    EXPECT_EQ(Text(), Lines(1, 120));
    EXPECT_TRUE(CaretAtEnd());
    QScrollBar* bar = Edit()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// The window is made, placed at another size (a stored placement, a small screen) and shown
// later; the user clicks at the top, hides it, and lines arrive meanwhile. Each showing opens at
// the newest lines, after a batch what the user looks for.
TEST_F(LogWindow, EveryShowingOpensAtTheNewestLines) {
    Add(1, 120);
    ASSERT_NE(log.Create(nullptr), nullptr);
    log.resize(log.width() * 3 / 4, log.height() * 3 / 4);
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE(showing);
        Open();
        QScrollBar* bar = Edit()->verticalScrollBar();
        ASSERT_TRUE(win::PumpUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); },
                                   std::chrono::seconds(5)))
            << bar->value() << " of " << bar->maximum();
        EXPECT_TRUE(CaretAtEnd());
        QTest::mouseClick(Edit()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        ASSERT_FALSE(CaretAtEnd());
        win::ShowWindow(log.handle(), win::SW_HIDE);
        Add(121, 300);
        log.resize(log.width() * 5 / 4, log.height() * 5 / 4);
    }
}

TEST_F(LogWindow, TheFiveHundredAndFirstLineDropsTheFirstAndACaretAtTheEndFollows) {
    Open();
    Add(1, 500);
    EXPECT_EQ(Text(), Lines(1, 500));
    Add(501, 501);
    EXPECT_EQ(log.Log().Lines().size(), 500u);
    EXPECT_EQ(Text(), Lines(2, 501));
    EXPECT_TRUE(CaretAtEnd());
    EXPECT_EQ(Edit()->verticalScrollBar()->value(), Edit()->verticalScrollBar()->maximum());
}

// The control holds the lines it shows and no more: no history of the lines added and dropped,
// which would grow with every line for as long as the program runs.
TEST_F(LogWindow, AFullLogKeepsNoHistoryOfTheLinesAddedAndDropped) {
    Open();
    Add(1, 2000);
    QTextDocument* document = Edit()->document();
    EXPECT_EQ(document->availableUndoSteps(), 0);
    EXPECT_EQ(document->blockCount(), 501) << "500 lines and the empty one after them";
    EXPECT_EQ(Text(), Lines(1501, 2000));
}

TEST_F(LogWindow, ASelectionAndTheViewStayWhileLinesArriveAndTheOldestGoes) {
    Open();
    Add(1, 500);
    // Select "line 300" and show line 250 at the top.
    QTextCursor select(Edit()->document()->findBlockByNumber(299));
    select.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    Edit()->setTextCursor(select);
    Edit()->verticalScrollBar()->setValue(Edit()->document()->findBlockByNumber(249).firstLineNumber());
    ASSERT_EQ(Edit()->cursorForPosition(QPoint(0, 0)).blockNumber(), 249);

    Add(501, 503);  // three oldest lines go
    EXPECT_EQ(Edit()->textCursor().selectedText().toStdString(), "line 300");
    EXPECT_EQ(Edit()->textCursor().blockNumber(), 296);
    EXPECT_EQ(Edit()->cursorForPosition(QPoint(0, 0)).blockNumber(), 246) << "the same lines stay in view";
    EXPECT_EQ(Text(), Lines(4, 503));
}

TEST_F(LogWindow, CopyGivesLineFeedsAndClearStartsANewLog) {
    Open();
    Add(1, 3);
    QApplication::clipboard()->clear();
    win::SendCommand(log.handle(), kIdcLogCopy);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "line 1\nline 2\nline 3\n");

    win::SendCommand(log.handle(), kIdcLogClear);
    EXPECT_EQ(Text(), "");
    EXPECT_TRUE(log.Log().Lines().empty());
    Add(4, 4);
    EXPECT_EQ(Text(), "line 4\n");
}

TEST_F(LogWindow, EscapeAndTheCloseBoxOnlyHideIt) {
    Open();
    Add(1, 2);
    QTest::keyClick(Edit(), Qt::Key_Escape);
    EXPECT_FALSE(win::IsWindowVisible(log.handle()));
    EXPECT_TRUE(win::IsWindow(log.handle()));
    Open();
    EXPECT_EQ(Text(), Lines(1, 2));
    win::Send(log.handle(), win::WM_CLOSE);
    EXPECT_FALSE(win::IsWindowVisible(log.handle()));
    Add(3, 3);
    Open();
    EXPECT_EQ(Text(), Lines(1, 3));
}

TEST_F(LogWindow, LinesCarryTheTimeOfDayAndAFileNameWithALineBreakStaysOneLine) {
    log.AppendLogLine(L"Starting, input file: /music/two\nlines.wav", true);
    log.AppendLogLine(L"Finished successfully", false);
    Open();
    const std::vector<std::string> lines = {WideToUtf8(log.Log().Lines()[0]),
                                            WideToUtf8(log.Log().Lines()[1])};
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(.+\. Starting, input file: /music/two\\nlines\.wav)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(.+\.     Finished successfully)"))) << lines[1];
    EXPECT_EQ(Edit()->document()->blockCount(), 3) << "two lines and the empty one after them";
}

TEST(LogVisibleText, ControlCharactersBecomeEscapes) {
    struct Case {
        std::wstring in;
        std::wstring out;
    };
    const std::vector<Case> cases = {
        {L"plain ü name.flac", L"plain ü name.flac"},
        {L"a\nb", L"a\\nb"},
        {L"a\r\nb", L"a\\r\\nb"},
        {L"tab\there", L"tab\\there"},
        {std::wstring(L"esc") + wchar_t(0x1B), L"esc\\x1B"},
        {std::wstring(L"nul") + wchar_t(0) + L"x", L"nul\\x00x"},
        {std::wstring(L"del") + wchar_t(0x7F) + wchar_t(0x85), L"del\\x7F\\x85"},
        {std::wstring(L"sep") + wchar_t(0x2028) + wchar_t(0x2029), L"sep\\u2028\\u2029"},
        {L"back\\slash", L"back\\slash"},
    };
    for (const Case& c : cases) EXPECT_EQ(KoLogVisibleText(c.in), c.out) << WideToUtf8(c.in);
}

}  // namespace
