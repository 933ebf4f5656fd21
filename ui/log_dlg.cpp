/*
 * Implements the log window. CLogWnd keeps up to kMaxLines escaped lines in a deque and mirrors
 * them in a plain text control. It edits the control in place, adding the newest line and dropping
 * the oldest, so the user's caret, selection and scroll position survive. CLogDlg subscribes to
 * the encoding manager's track-started, log and track-finished signals and turns each into one
 * time-stamped line. It hides rather than closes on OK and Cancel, and it loads and saves its
 * placement around the native window's life. Lines keep collecting while the control is detached.
 */
#include "ui/log_dlg.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <ctime>
#include <cwchar>

#include "core/language.h"
#include "core/multi_monitor.h"
#include "core/program_window.h"
#include "core/settings.h"
#include "engine/encoding_mgr.h"
#include "platform/window/controls.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "resources/resource_ids.h"
#include "resources/resource_texts.h"

namespace {

constexpr const char* kScope = "GlobalUse";
constexpr wchar_t kPlacement[] = L"Log";

// The result has exactly `digits` hex digits, zero-padded on the left, with any higher bits
// dropped; for example Hex(0x1B, 2) gives "1B".
std::wstring Hex(unsigned value, int digits) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring out(static_cast<size_t>(digits), L'0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return out;
}

// The time of day in the locale's representation.
std::wstring TimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Returns an empty string if the local time cannot be had. wcsftime returns 0 when the text
    // does not fit, which also gives an empty string.
    if (!localtime_r(&now, &local)) return {};
    wchar_t buffer[128];
    const size_t n = std::wcsftime(buffer, 128, L"%X", &local);
    return std::wstring(buffer, n);
}

QString JoinedLines(const std::deque<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) {
        // Every line, the last included, ends in '\n', as AddLine inserts it. This keeps the
        // control's blocks in step with lines_, plus one empty trailing block.
        text += line;
        text += L'\n';
    }
    return QString::fromStdWString(text);
}

void CaretToEnd(QPlainTextEdit* edit) {
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
    // The caret move alone may not reach the bottom, so the scroll bar is also set to its maximum.
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    edit->ensureCursorVisible();
}

}  // namespace

std::wstring KoLogVisibleText(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        const auto u = static_cast<unsigned>(c);
        if (c == L'\n')
            out += L"\\n";
        else if (c == L'\r')
            out += L"\\r";
        else if (c == L'\t')
            out += L"\\t";
        else if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            out += L"\\x" + Hex(u, 2);
        else if (u == 0x2028 || u == 0x2029)
            out += L"\\u" + Hex(u, 4);
        else
            out += c;
    }
    return out;
}

// CLogWnd ------------------------------------------------------------------------------

void CLogWnd::Attach(QPlainTextEdit* edit) {
    edit_ = edit;
    // Without an undo history the control holds the lines it shows and no more: each line added
    // and each line dropped would otherwise stay in it for good.
    if (edit) edit->setUndoRedoEnabled(false);
    // Fills the control with the lines collected while it was missing.
    SetAllText();
}

void CLogWnd::Detach() {
    edit_ = nullptr;
}

void CLogWnd::AddLine(const std::wstring& line) {
    // The deque and the control are touched without locking.
    win::ExpectUiThread();
    lines_.push_back(KoLogVisibleText(line));
    bool removed = false;
    // Only one line comes in per call, so at most one needs to go.
    if (lines_.size() > kMaxLines) {
        lines_.pop_front();
        removed = true;
    }
    if (!edit_) return;

    QPlainTextEdit* edit = edit_;
    QTextDocument* document = edit->document();
    const QTextCursor caret = edit->textCursor();
    // characterCount counts the trailing paragraph separator, so a caret at count - 1 with nothing
    // selected sits at the very end.
    const bool atEnd = !caret.hasSelection() && caret.position() >= document->characterCount() - 1;
    const int firstVisible = edit->cursorForPosition(QPoint(0, 0)).blockNumber();
    const bool visible = edit->isVisible();
    // Drawing is switched off only for a visible control, so the edit and the scroll restore do
    // not flicker.
    if (visible) edit->setUpdatesEnabled(false);

    // Edited in place: the document moves the user's caret and selection with the text.
    QTextCursor change(document);
    change.beginEditBlock();
    if (removed) {
        change.movePosition(QTextCursor::Start);
        // Selecting from the start to the next block takes the oldest line together with its '\n'.
        change.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        change.removeSelectedText();
    }
    change.movePosition(QTextCursor::End);
    change.insertText(QString::fromStdWString(lines_.back()) + QLatin1Char('\n'));
    change.endEditBlock();

    if (atEnd) {
        CaretToEnd(edit);
    } else {
        // Example: block 40 was at the top and the oldest line went, so the same text is now block
        // 39, and the view scrolls to that block's first line.
        const int first = std::max(0, firstVisible - (removed ? 1 : 0));
        edit->verticalScrollBar()->setValue(document->findBlockByNumber(first).firstLineNumber());
    }
    if (visible) edit->setUpdatesEnabled(true);
}

void CLogWnd::SetAllText() {
    if (!edit_) return;
    QPlainTextEdit* edit = edit_;
    const bool visible = edit->isVisible();
    if (visible) edit->setUpdatesEnabled(false);
    edit->setPlainText(JoinedLines(lines_));
    CaretToEnd(edit);
    if (visible) edit->setUpdatesEnabled(true);
}

void CLogWnd::ShowEnd() {
    if (!edit_) return;
    CaretToEnd(edit_);
    // Once the window stands at its size: the scroll range of a control not shown yet may still be
    // that of another size.
    QMetaObject::invokeMethod(
        edit_.data(),
        [edit = edit_] {
            // The QPointer copy is null if the control was deleted before the queued call ran, and
            // the call is then skipped.
            if (edit) CaretToEnd(edit);
        },
        Qt::QueuedConnection);
}

