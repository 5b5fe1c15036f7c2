// The read-ahead engine behind every walk: jobs done in the consumer's hands when no reader
// took them, readers kept within the window, nothing taken after a stop.
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ops/disk/read_ahead.h"

namespace {

struct NUMBERED : Read_AHEAD::JOB {
    explicit NUMBERED(uint32_t i) { m_Order.assign(1, i); }
    std::thread::id m_By;
    int m_Runs = 0;
};

std::vector<std::shared_ptr<NUMBERED>> Jobs(int n)
{
    std::vector<std::shared_ptr<NUMBERED>> jobs;
    for (int i = 0; i < n; ++i) jobs.push_back(std::make_shared<NUMBERED>((uint32_t)i));
    return jobs;
}

}  // namespace

TEST(ReadAhead, WithoutReadersTheConsumerRunsEachJobOnce)
{
    auto run = [](Read_AHEAD::JOB& j) {
        auto& n = static_cast<NUMBERED&>(j);
        n.m_By = std::this_thread::get_id();
        ++n.m_Runs;
    };
    Read_AHEAD engine(0, 0, run, nullptr);
    auto jobs = Jobs(3);
    EXPECT_TRUE(engine.Queue(jobs[0]));
    EXPECT_FALSE(engine.Queue(jobs[0]));  // queued twice
    EXPECT_TRUE(engine.Queue(jobs[1]));
    EXPECT_TRUE(engine.Claim(*jobs[1]));  // the consumer leaves it: never run
    for (auto& j : {jobs[0], jobs[2]}) {
        EXPECT_TRUE(engine.Wait(*j));
        EXPECT_TRUE(engine.Wait(*j));  // done: not run again
        EXPECT_EQ(j->m_By, std::this_thread::get_id());
        EXPECT_EQ(j->m_Runs, 1);
    }
    EXPECT_EQ(jobs[1]->m_Runs, 0);
    EXPECT_FALSE(engine.Queue(jobs[2]));  // done already
}

// However fast the readers, no more jobs are started and not released than the window.
TEST(ReadAhead, ReadersKeepWithinTheWindow)
{
    constexpr size_t k_Window = 3;
    std::atomic<int> started{0}, released{0}, over{0};
    auto run = [&](Read_AHEAD::JOB& j) {
        if (started.fetch_add(1) + 1 - released.load() > (int)k_Window) ++over;
        ++static_cast<NUMBERED&>(j).m_Runs;
    };
    Read_AHEAD engine(4, k_Window, run, nullptr);
    ASSERT_EQ(engine.Threads(), 4);
    auto jobs = Jobs(200);
    for (auto& j : jobs) engine.Queue(j);
    for (auto& j : jobs) {
        ASSERT_TRUE(engine.Wait(*j));
        // Counted out before the engine lets a reader start another.
        ++released;
        engine.Release(*j);
    }
    EXPECT_EQ(over.load(), 0);
    for (auto& j : jobs) EXPECT_EQ(j->m_Runs, 1);
}

// After a stop the readers take nothing more; what waits is the consumer's, and a consumer
// that gives up on a stop does not wait for a job a reader has.
TEST(ReadAhead, AStopEndsTheReaders)
{
    std::atomic<bool> go{true};
    std::atomic<int> by_readers{0};
    const std::thread::id me = std::this_thread::get_id();
    auto run = [&](Read_AHEAD::JOB& j) {
        if (std::this_thread::get_id() != me) ++by_readers;
        ++static_cast<NUMBERED&>(j).m_Runs;
        go = false;  // the first job stops the run
    };
    Read_AHEAD engine(2, 0, run, [&] { return go.load(); });
    auto jobs = Jobs(50);
    for (auto& j : jobs) engine.Queue(j);
    for (auto& j : jobs) engine.Wait(*j, true);
    engine.Clear();  // the readers' jobs ended
    EXPECT_LE(by_readers.load(), 2);  // at most the job each reader had in hand
    for (auto& j : jobs) EXPECT_EQ(j->m_Runs, 1);
}

// A batch is queued at once (what was queued before is left out), and a reader takes the
// lowest rank first, then the consumer's order.
TEST(ReadAhead, ReadersTakeRankThenOrder)
{
    std::mutex lock;
    std::vector<uint32_t> taken;
    std::atomic<bool> gate_in_hand{false}, open{false};
    auto run = [&](Read_AHEAD::JOB& j) {
        auto& n = static_cast<NUMBERED&>(j);
        if (n.m_Order[0] == 99) {
            // Holds the one reader until the others are queued.
            gate_in_hand = true;
            while (!open.load()) std::this_thread::yield();
        }
        std::lock_guard<std::mutex> lk(lock);
        taken.push_back(n.m_Order[0]);
        ++n.m_Runs;
    };
    Read_AHEAD engine(1, 0, run, nullptr);
    auto gate = std::make_shared<NUMBERED>(99);
    ASSERT_TRUE(engine.Queue(gate));
    while (!gate_in_hand.load()) std::this_thread::yield();
    auto jobs = Jobs(4);
    jobs[2]->m_Rank = -1;
    jobs[3]->m_Rank = -1;
    ASSERT_TRUE(engine.Queue(jobs[1]));
    EXPECT_EQ(engine.Queue(std::vector<Read_AHEAD::JOB_REF>(jobs.begin(), jobs.end())), 3u);
    open = true;
    for (const auto& j : jobs)
        while (!engine.Is_Done(*j)) std::this_thread::yield();
    EXPECT_EQ(taken, (std::vector<uint32_t>{99, 2, 3, 0, 1}));
    for (const auto& j : jobs) EXPECT_EQ(j->m_Runs, 1);
}
