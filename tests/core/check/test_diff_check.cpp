#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include "deep_tree.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "ops/check/diff_check.h"
#include "ops/disk/dir_enum.h"
#include "step_disk.h"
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
        root->m_pDisk = &disk;
        for (int s = 0; s < 2; ++s) {
            root->m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
            root->m_Exist[s] = 1;
            root->Load_OneSide(&holder.m_Sorter, s);
        }
        return root;
    }
    int Run(int* errors = nullptr)
    {
        Diff_Chk_THREAD job(&log, &holder);
        job.Set_Disk(&disk);
        job.Entry();
        if (errors) *errors = job.Errors();
        return holder.Root()->Flag_Diff;
    }
    // Log lines holding text.
    int Lines_With(const wxString& text)
    {
        int n = 0;
        for (const wxString& l : log.Lines()) n += l.Contains(text);
        return n;
    }
    DualTreeCtl_NODE* Folder(DualTreeBASE_ItemNODE* in, const char* name, int side = 0)
    {
        return Ctl_Node(in->Find_Child_OneSide(true, side, name));
    }

    Temp_Dir t;
    Step_DISK disk;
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
    Dirs("sub");
    Dirs("sub/X");
    t.Make_Dir("src/sub/Y");
    t.Make_Dir("dst/sub/Z");
    Dirs("empty");
    DualTreeCtl_ROOT* root = Load();
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(Folder(root, "names")->Flag_Diff, k_Diff_Structure);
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
    job.Set_Disk(&disk);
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

// On disk, names pair as the tree pairs them: exact names first, a loose match (letter case
// ignored by the setting) only when unambiguous; files and folders apart.
TEST_F(DiffCheck, NamesPairAsInTheTree)
{
    struct Case {
        const char* what;
        std::vector<const char*> src, dst;  // a trailing '/' makes a folder
        int bits_loose, bits_exact;
    } cases[] = {
        {"file case only", {"Read.me"}, {"READ.ME"}, 0, k_Diff_Structure},
        {"exact wins, the other stays alone", {"A.txt", "a.txt"}, {"a.txt"}, k_Diff_Structure, k_Diff_Structure},
        {"two loose candidates", {"B.txt", "b.TXT"}, {"b.txt"}, k_Diff_Structure, k_Diff_Structure},
        {"folder case only", {"Docs/"}, {"DOCS/"}, 0, k_Diff_Structure},
        {"two loose folders", {"Ab/", "AB/"}, {"ab/"}, k_Diff_Structure, k_Diff_Structure},
        {"file against folder", {"x"}, {"X/"}, k_Diff_Structure, k_Diff_Structure},
        // Composed (NFC) and decomposed (NFD) spellings pair under the same switch.
        {"file composed / decomposed", {"caf\xC3\xA9"}, {"CAFE\xCC\x81"}, 0, k_Diff_Structure},
        {"folder decomposed / composed", {"\xE3\x81\x8B\xE3\x82\x99/"}, {"\xE3\x81\x8C/"}, 0, k_Diff_Structure},
        {"both spellings on one side", {"\xC3\xA9", "e\xCC\x81"}, {"e\xCC\x81"}, k_Diff_Structure, k_Diff_Structure},
    };
    for (int exact = 0; exact < 2; ++exact) {
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        g_Case_Sensitive = (int8_t)exact;
        int n = 0;
        for (const Case& c : cases) {
            const std::string dir = "c" + std::to_string(exact) + "_" + std::to_string(n++);
            Dirs(dir);
            for (int s = 0; s < 2; ++s)
                for (std::string e : s == 0 ? c.src : c.dst) {
                    const std::string rel = (s == 0 ? "src/" : "dst/") + dir + "/" + e;
                    if (e.back() == '/') t.Make_Dir(rel);
                    else t.Make_File(rel, 1, T0);
                }
        }
        DualTreeCtl_ROOT* root = Load();
        Run();
        n = 0;
        for (const Case& c : cases) {
            const std::string dir = "c" + std::to_string(exact) + "_" + std::to_string(n++);
            DualTreeCtl_NODE* f = Folder(root, dir.c_str());
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->Flag_Diff, exact ? c.bits_exact : c.bits_loose) << c.what << " exact=" << exact;
            // The folders added on disk are the entries the tree makes when it lists them.
            const int added = f->Get_Count_Children();
            f->Load_OneSide(&holder.m_Sorter, 0);
            f->Load_OneSide(&holder.m_Sorter, 1);
            int folders = 0;
            for (int i = 0; i < f->Get_Count_Children(); ++i) folders += f->Get_Child(i)->isNode();
            EXPECT_EQ(added, folders) << c.what << " exact=" << exact;
        }
    }
    // The loosely paired folder is one entry carrying both spellings.
    g_Case_Sensitive = 0;
    holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
    DualTreeCtl_ROOT* root = Load();
    Run();
    DualTreeCtl_NODE* docs = Folder(Folder(root, "c0_3"), "Docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->m_Name[1], "DOCS");
    EXPECT_EQ(docs->Flag_Diff, 0);
    EXPECT_EQ(Lines_With(" : Error"), 0);
}

