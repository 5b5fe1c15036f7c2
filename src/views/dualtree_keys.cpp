// Keyboard input of the tree view: a current row that the arrow and page keys move, and the
// keys that do to it what the mouse does to a row (open, close, mark, select, context menu).
#include <algorithm>

#include "views/dualtree_ctl.h"
#include "views/tree_accessible.h"

namespace {
using Lock = Tree_LOCK;
// For what changes no row's place (moves, marks): the layout kept stays good.
using Read_Lock = Tree_READ_LOCK;

bool Is_Key(int key, int a, int b) { return key == a || key == b; }
}  // namespace

void DualTree_CTL::Set_Focus_Item(DualTreeBASE_ITEM* e)
{
    DualTreeCtl_ROOT* root = Root();
    m_Focus_Path.clear();
    m_pFocus = nullptr;
    if (!e || e == static_cast<DualTreeBASE_ITEM*>(root)) return;
    m_pFocus = e;
    for (DualTreeBASE_ITEM* p = e; p && p != static_cast<DualTreeBASE_ITEM*>(root); p = p->Any_Parent())
        m_Focus_Path.push_back({p->isNode(), p->m_Name[0].empty() ? p->m_Name[1] : p->m_Name[0]});
    std::reverse(m_Focus_Path.begin(), m_Focus_Path.end());
}

DualTreeBASE_ITEM* DualTree_CTL::Focus_Item()
{
    DualTreeCtl_ROOT* root = Root();
    if (!m_pFocus && !m_Focus_Path.empty()) {
        DualTreeBASE_ItemNODE* folder = root;
        DualTreeBASE_ITEM* found = nullptr;
        size_t depth = 0;
        for (const Focus_STEP& step : m_Focus_Path) {
            DualTreeBASE_ITEM* c = folder->Find_Child_AnySide(step.m_Node, step.m_Name);
            if (!c) break;
            found = c;
            ++depth;
            if (!c->isNode()) break;
            folder = c->As_Node();
        }
        if (depth == m_Focus_Path.size()) m_pFocus = found;
        else Set_Focus_Item(found);  // gone: the nearest folder of its path that is still there
    }
    if (m_pFocus) {
        // A row inside a closed folder is not shown; the outermost closed folder stands for it.
        DualTreeBASE_ITEM* shown = m_pFocus;
        for (DualTreeBASE_ItemNODE* p = m_pFocus->Any_Parent();
             p && p != static_cast<DualTreeBASE_ItemNODE*>(root); p = p->Any_Parent())
            if (!p->m_pCtl || p->m_pCtl->Get_Open_State() != 3) shown = p;
        // With differences only shown, a hidden row's folder stands for it (none at the top).
        if (m_Layout.Diff_Only()) {
            DualTreeBASE_ITEM* outer = nullptr;
            for (DualTreeBASE_ITEM* p = shown; p && p != static_cast<DualTreeBASE_ITEM*>(root); p = p->Any_Parent())
                if (m_Layout.Is_Hidden(p)) outer = p;
            if (outer) shown = outer->Any_Parent();
        }
        if (shown != m_pFocus) Set_Focus_Item(shown);
    }
    return m_pFocus;
}

void DualTree_CTL::OnFocus_Change(wxFocusEvent& ev)
{
    wxScrolledWindow::Refresh(false);  // the frame's colour tells whether the tree has the keyboard
    // Reached by Tab: the keyboard's row shows at once, the first row when there was none.
    if (ev.GetEventType() == wxEVT_SET_FOCUS && Ensure_Focus_Row() == 1) Focus_Moved();
    ev.Skip();
}

int DualTree_CTL::Ensure_Focus_Row()
{
    DualTreeCtl_ROOT* root = Root();
    Read_Lock lock(root->m_Tree_Lock);
    if (Focus_Item()) return 0;
    DTree_DrawInf first;
    if (!m_Layout.Find_Row_Moved(root, nullptr, DTree_LAYOUT::k_Move_First, 0, &first) || !first.m_pItem) return -1;
    Set_Focus_Item(first.m_pItem);
    return 1;
}

void DualTree_CTL::OnKeyDown(wxKeyEvent& ev)
{
    if (!Key_Command(ev)) ev.Skip();
}

void DualTree_CTL::Scroll_Into_View(const DTree_DrawInf& row)
{
    int ppu_x = 10, ppu_y = 10;
    GetScrollPixelsPerUnit(&ppu_x, &ppu_y);
    if (ppu_y <= 0) return;
    const int top = GetViewStart().y * ppu_y;
    const int height = GetClientSize().y;
    const int row_top = row.m_Y - 6, row_bottom = row.m_Y + m_Layout.Row_Height(row) + 6;
    if (row_top < top) Scroll(-1, std::max(0, row_top) / ppu_y);
    else if (row_bottom > top + height) Scroll(-1, (row_bottom - height + ppu_y - 1) / ppu_y);
}

