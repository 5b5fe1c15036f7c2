#include "gui_fixture.h"

#include <chrono>
#include <thread>
#include <wx/app.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "app/start_up.h"
#include "app/top_frame.h"
#include "dialogs/open_dialogs.h"
#include "settings/setting_file.h"
#include "views/dualtree_ctl.h"

void Gui_Test::SetUp()
{
    // Each test starts without a state file.
    wxString home;
    wxGetEnv("HOME", &home);
    wxExecute("rm -rf \"" + home + "/Application Data\" \"" + home + "/.config/quillmere\"", wxEXEC_SYNC);
}

// A test that never called Start has no frame to close. The pumping afterwards gives wxWidgets the
// chance to carry out the deletion, which it puts off for top-level windows.
void Gui_Test::TearDown()
{
    if (frame) {
        frame->Close(true);
        frame->Destroy();
        Pump(100);
        frame = nullptr;
    }
}

TopFRAME* Gui_Test::Start(const wxArrayString& args)
{
    // As a user starts it: the About box of start-up comes up (and closes itself soon).
    frame = Start_Up(args, true);
    // Set before any pumping, since the box can open inside the first wait.
    frame->m_About_Close_Ms = 300;
    Pump_Until([&] { return frame->IsShown(); });
    // The About box may run its own loop inside the pumping above; it has ended by now.
    Pump_Until([&] { return Open_Modal_Dialogs() == 0; });
    Pump(200);
    return frame;
}

wxString Gui_Test::Setting_File(const std::string& src, const std::string& dst, bool auto_backup)
{
    const wxString path = t.WxPath("test.qlmr");
    Save_Setting_File(path, t.WxPath(src), t.WxPath(dst), true);
    if (auto_backup) {
        // Appended, so the line follows what Save_Setting_File has written.
        FILE* f = fopen(t.Path("test.qlmr").c_str(), "ab");
        fputs(".Auto_Backup = ON ;\r\n", f);
        fclose(f);
    }
    return path;
}

bool Gui_Test::Pump_Until(const std::function<bool()>& cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A last look, for a condition that came true just as the time ran out.
    return cond();
}

void Gui_Test::Pump(int ms)
{
    Pump_Until([] { return false; }, ms);
}

bool Gui_Test::Wait_Idle()
{
    return Pump_Until([&] { return frame->m_Queue.Is_Idle(); });
}

const DTree_DrawInf* Gui_Test::Row_Of(const DualTreeBASE_ITEM* e)
{
    // Refresh only marks the view; Update paints at once, so the rows searched below are current.
    // The result points into that layout, so fetch it again after a change.
    frame->m_DTreeCtrl->Refresh();
    frame->m_DTreeCtrl->Update();
    const DTree_LAYOUT& lay = frame->m_DTreeCtrl->m_Layout;
    for (int i = 0; i < lay.m_Row_Count; ++i)
        if (lay.m_Rows[i].m_pItem == e) return &lay.m_Rows[i];
    return nullptr;
}

void Gui_Test::Move_Tree(int x, int y)
{
    wxUIActionSimulator sim;
    sim.MouseMove(frame->m_DTreeCtrl->ClientToScreen(wxPoint(x, y)));
    Pump(80);
}

void Gui_Test::Click_Tree(int x, int y, bool shift)
{
    wxUIActionSimulator sim;
    Move_Tree(x, y);
    // Shift is held for the click alone and released, or it would affect later input.
    if (shift) sim.KeyDown(WXK_SHIFT);
    sim.MouseClick();
    if (shift) sim.KeyUp(WXK_SHIFT);
    Pump(150);
}

wxString Gui_Test::Log_Text()
{
    wxTheApp->ProcessPendingEvents();
    // What was sent so far, without waiting for the next batch.
    frame->Flush_Log_Batch();
    return frame->m_LogCtrl->GetValue();
}
