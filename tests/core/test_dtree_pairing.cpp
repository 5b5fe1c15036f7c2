#include <gtest/gtest.h>

#include "model/compare_settings.h"
#include "model/dtree_item.h"
#include "model/dtree_sort.h"
#include "test_fs.h"

namespace {

// Every pairing rule must hold the same in a small folder (scanned) and in a large one
// (hash index), so each test runs with and without filler children.
class Pairing : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        g_Case_Sensitive = 0;
        for (int i = 0; i < GetParam(); ++i) Add(&root, false, i % 2, wxString::Format("filler%03d", i));
    }
    void TearDown() override { g_Case_Sensitive = 0; }

    int Add(DualTreeBASE_ItemNODE* f, bool node, int side, const wxString& name, DualTreeBASE_ITEM** out = nullptr)
    {
        return f->Add_Child_OneSide(node, side, name, out, -1);
    }
    int Count_Named(const wxString& name)
    {
        int n = 0;
        for (int i = 0; i < root.Get_Count_Children(); ++i) {
            DualTreeBASE_ITEM* c = root.Get_Child(i);
            if (c->m_Name[0] == name || c->m_Name[1] == name) ++n;
        }
        return n;
    }

    DualTreeCtl_ROOT root;
};

}  // namespace

TEST_P(Pairing, CaseInsensitivePairsAcrossSidesOnly)
{
    DualTreeBASE_ITEM *a = nullptr, *b = nullptr;
    EXPECT_EQ(Add(&root, false, 0, "Readme.TXT", &a), 1);
    EXPECT_EQ(Add(&root, false, 1, "README.txt", &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->m_Name[0], "Readme.TXT");
    EXPECT_EQ(a->m_Name[1], "README.txt");
    EXPECT_EQ(a->m_pParent[1], &root);
    // Listing the same side again refreshes and creates nothing.
    EXPECT_EQ(Add(&root, false, 1, "README.txt", &b), 2);
    EXPECT_EQ(Add(&root, false, 0, "Readme.TXT", &b), 2);
    EXPECT_EQ(a->m_Name[0], "Readme.TXT");

    // A folder never pairs with a file of the same name.
    DualTreeBASE_ITEM *fx = nullptr, *dx = nullptr;
    EXPECT_EQ(Add(&root, true, 0, "x", &fx), 1);
    EXPECT_EQ(Add(&root, false, 1, "x", &dx), 1);
    EXPECT_NE(fx, dx);
}

TEST_P(Pairing, CaseSensitiveKeepsSpellingsApart)
{
    g_Case_Sensitive = 1;
    EXPECT_EQ(Add(&root, false, 0, "Readme.TXT"), 1);
    EXPECT_EQ(Add(&root, false, 1, "README.txt"), 1);
    EXPECT_EQ(Add(&root, false, 1, "Readme.TXT"), 0);
}

TEST_P(Pairing, NamesDifferingInCaseOnOneSideStayTwoEntries)
{
    DualTreeBASE_ITEM *lower = nullptr, *upper = nullptr, *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
    EXPECT_EQ(Add(&root, false, 0, "a.txt", &lower), 1);
    EXPECT_EQ(Add(&root, false, 0, "A.txt", &upper), 1);  // not a refresh of a.txt
    EXPECT_NE(lower, upper);
    EXPECT_EQ(Add(&root, false, 0, "A.txt"), 2);

    // The destination's exact spellings find their exact partners, whatever the order.
    EXPECT_EQ(Add(&root, false, 1, "A.txt", &d1), 0);
    EXPECT_EQ(d1, upper);
    EXPECT_EQ(Add(&root, false, 1, "a.txt", &d2), 0);
    EXPECT_EQ(d2, lower);
    // A third spelling finds both partners taken: an entry of its own, nobody renamed.
    EXPECT_EQ(Add(&root, false, 1, "a.TXT", &d3), 1);
    EXPECT_NE(d3, lower);
    EXPECT_NE(d3, upper);
    EXPECT_EQ(lower->m_Name[1], "a.txt");
    EXPECT_EQ(upper->m_Name[1], "A.txt");
    EXPECT_EQ(Add(&root, false, 1, "a.TXT"), 2);

    // Finds follow the same rule: exact first, then the first loose match.
    EXPECT_EQ(root.Find_Child_OneSide(false, 0, "A.txt"), upper);
    EXPECT_EQ(root.Find_Child_OneSide(false, 0, "a.txt"), lower);
    EXPECT_EQ(root.Find_Child_OneSide(false, 1, "a.TXT"), d3);
    EXPECT_EQ(root.Find_Child_AnySide(false, "a.TXT"), d3);
    EXPECT_EQ(root.Find_Child_OneSide(true, 0, "a.txt"), nullptr);
}

TEST_P(Pairing, LooseMatchTakesFirstFreeInChildOrder)
{
    DualTreeBASE_ITEM *first = nullptr, *second = nullptr, *d = nullptr;
    Add(&root, false, 0, "Foo", &first);
    Add(&root, false, 0, "FOO", &second);
    EXPECT_EQ(Add(&root, false, 1, "foo", &d), 0);
    EXPECT_EQ(d, first);
    EXPECT_EQ(Add(&root, false, 1, "fOO", &d), 0);
    EXPECT_EQ(d, second);
    EXPECT_EQ(root.Find_Child_OneSide(false, 0, "foO"), first);
}

TEST_P(Pairing, BothSidesAddNeverMergesSameSideEntries)
{
    DualTreeBASE_ITEM *upper = nullptr, *e = nullptr, *lower = nullptr;
    Add(&root, true, 0, "A", &upper);
    // The folder "a" is on both disks: it must not vanish into the source-only "A".
    EXPECT_EQ(root.Add_Child_BothSides(true, "a", &e, -1), 1);
    EXPECT_NE(e, upper);
    EXPECT_EQ(e->m_Name[0], "a");
    EXPECT_EQ(e->m_Name[1], "a");
    EXPECT_EQ(upper->m_Exist[1], 0);

    // Known on one side: the other side joins the same entry.
    Add(&root, true, 0, "b", &lower);
    EXPECT_EQ(root.Add_Child_BothSides(true, "b", &e, -1), 2);
    EXPECT_EQ(e, lower);
    EXPECT_NE(lower->m_Exist[1], 0);
    EXPECT_EQ(root.Add_Child_BothSides(true, "b", &e, -1), 2);
    EXPECT_EQ(Count_Named("b"), 1);
}

TEST_P(Pairing, RemoveSideKeepsWhatTheOtherSideHas)
{
    DualTreeBASE_ITEM *f = nullptr, *src_only = nullptr, *both = nullptr, *gone = nullptr;
    Add(&root, true, 0, "f", &f);
    Add(&root, true, 1, "f");
    auto* fn = f->As_Node();
    fn->m_Loaded[0] = 1;
    Add(fn, false, 0, "only-src.txt");
    Add(&root, true, 0, "gone", &gone);
    Add(gone->As_Node(), false, 0, "inside.txt");
    Add(&root, false, 0, "both.txt", &both);
    Add(&root, false, 1, "both.txt");
    Add(&root, false, 0, "src.txt", &src_only);
    root.m_Name[0] = "/src";
    root.m_Exist[0] = 1;
    root.m_Loaded[0] = 1;
    const int fillers_kept = GetParam() / 2;  // the destination fillers

    EXPECT_EQ(root.Remove_Side(0), 2 + fillers_kept);
    EXPECT_EQ(root.Get_Count_Children(), 2 + fillers_kept);
    EXPECT_EQ(root.m_Exist[0], 0);
    EXPECT_EQ(root.m_Name[0], "");
    EXPECT_EQ(root.m_Loaded[0], 0);
    EXPECT_EQ(f->m_Exist[0], 0);
    EXPECT_EQ(f->m_Name[0], "");
    EXPECT_EQ(fn->m_Loaded[0], 0);
    EXPECT_EQ(fn->Get_Count_Children(), 0);
    EXPECT_EQ(Ctl_Node(f)->Flag_Diff, -1);
    EXPECT_EQ(both->m_pParent[0], nullptr);
    EXPECT_EQ(both->m_Name[1], "both.txt");
    EXPECT_EQ(root.Find_Child_OneSide(false, 0, "src.txt"), nullptr);
    // The kept entries still pair when the side comes back.
    DualTreeBASE_ITEM* again = nullptr;
    EXPECT_EQ(Add(&root, false, 0, "both.txt", &again), 0);
    EXPECT_EQ(again, both);
}

INSTANTIATE_TEST_SUITE_P(SmallAndIndexed, Pairing, ::testing::Values(0, 40));

// ---- carrying state over to a reloaded tree ----

namespace {

DualTreeBASE_ITEM* Leaf(DualTreeBASE_ItemNODE* f, int side, const char* name, uint32_t state)
{
    DualTreeBASE_ITEM* e = nullptr;
    f->Add_Child_OneSide(false, side, name, &e, -1);
    e->m_pCtl->i_State = state;
    return e;
}

}  // namespace

TEST(ReferOther, StateFollowsNamesAndDestinationOnlyByPosition)
{
    DTree_SORT sorter;
    {
        DualTreeCtl_ROOT old_root, new_root;
        Leaf(&old_root, 0, "q", st_SELECTED);
        Leaf(&old_root, 0, "r", 0);
        DualTreeBASE_ITEM* p = Leaf(&new_root, 0, "p", st_BACKUP_OPT);
        DualTreeBASE_ITEM* q = Leaf(&new_root, 0, "q", st_BACKUP_OPT);
        DualTreeBASE_ITEM* r = Leaf(&new_root, 0, "r", st_BACKUP_OPT);
        new_root.Refer_Other(&sorter, &old_root);
        EXPECT_EQ(p->m_pCtl->i_State, st_BACKUP_OPT);
        EXPECT_EQ(q->m_pCtl->i_State, st_SELECTED);
        EXPECT_EQ(r->m_pCtl->i_State, 0u);
        EXPECT_EQ(new_root.i_State, 0x301u);  // the root keeps its own state
    }
    {
        DualTreeCtl_ROOT old_root, new_root;
        Leaf(&old_root, 0, "p", st_SELECTED);
        Leaf(&old_root, 0, "r", st_SELECTED | st_BACKUP_OPT);
        Leaf(&old_root, 0, "q", 0);
        DualTreeBASE_ITEM* r = Leaf(&new_root, 0, "r", st_BACKUP_OPT);
        DualTreeBASE_ITEM* q = Leaf(&new_root, 0, "q", st_BACKUP_OPT);
        new_root.Refer_Other(&sorter, &old_root);
        EXPECT_EQ(q->m_pCtl->i_State, 0u);
        EXPECT_EQ(r->m_pCtl->i_State, st_SELECTED | st_BACKUP_OPT);
    }
    {
        // Destination-only entries have no source name: they pair by their order.
        DualTreeCtl_ROOT old_root, new_root;
        Leaf(&old_root, 1, "m", st_SELECTED);
        Leaf(&old_root, 1, "n", 0);
        DualTreeBASE_ITEM* z = Leaf(&new_root, 1, "z", st_BACKUP_OPT);
        DualTreeBASE_ITEM* y = Leaf(&new_root, 1, "y", st_BACKUP_OPT);
        new_root.Refer_Other(&sorter, &old_root);
        EXPECT_EQ(z->m_pCtl->i_State, st_SELECTED);
        EXPECT_EQ(y->m_pCtl->i_State, 0u);
    }
}

TEST(ReferOther, ListedOpenFolderIsListedAndOpenedAgain)
{
    Temp_Dir t;
    for (const char* d : {"src", "dst", "src/sub", "dst/sub", "src/closed"}) t.Make_Dir(d);
    t.Make_File("src/sub/a.txt", 1);
    t.Make_File("dst/sub/b.txt", 1);
    t.Make_File("src/closed/c.txt", 1);
    DTree_SORT sorter;
    auto Build = [&](DualTreeCtl_ROOT& root) {
        for (int s = 0; s < 2; ++s) {
            root.m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
            root.m_Exist[s] = 1;
        }
        root.Load_OneSide(&sorter, 0);
        root.Load_OneSide(&sorter, 1);
    };
    DualTreeCtl_ROOT old_root, new_root;
    Build(old_root);
    auto* old_sub = Ctl_Node(old_root.Find_Child_OneSide(true, 0, "sub"));
    ASSERT_NE(old_sub, nullptr);
    old_sub->Load_OneSide(&sorter, 0);
    old_sub->Load_OneSide(&sorter, 1);
    old_sub->i_State = st_OPEN_MASK;  // open, unticked
    old_sub->Get_Child(0)->m_pCtl->i_State = st_SELECTED;

    Build(new_root);
    new_root.Refer_Other(&sorter, &old_root);
    auto* sub = Ctl_Node(new_root.Find_Child_OneSide(true, 0, "sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->i_State, st_OPEN_MASK);
    EXPECT_EQ(sub->m_Loaded[0], 1);
    EXPECT_EQ(sub->m_Loaded[1], 1);
    ASSERT_EQ(sub->Get_Count_Children(), 2);
    EXPECT_EQ(sub->Find_Child_OneSide(false, 0, "a.txt")->m_pCtl->i_State, st_SELECTED);
    // A folder never listed before is not listed now.
    auto* closed = Ctl_Node(new_root.Find_Child_OneSide(true, 0, "closed"));
    EXPECT_EQ(closed->m_Loaded[0], 0);
    EXPECT_EQ(closed->Get_Count_Children(), 0);
}
