// The dual tree: one entry per file or folder found under either root, with the facts of
// each side (0 = source, 1 = destination) and the user's state.
//
// The generic layer (DualTreeBASE_*) knows children, names and parents; the program layer
// (DualTreeCtl_*) adds times, sizes and state bits. Entries have no virtual functions and
// are destroyed by kind through Destroy_Item. Whoever reads or writes entries holds the
// root's m_Tree_Lock; none of these functions locks by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <wx/string.h>

#include "model/dtree_drawinf.h"
#include "model/compare_settings.h"
#include "model/entry_names.h"
#include "model/tree_mutex.h"

class wxEvtHandler;
class DualTreeBASE_ITEM;
class DualTreeBASE_ItemNODE;
class DualTreeCtl_ITEM;
class DualTreeCtl_NODE;
class DTree_SORT;
class Pair_STATE;
struct Name_INDEX;


constexpr uint32_t st_BACKUP_OPT = 0x001;
constexpr uint32_t st_SELECTED = 0x040;
constexpr uint32_t st_OPENING = 0x100;
constexpr uint32_t st_OPEN_MASK = 0x300;

constexpr uint64_t k_Invalid_Size = 0xFFFFFFFFull;  // the toolkit's wxInvalidSize
constexpr int64_t k_Invalid_Time = INT64_MIN;       // time not read

inline int Other_Side(int side) { return (side + 1) % 2; }

class Stat_Dir_SCOPE;
class Disk_CALLS;
class Listing_PREFETCH;
struct Read_Ahead_POLICY;

// Owner of a tree and factory of its entries. scope: the listing under way, whose folder and
// statuses a status read takes (null: by path).
class DualTreeBASE_BODY {
public:
    virtual ~DualTreeBASE_BODY() = default;
    // Called whenever one side of an entry was set (present 1) or cleared (present 0).
    virtual int Update_Side(DualTreeBASE_ITEM* item, int side, int present, const Stat_Dir_SCOPE* scope = nullptr);
    // Makes a new entry, not yet inserted anywhere. side 0/1 sets that side, 2 both, <0 none.
    virtual DualTreeBASE_ITEM* Create_Item(bool isNode, DualTreeBASE_ItemNODE* parent, int side,
                                           Name_BYTES name, const Stat_Dir_SCOPE* scope = nullptr);
    DualTreeBASE_ITEM* Create_Item(bool isNode, DualTreeBASE_ItemNODE* parent, int side, const wxString& name);
};

class DualTreeBASE_ITEM {
public:
    explicit DualTreeBASE_ITEM(uint8_t kind) : m_Kind(kind) {}
    DualTreeBASE_ITEM(const DualTreeBASE_ITEM&) = delete;
    DualTreeBASE_ITEM& operator=(const DualTreeBASE_ITEM&) = delete;

    // The small members lead, so that they share one word (an entry per listed name adds up).
    uint8_t m_Kind;                 // 1 folder, 2 file
    int8_t m_Exist[2] = {0, 0};     // 0 absent, 1 present and read, -1 listed but unreadable
    // Whether the two names are the same text, kept for the row layout, which asks at every
    // paint for every open row: -1 not known. Whoever changes a name calls Names_Changed.
    mutable int8_t m_Names_Equal = -1;
    DualTreeBASE_BODY* m_pBody = nullptr;
    DualTreeBASE_ItemNODE* m_pParent[2] = {nullptr, nullptr};
    Entry_NAMES m_Name;             // bare names; the root holds the two root paths
    DualTreeCtl_ITEM* m_pCtl = nullptr;

    bool isNode() const { return m_Kind == 1; }
    void Names_Changed() { m_Names_Equal = -1; }
    DualTreeBASE_ItemNODE* As_Node();
    // The folder holding this entry: its source parent, or the destination one.
    DualTreeBASE_ItemNODE* Any_Parent() const { return m_pParent[0] ? m_pParent[0] : m_pParent[1]; }
};

