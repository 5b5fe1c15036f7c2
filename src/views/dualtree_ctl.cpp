#include "views/dualtree_ctl.h"

#include <wx/translation.h>

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "model/compare_settings.h"
#include "util/text_utils.h"
#include "views/icons.h"
#include "views/tree_accessible.h"

wxDEFINE_EVENT(wxEVT_DTREE_POINTED, wxCommandEvent);

namespace {
using Lock = Tree_LOCK;
using Read_Lock = Tree_READ_LOCK;
const wxColour k_Light_Grey(192, 192, 192);
}  // namespace

DualTree_CTL::DualTree_CTL(wxWindow* parent, wxEvtHandler* frame, DTree_OWNER* owner)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL, "panel"),
      m_pFrame(frame), m_pOwner(owner)
{
    SetFont(wxFont(8, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false));
    SetBackgroundColour(*wxWHITE);
    SetScrollbars(10, 10, 100, 240, 0, 0);

    m_Pen_Line = wxPen(k_Light_Grey, 1, wxPENSTYLE_SOLID);
    m_Pen_LineDot = wxPen(k_Light_Grey, 1, wxPENSTYLE_DOT);
    m_Pen_Black = wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID);
    m_Pen_Black_Dot = wxPen(*wxBLACK, 1, wxPENSTYLE_DOT);
    m_Pen_Grey = wxPen(wxColour(128, 128, 128), 1, wxPENSTYLE_SOLID);
    m_Pen_White = wxPen(*wxWHITE, 1, wxPENSTYLE_SOLID);
    m_Pen_Select = wxPen(k_Light_Grey, 1, wxPENSTYLE_DOT);
    m_Pen_Focus = wxPen(*wxBLACK, 1, wxPENSTYLE_DOT);
    m_Pen_Focus_Idle = wxPen(wxColour(128, 128, 128), 1, wxPENSTYLE_DOT);
    m_Brush_Black = wxBrush(*wxBLACK);
    m_Brush_None = wxBrush(*wxWHITE);
    m_Brush_Select = wxBrush(wxColour(192, 255, 255));
    m_Brush_Folder = wxBrush(k_Light_Grey);

    m_Bmp_Check = wxBitmap(xpm_Check);
    m_Bmp_Check_Off = wxBitmap(xpm_Check_Off);
    m_Bmp_Blank = wxBitmap(xpm_Blank);
    m_Bmp_Status[0] = wxBitmap(xpm_Status_Same);
    m_Bmp_Status[1] = wxBitmap(xpm_Status_Band);
    m_Bmp_Status[2] = wxBitmap(xpm_Status_Size);
    m_Bmp_Status[3] = wxBitmap(xpm_Status_Dst_Newer);
    m_Bmp_Status[4] = wxBitmap(xpm_Status_Src_Newer);
    m_Bmp_Folder_Diff[0] = wxBitmap(xpm_Folder_Same);
    m_Bmp_Folder_Diff[1] = wxBitmap(xpm_Folder_Diff);
    m_Bmp_Open[0] = wxBitmap(xpm_Open_Closed);
    m_Bmp_Open[1] = wxBitmap(xpm_Open_Opening);
    m_Bmp_Open[2] = wxBitmap(xpm_Open_None);
    m_Bmp_Open[3] = wxBitmap(xpm_Open_Open);

    m_Layout.m_Keep_Rows = true;  // every call into the layout holds the tree's lock
    m_Layout.m_Metrics = DTree_Metrics::From_Icon(m_Bmp_Status[0].GetWidth(), m_Bmp_Status[0].GetHeight());
    m_Layout.m_Draw_Line = [this](int x, int top, int bottom, bool dotted) {
        if (!m_pDC) return;
        // Only the part inside the visible band is drawn: a dotted line over a long open
        // folder is costly to stroke. Cutting by whole dot periods keeps the dots in place.
        const int lo = m_Layout.m_Band_Top - 8, hi = m_Layout.m_Band_Bottom + 8;
        if (bottom < lo || top > hi) return;
        if (top < lo) top += (lo - top) & ~7;
        if (bottom > hi) bottom = hi;
        m_pDC->SetPen(dotted ? m_Pen_LineDot : m_Pen_Line);
        m_pDC->DrawLine(x, top, x, bottom);
    };
    m_Holder.Root()->m_pLog_Sink = frame;
    // The menu is the frame's; its item reaches the view (unbound when the view goes).
    if (m_pFrame) m_pFrame->Bind(wxEVT_MENU, &DualTree_CTL::OnToggle_Diff_Only, this, ID_Diff_Only);

    Bind(wxEVT_LEFT_DOWN, &DualTree_CTL::OnLMouseDown, this);
    Bind(wxEVT_LEFT_DCLICK, &DualTree_CTL::OnLMouseDown, this);
    Bind(wxEVT_LEFT_UP, [](wxMouseEvent&) {});
    Bind(wxEVT_RIGHT_DOWN, &DualTree_CTL::OnRMouseDown, this);
    Bind(wxEVT_MOTION, &DualTree_CTL::OnMouseMove, this);
    for (const wxEventTypeTag<wxScrollWinEvent>& t : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
                          wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK,
                          wxEVT_SCROLLWIN_THUMBRELEASE})
        Bind(t, &DualTree_CTL::OnScroll, this);
    Bind(wxEVT_MENU, &DualTree_CTL::OnBackup_All_Below, this, ID_Backup_All_Below);
    Bind(wxEVT_MENU, &DualTree_CTL::OnBackup_None_Below, this, ID_Backup_None_Below);
    Bind(wxEVT_KEY_DOWN, &DualTree_CTL::OnKeyDown, this);
    Bind(wxEVT_SET_FOCUS, &DualTree_CTL::OnFocus_Change, this);
    Bind(wxEVT_KILL_FOCUS, &DualTree_CTL::OnFocus_Change, this);
    Tree_Accessible_Attach(this);
}

