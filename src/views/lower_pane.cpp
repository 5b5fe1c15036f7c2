#include "views/lower_pane.h"

#include <algorithm>

#include "views/progress_strip.h"

Lower_PANE::Lower_PANE(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "lower")
{
    m_Strip = new Progress_STRIP(this);
    m_Strip->Hide();
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { Layout_Pane(); });
}

void Lower_PANE::Set_Log(wxWindow* log)
{
    m_Log = log;
    Layout_Pane();
}

void Lower_PANE::Show_Strip(bool show)
{
    if (m_Strip->IsShown() == show) return;
    m_Strip->Show(show);
    Layout_Pane();
}

bool Lower_PANE::Strip_Shown() const
{
    return m_Strip->IsShown();
}

void Lower_PANE::Layout_Pane()
{
    const wxSize size = GetClientSize();
    // Capped at the pane's height, so in a very low pane the strip takes all of it and the log's
    // height stops at zero.
    const int strip_h = m_Strip->IsShown() ? std::min(Progress_STRIP::k_Height, size.y) : 0;
    if (m_Log) m_Log->SetSize(0, 0, size.x, size.y - strip_h);
    if (strip_h > 0) m_Strip->SetSize(0, size.y - strip_h, size.x, strip_h);
}
