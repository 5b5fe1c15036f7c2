#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/d_vector.h"
#include "model/dtree_item.h"
#include "test_fs.h"

namespace {

DualTreeBASE_ITEM* Add(DualTreeBASE_ItemNODE* folder, bool node, int side, const char* name)
{
    DualTreeBASE_ITEM* e = nullptr;
    folder->Add_Child_OneSide(node, side, name, &e, -1);
    return e;
}

DualTreeCtl_NODE* As_Ctl(DualTreeBASE_ITEM* e)
{
    return Ctl_Node(e);
}

}  // namespace

TEST(DualTree, EmptyRootState)
{
    DualTreeCtl_ROOT root;
    EXPECT_EQ(root.i_State, 0x301u);
    EXPECT_EQ(root.Flag_Diff, -1);
    EXPECT_EQ(root.m_Exist[0], 0);
    EXPECT_EQ(root.m_Exist[1], 0);
    EXPECT_EQ(root.Get_Count_Children(), 0);
    EXPECT_EQ(root.Get_Child(0), nullptr);
    EXPECT_EQ(root.m_DrawInf_Pointed.m_pItem, nullptr);
}

TEST(DualTree, InsertPositionsGrowthAndCompact)
{
    DualTreeCtl_ROOT root;
    DualTreeBASE_ITEM* a = root.Create_Item(false, &root, -1, "a");
    DualTreeBASE_ITEM* b = root.Create_Item(false, &root, -1, "b");
    DualTreeBASE_ITEM* c = root.Create_Item(false, &root, -1, "c");
    DualTreeBASE_ITEM* d = root.Create_Item(false, &root, -1, "d");
    root.Insert_New_Child(a, -1);
    root.Insert_New_Child(b, -1);
    root.Insert_New_Child(c, 0);
    ASSERT_EQ(root.Get_Count_Children(), 3);
    EXPECT_EQ(root.Get_Child(0), c);
    EXPECT_EQ(root.Get_Child(1), a);
    EXPECT_EQ(root.Get_Child(2), b);
    root.Insert_New_Child(d, 1);
    EXPECT_EQ(root.Get_Child(1), d);
    EXPECT_EQ(root.Get_Child(2), a);
    EXPECT_EQ(root.Get_Child(4), nullptr);

    // Capacity grows geometrically from 4, and Compact trims to the count (1 when empty).
    EXPECT_EQ(root.m_Size_Children, 4);
    DualTreeBASE_ITEM* e = root.Create_Item(false, &root, -1, "e");
    root.Insert_New_Child(e, -1);
    EXPECT_EQ(root.m_Size_Children, 8);
    root.Compact_Children();
    EXPECT_EQ(root.m_Size_Children, 5);
    EXPECT_EQ(root.Get_Child(4), e);
    root.Delete_Children();
    EXPECT_EQ(root.Get_Count_Children(), 0);
    root.Compact_Children();
    EXPECT_EQ(root.m_Size_Children, 1);
}

TEST(DualTree, PathsOfFoldersEndWithSeparator)
{
    DualTreeCtl_ROOT root;
    root.m_Name[0] = "/data/src";
    root.m_Name[1] = "/backup/dst/";  // a trailing separator is not doubled
    DualTreeBASE_ITEM* a = Add(&root, true, 0, "a");
    auto* an = a->As_Node();
    DualTreeBASE_ITEM* b = Add(an, false, 0, "b.txt");
    Add(an, false, 1, "b.txt");
    Add(&root, true, 1, "a");

    EXPECT_EQ(root.Get_FullPath(0), "/data/src/");
    EXPECT_EQ(a->m_pCtl->Get_FullPath(0), "/data/src/a/");
    EXPECT_EQ(b->m_pCtl->Get_FullPath(0), "/data/src/a/b.txt");
    EXPECT_EQ(b->m_pCtl->Get_FullPath(1), "/backup/dst/a/b.txt");
    EXPECT_EQ(b->m_pCtl->Get_RelPath(0), ">a/b.txt");
    EXPECT_EQ(a->m_pCtl->Get_RelPath(1), ">a/");

    // No root path on a side: no path at all, never one relative to "/".
    DualTreeCtl_ROOT bare;
    DualTreeBASE_ITEM* x = Add(&bare, false, 0, "x");
    EXPECT_EQ(x->m_pCtl->Get_FullPath(0), "");
    EXPECT_EQ(x->m_Exist[0], -1);
}

