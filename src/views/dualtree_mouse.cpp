// Mouse input of the tree view: check marks, opening and closing folders, selection for
// deletion, the pointer highlight and the context menu.
#include <wx/menu.h>

#include "ops/listing/folder_list_job.h"
#include "ops/listing/load_sides.h"
#include "views/busy_cursor.h"
#include "views/dtree_owner.h"
#include "views/dualtree_ctl.h"
#include "views/popup_menus.h"
#include "views/tree_accessible.h"

namespace {
using Lock = Tree_LOCK;
// For what changes no row's place: the layout kept stays good.
using Read_Lock = Tree_READ_LOCK;
}

// Queues the event, so its handler runs later from the event loop, outside the caller's lock
// scope. The client data is the address of the current root's pointed row, not a copy: a handler
// that reads it sees the row pointed at by then, and the address is good only while that root
// lives.
void DualTree_CTL::Post_Pointed()
{
    if (!m_pFrame) return;
    auto* ev = new wxCommandEvent(wxEVT_DTREE_POINTED, GetId());
    ev->SetClientData(&Root()->m_DrawInf_Pointed);
    wxQueueEvent(m_pFrame, ev);
}

void DualTree_CTL::Open_Or_Close(DualTreeCtl_NODE* folder)
{
    DualTreeCtl_ROOT* root = Root();
    bool opening, by_job;
    {
        Lock lock(root->m_Tree_Lock);
        opening = folder->Get_Open_State() == 0;
        folder->i_State = (folder->i_State & ~st_OPEN_MASK) | (opening ? st_OPENING : 0);
        by_job = opening && (folder->m_Loaded[0] != 1 || folder->m_Loaded[1] != 1) && Lists_Through_Job(folder);
    }
    if (by_job && m_pOwner) {
        // A remote folder, or one on a network or FUSE mount, is listed by a job: the tree and the
        // menu stay usable meanwhile.
        m_pOwner->Stop_Diff_Check();
        if (m_pOwner->List_Folder_Job(folder) == 0) {
            Refresh(false);
            return;
        }
    }
    // Show the "opening" state while a slow folder is listed.
    Refresh(false);
    Update();
    if (m_pOwner) m_pOwner->Stop_Diff_Check();
    {
        Lock lock(root->m_Tree_Lock);
        Load_Folder_Sides(folder, &Sorter());
    }
    if (m_pOwner) m_pOwner->Start_Diff_Check();
    Lock lock(root->m_Tree_Lock);
    if (folder->Get_Open_State() != 0) folder->i_State |= st_OPEN_MASK;
}

void DualTree_CTL::OnLMouseDown(wxMouseEvent& ev)
{
    SetFocus();
    // Whatever the click made of the keyboard's row, a screen reader hears of it (on every way out).
    struct Tell_Reader {
        DualTree_CTL* m_pView;
        ~Tell_Reader() { Tree_Accessible_Focus_Moved(m_pView); }
    } tell{this};
    const wxSize client = GetClientSize();
    const wxPoint v = CalcUnscrolledPosition(ev.GetPosition());
    const int cx = ev.GetPosition().x;
    DualTreeCtl_ROOT* root = Root();
    DualTreeBASE_ITEM* e = nullptr;
    bool in_box = false, in_check = false;
    {
        Lock lock(root->m_Tree_Lock);
        const DTree_DrawInf* row = m_Layout.Find_Row_At(v.y, nullptr);
        if (!row || !row->m_pItem) return;
        e = row->m_pItem;
        Set_Focus_Item(e);
        const int rh = m_Layout.Row_Height(*row);
        const wxRect box(row->m_X, row->m_Y, Box_Width(e), rh);
        const wxRect check(row->m_X + rh / 4, row->m_Y + 1, rh / 2 + 2, rh - 2);
        in_box = box.Contains(v);
        in_check = check.Contains(v);
        if (in_box && in_check) {
            e->m_pCtl->Set_Backup_Opt(!e->m_pCtl->Get_Backup_Opt());
        } else if (in_box) {
            if (!e->isNode()) return;
        } else if (cx > client.x - 80) {
            uint32_t& st = e->m_pCtl->i_State;
            if (ev.ShiftDown()) {
                st ^= st_SELECTED;
            } else {
                const bool was = (st & st_SELECTED) != 0;
                root->Set_State_Children(st_SELECTED, 0);
                if (!was) st |= st_SELECTED;
            }
        } else if (cx >= m_Layout.m_Metrics.m_Indent) {
            return;
        } else {
            DualTreeBASE_ItemNODE* parent = e->Any_Parent();
            if (!parent || !parent->m_pCtl) return;
            parent->m_pCtl->i_State &= ~st_OPEN_MASK;
        }
    }
    if (in_box && !in_check) Open_Or_Close(Ctl_Node(e));
    {
        Lock lock(root->m_Tree_Lock);
        root->m_DrawInf_Pointed.m_pItem = nullptr;
        m_Layout.Clear_Rows();
    }
    Repaint();
}

bool DualTree_CTL::Context_Menu_Enabled(DualTreeBASE_ITEM* hit) const
{
    if (m_pOwner && m_pOwner->Is_Backup_Running()) return false;
    return hit && hit->isNode();
}

