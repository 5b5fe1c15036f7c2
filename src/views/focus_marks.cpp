#include "views/focus_marks.h"

#include <wx/bmpbuttn.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <wx/window.h>

wxColour Focus_Colour()
{
    return wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
}

void Show_Focus_By_Colour(wxWindow* w)
{
    // Its own colour when it has one, else the default again.
    const wxColour rest = w->UseBackgroundColour() ? w->GetBackgroundColour() : wxNullColour;
    w->Bind(wxEVT_SET_FOCUS, [w](wxFocusEvent& ev) {
        w->SetBackgroundColour(Focus_Colour());
        w->Refresh();
        ev.Skip();
    });
    w->Bind(wxEVT_KILL_FOCUS, [w, rest](wxFocusEvent& ev) {
        w->SetBackgroundColour(rest);
        w->Refresh();
        ev.Skip();
    });
}

wxBitmap Focus_Framed(const wxBitmap& bmp)
{
    wxBitmap out(bmp.ConvertToImage());
    wxMemoryDC dc(out);
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, out.GetWidth(), out.GetHeight());
    dc.SelectObject(wxNullBitmap);
    return out;
}

void Show_Focus_By_Frame(wxBitmapButton* button)
{
    button->SetBitmapFocus(Focus_Framed(button->GetBitmapLabel()));
}
