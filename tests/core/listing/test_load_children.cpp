#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/listing/load_children.h"
#include "deep_tree.h"
#include "lock_probe.h"
#include "step_disk.h"
#include "jobs/proc_space.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "model/dtree_sort.h"
#include "ops/disk/dir_enum.h"
#include "ops/disk/entry_stats.h"
#include "ops/listing/listing_prefetch.h"
#include "ops/listing/load_sides.h"
#include "ops/listing/reload_side.h"
#include "test_fs.h"
#include "ops/disk/disk_kind.h"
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
        root.m_pDisk = &disk;
        root.m_pPolicy = &policy;
        g_Case_Sensitive = 0;
    }
    void TearDown() override { g_Case_Sensitive = 0; }

    // The test's disk and policy for a listing made here.
    void Use(Proc_SPACE& proc)
    {
        proc.Set_Disk(&disk);
        proc.Set_Policy(&policy);
    }
    int Load(DualTreeBASE_ItemNODE* f, int side)
    {
        Proc_SPACE proc(&log, side);
        Use(proc);
        return Load_Children(proc, f);
    }

    Temp_Dir t;
    Step_DISK disk;
    Read_Ahead_POLICY policy;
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
    Load_Children(p0, &exact);
    Load_Children(p1, &exact);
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
    EXPECT_EQ(Load_Children(proc, &root), 2);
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
        disk.m_Read_Folder = [&](const std::string& folder, size_t so_far) {
            return folder == target && so_far == after ? EIO : 0;
        };
        const size_t before = log.Lines().size();
        Proc_SPACE proc(&log, 0);
        Use(proc);
        EXPECT_EQ(Load_Children(proc, sub), 1);
        EXPECT_EQ(sub->m_Loaded[0], 0);
        EXPECT_EQ(sub->Get_Count_Children(), 0);
        EXPECT_EQ(proc.Errors(), 1);
        ASSERT_EQ(log.Lines().size(), before + 1);
        EXPECT_TRUE(log.Lines().back().Contains("Folder-Reading : [" + t.WxPath("src/sub") + "] : Error ("));
    }
    disk.m_Read_Folder = nullptr;
    Proc_SPACE proc(&log, 0);
    Use(proc);
    EXPECT_EQ(Load_Children(proc, sub), 0);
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
    EXPECT_EQ(Load_Children(again, r), 0);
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
    EXPECT_EQ(Load_Children(proc, a), 1);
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
        policy.m_Stat_Min_Entries = threads ? 1 : 0;
        policy.m_Stat_Threads = threads;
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
    policy.m_Stat_Min_Entries = 1;
    policy.m_Stat_Threads = 4;
    std::vector<Entry_STAT> out;
    EXPECT_EQ(Stat_Entries_At(fd, entries, out, nullptr, 0, policy), 4);
    ASSERT_EQ(out.size(), entries.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].m_Ok, i % 7 != 0) << i;
        if (out[i].m_Ok) {
            EXPECT_EQ(out[i].m_Size, i) << i;
        }
    }
    // A stop asked for after a few blocks: nothing after it is read.
    std::atomic<int> asked{0};
    Stat_Entries_At(fd, entries, out, [&] { return asked.fetch_add(1) < 3; }, 0, policy);
    size_t read = 0;
    for (const Entry_STAT& s : out) read += s.m_Ok;
    EXPECT_LT(read, entries.size() / 2);
    close(fd);
}

namespace {

// Everything a row shows and keeps, folder by folder: names and presence per side, file sizes
// and times, which sides were listed, the user's marks.
void Dump_Tree(const DualTreeBASE_ItemNODE* folder, const std::string& indent, std::string& out)
{
    for (int i = 0; i < folder->Get_Count_Children(); ++i) {
        const DualTreeBASE_ITEM* e = folder->m_pChildren[i];
        out += indent + (e->isNode() ? "D " : "F ");
        for (int s = 0; s < 2; ++s) {
            out += To_FS(e->m_Name[s]) + "(" + std::to_string(e->m_Exist[s]);
            if (!e->isNode() && e->m_Exist[s] == 1)
                out += " " + std::to_string(e->m_pCtl->m_Size[s]) + " " + std::to_string(e->m_pCtl->m_Time[s]);
            out += ") ";
        }
        out += e->m_pCtl->Get_Backup_Opt() ? "on" : "off";
        if (e->m_pCtl->i_State & st_SELECTED) out += " selected";
        if (const DualTreeBASE_ItemNODE* n = e->isNode() ? static_cast<const DualTreeBASE_ItemNODE*>(e) : nullptr) {
            out += " listed " + std::to_string(n->m_Loaded[0]) + std::to_string(n->m_Loaded[1]) + "\n";
            Dump_Tree(n, indent + "  ", out);
        } else {
            out += "\n";
        }
    }
}

class Read_Ahead : public Loading {};

}  // namespace

