// A folder of a remote side opened in the window: listed by a job, the row says "読み込み中…"
// meanwhile, the window stays usable, and the stop item stops the listing.
#include <cstdlib>

#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

#include "app/top_frame.h"
#include "dialogs/folder_chooser_dlg.h"
#include "gui_fixture.h"
#include "held_jobs.h"
#include "model/dtree_item.h"
#include "ops/remote/rclone_rc.h"
#include "settings/setting_file.h"
#include "../core/step_disk.h"
#include "views/dualtree_ctl.h"
#include "model/dtree_drawinf.h"

namespace {

class Remote_Folder_Test : public Gui_Test {
protected:
    void SetUp() override
    {
        Gui_Test::SetUp();
        if (std::system("command -v rclone >/dev/null 2>&1") != 0) GTEST_SKIP() << "rclone is not installed";
        t.Put("rclone.conf", "[loc]\ntype = local\n");
        ::setenv("RCLONE_CONFIG", t.Path("rclone.conf").c_str(), 1);
        End_Shared_Rclone();
    }
    void TearDown() override
    {
        Gui_Test::TearDown();
        End_Shared_Rclone();
        ::unsetenv("RCLONE_CONFIG");
    }
    DualTree_CTL* Tree() { return frame->m_DTreeCtrl; }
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

TEST_F(Remote_Folder_Test, Listed_By_A_Job_That_The_Stop_Item_Stops)
{
    for (const char* side : {"src", "dst"}) {
        t.Make_Dir(std::string(side) + "/sub");
        t.Make_File(std::string(side) + "/sub/inner", 1, 1700000000000LL);
    }
    const wxString setting = t.WxPath("test.qlmr");
    Save_Setting_File(setting, t.WxPath("src"), wxString::FromUTF8(("rclone:loc:" + t.Path("dst")).c_str()), false);  // no check: it would list sub
    Start(Args(setting));
    ASSERT_TRUE(Wait_Idle());
    DualTreeCtl_ROOT* root = Tree()->Root();
    ASSERT_EQ(root->m_Exist[1], 1) << Log_Text();
    DualTreeCtl_NODE* sub = Folder_Named(root, "sub");
    ASSERT_TRUE(sub);

    // The listing is held after its remote read, before anything is taken.
    GATE gate;
    Step_DISK disk;
    disk.m_Listing_Read = [&](int, const std::string& path) {
        if (path.find("rclone:") == 0) gate.Wait_Here();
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
        EXPECT_NE(sub->m_Loaded[1], 1);
    }
    // The window goes on meanwhile: it paints, and the stop item stops the listing.
    Tree()->Refresh();
    Tree()->Update();
    wxCommandEvent stop(wxEVT_MENU, ID_Stop_Job);
    frame->GetEventHandler()->ProcessEvent(stop);
    EXPECT_NE(Log_Text().Find(wxString::FromUTF8("フォルダの読み込みを中止します")), wxNOT_FOUND);
    gate.Open();
    ASSERT_TRUE(Wait_Idle());
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        EXPECT_EQ(sub->Get_Open_State(), 0);
        EXPECT_EQ(sub->m_Count_Children, 0);
    }
    // Opened again, it is listed and open.
    disk.m_Listing_Read = nullptr;
    Click_Tree(x + 28, y + 7);
    ASSERT_TRUE(Wait_Idle());
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        EXPECT_EQ(sub->Get_Open_State(), 3);
        EXPECT_EQ(sub->m_Count_Children, 1);
        EXPECT_EQ(sub->m_Loaded[1], 1);
    }
    root->m_pDisk = nullptr;
}

TEST_F(Remote_Folder_Test, The_Chooser_Lists_The_Remotes_And_Browses_Their_Folders)
{
    t.Make_Dir("served/photos/2026");
    t.Make_File("served/file", 1);
    t.Put("rclone.conf", "[box]\ntype = alias\nremote = " + t.Path("served") + "\n\n[loc]\ntype = local\n");
    Start();
    ASSERT_TRUE(Wait_Idle());
    auto* dlg = new Folder_Chooser_DLG(frame, wxT("choose"), wxString());
    dlg->Show();
    EXPECT_EQ(dlg->m_pBook->GetPageText(1), wxString::FromUTF8("リモート (rclone)"));
    dlg->Show_Remote_Page();
    ASSERT_TRUE(Pump_Until([&] { return !dlg->Remote_Busy() && dlg->m_pRemotes->GetCount() == 2; }));
    EXPECT_EQ(dlg->m_pRemotes->GetString(0), wxT("box"));
    dlg->Choose_Remote(wxT("box"));
    ASSERT_TRUE(Pump_Until([&] { return !dlg->Remote_Busy(); }));
    ASSERT_EQ(dlg->m_pFolders->GetCount(), 1u);  // folders only
    EXPECT_EQ(dlg->m_pFolders->GetString(0), wxT("photos"));
    dlg->Enter_Folder(wxT("photos"));
    ASSERT_TRUE(Pump_Until([&] { return !dlg->Remote_Busy(); }));
    EXPECT_EQ(dlg->m_pFolders->GetString(0), wxT(".."));
    EXPECT_EQ(dlg->m_pFolders->GetString(1), wxT("2026"));
    EXPECT_EQ(dlg->Path(), wxT("rclone:box:photos"));
    dlg->Enter_Folder(wxT(".."));
    ASSERT_TRUE(Pump_Until([&] { return !dlg->Remote_Busy(); }));
    EXPECT_EQ(dlg->Path(), wxT("rclone:box:"));
    dlg->Destroy();
    Pump();

    // Opened on a remote root, it starts there.
    dlg = new Folder_Chooser_DLG(frame, wxT("choose"), wxT("rclone:box:photos"));
    dlg->Show();
    EXPECT_EQ(dlg->m_pBook->GetSelection(), 1);
    ASSERT_TRUE(Pump_Until([&] { return !dlg->Remote_Busy() && dlg->m_pFolders->GetCount() == 2; }));
    EXPECT_EQ(dlg->Path(), wxT("rclone:box:photos"));
    dlg->Destroy();
    Pump();
}

TEST_F(Remote_Folder_Test, A_Remote_Root_Dropped_On_A_Side_Is_Read_By_A_Job_Then_Set)
{
    t.Make_Dir("src");
    t.Make_Dir("dst/inside");
    Start(Args(Setting_File("src", "src")));
    ASSERT_TRUE(Wait_Idle());
    const wxString remote = wxString::FromUTF8(("rclone:loc:" + t.Path("dst")).c_str());
    wxCommandEvent ev(wxEVT_TEXT_ENTER);
    ev.SetString(remote);
    ev.SetInt(1);
    frame->GetEventHandler()->ProcessEvent(ev);
    DualTreeCtl_ROOT* root = Tree()->Root();
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        EXPECT_NE(root->m_Name[1], remote);  // not set on the window's thread
    }
    ASSERT_TRUE(Wait_Idle());
    Tree_READ_LOCK lock(root->m_Tree_Lock);
    EXPECT_EQ(root->m_Name[1], remote);
    EXPECT_EQ(root->m_Exist[1], 1);
    EXPECT_TRUE(root->Find_Child_OneSide(true, 1, "inside"));
}
