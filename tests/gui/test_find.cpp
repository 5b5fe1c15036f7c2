// Finding by name in the window: the menu items, Ctrl+F and the find box, Enter and F3 moving
// the focus row, folders listed by the job and opened on the way. Keys go through the display
// server (simulated input), which without a window manager sends them to the window under the
// pointer.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <wx/arrstr.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "dialogs/find_dlg.h"
#include "gui_fixture.h"
#include "held_jobs.h"
#include "model/dtree_item.h"
#include "../core/step_disk.h"
#include "views/dualtree_ctl.h"

namespace {

class Find_Test : public Gui_Test {
protected:
    DualTree_CTL* Tree() { return frame->m_DTreeCtrl; }

    void Key(int code, int mods = wxMOD_NONE)
    {
        wxUIActionSimulator().Char(code, mods);
        Pump(60);
    }
    // The pointer over w (keys go there), and the keyboard's focus on it.
    bool Point_At(wxWindow* w)
    {
        wxUIActionSimulator().MouseMove(w->GetScreenPosition() + wxPoint(w->GetSize().x / 2, w->GetSize().y / 2));
        Pump(50);
        w->SetFocus();
        return Pump_Until([&] { return wxWindow::FindFocus() == w; }, 3000);
    }
    // The focus row's path as the names show, with the folders open above it checked.
    wxString Focus_Path()
    {
        Tree_LOCK lock(Tree()->Root()->m_Tree_Lock);
        const DualTreeBASE_ITEM* e = Tree()->Focus_Item();
        wxString path;
        for (; e && e->Any_Parent(); e = e->Any_Parent()) {
            const DualTreeBASE_ItemNODE* p = e->Any_Parent();
            const bool open = p == Tree()->Root() || p->m_pCtl->Get_Open_State() == 3;
            path = wxString(e->m_Name[0].empty() ? e->m_Name[1] : e->m_Name[0]) + (open ? "" : "(closed)") +
                   (path.empty() ? "" : "/") + path;
        }
        return path;
    }
    Find_DLG* Box() { return frame->m_pFind_Dlg; }
    int Checks_Started()
    {
        const wxString log = Log_Text();
        int n = 0;
        for (size_t at = log.find("Diff-Check Start"); at != wxString::npos; at = log.find("Diff-Check Start", at + 1)) ++n;
        return n;
    }
};

}  // namespace

// The menu offers both commands, disabled while a backup runs; Ctrl+F and F3 do nothing then.
TEST_F(Find_Test, MenuItemsAndBackupRunning)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_File("src/a.txt", 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    auto menu = frame->Build_Main_Menu();
    ASSERT_TRUE(menu->FindItem(ID_Find_Name));
    EXPECT_EQ(menu->FindItem(ID_Find_Name)->GetItemLabelText().utf8_string(), "名前で検索...");
    EXPECT_EQ(menu->FindItem(ID_Find_Next)->GetItemLabelText().utf8_string(), "次を検索");
    EXPECT_TRUE(menu->FindItem(ID_Find_Name)->IsEnabled());

    std::atomic<bool> release{false};
    frame->m_Queue.Push_Thread_Queue(std::make_unique<Busy_JOB>(frame, &release));
    ASSERT_TRUE(frame->Is_Backup_Running());
    menu = frame->Build_Main_Menu();
    EXPECT_FALSE(menu->FindItem(ID_Find_Name)->IsEnabled());
    EXPECT_FALSE(menu->FindItem(ID_Find_Next)->IsEnabled());
    ASSERT_TRUE(Point_At(Tree()));
    const wxString row = Focus_Path();  // the first row, given with the keyboard
    Key('F', wxMOD_CONTROL);
    EXPECT_TRUE(!Box() || !Box()->IsShown());
    EXPECT_EQ(frame->Find_Next("a"), 1);
    EXPECT_EQ(Focus_Path(), row);
    release = true;
    Wait_Idle();
}

