#include "cli/cli_progress.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/job_progress.h"
#include "util/fs_names.h"

namespace {

const char k_Erase_Line[] = "\r\x1b[K";

int Char_Columns(wxUniChar c)
{
    const unsigned v = c.GetValue();
    if (v < 0x20) return 0;
    const bool wide = (v >= 0x1100 && v <= 0x115F) || (v >= 0x2E80 && v <= 0xA4CF) || (v >= 0xAC00 && v <= 0xD7A3) ||
                      (v >= 0xF900 && v <= 0xFAFF) || (v >= 0xFE30 && v <= 0xFE4F) || (v >= 0xFF00 && v <= 0xFF60) ||
                      (v >= 0xFFE0 && v <= 0xFFE6) || (v >= 0x20000 && v <= 0x3FFFD);
    return wide ? 2 : 1;
}

}  // namespace

wxString Cli_Progress_Text(const Progress_SNAPSHOT& s)
{
    wxString text = Progress_Text(s);
    const wxString current = Progress_Current_Text(s);
    if (!current.empty()) text += wxT("  ") + current;
    // One line whatever a name holds.
    text.Replace(wxT("\n"), wxT(" "));
    text.Replace(wxT("\r"), wxT(" "));
    return text;
}

wxString Fit_Columns(const wxString& text, int cols)
{
    int used = 0;
    for (auto it = text.begin(); it != text.end(); ++it) {
        used += Char_Columns(*it);
        if (used > cols) return wxString(text.begin(), it);
    }
    return text;
}

void Cli_PROGRESS::Init(int err_fd, int out_fd, int mode)
{
    m_Terminal = isatty(err_fd) == 1;
    m_Fd = mode == k_On || (mode == k_Auto && m_Terminal) ? err_fd : -1;
    struct stat e, o;
    m_Shares_Out = m_Terminal && isatty(out_fd) == 1 && fstat(err_fd, &e) == 0 && fstat(out_fd, &o) == 0 &&
                   e.st_dev == o.st_dev && e.st_ino == o.st_ino && e.st_rdev == o.st_rdev;
}

void Cli_PROGRESS::Put(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_Fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_Fd = -1;  // stderr has gone: the run goes on without the line
            return;
        }
        done += size_t(n);
    }
}

void Cli_PROGRESS::Show(const wxString& text)
{
    if (m_Fd < 0) return;
    m_Text = text;
    if (m_Shares_Out && m_Out_Mid_Line) return;
    wxString shown = text;
    if (m_Terminal) {
        // A line longer than the terminal would wrap, and "\r" goes back to its last row only.
        struct winsize ws;
        const int cols = ioctl(m_Fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col : 80;
        shown = Fit_Columns(text, cols - 1);
    }
    Put("\r" + To_FS(shown) + "\x1b[K");
    m_Shown = true;
}

void Cli_PROGRESS::Clear()
{
    if (m_Fd < 0 || !m_Shown) return;
    Put(k_Erase_Line);
    m_Shown = false;
}

void Cli_PROGRESS::Before_Log()
{
    if (!m_Shares_Out || !m_Shown) return;
    Clear();
    m_Hidden_For_Log = true;
}

void Cli_PROGRESS::After_Log(bool ends_line)
{
    if (!m_Shares_Out) return;
    m_Out_Mid_Line = !ends_line;
    if (!m_Hidden_For_Log) return;
    m_Hidden_For_Log = false;
    Show(m_Text);
}
