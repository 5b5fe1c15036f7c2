// How the main window goes: by itself only from the main loop, and at once, without the
// follow-up work of the jobs and without waiting long for a job that does not stop.
#include <cstdio>
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>

#include "app/top_frame.h"
#include "dialogs/open_dialogs.h"
#include "views/popup_menus.h"

namespace {

// True when no nested loop runs: no modal dialog's loop is still unwinding. (Outside any
// loop, as in the GUI tests, counts as the main loop.)
bool In_Main_Loop()
{
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    return !active || (wxTheApp && active == wxTheApp->GetMainLoop());
}

}  // namespace

bool TopFRAME::Close_If_Safe()
{
    if (m_Closing) return true;
    const int dialogs = Open_Modal_Dialogs();
    if (dialogs) End_Open_Dialogs();
    const int menus = Open_Popup_Menus();
    if (menus) Dismiss_Popup_Menus();
    // The handlers that showed them still have to return; look again on the next tick.
    if (dialogs || menus || !In_Main_Loop()) return false;
    Close(true);
    return true;
}

void TopFRAME::Close_When_Safe()
{
    if (m_Closing || Close_If_Safe()) return;
    if (!m_Close_Timer.IsRunning()) m_Close_Timer.Start(50);
}

void TopFRAME::OnClose(wxCloseEvent& ev)
{
    if (!m_Closing) {
        m_Closing = true;
        m_Close_Timer.Stop();
        m_Queue.Begin_Shut_Down();  // the running job stops; its completion starts nothing
    }
    ev.Skip();  // the default handling calls Destroy
}

bool TopFRAME::Destroy()
{
    // Here rather than in the close handler: hiding sends events to this window, which must
    // not come while its handler table is being walked for the close event.
    if (!m_Destroying) {
        m_Destroying = true;
        m_Closing = true;
        m_Close_Timer.Stop();
        Hide();  // the window goes at once; what follows only waits for the running job
        if (std::unique_ptr<MyThread_BASE> stuck = m_Queue.Shut_Down(m_Stuck_Job_Wait_Ms)) {
            m_State.Save_Settings(Current_State());
            if (m_On_Stuck_Job) {
                m_On_Stuck_Job(std::move(stuck));
            } else {
                std::fputs("quillmere: a job did not stop in time (a disk that does not answer?); "
                           "ending without it, the next run cleans up\n",
                           stderr);
                std::fflush(nullptr);
                _exit(2);
            }
        }
    }
    return wxFrame::Destroy();
}
