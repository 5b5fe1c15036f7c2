#include "ops/listing/listing_prefetch.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "ops/disk/dir_chain.h"
#include "ops/disk/disk_kind.h"
#include "util/fd_budget.h"

namespace {

constexpr int k_Max_Threads = 8;
constexpr size_t k_Window = 256;  // folders read ahead of the last one taken

thread_local Listing_PREFETCH* t_Current = nullptr;

std::atomic<int> g_Forced_Threads{0};
std::atomic<bool> g_Hook_Set{false};
std::mutex g_Hook_Mutex;
std::function<void(int, const Folder_NAMES&)> g_Read_Hook;

void Call_Read_Hook(int side, const Folder_NAMES& names)
{
    if (!g_Hook_Set.load(std::memory_order_acquire)) return;
    std::function<void(int, const Folder_NAMES&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_Hook_Mutex);
        hook = g_Read_Hook;
    }
    if (hook) hook(side, names);
}

// Whether the root's device takes parallel reads; an unreachable root is left to the owner,
// who reports it.
bool Root_Takes_Parallel_Reads(const std::string& root)
{
    Dir_CHAIN chain(2);
    if (chain.Open_Root(root) != 0) return false;
    const int fd = chain.Fd();
    return fd >= 0 && !Seeks_On_Parallel_Reads(fd);
}

}  // namespace

std::string Folder_Key(int side, const Folder_NAMES& names)
{
    std::string key(1, (char)('0' + (side & 1)));
    for (const std::string& n : names) {
        key += n;
        key += '\0';  // never part of a name
    }
    return key;
}

void Read_Folder_Listing(const Folder_NAMES& names, Folder_LISTING& out, const std::function<bool()>& going_on,
                         int stat_threads)
{
    out = Folder_LISTING();
    Dir_CHAIN chain(2);
    int fd = names.empty() ? -ENOENT : chain.Open_Root(names[0]);
    for (size_t i = 1; fd >= 0 && i < names.size(); ++i) fd = chain.Enter(names[i]);
    if (fd >= 0) fd = chain.Fd();
    if (fd < 0) {
        out.m_Result = fd;
        out.m_Open_Failed = true;
        return;
    }
    chain.Identity(out.m_Dev, out.m_Ino);
    const int r = Read_Entries_With_Stats_At(fd, chain.Path(), out.m_Entries, out.m_Stats, going_on, stat_threads);
    if (r < 0) {
        out.m_Result = r;
        out.m_Entries.clear();
        out.m_Stats.clear();
    }
}

Listing_PREFETCH::Listing_PREFETCH(std::function<bool()> going_on)
    : m_Going_On(std::move(going_on)), m_pPrev(t_Current)
{
    t_Current = this;
}

void Listing_PREFETCH::Taken(size_t index)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (index + 1 > m_Taken_Upto) m_Taken_Upto = index + 1;
        // Waiting readers are woken once the window has moved by a good part of itself, not
        // at every folder: a wake-up costs more than reading a small folder.
        if (m_Workers_Waiting > 0 && m_Taken_Upto >= m_Woken_At + k_Window / 4) {
            m_Woken_At = m_Taken_Upto;
            wake = true;
        }
    }
    if (wake) m_Taken.notify_all();
}

Listing_PREFETCH::~Listing_PREFETCH()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop.store(true);
    }
    m_Taken.notify_all();
    for (std::thread& t : m_Pool) t.join();
    t_Current = m_pPrev;
}

Listing_PREFETCH* Listing_PREFETCH::Current()
{
    return t_Current;
}

void Listing_PREFETCH::Set_Threads_For_Test(int threads)
{
    g_Forced_Threads.store(threads);
}

void Listing_PREFETCH::Set_Read_Hook_For_Test(std::function<void(int side, const Folder_NAMES& names)> hook)
{
    std::lock_guard<std::mutex> lock(g_Hook_Mutex);
    g_Read_Hook = std::move(hook);
    g_Hook_Set.store((bool)g_Read_Hook, std::memory_order_release);
}

void Listing_PREFETCH::Add(int side, Folder_NAMES names)
{
    if (m_Started) return;
    std::string key = Folder_Key(side, names);
    if (m_Index.count(key)) return;
    auto t = std::make_unique<TASK>();
    t->m_Side = side & 1;
    t->m_Names = std::move(names);
    m_Index.emplace(std::move(key), m_Tasks.size());
    m_Tasks.push_back(std::move(t));
}