// Opening folders on both sides at once and reading the destination again with a pool give the
// tree, the marks, the log lines and their order that one reader gives: odd names, a folder
// that cannot be read, a folder swapped for a link, an entry gone between listing and status.
TEST_F(Read_Ahead, OneOrManyReadersGiveTheSameTreeAndLines)
{
    const int64_t when = 1650000000123LL;
    // One reader; four; four asked for on a disk that seeks, which gets one.
    std::string dumps[3];
    std::vector<wxString> lines[3];
    const int readers[3] = {1, 4, 4};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        policy = Read_Ahead_POLICY();
        policy.m_Seeks = run == 2 ? 1 : 0;
        ASSERT_EQ(system(("rm -rf '" + t.Path("src") + "' '" + t.Path("dst") + "'").c_str()), 0);
        for (const char* d : {"src", "dst", "src/a", "src/a/b", "dst/a", "dst/a/b", "src/c", "dst/c", "dst/e",
                              "dst/shut", "src/only"})
            t.Make_Dir(d);
        int size = 1;
        for (const char* f : {"src/a/x1", "dst/a/X1", "src/a/x2", "dst/a/x2", "src/a/caf\xC3\xA9", "dst/a/CAF\xC3\x89",
                              "src/a/bad\xFF", "dst/a/bad\xFF", "src/a/b/deep", "dst/a/b/deep", "src/c/f", "dst/c/f",
                              "dst/e/keep", "dst/e/vanish", "dst/shut/s", "src/only/o", "src/top", "dst/top"})
            t.Make_File(f, size, when + size), ++size;
        policy.m_Threads = readers[run];
        // Statuses by threads while a folder of two entries or more is listed: the entry that goes
        // is gone before the second is read, so before any status is.
        policy.m_Stat_Min_Entries = readers[run] > 1 ? 2 : 0;
        policy.m_Stat_Threads = readers[run];

        const std::thread::id me = std::this_thread::get_id();
        std::atomic<int> off_thread{0};
        Step_DISK run_disk;
        run_disk.m_Listing_Read = [&](int, const std::string&) {
            if (std::this_thread::get_id() != me) ++off_thread;
        };
        Log_RECORDER run_log;
        DualTree_HOLDER holder;
        DualTreeCtl_ROOT* r = holder.Root();
        r->m_pLog_Sink = &run_log;
        r->m_pDisk = &run_disk;
        r->m_pPolicy = &policy;
        for (int s = 0; s < 2; ++s) {
            r->m_Name[s] = root.m_Name[s];
            r->m_Exist[s] = 1;
        }
        std::string& dump = dumps[run];
        dump += "open root " + std::to_string(Load_Folder_Sides(r, &holder.m_Sorter)) + "\n";
        for (const char* path : {"a", "a/b", "c", "e", "shut", "only"}) {
            DualTreeBASE_ItemNODE* at = r;
            for (const wxString& name : wxSplit(path, '/'))
                at = at ? at->Find_Child_AnySide(true, name)->As_Node() : nullptr;
            ASSERT_NE(at, nullptr) << path;
            dump += std::string("open ") + path + " " + std::to_string(Load_Folder_Sides(Ctl_Node(at), &holder.m_Sorter)) + "\n";
        }
        // The user's marks, which the reload must keep.
        DualTreeBASE_ItemNODE* a = r->Find_Child_OneSide(true, 0, "a")->As_Node();
        a->Find_Child_OneSide(false, 0, "x2")->m_pCtl->Set_Backup_Opt(false);
        r->Find_Child_OneSide(true, 0, "c")->m_pCtl->Set_Backup_Opt(false);
        a->Find_Child_OneSide(false, 1, "X1")->m_pCtl->i_State |= st_SELECTED;

        // Meanwhile on disk: a new file, a folder swapped for a link, a folder that cannot be
        // read, an entry gone once the listing has it.
        t.Make_File("dst/a/new", 99, when);
        ASSERT_EQ(rename(t.Path("dst/c").c_str(), t.Path("dst/c_old").c_str()), 0);
        ASSERT_EQ(symlink("a", t.Path("dst/c").c_str()), 0);
        const struct timespec at[2] = {{1650000000, 0}, {1650000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, t.Path("dst/c").c_str(), at, AT_SYMLINK_NOFOLLOW), 0);
        const std::string shut = t.Path("dst/shut"), e = t.Path("dst/e"), vanish = t.Path("dst/e/vanish");
        run_disk.m_Read_Folder = [&](const std::string& folder, size_t so_far) {
            if (folder == shut) return EACCES;
            if (folder == e && so_far == 1) unlink(vanish.c_str());  // already read into the stream's buffer
            return 0;
        };
        dump += "reload " + std::to_string(Reload_Destination_Side(holder, &run_log)) + "\n";
        Dump_Tree(r, "", dump);
        for (const wxString& l : run_log.Lines()) lines[run].push_back(Unstamp(l));
        if (run == 1) {
            EXPECT_GT(off_thread.load(), 0);  // the pool did read ahead
        } else {
            EXPECT_EQ(off_thread.load(), 0);
        }
    }
    for (int run = 1; run < 3; ++run) {
        EXPECT_EQ(dumps[0], dumps[run]);
        EXPECT_EQ(lines[0], lines[run]);
    }
    // What one reader gives is what the user is to see.
    const std::string& d = dumps[0];
    EXPECT_NE(d.find("F x1(1 1 " + std::to_string(when + 1) + ") X1(1 2 " + std::to_string(when + 2) + ") on selected"), std::string::npos) << d;
    EXPECT_NE(d.find("F x2(1 3 " + std::to_string(when + 3) + ") x2(1 4 " + std::to_string(when + 4) + ") off"), std::string::npos) << d;
    EXPECT_NE(d.find("F (0) new(1 99 " + std::to_string(when) + ")"), std::string::npos) << d;
    EXPECT_NE(d.find("F (0) vanish(-1) on"), std::string::npos) << d;
    EXPECT_NE(d.find("D c(1) (0) off listed 10"), std::string::npos) << d;
    EXPECT_NE(d.find("F (0) c(1 1 1650000000000) on"), std::string::npos) << d;  // the link, an entry of its own
    EXPECT_NE(d.find("D (0) shut(1) on listed 00"), std::string::npos) << d;
    ASSERT_EQ(lines[0].size(), 1u);
    EXPECT_EQ(lines[0][0], "\rFolder-Reading : [" + t.WxPath("dst/shut") + "] : Error (Permission denied)\n");
}

