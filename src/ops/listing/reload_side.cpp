#include "ops/listing/reload_side.h"

#include "ops/listing/load_children.h"
#include "jobs/proc_space.h"
#include "model/dtree_holder.h"
#include "ops/listing/load_sides.h"

int Reload_Destination_Side(DualTree_HOLDER& holder, wxEvtHandler* log_sink)
{
    DualTreeCtl_ROOT* root = holder.Root();
    Tree_LOCK lock(root->m_Tree_Lock);
    // Every listed folder is listed again, each destination side and the source side of
    // those listed there: read them all ahead on a pool, in the order they are taken.
    Listing_PREFETCH prefetch({}, Tree_Policy(root), Tree_Disk(root));
    Add_Relisting_Order(prefetch, root, 1);
    prefetch.Start();
    // Remove_Side also clears the root's own side; the root keeps its path and presence.
    const wxString path = root->m_Name[1];
    const int8_t exist = root->m_Exist[1];
    DualTreeCtl_ROOT old_side;  // the destination entries as they were, to carry their state by name
    root->Detach_Side(1, &old_side);
    root->Remove_Side(1);
    root->m_Name[1] = path;
    root->m_Exist[1] = exist;
    Proc_SPACE proc(log_sink, 1);
    Use_Tree_Context(proc, root);
    proc.Set_Prefetch(&prefetch);
    int r = Load_Children(proc, root);
    root->Refer_Side(&holder.m_Sorter, 1, &old_side, &prefetch);
    root->Sort_Children(&holder.m_Sorter);
    root->m_DrawInf_Pointed.m_pItem = nullptr;
    root->Reset_Flag_Diff();
    return r;
}
