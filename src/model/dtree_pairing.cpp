// Pairing of the two sides: how a listed name finds its entry, how entries are added,
// how one side leaves the tree, and how user state moves from an old tree to a new one.
//
// On one side, names are identities and compare exactly: a Linux folder can hold both
// a.txt and A.txt, and both must stay visible. The children of one kind pair as Pair_Names
// pairs their names, whatever order the names are listed in: an exact name always pairs
// with the same name, and (letter case ignored) a name pairs with a different spelling only
// while exactly one name of each side folds to that key. So an add may undo an earlier
// loose pair: when the exact partner arrives, or a second name of the same key.

#include "model/compare_settings.h"
#include "model/dtree_item.h"
#include "model/dtree_sort.h"
#include "model/name_index.h"
#include "util/case_fold.h"
#include "util/fs_names.h"

namespace {

bool Fold_Mode()
{
    return g_Case_Sensitive == 0;
}

}  // namespace

// ---- index ---------------------------------------------------------------------------

void DualTreeBASE_ItemNODE::Invalidate_Index()
{
    m_pIndex.reset();
}

// Links every tagged position into tables of the given size.
static void Relink(Name_INDEX* idx, uint32_t buckets)
{
    idx->m_Mask = buckets - 1;
    idx->m_Head.assign(2 * (size_t)buckets, -1);
    for (int s = 0; s < 2; ++s) {
        std::vector<Name_INDEX::LINK>& links = idx->m_Link[s];
        for (size_t pos = 0; pos < links.size(); ++pos) {
            if (!links[pos].m_Tag) continue;
            int32_t& head = idx->Head(links[pos].m_Tag, s);
            links[pos].m_Next = head;
            head = (int32_t)pos;
        }
    }
}

static uint32_t Buckets_For(int32_t count)
{
    uint32_t buckets = 64;
    while (buckets < (uint32_t)count * 2) buckets *= 2;
    return buckets;
}

Name_INDEX* DualTreeBASE_ItemNODE::Index()
{
    if (m_Count_Children < k_Index_Min_Children) {
        m_pIndex.reset();
        return nullptr;
    }
    const bool fold = Fold_Mode();
    if (m_pIndex && m_pIndex->m_Fold == fold) {
        if ((size_t)m_Count_Children > (size_t)m_pIndex->m_Mask + 1) Relink(m_pIndex.get(), Buckets_For(m_Count_Children));
        return m_pIndex.get();
    }

    auto idx = std::make_unique<Name_INDEX>();
    idx->m_Fold = fold;
    for (int s = 0; s < 2; ++s) idx->m_Link[s].resize((size_t)m_Count_Children);
    for (int32_t pos = 0; pos < m_Count_Children; ++pos) {
        DualTreeBASE_ITEM* c = m_pChildren[pos];
        if (!c) continue;
        for (int s = 0; s < 2; ++s)
            if (c->m_Exist[s] != 0) idx->m_Link[s][pos].m_Tag = Name_Tag(Hash_Name_Bytes(c->m_Name.Bytes(s), fold));
    }
    Relink(idx.get(), Buckets_For(m_Count_Children));
    m_pIndex = std::move(idx);
    return m_pIndex.get();
}

void DualTreeBASE_ItemNODE::Index_Added(int pos, int side, uint32_t known_tag)
{
    Name_INDEX* idx = m_pIndex.get();
    if (!idx) return;
    if (idx->m_Fold != Fold_Mode()) {
        m_pIndex.reset();
        return;
    }
    for (int s = 0; s < 2; ++s)
        if (idx->m_Link[s].size() < (size_t)m_Count_Children) idx->m_Link[s].resize((size_t)m_Count_Children);
    const uint32_t tag =
        known_tag ? known_tag : Name_Tag(Hash_Name_Bytes(m_pChildren[pos]->m_Name.Bytes(side), idx->m_Fold));
    if (idx->m_Link[side][pos].m_Tag) Index_Removed(pos, side);  // linked under an older name
    idx->m_Link[side][pos].m_Tag = tag;
    if ((size_t)m_Count_Children > (size_t)idx->m_Mask + 1) {
        Relink(idx, Buckets_For(m_Count_Children));  // links pos too
        return;
    }
    int32_t& head = idx->Head(tag, side);
    idx->m_Link[side][pos].m_Next = head;
    head = pos;
}

