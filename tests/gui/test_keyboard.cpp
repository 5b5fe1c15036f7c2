// The window from the keyboard: the tree's current row and its keys, Tab, Ctrl+Q, and Escape
// and Enter in the program's dialogs. Keys go through the display server (simulated input).
#include <climits>
#include <unistd.h>
#include <vector>
#include <wx/arrstr.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "app/top_frame.h"
#include "gui_fixture.h"
#include "model/dtree_item.h"
#include "views/dualtree_ctl.h"
#include "views/file_info_ctl.h"
#include "views/path_string_ctl.h"

namespace {

class Keyboard_Test : public Gui_Test {
protected:
    DualTree_CTL* Tree() { return frame->m_DTreeCtrl; }

    void Key(int code, int mods = wxMOD_NONE)
    {
        wxUIActionSimulator sim;
        sim.Char(code, mods);
        Pump(60);
    }

    DualTreeBASE_ITEM* Focus()
    {
        Tree_LOCK lock(Tree()->Root()->m_Tree_Lock);
        return Tree()->Focus_Item();
    }

    // A/B... path of an entry below the root, by the names it shows.
    static wxString Path_Of(const DualTreeBASE_ITEM* e)
    {
        wxString path;
        for (; e && e->Any_Parent(); e = e->Any_Parent())
            path = (e->m_Name[0].empty() ? e->m_Name[1] : e->m_Name[0]) + (path.empty() ? "" : "/") + path;
        return path;
    }

    DualTreeBASE_ITEM* Entry(const wxString& path)
    {
        DualTreeBASE_ItemNODE* folder = Tree()->Root();
        DualTreeBASE_ITEM* e = nullptr;
        for (const wxString& name : wxSplit(path, '/')) {
            if (!folder) return nullptr;
            e = folder->Find_Child_AnySide(false, name);
            if (!e) e = folder->Find_Child_AnySide(true, name);
            if (!e) return nullptr;
            folder = e->isNode() ? e->As_Node() : nullptr;
        }
        return e;
    }

    // What the keys change, in one line: the focus row, open folders (+), marks taken off
    // (-), selected rows (*).
    wxString State(const std::vector<wxString>& watched)
    {
        wxString s = Path_Of(Focus());
        for (const wxString& p : watched) {
            const DualTreeBASE_ITEM* e = Entry(p);
            if (!e) continue;
            const DualTreeCtl_ITEM* c = e->m_pCtl;
            if (e->isNode() && c->Get_Open_State() == 3) s += " +" + p;
            if (!c->Get_Backup_Opt()) s += " -" + p;
            if (c->i_State & st_SELECTED) s += " *" + p;
        }
        return s;
    }

    // Without a window manager the server sends keys to the window under the pointer: it
    // rests on the log pane, away from the tree's rows.
    bool Focus_On(wxWindow* w)
    {
        const wxRect log(frame->m_LogCtrl->GetScreenPosition(), frame->m_LogCtrl->GetSize());
        wxUIActionSimulator().MouseMove(log.GetBottomRight() - wxPoint(20, 20));
        Pump(50);
        w->SetFocus();
        return Pump_Until([&] { return wxWindow::FindFocus() == w; }, 3000);
    }

    bool Focus_Tree() { return Focus_On(Tree()); }
};

}  // namespace


