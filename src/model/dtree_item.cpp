#include "model/dtree_item.h"

#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>
#include <wx/log.h>

#include "model/compare_settings.h"
#include "model/name_index.h"
#include "util/fs_names.h"

// ---- generic layer ---------------------------------------------------------------

int DualTreeBASE_BODY::Update_Side(DualTreeBASE_ITEM*, int, int, const Stat_Dir_SCOPE*)
{
    return 0;
}

// Links the entry upwards only: the parent's child array and the entry's m_Exist are left alone.
static void Set_Item_Side(DualTreeBASE_ITEM* e, DualTreeBASE_ItemNODE* parent, int side, Name_BYTES name)
{
    for (int s = 0; s < 2; ++s) {
        if (side == s || side == 2) {
            e->m_Name.Set_Bytes(s, name.m_Bytes);
            e->Names_Changed();
            e->m_pParent[s] = parent;
        }
    }
}

DualTreeBASE_ITEM* DualTreeBASE_BODY::Create_Item(bool isNode, DualTreeBASE_ItemNODE* parent, int side,
                                                  const wxString& name)
{
    const std::string bytes = To_FS(name);
    // This call is virtual, so on a DualTreeCtl_ROOT it makes an entry with a program part.
    return Create_Item(isNode, parent, side, Name_BYTES(bytes));
}

DualTreeBASE_ITEM* DualTreeBASE_BODY::Create_Item(bool isNode, DualTreeBASE_ItemNODE* parent, int side,
                                                  Name_BYTES name, const Stat_Dir_SCOPE*)
{
    DualTreeBASE_ITEM* e = isNode ? new (std::nothrow) DualTreeBASE_ItemNODE()
                                  : new (std::nothrow) DualTreeBASE_ITEM(2);
    if (!e) return nullptr;
    e->m_pBody = parent ? parent->m_pBody : this;
    Set_Item_Side(e, parent, side, name);
    return e;
}

DualTreeBASE_ItemNODE* DualTreeBASE_ITEM::As_Node()
{
    return isNode() ? static_cast<DualTreeBASE_ItemNODE*>(this) : nullptr;
}

// With no virtual destructor, delete must name the type that was created: the kind tells folder
// from file, and m_pCtl tells program entries from generic ones. A folder's destructor comes back
// here for its children, so the recursion is as deep as the tree. A root must not be passed, as it
// would be deleted as a plain DualTreeCtl_NODE.
void Destroy_Item(DualTreeBASE_ITEM* item)
{
    if (!item) return;
    if (item->isNode()) {
        auto* node = static_cast<DualTreeBASE_ItemNODE*>(item);
        if (item->m_pCtl) delete static_cast<DualTreeCtl_NODE*>(node);
        else delete node;
    } else {
        if (item->m_pCtl) delete static_cast<DualTreeCtl_LEAF*>(item);
        else delete item;
    }
}

DualTreeBASE_ItemNODE::DualTreeBASE_ItemNODE() : DualTreeBASE_ITEM(1)
{
    m_pChildren.reset(new DualTreeBASE_ITEM*[4]);
    m_Size_Children = 4;
}

DualTreeBASE_ItemNODE::~DualTreeBASE_ItemNODE()
{
    Delete_Children();
}

int DualTreeBASE_ItemNODE::Insert_New_Child(DualTreeBASE_ITEM* child, int index)
{
    return Insert_Child(child, index, -1, 0);
}

