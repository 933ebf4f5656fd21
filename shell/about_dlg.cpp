#include "shell/about_dlg.h"

#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QUrl>
#include <cwctype>

#include "core/base_program_stuff.h"
#include "core/language.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/ui_mgr.h"
#include "core/utilities.h"
#include "platform/shell/shell.h"
#include "platform/window/controls.h"
#include "platform/window/widget_window.h"
#include "platform/window/window.h"
#include "resources/images.h"
#include "resources/resource_ids.h"
#include "resources/resource_texts.h"
#include "shell/html_view.h"
#include "shell/our_products.h"
#include "shell/system_report.h"
#include "ui/dialog_template.h"

namespace {

constexpr const char* kScope = "GlobalUse";
constexpr wchar_t kReleaseDate[] = L"Dec 20 2015";
constexpr const wchar_t* kMakerWebSite = kKoSiteAddress;
// Two social-network pages, a microblog, a video channel and the newsletter, in that order.
constexpr const wchar_t* kSocialPages[] = {
    L"https://www.brenmoor.com/social/network", L"https://www.brenmoor.com/social/community",
    L"https://www.brenmoor.com/social/microblog", L"https://www.brenmoor.com/social/videos",
    L"https://www.brenmoor.com/newsletter"};

constexpr int kTabCommands[] = {kCmdAboutGeneral, kCmdAboutComputer, kCmdAboutCopyrights};
constexpr int kGeneralControls[] = {kIdcAboutProductInfo, kIdcAboutCustomLink, kIdcAboutCopyright,
                                    kIdcAboutNotice,      kIdcAboutWebSite,    kIdcAboutIcon};

// Fills the one placeholder of a loaded resource text with a single value; used for the caption
// and the web-site link markup.
std::wstring Format(const KoText& text, const std::wstring& value) {
    return KoFormatText(text.Load(), {value});
}

}  // namespace

// The string is parsed first, so one QUrl rejects opens nothing and answers false. A mailto
// scheme, compared case-insensitively, goes to the mail opener. Every other valid link goes to the
// general link opener; both openers get the link as UTF-8.
bool KoOpenOutsideLink(const std::wstring& url) {
    const QUrl link(QString::fromStdWString(url));
    if (!link.isValid()) return false;
    const QString scheme = link.scheme().toLower();
    if (scheme == QLatin1String("mailto")) return platform::shell::OpenMailLink(WideToUtf8(url));
    return platform::shell::OpenLink(WideToUtf8(url));
}

// ShowAboutLogic -------------------------------------------------------------------------

ShowAboutLogic::ShowAboutLogic(IKoQueryInterface& mgr, const std::wstring& pageFile)
    : mgr_(mgr),
      // The path keeps its case: file names on Linux are case-sensitive.
      pagePath_(
          ResolveModulePath(pageFile, KoInterfaceRef<IKoProgramInfo>(mgr, kScope).Get()->GetInstance())),
      currentTab_(kCmdAboutGeneral) {}

ShowAboutLogic::~ShowAboutLogic() = default;

// Looks up a child control of the attached window by id; with no window attached it answers null
// instead of calling into the platform.
win::HWND ShowAboutLogic::Item(int id) const {
    return GetWindow() ? win::GetDlgItem(GetWindow(), id) : nullptr;
}

