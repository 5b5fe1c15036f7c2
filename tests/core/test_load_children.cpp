#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deep_tree.h"
#include "jobs/proc_space.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "model/dtree_sort.h"
#include "ops/dir_enum.h"
#include "ops/entry_stats.h"
#include "ops/reload_side.h"
#include "test_fs.h"
#include "util/fs_names.h"

namespace {

class Loading : public ::testing::Test {
protected:
    void SetUp() override
    {
        t.Make_Dir("src");
        t.Make_Dir("dst");
        for (int s = 0; s < 2; ++s) {
            root.m_Name[s] = t.WxPath(s == 0 ? "src" : "dst");
            root.m_Exist[s] = 1;
        }
        root.m_pLog_Sink = &log;
        g_Case_Sensitive = 0;
    }
    void TearDown() override
    {
        g_Case_Sensitive = 0;
        Set_Readdir_Fault_Hook(nullptr);
        Set_Stat_Threads_For_Test(0, 0);
    }

    int Load(DualTreeBASE_ItemNODE* f, int side)
    {
        Proc_SPACE proc(&log, side);
        return proc.Load_Children(f);
    }

    Temp_Dir t;
    DualTreeCtl_ROOT root;
    Log_RECORDER log;
};

}  // namespace

TEST_F(Loading, ListsFoldersFilesHiddenAndLinksAsFiles)
{
    t.Make_Dir("src/dir");
    t.Make_File("src/file.txt", 10);
    t.Make_File("src/.hidden", 1);
    ASSERT_EQ(symlink(".", t.Path("src/loop").c_str()), 0);  // a folder link, never followed
    ASSERT_EQ(mkfifo(t.Path("src/pipe").c_str(), 0644), 0);
    EXPECT_EQ(Load(&root, 0), 0);
    EXPECT_EQ(root.m_Loaded[0], 1);
    EXPECT_EQ(root.Get_Count_Children(), 5);
    EXPECT_NE(root.Find_Child_OneSide(true, 0, "dir"), nullptr);
    EXPECT_NE(root.Find_Child_OneSide(false, 0, ".hidden"), nullptr);
    EXPECT_NE(root.Find_Child_OneSide(false, 0, "loop"), nullptr);
    EXPECT_NE(root.Find_Child_OneSide(false, 0, "pipe"), nullptr);
    EXPECT_EQ(root.Get_Child(0)->m_Name[0], "dir");  // folders are listed first

    // Listing again adds nothing and re-reads what changed.
    DualTreeBASE_ITEM* f = root.Find_Child_OneSide(false, 0, "file.txt");
    t.Make_File("src/file.txt", 99);
    EXPECT_EQ(Load(&root, 0), 0);
    EXPECT_EQ(root.Get_Count_Children(), 5);
    EXPECT_EQ(f->m_pCtl->m_Size[0], 99u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Loading, EmptyFolderAndMissingFolder)
{
    EXPECT_EQ(Load(&root, 1), 0);
    EXPECT_EQ(root.m_Loaded[1], 1);
    EXPECT_EQ(root.Get_Count_Children(), 0);

    root.m_Name[0] = t.WxPath("nowhere");
    EXPECT_EQ(Load(&root, 0), 1);
    EXPECT_EQ(root.m_Loaded[0], 0);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Lines()[0].Contains(t.WxPath("nowhere") + "/"));
    EXPECT_TRUE(log.Lines()[0].EndsWith(wxString::FromUTF8("]\n は存在しません\n")));
}

