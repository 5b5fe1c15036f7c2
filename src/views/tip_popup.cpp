#include "views/tip_popup.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

namespace {
const int k_Pad = 3;  // between the border and the text
}

Tip_POPUP::Tip_POPUP(wxWindow* parent, const wxString& text, const wxFont& font)
    : wxPopupWindow(parent, wxBORDER_NONE), m_Text(text)
{
    SetFont(font);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    wxClientDC dc(this);
    dc.SetFont(font);
    const wxSize ext = dc.GetTextExtent(m_Text);
    SetSize(ext.x + 2 * (k_Pad + 1), ext.y + 2);
    Bind(wxEVT_PAINT, &Tip_POPUP::OnPaint, this);
}

void Tip_POPUP::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    // The border halfway between the two tip colours stands out from the tip and from the
    // window under it, light or dark.
    const wxColour bg = GetBackgroundColour(), fg = GetForegroundColour();
    dc.SetPen(wxPen(wxColour((bg.Red() + fg.Red()) / 2, (bg.Green() + fg.Green()) / 2, (bg.Blue() + fg.Blue()) / 2)));
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.DrawRectangle(0, 0, size.x, size.y);
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(m_Text, k_Pad + 1, 1);
}
