#include "jobs/job_host.h"

#include <wx/string.h>

#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "ops/diff_check.h"
#include "ops/reload_side.h"

int Start_Diff_Check(Job_HOST& host)
{
    if (host.m_Diff_Mode && !host.m_Diff_Mode()) return 1;
    DualTreeCtl_ROOT* root = host.m_pHolder->Root();
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        if (root->m_Exist[0] != 1 || root->m_Exist[1] != 1) return 1;
    }
    return host.m_pQueue->Push_Thread_Queue(std::make_unique<Diff_Chk_THREAD>(host.m_pSink, host.m_pHolder)) == 0
               ? 0
               : 1;
}

int Handle_Job_Finished(Job_HOST& host, int id)
{
    switch (id) {
    case thread_Evt_Backup_Finished:
    case thread_Evt_DelFiles_Finished:
        // The destination changed on disk: wait for the job's thread to be gone before the
        // entries it walked are dropped.
        if (MyThread_BASE* job = host.m_pQueue->Running_Job()) job->Join();
        Reload_Destination_Side(*host.m_pHolder, host.m_pSink);
        if (id == thread_Evt_Backup_Finished) host.m_pLog->Log_Put(wxT("\n\r*** Backup End   ***\n"));
        Start_Diff_Check(host);
        host.m_pQueue->Check_Thread_Queue();
        return 1;
    case thread_Evt_DiffChk_Finished:
        host.m_pQueue->Check_Thread_Queue();
        return 1;
    default:
        return 0;
    }
}
