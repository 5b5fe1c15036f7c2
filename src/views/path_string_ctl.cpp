#include "views/path_string_ctl.h"

#include <sys/stat.h>
#include <wx/dcclient.h>
#include <wx/textctrl.h>
#include <wx/dialog.h>

#include "util/fs_names.h"
#include "views/accessible.h"
#include "views/tip_popup.h"

namespace {

// The text with a trailing separator, as a folder name is shown.
wxString As_Folder(const wxString& path)
{
    return path.EndsWith("/") ? path : path + "/";
}

bool Modal_Dialog_Up()
{
    for (wxWindow* w : wxTopLevelWindows) {
        auto* d = dynamic_cast<wxDialog*>(w);
        if (d && d->IsModal()) return true;
    }
    return false;
}

}  // namespace

bool DnDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& names)
{
    // When several names are dropped, only the first is taken.
    if (!names.empty()) m_pPathCtrl->Drop_Name(names[0]);
    return true;
}

Path_String_CTL::Path_String_CTL(wxWindow* parent, wxWindowID id, int side, const wxString& label,
                                 const wxString& hint)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxRAISED_BORDER, "panel"), m_Which(side),
      m_Path(label), m_Timer(this), m_Hint(hint)
{
    SetFont(wxFont(8, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    SetDropTarget(new DnDFile(this));
    Bind(wxEVT_MOTION, &Path_String_CTL::OnMouseMotion, this);
    Bind(wxEVT_ENTER_WINDOW, [](wxMouseEvent&) {});
    Bind(wxEVT_LEAVE_WINDOW, &Path_String_CTL::OnMouseLeave, this);
    Bind(wxEVT_LEFT_DOWN, &Path_String_CTL::OnLMouseDown, this);
    Bind(wxEVT_PAINT, &Path_String_CTL::OnPaint, this);
    Bind(wxEVT_TIMER, &Path_String_CTL::OnTimerEvent, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { Refresh(true); });
    Bind(wxEVT_KEY_DOWN, &Path_String_CTL::OnKey_Down, this);
    // The focus frame comes and goes with the focus.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& ev) { Refresh(true); ev.Skip(); });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& ev) {
        Drop_Tip();
        Refresh(true);
        ev.Skip();
    });
    // A screen reader names it by its side and reads the path as its description; Enter
    // asks for a folder, as a button would.
    Set_Accessible_Name(this, label + wxString::FromUTF8("のフォルダ"), Access_ROLE::Push_Button);
    Set_Accessible_Description(this, As_Folder(m_Path));
}

Path_String_CTL::~Path_String_CTL()
{
    // The timer goes first, so that it cannot bring up a new tip. The tip is made as a child of
    // the parent window and would not go away with this one.
    m_Timer.Stop();
    Drop_Tip();
}

int Path_String_CTL::Set_Path(const wxString& path, bool missing)
{
    m_Path = path;
    m_Missing = missing;
    Set_Accessible_Description(this, As_Folder(m_Path));
    Refresh(true);
    return 0;
}

wxString Path_String_CTL::Shown_Text() const
{
    return As_Folder(m_Path) + (m_Missing ? wxString::FromUTF8(" (見つかりません)") : wxString());
}

// In a window 400 wide, x below 100 is zone 2, above 300 zone 3, and 100 to 300 zone 1.
int Path_String_CTL::Zone_Of(int x) const
{
    const int w = GetClientSize().x;
    int zone = 1;
    if (x < w / 4) zone = 2;
    if (x > (3 * w) / 4) zone = 3;
    return zone;
}

void Path_String_CTL::Drop_Tip()
{
    // A tip due later would otherwise come up under the chooser a click opens, where no
    // leave event ever takes it down.
    m_Timer.Stop();
    if (m_pTip) {
        m_pTip->Destroy();
        m_pTip = nullptr;
    }
}

