/*
 * Turns the open part of a two-sided tree into rows with pixel positions, for painting, hit
 * testing and keyboard moves. Set_DrawInf_Children walks the folders recursively and hands each
 * shown child to Set_DrawInf_Row, which sends the row to one of three places: the kept list while
 * m_pCollect is set, a visitor while m_pVisit is set, otherwise the band's table m_Rows. Layout,
 * visits and lookups first ask Kept_Ready, which reuses or rebuilds the kept list, and walk the
 * tree themselves only when it refuses. The band must be set before Layout_Rows, and Find_Row_At
 * reads what that call left.
 */
#include "model/dtree_layout.h"

#include <algorithm>

#include "model/dtree_item.h"

namespace {
// A field added to DTree_Metrics has to be compared here too, or kept rows would outlive a change
// of it.
bool Same_Metrics(const DTree_Metrics& a, const DTree_Metrics& b)
{
    return a.m_Indent == b.m_Indent && a.m_Row_H == b.m_Row_H && a.m_Box_W_Node == b.m_Box_W_Node &&
           a.m_Box_W_Leaf == b.m_Box_W_Leaf && a.m_Row_Gap == b.m_Row_Gap && a.m_Pos_Root_X == b.m_Pos_Root_X &&
           a.m_Pos_Root_Y == b.m_Pos_Root_Y;
}
}  // namespace

// A 10 by 10 icon gives a row height of 14 and a leaf box of 28, the same as the defaults; the
// other fields keep their defaults.
DTree_Metrics DTree_Metrics::From_Icon(int icon_w, int icon_h)
{
    DTree_Metrics m;
    m.m_Row_H = icon_h + 4;
    m.m_Box_W_Leaf = 2 * icon_w + 8;
    return m;
}

void DTree_LAYOUT::Layout_Rows(DualTreeCtl_ROOT* root, bool draw_lines, int* out_height)
{
    // Emptied before the root is tested, so a null root leaves no rows and a height of 0.
    m_Row_Count = 0;
    m_Draw_Lines = draw_lines;
    int h = 0;
    if (root) {
        // The row under the pointer is found again among the rows laid out now (it may have
        // moved); when it is not among them it is forgotten.
        const DualTreeBASE_ITEM* pointed = root->m_DrawInf_Pointed.m_pItem;
        root->m_DrawInf_Pointed.m_pItem = nullptr;
        if (Kept_Ready(root)) {
            Layout_Kept();
            h = m_Kept_Height;
        } else {
            Set_DrawInf_Children(root, m_Metrics.m_Pos_Root_X, m_Metrics.m_Pos_Root_Y, &h);
        }
        for (int i = 0; pointed && i < m_Row_Count; ++i)
            if (m_Rows[i].m_pItem == pointed) root->m_DrawInf_Pointed = m_Rows[i];
    }
    if (out_height) *out_height = h;
}

