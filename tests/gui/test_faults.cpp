// Faults a new user met in the window: each case is what went wrong, then what holds now.
#include <wx/dialog.h>
#include <wx/timer.h>

#include <wx/display.h>
#include <wx/file.h>
#include <wx/filename.h>

#include "app/my_menu.h"
#include "app/start_up.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "model/dtree_item.h"
#include "settings/state_file.h"
#include "views/dualtree_ctl.h"
#include "views/file_info_ctl.h"
#include "views/path_string_ctl.h"

TEST_F(Gui_Test, PathTipNeverComesUpAfterAClickOrUnderADialog)
{
    Start();
    Path_String_CTL* ctl = frame->m_PathCtrl[0];
    const int w = ctl->GetClientSize().x;
    // Pointer over the left quarter (a tip is due), then a click there: nothing is due now.
    wxMouseEvent move(wxEVT_MOTION);
    move.SetPosition(wxPoint(2, 3));
    ctl->OnMouseMotion(move);
    ASSERT_TRUE(ctl->m_Timer.IsRunning());
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetPosition(wxPoint(2, 3));
    ctl->OnLMouseDown(down);
    EXPECT_FALSE(ctl->m_Timer.IsRunning());
    EXPECT_EQ(ctl->m_pTip.get(), nullptr);

    // A tick that comes while a dialog is up (the folder chooser runs its own loop) shows
    // nothing: no leave event would ever take the tip down.
    move.SetPosition(wxPoint(w / 2, 3));
    ctl->OnMouseMotion(move);
    wxDialog dlg(frame, wxID_ANY, "modal");
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxTimerEvent tick(ctl->m_Timer);
        ctl->OnTimerEvent(tick);
        dlg.EndModal(wxID_CANCEL);
    });
    closer.StartOnce(50);
    dlg.ShowModal();
    EXPECT_EQ(ctl->m_pTip.get(), nullptr);
}

TEST_F(Gui_Test, FilePanelsForgetTheOldPairsEntry)
{
    for (const char* d : {"src", "dst", "src2", "dst2"}) t.Make_Dir(d);
    t.Make_File("src/only.txt", 10);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    const wxString rel = "only.txt";
    const uint64_t size = 10;
    frame->m_Info_Panels[0]->Set_Info(1, &rel, &size);
    frame->m_Info_Panels[1]->Set_Info(1, &rel, &size);
    // A new pair from a saved record, then a single side, then a clear: each empties both.
    frame->m_State.m_Cnt_Saved_Settings = 1;
    frame->m_State.m_Saved_Settings[0] = {t.WxPath("src2"), t.WxPath("dst2"), 1, 0, {}};
    frame->Build_Main_Menu();
    wxCommandEvent pick(wxEVT_MENU, frame->m_Base_Pairs + 1);
    frame->ProcessWindowEvent(pick);
    EXPECT_EQ(frame->m_Info_Panels[0]->m_Disp_On, 0);
    EXPECT_EQ(frame->m_Info_Panels[1]->m_Disp_On, 0);
    Wait_Idle();
    frame->m_Info_Panels[1]->Set_Info(1, &rel, &size);
    frame->Open_RootFolder_OneSide(t.WxPath("dst"), 1);
    EXPECT_EQ(frame->m_Info_Panels[1]->m_Disp_On, 0);
    Wait_Idle();
    frame->m_Info_Panels[0]->Set_Info(1, &rel, &size);
    wxCommandEvent clear(wxEVT_MENU, ID_Clear_Tree);
    frame->ProcessWindowEvent(clear);
    EXPECT_EQ(frame->m_Info_Panels[0]->m_Disp_On, 0);
}

