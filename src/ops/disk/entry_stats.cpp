#include "ops/disk/entry_stats.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <cstdio>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "ops/disk/disk_kind.h"

namespace {

// Below this a folder's statuses come faster from one thread than threads can be started.
constexpr size_t k_Default_Min_Entries = 4096;
constexpr int k_Max_Threads = 8;

std::atomic<size_t> g_Min_Entries{k_Default_Min_Entries};
std::atomic<int> g_Forced_Threads{0};

void Stat_One(int dir_fd, const Dir_Entry& e, Entry_STAT& out)
{
    struct stat st;
    out.m_Ok = fstatat(dir_fd, e.m_Bytes.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!out.m_Ok) return;
    out.m_Time_Ms = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    out.m_Size = (uint64_t)st.st_size;
}

int Thread_Count(int dir_fd, size_t entries, int max_threads)
{
    // (size_t)-1: a listing still being read that has passed the smallest size.
    if (entries < g_Min_Entries.load(std::memory_order_relaxed) || entries < 2) return 1;
    const int forced = g_Forced_Threads.load(std::memory_order_relaxed);
    if (forced > 0) return forced;
    const int cores = (int)std::thread::hardware_concurrency();
    int n = std::min(cores < 1 ? 1 : cores, k_Max_Threads);
    if (max_threads > 0) n = std::min(n, max_threads);
    return n > 1 && Seeks_On_Parallel_Reads(dir_fd) ? 1 : n;
}

}  // namespace

void Set_Stat_Threads_For_Test(size_t min_entries, int threads)
{
    g_Min_Entries.store(min_entries ? min_entries : k_Default_Min_Entries, std::memory_order_relaxed);
    g_Forced_Threads.store(threads, std::memory_order_relaxed);
}

int Stat_Entries_At(int dir_fd, const std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& out,
                    const std::function<bool()>& going_on, int max_threads)
{
    out.assign(entries.size(), Entry_STAT());
    const int threads = Thread_Count(dir_fd, entries.size(), max_threads);
    // Every thread takes the next block of entries; blocks keep neighbours (often neighbouring
    // inodes) together and let a stop be seen within a block's time.
    constexpr size_t k_Block = 256;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            if (going_on && !going_on()) {
                stop.store(true, std::memory_order_relaxed);
                return;
            }
            const size_t from = next.fetch_add(k_Block, std::memory_order_relaxed);
            if (from >= entries.size()) return;
            const size_t to = std::min(entries.size(), from + k_Block);
            for (size_t i = from; i < to; ++i) Stat_One(dir_fd, entries[i], out[i]);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (...) {
            break;  // fewer threads: the ones running, and this one, read the rest
        }
    }
    work();
    for (std::thread& t : pool) t.join();
    return 1 + (int)pool.size();
}

int Read_Entries_With_Stats_At(int dir_fd, const std::string& folder, std::vector<Dir_Entry>& entries,
                               std::vector<Entry_STAT>& stats, const std::function<bool()>& going_on, int max_threads)
{
    entries.clear();
    stats.clear();
    // Until the folder proves large it is read as a small one: entries first, statuses after.
    // Past that, the entries go in blocks to threads that read their statuses while the
    // listing goes on, so the two overlap.
    constexpr size_t k_Block = 256;
    struct BLOCK {
        std::vector<Dir_Entry> m_Entries;
        std::vector<Entry_STAT> m_Stats;
    };
    const size_t min_entries = std::max<size_t>(1, g_Min_Entries.load(std::memory_order_relaxed));
    int threads = 0;  // 0: not decided yet
    std::vector<std::unique_ptr<BLOCK>> blocks;  // under m
    size_t next = 0;                             // under m
    bool done = false;                           // under m
    std::mutex m;
    std::condition_variable ready;
    std::atomic<bool> stop{false};
    std::unique_ptr<BLOCK> filling;
    std::vector<std::thread> pool;

    auto work = [&] {
        for (;;) {
            BLOCK* b = nullptr;
            {
                std::unique_lock<std::mutex> lock(m);
                ready.wait(lock, [&] { return next < blocks.size() || done; });
                if (next >= blocks.size()) return;
                b = blocks[next++].get();
            }
            b->m_Stats.assign(b->m_Entries.size(), Entry_STAT());
            if (stop.load(std::memory_order_relaxed)) continue;  // left not ok
            if (going_on && !going_on()) {
                stop.store(true, std::memory_order_relaxed);
                continue;
            }
            for (size_t i = 0; i < b->m_Entries.size(); ++i) Stat_One(dir_fd, b->m_Entries[i], b->m_Stats[i]);
        }
    };
    auto hand_over = [&](std::unique_ptr<BLOCK> b) {
        {
            std::lock_guard<std::mutex> lock(m);
            blocks.push_back(std::move(b));
        }
        ready.notify_one();
    };

    size_t listed = 0;
    const int r = Read_Dir_Entries_Each(dir_fd, folder, [&](Dir_Entry& e) {
        // A stop ends even the listing of a huge folder within a few hundred entries.
        if (++listed % k_Block == 0 && going_on && !going_on()) {
            stop.store(true, std::memory_order_relaxed);
            return false;
        }
        if (threads > 1) {
            if (!filling) {
                filling = std::make_unique<BLOCK>();
                filling->m_Entries.reserve(k_Block);
            }
            filling->m_Entries.push_back(std::move(e));
            if (filling->m_Entries.size() == k_Block) hand_over(std::move(filling));
            return true;
        }
        entries.push_back(std::move(e));
        if (threads == 0 && entries.size() >= min_entries) {
            threads = Thread_Count(dir_fd, (size_t)-1, max_threads);
            if (threads <= 1) return true;
            for (size_t from = 0; from < entries.size(); from += k_Block) {
                auto b = std::make_unique<BLOCK>();
                const size_t to = std::min(entries.size(), from + k_Block);
                b->m_Entries.assign(std::make_move_iterator(entries.begin() + from),
                                    std::make_move_iterator(entries.begin() + to));
                hand_over(std::move(b));
            }
            entries.clear();
            // The listing thread reads statuses too once the listing is done.
            for (int t = 1; t < threads; ++t) {
                try {
                    pool.emplace_back(work);
                } catch (...) {
                    break;
                }
            }
        }
        return true;
    });
    if (threads <= 1) {
        if (r == 0) Stat_Entries_At(dir_fd, entries, stats, going_on, max_threads);
        return r;
    }
    if (filling) hand_over(std::move(filling));
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    ready.notify_all();
    work();
    for (std::thread& t : pool) t.join();
    size_t total = 0;
    for (const auto& b : blocks) total += b->m_Entries.size();
    entries.reserve(total);
    stats.reserve(total);
    for (auto& b : blocks) {
        std::move(b->m_Entries.begin(), b->m_Entries.end(), std::back_inserter(entries));
        stats.insert(stats.end(), b->m_Stats.begin(), b->m_Stats.end());
    }
    return r;
}
