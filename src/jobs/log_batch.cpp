#include "jobs/log_batch.h"

bool Log_BATCH::Add(const wxString& text)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Appending copies the characters: nothing of the sender's string is shared.
    m_Pending.append(text.wc_str(), text.length());
    if (m_Wake_Pending) return false;
    m_Wake_Pending = true;
    return true;
}

wxString Log_BATCH::Take()
{
    wxString out;
    std::lock_guard<std::mutex> lock(m_Lock);
    out.swap(m_Pending);
    m_Wake_Pending = false;
    return out;
}

bool Log_BATCH::Is_Empty() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Pending.empty();
}