void DualTree_CTL::OnRMouseDown(wxMouseEvent& ev)
{
    const wxPoint v = CalcUnscrolledPosition(ev.GetPosition());
    DualTreeBASE_ITEM* hit = nullptr;
    {
        Read_Lock lock(Root()->m_Tree_Lock);
        const DTree_DrawInf* row = m_Layout.Find_Row_At(v.y, nullptr);
        if (row && row->m_pItem) hit = row->m_pItem;
    }
    // The lock is given back before the menu comes up, so it is not held while the user chooses.
    Show_Context_Menu(hit, ev.GetPosition());
}

void DualTree_CTL::Show_Context_Menu(DualTreeBASE_ITEM* hit, const wxPoint& client_pos)
{
    if (hit) m_pItem_R_Clked = hit;
    const bool enabled = Context_Menu_Enabled(hit);
    m_Last_Menu_Enabled = enabled ? 1 : 0;
    wxMenu menu;
    menu.Append(ID_Backup_All_Below, wxString::FromUTF8("マウスポインタ先のフォルダの下、全てバックアップの対象にする"));
    menu.Append(ID_Backup_None_Below, wxString::FromUTF8("マウスポインタ先のフォルダの下、全てバックアップの対象から外す"));
    menu.Enable(ID_Backup_All_Below, enabled);
    menu.Enable(ID_Backup_None_Below, enabled);
    if (m_Extend_Menu) m_Extend_Menu(menu, hit);
    if (!m_Dont_Show_Menus) Popup_Tracked_Menu(this, &menu, client_pos.x, client_pos.y);
}

void DualTree_CTL::OnBackup_All_Below(wxCommandEvent&)
{
    {
        Lock lock(Root()->m_Tree_Lock);
        DualTreeCtl_NODE* n = Ctl_Node(m_pItem_R_Clked);
        if (!n) return;
        n->Set_Backup_Opt_Children(1);
    }
    // Ticks change no difference mark, so the plain repaint will do and the rows need not be found
    // again.
    Repaint();
}

void DualTree_CTL::OnBackup_None_Below(wxCommandEvent&)
{
    {
        Lock lock(Root()->m_Tree_Lock);
        DualTreeCtl_NODE* n = Ctl_Node(m_pItem_R_Clked);
        if (!n) return;
        n->Set_Backup_Opt_Children(0);
    }
    Repaint();
}

// The band a row's highlight covers, in client coordinates.
wxRect DualTree_CTL::Row_Band(const DTree_DrawInf& row) const
{
    // The band spans the window's width, and 2 pixels more than the row above and below: a row of
    // 18 gives a band of 22.
    const wxPoint top = CalcScrolledPosition(wxPoint(0, row.m_Y));
    return wxRect(0, top.y - 2, GetClientSize().x, m_Layout.Row_Height(row) + 4);
}

void DualTree_CTL::OnMouseMove(wxMouseEvent& ev)
{
    const wxPoint v = CalcUnscrolledPosition(ev.GetPosition());
    const int cx = ev.GetPosition().x;
    const int cw = GetClientSize().x;
    const bool cross = cx < m_Layout.m_Metrics.m_Indent || cx > cw - 80;
    if (cross != m_Cross_Cursor) {
        m_Cross_Cursor = cross;
        SetCursor(cross ? wxCursor(wxCURSOR_CROSS) : Rest_Cursor(this));
    }
    // A motion the display server makes up where the pointer rests (after a repaint or a
    // scroll) must not take the pointed row back from the keyboard.
    if (m_Keys_Pointed && ev.GetPosition() == m_Last_Motion) return;
    m_Keys_Pointed = false;
    m_Last_Motion = ev.GetPosition();
    DualTreeCtl_ROOT* root = Root();
    {
        Read_Lock lock(root->m_Tree_Lock);
        const DTree_DrawInf* row = m_Layout.Find_Row_At(v.y, nullptr);
        if (!row || !row->m_pItem || row->m_pItem == root->m_DrawInf_Pointed.m_pItem) return;
        // Drawing happens in the paint handler only (a client context cannot draw on every
        // display server), so the two rows whose highlight changes are invalidated.
        const DTree_DrawInf old = root->m_DrawInf_Pointed;
        // The old row was copied first, since its band must be repainted as well to remove the
        // highlight.
        root->m_DrawInf_Pointed = *row;
        if (old.m_pItem) RefreshRect(Row_Band(old), true);
        RefreshRect(Row_Band(*row), true);
    }
    Post_Pointed();
}

void DualTree_CTL::OnScroll(wxScrollWinEvent& ev)
{
    DualTreeCtl_ROOT* root = Root();
    {
        Read_Lock lock(root->m_Tree_Lock);
        if (root->m_DrawInf_Pointed.m_pItem) {
            // The band is worked out from the present scroll position, so this must come before
            // Skip lets the window scroll.
            RefreshRect(Row_Band(root->m_DrawInf_Pointed), true);
            root->m_DrawInf_Pointed.m_pItem = nullptr;
        }
    }
    Post_Pointed();
    ev.Skip();
}