// Lays out one folder's children below y0, the top of the folder's own slot. The height given back
// is the distance from y0 to the top of the last slot laid out, at whatever depth, and 0 without
// rows; the caller adds it as extra before its next child.
void DTree_LAYOUT::Set_DrawInf_Children(DualTreeBASE_ItemNODE* folder, int x0, int y0, int* out_height)
{
    const DTree_Metrics& m = m_Metrics;
    const int x = x0 + m.m_Indent;
    int y = y0;
    int prev_h = m.m_Row_H;
    int extra = 0;
    bool any = false;
    int32_t span = -1, outer = m_Span_Now;
    for (int32_t i = 0; i < folder->m_Count_Children && !m_Visit_Stop; ++i) {
        DualTreeBASE_ITEM* child = folder->m_pChildren[i];
        if (!child) break;
        if (m_Diff_Only && Is_Hidden(child)) {
            Drop_Selection(child);
            continue;
        }
        // The folder's line is kept once it has a row to reach, before any line below it.
        if (m_pCollect && span < 0) {
            span = (int32_t)m_Spans.size();
            // The bottom is not known until the last child is placed, so 0 stands in until the
            // loop is done.
            m_Spans.push_back(Line_SPAN{x, y0 + m.m_Row_H - 1, 0, outer});
            m_Span_Now = span;
        }
        // With the default metrics a folder slot at 12 has its first child at 12 + 3 + 14 = 29. If
        // that is its only row, extra is 17 and the folder's next sibling starts at 12 + 3 + 17 +
        // 16 = 48.
        y += m.m_Row_Gap + extra + prev_h;
        extra = 0;
        any = true;
        Set_DrawInf_Row(child, x, y, &prev_h);
        // Only open state 3 brings in the rows below. The slot's top is passed on, not the row's
        // padded m_Y, so spacing below does not depend on the name mode.
        if (child->isNode() && child->m_pCtl && child->m_pCtl->Get_Open_State() == 3)
            Set_DrawInf_Children(static_cast<DualTreeBASE_ItemNODE*>(child), x, y, &extra);
    }
    if (span >= 0) {
        // Reached by index because the recursion may have grown m_Spans and moved its elements.
        m_Spans[span].m_Bottom = y + m.m_Row_H - 1;
        m_Span_Now = outer;
    }
    // Only a direct layout pass draws here; visiting and collecting walks switch m_Draw_Lines off
    // first.
    if (m_Draw_Lines && any && m_Draw_Line) {
        const int top = y0 + m.m_Row_H - 1;
        const int bottom = y + m.m_Row_H - 1;
        m_Draw_Line(x + m.m_Box_W_Node / 5, top, bottom, false);
        m_Draw_Line(x + m.m_Box_W_Node / 3, top, bottom, true);
    }
    if (out_height) *out_height = any ? (y - y0) + extra : 0;
}

void DTree_LAYOUT::Set_Diff_Only(bool on, const Compare_RULE& rule)
{
    Set_Rule(rule);
    m_Diff_Only = on;
    // A new rule or mode can hide other rows while the tree's stamp stays the same, so the epoch
    // is what makes the kept rows stale.
    ++m_Marks_Epoch;
}

void DTree_LAYOUT::Set_Rule(const Compare_RULE& rule)
{
    m_Diff_Rule = rule;
    m_Diff_Rule.m_Clamp_Count = nullptr;  // the view's questions are not the check's findings
}

// An entry is hidden only when both sides have m_Exist at exactly 1, so one-sided entries and
// those at -1 stay visible. Folders go by Flag_Diff, files by the comparison codes 0 and 1.
bool DTree_LAYOUT::Is_Hidden(const DualTreeBASE_ITEM* e) const
{
    if (e->m_Exist[0] != 1 || e->m_Exist[1] != 1 || !e->m_pCtl) return false;
    if (e->isNode()) {
        const DualTreeCtl_NODE* n = Ctl_Node(const_cast<DualTreeBASE_ITEM*>(e));
        return n && n->Flag_Diff == 0;
    }
    const int code = e->m_pCtl->Compare_Sides(m_Diff_Rule);
    return code == 0 || code == 1;
}

// The entry must have an m_pCtl; Is_Hidden guarantees it by answering false for entries without
// one.
void DTree_LAYOUT::Drop_Selection(DualTreeBASE_ITEM* e)
{
    e->m_pCtl->i_State &= ~st_SELECTED;
    if (DualTreeCtl_NODE* n = Ctl_Node(e)) n->Set_State_Children(st_SELECTED, 0);
}

// Gives 1 when one name is enough and it is the source's, 2 for the destination name alone, 3 when
// both sides have different names, and 0 when neither side is there.
int16_t DTree_LAYOUT::Name_Mode(const DualTreeBASE_ITEM* e)
{
    const bool src = e->m_Exist[0] != 0, dst = e->m_Exist[1] != 0;
    if (src && dst) {
        // A negative m_Names_Equal means not compared yet. The answer is stored in the entry, so
        // later calls skip the string comparison.
        if (e->m_Names_Equal < 0) e->m_Names_Equal = e->m_Name[0] == e->m_Name[1] ? 1 : 0;
        return e->m_Names_Equal ? 1 : 3;
    }
    if (src) return 1;
    if (dst) return 2;
    return 0;
}

