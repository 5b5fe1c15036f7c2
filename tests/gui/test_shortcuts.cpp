// The keyboard beyond the tree's own keys: the focus seen on the small controls, the context
// menu at the keyboard's row, the shortcuts of the frame and where they do nothing.
#include <wx/bmpbuttn.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "dialogs/find_dlg.h"
#include "gui_fixture.h"
#include "held_jobs.h"
#include "model/dtree_item.h"
#include "views/dualtree_ctl.h"
#include "views/focus_marks.h"
#include "views/path_string_ctl.h"

namespace {

class Keys_Test : public Gui_Test {
protected:
    DualTree_CTL* Tree() { return frame->m_DTreeCtrl; }
    void Key(int code, int mods = wxMOD_NONE)
    {
        wxUIActionSimulator().Char(code, mods);
        Pump(80);
    }
    // Without a window manager keys go to the window under the pointer: it rests over w.
    bool Point_At(wxWindow* w)
    {
        wxUIActionSimulator().MouseMove(w->GetScreenPosition() + wxPoint(w->GetSize().x / 2, w->GetSize().y / 2));
        Pump(50);
        w->SetFocus();
        return Pump_Until([&] { return wxWindow::FindFocus() == w; }, 3000);
    }
    DualTreeBASE_ITEM* Focus()
    {
        Tree_LOCK lock(Tree()->Root()->m_Tree_Lock);
        return Tree()->Focus_Item();
    }
    void Start_On_Pair()
    {
        for (const char* d : {"src", "dst", "src/dir", "dst/dir"}) t.Make_Dir(d);
        t.Make_File("src/dir/in.txt", 2);
        t.Make_File("src/file.txt", 1);
        Start(Args(Setting_File("src", "dst")));
        ASSERT_TRUE(Wait_Idle());
    }
    int Count(const wxString& what)
    {
        const wxString log = Log_Text();
        int n = 0;
        for (size_t at = log.find(what); at != wxString::npos; at = log.find(what, at + 1)) ++n;
        return n;
    }
};

}  // namespace

// The check box and the menu button, too small for the theme's focus ring, show the keyboard.
TEST_F(Keys_Test, CheckBoxAndMenuButtonShowTheFocus)
{
    Start();
    wxCheckBox* box = frame->m_DiffChk_Box;
    ASSERT_TRUE(Point_At(box));
    EXPECT_EQ(box->GetBackgroundColour(), Focus_Colour());
    ASSERT_TRUE(Point_At(frame->m_MenuButton));
    EXPECT_NE(box->GetBackgroundColour(), Focus_Colour());
    const wxBitmap focus = frame->m_MenuButton->GetBitmapFocus();
    ASSERT_TRUE(focus.IsOk());
    EXPECT_EQ(focus.GetSize(), frame->m_MenuButton->GetBitmapLabel().GetSize());
    // A frame along the edge: the corner pixel differs from the plain bitmap's.
    wxImage framed = focus.ConvertToImage(), plain = frame->m_MenuButton->GetBitmapLabel().ConvertToImage();
    EXPECT_TRUE(framed.GetRed(0, 0) != plain.GetRed(0, 0) || framed.GetGreen(0, 0) != plain.GetGreen(0, 0) ||
                framed.GetAlpha(0, 0) != plain.GetAlpha(0, 0));
}

// Tab into the tree, then the Menu key: the menu is for the first row (a folder), not for
// nothing at the window's corner.
TEST_F(Keys_Test, TabThenMenuKeyActsOnTheFirstRowsFolder)
{
    Start_On_Pair();
    Tree()->m_Dont_Show_Menus = true;
    ASSERT_TRUE(Point_At(frame->m_PathCtrl[1]));
    Key(WXK_TAB);
    ASSERT_EQ(wxWindow::FindFocus(), Tree());
    DualTreeBASE_ITEM* dir = Tree()->Root()->Find_Child_AnySide(true, "dir");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(Focus(), dir);
    Key(WXK_MENU);
    EXPECT_EQ(Tree()->m_pItem_R_Clked, dir);
    EXPECT_EQ(Tree()->m_Last_Menu_Enabled, 1);
}

// Every shortcut is in the frame's table and shown beside its menu item; new commands take
// ids from 7000.
TEST_F(Keys_Test, EveryShortcutIsShownInTheMenu)
{
    Start_On_Pair();
    GATE gate;
    struct OPEN {
        GATE& g;
        ~OPEN() { g.Open(); }
    } open{gate};
    // A job runs, so the stop item is there too (a check: the backup item stays as well).
    class Held : public MyThread_BASE {
    public:
        Held(wxEvtHandler* f, GATE* g) : MyThread_BASE(k_Job_Diff_Check, f), m_G(g) {}
        int Entry() override
        {
            m_G->Wait_Here([this] { return !Going_On(); });
            Post_Event(thread_Evt_DiffChk_Finished);
            return 0;
        }
        GATE* m_G;
    };
    ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Held>(frame, &gate)), 0);
    ASSERT_TRUE(Pump_Until([&] { return gate.Arrived(); }));
    auto menu = frame->Build_Main_Menu();
    for (const wxAcceleratorEntry& key : TopFRAME::Accelerator_Entries()) {
        SCOPED_TRACE(key.ToString().utf8_string());
        if (key.GetCommand() == wxID_EXIT) continue;  // a stock item: GTK shows its Ctrl+Q itself
        const wxMenuItem* item = menu->FindItem(key.GetCommand());
        ASSERT_NE(item, nullptr);
        std::unique_ptr<wxAcceleratorEntry> shown(item->GetAccel());
        ASSERT_NE(shown, nullptr) << item->GetItemLabel().utf8_string();
        EXPECT_EQ(shown->GetFlags(), key.GetFlags());
        EXPECT_EQ(shown->GetKeyCode(), key.GetKeyCode());
    }
    EXPECT_EQ(ID_Run_Check, 7000);
    gate.Open();
    Wait_Idle();
}

