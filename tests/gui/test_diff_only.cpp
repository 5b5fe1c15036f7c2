// Differences only, from the main menu: equal rows leave the view and their selection, and
// come back when the item is chosen again.
#include <wx/menu.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "model/dtree_item.h"
#include "views/dualtree_ctl.h"

TEST_F(Gui_Test, DifferencesOnlyFromTheMenu)
{
    const int64_t t0 = 1600000000000LL;
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_Dir("src/eq");
    t.Make_Dir("dst/eq");
    t.Make_Dir("src/df");
    t.Make_Dir("dst/df");
    for (const char* side : {"src", "dst"}) {
        const std::string s = side;
        t.Make_File(s + "/same.txt", 3, t0);
        t.Make_File(s + "/eq/in.txt", 3, t0);
        t.Make_File(s + "/df/in.txt", s == "src" ? 4 : 3, t0 + (s == "src" ? 60000 : 0));
        t.Make_File(s + "/newer.txt", 3, t0 + (s == "src" ? 60000 : 0));
    }
    t.Make_File("src/alone.txt", 1);
    wxArrayString args;
    args.Add(Setting_File("src", "dst"));
    Start(args);
    ASSERT_TRUE(Wait_Idle());  // the check has run

    DualTree_CTL* tree = frame->m_DTreeCtrl;
    DualTreeCtl_ROOT* root = tree->Root();
    auto Child = [&](bool node, const char* name) {  // a reload makes a new tree
        Tree_LOCK lock(tree->Root()->m_Tree_Lock);
        return tree->Root()->Find_Child_AnySide(node, name);
    };
    DualTreeBASE_ITEM* same = Child(false, "same.txt");
    DualTreeBASE_ITEM* newer = Child(false, "newer.txt");
    DualTreeBASE_ITEM* alone = Child(false, "alone.txt");
    DualTreeBASE_ITEM* eq = Child(true, "eq");
    DualTreeBASE_ITEM* df = Child(true, "df");
    ASSERT_TRUE(same && newer && alone && eq && df);
    ASSERT_EQ(Ctl_Node(eq)->Flag_Diff, 0);
    ASSERT_GT(Ctl_Node(df)->Flag_Diff, 0);
    for (DualTreeBASE_ITEM* e : {same, newer, alone, eq, df}) EXPECT_NE(Row_Of(e), nullptr);
    // The differing folder opened (listed into the tree, so a check marks it without a change
    // of the tree's layout).
    const DTree_DrawInf* r = Row_Of(df);
    Click_Tree(r->m_X + 30, r->m_Y + 5);
    ASSERT_TRUE(Wait_Idle());
    ASSERT_EQ(df->m_pCtl->Get_Open_State(), 3);
    ASSERT_GT(Ctl_Node(df)->Flag_Diff, 0);

    same->m_pCtl->i_State |= st_SELECTED;
    newer->m_pCtl->i_State |= st_SELECTED;
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        tree->Set_Focus_Item(same);
    }
    auto Item = [&] {
        auto menu = frame->Build_Main_Menu();
        wxMenuItem* it = menu->FindItem(ID_Diff_Only);
        return it ? std::make_pair(it->IsChecked(), it->IsEnabled()) : std::make_pair(true, false);
    };
    EXPECT_EQ(Item(), std::make_pair(false, true));  // off at start

    auto Choose = [&] {
        wxCommandEvent ev(wxEVT_MENU, ID_Diff_Only);
        ev.SetEventObject(frame);
        frame->ProcessWindowEvent(ev);
        Pump();
    };
    Choose();
    EXPECT_TRUE(tree->Diff_Only());
    EXPECT_EQ(Item(), std::make_pair(true, true));
    EXPECT_EQ(Row_Of(same), nullptr);
    EXPECT_EQ(Row_Of(eq), nullptr);
    EXPECT_NE(Row_Of(newer), nullptr);
    EXPECT_NE(Row_Of(alone), nullptr);
    EXPECT_NE(Row_Of(df), nullptr);
    EXPECT_FALSE(same->m_pCtl->i_State & st_SELECTED);
    EXPECT_TRUE(newer->m_pCtl->i_State & st_SELECTED);
    {
        // The keyboard's row was hidden at the top level: no row stands for it.
        Tree_LOCK lock(root->m_Tree_Lock);
        EXPECT_EQ(tree->Focus_Item(), nullptr);
    }

    // Rows that follow one another on screen, without the gaps of the hidden ones.
    const DTree_DrawInf* first = Row_Of(tree->m_Layout.m_Rows[0].m_pItem);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tree->m_Layout.m_Row_Count, 4);  // df, its differing file, newer, alone

    // A reload finds the newer file equal now: the repaint that follows hides it, and its
    // selection goes with it, before anything asks where it is; the same for a folder the
    // check after the reload finds equal.
    t.Set_Time("src/newer.txt", t0);
    // The folder becomes equal as well, which only the check after the reload can tell.
    t.Make_File("src/df/in.txt", 3, t0);
    df->m_pCtl->i_State |= st_SELECTED;
    {
        wxCommandEvent ev(wxEVT_MENU, ID_Reload_Tree);
        frame->ProcessWindowEvent(ev);
    }
    ASSERT_TRUE(Wait_Idle());
    Pump(200);
    newer = Child(false, "newer.txt");
    ASSERT_NE(newer, nullptr);
    EXPECT_FALSE(newer->m_pCtl->i_State & st_SELECTED);
    df = Child(true, "df");
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(Ctl_Node(df)->Flag_Diff, 0);
    EXPECT_FALSE(df->m_pCtl->i_State & st_SELECTED);
    EXPECT_EQ(Row_Of(newer), nullptr);
    EXPECT_EQ(Row_Of(df), nullptr);

    Choose();
    EXPECT_FALSE(tree->Diff_Only());
    same = Child(false, "same.txt");
    for (DualTreeBASE_ITEM* e : {same, newer, Child(false, "alone.txt"), Child(true, "eq"), Child(true, "df")})
        EXPECT_NE(Row_Of(e), nullptr);
    EXPECT_FALSE(same->m_pCtl->i_State & st_SELECTED);
}
