// Listing one side of a folder into the dual tree.
//
// The folder is reached by descriptors: the side's root opened as named, every folder below
// by name with no link followed, and each entry's status read relative to the folder, so a
// deep tree lists whatever its depth and a folder swapped for a link is not followed.
//
// A listing has a disk phase (entries and statuses, no tree touched) and a take phase (into
// the tree). The disk phase may have been done ahead by the context's Listing_PREFETCH; it is
// then used only when the folder reached now is the one that was read.
#include <cerrno>
#include <sys/stat.h>
#include <vector>

#include "jobs/proc_space.h"
#include "model/dtree_item.h"
#include "model/pair_state.h"
#include "model/dtree_sort.h"
#include "ops/disk/dir_chain.h"
#include "ops/disk/dir_enum.h"
#include "ops/disk/entry_stats.h"
#include "ops/listing/listing_prefetch.h"
#include "ops/listing/load_children.h"
#include "ops/listing/tree_context.h"
#include "ops/listing/exclude_filter.h"
#include "ops/listing/root_hidden.h"
#include "ops/remote/remote_lock.h"
#include "ops/remote/remote_root.h"
#include "ops/side/side_access.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

const wxChar* const k_Missing_Folder = wxT("\r指定のフォルダ\n   [%s]\n は存在しません\n");

// Takes the listed entries into the folder, folders first, then files, as Traverse_Entries
// hands them over, with the statuses read for them.
class Load_TRVRSR {
public:
    Load_TRVRSR(Proc_SPACE* proc, DualTreeBASE_ItemNODE* mother) : m_Proc(proc), m_pMother(mother) {}

    void Take(const std::vector<Dir_Entry>& entries, const std::vector<Entry_STAT>& stats,
              const Stat_Dir_SCOPE& scope)
    {
        for (int pass = 0; pass < 2; ++pass) {
            const bool dirs = pass == 0;
            for (size_t i = 0; i < entries.size(); ++i) {
                const Dir_Entry& e = entries[i];
                if (e.m_Is_Dir != dirs) continue;
                const std::string& name = e.m_Bytes;
                scope.Set_Entry(&name, &stats[i]);
                const int r = dirs ? OnDir(name, scope) : OnFile(name, scope);
                scope.Set_Entry(nullptr, nullptr);
                if (r != 0) break;
            }
        }
    }

    int OnFile(const std::string& name, const Stat_Dir_SCOPE& scope)
    {
        if (!m_Proc->Going_On()) {
            m_Status = 2;
            return 1;
        }
        DualTreeBASE_ITEM* child = nullptr;
        int r = m_pMother->Add_Child_OneSide(false, m_Proc->m_Which, Name_BYTES(name), &child, -1, &scope);
        if (r < 0) Add_Failed(r);
        return 0;
    }

    int OnDir(const std::string& name, const Stat_Dir_SCOPE& scope)
    {
        if (!m_Proc->Going_On()) {
            m_Status = 2;
            return 1;
        }
        const int side = m_Proc->m_Which;
        DualTreeBASE_ITEM* child = nullptr;
        int r = m_pMother->Add_Child_OneSide(true, side, Name_BYTES(name), &child, -1, &scope);
        if (r < 0) {
            Add_Failed(r);
            return 1;
        }
        auto* node = static_cast<DualTreeBASE_ItemNODE*>(child);
        // Already listed on the other side: that side is listed again once this folder is
        // closed, so descriptors are never held across nested listings.
        if (node->m_Loaded[1 - side] == 1) m_Other_Side.push_back(node);
        return 0;
    }

    void Add_Failed(int r)
    {
        m_Status |= (-r) << 12;
        m_Proc->Count_Error();  // the folder cannot be shown whole
    }

    Proc_SPACE* m_Proc;
    DualTreeBASE_ItemNODE* m_pMother;
    std::vector<DualTreeBASE_ItemNODE*> m_Other_Side;
    int m_Status = 0;
};

}  // namespace

