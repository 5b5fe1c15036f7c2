// A folder on a network or FUSE mount opened in the window: listed by a job as a remote one is,
// so the tree and the menu stay usable while it is read and the stop item stops the listing.
#include <wx/thread.h>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "held_jobs.h"
#include "model/dtree_drawinf.h"
#include "model/dtree_item.h"
#include "settings/setting_file.h"
#include "views/dualtree_ctl.h"
#include "../core/sshfs_mount.h"
#include "../core/step_disk.h"

namespace {

// The mount outlives the window (closed in TearDown) and goes before the folder it is on.
class Slow_Folder_Test : public Gui_Test {
protected:
    Sshfs_MOUNT mount;
};

DualTreeCtl_NODE* Folder_Named(DualTreeCtl_ROOT* root, const char* name)
{
    Tree_READ_LOCK lock(root->m_Tree_Lock);
    for (int32_t i = 0; i < root->m_Count_Children; ++i) {
        DualTreeBASE_ITEM* e = root->m_pChildren[i];
        if (e && e->isNode() && e->m_Name[0] == name) return Ctl_Node(e);
    }
    return nullptr;
}

}  // namespace

TEST_F(Slow_Folder_Test, A_Folder_On_An_Sshfs_Mount_Is_Listed_By_A_Job_That_The_Stop_Item_Stops)
{
    t.Make_Dir("served/sub");
    t.Make_File("served/sub/inner", 1, 1700000000000LL);
    t.Make_File("served/top", 1, 1700000000000LL);
    t.Make_Dir("mnt");
    t.Make_Dir("local/sub");
    t.Make_File("local/sub/inner", 1, 1700000000000LL);
    const std::string why = mount.Mount(t.Path("served"), t.Path("mnt"));
    if (!why.empty()) GTEST_SKIP() << why;

    const wxString setting = t.WxPath("test.qlmr");
    Save_Setting_File(setting, t.WxPath("mnt"), t.WxPath("local"), false);  // no check: it would list sub
    Start(Args(setting));
    ASSERT_TRUE(Wait_Idle());
    DualTreeCtl_ROOT* root = frame->m_DTreeCtrl->Root();
    ASSERT_EQ(root->m_Exist[0], 1) << Log_Text();
    DualTreeCtl_NODE* sub = Folder_Named(root, "sub");
    ASSERT_TRUE(sub);

    // The listing is held once it has read the mounted side, before anything is taken.
    GATE gate;
    Step_DISK disk;
    const std::string held = t.Path("mnt/sub");
    disk.m_Listing_Read = [&](int, const std::string& path) {
        // Never held on the window's thread: a listing there would fail the test, not hang it.
        if (path == held) gate.Wait_Here([] { return wxThread::IsMain(); });
    };
    root->m_pDisk = &disk;
    const DTree_DrawInf* row = Row_Of(sub);
    ASSERT_NE(row, nullptr);
    const int x = row->m_X, y = row->m_Y;
    Click_Tree(x + 28, y + 7);
    ASSERT_TRUE(Pump_Until([&] { return gate.Arrived(); }));
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        EXPECT_EQ(sub->Get_Open_State(), 1);  // "読み込み中…" on its row
        EXPECT_NE(sub->m_Loaded[0], 1);
    }
    // The window goes on meanwhile: it paints, its menu offers the stop item and a command of
    // it works, and the stop item stops the listing.
    frame->m_DTreeCtrl->Refresh();
    frame->m_DTreeCtrl->Update();
    {
        auto menu = frame->Build_Main_Menu();
        EXPECT_TRUE(menu->FindItem(ID_Stop_Job));
    }
    wxCommandEvent uncheck(wxEVT_MENU, ID_UnCheck_All);
    frame->GetEventHandler()->ProcessEvent(uncheck);
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        EXPECT_FALSE(sub->Get_Backup_Opt());
    }
    wxCommandEvent stop(wxEVT_MENU, ID_Stop_Job);
    frame->GetEventHandler()->ProcessEvent(stop);
    EXPECT_NE(Log_Text().Find(wxString::FromUTF8("フォルダの読み込みを中止します: フォルダは閉じたままです")), wxNOT_FOUND);
    gate.Open();
    ASSERT_TRUE(Wait_Idle());
    {
        // Closed, and nothing of the stopped listing taken.
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        EXPECT_EQ(sub->Get_Open_State(), 0);
        EXPECT_EQ(sub->m_Count_Children, 0);
        EXPECT_NE(sub->m_Loaded[0], 1);
        EXPECT_NE(sub->m_Loaded[1], 1);
    }
    // Opened again, it is listed and open.
    disk.m_Listing_Read = nullptr;
    Click_Tree(x + 28, y + 7);
    ASSERT_TRUE(Wait_Idle());
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        EXPECT_EQ(sub->Get_Open_State(), 3);
        EXPECT_EQ(sub->m_Count_Children, 1);
        EXPECT_EQ(sub->m_Loaded[0], 1);
    }
    root->m_pDisk = nullptr;
}