bool ShowAboutLogic::OnWindowChanged(win::HWND previous) {
    if (previous) {
        // The view goes before its host.
        if (pageViewCreated_) {
            // Prefers the host saved when the view was embedded; without one, the page control is
            // looked up in the window being left.
            HtmlView::Unembed(pageHost_ ? pageHost_ : win::GetDlgItem(previous, kIdcAboutPage));
            pageViewCreated_ = false;
            pageHost_ = nullptr;
        }
        return true;
    }
    std::wstring name, link;
    // The name is escaped before it goes inside the anchor, so its characters show as text;
    // nothing is set when either setting is empty.
    if (ReadCustomLink(name, link))
        KoSetLinkMarkup(win::WidgetOf(Item(kIdcAboutCustomLink)),
                        L" <a>" + KoEscapeLinkMarkup(name) + L"</a>");

    auto info = KoInterfaceRef<IKoProgramInfo>(mgr_, kScope).Get();
    win::SetWindowText(Item(kIdcAboutProductInfo),
                       KoFormatText(kTextAboutProductInfo.Load(), {info->GetVersionText(), kReleaseDate}));
    KoSetLinkMarkup(win::WidgetOf(Item(kIdcAboutWebSite)), Format(kTextAboutWebSite, kMakerWebSite));
    win::SetWindowText(Item(kIdcAboutCopyright), kTextAboutCopyright.Load());
    win::SetWindowText(Item(kIdcAboutNotice), kTextAboutNotice.Load());

    // ShowTab returns at once when asked for the current tab, and the constructor already set it
    // to General. Clearing it first forces the General controls shown and the others hidden on
    // this window.
    currentTab_ = 0;
    ShowTab(kCmdAboutGeneral);

    // The same caption goes to the window title and to the caption label inside the dialog.
    const std::wstring caption = Format(kTextAboutCaption, info->GetFullProductName());
    win::SetWindowText(GetWindow(), caption);
    win::SetWindowText(Item(kIdcAboutCaption), caption);

    std::wstring report;
    BuildSystemReport(report);
    // The report control may be a plain-text editor or another kind of window; CopyReport reads it
    // back in the same two ways.
    if (auto* edit = qobject_cast<QPlainTextEdit*>(win::WidgetOf(Item(kIdcAboutReport))))
        edit->setPlainText(QString::fromStdWString(report));
    else
        win::SetWindowText(Item(kIdcAboutReport), report);
    return true;
}

// Only message map 0 is handled; other maps answer false. Answering true with result 0 marks a
// message as consumed.
bool ShowAboutLogic::ProcessWindowMessage(win::HWND, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                          win::LRESULT& result, uint32_t mapId) {
    if (mapId != 0) return false;
    switch (msg) {
        case kKoMsgHtmlView:
            // Only the before-navigate event is handled; OnNavigate may set the cancel flag inside
            // the navigation record.
            if (wParam != kHtmlBeforeNavigate) return false;
            if (const auto* navigation = reinterpret_cast<const KoHtmlNavigation*>(lParam))
                OnNavigate(navigation->url, navigation->cancel);
            result = 0;
            return true;
        case win::WM_CLOSE:
            // Closing the window and pressing OK or Cancel all end the dialog with result 1.
            EndDialog(1);
            result = 0;
            return true;
        case win::WM_COMMAND: {
            const int id = win::LOWORD(wParam);
            if (id == win::IDOK || id == win::IDCANCEL) {
                EndDialog(1);
            } else if (id == kIdcAboutCustomLink) {
                OpenCustomLink();
            } else if (id == kIdcAboutCopy) {
                CopyReport();
            } else if (id == kCmdAboutGeneral || id == kCmdAboutComputer || id == kCmdAboutCopyrights) {
                ShowTab(id);
            } else if (id == kIdcAboutWebSite) {
                OpenWebSite();
            } else if (id >= kIdcAboutSocialFirst && id <= kIdcAboutSocialLast) {
                OpenSocialLink(id);
            } else {
                return false;
            }
            result = 0;
            return true;
        }
        case win::WM_NOTIFY: {
            const auto* header = reinterpret_cast<const win::NMHDR*>(lParam);
            // Only a click or Enter on the web-site link opens the site; other notifications are
            // left unhandled.
            if (!header || header->idFrom != kIdcAboutWebSite ||
                (header->code != win::NM_CLICK && header->code != win::NM_RETURN))
                return false;
            OpenWebSite();
            result = 0;
            return true;
        }
        default:
            return false;
    }
}

// The settings are read on every call, so a click opens the link stored at that moment, which may
// differ from the name shown when the window was filled.
bool ShowAboutLogic::ReadCustomLink(std::wstring& name, std::wstring& link) const {
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get();
    name = settings->GetString(L"custom_name", L"");
    link = settings->GetString(L"custom_link", L"");
    if (!name.empty() && !link.empty()) return true;
    name.clear();
    link.clear();
    return false;
}

// Decides, for each navigation in the embedded view, whether it stays inside. Null arguments do
// nothing. The page file and about:blank are left to load. Any other URL goes to KoOpenOutsideLink
// and is cancelled in the view, whether or not the desktop took it.
void ShowAboutLogic::OnNavigate(const wchar_t* url, int16_t* cancel) {
    if (!url || !cancel) return;
    const std::wstring text = url;
    if (text.size() >= 3 && std::towlower(text[0]) == L'r' && std::towlower(text[1]) == L'e' &&
        std::towlower(text[2]) == L's') {
        *cancel = kHtmlCancel;
        return;
    }
    // The page itself (an anchor in it included) opens inside; the path must match exactly.
    const QUrl parsed(QString::fromStdWString(text));
    if (parsed.isLocalFile() && parsed.toLocalFile().toStdWString() == pagePath_) return;
    if (text == L"about:blank") return;
    KoOpenOutsideLink(text);
    *cancel = kHtmlCancel;
}