namespace {

int Load_Children_Of(Proc_SPACE& proc, DualTreeBASE_ItemNODE* pMother);

// The remote side's part of a listing: its entries and statuses from the remote, then what a
// local listing leaves out (the names hidden at the root, our temporary files, the excluded).
// 0 taken into sink, 1 failed (one line, counted; a remote gone ends the run), 2 stopped.
int Load_Remote(Proc_SPACE& proc, DualTreeBASE_ItemNODE* pMother, Side_ACCESS& access, const Folder_NAMES& names,
                const wxString& path, Load_TRVRSR& sink)
{
    const int side = proc.m_Which;
    std::vector<Dir_Entry> entries;
    std::vector<Entry_STAT> stats;
    const std::string rel = Rel_Path_Of(names);
    wxString why;
    bool gone = false;
    const int r = access.List_Folder(rel, entries, stats, [&proc] { return proc.Going_On(); }, why, gone);
    if (r == 2 && !proc.Going_On()) return 2;
    if (r == 1) {
        proc.LogPut_Printf(k_Missing_Folder, Log_Safe(path));
        proc.Count_Error();
        return 1;
    }
    if (r != 0) {
        proc.LogPut_Msg(wxT("\rFolder-Reading : ") + why + wxT("\n"));
        proc.Count_Error();
        if (gone) proc.Set_Gone();
        return 1;
    }
    if (names.size() == 1) {
        // Nothing of ours is listed at a remote root: kept versions and the run's lock.
        size_t kept = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string& name = entries[i].m_Bytes;
            const bool ours = Is_Replaced_Folder_Name(name) || Is_Remote_Lock_Name(name);
            if (ours && side == 0 && Is_Replaced_Folder_Name(name)) proc.LogPut_Msg(Replaced_Skip_Line(wxString::FromUTF8(name.c_str())));
            if (ours) continue;
            if (kept != i) {
                entries[kept] = std::move(entries[i]);
                stats[kept] = stats[i];
            }
            ++kept;
        }
        entries.resize(kept);
        stats.resize(kept);
    }
    if (side == 1) {
        const std::string source = pMother->m_Exist[0] == 1 && pMother->m_pCtl && !Is_Remote_Root(pMother->m_pCtl->Get_FullPath_FS(0))
                                       ? pMother->m_pCtl->Get_FullPath_FS(0)
                                       : std::string();
        Drop_Temp_Names(entries, &stats, [&source](const std::string& name) {
            struct stat st;
            return !source.empty() && (::lstat((source + name).c_str(), &st) == 0 || errno != ENOENT);
        });
    }
    const DualTreeCtl_ROOT* root = dynamic_cast<const DualTreeCtl_ROOT*>(pMother->m_pBody);
    if (root && root->m_pPair) {
        const std::shared_ptr<const Exclude_RULES> rules = root->m_pPair->Excludes();
        if (rules) {
            const int n = Drop_Excluded(*rules, Rel_Path_Of(names), entries, &stats);
            proc.Add_Excluded(n);
            if (side == 0 && n > 0) const_cast<DualTreeCtl_ROOT*>(root)->m_Excluded_Src.fetch_add(n);
        }
    }
    Stat_Dir_SCOPE scope(pMother, -1, -1);
    sink.Take(entries, stats, scope);
    return 0;
}

}  // namespace

int Load_Children(Proc_SPACE& proc, DualTreeBASE_ItemNODE* pMother)
{
    // One line for the whole listing, nested folders and the other side's included.
    struct DEPTH {
        Proc_SPACE& p;
        explicit DEPTH(Proc_SPACE& ctx) : p(ctx) { p.Enter_Listing(); }
        ~DEPTH()
        {
            if (p.Leave_Listing() == 0 && !p.Is_Quiet_Excluded() && p.Excluded() > 0)
                p.LogPut_Msg(Excluded_Line(p.Excluded()));
        }
    } depth(proc);
    return Load_Children_Of(proc, pMother);
}

