#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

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

namespace {

struct Line_REC {
    int x, top, bottom;
    bool dotted;
    bool operator<(const Line_REC& o) const
    {
        return std::tie(x, top, bottom, dotted) < std::tie(o.x, o.top, o.bottom, o.dotted);
    }
    bool operator==(const Line_REC& o) const { return !(*this < o) && !(o < *this); }
};

// A layout that keeps its rows next to one that walks the tree each time: at every band they
// must lay out, draw and hit-test the same.
struct Kept_Fixture : Layout_Fixture {
    DTree_LAYOUT walk;
    std::vector<Line_REC> lines_walk, lines_kept;
    Kept_Fixture()
    {
        lay.m_Keep_Rows = true;
        walk.m_Draw_Line = [this](int x, int t, int b, bool d) { lines_walk.push_back({x, t, b, d}); };
        lay.m_Draw_Line = [this](int x, int t, int b, bool d) { lines_kept.push_back({x, t, b, d}); };
    }
    // Folders open and closed, nested, with files of one side, both, and differing names.
    void Build(DualTreeBASE_ItemNODE* into, int depth, int* n)
    {
        for (int i = 0; i < 6; ++i) {
            const bool node = depth < 3 && i % 3 == 1;
            const wxString name = wxString::Format("e%d_%d", depth, (*n)++);
            DualTreeBASE_ITEM* e = Add(into, node, i % 4 == 3 ? nullptr : name.c_str().AsChar(),
                                       i % 5 == 2 ? nullptr : (i == 4 ? (name + "x") : name).c_str().AsChar());
            if (node) {
                if (i != 4 || depth != 1) e->m_pCtl->i_State |= st_OPEN_MASK;
                Build(e->As_Node(), depth + 1, n);
            }
        }
    }
    void Expect_Same(const char* when)
    {
        SCOPED_TRACE(when);
        int total = walk.Visit_Rows(&root, [](const DTree_DrawInf&) { return true; });
        ASSERT_GT(total, 0);
        const int margin = DTree_LAYOUT::k_Line_Margin;
        for (int top = -40; top < total + 40; top += 7) {
            for (DTree_LAYOUT* l : {&walk, &lay}) {
                l->m_Band_Top = top;
                l->m_Band_Bottom = top + 90;
            }
            int h_walk = -1, h_kept = -2;
            Tree_READ_LOCK lock(root.m_Tree_Lock);
            // The row under the pointer is one in the band (when there is one), found again by both.
            root.m_DrawInf_Pointed.m_pItem = nullptr;
            walk.Layout_Rows(&root, false, &h_walk);
            DualTreeBASE_ITEM* pointed = walk.m_Row_Count > 0 ? walk.m_Rows[walk.m_Row_Count / 2].m_pItem : nullptr;
            lines_walk.clear();
            lines_kept.clear();
            root.m_DrawInf_Pointed = DTree_DrawInf();
            root.m_DrawInf_Pointed.m_pItem = pointed;
            walk.Layout_Rows(&root, true, &h_walk);
            const DTree_DrawInf pointed_walk = root.m_DrawInf_Pointed;
            root.m_DrawInf_Pointed = DTree_DrawInf();
            root.m_DrawInf_Pointed.m_pItem = pointed;
            lay.Layout_Rows(&root, true, &h_kept);
            ASSERT_EQ(h_kept, h_walk) << top;
            EXPECT_EQ(root.m_DrawInf_Pointed.m_pItem, pointed_walk.m_pItem);
            EXPECT_EQ(root.m_DrawInf_Pointed.m_Y, pointed_walk.m_Y);
            ASSERT_EQ(lay.m_Row_Count, walk.m_Row_Count) << top;
            for (int i = 0; i < walk.m_Row_Count; ++i) {
                EXPECT_EQ(lay.m_Rows[i].m_pItem, walk.m_Rows[i].m_pItem) << top << " row " << i;
                EXPECT_EQ(lay.m_Rows[i].m_X, walk.m_Rows[i].m_X);
                EXPECT_EQ(lay.m_Rows[i].m_Y, walk.m_Rows[i].m_Y);
                EXPECT_EQ(lay.m_Rows[i].m_Name_Mode, walk.m_Rows[i].m_Name_Mode);
            }
            for (int y = top - 5; y < top + 95; y += 3) {
                int i_walk = -2, i_kept = -3;
                walk.Find_Row_At(y, &i_walk);
                lay.Find_Row_At(y, &i_kept);
                EXPECT_EQ(i_kept, i_walk) << y;
            }
            // Every line the walk draws that comes near the band is drawn (lines far from it
            // cannot show, so a walk made instead may draw them too).
            auto Near = [&](const std::vector<Line_REC>& all) {
                std::vector<Line_REC> near;
                for (const Line_REC& r : all)
                    if (r.bottom >= top - margin && r.top <= top + 90 + margin) near.push_back(r);
                std::sort(near.begin(), near.end());
                return near;
            };
            EXPECT_EQ(Near(lines_kept), Near(lines_walk)) << top;
        }
        // Keyboard moves from every row, and from none.
        std::vector<const DualTreeBASE_ITEM*> items{nullptr};
        walk.Visit_Rows(&root, [&](const DTree_DrawInf& r) { return items.push_back(r.m_pItem), true; });
        Tree_READ_LOCK lock(root.m_Tree_Lock);
        for (const DualTreeBASE_ITEM* from : items)
            for (int k = DTree_LAYOUT::k_Move_Up; k <= DTree_LAYOUT::k_Move_Last; ++k)
                for (int page : {0, 40, 200}) {
                    DTree_DrawInf a, b;
                    const bool fa = walk.Find_Row_Moved(&root, from, (DTree_LAYOUT::Move_KIND)k, page, &a);
                    const bool fb = lay.Find_Row_Moved(&root, from, (DTree_LAYOUT::Move_KIND)k, page, &b);
                    ASSERT_EQ(fb, fa) << k << " " << page;
                    EXPECT_EQ(b.m_pItem, a.m_pItem) << k << " " << page;
                    EXPECT_EQ(b.m_Y, a.m_Y);
                }
        EXPECT_EQ(lay.Rows_Height(&root), walk.Rows_Height(&root));
    }
};

}  // namespace

