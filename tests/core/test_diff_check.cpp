#include <chrono>
#include <gtest/gtest.h>

#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "ops/diff_check.h"
#include "test_fs.h"

namespace {

constexpr int64_t T0 = 1700000000000LL;

class DiffCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        t.Make_Dir("src");
        t.Make_Dir("dst");
        g_DeadBand_Sec = 2;
        g_Case_Sensitive = 0;
    }
    void TearDown() override
    {
        g_DeadBand_Sec = 2;
        g_Case_Sensitive = 0;
    }
    // The same relative file on both sides, with the given sizes and times.
    void Pair(const std::string& rel, size_t s0, int64_t t0, size_t s1, int64_t t1)
    {
        t.Make_File("src/" + rel, s0, t0);
        t.Make_File("dst/" + rel, s1, t1);
    }
    void Dirs(const std::string& rel)
    {
        t.Make_Dir("src/" + rel);
        t.Make_Dir("dst/" + rel);
    }
    DualTreeCtl_ROOT* Load()
    {
        DualTreeCtl_ROOT* root = holder.Root();
        root->m_pLog_Sink = &log;
        for (int s = 0; s < 2; ++s) {
            root->m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
            root->m_Exist[s] = 1;
            root->Load_OneSide(&holder.m_Sorter, s);
        }
        return root;
    }
    int Run()
    {
        Diff_Chk_THREAD job(&log, &holder);
        job.Entry();
        return holder.Root()->Flag_Diff;
    }
    DualTreeCtl_NODE* Folder(DualTreeBASE_ItemNODE* in, const char* name, int side = 0)
    {
        return Ctl_Node(in->Find_Child_OneSide(true, side, name));
    }

    Temp_Dir t;
    DualTree_HOLDER holder;
    Log_RECORDER log;
};

}  // namespace

TEST_F(DiffCheck, UnopenedFolderTable)
{
    struct Case {
        const char* what;
        int band;
        size_t s0;
        int64_t t0;
        size_t s1;
        int64_t t1;
        int bits;
    } cases[] = {
        {"identical", 2, 5, T0, 5, T0, 0},
        {"1 s apart in band", 2, 5, T0 + 1000, 5, T0, 0},
        {"1 s apart, band 0", 0, 5, T0 + 1000, 5, T0, k_Diff_Content},
        {"a millisecond, band 0", 0, 5, T0 + 1, 5, T0, k_Diff_Content},
        {"same time other size", 9, 5, T0, 6, T0, k_Diff_Content},
        {"destination newer", 2, 5, T0, 5, T0 + 5000, k_Diff_Content},
    };
    // One folder per case, one run per dead band.
    for (int band : {0, 2, 9}) {
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        g_DeadBand_Sec = band;
        DualTreeCtl_ROOT* root = nullptr;
        int n = 0;
        for (const Case& c : cases) {
            if (c.band != band) continue;
            std::string dir = "b" + std::to_string(band) + "_" + std::to_string(n++);
            Dirs(dir);
            Pair(dir + "/x.dat", c.s0, c.t0, c.s1, c.t1);
        }
        root = Load();
        Run();
        n = 0;
        for (const Case& c : cases) {
            if (c.band != band) continue;
            std::string dir = "b" + std::to_string(band) + "_" + std::to_string(n++);
            DualTreeCtl_NODE* f = Folder(root, dir.c_str());
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->Flag_Diff, c.bits) << c.what;
            EXPECT_EQ(f->m_Loaded[0], -1) << c.what;
            EXPECT_EQ(f->Get_Count_Children(), 0) << c.what;  // files never enter the tree here
        }
    }
}

TEST_F(DiffCheck, EmptySidesAndStructure)
{
    EXPECT_EQ(Run(), 0);  // nothing loaded, nothing differs
    holder.Root()->Reset_Flag_Diff();

    Dirs("names");
    Pair("names/a", 1, T0, 1, T0);
    t.Make_File("src/names/b", 1, T0);
    t.Make_File("dst/names/c", 1, T0);
    Dirs("case");
    t.Make_File("src/case/Read.me", 1, T0);
    t.Make_File("dst/case/READ.ME", 1, T0);
    Dirs("sub");
    Dirs("sub/X");
    t.Make_Dir("src/sub/Y");
    t.Make_Dir("dst/sub/Z");
    Dirs("empty");
    DualTreeCtl_ROOT* root = Load();
    EXPECT_EQ(Run(), 3);
    EXPECT_EQ(Folder(root, "names")->Flag_Diff, k_Diff_Structure);
    EXPECT_EQ(Folder(root, "case")->Flag_Diff, k_Diff_Structure);  // on disk, case always counts
    EXPECT_EQ(Folder(root, "empty")->Flag_Diff, 0);
    DualTreeCtl_NODE* sub = Folder(root, "sub");
    EXPECT_EQ(sub->Flag_Diff, k_Diff_Structure);
    DualTreeCtl_NODE* x = Folder(sub, "X");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Flag_Diff, 0);
    EXPECT_NE(x->m_Exist[1], 0);
    DualTreeCtl_NODE* y = Folder(sub, "Y");
    DualTreeCtl_NODE* z = Folder(sub, "Z", 1);
    ASSERT_TRUE(y && z);
    EXPECT_EQ(y->m_Exist[1], 0);
    EXPECT_EQ(z->m_Exist[0], 0);
}

