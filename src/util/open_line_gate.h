// Keeps the program's own messages (a stop by a signal, a note of the front end) out of a log
// line that is still open: a copy's line waits for its result (" : Ok"), and a message put in
// between would split it. Such a message is held until the open line is closed by the log's
// next line break, then written after it. Not thread-safe: the owner of the output uses it.
#pragma once

#include <wx/string.h>

class Open_Line_GATE {
public:
    // Log text as it goes out; returns what to write now: the text, followed by the messages
    // held for the line it closes.
    wxString Pass(const wxString& text);
    // A message of our own (a whole line, or lines): returned at once when no line is open,
    // else held (and empty returned).
    wxString Put_Own(const wxString& message);
    // At the end: the held messages, after a line break that closes the open line; empty when
    // nothing is held.
    wxString Drain();
    bool Line_Open() const { return m_Open; }
    bool Holds() const { return !m_Held.empty(); }

private:
    bool m_Open = false;  // the text passed so far does not end with a line break
    wxString m_Held;
};