TEST_F(Loading, PairsBySettingAndKeepsFileAndFolderApart)
{
    t.Make_Dir("src/Docs");
    t.Make_Dir("dst/DOCS");
    t.Make_File("src/x", 1);
    t.Make_Dir("dst/x");
    Load(&root, 0);
    Load(&root, 1);
    EXPECT_EQ(root.Get_Count_Children(), 3);
    DualTreeBASE_ITEM* docs = root.Find_Child_OneSide(true, 0, "Docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->m_Name[1], "DOCS");

    DualTreeCtl_ROOT exact;
    exact.m_Name[0] = root.m_Name[0];
    exact.m_Name[1] = root.m_Name[1];
    exact.m_Exist[0] = exact.m_Exist[1] = 1;
    g_Case_Sensitive = 1;
    Proc_SPACE p0(nullptr, 0), p1(nullptr, 1);
    p0.Load_Children(&exact);
    p1.Load_Children(&exact);
    EXPECT_EQ(exact.Get_Count_Children(), 4);
}

TEST_F(Loading, ListingOneSideFollowsListedFoldersOfTheOtherSide)
{
    for (const char* d : {"src/a", "src/a/b", "dst/a", "dst/a/b", "src/c", "dst/c"}) t.Make_Dir(d);
    t.Make_File("src/a/b/deep.txt", 1);
    t.Make_File("src/c/unseen.txt", 1);
    DTree_SORT sorter;
    root.Load_OneSide(&sorter, 0);
    auto* a = Ctl_Node(root.Find_Child_OneSide(true, 0, "a"));
    a->Load_OneSide(&sorter, 0);
    auto* b = Ctl_Node(a->Find_Child_OneSide(true, 0, "b"));
    b->Load_OneSide(&sorter, 0);

    // The destination root is listed once; every folder already listed on the source
    // gets its destination side listed too, at any depth.
    EXPECT_EQ(Load(&root, 1), 0);
    EXPECT_EQ(a->m_Loaded[1], 1);
    EXPECT_EQ(b->m_Loaded[1], 1);
    auto* c = Ctl_Node(root.Find_Child_OneSide(true, 0, "c"));
    EXPECT_EQ(c->m_Loaded[1], 0);  // never listed on the source: not descended into
    EXPECT_EQ(c->Get_Count_Children(), 0);
}

TEST_F(Loading, NonUtf8NameRoundTrips)
{
    const std::string odd = std::string("caf\xFF") + ".txt";
    t.Make_File("src/" + odd, 7);
    EXPECT_EQ(Load(&root, 0), 0);
    ASSERT_EQ(root.Get_Count_Children(), 1);
    DualTreeBASE_ITEM* e = root.Get_Child(0);
    EXPECT_EQ(e->m_Exist[0], 1);  // the converted name still names the file
    EXPECT_EQ(e->m_pCtl->m_Size[0], 7u);
}

TEST_F(Loading, CancelledListingLeavesFolderUnlisted)
{
    t.Make_File("src/a", 1);
    Proc_SPACE proc(&log, 0);
    proc.m_Go_On = 0;
    EXPECT_EQ(proc.Load_Children(&root), 2);
    EXPECT_EQ(root.m_Loaded[0], 0);
}

// A listing that breaks off part-way (or on its last read) is a failed listing: the tree is
// not touched, the folder stays unlisted, the failure is logged and counted.
TEST_F(Loading, ReadErrorPartWayFailsTheListing)
{
    for (const char* f : {"src/sub/a", "src/sub/b", "src/sub/c"}) {
        t.Make_Dir("src/sub");
        t.Make_File(f, 1);
    }
    ASSERT_EQ(Load(&root, 0), 0);
    auto* sub = Ctl_Node(root.Find_Child_OneSide(true, 0, "sub"));
    ASSERT_NE(sub, nullptr);
    const std::string target = t.Path("src/sub");
    for (size_t after : {0u, 1u, 3u}) {
        SCOPED_TRACE(after);
        Set_Readdir_Fault_Hook([&](const std::string& folder, size_t so_far) {
            return folder == target && so_far == after ? EIO : 0;
        });
        const size_t before = log.Lines().size();
        Proc_SPACE proc(&log, 0);
        EXPECT_EQ(proc.Load_Children(sub), 1);
        EXPECT_EQ(sub->m_Loaded[0], 0);
        EXPECT_EQ(sub->Get_Count_Children(), 0);
        EXPECT_EQ(proc.Errors(), 1);
        ASSERT_EQ(log.Lines().size(), before + 1);
        EXPECT_TRUE(log.Lines().back().Contains("Folder-Reading : [" + t.WxPath("src/sub") + "/] : Error ("));
    }
    Set_Readdir_Fault_Hook(nullptr);
    Proc_SPACE proc(&log, 0);
    EXPECT_EQ(proc.Load_Children(sub), 0);
    EXPECT_EQ(sub->Get_Count_Children(), 3);
    EXPECT_EQ(proc.Errors(), 0);
}

// A folder of one side only has nothing to list on the other: opening it, listing the other
// side's parent again and reloading the destination log nothing.
TEST_F(Loading, FolderOfOneSideOpensQuietly)
{
    t.Make_Dir("src/only");
    t.Make_File("src/only/x", 1);
    DualTree_HOLDER holder;
    DualTreeCtl_ROOT* r = holder.Root();
    r->m_pLog_Sink = &log;
    for (int s = 0; s < 2; ++s) {
        r->m_Name[s] = root.m_Name[s];
        r->m_Exist[s] = 1;
        EXPECT_EQ(r->Load_OneSide(&holder.m_Sorter, s), 0);
    }
    auto* only = Ctl_Node(r->Find_Child_OneSide(true, 0, "only"));
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->Load_OneSide(&holder.m_Sorter, 0), 0);
    EXPECT_EQ(only->Load_OneSide(&holder.m_Sorter, 1), 1);
    EXPECT_EQ(only->m_Loaded[1], 0);
    EXPECT_EQ(only->Get_Count_Children(), 1);
    Proc_SPACE again(&log, 1);
    EXPECT_EQ(again.Load_Children(r), 0);
    EXPECT_EQ(again.Errors(), 0);
    EXPECT_EQ(Reload_Destination_Side(holder, &log), 0);
    EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0];
}