// Stores the pointer and from then on owns the child, but does not set its parents. An index
// outside 0 to the count appends.
int DualTreeBASE_ItemNODE::Insert_Child(DualTreeBASE_ITEM* child, int index, int tagged_side, uint32_t tag)
{
    if (m_Count_Children >= m_Size_Children) {
        // Geometric growth keeps filling a folder of n children O(n).
        int32_t cap = m_Size_Children < 4 ? 4 : m_Size_Children * 2;
        DualTreeBASE_ITEM** grown = new (std::nothrow) DualTreeBASE_ITEM*[cap];
        if (!grown) {
            wxLogFatalError("DualTreeBASE_ItemNODE::Insert_New_Child() Fatal error");
            return -1;  // not reached
        }
        for (int32_t i = 0; i < m_Count_Children; ++i) grown[i] = m_pChildren[i];
        m_pChildren.reset(grown);
        m_Size_Children = cap;
    }
    if (index < 0 || index > m_Count_Children) index = m_Count_Children;
    // Moves from the end down so that no pointer is overwritten before it is copied: inserting at
    // 1 among three moves 2 to 3, then 1 to 2.
    for (int32_t i = m_Count_Children; i > index; --i) m_pChildren[i] = m_pChildren[i - 1];
    m_pChildren[index] = child;
    ++m_Count_Children;
    // The index holds positions. An append shifts none of them, so the new names can simply be
    // added; an insertion further up makes the later ones wrong.
    if (index == m_Count_Children - 1) {
        for (int s = 0; s < 2; ++s)
            if (child->m_Exist[s] != 0) Index_Added(index, s, s == tagged_side ? tag : 0);
    } else {
        Invalidate_Index();
    }
    return 0;
}

// The array keeps its capacity, so the folder can be filled again without a new allocation.
void DualTreeBASE_ItemNODE::Delete_Children()
{
    for (int32_t i = 0; i < m_Count_Children; ++i) {
        Destroy_Item(m_pChildren[i]);
        m_pChildren[i] = nullptr;
    }
    m_Count_Children = 0;
    Invalidate_Index();
}

// Closes null slots and keeps the order of the rest: A, null, B, null, C becomes A, B, C with a
// count of 3. Copying in place works because n never passes i.
void DualTreeBASE_ItemNODE::Compact_Children()
{
    int32_t n = 0;
    for (int32_t i = 0; i < m_Count_Children; ++i)
        if (m_pChildren[i]) m_pChildren[n++] = m_pChildren[i];
    if (n != m_Count_Children) Invalidate_Index();
    m_Count_Children = n;
    // An emptied folder keeps one slot; Insert_Child takes any capacity below four straight to
    // four.
    int32_t want = n < 1 ? 1 : n;
    if (m_Size_Children > want) {
        DualTreeBASE_ITEM** exact = new (std::nothrow) DualTreeBASE_ITEM*[want];
        if (!exact) return;  // keeping the larger array is harmless
        for (int32_t i = 0; i < n; ++i) exact[i] = m_pChildren[i];
        m_pChildren.reset(exact);
        m_Size_Children = want;
    }
}

// ---- program layer -----------------------------------------------------------------

DualTreeCtl_ROOT::DualTreeCtl_ROOT()
{
    m_pBody = this;
    // Both open bits make Get_Open_State return 3. The backup bit matters for the whole tree,
    // since Is_Backup_Effective climbs to the root and fails if the bit is missing there.
    i_State = st_BACKUP_OPT | st_OPEN_MASK;
}

int DualTreeCtl_ROOT::Update_Side(DualTreeBASE_ITEM* item, int side, int present, const Stat_Dir_SCOPE* scope)
{
    if (present) return item->m_pCtl ? item->m_pCtl->Read_Stat(side, scope) : 0;
    item->m_Exist[side] = 0;
    item->m_pParent[side] = nullptr;
    if (DualTreeCtl_NODE* n = Ctl_Node(item)) n->Flag_Diff = -1;
    return 0;
}

DualTreeBASE_ITEM* DualTreeCtl_ROOT::Create_Item(bool isNode, DualTreeBASE_ItemNODE* parent, int side,
                                                 Name_BYTES name, const Stat_Dir_SCOPE* scope)
{
    DualTreeBASE_ITEM* e;
    if (isNode) e = new (std::nothrow) DualTreeCtl_NODE();
    else e = new (std::nothrow) DualTreeCtl_LEAF();
    if (!e) return nullptr;
    e->m_pBody = parent ? parent->m_pBody : static_cast<DualTreeBASE_BODY*>(this);
    Set_Item_Side(e, parent, side, name);
    if (side == 2) {
        e->m_pCtl->Read_Stat(0, scope);
        e->m_pCtl->Read_Stat(1, scope);
    } else if (side == 0 || side == 1) {
        e->m_pCtl->Read_Stat(side, scope);
    }
    return e;
}

