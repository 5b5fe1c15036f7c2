// A remote side in the tree: rclone's local backend behind a config of the test's own, listed
// as the window and the jobs list a side.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "model/pair_state.h"
#include "ops/compare/time_precision.h"
#include "ops/listing/root_open.h"
#include "ops/remote/rclone_rc.h"
#include "test_fs.h"

namespace {

class Text_LOG : public Main_LOG {
public:
    void Log_Put(const wxString& msg) override { m_Text += msg.AfterFirst('\r'); }
    void Log_Append(const wxString& text) override { m_Text += text; }
    wxString m_Text;
};

class Remote_Listing : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v rclone >/dev/null 2>&1") != 0) GTEST_SKIP() << "rclone is not installed";
        m_Dir.Put("rclone.conf", "[loc]\ntype = local\n");
        ::setenv("RCLONE_CONFIG", m_Dir.Path("rclone.conf").c_str(), 1);
        End_Shared_Rclone();  // started again with this config
    }
    void TearDown() override
    {
        End_Shared_Rclone();
        ::unsetenv("RCLONE_CONFIG");
    }
    wxString Remote(const std::string& rel) const { return wxString::FromUTF8(("rclone:loc:" + m_Dir.Path(rel)).c_str()); }

    Temp_Dir m_Dir;
};

DualTreeBASE_ITEM* Child(DualTreeBASE_ItemNODE* node, const char* name)
{
    for (int32_t i = 0; i < node->m_Count_Children; ++i)
        if (node->m_pChildren[i] && (node->m_pChildren[i]->m_Name[0] == name || node->m_pChildren[i]->m_Name[1] == name))
            return node->m_pChildren[i];
    return nullptr;
}

}  // namespace

TEST_F(Remote_Listing, Both_Sides_Pair_Up_With_The_Remote_Facts)
{
    m_Dir.Make_Dir("src/sub");
    m_Dir.Make_File("src/same", 3, 1700000000000LL);
    m_Dir.Make_File("src/sub/inner", 1, 1700000000000LL);
    m_Dir.Make_Dir("dst/sub");
    m_Dir.Make_File("dst/same", 3, 1700000000000LL);
    m_Dir.Make_File("dst/only", 7, 1700000005000LL);
    m_Dir.Make_Dir("dst/.qlmr-replaced");
    m_Dir.Put("dst/.qlmr-lock", "x");
    m_Dir.Put("dst/.same.qlmr-tmp-0123abcd", "x");  // a killed run's temporary file

    DualTree_HOLDER holder;
    Job_QUEUE queue;
    Text_LOG log;
    Log_RECORDER sink;
    const wxString roots[2] = {m_Dir.WxPath("src"), Remote("dst")};
    ASSERT_EQ(Open_Root_Sides(holder, &queue, log, &sink, roots, false), 0) << log.m_Text;
    DualTreeCtl_ROOT* root = holder.Root();
    EXPECT_EQ(root->Get_Count_Children(), 3);  // sub, same, only; nothing of ours
    auto* same = Child(root, "same");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->m_Exist[1], 1);
    EXPECT_EQ(same->m_pCtl->m_Size[1], 3u);
    EXPECT_EQ(same->m_pCtl->m_Time[1], 1700000000000LL);
    auto* only = Child(root, "only");
    ASSERT_TRUE(only);
    EXPECT_EQ(only->m_Exist[0], 0);
    EXPECT_EQ(only->m_pCtl->m_Size[1], 7u);
    auto* sub = static_cast<DualTreeCtl_NODE*>(Child(root, "sub"));
    ASSERT_TRUE(sub && sub->isNode());
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        EXPECT_EQ(sub->Load_OneSide(&holder.m_Sorter, 1), 0);
        EXPECT_EQ(sub->Load_OneSide(&holder.m_Sorter, 0), 0);
    }
    EXPECT_EQ(sub->m_Loaded[1], 1);
    EXPECT_TRUE(Child(sub, "inner"));

    // Its grain comes from the remote: rclone's local backend keeps nanoseconds.
    Pair_STATE pair;
    wxString lines;
    Prepare_Check_Rule(pair, roots[0], roots[1], lines);
    Time_GRAIN g;
    ASSERT_TRUE(pair.Grain(1, std::string(roots[1].utf8_str()), g));
    EXPECT_EQ(g.m_Grain_Ns, 1);
    EXPECT_EQ(g.m_From, Time_GRAIN::k_From_Type);
}

TEST_F(Remote_Listing, A_Root_With_Nothing_Of_Ours_Keeps_Every_Name)
{
    m_Dir.Make_Dir("dst");
    m_Dir.Make_File("dst/a", 1);
    m_Dir.Make_File("dst/b", 2);
    m_Dir.Make_Dir("dst/c");
    DualTree_HOLDER holder;
    Job_QUEUE queue;
    Text_LOG log;
    Log_RECORDER sink;
    ASSERT_EQ(Open_Root_Side(holder, &queue, log, &sink, Remote("dst"), 1), 0) << log.m_Text;
    DualTreeCtl_ROOT* root = holder.Root();
    ASSERT_EQ(root->Get_Count_Children(), 3);
    for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(Child(root, name)) << name;
}

TEST_F(Remote_Listing, A_Missing_Or_Unknown_Remote_Is_Said_In_One_Line)
{
    DualTree_HOLDER holder;
    Job_QUEUE queue;
    Text_LOG log;
    Log_RECORDER sink;
    EXPECT_EQ(Open_Root_Side(holder, &queue, log, &sink, Remote("none"), 1), 1);
    EXPECT_NE(log.m_Text.Find(wxT(" : Error")), wxNOT_FOUND) << log.m_Text;
    log.m_Text.clear();
    EXPECT_EQ(Open_Root_Side(holder, &queue, log, &sink, wxT("rclone:nosuch:x"), 1), 1);
    EXPECT_NE(log.m_Text.Find(wxT(" : Error")), wxNOT_FOUND) << log.m_Text;
}
