#include <gtest/gtest.h>

#include "model/dtree_item.h"
#include "model/dtree_sort.h"

namespace {

// Builds children with set presence, times and sizes, without touching the disk.
struct Sort_Fixture {
    DualTreeCtl_ROOT root;
    // Adds one child to the root and returns it, so that a test can still change it before
    // sorting. src and dst say on which sides the entry exists; t and size are optional because
    // many tests order by kind, presence or name alone.
    DualTreeBASE_ITEM* Make(bool node, const char* name, bool src, bool dst, int64_t t = 0, uint64_t size = 0)
    {
        DualTreeBASE_ITEM* e = root.Create_Item(node, &root, -1, name);
        for (int s = 0; s < 2; ++s) {
            bool present = s == 0 ? src : dst;
            e->m_Exist[s] = present ? 1 : 0;
            // The absent side gets an empty name. Order() and Shown_Order() rely on this to pick
            // the side that has one.
            e->m_Name[s] = present ? name : "";
            e->m_pParent[s] = present ? &root : nullptr;
            // The time goes to both sides, even an absent one, unlike the size below.
            e->m_pCtl->m_Time[s] = t;
            // Folders carry k_Invalid_Size on both sides. A file has 0 on the side where it is
            // absent, so a destination-only file of 500 bytes has source size 0.
            e->m_pCtl->m_Size[s] = node ? k_Invalid_Size : (present ? size : 0);
        }
        // Position -1 appends, so the order of the Make calls is the listing order that ties must
        // keep.
        root.Insert_New_Child(e, -1);
        return e;
    }
    std::string Order()
    {
        std::string out;
        for (int i = 0; i < root.Get_Count_Children(); ++i) {
            const DualTreeBASE_ITEM* e = root.Get_Child(i);
            // A space follows each name, the last one too, so expected strings must end in a
            // space.
            out += std::string((e->m_Name[0].empty() ? e->m_Name[1] : e->m_Name[0]).utf8_str()) + " ";
        }
        return out;
    }
};

}  // namespace

TEST(Sort, DefaultKindThenPresenceThenName)
{
    Sort_Fixture f;
    f.Make(false, "X", true, true);
    f.Make(false, "Y", true, false);
    f.Make(true, "F2", false, true);
    f.Make(false, "z0", true, true);  // before X ignoring case? no: "Z0" > "X"
    f.Make(false, "a", true, true);
    f.Make(true, "F1", true, true);
    DTree_SORT s;
    f.root.Sort_Children(&s);
    // F1 exists on both sides and F2 on one, so presence parts the folders. The files a, X and z0
    // are on both sides and sort by name without case; Y is on one side and comes last, although
    // its name would put it before z0.
    EXPECT_EQ(f.Order(), "F1 F2 a X z0 Y ");

    // Only key 3, the name, is turned round: z0, X and a swap ends, while folders stay first and Y
    // stays last because keys 1 and 2 are asked earlier.
    int16_t desc[6] = {1, 2, -3, 4, 5, 6};
    s.Set_Sort_Priority(desc);
    f.root.Sort_Children(&s);
    EXPECT_EQ(f.Order(), "F1 F2 z0 X a Y ");
}

TEST(Sort, ExtensionTimeAndSizeKeys)
{
    Sort_Fixture f;
    f.Make(false, "b.TXT", true, false, 100, 5);
    f.Make(false, "a.c", true, false, 100, 9);
    f.Make(false, ".hidden", true, false, 300, 1);  // a leading dot is no extension
    f.Make(false, "old", false, true, 50, 7);       // no source: its destination time counts
    DTree_SORT s;
    // Key 4, the extension, leads. The entries .hidden and old have none and come first; kind ties
    // between them, then presence puts source-only .hidden before destination-only old. After them
    // c sorts before TXT.
    int16_t by_ext[6] = {4, 1, 2, 3, 5, 6};
    s.Set_Sort_Priority(by_ext);
    f.root.Sort_Children(&s);
    EXPECT_EQ(f.Order(), ".hidden old a.c b.TXT ");

    // Newest first; equal times fall through to size (larger first).
    int16_t by_time[6] = {5, 6, 1, 2, 3, 4};
    s.Set_Sort_Priority(by_time);
    f.root.Sort_Children(&s);
    EXPECT_EQ(f.Order(), ".hidden a.c b.TXT old ");

    // Both leading keys change direction: the oldest is now first, and at time 100 the smaller
    // b.TXT (5) precedes a.c (9).
    s.Reverse_Sort_Priority();
    f.root.Sort_Children(&s);
    EXPECT_EQ(f.Order(), "old b.TXT a.c .hidden ");
}

