// The deletion on a remote destination (rclone's local backend behind a config of the test's
// own, and the real servers tests/e2e/remote_delete.sh starts and names in QLMR_TEST_REMOTES):
// kept in .qlmr-replaced/RUN/ (moved, or copied then removed) or gone for good, and an entry
// changed since the confirmation left alone and counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "ops/delete/remote_delete.h"
#include "ops/listing/root_open.h"
#include "ops/remote/rclone_rc.h"
#include "remote/local_remote.h"
#include "test_fs.h"

namespace {

DualTreeBASE_ITEM* Child(DualTreeBASE_ItemNODE* node, const char* name)
{
    for (int32_t i = 0; i < node->m_Count_Children; ++i)
        if (node->m_pChildren[i] && node->m_pChildren[i]->m_Name[1] == name) return node->m_pChildren[i];
    return nullptr;
}

}  // namespace

// The remotes to run on besides rclone's local backend: "ROOT=DIR ..." (the remote's root as
// written, the folder of this machine it serves), from tests/e2e/remote_delete.sh.
static std::vector<std::pair<std::string, std::string>> Test_Remotes()
{
    std::vector<std::pair<std::string, std::string>> out;
    const char* env = std::getenv("QLMR_TEST_REMOTES");
    std::istringstream in(env ? env : "");
    std::string item;
    while (in >> item) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos) out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    return out;
}

TEST(Remote_Delete, Kept_Or_For_Good_And_A_Changed_File_Left_Alone)
{
    if (std::system("command -v rclone >/dev/null 2>&1") != 0) GTEST_SKIP() << "rclone is not installed";
    Temp_Dir t;
    const bool served = std::getenv("RCLONE_CONFIG") && !Test_Remotes().empty();
    if (!served) {
        t.Put("rclone.conf", "[loc]\ntype = local\n");
        ::setenv("RCLONE_CONFIG", t.Path("rclone.conf").c_str(), 1);
    }
    t.Make_Dir("src");
    t.Make_Dir("dst");
    std::vector<std::pair<std::string, std::string>> sides = {{"rclone:loc:" + t.Path("dst"), t.Path("dst")}};
    if (served) sides = Test_Remotes();
    struct CASE {
        const char* m_Name;
        bool m_Keep;
        bool m_No_Server_Move;
    };
    const CASE cases[] = {{"kept, moved", true, false}, {"kept, copied then removed", true, true}, {"for good", false, false}};
    for (const auto& [root_text, dir] : sides)
        for (const CASE& c : cases) {
            SCOPED_TRACE(root_text + ": " + c.m_Name);
            End_Shared_Rclone();
            ASSERT_EQ(std::system(("rm -rf '" + dir + "'/* '" + dir + "'/.qlmr-replaced").c_str()), 0);
            Temp_Dir d(dir);
            d.Make_Dir("sub/deeper");
            d.Put("only", "only");
            d.Put("changed", "first");
            d.Put("stays", "stays");
            d.Put("sub/inner", "inner");
            d.Put("sub/deeper/x", "x");

            DualTree_HOLDER holder;
            Job_QUEUE queue;
            Quiet_LOG log;
            Log_RECORDER sink;
            const wxString roots[2] = {t.WxPath("src"), wxString::FromUTF8(root_text.c_str())};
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
                if (rel == "changed") d.Put("changed", "someone else's");
            };
            job.Entry();
            EXPECT_EQ(job.Errors(), 1);  // the file changed after the confirmation
            EXPECT_FALSE(job.Was_Aborted());
            EXPECT_EQ(d.Get("changed"), "someone else's");
            std::vector<std::string> left = {"changed", "stays"};
            if (c.m_Keep) left.insert(left.begin(), ".qlmr-replaced");
            EXPECT_EQ(d.Names(), left);  // no lock left behind
            if (c.m_Keep) {
                const std::vector<std::string> runs = d.Names(".qlmr-replaced");
                ASSERT_EQ(runs.size(), 1u);
                const std::string run = ".qlmr-replaced/" + runs[0];
                EXPECT_EQ(job.m_Kept_Folder, run);
                EXPECT_EQ(d.Get(run + "/only"), "only");
                EXPECT_EQ(d.Get(run + "/sub/inner"), "inner");
                EXPECT_EQ(d.Get(run + "/sub/deeper/x"), "x");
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
        }
    End_Shared_Rclone();
    if (!served) ::unsetenv("RCLONE_CONFIG");
}

TEST(Remote_Delete, A_Remote_That_Goes_Away_Ends_The_Run_With_One_Line)
{
    Temp_Dir t;
    if (!Use_Local_Remote(t)) GTEST_SKIP() << "rclone is not installed";
    t.Make_Dir("src");
    t.Make_Dir("dst");
    for (const char* name : {"a", "b", "c"}) t.Put(std::string("dst/") + name, name);
    DualTree_HOLDER holder;
    Job_QUEUE queue;
    Quiet_LOG log;
    Log_RECORDER sink;
    const wxString roots[2] = {t.WxPath("src"), wxString::FromUTF8(("rclone:loc:" + t.Path("dst")).c_str())};
    ASSERT_EQ(Open_Root_Sides(holder, &queue, log, &sink, roots, true), 0);
    for (const char* name : {"a", "b", "c"}) Child(holder.Root(), name)->m_pCtl->i_State |= st_SELECTED;
    Del_SNAPSHOT snap;
    Take_Delete_Snapshot(holder.Root(), snap);
    const int options[2] = {0, 0};
    Remote_Del_THREAD job(&sink, &holder, std::move(snap), options, false);
    // Before the second file rclone ends and cannot be started again: the remote is out of reach.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    job.m_Before_Remove = [&](const std::string& rel) {
        if (rel != "b") return;
        End_Shared_Rclone();
        ::setenv("PATH", t.Path("no-programs").c_str(), 1);
    };
    job.Entry();
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(job.Was_Gone());
    EXPECT_EQ(job.Errors(), 1);
    // c never tried; the lock stays where the remote could not be reached (its process ends:
    // the next run takes it over).
    EXPECT_EQ(t.Get("dst/a"), "<missing>");
    EXPECT_EQ(t.Get("dst/b"), "b");
    EXPECT_EQ(t.Get("dst/c"), "c");
    int said = 0;
    for (const wxString& l : sink.Lines()) said += l.Find(wxString::FromUTF8("がなくなりました。削除を中止します")) != wxNOT_FOUND;
    EXPECT_EQ(said, 1);
    End_Shared_Rclone();
    ::unsetenv("RCLONE_CONFIG");
}
