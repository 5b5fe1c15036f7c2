// Finding the next entry by name: the order of the view's rows, the letter-case rule, the
// wrap, and the job that lists folders not listed yet until one brings a match.
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "jobs/job_progress.h"
#include "lock_probe.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "model/name_search.h"
#include "ops/check/find_name.h"
#include "ops/listing/listing_prefetch.h"
#include "ops/listing/load_sides.h"
#include "test_fs.h"
#include "util/fs_names.h"

namespace {

class Name_Search : public ::testing::Test {
protected:
    // src: A/{a_note.txt, x.txt}  B/deep/needle.txt  top.TXT  Ärger.txt  caf\xe9 (not UTF-8)  写真😀.jpg
    // dst: A/x.txt  C/inner/  Needle.log
    // The root and A are listed (A stays closed); B and C are not.
    void SetUp() override
    {
        for (const char* d : {"src", "dst", "src/A", "dst/A", "src/B", "src/B/deep", "dst/C", "dst/C/inner"})
            t.Make_Dir(d);
        for (const char* f : {"src/A/a_note.txt", "src/A/x.txt", "dst/A/x.txt", "src/B/deep/needle.txt", "src/top.TXT",
                              "src/\xc3\x84rger.txt", "src/caf\xe9", "src/\xe5\x86\x99\xe7\x9c\x9f\xf0\x9f\x98\x80.jpg",
                              "dst/Needle.log"})
            t.Make_File(f, 1);
        root = holder.Root();
        for (int s = 0; s < 2; ++s) {
            root->m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
            root->m_Exist[s] = 1;
        }
        Tree_LOCK lock(root->m_Tree_Lock);
        ASSERT_EQ(Load_Folder_Sides(root, &holder.m_Sorter), 0);
        ASSERT_EQ(Load_Folder_Sides(Ctl_Node(At("A")), &holder.m_Sorter), 0);
    }
    void TearDown() override
    {
        g_Case_Sensitive = 0;
    }

    DualTreeBASE_ITEM* At(const std::string& path)
    {
        DualTreeBASE_ItemNODE* folder = root;
        DualTreeBASE_ITEM* e = nullptr;
        size_t from = 0;
        while (folder && from <= path.size()) {
            const size_t slash = std::min(path.find('/', from), path.size());
            const std::string name = path.substr(from, slash - from);
            e = folder->Find_Child_AnySide(true, Name_BYTES(name));
            if (!e) e = folder->Find_Child_AnySide(false, Name_BYTES(name));
            if (!e) return nullptr;
            folder = e->isNode() ? e->As_Node() : nullptr;
            from = slash + 1;
        }
        return e;
    }
    static std::string Path_Of(const DualTreeBASE_ITEM* e)
    {
        std::string path;
        for (const Name_STEP& s : Name_Path_Of(e)) path += (path.empty() ? "" : "/") + s.m_Name;
        return path;
    }

    // The search in the listed tree only, as the window makes it: "found PATH", "back PATH",
    // "none".
    std::string Find_Listed(const std::string& text, bool case_sensitive, const std::string& from,
                            const Hide_FN& hide = nullptr)
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        const DualTreeBASE_ITEM* start = from.empty() ? nullptr : At(from);
        EXPECT_TRUE(from.empty() || start) << from;
        Tree_WALK walk(root, hide);
        walk.Set(start);
        const Find_RESULT r = Find_Step(walk, start, Name_MATCHER(wxString::FromUTF8(text.c_str()), case_sensitive), nullptr);
        switch (r.m_Kind) {
        case k_Find_Found: return "found " + Path_Of(r.m_pEntry);
        case k_Find_Back: return "back " + Path_Of(r.m_pEntry);
        case k_Find_None: return "none";
        default: return "kind " + std::to_string(r.m_Kind);
        }
    }