namespace {

int Load_Children_Of(Proc_SPACE& proc, DualTreeBASE_ItemNODE* pMother)
{
    const int side = proc.m_Which;
    const bool is_root = pMother->Any_Parent() == nullptr;
    if (pMother->m_Exist[side] == 0) {
        // Known to be absent on this side (a folder of the other side only): nothing to list
        // and nothing wrong. Only a root the user named is worth a line.
        if (is_root) {
            wxString shown = pMother->m_Name[side].empty() ? pMother->m_Name[1 - side] : pMother->m_Name[side];
            proc.LogPut_Printf(k_Missing_Folder, Log_Safe(shown));
            proc.Count_Error();
        }
        return 1;
    }

    // The names from the side's root down to this folder.
    const Folder_NAMES names = Folder_Names_Of(pMother, side);
    const wxString path = pMother->m_pCtl ? pMother->m_pCtl->Get_FullPath(side) : pMother->m_Name[side];
    // Named without the separator the tree puts after a folder, as the check and the backup
    // name one they cannot read.
    const wxString bare = path.length() > 1 && path.EndsWith(wxT("/")) ? path.Left(path.length() - 1) : path;

    Load_TRVRSR sink(&proc, pMother);
    // A remote side lists through its access; a local one through descriptors as always.
    const std::shared_ptr<Side_ACCESS> access = Is_Remote_Root(names.front()) ? Side_Access_For(names.front()) : nullptr;
    if (access) {
        const int r = Load_Remote(proc, pMother, *access, names, path, sink);
        if (r != 0) return r;
    } else {
        Folder_LISTING listing;
        bool read = proc.Prefetch() && proc.Prefetch()->Take(side, names, listing);
        Dir_CHAIN chain(2);
        int fd = path.empty() ? -ENOENT : chain.Open_Root(names.front());
        for (size_t i = 1; fd >= 0 && i < names.size(); ++i) fd = chain.Enter(names[i]);
        if (fd >= 0) fd = chain.Fd();
        if (fd < 0) {
            if (fd == -ENOENT) proc.LogPut_Printf(k_Missing_Folder, Log_Safe(path));
            else proc.LogPut_Msg(Folder_Reading_Error(bare, fd));
            proc.Count_Error();
            return 1;
        }
        if (read) {
            dev_t dev = 0;
            ino_t ino = 0;
            read = !listing.m_Open_Failed && chain.Identity(dev, ino) && dev == listing.m_Dev && ino == listing.m_Ino;
        }
        if (!read) {
            listing = Folder_LISTING();
            listing.m_Result = Read_Entries_With_Stats_At(fd, chain.Path(), listing.m_Entries, listing.m_Stats,
                                                          [&proc] { return proc.Going_On(); }, 0,
                                                          Read_Ahead_POLICY::Or_Machine(proc.Policy()), proc.Disk());
        }
        if (listing.m_Result == -ECANCELED && !proc.Going_On()) return 2;  // stopped: nothing taken, nothing wrong
        if (listing.m_Result < 0) {
            // A listing that broke off would make the missing entries look absent.
            proc.LogPut_Msg(Folder_Reading_Error(bare, listing.m_Result));
            proc.Count_Error();
            return 1;
        }
        if (is_root)
            Drop_Root_Hidden(side, fd, listing.m_Entries, listing.m_Stats, [&proc](const wxString& line) { proc.LogPut_Msg(line); });
        if (side == 1) {
            // Where the source folder is, to tell a copy of a source file named like ours.
            const std::string source = pMother->m_Exist[0] == 1 && pMother->m_pCtl ? pMother->m_pCtl->Get_FullPath_FS(0)
                                                                                    : std::string();
            Drop_Temp_Names(listing.m_Entries, &listing.m_Stats, [&source](const std::string& name) {
                struct stat st;
                return !source.empty() && (::lstat((source + name).c_str(), &st) == 0 || errno != ENOENT);
            });
        }
        const DualTreeCtl_ROOT* root = dynamic_cast<const DualTreeCtl_ROOT*>(pMother->m_pBody);
        if (root && root->m_pPair) {
            const std::shared_ptr<const Exclude_RULES> rules = root->m_pPair->Excludes();
            if (rules) {
                const int n = Drop_Excluded(*rules, Rel_Path_Of(names), listing.m_Entries, &listing.m_Stats);
                proc.Add_Excluded(n);
                if (side == 0 && n > 0) const_cast<DualTreeCtl_ROOT*>(root)->m_Excluded_Src.fetch_add(n);
            }
        }
        Stat_Dir_SCOPE scope(pMother, side == 0 ? fd : -1, side == 1 ? fd : -1);
        sink.Take(listing.m_Entries, listing.m_Stats, scope);
    }
    if (sink.m_Status != 0) return sink.m_Status;
    for (DualTreeBASE_ItemNODE* node : sink.m_Other_Side) {
        Proc_SPACE nested(proc.m_Frame, 1 - side);
        nested.Set_Disk(&proc.Disk());
        nested.Set_Policy(proc.Policy());
        nested.Set_Prefetch(proc.Prefetch());
        nested.Quiet_Excluded();
        const int nr = Load_Children(nested, node);
        if (nr != 0) sink.m_Status |= nr;
        proc.Count_Error(nested.Errors());
        proc.Add_Excluded(nested.Excluded());
    }
    if (sink.m_Status != 0) return sink.m_Status;
    for (int32_t i = 0; i < pMother->m_Count_Children; ++i) {
        DualTreeBASE_ITEM* c = pMother->m_pChildren[i];
        if (c && c->isNode() && c->m_Exist[side] != 0 && static_cast<DualTreeBASE_ItemNODE*>(c)->m_Loaded[1 - side] == 1)
            Load_Children_Of(proc, static_cast<DualTreeBASE_ItemNODE*>(c));
    }
    pMother->m_Loaded[side] = 1;
    pMother->Compact_Children();
    return 0;
}

}  // namespace

int DualTreeCtl_NODE::Load_OneSide(DTree_SORT* sorter, int side, Listing_PREFETCH* prefetch)
{
    wxEvtHandler* sink = nullptr;
    if (auto* root = dynamic_cast<DualTreeCtl_ROOT*>(m_pBody)) sink = root->m_pLog_Sink;
    Proc_SPACE proc(sink, side);
    Use_Tree_Context(proc, this);
    proc.Set_Prefetch(prefetch);
    int r = Load_Children(proc, this);
    Sort_Children(sorter);
    return r;
}
