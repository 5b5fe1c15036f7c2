#include "ops/check/pair_walk.h"

#include "ops/compare/copy_rule.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "model/compare_settings.h"
#include "model/name_pairing.h"
#include "ops/disk/dir_enum.h"
#include "ops/compare/file_compare.h"
#include "ops/listing/exclude_filter.h"
#include "ops/disk/held_root.h"
#include "ops/listing/root_hidden.h"

Pair_FD::Pair_FD(int fd, bool own, std::atomic<int>* held) : m_Fd(fd), m_Own(own), m_pHeld(own ? held : nullptr)
{
    if (m_pHeld) m_pHeld->fetch_add(1);
}

Pair_FD::~Pair_FD()
{
    if (m_Own && m_Fd >= 0) ::close(m_Fd);
    if (m_pHeld) m_pHeld->fetch_sub(1);
}

std::string Pair_DIR::Path() const
{
    std::vector<const Pair_DIR*> up;
    for (const Pair_DIR* d = this; d; d = d->m_Parent.get()) up.push_back(d);
    std::string p;
    for (size_t i = up.size(); i-- > 0;) {
        if (!p.empty() && p.back() != '/') p += '/';
        p += up[i]->m_Name;
    }
    return p;
}

std::string Pair_DIR::In(const std::string& name) const
{
    std::string p = Path();
    if (p.empty() || p.back() != '/') p += '/';
    return p + name;
}

Pair_Walk_POOL::Pair_Walk_POOL(int threads, int fd_budget, std::function<bool()> go_on, Disk_CALLS& disk)
    : m_Budget(std::max(4, fd_budget)), m_Go_On(std::move(go_on)), m_Disk(disk)
{
    // A task started and not yet taken by the caller keeps its descriptors only while it has
    // sub-folders to open and the pool is within its budget, and little else: the window
    // spans a few wide folders' sub-folders, so the readers are not held inside one of them.
    const size_t window = (size_t)std::max(2, std::min(4096, m_Budget));
    m_pEngine = std::make_unique<Read_AHEAD>(
        threads, window, [this](Read_AHEAD::JOB& job) { Run(static_cast<Pair_TASK*>(&job)); }, m_Go_On);
}

Pair_Walk_POOL::~Pair_Walk_POOL()
{
    End();
    m_pEngine.reset();
}

Pair_TASK* Pair_Walk_POOL::Begin(int fd0, const std::string& path0, int fd1, const std::string& path1,
                                 bool parallel, const std::string& rel0, const std::string& rel1)
{
    End();
    return Start(fd0, path0, fd1, path1, parallel, rel0, rel1);
}

Pair_TASK* Pair_Walk_POOL::Start(int fd0, const std::string& path0, int fd1, const std::string& path1,
                                 bool parallel, const std::string& rel0, const std::string& rel1)
{
    auto task = std::make_shared<Pair_TASK>();
    const int fd[2] = {fd0, fd1};
    const std::string* path[2] = {&path0, &path1};
    for (int s = 0; s < 2; ++s) {
        task->m_Dir[s] = std::make_shared<Pair_DIR>();
        task->m_Dir[s]->m_Name = *path[s];
        task->m_Dir[s]->m_Fd = std::make_shared<Pair_FD>(fd[s], false, nullptr);
    }
    task->m_Rel[0] = rel0;
    task->m_Rel[1] = rel1;
    task->m_Order.assign(1, m_Walks++);
    // A walk's first folder goes before the sub-folders of the walks before it: it leads to
    // all of its own, which the readers then take while the caller is still on those.
    task->m_Rank = -1;
    task->m_Parallel = parallel && m_pEngine->Threads() > 0;
    task->m_Count_Plan = m_Count_Plan;
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        m_Tasks[task->m_Order[0]].push_back(task);
    }
    m_Open.store(true);
    if (task->m_Parallel) m_pEngine->Queue(task);
    return task.get();
}

void Pair_Walk_POOL::Drop_Walk(Pair_TASK* first)
{
    std::vector<std::shared_ptr<Pair_TASK>> gone;
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        auto it = m_Tasks.find(first->m_Order[0]);
        if (it == m_Tasks.end()) return;
        gone.swap(it->second);
        m_Tasks.erase(it);
    }
}

