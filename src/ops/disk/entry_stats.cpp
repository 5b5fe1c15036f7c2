#include "ops/disk/entry_stats.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Entries handed to a thread at once: neighbours (often neighbouring inodes) stay together,
// and a stop is seen within a block's time.
constexpr size_t k_Block = 256;

void Stat_One(Disk_CALLS& disk, int dir_fd, const Dir_Entry& e, Entry_STAT& out)
{
    struct stat st;
    out.m_Ok = Stat_Entry_At(dir_fd, e.m_Bytes.c_str(), &st, disk) == 0;
    if (!out.m_Ok) return;
    out.m_Time_Ms = (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    out.m_Size = (uint64_t)st.st_size;
}

// A stretch of entries whose statuses one thread reads.
struct STRETCH : Read_AHEAD::JOB {
    size_t m_From = 0, m_To = 0;
};

struct BLOCK : Read_AHEAD::JOB {
    std::vector<Dir_Entry> m_Entries;
    std::vector<Entry_STAT> m_Stats;
};

}  // namespace

int Stat_Entries_At(int dir_fd, const std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& out,
                    const std::function<bool()>& going_on, int max_threads, const Read_Ahead_POLICY& policy,
                    Disk_CALLS& disk)
{
    out.assign(entries.size(), Entry_STAT());
    const int threads = policy.Stat_Threads(dir_fd, entries.size(), max_threads);
    std::atomic<bool> stop{false};
    auto go_on = [&] {
        if (stop.load(std::memory_order_relaxed)) return false;
        if (going_on && !going_on()) {
            stop.store(true, std::memory_order_relaxed);
            return false;
        }
        return true;
    };
    if (threads <= 1) {
        for (size_t from = 0; from < entries.size() && go_on(); from += k_Block) {
            const size_t to = std::min(entries.size(), from + k_Block);
            for (size_t i = from; i < to; ++i) Stat_One(disk, dir_fd, entries[i], out[i]);
        }
        return 1;
    }
    auto run = [&](Read_AHEAD::JOB& job) {
        const STRETCH& s = static_cast<STRETCH&>(job);
        if (!go_on()) return;  // left not ok
        for (size_t i = s.m_From; i < s.m_To; ++i) Stat_One(disk, dir_fd, entries[i], out[i]);
    };
    // This thread reads stretches too: the engine gets the others.
    Read_AHEAD engine(threads - 1, 0, run, go_on);
    std::vector<std::shared_ptr<STRETCH>> stretches;
    stretches.reserve(entries.size() / k_Block + 1);
    for (size_t from = 0; from < entries.size(); from += k_Block) {
        auto s = std::make_shared<STRETCH>();
        s->m_Order.assign(1, (uint32_t)stretches.size());
        s->m_From = from;
        s->m_To = std::min(entries.size(), from + k_Block);
        stretches.push_back(s);
        engine.Queue(s);
    }
    // The readers take stretches from the front; this thread waits from the back, so it reads
    // those none has started and the two meet in the middle.
    for (auto it = stretches.rbegin(); it != stretches.rend(); ++it) engine.Wait(**it);
    return 1 + engine.Threads();
}

int Read_Entries_With_Stats_At(int dir_fd, const std::string& folder, std::vector<Dir_Entry>& entries,
                               std::vector<Entry_STAT>& stats, const std::function<bool()>& going_on, int max_threads,
                               const Read_Ahead_POLICY& policy, Disk_CALLS& disk)
{
    entries.clear();
    stats.clear();
    // Until the folder proves large it is read as a small one: entries first, statuses after.
    // Past that, the entries go in blocks to threads that read their statuses while the
    // listing goes on, so the two overlap.
    const size_t min_entries = std::max<size_t>(1, policy.Stat_Min_Entries());
    int threads = 0;  // 0: not decided yet
    std::atomic<bool> stop{false};
    auto go_on = [&] {
        if (stop.load(std::memory_order_relaxed)) return false;
        if (going_on && !going_on()) {
            stop.store(true, std::memory_order_relaxed);
            return false;
        }
        return true;
    };
    auto run = [&](Read_AHEAD::JOB& job) {
        BLOCK& b = static_cast<BLOCK&>(job);
        b.m_Stats.assign(b.m_Entries.size(), Entry_STAT());
        if (!go_on()) return;  // left not ok
        for (size_t i = 0; i < b.m_Entries.size(); ++i) Stat_One(disk, dir_fd, b.m_Entries[i], b.m_Stats[i]);
    };
    std::unique_ptr<Read_AHEAD> engine;
    std::vector<std::shared_ptr<BLOCK>> blocks;  // in listing order
    std::shared_ptr<BLOCK> filling;
    auto hand_over = [&](std::shared_ptr<BLOCK> b) {
        b->m_Order.assign(1, (uint32_t)blocks.size());
        blocks.push_back(b);
        engine->Queue(b);
    };

    size_t listed = 0;
    const int r = Read_Dir_Entries_Each(
        dir_fd, folder,
        [&](Dir_Entry& e) {
            // A stop ends even the listing of a huge folder within a few hundred entries.
            if (++listed % k_Block == 0 && going_on && !going_on()) {
                stop.store(true, std::memory_order_relaxed);
                return false;
            }
            if (threads > 1) {
                if (!filling) {
                    filling = std::make_shared<BLOCK>();
                    filling->m_Entries.reserve(k_Block);
                }
                filling->m_Entries.push_back(std::move(e));
                if (filling->m_Entries.size() == k_Block) hand_over(std::move(filling));
                return true;
            }
            entries.push_back(std::move(e));
            if (threads == 0 && entries.size() >= min_entries) {
                threads = policy.Stat_Threads(dir_fd, (size_t)-1, max_threads);
                if (threads <= 1) return true;
                // The listing thread reads statuses too once the listing is done.
                engine = std::make_unique<Read_AHEAD>(threads - 1, 0, run, go_on);
                for (size_t from = 0; from < entries.size(); from += k_Block) {
                    auto b = std::make_shared<BLOCK>();
                    const size_t to = std::min(entries.size(), from + k_Block);
                    b->m_Entries.assign(std::make_move_iterator(entries.begin() + from),
                                        std::make_move_iterator(entries.begin() + to));
                    hand_over(std::move(b));
                }
                entries.clear();
            }
            return true;
        },
        disk);
    if (threads <= 1) {
        if (r == 0) Stat_Entries_At(dir_fd, entries, stats, going_on, max_threads, policy, disk);
        return r;
    }
    if (filling) hand_over(std::move(filling));
    // As above: this thread takes the blocks no reader has started yet, from the back.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) engine->Wait(**it);
    engine.reset();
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
