// The tree view as ATK shows it to a screen reader, without the bus: its rows follow folders
// opened and reloads, the keyboard's row is announced as the focused child, and rows a reader
// still holds after their entries went answer as defunct.
#include <gtk/gtk.h>
#include <string>
#include <vector>

#include "app/top_frame.h"
#include "gui_fixture.h"
#include "model/dtree_item.h"
#include "views/dualtree_ctl.h"
#include "views/accessible.h"
#include "views/file_info_ctl.h"
#include "views/log_view.h"

namespace {

class Accessible_Test : public Gui_Test {
protected:
    DualTree_CTL* Tree() { return frame->m_DTreeCtrl; }
    AtkObject* Table() { return gtk_widget_get_accessible(Tree()->m_wxwindow); }

    // A row as a reader gets it (its own reference).
    AtkObject* Row(int i) { return atk_object_ref_accessible_child(Table(), i); }

    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (int i = 0; i < atk_object_get_n_accessible_children(Table()); ++i) {
            AtkObject* r = Row(i);
            const char* name = atk_object_get_name(r);
            out.push_back(name ? name : "");
            g_object_unref(r);
        }
        return out;
    }

    std::vector<std::string> Cells(AtkObject* row)
    {
        std::vector<std::string> out;
        for (int i = 0; i < atk_object_get_n_accessible_children(row); ++i) {
            AtkObject* c = atk_object_ref_accessible_child(row, i);
            const char* name = atk_object_get_name(c);
            out.push_back(name ? name : "");
            g_object_unref(c);
        }
        return out;
    }

    static bool Has(AtkObject* obj, AtkStateType s)
    {
        AtkStateSet* set = atk_object_ref_state_set(obj);
        const bool has = atk_state_set_contains_state(set, s);
        g_object_unref(set);
        return has;
    }

    static AtkObject* Node_Parent(AtkObject* row)
    {
        AtkRelationSet* set = atk_object_ref_relation_set(row);
        AtkRelation* rel = atk_relation_set_get_relation_by_type(set, ATK_RELATION_NODE_CHILD_OF);
        GPtrArray* targets = rel ? atk_relation_get_target(rel) : nullptr;
        AtkObject* out = targets && targets->len == 1 ? ATK_OBJECT(g_ptr_array_index(targets, 0)) : nullptr;
        g_object_unref(set);
        return out;
    }

    void Key(int code)
    {
        wxKeyEvent ev(wxEVT_KEY_DOWN);
        ev.m_keyCode = code;
        Tree()->OnKeyDown(ev);
        Pump(20);
    }

    static void On_Active(AtkObject*, gpointer child, gpointer told)
    {
        const char* name = atk_object_get_name(ATK_OBJECT(child));
        static_cast<std::vector<std::string>*>(told)->push_back(name ? name : "");
    }
};

}  // namespace

