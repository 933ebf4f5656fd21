// The log window (dialog 205): what the batches did, one line per event with the time of day.
// The object lives as long as the host window and collects lines from the program's start; its
// window is made on the first "Log" command, hidden (not destroyed) by its close box, Escape or
// OK/Cancel, and keeps its placement under "Log". At most 500 lines are kept; the oldest goes
// first. Lines come from the encoding manager: a track starting, its own log lines, a track
// finishing.
#pragma once

#include <QPointer>
#include <boost/signals2/connection.hpp>
#include <deque>
#include <string>
#include <vector>

#include "core/program_mgr.h"
#include "platform/window/dialog.h"
#include "playlist/playlist_model.h"
#include "ui/dialog_template.h"

class QPlainTextEdit;
struct KoTrackFinishedParam;

// The text with its control characters shown as escapes ("\n", "\r", "\t", "\x1B", "\u2028"), so
// that a file name holding a line break still takes one line of the log.
std::wstring KoLogVisibleText(const std::wstring& text);

// The lines of the log and the text control that shows them, used on the UI thread only. While
// the control exists, every new line keeps the user's view: a caret at the end stays at the end
// (the view follows the new lines); otherwise the selection and the first visible line stay where
// they were, moved up by one line when the oldest line went.
class CLogWnd {
public:
    static constexpr size_t kMaxLines = 500;

    void Attach(QPlainTextEdit* edit);
    void Detach();
    void AddLine(const std::wstring& line);
    // Rebuilds the control's text from the lines, the caret at the end.
    void SetAllText();
    // As the window shows: the caret goes to the end, and the newest lines show (the view
    // follows them from there).
    void ShowEnd();
    void Clear();
    const std::deque<std::wstring>& Lines() const { return lines_; }

private:
    std::deque<std::wstring> lines_;
    QPointer<QPlainTextEdit> edit_;
};

class CLogDlg : public win::Dialog {
public:
    explicit CLogDlg(IKoQueryInterface& mgr);
    ~CLogDlg() override;

    // One line with the time of day in front: "<time>. <text>" for a track that starts, else
    // "<time>.     <text>".
    void AppendLogLine(const std::wstring& text, bool starting);
    CLogWnd& Log() { return log_; }

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result) override;

private:
    void OnInitDialog();
    void OnDestroy();
    void OnTrackStarted(const PlaylistItemPtr& item);
    void OnTrackFinished(const KoTrackFinishedParam* result);

    IKoQueryInterface& mgr_;
    CLogWnd log_;
    KoDialogResize resize_;
    std::vector<boost::signals2::scoped_connection> connections_;
};
