// Pairing of the two sides: how a listed name finds its entry, how entries are added,
// how one side leaves the tree, and how user state moves from an old tree to a new one.
//
// On one side, names are identities and compare exactly: a Linux folder can hold both
// a.txt and A.txt, and both must stay visible. Letter case is ignored (when the setting
// says so) only when a name of one side looks for its partner on the other side, and a
// partner is only taken while it does not have that side yet.
#include <vector>

#include "model/compare_settings.h"
#include "model/d_vector.h"
#include "model/dtree_item.h"
#include "model/dtree_sort.h"
#include "model/name_index.h"
#include "util/case_fold.h"

namespace {

bool Fold_Mode()
{
    return g_Case_Sensitive == 0;
}


// Source-named folders first, then files, each by exact source name; entries without a
// source name have the empty key and keep their order.
class Child_VECT : public D_VECTOR {
public:
    int Compare(const void* a, const void* b) override
    {
        const DualTreeBASE_ITEM* x = *static_cast<DualTreeBASE_ITEM* const*>(a);
        const DualTreeBASE_ITEM* y = *static_cast<DualTreeBASE_ITEM* const*>(b);
        if (x->isNode() != y->isNode()) return x->isNode() ? -1 : 1;
        return x->m_Name[0].compare(y->m_Name[0]);
    }
};

}  // namespace

// ---- index ---------------------------------------------------------------------------

void DualTreeBASE_ItemNODE::Invalidate_Index()
{
    m_pIndex.reset();
}

Name_INDEX* DualTreeBASE_ItemNODE::Index()
{
    if (m_Count_Children < k_Index_Min_Children) {
        m_pIndex.reset();
        return nullptr;
    }
    const bool fold = Fold_Mode();
    if (m_pIndex && m_pIndex->m_Fold == fold && (size_t)m_Count_Children * 2 <= (size_t)m_pIndex->m_Mask + 1)
        return m_pIndex.get();

    auto idx = std::make_unique<Name_INDEX>();
    idx->m_Fold = fold;
    uint32_t buckets = 64;
    while (buckets < (uint32_t)m_Count_Children * 4) buckets *= 2;
    idx->m_Mask = buckets - 1;
    for (int s = 0; s < 2; ++s) {
        idx->m_Head[s].assign(buckets, -1);
        idx->m_Next[s].assign((size_t)m_Count_Children, -1);
    }
    m_pIndex = std::move(idx);
    for (int32_t pos = 0; pos < m_Count_Children; ++pos) {
        DualTreeBASE_ITEM* c = m_pChildren[pos];
        if (!c) continue;
        for (int s = 0; s < 2; ++s)
            if (c->m_Exist[s] != 0) Index_Added(pos, s);
    }
    return m_pIndex.get();
}

void DualTreeBASE_ItemNODE::Index_Added(int pos, int side)
{
    Name_INDEX* idx = m_pIndex.get();
    if (!idx) return;
    if (idx->m_Fold != Fold_Mode() || (size_t)m_Count_Children * 2 > (size_t)idx->m_Mask + 1) {
        m_pIndex.reset();  // rebuilt larger on the next lookup
        return;
    }
    for (int s = 0; s < 2; ++s)
        if (idx->m_Next[s].size() < (size_t)m_Count_Children) idx->m_Next[s].resize((size_t)m_Count_Children, -1);
    uint32_t b = (uint32_t)Hash_Name(m_pChildren[pos]->m_Name[side], idx->m_Fold) & idx->m_Mask;
    idx->m_Next[side][pos] = idx->m_Head[side][b];
    idx->m_Head[side][b] = pos;
}

// Calls f(pos, child) for every child that may carry `name` on `side`: all children of a
// small folder, the hash chain of a large one. f returns false to stop.
template <class F>
static void For_Candidates(DualTreeBASE_ItemNODE* node, Name_INDEX* idx, int side, const wxString& name, F f)
{
    if (!idx) {
        for (int32_t pos = 0; pos < node->m_Count_Children; ++pos)
            if (node->m_pChildren[pos] && !f(pos, node->m_pChildren[pos])) return;
        return;
    }
    uint32_t b = (uint32_t)Hash_Name(name, idx->m_Fold) & idx->m_Mask;
    for (int32_t pos = idx->m_Head[side][b]; pos >= 0; pos = idx->m_Next[side][pos])
        if (!f(pos, node->m_pChildren[pos])) return;
}

// ---- finds ---------------------------------------------------------------------------

// The entry that carries exactly `name` on `side` (there is at most one per kind).
DualTreeBASE_ITEM* DualTreeBASE_ItemNODE::Find_Exact(bool isNode, int side, const wxString& name, int* out_pos)
{
    DualTreeBASE_ITEM* found = nullptr;
    For_Candidates(this, Index(), side, name, [&](int pos, DualTreeBASE_ITEM* c) {
        if (c->isNode() == isNode && c->m_Exist[side] != 0 && c->m_Name[side] == name) {
            found = c;
            if (out_pos) *out_pos = pos;
            return false;
        }
        return true;
    });
    return found;
}