TEST_F(Accessible_Test, RowsFollowTheTreeAndOldRowsTurnDefunct)
{
    for (const char* d : {"src", "dst", "src/d1"}) t.Make_Dir(d);
    for (const char* f : {"src/d1/a.txt", "src/e.txt", "dst/f.txt"}) t.Make_File(f, 1);
    Start(Args(Setting_File("src", "dst")));
    Wait_Idle();
    ASSERT_EQ(atk_object_get_role(Table()), ATK_ROLE_TREE_TABLE);
    ASSERT_EQ(Names(), (std::vector<std::string>{"d1", "e.txt", "f.txt"}));
    // Other controls of the same GTK class are left as GTK makes them.
    EXPECT_NE(atk_object_get_role(gtk_widget_get_accessible(frame->m_Info_Panels[0]->m_wxwindow)), ATK_ROLE_TREE_TABLE);
    EXPECT_EQ(atk_object_get_n_accessible_children(gtk_widget_get_accessible(frame->m_Info_Panels[0]->m_wxwindow)), 0);

    AtkObject* e_row = Row(1);
    AtkObject* f_row = Row(2);
    EXPECT_EQ(atk_object_get_role(e_row), ATK_ROLE_TABLE_ROW);
    EXPECT_EQ(atk_object_get_parent(e_row), Table());
    EXPECT_EQ(Cells(f_row), (std::vector<std::string>{"f.txt", "ファイル", "なし", "あり", "", "", ""}));
    EXPECT_TRUE(Has(e_row, ATK_STATE_CHECKED));
    EXPECT_FALSE(Has(f_row, ATK_STATE_CHECKABLE));  // no check box on the destination only

    // The keyboard's row is told as the focused child; opening its folder adds rows below it,
    // and a row already held keeps its object with its new place.
    std::vector<std::string> told;
    const gulong handler = g_signal_connect(Table(), "active-descendant-changed", G_CALLBACK(On_Active), &told);
    Key(WXK_DOWN);
    EXPECT_EQ(told, (std::vector<std::string>{"d1"}));
    Key(WXK_RIGHT);
    EXPECT_EQ(Names(), (std::vector<std::string>{"d1", "a.txt", "e.txt", "f.txt"}));
    AtkObject* d1_row = Row(0);
    EXPECT_TRUE(Has(d1_row, ATK_STATE_EXPANDED));
    EXPECT_EQ(atk_object_get_index_in_parent(e_row), 2);
    AtkObject* a_row = Row(1);  // its depth: a node child of its folder's row
    EXPECT_EQ(Node_Parent(a_row), d1_row);
    EXPECT_EQ(Node_Parent(e_row), Table());
    g_object_unref(a_row);
    AtkObject* same = Row(2);
    EXPECT_EQ(same, e_row);
    g_object_unref(same);
    Key(WXK_DOWN);
    Key(WXK_DOWN);
    EXPECT_EQ(told, (std::vector<std::string>{"d1", "a.txt", "e.txt"}));
    // Space takes the mark off the focused row; its state and its cell say so.
    Key(WXK_SPACE);
    EXPECT_FALSE(Has(e_row, ATK_STATE_CHECKED));
    EXPECT_EQ(Cells(e_row)[5], "オフ");

    // A reload makes a new tree: every row held from the old one is defunct, and the new
    // tree's rows answer (the open folder and the focus row carried over).
    wxCommandEvent reload(wxEVT_MENU, ID_Reload_Tree);
    frame->OnReLoad_Tree(reload);
    Wait_Idle();
    EXPECT_EQ(Names(), (std::vector<std::string>{"d1", "a.txt", "e.txt", "f.txt"}));
    for (AtkObject* old : {e_row, f_row, d1_row}) {
        EXPECT_TRUE(Has(old, ATK_STATE_DEFUNCT));
        EXPECT_EQ(atk_object_get_index_in_parent(old), -1);
    }
    AtkObject* e_new = Row(2);
    EXPECT_NE(e_new, e_row);
    EXPECT_FALSE(Has(e_new, ATK_STATE_DEFUNCT));
    EXPECT_EQ(told.back(), "e.txt");  // the focus row, told again as the new tree's row
    g_object_unref(e_new);

    // The window goes while a reader still holds rows: they stay defunct, and safe to ask.
    g_signal_handler_disconnect(Table(), handler);
    AtkObject* last = Row(3);
    frame->Close(true);
    frame->Destroy();
    Pump(100);
    frame = nullptr;
    for (AtkObject* old : {e_row, f_row, d1_row, last}) {
        EXPECT_TRUE(Has(old, ATK_STATE_DEFUNCT));
        atk_object_get_name(old);
        atk_object_get_n_accessible_children(old);
        g_object_unref(old);
    }
}

// The log pane, drawn by hand, is a named log to a screen reader, and its description is the
// line to read: the newest while it follows the end, the failure F8 went to, with the notice
// of a wrap.
TEST_F(Accessible_Test, LogPaneIsANamedLogThatReadsItsLine)
{
    Start();
    ASSERT_TRUE(Wait_Idle());
    Log_VIEW* pane = frame->m_LogCtrl;
    AtkObject* obj = gtk_widget_get_accessible(pane->m_wxwindow);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(Accessible_Name(pane), wxString::FromUTF8("ログ"));
    EXPECT_EQ(atk_object_get_role(obj), ATK_ROLE_LOG);
    auto Description = [&] {
        const char* d = atk_object_get_description(obj);
        return std::string(d ? d : "");
    };
    frame->Log_Put(wxT("\r<SRC>[a]\n          ===> <DST>[a] : Error\n"));
    frame->Log_Put(wxT("\rlast line\n"));
    EXPECT_NE(Description().find("last line"), std::string::npos) << Description();
    pane->Go_Failure(1);
    EXPECT_NE(Description().find("===> <DST>[a] : Error"), std::string::npos) << Description();
    pane->Go_Failure(1);  // the only one: wraps, and says so
    EXPECT_EQ(Description().rfind("最後のエラーです", 0), 0u) << Description();
    pane->Go_Latest();
    EXPECT_NE(Description().find("last line"), std::string::npos) << Description();
}
