// The window from the keyboard: the tree's current row and its keys, Tab, Ctrl+Q, and Escape
// and Enter in the program's dialogs. Keys go through the display server (simulated input).
#include <vector>
#include <wx/arrstr.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include "app/top_frame.h"
#include "gui_fixture.h"
#include "model/dtree_item.h"
#include "views/dualtree_ctl.h"
#include "views/file_info_ctl.h"
#include "views/path_string_ctl.h"

namespace {

wxArrayString Args(const wxString& a)
{
    wxArrayString args;
    args.Add(a);
    return args;
}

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

    bool Focus_Tree()
    {
        Tree()->SetFocus();
        return Pump_Until([&] { return wxWindow::FindFocus() == Tree(); }, 3000);
    }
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
    struct Case {
        int key;
        int mods;
        const char* state;
    };
    const Case cases[] = {
        {WXK_DOWN, 0, "d1"},  // no row yet: the first one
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