// A stop asked for while folders are read ahead: the pool takes no further folder, every
// listing returns stopped with nothing taken, and the pool is joined on the way out.
TEST_F(Read_Ahead, StopWhileReadingAheadEndsEveryListing)
{
    for (int d = 0; d < 12; ++d) {
        t.Make_Dir("src/d" + std::to_string(d));
        for (int f = 0; f < 3; ++f) t.Make_File("src/d" + std::to_string(d) + "/f" + std::to_string(f), 1);
    }
    ASSERT_EQ(Load(&root, 0), 0);
    Proc_SPACE proc(&log, 0);
    Use(proc);
    std::atomic<int> read{0};
    policy.m_Threads = 2;
    disk.m_Listing_Read = [&](int, const std::string&) {
        if (read.fetch_add(1) == 0) proc.m_Go_On = 0;
    };
    std::vector<int> results;
    {
        Listing_PREFETCH prefetch([&] { return proc.Going_On(); }, policy, disk);
        proc.Set_Prefetch(&prefetch);
        for (int i = 0; i < root.Get_Count_Children(); ++i)
            prefetch.Add(0, Folder_Names_Of(root.Get_Child(i)->As_Node(), 0));
        prefetch.Start();
        for (int i = 0; i < root.Get_Count_Children(); ++i) results.push_back(Load_Children(proc, root.Get_Child(i)->As_Node()));
    }
    EXPECT_LE(read.load(), 3);  // at most what each reader (the two and the owner) had in hand
    EXPECT_EQ(results, std::vector<int>(12, 2));
    for (int i = 0; i < root.Get_Count_Children(); ++i) {
        EXPECT_EQ(root.Get_Child(i)->As_Node()->m_Loaded[0], 0);
        EXPECT_EQ(root.Get_Child(i)->As_Node()->Get_Count_Children(), 0);
    }
    EXPECT_EQ(proc.Errors(), 0);
    EXPECT_TRUE(log.Lines().empty());
}

