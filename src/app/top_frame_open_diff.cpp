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
    if (m_Queue.Push_Thread_Queue(std::move(job)) == 0)
        Log_Put(wxString::FromUTF8("\r差分のあるフォルダをすべて開く: 開始\n"));
}

void TopFRAME::On_Open_Diff_Finished(const wxThreadEvent& ev)
{
    // Every line the job sent comes before what its end puts.
    Flush_Log_Batch();
    const auto* job_ev = dynamic_cast<const MyThreadEVENT*>(&ev);
    const int errors = job_ev ? job_ev->m_Errors : 0;
    // The job is kept until this event is handled: whether it was stopped (by the stop
    // command, or giving way to a backup) and how many folders it read.
    const MyThread_BASE* job = m_Queue.Running_Job();
    const bool stopped = job && job->m_Thread_Kind == k_Job_Open_Diff && !job->Going_On();
    const int64_t read = job ? job->m_Progress.Snapshot().m_Items_Done : 0;
    wxString end = wxString::Format(wxString::FromUTF8("\r差分のあるフォルダをすべて開く: %s (開いたフォルダ %d 個 / 調べたフォルダ %lld 個"),
                                    wxString::FromUTF8(stopped ? "中止" : "終了"), ev.GetInt(), (long long)read);
    if (errors > 0) end += wxString::Format(wxString::FromUTF8(", 失敗 %d 件"), errors);
    Log_Put(end + wxT(")\n"));
    if (errors > 0) Log_Put(Job_Failure_Lines(errors, false));
    Name_Log_File();
    m_Queue.Check_Thread_Queue();
}