void DualTree_CTL::Focus_Moved()
{
    DualTreeCtl_ROOT* root = Root();
    DTree_DrawInf row;
    int height = 0;
    {
        Read_Lock lock(root->m_Tree_Lock);
        const DualTreeBASE_ITEM* e = Focus_Item();
        height = m_Layout.Rows_Height(root);
        if (e && !m_Layout.Find_Row_Of(root, e, &row)) row = DTree_DrawInf();
        // The file panels show the pointed row: the keyboard points as the mouse does.
        if (row.m_pItem) root->m_DrawInf_Pointed = row;
    }
    m_Keys_Pointed = row.m_pItem != nullptr;
    // The extent may lag behind a folder just opened; scrolling needs the new one.
    if (height + 50 != m_Virtual_H) {
        m_Virtual_H = height + 50;
        SetVirtualSize(1000, m_Virtual_H);
    }
    if (row.m_pItem) Scroll_Into_View(row);
    Repaint();
    if (row.m_pItem) Post_Pointed();
    Tree_Accessible_Focus_Moved(this);
}

bool DualTree_CTL::Key_Command(const wxKeyEvent& ev)
{
    const int key = ev.GetKeyCode();
    const int mods = ev.GetModifiers();
    const bool shift = mods == wxMOD_SHIFT;
    if (mods != wxMOD_NONE && !shift) return false;
    DualTreeCtl_ROOT* root = Root();

    if ((!shift && Is_Key(key, WXK_MENU, WXK_WINDOWS_MENU)) || (shift && key == WXK_F10)) {
        // No row yet: the first one, as Tab gives it (never the window's corner).
        if (Ensure_Focus_Row() == 1) Focus_Moved();
        DualTreeBASE_ITEM* e = nullptr;
        wxPoint at(0, 0);
        {
            Read_Lock lock(root->m_Tree_Lock);
            e = Focus_Item();
            DTree_DrawInf row;
            if (e && m_Layout.Find_Row_Of(root, e, &row))
                at = CalcScrolledPosition(wxPoint(row.m_X, row.m_Y + m_Layout.Row_Height(row)));
        }
        Show_Context_Menu(e, at);
        return true;
    }

    int move = -1;
    switch (key) {
    case WXK_UP: case WXK_NUMPAD_UP: move = DTree_LAYOUT::k_Move_Up; break;
    case WXK_DOWN: case WXK_NUMPAD_DOWN: move = DTree_LAYOUT::k_Move_Down; break;
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: move = DTree_LAYOUT::k_Move_Page_Up; break;
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: move = DTree_LAYOUT::k_Move_Page_Down; break;
    case WXK_HOME: case WXK_NUMPAD_HOME: move = DTree_LAYOUT::k_Move_First; break;
    case WXK_END: case WXK_NUMPAD_END: move = DTree_LAYOUT::k_Move_Last; break;
    default: break;
    }
    if (move >= 0) {
        {
            Read_Lock lock(root->m_Tree_Lock);
            DTree_DrawInf to;
            const int page = std::max(GetClientSize().y - m_Layout.m_Metrics.m_Row_H, m_Layout.m_Metrics.m_Row_H);
            if (!m_Layout.Find_Row_Moved(root, Focus_Item(), (DTree_LAYOUT::Move_KIND)move, page, &to)) return true;
            Set_Focus_Item(to.m_pItem);
            // Shift with a line move adds the row moved onto, as Shift and a click on the
            // right-hand column do.
            if (shift && (move == DTree_LAYOUT::k_Move_Up || move == DTree_LAYOUT::k_Move_Down))
                to.m_pItem->m_pCtl->i_State |= st_SELECTED;
        }
        Focus_Moved();
        return true;
    }

    const bool enter = Is_Key(key, WXK_RETURN, WXK_NUMPAD_ENTER);
    const bool space = Is_Key(key, WXK_SPACE, WXK_NUMPAD_SPACE);
    const bool right = Is_Key(key, WXK_RIGHT, WXK_NUMPAD_RIGHT);
    const bool left = Is_Key(key, WXK_LEFT, WXK_NUMPAD_LEFT);
    if (!enter && !space && !right && !left) return false;
    if (shift && !space) return false;
    DualTreeCtl_NODE* toggle = nullptr;  // a folder to open or close
    {
        Read_Lock lock(root->m_Tree_Lock);
        DualTreeBASE_ITEM* e = Focus_Item();
        if (!e) {
            // Nothing to act on yet: the first key only puts the row on the first line.
            DTree_DrawInf first;
            if (!m_Layout.Find_Row_Moved(root, nullptr, DTree_LAYOUT::k_Move_First, 0, &first)) return true;
            Set_Focus_Item(first.m_pItem);
        } else if (space) {
            uint32_t& st = e->m_pCtl->i_State;
            if (shift) st ^= st_SELECTED;
            // As a click on the check box; a row of the destination only has none.
            else if (e->m_Exist[0] != 0) e->m_pCtl->Set_Backup_Opt(!e->m_pCtl->Get_Backup_Opt());
        } else if (DualTreeCtl_NODE* folder = Ctl_Node(e)) {
            const int open = folder->Get_Open_State();
            if (enter || (right && open == 0) || (left && open != 0)) toggle = folder;
            else if (right && First_Shown_Child(folder)) Set_Focus_Item(First_Shown_Child(folder));
        }
        if (e && left && !toggle && !space) {
            DualTreeBASE_ItemNODE* parent = e->Any_Parent();
            if (parent && parent != static_cast<DualTreeBASE_ItemNODE*>(root)) Set_Focus_Item(parent);
        }
    }
    if (toggle) {
        Open_Or_Close(toggle);
        Lock lock(root->m_Tree_Lock);
        m_Layout.Clear_Rows();
    }
    Focus_Moved();
    return true;
}