// A listing that breaks off, on either side, at any point of an unopened folder or of a
// folder below it: an error line, counted, the error bit; never "no difference".
TEST_F(DiffCheck, ReadErrorPartWayIsAnErrorNeverAnAnswer)
{
    Dirs("f");
    Dirs("f/g");
    for (const char* n : {"f/a", "f/b", "f/g/c", "f/g/d"}) Pair(n, 1, T0, 1, T0);
    struct Case {
        const char* folder;
        size_t after;
    } cases[] = {{"src/f", 0}, {"dst/f", 1}, {"dst/f", 3}, {"src/f/g", 2}, {"dst/f/g", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " after " + std::to_string(c.after));
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        DualTreeCtl_ROOT* root = Load();
        const std::string target = t.Path(c.folder);
        disk.m_Read_Folder = [&](const std::string& folder, size_t so_far) {
            return folder == target && so_far == c.after ? EIO : 0;
        };
        const int lines = Lines_With("Folder-Reading : [" + t.WxPath(c.folder) + "] : Error (");
        int errors = 0;
        Run(&errors);
        EXPECT_EQ(Lines_With("Folder-Reading : [" + t.WxPath(c.folder) + "] : Error ("), lines + 1);
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(Folder(root, "f")->Flag_Diff & (k_Diff_Error | k_Diff_Structure | k_Diff_Content), k_Diff_Error);
        disk.m_Read_Folder = nullptr;
    }
    holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
    int errors = 0;
    Load();
    EXPECT_EQ(Run(&errors), 0);
    EXPECT_EQ(errors, 0);
}

// Two identical trees far deeper than the open-file limit and than a path can name.
TEST_F(DiffCheck, DeepTreesUnderTheUsualOpenFileLimit)
{
    const int depth = 1500;
    const std::string name = "level";  // 1500 * 6 bytes: past PATH_MAX too
    Dirs("deep");
    const Deep_REMOVER removers[2] = {{t.Path("src"), "deep"}, {t.Path("dst"), "deep"}};
    for (const char* side : {"src/deep", "dst/deep"})
        ASSERT_TRUE(Make_Deep_Chain(t.Path(side), name, depth, "bottom.dat", 5, T0));
    {
        Fd_Limit_SCOPE limit(1024);
        ASSERT_TRUE(limit.Ok());
        DualTreeCtl_ROOT* root = Load();
        int errors = -1;
        EXPECT_EQ(Run(&errors), 0);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(Folder(root, "deep")->Flag_Diff, 0);
        EXPECT_EQ(log.Lines().size(), 2u);

        // And a difference at the bottom is found there.
        ASSERT_TRUE(Touch_Deep_File(t.Path("dst/deep"), name, depth, "bottom.dat", 6, T0));
        root->Reset_Flag_Diff();
        Run(&errors);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(Folder(root, "deep")->Flag_Diff, k_Diff_Content);
    }
}