void Pair_Walk_POOL::End()
{
    m_Open.store(false);
    m_pEngine->Clear();
    std::lock_guard<std::mutex> lk(m_Mutex);
    m_Tasks.clear();
    m_Walks = 0;
}

bool Pair_Walk_POOL::Is_Done(Pair_TASK* t)
{
    return m_pEngine->Is_Done(*t);
}

Pair_TASK* Pair_Walk_POOL::Wait(Pair_TASK* t)
{
    return m_pEngine->Wait(*t, true) ? t : nullptr;
}

void Pair_Walk_POOL::Release(Pair_TASK* t)
{
    if (t->m_Released || !m_pEngine->Is_Done(*t)) return;
    t->m_Released = true;
    m_pEngine->Release(*t);
    Drop_User(t);
}

void Pair_Walk_POOL::Drop_User(Pair_TASK* t)
{
    if (t->m_Users.fetch_sub(1) != 1) return;
    for (int s = 0; s < 2; ++s) {
        std::lock_guard<std::mutex> lk(t->m_Dir[s]->m_Mutex);
        if (t->m_pParent) t->m_Dir[s]->m_Fd.reset();  // the start folders are borrowed: kept
    }
}

std::shared_ptr<Pair_FD> Pair_Walk_POOL::Fd_Of(Pair_TASK* t, int side)
{
    std::shared_ptr<Pair_FD> fd;
    if (Get_Fd(t->m_Dir[side], fd) < 0) return nullptr;
    return fd;
}

int Pair_Walk_POOL::Get_Fd(const std::shared_ptr<Pair_DIR>& dir, std::shared_ptr<Pair_FD>& out)
{
    // Up to the nearest folder held, then down again by name, each the folder seen before.
    std::vector<Pair_DIR*> down;
    std::shared_ptr<Pair_FD> cur;
    for (Pair_DIR* d = dir.get(); d; d = d->m_Parent.get()) {
        {
            std::lock_guard<std::mutex> lk(d->m_Mutex);
            cur = d->m_Fd;
        }
        if (cur) break;
        down.push_back(d);
    }
    if (!cur) return -EBADF;
    for (size_t i = down.size(); i-- > 0;) {
        Pair_DIR* d = down[i];
        struct stat st;
        const int fd = Reopen_Sub_Dir(cur->Fd(), d->m_Name, d->m_Known, d->m_Dev, d->m_Ino, st);
        if (fd < 0) return fd;
        cur = std::make_shared<Pair_FD>(fd, true, &m_Held);
    }
    out = std::move(cur);
    return 0;
}

// Opens the task's folder on one side from its parent's and learns its identity.
int Pair_Walk_POOL::Open(Pair_TASK* t, int side, std::shared_ptr<Pair_FD>& out)
{
    Pair_DIR* d = t->m_Dir[side].get();
    std::shared_ptr<Pair_FD> parent;
    int r = Get_Fd(d->m_Parent, parent);
    if (r < 0) return r;
    const int fd = Open_Sub_Dir(m_Disk, parent->Fd(), d->m_Name);
    if (fd < 0) return fd;
    struct stat st;
    if (m_Disk.Fstat(fd, &st) != 0) {
        r = -errno;
        ::close(fd);
        return r;
    }
    d->m_Known = true;
    d->m_Dev = st.st_dev;
    d->m_Ino = st.st_ino;
    t->m_Facts[side].m_Time_Ms = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    t->m_Facts[side].m_Size = 0;
    t->m_Facts[side].m_Ok = true;
    out = std::make_shared<Pair_FD>(fd, true, &m_Held);
    // Over the budget the folder is not kept: it is opened again when needed.
    if (m_Held.load() <= m_Budget) {
        std::lock_guard<std::mutex> lk(d->m_Mutex);
        d->m_Fd = out;
    }
    return 0;
}

