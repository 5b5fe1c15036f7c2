#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "model/compare_settings.h"
#include "util/fs_names.h"

#include "model/dtree_item.h"
#include "model/dtree_sort.h"

namespace {

// Builds children with set presence, times and sizes, without touching the disk.
struct Sort_Fixture {
    DualTreeCtl_ROOT root;
    DualTreeBASE_ITEM* Make(bool node, const char* name, bool src, bool dst, int64_t t = 0, uint64_t size = 0)
    {
        DualTreeBASE_ITEM* e = root.Create_Item(node, &root, -1, name);
        for (int s = 0; s < 2; ++s) {
            bool present = s == 0 ? src : dst;
            e->m_Exist[s] = present ? 1 : 0;
            e->m_Name[s] = present ? name : "";
            e->m_pParent[s] = present ? &root : nullptr;
            e->m_pCtl->m_Time[s] = t;
            e->m_pCtl->m_Size[s] = node ? k_Invalid_Size : (present ? size : 0);
        }
        root.Insert_New_Child(e, -1);
        return e;
    }
    std::string Order()
    {
        std::string out;
        for (int i = 0; i < root.Get_Count_Children(); ++i) {
            const DualTreeBASE_ITEM* e = root.Get_Child(i);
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
    EXPECT_EQ(f.Order(), "F1 F2 a X z0 Y ");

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
    int16_t by_ext[6] = {4, 1, 2, 3, 5, 6};
    s.Set_Sort_Priority(by_ext);
    f.root.Sort_Children(&s);
    EXPECT_EQ(f.Order(), ".hidden old a.c b.TXT ");

    // Newest first; equal times fall through to size (larger first).
    int16_t by_time[6] = {5, 6, 1, 2, 3, 4};
    s.Set_Sort_Priority(by_time);
    f.root.Sort_Children(&s);
    EXPECT_EQ(f.Order(), ".hidden a.c b.TXT old ");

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
    dir->As_Node()->Add_Child_OneSide(false, 0, "b", &b, -1);
    dir->As_Node()->Add_Child_OneSide(false, 0, "a", nullptr, -1);
    DTree_SORT s;
    f.root.Sort_Children(&s);
    EXPECT_EQ(dir->As_Node()->Get_Child(1), b);
}

TEST(Sort, PriorityValidationAndMoves)
{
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
    s.Move_Sort_Priority(2, 4);
    EXPECT_EQ(std::vector<int16_t>(s.m_Priority, s.m_Priority + 6), (std::vector<int16_t>{1, 2, 5, 3, 4, 6}));
    DTree_SORT t;
    t.Move_Sort_Priority(2, 5);
    EXPECT_EQ(std::vector<int16_t>(t.m_Priority, t.m_Priority + 6), (std::vector<int16_t>{1, 2, 6, 3, 4, 5}));
    t.Move_Sort_Priority(5, 2);
    EXPECT_EQ(std::vector<int16_t>(t.m_Priority, t.m_Priority + 6), (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
    t.Move_Sort_Priority(3, 3);
    EXPECT_EQ(t.m_Priority[3], 4);
}

namespace {

// The shown name of every child, joined by '|', as UTF-8 (non-UTF-8 names show their
// private-use stand-ins, escaped as \u{...} so the expectation stays readable).
std::string Shown_Order(const DualTreeBASE_ItemNODE& folder)
{
    std::string out;
    for (int i = 0; i < folder.Get_Count_Children(); ++i) {
        const DualTreeBASE_ITEM* e = folder.Get_Child(i);
        const wxString& n = e->m_Name[0].empty() ? e->m_Name[1] : e->m_Name[0];
        if (i) out += '|';
        for (wxUniChar c : n) {
            const unsigned v = (unsigned)c.GetValue();
            if (v >= 0x100000 && v < 0x100100) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%X}", v);
                out += buf;
            } else {
                out += std::string(wxString(c).utf8_str());
            }
        }
    }
    return out;
}

}  // namespace

// Pins the display order over the awkward cases: names that are not UTF-8, letter-case pairs
// outside ASCII, characters between the cases of ASCII letters, prefixes, extensions, names
// equal but for case (kept in listing order), and both settings of the pairing's case rule,
// which the display order does not follow.
TEST(Sort, OrderTableOverAwkwardNames)
{
    struct Entry {
        bool node;
        const char* bytes;  // the name as the kernel would give it
        bool src, dst;
        int64_t t;
        uint64_t size;
    };
    const Entry entries[] = {
        {false, "b.txt", true, true, 5, 10},     {false, "B.TXT", true, false, 6, 11},
        {false, "a_", true, true, 1, 1},         {false, "aZ", true, true, 1, 2},
        {false, "a", false, true, 2, 3},         {false, "A", true, true, 2, 3},
        {false, "a.b", true, true, 9, 4},        {false, "\xC3\xA9t\xC3\xA9", true, true, 3, 5},
        {false, "\xC3\x89T\xC3\x89", true, true, 3, 5},  // the same name upper-cased: a tie
        {false, "\xC3\x9F", true, true, 4, 6},   {false, "SS", true, true, 4, 6},
        {false, "\xC4\xB1", true, true, 0, 7},   {false, "I", true, true, 0, 7},
        {false, "\xCF\x82", true, false, 0, 8},  {false, "\xCE\xA3", true, false, 0, 8},
        {false, "bad\xFF", true, true, 7, 9},    {false, "bad\xFE.x", false, true, 7, 9},
        {false, "\xF0\x9F\x98\x80.PNG", true, true, 8, 1}, {false, "z.png", true, true, 8, 2},
        {false, "[x]", true, true, 0, 0},        {false, "~", true, true, 0, 0},
        {true, "Dir", true, true, 0, 0},         {true, "dir2", false, true, 0, 0},
        {true, "\xC3\xA4", true, false, 0, 0},   {true, "\xC3\x84x", true, true, 0, 0},
        {false, ".rc", true, true, 0, 0},        {false, "x.", true, true, 0, 0},
    };
    struct Case {
        int16_t priority[6];
        const char* expect;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6},
         "Dir|\xC3\x84x|\xC3\xA4|dir2|.rc|A|a.b|aZ|a_|b.txt|bad\\u{1000FF}|\xC4\xB1|I|SS|"
         "x.|z.png|[x]|~|\xC3\xA9t\xC3\xA9|\xC3\x89T\xC3\x89|\xC3\x9F|"
         "\xF0\x9F\x98\x80.PNG|B.TXT|\xCF\x82|\xCE\xA3|a|bad\\u{1000FE}.x"},
        {{4, 3, 1, 2, 5, 6},
         ".rc|A|a|aZ|a_|bad\\u{1000FF}|Dir|dir2|\xC4\xB1|I|SS|x.|[x]|~|\xC3\xA4|"
         "\xC3\x84x|\xC3\xA9t\xC3\xA9|\xC3\x89T\xC3\x89|\xC3\x9F|\xCF\x82|\xCE\xA3|a.b|"
         "z.png|\xF0\x9F\x98\x80.PNG|b.txt|B.TXT|bad\\u{1000FE}.x"},
        {{-3, 1, 2, 4, 5, 6},
         "\xF0\x9F\x98\x80.PNG|\xCF\x82|\xCE\xA3|\xC3\x9F|\xC3\xA9t\xC3\xA9|"
         "\xC3\x89T\xC3\x89|\xC3\x84x|\xC3\xA4|~|[x]|z.png|x.|SS|\xC4\xB1|I|dir2|Dir|"
         "bad\\u{1000FF}|bad\\u{1000FE}.x|b.txt|B.TXT|a_|aZ|a.b|A|a|.rc"},
        {{5, 6, 3, 1, 2, 4},
         "a.b|z.png|\xF0\x9F\x98\x80.PNG|bad\\u{1000FF}|bad\\u{1000FE}.x|B.TXT|b.txt|SS|"
         "\xC3\x9F|\xC3\xA9t\xC3\xA9|\xC3\x89T\xC3\x89|A|a|aZ|a_|\xCE\xA3|.rc|Dir|dir2|"
         "\xCF\x82|\xC4\xB1|I|x.|[x]|~|\xC3\xA4|\xC3\x84x"},
        {{6, -5, 4, 3, 2, 1},
         "bad\\u{1000FF}|\xCE\xA3|z.png|\xF0\x9F\x98\x80.PNG|.rc|Dir|dir2|B.TXT|b.txt|"
         "\xCF\x82|\xC4\xB1|I|x.|[x]|~|\xC3\xA4|\xC3\x84x|SS|\xC3\x9F|\xC3\xA9t\xC3\xA9|"
         "\xC3\x89T\xC3\x89|a.b|A|aZ|a_|a|bad\\u{1000FE}.x"},
    };
    for (int8_t case_rule : {0, 1}) {
        const int8_t saved = g_Case_Sensitive;
        g_Case_Sensitive = case_rule;
        for (const Case& c : cases) {
            Sort_Fixture f;
            for (const Entry& e : entries) {
                DualTreeBASE_ITEM* it = f.Make(e.node, "x", e.src, e.dst, e.t, e.size);
                const wxString name = From_FS(e.bytes, std::strlen(e.bytes));
                for (int s = 0; s < 2; ++s) it->m_Name[s] = (s == 0 ? e.src : e.dst) ? name : wxString();
            }
            DTree_SORT s;
            s.Set_Sort_Priority(c.priority);
            f.root.Sort_Children(&s);
            EXPECT_EQ(Shown_Order(f.root), c.expect) << "priority " << c.priority[0] << "," << c.priority[1]
                                                      << "," << c.priority[2] << " case rule " << (int)case_rule;
        }
        g_Case_Sensitive = saved;
    }
}

// A folder already in order is left as it is; any two children, listed in either order, come
// out as the generic comparison orders them (by any key, in any priority, ASCII or not).
TEST(Sort, InOrderFolderKeptAndEveryPairOrderedAsTheComparisonSays)
{
    const int16_t priorities[][6] = {
        {1, 2, 3, 4, 5, 6}, {-1, -2, -3, -4, -5, -6}, {4, 3, 1, 2, 5, 6}, {5, 6, 1, 2, 3, 4},
        {6, 5, 4, 3, 2, 1}, {3, 1, 2, 4, 5, 6}, {2, -4, 1, 3, 6, 5},
    };
    struct Made_ENTRY {
        bool node;
        const char* name;
        bool src, dst;
        int64_t t;
        uint64_t size;
    } const made[] = {
        {false, "b.TXT", true, false, 100, 5}, {false, "B.txt", true, true, 100, 5},
        {false, "a.c", true, true, 100, 9},    {false, ".hidden", true, false, 300, 1},
        {false, "old", false, true, 50, 7},    {false, "a.C", true, true, 200, 9},
        {false, "ab", true, true, 200, 2},     {false, "a", true, true, 200, 2},
        {false, "b.a", true, true, 100, 5},    {false, "a.b", true, true, 100, 5},
        {true, "Dir", true, true, 10, 0},      {true, "dir.x", false, true, 20, 0},
        {true, "aDir", true, false, 30, 0},    {false, "\xC3\xA9t\xC3\xA9", true, true, 100, 5},
    };
    const size_t n = sizeof made / sizeof made[0];
    for (const auto& prio : priorities) {
        DTree_SORT s;
        s.Set_Sort_Priority(prio);
        Sort_Fixture all;
        for (const Made_ENTRY& e : made) all.Make(e.node, e.name, e.src, e.dst, e.t, e.size);
        all.root.Sort_Children(&s);
        const std::string order = all.Order();
        all.root.Sort_Children(&s);
        EXPECT_EQ(all.Order(), order);
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                if (i == j) continue;
                Sort_Fixture f;
                DualTreeBASE_ITEM* a = f.Make(made[i].node, made[i].name, made[i].src, made[i].dst, made[i].t, made[i].size);
                DualTreeBASE_ITEM* b = f.Make(made[j].node, made[j].name, made[j].src, made[j].dst, made[j].t, made[j].size);
                const bool swap = s.Compare(&a, &b) > 0;
                f.root.Sort_Children(&s);
                EXPECT_EQ(f.root.Get_Child(0), swap ? b : a) << made[i].name << " | " << made[j].name << " " << prio[0];
            }
        }
    }
}
