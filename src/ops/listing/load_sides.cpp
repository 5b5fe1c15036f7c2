#include "ops/listing/load_sides.h"

#include "ops/listing/load_children.h"
#include <algorithm>

#include "jobs/proc_space.h"
#include "model/dtree_item.h"
#include "model/dtree_sort.h"
#include "ops/listing/exclude_filter.h"
#include "ops/remote/remote_root.h"
#include "ops/side/side_access.h"
#include "util/fs_names.h"

namespace {

// An entry's name on a side as the kernel's bytes, as the tree keeps it.
std::string Name_Bytes(const DualTreeBASE_ITEM* e, int side)
{
    return std::string(e->m_Name.Bytes(side));
}

void Add_Load_Order(Listing_PREFETCH& prefetch, const DualTreeBASE_ItemNODE* folder, int side);
}

int Take_Folder_Sides(DualTreeCtl_NODE* folder, DTree_SORT* sorter, Listing_PREFETCH* prefetch, const Proc_SPACE* ctx)
{
    wxEvtHandler* log_sink = nullptr;
    if (auto* root = dynamic_cast<DualTreeCtl_ROOT*>(folder->m_pBody)) log_sink = root->m_pLog_Sink;
    bool todo[2];
    for (int s = 0; s < 2; ++s) todo[s] = folder->m_Loaded[s] != 1;
    int r[2] = {0, 0};
    Proc_SPACE proc[2] = {Proc_SPACE(log_sink, 0), Proc_SPACE(log_sink, 1)};
    for (int s = 0; s < 2; ++s) {
        if (!todo[s]) continue;
        Use_Tree_Context(proc[s], folder);
        if (ctx) {
            if (&ctx->Disk() != &Real_Disk()) proc[s].Set_Disk(&ctx->Disk());
            if (ctx->Policy()) proc[s].Set_Policy(ctx->Policy());
        }
        proc[s].Set_Prefetch(prefetch);
        proc[s].Quiet_Excluded();  // one line for the folder opened
        r[s] = Load_Children(proc[s], folder);
    }
    const int excluded = proc[0].Excluded() + proc[1].Excluded();
    if (excluded > 0) proc[1].LogPut_Msg(Excluded_Line(excluded));
    if (todo[0] || todo[1]) folder->Sort_Children(sorter);
    return r[0] != 0 ? r[0] : r[1];
}

int Load_Folder_Sides(DualTreeCtl_NODE* folder, DTree_SORT* sorter)
{
    Listing_PREFETCH prefetch({}, Tree_Policy(folder), Tree_Disk(folder));
    for (int s = 0; s < 2; ++s)
        if (folder->m_Loaded[s] != 1 && folder->m_Exist[s] != 0) prefetch.Add(s, Folder_Names_Of(folder, s));
    prefetch.Start();
    return Take_Folder_Sides(folder, sorter, &prefetch);
}

int Load_Folder_Sides_Job(DualTreeCtl_NODE* folder, DTree_SORT* sorter, Tree_MUTEX& tree_lock,
                          const std::function<bool()>& going_on, const Proc_SPACE* job)
{
    Listing_PREFETCH prefetch(going_on, job && job->Policy() ? *job->Policy() : Tree_Policy(folder),
                              job && &job->Disk() != &Real_Disk() ? job->Disk() : Tree_Disk(folder));
    // A remote side is read here too, before the lock: only its entries are taken under it.
    std::shared_ptr<Side_ACCESS> remote[2];
    std::string remote_rel[2];
    {
        Tree_LOCK lock(tree_lock);
        bool todo = false;
        for (int s = 0; s < 2; ++s)
            if (folder->m_Loaded[s] != 1 && folder->m_Exist[s] != 0) {
                const Folder_NAMES names = Folder_Names_Of(folder, s);
                if (Is_Remote_Root(names.front()) && (remote[s] = Side_Access_For(names.front()))) {
                    remote_rel[s] = Rel_Path_Of(names);
                } else {
                    // With what that listing lists again of the other side below it.
                    Add_Load_Order(prefetch, folder, s);
                }
                todo = true;
            }
        if (!todo) return 0;
    }
    Disk_CALLS& disk = job && &job->Disk() != &Real_Disk() ? job->Disk() : Tree_Disk(folder);
    for (int s = 0; s < 2; ++s)
        if (remote[s]) {
            remote[s]->Read_Ahead(remote_rel[s], going_on);
            disk.At(Disk_STEP::Listing_Read, remote[s]->Root() + "/" + remote_rel[s], s);
        }
    prefetch.Start();
    prefetch.Read_All();
    if (going_on && !going_on()) return 2;  // stopped: nothing taken
    Tree_LOCK lock(tree_lock);
    return Take_Folder_Sides(folder, sorter, &prefetch, job);
}

