#include <algorithm>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "lock_probe.h"
#include "step_disk.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "ops/check/diff_check.h"
#include "ops/disk/dir_enum.h"
#include "ops/listing/listing_prefetch.h"
#include "ops/listing/load_sides.h"
#include "ops/check/open_diff.h"
#include "test_fs.h"

namespace {

constexpr int64_t T0 = 1700000000000LL;

// Both sides hold the same tree but for: a file changed three levels down (a/b/c/f), a file
// only in the destination (d2/extra), a folder only in the source (new), an unticked folder
// that differs (untick), one that cannot be read (bad); a/b/eq, eq and shown (which the user
// opened) are the same on both sides.
class OpenDiff : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_DeadBand_Sec = 2;
        g_Case_Sensitive = 0;
        for (const char* side : {"src", "dst"}) {
            const std::string s = side;
            for (const char* d : {"", "/a", "/a/b", "/a/b/c", "/a/b/eq", "/d2", "/eq", "/eq/in", "/untick", "/bad", "/shown"})
                t.Make_Dir(s + d);
            for (const char* f : {"/a/same", "/a/b/eq/x", "/d2/y", "/eq/in/z", "/bad/w", "/shown/v", "/top"})
                t.Make_File(s + f, 3, T0);
            t.Make_File(s + "/a/b/c/f", s == "src" ? 5 : 3, T0);
            t.Make_File(s + "/untick/u", s == "src" ? 5 : 3, T0);
        }
        t.Make_File("dst/d2/extra", 1, T0);
        t.Make_Dir("src/new");
        t.Make_File("src/new/n", 1, T0);
        disk.m_Read_Folder = [this](const std::string& folder, size_t) { return folder == t.Path("src/bad") ? EIO : 0; };
        Fresh_Tree();
    }
    // The roots listed, untick unticked, shown listed and opened; nothing checked.
    void Fresh_Tree()
    {
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        DualTreeCtl_ROOT* root = holder.Root();
        root->m_pLog_Sink = &log;
        root->m_pDisk = &disk;
        root->m_pPolicy = &policy;
        for (int s = 0; s < 2; ++s) {
            root->m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
            root->m_Exist[s] = 1;
        }
        Tree_LOCK lock(root->m_Tree_Lock);
        EXPECT_EQ(Load_Folder_Sides(root, &holder.m_Sorter), 0);
        Folder("untick")->Set_Backup_Opt(0);
        DualTreeCtl_NODE* shown = Folder("shown");
        EXPECT_EQ(Load_Folder_Sides(shown, &holder.m_Sorter), 0);
        shown->i_State |= st_OPEN_MASK;
    }
    DualTreeCtl_NODE* Folder(const std::string& path)
    {
        DualTreeBASE_ItemNODE* at = holder.Root();
        size_t from = 0;
        while (at && from <= path.size()) {
            const size_t slash = std::min(path.find('/', from), path.size());
            at = Ctl_Node(at->Find_Child_AnySide(true, wxString::FromUTF8(path.substr(from, slash - from))));
            from = slash + 1;
        }
        return Ctl_Node(at);
    }
    bool Listed(const std::string& path)
    {
        DualTreeCtl_NODE* n = Folder(path);
        return n && n->m_Loaded[0] == 1 && n->m_Loaded[1] == 1;
    }
    bool Open(const std::string& path)
    {
        DualTreeCtl_NODE* n = Folder(path);
        return n && n->Get_Open_State() == 3;
    }
    int Lines_With(const wxString& text)
    {
        int n = 0;
        for (const wxString& l : log.Lines()) n += l.Contains(text);
        return n;
    }
    const std::vector<std::string> k_Opened{"a", "a/b", "a/b/c", "d2"};
    const std::vector<std::string> k_Closed{"a/b/eq", "eq", "eq/in", "new", "untick", "bad"};

    Temp_Dir t;
    void Use(Proc_SPACE& job)
    {
        job.Set_Disk(&disk);
        job.Set_Policy(&policy);
    }
    Step_DISK disk;
    Read_Ahead_POLICY policy;
    DualTree_HOLDER holder;
    Log_RECORDER log;
};

}  // namespace

// With the check's marks there and with none at all, the same folders are opened.
TEST_F(OpenDiff, OpensExactlyTheFoldersThatDiffer)
{
    for (bool checked_first : {true, false}) {
        SCOPED_TRACE(checked_first);
        if (checked_first) {
            Diff_Chk_THREAD check(&log, &holder);
            Use(check);
            check.Entry();
            ASSERT_GT(Folder("a")->Flag_Diff, 0);
            ASSERT_EQ(Folder("a")->m_Loaded[0], -1);  // examined on disk, not listed
        }
        const wxString bad_line = "Folder-Reading : [" + t.WxPath("src/bad");
        const int bad_before = Lines_With(bad_line);
        Open_Diff_THREAD job(&log, &holder);
        job.Set_Disk(&disk);
        job.Set_Policy(&policy);
        job.Entry();
        EXPECT_EQ(job.Opened(), 4);
        EXPECT_GE(job.Errors(), 1);
        EXPECT_GT(Lines_With(bad_line), bad_before);  // the listing's own line
        for (const std::string& f : k_Opened) {
            EXPECT_TRUE(Listed(f)) << f;
            EXPECT_TRUE(Open(f)) << f;
            EXPECT_GT(Folder(f)->Flag_Diff, 0) << f;
        }
        for (const std::string& f : k_Closed) {
            ASSERT_NE(Folder(f), nullptr) << f;
            EXPECT_FALSE(Listed(f)) << f;
            EXPECT_EQ(Folder(f)->Get_Open_State(), 0) << f;
        }
        EXPECT_TRUE(Listed("shown") && Open("shown"));  // the user's stays open
        // The folders listed are marked; the same folders below them too.
        EXPECT_EQ(Folder("a/b/eq")->Flag_Diff, 0);
        EXPECT_EQ(Folder("eq")->Flag_Diff, 0);
        EXPECT_EQ(Folder("shown")->Flag_Diff, 0);
        EXPECT_EQ(Folder("new")->m_Loaded[0], 0);  // one side only: shown, never listed
        EXPECT_NE(Folder("a/b/c")->Find_Child_AnySide(false, "f"), nullptr);
        EXPECT_NE(Folder("d2")->Find_Child_AnySide(false, "extra"), nullptr);

        // Run again: everything is open already; only the unreadable folder is tried again.
        std::vector<std::string> reads;
        disk.m_Listing_Read = [&](int, const std::string& path) { reads.push_back(Last_Name(path)); };
        Open_Diff_THREAD again(&log, &holder);
        Use(again);
        again.Entry();
        disk.m_Listing_Read = nullptr;
        EXPECT_EQ(again.Opened(), 0);
        for (const std::string& r : reads) EXPECT_EQ(r, "bad");
        for (const std::string& f : k_Opened) EXPECT_TRUE(Open(f)) << f;

        Fresh_Tree();  // the next round: unchecked
    }
}

