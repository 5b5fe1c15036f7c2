#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>
#include <unistd.h>

#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "model/dtree_sort.h"
#include "model/name_pairing.h"
#include "ops/listing/reload_side.h"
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

TEST_P(Pairing, LooseMatchOnlyWhileUnambiguous)
{
    // Two source spellings of one key: the destination's third spelling pairs with neither.
    DualTreeBASE_ITEM *first = nullptr, *second = nullptr, *d = nullptr;
    Add(&root, false, 0, "Foo", &first);
    Add(&root, false, 0, "FOO", &second);
    EXPECT_EQ(Add(&root, false, 1, "foo", &d), 1);
    EXPECT_NE(d, first);
    EXPECT_NE(d, second);
    EXPECT_EQ(root.Find_Child_OneSide(false, 0, "foO"), nullptr);
    EXPECT_EQ(root.Find_Child_OneSide(false, 1, "foO"), d);
    EXPECT_EQ(root.Find_Child_AnySide(false, "foO"), nullptr);

    // A loose pair is split again when a second name of its key comes to either side.
    DualTreeBASE_ITEM *bar = nullptr, *third = nullptr;
    Add(&root, false, 0, "Bar", &bar);
    EXPECT_EQ(Add(&root, false, 1, "bar", &d), 0);
    EXPECT_EQ(d, bar);
    EXPECT_EQ(root.Find_Child_AnySide(false, "BAR"), bar);
    EXPECT_EQ(Add(&root, false, 0, "BAR", &third), 1);
    EXPECT_EQ(bar->m_Name[0], "");
    EXPECT_EQ(bar->m_Exist[0], 0);
    EXPECT_EQ(bar->m_Name[1], "bar");
    EXPECT_EQ(root.Find_Child_OneSide(false, 0, "Bar")->m_Name[1], "");
    EXPECT_EQ(Count_Named("bar") + Count_Named("Bar") + Count_Named("BAR"), 3);
}

TEST_P(Pairing, ExactPartnerTakesOverFromALooseOne)
{
    // The destination listed first: A.txt pairs loosely, then a.txt comes and takes its partner.
    DualTreeBASE_ITEM *dst = nullptr, *upper = nullptr, *lower = nullptr;
    EXPECT_EQ(Add(&root, false, 1, "a.txt", &dst), 1);
    EXPECT_EQ(Add(&root, false, 0, "A.txt", &upper), 0);
    EXPECT_EQ(upper, dst);
    DualTreeCtl_ITEM* c = dst->m_pCtl;
    c->i_State = st_SELECTED;  // unticked, and the destination entry selected
    c->m_Time[0] = 1000;
    c->m_Size[0] = 7;
    EXPECT_EQ(Add(&root, false, 0, "a.txt", &lower), 0);
    EXPECT_EQ(lower, dst);
    EXPECT_EQ(dst->m_Name[0], "a.txt");
    EXPECT_EQ(dst->m_Name[1], "a.txt");
    EXPECT_EQ(c->i_State, st_SELECTED);
    // The displaced source entry keeps its facts and its mark; the selection stays with the
    // destination entry.
    DualTreeBASE_ITEM* alone = root.Find_Child_OneSide(false, 0, "A.txt");
    ASSERT_NE(alone, nullptr);
    ASSERT_NE(alone, dst);
    EXPECT_EQ(alone->m_Name[1], "");
    EXPECT_EQ(alone->m_Exist[1], 0);
    EXPECT_EQ(alone->m_pParent[0], &root);
    EXPECT_EQ(alone->m_pCtl->m_Time[0], 1000);
    EXPECT_EQ(alone->m_pCtl->m_Size[0], 7u);
    EXPECT_EQ(alone->m_pCtl->i_State, 0u);
    EXPECT_EQ(Add(&root, false, 0, "A.txt"), 2);
    EXPECT_EQ(Add(&root, false, 0, "a.txt"), 2);
    EXPECT_EQ(Count_Named("A.txt") + Count_Named("a.txt"), 2);
}

