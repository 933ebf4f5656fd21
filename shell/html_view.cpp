/*
 * Embeds a QTextBrowser subclass in a host window's widget and drives it through free functions
 * keyed by the host handle. No state is kept outside the widget tree: every function finds the
 * browser again through BrowserOf, by its object name among the host's direct children. Clicks go
 * to Follow. It posts app: links back to the host and resolves other links against the current
 * page. It offers them to the host's parent for cancelling, then opens them only as local files
 * inside the folder of the page last given to Navigate. loadResource applies the same folder check
 * to images and style sheets.
 */
#include "shell/html_view.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QTextBrowser>
#include <cwctype>
#include <limits>

#include "platform/window/widget_window.h"
#include "platform/window/window.h"

namespace {

constexpr char kErrorPage[] = "<html><head/><body>Error opening help file</body></html>";

// QUrl parses "about:blank" into scheme "about" and path "blank"; both are compared without case,
// so "ABOUT:Blank" matches too.
bool IsBlank(const QUrl& url) {
    return url.scheme().compare(QLatin1String("about"), Qt::CaseInsensitive) == 0 &&
           url.path().compare(QLatin1String("blank"), Qt::CaseInsensitive) == 0;
}

// True when `path` lies in `folder` or below it.
bool IsInside(const QString& path, const QString& folder) {
    if (folder.isEmpty()) return false;
    // canonicalFilePath resolves symbolic links and ".." and is empty for a file that does not
    // exist, so a missing file, or one reached through a link leading out of the folder, is
    // refused.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) return false;
    // The added slash keeps a sibling folder out: with folder "/pages", "/pages-old/a.html" does
    // not start with "/pages/".
    const QString base = folder.endsWith('/') ? folder : folder + '/';
    return canonical.startsWith(base);
}

class PageBrowser : public QTextBrowser {
public:
    PageBrowser(QWidget* host, win::HWND hostHandle) : QTextBrowser(host), host_(hostHandle) {
        // BrowserOf finds the view by this name; Unembed clears it.
        setObjectName(QStringLiteral("KoHtmlView"));
        // QTextBrowser does not navigate on a click by itself; anchorClicked reaches Follow, which
        // applies the host's veto and the folder check.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        setFrameShape(QFrame::NoFrame);
        setGeometry(host->rect());
        // The filter on the host lets eventFilter resize the view whenever the host is resized.
        host->installEventFilter(this);
        connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { Follow(url); });
    }

    void ShowPage(const QUrl& url) {
        if (IsBlank(url)) {
            pageFolder_.clear();
            clear();
            setSource(QUrl());
        } else {
            // The page's own folder becomes the only place later links and resources may come
            // from; "/a/legal/../legal/x.html" gives "/a/legal". A blank page clears it, and an
            // empty folder makes every IsInside check fail.
            pageFolder_ = QFileInfo(QFileInfo(url.toLocalFile()).absolutePath()).canonicalFilePath();
            setSource(url);
        }
        Notify(kHtmlNavigateComplete, 0);
    }

    void ShowBlank() {
        pageFolder_.clear();
        setSource(QUrl());
        clear();
    }

    void Follow(const QUrl& link) {
        // Percent-decoding first lets "app:%2012" reach AppLinkNumber as "app: 12", whose blank is
        // then skipped.
        const QString text = QUrl::fromPercentEncoding(link.toEncoded());
        if (auto number = HtmlView::AppLinkNumber(text.toStdWString())) {
            // Posted rather than sent: the host handles the number later, and the view has already
            // gone blank by then.
            win::Post(host_, win::WM_APP, *number, 0);
            ShowBlank();
            return;
        }
        // Without a source, after a blank or the error page, the link is used as it stands.
        const QUrl url = source().isEmpty() ? link : source().resolved(link);
        // The parent sees every remaining link before any check and may cancel it; a cancelled
        // link changes nothing.
        if (Ask(kHtmlBeforeNavigate, url)) return;
        if (IsBlank(url)) {
            ShowBlank();
            Notify(kHtmlNavigateComplete, 0);
            return;
        }
        // Only pages of the shown page's folder open inside the view.
        if (!url.isLocalFile() || !IsInside(url.toLocalFile(), pageFolder_) ||
            !QFileInfo(url.toLocalFile()).isFile()) {
            // The answer to the error notice is ignored; the current page stays.
            Ask(kHtmlNavigateError, url);
            return;
        }
        QUrl page = url;
        page.setFragment(QString());
        QUrl current = source();
        current.setFragment(QString());
        if (page == current && url.hasFragment())
            scrollToAnchor(url.fragment());
        else
            setSource(url);
        Notify(kHtmlNavigateComplete, 0);
    }

protected:
    QVariant loadResource(int type, const QUrl& name) override {
        const QUrl url = source().isEmpty() ? name : source().resolved(name);
        // An empty QVariant leaves the resource out; pages set through setHtml have an empty
        // folder, so they load nothing.
        if (!url.isLocalFile() || !IsInside(url.toLocalFile(), pageFolder_)) return {};
        return QTextBrowser::loadResource(type, url);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        // A non-zero answer keeps the view's own menu. Zero, which Notify also returns when the
        // host has no parent, hands the menu to the host.
        if (Notify(kHtmlContextMenuQuery, 0) != 0) {
            QTextBrowser::contextMenuEvent(event);
            return;
        }
        // The host gets the cursor's screen position as x in wParam and y in lParam.
        const QPoint at = QCursor::pos();
        // Going through int64_t sign-extends a negative x, as on a screen left of the primary one.
        win::Post(host_, win::WM_CONTEXTMENU, static_cast<win::WPARAM>(static_cast<int64_t>(at.x())), at.y());
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == parentWidget()) setGeometry(parentWidget()->rect());
        return QTextBrowser::eventFilter(watched, event);
    }