// Returns 1 only when the row entered m_Rows. The slot height is given whatever happens to the
// row, so rows outside the band or beyond k_Max_Rows still push the following ones down.
int DTree_LAYOUT::Set_DrawInf_Row(DualTreeBASE_ITEM* entry, int x0, int y0, int* out_height)
{
    const DTree_Metrics& m = m_Metrics;
    const int16_t mode = Name_Mode(entry);
    // Two different names need a taller slot: with a row height of 14 the pad is 3, so the slot
    // takes 14 + 6 = 20, or 22 for a folder.
    const int pad = mode == 3 ? m.m_Row_H / 4 : 0;
    const int x = x0 + m.m_Indent;
    const int y = y0 + pad;
    int entered = 0;
    if (m_pCollect) {
        DTree_DrawInf r;
        r.m_pItem = entry;
        r.m_X = x;
        r.m_Y = y;
        r.m_Name_Mode = mode;
        m_pCollect->push_back(r);
    } else if (m_pVisit) {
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

// m_Y already lies below the upper pad, so only the lower one is added: 17 for a two-name row of
// 14.
int DTree_LAYOUT::Row_Height(const DTree_DrawInf& row) const
{
    return row.m_Name_Mode == 3 ? m_Metrics.m_Row_H + m_Metrics.m_Row_H / 4 : m_Metrics.m_Row_H;
}

// Both edges count as inside the row. The pointer refers to m_Rows, so the next Layout_Rows may
// overwrite what it shows.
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
    if (Kept_Ready(root)) {
        for (const DTree_DrawInf& r : m_All)
            if (!visit(r)) break;
        return m_Kept_Height;
    }
    const bool lines = m_Draw_Lines;
    m_Draw_Lines = false;
    // The visitor must not start another walk on this layout: the inner one would clear m_pVisit
    // and the outer walk would go on into m_Rows.
    m_pVisit = &visit;
    m_Visit_Stop = false;
    int h = 0;
    Set_DrawInf_Children(root, m_Metrics.m_Pos_Root_X, m_Metrics.m_Pos_Root_Y, &h);
    m_pVisit = nullptr;
    m_Visit_Stop = false;
    m_Draw_Lines = lines;
    return h;
}

int DTree_LAYOUT::Rows_Height(DualTreeCtl_ROOT* root)
{
    if (Kept_Ready(root)) return m_Kept_Height;
    return Visit_Rows(root, [](const DTree_DrawInf&) { return true; });
}

// Returns false and leaves out untouched when the entry is null or has no row.
bool DTree_LAYOUT::Find_Row_Of(DualTreeCtl_ROOT* root, const DualTreeBASE_ITEM* entry, DTree_DrawInf* out)
{
    bool found = false;
    if (entry && Kept_Ready(root)) {
        const int i = Kept_Index_Of(entry);
        if (i >= 0) *out = m_All[i];
        return i >= 0;
    }
    if (entry) Visit_Rows(root, [&](const DTree_DrawInf& r) {
        if (r.m_pItem != entry) return true;
        *out = r;
        found = true;
        return false;
    });
    return found;
}

// Without kept rows this takes up to two walks, one to find the start row and one to choose the
// target. Returns false, with out untouched, when there is no row to go to, such as Up from the
// first.
bool DTree_LAYOUT::Find_Row_Moved(DualTreeCtl_ROOT* root, const DualTreeBASE_ITEM* from, Move_KIND kind,
                                  int page, DTree_DrawInf* out)
{
    if (Kept_Ready(root)) return Kept_Moved(from, kind, page, out);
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
            // Rows come in growing m_Y, so the first one to pass is the farthest within the page:
            // from 300 with a page of 100, the first at 200 or below it on screen.
            if (!within.m_pItem && r.m_Y >= start.m_Y - page) within = r;
            last = r;
            return true;
        case k_Move_Down:
        case k_Move_Page_Down:
            if (!passed) {
                passed = r.m_pItem == start.m_pItem;
                return true;
            }
            // Testing found first lets the next row through even when it starts more than a page
            // away.
            if (found && r.m_Y > start.m_Y + page) return false;
            *out = r;
            found = true;
            return kind == k_Move_Page_Down;
        }
        return false;
    });
    return found;
}