TEST_P(Pairing, SplitFolderTakesItsSideOfTheListingAlong)
{
    DualTreeBASE_ITEM *f = nullptr, *e = nullptr;
    Add(&root, true, 1, "docs", &f);
    EXPECT_EQ(Add(&root, true, 0, "Docs", &e), 0);
    auto* fn = f->As_Node();
    DualTreeBASE_ITEM *both = nullptr, *src_only = nullptr, *dst_only = nullptr;
    Add(fn, false, 0, "both.txt", &both);
    Add(fn, false, 1, "both.txt");
    Add(fn, true, 0, "src-dir", &src_only);
    Add(src_only->As_Node(), false, 0, "deep.txt");
    Add(fn, false, 1, "dst.txt", &dst_only);
    fn->m_Loaded[0] = fn->m_Loaded[1] = 1;
    fn->m_pCtl->i_State = st_OPEN_MASK | st_BACKUP_OPT;

    EXPECT_EQ(Add(&root, true, 0, "docs", &e), 0);
    EXPECT_EQ(e, f);
    // The exact pair keeps the destination listing and waits for its source side's listing.
    EXPECT_EQ(fn->m_Loaded[0], 0);
    EXPECT_EQ(fn->m_Loaded[1], 1);
    ASSERT_EQ(fn->Get_Count_Children(), 2);
    EXPECT_EQ(fn->Find_Child_OneSide(false, 1, "both.txt"), both);
    EXPECT_EQ(both->m_Exist[0], 0);
    EXPECT_EQ(fn->Find_Child_OneSide(false, 1, "dst.txt"), dst_only);
    // The source folder "Docs" has the source listing, with its folder and its file.
    auto* old = root.Find_Child_OneSide(true, 0, "Docs");
    ASSERT_NE(old, nullptr);
    ASSERT_NE(old, f);
    auto* on = old->As_Node();
    EXPECT_EQ(on->m_Loaded[0], 1);
    EXPECT_EQ(on->m_Loaded[1], 0);
    EXPECT_EQ(old->m_pCtl->i_State, st_OPEN_MASK | st_BACKUP_OPT);
    ASSERT_EQ(on->Get_Count_Children(), 2);
    DualTreeBASE_ITEM* moved = on->Find_Child_OneSide(true, 0, "src-dir");
    EXPECT_EQ(moved, src_only);
    EXPECT_EQ(moved->m_pParent[0], on);
    DualTreeBASE_ITEM* half = on->Find_Child_OneSide(false, 0, "both.txt");
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->m_pParent[0], on);
    EXPECT_EQ(half->m_Exist[1], 0);
    EXPECT_EQ(moved->As_Node()->Get_Count_Children(), 1);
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

// The selection marks destination entries: it leaves with the destination side, and stays
// when the source side leaves.
TEST_P(Pairing, RemoveSideTakesTheSelectionWithTheDestination)
{
    DualTreeBASE_ITEM *both = nullptr, *dir = nullptr, *inner = nullptr, *dst = nullptr;
    Add(&root, false, 0, "both.txt", &both);
    Add(&root, false, 1, "both.txt");
    Add(&root, true, 0, "d", &dir);
    Add(&root, true, 1, "d");
    Add(dir->As_Node(), false, 0, "in.txt", &inner);
    Add(dir->As_Node(), false, 1, "in.txt");
    Add(&root, false, 1, "dst.txt", &dst);
    for (DualTreeBASE_ITEM* e : {both, dir, inner, dst}) e->m_pCtl->i_State |= st_SELECTED;
    root.Remove_Side(0);
    EXPECT_EQ(root.Count_State_Children(st_SELECTED, st_SELECTED), 4);
    Add(&root, false, 0, "both.txt");
    root.Remove_Side(1);
    EXPECT_EQ(root.Count_State_Children(st_SELECTED, st_SELECTED), 0);
    EXPECT_EQ(root.Find_Child_OneSide(false, 0, "both.txt"), both);
}