private:
    win::LRESULT Notify(win::WPARAM code, win::LPARAM data) {
        const win::HWND target = win::GetParent(host_);
        // Synchronous: the answer, and any cancel flag written by the receiver, is there when Send
        // returns.
        return target ? win::Send(target, kKoMsgHtmlView, code, data) : 0;
    }

    // Offers the URL to the host's parent; true when it cancelled.
    bool Ask(win::WPARAM code, const QUrl& url) {
        // The text lives on this stack frame, so the KoHtmlNavigation pointers hold only while the
        // message is handled. Any non-zero cancel value counts, not only kHtmlCancel.
        const std::wstring text = url.toString().toStdWString();
        int16_t cancel = 0;
        KoHtmlNavigation navigation{text.c_str(), &cancel, host_};
        Notify(code, reinterpret_cast<win::LPARAM>(&navigation));
        return cancel != 0;
    }

    win::HWND host_;
    QString pageFolder_;
};

PageBrowser* BrowserOf(win::HWND host) {
    if (!win::IsWindow(host)) return nullptr;
    QWidget* widget = win::WidgetOf(host);
    return widget ? widget->findChild<PageBrowser*>(QStringLiteral("KoHtmlView"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

}  // namespace

namespace HtmlView {

int Embed(win::HWND host) {
    // A second Embed on the same host keeps the first view and still reports success.
    if (BrowserOf(host)) return 0;
    QWidget* widget = win::IsWindow(host) ? win::WidgetOf(host) : nullptr;
    if (!widget) return -2;
    // The host widget is the Qt parent, so the view is deleted with it.
    auto* browser = new PageBrowser(widget, host);
    browser->show();
    return 0;
}

void Unembed(win::HWND host) {
    if (PageBrowser* browser = BrowserOf(host)) {
        browser->hide();
        // The deletion waits for the event loop, so a call from inside one of the view's own
        // handlers does not destroy it under itself.
        browser->deleteLater();
        browser->setObjectName(QString());  // gone for BrowserOf at once
    }
}

int Navigate(win::HWND host, const std::wstring& text) {
    PageBrowser* browser = BrowserOf(host);
    if (!browser) return -5;
    const QString target = QString::fromStdWString(text);
    if (target.isEmpty()) return -6;
    QUrl url(target);
    if (!IsBlank(url)) {
        url = url.isLocalFile() ? url : QUrl::fromLocalFile(QDir::cleanPath(target));
        if (!url.isValid() || url.toLocalFile().isEmpty()) return -6;
    }
    browser->ShowPage(url);
    return 0;
}

int ShowErrorPage(win::HWND host) {
    PageBrowser* browser = BrowserOf(host);
    if (!browser) return -1;
    browser->ShowBlank();
    browser->setHtml(QString::fromLatin1(kErrorPage));
    return 0;
}

int WaitReady(win::HWND host) {
    // Pages are set synchronously, so the view counts as ready as soon as it exists.
    return BrowserOf(host) ? 0 : 254;
}

QTextBrowser* GetBrowser(win::HWND host) {
    return BrowserOf(host);
}

void FollowLink(win::HWND host, const std::wstring& url) {
    if (PageBrowser* browser = BrowserOf(host)) browser->Follow(QUrl(QString::fromStdWString(url)));
}

std::optional<uint32_t> AppLinkNumber(const std::wstring& url) {
    // "App: 42x" passes the prefix test in any case, skips the blank and reads 42, stopping at
    // 'x'. "app:" with no digits gives 0, not nullopt.
    if (url.size() < 4) return std::nullopt;
    for (size_t i = 0; i < 4; ++i)
        if (static_cast<wchar_t>(std::towlower(url[i])) != L"app:"[i]) return std::nullopt;
    size_t at = 4;
    while (at < url.size() && (url[at] == L' ' || url[at] == L'\t')) ++at;
    uint64_t value = 0;
    for (; at < url.size() && url[at] >= L'0' && url[at] <= L'9'; ++at) {
        value = value * 10 + static_cast<uint64_t>(url[at] - L'0');
        // Capping at every step keeps the next value*10 well inside uint64_t: "app:99999999999"
        // gives 4294967295.
        if (value > std::numeric_limits<uint32_t>::max()) value = std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

}  // namespace HtmlView
