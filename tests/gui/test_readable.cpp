// What makes the window readable and usable on any machine: the help command without a
// viewer, menu labels of any path, the generated submenus, the divider across resizes, the
// path displays' tips.
#include <sys/stat.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <vector>
#include <wx/utils.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "dialogs/about_dlg.h"
#include "gui_fixture.h"
#include "settings/setting_file.h"
#include "views/dualtree_ctl.h"
#include "views/path_string_ctl.h"
#include "views/tip_popup.h"

namespace {

// The handler runs before this returns. The result tells whether one took the event, which the
// menu test uses to tell live ids from unused ones.
bool Send(TopFRAME* frame, int id)
{
    wxCommandEvent ev(wxEVT_MENU, id);
    return frame->ProcessWindowEvent(ev);
}

}  // namespace

// Beside the program first (a build folder), then where an install puts it.
TEST(UserGuide, FoundBesideTheProgramThenInShare)
{
    Temp_Dir t;
    t.Make_Dir("usr");
    t.Make_Dir("usr/bin");
    t.Make_Dir("usr/share");
    t.Make_Dir("usr/share/quillmere");
    const wxString bin = t.WxPath("usr/bin") + "/";
    EXPECT_EQ(Find_User_Guide_In(bin), bin + "doc.htm");  // neither: named beside it
    t.Put("usr/share/quillmere/doc.htm", "x");
    // Compared as text, so a result spelled with "bin/.." in it would fail even though it names
    // the same file.
    EXPECT_EQ(Find_User_Guide_In(bin), t.WxPath("usr/share/quillmere/doc.htm"));
    t.Put("usr/bin/doc.htm", "x");
    // Both copies exist by now, so this step is the one that settles the order of the two places.
    EXPECT_EQ(Find_User_Guide_In(bin), bin + "doc.htm");
}

TEST_F(Gui_Test, HelpWithoutAViewerSaysWhereTheGuideIs)
{
    // The desktop's own call, for a file of a type no program takes: it fails with a reason
    // (where xdg-open without a browser only wrote to stderr).
    t.Put("guide.qlmr-no-such-type", std::string("\x01\x02\x03\xfe", 4));
    wxString why;
    EXPECT_EQ(Launch_Default_Handler(t.WxPath("guide.qlmr-no-such-type"), why), -1);
    EXPECT_FALSE(why.empty());

    Start();
    const wxString doc = Find_User_Guide();
    ASSERT_TRUE(wxFileExists(doc)) << doc;
    std::vector<wxString> asked;
    int answer = -1;
    frame->m_Launch_Viewer = [&](const wxString& path, wxString& reason) {
        asked.push_back(path);
        if (answer != 0) reason = "No application is registered as handling this file";
        return answer;
    };
    {
        const wxString before = Log_Text();
        EXPECT_TRUE(Send(frame, ID_Help));
        const wxString added = Log_Text().Mid(before.length());
        EXPECT_TRUE(added.Contains("(No application is registered as handling this file)")) << added;
        EXPECT_TRUE(added.Contains(wxString::FromUTF8("説明書はここにあります: ") + doc + "\n")) << added;
    }
    {
        answer = 0;
        const wxString before = Log_Text();
        EXPECT_TRUE(Send(frame, ID_Help));
        EXPECT_EQ(Log_Text(), before);  // nothing to say when the guide opens
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], doc);
}