void Path_String_CTL::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.Clear();
    dc.SetFont(GetFont());
    const wxString text = Shown_Text();
    if (m_Missing) dc.SetTextForeground(wxColour(200, 0, 0));
    int x = 0;
    if (m_Show_Right) x = GetClientSize().x - dc.GetTextExtent(text).x - 2;
    dc.DrawText(text, x, 0);
    if (HasFocus()) {
        const wxSize client = GetClientSize();
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
        dc.DrawRectangle(0, 0, client.x, client.y);
    }
}

void Path_String_CTL::Ask_For_Folder()
{
    Drop_Tip();
    m_Mouse_Pos = 0;
    auto* click = new wxCommandEvent(wxEVT_BUTTON, GetId());
    click->SetEventObject(this);
    wxQueueEvent(GetParent(), click);
}

void Path_String_CTL::OnKey_Down(wxKeyEvent& ev)
{
    switch (ev.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
    case WXK_SPACE:
        Drop_Tip();
        Ask_For_Folder();
        return;
    case WXK_LEFT:
    case WXK_RIGHT:
        m_Show_Right = ev.GetKeyCode() == WXK_RIGHT;
        Refresh(true);
        return;
    default:
        ev.Skip();  // Tab and the accelerators go on
    }
}

void Path_String_CTL::OnMouseMotion(wxMouseEvent& ev)
{
    const int zone = Zone_Of(ev.GetX());
    // Motion within a zone does not restart the timer, so the tip comes half a second after the
    // zone is entered, even if the pointer keeps moving.
    if (zone == m_Mouse_Pos) return;
    m_Mouse_Pos = zone;
    m_Timer.Stop();
    Drop_Tip();
    m_Timer.StartOnce(500);
}

void Path_String_CTL::OnMouseLeave(wxMouseEvent&)
{
    m_Timer.Stop();
    Drop_Tip();
    // Zone_Of never gives 0, so the first motion after coming back counts as a new zone and starts
    // the timer again.
    m_Mouse_Pos = 0;
}

void Path_String_CTL::OnTimerEvent(wxTimerEvent&)
{
    // Only over this display, and never over a dialog (its loop runs our timers too).
    if (m_Mouse_Pos == 0 || Modal_Dialog_Up()) return;
    const wxSize client = GetClientSize();
    int x = 0;
    const int y = client.y + 6;
    Drop_Tip();
    wxString text = m_Mouse_Pos == 2   ? wxString::FromUTF8("左端表示")
                    : m_Mouse_Pos == 3 ? wxString::FromUTF8("右端表示")
                                       : m_Hint;
    m_pTip = new Tip_POPUP(GetParent(), text, GetFont());
    const int tw = m_pTip->GetSize().x;
    if (m_Mouse_Pos == 3) x = client.x - tw - 6;
    else if (m_Mouse_Pos == 1) x = (client.x - tw) / 2;
    m_pTip->Move(ClientToScreen(wxPoint(x, y)));
    m_pTip->Show();
}

void Path_String_CTL::OnLMouseDown(wxMouseEvent& ev)
{
    // Noted here too, so that a motion in the clicked zone does not bring the tip back.
    m_Mouse_Pos = Zone_Of(ev.GetX());
    Drop_Tip();
    switch (m_Mouse_Pos) {
    case 1:
        Ask_For_Folder();
        break;
    case 2:
        m_Show_Right = false;
        Refresh(true);
        break;
    case 3:
        m_Show_Right = true;
        Refresh(true);
        break;
    }
}

void Path_String_CTL::Drop_Name(const wxString& name)
{
    m_Path = As_Folder(name);
    m_Missing = false;
    Refresh(true);
    auto* ev = new wxCommandEvent(wxEVT_TEXT_ENTER, GetId());
    ev->SetInt(m_Which);
    ev->SetString(name);
    ev->SetEventObject(this);
    wxQueueEvent(GetParent(), ev);
}
