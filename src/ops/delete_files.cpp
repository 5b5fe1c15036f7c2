#include "ops/delete_files.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "model/dtree_holder.h"
#include "ops/dir_enum.h"
#include "util/fs_names.h"

namespace {

using Lock = Tree_LOCK;

constexpr unsigned k_Cancelled_Bit = 0x80000000u;
constexpr unsigned k_Max_Count = 0x7FFFFFFEu;  // keeps a cancelled count apart from -1

// The kernel's form of a path without its trailing separator: "dir/link/" would resolve
// the link, "dir/link" names the link itself.
std::string Sys_Path(const wxString& path)
{
    std::string p = To_FS(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string Parent_Of(const std::string& p)
{
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : p.substr(0, slash);
}

bool Owner_Writable(const struct stat& st)
{
    return (st.st_mode & S_IWUSR) != 0;
}

unsigned Add_Count(unsigned count, unsigned more)
{
    return (more > k_Max_Count - count) ? k_Max_Count : count + more;
}

// A folder whose content the job removes: made writable when the first removal in it
// needs that, and given its previous mode back when the job is done with it (the folder
// itself stays, so it should not stay open to everyone's changes).
class Folder_ACCESS {
public:
    explicit Folder_ACCESS(const wxString& path) : m_Path(path) {}
    ~Folder_ACCESS()
    {
        if (m_Changed) chmod(Sys_Path(m_Path).c_str(), m_Mode);
    }
    Folder_ACCESS(const Folder_ACCESS&) = delete;
    Folder_ACCESS& operator=(const Folder_ACCESS&) = delete;

    void Make_Writable()
    {
        if (m_Tried) return;
        m_Tried = true;
        struct stat st;
        const std::string p = Sys_Path(m_Path);
        if (p.empty() || stat(p.c_str(), &st) != 0 || Owner_Writable(st)) return;
        if (chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) {
            m_Mode = st.st_mode & 07777;
            m_Changed = true;
        }
    }

private:
    wxString m_Path;
    mode_t m_Mode = 0;
    bool m_Tried = false;
    bool m_Changed = false;
};

}  // namespace

DelFiles_THREAD::DelFiles_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, const int options[2])
    : MyThread_BASE(k_Job_Delete, frame),
      m_Del_NonEmpty((int16_t)options[0]),
      m_Del_ReadOnly((int16_t)options[1]),
      m_pHolder(holder)
{
}

int DelFiles_THREAD::Entry()
{
    m_pTree = m_pHolder->Root();
    m_pRoot = m_pTree;
    const int a = Delete_Child_Files(m_pRoot);
    const int b = Delete_Child_Folders(m_pRoot);
    Post_Event(thread_Evt_DelFiles_Finished, a | b);
    return 0;
}

void DelFiles_THREAD::Log_Result(bool ok)
{
    LogPut_Msg(ok ? wxT(" : Ok\n") : wxT(" : Error\n"));
}

int DelFiles_THREAD::Set_Writable(const wxString& path)
{
    const std::string p = Sys_Path(path);
    struct stat st;
    if (p.empty() || lstat(p.c_str(), &st) != 0) return -1;
    // A link's own mode means nothing here, and chmod would change its target.
    if (S_ISLNK(st.st_mode)) return 0;
    if (Owner_Writable(st)) return 0;
    // Owner-write only: write for everyone would outlive a removal that fails.
    return chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : -1;
}

int DelFiles_THREAD::Remove_Entry(const wxString& path, bool folder) const
{
    const std::string p = Sys_Path(path);
    struct stat st;
    if (p.empty() || lstat(p.c_str(), &st) != 0) return -1;
    // The tree may be older than the disk: never remove something of another kind.
    if (folder != (bool)S_ISDIR(st.st_mode)) return -1;
    if (!m_Del_ReadOnly) {
        // The kernel does not ask the entry's own write bit, and asks nothing of root.
        if (!S_ISLNK(st.st_mode) && !Owner_Writable(st)) return -1;
        struct stat pst;
        if (stat(Parent_Of(p).c_str(), &pst) != 0 || !Owner_Writable(pst)) return -1;
    }
    return (folder ? rmdir(p.c_str()) : unlink(p.c_str())) == 0 ? 0 : -1;
}

// Removes one selected entry of the tree from the destination, with its log line; on success
// the entry no longer has a destination side.
template <class ACCESS>
bool DelFiles_THREAD::Delete_Tree_Entry(DualTreeBASE_ITEM* entry, const wxString& path, bool folder, ACCESS& access)
{
    LogPut_Printf(folder ? wxT("\rFolder-Deleting [%s] -->") : wxT("\rFile-Deleting   [%s] -->"), path);
    if (m_Del_ReadOnly) {
        Set_Writable(path);
        access.Make_Writable();
    }
    const bool ok = Remove_Entry(path, folder) == 0;
    if (ok) {
        Lock lock(m_pTree->m_Tree_Lock);
        entry->m_Exist[1] = 0;
    }
    Log_Result(ok);
    return ok;
}

// The children to walk and the folder's destination path, copied under the lock: the walk
// itself does disk work and must not hold it.
void DelFiles_THREAD::Snapshot(DualTreeCtl_NODE* node, std::vector<DualTreeBASE_ITEM*>& kids, wxString& path)
{
    Lock lock(m_pTree->m_Tree_Lock);
    kids.assign(node->m_pChildren.get(), node->m_pChildren.get() + node->m_Count_Children);
    path = node->Get_FullPath(1);
}

int DelFiles_THREAD::Delete_Child_Files(DualTreeCtl_NODE* node)
{
    std::vector<DualTreeBASE_ITEM*> kids;
    wxString node_path;
    Snapshot(node, kids, node_path);
    Folder_ACCESS access(node_path);
    int errors = 0;
    for (DualTreeBASE_ITEM* child : kids) {
        if (!Going_On()) return -1;
        DualTreeCtl_NODE* sub = nullptr;
        wxString path;
        {
            Lock lock(m_pTree->m_Tree_Lock);
            if (!child || !child->m_pCtl || child->m_Exist[1] == 0) continue;
            if (child->isNode()) {
                sub = Ctl_Node(child);
            } else {
                if (!(child->m_pCtl->i_State & st_SELECTED)) continue;
                path = child->m_pCtl->Get_FullPath(1);
            }
        }
        if (sub) {
            const int r = Delete_Child_Files(sub);
            if (r < 0) return -1;
            errors += r;
            continue;
        }
        if (path.empty()) continue;
        if (!Delete_Tree_Entry(child, path, false, access)) ++errors;
    }
    return errors;
}

int DelFiles_THREAD::Delete_Child_Folders(DualTreeCtl_NODE* node)
{
    std::vector<DualTreeBASE_ITEM*> kids;
    wxString node_path;
    Snapshot(node, kids, node_path);
    Folder_ACCESS access(node_path);
    int errors = 0;
    for (DualTreeBASE_ITEM* child : kids) {
        if (!Going_On()) return -1;
        DualTreeCtl_NODE* sub = nullptr;
        bool selected = false;
        wxString path;
        {
            Lock lock(m_pTree->m_Tree_Lock);
            if (!child || !child->isNode() || child->m_Exist[1] == 0) continue;
            sub = Ctl_Node(child);
            if (!sub) continue;
            selected = (sub->i_State & st_SELECTED) != 0;
            if (selected) path = sub->Get_FullPath(1);
        }
        if (!selected) {
            const int r = Delete_Child_Folders(sub);
            if (r < 0) return -1;
            errors += r;
            continue;
        }
        if (path.empty()) continue;
        if (m_Del_NonEmpty) {
            const int r = Delete_Folder_Forcedly(path);
            // A folder that cannot be opened is judged by its own removal below.
            if (r != -1) {
                if (r < 0) return -1;  // cancelled: what was not reached is still inside
                errors += r;
            }
        }
        if (!Delete_Tree_Entry(sub, path, true, access)) ++errors;
    }
    return errors;
}

int DelFiles_THREAD::Delete_Folder_Forcedly(const wxString& path)
{
    const std::string p = Sys_Path(path);
    struct stat st;
    // lstat on the path without its separator: a link to a folder is not opened.
    if (p.empty() || lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    std::vector<Dir_Entry> entries;
    const int listed = Read_Dir_Entries(From_FS(p), entries);
    if (listed < 0 && entries.empty()) return -1;

    wxString base = path;
    if (!base.EndsWith(wxT("/"))) base += wxT('/');
    // A listing that broke off leaves names behind: the folder cannot become empty.
    unsigned count = listed < 0 ? 1 : 0;
    // Removing the content needs the folder's own write bit; the folder goes next anyway.
    if (m_Del_ReadOnly) Set_Writable(path);

    for (const Dir_Entry& e : entries) {
        if (e.m_Is_Dir) continue;
        if (!Going_On()) return (int)(count | k_Cancelled_Bit);
        const wxString full = base + From_FS(e.m_Bytes);
        LogPut_Printf(wxT("\rFile-Deleting   [%s] -->"), full);
        if (m_Del_ReadOnly) Set_Writable(full);
        const bool ok = Remove_Entry(full, false) == 0;
        if (!ok) count = Add_Count(count, 1);
        Log_Result(ok);
    }
    for (const Dir_Entry& e : entries) {
        if (!e.m_Is_Dir) continue;
        if (!Going_On()) return (int)(count | k_Cancelled_Bit);
        const wxString sub = base + From_FS(e.m_Bytes) + wxT("/");
        const int w = Delete_Folder_Forcedly(sub);
        if (w == -1) {
            // Not opened, so not emptied: it stays, and that is one failure.
            count = Add_Count(count, 1);
            continue;
        }
        if (w < 0) return (int)(Add_Count(count, (unsigned)w & ~k_Cancelled_Bit) | k_Cancelled_Bit);
        if (w != 0) {
            count = Add_Count(count, (unsigned)w);
            continue;
        }
        LogPut_Printf(wxT("\rFolder-Deleting [%s] -->"), sub);
        if (m_Del_ReadOnly) Set_Writable(sub);
        const bool ok = Remove_Entry(sub, true) == 0;
        if (!ok) count = Add_Count(count, 1);
        Log_Result(ok);
    }
    return (int)count;
}