// Copies the report as shown, reading it the same way OnWindowChanged wrote it.
void ShowAboutLogic::CopyReport() {
    const win::HWND report = Item(kIdcAboutReport);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(win::WidgetOf(report)))
        win::CopyTextToClipboard(edit->toPlainText().toStdWString());
    else
        win::CopyTextToClipboard(win::GetWindowText(report));
}

void ShowAboutLogic::OpenCustomLink() {
    std::wstring name, link;
    if (ReadCustomLink(name, link)) KoOpenOutsideLink(link);
}

// Precondition: the id lies in the social range the caller checked; no bounds check happens here.
void ShowAboutLogic::OpenSocialLink(int id) {
    KoOpenOutsideLink(kSocialPages[id - kIdcAboutSocialFirst]);
}

void ShowAboutLogic::OpenWebSite() {
    KoOpenOutsideLink(kMakerWebSite);
}

void ShowAboutLogic::ShowTab(int id) {
    if (id == currentTab_) return;
    currentTab_ = id;
    if (id == kCmdAboutCopyrights) CreatePageView();
    const auto show = [this](int control, bool visible) {
        if (win::HWND item = Item(control)) win::ShowWindow(item, visible ? win::SW_SHOW : win::SW_HIDE);
    };
    show(kIdcAboutPage, id == kCmdAboutCopyrights);
    show(kIdcAboutReport, id == kCmdAboutComputer);
    show(kIdcAboutCopy, id == kCmdAboutComputer);
    for (int control : kGeneralControls) show(control, id == kCmdAboutGeneral);
    for (int control = kIdcAboutSocialFirst; control <= kIdcAboutSocialLast; ++control)
        show(control, id == kCmdAboutGeneral);
}

// Embeds the HTML view into the page control at most once per window; a non-zero result from Embed
// leaves the flag false. Once embedded, the view loads the page file when it exists and shows its
// error page otherwise, an empty path included.
void ShowAboutLogic::CreatePageView() {
    const win::HWND host = Item(kIdcAboutPage);
    if (pageViewCreated_ || !host) return;
    if (HtmlView::Embed(host) != 0) return;  // a later showing tries again
    pageViewCreated_ = true;
    pageHost_ = host;
    if (!pagePath_.empty() && FileExists(pagePath_))
        HtmlView::Navigate(host, pagePath_);
    else
        HtmlView::ShowErrorPage(host);
}

// CAboutDlg ------------------------------------------------------------------------------

CAboutDlg::CAboutDlg(const QImage& icon, KoBaseLogic* logic) : KoModalWindow(logic, kIddAbout), icon_(icon) {}

