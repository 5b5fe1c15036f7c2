#include "util/progress_line.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

#include "util/fs_names.h"

namespace {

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

wxString Fit_Columns(const wxString& text, int cols)
{
    int used = 0;
    for (auto it = text.begin(); it != text.end(); ++it) {
        used += Char_Columns(*it);
        if (used > cols) return wxString(text.begin(), it);
    }
    return text;
}

int Text_Columns(const wxString& text)
{
    int used = 0;
    for (auto it = text.begin(); it != text.end(); ++it) used += Char_Columns(*it);
    return used;
}

void Progress_LINE::Init(int fd, bool terminal, bool shares_log, int cols)
{
    m_Fd = fd;
    m_Terminal = terminal;
    m_Shares_Log = terminal && shares_log;
    m_Cols = cols;
}

int Progress_LINE::Columns() const
{
    if (m_Cols > 0) return m_Cols;
    struct winsize ws;
    return ioctl(m_Fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col : 80;
}

void Progress_LINE::Put(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_Fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_Fd = -1;  // the stream has gone: the run goes on without the line
            return;
        }
        done += size_t(n);
    }
}

void Progress_LINE::Show(const wxString& text, Clock::time_point now)
{
    if (m_Fd < 0) return;
    m_Text = text;
    std::string out;
    if (m_Shares_Log && !m_Open_Tail.empty() && !m_Below) {
        // Drawn on the open line, "\r" would overwrite it: wait, then move below it.
        if (now - m_Open_Since < m_Open_Line_Wait) return;
        out = "\n";
        m_Below = true;
    }
    // A line longer than the terminal would wrap, and "\r" goes back to its last row only.
    const wxString shown = m_Terminal ? Fit_Columns(text, Columns() - 1) : text;
    Put(out + "\r" + To_FS(shown) + "\x1b[K");
    m_Shown = true;
}

void Progress_LINE::Clear()
{
    if (m_Fd < 0 || !m_Shown) return;
    Put("\r\x1b[K");
    m_Shown = false;
}

void Progress_LINE::Before_Log()
{
    if (!m_Shares_Log || m_Fd < 0) return;
    if (m_Shown) {
        Clear();
        m_Hidden_For_Log = true;
    }
    if (m_Below) {
        // Back to the start of the open line (it may have wrapped), erase it and what is
        // below, and write it again: the log goes on at its end.
        const int cols = Columns();
        const int rows = (Text_Columns(From_FS(m_Open_Tail)) + cols - 1) / cols;
        Put("\x1b[" + std::to_string(rows < 1 ? 1 : rows) + "A\r\x1b[J" + m_Open_Tail);
        m_Below = false;
    }
}

void Progress_LINE::After_Log(const std::string& bytes, Clock::time_point now)
{
    if (!m_Shares_Log || bytes.empty()) return;
    const size_t brk = bytes.rfind('\n');
    const bool was_open = !m_Open_Tail.empty();
    if (brk == std::string::npos) m_Open_Tail += bytes;
    else m_Open_Tail = bytes.substr(brk + 1);
    if (!m_Open_Tail.empty() && (!was_open || brk != std::string::npos)) m_Open_Since = now;
    if (!m_Hidden_For_Log) return;
    m_Hidden_For_Log = false;
    Show(m_Text, now);
}