// Deeper than a path can name: reached folder by folder, statted relative to its folder.
TEST_F(Loading, DeepFolderListsBelowPathMax)
{
    const std::string name(20, 'n');
    const int depth = 220;  // 220 * 21 bytes: past PATH_MAX
    const Deep_REMOVER remover{t.Path("src"), name};
    ASSERT_TRUE(Make_Deep_Chain(t.Path("src"), name, depth, "bottom.txt", 42, 1700000000000LL));
    DualTreeBASE_ItemNODE* at = &root;
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(Load(at, 0), 0) << i;
        at = at->Find_Child_OneSide(true, 0, name)->As_Node();
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at->m_Exist[0], 1);
    }
    ASSERT_EQ(Load(at, 0), 0);
    ASSERT_EQ(at->Get_Count_Children(), 1);
    EXPECT_EQ(at->Get_Child(0)->m_Exist[0], 1);
    EXPECT_EQ(at->Get_Child(0)->m_pCtl->m_Size[0], 42u);
    EXPECT_EQ(at->Get_Child(0)->m_pCtl->m_Time[0], 1700000000000LL);
    EXPECT_TRUE(log.Lines().empty());
}

// A listed folder swapped for a link to another folder: the link is not followed.
TEST_F(Loading, FolderSwappedForALinkIsNotFollowed)
{
    t.Make_Dir("src/a");
    t.Make_Dir("elsewhere");
    t.Make_File("elsewhere/secret", 1);
    ASSERT_EQ(Load(&root, 0), 0);
    auto* a = root.Find_Child_OneSide(true, 0, "a")->As_Node();
    ASSERT_EQ(rename(t.Path("src/a").c_str(), t.Path("src/a_old").c_str()), 0);
    ASSERT_EQ(symlink(t.Path("elsewhere").c_str(), t.Path("src/a").c_str()), 0);
    Proc_SPACE proc(&log, 0);
    EXPECT_EQ(proc.Load_Children(a), 1);
    EXPECT_EQ(a->Get_Count_Children(), 0);
    EXPECT_EQ(a->m_Loaded[0], 0);
    EXPECT_EQ(proc.Errors(), 1);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Lines()[0].Contains("links are not followed"));
}

// Names in log lines are shown, never raw: a control character cannot forge a line.
TEST_F(Loading, FailedFolderNameIsLoggedSafely)
{
    root.m_Name[0] = t.WxPath("no\nwhere");
    EXPECT_EQ(Load(&root, 0), 1);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Lines()[0].Contains("no\\nwhere"));
}

