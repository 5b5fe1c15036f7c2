// Owner of the current tree. Jobs keep a pointer to the holder, not to a tree, and take the
// tree when they start: the owner replaces the tree only while no job runs (it stops and
// waits for the running one first), so a job never sees a tree that is gone.
#pragma once

#include <memory>

#include "model/dtree_item.h"
#include "model/dtree_sort.h"
#include "model/pair_state.h"

class DualTree_HOLDER {
public:
    DualTree_HOLDER() : m_pRoot(new DualTreeCtl_ROOT()) { m_pRoot->m_pPair = &m_Pair; }
    DualTree_HOLDER(const DualTree_HOLDER&) = delete;
    DualTree_HOLDER& operator=(const DualTree_HOLDER&) = delete;

    DualTreeCtl_ROOT* Root() const { return m_pRoot.get(); }
    // Takes the new tree and hands back the old one, which the caller destroys when done.
    std::unique_ptr<DualTreeCtl_ROOT> Replace(std::unique_ptr<DualTreeCtl_ROOT> fresh)
    {
        std::swap(m_pRoot, fresh);
        if (m_pRoot) m_pRoot->m_pPair = &m_Pair;
        return fresh;
    }

    DTree_SORT m_Sorter;  // the display order, applied after every listing
    Pair_STATE m_Pair;    // the pair's options and the time precision of its sides

private:
    std::unique_ptr<DualTreeCtl_ROOT> m_pRoot;
};