TEST_F(DiffCheck, TickedEntriesOfListedFoldersCount)
{
    Pair("same.txt", 1, T0, 1, T0);
    Pair("newer.txt", 1, T0 + 9000, 1, T0);
    t.Make_File("src/only-src.txt", 1, T0);
    Dirs("off");
    Pair("off/x", 1, T0 + 9000, 1, T0);
    DualTreeCtl_ROOT* root = Load();
    EXPECT_EQ(Run(), 3);  // newer.txt, only-src.txt and the folder "off"

    // Unticked entries are not examined and do not count; an unticked folder keeps its mark.
    holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
    root = Load();
    root->Find_Child_OneSide(false, 0, "newer.txt")->m_pCtl->Set_Backup_Opt(0);
    DualTreeCtl_NODE* off = Folder(root, "off");
    off->Set_Backup_Opt(0);
    off->Flag_Diff = -1;
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(off->Flag_Diff, -1);
    EXPECT_EQ(off->m_Loaded[0], 0);

    // A stored answer is not looked at again until the marks are reset.
    root->Find_Child_OneSide(false, 0, "newer.txt")->m_pCtl->Set_Backup_Opt(1);
    EXPECT_EQ(Run(), 1);
    root->Reset_Flag_Diff();
    EXPECT_EQ(Run(), 2);
}

TEST_F(DiffCheck, OpenedFolderIsComparedThroughTheTree)
{
    Dirs("open");
    Pair("open/a", 1, T0, 1, T0);
    Pair("open/b", 1, T0, 2, T0);
    DualTreeCtl_ROOT* root = Load();
    DualTreeCtl_NODE* open = Folder(root, "open");
    open->Load_OneSide(&holder.m_Sorter, 0);
    open->Load_OneSide(&holder.m_Sorter, 1);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(open->Flag_Diff, 1);  // a count of differing children
    EXPECT_EQ(open->m_Loaded[0], 1);

    // Listed on the source only although it exists on the destination: reported, not stored.
    holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
    root = Load();
    open = Folder(root, "open");
    open->Load_OneSide(&holder.m_Sorter, 0);
    open->m_Loaded[1] = 0;
    Run();
    EXPECT_EQ(root->Flag_Diff, -1);
    bool logged = false;
    for (const wxString& l : log.Lines()) logged |= l.Contains("*** Fatal-Error *** 100");
    EXPECT_TRUE(logged);
}

TEST_F(DiffCheck, StoppedCheckLeavesFoldersUnchecked)
{
    Dirs("a");
    Dirs("b");
    DualTreeCtl_ROOT* root = Load();
    Diff_Chk_THREAD job(&log, &holder);
    job.m_Go_On = 0;
    job.Entry();
    EXPECT_EQ(root->Flag_Diff, -1);
    EXPECT_EQ(Folder(root, "a")->Flag_Diff, -1);
    EXPECT_EQ(Folder(root, "a")->m_Loaded[0], 0);
    // The job still reports its end, and its log lines frame it.
    const auto& lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].EndsWith("*** Diff-Check Start ***\n"));
    EXPECT_TRUE(lines[1].EndsWith("*** Diff-Check End   ***\n"));
    EXPECT_EQ(std::count(log.m_Ids.begin(), log.m_Ids.end(), (int)thread_Evt_DiffChk_Finished), 1);
}

TEST_F(DiffCheck, RepaintRequestsAreCoalesced)
{
    for (int i = 0; i < 400; ++i) Dirs(std::to_string(i));
    DualTreeCtl_ROOT* root = Load();
    auto t0 = std::chrono::steady_clock::now();
    Run();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    log.Lines();
    const long repaints = std::count(log.m_Ids.begin(), log.m_Ids.end(), (int)thread_Evt_Repaint);
    EXPECT_GE(repaints, 1);
    EXPECT_LE(repaints, ms / Diff_Chk_THREAD::k_Repaint_Interval_Ms + 1);
    EXPECT_EQ(root->Flag_Diff, 0);
}