TEST(Layout, KeptRowsMatchAWalkAtEveryBandAndAfterChanges)
{
    Kept_Fixture f;
    int n = 0;
    {
        Tree_LOCK lock(f.root.m_Tree_Lock);
        f.Build(&f.root, 0, &n);
    }
    f.Expect_Same("built");

    auto Folder = [&](int nth_open_or_closed) {
        int seen = 0;
        DualTreeBASE_ITEM* hit = nullptr;
        f.walk.Visit_Rows(&f.root, [&](const DTree_DrawInf& r) {
            if (r.m_pItem->isNode() && seen++ == nth_open_or_closed) hit = r.m_pItem;
            return !hit;
        });
        return Ctl_Node(hit);
    };
    // Each change is made as the program makes it, under the tree's lock to write.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"closing a folder", [&] { Folder(1)->i_State &= ~st_OPEN_MASK; }},
        {"opening a folder", [&] { Folder(3)->i_State |= st_OPEN_MASK; }},
        {"appending children", [&] {
             for (int i = 0; i < 5; ++i) f.Add(Folder(0), i == 2, wxString::Format("new%d", i).c_str(), "n");
         }},
        {"emptying a folder", [&] { Folder(2)->Delete_Children(); }},
        {"a side gone", [&] { f.root.Get_Child(0)->m_Exist[1] = 0; }},
    };
    for (const auto& c : changes) {
        {
            Tree_LOCK lock(f.root.m_Tree_Lock);
            c.change();
        }
        f.Expect_Same(c.what);
    }
}

TEST(Layout, KeptRowsAreNotUsedWhileAWriterHoldsTheLock)
{
    // A command that changes the tree may repaint before it lets go of the lock.
    Kept_Fixture f;
    int n = 0;
    f.Build(&f.root, 0, &n);
    f.Expect_Same("built");
    Tree_LOCK lock(f.root.m_Tree_Lock);
    DualTreeBASE_ITEM* first = f.root.Get_Child(0);
    f.root.Get_Child(1)->m_pCtl->i_State &= ~st_OPEN_MASK;
    f.Expect_Same("closed under the lock");
    f.root.Get_Child(1)->m_pCtl->i_State |= st_OPEN_MASK;
    f.Expect_Same("opened again under the lock");
    EXPECT_EQ(f.root.Get_Child(0), first);

    // A tree made later never takes the rows kept for another.
    DualTreeCtl_ROOT other;
    f.Add(&other, false, "only", nullptr);
    f.lay.m_Band_Top = -100;
    f.lay.m_Band_Bottom = 100000;
    int h = 0;
    {
        Tree_READ_LOCK read(other.m_Tree_Lock);
        f.lay.Layout_Rows(&other, false, &h);
    }
    ASSERT_EQ(f.lay.m_Row_Count, 1);
    EXPECT_EQ(f.lay.m_Rows[0].m_pItem, other.Get_Child(0));
}

