#include "ops/diff_check.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/name_pairing.h"
#include "ops/dir_chain.h"
#include "ops/dir_enum.h"
#include "ops/file_compare.h"
#include "ops/folder_pair_add.h"
#include "util/fd_budget.h"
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
    m_Progress.Add_Items();  // a folder examined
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
                Count_Error();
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
            // Listed into the tree while it was examined on disk: the next check compares it
            // through the tree, entry by entry.
            if (loaded[0] == 1 || sub->m_Loaded[0] != 1) sub->Flag_Diff = Clamp16(f);
        }
        if (shown) Request_Repaint();
        if (f != 0) ++sum;
    }
    Lock lock(m_pRoot->m_Tree_Lock);
    pNod_Root->Flag_Diff = Clamp16(sum);
    return sum;
}

int Diff_Chk_THREAD::Report(const std::string& path, int err, bool folder)
{
    const wxString shown = From_FS(path);
    LogPut_Msg(folder ? Folder_Reading_Error(shown, err) : File_Reading_Error(shown, err));
    Count_Error();
    return k_Diff_Error;
}

int Diff_Chk_THREAD::Diff_Check_Children_OnMedia(DualTreeCtl_NODE* node)
{
    std::vector<std::string> names[2];  // from the folder up to the side's root
    {
        Lock lock(m_pRoot->m_Tree_Lock);
        if (node->m_Exist[0] != 1 || node->m_Exist[1] != 1) return k_Diff_Structure;
        for (int s = 0; s < 2; ++s)
            for (const DualTreeBASE_ITEM* p = node; p; p = p->m_pParent[s]) names[s].push_back(To_FS(p->m_Name[s]));
    }
    // Both sides share the walk's budget.
    const int budget = std::max(4, Fd_Budget() / 2);
    Dir_CHAIN chain[2] = {Dir_CHAIN(budget), Dir_CHAIN(budget)};
    for (int s = 0; s < 2; ++s) {
        int r = chain[s].Open_Root(names[s].back());
        size_t i = names[s].size() - 1;
        while (r == 0 && i-- > 0) r = chain[s].Enter(names[s][i]);
        if (r < 0) {
            std::string path;
            for (size_t k = names[s].size(); k-- > 0;) {
                if (!path.empty() && path.back() != '/') path += '/';
                path += names[s][k];
            }
            return Report(path, r, true);  // nothing stored: the folder stays unchecked
        }
    }
    return Check_On_Media(node, chain);
}