TEST_F(Gui_Test, MenuLabelsShowAmpersandsAndEachItemReachesItsOwnHandler)
{
    Start();
    App_STATE& st = frame->m_State;
    // The submenu ids start after a block that grows with the number of sort keys, so the expected
    // base is worked out from this count instead of being fixed.
    const int key_count = frame->m_DTreeCtrl->Sorter().m_Count_Key;
    // saved records, recent files
    const int shapes[][2] = {{0, 1}, {1, 0}, {2, 3}, {5, 3}, {0, 0}};
    for (const auto& shape : shapes) {
        const int p = shape[0], f = shape[1];
        SCOPED_TRACE(testing::Message() << p << " records, " << f << " files");
        st.m_Cnt_Saved_Settings = p;
        for (int j = 0; j < p; ++j) {
            const std::string s = "R&D-s" + std::to_string(j), d = "R&D-d" + std::to_string(j);
            t.Make_Dir(s);
            t.Make_Dir(d);
            st.m_Saved_Settings[j] = {t.WxPath(s), t.WxPath(d), -1, 0, {}};
        }
        st.m_Cnt_Recent_Setting_Files = f;
        for (int j = 0; j < f; ++j) {
            const std::string s = "F&G-s" + std::to_string(j), d = "F&G-d" + std::to_string(j);
            t.Make_Dir(s);
            t.Make_Dir(d);
            const wxString file = t.WxPath("R&D-" + std::to_string(j) + ".qlmr");
            ASSERT_EQ(Save_Setting_File(file, t.WxPath(s), t.WxPath(d), true), 0);
            st.m_Recent_Setting_Files[j] = file;
        }
        auto menu = frame->Build_Main_Menu();
        // Read after the build, because the second base moves with the number of records. With 2
        // records and 3 files, the records take bp + 1 and bp + 2, bf is bp + 3, and the files
        // take bf + 1 to bf + 3.
        const int bp = frame->m_Base_Pairs, bf = frame->m_Base_Files;
        EXPECT_EQ(bp, 6026 + key_count);
        EXPECT_EQ(bf, bp + p + 1);
        // Both submenus must exist even with nothing to list: the shape {0, 0} still finds them
        // and expects zero items.
        wxMenu* pairs = menu->FindItem(bp)->GetSubMenu();
        wxMenu* files = menu->FindItem(bf)->GetSubMenu();
        ASSERT_EQ((int)pairs->GetMenuItemCount(), p);
        ASSERT_EQ((int)files->GetMenuItemCount(), f);
        // GetItemLabelText strips mnemonic marks, so "R&D" comes back whole only if the label was
        // built with its ampersand doubled.
        for (int j = 0; j < p; ++j)
            EXPECT_EQ(pairs->FindItem(bp + 1 + j)->GetItemLabelText(),
                      wxString::Format("%d- [%s] > [%s]", j + 1, st.m_Saved_Settings[j].m_Source,
                                       st.m_Saved_Settings[j].m_Destination));
        for (int j = 0; j < f; ++j)
            EXPECT_EQ(files->FindItem(bf + 1 + j)->GetItemLabelText(), st.m_Recent_Setting_Files[j]);

        // Only the items made are handled; each by its own handler.
        for (int id = bp; id <= bf + 4; ++id) {
            const bool is_pair = id > bp && id <= bp + p;
            const bool is_file = id > bf && id <= bf + f;
            // A marker that no path equals: if it is still there after the event, no record was
            // opened.
            frame->m_DTreeCtrl->Root()->m_Name[0] = "none";
            // Copied before the event is sent, because the handler changes the order of the list
            // this index refers to.
            const wxString file = is_file ? st.m_Recent_Setting_Files[id - bf - 1] : wxString();
            EXPECT_EQ(Send(frame, id), is_pair || is_file) << "id " << id;
            const wxString src = frame->m_DTreeCtrl->Root()->m_Name[0];
            if (is_pair) EXPECT_EQ(src, t.WxPath("R&D-s" + std::to_string(id - bp - 1))) << "id " << id;
            else if (is_file) EXPECT_EQ(frame->m_Setting_File_Path, file) << "id " << id;
            else EXPECT_EQ(src, "none") << "id " << id;
            Wait_Idle();
        }
        // Handling a file item reorders the recent list; the next shape sets it afresh.
    }
}

