#include "session/job_host.h"

#include <wx/string.h>

#include "jobs/job_progress.h"
#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "jobs/proc_space.h"
#include "model/dtree_holder.h"
#include "ops/backup/backup.h"
#include "ops/check/diff_check.h"
#include "ops/listing/reload_side.h"
#include "ops/verify/verify.h"
#include "util/text_utils.h"

int Start_Diff_Check(Job_HOST& host, std::shared_ptr<const Walk_SEEN> seen)
{
    if (host.m_Diff_Mode && !host.m_Diff_Mode()) return 1;
    DualTreeCtl_ROOT* root = host.m_pHolder->Root();
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        if (root->m_Exist[0] != 1 || root->m_Exist[1] != 1) return 1;
    }
    auto check = std::make_unique<Diff_Chk_THREAD>(host.m_pSink, host.m_pHolder);
    check->m_pSeen = std::move(seen);
    return host.m_pQueue->Push_Thread_Queue(std::move(check)) == 0 ? 0 : 1;
}

wxString Backup_Summary_Line(const Progress_SNAPSHOT& s, int errors, bool stopped)
{
    return wxString::FromUTF8("\rバックアップの結果: ") + (stopped ? wxString::FromUTF8("中止 · ") : wxString()) +
           Format_Num_Comma((uint64_t)s.m_Files_Copied) + wxString::FromUTF8(" ファイル (") + Format_Bytes(s.m_Bytes_Copied) +
           wxString::FromUTF8(") をコピー · 失敗 ") + Format_Num_Comma((uint64_t)(errors > 0 ? errors : 0)) +
           wxString::FromUTF8(" 件 · ") + Format_Duration(s.m_Elapsed_Ms) +
           (stopped ? wxString::FromUTF8(" · 残りのファイルはコピーしていません") : wxString()) + wxT("\n");
}

wxString Job_Failure_Lines(int errors, bool aborted)
{
    wxString lines;
    if (errors > 0) lines += wxString::Format(wxString::FromUTF8("\rエラー: %d 件の項目を処理できませんでした\n"), errors);
    if (aborted) lines += wxString::FromUTF8("\rエラー: 処理は途中で打ち切られました\n");
    return lines;
}

int Handle_Job_Finished(Job_HOST& host, const wxThreadEvent& ev)
{
    const auto* job_ev = dynamic_cast<const MyThreadEVENT*>(&ev);
    return Handle_Job_Finished(host, ev.GetId(), job_ev ? job_ev->m_Errors : 0, job_ev && job_ev->m_Aborted,
                               job_ev && job_ev->m_Gone);
}

int Handle_Job_Finished(Job_HOST& host, int id, int errors, bool aborted, bool gone)
{
    switch (id) {
    case thread_Evt_Backup_Finished:
    case thread_Evt_DelFiles_Finished: {
        if (host.m_pQueue->Is_Closing()) {
            // Going away (a signal): what the run did and left is still said, but reading the
            // destination again and checking it would only delay the end.
            MyThread_BASE* job = host.m_pQueue->Running_Job();
            if (id == thread_Evt_Backup_Finished && job && job->m_Thread_Kind == k_Job_Backup && host.m_pLog) {
                job->Join();  // its last lines are on their way before the summary
                host.m_pLog->Log_Put(Backup_Summary_Line(job->m_Progress.Snapshot(), errors, !aborted && !job->Going_On()));
                if (errors > 0 || aborted) host.m_pLog->Log_Put(Job_Failure_Lines(errors, aborted));
                host.m_pLog->Log_Put(wxT("\n\r*** Backup End   ***\n"));
            }
            host.m_pQueue->Check_Thread_Queue();
            return 1;
        }
        // The destination changed on disk: wait for the job's thread to be gone before the
        // entries it walked are dropped.
        MyThread_BASE* job = host.m_pQueue->Running_Job();
        if (job) job->Join();
        const bool check_after = host.m_Check_After_Backup || id != thread_Evt_Backup_Finished;
        // What the walk saw stands for a reading of the folders it walked on disk.
        std::shared_ptr<const Walk_SEEN> seen;
        if (id == thread_Evt_Backup_Finished && job && job->m_Thread_Kind == k_Job_Backup && host.m_Use_Walk_Seen)
            if (auto* b = dynamic_cast<Backup_THREAD*>(job)) seen = b->m_pSeen;
        // A root that no longer answers is not read again: each folder would only fail.
        if (check_after && !gone) Reload_Destination_Side(*host.m_pHolder, host.m_pSink);
        // Read before the job is retired below.
        if (id == thread_Evt_Backup_Finished && job && job->m_Thread_Kind == k_Job_Backup)
            // Asked to stop (and not halted by a failure): the rest was left alone on purpose.
            host.m_pLog->Log_Put(Backup_Summary_Line(job->m_Progress.Snapshot(), errors, !aborted && !job->Going_On()));
        if (errors > 0 || aborted) host.m_pLog->Log_Put(Job_Failure_Lines(errors, aborted));
        if (id == thread_Evt_Backup_Finished) host.m_pLog->Log_Put(wxT("\n\r*** Backup End   ***\n"));
        if (host.m_On_Job_End) host.m_On_Job_End();
        // An aborted run (the destination held by another run, gone, full or failing) is not
        // followed by a whole check of a destination in that state.
        if (!aborted && check_after) Start_Diff_Check(host, std::move(seen));
        host.m_pQueue->Check_Thread_Queue();
        return 1;
    }
    case thread_Evt_Restore_Finished:
        // The restore wrote into the source, not the destination: the window reads the folders
        // it wrote into again itself (they are the job's to tell).
        if (MyThread_BASE* job = host.m_pQueue->Running_Job()) job->Join();
        if (errors > 0 || aborted) host.m_pLog->Log_Put(Job_Failure_Lines(errors, aborted));
        if (host.m_On_Job_End && !host.m_pQueue->Is_Closing()) host.m_On_Job_End();
        host.m_pQueue->Check_Thread_Queue();
        return 1;
    case thread_Evt_Verify_Finished: {
        if (host.m_pQueue->Is_Closing()) {
            host.m_pQueue->Check_Thread_Queue();
            return 1;
        }
        MyThread_BASE* job = host.m_pQueue->Running_Job();
        if (job) job->Join();
        const auto* verify = dynamic_cast<const Verify_THREAD*>(job);
        // Corrupt copies were given an older time: the tree shows them as differing, and the
        // check says the backup would replace them.
        const bool marked = verify && verify->Counts().m_Marked > 0;
        if (marked && !gone) Reload_Destination_Side(*host.m_pHolder, host.m_pSink);
        if (errors > 0 || (aborted && !(verify && verify->Could_Not_Start())))
            host.m_pLog->Log_Put(Job_Failure_Lines(errors, aborted));
        if (host.m_On_Job_End) host.m_On_Job_End();
        if (marked && !aborted) Start_Diff_Check(host);
        host.m_pQueue->Check_Thread_Queue();
        return 1;
    }
    case thread_Evt_DiffChk_Finished:
        if (host.m_On_Job_End && !host.m_pQueue->Is_Closing()) {
            // The check logs its end line after its completion: once its thread has gone that
            // line is on its way, and the owner's log takes it in before anything of its own.
            if (MyThread_BASE* job = host.m_pQueue->Running_Job()) job->Join();
            host.m_On_Job_End();
        }
        host.m_pQueue->Check_Thread_Queue();
        return 1;
    default:
        return 0;
    }
}