DualTree_CTL::~DualTree_CTL()
{
    Tree_Accessible_Detach(this);
}

std::unique_ptr<DualTreeCtl_ROOT> DualTree_CTL::Replace_Tree(std::unique_ptr<DualTreeCtl_ROOT> fresh)
{
    fresh->m_pLog_Sink = m_pFrame;
    fresh->m_DrawInf_Pointed.m_pItem = nullptr;
    Forget_Rows();
    m_Layout.Forget_Kept();
    std::unique_ptr<DualTreeCtl_ROOT> old = m_Holder.Replace(std::move(fresh));
    // The keyboard's row is found again by its path and brought into view.
    if (!m_Focus_Path.empty()) Focus_Moved();
    return old;
}

void DualTree_CTL::Forget_Rows()
{
    m_Layout.Clear_Rows();
    m_pItem_R_Clked = nullptr;
    m_pFocus = nullptr;  // the path stays
    Root()->m_DrawInf_Pointed.m_pItem = nullptr;
    Tree_Accessible_Rows_Changed(this);
}

void DualTree_CTL::Set_Diff_Only(bool on)
{
    DualTreeCtl_ROOT* root = Root();
    {
        Read_Lock lock(root->m_Tree_Lock);
        m_Layout.Set_Diff_Only(on, m_Holder.m_Pair.Rule());
        m_Layout.Rows_Height(root);  // hides the rows now, and drops their selection
        Forget_Rows();
    }
    Focus_Moved();
}

void DualTree_CTL::OnToggle_Diff_Only(wxCommandEvent&)
{
    // The item shows the state it had when the menu was made: choosing it flips the state.
    Set_Diff_Only(!Diff_Only());
}

void DualTree_CTL::Apply_Marks()
{
    DualTreeCtl_ROOT* root = Root();
    Read_Lock lock(root->m_Tree_Lock);
    m_Layout.Set_Rule(m_Holder.m_Pair.Rule());
    m_Layout.Marks_Changed();
    if (m_Layout.Diff_Only()) m_Layout.Rows_Height(root);
}

void DualTree_CTL::Refresh(bool erase_background, const wxRect* rect)
{
    if (!rect) {
        m_Layout.Set_Rule(m_Holder.m_Pair.Rule());
        m_Layout.Marks_Changed();
    }
    wxScrolledWindow::Refresh(erase_background, rect);
}

DualTreeBASE_ITEM* DualTree_CTL::First_Shown_Child(DualTreeBASE_ItemNODE* folder) const
{
    for (int i = 0; i < folder->Get_Count_Children(); ++i) {
        DualTreeBASE_ITEM* c = folder->Get_Child(i);
        if (c && !(m_Layout.Diff_Only() && m_Layout.Is_Hidden(c))) return c;
    }
    return nullptr;
}

int DualTree_CTL::Residual_Root_Path(const wxString& path, int side, wxString& out)
{
    return Residual_Str_UnMatched(path, Root()->m_Name[side], out);
}

