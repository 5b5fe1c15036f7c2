// What a backup would copy, counted after a check: the copy rule's files and their bytes, in
// listed folders by their ticks, below them from the disk with the exclude patterns.
#include <gtest/gtest.h>

#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "ops/check/backup_plan.h"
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