TEST_F(Gui_Test, DividerComesBackToItsWantedPlaceAfterANarrowWindow)
{
    Start();
    auto Resize = [&](int w) {
        frame->SetClientSize(w, 400);
        Pump_Until([&] { return frame->GetClientSize().x == w; });
        frame->Layout_All();
    };
    // Grabs the divider 2 pixels inside its left edge and moves to x + 2, so the divider itself
    // lands on x. The last motion has no button held and must leave it there.
    auto Drag_To = [&](int x) {
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.SetPosition(wxPoint(frame->m_Sash_Rect.x + 2, 10));
        frame->OnLMouseDown(down);
        wxMouseEvent m(wxEVT_MOTION);
        m.SetPosition(wxPoint(x + 2, 10));
        // An event made by hand has no button down, so the drag has to state it.
        m.SetLeftDown(true);
        frame->OnMouseMotion(m);
        wxMouseEvent up(wxEVT_LEFT_UP);
        frame->OnLMouseUp(up);
        wxMouseEvent after(wxEVT_MOTION);
        frame->OnMouseMotion(after);
    };
    // width | divider at
    const int steps[][2] = {{250, 236}, {200, 186}, {1270, 300}, {600, 300}, {314, 300}, {313, 299}};
    // The divider sits at the smaller of its wanted place, 300 here, and the width less 14: 250
    // gives 236, 314 gives exactly 300, 313 gives 299. Going back to 300 at 1270 shows that
    // squeezing did not overwrite the wanted place.
    for (const auto& s : steps) {
        Resize(s[0]);
        EXPECT_EQ(frame->m_Sash_Rect.x, s[1]) << "width " << s[0];
        EXPECT_EQ(frame->m_PathCtrl[0]->GetSize().x, s[1] - 18) << "width " << s[0];
    }
    Resize(1000);
    Drag_To(700);
    EXPECT_EQ(frame->m_Sash_Rect.x, 700);
    // The drag has made 700 the wanted place, so the limit now starts to bite below a width of
    // 714.
    for (const auto& s : {std::make_pair(500, 486), std::make_pair(1270, 700), std::make_pair(714, 700)}) {
        Resize(s.first);
        EXPECT_EQ(frame->m_Sash_Rect.x, s.second) << "width " << s.first;
    }
}

TEST_F(Gui_Test, PathTipsLieOverTheOtherDisplayInTipColours)
{
    Start();
    frame->SetClientSize(800, 400);
    Pump_Until([&] { return frame->GetClientSize().x == 800; });
    frame->Layout_All();
    Pump(100);
    for (int side = 0; side < 2; ++side) {
        Path_String_CTL* ctl = frame->m_PathCtrl[side];
        const wxSize client = ctl->GetClientSize();
        for (int zone = 1; zone <= 3; ++zone) {
            SCOPED_TRACE(testing::Message() << "side " << side << ", zone " << zone);
            // Sets the zone and delivers the timer event directly, so the test depends on neither
            // a real pointer nor the hover delay.
            ctl->m_Mouse_Pos = zone;
            wxTimerEvent tick(ctl->m_Timer);
            ctl->OnTimerEvent(tick);
            Pump(50);
            Tip_POPUP* tip = ctl->m_pTip.get();
            ASSERT_NE(tip, nullptr);
            // A window of its own above the others, not a control under the other display.
            EXPECT_TRUE(tip->IsTopLevel());
            EXPECT_TRUE(tip->IsShown());
            EXPECT_EQ(tip->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
            EXPECT_EQ(tip->GetForegroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
            EXPECT_EQ(tip->Text(), zone == 1 ? ctl->m_Hint
                                   : zone == 2 ? wxString::FromUTF8("左端表示")
                                               : wxString::FromUTF8("右端表示"));
            const int tw = tip->GetSize().x;
            // Zone 2 lines up with the left edge, zone 3 ends 6 pixels short of the right edge,
            // and zone 1 is centred. For a display 300 wide and a tip 100 wide, x is 0, 194 and
            // 100.
            const int x = zone == 2 ? 0 : zone == 3 ? client.x - tw - 6 : (client.x - tw) / 2;
            EXPECT_EQ(tip->GetScreenPosition(), ctl->ClientToScreen(wxPoint(x, client.y + 6)));
            EXPECT_GT(tip->GetSize().y, 4);
        }
        wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
        ctl->OnMouseLeave(leave);
        // Leaving must destroy the tip, not just hide it, so the pointer taken in the loop above
        // is no longer valid here.
        EXPECT_EQ(ctl->m_pTip.get(), nullptr);
    }
}
