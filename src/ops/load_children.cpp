// Listing one side of a folder into the dual tree.
#include "jobs/proc_space.h"
#include "model/dtree_item.h"
#include "model/dtree_sort.h"
#include "ops/dir_enum.h"

namespace {

class Load_TRVRSR : public My_DirEnumerator {
public:
    Load_TRVRSR(Proc_SPACE* proc, DualTreeBASE_ItemNODE* mother) : m_Proc(proc), m_pMother(mother) {}

    int OnFile(const wxString& name) override
    {
        if (!m_Proc->Going_On()) {
            m_Status = 2;
            return 1;
        }
        DualTreeBASE_ITEM* child = nullptr;
        int r = m_pMother->Add_Child_OneSide(false, m_Proc->m_Which, name, &child, -1);
        if (r < 0) m_Status |= (-r) << 12;
        return 0;
    }

    int OnDir(const wxString& name) override
    {
        if (!m_Proc->Going_On()) {
            m_Status = 2;
            return 1;
        }
        const int side = m_Proc->m_Which;
        DualTreeBASE_ITEM* child = nullptr;
        int r = m_pMother->Add_Child_OneSide(true, side, name, &child, -1);
        if (r < 0) {
            m_Status |= (-r) << 12;
            return 1;
        }
        auto* node = static_cast<DualTreeBASE_ItemNODE*>(child);
        if (node->m_Loaded[1 - side] == 1) {
            // Already listed on the other side: keep both sides of it in step.
            Proc_SPACE nested(m_Proc->m_Frame, 1 - side);
            int nr = nested.Load_Children(node);
            if (nr != 0) m_Status |= nr;
        }
        return 0;
    }

    Proc_SPACE* m_Proc;
    DualTreeBASE_ItemNODE* m_pMother;
    int m_Status = 0;
};

}  // namespace

int Proc_SPACE::Load_Children(DualTreeBASE_ItemNODE* pMother)
{
    const int side = m_Which;
    if (pMother->m_Exist[side] == 0) {
        wxString shown = pMother->m_Name[side].empty() ? pMother->m_Name[1 - side] : pMother->m_Name[side];
        LogPut_Printf(wxT("\r指定のフォルダ\n   [%s]\n は存在しません\n"), shown);
        return 1;
    }
    wxString path = pMother->m_pCtl ? pMother->m_pCtl->Get_FullPath(side) : pMother->m_Name[side];
    Load_TRVRSR sink(this, pMother);
    if (path.empty() || Traverse_OneLevel(path, sink, k_List_All) < 0) {
        LogPut_Printf(wxT("\r指定のフォルダ\n   [%s]\n は存在しません\n"), path);
        return 1;
    }
    if (sink.m_Status != 0) return sink.m_Status;
    for (int32_t i = 0; i < pMother->m_Count_Children; ++i) {
        DualTreeBASE_ITEM* c = pMother->m_pChildren[i];
        if (c && c->isNode() && static_cast<DualTreeBASE_ItemNODE*>(c)->m_Loaded[1 - side] == 1)
            Load_Children(static_cast<DualTreeBASE_ItemNODE*>(c));
    }
    pMother->m_Loaded[side] = 1;
    pMother->Compact_Children();
    return 0;
}

int DualTreeCtl_NODE::Load_OneSide(DTree_SORT* sorter, int side)
{
    wxEvtHandler* sink = nullptr;
    if (auto* root = dynamic_cast<DualTreeCtl_ROOT*>(m_pBody)) sink = root->m_pLog_Sink;
    Proc_SPACE proc(sink, side);
    int r = proc.Load_Children(this);
    Sort_Children(sorter);
    return r;
}
