// The splitter's lower pane: the log view, and under it the progress strip while a
// job runs. Without the strip the log fills the pane.
#pragma once

#include <wx/panel.h>

class Progress_STRIP;

class Lower_PANE : public wxPanel {
public:
    explicit Lower_PANE(wxWindow* parent);

    // Puts the log control (a child of this pane) in place; the strip is made here.
    void Set_Log(wxWindow* log);
    void Show_Strip(bool show);
    bool Strip_Shown() const;
    Progress_STRIP* Strip() const { return m_Strip; }

private:
    void Layout_Pane();

    wxWindow* m_Log = nullptr;
    Progress_STRIP* m_Strip = nullptr;
};
