#include <gtest/gtest.h>

#include "model/dtree_item.h"
#include "model/dtree_layout.h"

namespace {

struct Layout_Fixture {
    DualTreeCtl_ROOT root;
    DTree_LAYOUT lay;
    Layout_Fixture()
    {
        lay.m_Band_Top = 0;
        lay.m_Band_Bottom = 100000;
    }
    DualTreeBASE_ITEM* Add(DualTreeBASE_ItemNODE* f, bool node, const char* src, const char* dst)
    {
        DualTreeBASE_ITEM* e = nullptr;
        if (src) f->Add_Child_OneSide(node, 0, src, &e, -1);
        if (dst) f->Add_Child_OneSide(node, 1, dst, &e, -1);
        return e;
    }
};

}  // namespace

TEST(Layout, EmptyTreeHasNoRows)
{
    Layout_Fixture f;
    int h = -1;
    f.root.m_DrawInf_Pointed.m_pItem = &f.root;
    f.lay.Layout_Rows(&f.root, false, &h);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(f.lay.m_Row_Count, 0);
    EXPECT_EQ(f.root.m_DrawInf_Pointed.m_pItem, nullptr);
}

TEST(Layout, RowGeometry)
{
    Layout_Fixture f;
    DualTreeBASE_ITEM* file1 = f.Add(&f.root, false, "a", "a");
    DualTreeBASE_ITEM* folder = f.Add(&f.root, true, "d", nullptr);
    DualTreeBASE_ITEM* inner = f.Add(folder->As_Node(), false, "in", nullptr);
    DualTreeBASE_ITEM* mixed = f.Add(&f.root, false, "Readme.TXT", "README.txt");
    DualTreeBASE_ITEM* dst = f.Add(&f.root, false, nullptr, "z");
    int h = 0;
    f.lay.Layout_Rows(&f.root, false, &h);
    ASSERT_EQ(f.lay.m_Row_Count, 4);  // the closed folder hides its child
    const DTree_DrawInf* r = f.lay.m_Rows;
    EXPECT_EQ(r[0].m_pItem, file1);
    EXPECT_EQ(r[0].m_X, 34);
    EXPECT_EQ(r[0].m_Y, 12);
    EXPECT_EQ(r[0].m_Name_Mode, 1);
    EXPECT_EQ(r[1].m_Y, 12 + 17);                 // after a file row
    EXPECT_EQ(r[2].m_Y, 12 + 17 + 19 + 3);        // after a folder row, plus the mode-3 offset
    EXPECT_EQ(r[2].m_pItem, mixed);
    EXPECT_EQ(r[2].m_Name_Mode, 3);
    EXPECT_EQ(r[3].m_Y, 12 + 17 + 19 + 23);       // a mode-3 file takes 23
    EXPECT_EQ(r[3].m_pItem, dst);
    EXPECT_EQ(r[3].m_Name_Mode, 2);
    EXPECT_EQ(h, (12 + 17 + 19 + 23) - (-5) + 0);

    // Opening the folder puts its child directly below it, one level further right.
    folder->m_pCtl->i_State |= st_OPEN_MASK;
    f.lay.Layout_Rows(&f.root, false, &h);
    ASSERT_EQ(f.lay.m_Row_Count, 5);
    EXPECT_EQ(r[2].m_pItem, inner);
    EXPECT_EQ(r[2].m_X, 56);
    EXPECT_EQ(r[2].m_Y, r[1].m_Y + 17);
    // The folder's own 2 px come after its subtree; then the mode-3 offset.
    EXPECT_EQ(r[3].m_Y, r[2].m_Y + 19 + 3);
}

TEST(Layout, VisibleBandAndHitTesting)
{
    Layout_Fixture f;
    for (int i = 0; i < 10; ++i) f.Add(&f.root, false, wxString::Format("f%d", i).c_str(), nullptr);
    // Rows at 12, 29, 46, 63...
    f.lay.m_Band_Top = 20;    // the row at 12 reaches 26: half above the band, still entered
    f.lay.m_Band_Bottom = 63; // the row starting at 63 is not
    f.lay.Layout_Rows(&f.root, false, nullptr);
    ASSERT_EQ(f.lay.m_Row_Count, 3);
    EXPECT_EQ(f.lay.m_Rows[0].m_Y, 12);
    EXPECT_EQ(f.lay.m_Rows[2].m_Y, 46);

    // The pointed row survives a pass when it is still laid out, and is forgotten otherwise.
    f.root.m_DrawInf_Pointed = f.lay.m_Rows[1];
    f.root.m_DrawInf_Pointed.m_Y = -99;
    f.lay.Layout_Rows(&f.root, false, nullptr);
    EXPECT_EQ(f.root.m_DrawInf_Pointed.m_pItem, f.lay.m_Rows[1].m_pItem);
    EXPECT_EQ(f.root.m_DrawInf_Pointed.m_Y, 29);
    f.root.m_DrawInf_Pointed.m_pItem = f.root.Get_Child(9);  // below the band
    f.lay.Layout_Rows(&f.root, false, nullptr);
    EXPECT_EQ(f.root.m_DrawInf_Pointed.m_pItem, nullptr);

    int idx = 7;
    EXPECT_EQ(f.lay.Find_Row_At(12 + 14, &idx), &f.lay.m_Rows[0]);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(f.lay.Find_Row_At(27, &idx), nullptr);
    EXPECT_EQ(idx, -1);

    Layout_Fixture m;
    m.Add(&m.root, false, "Readme.TXT", "README.txt");
    m.lay.Layout_Rows(&m.root, false, nullptr);
    const int top = m.lay.m_Rows[0].m_Y;
    EXPECT_NE(m.lay.Find_Row_At(top + 17, nullptr), nullptr);
    EXPECT_EQ(m.lay.Find_Row_At(top + 18, nullptr), nullptr);
}

