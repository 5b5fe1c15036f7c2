#include "app/start_up.h"

#include <algorithm>
#include <clocale>
#include <wx/app.h>
#include <wx/uilocale.h>
#include <wx/display.h>
#include <wx/gdicmn.h>

#include "app/top_frame.h"
#include "app/ui_language.h"
#include "dialogs/about_dlg.h"
#include "ops/disk/dest_place.h"
#include "ops/disk/fail_reason.h"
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

void Fit_In_Work_Area(wxRect& r, const wxRect& area)
{
    r.width = std::min(r.width, area.width);
    r.height = std::min(r.height, area.height);
    r.x = std::max(area.x, std::min(r.x, area.x + area.width - r.width));
    r.y = std::max(area.y, std::min(r.y, area.y + area.height - r.height));
}

TopFRAME* Start_Up(const wxArrayString& args, bool post_start_up)
{
    Init_FileName_Conv();
    g_Program_Dir = Program_Dir();
    auto* frame = new TopFRAME("Quillmere");
    frame->m_Show_About = post_start_up;
    int16_t priorities[7] = {0, 0, 0, 0, 0, 0, 0};
    const int moved = Move_Old_State_File();
    wxString state_why;
    frame->m_State.Load_Settings(priorities, &state_why);
    // The preferences' choice, unless QUILLMERE_LANG has chosen; before the controls get their texts.
    if (Ui_Language_From_Env().empty() && !frame->m_State.m_Ui_Language.empty())
        Use_Ui_Language(frame->m_State.m_Ui_Language);
    frame->Create_Controls();
    if (moved == 0)
        frame->Log_Put(wxString::Format(wxString::FromUTF8("\r状態ファイルを [%s] から [%s] に移しました\n"),
                                        Log_Safe(Old_State_File_Path()), Log_Safe(State_File_Path())));
    else if (moved < 0)
        frame->Log_Put(wxString::Format(wxString::FromUTF8("\r状態ファイル [%s] を [%s] に移せません: %s (%s)\n"),
                                        Log_Safe(Old_State_File_Path()), Log_Safe(State_File_Path()),
                                        Errno_Text(-moved), Errno_Name(-moved)));
    if (!state_why.empty())
        frame->Log_Put(wxT("\rState file ") + Log_Safe(State_File_Path()) + wxT(": ") + state_why +
                       wxT("; the defaults are used\n"));
    frame->m_DTreeCtrl->Sorter().Set_Sort_Priority(priorities);
    if (!args.empty()) frame->Read_SettingFile(args[0]);

    // A size saved on another screen (or at another scale: GDK_SCALE=2 halves the work area
    // in logical pixels) must not put the window, and the About box centred on it, off screen.
    const int* m = frame->m_State.m_Window_Metrics;
    wxRect want(m[0], m[1], m[2], m[3]);
    int display = wxDisplay::GetFromPoint(wxPoint(want.x + want.width / 2, want.y + want.height / 2));
    if (display == wxNOT_FOUND) display = wxDisplay::GetFromPoint(want.GetTopLeft());
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : (unsigned)display).GetClientArea();
    Fit_In_Work_Area(want, area);
    frame->SetSize(want);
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
