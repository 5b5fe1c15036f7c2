// What a backup would copy, counted after a check: the copy rule's files and their bytes, in
// listed folders by their ticks, below them from the disk with the exclude patterns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "ops/check/backup_plan.h"
#include "ops/check/diff_check.h"
#include "ops/compare/time_precision.h"
#include "ops/listing/root_open.h"
#include "test_fs.h"
#include "util/exclude_rules.h"

namespace {

constexpr int64_t T0 = 1600000000000LL;

class Quiet_LOG : public Main_LOG {
public:
    void Log_Put(const wxString&) override {}
    void Log_Append(const wxString&) override {}
};

}  // namespace

TEST(BackupPlan, CountsWhatTheCopyRuleCopiesAndStops)
{
    Temp_Dir t;
    for (const char* d : {"src", "dst", "src/sub", "dst/sub", "src/new", "src/new/cache", "src/off"}) t.Make_Dir(d);
    t.Make_File("src/same", 7, T0);
    t.Make_File("dst/same", 7, T0);
    t.Make_File("src/sub/older", 30, T0 + 60000);
    t.Make_File("dst/sub/older", 30, T0);
    t.Make_File("src/sub/kept", 10, T0);
    t.Make_File("dst/sub/kept", 10, T0 + 60000);  // newer on the destination
    t.Make_File("src/new/a", 3, T0);
    t.Make_File("src/new/a.tmp", 50, T0);         // excluded
    t.Make_File("src/new/cache/c", 70, T0);       // below an excluded folder
    t.Make_File("src/off/x", 90, T0);             // unticked
    DualTree_HOLDER holder;
    Quiet_LOG log;
    const wxString paths[2] = {t.WxPath("src"), t.WxPath("dst")};
    ASSERT_EQ(Open_Root_Sides(holder, nullptr, log, nullptr, paths, false), 0);
    DualTreeCtl_ROOT* root = holder.Root();
    root->Find_Child_AnySide(true, "off")->m_pCtl->Set_Backup_Opt(0);
    Exclude_RULES rules;
    ASSERT_TRUE(rules.Compile({"*.tmp", "cache/"}, true, nullptr));
    const Compare_RULE rule;
    const std::function<bool()> always = [] { return true; };

    Backup_PLAN plan = Count_Backup_Plan(root, rule, &rules, always);
    EXPECT_TRUE(plan.m_Complete);
    EXPECT_EQ(plan.m_Files, 2);  // sub/older, new/a
    EXPECT_EQ(plan.m_Bytes, 33);
    plan = Count_Backup_Plan(root, rule, nullptr, always);
    EXPECT_EQ(plan.m_Files, 4);  // and new/a.tmp, new/cache/c
    EXPECT_EQ(plan.m_Bytes, 153);

    const std::function<bool()> never = [] { return false; };
    EXPECT_FALSE(Count_Backup_Plan(root, rule, &rules, never).m_Complete);
}