namespace {

struct NAME_SET {
    std::vector<const char*> src, dst;
};

// The pairs of one kind in a folder, as (source name, destination name), "" for none.
std::vector<std::pair<wxString, wxString>> Tree_Pairs(DualTreeBASE_ItemNODE& f, bool node)
{
    std::vector<std::pair<wxString, wxString>> pairs;
    for (int i = 0; i < f.Get_Count_Children(); ++i) {
        DualTreeBASE_ITEM* c = f.Get_Child(i);
        if (c->isNode() == node) pairs.emplace_back(c->m_Name[0], c->m_Name[1]);
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

std::vector<std::pair<wxString, wxString>> Rule_Pairs(const std::vector<wxString>& a, const std::vector<wxString>& b,
                                                      bool fold)
{
    std::vector<int> partner[2];
    Pair_Names(a, b, fold, partner);
    std::vector<std::pair<wxString, wxString>> pairs;
    for (size_t i = 0; i < a.size(); ++i)
        pairs.emplace_back(a[i], partner[0][i] >= 0 ? b[(size_t)partner[0][i]] : wxString());
    for (size_t j = 0; j < b.size(); ++j)
        if (partner[1][j] < 0) pairs.emplace_back(wxString(), b[j]);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace

// Whatever order the two sides list their names in, the tree pairs them as Pair_Names does.
TEST_P(Pairing, ListingOrderNeverChangesThePairs)
{
    const NAME_SET sets[] = {
        {{"A.txt", "a.txt"}, {"a.txt"}},
        {{"a.txt"}, {"A.TXT"}},
        {{"A.txt", "a.TXT"}, {"a.txt"}},
        {{"Foo", "FOO"}, {"foo"}},
        {{"x"}, {"X", "x"}},
        {{"a", "A", "b"}, {"A", "a", "B"}},
        {{"q", "Q"}, {"Q", "qq"}},
        {{"ab", "AB", "Ab"}, {"aB"}},
        {{"Readme.TXT", "b", "\u00c4BC", "same"}, {"README.txt", "B", "\u00e4bc", "c", "same"}},
        // Composed and decomposed spellings of one name.
        {{"\u00e9", "e\u0301"}, {"\u00c9"}},
        {{"e\u0301", "x"}, {"\u00e9", "E\u0301", "X\u0301"}},
        {{"cafe\u0301", "\u304b\u3099"}, {"CAF\u00c9", "\u304c"}},
    };
    std::vector<wxString> fill[2];
    for (int i = 0; i < GetParam(); ++i) fill[i % 2].push_back(wxString::Format("filler%03d", i));
    std::mt19937 rng(7);
    for (int fold = 0; fold < 2; ++fold) {
        g_Case_Sensitive = fold ? 0 : 1;
        for (const NAME_SET& set : sets) {
            // (side, name, kind): every name as a file and as a folder, to keep kinds apart.
            struct ADD {
                int side;
                wxString name;
                bool node;
            };
            std::vector<ADD> adds;
            std::vector<wxString> names[2];
            for (int s = 0; s < 2; ++s) {
                for (const char* n : s == 0 ? set.src : set.dst) {
                    names[s].push_back(wxString::FromUTF8(n));
                    for (int node = 0; node < 2; ++node) adds.push_back({s, names[s].back(), node != 0});
                }
                names[s].insert(names[s].end(), fill[s].begin(), fill[s].end());
            }
            std::vector<std::vector<ADD>> orders;
            orders.push_back(adds);  // source first
            std::stable_sort(adds.begin(), adds.end(), [](const ADD& x, const ADD& y) { return x.side > y.side; });
            orders.push_back(adds);  // destination first
            std::reverse(adds.begin(), adds.end());
            orders.push_back(adds);  // source first, each side backwards
            for (int k = 0; k < 12; ++k) {
                std::shuffle(adds.begin(), adds.end(), rng);
                orders.push_back(adds);
            }
            for (size_t o = 0; o < orders.size(); ++o) {
                for (int both = 0; both < 2; ++both) {
                    // both: a name on the two sides comes as one both-sides add, as the
                    // check's walk gives it.
                    DualTreeCtl_ROOT f;
                    for (int i = 0; i < GetParam(); ++i) Add(&f, false, i % 2, fill[i % 2][(size_t)i / 2]);
                    for (const ADD& a : orders[o]) {
                        const std::vector<wxString>& theirs = names[Other_Side(a.side)];
                        const bool on_both = std::find(theirs.begin(), theirs.end(), a.name) != theirs.end();
                        if (both && on_both) EXPECT_GE(f.Add_Child_BothSides(a.node, a.name, nullptr, -1), 1);
                        else EXPECT_GE(Add(&f, a.node, a.side, a.name), 0);
                    }
                    std::vector<wxString> files[2] = {names[0], names[1]};
                    std::vector<wxString> dirs[2] = {
                        std::vector<wxString>(names[0].begin(), names[0].end() - (long)fill[0].size()),
                        std::vector<wxString>(names[1].begin(), names[1].end() - (long)fill[1].size())};
                    const auto info = ::testing::Message() << "set " << (&set - sets) << " order " << o
                                                           << " both-sides " << both << " fold " << fold;
                    EXPECT_EQ(Tree_Pairs(f, false), Rule_Pairs(files[0], files[1], fold != 0)) << info;
                    EXPECT_EQ(Tree_Pairs(f, true), Rule_Pairs(dirs[0], dirs[1], fold != 0)) << info;
                    // Every name is found again as itself.
                    for (int s = 0; s < 2; ++s)
                        for (const wxString& n : names[s]) {
                            DualTreeBASE_ITEM* e = f.Find_Child_OneSide(false, s, n);
                            ASSERT_NE(e, nullptr) << info;
                            EXPECT_EQ(e->m_Name[s], n) << info;
                        }
                }
            }
        }
    }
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

TEST(ReferOther, StateFollowsNamesNeverPositions)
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
    for (int fill : {0, 40}) {
        // Destination-only entries match by their destination names, and an entry whose old
        // counterpart is gone keeps its fresh state; in a small and in a large (indexed) folder.
        DualTreeCtl_ROOT old_root, new_root;
        for (int i = 0; i < fill; ++i) {
            Leaf(&old_root, i % 2, wxString::Format("filler%03d", i).utf8_str(), st_SELECTED);
            Leaf(&new_root, i % 2, wxString::Format("filler%03d", i).utf8_str(), st_BACKUP_OPT);
        }
        Leaf(&old_root, 1, "a.log", 0);
        Leaf(&old_root, 1, "b.log", st_SELECTED);
        Leaf(&old_root, 1, "c.log", st_BACKUP_OPT);
        Leaf(&old_root, 1, "Case.log", st_SELECTED);
        DualTreeBASE_ITEM* aa = Leaf(&new_root, 1, "aa.log", st_BACKUP_OPT);
        DualTreeBASE_ITEM* a = Leaf(&new_root, 1, "a.log", st_BACKUP_OPT);
        DualTreeBASE_ITEM* c = Leaf(&new_root, 1, "c.log", st_BACKUP_OPT);
        DualTreeBASE_ITEM* cs = Leaf(&new_root, 1, "CASE.log", st_BACKUP_OPT);  // loose: same key, alone
        new_root.Refer_Other(&sorter, &old_root);
        EXPECT_EQ(aa->m_pCtl->i_State, st_BACKUP_OPT);
        EXPECT_EQ(a->m_pCtl->i_State, 0u);
        EXPECT_EQ(c->m_pCtl->i_State, st_BACKUP_OPT);
        EXPECT_EQ(cs->m_pCtl->i_State, st_SELECTED);
        EXPECT_EQ(new_root.Count_State_Children(st_SELECTED, st_SELECTED), fill + 1);
    }
    {
        // A paired entry: the check mark comes with the source name, the selection with the
        // destination name, even when the old tree held them in two entries.
        DualTreeCtl_ROOT old_root, new_root;
        Leaf(&old_root, 0, "x", 0);
        Leaf(&old_root, 1, "x.old", st_SELECTED);
        Leaf(&old_root, 0, "y", st_SELECTED | st_BACKUP_OPT);
        Leaf(&old_root, 1, "y", st_SELECTED | st_BACKUP_OPT);
        DualTreeBASE_ITEM* x = Leaf(&new_root, 0, "x", st_BACKUP_OPT);
        Leaf(&new_root, 1, "x", st_BACKUP_OPT);
        DualTreeBASE_ITEM* y = Leaf(&new_root, 0, "y", st_BACKUP_OPT);
        DualTreeBASE_ITEM* y_dst = Leaf(&new_root, 1, "Y", st_BACKUP_OPT);
        Leaf(&new_root, 1, "y.new", st_BACKUP_OPT);
        ASSERT_EQ(y, y_dst);
        new_root.Refer_Other(&sorter, &old_root);
        EXPECT_EQ(x->m_pCtl->i_State, 0u);  // "x" on the destination was never selected
        EXPECT_EQ(y->m_pCtl->i_State, st_SELECTED | st_BACKUP_OPT);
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

// A reload after the selected destination-only b.log vanished selects nothing else; marks and
// open states follow the names, also in a destination-only folder.
TEST(ReferOther, ReloadAfterTheSelectedEntryVanished)
{
    Temp_Dir t;
    for (const char* d : {"src", "dst", "dst/logs"}) t.Make_Dir(d);
    t.Make_File("src/keep.txt", 1);
    for (const char* f : {"dst/a.log", "dst/b.log", "dst/c.log", "dst/logs/x.log", "dst/logs/y.log"})
        t.Make_File(f, 1);
    DTree_SORT sorter;
    Log_RECORDER log;
    auto Build = [&](DualTreeCtl_ROOT& root) {
        root.m_pLog_Sink = &log;
        for (int s = 0; s < 2; ++s) {
            root.m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
            root.m_Exist[s] = 1;
        }
        root.Load_OneSide(&sorter, 0);
        root.Load_OneSide(&sorter, 1);
    };
    DualTreeCtl_ROOT old_root;
    Build(old_root);
    auto* logs = Ctl_Node(old_root.Find_Child_OneSide(true, 1, "logs"));
    ASSERT_NE(logs, nullptr);
    logs->Load_OneSide(&sorter, 1);
    logs->i_State = st_OPEN_MASK | st_BACKUP_OPT;
    logs->Find_Child_OneSide(false, 1, "y.log")->m_pCtl->i_State = st_SELECTED;
    old_root.Find_Child_OneSide(false, 1, "b.log")->m_pCtl->i_State = st_SELECTED | st_BACKUP_OPT;
    old_root.Find_Child_OneSide(false, 1, "c.log")->m_pCtl->i_State = 0;  // unticked

    ASSERT_EQ(unlink(t.Path("dst/b.log").c_str()), 0);
    ASSERT_EQ(unlink(t.Path("dst/logs/x.log").c_str()), 0);
    t.Make_File("dst/0.log", 1);  // moves every later entry up by one
    log.Lines();
    const size_t lines_before = log.Lines().size();
    DualTreeCtl_ROOT new_root;
    Build(new_root);
    new_root.Refer_Other(&sorter, &old_root);

    EXPECT_EQ(new_root.Count_State_Children(st_SELECTED, st_SELECTED), 1);
    EXPECT_EQ(new_root.Find_Child_OneSide(false, 1, "c.log")->m_pCtl->i_State, 0u);
    EXPECT_EQ(new_root.Find_Child_OneSide(false, 1, "a.log")->m_pCtl->i_State, st_BACKUP_OPT);
    EXPECT_EQ(new_root.Find_Child_OneSide(false, 1, "0.log")->m_pCtl->i_State, st_BACKUP_OPT);
    auto* logs2 = Ctl_Node(new_root.Find_Child_OneSide(true, 1, "logs"));
    ASSERT_NE(logs2, nullptr);
    EXPECT_EQ(logs2->i_State, st_OPEN_MASK | st_BACKUP_OPT);
    EXPECT_EQ(logs2->m_Loaded[1], 1);
    ASSERT_EQ(logs2->Get_Count_Children(), 1);
    EXPECT_EQ(logs2->Get_Child(0)->m_Name[1], "y.log");
    EXPECT_EQ(logs2->Get_Child(0)->m_pCtl->i_State, st_SELECTED);
    // The folder has no source side: it is not listed there, so no false "does not exist".
    EXPECT_EQ(logs2->m_Loaded[0], 0);
    EXPECT_EQ(log.Lines().size(), lines_before);
}

// Listing the destination again (after a backup or a deletion) carries the state of its
// entries by their destination names too: a selection never moves to another name.
TEST(ReferSide, DestinationReloadKeepsStateByName)
{
    g_Case_Sensitive = 0;
    Temp_Dir t;
    for (const char* d : {"src", "dst", "src/open", "dst/open", "dst/logs"}) t.Make_Dir(d);
    for (const char* f : {"src/keep.txt", "src/A.txt", "src/open/z.txt", "dst/keep.txt", "dst/a.txt", "dst/b.log",
                          "dst/c.log", "dst/logs/y.log", "dst/open/z.txt"})
        t.Make_File(f, 1);
    DualTree_HOLDER holder;
    DTree_SORT& sorter = holder.m_Sorter;
    Log_RECORDER log;
    DualTreeCtl_ROOT* root = holder.Root();
    root->m_pLog_Sink = &log;
    for (int s = 0; s < 2; ++s) {
        root->m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
        root->m_Exist[s] = 1;
    }
    root->Load_OneSide(&sorter, 0);
    root->Load_OneSide(&sorter, 1);
    auto Sel = [](DualTreeBASE_ITEM* e) { e->m_pCtl->i_State |= st_SELECTED; };
    DualTreeBASE_ITEM* loose = root->Find_Child_OneSide(false, 1, "a.txt");
    ASSERT_EQ(loose->m_Name[0], "A.txt");
    Sel(loose);
    Sel(root->Find_Child_OneSide(false, 1, "b.log"));
    root->Find_Child_OneSide(false, 1, "c.log")->m_pCtl->Set_Backup_Opt(0);
    for (const char* f : {"logs", "open"}) {
        auto* n = Ctl_Node(root->Find_Child_AnySide(true, f));
        for (int s = 0; s < 2; ++s)
            if (n->m_Exist[s]) n->Load_OneSide(&sorter, s);
        n->i_State |= st_OPEN_MASK;
    }
    Sel(Ctl_Node(root->Find_Child_OneSide(true, 1, "logs"))->Find_Child_OneSide(false, 1, "y.log"));
    Sel(Ctl_Node(root->Find_Child_OneSide(true, 1, "open"))->Find_Child_OneSide(false, 1, "z.txt"));

    ASSERT_EQ(unlink(t.Path("dst/b.log").c_str()), 0);
    t.Make_File("dst/A.txt", 1);  // the source's A.txt now has its exact partner
    t.Make_File("dst/0.log", 1);
    const size_t lines_before = log.Lines().size();
    Reload_Destination_Side(holder, &log);

    EXPECT_EQ(root->Count_State_Children(st_SELECTED, st_SELECTED), 3);
    DualTreeBASE_ITEM* a = root->Find_Child_OneSide(false, 1, "a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_Exist[0], 0);
    EXPECT_NE(a->m_pCtl->i_State & st_SELECTED, 0u);
    DualTreeBASE_ITEM* upper = root->Find_Child_OneSide(false, 1, "A.txt");
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->m_Name[0], "A.txt");
    EXPECT_EQ(upper->m_pCtl->i_State & st_SELECTED, 0u);
    EXPECT_EQ(root->Find_Child_OneSide(false, 1, "c.log")->m_pCtl->Get_Backup_Opt(), 0);
    EXPECT_EQ(root->Find_Child_OneSide(false, 1, "0.log")->m_pCtl->i_State, st_BACKUP_OPT);
    auto* logs = Ctl_Node(root->Find_Child_OneSide(true, 1, "logs"));
    ASSERT_NE(logs, nullptr);
    EXPECT_EQ(logs->Get_Open_State(), 3);
    EXPECT_EQ(logs->m_Loaded[1], 1);
    ASSERT_NE(logs->Find_Child_OneSide(false, 1, "y.log"), nullptr);
    EXPECT_NE(logs->Find_Child_OneSide(false, 1, "y.log")->m_pCtl->i_State & st_SELECTED, 0u);
    auto* open = Ctl_Node(root->Find_Child_OneSide(true, 1, "open"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Get_Open_State(), 3);
    DualTreeBASE_ITEM* z = open->Find_Child_OneSide(false, 1, "z.txt");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->m_Name[0], "z.txt");
    EXPECT_NE(z->m_pCtl->i_State & st_SELECTED, 0u);
    EXPECT_EQ(log.Lines().size(), lines_before);
}

// Listed from disk, destination first, with a folder already listed on the destination: the
// source's Docs and docs end up as Pair_Names pairs them, each with its own listing, whatever
// order the source folder gives them in (the two folders are made in both orders, which
// gives both listing orders on the usual file systems).
TEST(PairingOnDisk, FolderListingsFollowTheirExactPartners)
{
    g_Case_Sensitive = 0;
    for (int upper_first = 0; upper_first < 2; ++upper_first) {
        Temp_Dir t;
        for (const char* d : {"src", "dst", "dst/docs"}) t.Make_Dir(d);
        t.Make_Dir(upper_first ? "src/Docs" : "src/docs");
        t.Make_Dir(upper_first ? "src/docs" : "src/Docs");
        t.Make_File("src/Docs/upper.txt", 1);
        t.Make_File("src/docs/lower.txt", 1);
        t.Make_File("dst/docs/dst.txt", 1);
        DTree_SORT sorter;
        DualTreeCtl_ROOT root;
        for (int s = 0; s < 2; ++s) {
            root.m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
            root.m_Exist[s] = 1;
        }
        root.Load_OneSide(&sorter, 1);
        Ctl_Node(root.Find_Child_OneSide(true, 1, "docs"))->Load_OneSide(&sorter, 1);
        root.Load_OneSide(&sorter, 0);

        ASSERT_EQ(root.Get_Count_Children(), 2);
        auto* pair = Ctl_Node(root.Find_Child_OneSide(true, 1, "docs"));
        auto* upper = Ctl_Node(root.Find_Child_OneSide(true, 0, "Docs"));
        ASSERT_NE(pair, nullptr);
        ASSERT_NE(upper, nullptr);
        EXPECT_EQ(pair->m_Name[0], "docs");
        EXPECT_EQ(upper->m_Exist[1], 0);
        EXPECT_EQ(pair->m_Loaded[0], 1);
        EXPECT_EQ(pair->m_Loaded[1], 1);
        ASSERT_EQ(pair->Get_Count_Children(), 2);
        EXPECT_NE(pair->Find_Child_OneSide(false, 0, "lower.txt"), nullptr);
        EXPECT_NE(pair->Find_Child_OneSide(false, 1, "dst.txt"), nullptr);
        // Docs was listed only if it came first (as docs's loose partner); then it kept it.
        if (upper->m_Loaded[0] == 1) {
            ASSERT_EQ(upper->Get_Count_Children(), 1);
            EXPECT_EQ(upper->Get_Child(0)->m_pParent[0], upper);
            EXPECT_EQ(upper->Get_Child(0)->m_pCtl->Get_FullPath(0), t.WxPath("src/Docs/upper.txt"));
        } else {
            EXPECT_EQ(upper->Get_Count_Children(), 0);
        }
    }
}