// Destroys an entry of any kind, children first.
void Destroy_Item(DualTreeBASE_ITEM* item);

class DualTreeBASE_ItemNODE : public DualTreeBASE_ITEM {
public:
    DualTreeBASE_ItemNODE();
    ~DualTreeBASE_ItemNODE();

    int32_t m_Size_Children = 0;
    int32_t m_Count_Children = 0;
    int8_t m_Loaded[2] = {0, 0};    // 0 not listed, 1 listed into the tree, -1 examined on disk
    std::unique_ptr<DualTreeBASE_ITEM*[]> m_pChildren;
    std::unique_ptr<Name_INDEX> m_pIndex;  // name lookup for large folders, rebuilt on demand

    int Get_Count_Children() const { return m_Count_Children; }
    DualTreeBASE_ITEM* Get_Child(int index) const
    {
        return (index >= 0 && index < m_Count_Children) ? m_pChildren[index] : nullptr;
    }
    // index < 0 appends; otherwise inserts before position index. Returns 0.
    int Insert_New_Child(DualTreeBASE_ITEM* child, int index);
    void Delete_Children();
    void Compact_Children();

    // Name matching and pairing of the two sides, by the rule of Pair_Names: once both sides
    // are listed, in any order, the children pair as Pair_Names pairs their names.
    // The entry with exactly `name` on `side`; else, with letter case ignored, the one entry of
    // that side whose name folds to the same key (none when several do).
    DualTreeBASE_ITEM* Find_Child_OneSide(bool isNode, int side, Name_BYTES name);
    DualTreeBASE_ITEM* Find_Child_OneSide(bool isNode, int side, const wxString& name);
    // The entry with exactly `name` on either side (source first); else the one entry that
    // carries a name folding to the same key on either side (none when two entries do).
    DualTreeBASE_ITEM* Find_Child_AnySide(bool isNode, Name_BYTES name);
    DualTreeBASE_ITEM* Find_Child_AnySide(bool isNode, const wxString& name);
    // A listed name: refreshes its entry, pairs with an entry of the other side, or gets a new
    // entry. Pairing may take an exact partner from a loose one, or split a loose pair whose
    // key has become ambiguous; the entry left alone is a new one, appended.
    // The name as the listing reads it (bytes), or as text.
    int Add_Child_OneSide(bool isNode, int side, Name_BYTES name, DualTreeBASE_ITEM** out_child, int index,
                          const Stat_Dir_SCOPE* scope = nullptr);
    int Add_Child_OneSide(bool isNode, int side, const wxString& name, DualTreeBASE_ITEM** out_child,
                          int index);
    // Adds `name` on both sides: afterwards one entry carries exactly `name` on both.
    int Add_Child_BothSides(bool isNode, Name_BYTES name, DualTreeBASE_ITEM** out_child, int index);
    int Add_Child_BothSides(bool isNode, const wxString& name, DualTreeBASE_ITEM** out_child, int index);
    // Takes one side out of everything below (and the selection with the destination side).
    int Remove_Side(int side);
    // Carries the user's state from old_folder's entries to this folder's, matched by name.
    // The folders listed again take their listings from prefetch where it has them.
    int Refer_Other(DTree_SORT* sorter, DualTreeBASE_ItemNODE* old_folder, Listing_PREFETCH* prefetch = nullptr);
    // Listing one side again: Detach_Side first moves that side of everything below this
    // folder into `into` (an empty folder of a scratch tree), leaving entries of the other
    // side only; once the side is listed afresh, Refer_Side gives its entries the state
    // that entries of the same names had there.
    void Detach_Side(int side, DualTreeBASE_ItemNODE* into);
    int Refer_Side(DTree_SORT* sorter, int side, DualTreeBASE_ItemNODE* old_side, Listing_PREFETCH* prefetch = nullptr);