int DualTree_CTL::Box_Width(const DualTreeBASE_ITEM* e) const
{
    return e->isNode() ? m_Layout.m_Metrics.m_Box_W_Node : m_Layout.m_Metrics.m_Box_W_Leaf;
}

void DualTree_CTL::OnDraw(wxDC& dc)
{
    DualTreeCtl_ROOT* root = Root();
    int height = 0;
    {
        Read_Lock lock(root->m_Tree_Lock);
        int ppu_x = 10, ppu_y = 10;
        GetScrollPixelsPerUnit(&ppu_x, &ppu_y);
        int cw = 0, ch = 0;
        GetClientSize(&cw, &ch);
        m_Client_W = cw;
        m_Layout.m_Band_Top = GetViewStart().y * ppu_y;
        m_Layout.m_Band_Bottom = m_Layout.m_Band_Top + ch;
        m_pDC = &dc;
        dc.SetFont(GetFont());
        m_Layout.Layout_Rows(root, true, &height);
        for (int i = 0; i < m_Layout.m_Row_Count; ++i) Paint_Row(m_Layout.m_Rows[i]);
        Paint_Focus(dc);  // last, so no row's band clears part of it
        m_pDC = nullptr;
    }
    // Only a real change of the extent may touch the scroll bars: setting it repaints.
    if (height + 50 != m_Virtual_H) {
        m_Virtual_H = height + 50;
        SetVirtualSize(1000, m_Virtual_H);
    }
}

void DualTree_CTL::Paint_Focus(wxDC& dc)
{
    const DualTreeBASE_ITEM* e = Focus_Item();
    if (!e) return;
    for (int i = 0; i < m_Layout.m_Row_Count; ++i) {
        const DTree_DrawInf& row = m_Layout.m_Rows[i];
        if (row.m_pItem != e) continue;
        // Around the whole row, from the box to the selection column at the right edge;
        // grey while another control has the keyboard.
        const int cw = m_Client_W > 0 ? m_Client_W : GetClientSize().x;
        const int left = row.m_X - 3;
        // Two names are drawn 5 px above and 6 px below the row's top (see Paint_Row).
        const bool two = row.m_Name_Mode == 3;
        const int top = two ? row.m_Y - 6 : row.m_Y - 2;
        const int bottom = two ? row.m_Y + 6 + dc.GetCharHeight() : row.m_Y + m_Layout.Row_Height(row) + 1;
        dc.SetPen(HasFocus() ? m_Pen_Focus : m_Pen_Focus_Idle);
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        const wxPoint org = CalcUnscrolledPosition(wxPoint(cw - 2, 0));
        dc.DrawRectangle(left, top, org.x - left + 1, bottom - top + 1);
        return;
    }
}