// ---- differences only ---------------------------------------------------------------------

namespace {

// A tree made twice from one recipe: `full` holds every entry, `shown` only those a view of
// differences only shows (an entry of both sides that is equal by its mark is left out with
// everything below it). Laid out with differences only, `full` must look as `shown` does
// laid out plainly.
struct Diff_Fixture {
    DualTreeCtl_ROOT full, shown;
    uint32_t seed = 12345;
    int Next(int n)
    {
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 16) % (uint32_t)n);
    }
    static DualTreeBASE_ITEM* Put(DualTreeBASE_ItemNODE* f, bool node, int sides, const wxString& name)
    {
        DualTreeBASE_ITEM* e = nullptr;
        if (sides != 1) f->Add_Child_OneSide(node, 0, name, &e, -1);
        if (sides != 0) f->Add_Child_OneSide(node, 1, name, &e, -1);
        for (int s = 0; s < 2; ++s) e->m_Exist[s] = sides == 2 || sides == s ? 1 : 0;  // as if read
        return e;
    }
    // mark: 0 same, 1 within the band, 2 other size, 3 newer; folders: flag -1, 0, 1
    static void Set_File(DualTreeBASE_ITEM* e, int mark)
    {
        DualTreeCtl_ITEM* c = e->m_pCtl;
        c->m_Size[0] = c->m_Size[1] = 10;
        c->m_Time[0] = c->m_Time[1] = 1000000000;
        if (mark == 1) c->m_Time[1] += 1000;
        if (mark == 2) c->m_Size[1] = 11;
        if (mark == 3) c->m_Time[0] += 60000;
    }
    void Build(DualTreeBASE_ItemNODE* a, DualTreeBASE_ItemNODE* b, int depth, int* n)
    {
        const int count = depth == 0 ? 14 : 1 + Next(6);
        for (int i = 0; i < count; ++i) {
            const bool node = depth < 3 && Next(3) == 0;
            const int sides = Next(5) == 0 ? Next(2) : 2;
            const int mark = node ? Next(3) - 1 : Next(4);
            const bool hidden = sides == 2 && (node ? mark == 0 : mark <= 1);
            const wxString name = wxString::Format("e%d", (*n)++);
            DualTreeBASE_ITEM* ea = Put(a, node, sides, name);
            DualTreeBASE_ITEM* eb = (b && !hidden) ? Put(b, node, sides, name) : nullptr;
            if (!node) {
                Set_File(ea, mark);
                if (eb) Set_File(eb, mark);
                continue;
            }
            const bool open = Next(3) != 0;
            Ctl_Node(ea)->Flag_Diff = (int16_t)mark;
            if (open) ea->m_pCtl->i_State |= st_OPEN_MASK;
            if (eb && open) eb->m_pCtl->i_State |= st_OPEN_MASK;
            Build(ea->As_Node(), eb ? eb->As_Node() : nullptr, depth + 1, n);
        }
    }
    Diff_Fixture()
    {
        int n = 0;
        Build(&full, &shown, 0, &n);
    }
};

wxString Path_Of(const DualTreeBASE_ITEM* e)
{
    wxString p;
    for (; e && e->Any_Parent(); e = e->Any_Parent()) p = "/" + (e->m_Name[0].empty() ? e->m_Name[1] : e->m_Name[0]) + p;
    return p;
}

struct Pass {
    std::vector<std::tuple<wxString, int, int, int>> rows;
    std::vector<std::tuple<int, int, int, bool>> lines;
    int height = 0;
};

Pass Lay(DTree_LAYOUT& lay, DualTreeCtl_ROOT* root, int top, int bottom)
{
    Pass p;
    lay.m_Band_Top = top;
    lay.m_Band_Bottom = bottom;
    lay.m_Draw_Line = [&](int x, int t, int b, bool d) { p.lines.emplace_back(x, t, b, d); };
    Tree_READ_LOCK lock(root->m_Tree_Lock);
    lay.Layout_Rows(root, true, &p.height);
    for (int i = 0; i < lay.m_Row_Count; ++i) {
        const DTree_DrawInf& r = lay.m_Rows[i];
        p.rows.emplace_back(Path_Of(r.m_pItem), r.m_X, r.m_Y, r.m_Name_Mode);
    }
    std::sort(p.lines.begin(), p.lines.end());
    lay.m_Draw_Line = nullptr;
    return p;
}

}  // namespace

