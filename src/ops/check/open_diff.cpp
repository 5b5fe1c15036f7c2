#include "ops/check/open_diff.h"

#include <algorithm>
#include <vector>

#include "model/dtree_holder.h"
#include "ops/listing/load_sides.h"

namespace {

// What the check looks at and a backup copies into: a ticked folder present on both sides.
bool Ticked_Pair_Folder(const DualTreeBASE_ITEM* e)
{
    return e && e->isNode() && e->m_pCtl && (e->m_pCtl->i_State & st_BACKUP_OPT) && e->m_Exist[0] == 1 &&
           e->m_Exist[1] == 1;
}

}  // namespace

Open_Diff_THREAD::Open_Diff_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder)
    : Diff_Chk_THREAD(k_Job_Open_Diff, frame, holder), m_pTree_Holder(holder)
{
}

int Open_Diff_THREAD::Entry()
{
    Begin_Check();
    DualTreeCtl_ROOT* root = m_pTree_Holder->Root();
    std::vector<DualTreeCtl_NODE*> todo;  // depth first, in display order
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        if (root->m_Exist[0] == 1 && root->m_Exist[1] == 1) todo.push_back(root);
    }
    while (!todo.empty() && Going_On()) {
        DualTreeCtl_NODE* folder = todo.back();
        todo.pop_back();
        Open_Folder(folder, todo);
    }
    End_Check();
    Post_Event(thread_Evt_OpenDiff_Finished, m_Opened);
    return 0;
}

void Open_Diff_THREAD::Open_Folder(DualTreeCtl_NODE* folder, std::vector<DualTreeCtl_NODE*>& todo)
{
    DualTreeCtl_ROOT* root = m_pTree_Holder->Root();
    Tree_MUTEX& mutex = root->m_Tree_Lock;
    if (m_Before_Open_Hook) m_Before_Open_Hook(folder);
    if (!Going_On()) return;
    const int r = Load_Folder_Sides_Job(folder, &m_pTree_Holder->m_Sorter, mutex, [this] { return Going_On(); }, this);
    if (r == 2) return;  // stopped before anything was taken
    m_Progress.Add_Items();
    if (r != 0) {
        // The listing's own lines say why. Half a folder would show the other side's entries
        // as missing: it stays closed.
        Count_Error();
        return;
    }
    bool marked;
    {
        Tree_READ_LOCK lock(mutex);
        if (folder->m_Loaded[0] != 1 || folder->m_Loaded[1] != 1) return;
        marked = folder->Flag_Diff >= 0;
    }
    // Just listed, or its marks cleared: the check's walk through the tree marks it and what
    // is below it (on disk where not listed).
    if (!marked) Diff_Check_Children_OnTree(folder);
    if (!Going_On()) return;

    std::vector<DualTreeBASE_ITEM*> kids;
    bool opening = false;
    {
        Tree_READ_LOCK lock(mutex);
        // Found the same after all (the disk changed since the mark): left as it is.
        if (folder != root && folder->Flag_Diff == 0) return;
        kids.assign(folder->m_pChildren.get(), folder->m_pChildren.get() + folder->m_Count_Children);
        opening = (folder->i_State & st_OPEN_MASK) != st_OPEN_MASK;
    }
    if (opening) {
        Tree_LOCK lock(mutex);  // rows appear: the view lays out again
        folder->i_State |= st_OPEN_MASK;
        ++m_Opened;
    }
    Request_Repaint();

    std::vector<DualTreeCtl_NODE*> differing;
    for (DualTreeBASE_ITEM* kid : kids) {
        DualTreeCtl_NODE* sub = nullptr;
        int mark;
        {
            Tree_READ_LOCK lock(mutex);
            if (!Ticked_Pair_Folder(kid)) continue;
            sub = Ctl_Node(kid);
            mark = sub->Flag_Diff;
        }
        if (mark < 0) mark = Find_Mark(sub);
        if (!Going_On()) return;
        if (mark > 0) differing.push_back(sub);
    }
    todo.insert(todo.end(), differing.rbegin(), differing.rend());
}

int Open_Diff_THREAD::Find_Mark(DualTreeCtl_NODE* sub)
{
    Tree_MUTEX& mutex = m_pTree_Holder->Root()->m_Tree_Lock;
    bool listed;
    {
        Tree_READ_LOCK lock(mutex);
        listed = sub->m_Loaded[0] == 1 && sub->m_Loaded[1] == 1;
    }
    if (listed) return Diff_Check_Children_OnTree(sub);
    const int f = Diff_Check_Children_OnMedia(sub);
    if (!Going_On()) return -1;  // unfinished: no mark
    Tree_READ_LOCK lock(mutex);
    // Kept as the check keeps it: a folder listed meanwhile is compared through the tree later.
    if (sub->m_Loaded[0] != 1) sub->Flag_Diff = (int16_t)std::min(f, 32767);
    return f;
}
