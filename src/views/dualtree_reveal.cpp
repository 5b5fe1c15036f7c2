// Bringing an entry found elsewhere (a search) into view: its folders opened, the focus on it.
#include <vector>

#include "model/name_search.h"
#include "ops/listing/load_sides.h"
#include "views/dtree_owner.h"
#include "views/dualtree_ctl.h"

int DualTree_CTL::Reveal_Item(DualTreeBASE_ITEM* e)
{
    DualTreeCtl_ROOT* root = Root();
    std::vector<DualTreeCtl_NODE*> closed;  // innermost first
    bool unlisted = false;
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        for (DualTreeBASE_ItemNODE* p = e ? e->Any_Parent() : nullptr;
             p && p != static_cast<DualTreeBASE_ItemNODE*>(root); p = p->Any_Parent()) {
            DualTreeCtl_NODE* n = Ctl_Node(p);
            if (!n || n->Get_Open_State() == 3) continue;
            closed.push_back(n);
            unlisted = unlisted || Needs_Listing(n);
        }
    }
    // As opening a folder by hand: the check gives way while the folders are listed.
    if (unlisted && m_pOwner) m_pOwner->Stop_Diff_Check();
    int listed = 0;
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
            if (Needs_Listing(*it)) {
                Load_Folder_Sides(*it, &Sorter());
                ++listed;
            }
            (*it)->i_State |= st_OPEN_MASK;
        }
        Set_Focus_Item(e);
        root->m_DrawInf_Pointed.m_pItem = nullptr;
        m_Layout.Clear_Rows();
    }
    Focus_Moved();
    return listed;
}
