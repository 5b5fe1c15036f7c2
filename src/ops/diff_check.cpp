#include "ops/diff_check.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "ops/dir_enum.h"
#include "ops/file_compare.h"
#include "util/fs_names.h"

namespace {

using Lock = Tree_LOCK;

int64_t Now_Ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int16_t Clamp16(int v)
{
    return (int16_t)std::min(v, 32767);
}

// Names of one folder, split into files and folders, sorted by their bytes (for UTF-8 the
// same order as by code points). The folder stays open for the status calls.
struct Side_LIST {
    int m_Fd = -1;
    std::vector<std::string> m_Files, m_Dirs;
    ~Side_LIST()
    {
        if (m_Fd >= 0) close(m_Fd);
    }
    bool Read(const wxString& path)
    {
        m_Fd = open(To_FS(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_Fd < 0) return false;
        int dup_fd = dup(m_Fd);
        DIR* dir = dup_fd >= 0 ? fdopendir(dup_fd) : nullptr;
        if (!dir) {
            if (dup_fd >= 0) close(dup_fd);
            return false;
        }
        while (struct dirent* d = readdir(dir)) {
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            bool is_dir = d->d_type == DT_DIR;
            if (d->d_type == DT_UNKNOWN) {
                struct stat st;
                is_dir = fstatat(m_Fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            (is_dir ? m_Dirs : m_Files).emplace_back(n);
        }
        closedir(dir);
        std::sort(m_Files.begin(), m_Files.end());
        std::sort(m_Dirs.begin(), m_Dirs.end());
        return true;
    }
};

}  // namespace

Diff_Chk_THREAD::Diff_Chk_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder)
    : MyThread_BASE(k_Job_Diff_Check, frame), m_pHolder(holder)
{
}

int Diff_Chk_THREAD::Entry()
{
    LogPut_Msg(wxT("\n\r*** Diff-Check Start ***\n"));
    m_pRoot = m_pHolder->Root();
    Diff_Check_Children_OnTree(m_pRoot);
    Post_Event(thread_Evt_DiffChk_Finished);
    LogPut_Msg(wxT("\n\r*** Diff-Check End   ***\n"));
    return 0;
}

void Diff_Chk_THREAD::Request_Repaint()
{
    const int64_t now = Now_Ms();
    if (now - m_Last_Repaint_Ms < k_Repaint_Interval_Ms) return;
    m_Last_Repaint_Ms = now;
    Post_Event(thread_Evt_Repaint);
}

int Diff_Chk_THREAD::Diff_Check_Children_OnTree(DualTreeCtl_NODE* pNod_Root)
{
    std::vector<DualTreeBASE_ITEM*> kids;
    {
        Lock lock(m_pRoot->m_Tree_Lock);
        if (pNod_Root->Flag_Diff >= 0) return pNod_Root->Flag_Diff;
        kids.assign(pNod_Root->m_pChildren.get(), pNod_Root->m_pChildren.get() + pNod_Root->m_Count_Children);
    }
    int sum = 0;
    for (DualTreeBASE_ITEM* child : kids) {
        if (!Going_On()) return sum;  // unfinished: the folder stays unchecked
        DualTreeCtl_NODE* sub = nullptr;
        int8_t loaded[2] = {0, 0};
        {
            Lock lock(m_pRoot->m_Tree_Lock);
            if (!child || !(child->m_pCtl->i_State & st_BACKUP_OPT)) continue;
            if (child->m_Exist[0] != 1 || child->m_Exist[1] != 1) {
                ++sum;
                continue;
            }
            if (!child->isNode()) {
                int r = child->m_pCtl->Compare_Sides(g_DeadBand_Sec);
                if (r < 0 || r > 1) ++sum;
                continue;
            }
            sub = Ctl_Node(child);
            loaded[0] = sub->m_Loaded[0];
            loaded[1] = sub->m_Loaded[1];
        }
        int f;
        if (loaded[0] == 1) {
            if (loaded[1] != 1) {
                LogPut_Msg(wxT("Backup_THREAD::Diff_Check_Children_OnTree()  *** Fatal-Error *** 100"));
                return sum;
            }
            f = Diff_Check_Children_OnTree(sub);
        } else {
            f = Diff_Check_Children_OnMedia(sub);
        }
        if (!Going_On()) return sum;  // the sub-folder may be unfinished too
        bool shown;
        {
            Lock lock(m_pRoot->m_Tree_Lock);
            DualTreeBASE_ItemNODE* holder = sub->Any_Parent();
            shown = holder && holder->m_pCtl && (holder->m_pCtl->i_State & st_OPEN_MASK);
            sub->Flag_Diff = Clamp16(f);
        }
        if (shown) Request_Repaint();
        if (f != 0) ++sum;
    }
    Lock lock(m_pRoot->m_Tree_Lock);
    pNod_Root->Flag_Diff = Clamp16(sum);
    return sum;
}

int Diff_Chk_THREAD::Diff_Check_Children_OnMedia(DualTreeCtl_NODE* node)
{
    wxString path[2];
    {
        Lock lock(m_pRoot->m_Tree_Lock);
        if (node->m_Exist[0] != 1 || node->m_Exist[1] != 1) return k_Diff_Structure;
        path[0] = node->Get_FullPath(0);
        path[1] = node->Get_FullPath(1);
    }
    Side_LIST side[2];
    if (!side[0].Read(path[0]) || !side[1].Read(path[1])) return k_Diff_Error;
    if (!Going_On()) return k_Diff_Cancelled;  // not stored: the folder stays unchecked

    int result = 0;
    // Files: the first difference is enough for the summary.
    const auto& f0 = side[0].m_Files;
    const auto& f1 = side[1].m_Files;
    if (f0.size() != f1.size()) {
        result |= k_Diff_Structure;
    } else {
        for (size_t i = 0; i < f0.size(); ++i) {
            if (!Going_On()) return result | k_Diff_Cancelled;
            if (f0[i] != f1[i]) {
                result |= k_Diff_Structure;
                break;
            }
            struct stat a, b;
            if (fstatat(side[0].m_Fd, f0[i].c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 ||
                fstatat(side[1].m_Fd, f1[i].c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) {
                result |= k_Diff_Error;
                continue;
            }
            if (Compare_Stats(a, b, g_DeadBand_Sec) > 1) {
                result |= k_Diff_Content;
                break;
            }
        }
    }

    // Folders: merge the two sorted lists; sub-folders enter the tree so their summaries can
    // be kept, and the ones on both sides are examined in turn.
    const auto& d0 = side[0].m_Dirs;
    const auto& d1 = side[1].m_Dirs;
    if (d0.size() != d1.size()) result |= k_Diff_Structure;
    auto Add_One = [&](int s, const std::string& name) {
        Lock lock(m_pRoot->m_Tree_Lock);
        if (node->Add_Child_OneSide(true, s, From_FS(name), nullptr, -1) < 0) result |= k_Diff_Error;
        result |= k_Diff_Structure;
    };
    size_t i = 0, j = 0;
    while (i < d0.size() || j < d1.size()) {
        if (!Going_On()) return result | k_Diff_Cancelled;
        if (j >= d1.size()) {
            Add_One(0, d0[i++]);
        } else if (i >= d0.size()) {
            Add_One(1, d1[j++]);
        } else if (d0[i] != d1[j]) {
            if (d0[i] < d1[j]) Add_One(0, d0[i++]);
            else Add_One(1, d1[j++]);
        } else {
            DualTreeBASE_ITEM* child = nullptr;
            int r;
            {
                Lock lock(m_pRoot->m_Tree_Lock);
                r = node->Add_Child_BothSides(true, From_FS(d0[i]), &child, -1);
            }
            if (r < 0) {
                result |= k_Diff_Error;
            } else {
                DualTreeCtl_NODE* sub = Ctl_Node(child);
                int f = Diff_Check_Children_OnMedia(sub);
                result |= f;
                if (!Going_On() || (f & k_Diff_Cancelled)) return result | k_Diff_Cancelled;
            }
            ++i;
            ++j;
        }
    }

    Lock lock(m_pRoot->m_Tree_Lock);
    node->Flag_Diff = Clamp16(result);
    node->m_Loaded[0] = -1;
    node->m_Loaded[1] = -1;
    return result;
}