// Takes position pos out of the chain of `side`.
void DualTreeBASE_ItemNODE::Index_Removed(int pos, int side)
{
    Name_INDEX* idx = m_pIndex.get();
    if (!idx) return;
    if (idx->m_Fold != Fold_Mode() || (size_t)pos >= idx->m_Link[side].size()) {
        m_pIndex.reset();
        return;
    }
    std::vector<Name_INDEX::LINK>& links = idx->m_Link[side];
    const uint32_t tag = links[pos].m_Tag;
    if (!tag) return;
    int32_t* link = &idx->Head(tag, side);
    while (*link >= 0 && *link != pos) link = &links[*link].m_Next;
    if (*link == pos) *link = links[pos].m_Next;
    links[pos].m_Next = -1;
    links[pos].m_Tag = 0;
}

// Calls f(pos, child) for every child that may carry `name` on `side`: all children of a
// small folder, the hash chain of a large one. f returns false to stop.
template <class F>
static void For_Candidates(DualTreeBASE_ItemNODE* node, Name_INDEX* idx, int side, size_t hash, F f)
{
    if (!idx) {
        for (int32_t pos = 0; pos < node->m_Count_Children; ++pos)
            if (node->m_pChildren[pos] && !f(pos, node->m_pChildren[pos])) return;
        return;
    }
    const uint32_t tag = Name_Tag(hash);
    const std::vector<Name_INDEX::LINK>& links = idx->m_Link[side];
    for (int32_t pos = idx->Head(tag, side); pos >= 0; pos = links[pos].m_Next)
        if (links[pos].m_Tag == tag && !f(pos, node->m_pChildren[pos])) return;
}

// ---- finds ---------------------------------------------------------------------------

// The children of one kind whose names fold to the key of a name, per side.
struct DualTreeBASE_ItemNODE::Name_GROUP {
    DualTreeBASE_ITEM* exact[2] = {nullptr, nullptr};  // carries the name itself on that side
    int32_t exact_pos[2] = {-1, -1};
    DualTreeBASE_ITEM* loose[2] = {nullptr, nullptr};  // the last other spelling on that side
    int32_t loose_pos[2] = {-1, -1};
    int count[2] = {0, 0};                             // names of that side with the key, exact included
    uint32_t tag = 0;                                  // the name's index tag (0: no index)
};

void DualTreeBASE_ItemNODE::Gather(bool isNode, std::string_view name, Name_GROUP& g, int only_side)
{
    const bool fold = Fold_Mode();
    Name_INDEX* idx = Index();
    const size_t hash = idx ? Hash_Name_Bytes(name, idx->m_Fold) : 0;
    if (idx) g.tag = Name_Tag(hash);
    for (int s = 0; s < 2; ++s) {
        if (only_side >= 0 && s != only_side) continue;
        For_Candidates(this, idx, s, hash, [&](int pos, DualTreeBASE_ITEM* c) {
            if (c->isNode() != isNode || c->m_Exist[s] == 0) return true;
            const std::string_view own = c->m_Name.Bytes(s);
            if (own == name) {
                g.exact[s] = c;
                g.exact_pos[s] = pos;
                ++g.count[s];
            } else if (fold && Equal_Folded_Bytes(own, name)) {
                g.loose[s] = c;
                g.loose_pos[s] = pos;
                ++g.count[s];
            }
            return true;
        });
    }
}

DualTreeBASE_ITEM* DualTreeBASE_ItemNODE::Find_Child_OneSide(bool isNode, int side, const wxString& name)
{
    const std::string bytes = To_FS(name);
    return Find_Child_OneSide(isNode, side, Name_BYTES(bytes));
}

DualTreeBASE_ITEM* DualTreeBASE_ItemNODE::Find_Child_OneSide(bool isNode, int side, Name_BYTES name)
{
    Name_GROUP g;
    Gather(isNode, name.m_Bytes, g);
    if (g.exact[side]) return g.exact[side];
    return g.count[side] == 1 ? g.loose[side] : nullptr;
}

DualTreeBASE_ITEM* DualTreeBASE_ItemNODE::Find_Child_AnySide(bool isNode, const wxString& name)
{
    const std::string bytes = To_FS(name);
    return Find_Child_AnySide(isNode, Name_BYTES(bytes));
}

DualTreeBASE_ITEM* DualTreeBASE_ItemNODE::Find_Child_AnySide(bool isNode, Name_BYTES name)
{
    Name_GROUP g;
    Gather(isNode, name.m_Bytes, g);
    if (g.exact[0] || g.exact[1]) return g.exact[0] ? g.exact[0] : g.exact[1];
    if (g.count[0] > 1 || g.count[1] > 1) return nullptr;
    if (g.count[0] == 1 && g.count[1] == 1) return g.loose[0] == g.loose[1] ? g.loose[0] : nullptr;
    return g.count[0] == 1 ? g.loose[0] : g.loose[1];
}