// A setting file naming a destination that is not there (an unplugged drive): the window
// keeps showing that folder, marked, the line says why, the backup says it is missing.
TEST_F(Gui_Test, AMissingDestinationStaysNamedAndIsSaidMissing)
{
    t.Make_Dir("src");
    t.Make_File("src/a.txt", 3);
    Start(Args(Setting_File("src", "gone")));
    Wait_Idle();
    const wxString dst = t.WxPath("gone");
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->m_Name[1], dst);
    EXPECT_EQ(frame->m_DTreeCtrl->Root()->m_Exist[1], 0);
    EXPECT_EQ(frame->m_PathCtrl[1]->Shown_Text(), dst + wxString::FromUTF8("/ (見つかりません)"));
    const wxString log = Log_Text();
    EXPECT_TRUE(log.Contains("[" + dst + wxString::FromUTF8("] 設定中 ---> : Error\n          理由: 見つかりません (ENOENT)\n")))
        << log;
    const wxString before = Log_Text();
    EXPECT_NE(frame->OnDo_Backup(), 0);
    const wxString added = Log_Text().Mid(before.length());
    EXPECT_TRUE(added.Contains(wxString::FromUTF8("エラー: コピー先のフォルダ [") + dst + wxString::FromUTF8("] が見つかりません\n")))
        << added;
    EXPECT_FALSE(added.Contains(wxString::FromUTF8("設定されていません"))) << added;
    EXPECT_TRUE(frame->m_Queue.Is_Idle());

    // Once it is there, choosing it clears the mark.
    t.Make_Dir("gone");
    frame->Open_RootFolder_OneSide(dst, 1);
    EXPECT_EQ(frame->m_PathCtrl[1]->Shown_Text(), dst + "/");
}

TEST(WorkArea, ASavedRectangleIsMadeToFitTheWorkArea)
{
    const wxRect area(0, 27, 960, 513);  // 1920x1080 at a scale of 2, under a top bar
    const struct {
        wxRect saved, fitted;
    } cases[] = {
        {{10, 40, 600, 400}, {10, 40, 600, 400}},       // fits: as it was
        {{10, 10, 600, 400}, {10, 27, 600, 400}},       // under the bar: moved down
        {{900, 300, 600, 400}, {360, 140, 600, 400}},   // over the right and bottom edges
        {{100, 100, 1800, 1000}, {0, 27, 960, 513}},    // larger than the area: the area
        {{-500, -300, 600, 400}, {0, 27, 600, 400}},    // left of and above it
    };
    for (const auto& c : cases) {
        wxRect r = c.saved;
        Fit_In_Work_Area(r, area);
        EXPECT_EQ(r, c.fitted) << c.saved.x << "," << c.saved.y << " " << c.saved.width << "x" << c.saved.height;
    }
}

TEST_F(Gui_Test, AWindowSavedLargerThanTheScreenOpensOnIt)
{
    Current_STATE cur;
    const int saved[5] = {1500, 900, 2400, 1600, 200};
    for (int k = 0; k < 5; ++k) cur.m_Window_Metrics[k] = saved[k];
    App_STATE().Save_Settings(cur);
    Start();
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxRect r = frame->GetRect();
    EXPECT_TRUE(area.Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
}

// A state file in the old, visible place moves into the configuration folder at the first
// start, with one line; the window writes only there afterwards.
TEST_F(Gui_Test, TheOldStateFileMovesOnceAndIsNeverWrittenAgain)
{
    const wxString old_path = Old_State_File_Path();
    ASSERT_TRUE(wxFileName::Mkdir(wxFileName(old_path).GetPath(), 0777, wxPATH_MKDIR_FULL));
    const std::string old_bytes = ">Window_Metrics: [20, 30, 640, 420, 150]\r\n>End:\r\n";
    {
        wxFile f(old_path, wxFile::write);
        ASSERT_TRUE(f.Write(old_bytes.data(), old_bytes.size()));
    }
    Start();
    EXPECT_FALSE(wxFileExists(old_path));
    EXPECT_TRUE(wxFileExists(State_File_Path()));
    EXPECT_EQ(frame->m_State.m_Window_Metrics[2], 640);  // read from its new place
    const wxString line = wxString::FromUTF8("状態ファイルを [") + old_path + wxString::FromUTF8("] から [") +
                          State_File_Path() + wxString::FromUTF8("] に移しました\n");
    EXPECT_TRUE(Log_Text().Contains(line)) << Log_Text();
    frame->Close(true);
    frame->Destroy();
    frame = nullptr;
    Pump(100);
    EXPECT_FALSE(wxFileExists(old_path));
    EXPECT_TRUE(wxFileExists(State_File_Path()));
}