void DualTree_CTL::Paint_Row(const DTree_DrawInf& row)
{
    wxDC* dc = m_pDC;
    DualTreeBASE_ITEM* e = row.m_pItem;
    if (!dc || !e) return;
    const DualTreeCtl_ITEM* c = e->m_pCtl;
    const DTree_Metrics& m = m_Layout.m_Metrics;
    const int X = row.m_X, Y = row.m_Y, H = m.m_Row_H, W = Box_Width(e);
    const int rh = m_Layout.Row_Height(row);
    const int cw = m_Client_W > 0 ? m_Client_W : GetClientSize().x;
    const bool folder = e->isNode();

    // 1. clear the band
    dc->SetPen(m_Pen_White);
    dc->SetBrush(m_Brush_None);
    dc->DrawRectangle(X - 1, Y - 1, cw, H + 2);
    // 2. selection
    if (c->i_State & st_SELECTED) {
        dc->SetPen(m_Pen_Select);
        dc->SetBrush(m_Brush_Select);
        if (folder) dc->DrawRectangle(X - 1, Y, cw, H);
        else dc->DrawRectangle(0, Y, cw, H);
    }
    // 3. the row under the pointer
    if (Root()->m_DrawInf_Pointed.m_pItem == e) {
        dc->SetPen(m_Pen_Line);
        dc->SetBrush(*wxTRANSPARENT_BRUSH);
        if (folder) dc->DrawRectangle(X - 1, Y - 1, cw, H + 2);
        else dc->DrawRectangle(X, Y - 1, cw, H + 2);
    }
    // 4. the box, dotted when a side could not be read
    const bool unread = e->m_Exist[0] == -1 || e->m_Exist[1] == -1;
    dc->SetPen(unread ? m_Pen_Black_Dot : m_Pen_Black);
    if (folder) {
        dc->SetBrush(m_Brush_Folder);
        dc->DrawRoundedRectangle(X, Y, W, H, 2);
    } else {
        dc->SetBrush(m_Brush_None);
        dc->SetClippingRegion(X, Y, W, H);
        dc->DrawRoundedRectangle(X, Y, W + 4, H, 4);
        dc->DrawRoundedRectangle(X + W - 4, Y, W, H, 4);
        dc->DestroyClippingRegion();
    }
    // 5. names
    dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc->SetTextForeground(*wxBLACK);
    const int tx = X + W + 5;
    switch (row.m_Name_Mode) {
    case 1: dc->DrawText(e->m_Name[0], tx, Y); break;
    case 2: dc->DrawText(e->m_Name[1], tx, Y); break;
    case 3:
        dc->DrawText(e->m_Name[0], tx, Y - 5);
        dc->DrawText(e->m_Name[1], tx, Y + 6);
        break;
    default: break;
    }
    // A folder being listed says so after its name until its entries are in.
    if (folder && c->Get_Open_State() == 1 && row.m_Name_Mode != 0) {
        const wxString& shown = row.m_Name_Mode == 2 ? e->m_Name[1] : e->m_Name[0];
        const int after = tx + dc->GetTextExtent(shown).x + 8;
        dc->SetTextForeground(wxColour(110, 110, 110));
        dc->DrawText(wxGetTranslation(wxString::FromUTF8("読み込み中…")), after, row.m_Name_Mode == 3 ? Y - 5 : Y);
        dc->SetTextForeground(*wxBLACK);
    }
    // 6. check box, for entries that have a source side
    const wxRect cb(X + H / 4, Y + 1, H / 2 + 2, H - 2);
    if (e->m_Exist[0] != 0) {
        const wxBitmap& mark = !(c->i_State & st_BACKUP_OPT) ? m_Bmp_Blank
                               : c->Is_Backup_Effective()    ? m_Bmp_Check
                                                             : m_Bmp_Check_Off;
        const wxRect inner = wxRect(cb).Deflate(2);
        dc->SetClippingRegion(inner);
        dc->DrawBitmap(mark, inner.x, inner.y, false);
        dc->DestroyClippingRegion();
        dc->SetPen(m_Pen_Black);
        dc->SetBrush(*wxTRANSPARENT_BRUSH);
        dc->DrawRectangle(cb);
    }
    // 7. icons
    const int xi = cb.x + cb.width + 1;
    if (folder) {
        const DualTreeCtl_NODE* n = Ctl_Node(e);
        if (n->Flag_Diff >= 0) dc->DrawBitmap(m_Bmp_Folder_Diff[n->Flag_Diff > 0 ? 1 : 0], xi, Y + (H - 7) / 2, false);
        dc->DrawBitmap(m_Bmp_Open[c->Get_Open_State() & 3], xi + 9, Y + 1, false);
    } else {
        int code = c->Compare_Sides(m_Holder.m_Pair.Rule());
        if (code >= 0) {
            int idx = code == 1 ? 1 : code == 2 ? 2 : code == 10 ? 3 : code == 11 ? 4 : 0;
            dc->DrawBitmap(m_Bmp_Status[idx], xi, Y + 1, false);
        }
    }
    // 8. connectors to the parent level's tree lines: the source one (solid line, 17 px to
    // the left) at a third of the row, the destination one (dotted, 12 px) at two thirds
    dc->SetBrush(m_Brush_Black);
    for (int side = 0; side < 2; ++side) {
        const int yc = Y + (side + 1) * H / 3;
        const int xl = X - (side == 0 ? 17 : 12);
        if (e->m_Exist[side] != 0) {
            dc->SetPen(m_Pen_Black);
            dc->DrawRectangle(xl, yc - 1, 3, 3);
            dc->SetPen(e->m_Exist[side] == -1 ? m_Pen_Grey : m_Pen_Black);
            dc->DrawLine(xl + 1, yc, X, yc);
        }
        dc->SetPen(m_Pen_Black);
        dc->DrawCircle(X, yc, 2);
    }
    // 9. a folder's box joins the lines of its children
    if (folder) {
        dc->DrawLine(X + 6, Y + rh, X + 6, Y + rh + 3);
        dc->DrawLine(X + 11, Y + rh, X + 11, Y + rh + 3);
    }
}
