// The pruning of old kept versions on a remote (rclone's local backend): only run folders by
// their names and past their days go, whole.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ops/backup/remote_prune.h"
#include "ops/remote/rclone_rc.h"
#include "ops/remote/remote_side.h"
#include "local_remote.h"
#include "test_fs.h"

TEST(Remote_Prune, Old_Run_Folders_Go_Others_Stay)
{
    Temp_Dir t;
    if (!Use_Local_Remote(t)) GTEST_SKIP() << "rclone is not installed";
    t.Make_Dir("dst/.qlmr-replaced/2020-01-01_000000/sub");
    t.Put("dst/.qlmr-replaced/2020-01-01_000000/sub/f", "old");
    t.Make_Dir("dst/.qlmr-replaced/2020-01-02_000000-2");
    t.Make_Dir("dst/.qlmr-replaced/not a run");
    t.Make_Dir("dst/.qlmr-replaced/2026-12-31_120000");  // a day before now below
    Remote_ROOT where;
    ASSERT_TRUE(Parse_Remote_Root("rclone:loc:" + t.Path("dst"), where));
    Remote_SIDE side(where);
    std::vector<wxString> lines;
    int failed = -1;
    struct tm now_tm{};
    now_tm.tm_year = 2027 - 1900;
    now_tm.tm_mday = 1;
    now_tm.tm_isdst = -1;
    const time_t now = std::mktime(&now_tm);
    EXPECT_EQ(Prune_Remote_Replaced(side, 30, now, [&](const wxString& l) { lines.push_back(l); }, &failed), 2);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(t.Names("dst/.qlmr-replaced"), (std::vector<std::string>{"2026-12-31_120000", "not a run"}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].Find(wxT("2020-01-01_000000] : Ok")), wxNOT_FOUND);
    // Nothing kept yet: nothing to say.
    lines.clear();
    Remote_ROOT empty;
    ASSERT_TRUE(Parse_Remote_Root("rclone:loc:" + t.Path("src"), empty));
    t.Make_Dir("src");
    Remote_SIDE bare(empty);
    EXPECT_EQ(Prune_Remote_Replaced(bare, 30, now, [&](const wxString& l) { lines.push_back(l); }, &failed), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(lines.empty());
    End_Shared_Rclone();
    ::unsetenv("RCLONE_CONFIG");
}