// The entry of the other side that `name`, listed on `side`, pairs with: it matches by the
// letter-case setting and does not have `side` yet. An exact match wins; otherwise the
// first match in child order.
DualTreeBASE_ITEM* DualTreeBASE_ItemNODE::Find_Pair_Candidate(bool isNode, int side, const wxString& name,
                                                              int* out_pos)
{
    const int other = Other_Side(side);
    const bool fold = Fold_Mode();
    DualTreeBASE_ITEM* exact = nullptr;
    DualTreeBASE_ITEM* loose = nullptr;
    int32_t loose_pos = INT32_MAX;
    For_Candidates(this, Index(), other, name, [&](int pos, DualTreeBASE_ITEM* c) {
        if (c->isNode() != isNode || c->m_Exist[other] == 0 || c->m_Exist[side] != 0) return true;
        if (c->m_Name[other] == name) {
            exact = c;
            if (out_pos) *out_pos = pos;
            return false;
        }
        if (fold && pos < loose_pos && Equal_Folded(c->m_Name[other], name)) {
            loose = c;
            loose_pos = pos;
        }
        return true;
    });
    if (!exact && loose && out_pos) *out_pos = loose_pos;
    return exact ? exact : loose;
}

DualTreeBASE_ITEM* DualTreeBASE_ItemNODE::Find_Child_OneSide(bool isNode, int side, const wxString& name)
{
    if (DualTreeBASE_ITEM* e = Find_Exact(isNode, side, name)) return e;
    if (!Fold_Mode()) return nullptr;
    DualTreeBASE_ITEM* first = nullptr;
    int32_t first_pos = INT32_MAX;
    For_Candidates(this, Index(), side, name, [&](int pos, DualTreeBASE_ITEM* c) {
        if (pos < first_pos && c->isNode() == isNode && c->m_Exist[side] != 0 &&
            Equal_Folded(c->m_Name[side], name)) {
            first = c;
            first_pos = pos;
        }
        return true;
    });
    return first;
}

DualTreeBASE_ITEM* DualTreeBASE_ItemNODE::Find_Child_AnySide(bool isNode, const wxString& name)
{
    DualTreeBASE_ITEM* e0 = Find_Exact(isNode, 0, name);
    DualTreeBASE_ITEM* e1 = Find_Exact(isNode, 1, name);
    if (e0 || e1) {
        if (!e0 || !e1) return e0 ? e0 : e1;
        for (int32_t pos = 0; pos < m_Count_Children; ++pos)  // both: the earlier one
            if (m_pChildren[pos] == e0 || m_pChildren[pos] == e1) return m_pChildren[pos];
    }
    DualTreeBASE_ITEM* f0 = Find_Child_OneSide(isNode, 0, name);
    DualTreeBASE_ITEM* f1 = Find_Child_OneSide(isNode, 1, name);
    if (!f0 || !f1 || f0 == f1) return f0 ? f0 : f1;
    for (int32_t pos = 0; pos < m_Count_Children; ++pos)
        if (m_pChildren[pos] == f0 || m_pChildren[pos] == f1) return m_pChildren[pos];
    return f0;
}

// ---- adds ----------------------------------------------------------------------------

// Gives entry e (a child of this folder) the side `side` under `name`.
static void Pair_Side(DualTreeBASE_ItemNODE* node, DualTreeBASE_ITEM* e, int side, const wxString& name)
{
    e->m_Name[side] = name;
    e->Names_Changed();
    e->m_pParent[side] = node;
    e->m_pBody->Update_Side(e, side, 1);
    if (e->m_Exist[side] == 0) e->m_Exist[side] = -1;  // the side has a name now, read or not
}

int DualTreeBASE_ItemNODE::Add_Child_OneSide(bool isNode, int side, const wxString& name,
                                             DualTreeBASE_ITEM** out_child, int index)
{
    if (out_child) *out_child = nullptr;
    if (!m_pBody) return -2;
    int result;
    int pos = -1;
    DualTreeBASE_ITEM* e = Find_Exact(isNode, side, name);
    if (e) {
        m_pBody->Update_Side(e, side, 1);
        result = 2;
    } else if ((e = Find_Pair_Candidate(isNode, side, name, &pos)) != nullptr) {
        Pair_Side(this, e, side, name);
        Index_Added(pos, side);  // the entry now carries a name on `side` too
        result = 0;
    } else {
        e = m_pBody->Create_Item(isNode, this, side, name);
        if (!e) return -1;
        if (e->m_Exist[side] == 0) e->m_Exist[side] = -1;
        Insert_New_Child(e, index);
        result = 1;
    }
    if (out_child) *out_child = e;
    return result;
}