// No descriptor left, wherever in the walk that happens: an error line, counted, the error
// bit, never a false difference.
TEST_F(DiffCheck, RunningOutOfDescriptorsIsAnError)
{
    Dirs("f");
    Dirs("f/g");
    Dirs("f/g/h");
    Pair("f/g/h/x", 1, T0, 1, T0);
    // The same walk with descriptors to spare, and once failing, which also primes the
    // sanitizers' type checks (they need descriptors of their own).
    Load();
    ASSERT_EQ(Run(), 0);
    holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
    Load();
    disk.m_Read_Folder = [](const std::string&, size_t) { return EMFILE; };
    Run();
    disk.m_Read_Folder = nullptr;
    int short_runs = 0;
    for (int spare = 1; spare <= 8; ++spare) {
        SCOPED_TRACE(spare);
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        DualTreeCtl_ROOT* root = Load();
        int errors = 0;
        Diff_Chk_THREAD job(&log, &holder);
        job.Set_Disk(&disk);
        {
            // Every descriptor below the lowered limit taken but `spare`.
            std::vector<int> fillers;
            Fd_Limit_SCOPE limit(256);
            ASSERT_TRUE(limit.Ok());
            for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
            ASSERT_EQ(errno, EMFILE);
            for (int i = 0; i < spare && !fillers.empty(); ++i) {
                close(fillers.back());
                fillers.pop_back();
            }
            job.Entry();
            errors = job.Errors();
            for (int fd : fillers) close(fd);
        }
        const int bits = Folder(root, "f")->Flag_Diff;
        if (errors == 0) {
            EXPECT_EQ(bits, 0);  // enough descriptors after all
            continue;
        }
        ++short_runs;
        EXPECT_EQ(bits & (k_Diff_Error | k_Diff_Structure | k_Diff_Content), k_Diff_Error);
        EXPECT_GE(Lines_With("Folder-Reading : ["), 1);
        EXPECT_GE(Lines_With(" : Error (Too many open files)"), 1);
    }
    EXPECT_GE(short_runs, 4);  // the walk ran out at several points
}

// The progress counts each folder examined, through the tree and on disk alike.
TEST_F(DiffCheck, ProgressCountsTheFoldersExamined)
{
    Dirs("a");
    Dirs("a/b");
    Dirs("c");
    Pair("a/b/f", 1, T0, 1, T0);
    DualTreeCtl_ROOT* root = Load();
    Folder(root, "c")->Load_OneSide(&holder.m_Sorter, 0);
    Folder(root, "c")->Load_OneSide(&holder.m_Sorter, 1);
    Diff_Chk_THREAD job(&log, &holder);
    job.Set_Disk(&disk);
    job.Entry();
    EXPECT_EQ(job.m_Progress.Snapshot().m_Items_Done, 4);  // the root, a, a/b and c
}

// A folder opened while the check examines it on disk keeps its listing: the check's last
// store leaves it listed, so the backup copies what the tree shows (unticked files too).
TEST_F(DiffCheck, FolderOpenedDuringTheCheckStaysListed)
{
    Dirs("f");
    Dirs("f/g");
    Pair("f/same", 1, T0, 1, T0);
    Pair("f/newer", 1, T0 + 9000, 1, T0);
    DualTreeCtl_ROOT* root = Load();
    DualTreeCtl_NODE* f = Folder(root, "f");
    Diff_Chk_THREAD job(&log, &holder);
    job.Set_Disk(&disk);
    int calls = 0;
    job.m_After_Listing_Hook = [&](DualTreeCtl_NODE* node) {
        if (node != f) return;
        ++calls;
        Tree_LOCK lock(root->m_Tree_Lock);
        f->Load_OneSide(&holder.m_Sorter, 0);
        f->Load_OneSide(&holder.m_Sorter, 1);
    };
    job.Entry();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f->m_Loaded[0], 1);
    EXPECT_EQ(f->m_Loaded[1], 1);
    EXPECT_EQ(f->Get_Count_Children(), 3);  // g, same, newer: nothing added twice
    EXPECT_EQ(f->Flag_Diff, -1);            // left to a check through the tree

    // The next check compares it through the tree, where an unticked file does not count.
    DualTreeBASE_ITEM* newer = f->Find_Child_OneSide(false, 0, "newer");
    ASSERT_NE(newer, nullptr);
    newer->m_pCtl->Set_Backup_Opt(0);
    root->Reset_Flag_Diff();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(f->Flag_Diff, 0);
}

namespace {

// Every folder entry below in: its name, its mark and how it was listed, depth first.
void Marks_Of(const DualTreeBASE_ItemNODE* in, const std::string& at, std::vector<std::string>& out)
{
    for (int i = 0; i < in->Get_Count_Children(); ++i) {
        const DualTreeBASE_ITEM* c = in->Get_Child(i);
        if (!c->isNode()) continue;
        const DualTreeCtl_NODE* n = Ctl_Node(const_cast<DualTreeBASE_ITEM*>(c));
        const std::string p = at + "/" + std::string(n->m_Name[0].empty() ? n->m_Name[1].utf8_str() : n->m_Name[0].utf8_str());
        out.push_back(p + " " + std::to_string(n->Flag_Diff) + " " + std::to_string(n->m_Loaded[0]) + "," +
                      std::to_string(n->m_Loaded[1]));
        Marks_Of(n, p, out);
    }
}

}  // namespace

