#include "ops/delete/delete_snapshot.h"

#include <fcntl.h>

#include "model/dtree_item.h"
#include "ops/disk/dir_chain.h"
#include "ops/disk/held_root.h"
#include "ops/remote/remote_root.h"
#include "util/fs_names.h"

namespace {

// What the tree says is selected, gathered under the tree lock; nothing is read from the disk
// here, so a slow or hung destination never holds the lock.
class Snapshot_WALK {
public:
    explicit Snapshot_WALK(Del_SNAPSHOT& out) : m_Out(out) {}

    void Walk(DualTreeCtl_NODE* node, bool in_selected)
    {
        for (int32_t i = 0; i < node->m_Count_Children; ++i) {
            DualTreeBASE_ITEM* c = node->m_pChildren[i];
            if (!c || !c->m_pCtl || c->m_Exist[1] == 0) continue;
            const bool selected = (c->m_pCtl->i_State & st_SELECTED) != 0;
            DualTreeCtl_NODE* sub = Ctl_Node(c);
            if (!sub) {
                if (selected) m_Out.m_Files.push_back(Target(c));
                continue;
            }
            // A folder inside a selected one goes with it, or fails with it.
            if (selected && !in_selected) m_Out.m_Folders.push_back(Target(c));
            // The file pass looks into every folder, selected or not.
            m_Names.push_back(To_FS(c->m_Name[1]));
            m_Tree_Names.push_back(c->m_Name[1]);
            Walk(sub, in_selected || selected);
            m_Names.pop_back();
            m_Tree_Names.pop_back();
        }
    }

private:
    Del_TARGET Target(DualTreeBASE_ITEM* c)
    {
        Del_TARGET t;
        t.m_Names = m_Names;
        t.m_Names.push_back(To_FS(c->m_Name[1]));
        t.m_Tree_Names = m_Tree_Names;
        t.m_Tree_Names.push_back(c->m_Name[1]);
        t.m_Path = c->m_pCtl->Get_FullPath(1);
        t.m_Folder = c->isNode();
        t.m_Tree_Time_Ms = c->m_pCtl->m_Time[1];
        t.m_Tree_Size = c->m_pCtl->m_Size[1];
        return t;
    }

    Del_SNAPSHOT& m_Out;
    std::vector<std::string> m_Names;
    std::vector<wxString> m_Tree_Names;
};

// The identity of each target as the disk shows it now, reached without following links.
void Look_At(Dir_CHAIN& chain, Del_TARGET& t)
{
    chain.Align(t.m_Names, t.m_Names.size() - 1);
    const int fd = chain.Fd();
    struct stat st;
    if (fd >= 0 && ::fstatat(fd, t.m_Names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (bool)S_ISDIR(st.st_mode) == t.m_Folder) {
        t.m_Seen = true;
        t.m_Stat = st;
    }
}

}  // namespace

void Take_Delete_Snapshot(DualTreeCtl_ROOT* root, Del_SNAPSHOT& out)
{
    out = Del_SNAPSHOT();
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        if (root->m_Exist[1] == 0 || root->m_Name[1].empty()) return;
        out.m_Root = root->m_Name[1];
        Snapshot_WALK walk(out);
        walk.Walk(root, false);
    }
    // A remote root is no folder of this machine (a local one of that name may exist).
    if (Is_Remote_Root(out.m_Root)) return;
    Held_ROOT held;
    if (held.Open(out.m_Root) == 0) {
        out.m_Root_Seen = true;
        out.m_Root_Dev = held.Dev();
        out.m_Root_Ino = held.Ino();
    }
    Dir_CHAIN chain;
    chain.Use_Base(held.Fd());
    for (Del_TARGET& t : out.m_Files) Look_At(chain, t);
    for (Del_TARGET& t : out.m_Folders) Look_At(chain, t);
}

bool Same_Entry(const Del_TARGET& target, const struct stat& now)
{
    const struct stat& then = target.m_Stat;
    if (!target.m_Seen) return false;
    if ((now.st_mode & S_IFMT) != (then.st_mode & S_IFMT)) return false;
    if (now.st_dev != then.st_dev || now.st_ino != then.st_ino) return false;
    if (S_ISDIR(now.st_mode)) return true;
    return now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

void Mark_Dest_Removed(DualTreeCtl_ROOT* root, const Del_SNAPSHOT& snap, const Del_TARGET& target)
{
    if (!root) return;
    Tree_LOCK lock(root->m_Tree_Lock);
    if (root->m_Name[1] != snap.m_Root) return;
    DualTreeBASE_ItemNODE* node = root;
    const size_t n = target.m_Tree_Names.size();
    for (size_t i = 0; i < n && node; ++i) {
        const bool last = i + 1 == n;
        const wxString& name = target.m_Tree_Names[i];
        DualTreeBASE_ITEM* e = node->Find_Child_OneSide(last ? target.m_Folder : true, 1, name);
        if (!e || e->m_Name[1] != name) return;
        if (last) e->m_Exist[1] = 0;
        else node = e->As_Node();
    }
}
