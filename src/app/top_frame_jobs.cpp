// The main window's side of the job ring: queueing checks and backups, and what happens
// when a job reports.
#include "app/top_frame.h"
#include "jobs/job_progress.h"
#include "ops/backup/backup.h"
#include "ops/check/diff_check.h"
#include "ops/catalog/catalog.h"
#include "ops/disk/held_root.h"
#include "ops/verify/run_history.h"
#include "ops/verify/verify.h"
#include "util/fs_names.h"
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

int TopFRAME::OnDo_Verify()
{
    const MyThread_BASE* job = m_Queue.Running_Job();
    if (job && job->m_Thread_Kind != k_Job_Diff_Check && job->m_Thread_Kind != k_Job_Open_Diff &&
        job->m_Thread_Kind != k_Job_Find)
        return 1;
    // The destination's catalogue when it has one; otherwise the source is what the copies
    // are compared with.
    Verify_OPTIONS options;
    options.m_Against_Source = !Has_Catalog();
    options.m_Log_Path = To_FS(Log_Unsafe(m_Log_File.Path()));
    return Start_Verify(m_Queue, &Holder(), this, options, nullptr, [this](const wxString& text) { Log_Put(text); });
}

bool TopFRAME::Has_Catalog()
{
    wxString dst;
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        dst = root->m_Name[1];
    }
    Held_ROOT held;
    if (dst.empty() || held.Open(dst) != 0) return false;
    Catalog_DB db;
    return db.Open(held.Fd(), held.Path(), false) == cat_Ok;
}

void TopFRAME::OnShow_History()
{
    if (Is_Backup_Running()) return;
    wxString dst;
    {
        DualTreeCtl_ROOT* root = m_DTreeCtrl->Root();
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        dst = root->m_Name[1];
    }
    if (dst.empty()) return;
    std::vector<Catalog_RUN> runs;
    wxString why;
    const int r = Read_Run_History(dst, runs, &why);
    if (r == 1) {
        Log_Put(wxString::FromUTF8("\rコピー先 [") + Log_Safe(dst) + wxString::FromUTF8("] にカタログがありません: 記録された実行はまだありません\n"));
        return;
    }
    if (r < 0) {
        Log_Put(wxString::FromUTF8("\rエラー: コピー先 [") + Log_Safe(dst) + wxString::FromUTF8("] の実行の履歴を読めません: ") + why + wxT("\n"));
        return;
    }
    wxString text = wxString::FromUTF8("\r実行の履歴 (新しい順): コピー先 [") + Log_Safe(dst) + wxT("] ") +
                    wxString::Format(wxString::FromUTF8("%zu 件\n"), runs.size());
    for (const Catalog_RUN& run : runs) text += Run_History_Line(run);
    Log_Put(text);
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
    case thread_Evt_Verify_Finished:
    case thread_Evt_Backup_Finished:
    case thread_Evt_DelFiles_Finished:
        // Every line the job sent comes before what its end puts.
        Flush_Log_Batch();
        if (id == thread_Evt_Backup_Finished) Note_Backup_End(ev);
        Handle_Job_Finished(m_Host, ev);  // the destination side is read again
        // The check that follows says at once that it runs, not the ended job's last figures.
        if (m_Queue.Running_Job()) Show_Progress();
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
    case thread_Evt_Restore_Finished:
        Flush_Log_Batch();
        On_Restore_Finished(ev);
        m_DTreeCtrl->Forget_Rows();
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
