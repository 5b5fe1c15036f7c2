// The backup onto a remote (rclone's local backend behind a config of the test's own): a
// target that changes between the decision and the last look is left alone and counted.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "ops/backup/remote_backup.h"
#include "ops/listing/root_open.h"
#include "ops/remote/rclone_rc.h"
#include "local_remote.h"
#include "test_fs.h"

TEST(Remote_Backup, A_Target_That_Appears_Before_The_Last_Look_Is_Left_Alone_And_Counted)
{
    Temp_Dir t;
    if (!Use_Local_Remote(t)) GTEST_SKIP() << "rclone is not installed";
    t.Make_Dir("src/sub");
    t.Make_Dir("dst");
    t.Put("src/a", "aaa");
    t.Put("src/sub/b", "bbb");
    t.Put("src/bad\xff", "x");

    DualTree_HOLDER holder;
    Job_QUEUE queue;
    Quiet_LOG log;
    Log_RECORDER sink;
    const wxString roots[2] = {t.WxPath("src"), wxString::FromUTF8(("rclone:loc:" + t.Path("dst")).c_str())};
    ASSERT_EQ(Open_Root_Sides(holder, &queue, log, &sink, roots, true), 0);

    Remote_Backup_THREAD job(&sink, &holder);
    job.m_Before_Look = [&](const std::string& target) {
        if (target == "a") t.Put("dst/a", "someone else's");
    };
    job.Entry();
    EXPECT_EQ(t.Get("dst/a"), "someone else's");
    EXPECT_EQ(t.Get("dst/sub/b"), "bbb");
    EXPECT_EQ(job.Errors(), 2);  // the file left alone, the name that cannot cross
    EXPECT_FALSE(job.Was_Aborted());
    EXPECT_EQ(t.Names("dst"), (std::vector<std::string>{"a", "sub"}));  // no temporary file, no lock
    bool said = false;
    for (const wxString& l : sink.Lines()) said = said || l.Find(wxString::FromUTF8("リモートに置けない名前")) != wxNOT_FOUND;
    EXPECT_TRUE(said);
    End_Shared_Rclone();
    ::unsetenv("RCLONE_CONFIG");
}