// Lays out the built-in window. It passes every message on to the modal base afterwards, except
// the tab-change and custom-link notifications it consumes.
bool CAboutDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                     win::LRESULT& result) {
    if (msg == win::WM_INITDIALOG) {
        // Builds the controls from template kIddAbout, then fixes the window size with the rules
        // in resize_, which FlowTexts uses on every resize.
        KoBuildDialog(*this, kIddAbout);
        KoFixDialogSize(*this, resize_);
        if (auto* notice = qobject_cast<QLabel*>(win::WidgetOf(win::GetDlgItem(window, kIdcAboutNotice)))) {
            notice->setWordWrap(true);
            // The notice gets a font scaled to 0.9 of its current one, with noticeFont_ as its
            // store.
            win::ScaledControlFont(noticeFont_, 0.9, notice, -1);
        }
        for (int id : {kIdcAboutProductInfo, kIdcAboutCopyright, kIdcAboutWebSite, kIdcAboutCustomLink})
            if (auto* text = qobject_cast<QLabel*>(win::WidgetOf(win::GetDlgItem(window, id))))
                text->setWordWrap(true);
        if (QTabBar* tabs = KoTabBarOf(win::GetDlgItem(window, kIdcAboutTabs))) {
            const QSignalBlocker quiet(tabs);  // the first tab is no change
            tabs->insertTab(0, QString::fromStdWString(kTextAboutGeneral.Load()));
            tabs->insertTab(1, QString::fromStdWString(kTextAboutComputer.Load()));
            tabs->insertTab(2, QString::fromStdWString(kTextAboutCopyrights.Load()));
            tabs->setCurrentIndex(0);
            // A tab bar not shown yet does not tell its layout that it grew: without this
            // the strip keeps the height it had with no tabs, none.
            tabs->updateGeometry();
        }
        if (!icon_.isNull())
            if (auto* icon = qobject_cast<QLabel*>(win::WidgetOf(win::GetDlgItem(window, kIdcAboutIcon))))
                icon->setPixmap(QPixmap::fromImage(icon_));
        if (auto* ok = qobject_cast<QPushButton*>(win::WidgetOf(win::GetDlgItem(window, win::IDOK))))
            ok->setDefault(true);
        KoCenterOverOwner(*this);
        // The binding attaches the logic next.
    } else if (msg == win::WM_SIZE) {
        FlowTexts();  // after the resize rules placed them
    } else if (msg == win::WM_NOTIFY) {
        const auto* header = reinterpret_cast<const win::NMHDR*>(lParam);
        // An index in 0..2 is mapped through kTabCommands to a command the logic handles as
        // ShowTab. An index outside that range, such as -1 with no tab current, posts nothing.
        if (header && header->idFrom == kIdcAboutTabs && header->code == win::TCN_SELCHANGE) {
            if (QTabBar* tabs = KoTabBarOf(header->hwndFrom)) {
                const int index = tabs->currentIndex();
                if (index >= 0 && index < 3) win::PostCommand(window, kTabCommands[index]);
            }
            result = 0;
            return true;
        }
        if (header && header->idFrom == kIdcAboutCustomLink &&
            (header->code == win::NM_CLICK || header->code == win::NM_RETURN)) {
            // The click becomes a command, so the logic, not the window, reads the settings and
            // opens the link.
            win::PostCommand(window, kIdcAboutCustomLink);
            result = 0;
            return true;
        }
    }
    return KoModalWindow::ProcessWindowMessage(window, msg, wParam, lParam, result);
}

void CAboutDlg::FlowTexts() {
    // From the places the resize rules give them.
    if (resize_.IsInitialized()) resize_.Layout(size());
    // Holds the extra height of every text above. Laying out from the rules first keeps the pushes
    // of an earlier resize from piling up.
    int pushed = 0;
    for (int id :
         {kIdcAboutProductInfo, kIdcAboutCopyright, kIdcAboutWebSite, kIdcAboutCustomLink, kIdcAboutNotice}) {
        auto* text = qobject_cast<QLabel*>(win::WidgetOf(win::GetDlgItem(handle(), id)));
        // A missing control, or one that is not a label, is skipped and pushes nothing.
        if (!text) continue;
        QRect place = text->geometry();
        if (id == kIdcAboutNotice) {
            // The last keeps its bottom: the room below it on the page is its own.
            place.setTop(place.top() + pushed);
        } else {
            place.translate(0, pushed);
            const int need = text->heightForWidth(place.width());
            if (need > place.height()) {
                pushed += need - place.height();
                place.setHeight(need);
            }
        }
        text->setGeometry(place);
    }
}

// Runs the built-in window modally with the given logic; the dialog lives only for this call.
intptr_t RunAboutDialog(const QImage& icon, KoBaseLogic* logic, win::HWND owner) {
    CAboutDlg dialog(icon, logic);
    return dialog.DoModal(owner);
}

// The logic lives on this stack frame across both attempts, so the skinned runner and the fallback
// window share one ShowAboutLogic. A result of -1 from the UI manager means it ran no dialog, and
// the built-in one is shown over the same owner.
intptr_t ShowAbout(IKoQueryInterface& mgr, const std::wstring& pageFile, win::HWND owner) {
    ShowAboutLogic logic(mgr, pageFile);
    const QImage icon = KoProgramIcon(48);
    if (!owner) owner = KoInterfaceRef<IKoBaseProgramStuff>(mgr, kScope).Get()->GetHostWindow();
    const intptr_t skinned =
        KoInterfaceRef<IKoUiMgr>(mgr, kScope).Get()->RunModalDialog(&logic, kIddAbout, owner);
    if (skinned != -1) return skinned;
    return RunAboutDialog(icon, &logic, owner);
}
