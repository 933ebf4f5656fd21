// A small HTML view embedded in an ordinary child window, the host: local pages shown inside
// the program (the About box's legal pages). It opens no link by itself: a clicked link is
// offered to the host's parent window first through message kKoMsgHtmlView with code
// kHtmlBeforeNavigate and a KoHtmlNavigation, whose cancel flag the receiver may set; an
// "app:N" link posts WM_APP with N to the host and leaves a blank page. Pages load their
// images and style sheets only from their own folder.
//
// The view is a set of functions over the host's handle; the view itself is a child widget
// of the host that fills it, and goes with Unembed or with the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/window/messages.h"

class QTextBrowser;

// What the view tells the host's parent: wParam is one of the codes below.
inline constexpr win::UINT kKoMsgHtmlView = 0x8114;
inline constexpr win::WPARAM kHtmlBeforeNavigate = 13;  // lParam: KoHtmlNavigation*
inline constexpr win::WPARAM kHtmlNavigateError = 14;   // lParam: KoHtmlNavigation*
inline constexpr win::WPARAM kHtmlNavigateComplete = 15;
inline constexpr win::WPARAM kHtmlContextMenuQuery = 35;  // non-zero answer: the view's own menu

// A navigation about to happen (or that failed), valid during the message.
struct KoHtmlNavigation {
    const wchar_t* url = nullptr;  // absolute
    int16_t* cancel = nullptr;     // write kHtmlCancel to keep the current page
    win::HWND host = nullptr;
};
inline constexpr int16_t kHtmlCancel = -1;

namespace HtmlView {

// 0; -2 when the host is no widget that can hold the view. A host that has a view keeps it.
int Embed(win::HWND host);
// Removes the view; nothing when the host has none.
void Unembed(win::HWND host);
// Shows a local file (a path or a file: URL) or "about:blank". 0; -5 no view in the host;
// -6 the text names nothing that can be shown.
int Navigate(win::HWND host, const std::wstring& text);
// Shows the error page. 0 when shown, -1 otherwise.
int ShowErrorPage(win::HWND host);
// The view shows its pages at once: 0 when ready, 254 when the host is gone or has no view.
int WaitReady(win::HWND host);
// The view of a host, null when it has none.
QTextBrowser* GetBrowser(win::HWND host);
// What a click on a link does (the URL relative to the page shown).
void FollowLink(win::HWND host, const std::wstring& url);

// The number of an "app:" link (any case): blanks and tabs skipped, then decimal digits up to
// the first other character, at most 4294967295; nullopt for other links.
std::optional<uint32_t> AppLinkNumber(const std::wstring& url);

}  // namespace HtmlView
