// Reading the whole tree again: what the disk holds now, in the shape and with the marks the
// user left, without touching the tree shown until the new one is complete.
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "ops/listing/load_sides.h"
#include "ops/listing/reload_tree.h"
#include "test_fs.h"
#include "util/fs_names.h"

namespace {

DualTreeCtl_NODE* Folder(DualTreeBASE_ItemNODE* in, const char* name)
{
    return Ctl_Node(in->Find_Child_OneSide(true, 0, name));
}

const DualTreeBASE_ITEM* File_In(DualTreeBASE_ItemNODE* in, const char* name, int side)
{
    return in->Find_Child_OneSide(false, side, name);
}

class Reload_Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        t.Make_Dir("src/a/deep");
        t.Make_Dir("src/b");
        t.Make_Dir("dst/a");
        t.Make_File("src/a/one", 1);
        t.Make_File("src/a/deep/x", 1);
        t.Make_File("src/b/y", 1);
        t.Make_File("dst/a/one", 1);
        DualTreeCtl_ROOT* r = holder.Root();
        r->m_pLog_Sink = &log;
        r->m_Name[0] = t.WxPath("src");
        r->m_Name[1] = t.WxPath("dst");
        for (int s = 0; s < 2; ++s) r->m_Exist[s] = 1;
        ASSERT_EQ(Load_Folder_Sides(r, &holder.m_Sorter), 0);
        ASSERT_EQ(Load_Folder_Sides(Folder(r, "a"), &holder.m_Sorter), 0);
    }

    Temp_Dir t;
    DualTree_HOLDER holder;
    Log_RECORDER log;
};

}  // namespace

TEST_F(Reload_Tree, ListsWhatIsOnDiskNowInTheShapeAndWithTheMarksLeft)
{
    DualTreeCtl_ROOT* old_root = holder.Root();
    DualTreeCtl_NODE* a = Folder(old_root, "a");
    ASSERT_NE(a, nullptr);
    a->Set_Backup_Opt(0);  // the user unticked a
    t.Make_File("src/a/new", 1);
    t.Make_File("dst/a/two", 1);
    t.Make_File("src/b/unseen", 1);

    std::unique_ptr<DualTreeCtl_ROOT> fresh;
    wxString excluded;
    ASSERT_EQ(Reload_Whole_Tree(holder, &log, fresh, &excluded), 0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(excluded.empty());
    // The tree shown is as it was.
    EXPECT_EQ(holder.Root(), old_root);
    EXPECT_EQ(File_In(a, "new", 0), nullptr);

    DualTreeCtl_NODE* fa = Folder(fresh.get(), "a");
    ASSERT_NE(fa, nullptr);
    EXPECT_EQ(fa->m_Loaded[0], 1);  // listed before, listed again on both sides
    EXPECT_EQ(fa->m_Loaded[1], 1);
    EXPECT_NE(File_In(fa, "new", 0), nullptr);
    EXPECT_NE(File_In(fa, "two", 1), nullptr);
    EXPECT_EQ(fa->Get_Backup_Opt(), 0);
    DualTreeCtl_NODE* fb = Folder(fresh.get(), "b");
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->m_Loaded[0], 0);  // never opened: still not listed
    EXPECT_EQ(fresh->m_Name[0], old_root->m_Name[0]);
    EXPECT_EQ(fresh->m_pPair, &holder.m_Pair);
    EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0];
}

TEST_F(Reload_Tree, RootNotSetOrGoneKeepsTheOldTree)
{
    std::unique_ptr<DualTreeCtl_ROOT> fresh;
    DualTree_HOLDER empty;
    EXPECT_EQ(Reload_Whole_Tree(empty, &log, fresh, nullptr), 1);
    EXPECT_EQ(fresh, nullptr);

    ASSERT_EQ(std::system(("rm -rf '" + t.Path("dst") + "'").c_str()), 0);
    EXPECT_EQ(Reload_Whole_Tree(holder, &log, fresh, nullptr), -1);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_NE(Folder(holder.Root(), "a"), nullptr);
}