TEST(Layout, DifferencesOnlyLayAsATreeWithoutTheEqualRows)
{
    Diff_Fixture f;
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept rows" : "walks");
        DTree_LAYOUT on, plain, before;
        on.m_Keep_Rows = plain.m_Keep_Rows = keep;
        on.Set_Diff_Only(true, Compare_RULE());
        const Pass whole_before = Lay(before, &f.full, -100, 1000000);
        const Pass whole = Lay(on, &f.full, -100, 1000000);
        const Pass want = Lay(plain, &f.shown, -100, 1000000);
        ASSERT_GT(want.rows.size(), 20u);
        ASSERT_LT(want.rows.size(), whole_before.rows.size());
        EXPECT_EQ(whole.rows, want.rows);
        EXPECT_EQ(whole.lines, want.lines);
        EXPECT_EQ(whole.height, want.height);

        // Bands all the way down, with hit tests through each; the table stays as it was.
        for (int top = -20; top < want.height + 40; top += 37) {
            const Pass a = Lay(on, &f.full, top, top + 260);
            const Pass b = Lay(plain, &f.shown, top, top + 260);
            ASSERT_EQ(a.rows, b.rows) << top;
            ASSERT_EQ(a.lines, b.lines) << top;
            for (int y = top; y < top + 260; y += 3) {
                int ia = -2, ib = -2;
                const DTree_DrawInf* ra = on.Find_Row_At(y, &ia);
                const DTree_DrawInf* rb = plain.Find_Row_At(y, &ib);
                ASSERT_EQ(ia, ib) << y;
                if (ra) {
                    EXPECT_EQ(Path_Of(ra->m_pItem), Path_Of(rb->m_pItem)) << y;
                }
            }
        }

        // The keyboard walks the same rows, down and back up by pages.
        Tree_READ_LOCK la(f.full.m_Tree_Lock), lb(f.shown.m_Tree_Lock);
        for (int k : {(int)DTree_LAYOUT::k_Move_Down, (int)DTree_LAYOUT::k_Move_Page_Down}) {
            DTree_DrawInf a, b;
            ASSERT_TRUE(on.Find_Row_Moved(&f.full, nullptr, DTree_LAYOUT::k_Move_First, 0, &a));
            ASSERT_TRUE(plain.Find_Row_Moved(&f.shown, nullptr, DTree_LAYOUT::k_Move_First, 0, &b));
            for (;;) {
                ASSERT_EQ(Path_Of(a.m_pItem), Path_Of(b.m_pItem));
                ASSERT_EQ(a.m_Y, b.m_Y);
                const bool ma = on.Find_Row_Moved(&f.full, a.m_pItem, (DTree_LAYOUT::Move_KIND)k, 200, &a);
                const bool mb = plain.Find_Row_Moved(&f.shown, b.m_pItem, (DTree_LAYOUT::Move_KIND)k, 200, &b);
                ASSERT_EQ(ma, mb);
                if (!ma) break;
            }
        }
        DTree_DrawInf hidden_row;
        int hidden = 0;
        for (int i = 0; i < f.full.Get_Count_Children(); ++i)
            if (on.Is_Hidden(f.full.Get_Child(i))) {
                ++hidden;
                EXPECT_FALSE(on.Find_Row_Of(&f.full, f.full.Get_Child(i), &hidden_row));
            }
        EXPECT_GT(hidden, 0);

        // Back off: everything as before.
        on.Set_Diff_Only(false, Compare_RULE());
        const Pass again = Lay(on, &f.full, -100, 1000000);
        EXPECT_EQ(again.rows, whole_before.rows);
        EXPECT_EQ(again.lines, whole_before.lines);
        EXPECT_EQ(again.height, whole_before.height);
    }
}

