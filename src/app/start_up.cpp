#include "app/start_up.h"

#include <clocale>
#include <wx/app.h>
#include <wx/uilocale.h>
#include <wx/display.h>
#include <wx/gdicmn.h>

#include "app/top_frame.h"
#include "dialogs/about_dlg.h"
#include "util/fs_names.h"
#include "util/text_utils.h"
#include "views/dualtree_ctl.h"

wxString g_Program_Dir;

int Use_Desktop_Locale()
{
    const bool ok = wxUILocale::UseDefault();
    std::setlocale(LC_NUMERIC, "C");
    return ok ? 0 : -1;
}

void Fit_On_Screen(int& x, int& y, int display_count, int display_w, int display_h)
{
    if (display_count >= 2) return;
    if (x >= display_w) x = -1;
    if (y >= display_h) y = -1;
}

TopFRAME* Start_Up(const wxArrayString& args, bool post_start_up)
{
    Init_FileName_Conv();
    g_Program_Dir = Program_Dir();
    auto* frame = new TopFRAME("Quillmere");
    frame->m_Show_About = post_start_up;
    int16_t priorities[7] = {0, 0, 0, 0, 0, 0, 0};
    wxString state_why;
    frame->m_State.Load_Settings(priorities, &state_why);
    frame->Create_Controls();
    if (!state_why.empty())
        frame->Log_Put(wxT("\rState file ") + Log_Safe(State_File_Path()) + wxT(": ") + state_why +
                       wxT("; the defaults are used\n"));
    frame->m_DTreeCtrl->Sorter().Set_Sort_Priority(priorities);
    if (!args.empty()) frame->Read_SettingFile(args[0]);

    int* m = frame->m_State.m_Window_Metrics;
    int x = m[0], y = m[1];
    const wxRect area = wxGetClientDisplayRect();
    Fit_On_Screen(x, y, (int)wxDisplay::GetCount(), area.width, area.height);
    frame->SetSize(x, y, m[2], m[3], wxSIZE_AUTO);
    frame->Layout_All();

    if (frame->m_Auto_Backup_Request != 0) {
        frame->Iconize(true);
        frame->Show(true);
        if (frame->OnDo_Backup() == 0) return frame;
    }
    frame->Show(true);
    if (wxTheApp) wxTheApp->SetTopWindow(frame);
    if (post_start_up) wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, ID_Start_Up));
    frame->Start_Diff_Check();
    return frame;
}
