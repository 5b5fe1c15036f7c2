// The command that opens every folder that differs, and the end of its job.
#include "app/top_frame.h"
#include "ops/check/open_diff.h"
#include "views/dualtree_ctl.h"

void TopFRAME::OnOpen_Diff(wxCommandEvent&)
{
    if (Is_Backup_Running()) return;
    DualTreeCtl_ROOT* root = Holder().Root();
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        if (root->m_Exist[0] != 1 || root->m_Exist[1] != 1) return;
    }
    // A check running or waiting goes first: its marks are what this job opens by, so it
    // finds only what the check leaves unmarked. The queue keeps the window free meanwhile.
    auto job = std::make_unique<Open_Diff_THREAD>(this, &Holder());
    if (m_On_Open_Diff_Job) m_On_Open_Diff_Job(*job);
    m_Queue.Push_Thread_Queue(std::move(job));
}

void TopFRAME::On_Open_Diff_Finished(const wxThreadEvent& ev)
{
    // Every line the job sent comes before what its end puts.
    Flush_Log_Batch();
    const auto* job_ev = dynamic_cast<const MyThreadEVENT*>(&ev);
    if (job_ev && job_ev->m_Errors > 0) Log_Put(Job_Failure_Lines(job_ev->m_Errors, false));
    Name_Log_File();
    m_Queue.Check_Thread_Queue();
}