// Each key from the state the one before left, on a small tree shown as
//   d1/ (a.txt, b.txt)   d2/ (c.txt)   e.txt   f.txt (destination only)
TEST_F(Keyboard_Test, KeysMoveOpenMarkAndSelect)
{
    for (const char* d : {"src", "dst", "src/d1", "dst/d1", "src/d2"}) t.Make_Dir(d);
    for (const char* f : {"src/d1/a.txt", "src/d1/b.txt", "src/d2/c.txt", "src/e.txt", "dst/e.txt", "dst/f.txt"})
        t.Make_File(f, 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    ASSERT_TRUE(Focus_Tree());
    const std::vector<wxString> watched = {"d1", "d1/a.txt", "d1/b.txt", "d2", "d2/c.txt", "e.txt", "f.txt"};
    // Given the keyboard, the tree shows its row at once: the first one when none was set.
    EXPECT_TRUE(Pump_Until([&] { return State(watched) == "d1"; })) << State(watched).utf8_string();
    struct Case {
        int key;
        int mods;
        const char* state;
    };
    const Case cases[] = {
        {WXK_DOWN, 0, "d2"},
        {WXK_END, 0, "f.txt"},
        {WXK_HOME, 0, "d1"},
        {WXK_UP, 0, "d1"},  // nothing above the first row
        {WXK_RIGHT, 0, "d1 +d1"},
        {WXK_RIGHT, 0, "d1/a.txt +d1"},
        {WXK_DOWN, 0, "d1/b.txt +d1"},
        {WXK_RIGHT, 0, "d1/b.txt +d1"},  // a file has nothing to open
        {WXK_LEFT, 0, "d1 +d1"},
        {WXK_LEFT, 0, "d1"},
        {WXK_LEFT, 0, "d1"},  // a top-level row has no parent row
        {WXK_DOWN, 0, "d2"},
        {WXK_RETURN, 0, "d2 +d2"},
        {WXK_DOWN, 0, "d2/c.txt +d2"},
        {WXK_SPACE, 0, "d2/c.txt +d2 -d2/c.txt"},
        {WXK_LEFT, 0, "d2 +d2 -d2/c.txt"},
        {WXK_RETURN, 0, "d2 -d2/c.txt"},
        {WXK_DOWN, 0, "e.txt -d2/c.txt"},
        {WXK_SPACE, 0, "e.txt -d2/c.txt -e.txt"},
        {WXK_SPACE, 0, "e.txt -d2/c.txt"},
        {WXK_SPACE, wxMOD_SHIFT, "e.txt -d2/c.txt *e.txt"},
        {WXK_DOWN, wxMOD_SHIFT, "f.txt -d2/c.txt *e.txt *f.txt"},
        {WXK_SPACE, 0, "f.txt -d2/c.txt *e.txt *f.txt"},  // no check box on the destination only
        {WXK_SPACE, wxMOD_SHIFT, "f.txt -d2/c.txt *e.txt"},
        {WXK_UP, wxMOD_SHIFT, "e.txt -d2/c.txt *e.txt"},
        {WXK_UP, wxMOD_SHIFT, "d2 *d2 -d2/c.txt *e.txt"},
    };
    for (const Case& c : cases) {
        Key(c.key, c.mods);
        EXPECT_EQ(State(watched).utf8_string(), c.state) << "after key " << c.key << " mods " << c.mods;
    }
    // The file panels follow the row as they follow the pointer.
    Key(WXK_END);
    ASSERT_TRUE(Pump_Until([&] { return frame->m_Info_Panels[1]->m_Disp_On == 1; }));
    EXPECT_TRUE(frame->m_Info_Panels[1]->Name_Text().EndsWith("f.txt"));
    EXPECT_EQ(frame->m_Info_Panels[0]->m_Disp_On, 0);
}

// Page keys move by about a screen, and the row moved onto is always brought into view; a
// reload keeps the row by its path (or the nearest folder of it that is left) and shows it.
TEST_F(Keyboard_Test, PagesScrollingAndReload)
{
    for (const char* d : {"src", "dst", "src/sub"}) t.Make_Dir(d);
    for (int i = 0; i < 120; ++i) t.Make_File(wxString::Format("src/f%03d.txt", i).utf8_string(), 1);
    t.Make_File("src/sub/inner.txt", 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    ASSERT_TRUE(Focus_Tree());
    const int client_h = Tree()->GetClientSize().y;
    ASSERT_GT(client_h, 100);

    auto Row_Top = [&]() {  // the focus row's top in the window, or INT_MIN when not laid out
        const DTree_DrawInf* row = Row_Of(Focus());
        return row ? Tree()->CalcScrolledPosition(wxPoint(0, row->m_Y)).y : INT_MIN;
    };
    auto Shown = [&]() {
        const int y = Row_Top();
        return y >= 0 && y + Tree()->m_Layout.m_Metrics.m_Row_H <= client_h;
    };
    Key(WXK_HOME);
    const wxString first = Path_Of(Focus());
    const int top0 = Row_Top();
    Key(WXK_PAGEDOWN);
    const int moved = Row_Top() - top0;  // not scrolled yet: the whole page is in the window
    EXPECT_GT(moved, client_h / 2);
    EXPECT_LE(moved, client_h);
    EXPECT_TRUE(Shown());
    for (int i = 0; i < 3; ++i) Key(WXK_PAGEDOWN);
    EXPECT_TRUE(Shown());
    EXPECT_GT(Tree()->GetViewStart().y, 0);
    const wxString deep = Path_Of(Focus());
    Key(WXK_PAGEUP);
    EXPECT_TRUE(Shown());
    Key(WXK_PAGEDOWN);
    EXPECT_EQ(Path_Of(Focus()), deep);  // up and down a page come back
    Key(WXK_END);
    EXPECT_EQ(Path_Of(Focus()), "f119.txt");
    EXPECT_TRUE(Shown());
    Key(WXK_HOME);
    EXPECT_EQ(Path_Of(Focus()), first);
    EXPECT_EQ(Tree()->GetViewStart().y, 0);

    // Reload with the row scrolled out of sight: the same path, in view again.
    Key(WXK_END);
    Key(WXK_UP);
    Tree()->Scroll(0, 0);
    Pump(50);
    ASSERT_FALSE(Shown());
    wxCommandEvent reload(wxEVT_MENU, ID_Reload_Tree);
    frame->OnReLoad_Tree(reload);
    Pump(100);
    EXPECT_EQ(Path_Of(Focus()), "f118.txt");
    EXPECT_EQ(Focus(), Entry("f118.txt"));  // an entry of the new tree
    EXPECT_TRUE(Shown());

    // The row's file is gone: the nearest folder of its path takes the row.
    Key(WXK_HOME);
    ASSERT_EQ(Path_Of(Focus()), "sub");
    Key(WXK_RIGHT);
    Key(WXK_RIGHT);
    ASSERT_EQ(Path_Of(Focus()), "sub/inner.txt");
    ASSERT_EQ(unlink(t.Path("src/sub/inner.txt").c_str()), 0);
    frame->OnReLoad_Tree(reload);
    Pump(100);
    EXPECT_EQ(Focus(), Entry("sub"));
}

// A click puts the row where it lands; the Menu key and Shift+F10 open the context menu for
// the row, as a right click on it does.
TEST_F(Keyboard_Test, ClickMovesTheRowAndKeysOpenTheContextMenu)
{
    for (const char* d : {"src", "dst", "src/dir"}) t.Make_Dir(d);
    t.Make_File("src/file.txt", 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    Tree()->m_Dont_Show_Menus = true;
    DualTreeBASE_ITEM* dir = Entry("dir");
    DualTreeBASE_ITEM* file = Entry("file.txt");
    ASSERT_TRUE(dir && file);
    const DTree_DrawInf* row = Row_Of(file);
    ASSERT_NE(row, nullptr);
    Click_Tree(row->m_X + 60, row->m_Y + 7);  // on the name: only the row moves
    EXPECT_EQ(Focus(), file);
    EXPECT_EQ(wxWindow::FindFocus(), Tree());  // and the tree has the keyboard

    struct Case {
        int up_keys;
        int key;
        int mods;
        DualTreeBASE_ITEM* target;
        int enabled;
    };
    const Case cases[] = {
        {1, WXK_MENU, 0, dir, 1},
        {0, WXK_F10, wxMOD_SHIFT, dir, 1},
    };
    for (const Case& c : cases) {
        Tree()->m_pItem_R_Clked = nullptr;
        Tree()->m_Last_Menu_Enabled = -1;
        for (int i = 0; i < c.up_keys; ++i) Key(WXK_UP);
        Key(c.key, c.mods);
        EXPECT_EQ(Tree()->m_pItem_R_Clked, c.target);
        EXPECT_EQ(Tree()->m_Last_Menu_Enabled, c.enabled);
    }
    // On a file the menu comes up with its items off, as for a right click there.
    Key(WXK_DOWN);
    Key(WXK_MENU);
    EXPECT_EQ(Tree()->m_pItem_R_Clked, file);
    EXPECT_EQ(Tree()->m_Last_Menu_Enabled, 0);
}

// Tab goes round the check box, the menu button, the two path displays, the tree and the log
// pane; Shift+Tab goes back.
TEST_F(Keyboard_Test, TabOrder)
{
    Start();
    wxWindow* const order[] = {frame->m_DiffChk_Box, frame->m_MenuButton, frame->m_PathCtrl[0],
                               frame->m_PathCtrl[1],  Tree(),               frame->m_LogCtrl};
    const int n = (int)(sizeof order / sizeof order[0]);
    ASSERT_TRUE(Focus_On(order[0]));
    for (int i = 1; i <= n; ++i) {
        Key(WXK_TAB);
        EXPECT_EQ(wxWindow::FindFocus(), order[i % n]) << "Tab number " << i;
    }
    Key(WXK_TAB, wxMOD_SHIFT);
    EXPECT_EQ(wxWindow::FindFocus(), order[n - 1]);
}

// A path display reached by Tab: Left and Right show either end, Enter asks for a folder as a
// click in its middle does.
TEST_F(Keyboard_Test, PathDisplayKeys)
{
    Start();
    int asked = 0;
    frame->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++asked; }, ID_Path_Src);  // no dialog
    Path_String_CTL* path = frame->m_PathCtrl[0];
    ASSERT_TRUE(Focus_On(path));
    Key(WXK_RIGHT);
    EXPECT_TRUE(path->m_Show_Right);
    Key(WXK_LEFT);
    EXPECT_FALSE(path->m_Show_Right);
    Key(WXK_RETURN);
    EXPECT_TRUE(Pump_Until([&] { return asked == 1; })) << asked;
    EXPECT_EQ(wxWindow::FindFocus(), path);
}

// Ctrl+Q closes the window by the close handler, from the log pane too.
TEST_F(Keyboard_Test, CtrlQCloses)
{
    Start();
    int close_events = 0;
    frame->Bind(wxEVT_CLOSE_WINDOW, [&](wxCloseEvent& ev) {
        ++close_events;
        ev.Skip();
    });
    wxWeakRef<TopFRAME> alive(frame);
    ASSERT_TRUE(Focus_On(frame->m_LogCtrl));
    Key('Q', wxMOD_CONTROL);
    EXPECT_TRUE(Pump_Until([&] { return !alive; }, 5000)) << "the window did not close";
    EXPECT_EQ(close_events, 1);
    if (!alive) frame = nullptr;
}

// The panels stay with the keyboard's row while the pointer rests over another row, even when
// the display server repeats a motion at the same place.
TEST_F(Keyboard_Test, RestingPointerLeavesThePanelsToTheKeys)
{
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_File("src/a.txt", 1);
    t.Make_File("src/b.txt", 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    DualTreeBASE_ITEM* a = Entry("a.txt");
    const DTree_DrawInf* row = Row_Of(a);
    ASSERT_NE(row, nullptr);
    const wxPoint at = Tree()->CalcScrolledPosition(wxPoint(row->m_X + 60, row->m_Y + 5));
    Move_Tree(at.x, at.y + 1);
    Move_Tree(at.x, at.y);
    ASSERT_EQ(Tree()->Root()->m_DrawInf_Pointed.m_pItem, a);
    ASSERT_TRUE(Focus_Tree());
    Key(WXK_END);
    ASSERT_EQ(Path_Of(Focus()), "b.txt");
    wxMouseEvent again(wxEVT_MOTION);
    again.SetPosition(at);
    Tree()->OnMouseMove(again);
    EXPECT_EQ(Tree()->Root()->m_DrawInf_Pointed.m_pItem, Focus());
    ASSERT_TRUE(Pump_Until([&] { return frame->m_Info_Panels[0]->Name_Text().EndsWith("b.txt"); }));
}