// ---- adds ----------------------------------------------------------------------------

// Gives entry e (a child of this folder) the side `side` under `name`.
static void Pair_Side(DualTreeBASE_ItemNODE* node, DualTreeBASE_ITEM* e, int side, Name_BYTES name,
                      const Stat_Dir_SCOPE* scope)
{
    e->m_Name.Set_Bytes(side, name.m_Bytes);
    e->Names_Changed();
    e->m_pParent[side] = node;
    e->m_pBody->Update_Side(e, side, 1, scope);
    if (e->m_Exist[side] == 0) e->m_Exist[side] = -1;  // the side has a name now, read or not
}

static bool Is_Loose_Pair(const DualTreeBASE_ITEM* e)
{
    return e->m_Exist[0] != 0 && e->m_Exist[1] != 0 && e->m_Name[0] != e->m_Name[1];
}

// Moves side `side` of the child at pos into a new entry appended to `into` (this folder, or
// the new entry of a folder being split); the child keeps the other side. The new entry takes
// that side's facts and, for a folder, that side's listing (Detach_Side). The user's state is
// copied, except the selection, which marks a destination entry and stays with whichever
// part has the destination. Returns the new entry, or null when it cannot be made.
DualTreeBASE_ITEM* DualTreeBASE_ItemNODE::Split_Side(int pos, int side, DualTreeBASE_ItemNODE* into)
{
    DualTreeBASE_ITEM* e = m_pChildren[pos];
    DualTreeBASE_ITEM* d = m_pBody->Create_Item(e->isNode(), into, -1, Name_BYTES(std::string_view()));
    if (!d) return nullptr;
    d->m_Name[side] = e->m_Name[side];
    d->m_pParent[side] = into;
    d->m_Exist[side] = e->m_Exist[side];
    d->Names_Changed();
    if (d->m_pCtl && e->m_pCtl) {
        d->m_pCtl->m_Time[side] = e->m_pCtl->m_Time[side];
        d->m_pCtl->m_Size[side] = e->m_pCtl->m_Size[side];
        d->m_pCtl->i_State = e->m_pCtl->i_State;
        if (side == 1) e->m_pCtl->i_State &= ~st_SELECTED;
        else d->m_pCtl->i_State &= ~st_SELECTED;
    }
    if (e->isNode()) {
        auto* en = static_cast<DualTreeBASE_ItemNODE*>(e);
        en->Detach_Side(side, static_cast<DualTreeBASE_ItemNODE*>(d));
        int8_t& kept = en->m_Loaded[Other_Side(side)];
        if (kept == -1) kept = 0;  // it was compared on disk with the old partner
    }
    Index_Removed(pos, side);
    e->m_Name[side].clear();
    e->Names_Changed();
    e->m_Exist[side] = 0;
    e->m_pParent[side] = nullptr;
    m_pBody->Update_Side(e, side, 0);
    into->Insert_New_Child(d, -1);
    return d;
}

// Children of `side` only move over whole; paired ones are split.
void DualTreeBASE_ItemNODE::Detach_Side(int side, DualTreeBASE_ItemNODE* into)
{
    const int other = Other_Side(side);
    bool moved = false;
    for (int32_t i = 0; i < m_Count_Children; ++i) {
        DualTreeBASE_ITEM* c = m_pChildren[i];
        if (!c || c->m_Exist[side] == 0) continue;
        if (c->m_Exist[other] == 0) {
            c->m_pParent[side] = into;
            into->Insert_New_Child(c, -1);
            m_pChildren[i] = nullptr;
            moved = true;
        } else {
            Split_Side(i, side, into);  // on failure the child stays paired
        }
    }
    if (moved) Compact_Children();
    into->m_Loaded[side] = m_Loaded[side] == 1 ? 1 : 0;
    m_Loaded[side] = 0;
}

// A name new on `side`:
// - its exact partner on the other side takes it, even when loosely paired already: the
//   loose partner then becomes an entry of its own (Split_Side);
// - else, letter case ignored, it pairs with the one other-side entry of its key when its
//   own side has no other name of that key;
// - else it gets an entry of its own, and a loose pair of its key is split, since that key
//   is no longer unambiguous on this side.
int DualTreeBASE_ItemNODE::Add_Child_OneSide(bool isNode, int side, const wxString& name,
                                             DualTreeBASE_ITEM** out_child, int index)
{
    const std::string bytes = To_FS(name);
    if (bytes.empty() && !name.empty()) {
        if (out_child) *out_child = nullptr;
        return -1;  // a text no file name can have
    }
    return Add_Child_OneSide(isNode, side, Name_BYTES(bytes), out_child, index);
}