void CLogWnd::Clear() {
    // Only the stored lines are emptied; the dialog's Clear command empties the control
    // separately.
    lines_.clear();
}

// CLogDlg ------------------------------------------------------------------------------

CLogDlg::CLogDlg(IKoQueryInterface& mgr) : win::Dialog(kIddLog), mgr_(mgr) {
    auto encoding = KoInterfaceRef<IKoEncodingMgr>(mgr_, kScope).Get();
    // The scoped connections disconnect when cleared, so these lambdas, which capture this, cannot
    // outlive the dialog.
    connections_.emplace_back(encoding->ConnectTrackStarted(
        [this](const PlaylistItemPtr& item, const uint32_t&) { OnTrackStarted(item); }));
    connections_.emplace_back(
        encoding->ConnectLog([this](const std::wstring& line) { AppendLogLine(line, false); }));
    connections_.emplace_back(encoding->ConnectTrackFinished(
        [this](KoTrackFinishedParam* const& result) { OnTrackFinished(result); }));
}

CLogDlg::~CLogDlg() {
    // Disconnecting first stops signals from reaching a dialog that is being torn down.
    connections_.clear();
    if (win::IsWindow(handle())) win::DestroyWindow(handle());
}

void CLogDlg::AppendLogLine(const std::wstring& text, bool starting) {
    log_.AddLine(TimeOfDay() + (starting ? L". " : L".     ") + text);
}

void CLogDlg::OnTrackStarted(const PlaylistItemPtr& item) {
    if (!item) return;
    // A stream gets the fixed text. A file gets its path, plus its subsong when the item has a
    // non-empty one.
    if (item->itemType == kItemTypeStream) {
        AppendLogLine(kTextStartingStream.Load(), true);
        return;
    }
    std::wstring path;
    std::wstring subsong;
    item->GetMeta(MetaType::FilePath, path);
    if (item->GetMeta(MetaType::Subsong, subsong) && !subsong.empty())
        AppendLogLine(KoFormatText(kTextStartingSubsong.Load(), {path, subsong}), true);
    else
        AppendLogLine(KoFormatText(kTextStarting.Load(), {path}), true);
}

void CLogDlg::OnTrackFinished(const KoTrackFinishedParam* result) {
    if (!result) return;
    // A failed track shows the manager's message in place of the fixed success text.
    AppendLogLine(result->ok ? kTextFinishedOk.Load() : result->message, false);
}

bool CLogDlg::ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                                   win::LRESULT& result) {
    switch (msg) {
        case win::WM_INITDIALOG:
            OnInitDialog();
            result = 1;
            return true;
        case win::WM_DESTROY:
            OnDestroy();
            // Returning false lets the base dialog and the resizer also see the destroy.
            return false;
        case win::WM_SHOWWINDOW:
            if (wParam) log_.ShowEnd();
            return false;
        case win::WM_COMMAND: {
            const int id = win::LOWORD(wParam);
            // This range covers IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES and IDNO.
            if (id >= win::IDOK && id <= win::IDNO) {
                // Closing only hides the window; its lines stay.
                win::ShowWindow(window, win::SW_HIDE);
                result = 0;
                return true;
            }
            if (id == kIdcLogClear) {
                // The stored lines and the control are emptied together, so later in-place
                // removals in AddLine still match.
                log_.Clear();
                if (auto* edit =
                        qobject_cast<QPlainTextEdit*>(win::WidgetOf(win::GetDlgItem(window, kIdcLogEdit))))
                    edit->clear();
                result = 0;
                return true;
            }
            if (id == kIdcLogCopy) {
                if (auto* edit =
                        qobject_cast<QPlainTextEdit*>(win::WidgetOf(win::GetDlgItem(window, kIdcLogEdit))))
                    win::CopyTextToClipboard(edit->toPlainText().toStdWString());
                result = 0;
                return true;
            }
            break;
        }
        default:
            break;
    }
    if (win::Dialog::ProcessWindowMessage(window, msg, wParam, lParam, result)) return true;
    // The resizer only sees messages that the base dialog left unhandled.
    return resize_.ProcessWindowMessage(window, msg, wParam, lParam, result);
}

void CLogDlg::OnInitDialog() {
    KoBuildDialog(*this, kIddLog);
    resize_.Init(handle(), KoFindDialogTemplate(kIddLog)->resize, true, true);
    // Attach fills the control at once with the lines collected since the program started.
    log_.Attach(qobject_cast<QPlainTextEdit*>(win::WidgetOf(win::GetDlgItem(handle(), kIdcLogEdit))));

    // Centred on the screen (its owner, the host window, is never shown); a stored placement wins.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The centring applies only when no stored placement overrides it.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // The stored placement is a frame rectangle; the frame is known once the native window exists.
    winId();
    KoInterfaceRef<IKoProgramSettings>(mgr_, kScope)
        .Get()
        ->LoadWindowPlacement(kPlacement, this, nullptr, false);
    // The monitor check runs after the placement loads, since a stored placement can lie off every
    // current monitor.
    KoInterfaceRef<IKoMultiMonitor>(mgr_, kScope).Get()->EnsureWindowOnMonitor(handle());
    KoInterfaceRef<IKoProgramWindow>(mgr_, kScope).Get()->AttachWindow(handle());
}

void CLogDlg::OnDestroy() {
    KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get()->SaveWindowPlacement(kPlacement, this);
    KoInterfaceRef<IKoProgramWindow>(mgr_, kScope).Get()->DetachWindow(handle());
    // After detaching, AddLine keeps collecting lines without a control until the next Attach.
    log_.Detach();
}
