// The main window's shortcuts: one table for the frame, the same keys shown in the menu.
#include <wx/toplevel.h>

#include "app/top_frame.h"
#include "dialogs/find_dlg.h"
#include "dialogs/open_dialogs.h"
#include "views/dualtree_ctl.h"

std::vector<wxAcceleratorEntry> TopFRAME::Accelerator_Entries()
{
    std::vector<wxAcceleratorEntry> keys = {
        {wxACCEL_CTRL, (int)'Q', wxID_EXIT},
        {wxACCEL_CTRL, (int)'F', ID_Find_Name},
        {wxACCEL_NORMAL, WXK_F3, ID_Find_Next},
        {wxACCEL_CTRL, (int)'B', ID_Do_Backup},
        {wxACCEL_NORMAL, WXK_F5, ID_Reload_Tree},
        {wxACCEL_NORMAL, WXK_ESCAPE, ID_Stop_Job},  // does nothing unless a job runs
        {wxACCEL_CTRL, (int)'D', ID_Run_Check},
        {wxACCEL_CTRL | wxACCEL_SHIFT, (int)'D', ID_Diff_Only},
    };
    // The log pane's own: the next and the previous failure.
    for (const wxAcceleratorEntry& e : Log_Keys()) keys.push_back(e);
    return keys;
}

bool TopFRAME::Keys_Blocked() const
{
    if (Open_Modal_Dialogs() > 0) return true;
    wxWindow* focus = wxWindow::FindFocus();
    return m_pFind_Dlg && focus && wxGetTopLevelParent(focus) == m_pFind_Dlg;
}

bool TopFRAME::TryBefore(wxEvent& ev)
{
    // A shortcut's command while a dialog has the keyboard is not the user's wish: the key
    // was meant for the dialog. The menu cannot be open then, so nothing else is lost.
    if (ev.GetEventType() == wxEVT_MENU && Keys_Blocked()) {
        for (const wxAcceleratorEntry& e : Accelerator_Entries())
            if (e.GetCommand() == ev.GetId()) return true;
    }
    return wxFrame::TryBefore(ev);
}