TEST(Layout, DifferencesOnlyOpenFolderWithEveryRowHidden)
{
    // Shown as a row with nothing below it: no child rows and no tree lines of its own.
    Layout_Fixture f;
    DualTreeBASE_ITEM* d = f.Add(&f.root, true, "d", "d");
    Ctl_Node(d)->Flag_Diff = 1;  // an unticked entry may differ unseen; the flag says so
    d->m_pCtl->i_State |= st_OPEN_MASK;
    DualTreeBASE_ITEM* x = f.Add(d->As_Node(), false, "x", "x");
    x->m_pCtl->m_Time[0] = x->m_pCtl->m_Time[1] = 5000;
    for (DualTreeBASE_ITEM* e : {d, x}) e->m_Exist[0] = e->m_Exist[1] = 1;
    f.lay.Set_Diff_Only(true, Compare_RULE());
    std::vector<int> lines;
    f.lay.m_Draw_Line = [&](int xx, int, int, bool) { lines.push_back(xx); };
    int h = 0;
    f.lay.Layout_Rows(&f.root, true, &h);
    ASSERT_EQ(f.lay.m_Row_Count, 1);
    EXPECT_EQ(f.lay.m_Rows[0].m_pItem, d);
    EXPECT_EQ(lines, (std::vector<int>{12 + 6, 12 + 11}));  // the root's only
    // An unchecked folder stays, whatever is below it.
    Ctl_Node(d)->Flag_Diff = -1;
    f.lay.Layout_Rows(&f.root, false, &h);
    EXPECT_EQ(f.lay.m_Row_Count, 1);
}

TEST(Layout, HiddenRowsLoseTheirSelection)
{
    Layout_Fixture f;
    DualTreeBASE_ITEM* same = f.Add(&f.root, false, "same", "same");
    DualTreeBASE_ITEM* newer = f.Add(&f.root, false, "newer", "newer");
    DualTreeBASE_ITEM* alone = f.Add(&f.root, false, "alone", nullptr);
    DualTreeBASE_ITEM* d = f.Add(&f.root, true, "d", "d");  // closed, not yet checked
    DualTreeBASE_ITEM* inner = f.Add(d->As_Node(), false, "inner", "inner");
    for (DualTreeBASE_ITEM* e : {same, newer, alone, d, inner})
        for (int s = 0; s < 2; ++s) e->m_Exist[s] = e->m_Name[s].empty() ? 0 : 1;  // as if read
    for (DualTreeBASE_ITEM* e : {same, newer, inner}) e->m_pCtl->m_Time[0] = e->m_pCtl->m_Time[1] = 5000;
    newer->m_pCtl->m_Time[0] = 90000;
    for (DualTreeBASE_ITEM* e : {same, newer, alone, d, inner}) e->m_pCtl->i_State |= st_SELECTED;
    auto Selected = [](DualTreeBASE_ITEM* e) { return (e->m_pCtl->i_State & st_SELECTED) != 0; };

    f.lay.m_Keep_Rows = true;
    Tree_READ_LOCK lock(f.root.m_Tree_Lock);
    f.lay.Layout_Rows(&f.root, false, nullptr);
    EXPECT_TRUE(Selected(same)) << "off: nothing is hidden";

    f.lay.Set_Diff_Only(true, Compare_RULE());
    f.lay.Layout_Rows(&f.root, false, nullptr);
    EXPECT_EQ(f.lay.m_Row_Count, 3);
    EXPECT_FALSE(Selected(same));
    EXPECT_TRUE(Selected(newer));
    EXPECT_TRUE(Selected(alone));
    EXPECT_TRUE(Selected(d));
    EXPECT_TRUE(Selected(inner));

    // A check finds the folder equal: once told the marks changed, it and what is below it
    // (closed, never shown) are hidden and lose their selection.
    Ctl_Node(d)->Flag_Diff = 0;
    f.lay.Marks_Changed();
    f.lay.Layout_Rows(&f.root, false, nullptr);
    EXPECT_EQ(f.lay.m_Row_Count, 2);
    EXPECT_FALSE(Selected(d));
    EXPECT_FALSE(Selected(inner));
    EXPECT_TRUE(Selected(newer));

    // Shown again, they stay unselected; the newer file, never hidden, keeps its selection.
    f.lay.Set_Diff_Only(false, Compare_RULE());
    f.lay.Layout_Rows(&f.root, false, nullptr);
    EXPECT_EQ(f.lay.m_Row_Count, 5 - 1);  // the closed folder's child is not a row
    EXPECT_FALSE(Selected(same));
    EXPECT_TRUE(Selected(newer));
}
