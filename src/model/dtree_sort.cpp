#include "model/dtree_sort.h"

#include <cstdlib>

#include "model/dtree_item.h"
#include "util/case_fold.h"

DTree_SORT::DTree_SORT()
{
    for (int k = 0; k < 6; ++k) m_Priority[k] = (int16_t)(k + 1);
}

namespace {

const wxString& Sort_Name(const DualTreeBASE_ITEM* e)
{
    return e->m_Name[0].empty() ? e->m_Name[1] : e->m_Name[0];
}

// The text after the last dot; none when there is no dot or the only dot leads the name.
wxString Extension(const wxString& name)
{
    size_t dot = name.rfind('.');
    if (dot == wxString::npos || dot == 0) return wxString();
    return name.substr(dot + 1);
}

int Presence(const DualTreeBASE_ITEM* e)
{
    return 2 * (e->m_Exist[0] != 0) + (e->m_Exist[1] != 0);
}

int64_t Sort_Time(const DualTreeBASE_ITEM* e)
{
    return e->m_Exist[0] != 0 ? e->m_pCtl->m_Time[0] : e->m_pCtl->m_Time[1];
}

uint64_t Sort_Size(const DualTreeBASE_ITEM* e)
{
    return e->m_pCtl->m_Size[0] != k_Invalid_Size ? e->m_pCtl->m_Size[0] : e->m_pCtl->m_Size[1];
}

// fb - fa for a "which one comes first" decision: -1 when a first, +1 when b first.
int First(bool a_first, bool b_first)
{
    return (int)b_first - (int)a_first;
}

}  // namespace

int DTree_SORT::Compare(const void* pa, const void* pb)
{
    const DualTreeBASE_ITEM* a = *static_cast<DualTreeBASE_ITEM* const*>(pa);
    const DualTreeBASE_ITEM* b = *static_cast<DualTreeBASE_ITEM* const*>(pb);
    for (int k = 0; k < 6; ++k) {
        const int p = m_Priority[k];
        int r = 0;
        switch (std::abs(p)) {
        case 1:
            r = First(a->isNode(), b->isNode());
            break;
        case 2:
            r = Presence(b) - Presence(a);
            break;
        case 3: {
            int c = Compare_Folded(Sort_Name(a), Sort_Name(b));
            r = First(c < 0, c > 0);
            break;
        }
        case 4: {
            int c = Compare_Folded(Extension(Sort_Name(a)), Extension(Sort_Name(b)));
            r = First(c < 0, c > 0);
            break;
        }
        case 5:
            if (a->m_pCtl && b->m_pCtl) {
                int64_t ta = Sort_Time(a), tb = Sort_Time(b);
                r = First(ta > tb, ta < tb);
            }
            break;
        case 6:
            if (!a->isNode() && !b->isNode() && a->m_pCtl && b->m_pCtl) {
                uint64_t sa = Sort_Size(a), sb = Sort_Size(b);
                r = First(sa > sb, sa < sb);
            }
            break;
        default:
            break;
        }
        if (r != 0) return p < 0 ? -r : r;
    }
    return 0;
}

void DTree_SORT::Set_Sort_Priority(const int16_t values[6])
{
    int16_t kept[6];
    int n = 0;
    for (int i = 0; i < 6; ++i) {
        int key = std::abs(values[i]);
        if (key < 1 || key > 6) continue;
        bool dup = false;
        for (int j = 0; j < n; ++j)
            if (std::abs(kept[j]) == key) dup = true;
        if (!dup) kept[n++] = values[i];
    }
    for (int k = 0; k < 6; ++k) m_Priority[k] = n == 6 ? kept[k] : (int16_t)(k + 1);
}

void DTree_SORT::Reverse_Sort_Priority()
{
    for (int k = 0; k < 6; ++k) m_Priority[k] = (int16_t)-m_Priority[k];
}

void DTree_SORT::Move_Sort_Priority(int to, int from)
{
    if (to == from || to < 0 || to > 5 || from < 0 || from > 5) return;
    int16_t t = m_Priority[from];
    for (int i = from; i < 5; ++i) m_Priority[i] = m_Priority[i + 1];
    for (int i = 5; i > to; --i) m_Priority[i] = m_Priority[i - 1];
    m_Priority[to] = t;
}

void DualTreeBASE_ItemNODE::Sort_Children(DTree_SORT* sorter)
{
    if (!sorter) return;
    if (m_Count_Children > 1) {
        sorter->Sort(m_pChildren.get(), (int)sizeof(DualTreeBASE_ITEM*), m_Count_Children);
        Invalidate_Index();
    }
    for (int32_t i = 0; i < m_Count_Children; ++i)
        if (DualTreeBASE_ItemNODE* n = m_pChildren[i] ? m_pChildren[i]->As_Node() : nullptr) n->Sort_Children(sorter);
}
