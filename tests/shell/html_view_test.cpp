/*
 * Tests HtmlView's static functions against a host widget placed in a top-level window:
 * link-number parsing, the codes given when no view is embedded, and embedding, navigation and
 * resizing. It also covers link handling, where the owner is told of each navigation through
 * kKoMsgHtmlView and may cancel, confinement to the page folder, and context-menu routing. The
 * fixture writes the pages into a scratch folder and records owner notices and host messages for
 * the tests to check.
 */
#include "shell/html_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QTextBrowser>
#include <QTextDocument>
#include <QWidget>
#include <chrono>
#include <fstream>
#include <vector>

#include "core/utilities.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

struct AppLinkCase {
    const wchar_t* url;
    // nullopt means the URL is not an app link at all; 0 means an app link without leading digits.
    std::optional<uint32_t> number;
};

class AppLinks : public ::testing::TestWithParam<AppLinkCase> {};

TEST_P(AppLinks, GiveTheirNumber) {
    EXPECT_EQ(HtmlView::AppLinkNumber(GetParam().url), GetParam().number) << WideToUtf8(GetParam().url);
}

// Traced cases: the scheme matches in any case, and spaces and tabs after the colon are skipped.
// Digits are read up to the first non-digit, so "7x" gives 7 and "x9" gives 0. Values above
// 4294967295 clamp to it, while "app" without a colon and other schemes give nullopt.
INSTANTIATE_TEST_SUITE_P(Links, AppLinks,
                         ::testing::Values(AppLinkCase{L"app:12", 12u}, AppLinkCase{L"app: 7x", 7u},
                                           AppLinkCase{L"app:", 0u}, AppLinkCase{L"APP:3", 3u},
                                           AppLinkCase{L"aPp:\t 5", 5u}, AppLinkCase{L"app:x9", 0u},
                                           // Too many digits saturate.
                                           AppLinkCase{L"app:4294967295", 4294967295u},
                                           AppLinkCase{L"app:4294967296", 4294967295u},
                                           AppLinkCase{L"app:99999999999999999999999", 4294967295u},
                                           AppLinkCase{L"app", std::nullopt},
                                           AppLinkCase{L"application:1", std::nullopt},
                                           AppLinkCase{L"https://example.org/", std::nullopt}));

// A window holding a host control, recording what the view tells the window and the host.
class HtmlViewTest : public ::testing::Test {
protected:
    HtmlViewTest() {
        std::filesystem::create_directories(dir_ / "Pages" / "Img");
        Write(dir_ / "Pages" / "Index.html",
              "<html><body><h1 id=\"top\">Legal</h1><a href=\"Other.html\">other</a></body></html>");
        Write(dir_ / "Pages" / "Other.html", "<html><body>Second page</body></html>");
        Write(dir_ / "outside.html", "<html><body>Outside</body></html>");
        window_.resize(400, 300);
        // The window's handler takes only kKoMsgHtmlView. It records the code from wParam and,
        // when lParam carries a KoHtmlNavigation, its URL, checks that the notice names host_, and
        // cancels it if cancelNext_ is set.
        win::AttachWidget(
            &window_, 0,
            [this](win::HWND, win::UINT msg, win::WPARAM wp, win::LPARAM lp, win::LRESULT& result) {
                if (msg != kKoMsgHtmlView) return false;
                Notice notice{wp, {}};
                if (auto* navigation = reinterpret_cast<KoHtmlNavigation*>(lp)) {
                    notice.url = WideToUtf8(navigation->url);
                    EXPECT_EQ(navigation->host, host_);
                    if (cancelNext_) *navigation->cancel = kHtmlCancel;
                }
                notices_.push_back(notice);
                // answer_ stays 0 in every test here; for the context-menu query that answer sends
                // the menu to the host.
                result = answer_;
                return true;
            });
        auto* hostWidget = new QWidget(&window_);
        hostWidget->setGeometry(10, 10, 300, 200);
        window_.show();
        // The host gets id 10061 and records only WM_APP and WM_CONTEXTMENU. It returns false so
        // default handling still runs.
        host_ = win::AttachWidget(
            hostWidget, 10061,
            [this](win::HWND, win::UINT msg, win::WPARAM wp, win::LPARAM lp, win::LRESULT&) {
                if (msg == win::WM_APP || msg == win::WM_CONTEXTMENU) hostMessages_.push_back({msg, wp, lp});
                return false;
            });
    }

    static void Write(const std::filesystem::path& path, const std::string& text) {
        // Binary mode writes the text bytes unchanged.
        std::ofstream(path, std::ios::binary) << text;
    }

    std::wstring PagePath(const char* name) const { return Utf8ToWide((dir_ / "Pages" / name).string()); }

    // Dereferences the browser, so it may be used only while a view is embedded.
    std::string Shown() const { return HtmlView::GetBrowser(host_)->toPlainText().toStdString(); }

    struct Notice {
        win::WPARAM code;
        std::string url;
    };
    struct HostMessage {
        win::UINT msg;
        win::WPARAM wParam;
        win::LPARAM lParam;
    };

    testsupport::ScratchDir dir_;
    QWidget window_;
    win::HWND host_ = nullptr;
    std::vector<Notice> notices_;
    std::vector<HostMessage> hostMessages_;
    bool cancelNext_ = false;
    win::LRESULT answer_ = 0;
};

