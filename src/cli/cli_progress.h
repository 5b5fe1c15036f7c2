// The command line's progress line on stderr: one line rewritten in place a few times a
// second ("\r", the text, erase to the end of the line), cleared before log lines when the
// log goes to the same terminal, and cleared at the end.
#pragma once

#include <string>
#include <wx/string.h>

struct Progress_SNAPSHOT;

// The line for a snapshot: the figures, then the file being copied when there is one.
wxString Cli_Progress_Text(const Progress_SNAPSHOT& s);
// The text cut to at most cols columns of a terminal (wide characters take two).
wxString Fit_Columns(const wxString& text, int cols);

class Cli_PROGRESS {
public:
    enum { k_Auto = -1, k_Off = 0, k_On = 1 };
    static constexpr int k_Period_Ms = 250;

    // mode k_Auto: on when err_fd is a terminal. The line is cleared before log lines only
    // when out_fd is that same terminal.
    void Init(int err_fd, int out_fd, int mode);
    bool Enabled() const { return m_Fd >= 0; }
    // Shows the text in place of the line shown before.
    void Show(const wxString& text);
    // Erases the line (when one is shown); Show brings it back.
    void Clear();
    // Around a log write to the same terminal: erase, then show the same line again, unless
    // the log left its line open (a result still to come): drawn there, "\r" would overwrite it.
    void Before_Log();
    void After_Log(bool ends_line);

private:
    void Put(const std::string& bytes);

    int m_Fd = -1;
    bool m_Terminal = false;
    bool m_Shares_Out = false;
    bool m_Shown = false;
    bool m_Hidden_For_Log = false;
    bool m_Out_Mid_Line = false;  // the terminal's log line is not complete yet
    wxString m_Text;
};