namespace {

void Add_Below(Listing_PREFETCH& prefetch, const DualTreeBASE_ItemNODE* old, const bool sides[2],
               std::vector<std::string> path[2])
{
    for (int32_t i = 0; i < old->m_Count_Children; ++i) {
        const DualTreeBASE_ITEM* c = old->m_pChildren[i];
        const DualTreeBASE_ItemNODE* node = c && c->isNode() ? static_cast<const DualTreeBASE_ItemNODE*>(c) : nullptr;
        if (!node || (node->m_Loaded[0] != 1 && node->m_Loaded[1] != 1)) continue;
        bool pushed[2] = {false, false};
        for (int s = 0; s < 2; ++s) {
            if (!sides[s] || node->m_Exist[s] == 0 || node->m_Name[s].empty() || path[s].empty()) continue;
            path[s].push_back(Name_Bytes(node, s));
            pushed[s] = true;
            prefetch.Add(s, path[s]);
        }
        // A side the folder lacks has nothing below it.
        Add_Below(prefetch, node, pushed, path);
        for (int s = 0; s < 2; ++s)
            if (pushed[s]) path[s].pop_back();
    }
}

}  // namespace

void Add_Listed_Folders(Listing_PREFETCH& prefetch, const DualTreeBASE_ItemNODE* old, const bool sides[2],
                        const std::string roots[2])
{
    std::vector<std::string> path[2];
    for (int s = 0; s < 2; ++s)
        if (sides[s] && !roots[s].empty()) path[s].push_back(roots[s]);
    Add_Below(prefetch, old, sides, path);
}

namespace {

const DualTreeBASE_ItemNODE* Folder_At(const DualTreeBASE_ItemNODE* folder, int32_t i)
{
    const DualTreeBASE_ITEM* c = folder->m_pChildren[i];
    return c && c->isNode() ? static_cast<const DualTreeBASE_ItemNODE*>(c) : nullptr;
}

// As Load_Children goes: the other side of sub-folders met that are listed there,
// then the same for each of them.
void Add_Load_Order(Listing_PREFETCH& prefetch, const DualTreeBASE_ItemNODE* folder, int side)
{
    if (folder->m_Exist[side] == 0) return;
    prefetch.Add(side, Folder_Names_Of(folder, side));
    const int other = 1 - side;
    for (int32_t i = 0; i < folder->m_Count_Children; ++i) {
        const DualTreeBASE_ItemNODE* c = Folder_At(folder, i);
        if (c && c->m_Exist[side] != 0 && c->m_Exist[other] != 0 && c->m_Loaded[other] == 1)
            prefetch.Add(other, Folder_Names_Of(c, other));
    }
    for (int32_t i = 0; i < folder->m_Count_Children; ++i) {
        const DualTreeBASE_ItemNODE* c = Folder_At(folder, i);
        if (c && c->m_Loaded[other] == 1) Add_Load_Order(prefetch, c, side);
    }
}

void Add_Listed_On(Listing_PREFETCH& prefetch, const DualTreeBASE_ItemNODE* folder, int side)
{
    for (int32_t i = 0; i < folder->m_Count_Children; ++i) {
        const DualTreeBASE_ItemNODE* c = Folder_At(folder, i);
        if (!c) continue;
        if (c->m_Loaded[side] == 1 && c->m_Exist[side] != 0) prefetch.Add(side, Folder_Names_Of(c, side));
        Add_Listed_On(prefetch, c, side);
    }
}

}  // namespace

void Add_Relisting_Order(Listing_PREFETCH& prefetch, const DualTreeBASE_ItemNODE* folder, int side)
{
    Add_Load_Order(prefetch, folder, side);
    Add_Listed_On(prefetch, folder, side);  // those already added are not added again
}
