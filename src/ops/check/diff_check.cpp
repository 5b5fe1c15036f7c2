#include "ops/check/diff_check.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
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
#include "ops/listing/walk_seen.h"
#include "ops/check/pair_walk.h"
#include "ops/compare/time_precision.h"
#include "ops/disk/disk_kind.h"
#include "ops/listing/load_sides.h"
#include "ops/remote/remote_root.h"
#include "ops/side/side_access.h"
#include "util/fd_budget.h"
#include "util/fs_names.h"

static_assert(k_Seen_Structure == k_Diff_Structure && k_Seen_Content == k_Diff_Content, "one meaning of the bits");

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

// A walk on disk: both sides opened down to the folder, its first task started in the pool.
struct Diff_Chk_THREAD::Early_WALK {
    explicit Early_WALK(int budget) : m_Chain{Dir_CHAIN(budget), Dir_CHAIN(budget)} {}
    DualTreeCtl_NODE* m_pNode = nullptr;
    size_t m_Index = 0;           // among the children of the folder whose loop started it
    bool m_Count_Plan = false;
    unsigned m_Generation = 0;    // the pool's walks it belongs to (see End_Walks)
    Dir_CHAIN m_Chain[2];         // the start folders, borrowed by the walk
    Pair_TASK* m_pTask = nullptr;
};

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
    m_Early_Next.reset();
    m_Left.clear();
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
    // The walks on disk of the sub-folders after this one, started ahead; they end before
    // their folders close (the guard, declared after them, goes first).
    std::deque<std::unique_ptr<Early_WALK>> early;
    size_t early_from = 0;  // the next child to look at for a walk ahead
    struct END_EARLY {
        Diff_Chk_THREAD* m_pJob;
        std::deque<std::unique_ptr<Early_WALK>>& m_Early;
        ~END_EARLY()
        {
            if (m_Early.empty()) return;
            m_pJob->m_Early_Count -= (int)m_Early.size();
            m_pJob->End_Walks();
        }
    } end_early{this, early};
    int sum = 0;
    for (size_t k = 0; k < kids.size(); ++k) {
        DualTreeBASE_ITEM* child = kids[k];
        if (!Going_On()) return sum;  // unfinished: the folder stays unchecked
        Start_Early(kids, k, early, early_from);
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
            // Its walk, when one was started ahead for it.
            while (!early.empty() && early.front()->m_Index <= k) {
                std::unique_ptr<Early_WALK> e = std::move(early.front());
                early.pop_front();
                --m_Early_Count;
                if (e->m_Index == k) m_Early_Next = std::move(e);
                else m_Left.push_back(std::move(e));  // readers may still be in it
            }
            Seen_ANSWER seen;
            const bool plan = m_Plan_Off == 0;
            if (m_pSeen &&
                Answer_From_Seen(*m_pSeen, m_pRoot, sub, m_Rule,
                                 m_Walk_Threads > 0 ? m_Walk_Threads : Read_Ahead_POLICY::Or_Machine(Policy()).Walk_Threads(),
                                 [this] { return Going_On(); },
                                 [&](const struct stat& a, const struct stat* b) {
                                     if (plan) m_Plan.Leaf(a, b, m_Rule);
                                 },
                                 seen, Disk()) == 0) {
                f = seen.m_Bits;
                m_Due += seen.m_Due;
                m_Excluded += seen.m_Excluded;
                m_Progress.Add_Items(seen.m_Folders);
            } else {
                f = Diff_Check_Children_OnMedia(sub);
            }
            if (m_Early_Next) m_Left.push_back(std::move(m_Early_Next));  // not the one it wanted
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

int Diff_Chk_THREAD::Open_Walk(DualTreeCtl_NODE* node, Early_WALK& w, bool quiet)
{
    std::vector<std::string> names[2];  // from the folder up to the side's root
    {
        Read_Lock lock(m_pRoot->m_Tree_Lock);
        if (node->m_Exist[0] != 1 || node->m_Exist[1] != 1) return k_Diff_Structure;
        for (int s = 0; s < 2; ++s)
            for (const DualTreeBASE_ITEM* p = node; p; p = p->m_pParent[s]) names[s].push_back(To_FS(p->m_Name[s]));
    }
    w.m_pNode = node;
    w.m_Count_Plan = m_Plan_Off == 0;
    Dir_CHAIN* chain = w.m_Chain;
    for (int s = 0; s < 2; ++s) {
        int r = chain[s].Open_Root(names[s].back());
        size_t i = names[s].size() - 1;
        while (r == 0 && i-- > 0) r = chain[s].Enter(names[s][i]);
        if (r < 0) {
            if (quiet) return k_Diff_Error;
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
            if (quiet) return k_Diff_Error;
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
    // Started early only where the readers take it.
    if (quiet && (!parallel || m_pPool->Threads() == 0)) return k_Diff_Cancelled;
    std::string rel[2];
    for (int s = 0; s < 2; ++s) {
        std::vector<std::string> down(names[s].rbegin(), names[s].rend());
        rel[s] = Rel_Path_Of(down);
    }
    m_pPool->m_Count_Plan = w.m_Count_Plan;  // read by the walk's tasks only
    w.m_Generation = m_Pool_Generation;
    w.m_pTask = m_pPool->Start(fd[0], chain[0].Path(), fd[1], chain[1].Path(), parallel, rel[0], rel[1]);
    return 0;
}

void Diff_Chk_THREAD::End_Walks()
{
    if (m_pPool) m_pPool->End();
    ++m_Pool_Generation;  // the tasks of walks started before are gone
    m_Left.clear();       // no reader holds their folders now
}

void Diff_Chk_THREAD::Start_Early(const std::vector<DualTreeBASE_ITEM*>& kids, size_t at,
                                  std::deque<std::unique_ptr<Early_WALK>>& early, size_t& from)
{
    // Walks ahead keep the readers busy while this thread takes one (the pool is made by the
    // first walk).
    if (from < at) from = at;
    if (from >= kids.size() || (m_pPool && m_pPool->Threads() == 0)) return;
    // After a backup most folders are answered from what its walk saw: reading them ahead
    // would be the second read of both trees that the answers spare.
    if (m_pSeen) return;
    // A few walks ahead keep them busy; more only hold more tasks (measured: 4 as fast as 15
    // on 1M files in 50k folders, with a fifth less memory).
    const size_t ahead = 4;
    if (early.size() >= ahead) return;
    int budget = 0;
    while (early.size() < ahead && from < kids.size() && Going_On()) {
        // The children the loop walks on disk, as it picks them; a folder of files alone is
        // looked through once, under one lock.
        size_t i = from;
        DualTreeCtl_NODE* sub = nullptr;
        bool plan_off = false;
        {
            Read_Lock lock(m_pRoot->m_Tree_Lock);
            for (; i < kids.size() && !sub; ++i) {
                DualTreeBASE_ITEM* child = kids[i];
                if (!child || !(child->m_pCtl->i_State & st_BACKUP_OPT) || !child->isNode()) continue;
                if (child->m_Exist[0] != 1 || child->m_Exist[1] != 1) continue;
                if (Ctl_Node(child)->m_Loaded[0] == 1) continue;
                sub = Ctl_Node(child);
                plan_off = child->m_Name[0] != child->m_Name[1];
            }
        }
        from = i;
        if (!sub) break;
        --i;  // the child found
        if (budget == 0) budget = std::max(4, Fd_Budget() / 4);
        auto w = std::make_unique<Early_WALK>(budget);
        w->m_Index = i;
        if (plan_off) ++m_Plan_Off;
        const int r = Open_Walk(sub, *w, true);
        if (plan_off) --m_Plan_Off;
        if (r != 0) {
            // Not started: a failure is met, and said, at its turn. Where no reader would take
            // a walk (one thread, a disk that seeks) none is tried again in this folder.
            if (r == k_Diff_Cancelled) from = kids.size();
            continue;
        }
        early.push_back(std::move(w));
        ++m_Early_Count;
    }
}

int Diff_Chk_THREAD::Diff_Check_Children_OnMedia(DualTreeCtl_NODE* node)
{
    std::unique_ptr<Early_WALK> w;
    if (m_Early_Next && m_Early_Next->m_pNode == node && m_Early_Next->m_Count_Plan == (m_Plan_Off == 0) &&
        m_Early_Next->m_Generation == m_Pool_Generation) {
        w = std::move(m_Early_Next);
    } else {
        const int budget = std::max(4, Fd_Budget() / 4);  // shared with the pool's walk below
        w = std::make_unique<Early_WALK>(budget);
        if (const int r = Open_Walk(node, *w, false)) return r;
    }
    const int result = Check_On_Media(node, w->m_pTask);
    // A walk taken to its end has no task left in the readers' hands: its folders may close.
    // Otherwise (stopped), or without walks started ahead, every walk ends before they do.
    if ((result & k_Diff_Cancelled) || !Going_On() || m_Early_Count == 0) End_Walks();
    else m_pPool->Drop_Walk(w->m_pTask);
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
        if (m_Plan_Off > 0 || !t->m_Count_Plan) return;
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
    if (t->m_Count_Plan) Plan_Add(t->m_Plan);

    // Folders: they enter the tree, paired as on disk, so their summaries can be kept; the
    // pairs are examined in turn. A folder listed into the tree meanwhile is left as listed.
    const std::vector<std::string>* dirs = t->m_Dirs;
    const std::vector<int>* pd = t->m_Pd;
    std::vector<DualTreeCtl_NODE*> sub(dirs[0].size(), nullptr);
    if (node && (!dirs[0].empty() || !dirs[1].empty())) {
        const std::shared_ptr<Pair_FD> fd0 = m_pPool->Fd_Of(t, 0), fd1 = m_pPool->Fd_Of(t, 1);
        const Stat_Dir_SCOPE scope(node, fd0 ? fd0->Fd() : -1, fd1 ? fd1->Fd() : -1);  // for the adds below
        auto Add = [&](int s, size_t i) {
            Lock lock(m_pRoot->m_Tree_Lock);
            if (node->m_Loaded[0] == 1 || node->m_Loaded[1] == 1) return;
            bool failed = false;
            const int j = pd[s][i];
            // A pair the walk has opened already: the statuses it read then, else read here.
            Pair_TASK* kid = s == 0 && j >= 0 ? t->m_Kids[i] : nullptr;
            const bool known = kid && m_pPool->Is_Done(kid);
            for (int side = 0; side < 2; ++side) {
                const bool ok = known && kid->m_Facts[side].m_Ok;
                // Only a pair (s == 0, j >= 0) is known: i indexes dirs[0] there, not otherwise.
                const std::string* name = !ok ? nullptr : side == 0 ? &dirs[0][i] : &dirs[1][(size_t)j];
                scope.Set_Side_Entry(side, name, ok ? &kid->m_Facts[side] : nullptr);
            }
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
