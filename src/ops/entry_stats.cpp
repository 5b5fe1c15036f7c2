#include "ops/entry_stats.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "util/disk_kind.h"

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
