#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <wx/app.h>

#include "jobs/job_queue.h"

namespace {

// A job that runs until it is released or asked to stop, then reports its end.
class Gate_JOB : public MyThread_BASE {
public:
    Gate_JOB(wxEvtHandler* h, int kind, std::vector<int>* order, int tag, std::atomic<bool>* release)
        : MyThread_BASE(kind, h), m_Order(order), m_Tag(tag), m_Release(release)
    {
    }
    int Entry() override
    {
        m_Started = true;
        while (!m_Release->load() && Going_On()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_Stopped_Early = !Going_On();
        m_Order->push_back(m_Tag);  // only one job runs at a time
        Post_Event(thread_Evt_DiffChk_Finished);
        return 0;
    }
    std::atomic<bool> m_Started{false};
    bool m_Stopped_Early = false;

private:
    std::vector<int>* m_Order;
    int m_Tag;
    std::atomic<bool>* m_Release;
};

class No_Thread_JOB : public Gate_JOB {
public:
    using Gate_JOB::Gate_JOB;
    int Run() override { return -1; }
};

class Ring : public ::testing::Test, public wxEvtHandler {
protected:
    void SetUp() override
    {
        queue.m_On_Busy = [this](bool b) { busy.push_back(b); };
        queue.m_Log = [this](const wxString& m) { said.push_back(m); };
        Bind(wxEVT_QLMR_THREAD, [this](wxThreadEvent& ev) {
            if (ev.GetId() == thread_Evt_DiffChk_Finished) queue.Check_Thread_Queue();
        });
    }
    void TearDown() override { queue.Shut_Down(); }

    std::unique_ptr<Gate_JOB> Job(int kind, int tag)
    {
        return std::make_unique<Gate_JOB>(this, kind, &order, tag, &release);
    }
    // Delivers events until the ring is idle (or a generous time has passed).
    void Drain()
    {
        for (int i = 0; i < 5000 && !queue.Is_Idle(); ++i) {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        wxTheApp->ProcessPendingEvents();
    }

    Job_QUEUE queue;
    std::vector<int> order;
    std::vector<bool> busy;
    std::vector<wxString> said;
    std::atomic<bool> release{false};
};

}  // namespace

TEST_F(Ring, JobsRunOneAfterAnotherInOrder)
{
    auto first = Job(k_Job_Backup, 1);
    Gate_JOB* running = first.get();
    EXPECT_EQ(queue.Push_Thread_Queue(std::move(first)), 0);
    EXPECT_EQ(queue.Push_Thread_Queue(Job(k_Job_Diff_Check, 2)), 0);
    EXPECT_EQ(queue.Push_Thread_Queue(Job(k_Job_Diff_Check, 3)), 0);
    EXPECT_EQ(queue.m_Thread_Pend, 3);
    EXPECT_EQ(queue.m_Thread_Work, 0);
    EXPECT_TRUE(queue.Is_Backup_Running());
    EXPECT_EQ(busy, std::vector<bool>{true});
    while (!running->m_Started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(static_cast<Gate_JOB*>(queue.m_Thread_Queue[1].get())->m_Started);

    release = true;
    Drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.m_Thread_Work, -1);
    EXPECT_EQ(queue.m_Thread_Pend, 0);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));  // busy until the last one is retired
}

TEST_F(Ring, SixthRequestIsRefusedAndNothingIsOverwritten)
{
    for (int i = 0; i < 5; ++i) EXPECT_EQ(queue.Push_Thread_Queue(Job(k_Job_Diff_Check, i)), 0);
    EXPECT_EQ(queue.Push_Thread_Queue(Job(k_Job_Diff_Check, 99)), -1);
    ASSERT_EQ(said.size(), 1u);
    release = true;
    Drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // The ring wraps around its slots.
    release = false;
    EXPECT_EQ(queue.Push_Thread_Queue(Job(k_Job_Diff_Check, 5)), 0);
    EXPECT_EQ(queue.m_Thread_Work, 0);
    release = true;
    Drain();
    EXPECT_EQ(order.back(), 5);
}

TEST_F(Ring, StopRequestsByKind)
{
    EXPECT_EQ(queue.Stop_Current_Thread(0), 0);  // nothing runs
    auto job = Job(k_Job_Backup, 1);
    Gate_JOB* backup = job.get();
    queue.Push_Thread_Queue(std::move(job));
    queue.Push_Thread_Queue(Job(k_Job_Diff_Check, 2));
    EXPECT_EQ(queue.Stop_Current_Thread(k_Job_Diff_Check), 0);
    EXPECT_EQ(backup->m_Go_On.load(), 1);
    EXPECT_EQ(queue.Stop_Current_Thread(0), 1);
    // The stopped job still reports its end; the next one then runs normally.
    queue.Stop_And_Wait();
    EXPECT_TRUE(backup->Has_Ended());
    EXPECT_TRUE(backup->m_Stopped_Early);
    release = true;
    Drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(Ring, JobWithoutThreadIsRetiredAndTheNextStarts)
{
    queue.Push_Thread_Queue(std::make_unique<No_Thread_JOB>(this, k_Job_Backup, &order, 7, &release));
    EXPECT_TRUE(queue.Is_Idle());
    EXPECT_EQ(said.size(), 1u);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));

    queue.Push_Thread_Queue(Job(k_Job_Diff_Check, 1));
    queue.Push_Thread_Queue(std::make_unique<No_Thread_JOB>(this, k_Job_Backup, &order, 8, &release));
    queue.Push_Thread_Queue(Job(k_Job_Diff_Check, 2));
    release = true;
    Drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(Ring, ShutDownStopsAndWaits)
{
    auto job = Job(k_Job_Backup, 1);
    Gate_JOB* running = job.get();
    queue.Push_Thread_Queue(std::move(job));
    queue.Push_Thread_Queue(Job(k_Job_Diff_Check, 2));
    while (!running->m_Started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue.Shut_Down();
    EXPECT_TRUE(queue.Is_Idle());
    EXPECT_EQ(order, std::vector<int>{1});
    wxTheApp->ProcessPendingEvents();  // the late completion finds an idle ring: nothing happens
    EXPECT_TRUE(queue.Is_Idle());
}
