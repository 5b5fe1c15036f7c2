#include "views/file_info_ctl.h"

#include <wx/datetime.h>
#include <wx/dcclient.h>

#include "util/text_utils.h"
#include "views/accessible.h"

File_Info_CTL::File_Info_CTL(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE, "panel")
{
    SetFont(wxFont(8, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    Bind(wxEVT_PAINT, &File_Info_CTL::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { Refresh(true); });
}

void File_Info_CTL::Set_Info(int16_t show, const wxString* text, const uint64_t* size, const int64_t* time_ms)
{
    m_Disp_On = show;
    if (text) m_Disp_Text = *text;
    if (size) m_Disp_Size = *size;
    if (time_ms) m_Disp_Time = *time_ms;
    Describe();
    Refresh(true);
    Update();
}

void File_Info_CTL::Clear_Info()
{
    m_Disp_On = 0;
    m_Disp_Text.clear();
    m_Disp_Size = k_Invalid_Size;
    m_Disp_Time = k_Invalid_Time;
    Describe();
    Refresh(true);
    Update();
}

void File_Info_CTL::Describe()
{
    // The three texts as one, for a screen reader.
    wxString text;
    for (const wxString& part : {Name_Text(), Size_Text(), Time_Text()})
        if (!part.empty()) text += (text.empty() ? "" : "  ") + part;
    Set_Accessible_Description(this, text);
}

wxString File_Info_CTL::Name_Text() const
{
    wxString text = m_Disp_On ? m_Disp_Text : wxString();
    // Both kinds of slash and ">" itself become the wide sign, so "a/b" is shown as "a＞b".
    text.Replace(">", wxString::FromUTF8("＞"));
    text.Replace("\\", wxString::FromUTF8("＞"));
    text.Replace("/", wxString::FromUTF8("＞"));  // the separator here, so a path reads as a chain
    return text;
}

wxString File_Info_CTL::Size_Text() const
{
    if (!m_Disp_On) return wxString();
    return m_Disp_Size == k_Invalid_Size ? wxString("*") : Format_Num_Comma(m_Disp_Size);
}

wxString File_Info_CTL::Time_Text() const
{
    if (!m_Disp_On) return wxString(' ', 19);
    if (m_Disp_Time == k_Invalid_Time) return wxString(' ', 14) + "* ";
    // The stored time is in milliseconds since 1970 (UTC); Format gives it in local time.
    wxDateTime t{wxLongLong(m_Disp_Time)};
    return t.Format("%y/%m/%d %H:%M:%S");
}

void File_Info_CTL::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetFont(GetFont());
    int W = 0, H = 0;
    GetClientSize(&W, &H);
    // Columns are laid out from the right. With widths 130 and 100, a panel of 300 puts the time
    // at 170, the size at 70 and the name before it; at 200 the size shrinks to 70 and no name is
    // drawn.
    int x_t = W - m_Width_Time, w_t = m_Width_Time;
    if (W < m_Width_Time) {
        x_t = 0;
        w_t = W;
    }
    int x_s = x_t - m_Width_Size, w_s = m_Width_Size;
    if (x_t < m_Width_Size) {
        x_s = 0;
        w_s = x_t;
    }
    if (x_s > 0) {
        const wxString text = Name_Text();
        dc.SetClippingRegion(0, 0, x_s - 2, H);
        // Aligned to the right, so a path too long for its column loses its beginning and keeps
        // its end.
        dc.DrawText(text, x_s - dc.GetTextExtent(text).x, 0);
        dc.DestroyClippingRegion();
    }
    if (w_s > 0) {
        const wxString text = Size_Text();
        dc.SetClippingRegion(x_s, 0, w_s, H);
        dc.SetPen(*wxGREY_PEN);
        dc.DrawLine(x_s + 1, 0, x_s + 1, H);
        dc.DrawText(text, x_s + w_s - 4 - dc.GetTextExtent(text).x, 0);
        dc.DestroyClippingRegion();
    }
    if (w_t > 0) {
        dc.SetPen(*wxGREY_PEN);
        dc.DrawLine(x_t + 1, 0, x_t + 1, H);
        dc.DrawText(Time_Text(), x_t + 4, 0);
    }
}