// The walk on disk by one thread or by eight gives the same marks and the same log lines in
// the same order, whatever the tree holds.
TEST_F(DiffCheck, ThreadsChangeNothingButTheSpeed)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> make;  // dir: relative, on both sides already
        int bits;
    } cases[] = {
        {"identical bushy", [&](const std::string& d) {
             for (int i = 0; i < 12; ++i) {
                 const std::string sub = d + "/s" + std::to_string(i);
                 Dirs(sub);
                 Dirs(sub + "/deeper");
                 for (int k = 0; k < 3; ++k) Pair(sub + "/deeper/f" + std::to_string(k), (size_t)k, T0, (size_t)k, T0);
             }
         }, 0},
        {"links, never followed", [&](const std::string& d) {
             Dirs(d + "/real");
             Pair(d + "/real/x", 3, T0, 3, T0);
             for (const char* side : {"src/", "dst/"}) {
                 ASSERT_EQ(symlink("real", t.Path(side + d + "/to_dir").c_str()), 0);
                 ASSERT_EQ(symlink("/nonexistent", t.Path(side + d + "/dangling").c_str()), 0);
             }
         }, 0},
        {"link against folder", [&](const std::string& d) {
             t.Make_Dir("src/" + d + "/thing");
             ASSERT_EQ(symlink(".", t.Path("dst/" + d + "/thing").c_str()), 0);
         }, k_Diff_Structure},
        {"odd names", [&](const std::string& d) {
             for (const std::string n : {"-dash", "new\nline", "bad\xff" "byte", " space ", "[x] : y"}) {
                 Dirs(d + "/" + n);
                 Pair(d + "/" + n + "/" + n, 1, T0, 1, T0);
             }
         }, 0},
        {"unreadable folder", [&](const std::string& d) {
             Dirs(d + "/a");
             Dirs(d + "/a/locked");
             Dirs(d + "/b");
             Pair(d + "/b/f", 1, T0, 1, T0);
         }, k_Diff_Error},
        {"difference deep down", [&](const std::string& d) {
             std::string p = d;
             for (int i = 0; i < 6; ++i) {
                 for (int k = 0; k < 3; ++k) Dirs(p + "/side" + std::to_string(k));
                 p += "/level";
                 Dirs(p);
             }
             Pair(p + "/bottom", 5, T0, 6, T0);
         }, k_Diff_Content},
        {"folder on one side", [&](const std::string& d) {
             Dirs(d + "/both");
             t.Make_Dir("src/" + d + "/both/only_here");
         }, k_Diff_Structure},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dir = "c" + std::to_string(n++);
        Dirs(dir);
        c.make(dir);
    }
    const std::string locked = t.Path("dst/c4/a/locked");
    disk.m_Read_Folder = [&](const std::string& folder, size_t) { return folder == locked ? EACCES : 0; };

    std::vector<std::string> want_marks;
    std::vector<wxString> want_lines;
    int want_errors = -1;
    for (int threads : {1, 8, 8, 8, 8}) {
        SCOPED_TRACE(threads);
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        DualTreeCtl_ROOT* root = Load();
        const size_t before = log.Lines().size();
        Diff_Chk_THREAD job(&log, &holder);
        job.Set_Disk(&disk);
        job.m_Walk_Threads = threads;
        job.Entry();
        std::vector<wxString> lines;  // a run may pass a second boundary: compared unstamped
        for (size_t i = before; i < log.Lines().size(); ++i) lines.push_back(Unstamp(log.Lines()[i]));
        std::vector<std::string> marks;
        Marks_Of(root, "", marks);
        if (want_errors < 0) {
            want_marks = marks;
            want_lines = lines;
            want_errors = job.Errors();
            n = 0;
            for (const Case& c : cases) {
                DualTreeCtl_NODE* f = Folder(root, ("c" + std::to_string(n++)).c_str());
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(f->Flag_Diff, c.bits) << c.what;
            }
            EXPECT_EQ(want_errors, 1);
            EXPECT_EQ(Lines_With("Folder-Reading : [" + t.WxPath("dst/c4/a/locked") + "] : Error ("), 1);
            continue;
        }
        EXPECT_EQ(marks, want_marks);
        EXPECT_EQ(lines, want_lines);
        EXPECT_EQ(job.Errors(), want_errors);
    }
}

