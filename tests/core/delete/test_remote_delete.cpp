// The deletion on a remote destination (rclone's local backend behind a config of the test's
// own): kept in .qlmr-replaced/RUN/ (moved, or copied then removed) or gone for good, and an
// entry changed since the confirmation left alone and counted.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "ops/delete/remote_delete.h"
#include "ops/listing/root_open.h"
#include "ops/remote/rclone_rc.h"
#include "test_fs.h"

namespace {

class Quiet_LOG : public Main_LOG {
public:
    void Log_Put(const wxString&) override {}
    void Log_Append(const wxString&) override {}
};

DualTreeBASE_ITEM* Child(DualTreeBASE_ItemNODE* node, const char* name)
{
    for (int32_t i = 0; i < node->m_Count_Children; ++i)
        if (node->m_pChildren[i] && node->m_pChildren[i]->m_Name[1] == name) return node->m_pChildren[i];
    return nullptr;
}

}  // namespace

TEST(Remote_Delete, Kept_Or_For_Good_And_A_Changed_File_Left_Alone)
{
    if (std::system("command -v rclone >/dev/null 2>&1") != 0) GTEST_SKIP() << "rclone is not installed";
    struct CASE {
        const char* m_Name;
        bool m_Keep;
        bool m_No_Server_Move;
    };
    const CASE cases[] = {{"kept, moved", true, false}, {"kept, copied then removed", true, true}, {"for good", false, false}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.m_Name);
        Temp_Dir t;
        t.Put("rclone.conf", "[loc]\ntype = local\n");
        ::setenv("RCLONE_CONFIG", t.Path("rclone.conf").c_str(), 1);
        End_Shared_Rclone();
        t.Make_Dir("src");
        t.Make_Dir("dst/sub/deeper");
        t.Put("dst/only", "only");
        t.Put("dst/changed", "first");
        t.Put("dst/stays", "stays");
        t.Put("dst/sub/inner", "inner");
        t.Put("dst/sub/deeper/x", "x");

        DualTree_HOLDER holder;
        Job_QUEUE queue;
        Quiet_LOG log;
        Log_RECORDER sink;
        const wxString roots[2] = {t.WxPath("src"), wxString::FromUTF8(("rclone:loc:" + t.Path("dst")).c_str())};
        ASSERT_EQ(Open_Root_Sides(holder, &queue, log, &sink, roots, true), 0);
        DualTreeCtl_ROOT* root = holder.Root();
        for (const char* name : {"only", "changed", "sub"}) {
            DualTreeBASE_ITEM* e = Child(root, name);
            ASSERT_TRUE(e) << name;
            e->m_pCtl->i_State |= st_SELECTED;
        }
        Del_SNAPSHOT snap;
        Take_Delete_Snapshot(root, snap);
        ASSERT_EQ(snap.m_Files.size(), 2u);
        ASSERT_EQ(snap.m_Folders.size(), 1u);

        const int options[2] = {1, 0};
        Remote_Del_THREAD job(&sink, &holder, std::move(snap), options, c.m_Keep);
        job.m_No_Server_Move = c.m_No_Server_Move;
        job.m_Before_Remove = [&](const std::string& rel) {
            if (rel == "changed") t.Put("dst/changed", "someone else's");
        };
        job.Entry();
        EXPECT_EQ(job.Errors(), 1);  // the file changed after the confirmation
        EXPECT_FALSE(job.Was_Aborted());
        EXPECT_EQ(t.Get("dst/changed"), "someone else's");
        std::vector<std::string> left = {"changed", "stays"};
        if (c.m_Keep) left.insert(left.begin(), ".qlmr-replaced");
        EXPECT_EQ(t.Names("dst"), left);  // no lock left behind
        if (c.m_Keep) {
            const std::vector<std::string> runs = t.Names("dst/.qlmr-replaced");
            ASSERT_EQ(runs.size(), 1u);
            const std::string run = "dst/.qlmr-replaced/" + runs[0];
            EXPECT_EQ(job.m_Kept_Folder, ".qlmr-replaced/" + runs[0]);
            EXPECT_EQ(t.Get(run + "/only"), "only");
            EXPECT_EQ(t.Get(run + "/sub/inner"), "inner");
            EXPECT_EQ(t.Get(run + "/sub/deeper/x"), "x");
        }
        // One line per entry, as the local deletion: two files, the folder's three and itself.
        int oks = 0, changed = 0;
        for (const wxString& l : sink.Lines()) {
            if (l.Find(wxT(" : Ok")) != wxNOT_FOUND) ++oks;
            if (l.Find(wxString::FromUTF8("削除の確認後に変わったため削除しません")) != wxNOT_FOUND) ++changed;
        }
        EXPECT_EQ(oks, 5);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(Child(root, "only")->m_Exist[1], 0);
        End_Shared_Rclone();
        ::unsetenv("RCLONE_CONFIG");
    }
}
