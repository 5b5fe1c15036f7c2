// A small tip window: the system's tip colours, a one-pixel border, one line of text. It is a
// popup of its own, so it lies over every control of the window instead of under them.
#pragma once

#include <wx/popupwin.h>
#include <wx/string.h>

class Tip_POPUP : public wxPopupWindow {
public:
    Tip_POPUP(wxWindow* parent, const wxString& text, const wxFont& font);

    const wxString& Text() const { return m_Text; }

private:
    void OnPaint(wxPaintEvent& ev);

    wxString m_Text;
};