// Both sides of a folder of awkward entries, listed and sorted as opening it does: every row
// shows the names, presence, sizes and times that lstat gives for each side's own entry, whether
// the statuses are read by one thread or by several.
TEST_F(Loading, AwkwardEntriesShowWhatEachSideHolds)
{
    struct Made {
        const char* rel;  // under src/ or dst/
        char kind;        // 'f' file, 'd' folder, 'l' link, 'p' FIFO
        size_t size;
    };
    const Made made[] = {
        {"src/caf\xC3\xA9", 'f', 3},   {"dst/CAF\xC3\x89", 'f', 4},   // a case pair outside ASCII
        {"src/bad\xFF", 'f', 5},       {"dst/bad\xFF", 'f', 6},       // not UTF-8, on both sides
        {"src/bad\xFE\xC3", 'f', 7},                                  // not UTF-8, truncated sequence
        {"src/same", 'f', 1},          {"src/SAME", 'f', 2},          // exact names only
        {"dst/Same", 'f', 8},                                         // ambiguous: pairs with none
        {"src/link", 'l', 0},          {"dst/link", 'f', 9},          // a link is an entry of its own
        {"src/pipe", 'p', 0},          {"dst/pipe", 'p', 0},
        {"src/Dir", 'd', 0},           {"dst/dir", 'd', 0},
        {"src/\xC3\x9F", 'f', 10},     {"dst/SS", 'f', 11},           // no one-to-many folding
        {"src/\xF0\x9F\x98\x80", 'f', 12},
    };
    for (const Made& m : made) {
        switch (m.kind) {
        case 'f': t.Make_File(m.rel, m.size); break;
        case 'd': t.Make_Dir(m.rel); break;
        case 'l': ASSERT_EQ(symlink("no/such/target", t.Path(m.rel).c_str()), 0); break;
        case 'p': ASSERT_EQ(mkfifo(t.Path(m.rel).c_str(), 0644), 0); break;
        }
    }
    for (int threads : {0, 1, 3, 8}) {
        SCOPED_TRACE(threads);
        Set_Stat_Threads_For_Test(threads ? 1 : 0, threads);
        root.Delete_Children();
        root.m_Loaded[0] = root.m_Loaded[1] = 0;
        DTree_SORT sorter;
        EXPECT_EQ(root.Load_OneSide(&sorter, 0), 0);
        EXPECT_EQ(root.Load_OneSide(&sorter, 1), 0);

        // name on each side as bytes (To_FS undoes the stand-ins of non-UTF-8 bytes).
        std::string rows;
        for (int i = 0; i < root.Get_Count_Children(); ++i) {
            const DualTreeBASE_ITEM* e = root.Get_Child(i);
            for (int s = 0; s < 2; ++s) {
                rows += (s ? "/" : "") + To_FS(e->m_Name[s]);
                if (e->m_Name[s].empty()) {
                    EXPECT_EQ(e->m_Exist[s], 0);
                    continue;
                }
                struct stat st;
                const std::string path = t.Path((s ? "dst/" : "src/") + To_FS(e->m_Name[s]));
                ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
                EXPECT_EQ(e->m_Exist[s], 1) << path;
                EXPECT_EQ(e->m_pCtl->m_Time[s], (int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000) << path;
                EXPECT_EQ(e->m_pCtl->m_Size[s], e->isNode() ? k_Invalid_Size : (uint64_t)st.st_size) << path;
            }
            rows += e->isNode() ? "| " : " ";
        }
        EXPECT_EQ(rows, "Dir/dir| bad\xFF/bad\xFF caf\xC3\xA9/CAF\xC3\x89 link/link pipe/pipe bad\xFE\xC3/ SAME/ same/ "
                        "\xC3\x9F/ \xF0\x9F\x98\x80/ /Same /SS ");
    }
    Set_Stat_Threads_For_Test(0, 0);
    EXPECT_TRUE(log.Lines().empty());
}

// Statuses read by several threads land at their own entries; a stop leaves the rest unread
// and still returns with every thread joined.
TEST_F(Loading, StatusesByThreadsAndStop)
{
    std::vector<Dir_Entry> entries(3000);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].m_Bytes = "f" + std::to_string(i);
        if (i % 7 != 0) t.Make_File("src/" + entries[i].m_Bytes, i);  // every 7th is missing
    }
    const int fd = open(t.Path("src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Set_Stat_Threads_For_Test(1, 4);
    std::vector<Entry_STAT> out;
    EXPECT_EQ(Stat_Entries_At(fd, entries, out, nullptr), 4);
    ASSERT_EQ(out.size(), entries.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].m_Ok, i % 7 != 0) << i;
        if (out[i].m_Ok) {
            EXPECT_EQ(out[i].m_Size, i) << i;
        }
    }
    // A stop asked for after a few blocks: nothing after it is read.
    std::atomic<int> asked{0};
    Stat_Entries_At(fd, entries, out, [&] { return asked.fetch_add(1) < 3; });
    size_t read = 0;
    for (const Entry_STAT& s : out) read += s.m_Ok;
    EXPECT_LT(read, entries.size() / 2);
    Set_Stat_Threads_For_Test(0, 0);
    close(fd);
}
