#include "ops/listing/listing_prefetch.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "ops/disk/dir_chain.h"

namespace {

constexpr size_t k_Window = 256;  // folders read ahead of the owner's takes

// Whether the root's device takes parallel reads; an unreachable root is left to the owner,
// who reports it.
bool Root_Takes_Parallel_Reads(const std::string& root, const Read_Ahead_POLICY& policy)
{
    Dir_CHAIN chain(2);
    if (chain.Open_Root(root) != 0) return false;
    const int fd = chain.Fd();
    return fd >= 0 && !policy.Seeks(fd);
}

// The folder's path for the disk's step.
std::string Path_Of(const Folder_NAMES& names)
{
    std::string p;
    for (const std::string& n : names) {
        if (!p.empty() && p.back() != '/') p += '/';
        p += n;
    }
    return p;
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
                         int stat_threads, const Read_Ahead_POLICY& policy, Disk_CALLS& disk)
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
    const int r = Read_Entries_With_Stats_At(fd, chain.Path(), out.m_Entries, out.m_Stats, going_on, stat_threads,
                                             policy, disk);
    if (r < 0) {
        out.m_Result = r;
        out.m_Entries.clear();
        out.m_Stats.clear();
    }
}

Listing_PREFETCH::Listing_PREFETCH(std::function<bool()> going_on, const Read_Ahead_POLICY& policy, Disk_CALLS& disk)
    : m_Going_On(std::move(going_on)), m_Policy(policy), m_Disk(disk)
{
    // No readers until Start: a take reads its folder itself.
    m_pEngine = std::make_unique<Read_AHEAD>(0, 0, [this](Read_AHEAD::JOB& job) { Run(static_cast<TASK&>(job)); },
                                             nullptr);
}

Listing_PREFETCH::~Listing_PREFETCH()
{
    m_Stop.store(true);
    m_pEngine.reset();  // its readers see the stop and are joined
}

bool Listing_PREFETCH::Going_On() const
{
    return !m_Stop.load() && (!m_Going_On || m_Going_On());
}

void Listing_PREFETCH::Add(int side, Folder_NAMES names)
{
    if (m_Started) return;
    std::string key = Folder_Key(side, names);
    if (m_Index.count(key)) return;
    auto t = std::make_shared<TASK>();
    t->m_Side = side & 1;
    t->m_Names = std::move(names);
    t->m_Order.assign(1, (uint32_t)m_Tasks.size());
    m_Index.emplace(std::move(key), m_Tasks.size());
    m_Tasks.push_back(std::move(t));
}

void Listing_PREFETCH::Start()
{
    if (m_Started) return;
    m_Started = true;
    if (m_Tasks.size() < 2) return;  // one folder: the owner reads it when taking it
    // One reader asked for is the owner alone; on a machine of one core a reader still lets
    // one folder's waiting overlap the owner's work.
    if (m_Policy.m_Threads == 1) return;
    int threads = m_Policy.Walk_Threads();
    // Folders on a disk that seeks are read by the owner alone, one at a time, as it takes
    // them: parallel reads there only make the head jump.
    std::map<std::string, bool> parallel_root;
    size_t pooled = 0;
    for (const auto& t : m_Tasks) {
        const std::string& root = t->m_Names.empty() ? std::string() : t->m_Names[0];
        auto it = parallel_root.find(root);
        if (it == parallel_root.end()) it = parallel_root.emplace(root, Root_Takes_Parallel_Reads(root, m_Policy)).first;
        t->m_Own = !it->second;
        if (!t->m_Own) ++pooled;
    }
    // Each reader holds a few descriptors (its way down, the folder, the listing's stream).
    threads = std::min(threads, Read_Ahead_POLICY::Fd_Readers(4));
    threads = (int)std::min<size_t>((size_t)threads, pooled);
    if (threads < 1) return;
    // A huge folder's statuses share the cores with the other readers.
    m_Stat_Threads = std::max(1, std::min(k_Folder_Stat_Thread_Cap, m_Policy.Walk_Threads()) / threads);
    m_pEngine = std::make_unique<Read_AHEAD>(
        threads, k_Window, [this](Read_AHEAD::JOB& job) { Run(static_cast<TASK&>(job)); }, [this] { return Going_On(); });
    for (const auto& t : m_Tasks)
        if (!t->m_Own) m_pEngine->Queue(t);
}

void Listing_PREFETCH::Run(TASK& t)
{
    Read_Folder_Listing(t.m_Names, t.m_Listing, [this] { return Going_On(); }, m_Stat_Threads, m_Policy, m_Disk);
    m_Disk.At(Disk_STEP::Listing_Read, Path_Of(t.m_Names), t.m_Side);
}

void Listing_PREFETCH::Read_All()
{
    for (const auto& task : m_Tasks) {
        if (m_Going_On && !m_Going_On()) return;
        TASK& t = *task;
        if (t.m_Taken) continue;
        m_pEngine->Wait(t);  // read here if no reader has it
        t.m_Read = true;
    }
}

bool Listing_PREFETCH::Take(int side, const Folder_NAMES& names, Folder_LISTING& out)
{
    auto it = m_Index.find(Folder_Key(side, names));
    if (it == m_Index.end()) return false;
    const size_t index = it->second;
    TASK& t = *m_Tasks[index];
    if (t.m_Taken) return false;
    t.m_Taken = true;
    // The readers keep a window ahead of the furthest folder taken: those passed over (never
    // taken, or not yet) leave it, as the taken ones do.
    for (; m_Passed < index; ++m_Passed) m_pEngine->Release(*m_Tasks[m_Passed]);
    if (m_Passed == index) ++m_Passed;
    // The owner's own: read by the caller, now, as a listing without a prefetch would.
    if (t.m_Own && !t.m_Read) return false;
    // Stopped: not read ahead, the caller's own listing sees the stop.
    if (m_Going_On && !m_Going_On() && m_pEngine->Claim(t)) return false;
    m_pEngine->Wait(t);
    out = std::move(t.m_Listing);
    t.m_Listing = Folder_LISTING();
    m_pEngine->Release(t);
    return true;
}