    // Display order of the children and of everything below.
    void Sort_Children(DTree_SORT* sorter);

    // The name index holds child positions; anything that reorders or removes children drops it.
    void Invalidate_Index();

private:
    struct Name_GROUP;
    void Gather(bool isNode, std::string_view name, Name_GROUP& g, int only_side = -1);
    DualTreeBASE_ITEM* Old_Match(DualTreeBASE_ItemNODE* old, DualTreeBASE_ITEM* c, int side);
    void Carry_State(DTree_SORT* sorter, DualTreeBASE_ItemNODE* const old[2], int relisted, Listing_PREFETCH* prefetch);
    DualTreeBASE_ITEM* Split_Side(int pos, int side, DualTreeBASE_ItemNODE* into);
    Name_INDEX* Index();
    // tag: the name's index tag when the caller has it (0: computed here).
    void Index_Added(int pos, int side, uint32_t tag = 0);
    int Insert_Child(DualTreeBASE_ITEM* child, int index, int tagged_side, uint32_t tag);
    void Index_Removed(int pos, int side);
};

// Handed to the adds of a listing, Read_Stat of an entry directly inside `folder` on side s
// reads it relative to the open folder fd[s] (< 0: by path as usual), so a listing that
// reached the folder through descriptors reads what it listed, at any depth, never through a
// link.
class Stat_Dir_SCOPE {
public:
    Stat_Dir_SCOPE(const DualTreeBASE_ItemNODE* folder, int fd0, int fd1) : m_pFolder(folder), m_Fd{fd0, fd1} {}
    Stat_Dir_SCOPE(const Stat_Dir_SCOPE&) = delete;
    Stat_Dir_SCOPE& operator=(const Stat_Dir_SCOPE&) = delete;

    // The entry being listed, by its name's bytes, with the status the listing read for
    // it (modification time in ms, size; ok false when unreadable), which Read_Stat of that
    // entry takes instead of reading it again. Null name: none.
    struct Entry_FACTS {
        int64_t m_Time_Ms;
        uint64_t m_Size;
        bool m_Ok;
    };
    void Set_Entry(const std::string* name, const Entry_FACTS* facts) const
    {
        m_pEntry_Name = name;
        m_pEntry_Facts = facts;
    }
    // The same for one side alone, before the entry above: for a pair added at once, each
    // side with its own status.
    void Set_Side_Entry(int side, const std::string* name, const Entry_FACTS* facts) const
    {
        m_pSide_Name[side & 1] = name;
        m_pSide_Facts[side & 1] = facts;
    }

    const DualTreeBASE_ItemNODE* m_pFolder;
    int m_Fd[2];
    mutable const std::string* m_pEntry_Name = nullptr;
    mutable const Entry_FACTS* m_pEntry_Facts = nullptr;
    mutable const std::string* m_pSide_Name[2] = {nullptr, nullptr};
    mutable const Entry_FACTS* m_pSide_Facts[2] = {nullptr, nullptr};
};

// Program-layer part of an entry.
class DualTreeCtl_ITEM {
public:
    explicit DualTreeCtl_ITEM(bool node) : m_Owner_Node(node) {}

    // The entry this part belongs to; found from the kind, not kept, since an entry per
    // listed name adds up.
    DualTreeBASE_ITEM* Owner();
    const DualTreeBASE_ITEM* Owner() const { return const_cast<DualTreeCtl_ITEM*>(this)->Owner(); }

    uint32_t i_State = st_BACKUP_OPT;
    bool m_Owner_Node;  // part of a DualTreeCtl_NODE, else of a DualTreeCtl_LEAF
    int64_t m_Time[2] = {k_Invalid_Time, k_Invalid_Time};  // milliseconds since 1970 UTC
    uint64_t m_Size[2] = {0, 0};