TEST(Layout, TableHoldsAtMost512Rows)
{
    Layout_Fixture f;
    for (int i = 0; i < 600; ++i) f.Add(&f.root, false, wxString::Format("f%03d", i).c_str(), nullptr);
    int h = 0;
    f.lay.Layout_Rows(&f.root, false, &h);
    EXPECT_EQ(f.lay.m_Row_Count, 512);
    EXPECT_EQ(f.lay.m_Rows[511].m_pItem, f.root.Get_Child(511));
    EXPECT_EQ(h, 12 + 599 * 17 + 5);  // the height still counts every row
}

TEST(Layout, TreeLinesOfOpenFolders)
{
    Layout_Fixture f;
    DualTreeBASE_ITEM* d = f.Add(&f.root, true, "d", "d");
    f.Add(d->As_Node(), false, "x", nullptr);
    f.Add(d->As_Node(), false, "y", nullptr);
    d->m_pCtl->i_State |= st_OPEN_MASK;
    struct Line {
        int x, top, bottom;
        bool dotted;
    };
    std::vector<Line> lines;
    f.lay.m_Draw_Line = [&](int x, int t, int b, bool dotted) { lines.push_back({x, t, b, dotted}); };
    f.lay.Layout_Rows(&f.root, true, nullptr);
    ASSERT_EQ(lines.size(), 4u);  // the open folder's pair first, then the root's
    EXPECT_EQ(lines[0].x, 34 + 6);
    EXPECT_EQ(lines[1].x, 34 + 11);
    EXPECT_FALSE(lines[0].dotted);
    EXPECT_TRUE(lines[1].dotted);
    EXPECT_EQ(lines[0].top, 12 + 13);
    EXPECT_EQ(lines[0].bottom, 12 + 17 + 17 + 13);
    EXPECT_EQ(lines[2].x, 12 + 6);

    lines.clear();
    f.lay.Layout_Rows(&f.root, false, nullptr);
    EXPECT_TRUE(lines.empty());
}

// Keyboard moves over ten file rows at 12, 29, 46, ... (17 apart); -1 stands for no row.
TEST(Layout, RowMoves)
{
    Layout_Fixture f;
    DualTreeBASE_ITEM* e[10];
    for (int i = 0; i < 10; ++i) e[i] = f.Add(&f.root, false, wxString::Format("f%d", i).c_str(), nullptr);
    DualTreeBASE_ITEM* folder = f.Add(&f.root, true, "z", nullptr);
    DualTreeBASE_ITEM* hidden = f.Add(folder->As_Node(), false, "in", nullptr);  // the folder is closed
    using L = DTree_LAYOUT;
    struct Case {
        int from;
        L::Move_KIND kind;
        int page;
        int to;
    };
    const Case cases[] = {
        {-1, L::k_Move_Down, 0, 0},       {-1, L::k_Move_Up, 0, 0},         {-1, L::k_Move_Last, 0, 10},
        {3, L::k_Move_First, 0, 0},       {3, L::k_Move_Last, 0, 10},       {3, L::k_Move_Up, 0, 2},
        {3, L::k_Move_Down, 0, 4},        {0, L::k_Move_Up, 0, -1},         {10, L::k_Move_Down, 0, -1},
        {0, L::k_Move_Page_Down, 40, 2},  // rows starting within 40 px below: 29 and 46
        {0, L::k_Move_Page_Down, 5, 1},   // a short page still moves a row
        {8, L::k_Move_Page_Down, 400, 10},
        {5, L::k_Move_Page_Up, 40, 3},    // from 97: the first row at or below 57 is 63
        {5, L::k_Move_Page_Up, 5, 4},
        {2, L::k_Move_Page_Up, 400, 0},
        {0, L::k_Move_Page_Up, 40, -1},   {10, L::k_Move_Page_Down, 40, -1},
    };
    auto Entry = [&](int i) -> DualTreeBASE_ITEM* { return i < 0 ? nullptr : i == 10 ? folder : e[i]; };
    f.lay.Layout_Rows(&f.root, false, nullptr);
    const int16_t rows = f.lay.m_Row_Count;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " kind " << c.kind << " page " << c.page);
        DTree_DrawInf out;
        const bool moved = f.lay.Find_Row_Moved(&f.root, Entry(c.from), c.kind, c.page, &out);
        EXPECT_EQ(moved, c.to >= 0);
        if (moved) {
            EXPECT_EQ(out.m_pItem, Entry(c.to));
        }
    }
    EXPECT_EQ(f.lay.m_Row_Count, rows);  // the walks leave the painted rows alone
    DTree_DrawInf out;
    EXPECT_FALSE(f.lay.Find_Row_Of(&f.root, hidden, &out));
    ASSERT_TRUE(f.lay.Find_Row_Of(&f.root, e[3], &out));
    EXPECT_EQ(out.m_Y, 12 + 3 * 17);
    // From a row that is not shown every move but Last starts at the top.
    EXPECT_TRUE(f.lay.Find_Row_Moved(&f.root, hidden, L::k_Move_Down, 0, &out));
    EXPECT_EQ(out.m_pItem, e[0]);
}