// ---- kept rows ------------------------------------------------------------------------

void DTree_LAYOUT::Forget_Kept()
{
    // Swapping with an empty vector gives the memory back, which clear() alone does not do.
    std::vector<DTree_DrawInf>().swap(m_All);
    std::vector<Line_SPAN>().swap(m_Spans);
    m_Kept_Stamp = Tree_MUTEX::STAMP();
    m_Kept_Hint = 0;
}

// Refuses during a visit or a collecting walk, because a rebuild then would disturb the walk under
// way. The band is not part of the test, since m_All holds rows outside it too, so scrolling alone
// needs no new walk.
bool DTree_LAYOUT::Kept_Ready(DualTreeCtl_ROOT* root)
{
    if (!m_Keep_Rows || !root || m_pVisit || m_pCollect) return false;
    // A writer may be half way through a change: neither trust nor keep a copy now.
    if (root->m_Tree_Lock.Writer_Holds()) return false;
    const Tree_MUTEX::STAMP now = root->m_Tree_Lock.Stamp();
    if (now == m_Kept_Stamp && Same_Metrics(m_Metrics, m_Kept_Metrics) && m_Kept_Diff_Only == m_Diff_Only &&
        m_Kept_Epoch == m_Marks_Epoch)
        return true;
    m_All.clear();
    m_Spans.clear();
    m_Kept_Hint = 0;
    m_pCollect = &m_All;
    m_Span_Now = -1;
    const bool lines = m_Draw_Lines;
    m_Draw_Lines = false;
    int h = 0;
    Set_DrawInf_Children(root, m_Metrics.m_Pos_Root_X, m_Metrics.m_Pos_Root_Y, &h);
    // Layout_Kept reads this flag right after a rebuild, so the pass's own setting has to be back.
    m_Draw_Lines = lines;
    m_pCollect = nullptr;
    m_Kept_Height = h;
    m_Kept_Stamp = now;
    m_Kept_Metrics = m_Metrics;
    m_Kept_Diff_Only = m_Diff_Only;
    m_Kept_Epoch = m_Marks_Epoch;
    return true;
}

void DTree_LAYOUT::Draw_Span(const Line_SPAN& span)
{
    const DTree_Metrics& m = m_Metrics;
    m_Draw_Line(span.m_X + m.m_Box_W_Node / 5, span.m_Top, span.m_Bottom, false);
    m_Draw_Line(span.m_X + m.m_Box_W_Node / 3, span.m_Top, span.m_Bottom, true);
}

