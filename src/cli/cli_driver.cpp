#include "cli/cli_driver.h"

#include <wx/app.h>
#include <wx/evtloop.h>

#include "model/compare_settings.h"
#include "ops/backup.h"
#include "ops/root_open.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

Cli_DRIVER::Cli_DRIVER(FILE* out) : m_Out(out)
{
    m_Host.m_pHolder = &m_Holder;
    m_Host.m_pQueue = &m_Queue;
    m_Host.m_pLog = this;
    m_Host.m_pSink = this;
    m_Host.m_Diff_Mode = [] { return true; };
    m_Queue.m_Log = [this](const wxString& msg) { Log_Put(msg); };
    m_Holder.Root()->m_pLog_Sink = this;
    Bind(wxEVT_QLMR_THREAD, &Cli_DRIVER::OnThread, this);
}

Cli_DRIVER::~Cli_DRIVER()
{
    m_Queue.Shut_Down();
}

void Cli_DRIVER::Write(const wxString& text)
{
    // Names that are not UTF-8 go out as the bytes they are on disk.
    std::string bytes = To_FS(text);
    fwrite(bytes.data(), 1, bytes.size(), m_Out);
    fflush(m_Out);
}

void Cli_DRIVER::Log_Put(const wxString& msg)
{
    Write(Put_Time_Stamp(msg));
}

void Cli_DRIVER::Log_Append(const wxString& text)
{
    Write(text);
}

void Cli_DRIVER::OnThread(wxThreadEvent& ev)
{
    if (ev.GetId() == thread_Evt_Log_Msg) {
        if (m_Counting_Copies && ev.GetString() == wxT(" : Error\n")) ++m_Copy_Errors;
        Write(ev.GetString());
        return;
    }
    if (ev.GetId() == thread_Evt_Backup_Finished) m_Counting_Copies = false;
    Handle_Job_Finished(m_Host, ev.GetId());
}

void Cli_DRIVER::Wait_For_Jobs()
{
    wxEventLoopBase* running = wxEventLoopBase::GetActive();
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    while (!m_Queue.Is_Idle()) {
        loop.Dispatch();  // wakes up when a job queues an event
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
    }
    // The last log lines may follow a completion event.
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    (void)running;
}

int Cli_DRIVER::Open_Roots(const wxString& source, const wxString& destination)
{
    const wxString paths[2] = {source, destination};
    for (int side = 0; side < 2; ++side) {
        if (Open_Root_Side(m_Holder, &m_Queue, *this, this, paths[side], side) != 0) {
            if (wxTheApp) wxTheApp->ProcessPendingEvents();
            return 2;
        }
    }
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    return 0;
}

int Cli_DRIVER::Print_Differences()
{
    DualTreeCtl_ROOT* root = m_Holder.Root();
    Tree_LOCK lock(root->m_Tree_Lock);
    int count = 0;
    for (int i = 0; i < root->Get_Count_Children(); ++i) {
        DualTreeBASE_ITEM* e = root->Get_Child(i);
        if (!e->m_pCtl->Get_Backup_Opt()) continue;
        const wxString& name = e->m_Name[0].empty() ? e->m_Name[1] : e->m_Name[0];
        const char* why = nullptr;
        if (e->m_Exist[0] == 0) why = "destination-only";
        else if (e->m_Exist[1] == 0) why = "source-only";
        else if (e->m_Exist[0] != 1 || e->m_Exist[1] != 1) why = "unreadable";
        else if (e->isNode()) {
            if (Ctl_Node(e)->Flag_Diff > 0) why = "folder-differs";
        } else {
            switch (e->m_pCtl->Compare_Sides(g_DeadBand_Sec)) {
            case 11: why = "source-newer"; break;
            case 10: why = "destination-newer"; break;
            case 2: why = "size-differs"; break;
            default: break;
            }
        }
        if (!why) continue;
        ++count;
        Write(wxString::Format("%-17s %s%s\n", why, name, e->isNode() ? "/" : ""));
    }
    return count;
}

int Cli_DRIVER::Run_Check(const wxString& source, const wxString& destination)
{
    if (Open_Roots(source, destination) != 0) return 2;
    if (Start_Diff_Check(m_Host) != 0) return 2;
    Wait_For_Jobs();
    return Print_Differences() > 0 ? 1 : 0;
}

int Cli_DRIVER::Run_Backup(const wxString& source, const wxString& destination)
{
    if (Open_Roots(source, destination) != 0) return 2;
    m_Copy_Errors = 0;
    m_Counting_Copies = true;
    if (Start_Backup(m_Queue, &m_Holder, this, [this](const wxString& text) { Log_Put(text); }) != 0) return 2;
    Wait_For_Jobs();  // the backup, the reload of the destination and the check after it
    Print_Differences();
    return m_Copy_Errors > 0 ? 1 : 0;
}
