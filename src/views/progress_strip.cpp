#include "views/progress_strip.h"

#include <algorithm>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include "jobs/job_progress.h"
#include "views/accessible.h"

namespace {

constexpr int k_Gauge_Width = 160;

}  // namespace

wxString Progress_Line(const Progress_SNAPSHOT& s)
{
    wxString line = Progress_Text(s);
    const wxString current = Progress_Current_Text(s);
    if (!current.empty()) line += wxT(" · ") + current;
    return line;
}

Progress_STRIP::Progress_STRIP(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, k_Height), wxBORDER_NONE, "progress")
{
    m_Gauge = new wxGauge(this, wxID_ANY, 100, wxPoint(4, 4), wxSize(k_Gauge_Width, k_Height - 8),
                          wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge");
    // A long name is cut at its end rather than pushing the figures out of sight.
    m_Text = new wxStaticText(this, wxID_ANY, wxEmptyString, wxPoint(k_Gauge_Width + 12, 2), wxDefaultSize,
                              wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END, "figures");
    Set_Accessible_Name(m_Gauge, wxString::FromUTF8("進行状況"));
    Bind(wxEVT_SIZE, &Progress_STRIP::OnSize, this);
}

void Progress_STRIP::OnSize(wxSizeEvent&)
{
    const wxSize size = GetClientSize();
    const int text_h = m_Text->GetBestSize().y;
    // Themes draw the bar at their own height: centred, as the text is.
    const int gauge_h = std::min(std::max(m_Gauge->GetBestSize().y, 1), k_Height - 8);
    m_Gauge->SetSize(4, (size.y - gauge_h) / 2, k_Gauge_Width, gauge_h);
    m_Text->SetSize(k_Gauge_Width + 12, (size.y - text_h) / 2, std::max(size.x - k_Gauge_Width - 16, 1), text_h);
}

void Progress_STRIP::Show_Idle(const wxString& line)
{
    m_Gauge->Hide();
    if (m_Text->GetLabel() != line) m_Text->SetLabel(line);
}

void Progress_STRIP::Show_Figures(const Progress_SNAPSHOT& s)
{
    m_Gauge->Show();
    const int percent = Progress_Percent(s);
    if (percent < 0) {
        m_Gauge->Pulse();
        m_Pulsing = true;
    } else if (m_Pulsing || m_Gauge->GetValue() != percent) {
        // A pulsing gauge keeps its old value: setting it is what ends the pulsing.
        m_Gauge->SetValue(percent);
        m_Pulsing = false;
    }
    const wxString line = Progress_Line(s);
    if (m_Text->GetLabel() != line) m_Text->SetLabel(line);
}

wxString Progress_STRIP::Line() const
{
    return m_Text->GetLabel();
}

int Progress_STRIP::Gauge_Value() const
{
    return m_Pulsing ? -1 : m_Gauge->GetValue();
}
