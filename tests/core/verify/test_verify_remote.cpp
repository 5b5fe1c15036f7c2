// Verify with a remote destination: the catalogue holds no hash the remote gives, so the run
// says once that it cannot verify there and counts nothing as corrupt.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "ops/listing/root_open.h"
#include "ops/remote/rclone_rc.h"
#include "ops/verify/verify.h"
#include "remote/local_remote.h"
#include "test_fs.h"

TEST(Verify_Remote, Says_Once_It_Cannot_Verify_And_Counts_Nothing)
{
    Temp_Dir t;
    if (!Use_Local_Remote(t)) GTEST_SKIP() << "rclone is not installed";
    t.Make_Dir("src/sub");
    t.Make_Dir("dst/sub");
    t.Put("src/a", "aaa");
    t.Put("dst/a", "aaX");  // other content, same size: nothing can tell here
    t.Put("src/sub/b", "b");
    t.Put("dst/sub/b", "b");

    DualTree_HOLDER holder;
    Job_QUEUE queue;
    Quiet_LOG log;
    Log_RECORDER sink;
    const wxString roots[2] = {t.WxPath("src"), wxString::FromUTF8(("rclone:loc:" + t.Path("dst")).c_str())};
    ASSERT_EQ(Open_Root_Sides(holder, &queue, log, &sink, roots, true), 0);
    Verify_OPTIONS o;
    o.m_Against_Source = true;
    Verify_THREAD job(&sink, &holder, o);
    job.Entry();
    EXPECT_EQ(job.Errors(), 0);
    EXPECT_FALSE(job.Was_Aborted());
    EXPECT_FALSE(job.Could_Not_Start());
    EXPECT_EQ(job.Counts().m_N[vo_Corrupt], 0);
    int said = 0;
    for (const wxString& l : sink.Lines()) said += l.Find(wxString::FromUTF8("このリモートでは検証できません")) != wxNOT_FOUND;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(t.Names("dst"), (std::vector<std::string>{"a", "sub"}));  // nothing written there
    End_Shared_Rclone();
    ::unsetenv("RCLONE_CONFIG");
}