// Stopped before its n-th folder: what it opened is listed and marked, nothing else changed,
// and a run after it finishes the work.
TEST_F(OpenDiff, StoppedOnTheWayLeavesAConsistentTree)
{
    for (int stop_at : {1, 2, 3, 4}) {
        SCOPED_TRACE(stop_at);
        Fresh_Tree();
        Open_Diff_THREAD job(&log, &holder);
        job.Set_Disk(&disk);
        job.Set_Policy(&policy);
        int seen = 0;
        job.m_Before_Open_Hook = [&](DualTreeCtl_NODE*) {
            if (++seen == stop_at) job.m_Go_On = 0;
        };
        job.Entry();
        // The root comes first (open already), then a, a/b, a/b/c.
        EXPECT_EQ(job.Opened(), std::max(0, stop_at - 2));
        Tree_LOCK lock(holder.Root()->m_Tree_Lock);
        for (const char* f : {"a", "a/b", "a/b/c", "d2", "eq", "new", "untick", "bad", "a/b/eq"}) {
            DualTreeCtl_NODE* n = Folder(f);
            if (!n) continue;
            // Open only when listed on both sides, listed only with a mark.
            if (n->Get_Open_State() != 0) {
                EXPECT_TRUE(Listed(f)) << f;
            }
            if (Listed(f)) {
                EXPECT_GE(n->Flag_Diff, 0) << f;
            }
            EXPECT_EQ(n->m_Loaded[0] == 1, n->m_Loaded[1] == 1) << f;
        }
    }
    Open_Diff_THREAD rest(&log, &holder);
    rest.Set_Disk(&disk);
    rest.Set_Policy(&policy);
    rest.Entry();
    for (const std::string& f : k_Opened) EXPECT_TRUE(Open(f)) << f;
    for (const std::string& f : k_Closed) EXPECT_FALSE(Listed(f)) << f;
}

// Run as a job on its own thread: while a folder is read from disk (listed, or walked by the
// check) another thread can take the tree's lock; the job ends with its completion event.
// Every read is made by the job's thread, so a read while the lock is held is the job's own.
TEST_F(OpenDiff, ReadsTheDiskWithoutTheTreeLock)
{
    const std::string bad = t.Path("src/bad");
    auto probe = std::make_unique<Lock_PROBE>(holder.Root()->m_Tree_Lock,
                                              [bad](const std::string& folder, size_t) { return folder == bad ? EIO : 0; });
    policy.m_Threads = 1;
    Open_Diff_THREAD job(&log, &holder);
    job.Set_Disk(probe.get());
    job.Set_Policy(&policy);
    job.m_Walk_Threads = 1;
    ASSERT_EQ(job.Run(), 0);
    job.Join();
    EXPECT_GE(probe->Reads(), 8);  // both sides of a, a/b, a/b/c, d2
    EXPECT_EQ(probe->Locked_Out(), 0);
    EXPECT_TRUE(Open("a/b/c"));
    log.Lines();
    ASSERT_FALSE(log.m_Ids.empty());
    EXPECT_EQ(log.m_Ids.back(), thread_Evt_OpenDiff_Finished);
}

// The window's side meanwhile: the sort order changed and the tree re-sorted, rows opened and
// selected, all under the tree's lock while the job lists and marks (for the thread checker).
TEST_F(OpenDiff, RunsBesideTheWindowChangingTheTree)
{
    for (int round = 0; round < 3; ++round) {
        Fresh_Tree();
        Open_Diff_THREAD job(&log, &holder);
        job.Set_Disk(&disk);
        job.Set_Policy(&policy);
        ASSERT_EQ(job.Run(), 0);
        DualTreeCtl_ROOT* root = holder.Root();
        int turns = 0;
        while (!job.Has_Ended() || turns < 3) {
            Tree_LOCK lock(root->m_Tree_Lock);
            holder.m_Sorter.Reverse_Sort_Priority();
            root->Sort_Children(&holder.m_Sorter);
            for (const char* f : {"a", "eq", "shown"})
                if (DualTreeCtl_NODE* n = Folder(f)) n->i_State ^= st_SELECTED;
            ++turns;
        }
        job.Join();
        for (const std::string& f : k_Opened) EXPECT_TRUE(Open(f)) << f;
        for (const std::string& f : k_Closed) EXPECT_FALSE(Listed(f)) << f;
    }
}