// A stop in the middle of a walk by eight threads: the workers leave within their current
// folder, nothing more is read, and the job still reports its end.
TEST_F(DiffCheck, StopDuringTheParallelWalkEndsPromptly)
{
    for (int i = 0; i < 150; ++i) {
        Dirs("d" + std::to_string(i));
        Dirs("d" + std::to_string(i) + "/e");
    }
    std::atomic<bool> stopped{false};
    std::atomic<int> reads_after{0}, reads{0};
    disk.m_Read_Folder = [&](const std::string&, size_t) {
        ++reads;
        if (stopped) ++reads_after;
        return 0;
    };
    DualTreeCtl_ROOT* root = Load();
    Diff_Chk_THREAD job(&log, &holder);
    job.Set_Disk(&disk);
    job.m_Walk_Threads = 8;
    int listed = 0;
    job.m_After_Listing_Hook = [&](DualTreeCtl_NODE*) {
        if (++listed == 20) {
            stopped = true;
            job.m_Go_On = 0;
        }
    };
    job.Entry();
    disk.m_Read_Folder = nullptr;
    EXPECT_EQ(listed, 20);
    EXPECT_EQ(root->Flag_Diff, -1);
    EXPECT_EQ(Folder(root, "d149")->Flag_Diff, -1);
    // Each worker may finish the listings of the folder pair it holds (two reads a side).
    EXPECT_LE(reads_after.load(), 8 * 4);
    EXPECT_LT(reads.load(), 150 * 2 * 4 / 2);
    log.Lines();
    EXPECT_EQ(std::count(log.m_Ids.begin(), log.m_Ids.end(), (int)thread_Evt_DiffChk_Finished), 1);
}

// The descriptor limits hold with eight threads too: a tree far deeper than the limit, and
// no descriptor left at points of the walk (an error then, never a false answer).
TEST_F(DiffCheck, DescriptorLimitsHoldWithThreads)
{
    const int depth = 1500;
    for (int i = 0; i < 6; ++i) {
        Dirs("w" + std::to_string(i));
        Dirs("w" + std::to_string(i) + "/x");
        Pair("w" + std::to_string(i) + "/x/f", 1, T0, 1, T0);
    }
    auto Check = [&](int* errors) {
        Diff_Chk_THREAD job(&log, &holder);
        job.Set_Disk(&disk);
        job.m_Walk_Threads = 8;
        job.Entry();
        *errors = job.Errors();
    };
    {
        Dirs("deep");
        const Deep_REMOVER removers[2] = {{t.Path("src"), "deep"}, {t.Path("dst"), "deep"}};
        for (const char* side : {"src/deep", "dst/deep"})
            ASSERT_TRUE(Make_Deep_Chain(t.Path(side), "level", depth, "bottom.dat", 5, T0));
        Fd_Limit_SCOPE limit(1024);
        ASSERT_TRUE(limit.Ok());
        DualTreeCtl_ROOT* root = Load();
        int errors = -1;
        Check(&errors);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(root->Flag_Diff, 0);
        ASSERT_TRUE(Touch_Deep_File(t.Path("dst/deep"), "level", depth, "bottom.dat", 6, T0));
        root->Reset_Flag_Diff();
        Check(&errors);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(Folder(root, "deep")->Flag_Diff, k_Diff_Content);
    }
    // A failing run first primes the sanitizers' type checks (they need descriptors of their own).
    {
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        Load();
        disk.m_Read_Folder = [](const std::string&, size_t) { return EMFILE; };
        int errors = 0;
        Check(&errors);
        disk.m_Read_Folder = nullptr;
    }
    for (int spare = 2; spare <= 40; spare += 2) {
        SCOPED_TRACE(spare);
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        DualTreeCtl_ROOT* root = Load();
        int errors = 0;
        {
            std::vector<int> fillers;
            Fd_Limit_SCOPE limit(256);
            ASSERT_TRUE(limit.Ok());
            for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
            for (int i = 0; i < spare && !fillers.empty(); ++i) {
                close(fillers.back());
                fillers.pop_back();
            }
            Check(&errors);
            for (int fd : fillers) close(fd);
        }
        for (int i = 0; i < 6; ++i) {
            const int bits = Folder(root, ("w" + std::to_string(i)).c_str())->Flag_Diff;
            EXPECT_TRUE(bits == 0 || bits == -1 || bits == k_Diff_Error) << bits;
        }
        if (errors == 0) EXPECT_EQ(root->Flag_Diff, 0);
        else EXPECT_EQ(Lines_With(" : Error (Too many open files)") >= 1, true);
    }
}
