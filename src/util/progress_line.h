// One status line rewritten in place on a terminal ("\r", the text, erase to the end of the
// line), sharing the terminal with a log that is written to it at the same time. Before log
// text the line is erased; after it the line comes back. A log line still waiting for its
// result (a copy in progress) is never overwritten: once it has been open for a moment the
// status line moves below it, and before the log goes on that line is erased and the open
// part written again, so the result lands where it belongs.
#pragma once

#include <chrono>
#include <string>
#include <wx/string.h>

// The text cut to at most cols columns of a terminal (wide characters take two).
wxString Fit_Columns(const wxString& text, int cols);
// Columns the text takes on a terminal.
int Text_Columns(const wxString& text);

class Progress_LINE {
public:
    using Clock = std::chrono::steady_clock;

    // The line goes to fd. terminal: fd is a terminal (the line is cut to its width, cols
    // when the width cannot be asked, 0 = ask); shares_log: the log is written to that same
    // terminal.
    void Init(int fd, bool terminal, bool shares_log, int cols = 0);
    bool Enabled() const { return m_Fd >= 0; }
    // Shows the text in place of the line shown before.
    void Show(const wxString& text, Clock::time_point now = Clock::now());
    // Erases the line (when one is shown).
    void Clear();
    // Around a write of log bytes to the shared terminal.
    void Before_Log();
    void After_Log(const std::string& bytes, Clock::time_point now = Clock::now());

    // How long an open log line is left alone before the status line moves below it.
    std::chrono::milliseconds m_Open_Line_Wait{1000};

private:
    void Put(const std::string& bytes);
    int Columns() const;

    int m_Fd = -1;
    bool m_Terminal = false;
    bool m_Shares_Log = false;
    int m_Cols = 0;
    bool m_Shown = false;
    bool m_Below = false;           // shown on the row below an open log line
    bool m_Hidden_For_Log = false;
    std::string m_Open_Tail;        // the log's bytes after its last line break
    Clock::time_point m_Open_Since;
    wxString m_Text;
};