// Names from this entry up to the root on one side. An entry absent on the side has an
// empty name there, so its path comes out empty too.
static void Collect_Names(const DualTreeBASE_ITEM* e, int side, std::vector<std::string_view>& names)
{
    // The entry comes first and its topmost parent last, so callers read the list backwards:
    // b.txt, a, /data. It holds at least the entry itself, which makes back() valid. The views
    // point into the entries' names, which must not change while the list is in use.
    for (const DualTreeBASE_ITEM* p = e; p; p = p->m_pParent[side]) names.push_back(p->m_Name.Bytes(side));
}

static wxString Text_Of(std::string_view bytes)
{
    return From_FS(bytes.data(), bytes.size());
}

// Each name is made text on its own, as the tree always showed it.
wxString DualTreeCtl_ITEM::Get_FullPath(int side) const
{
    std::vector<std::string_view> names;
    Collect_Names(Owner(), side, names);
    if (names.back().empty()) return wxString();
    wxString path = Text_Of(names.back());
    // A root path of "/" already ends in a slash and gets no second one.
    if (!path.EndsWith("/")) path += '/';
    // The last element, the root, is already written: with three names i runs 1, 0.
    for (size_t i = names.size() - 1; i-- > 0;) {
        path += Text_Of(names[i]);
        if (i > 0) path += '/';
    }
    if (Owner()->isNode() && names.size() > 1) path += '/';
    return path;
}

// Joins the names as Get_FullPath does but without converting them to text, so bytes that are not
// valid text reach the system calls unchanged.
std::string DualTreeCtl_ITEM::Get_FullPath_FS(int side) const
{
    std::vector<std::string_view> names;
    Collect_Names(Owner(), side, names);
    if (names.back().empty()) return std::string();
    size_t size = names.size() + 1;
    for (std::string_view n : names) size += n.size();
    std::string path;
    path.reserve(size);
    path.append(names.back());
    if (path.back() != '/') path += '/';
    for (size_t i = names.size() - 1; i-- > 0;) {
        path.append(names[i]);
        if (i > 0) path += '/';
    }
    if (Owner()->isNode() && names.size() > 1) path += '/';
    return path;
}

// The ">" takes the place of the root path: file b in folder a gives ">a/b", folder a gives ">a/".
// The root gives just ">", and so does an entry without a parent on that side.
wxString DualTreeCtl_ITEM::Get_RelPath(int side) const
{
    std::vector<std::string_view> names;
    Collect_Names(Owner(), side, names);
    wxString path = ">";
    for (size_t i = names.size() - 1; i-- > 0;) {
        path += Text_Of(names[i]);
        if (i > 0) path += '/';
    }
    if (Owner()->isNode() && names.size() > 1) path += '/';
    return path;
}