TEST(DualTree, ReadStatKeepsMillisecondsAndDoesNotFollowLinks)
{
    Temp_Dir t;
    t.Make_Dir("src");
    t.Make_Dir("dst");
    t.Make_File("src/f.bin", 1234, 1600000000123LL);
    t.Make_Dir("src/sub");
    ASSERT_EQ(symlink("f.bin", t.Path("src/link").c_str()), 0);
    t.Set_Time("src/link", 1500000000999LL);

    DualTreeCtl_ROOT root;
    root.m_Name[0] = t.WxPath("src");
    root.m_Name[1] = t.WxPath("dst");
    DualTreeBASE_ITEM* f = Add(&root, false, 0, "f.bin");
    DualTreeBASE_ITEM* sub = Add(&root, true, 0, "sub");
    DualTreeBASE_ITEM* link = Add(&root, false, 0, "link");

    EXPECT_EQ(f->m_Exist[0], 1);
    EXPECT_EQ(f->m_pCtl->m_Time[0], 1600000000123LL);
    EXPECT_EQ(f->m_pCtl->m_Size[0], 1234u);
    EXPECT_EQ(sub->m_pCtl->m_Size[0], k_Invalid_Size);
    EXPECT_EQ(link->m_pCtl->m_Time[0], 1500000000999LL);
    EXPECT_EQ(link->m_pCtl->m_Size[0], 5u);  // the link itself: its target text "f.bin"

    // A vanished file: the side is marked unreadable and the old facts stay.
    unlink(t.Path("src/f.bin").c_str());
    EXPECT_EQ(f->m_pCtl->Read_Stat(0), 1);
    EXPECT_EQ(f->m_Exist[0], -1);
    EXPECT_EQ(f->m_pCtl->m_Size[0], 1234u);

    // An entry made for both sides reads each side on its own.
    t.Make_File("dst/only.txt", 3);
    DualTreeBASE_ITEM* both = root.Create_Item(false, &root, 2, "only.txt");
    EXPECT_EQ(both->m_Exist[0], -1);
    EXPECT_EQ(both->m_Exist[1], 1);
    Destroy_Item(both);
}

TEST(DualTree, CompareSidesTable)
{
    struct Case {
        int8_t e0, e1;
        uint64_t s0, s1;
        int64_t t0, t1;
        int band;
        int expect;
    } cases[] = {
        {1, 1, 10, 10, 10000, 8500, 2, 1},    // equal size, destination 1.5 s older: in band
        {1, 1, 10, 10, 10000, 7500, 2, 11},   // 2.5 s older: source newer
        {1, 1, 10, 10, 7500, 10000, 2, 10},   // destination newer
        {1, 1, 10, 11, 10000, 9999, 2, 11},   // sizes differ: no band, 1 ms decides
        {1, 1, 10, 11, 10000, 10000, 2, 2},   // same time, other size
        {1, 1, 10, 10, 10000, 10000, 0, 0},   // identical
        {1, 1, 10, 10, 10000, 10001, 0, 10},  // band 0: a millisecond counts
        {1, 1, 10, 10, 10000, 12000, 2, 1},   // band edge is inclusive
        {0, 0, 0, 0, 0, 0, 2, -10},           // missing on both: source tested first
        {1, -1, 0, 0, 0, 0, 2, -11},          // unreadable destination
        {-1, 1, 0, 0, 0, 0, 2, -10},
    };
    for (const Case& c : cases) {
        DualTreeCtl_LEAF leaf;
        leaf.m_Exist[0] = c.e0;
        leaf.m_Exist[1] = c.e1;
        leaf.m_Size[0] = c.s0;
        leaf.m_Size[1] = c.s1;
        leaf.m_Time[0] = c.t0;
        leaf.m_Time[1] = c.t1;
        EXPECT_EQ(leaf.Compare_Sides(c.band), c.expect) << c.t0 << " vs " << c.t1 << " band " << c.band;
    }
}

