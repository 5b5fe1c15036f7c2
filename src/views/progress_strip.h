// The strip under the log pane while a job runs: a gauge and one line with the job's figures.
#pragma once

#include <wx/panel.h>

struct Progress_SNAPSHOT;
class wxGauge;
class wxStaticText;

// The figures of a snapshot as the strip shows them: those of the job and, once a file has
// taken more than a moment, that file with its own bytes.
wxString Progress_Line(const Progress_SNAPSHOT& s);

class Progress_STRIP : public wxPanel {
public:
    explicit Progress_STRIP(wxWindow* parent);

    // The gauge stands at the percentage done; it pulses for a job that has no total.
    void Show_Figures(const Progress_SNAPSHOT& s);
    // While nothing runs: one line without the gauge (what a backup would copy, the view's mode).
    void Show_Idle(const wxString& line);
    wxString Line() const;
    // The percentage the gauge shows, -1 while it pulses.
    int Gauge_Value() const;

    static constexpr int k_Height = 22;

private:
    void OnSize(wxSizeEvent& ev);

    wxGauge* m_Gauge = nullptr;
    wxStaticText* m_Text = nullptr;
    bool m_Pulsing = false;
};