void Listing_PREFETCH::Start()
{
    if (m_Started) return;
    m_Started = true;
    if (m_Tasks.size() < 2) return;  // one folder: the owner reads it when taking it
    const int forced = g_Forced_Threads.load();
    if (forced == 1) return;
    // Folders on a disk that seeks are read by the owner alone, one at a time, as it takes
    // them: parallel reads there only make the head jump.
    std::map<std::string, bool> parallel_root;
    size_t pooled = 0;
    std::vector<bool> pool_ok(m_Tasks.size());
    for (size_t i = 0; i < m_Tasks.size(); ++i) {
        const std::string& root = m_Tasks[i]->m_Names.empty() ? std::string() : m_Tasks[i]->m_Names[0];
        auto it = parallel_root.find(root);
        if (it == parallel_root.end()) it = parallel_root.emplace(root, Root_Takes_Parallel_Reads(root)).first;
        pool_ok[i] = it->second;
        if (pool_ok[i]) ++pooled;
    }
    for (size_t i = 0; i < m_Tasks.size(); ++i)
        if (!pool_ok[i]) m_Tasks[i]->m_State.store(4);  // the owner's own
    int cores = (int)std::thread::hardware_concurrency();
    if (cores < 1) cores = 1;
    int threads = forced > 1 ? forced : std::min(cores, k_Max_Threads);
    // Each reader holds a few descriptors (its way down, the folder, the listing's stream).
    threads = std::min(threads, std::max(1, Fd_Budget() / 4));
    threads = (int)std::min<size_t>((size_t)threads, pooled);
    if (threads < 1) return;
    m_Stat_Threads = std::max(1, k_Max_Threads / threads);
    for (int i = 0; i < threads; ++i) {
        try {
            m_Pool.emplace_back([this] { Work(); });
        } catch (...) {
            break;  // fewer readers: the owner reads what is left as it takes it
        }
    }
}

void Listing_PREFETCH::Run(TASK& t)
{
    Read_Folder_Listing(t.m_Names, t.m_Listing, [this] { return !m_Stop.load() && (!m_Going_On || m_Going_On()); },
                        m_Stat_Threads);
    Call_Read_Hook(t.m_Side, t.m_Names);
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        t.m_State.store(2);
        wake = m_Owner_Waiting;
    }
    if (wake) m_Done.notify_all();
}

void Listing_PREFETCH::Work()
{
    for (;;) {
        if (m_Stop.load() || (m_Going_On && !m_Going_On())) return;
        const size_t i = m_Next.fetch_add(1);
        if (i >= m_Tasks.size()) return;
        {
            // No further ahead of the owner's takes than a window, so a large tree is never
            // held in memory twice.
            std::unique_lock<std::mutex> lock(m_Mutex);
            ++m_Workers_Waiting;
            m_Taken.wait(lock, [&] { return m_Stop.load() || i < m_Taken_Upto + k_Window; });
            --m_Workers_Waiting;
            if (m_Stop.load()) return;
        }
        TASK& t = *m_Tasks[i];
        int waiting = 0;
        if (t.m_State.compare_exchange_strong(waiting, 1)) Run(t);
    }
}

void Listing_PREFETCH::Read_All()
{
    for (auto& task : m_Tasks) {
        if (m_Going_On && !m_Going_On()) return;
        TASK& t = *task;
        int waiting = 0;
        int own = 4;
        if (t.m_State.compare_exchange_strong(waiting, 1) || t.m_State.compare_exchange_strong(own, 1)) {
            Run(t);
            continue;
        }
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Owner_Waiting = true;
        m_Done.wait(lock, [&] { return t.m_State.load() != 1; });
        m_Owner_Waiting = false;
    }
}

bool Listing_PREFETCH::Take(int side, const Folder_NAMES& names, Folder_LISTING& out)
{
    auto it = m_Index.find(Folder_Key(side, names));
    if (it == m_Index.end()) return false;
    TASK& t = *m_Tasks[it->second];
    int state = t.m_State.load();
    if (state == 3) return false;
    if (state == 4) {
        // The owner's own: read here, now, as a listing without a prefetch would.
        t.m_State.store(3);
        Taken(it->second);
        return false;
    }
    int waiting = 0;
    if (m_Going_On && !m_Going_On() && t.m_State.compare_exchange_strong(waiting, 3)) {
        Taken(it->second);
        return false;  // stopped: not read ahead, the caller's own listing sees the stop
    }
    waiting = 0;
    if (t.m_State.compare_exchange_strong(waiting, 1)) {
        Run(t);
    } else {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Owner_Waiting = true;
        m_Done.wait(lock, [&] { return t.m_State.load() == 2; });
        m_Owner_Waiting = false;
    }
    out = std::move(t.m_Listing);
    t.m_Listing = Folder_LISTING();
    t.m_State.store(3);
    Taken(it->second);
    return true;
}
