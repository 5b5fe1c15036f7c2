// The main window's side of the job ring: queueing checks and backups, and what happens
// when a job reports.
#include "app/top_frame.h"
#include "jobs/job_progress.h"
#include "ops/backup/backup.h"
#include "ops/check/diff_check.h"
#include "ops/listing/root_open.h"
#include "util/text_utils.h"
#include "views/dualtree_ctl.h"

int TopFRAME::Start_Diff_Check()
{
    return ::Start_Diff_Check(m_Host);
}

int TopFRAME::OnDo_Backup()
{
    // A side named but absent (an unplugged drive) is not "not set": say which is missing.
    int missing = 0;
    wxArrayString lines;
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        for (int side = 0; side < 2; ++side) {
            if (root->m_Exist[side] == 1 || root->m_Name[side].empty()) continue;
            missing |= 1 << side;
            lines.Add(wxString::Format(wxString::FromUTF8("\rエラー: %sのフォルダ [%s] が見つかりません\n"),
                                     Side_Label(side), Log_Safe(root->m_Name[side])));
        }
    }
    if (missing) {
        for (const wxString& line : lines) Log_Put(line);
        return missing;
    }
    return Start_Backup(m_Queue, &Holder(), this, [this](const wxString& text) { Log_Put(text); });
}

void TopFRAME::Name_Log_File()
{
    if (m_Log_File.Is_Open()) Log_Put(wxString::FromUTF8("\rログファイル: ") + Log_Safe(m_Log_File.Path()) + wxT("\n"));
}

void TopFRAME::OnEvent_Thread(wxThreadEvent& ev)
{
    // Going away: no follow-up work of a job, nothing left to show.
    if (m_Closing) return;
    const int id = ev.GetId();
    switch (id) {
    case thread_Evt_Log_Batch:
        On_Log_Wake();
        return;
    case thread_Evt_Log_Msg:
        Flush_Log_Batch();  // a line of its own: after those gathered before it
        Pane_Append(ev.GetString());
        break;
    case thread_Evt_Repaint:
        m_DTreeCtrl->Refresh(true);
        return;
    case thread_Evt_Backup_Finished:
    case thread_Evt_DelFiles_Finished:
        // Every line the job sent comes before what its end puts.
        Flush_Log_Batch();
        if (id == thread_Evt_Backup_Finished) Note_Backup_End(ev);
        Handle_Job_Finished(m_Host, ev);  // the destination side is read again
        m_DTreeCtrl->Forget_Rows();
        Update();
        break;
    case thread_Evt_DiffChk_Finished: {
        Flush_Log_Batch();
        // What a backup would copy: known from a check that went to its end.
        Backup_PLAN plan;
        const auto* check = dynamic_cast<const Diff_Chk_THREAD*>(m_Queue.Running_Job());
        if (check && check->m_Thread_Kind == k_Job_Diff_Check) plan = check->Plan();
        Handle_Job_Finished(m_Host, ev);  // the check's own end line comes first
        if (plan.m_Complete) {
            const wxString line = wxString::FromUTF8("バックアップ対象: ") + Format_Num_Comma((uint64_t)plan.m_Files) +
                                  wxString::FromUTF8(" ファイル · ") + Format_Bytes(plan.m_Bytes);
            Log_Put(wxT("\r") + line + wxT("\n"));
            Set_Plan_Line(line);
        } else if (check) {
            Set_Plan_Line(wxString());
        }
        break;
    }
    case thread_Evt_OpenDiff_Finished:
        On_Open_Diff_Finished(ev);
        break;
    case thread_Evt_Find_Finished:
        Flush_Log_Batch();
        On_Find_Finished(ev);
        break;
    case thread_Evt_List_Finished:
        Flush_Log_Batch();
        On_List_Finished(ev);
        break;
    default:
        return;
    }
    if (m_Auto_Backup_Request != 0 && m_Queue.Is_Idle()) {
        Notify_Auto_Backup_End();
        Close_When_Safe();
    }
    Refresh(true);
    m_DTreeCtrl->Refresh(true);
}