// Fills the table from m_All without touching the tree. Expects m_Row_Count at 0 and an up-to-date
// kept list, both seen to by Layout_Rows.
void DTree_LAYOUT::Layout_Kept()
{
    // Rows are in growing m_Y, so the band's rows are one run, found by halving.
    const int row_h = m_Metrics.m_Row_H;
    // With the band's top at 100 and rows of 14 the search is for the first m_Y above 86: a row at
    // 86 ends where the band starts and is left out.
    auto first = std::upper_bound(m_All.begin(), m_All.end(), m_Band_Top - row_h,
                                  [](int y, const DTree_DrawInf& r) { return y < r.m_Y; });
    m_Kept_Hint = (size_t)(first - m_All.begin());
    for (auto it = first; it != m_All.end() && it->m_Y < m_Band_Bottom && m_Row_Count < k_Max_Rows; ++it)
        m_Rows[m_Row_Count++] = *it;
    if (!m_Draw_Lines || !m_Draw_Line || m_Spans.empty()) return;
    // The lines reaching the band: those starting in it, and those of the folders above that
    // hold the first of them (any other line above ends before that folder's row).
    const int lo = m_Band_Top - k_Line_Margin, hi = m_Band_Bottom + k_Line_Margin;
    auto k = std::lower_bound(m_Spans.begin(), m_Spans.end(), lo,
                              [](const Line_SPAN& s, int y) { return s.m_Top < y; });
    // Starts at the last line that begins above lo and climbs through its parents, so long lines
    // of outer folders are found without scanning all spans before k.
    for (int32_t j = (int32_t)(k - m_Spans.begin()) - 1; j >= 0; j = m_Spans[j].m_Parent)
        if (m_Spans[j].m_Bottom >= lo) Draw_Span(m_Spans[j]);
    for (; k != m_Spans.end() && k->m_Top <= hi; ++k) Draw_Span(*k);
}

int DTree_LAYOUT::Kept_Index_Of(const DualTreeBASE_ITEM* entry)
{
    // The row looked for is most often the one the last move landed on or one in the band
    // (the hint): it is looked for outwards from there, both ways.
    const size_t n = m_All.size();
    if (!entry || n == 0) return -1;
    const size_t h = m_Kept_Hint < n ? m_Kept_Hint : 0;
    // From hint 5 among 8 rows the order is 5, 6, 4, 7, 3, 2, 1, 0. An entry that is not there
    // costs a look at every row.
    for (size_t d = 0; d <= h || h + d < n; ++d) {
        if (h + d < n && m_All[h + d].m_pItem == entry) return (int)(m_Kept_Hint = h + d);
        if (d > 0 && d <= h && m_All[h - d].m_pItem == entry) return (int)(m_Kept_Hint = h - d);
    }
    return -1;
}

// Gives the same targets as the walk in Find_Row_Moved, by index and halving; a change to one move
// rule belongs in both.
bool DTree_LAYOUT::Kept_Moved(const DualTreeBASE_ITEM* from, Move_KIND kind, int page, DTree_DrawInf* out)
{
    const int n = (int)m_All.size();
    if (n == 0) return false;
    int s = kind == k_Move_Last ? -1 : Kept_Index_Of(from);
    if (kind != k_Move_Last && s < 0) kind = k_Move_First;
    auto by_y = [](const DTree_DrawInf& r, int y) { return r.m_Y < y; };
    int to = -1;
    switch (kind) {
    case k_Move_First: to = 0; break;
    case k_Move_Last: to = n - 1; break;
    case k_Move_Up:
        to = s - 1;
        break;
    case k_Move_Page_Up: {
        const int within = (int)(std::lower_bound(m_All.begin(), m_All.begin() + s, m_All[s].m_Y - page, by_y) -
                                 m_All.begin());
        to = within < s ? within : s - 1;
        break;
    }
    case k_Move_Down: to = s + 1 < n ? s + 1 : -1; break;
    case k_Move_Page_Down: {
        const int past = (int)(std::upper_bound(m_All.begin() + s + 1, m_All.end(), m_All[s].m_Y + page,
                                                [](int y, const DTree_DrawInf& r) { return y < r.m_Y; }) -
                               m_All.begin());
        // From a row at 12 with a page of 40 and rows at 29, 46 and 63, the limit is 52 and the
        // move lands on 46. The max keeps it to at least the next row.
        to = s + 1 < n ? std::max(s + 1, past - 1) : -1;
        break;
    }
    }
    if (to < 0) return false;
    *out = m_All[to];
    // The next move usually starts from this row, so its lookup succeeds at once.
    m_Kept_Hint = (size_t)to;
    return true;
}
