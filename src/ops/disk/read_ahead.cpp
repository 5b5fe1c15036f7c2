#include "ops/disk/read_ahead.h"

#include <algorithm>
#include <chrono>

#include "ops/disk/disk_kind.h"
#include "util/fd_budget.h"
#include "util/usable_cores.h"

namespace {

// Below this a folder's statuses come faster from one thread than threads can be started.
constexpr size_t k_Default_Stat_Min_Entries = 4096;

int Cores() { return Usable_Cores(); }

}  // namespace

int Read_Ahead_POLICY::Walk_Threads() const
{
    return m_Threads > 0 ? m_Threads : std::min(Cores(), k_Walk_Thread_Cap);
}

bool Read_Ahead_POLICY::Seeks(int fd) const
{
    return m_Seeks >= 0 ? m_Seeks == 1 : Seeks_On_Parallel_Reads(fd);
}

int Read_Ahead_POLICY::Fd_Readers(int fds_each)
{
    return std::max(1, Fd_Budget() / std::max(1, fds_each));
}

size_t Read_Ahead_POLICY::Stat_Min_Entries() const
{
    return m_Stat_Min_Entries ? m_Stat_Min_Entries : k_Default_Stat_Min_Entries;
}

int Read_Ahead_POLICY::Stat_Threads(int dir_fd, size_t entries, int cap) const
{
    // (size_t)-1: a listing still being read that has passed the smallest size.
    if (entries < Stat_Min_Entries() || entries < 2) return 1;
    if (m_Stat_Threads > 0) return m_Stat_Threads;
    int n = std::min(Cores(), k_Folder_Stat_Thread_Cap);
    if (cap > 0) n = std::min(n, cap);
    return n > 1 && Seeks(dir_fd) ? 1 : n;
}

const Read_Ahead_POLICY& Read_Ahead_POLICY::Machine()
{
    static const Read_Ahead_POLICY machine;
    return machine;
}

Read_AHEAD::Read_AHEAD(int threads, size_t window, std::function<void(JOB&)> run, std::function<bool()> go_on)
    : m_Window(window), m_Resume(window - std::max<size_t>(1, window / 4)), m_Run(std::move(run)),
      m_Go_On(std::move(go_on))
{
    for (int i = 0; i < threads; ++i) {
        try {
            m_Threads.emplace_back([this] { Work(); });
        } catch (...) {
            break;  // fewer readers: the consumer runs what is left itself
        }
    }
}

Read_AHEAD::~Read_AHEAD()
{
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        m_Quit = true;
        for (const JOB_REF& j : m_Queue) j->m_State = JOB::k_Idle;
        m_Queue.clear();
    }
    m_Work_Cv.notify_all();
    for (std::thread& t : m_Threads) t.join();
}

bool Read_AHEAD::Queue(const JOB_REF& job)
{
    return Queue(std::vector<JOB_REF>(1, job)) == 1;
}

size_t Read_AHEAD::Queue(const std::vector<JOB_REF>& jobs)
{
    size_t queued = 0, idle = 0;
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        if (m_Quit) return 0;
        for (const JOB_REF& job : jobs) {
            if (!job || job->m_State != JOB::k_Idle || !m_Queue.insert(job).second) continue;
            job->m_State = JOB::k_Queued;
            ++queued;
        }
        idle = (size_t)m_Idle;
    }
    // A reader that is not asleep takes the next job without a wake.
    if (queued > 0 && idle > 0) Wake_Readers(queued, idle);
    return queued;
}

void Read_AHEAD::Wake_Readers(size_t jobs, size_t idle)
{
    // As many as there are jobs; all of them in one call when that is every one asleep.
    if (jobs >= idle) {
        m_Work_Cv.notify_all();
        return;
    }
    for (size_t i = 0; i < jobs; ++i) m_Work_Cv.notify_one();
}

void Read_AHEAD::Finish(JOB& job)
{
    job.m_State = JOB::k_Done;
    if (m_Waiting_Any > 0 ||
        (!m_Awaited.empty() && std::find(m_Awaited.begin(), m_Awaited.end(), &job) != m_Awaited.end()))
        m_Done_Cv.notify_all();
}