int DualTreeBASE_ItemNODE::Add_Child_BothSides(bool isNode, const wxString& name, DualTreeBASE_ITEM** out_child,
                                               int index)
{
    if (out_child) *out_child = nullptr;
    if (!m_pBody) return -2;
    int pos[2] = {-1, -1};
    DualTreeBASE_ITEM* e0 = Find_Exact(isNode, 0, name, &pos[0]);
    DualTreeBASE_ITEM* e1 = Find_Exact(isNode, 1, name, &pos[1]);
    if (!e0 && !e1) {
        DualTreeBASE_ITEM* e = m_pBody->Create_Item(isNode, this, 2, name);
        if (!e) return -1;
        for (int s = 0; s < 2; ++s)
            if (e->m_Exist[s] == 0) e->m_Exist[s] = -1;
        Insert_New_Child(e, index);
        if (out_child) *out_child = e;
        return 1;
    }
    // One side already has the name. The other side joins the same entry while it is free;
    // an entry that already holds that side under another spelling is never renamed, and
    // the name gets an entry of its own on that side instead.
    for (int s = 0; s < 2; ++s) {
        DualTreeBASE_ITEM* have = s == 0 ? e0 : e1;
        DualTreeBASE_ITEM* partner = s == 0 ? e1 : e0;
        if (have) continue;
        if (partner->m_Exist[s] == 0) {
            Pair_Side(this, partner, s, name);
            Index_Added(pos[1 - s], s);
        } else {
            Add_Child_OneSide(isNode, s, name, nullptr, index);
        }
    }
    if (out_child) *out_child = e0 ? e0 : e1;
    return 2;
}

// ---- side removal --------------------------------------------------------------------

int DualTreeBASE_ItemNODE::Remove_Side(int side)
{
    const int other = Other_Side(side);
    int kept = 0;
    for (int32_t i = 0; i < m_Count_Children; ++i) {
        DualTreeBASE_ITEM* c = m_pChildren[i];
        if (!c) continue;
        bool keep;
        if (c->isNode()) {
            auto* n = static_cast<DualTreeBASE_ItemNODE*>(c);
            int below = n->Remove_Side(side);  // also clears the child's own side
            kept += below;
            keep = below != 0 || c->m_Exist[other] != 0;
        } else {
            keep = c->m_Exist[other] != 0;
            if (keep) {
                c->m_Exist[side] = 0;
                c->m_Name[side].clear();
                c->Names_Changed();
                m_pBody->Update_Side(c, side, 0);
            }
        }
        if (keep) {
            ++kept;
        } else {
            Destroy_Item(c);
            m_pChildren[i] = nullptr;
        }
    }
    Invalidate_Index();
    Compact_Children();
    m_Exist[side] = 0;
    m_Name[side].clear();
    Names_Changed();
    m_Loaded[side] = 0;
    if (m_pBody) m_pBody->Update_Side(this, side, 0);
    return kept;
}

// ---- carrying user state to a new tree -------------------------------------------------

int DualTreeBASE_ItemNODE::Refer_Other(DTree_SORT* sorter, DualTreeBASE_ItemNODE* old_folder)
{
    if (m_Count_Children == 0 || !old_folder) return 0;
    std::vector<DualTreeBASE_ITEM*> a(m_pChildren.get(), m_pChildren.get() + m_Count_Children);
    std::vector<DualTreeBASE_ITEM*> b(old_folder->m_pChildren.get(),
                                      old_folder->m_pChildren.get() + old_folder->m_Count_Children);
    Child_VECT cmp;
    cmp.Sort(a.data(), (int)sizeof(DualTreeBASE_ITEM*), (int)a.size());
    cmp.Sort(b.data(), (int)sizeof(DualTreeBASE_ITEM*), (int)b.size());
    size_t idx = 0, idx_r = 0;
    while (idx < a.size() && idx_r < b.size()) {
        int r = cmp.Compare(&a[idx], &b[idx_r]);
        if (r < 0) {
            ++idx;
        } else if (r > 0) {
            ++idx_r;
        } else {
            DualTreeBASE_ITEM* fresh = a[idx];
            DualTreeBASE_ITEM* old = b[idx_r];
            if (fresh->m_pCtl && old->m_pCtl) fresh->m_pCtl->i_State = old->m_pCtl->i_State;
            DualTreeCtl_NODE* fresh_node = Ctl_Node(fresh);
            if (fresh_node && old->isNode() && static_cast<DualTreeBASE_ItemNODE*>(old)->m_Loaded[0] == 1) {
                fresh_node->Load_OneSide(sorter, 0);
                fresh_node->Load_OneSide(sorter, 1);
                fresh_node->Refer_Other(sorter, static_cast<DualTreeBASE_ItemNODE*>(old));
            }
            ++idx;
            ++idx_r;
        }
    }
    return 0;
}
