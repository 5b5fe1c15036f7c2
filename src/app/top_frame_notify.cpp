// The desktop notification when the window's unattended backup has ended.
#include "app/top_frame.h"
#include "session/desktop_notify.h"
#include "session/run_notice.h"
#include "jobs/thread_base.h"
#include "util/session_bus.h"

void TopFRAME::Note_Backup_End(const wxThreadEvent& ev)
{
    // Read before the job is retired.
    if (MyThread_BASE* job = m_Queue.Running_Job()) m_Backup_Snapshot = job->m_Progress.Snapshot();
    const auto* done = dynamic_cast<const MyThreadEVENT*>(&ev);
    m_Backup_Ended = true;
    m_Backup_Errors = done ? done->m_Errors : 0;
    m_Backup_Aborted = done && done->m_Aborted;
}

void TopFRAME::Notify_Auto_Backup_End()
{
    if (m_Notified || !m_Backup_Ended) return;
    m_Notified = true;
    // Without a session bus there is nobody to tell, and none is started for it.
    if (Session_Bus_Address().empty()) return;
    const int outcome = m_Backup_Aborted ? 2 : m_Backup_Errors > 0 ? 1 : 0;
    const Run_NOTICE n = Make_Run_Notice(outcome, true, &m_Backup_Snapshot, m_Backup_Errors,
                                         m_Log_File.Is_Open() ? m_Log_File.Path() : wxString());
    // The window closes right after this; like the CLI it waits a bounded time for the service.
    Send_Desktop_Notification("quillmere", std::string(n.m_Title.utf8_str()), std::string(n.m_Body.utf8_str()));
}