int DualTreeCtl_ITEM::Read_Stat(int side, const Stat_Dir_SCOPE* scope)
{
    struct stat st;
    bool ok;
    // A symbolic link is an entry of its own and is never followed.
    // A remote side's listing has no folder descriptor, only the facts it read.
    if (scope && (scope->m_Fd[side & 1] >= 0 || scope->m_pEntry_Facts) && Owner()->m_pParent[side] == scope->m_pFolder) {
        const std::string_view name = Owner()->m_Name.Bytes(side);
        const Stat_Dir_SCOPE::Entry_FACTS* facts = nullptr;
        if (!name.empty() && scope->m_pSide_Facts[side & 1] && *scope->m_pSide_Name[side & 1] == name)
            facts = scope->m_pSide_Facts[side & 1];
        else if (!name.empty() && scope->m_pEntry_Facts && *scope->m_pEntry_Name == name)
            facts = scope->m_pEntry_Facts;
        if (facts) {
            // Read by the listing a moment ago.
            const Stat_Dir_SCOPE::Entry_FACTS& f = *facts;
            if (!f.m_Ok) {
                Owner()->m_Exist[side] = -1;
                return 1;
            }
            m_Time[side] = f.m_Time_Ms;
            m_Size[side] = Owner()->isNode() ? k_Invalid_Size : f.m_Size;
            Owner()->m_Exist[side] = 1;
            return 0;
        }
        ok = !name.empty() && scope->m_Fd[side & 1] >= 0 && fstatat(scope->m_Fd[side & 1], std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    } else {
        const std::string path = Get_FullPath_FS(side);
        ok = !path.empty() && lstat(path.c_str(), &st) == 0;
    }
    if (!ok) {
        Owner()->m_Exist[side] = -1;
        return 1;
    }
    m_Time[side] = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    m_Size[side] = Owner()->isNode() ? k_Invalid_Size : (uint64_t)st.st_size;
    Owner()->m_Exist[side] = 1;
    return 0;
}

// An unreadable side counts as missing. The source is tested first, so -10 is also the answer when
// both are missing.
int DualTreeCtl_ITEM::Compare_Sides(const Compare_RULE& rule) const
{
    if (Owner()->m_Exist[0] != 1) return -10;
    if (Owner()->m_Exist[1] != 1) return -11;
    return Compare_Times(rule, m_Size[0], m_Time[0], m_Size[1], m_Time[1]);
}

// One switched-off folder on the way up disables everything below it, without a change to the bits
// of its descendants.
bool DualTreeCtl_ITEM::Is_Backup_Effective() const
{
    for (const DualTreeBASE_ITEM* e = Owner(); e; e = e->Any_Parent()) {
        if (!e->m_pCtl || !(e->m_pCtl->i_State & st_BACKUP_OPT)) return false;
    }
    return true;
}

void DualTreeCtl_NODE::Reset_Flag_Diff()
{
    Flag_Diff = -1;
    for (int32_t i = 0; i < m_Count_Children; ++i)
        if (DualTreeCtl_NODE* n = Ctl_Node(m_pChildren[i])) n->Reset_Flag_Diff();
}

// Sets all direct children but goes down only into folders with both open bits set; a closed
// folder changes while its contents keep their bits. The result counts the entries set: two files
// and an open folder of three files give 6.
int DualTreeCtl_NODE::Set_Backup_Opt_Children(int v)
{
    int visited = 0;
    for (int32_t i = 0; i < m_Count_Children; ++i) {
        DualTreeBASE_ITEM* c = m_pChildren[i];
        if (!c || !c->m_pCtl) continue;
        c->m_pCtl->Set_Backup_Opt(v);
        ++visited;
        DualTreeCtl_NODE* n = Ctl_Node(c);
        if (n && n->Get_Open_State() == 3) visited += n->Set_Backup_Opt_Children(v);
    }
    return visited;
}

// Reaches closed folders as well. Bits outside the mask survive: state 0x041 with mask 0x040 and
// value 0 becomes 0x001.
void DualTreeCtl_NODE::Set_State_Children(uint32_t mask, uint32_t value)
{
    for (int32_t i = 0; i < m_Count_Children; ++i) {
        DualTreeBASE_ITEM* c = m_pChildren[i];
        if (!c || !c->m_pCtl) continue;
        c->m_pCtl->i_State = (mask & value) | (~mask & c->m_pCtl->i_State);
        if (DualTreeCtl_NODE* n = Ctl_Node(c)) n->Set_State_Children(mask, value);
    }
}

// Counts matches at every depth below this folder, not the folder itself. Bits of value outside
// the mask are ignored, so a mask of 0 counts every entry.
int DualTreeCtl_NODE::Count_State_Children(uint32_t mask, uint32_t value) const
{
    int count = 0;
    for (int32_t i = 0; i < m_Count_Children; ++i) {
        DualTreeBASE_ITEM* c = m_pChildren[i];
        if (!c || !c->m_pCtl) continue;
        if ((c->m_pCtl->i_State & mask) == (mask & value)) ++count;
        if (DualTreeCtl_NODE* n = Ctl_Node(c)) count += n->Count_State_Children(mask, value);
    }
    return count;
}