int Diff_Chk_THREAD::Check_On_Media(DualTreeCtl_NODE* node, Dir_CHAIN* chain)
{
    int fd[2];
    std::vector<std::string> files[2], dirs[2];
    for (int s = 0; s < 2; ++s) {
        fd[s] = chain[s].Fd();
        if (fd[s] < 0) return Report(chain[s].Path(), fd[s], true);
        std::vector<Dir_Entry> list;
        const int r = Read_Dir_Entries_At(fd[s], chain[s].Path(), list);
        if (r < 0) return Report(chain[s].Path(), r, true);  // a short listing is no listing
        for (Dir_Entry& e : list) (e.m_Is_Dir ? dirs[s] : files[s]).push_back(std::move(e.m_Bytes));
        std::sort(files[s].begin(), files[s].end());
        std::sort(dirs[s].begin(), dirs[s].end());
    }
    m_Progress.Add_Items();  // a folder examined
    if (!Going_On()) return k_Diff_Cancelled;  // not stored: the folder stays unchecked
    if (node && m_After_Listing_Hook) m_After_Listing_Hook(node);

    // Names pair as the tree pairs them, files and folders apart.
    const bool fold = g_Case_Sensitive == 0;
    auto Has_Alone = [](const std::vector<int> partner[2]) {
        for (int s = 0; s < 2; ++s)
            if (std::find(partner[s].begin(), partner[s].end(), -1) != partner[s].end()) return true;
        return false;
    };
    auto In = [&](int s, const std::string& name) {
        std::string p = chain[s].Path();
        if (p.empty() || p.back() != '/') p += '/';
        return p + name;
    };
    int result = 0;

    // Files: the first difference is enough for the summary.
    std::vector<int> pf[2];
    Pair_Names(files[0], files[1], fold, pf);
    if (Has_Alone(pf)) {
        result |= k_Diff_Structure;
    } else {
        for (size_t i = 0; i < files[0].size(); ++i) {
            if (!Going_On()) return result | k_Diff_Cancelled;
            const std::string& n0 = files[0][i];
            const std::string& n1 = files[1][(size_t)pf[0][i]];
            struct stat a, b;
            if (fstatat(fd[0], n0.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0) {
                result |= Report(In(0, n0), errno, false);
                continue;
            }
            if (fstatat(fd[1], n1.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) {
                result |= Report(In(1, n1), errno, false);
                continue;
            }
            if (Compare_Stats(a, b, g_DeadBand_Sec) > 1) {
                result |= k_Diff_Content;
                break;
            }
        }
    }

    // Folders: they enter the tree, paired as here, so their summaries can be kept; the pairs
    // are examined in turn. A folder listed into the tree meanwhile is left as listed.
    std::vector<int> pd[2];
    Pair_Names(dirs[0], dirs[1], fold, pd);
    if (Has_Alone(pd)) result |= k_Diff_Structure;
    std::vector<DualTreeCtl_NODE*> sub(dirs[0].size(), nullptr);
    if (node) {
        const Stat_Dir_SCOPE scope(node, fd[0], fd[1]);
        auto Add = [&](int s, size_t i) {
            Lock lock(m_pRoot->m_Tree_Lock);
            if (node->m_Loaded[0] == 1 || node->m_Loaded[1] == 1) return;
            bool failed = false;
            const int j = pd[s][i];
            DualTreeBASE_ITEM* e;
            if (j < 0) e = Add_Folder_Alone(node, s, From_FS(dirs[s][i]), &failed);
            else e = Add_Folder_Pair(node, From_FS(dirs[0][i]), From_FS(dirs[1][(size_t)j]), &failed);
            if (failed) result |= Report(In(s, dirs[s][i]), ENOMEM, true);
            if (j >= 0) sub[i] = Ctl_Node(e);
        };
        for (size_t i = 0; i < dirs[0].size(); ++i) {
            if (!Going_On()) return result | k_Diff_Cancelled;
            Add(0, i);
        }
        for (size_t j = 0; j < dirs[1].size(); ++j) {
            if (!Going_On()) return result | k_Diff_Cancelled;
            if (pd[1][j] < 0) Add(1, j);
        }
    }
    for (size_t i = 0; i < dirs[0].size(); ++i) {
        if (pd[0][i] < 0) continue;
        if (!Going_On()) return result | k_Diff_Cancelled;
        const std::string& n0 = dirs[0][i];
        const std::string& n1 = dirs[1][(size_t)pd[0][i]];
        int r = chain[0].Enter(n0);
        if (r < 0) {
            result |= Report(In(0, n0), r, true);
            continue;
        }
        r = chain[1].Enter(n1);
        if (r < 0) {
            result |= Report(In(1, n1), r, true);
            chain[0].Pop();
            continue;
        }
        const int f = Check_On_Media(sub[i], chain);
        chain[0].Pop();
        chain[1].Pop();
        result |= f;
        if (f & k_Diff_Cancelled) return result | k_Diff_Cancelled;
    }

    if (!node) return result;
    Lock lock(m_pRoot->m_Tree_Lock);
    // A side listed into the tree keeps its listing (the backup copies what the tree shows);
    // such a folder's summary is left to the next check, through the tree.
    const bool listed = node->m_Loaded[0] == 1 || node->m_Loaded[1] == 1;
    for (int s = 0; s < 2; ++s)
        if (node->m_Loaded[s] != 1) node->m_Loaded[s] = -1;
    node->Flag_Diff = listed ? -1 : Clamp16(result);
    return result;
}
