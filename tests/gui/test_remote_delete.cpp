// The deletion command on a remote destination (rclone's local backend): kept in the remote's
// .qlmr-replaced by default, and deleting for good asks a second time.
#include <cstdlib>

#include "app/my_menu.h"
#include "app/top_frame.h"
#include "gui_fixture.h"
#include "model/dtree_item.h"
#include "ops/remote/rclone_rc.h"
#include "settings/setting_file.h"
#include "views/dualtree_ctl.h"

namespace {

class Remote_Delete_Test : public Gui_Test {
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
    void Open()
    {
        t.Make_Dir("src");
        t.Make_Dir("dst/dir");
        t.Put("dst/old", "old");
        t.Put("dst/dir/in", "in");
        const wxString path = t.WxPath("test.qlmr");
        Save_Setting_File(path, t.WxPath("src"), wxString::FromUTF8(("rclone:loc:" + t.Path("dst")).c_str()), true);
        Start(Args(path));
        ASSERT_TRUE(Pump_Until([&] { return frame->m_DTreeCtrl->Root()->Find_Child_OneSide(false, 1, "old") != nullptr; }, 20000));
        ASSERT_TRUE(Wait_Idle());
        for (auto [name, folder] : {std::pair<const char*, bool>{"old", false}, {"dir", true}}) {
            DualTreeBASE_ITEM* e = frame->m_DTreeCtrl->Root()->Find_Child_OneSide(folder, 1, name);
            ASSERT_NE(e, nullptr) << name;
            e->m_pCtl->i_State |= st_SELECTED;
        }
    }
    // The confirmation answered yes; keep: the box that keeps them on the remote.
    void Delete(bool keep, bool second_answer)
    {
        frame->m_Confirm_Delete = [keep](int r[3]) {
            r[0] = 1;
            r[2] = keep ? 1 : 0;
            return (int)wxID_YES;
        };
        frame->m_Confirm_For_Good = [this, second_answer] {
            ++m_Asked_Again;
            return second_answer;
        };
        wxCommandEvent erase(wxEVT_MENU, ID_Erase);
        frame->ProcessWindowEvent(erase);
        ASSERT_TRUE(Wait_Idle());
    }
    int m_Asked_Again = 0;
};

}  // namespace

TEST_F(Remote_Delete_Test, Kept_On_The_Remote_Without_A_Second_Question)
{
    Open();
    Delete(true, false);
    EXPECT_EQ(m_Asked_Again, 0);
    EXPECT_EQ(t.Names("dst"), (std::vector<std::string>{".qlmr-replaced"}));
    const std::vector<std::string> runs = t.Names("dst/.qlmr-replaced");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(t.Get("dst/.qlmr-replaced/" + runs[0] + "/old"), "old");
    EXPECT_EQ(t.Get("dst/.qlmr-replaced/" + runs[0] + "/dir/in"), "in");
}

TEST_F(Remote_Delete_Test, For_Good_Asks_Twice)
{
    Open();
    Delete(false, false);  // no at the second question: nothing goes
    EXPECT_EQ(m_Asked_Again, 1);
    EXPECT_EQ(t.Get("dst/old"), "old");
    EXPECT_EQ(t.Get("dst/dir/in"), "in");
    Delete(false, true);
    EXPECT_EQ(m_Asked_Again, 2);
    EXPECT_EQ(t.Names("dst"), std::vector<std::string>());
}
