// Closing the job ring: nothing new starts once closing has begun, and a job that does not
// stop is waited for only so long, then handed back intact.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <wx/app.h>

#include "session/job_host.h"
#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "test_fs.h"

namespace {

// Runs until released; with obey_stop also until asked to stop.
class Hold_JOB : public MyThread_BASE {
public:
    Hold_JOB(wxEvtHandler* h, std::atomic<bool>* release, bool obey_stop, std::atomic<int>* ran = nullptr)
        : MyThread_BASE(k_Job_Backup, h), m_Release(release), m_Obey_Stop(obey_stop), m_Ran(ran)
    {
    }
    int Entry() override
    {
        if (m_Ran) ++*m_Ran;
        while (!m_Release->load() && (!m_Obey_Stop || Going_On()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Post_Event(thread_Evt_Backup_Finished);
        return 0;
    }

private:
    std::atomic<bool>* m_Release;
    bool m_Obey_Stop;
    std::atomic<int>* m_Ran;
};

class Closing : public ::testing::Test, public wxEvtHandler {
protected:
    void TearDown() override
    {
        release = true;
        queue.Shut_Down();
        wxTheApp->ProcessPendingEvents();
    }
    Job_QUEUE queue;
    std::atomic<bool> release{false};
};

}  // namespace

TEST_F(Closing, AfterBeginningNothingNewStartsAndTheRunningJobIsRetired)
{
    std::atomic<int> ran{0};
    ASSERT_EQ(queue.Push_Thread_Queue(std::make_unique<Hold_JOB>(this, &release, true, &ran)), 0);
    ASSERT_EQ(queue.Push_Thread_Queue(std::make_unique<Hold_JOB>(this, &release, true, &ran)), 0);
    queue.Begin_Shut_Down();
    EXPECT_TRUE(queue.Is_Closing());
    EXPECT_EQ(queue.m_Thread_Pend, 1);  // the waiting one is gone
    EXPECT_EQ(queue.Push_Thread_Queue(std::make_unique<Hold_JOB>(this, &release, true, &ran)), -1);
    // The stopped job's completion retires it and starts nothing: no follow-up work either.
    Job_HOST host;
    host.m_pQueue = &queue;  // no tree, no log: a follow-up would crash here
    queue.Running_Job()->Join();
    EXPECT_EQ(Handle_Job_Finished(host, thread_Evt_Backup_Finished, 2, false), 1);
    EXPECT_TRUE(queue.Is_Idle());
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(Closing, AStuckJobIsWaitedForOnlySoLongAndHandedBack)
{
    ASSERT_EQ(queue.Push_Thread_Queue(std::make_unique<Hold_JOB>(this, &release, false)), 0);
    std::unique_ptr<MyThread_BASE> stuck = queue.Shut_Down(20);
    ASSERT_TRUE(stuck);
    EXPECT_FALSE(stuck->Has_Ended());
    EXPECT_TRUE(queue.Is_Idle());
    release = true;
    stuck->Join();  // before the job goes: its thread still runs its Entry

    // A job that stops when asked is waited for and dropped.
    Job_QUEUE other;
    std::atomic<bool> never{false};
    ASSERT_EQ(other.Push_Thread_Queue(std::make_unique<Hold_JOB>(this, &never, true)), 0);
    EXPECT_FALSE(other.Shut_Down(60000));
    EXPECT_TRUE(other.Is_Idle());
}

namespace {
struct Lines_LOG : Main_LOG {
    void Log_Put(const wxString& msg) override { text += msg; }
    void Log_Append(const wxString& t) override { text += t; }
    wxString text;
};
}  // namespace

// After a backup the destination is read again and checked; after an aborted one (another
// run holds the destination, or it is gone or failing) the failure is said and nothing
// more is started; after one whose root no longer answers, nothing is read again either.
TEST_F(Closing, AnAbortedBackupIsFollowedByNoCheck)
{
    Temp_Dir t;
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Put("dst/f", "x");
    DualTree_HOLDER holder;
    DualTreeCtl_ROOT* root = holder.Root();
    root->m_Name[0] = t.WxPath("src");
    root->m_Name[1] = t.WxPath("dst");
    root->m_Exist[0] = root->m_Exist[1] = 1;
    Lines_LOG log;
    Job_HOST host;
    host.m_pHolder = &holder;
    host.m_pQueue = &queue;
    host.m_pLog = &log;
    host.m_pSink = this;
    const struct {
        const char* name;
        bool aborted, gone;
    } cases[] = {{"finished", false, false}, {"aborted", true, false}, {"gone", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.text.clear();
        root->Remove_Side(1);
        root->m_Name[1] = t.WxPath("dst");
        root->m_Exist[1] = 1;
        release = true;
        ASSERT_EQ(queue.Push_Thread_Queue(std::make_unique<Hold_JOB>(this, &release, true)), 0);
        queue.Running_Job()->Join();
        EXPECT_EQ(Handle_Job_Finished(host, thread_Evt_Backup_Finished, 0, c.aborted, c.gone), 1);
        EXPECT_NE(log.text.Find(wxT("*** Backup End   ***")), wxNOT_FOUND);
        EXPECT_EQ(log.text.Find(wxString::FromUTF8("処理は途中で打ち切られました")) != wxNOT_FOUND, c.aborted);
        EXPECT_EQ(queue.Is_Idle(), c.aborted);  // a check was queued only after a finished run
        // The destination was read again (its file is in the tree) unless it no longer answers.
        EXPECT_EQ(root->Find_Child_AnySide(false, wxT("f")) != nullptr, !c.gone);
        queue.Stop_And_Wait();
        wxTheApp->ProcessPendingEvents();
        while (!queue.Is_Idle()) queue.Check_Thread_Queue();
    }
}

// A backup stopped because the program goes away (a signal to the command line) still says
// what it did, as a stopped run: its summary with 中止 and its end; nothing is read or started.
TEST_F(Closing, AStoppedBackupOfAClosingQueueStillEndsWithItsSummary)
{
    Lines_LOG log;
    Job_HOST host;
    host.m_pQueue = &queue;  // no tree: reading the destination again would crash here
    host.m_pLog = &log;
    ASSERT_EQ(queue.Push_Thread_Queue(std::make_unique<Hold_JOB>(this, &release, true)), 0);
    queue.Begin_Shut_Down();
    queue.Running_Job()->Join();
    EXPECT_EQ(Handle_Job_Finished(host, thread_Evt_Backup_Finished, 1, false), 1);
    EXPECT_TRUE(log.text.Contains(wxString::FromUTF8("バックアップの結果: 中止 · ")));
    EXPECT_TRUE(log.text.Contains(wxString::FromUTF8("エラー: 1 件の項目を処理できませんでした")));
    EXPECT_LT(log.text.Find(wxString::FromUTF8("バックアップの結果")), log.text.Find(wxT("*** Backup End   ***")));
    EXPECT_TRUE(queue.Is_Idle());
}
