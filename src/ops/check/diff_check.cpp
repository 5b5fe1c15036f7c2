#include "ops/check/diff_check.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/name_pairing.h"
#include "ops/compare/copy_rule.h"
#include "ops/disk/dir_chain.h"
#include "ops/disk/dir_enum.h"
#include "ops/listing/exclude_filter.h"
#include "ops/compare/file_compare.h"
#include "ops/listing/folder_pair_add.h"
#include "ops/check/pair_walk.h"
#include "ops/compare/time_precision.h"
#include "ops/disk/disk_kind.h"
#include "ops/listing/load_sides.h"
#include "ops/remote/remote_root.h"
#include "ops/side/side_access.h"
#include "util/fd_budget.h"
#include "util/fs_names.h"

namespace {

using Lock = Tree_LOCK;
// Reading entries and setting their difference marks moves no row: the view's kept layout
// stays good under it.
using Read_Lock = Tree_READ_LOCK;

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
    : Diff_Chk_THREAD(k_Job_Diff_Check, frame, holder)
{
}

Diff_Chk_THREAD::Diff_Chk_THREAD(int kind, wxEvtHandler* frame, DualTree_HOLDER* holder)
    : MyThread_BASE(kind, frame), m_pHolder(holder)
{
}

Diff_Chk_THREAD::~Diff_Chk_THREAD() = default;

int Diff_Chk_THREAD::Entry()
{
    LogPut_Msg(wxT("\n\r*** Diff-Check Start ***\n"));
    Begin_Check();
    Diff_Check_Children_OnTree(m_pRoot);
    m_Plan.m_Complete = Going_On() && !m_Plan_Stopped;
    End_Check();
    Post_Event(thread_Evt_DiffChk_Finished);
    LogPut_Msg(wxT("\n\r*** Diff-Check End   ***\n"));
    return 0;
}

void Diff_Chk_THREAD::Begin_Check()
{
    m_pRoot = m_pHolder->Root();
    wxString roots[2], lines;
    {
        Read_Lock lock(m_pRoot->m_Tree_Lock);
        roots[0] = wxString(m_pRoot->m_Name[0].wc_str());  // own buffers for this thread
        roots[1] = wxString(m_pRoot->m_Name[1].wc_str());
    }
    m_Rule = Prepare_Check_Rule(m_pHolder->m_Pair, roots[0], roots[1], lines);
    for (int s = 0; s < 2; ++s) m_Remote[s] = Is_Remote_Root(roots[s]) ? Side_Access_For(To_FS(roots[s])) : nullptr;
    m_Remote_Pair = m_Remote[0] || m_Remote[1];
    m_Rule.m_Clamp_Count = &m_Clamped;
    if (!lines.empty()) LogPut_Msg(lines);
    m_pExcludes = m_pHolder->m_Pair.Excludes();  // compiled once for the whole check
    const wxString bad_patterns = m_pHolder->m_Pair.Exclude_Problem();
    if (!bad_patterns.empty()) LogPut_Msg(Bad_Patterns_Line(bad_patterns));
    m_Excluded = 0;
    m_Dst_Root = roots[1];
    m_Plan = Backup_PLAN();
    m_Plan_Stopped = false;
    m_Plan_Off = 0;
}

void Diff_Chk_THREAD::Plan_Add(const Backup_PLAN& part)
{
    if (m_Plan_Off == 0) m_Plan.Add(part);
}

void Diff_Chk_THREAD::Plan_Entry(DualTreeBASE_ITEM* item, bool children)
{
    if (m_Plan_Off > 0) return;
    const Backup_PLAN part = Count_Entry_Plan(m_pRoot, item, children, m_Rule, m_pExcludes.get(), [this] { return Going_On(); });
    if (!part.m_Complete) m_Plan_Stopped = true;
    m_Plan.Add(part);
}

void Diff_Chk_THREAD::End_Check()
{
    m_pPool.reset();  // every walker joined before the completion goes out
    Time_GRAIN dst;
    if (m_Clamped.load() > 0 && m_pHolder->m_Pair.Grain(1, To_FS(m_Dst_Root), dst))
        LogPut_Msg(Clamp_Line(dst, m_Clamped.load()));
    if (m_Excluded > 0) LogPut_Msg(Excluded_Line(m_Excluded));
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
    int earlier = -1;
    {
        Read_Lock lock(m_pRoot->m_Tree_Lock);
        if (pNod_Root->Flag_Diff >= 0) {
            m_Due_Complete = false;  // found by an earlier check: what a backup would copy is not known
            earlier = pNod_Root->Flag_Diff;
        } else {
            kids.assign(pNod_Root->m_pChildren.get(), pNod_Root->m_pChildren.get() + pNod_Root->m_Count_Children);
        }
    }
    if (earlier >= 0) {
        Plan_Entry(pNod_Root, true);
        return earlier;
    }
    m_Progress.Add_Items();  // a folder examined
    int sum = 0;
    for (size_t k = 0; k < kids.size(); ++k) {
        DualTreeBASE_ITEM* child = kids[k];
        if (!Going_On()) return sum;  // unfinished: the folder stays unchecked
        DualTreeCtl_NODE* sub = nullptr;
        int8_t loaded[2] = {0, 0};
        // A file the tree's figures say a backup copies, looked at on disk as the backup does.
        std::string leaf_path[2];
        bool leaf_due = false;
        // The plan: the entry counted as a whole (what the check does not read, or names that
        // pair only by case), or below through the check's own walk (off: counted elsewhere).
        bool plan_whole = false, plan_off = false;
        {
            Read_Lock lock(m_pRoot->m_Tree_Lock);
            if (!child || !(child->m_pCtl->i_State & st_BACKUP_OPT)) continue;
            const bool same_name = child->m_Name[0] == child->m_Name[1];
            if (child->m_Exist[0] == 1 && (child->m_Exist[1] != 1 || !same_name)) {
                plan_whole = true;
                plan_off = child->isNode() && child->m_Exist[1] == 1;
            }
            if (child->m_Exist[0] != 1 || child->m_Exist[1] != 1) {
                ++sum;
                // The backup copies what the destination lacks (a folder it creates), and fails
                // where a side of a source entry cannot be read.
                if (child->m_Exist[0] == -1 || (child->m_Exist[0] == 1 && child->m_Exist[1] == -1)) ++m_Due;
                else if (child->m_Exist[0] == 1 && child->isNode()) ++m_Due;
                else if (child->m_Exist[0] == 1) leaf_path[0] = child->m_pCtl->Get_FullPath_FS(0);
            } else if (!child->isNode()) {
                int r = child->m_pCtl->Compare_Sides(m_Rule);
                if (r < 0 || r > 1) ++sum;
                if (Tree_Says_Due(r)) {
                    // Where the tree's figures call for no copy, the plan reads nothing either.
                    plan_whole = true;
                    leaf_path[0] = child->m_pCtl->Get_FullPath_FS(0);
                    leaf_path[1] = child->m_pCtl->Get_FullPath_FS(1);
                }
            } else {
                sub = Ctl_Node(child);
                loaded[0] = sub->m_Loaded[0];
                loaded[1] = sub->m_Loaded[1];
            }
        }
        if (plan_whole) Plan_Entry(child, false);
        if (!sub && leaf_path[0].empty()) continue;
        if (!sub) {
            struct stat a, b;
            if (::lstat(leaf_path[0].c_str(), &a) != 0) leaf_due = true;  // the backup would fail on it
            else if (leaf_path[1].empty()) leaf_due = Leaf_Decision(a, nullptr, m_Rule) == leaf_Copy;
            else if (::lstat(leaf_path[1].c_str(), &b) != 0) leaf_due = errno != ENOENT || Leaf_Decision(a, nullptr, m_Rule) == leaf_Copy;
            else leaf_due = Leaf_Decision(a, &b, m_Rule) == leaf_Copy;
            if (leaf_due) ++m_Due;
            continue;
        }
        if (m_Remote_Pair && (loaded[0] != 1 || loaded[1] != 1)) {
            // A remote side has no descriptors to walk: the folder is listed into the tree.
            const int lr = Load_Folder_Sides_Job(sub, &m_pHolder->m_Sorter, m_pRoot->m_Tree_Lock, [this] { return Going_On(); }, this);
            if (lr == 2 || !Going_On()) return sum;
            for (int s = 0; s < 2; ++s)
                if (m_Remote[s] && m_Remote[s]->Gone()) {
                    Count_Error();
                    Set_Gone();
                    return sum;
                }
            Read_Lock lock(m_pRoot->m_Tree_Lock);
            loaded[0] = sub->m_Loaded[0];
            loaded[1] = sub->m_Loaded[1];
            if (loaded[0] != 1 || loaded[1] != 1) {
                Count_Error();  // said by the listing
                sub->Flag_Diff = k_Diff_Error;
                ++sum;
                continue;
            }
        }
        int f;
        if (loaded[0] == 1) {
            if (loaded[1] != 1) {
                LogPut_Msg(wxT("Backup_THREAD::Diff_Check_Children_OnTree()  *** Fatal-Error *** 100"));
                Count_Error();
                // Not examined further: the rest is counted as a whole.
                if (!plan_whole) Plan_Entry(child, false);
                for (size_t r = k + 1; r < kids.size(); ++r) {
                    bool whole;
                    {
                        Read_Lock lock(m_pRoot->m_Tree_Lock);
                        whole = kids[r] && (kids[r]->m_pCtl->i_State & st_BACKUP_OPT) && kids[r]->m_Exist[0] == 1;
                    }
                    if (whole) Plan_Entry(kids[r], false);
                }
                return sum;
            }
            if (plan_off) ++m_Plan_Off;
            f = Diff_Check_Children_OnTree(sub);
        } else {
            if (plan_off) ++m_Plan_Off;
            f = Diff_Check_Children_OnMedia(sub);
        }
        if (plan_off) --m_Plan_Off;
        if (!Going_On()) return sum;  // the sub-folder may be unfinished too
        bool shown;
        {
            Read_Lock lock(m_pRoot->m_Tree_Lock);
            DualTreeBASE_ItemNODE* holder = sub->Any_Parent();
            shown = holder && holder->m_pCtl && (holder->m_pCtl->i_State & st_OPEN_MASK);
            // Listed into the tree while it was examined on disk: the next check compares it
            // through the tree, entry by entry.
            if (loaded[0] == 1 || sub->m_Loaded[0] != 1) sub->Flag_Diff = Clamp16(f);
        }
        if (shown) Request_Repaint();
        if (f != 0) ++sum;
    }
    Read_Lock lock(m_pRoot->m_Tree_Lock);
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
        Read_Lock lock(m_pRoot->m_Tree_Lock);
        if (node->m_Exist[0] != 1 || node->m_Exist[1] != 1) return k_Diff_Structure;
        for (int s = 0; s < 2; ++s)
            for (const DualTreeBASE_ITEM* p = node; p; p = p->m_pParent[s]) names[s].push_back(To_FS(p->m_Name[s]));
    }
    // The way down to the folder shares the budget with the pool's walk below it.
    const int budget = std::max(4, Fd_Budget() / 4);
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
            Plan_Entry(node, false);
            return Report(path, r, true);  // nothing stored: the folder stays unchecked
        }
    }
    int fd[2];
    for (int s = 0; s < 2; ++s) {
        fd[s] = chain[s].Fd();
        if (fd[s] < 0) {
            Plan_Entry(node, false);
            return Report(chain[s].Path(), fd[s], true);
        }
    }
    const Read_Ahead_POLICY& policy = Read_Ahead_POLICY::Or_Machine(Policy());
    if (!m_pPool) {
        int threads = m_Walk_Threads > 0 ? m_Walk_Threads : policy.Walk_Threads();
        // The job's own thread runs tasks too; 1 is the walk by one thread.
        const int workers = threads > 1 ? threads : 0;
        const int pool_budget = std::max(4, Fd_Budget() / 2 - 4 * workers);
        m_pPool = std::make_unique<Pair_Walk_POOL>(workers, pool_budget, [this] { return Going_On(); }, Disk());
        m_pPool->m_Rule = m_Rule;
        m_pPool->m_pExcludes = m_pExcludes;
    }
    // Parallel walks only make a spinning disk seek: one thread there.
    const bool parallel =
        m_Walk_Threads > 0 || (!policy.Seeks(fd[0]) && !policy.Seeks(fd[1]));
    m_pPool->m_Count_Plan = m_Plan_Off == 0;  // read by the walk's tasks only
    std::string rel[2];
    for (int s = 0; s < 2; ++s) {
        std::vector<std::string> down(names[s].rbegin(), names[s].rend());
        rel[s] = Rel_Path_Of(down);
    }
    Pair_TASK* task = m_pPool->Begin(fd[0], chain[0].Path(), fd[1], chain[1].Path(), parallel, rel[0], rel[1]);
    const int result = Check_On_Media(node, task);
    m_pPool->End();  // before the chains close the borrowed folders
    return result;
}

