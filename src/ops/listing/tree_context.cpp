#include "ops/listing/tree_context.h"

#include <algorithm>
#include <string>

#include "jobs/proc_space.h"
#include "model/dtree_item.h"
#include "ops/disk/read_ahead.h"

Folder_NAMES Folder_Names_Of(const DualTreeBASE_ItemNODE* folder, int side)
{
    Folder_NAMES names;
    for (const DualTreeBASE_ITEM* p = folder; p; p = p->m_pParent[side]) names.push_back(std::string(p->m_Name.Bytes(side)));
    std::reverse(names.begin(), names.end());
    return names;
}

void Use_Tree_Context(Proc_SPACE& proc, const DualTreeBASE_ItemNODE* folder)
{
    if (const auto* root = dynamic_cast<const DualTreeCtl_ROOT*>(folder->m_pBody)) {
        proc.Set_Disk(root->m_pDisk);
        proc.Set_Policy(root->m_pPolicy);
    }
}

Disk_CALLS& Tree_Disk(const DualTreeBASE_ItemNODE* folder)
{
    const auto* root = dynamic_cast<const DualTreeCtl_ROOT*>(folder->m_pBody);
    return root && root->m_pDisk ? *root->m_pDisk : Real_Disk();
}

const Read_Ahead_POLICY& Tree_Policy(const DualTreeBASE_ItemNODE* folder)
{
    const auto* root = dynamic_cast<const DualTreeCtl_ROOT*>(folder->m_pBody);
    return Read_Ahead_POLICY::Or_Machine(root ? root->m_pPolicy : nullptr);
}
