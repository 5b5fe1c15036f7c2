// The context menu's restore items: when they are on offer, what the confirmation lists, and
// what a restore of a row, of the selection and of an old version does to the disk and the tree.
#include <atomic>
#include <sys/stat.h>
#include <wx/filefn.h>
#include <wx/menu.h>

#include "app/top_frame.h"
#include "gui_fixture.h"
#include "held_jobs.h"
#include "model/dtree_item.h"
#include "ops/restore/versions.h"
#include "views/dualtree_ctl.h"

namespace {

class Restore_Menu_Test : public Gui_Test {
protected:
    DualTreeBASE_ITEM* Child(bool folder, const char* name)
    {
        DualTreeCtl_ROOT* root = frame->m_DTreeCtrl->Root();
        DualTreeBASE_ITEM* e = root->Find_Child_OneSide(folder, 1, name);
        return e ? e : root->Find_Child_OneSide(folder, 0, name);
    }
    // The context menu as a right click on e builds it: whether each item is on offer.
    std::pair<int, int> Offered(DualTreeBASE_ITEM* e)
    {
        wxMenu menu;
        frame->Add_Restore_Items(menu, e);
        EXPECT_NE(menu.FindItem(wxString::FromUTF8("コピー元へ復元...")), wxNOT_FOUND);
        EXPECT_NE(menu.FindItem(wxString::FromUTF8("以前の版...")), wxNOT_FOUND);
        return {menu.IsEnabled(ID_Restore_Rows) ? 1 : 0, menu.IsEnabled(ID_Versions_Row) ? 1 : 0};
    }
    void Command(int id, DualTreeBASE_ITEM* on)
    {
        frame->m_DTreeCtrl->m_pItem_R_Clked = on;
        wxCommandEvent ev(wxEVT_MENU, id);
        frame->ProcessWindowEvent(ev);
        ASSERT_TRUE(Wait_Idle());
    }
};

TEST_F(Restore_Menu_Test, ItemsOnOfferAndWhatTheyDo)
{
    for (const char* d : {"src", "dst", "dst/docs", "dst/.qlmr-replaced/2026-12-20_100000"}) t.Make_Dir(d);
    t.Put("dst/gone.txt", "from the backup");
    t.Put("dst/docs/a.txt", "a");
    t.Put("src/x.txt", "current");
    t.Put("dst/x.txt", "current");
    t.Put("dst/.qlmr-replaced/2026-12-20_100000/x.txt", "old");
    t.Put("src/mine.txt", "only here");
    Start(Args(Setting_File("src", "dst")));
    ASSERT_TRUE(Wait_Idle());
    DualTreeBASE_ITEM* gone = Child(false, "gone.txt");
    DualTreeBASE_ITEM* x = Child(false, "x.txt");
    DualTreeBASE_ITEM* docs = Child(true, "docs");
    DualTreeBASE_ITEM* mine = Child(false, "mine.txt");
    ASSERT_TRUE(gone && x && docs && mine);

    // Restore where the destination has the entry; versions only on a file that has some.
    EXPECT_EQ(Offered(gone), std::make_pair(1, 0));
    EXPECT_EQ(Offered(x), std::make_pair(1, 1));
    EXPECT_EQ(Offered(docs), std::make_pair(1, 0));
    EXPECT_EQ(Offered(mine), std::make_pair(0, 0));
    EXPECT_EQ(Offered(nullptr), std::make_pair(0, 0));
    // The right click itself adds them.
    frame->m_DTreeCtrl->m_Dont_Show_Menus = true;
    const DTree_DrawInf* row = Row_Of(x);
    ASSERT_NE(row, nullptr);
    wxMouseEvent right(wxEVT_RIGHT_DOWN);
    const wxPoint at = frame->m_DTreeCtrl->CalcScrolledPosition(wxPoint(row->m_X + 40, row->m_Y + 5));
    right.SetPosition(at);
    frame->m_DTreeCtrl->OnRMouseDown(right);
    EXPECT_EQ(frame->m_Last_Restore_Enabled, 1);
    EXPECT_EQ(frame->m_Last_Versions_Enabled, 1);
    // Both off while a job runs.
    {
        std::atomic<bool> release{false};
        frame->m_Queue.Push_Thread_Queue(std::make_unique<Busy_JOB>(frame, &release));
        EXPECT_EQ(Offered(x), std::make_pair(0, 0));
        release = true;
        ASSERT_TRUE(Wait_Idle());
    }

    // "いいえ" restores nothing; the confirmation says what goes where.
    wxString listed;
    frame->m_Confirm_Restore = [&](const wxString& text, int r[2]) {
        listed = text;
        r[0] = 0;
        return (int)wxID_NO;
    };
    Command(ID_Restore_Rows, gone);
    EXPECT_FALSE(wxFileExists(t.WxPath("src/gone.txt")));
    EXPECT_TRUE(listed.Contains(wxString::FromUTF8("gone.txt → ") + t.WxPath("src/gone.txt"))) << listed;

    // The deletion selection: a right click on one of its rows restores all of it.
    docs->m_pCtl->i_State |= st_SELECTED;
    gone->m_pCtl->i_State |= st_SELECTED;
    frame->m_Confirm_Restore = [&](const wxString& text, int r[2]) {
        listed = text;
        r[0] = 0;
        return (int)wxID_YES;
    };
    Command(ID_Restore_Rows, gone);
    EXPECT_TRUE(listed.StartsWith(wxString::FromUTF8("ファイル 1 個、フォルダ 1 個"))) << listed;
    EXPECT_EQ(t.Get("src/gone.txt"), "from the backup");
    EXPECT_EQ(t.Get("src/docs/a.txt"), "a");
    // The tree shows the source again.
    gone = Child(false, "gone.txt");
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->m_Exist[0], 1);
    EXPECT_TRUE(Log_Text().Contains(wxString::FromUTF8("復元の結果: 2 ファイル")));

    // An old version, beside the file.
    frame->m_Choose_Version = [](const std::vector<Kept_VERSION>& v, bool& in_place, bool& newer) {
        EXPECT_EQ(v.size(), 1u);
        in_place = newer = false;
        return 0;
    };
    Command(ID_Versions_Row, Child(false, "x.txt"));
    EXPECT_EQ(t.Get("src/x (2026-12-20_100000).txt"), "old");
    EXPECT_EQ(t.Get("src/x.txt"), "current");
    // And in its place.
    frame->m_Choose_Version = [](const std::vector<Kept_VERSION>&, bool& in_place, bool& newer) {
        in_place = newer = true;
        return 0;
    };
    Command(ID_Versions_Row, Child(false, "x.txt"));
    EXPECT_EQ(t.Get("src/x.txt"), "old");
}

}  // namespace