namespace {

// A symbolic link with its own time.
void Link(const Temp_Dir& t, const std::string& rel, const char* target, int64_t ms)
{
    ASSERT_EQ(::symlink(target, t.Path(rel).c_str()), 0);
    const struct timespec ts[2] = {{ms / 1000, 0}, {ms / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.Path(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

void Both(const Temp_Dir& t, const std::string& rel, size_t s0, int64_t t0, size_t s1, int64_t t1)
{
    t.Make_File("src/" + rel, s0, t0);
    t.Make_File("dst/" + rel, s1, t1);
}

void Dirs(const Temp_Dir& t, const std::string& rel)
{
    t.Make_Dir("src/" + rel);
    t.Make_Dir("dst/" + rel);
}

struct PLAN_CASE {
    const char* m_What;
    std::function<void(const Temp_Dir&)> m_Make;
    std::vector<const char*> m_Listed;  // folders listed into the tree before the check
    std::vector<const char*> m_Off;     // root entries unticked
    std::vector<const char*> m_Excludes;
    int64_t m_Files;                    // as counted by hand, so neither count can be empty by accident
};

// Many files a backup copies after the folder's first difference, so a walk that stops there
// would miss them.
void Due_After_First_Difference(const Temp_Dir& t, const std::string& dir)
{
    Dirs(t, dir);
    t.Make_File("src/" + dir + "/a_alone", 1, T0);
    for (int i = 0; i < 5; ++i) Both(t, dir + "/f" + std::to_string(i), 10 + i, T0 + 60000, 10 + i, T0);
    Both(t, dir + "/same", 4, T0, 4, T0);
}

const std::vector<PLAN_CASE>& Plan_Cases()
{
    static const std::vector<PLAN_CASE> cases = {
        {"identical", [](const Temp_Dir& t) {
             Dirs(t, "d");
             Dirs(t, "d/e");
             Both(t, "r", 5, T0, 5, T0);
             Both(t, "d/x", 6, T0, 6, T0);
             Both(t, "d/e/y", 7, T0, 7, T0);
         }, {}, {}, {}, 0},
        {"new files and folders", [](const Temp_Dir& t) {
             t.Make_File("src/r_new", 3, T0);
             t.Make_Dir("src/n");
             t.Make_Dir("src/n/m");
             t.Make_File("src/n/m/z", 4, T0);
             Dirs(t, "d");
             t.Make_File("src/d/new", 5, T0);
             t.Make_Dir("src/d/n2");
             t.Make_File("src/d/n2/w", 6, T0);
         }, {}, {}, {}, 4},
        {"times, sizes and the dead band", [](const Temp_Dir& t) {
             for (const std::string d : {"", "d/"}) {
                 if (!d.empty()) Dirs(t, "d");
                 Both(t, d + "newer", 10, T0 + 60000, 10, T0);
                 Both(t, d + "older", 11, T0, 11, T0 + 60000);
                 Both(t, d + "size", 12, T0, 13, T0);
                 Both(t, d + "band", 14, T0 + 1000, 14, T0);
             }
         }, {}, {}, {}, 4},
        {"first difference, then more", [](const Temp_Dir& t) {
             Due_After_First_Difference(t, "d");
             Due_After_First_Difference(t, "d/e");
         }, {}, {}, {}, 12},
        {"listed folders", [](const Temp_Dir& t) {
             Due_After_First_Difference(t, "open");
             Due_After_First_Difference(t, "open/shut");
             t.Make_Dir("src/open/new");
             t.Make_File("src/open/new/q", 9, T0);
             Due_After_First_Difference(t, "shut");
         }, {"open"}, {}, {}, 19},
        {"unticked", [](const Temp_Dir& t) {
             t.Make_File("src/off_file", 3, T0);
             Due_After_First_Difference(t, "off_dir");
             t.Make_File("src/on", 2, T0);
         }, {}, {"off_file", "off_dir"}, {}, 1},
        {"excluded", [](const Temp_Dir& t) {
             t.Make_File("src/a.tmp", 3, T0);
             Dirs(t, "d");
             t.Make_File("src/d/b.tmp", 3, T0);
             t.Make_File("src/d/b", 4, T0);
             t.Make_Dir("src/d/cache");
             t.Make_File("src/d/cache/c", 5, T0);
             Dirs(t, "d/e");
             t.Make_Dir("src/d/e/cache");
             t.Make_File("src/d/e/cache/c", 5, T0);
             t.Make_File("src/d/e/keep", 6, T0);
             t.Make_Dir("src/n");
             t.Make_File("src/n/x.tmp", 7, T0);
             t.Make_File("src/n/x", 8, T0);
         }, {}, {}, {"*.tmp", "cache/"}, 3},
        {"links and clashes", [](const Temp_Dir& t) {
             for (const std::string d : {"", "d/"}) {
                 if (!d.empty()) Dirs(t, "d");
                 Link(t, "src/" + d + "l_new", "x", T0);
                 Link(t, "src/" + d + "l_same", "y", T0);
                 Link(t, "dst/" + d + "l_same", "y", T0);
                 Link(t, "src/" + d + "l_newer", "z", T0 + 60000);
                 Link(t, "dst/" + d + "l_newer", "z", T0);
                 Link(t, "src/" + d + "l_on_file", "w", T0);
                 t.Make_File("dst/" + d + "l_on_file", 2, T0);
                 t.Make_Dir("src/" + d + "dir_on_file");
                 t.Make_File("src/" + d + "dir_on_file/in", 5, T0);
                 t.Make_File("dst/" + d + "dir_on_file", 5, T0);
                 t.Make_File("src/" + d + "file_on_dir", 6, T0);
                 t.Make_Dir("dst/" + d + "file_on_dir");
             }
         }, {}, {}, {}, 10},
        {"names that pair only by case", [](const Temp_Dir& t) {
             for (const std::string d : {"", "d/"}) {
                 if (!d.empty()) Dirs(t, "d");
                 t.Make_File("src/" + d + "Name", 3, T0);
                 t.Make_File("dst/" + d + "name", 3, T0);
                 t.Make_Dir("src/" + d + "Sub");
                 t.Make_Dir("dst/" + d + "sub");
                 t.Make_File("src/" + d + "Sub/in", 4, T0);
                 t.Make_File("dst/" + d + "sub/in", 4, T0);
             }
         }, {}, {}, {}, 4},
    };
    return cases;
}

}  // namespace

// The check counts the plan in its own walk; the walk of both trees it replaced is the measure.
TEST(BackupPlan, TheCheckCountsWhatTheWalkOfBothTreesCounts)
{
    g_DeadBand_Sec = 2;
    g_Case_Sensitive = 0;
    for (const PLAN_CASE& c : Plan_Cases())
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.m_What) + ", threads " + std::to_string(threads));
            Temp_Dir t;
            t.Make_Dir("src");
            t.Make_Dir("dst");
            c.m_Make(t);
            DualTree_HOLDER holder;
            Pair_OPTIONS options;
            for (const char* p : c.m_Excludes) options.m_Excludes.push_back(p);
            holder.m_Pair.Set_Options(options);
            Quiet_LOG log;
            const wxString paths[2] = {t.WxPath("src"), t.WxPath("dst")};
            ASSERT_EQ(Open_Root_Sides(holder, nullptr, log, nullptr, paths, false), 0);
            DualTreeCtl_ROOT* root = holder.Root();
            for (const char* name : c.m_Listed) {
                DualTreeCtl_NODE* n = Ctl_Node(root->Find_Child_AnySide(true, name));
                ASSERT_TRUE(n);
                for (int s = 0; s < 2; ++s) n->Load_OneSide(&holder.m_Sorter, s);
            }
            for (const char* name : c.m_Off) {
                DualTreeBASE_ITEM* e = root->Find_Child_AnySide(true, name);
                if (!e) e = root->Find_Child_AnySide(false, name);
                ASSERT_TRUE(e) << name;
                e->m_pCtl->Set_Backup_Opt(0);
            }
            Log_RECORDER sink;
            Diff_Chk_THREAD job(&sink, &holder);
            job.m_Walk_Threads = threads;
            job.Entry();
            const Backup_PLAN got = job.Plan();

            wxString lines;
            const Compare_RULE rule = Prepare_Check_Rule(holder.m_Pair, paths[0], paths[1], lines);
            const auto excludes = holder.m_Pair.Excludes();
            const Backup_PLAN want = Count_Backup_Plan(root, rule, excludes.get(), [] { return true; });
            EXPECT_TRUE(got.m_Complete);
            EXPECT_EQ(got.m_Files, want.m_Files);
            EXPECT_EQ(got.m_Bytes, want.m_Bytes);
            EXPECT_EQ(want.m_Files, c.m_Files);
        }
}