    std::unique_ptr<Find_Name_THREAD> Job(const std::string& text, const std::string& from = "")
    {
        std::vector<Name_STEP> start;
        {
            Tree_LOCK lock(root->m_Tree_Lock);
            if (!from.empty()) start = Name_Path_Of(At(from));
        }
        return std::make_unique<Find_Name_THREAD>(nullptr, &holder, Name_MATCHER(wxString::FromUTF8(text.c_str()), false),
                                                  start);
    }
    static void Run(Find_Name_THREAD& job)
    {
        ASSERT_EQ(job.Run(), 0);
        job.Join();
    }
    int Listed(const std::string& path)
    {
        const DualTreeBASE_ItemNODE* n = At(path)->As_Node();
        return n->m_Loaded[0] == 1 || n->m_Loaded[1] == 1;
    }

    Temp_Dir t;
    DualTree_HOLDER holder;
    DualTreeCtl_ROOT* root = nullptr;
};

}  // namespace

// Rows go as the view shows them (folders, then files; both sides, the source's, the
// destination's; by name); listed entries inside a closed folder count.
TEST_F(Name_Search, OrderCaseRuleAndWrapInTheListedTree)
{
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        std::string order;
        Tree_WALK walk(root);
        for (walk.Next(); walk.Current(); walk.Next()) order += Path_Of(walk.Current()) + " ";
        EXPECT_EQ(order, "A A/x.txt A/a_note.txt B C caf\xe9 top.TXT \xc3\x84rger.txt \xe5\x86\x99\xe7\x9c\x9f\xf0\x9f\x98\x80.jpg Needle.log ");
    }
    struct Case {
        const char* text;
        bool case_sensitive;
        const char* from;
        const char* want;
    };
    const Case cases[] = {
        {"a", false, "", "found A"},                          // a folder's own name, from the top
        {"note", false, "", "found A/a_note.txt"},            // inside a closed folder
        {"NOTE", true, "", "none"},                           // the case rule on
        {"needle", false, "", "found Needle.log"},            // the destination-only side
        {"Needle", true, "", "found Needle.log"},
        {"needle", true, "", "none"},                         // B/deep/needle.txt is not listed
        {"txt", false, "A/a_note.txt", "found top.TXT"},      // on after the start
        {"txt", true, "A/a_note.txt", "found \xc3\x84rger.txt"},  // top.TXT fails the case rule
        {"note", false, "top.TXT", "found A/a_note.txt"},     // wraps to the top
        {"x.txt", false, "A/x.txt", "back A/x.txt"},          // the start is the only match
        {"X.TXT", false, "A/a_note.txt", "found A/x.txt"},    // round to before the start
        {"\xc3\xa4rg", false, "", "found \xc3\x84rger.txt"},  // folding beyond ASCII
        {"\xc3\xa4rg", true, "", "none"},
        {"caf", false, "", "found caf\xe9"},                  // a name that is not UTF-8
        {"\xe7\x9c\x9f\xf0\x9f\x98\x80", true, "", "found \xe5\x86\x99\xe7\x9c\x9f\xf0\x9f\x98\x80.jpg"},  // 3 and 4 bytes
        {"zzz", false, "A", "none"},
        {"zzz", false, "", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.case_sensitive ? " (case)" : "") + " from " + c.from);
        EXPECT_EQ(Find_Listed(c.text, c.case_sensitive, c.from), c.want);
    }
    // Rows left out of the view are passed over, with everything below them.
    const DualTreeBASE_ITEM* a = At("A");
    const Hide_FN hide_a = [a](const DualTreeBASE_ITEM* e) { return e == a; };
    EXPECT_EQ(Find_Listed("txt", false, "", hide_a), "found top.TXT");
    EXPECT_EQ(Find_Listed("a", false, "", hide_a), "found caf\xe9");
    // With differences only shown: a pair of files equal by the marks is left out.
    EXPECT_EQ(Find_Listed("x.txt", false, "", Diff_Only_Hide(Compare_RULE(2))), "none");
    EXPECT_EQ(Find_Listed("note", false, "", Diff_Only_Hide(Compare_RULE(2))), "found A/a_note.txt");
}