void Pair_Walk_POOL::Run(Pair_TASK* t)
{
    if (!m_Go_On()) {
        t->m_Cancelled = true;
        return;
    }
    t->m_Users.store(1);  // the caller's release
    std::shared_ptr<Pair_FD> fd[2];
    if (t->m_pParent) {
        t->m_Open_Err[0] = Open(t, 0, fd[0]);
        if (t->m_Open_Err[0] == 0) t->m_Open_Err[1] = Open(t, 1, fd[1]);
        Drop_User(t->m_pParent);
        if (t->m_Open_Err[0] < 0 || t->m_Open_Err[1] < 0) return;
    }
    std::vector<std::string> files[2];
    for (int s = 0; s < 2; ++s) {
        const int r = fd[s] ? 0 : Get_Fd(t->m_Dir[s], fd[s]);
        if (r < 0) {
            t->m_List_Err[s] = r;
            return;
        }
        std::vector<Dir_Entry> list;
        t->m_List_Err[s] = Read_Dir_Entries_At(fd[s]->Fd(), t->m_Dir[s]->Path(), list, m_Disk);
        if (t->m_List_Err[s] < 0) return;  // a short listing is no listing
        if (s == 1)
            Drop_Temp_Names(list, nullptr, [&](const std::string& name) {
                return std::binary_search(files[0].begin(), files[0].end(), name) ||
                       std::binary_search(t->m_Dirs[0].begin(), t->m_Dirs[0].end(), name);
            });
        if (m_pExcludes) t->m_Excluded += Drop_Excluded(*m_pExcludes, t->m_Rel[s], list);
        for (Dir_Entry& e : list) (e.m_Is_Dir ? t->m_Dirs[s] : files[s]).push_back(std::move(e.m_Bytes));
        std::sort(files[s].begin(), files[s].end());
        std::sort(t->m_Dirs[s].begin(), t->m_Dirs[s].end());
    }
    t->m_Listed = true;
    if (!m_Go_On()) {
        t->m_Cancelled = true;
        return;
    }

    const bool fold = g_Case_Sensitive == 0;
    auto Has_Alone = [](const std::vector<int> partner[2]) {
        for (int s = 0; s < 2; ++s)
            if (std::find(partner[s].begin(), partner[s].end(), -1) != partner[s].end()) return true;
        return false;
    };
    // Folders first: their pairs go to the readers at once, so that the walk below a folder
    // starts while its files are still being compared.
    Pair_Names(t->m_Dirs[0], t->m_Dirs[1], fold, t->m_Pd);
    if (Has_Alone(t->m_Pd)) t->m_Bits |= 1;
    // A folder of the source alone is one a backup would create (noted once the files are
    // read, which stop at the first file due).
    const bool dir_due = std::find(t->m_Pd[0].begin(), t->m_Pd[0].end(), -1) != t->m_Pd[0].end();
    t->m_Kids.assign(t->m_Dirs[0].size(), nullptr);
    std::vector<std::shared_ptr<Pair_TASK>> made;
    std::vector<std::string> plan_alone;  // source folders counted here, on the source's spelling
    for (size_t i = 0; i < t->m_Dirs[0].size(); ++i) {
        const int j = t->m_Pd[0][i];
        if (j < 0 || t->m_Dirs[0][i] != t->m_Dirs[1][(size_t)j]) plan_alone.push_back(t->m_Dirs[0][i]);
        if (j < 0) continue;
        auto k = std::make_shared<Pair_TASK>();
        k->m_pParent = t;
        k->m_Parallel = t->m_Parallel;
        k->m_Count_Plan = t->m_Count_Plan;
        k->m_Order = t->m_Order;
        k->m_Order.push_back((uint32_t)i);
        k->m_Plan_Elsewhere = t->m_Plan_Elsewhere || t->m_Dirs[0][i] != t->m_Dirs[1][(size_t)j];
        for (int s = 0; s < 2; ++s) {
            k->m_Dir[s] = std::make_shared<Pair_DIR>();
            k->m_Dir[s]->m_Parent = t->m_Dir[s];
            k->m_Dir[s]->m_Name = t->m_Dirs[s][s == 0 ? i : (size_t)j];
            if (m_pExcludes) k->m_Rel[s] = Rel_Join(t->m_Rel[s], k->m_Dir[s]->m_Name);
        }
        t->m_Kids[i] = k.get();
        made.push_back(std::move(k));
    }
    // The caller's release and each kid's open are the users of this folder's descriptors.
    t->m_Users.store((int)made.size() + 1);
    if (!made.empty()) {
        {
            std::lock_guard<std::mutex> lk(m_Mutex);
            std::vector<std::shared_ptr<Pair_TASK>>& walk = m_Tasks[t->m_Order[0]];
            walk.insert(walk.end(), made.begin(), made.end());
        }
        // The readers may take the kids once their parent's users are counted.
        if (t->m_Parallel && m_Open.load())
            m_pEngine->Queue(std::vector<Read_AHEAD::JOB_REF>(made.begin(), made.end()));
    }
    // Files: the first difference is enough for the summary, and the first file a backup
    // would copy for that answer; the statuses are read until both are known (to the end
    // when the plan is counted, without further errors or bits from those read only for it).
    std::vector<int> pf[2];
    Pair_Names(files[0], files[1], fold, pf);
    const bool alone = Has_Alone(pf);
    if (alone) t->m_Bits |= 1;  // k_Diff_Structure
    const bool plan = t->m_Count_Plan && !t->m_Plan_Elsewhere;
    bool checking = true;
    for (size_t i = 0; i < files[0].size(); ++i) {
        const bool want_content = checking && !alone && !(t->m_Bits & 8);
        if (checking && !want_content && t->m_Due) {
            if (!plan) break;
            checking = false;
        }
        if (!m_Go_On()) {
            t->m_Cancelled = true;
            return;
        }
        const int j = pf[0][i];
        const std::string& n0 = files[0][i];
        struct stat a, b;
        if (Stat_Entry_At(fd[0]->Fd(), n0.c_str(), &a, m_Disk) != 0) {
            if (checking) t->m_File_Errors.push_back({0, n0, errno});
            continue;
        }
        if (j < 0) {
            if (checking && Leaf_Decision(a, nullptr, m_Rule) == leaf_Copy) t->m_Due = true;
            if (plan) t->m_Plan.Leaf(a, nullptr, m_Rule);
            continue;
        }
        const std::string& n1 = files[1][(size_t)j];
        const bool same_name = n1 == n0;
        if (plan && !same_name) {
            // The backup writes the source's spelling.
            struct stat c;
            const bool has = Stat_Entry_At(fd[1]->Fd(), n0.c_str(), &c, m_Disk) == 0;
            t->m_Plan.Leaf(a, has ? &c : nullptr, m_Rule);
            if (!checking) continue;
        }
        if (Stat_Entry_At(fd[1]->Fd(), n1.c_str(), &b, m_Disk) != 0) {
            if (checking) t->m_File_Errors.push_back({1, n1, errno});
            if (plan && same_name) t->m_Plan.Leaf(a, nullptr, m_Rule);
            continue;
        }
        if (plan && same_name) t->m_Plan.Leaf(a, &b, m_Rule);
        if (!checking) continue;
        if (want_content && Compare_Stats(a, b, m_Rule) > 1) t->m_Bits |= 8;  // k_Diff_Content
        if (!t->m_Due && Leaf_Decision(a, &b, m_Rule) == leaf_Copy) t->m_Due = true;
    }

    if (dir_due) t->m_Due = true;

    if (made.empty() && t->m_pParent && t->m_Dirs[0].empty() && t->m_Dirs[1].empty()) {
        // No sub-folder to open or to add: its descriptors close here, not on the caller's
        // thread, which does the tree's work alone. (The start folders are borrowed.)
        for (int s = 0; s < 2; ++s) {
            std::lock_guard<std::mutex> lk(t->m_Dir[s]->m_Mutex);
            t->m_Dir[s]->m_Fd.reset();
        }
        fd[0].reset();
        fd[1].reset();
    }
    if (!plan) return;
    // Not walked as pairs: read here (the kids go on meanwhile).
    for (const std::string& n : plan_alone) {
        const Backup_PLAN part = Count_Disk_Plan(t->m_Dir[0]->In(n), t->m_Dir[1]->In(n), Rel_Join(t->m_Rel[0], n),
                                                 m_Rule, m_pExcludes.get(), m_Go_On);
        if (!part.m_Complete) {
            t->m_Cancelled = true;
            return;
        }
        t->m_Plan.Add(part);
    }
}