    wxString Get_FullPath(int side) const;
    // The same path as the kernel's bytes (empty when the entry has no name on that side).
    std::string Get_FullPath_FS(int side) const;
    wxString Get_RelPath(int side) const;
    int Read_Stat(int side, const Stat_Dir_SCOPE* scope = nullptr);
    int Compare_Sides(const Compare_RULE& rule) const;

    int Get_Backup_Opt() const { return (i_State & st_BACKUP_OPT) ? 1 : 0; }
    void Set_Backup_Opt(int v) { i_State = (v & 1) ? (i_State | st_BACKUP_OPT) : (i_State & ~st_BACKUP_OPT); }
    int Get_Open_State() const { return (int)((i_State & st_OPEN_MASK) / 0x100); }
    bool Is_Backup_Effective() const;
};

class DualTreeCtl_NODE : public DualTreeBASE_ItemNODE, public DualTreeCtl_ITEM {
public:
    DualTreeCtl_NODE() : DualTreeCtl_ITEM(true) { m_pCtl = this; }

    int16_t Flag_Diff = -1;  // -1 not checked, 0 no difference, >0 differences below

    void Reset_Flag_Diff();
    int Set_Backup_Opt_Children(int v);
    void Set_State_Children(uint32_t mask, uint32_t value);
    int Count_State_Children(uint32_t mask, uint32_t value) const;
    // Lists this folder's side from disk into the tree, then sorts what is below it; the
    // listing comes from prefetch where it has it.
    int Load_OneSide(DTree_SORT* sorter, int side, Listing_PREFETCH* prefetch = nullptr);
};

class DualTreeCtl_LEAF : public DualTreeBASE_ITEM, public DualTreeCtl_ITEM {
public:
    DualTreeCtl_LEAF() : DualTreeBASE_ITEM(2), DualTreeCtl_ITEM(false) { m_pCtl = this; }
};

inline DualTreeBASE_ITEM* DualTreeCtl_ITEM::Owner()
{
    if (m_Owner_Node) return static_cast<DualTreeBASE_ItemNODE*>(static_cast<DualTreeCtl_NODE*>(this));
    return static_cast<DualTreeCtl_LEAF*>(this);
}

class DualTreeCtl_ROOT : public DualTreeBASE_BODY, public DualTreeCtl_NODE {
public:
    DualTreeCtl_ROOT();
    ~DualTreeCtl_ROOT() override = default;

    int Update_Side(DualTreeBASE_ITEM* item, int side, int present, const Stat_Dir_SCOPE* scope = nullptr) override;
    using DualTreeBASE_BODY::Create_Item;
    DualTreeBASE_ITEM* Create_Item(bool isNode, DualTreeBASE_ItemNODE* parent, int side, Name_BYTES name,
                                   const Stat_Dir_SCOPE* scope = nullptr) override;

    DTree_DrawInf m_DrawInf_Pointed;       // row under the mouse pointer
    Tree_MUTEX m_Tree_Lock;                // guards every entry of this tree
    wxEvtHandler* m_pLog_Sink = nullptr;   // receives log lines of listings made on the tree
    const Pair_STATE* m_pPair = nullptr;   // the pair's options (its exclude patterns), set by the holder
    // The disk calls and the read-ahead policy of listings made on the tree (null: the
    // kernel's, the machine's); a test gives a tree its own.
    Disk_CALLS* m_pDisk = nullptr;
    const Read_Ahead_POLICY* m_pPolicy = nullptr;
    // Source entries left out by the exclude patterns in the listings of this tree.
    std::atomic<int> m_Excluded_Src{0};
};

// Casts within the program's tree (every entry made by DualTreeCtl_ROOT has a program part).
inline DualTreeCtl_NODE* Ctl_Node(DualTreeBASE_ITEM* item)
{
    return (item && item->isNode() && item->m_pCtl) ? static_cast<DualTreeCtl_NODE*>(
                                                          static_cast<DualTreeBASE_ItemNODE*>(item))
                                                    : nullptr;
}