// The box from Ctrl+F; Enter finds in folders not listed yet (the job lists them) and opens the
// folders on the way; F3 repeats from the row found, in the window and in the box; the search
// goes in the order of the rows, round to the top; a text found nowhere says so and leaves the
// row where it is.
TEST_F(Find_Test, EnterAndF3MoveTheFocusRow)
{
    // Rows: alpha/ (beta/ (note_2.txt), note_1.txt)  zeta.txt  NOTE_3.txt (destination only);
    // only the top is listed at start.
    for (const char* d : {"src", "dst", "src/alpha", "src/alpha/beta", "dst/alpha", "dst/alpha/beta"}) t.Make_Dir(d);
    for (const char* f : {"src/alpha/note_1.txt", "src/alpha/beta/note_2.txt", "dst/NOTE_3.txt", "src/zeta.txt"})
        t.Make_File(f, 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    ASSERT_TRUE(Point_At(Tree()));
    Tree()->Set_Focus_Item(nullptr);
    Key('F', wxMOD_CONTROL);
    ASSERT_TRUE(Pump_Until([&] { return Box() && Box()->IsShown(); }));
    ASSERT_TRUE(Point_At(Box()->m_pText));
    wxUIActionSimulator().Text("note");
    ASSERT_TRUE(Pump_Until([&] { return Box()->Text() == "note"; })) << Box()->Text();
    const int checks = Checks_Started();
    // The first rows are in folders not listed yet: the job lists two folders, both opened,
    // although a match further on (NOTE_3.txt) is listed already.
    Key(WXK_RETURN);
    ASSERT_TRUE(Pump_Until([&] { return Focus_Path() == "alpha/beta/note_2.txt"; })) << Focus_Path();
    Wait_Idle();
    // The folders listed on the way are checked afterwards, as opened ones are.
    EXPECT_EQ(Checks_Started(), checks + 1);
    Key(WXK_F3);      // F3 in the box, in the listed tree
    ASSERT_TRUE(Pump_Until([&] { return Focus_Path() == "alpha/note_1.txt"; })) << Focus_Path();
    Key(WXK_F3);      // the destination's name, the case rule off
    ASSERT_TRUE(Pump_Until([&] { return Focus_Path() == "NOTE_3.txt"; })) << Focus_Path();
    // F3 in the window, without the box: round to the top, opening the folders closed meanwhile.
    Box()->Close();
    ASSERT_FALSE(Box()->IsShown());
    {
        Tree_LOCK lock(Tree()->Root()->m_Tree_Lock);
        Tree()->Root()->Get_Child(0)->m_pCtl->i_State &= ~st_OPEN_MASK;
        Tree()->Root()->Get_Child(0)->As_Node()->Get_Child(0)->m_pCtl->i_State &= ~st_OPEN_MASK;
    }
    ASSERT_TRUE(Point_At(Tree()));
    Key(WXK_F3);
    EXPECT_TRUE(Pump_Until([&] { return Focus_Path() == "alpha/beta/note_2.txt"; })) << Focus_Path();
    Wait_Idle();

    // Ctrl+F again: the box comes back with the last text, ready to be typed over.
    Key('F', wxMOD_CONTROL);
    ASSERT_TRUE(Pump_Until([&] { return Box()->IsShown(); }));
    EXPECT_EQ(Box()->Text(), "note");
    ASSERT_TRUE(Point_At(Box()->m_pText));
    wxUIActionSimulator().Text("nowhere");
    ASSERT_TRUE(Pump_Until([&] { return Box()->Text() == "nowhere"; })) << Box()->Text();
    Key(WXK_RETURN);
    EXPECT_TRUE(Pump_Until([&] { return Box()->m_pMessage->GetLabel() == wxString::FromUTF8("「nowhere」は見つかりません"); }))
        << Box()->m_pMessage->GetLabel().utf8_string();
    EXPECT_EQ(Focus_Path(), "alpha/beta/note_2.txt");
    // Escape closes the box.
    Key(WXK_ESCAPE);
    EXPECT_TRUE(Pump_Until([&] { return !Box()->IsShown(); }));
    // F3 without the box: the log says which text was not found.
    ASSERT_TRUE(Point_At(Tree()));
    Key(WXK_F3);
    EXPECT_TRUE(Pump_Until([&] { return Log_Text().Contains(wxString::FromUTF8("「nowhere」は見つかりません\n")); }))
        << Log_Text();
}

// While the job still reads a folder: the same text again lets it go on, another text takes
// its place (its end says nothing), and closing the box stops it with nothing taken in.
TEST_F(Find_Test, ASearchUnderWayGivesWay)
{
    for (const char* d : {"src", "dst", "src/alpha"}) t.Make_Dir(d);
    // Rows: alpha/ (deep.txt, not listed)  zeta.txt  zz.txt; the search begins after zeta.txt.
    for (const char* f : {"src/alpha/deep.txt", "src/zeta.txt", "src/zz.txt"}) t.Make_File(f, 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    {
        Tree_LOCK lock(Tree()->Root()->m_Tree_Lock);
        Tree()->Set_Focus_Item(Tree()->Root()->Find_Child_AnySide(false, "zeta.txt"));
    }
    std::atomic<bool> release{false};
    std::atomic<int> waiting{0};
    Step_DISK disk;
    Tree()->Root()->m_pDisk = &disk;
    disk.m_Listing_Read = [&](int, const std::string& path) {
        if (Last_Name(path) != "alpha") return;
        ++waiting;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    wxCommandEvent ev;
    frame->OnFind_Name(ev);
    ASSERT_TRUE(Box()->IsShown());
    auto Message = [&] { return Box()->m_pMessage->GetLabel().Strip(wxString::both); };
    auto Alpha_Listed = [&] {
        Tree_LOCK lock(Tree()->Root()->m_Tree_Lock);
        return Tree()->Root()->Get_Child(0)->As_Node()->m_Loaded[0] == 1;
    };

    EXPECT_EQ(frame->Find_Next("deep"), 0);
    ASSERT_TRUE(Pump_Until([&] { return waiting.load() == 1; }));
    EXPECT_FALSE(Message().empty());  // says it is reading folders
    EXPECT_EQ(frame->Find_Next("deep"), 0);  // goes on: no second job
    EXPECT_EQ(frame->m_Queue.m_Thread_Pend, 1);
    EXPECT_NE(frame->Build_Main_Menu()->FindItem(ID_Do_Backup), nullptr);  // a backup would stop it
    EXPECT_EQ(frame->Find_Next("zz"), 0);  // the next row, listed: at once
    EXPECT_EQ(Focus_Path(), "zz.txt");
    EXPECT_TRUE(Message().empty());
    release = true;
    Wait_Idle();
    EXPECT_EQ(Focus_Path(), "zz.txt");
    EXPECT_TRUE(Message().empty()) << Message().utf8_string();
    EXPECT_FALSE(Alpha_Listed());

    release = false;
    waiting = 0;
    EXPECT_EQ(frame->Find_Next("deep"), 0);
    ASSERT_TRUE(Pump_Until([&] { return waiting.load() == 1; }));
    Box()->Close();
    release = true;
    Wait_Idle();
    Tree()->Root()->m_pDisk = nullptr;
    EXPECT_EQ(Focus_Path(), "zz.txt");
    EXPECT_FALSE(Alpha_Listed());
    EXPECT_NE(Log_Text().Find(wxString::FromUTF8("検索を中止しました")), wxNOT_FOUND);
}