// The job lists unlisted folders in display order, only until one brings a match, reading the
// disk with the tree lock free; the window's focus path may name an entry of a listing to come.
TEST_F(Name_Search, JobListsFoldersOnlyUntilAMatch)
{
    auto probe = std::make_unique<Lock_PROBE>(root->m_Tree_Lock);
    auto job = Job("needle.TXT");
    job->Set_Disk(probe.get());
    Run(*job);
    EXPECT_EQ(job->m_Result, k_Find_Found);
    EXPECT_EQ(Path_Of(job->m_pFound), "B/deep/needle.txt");
    EXPECT_EQ(job->m_Listed, 2);  // B, then B/deep
    EXPECT_EQ(Progress_Text(job->m_Progress.Snapshot()).utf8_string(), "名前で検索中 · 2 フォルダを読み込み");
    EXPECT_EQ(Listed("C"), 0);    // after the match: never read
    EXPECT_EQ(probe->Reads(), 2);
    EXPECT_EQ(probe->Locked_Out(), 0);
    probe.reset();

    // No match anywhere: every folder is listed once, the walk ends back at the start.
    auto none = Job("zzz", "top.TXT");
    Run(*none);
    EXPECT_EQ(none->m_Result, k_Find_None);
    EXPECT_EQ(none->m_Listed, 2);  // C and C/inner; B and B/deep were listed before
    EXPECT_EQ(Listed("C/inner"), 1);

    // A match only at the start, after everything was listed.
    auto back = Job("needle.txt", "B/deep/needle.txt");
    Run(*back);
    EXPECT_EQ(back->m_Result, k_Find_Back);
    EXPECT_EQ(Path_Of(back->m_pFound), "B/deep/needle.txt");
}

// The bound on folders per search stops with the folders listed so far kept, so the next search
// goes on behind them; a stop asked for while it runs ends it with the folder not taken in.
TEST_F(Name_Search, JobBoundAndStop)
{
    auto first = Job("inner");
    first->m_Max_Folders = 1;
    Run(*first);
    EXPECT_EQ(first->m_Result, Find_Name_THREAD::k_Find_Limit);
    EXPECT_EQ(first->m_Listed, 1);
    EXPECT_EQ(Listed("B"), 1);
    auto again = Job("inner");
    Run(*again);
    EXPECT_EQ(again->m_Result, k_Find_Found);
    EXPECT_EQ(Path_Of(again->m_pFound), "C/inner");
    EXPECT_EQ(again->m_Listed, 2);  // B/deep, then C

    auto stopped = Job("zzz");
    int hooks = 0;
    stopped->m_Before_Listing_Hook = [&](DualTreeCtl_NODE*) {
        ++hooks;
        stopped->m_Go_On = 0;
    };
    Run(*stopped);
    EXPECT_EQ(stopped->m_Result, Find_Name_THREAD::k_Find_Stopped);
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(stopped->m_Listed, 0);
    EXPECT_EQ(Listed("C/inner"), 0);
}

// The walk keeps its place when the tree was sorted anew while the lock was let go: it goes on
// after the same entry, in the new order.
TEST_F(Name_Search, WalkFollowsAReorderedFolder)
{
    Tree_LOCK lock(root->m_Tree_Lock);
    Tree_WALK walk(root);
    walk.Set(At("C"));
    holder.m_Sorter.Reverse_Sort_Priority();  // files first, then dst, src, both; names backwards
    root->Sort_Children(&holder.m_Sorter);
    walk.Refresh();
    ASSERT_EQ(walk.Current(), At("C"));
    std::string after;
    for (walk.Next(); walk.Current(); walk.Next()) after += Path_Of(walk.Current()) + " ";
    EXPECT_EQ(after, "B A A/a_note.txt A/x.txt ");
}