// Statuses read by threads while the listing goes on land at their own entries, in listing
// order; a stop ends the listing and leaves the rest unread, with every thread joined.
TEST_F(Loading, StatusesReadWhileListing)
{
    for (int i = 0; i < 3000; ++i) t.Make_File("src/f" + std::to_string(i), (size_t)i % 50);
    const int fd = open(t.Path("src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<Dir_Entry> plain;
    ASSERT_EQ(Read_Dir_Entries_At(fd, t.Path("src"), plain), 0);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        policy.m_Stat_Min_Entries = 1;
        policy.m_Stat_Threads = threads;
        std::vector<Dir_Entry> entries;
        std::vector<Entry_STAT> stats;
        ASSERT_EQ(Read_Entries_With_Stats_At(fd, t.Path("src"), entries, stats, nullptr, 0, policy), 0);
        ASSERT_EQ(entries.size(), plain.size());
        ASSERT_EQ(stats.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            ASSERT_EQ(entries[i].m_Bytes, plain[i].m_Bytes);
            EXPECT_TRUE(stats[i].m_Ok);
            EXPECT_EQ(stats[i].m_Size, (uint64_t)std::stoi(entries[i].m_Bytes.substr(1)) % 50) << entries[i].m_Bytes;
        }
        std::atomic<int> asked{0};
        EXPECT_EQ(Read_Entries_With_Stats_At(fd, t.Path("src"), entries, stats, [&] { return asked.fetch_add(1) < 3; },
                                             0, policy),
                  -ECANCELED);
        EXPECT_LT(entries.size(), plain.size());
        size_t read = 0;
        for (const Entry_STAT& s : stats) read += s.m_Ok;
        EXPECT_LT(read, plain.size() / 2);
    }
    // A stop ends the listing itself, well before its end.
    {
        std::vector<Dir_Entry> entries;
        std::vector<Entry_STAT> stats;
        EXPECT_EQ(Read_Entries_With_Stats_At(fd, t.Path("src"), entries, stats, [] { return false; }, 0, policy),
                  -ECANCELED);
        EXPECT_LT(entries.size(), plain.size() / 2);
        auto* sub = &root;
        Proc_SPACE proc(&log, 0);
        Use(proc);
        proc.m_Go_On = 0;
        EXPECT_EQ(Load_Children(proc, sub), 2);  // stopped, not failed: no line, no count
        EXPECT_EQ(proc.Errors(), 0);
        EXPECT_EQ(sub->Get_Count_Children(), 0);
        EXPECT_TRUE(log.Lines().empty());
    }
    // A listing that breaks off is reported, whatever was read.
    const std::string src = t.Path("src");
    disk.m_Read_Folder = [&](const std::string& folder, size_t so_far) { return folder == src && so_far == 2000 ? EIO : 0; };
    std::vector<Dir_Entry> entries;
    std::vector<Entry_STAT> stats;
    EXPECT_EQ(Read_Entries_With_Stats_At(fd, src, entries, stats, nullptr, 0, policy, disk), -EIO);
    close(fd);
}

// Far more folders than are read ahead at once, taken in another order than added and some
// never: each listing is its folder's, and the pool ends without waiting for the rest.
TEST_F(Read_Ahead, ManyFoldersTakenInAnyOrder)
{
    const int n = 700;
    for (int i = 0; i < n; ++i) {
        t.Make_Dir("src/d" + std::to_string(i));
        t.Make_File("src/d" + std::to_string(i) + "/f" + std::to_string(i), (size_t)i % 7);
    }
    policy.m_Threads = 4;
    const std::string src = t.Path("src");
    Listing_PREFETCH prefetch({}, policy, disk);
    for (int i = 0; i < n; ++i) prefetch.Add(0, {src, "d" + std::to_string(i)});
    prefetch.Start();
    for (int k = 0; k < n; ++k) {
        const int i = (k * 11) % n;  // 11 and 700 share no factor: every folder once
        if (i % 10 == 3) continue;
        Folder_LISTING got;
        ASSERT_TRUE(prefetch.Take(0, {src, "d" + std::to_string(i)}, got)) << i;
        ASSERT_EQ(got.m_Result, 0) << i;
        ASSERT_EQ(got.m_Entries.size(), 1u) << i;
        EXPECT_EQ(got.m_Entries[0].m_Bytes, "f" + std::to_string(i));
        ASSERT_EQ(got.m_Stats.size(), 1u);
        EXPECT_TRUE(got.m_Stats[0].m_Ok);
        EXPECT_EQ(got.m_Stats[0].m_Size, (uint64_t)i % 7);
        EXPECT_FALSE(prefetch.Take(0, {src, "d" + std::to_string(i)}, got));  // once only
    }
    Folder_LISTING none;
    EXPECT_FALSE(prefetch.Take(1, {src, "d1"}, none));  // never added: the other side
}

// A job lists a folder: the disk is read with the tree lock free (another thread can take it
// then), the folder comes out as the window's own opening makes it, a folder listed by someone
// else in between is not listed twice, and a stop takes nothing.
TEST_F(Read_Ahead, ListingForAJobReadsTheDiskWithoutTheTreeLock)
{
    for (const char* d : {"src/a", "dst/a", "src/a/sub", "src/only"}) t.Make_Dir(d);
    for (const char* f : {"src/a/x", "dst/a/x", "src/a/y", "dst/a/z", "src/a/sub/deep"}) t.Make_File(f, 3);
    auto Fresh = [&](DualTree_HOLDER& holder) {
        DualTreeCtl_ROOT* r = holder.Root();
        r->m_pLog_Sink = &log;
        r->m_pPolicy = &policy;
        for (int s = 0; s < 2; ++s) {
            r->m_Name[s] = root.m_Name[s];
            r->m_Exist[s] = 1;
        }
        EXPECT_EQ(Load_Folder_Sides(r, &holder.m_Sorter), 0);
        return Ctl_Node(r->Find_Child_AnySide(true, "a"));
    };
    for (int readers : {1, 4}) {
        SCOPED_TRACE(readers);
        policy.m_Threads = readers;
        DualTree_HOLDER by_window, by_job;
        DualTreeCtl_NODE* a0 = Fresh(by_window);
        DualTreeCtl_NODE* a1 = Fresh(by_job);
        ASSERT_TRUE(a0 && a1);
        {
            Tree_LOCK lock(by_window.Root()->m_Tree_Lock);
            ASSERT_EQ(Load_Folder_Sides(a0, &by_window.m_Sorter), 0);
        }
        Tree_MUTEX& mutex = by_job.Root()->m_Tree_Lock;
        auto probe = std::make_unique<Lock_PROBE>(mutex);
        by_job.Root()->m_pDisk = probe.get();
        int r = -1;
        std::thread job([&] { r = Load_Folder_Sides_Job(a1, &by_job.m_Sorter, mutex, [] { return true; }); });
        job.join();
        EXPECT_EQ(r, 0);
        EXPECT_EQ(probe->Reads(), 2);
        EXPECT_EQ(probe->Locked_Out(), 0);
        std::string d0, d1;
        Dump_Tree(a0, "", d0);
        Dump_Tree(a1, "", d1);
        EXPECT_EQ(d0, d1);
        EXPECT_NE(d1.find("sub"), std::string::npos) << d1;
        // Listed already: nothing is read again.
        Lock_PROBE again(mutex);
        by_job.Root()->m_pDisk = &again;
        EXPECT_EQ(Load_Folder_Sides_Job(a1, &by_job.m_Sorter, mutex, [] { return true; }), 0);
        EXPECT_EQ(again.Reads(), 0);
    }
    // Stopped while reading: the folder stays unlisted.
    DualTree_HOLDER holder;
    DualTreeCtl_NODE* a = Fresh(holder);
    ASSERT_TRUE(a);
    EXPECT_EQ(Load_Folder_Sides_Job(a, &holder.m_Sorter, holder.Root()->m_Tree_Lock, [] { return false; }), 2);
    EXPECT_NE(a->m_Loaded[0], 1);
    EXPECT_NE(a->m_Loaded[1], 1);
}