int Diff_Chk_THREAD::Check_On_Media(DualTreeCtl_NODE* node, Pair_TASK* task)
{
    Pair_TASK* t = m_pPool->Wait(task);
    if (!t) return k_Diff_Cancelled;
    struct RELEASE {
        Pair_Walk_POOL* m_pPool;
        Pair_TASK* m_pTask;
        ~RELEASE() { m_pPool->Release(m_pTask); }
    } release{m_pPool.get(), t};
    // What the walk could not read of a folder pair is counted from the disk as a whole.
    auto Plan_Disk = [&](const std::string& src, const std::string& dst, const std::string& rel) {
        if (m_Plan_Off > 0 || !m_pPool->m_Count_Plan) return;
        const Backup_PLAN part = Count_Disk_Plan(src, dst, rel, m_Rule, m_pExcludes.get(), [this] { return Going_On(); });
        if (!part.m_Complete) m_Plan_Stopped = true;
        m_Plan.Add(part);
    };
    for (int s = 0; s < 2; ++s)
        if (t->m_List_Err[s] < 0) {
            if (!t->m_Plan_Elsewhere) Plan_Disk(t->m_Dir[0]->Path(), t->m_Dir[1]->Path(), t->m_Rel[0]);
            return Report(t->m_Dir[s]->Path(), t->m_List_Err[s], true);
        }
    if (!t->m_Listed) return k_Diff_Cancelled;  // stopped before its listings
    m_Progress.Add_Items();  // a folder examined
    m_Excluded += t->m_Excluded;
    if (!Going_On()) return k_Diff_Cancelled;  // not stored: the folder stays unchecked
    if (node && m_After_Listing_Hook) m_After_Listing_Hook(node);

    int result = 0;
    for (const Pair_TASK::FILE_ERROR& e : t->m_File_Errors)
        result |= Report(t->m_Dir[e.m_Side]->In(e.m_Name), e.m_Err, false);
    if (t->m_Cancelled) return result | k_Diff_Cancelled;
    result |= t->m_Bits;
    if (t->m_Due) ++m_Due;
    if (m_pPool->m_Count_Plan) Plan_Add(t->m_Plan);

    // Folders: they enter the tree, paired as on disk, so their summaries can be kept; the
    // pairs are examined in turn. A folder listed into the tree meanwhile is left as listed.
    const std::vector<std::string>* dirs = t->m_Dirs;
    const std::vector<int>* pd = t->m_Pd;
    std::vector<DualTreeCtl_NODE*> sub(dirs[0].size(), nullptr);
    if (node) {
        const std::shared_ptr<Pair_FD> fd0 = m_pPool->Fd_Of(t, 0), fd1 = m_pPool->Fd_Of(t, 1);
        const Stat_Dir_SCOPE scope(node, fd0 ? fd0->Fd() : -1, fd1 ? fd1->Fd() : -1);  // for the adds below
        auto Add = [&](int s, size_t i) {
            Lock lock(m_pRoot->m_Tree_Lock);
            if (node->m_Loaded[0] == 1 || node->m_Loaded[1] == 1) return;
            bool failed = false;
            const int j = pd[s][i];
            DualTreeBASE_ITEM* e;
            if (j < 0) e = Add_Folder_Alone(node, s, From_FS(dirs[s][i]), &failed, &scope);
            else e = Add_Folder_Pair(node, From_FS(dirs[0][i]), From_FS(dirs[1][(size_t)j]), &failed, &scope);
            if (failed) result |= Report(t->m_Dir[s]->In(dirs[s][i]), ENOMEM, true);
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
    m_pPool->Release(t);  // the kids may keep its descriptors a little longer
    for (size_t i = 0; i < dirs[0].size(); ++i) {
        if (pd[0][i] < 0) continue;
        if (!Going_On()) return result | k_Diff_Cancelled;
        Pair_TASK* kid = m_pPool->Wait(t->m_Kids[i]);
        if (!kid) return result | k_Diff_Cancelled;
        if ((kid->m_Open_Err[0] < 0 || kid->m_Open_Err[1] < 0) && !kid->m_Plan_Elsewhere)
            Plan_Disk(t->m_Dir[0]->In(dirs[0][i]), t->m_Dir[1]->In(dirs[0][i]), Rel_Join(t->m_Rel[0], dirs[0][i]));
        for (int s = 0; s < 2; ++s)
            if (kid->m_Open_Err[s] < 0) {
                result |= Report(t->m_Dir[s]->In(dirs[s][s == 0 ? i : (size_t)pd[0][i]]), kid->m_Open_Err[s], true);
                m_pPool->Release(kid);
                break;
            }
        if (kid->m_Open_Err[0] < 0 || kid->m_Open_Err[1] < 0) continue;
        const int f = Check_On_Media(sub[i], kid);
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
