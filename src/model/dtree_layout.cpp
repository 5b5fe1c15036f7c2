#include "model/dtree_layout.h"

#include "model/dtree_item.h"

DTree_Metrics DTree_Metrics::From_Icon(int icon_w, int icon_h)
{
    DTree_Metrics m;
    m.m_Row_H = icon_h + 4;
    m.m_Box_W_Leaf = 2 * icon_w + 8;
    return m;
}

void DTree_LAYOUT::Layout_Rows(DualTreeCtl_ROOT* root, bool draw_lines, int* out_height)
{
    m_Row_Count = 0;
    m_Draw_Lines = draw_lines;
    int h = 0;
    if (root) {
        // The row under the pointer is found again among the rows laid out now (it may have
        // moved); when it is not among them it is forgotten.
        const DualTreeBASE_ITEM* pointed = root->m_DrawInf_Pointed.m_pItem;
        root->m_DrawInf_Pointed.m_pItem = nullptr;
        Set_DrawInf_Children(root, m_Metrics.m_Pos_Root_X, m_Metrics.m_Pos_Root_Y, &h);
        for (int i = 0; pointed && i < m_Row_Count; ++i)
            if (m_Rows[i].m_pItem == pointed) root->m_DrawInf_Pointed = m_Rows[i];
    }
    if (out_height) *out_height = h;
}

void DTree_LAYOUT::Set_DrawInf_Children(DualTreeBASE_ItemNODE* folder, int x0, int y0, int* out_height)
{
    const DTree_Metrics& m = m_Metrics;
    const int x = x0 + m.m_Indent;
    int y = y0;
    int prev_h = m.m_Row_H;
    int extra = 0;
    bool any = false;
    for (int32_t i = 0; i < folder->m_Count_Children && !m_Visit_Stop; ++i) {
        DualTreeBASE_ITEM* child = folder->m_pChildren[i];
        if (!child) break;
        y += m.m_Row_Gap + extra + prev_h;
        extra = 0;
        any = true;
        Set_DrawInf_Row(child, x, y, &prev_h);
        if (child->isNode() && child->m_pCtl && child->m_pCtl->Get_Open_State() == 3)
            Set_DrawInf_Children(static_cast<DualTreeBASE_ItemNODE*>(child), x, y, &extra);
    }
    if (m_Draw_Lines && any && m_Draw_Line) {
        const int top = y0 + m.m_Row_H - 1;
        const int bottom = y + m.m_Row_H - 1;
        m_Draw_Line(x + m.m_Box_W_Node / 5, top, bottom, false);
        m_Draw_Line(x + m.m_Box_W_Node / 3, top, bottom, true);
    }
    if (out_height) *out_height = any ? (y - y0) + extra : 0;
}

int16_t DTree_LAYOUT::Name_Mode(const DualTreeBASE_ITEM* e)
{
    const bool src = e->m_Exist[0] != 0, dst = e->m_Exist[1] != 0;
    if (src && dst) {
        if (e->m_Names_Equal < 0) e->m_Names_Equal = e->m_Name[0] == e->m_Name[1] ? 1 : 0;
        return e->m_Names_Equal ? 1 : 3;
    }
    if (src) return 1;
    if (dst) return 2;
    return 0;
}

int DTree_LAYOUT::Set_DrawInf_Row(DualTreeBASE_ITEM* entry, int x0, int y0, int* out_height)
{
    const DTree_Metrics& m = m_Metrics;
    const int16_t mode = Name_Mode(entry);
    const int pad = mode == 3 ? m.m_Row_H / 4 : 0;
    const int x = x0 + m.m_Indent;
    const int y = y0 + pad;
    int entered = 0;
    if (m_pVisit) {
        DTree_DrawInf r;
        r.m_pItem = entry;
        r.m_X = x;
        r.m_Y = y;
        r.m_Name_Mode = mode;
        if (!m_Visit_Stop && !(*m_pVisit)(r)) m_Visit_Stop = true;
    } else if (y + m.m_Row_H > m_Band_Top && y < m_Band_Bottom && m_Row_Count < k_Max_Rows) {
        DTree_DrawInf& r = m_Rows[m_Row_Count++];
        r.m_pItem = entry;
        r.m_X = x;
        r.m_Y = y;
        r.m_Name_Mode = mode;
        entered = 1;
    }
    if (out_height) *out_height = m.m_Row_H + 2 * pad + (entry->isNode() ? 2 : 0);
    return entered;
}

int DTree_LAYOUT::Row_Height(const DTree_DrawInf& row) const
{
    return row.m_Name_Mode == 3 ? m_Metrics.m_Row_H + m_Metrics.m_Row_H / 4 : m_Metrics.m_Row_H;
}

const DTree_DrawInf* DTree_LAYOUT::Find_Row_At(int y, int* out_index) const
{
    for (int i = 0; i < m_Row_Count; ++i) {
        const DTree_DrawInf& r = m_Rows[i];
        if (r.m_Y <= y && y <= r.m_Y + Row_Height(r)) {
            if (out_index) *out_index = i;
            return &r;
        }
    }
    if (out_index) *out_index = -1;
    return nullptr;
}

int DTree_LAYOUT::Visit_Rows(DualTreeCtl_ROOT* root, const Visit_Fn& visit)
{
    if (!root) return 0;
    const bool lines = m_Draw_Lines;
    m_Draw_Lines = false;
    m_pVisit = &visit;
    m_Visit_Stop = false;
    int h = 0;
    Set_DrawInf_Children(root, m_Metrics.m_Pos_Root_X, m_Metrics.m_Pos_Root_Y, &h);
    m_pVisit = nullptr;
    m_Visit_Stop = false;
    m_Draw_Lines = lines;
    return h;
}

bool DTree_LAYOUT::Find_Row_Of(DualTreeCtl_ROOT* root, const DualTreeBASE_ITEM* entry, DTree_DrawInf* out)
{
    bool found = false;
    if (entry) Visit_Rows(root, [&](const DTree_DrawInf& r) {
        if (r.m_pItem != entry) return true;
        *out = r;
        found = true;
        return false;
    });
    return found;
}

bool DTree_LAYOUT::Find_Row_Moved(DualTreeCtl_ROOT* root, const DualTreeBASE_ITEM* from, Move_KIND kind,
                                  int page, DTree_DrawInf* out)
{
    DTree_DrawInf start;
    if (kind != k_Move_Last && !Find_Row_Of(root, from, &start)) kind = k_Move_First;
    bool found = false, passed = false;
    DTree_DrawInf last, within;  // before the start row: the last one, the first within a page
    Visit_Rows(root, [&](const DTree_DrawInf& r) {
        switch (kind) {
        case k_Move_First:
            *out = r;
            found = true;
            return false;
        case k_Move_Last:
            *out = r;
            found = true;
            return true;
        case k_Move_Up:
        case k_Move_Page_Up:
            if (r.m_pItem == start.m_pItem) {
                const DTree_DrawInf& pick = (kind == k_Move_Page_Up && within.m_pItem) ? within : last;
                if (pick.m_pItem) *out = pick, found = true;
                return false;
            }
            if (!within.m_pItem && r.m_Y >= start.m_Y - page) within = r;
            last = r;
            return true;
        case k_Move_Down:
        case k_Move_Page_Down:
            if (!passed) {
                passed = r.m_pItem == start.m_pItem;
                return true;
            }
            if (found && r.m_Y > start.m_Y + page) return false;
            *out = r;
            found = true;
            return kind == k_Move_Page_Down;
        }
        return false;
    });
    return found;
}