TEST(DualTree, StateBitOperations)
{
    DualTreeCtl_ROOT root;
    DualTreeBASE_ITEM* open = Add(&root, true, 0, "open");
    DualTreeBASE_ITEM* closed = Add(open->As_Node(), true, 0, "closed");
    DualTreeBASE_ITEM* deep = Add(closed->As_Node(), false, 0, "deep.txt");
    DualTreeBASE_ITEM* file = Add(open->As_Node(), false, 0, "f.txt");
    open->m_pCtl->i_State |= st_OPEN_MASK;
    EXPECT_EQ(open->m_pCtl->Get_Open_State(), 3);
    EXPECT_EQ(closed->m_pCtl->Get_Open_State(), 0);

    // Unticking below the root reaches open folders only; a closed folder keeps its inner marks.
    EXPECT_EQ(root.Set_Backup_Opt_Children(0), 3);
    EXPECT_EQ(open->m_pCtl->Get_Backup_Opt(), 0);
    EXPECT_EQ(closed->m_pCtl->Get_Backup_Opt(), 0);
    EXPECT_EQ(file->m_pCtl->Get_Backup_Opt(), 0);
    EXPECT_EQ(deep->m_pCtl->Get_Backup_Opt(), 1);
    EXPECT_FALSE(deep->m_pCtl->Is_Backup_Effective());  // ticked, but its folders are not

    root.Set_Backup_Opt_Children(1);
    closed->m_pCtl->Set_Backup_Opt(1);
    EXPECT_TRUE(deep->m_pCtl->Is_Backup_Effective());
    open->m_pCtl->Set_Backup_Opt(0);  // the grandparent
    EXPECT_FALSE(deep->m_pCtl->Is_Backup_Effective());
    root.Set_Backup_Opt(0);
    open->m_pCtl->Set_Backup_Opt(1);
    EXPECT_FALSE(file->m_pCtl->Is_Backup_Effective());  // the root counts too

    // Selection over all levels, opened or not.
    root.Set_State_Children(st_SELECTED, st_SELECTED);
    EXPECT_EQ(root.Count_State_Children(st_SELECTED, st_SELECTED), 4);
    file->m_pCtl->i_State &= ~st_SELECTED;
    EXPECT_EQ(root.Count_State_Children(st_SELECTED, 0), 1);
    EXPECT_EQ(open->m_pCtl->Get_Open_State(), 3);  // other bits untouched

    As_Ctl(open)->Flag_Diff = 0;
    As_Ctl(closed)->Flag_Diff = 5;
    root.Flag_Diff = 1;
    root.Reset_Flag_Diff();
    EXPECT_EQ(root.Flag_Diff, -1);
    EXPECT_EQ(As_Ctl(open)->Flag_Diff, -1);
    EXPECT_EQ(As_Ctl(closed)->Flag_Diff, -1);
}

namespace {
struct Rec {
    int key;
    int seq;
    char pad[300];  // larger than any small-buffer path
};
class Rec_SORT : public D_VECTOR {
public:
    int Compare(const void* a, const void* b) override
    {
        return static_cast<const Rec*>(a)->key - static_cast<const Rec*>(b)->key;
    }
};
}  // namespace

TEST(DualTree, SortEngineIsStableForAnyElementSize)
{
    std::vector<Rec> v;
    for (int i = 0; i < 1000; ++i) v.push_back(Rec{(i * 7919) % 13, i, {}});
    Rec_SORT s;
    ASSERT_EQ(s.Sort(v.data(), sizeof(Rec), (int)v.size()), 0);
    for (size_t i = 1; i < v.size(); ++i) {
        ASSERT_LE(v[i - 1].key, v[i].key);
        if (v[i - 1].key == v[i].key) {
            ASSERT_LT(v[i - 1].seq, v[i].seq);
        }
    }
    EXPECT_EQ(s.Sort(v.data(), sizeof(Rec), 0), 0);
}