int DualTreeBASE_ItemNODE::Add_Child_OneSide(bool isNode, int side, Name_BYTES name, DualTreeBASE_ITEM** out_child,
                                             int index, const Stat_Dir_SCOPE* scope)
{
    if (out_child) *out_child = nullptr;
    if (!m_pBody) return -2;
    const int other = Other_Side(side);
    Name_GROUP g;
    Gather(isNode, name.m_Bytes, g);
    int result;
    DualTreeBASE_ITEM* e = g.exact[side];
    if (e) {
        m_pBody->Update_Side(e, side, 1, scope);
        result = 2;
    } else {
        int32_t pos = -1;
        if (g.exact[other]) {
            e = g.exact[other];
            pos = g.exact_pos[other];
            if (e->m_Exist[side] != 0 && !Split_Side(pos, side, this)) return -1;
        } else if (g.count[side] == 0 && g.count[other] == 1 && g.loose[other]->m_Exist[side] == 0) {
            e = g.loose[other];
            pos = g.loose_pos[other];
        } else if (g.count[side] == 1 && g.count[other] == 1 && g.loose[side] == g.loose[other] &&
                   Is_Loose_Pair(g.loose[side])) {
            if (!Split_Side(g.loose_pos[side], side, this)) return -1;
        }
        if (e) {
            Pair_Side(this, e, side, name, scope);
            Index_Added(pos, side, g.tag);  // the entry now carries a name on `side` too
            result = 0;
        } else {
            e = m_pBody->Create_Item(isNode, this, side, name, scope);
            if (!e) return -1;
            if (e->m_Exist[side] == 0) e->m_Exist[side] = -1;
            Insert_Child(e, index, side, g.tag);
            result = 1;
        }
    }
    if (out_child) *out_child = e;
    return result;
}

int DualTreeBASE_ItemNODE::Add_Child_BothSides(bool isNode, const wxString& name, DualTreeBASE_ITEM** out_child,
                                               int index)
{
    const std::string bytes = To_FS(name);
    if (bytes.empty() && !name.empty()) {
        if (out_child) *out_child = nullptr;
        return -1;  // a text no file name can have
    }
    return Add_Child_BothSides(isNode, Name_BYTES(bytes), out_child, index);
}