void Read_AHEAD::Work()
{
    std::unique_lock<std::mutex> lk(m_Mutex);
    for (;;) {
        ++m_Idle;
        m_Work_Cv.wait(lk, [&] {
            if (m_Quit) return true;
            if (m_Queue.empty() || m_Held) return false;
            if (m_Window && m_In_Window >= m_Window) {
                // Not further ahead of the consumer than a window, so a large tree is never
                // held twice; woken once it has moved a good part of itself, not at every job.
                m_Held = true;
                return false;
            }
            return true;
        });
        --m_Idle;
        if (m_Quit) return;
        if (m_Go_On && !m_Go_On()) return;  // stopped: what waits is the consumer's, who sees the stop
        JOB_REF job = *m_Queue.begin();
        m_Queue.erase(m_Queue.begin());
        job->m_State = JOB::k_Running;
        if (m_Window) {
            job->m_In_Window = true;
            ++m_In_Window;
        }
        ++m_Running;
        lk.unlock();
        m_Run(*job);
        lk.lock();
        --m_Running;
        Finish(*job);
    }
}

bool Read_AHEAD::Wait(JOB& job, bool give_up_on_stop)
{
    std::unique_lock<std::mutex> lk(m_Mutex);
    if (job.m_State == JOB::k_Idle || job.m_State == JOB::k_Queued) {
        if (job.m_State == JOB::k_Queued) {
            auto it = m_Queue.find(&job);
            if (it != m_Queue.end() && it->get() == &job) m_Queue.erase(it);
        }
        job.m_State = JOB::k_Running;
        if (m_Window && !job.m_In_Window) {
            job.m_In_Window = true;
            ++m_In_Window;
        }
        lk.unlock();
        m_Run(job);
        lk.lock();
        job.m_State = JOB::k_Done;
        return true;
    }
    while (job.m_State != JOB::k_Done) {
        // A reader ends its job soon after a stop: the jobs ask between entries.
        if (give_up_on_stop && m_Go_On && !m_Go_On()) return false;
        m_Awaited.push_back(&job);
        if (give_up_on_stop) m_Done_Cv.wait_for(lk, std::chrono::milliseconds(20));
        else m_Done_Cv.wait(lk);
        m_Awaited.erase(std::find(m_Awaited.begin(), m_Awaited.end(), &job));
    }
    return true;
}

bool Read_AHEAD::Claim(JOB& job)
{
    std::lock_guard<std::mutex> lk(m_Mutex);
    if (job.m_State == JOB::k_Queued) {
        auto it = m_Queue.find(&job);
        if (it != m_Queue.end() && it->get() == &job) m_Queue.erase(it);
    } else if (job.m_State != JOB::k_Idle) {
        return false;
    }
    job.m_State = JOB::k_Done;
    return true;
}

bool Read_AHEAD::Is_Done(const JOB& job)
{
    std::lock_guard<std::mutex> lk(m_Mutex);
    return job.m_State == JOB::k_Done;
}

void Read_AHEAD::Release(JOB& job)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        if (!job.m_In_Window) return;
        job.m_In_Window = false;
        if (m_In_Window > 0) --m_In_Window;
        if (m_Held && m_In_Window <= m_Resume && !m_Queue.empty()) {
            m_Held = false;
            wake = true;
        }
    }
    if (wake) m_Work_Cv.notify_all();
}

void Read_AHEAD::Clear()
{
    std::unique_lock<std::mutex> lk(m_Mutex);
    ++m_Waiting_Any;
    // A job in a reader's hands may queue others before it ends: cleared again once none is.
    for (;;) {
        for (const JOB_REF& j : m_Queue) j->m_State = JOB::k_Idle;
        m_Queue.clear();
        if (m_Running == 0) break;
        m_Done_Cv.wait(lk);
    }
    --m_Waiting_Any;
    m_In_Window = 0;
    m_Held = false;
}
