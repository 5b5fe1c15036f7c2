// The main window while a job runs: the progress strip and the same figures in the title, the
// busy cursor over every window, and the command that stops the job.
#include "app/top_frame.h"
#include "views/busy_cursor.h"
#include "views/dualtree_ctl.h"
#include "views/lower_pane.h"
#include "views/progress_strip.h"

namespace {

// A few times a second: enough to see work go on, little for the window's thread.
constexpr int k_Progress_Interval_Ms = 250;

}  // namespace

void TopFRAME::Bind_Busy_Display(const wxString& idle_title)
{
    m_Idle_Title = idle_title;
    m_Queue.m_On_Busy = [this](bool busy) { On_Busy(busy); };
    m_Progress_Timer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Show_Progress(); }, m_Progress_Timer.GetId());
}

void TopFRAME::On_Busy(bool busy)
{
    if (!m_Lower) return;
    Show_Busy_Cursor(this, busy);
    if (busy) {
        m_Lower->Show_Strip(true);
        Show_Progress();
        m_Progress_Timer.Start(k_Progress_Interval_Ms);
    } else {
        m_Progress_Timer.Stop();
        SetTitle(m_Idle_Title);
        Update_Idle_Strip();
    }
}

void TopFRAME::Update_Idle_Strip()
{
    // While a job runs the strip shows its figures (the timer runs exactly then).
    if (!m_Lower || !m_DTreeCtrl || m_Progress_Timer.IsRunning()) return;
    // Hidden rows are easy to forget: the mode shows outside the menu too.
    wxString line = m_DTreeCtrl->Diff_Only() ? wxString::FromUTF8("差分だけ表示中") : wxString();
    if (!m_Plan_Line.empty()) line += (line.empty() ? wxString() : wxString::FromUTF8(" · ")) + m_Plan_Line;
    m_Lower->Show_Strip(!line.empty());
    if (!line.empty()) m_Lower->Strip()->Show_Idle(line);
}

void TopFRAME::Set_Plan_Line(const wxString& line)
{
    m_Plan_Line = line;
    Update_Idle_Strip();
}

void TopFRAME::Show_Progress()
{
    MyThread_BASE* job = m_Queue.Running_Job();
    if (!job || !m_Lower) return;
    Progress_SNAPSHOT s = job->m_Progress.Snapshot();
    if (s.m_Kind == 0) s.m_Kind = job->m_Thread_Kind;  // its thread is about to start
    m_Lower->Strip()->Show_Figures(s);
    const wxString title = m_Idle_Title + wxString::FromUTF8(" — ") + Progress_Text(s);
    if (GetTitle() != title) SetTitle(title);
}

void TopFRAME::OnStop_Job(wxCommandEvent&)
{
    // Whatever runs stops at its next step and ends as usual; the line says what the user
    // will find, once per job.
    MyThread_BASE* job = m_Queue.Running_Job();
    if (!job || !job->Going_On() || job->Has_Ended()) return;
    m_Queue.Stop_Current_Thread(0);
    switch (job->m_Thread_Kind) {
    case k_Job_Backup: {
        // The job logs it itself once the copies under way have said how they ended.
        const wxString line = wxString::FromUTF8("\rバックアップを中止します: 残りのファイルはコピーしません\n");
        if (!job->Take_Stop_Line(line)) Log_Put(line);
        break;
    }
    case k_Job_Diff_Check:
        Log_Put(wxString::FromUTF8("\r差異チェックを中止します: 調べ終えていないフォルダには差異の印が付きません\n"));
        break;
    case k_Job_Delete:
        Log_Put(wxString::FromUTF8("\r削除を中止します: 残りの項目は削除しません\n"));
        break;
    case k_Job_Verify:
        Log_Put(wxString::FromUTF8("\r検証を中止します: 残りのファイルは検証しません\n"));
        break;
    case k_Job_List_Folder:
        Log_Put(wxString::FromUTF8("\rフォルダの読み込みを中止します: フォルダは閉じたままです\n"));
        break;
    default:
        break;
    }
}
