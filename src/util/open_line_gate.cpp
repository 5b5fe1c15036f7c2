#include "util/open_line_gate.h"

wxString Open_Line_GATE::Pass(const wxString& text)
{
    if (text.empty()) return text;
    const bool was_open = m_Open;
    m_Open = text.Last() != wxT('\n');
    if (!was_open || m_Held.empty()) return text;
    // The held messages go right after the line break that closes the open line; whatever
    // the text holds after it follows them.
    const size_t brk = text.find(wxT('\n'));
    if (brk == wxString::npos) return text;
    wxString out = text.substr(0, brk + 1) + m_Held + text.substr(brk + 1);
    m_Held.clear();
    return out;
}

wxString Open_Line_GATE::Put_Own(const wxString& message)
{
    if (m_Open) {
        m_Held += message;
        return wxString();
    }
    if (!message.empty()) m_Open = message.Last() != wxT('\n');
    return message;
}

wxString Open_Line_GATE::Drain()
{
    if (m_Held.empty()) return wxString();
    wxString out = (m_Open ? wxString(wxT("\n")) : wxString()) + m_Held;
    m_Held.clear();
    m_Open = out.Last() != wxT('\n');
    return out;
}