TEST(Sort, SizeKeySkipsFoldersAndAbsentSourceUsesZero)
{
    Sort_Fixture f;
    f.Make(false, "small", true, true, 0, 1);
    f.Make(true, "dir", true, true);
    f.Make(false, "dstonly", false, true, 0, 500);  // source size 0 is what counts
    f.Make(false, "big", true, true, 0, 100);
    DTree_SORT s;
    // Size leads and name follows. Among files the source sizes 100, 1 and 0 give big, small,
    // dstonly. The folder is placed by name: after big, but before small and dstonly.
    int16_t p[6] = {6, 3, 1, 2, 4, 5};
    s.Set_Sort_Priority(p);
    f.root.Sort_Children(&s);
    // Size orders the files; against the folder the name decides.
    EXPECT_EQ(f.Order(), "big dir small dstonly ");
}

TEST(Sort, StableForEqualEntries)
{
    Sort_Fixture f;
    for (const char* n : {"same", "same", "same"}) f.Make(false, n, true, false);
    // The three names are equal, so Order() could not show a swap; the item pointers can.
    DualTreeBASE_ITEM* first = f.root.Get_Child(0);
    DualTreeBASE_ITEM* last = f.root.Get_Child(2);
    DTree_SORT s;
    f.root.Sort_Children(&s);
    EXPECT_EQ(f.root.Get_Child(0), first);
    EXPECT_EQ(f.root.Get_Child(2), last);
}

TEST(Sort, SortsClosedFoldersToo)
{
    Sort_Fixture f;
    DualTreeBASE_ITEM* dir = f.Make(true, "d", true, false);
    DualTreeBASE_ITEM* b = nullptr;
    // The files go in as b, then a, and the pointer to b is kept. Sorting starts at the root, so b
    // reaches index 1 only if the sort also goes down into this folder.
    dir->As_Node()->Add_Child_OneSide(false, 0, "b", &b, -1);
    dir->As_Node()->Add_Child_OneSide(false, 0, "a", nullptr, -1);
    DTree_SORT s;
    f.root.Sort_Children(&s);
    EXPECT_EQ(dir->As_Node()->Get_Child(1), b);
}

TEST(Sort, PriorityValidationAndMoves)
{
    // A list is accepted only if its absolute values are 1 to 6, each once. The first three cases
    // have a duplicate, a 7 and a 0, and leave the default order; the other two are kept with
    // their signs.
    struct {
        int16_t in[6];
        int16_t out[6];
    } cases[] = {
        {{1, 2, 3, 3, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {{1, 2, 3, 4, 5, 7}, {1, 2, 3, 4, 5, 6}},
        {{0, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {{-6, 5, -4, 3, 2, 1}, {-6, 5, -4, 3, 2, 1}},
        {{2, -1, 3, 4, -6, 5}, {2, -1, 3, 4, -6, 5}},
    };
    for (auto& c : cases) {
        DTree_SORT s;
        s.Set_Sort_Priority(c.in);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(s.m_Priority[k], c.out[k]) << "position " << k;
    }
    DTree_SORT s;
    // The first argument is the target index, the second the index of the key to move. Here the 5
    // at index 4 goes to index 2, and 3 and 4 shift right.
    s.Move_Sort_Priority(2, 4);
    EXPECT_EQ(std::vector<int16_t>(s.m_Priority, s.m_Priority + 6), (std::vector<int16_t>{1, 2, 5, 3, 4, 6}));
    DTree_SORT t;
    t.Move_Sort_Priority(2, 5);
    EXPECT_EQ(std::vector<int16_t>(t.m_Priority, t.m_Priority + 6), (std::vector<int16_t>{1, 2, 6, 3, 4, 5}));
    // Moving the other way, the 6 at index 2 goes to index 5 and the keys between shift left,
    // which undoes the previous move.
    t.Move_Sort_Priority(5, 2);
    EXPECT_EQ(std::vector<int16_t>(t.m_Priority, t.m_Priority + 6), (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
    t.Move_Sort_Priority(3, 3);
    EXPECT_EQ(t.m_Priority[3], 4);
}