int DualTreeBASE_ItemNODE::Add_Child_BothSides(bool isNode, Name_BYTES name, DualTreeBASE_ITEM** out_child,
                                               int index)
{
    if (out_child) *out_child = nullptr;
    if (!m_pBody) return -2;
    Name_GROUP g;
    Gather(isNode, name.m_Bytes, g);
    if (g.exact[0] || g.exact[1]) {
        // Known on one side: the other side's exact name joins that entry, as a one-side add
        // of it would do (taking it from a loose partner if need be).
        DualTreeBASE_ITEM* e = g.exact[0] ? g.exact[0] : g.exact[1];
        for (int s = 0; s < 2; ++s)
            if (!g.exact[s] && Add_Child_OneSide(isNode, s, name, nullptr, index) < 0) return -1;
        if (out_child) *out_child = e;
        return 2;
    }
    // Both sides gain a name of this key: a loose pair of it is no longer unambiguous.
    if (g.count[0] == 1 && g.count[1] == 1 && g.loose[0] == g.loose[1] && Is_Loose_Pair(g.loose[0]) &&
        !Split_Side(g.loose_pos[1], 1, this))
        return -1;
    DualTreeBASE_ITEM* e = m_pBody->Create_Item(isNode, this, 2, name);
    if (!e) return -1;
    for (int s = 0; s < 2; ++s)
        if (e->m_Exist[s] == 0) e->m_Exist[s] = -1;
    Insert_New_Child(e, index);
    if (out_child) *out_child = e;
    return 1;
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
            // A selection marks a destination entry: none of these has one any more.
            if (side == 1 && c->m_pCtl) c->m_pCtl->i_State &= ~st_SELECTED;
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

namespace {

// State bits and where they belong: the check mark to the source entry, the selection to the
// destination entry (the deletion acts on it), the open state to the folder on either side.
// An entry without the side a bit belongs to takes it from the other side. After one side
// was listed again (relisted >= 0), an entry that kept the other side keeps its state, except
// the bit of the re-listed side, which follows that side's name.
void Take_State(DualTreeBASE_ITEM* fresh, DualTreeBASE_ITEM* const from[2], int relisted)
{
    static const uint32_t bound[2] = {st_BACKUP_OPT, st_SELECTED};
    uint32_t st = fresh->m_pCtl->i_State;
    auto take = [&st](const DualTreeBASE_ITEM* f, uint32_t mask) {
        if (f && f->m_pCtl) st = (st & ~mask) | (f->m_pCtl->i_State & mask);
    };
    if (relisted >= 0 && fresh->m_Exist[Other_Side(relisted)] != 0) {
        st &= ~bound[relisted];
        if (fresh->m_Exist[relisted] != 0) take(from[relisted], bound[relisted]);
        fresh->m_pCtl->i_State = st;
        return;
    }
    take(from[0] ? from[0] : from[1], ~(bound[0] | bound[1]));
    for (int s = 0; s < 2; ++s) take(from[fresh->m_Exist[s] != 0 ? s : Other_Side(s)], bound[s]);
    fresh->m_pCtl->i_State = st;
}

}  // namespace

// The old entry that c's name on `side` pairs with among old's entries of that side, by the
// rule of Pair_Names: the same name, else the one old name of its key while c's name is the
// only one of that key here.
DualTreeBASE_ITEM* DualTreeBASE_ItemNODE::Old_Match(DualTreeBASE_ItemNODE* old, DualTreeBASE_ITEM* c, int side)
{
    Name_GROUP theirs;
    old->Gather(c->isNode(), c->m_Name.Bytes(side), theirs, side);
    if (theirs.exact[side]) return theirs.exact[side];
    if (theirs.count[side] != 1) return nullptr;
    Name_GROUP mine;
    Gather(c->isNode(), c->m_Name.Bytes(side), mine, side);
    return mine.count[side] == 1 ? theirs.loose[side] : nullptr;
}

// old[s] is the old folder whose side-s names this folder's side-s names are matched with
// (null: none).
void DualTreeBASE_ItemNODE::Carry_State(DTree_SORT* sorter, DualTreeBASE_ItemNODE* const old[2], int relisted,
                                        Listing_PREFETCH* prefetch)
{
    for (int32_t i = 0; i < m_Count_Children; ++i) {
        DualTreeBASE_ITEM* c = m_pChildren[i];
        if (!c || !c->m_pCtl) continue;
        DualTreeBASE_ITEM* from[2] = {nullptr, nullptr};
        for (int s = 0; s < 2; ++s)
            if (old[s] && c->m_Exist[s] != 0) from[s] = Old_Match(old[s], c, s);
        Take_State(c, from, relisted);
        DualTreeCtl_NODE* node = Ctl_Node(c);
        if (!node) continue;
        DualTreeBASE_ItemNODE* old_sub[2] = {from[0] ? from[0]->As_Node() : nullptr,
                                             from[1] ? from[1]->As_Node() : nullptr};
        bool listed = false;
        for (DualTreeBASE_ItemNODE* o : old_sub)
            if (o && (o->m_Loaded[0] == 1 || o->m_Loaded[1] == 1)) listed = true;
        if (!listed) continue;
        // List the sides it has (a side it lacks would only log a false "does not exist").
        for (int s = 0; s < 2; ++s)
            if ((relisted < 0 || s == relisted) && node->m_Exist[s] != 0 && node->m_Loaded[s] != 1)
                node->Load_OneSide(sorter, s, prefetch);
        node->Carry_State(sorter, old_sub, relisted, prefetch);
    }
}

// Every entry takes over the state of the old entry with the same name and kind on the same
// side (exact name first, then the pairing rule's loose match), never by position. Folders
// that had been listed are listed again and matched in turn. The root keeps its own state.
int DualTreeBASE_ItemNODE::Refer_Other(DTree_SORT* sorter, DualTreeBASE_ItemNODE* old_folder,
                                       Listing_PREFETCH* prefetch)
{
    if (!old_folder) return 0;
    DualTreeBASE_ItemNODE* const old[2] = {old_folder, old_folder};
    Carry_State(sorter, old, -1, prefetch);
    return 0;
}

int DualTreeBASE_ItemNODE::Refer_Side(DTree_SORT* sorter, int side, DualTreeBASE_ItemNODE* old_side,
                                      Listing_PREFETCH* prefetch)
{
    if (!old_side) return 0;
    DualTreeBASE_ItemNODE* old[2] = {nullptr, nullptr};
    old[side] = old_side;
    Carry_State(sorter, old, side, prefetch);
    return 0;
}
