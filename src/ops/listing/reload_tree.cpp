#include "ops/listing/reload_tree.h"

#include "ops/listing/load_children.h"
#include "jobs/proc_space.h"
#include "model/dtree_holder.h"
#include "ops/listing/exclude_filter.h"
#include "ops/listing/listing_prefetch.h"
#include "ops/listing/load_sides.h"
#include "util/fs_names.h"

int Reload_Whole_Tree(DualTree_HOLDER& holder, wxEvtHandler* log_sink, std::unique_ptr<DualTreeCtl_ROOT>& fresh,
                      wxString* excluded_line)
{
    if (excluded_line) excluded_line->clear();
    DualTreeCtl_ROOT* old_root = holder.Root();
    if (old_root->m_Name[0].empty() || old_root->m_Name[1].empty()) return 1;
    auto tree = std::make_unique<DualTreeCtl_ROOT>();
    tree->m_pLog_Sink = log_sink;
    tree->m_pPair = &holder.m_Pair;  // listed under the pair's exclude patterns
    tree->m_pDisk = old_root->m_pDisk;
    tree->m_pPolicy = old_root->m_pPolicy;
    for (int s = 0; s < 2; ++s) {
        tree->m_Exist[s] = 1;
        tree->m_Name[s] = old_root->m_Name[s];
    }
    // Both roots and every folder listed before, read ahead on a pool in the order the
    // listing below takes them.
    Listing_PREFETCH prefetch({}, Tree_Policy(old_root), Tree_Disk(old_root));
    const std::string roots[2] = {To_FS(tree->m_Name[0]), To_FS(tree->m_Name[1])};
    const bool sides[2] = {true, true};
    for (int s = 0; s < 2; ++s) prefetch.Add(s, {roots[s]});
    {
        Tree_LOCK lock(old_root->m_Tree_Lock);
        Add_Listed_Folders(prefetch, old_root, sides, roots);
    }
    prefetch.Start();
    Proc_SPACE p0(log_sink, 0), p1(log_sink, 1);
    for (Proc_SPACE* p : {&p0, &p1}) {
        Use_Tree_Context(*p, tree.get());
        p->Set_Prefetch(&prefetch);
        p->Quiet_Excluded();
    }
    if (Load_Children(p0, tree.get()) != 0 || Load_Children(p1, tree.get()) != 0) return -1;
    const int excluded = p0.Excluded() + p1.Excluded();
    if (excluded > 0 && excluded_line) *excluded_line = Excluded_Line(excluded);
    Tree_LOCK lock(old_root->m_Tree_Lock);
    tree->Refer_Other(&holder.m_Sorter, old_root, &prefetch);
    tree->Sort_Children(&holder.m_Sorter);
    fresh = std::move(tree);
    return 0;
}