TEST_F(HtmlViewTest, AHostWithoutAViewAnswersItsCodes) {
    // Without Embed, each call answers its own code: Navigate -5, WaitReady 254 and ShowErrorPage
    // -1, while Embed of a null host gives -2.
    EXPECT_EQ(HtmlView::Navigate(host_, PagePath("Index.html")), -5);
    EXPECT_EQ(HtmlView::WaitReady(host_), 254);
    EXPECT_EQ(HtmlView::ShowErrorPage(host_), -1);
    EXPECT_EQ(HtmlView::GetBrowser(host_), nullptr);
    EXPECT_EQ(HtmlView::Embed(nullptr), -2);
}

TEST_F(HtmlViewTest, ShowsAPageFromAPathWithCapitalsAndFillsItsHost) {
    ASSERT_EQ(HtmlView::Embed(host_), 0);
    EXPECT_EQ(HtmlView::WaitReady(host_), 0);
    ASSERT_EQ(HtmlView::Navigate(host_, PagePath("Index.html")), 0);
    EXPECT_NE(Shown().find("Legal"), std::string::npos);
    // The browser fills the host's rect and follows it when the host is resized.
    EXPECT_EQ(HtmlView::GetBrowser(host_)->geometry(), win::WidgetOf(host_)->rect());
    win::WidgetOf(host_)->resize(250, 150);
    EXPECT_EQ(HtmlView::GetBrowser(host_)->size(), QSize(250, 150));
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].code, kHtmlNavigateComplete);

    EXPECT_EQ(HtmlView::ShowErrorPage(host_), 0);
    EXPECT_EQ(Shown(), "Error opening help file");
    HtmlView::Unembed(host_);
    EXPECT_EQ(HtmlView::GetBrowser(host_), nullptr);
}

TEST_F(HtmlViewTest, AnAppLinkPostsItsNumberToTheHostAndLeavesABlankPage) {
    ASSERT_EQ(HtmlView::Embed(host_), 0);
    ASSERT_EQ(HtmlView::Navigate(host_, PagePath("Index.html")), 0);
    notices_.clear();
    // The number is posted, not sent, so the host sees WM_APP with wParam 12 and lParam 0 only
    // after pumping.
    HtmlView::FollowLink(host_, L"app:12");
    ASSERT_TRUE(win::PumpUntil([&] { return !hostMessages_.empty(); }, 5s));
    EXPECT_EQ(hostMessages_[0].msg, win::WM_APP);
    EXPECT_EQ(hostMessages_[0].wParam, 12u);
    EXPECT_EQ(hostMessages_[0].lParam, 0);
    EXPECT_EQ(Shown(), "");
    // The owner is not asked about app links.
    EXPECT_TRUE(notices_.empty());
}

TEST_F(HtmlViewTest, ALinkIsOfferedToTheOwnerFirstAndACancelKeepsThePage) {
    ASSERT_EQ(HtmlView::Embed(host_), 0);
    ASSERT_EQ(HtmlView::Navigate(host_, PagePath("Index.html")), 0);
    notices_.clear();
    cancelNext_ = true;
    HtmlView::FollowLink(host_, L"Other.html");
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].code, kHtmlBeforeNavigate);
    // The relative link is resolved against the current page into an absolute file URL before the
    // owner sees it.
    EXPECT_EQ(notices_[0].url, "file://" + (dir_ / "Pages" / "Other.html").string());
    EXPECT_NE(Shown().find("Legal"), std::string::npos);

    cancelNext_ = false;
    HtmlView::FollowLink(host_, L"Other.html");
    EXPECT_EQ(Shown(), "Second page");
}

TEST_F(HtmlViewTest, PagesAndFilesOutsideThePageFolderStayOut) {
    ASSERT_EQ(HtmlView::Embed(host_), 0);
    ASSERT_EQ(HtmlView::Navigate(host_, PagePath("Index.html")), 0);
    // A relative path leaving the page folder, an absolute file and a web address each give a
    // before-navigate notice, then an error notice, and the page stays.
    for (const wchar_t* link : {L"../outside.html", L"file:///etc/hostname", L"https://example.org/"}) {
        notices_.clear();
        HtmlView::FollowLink(host_, link);
        ASSERT_EQ(notices_.size(), 2u) << WideToUtf8(link);
        EXPECT_EQ(notices_[0].code, kHtmlBeforeNavigate);
        EXPECT_EQ(notices_[1].code, kHtmlNavigateError);
        EXPECT_NE(Shown().find("Legal"), std::string::npos) << WideToUtf8(link);
    }
    QTextBrowser* browser = HtmlView::GetBrowser(host_);
    Write(dir_ / "Pages" / "Img" / "note.txt", "inside");
    // Resources resolve only inside the page folder: a file in Img loads, while paths leading out
    // of it give an invalid result.
    EXPECT_TRUE(browser->loadResource(QTextDocument::UnknownResource, QUrl("Img/note.txt")).isValid());
    EXPECT_FALSE(browser->loadResource(QTextDocument::UnknownResource, QUrl("../outside.html")).isValid());
    EXPECT_FALSE(
        browser->loadResource(QTextDocument::UnknownResource, QUrl("file:///etc/hostname")).isValid());
}

TEST_F(HtmlViewTest, TheContextMenuGoesToTheHostUnlessTheOwnerWantsTheViewsOwn) {
    ASSERT_EQ(HtmlView::Embed(host_), 0);
    notices_.clear();
    QWidget* viewport = HtmlView::GetBrowser(host_)->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
    // The event first asks the owner with a context-menu query. The host's WM_CONTEXTMENU arrives
    // only after pumping.
    QApplication::sendEvent(viewport, &event);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].code, kHtmlContextMenuQuery);
    ASSERT_TRUE(win::PumpUntil([&] { return !hostMessages_.empty(); }, 5s));
    EXPECT_EQ(hostMessages_[0].msg, win::WM_CONTEXTMENU);
}

}  // namespace