// The keys from the tree: Ctrl+Shift+D, F5, Ctrl+D (turning the mode on), Ctrl+B.
TEST_F(Keys_Test, ShortcutsDoWhatTheirItemsDo)
{
    Start_On_Pair();
    ASSERT_TRUE(Point_At(Tree()));
    Key('D', wxMOD_CONTROL | wxMOD_SHIFT);
    EXPECT_TRUE(Tree()->Diff_Only());
    Key('D', wxMOD_CONTROL | wxMOD_SHIFT);
    EXPECT_FALSE(Tree()->Diff_Only());

    Key(WXK_F5);
    EXPECT_TRUE(Pump_Until([&] { return Log_Text().Contains(wxString::FromUTF8("ツリー: 再ロードしました")); }));
    Wait_Idle();

    frame->m_DiffChk_Box->SetValue(false);
    const int checks = Count("Diff-Check Start");
    Key('D', wxMOD_CONTROL);
    EXPECT_TRUE(frame->m_DiffChk_Box->GetValue());
    EXPECT_TRUE(Pump_Until([&] { return Count("Diff-Check Start") == checks + 1; })) << Log_Text();
    Wait_Idle();

    Key('B', wxMOD_CONTROL);
    EXPECT_TRUE(Pump_Until([&] { return Log_Text().Contains("*** Backup Start ***"); })) << Log_Text();
    ASSERT_TRUE(Wait_Idle());
    EXPECT_EQ(t.Get("dst/file.txt").size(), 1u);
}

// Escape stops a running job from the window; with none, it does nothing.
TEST_F(Keys_Test, EscapeStopsTheRunningJob)
{
    Start_On_Pair();
    ASSERT_TRUE(Point_At(Tree()));
    const size_t before = Log_Text().length();
    Key(WXK_ESCAPE);
    EXPECT_EQ(Log_Text().length(), before);
    GATE gate;
    struct OPEN {
        GATE& g;
        ~OPEN() { g.Open(); }
    } open{gate};
    class Held : public MyThread_BASE {
    public:
        Held(wxEvtHandler* f, GATE* g) : MyThread_BASE(k_Job_Backup, f), m_G(g) {}
        int Entry() override
        {
            m_G->Wait_Here([this] { return !Going_On(); });
            Post_Event(thread_Evt_DiffChk_Finished);
            return 0;
        }
        GATE* m_G;
    };
    ASSERT_EQ(frame->m_Queue.Push_Thread_Queue(std::make_unique<Held>(frame, &gate)), 0);
    ASSERT_TRUE(Pump_Until([&] { return gate.Arrived(); }));
    Key(WXK_ESCAPE);
    EXPECT_TRUE(Pump_Until([&] { return frame->m_Queue.Is_Idle(); }));
    EXPECT_TRUE(Log_Text().Contains(wxString::FromUTF8("バックアップを中止します")));
}

// With the find box or a modal dialog holding the keyboard, the frame's keys do nothing.
TEST_F(Keys_Test, ShortcutsDoNothingUnderADialogOrTheFindBox)
{
    Start_On_Pair();
    ASSERT_TRUE(Point_At(Tree()));
    Key('F', wxMOD_CONTROL);
    ASSERT_TRUE(Pump_Until([&] { return frame->m_pFind_Dlg && frame->m_pFind_Dlg->IsShown(); }));
    ASSERT_TRUE(Point_At(frame->m_pFind_Dlg->m_pText));
    Key('x');
    EXPECT_TRUE(Pump_Until([&] { return frame->m_pFind_Dlg->Text().Contains("x"); }));  // keys reach the box
    Key('D', wxMOD_CONTROL | wxMOD_SHIFT);
    Key(WXK_F5);
    EXPECT_FALSE(Tree()->Diff_Only());
    EXPECT_FALSE(Log_Text().Contains(wxString::FromUTF8("ツリー: 再ロードしました")));
    frame->m_pFind_Dlg->Close();
    Pump(100);

    // The same keys under a modal dialog of the window.
    wxDialog dlg(frame, wxID_ANY, "modal", wxDefaultPosition, wxSize(300, 200));
    bool sent = false;
    wxTimer press;
    press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!dlg.IsModal()) return;
        press.Stop();
        wxUIActionSimulator().MouseMove(dlg.GetScreenPosition() + wxPoint(150, 100));
        Pump(50);
        dlg.SetFocus();
        Pump(50);
        wxUIActionSimulator().Char('D', wxMOD_CONTROL | wxMOD_SHIFT);
        Pump(100);
        sent = true;
        dlg.EndModal(wxID_CANCEL);
    });
    press.Start(30);
    dlg.ShowModal();
    EXPECT_TRUE(sent);
    EXPECT_FALSE(Tree()->Diff_Only());
}
