// The backup on hostile ground: a destination that changes under the run (made deterministic
// through the steps of a test disk), a destination that fills up, vanishes or is locked, roots that
// nest, names only a case-sensitive file system can hold apart, folder permissions.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "backup_fixture.h"
#include "fs_image.h"
#include "ops/disk/dir_enum.h"
#include "ops/disk/held_root.h"
#include "ops/disk/root_relation.h"

namespace {

using BackupGuard = Backup_Base;

const wxString k_Reason = wxT("          理由: ");

// Removes a chain of `levels` folders called name below top, each holding at most "leaf".
void Remove_Chain(const std::string& top, const std::string& name, int levels)
{
    std::vector<int> fds{open(top.c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < levels && fds.back() >= 0; ++i)
        fds.push_back(openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (fds.back() >= 0) unlinkat(fds.back(), "leaf", 0);
    for (size_t i = fds.size() - 1; i > 0; --i) {
        close(fds[i]);
        unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    close(fds[0]);
}

// A file system without an exclusive rename (level 1: FUSE FAT and exFAT, NFS) or without hard
// links as well (2). Such file systems make no files without a name either: a temporary name
// is placed.
void Old_File_System(Fault_DISK& disk, int level)
{
    if (level >= 1) {
        disk.No_Noreplace();
        disk.No_Unnamed_Open();
    }
    if (level >= 2) disk.No_Hard_Links();
}

}  // namespace

// A destination folder moved away and replaced by a link to a folder outside, after its files
// were queued: nothing lands outside, the copies fail and are counted. For the tree walk and
// the disk walk, copying on the walking thread and on the pool.
TEST_F(BackupGuard, FolderSwappedForALinkAfterQueueingTakesNoCopies)
{
    for (int threads : {0, 4}) {
        for (bool listed : {true, false}) {
            SCOPED_TRACE(testing::Message() << (listed ? "listed" : "unlisted") << ", threads " << threads);
            const std::string tag = std::to_string(threads) + (listed ? "l" : "u");
            const std::string S = "s" + tag, D = "d" + tag, out = "out" + tag;
            Use_Roots(S, D);
            t.Make_Dir(out);
            t.Make_Dir(S + "/sub");
            t.Make_Dir(D + "/sub");
            for (const char* f : {"a", "b", "c"}) Write(S + "/sub/" + f, f);
            List_Both();
            if (listed) List_Both("sub");
            // Copying threads reach the step at once: the first one swaps, the others wait for it.
            std::mutex one;
            bool swapped = false;
            disk.Act(Disk_STEP::Before_Copy, [&](const std::string& rel) {
                std::lock_guard<std::mutex> lock(one);
                if (rel.rfind("sub/", 0) != 0 || swapped) return;
                swapped = true;
                Rename(D + "/sub", D + "/moved");
                Link(out, D + "/sub");
            });
            Backup_THREAD job(&log, &holder);
            std::vector<wxString> lines = Run_With(job, threads);

            EXPECT_TRUE(swapped);
            EXPECT_TRUE(t.Names(out).empty());
            EXPECT_TRUE(t.Names(D + "/moved").empty());
            EXPECT_TRUE(S_ISLNK(Lstat(D + "/sub").st_mode));
            EXPECT_EQ(job.Errors(), 3);
            for (const char* f : {"a", "b", "c"}) EXPECT_EQ(After_Copy(lines, wxString("sub/") + f), wxT(" : Error\n"));
            EXPECT_TRUE(Leftovers().empty());
        }
    }
}

// What the walk looked at changed before the copy was put in place: each is left alone and the
// copy fails with a reason. Also through the fallbacks of file systems without an exclusive
// rename or without links, which put new files in place where nothing changed.
TEST_F(BackupGuard, DestinationThatChangedBeforeTheRenameIsLeftAlone)
{
    struct {
        const char* name;
        bool dst_before;  // the destination file exists (older) when the walk looks
        bool at_place;    // the change comes just before the rename (else before the copy)
        int fallback;     // Old_File_System's level
        int threads;
    } cases[] = {
        {"made_newer", true, true, 0, 2},
        {"became_link", true, false, 0, 2},  // a link to a file outside
        {"appeared", false, true, 0, 2},
        {"appeared_no_noreplace", false, true, 1, 2},
        {"appeared_no_links", false, true, 2, 2},
        {"unchanged_no_noreplace", false, true, 1, 0},
        {"unchanged_no_links", false, true, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string S = std::string("s_") + c.name, D = std::string("d_") + c.name;
        Use_Roots(S, D);
        t.Make_Dir("outside_" + std::string(c.name));
        const std::string outside = "outside_" + std::string(c.name) + "/file";
        Write(outside, "outside", T0);
        Write(S + "/f", "source", T0 + 10000);
        if (c.dst_before) Write(D + "/f", "old", T0);
        List_Both();
        Fault_DISK row;
        Old_File_System(row, c.fallback);
        const std::string name = c.name;
        auto change = [&](const std::string& rel) {
            if (rel != "f") return;
            if (name == "made_newer") Write(D + "/f", "edited", T0 + 20000);
            if (name == "became_link") {
                ASSERT_EQ(unlink(t.Path(D + "/f").c_str()), 0);
                Link(outside, D + "/f");
            }
            if (name.rfind("appeared", 0) == 0) Write(D + "/f", "someone else's", T0);
        };
        if (c.at_place)
            row.Act(Disk_STEP::Before_Place, change);
        else
            row.Act(Disk_STEP::Before_Copy, change);
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        std::vector<wxString> lines = Run_With(job, c.threads);

        EXPECT_EQ(Read(outside), "outside");
        EXPECT_TRUE(Leftovers().empty());
        if (name.rfind("unchanged", 0) == 0) {
            EXPECT_EQ(Read(D + "/f"), "source");
            EXPECT_EQ(After_Copy(lines, "f"), wxT(" : Ok\n"));
            EXPECT_EQ(job.Errors(), 0);
            continue;
        }
        if (name == "made_newer") {
            EXPECT_EQ(Read(D + "/f"), "edited");
        } else if (name == "became_link") {
            EXPECT_TRUE(S_ISLNK(Lstat(D + "/f").st_mode));
        } else {
            EXPECT_EQ(Read(D + "/f"), "someone else's");
        }
        EXPECT_EQ(After_Copy(lines, "f"), wxT(" : Error\n"));
        EXPECT_TRUE(After_Copy(lines, "f", 2).StartsWith(k_Reason)) << After_Copy(lines, "f", 2);
        EXPECT_EQ(job.Errors(), 1);
        EXPECT_FALSE(job.Was_Aborted());
    }
}

// The destination root moved away and another folder put at its path: the run stops with one
// line, is aborted, and writes nothing into the new folder (nor further into the old one).
TEST_F(BackupGuard, DestinationRootThatVanishedStopsTheRun)
{
    for (int threads : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        const std::string S = "s" + std::to_string(threads), D = "d" + std::to_string(threads);
        Use_Roots(S, D);
        for (const char* f : {"a", "b", "c"}) Write(S + "/" + f, f);
        t.Make_Dir(S + "/z_folder");
        Write(S + "/z_folder/f", "f");
        List_Both();
        std::mutex one;
        bool moved = false;
        Fault_DISK row;
        row.Act(Disk_STEP::Before_Copy, [&](const std::string&) {
            std::lock_guard<std::mutex> lock(one);
            if (moved) return;
            moved = true;
            Rename(D, D + "_away");
            t.Make_Dir(D);
        });
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        std::vector<wxString> lines = Run_With(job, threads);

        EXPECT_TRUE(job.Was_Aborted());
        EXPECT_TRUE(t.Names(D).empty());
        // Folders come first: only the one made before the move is there, and nothing in it.
        EXPECT_EQ(t.Names(D + "_away"), std::vector<std::string>{"z_folder"});
        EXPECT_TRUE(t.Names(D + "_away/z_folder").empty());
        const wxString gone = wxT("\rエラー: コピー先のフォルダ [") + t.WxPath(D) + wxT("] がなくなりました。バックアップを中止します\n");
        int n = 0;
        for (const wxString& l : lines) n += l == gone ? 1 : 0;
        EXPECT_EQ(n, 1);
        bool copying = false;
        for (const wxString& l : lines) {
            copying |= l.StartsWith(wxT("\r<SRC>["));
            if (copying) {
                EXPECT_NE(l, wxT(" : Ok\n"));
            }
        }
        EXPECT_EQ(log.m_Ids.back(), thread_Evt_Backup_Finished);
    }
}

// A destination that fills up: the first "no space" stops the run with one line; later files
// are neither tried nor logged, and nothing half-written stays.
TEST_F(BackupGuard, FullDestinationStopsAtTheFirstNoSpace)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    ASSERT_EQ(mount("tmpfs", t.Path("dst").c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    Write("src/a_small", "a");
    Write("src/b_big", std::string(512 * 1024, 'b'));
    for (const char* f : {"c", "d", "e"}) Write(std::string("src/") + f, f);
    List_Both();
    Backup_THREAD job(&log, &holder);
    std::vector<wxString> lines = Run_With(job, 0);
    const std::vector<std::string> names = t.Names("dst");
    umount(t.Path("dst").c_str());

    EXPECT_TRUE(job.Was_Aborted());
    EXPECT_EQ(names, std::vector<std::string>{"a_small"});
    EXPECT_EQ(After_Copy(lines, "b_big"), wxT(" : Error\n"));
    EXPECT_TRUE(After_Copy(lines, "b_big", 2).Contains(wxT("(ENOSPC)")));
    EXPECT_EQ(Count_Starting(lines, wxT("\rエラー: コピー先のフォルダ [")), 1);
    for (const char* f : {"c", "d", "e"}) EXPECT_EQ(After_Copy(lines, f), wxString()) << f;
    EXPECT_EQ(job.Errors(), 1);
}

// A destination that fills up while several copies run: the copy that hit "no space" is the
// one failure; the others, stopped by the halt in the middle of their data, say they were
// stopped and why. Every line but " : Ok" has its reason, and the count is the " : Error" lines.
TEST_F(BackupGuard, FullDestinationWithSeveralCopiesGivesEachItsReason)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    if (mount("tmpfs", t.Path("dst").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{t.Path("dst")};
    Write("src/f0", std::string(1536 * 1024, '0'));  // more than the destination holds
    for (const char* f : {"f1", "f2", "f3"}) Write(std::string("src/") + f, std::string(256 * 1024, f[1]));
    List_Both();
    Backup_THREAD job(&log, &holder);
    job.m_Buf_Size = 64 * 1024;
    // All four copies under way at once: the big one waits after its first write for the small
    // ones to have written, these wait until the big one has stopped the run (a bound only
    // against a hang).
    std::atomic<int> started{0};
    disk.Act(Disk_STEP::After_Write, [&](const std::string& rel, int64_t so_far) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto wait = [&](auto until) {
            while (!until() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        };
        if (rel != "f0") {
            ++started;
            wait([&] { return job.Was_Aborted(); });
        } else if (so_far <= 64 * 1024) {
            wait([&] { return started.load() >= 3; });
        }
    });
    std::vector<wxString> lines = Run_With(job, 4);

    EXPECT_TRUE(job.Was_Aborted());
    EXPECT_EQ(After_Copy(lines, "f0"), wxT(" : Error\n"));
    EXPECT_TRUE(After_Copy(lines, "f0", 2).Contains(wxT("(ENOSPC)"))) << After_Copy(lines, "f0", 2);
    for (const char* f : {"f1", "f2", "f3"}) {
        EXPECT_EQ(After_Copy(lines, f), wxT(" : 中止されました\n")) << f;
        EXPECT_EQ(After_Copy(lines, f, 2), wxString::FromUTF8("          理由: コピーを終える前にバックアップが中止されました\n")) << f;
    }
    int errors = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != wxT(" : Error\n") && lines[i] != wxT(" : 中止されました\n")) continue;
        errors += lines[i] == wxT(" : Error\n") ? 1 : 0;
        ASSERT_LT(i + 1, lines.size());
        EXPECT_TRUE(lines[i + 1].StartsWith(k_Reason)) << i;
    }
    EXPECT_EQ(job.Errors(), errors);
    EXPECT_EQ(job.Errors(), 1);
    EXPECT_TRUE(Leftovers().empty());
}

// Another run holds the destination: refused at once with one line, nothing written, aborted.
TEST_F(BackupGuard, LockedDestinationIsRefused)
{
    Write("src/f", "x");
    List_Both();
    const int other = open(t.Path("dst").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    Backup_THREAD job(&log, &holder);
    std::vector<wxString> lines = Run_With(job, 4);
    close(other);

    EXPECT_TRUE(job.Was_Aborted());
    EXPECT_FALSE(Exists("dst/f"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], wxT("\rエラー: コピー先のフォルダ [") + t.WxPath("dst") + wxT("] は別のバックアップか削除が使用中です\n"));

    // Once it is free, the run goes on.
    Backup_THREAD again(&log, &holder);
    Run_With(again, 4);
    EXPECT_EQ(Read("dst/f"), "x");
    EXPECT_FALSE(again.Was_Aborted());
}

// After a killed run: our temporary files are removed (one line each) from the folders the
// backup visits, and the destination then holds exactly the source's entries. A source entry
// whose name looks like ours is an ordinary entry.
TEST_F(BackupGuard, StaleTemporaryFilesAreRemoved)
{
    t.Make_Dir("src/sub");
    Write("src/f", "f");
    Write("src/sub/g", "g");
    Write("src/.h.qlmr-tmp-0123abcd", "a source file named like ours");
    t.Make_Dir("dst/sub");
    Write("dst/.f.qlmr-tmp-89abcdef", std::string(1000, 'x'));
    Write("dst/sub/.g.qlmr-tmp-00000000", "left over");
    Write("dst/.h.qlmr-tmp-0123abcd", "older copy of the source file", T0);
    // A link left by a killed copy of a link goes too; what it points to stays.
    Write("outside", "kept");
    Link("outside", "dst/sub/.k.qlmr-tmp-0badc0de");
    List_Both();
    std::vector<wxString> lines = Run();

    EXPECT_EQ(t.Names("dst"), t.Names("src"));
    EXPECT_EQ(t.Names("dst/sub"), t.Names("src/sub"));
    EXPECT_EQ(Read("dst/.h.qlmr-tmp-0123abcd"), "a source file named like ours");
    EXPECT_TRUE(Has(lines, wxT("\rRemove (left-over temporary file) : <DST>[.f.qlmr-tmp-89abcdef]\n")));
    EXPECT_TRUE(Has(lines, wxT("\rRemove (left-over temporary file) : <DST>[sub/.g.qlmr-tmp-00000000]\n")));
    EXPECT_TRUE(Has(lines, wxT("\rRemove (left-over temporary file) : <DST>[sub/.k.qlmr-tmp-0badc0de]\n")));
    EXPECT_EQ(Count_Starting(lines, wxT("\rRemove (")), 3);
    EXPECT_EQ(Read("outside"), "kept");
}

// A destination nested in this one (a run into dst/top holds its lock, taken before the walk
// or while the walk is inside dst/top, listing dst/top/sub): the temporary files that run is
// writing stay, in the folder it holds and below it, with one line naming that folder; those
// elsewhere go, as do those of folders the walk had cleaned before the lock was taken.
TEST_F(BackupGuard, TemporaryFilesOfARunIntoAFolderBelowStay)
{
    const struct {
        const char* what;
        bool during;  // the other run locks as the walk lists dst/top/sub (else before the run)
        int threads, looks;
    } cases[] = {{"locked before the run", false, k_Copy_Threads, -1}, {"locked during the walk", true, 0, 0}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string S = "s" + std::to_string(++n), D = "d" + std::to_string(n);
        Use_Roots(S, D);
        t.Make_Dir(S + "/top/sub");
        t.Make_Dir(S + "/other");
        Write(S + "/top/sub/a", "a");
        t.Make_Dir(D + "/top/sub");
        t.Make_Dir(D + "/other");
        Write(D + "/top/.f.qlmr-tmp-0123abcd", "being written");
        Write(D + "/top/sub/.g.qlmr-tmp-89abcdef", "being written");
        Write(D + "/other/.h.qlmr-tmp-00000000", "left over");
        const int other_run = open(t.Path(D + "/top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(other_run, 0);
        int locked = -1;
        if (!c.during) locked = flock(other_run, LOCK_EX | LOCK_NB);
        const std::string sub = t.Path(D + "/top/sub");
        disk.m_Read_Folder = [&](const std::string& folder, size_t) {
            if (folder == sub && locked < 0) locked = flock(other_run, LOCK_EX | LOCK_NB);
            return 0;
        };
        List_Both();
        Backup_THREAD job(&log, &holder);
        job.m_Look_Threads = c.looks;
        std::vector<wxString> lines = Run_With(job, c.threads);
        disk.m_Read_Folder = nullptr;
        close(other_run);

        EXPECT_EQ(locked, 0);
        EXPECT_EQ(Read(D + "/top/sub/.g.qlmr-tmp-89abcdef"), "being written");
        EXPECT_EQ(Read(D + "/top/sub/a"), "a");
        EXPECT_TRUE(Has(lines, wxT("\rKeep (temporary files: another run holds this folder) : <DST>[top/]\n")));
        EXPECT_EQ(Count_Starting(lines, wxT("\rKeep (")), 1);
        EXPECT_TRUE(Has(lines, wxT("\rRemove (left-over temporary file) : <DST>[other/.h.qlmr-tmp-00000000]\n")));
        // dst/top itself was cleaned before the other run took its lock.
        EXPECT_EQ(Exists(D + "/top/.f.qlmr-tmp-0123abcd"), !c.during);
        EXPECT_EQ(Count_Starting(lines, wxT("\rRemove (")), c.during ? 2 : 1);
        EXPECT_EQ(job.Errors(), 0);
    }
}

// The look of another run at a folder (a shared lock held for a moment) does not keep a run
// out of it: the lock is tried again a few times; one held throughout is refused.
TEST_F(BackupGuard, ARunTakesTheLockOnceAnotherRunsLookIsOver)
{
    const int look = open(t.Path("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    for (const bool look_ends : {true, false}) {
        SCOPED_TRACE(look_ends ? "the look ends" : "held throughout");
        ASSERT_EQ(flock(look, LOCK_SH | LOCK_NB), 0);
        int retries = 0;
        Fault_DISK row;
        row.Act(Disk_STEP::Lock_Retry, [&](const std::string&, int64_t tries) {
            retries = (int)tries;
            if (look_ends) flock(look, LOCK_UN);
        });
        Held_ROOT run;
        ASSERT_EQ(run.Open(t.WxPath("dst"), row), 0);
        const int r = run.Lock();
        EXPECT_EQ(r, look_ends ? 0 : -EWOULDBLOCK);
        EXPECT_EQ(retries, look_ends ? 1 : Held_ROOT::k_Lock_Tries - 1);
        flock(look, LOCK_UN);
    }
    close(look);
}

TEST(TempName, OnlyOurExactPatternMatches)
{
    const struct {
        const char* name;
        bool ours;
    } cases[] = {
        {".f.qlmr-tmp-0123abcd", true},
        {"..hidden.qlmr-tmp-0123abcd", true},  // of a name that starts with a dot
        {"..qlmr-tmp-0123abcd", false},    // of no name
        {".f.qlmr-tmp-0123ABCD", false},   // upper-case digits are never ours
        {".f.qlmr-tmp-0123abc", false},    // seven digits
        {".f.qlmr-tmp-0123abcde", false},  // nine
        {"f.qlmr-tmp-0123abcd", false},    // no leading dot
        {".qlmr-tmp-0123abcd", false},     // no name at all
        {".f.qlmr-tmp-0123abcd~", false},
        {".f.qlmr-tmp-", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Is_Temp_Name(c.name), c.ours) << c.name;
    const std::string made = Temp_Name_Stem("some name") + Random_Suffix();
    EXPECT_TRUE(Is_Temp_Name(made)) << made;
    EXPECT_TRUE(Is_Temp_Name(Temp_Name_Stem(std::string(300, 'n')) + Random_Suffix()));
}

// Roots by another spelling, and roots inside each other, are refused before anything starts.
TEST_F(BackupGuard, NestedAndSameRootsAreRefused)
{
    for (const char* d : {"a", "a/inner", "a/inner/deeper"}) t.Make_Dir(d);
    t.Make_Dir("b");
    ASSERT_EQ(symlink(t.Path("a").c_str(), t.Path("link_to_a").c_str()), 0);
    const wxString same = wxT("\rエラー: コピー元とコピー先が同じです\n");
    const wxString dst_in = wxT("\rエラー: コピー先がコピー元の中にあります\n");
    const wxString src_in = wxT("\rエラー: コピー元がコピー先の中にあります\n");
    struct {
        std::string src, dst;
        int result;
        wxString text;
    } cases[] = {
        {t.Path("a"), t.Path("a") + "/", -1, same},
        {t.Path("a"), t.Path("link_to_a"), -1, same},
        {t.Path("a"), t.Path("b") + "/../a", -1, same},
        {t.Path("a"), t.Path("a/inner/deeper"), -3, dst_in},
        {t.Path("link_to_a"), t.Path("a/inner"), -3, dst_in},
        {t.Path("a/inner"), t.Path("a"), -3, src_in},
        {t.Path("a"), t.Path("b"), 0, wxString()},
        {t.Path("a/inner"), t.Path("b"), 0, wxString()},
    };
    for (const auto& c : cases) {
        root->m_Name[0] = From_FS(c.src);
        root->m_Name[1] = From_FS(c.dst);
        wxString text;
        EXPECT_EQ(Check_Backup_Roots(root, &text), c.result) << c.src << " -> " << c.dst;
        EXPECT_EQ(text, c.text) << c.src << " -> " << c.dst;
    }
    // The job itself refuses too (a tree made for other roots may reach it).
    root->m_Name[0] = t.WxPath("a");
    root->m_Name[1] = t.WxPath("a/inner");
    Backup_THREAD job(&log, &holder);
    std::vector<wxString> lines = Run_With(job, 0);
    EXPECT_TRUE(job.Was_Aborted());
    EXPECT_EQ(lines, std::vector<wxString>{dst_in});
    EXPECT_EQ(t.Names("a/inner"), std::vector<std::string>{"deeper"});
}

// Failures are counted where they happen; skipped special files are not failures.
TEST_F(BackupGuard, FailuresAreCountedAndSkipsAreNot)
{
    ASSERT_EQ(mkfifo(t.Path("src/pipe").c_str(), 0644), 0);
    Write("src/fine", "f");
    // A file against a folder on the destination, newer or older, in the tree and on disk.
    t.Make_Dir("src/sub");
    for (const char* dir : {"src/", "src/sub/"}) {
        Write(std::string(dir) + "vs_newer_folder", "x", T0);
        Write(std::string(dir) + "vs_older_folder", "x", T0 + 10000);
        ASSERT_EQ(symlink("fine", t.Path(std::string(dir) + "link_vs_folder").c_str()), 0);
    }
    t.Make_Dir("dst/sub");
    for (const char* dir : {"dst/", "dst/sub/"}) {
        for (const char* f : {"vs_newer_folder", "vs_older_folder", "link_vs_folder"}) {
            t.Make_Dir(std::string(dir) + f);
            t.Set_Time(std::string(dir) + f, std::string(f) == "vs_older_folder" ? T0 : T0 + 20000);
        }
    }
    List_Both();
    for (int threads : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        Backup_THREAD job(&log, &holder);
        std::vector<wxString> lines = Run_With(job, threads);
        EXPECT_EQ(job.Errors(), 6);
        EXPECT_FALSE(job.Was_Aborted());
        for (const char* dir : {"", "sub/"}) {
            for (const char* f : {"vs_newer_folder", "vs_older_folder", "link_vs_folder"}) {
                const wxString rel = wxString(dir) + f;
                EXPECT_EQ(After_Copy(lines, rel), wxT(" : Error\n")) << rel;
                EXPECT_TRUE(After_Copy(lines, rel, 2).StartsWith(k_Reason)) << rel;
                EXPECT_TRUE(S_ISDIR(Lstat("dst/" + std::string(rel.utf8_str())).st_mode));
            }
        }
        EXPECT_TRUE(Has(lines, wxT("\rSkip (not a regular file) : <SRC>[pipe]\n")));
    }
}

// A listing that fails part-way is a failed listing: logged, counted, nothing below it copied as
// though the missing entries were absent.
TEST_F(BackupGuard, ListingThatFailsPartWayIsAFailure)
{
    t.Make_Dir("src/sub");
    for (const char* f : {"a", "b", "c", "d"}) Write(std::string("src/sub/") + f, f);
    List_Both();
    // Only the source folder has that many entries.
    disk.m_Read_Folder = [](const std::string&, size_t so_far) { return so_far == 2 ? EIO : 0; };
    Backup_THREAD job(&log, &holder);
    std::vector<wxString> lines = Run_With(job, 0);
    disk.m_Read_Folder = nullptr;

    EXPECT_TRUE(t.Names("dst/sub").empty());
    EXPECT_TRUE(Has(lines, wxT("\rFolder-Reading : [") + t.WxPath("src/sub") + wxT("] : Error (Input/output error)\n")));
    EXPECT_EQ(job.Errors(), 1);
}

// A source folder swapped for a link after the tree listed it is not followed: one line, counted.
TEST_F(BackupGuard, SourceFolderSwappedForALinkIsNotFollowed)
{
    t.Make_Dir("src/sub");
    Write("src/sub/f", "f");
    t.Make_Dir("elsewhere");
    Write("elsewhere/secret", "s");
    List_Both();
    Rename("src/sub", "src_sub_moved");
    Link("elsewhere", "src/sub");
    Backup_THREAD job(&log, &holder);
    std::vector<wxString> lines = Run_With(job, 0);

    EXPECT_FALSE(Exists("dst/sub/secret"));
    EXPECT_TRUE(Has(lines, wxT("\rFolder-Reading : [") + t.WxPath("src/sub") +
                               wxT("] : Error (not a folder; links are not followed)\n")));
    EXPECT_EQ(job.Errors(), 1);
}

// The disk walk pairs names as the tree does: the exact name first, then an unambiguous match
// regardless of case, written under the destination's own spelling.
TEST_F(BackupGuard, DiskWalkPairsNamesAsTheTree)
{
    t.Make_Dir("src/sub");
    t.Make_Dir("dst/sub");
    Write("src/sub/a.txt", "new a", T0 + 10000);
    Write("dst/sub/A.TXT", "old", T0);
    Write("src/sub/B.txt", "new B", T0 + 10000);
    Write("src/sub/b.txt", "new b", T0 + 10000);
    Write("dst/sub/b.txt", "old b", T0);
    t.Make_Dir("src/sub/Dir");
    Write("src/sub/Dir/f", "f");
    t.Make_Dir("dst/sub/DIR");
    List_Both();  // "sub" itself is never listed: the disk walk copies it
    Run();

    EXPECT_EQ(Read("dst/sub/A.TXT"), "new a");
    EXPECT_FALSE(Exists("dst/sub/a.txt"));
    EXPECT_EQ(Read("dst/sub/b.txt"), "new b");
    EXPECT_EQ(Read("dst/sub/B.txt"), "new B");
    EXPECT_EQ(Read("dst/sub/DIR/f"), "f");
    EXPECT_FALSE(Exists("dst/sub/Dir"));
}

// On a file system that ignores case (FAT through FUSE), two source names that differ only in
// case can never both be written to one destination entry: the second fails with a line.
TEST_F(BackupGuard, CaseInsensitiveDestinationNeverTakesTwoNamesForOne)
{
    if (geteuid() != 0 || system("command -v mkfs.vfat >/dev/null && command -v fusefat >/dev/null") != 0)
        GTEST_SKIP() << "needs root, mkfs.vfat and fusefat";
    const std::string img = t.Path("fat.img");
    t.Make_Dir("fat");
    {
        const int fd = open(img.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 4 << 20), 0);
        close(fd);
    }
    ASSERT_EQ(system(("mkfs.vfat '" + img + "' >/dev/null 2>&1").c_str()), 0);
    if (system(("fusefat -o rw+ '" + img + "' '" + t.Path("fat") + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "FUSE cannot mount here";
    // Below a folder the tree never listed, so the disk walk pairs them.
    t.Make_Dir("src/sub");
    Write("src/sub/a.txt", "lower", T0 + 10000);
    Write("src/sub/A.txt", "upper", T0 + 10000);
    t.Make_Dir("src/sub/d");
    t.Make_Dir("src/sub/D");
    t.Make_Dir("fat/sub");
    Write("fat/sub/a.txt", "old", T0);
    holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
    root = holder.Root();
    root->m_Name[0] = t.WxPath("src");
    root->m_Name[1] = t.WxPath("fat");
    root->m_Exist[0] = root->m_Exist[1] = 1;
    List_Both();
    Backup_THREAD job(&log, &holder);
    std::vector<wxString> lines = Run_With(job, 0);
    const std::string a = Read("fat/sub/a.txt");
    const std::vector<std::string> names = t.Names("fat/sub");
    if (system(("fusermount -u '" + t.Path("fat") + "' >/dev/null 2>&1").c_str()) != 0) ADD_FAILURE();

    // The exact pair was copied; the other name could not be held and failed.
    EXPECT_EQ(a, "lower");
    EXPECT_EQ(After_Copy(lines, "sub/a.txt"), wxT(" : Ok\n"));
    EXPECT_EQ(After_Copy(lines, "sub/A.txt"), wxT(" : Error\n"));
    const wxString both = k_Reason + wxT("コピー先は大文字と小文字だけが違う二つの名前を持てません (EEXIST)\n");
    EXPECT_EQ(After_Copy(lines, "sub/A.txt", 2), both);
    // One of the two folders is made, the other refused with the same reason.
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(Has(lines, both));
    EXPECT_EQ(Count_Starting(lines, wxT("\rFolder-Creating : [")), 2);
    EXPECT_EQ(job.Errors(), 2);
}

// Names that fold to one on a destination that folds case (FAT, exFAT through FUSE, which
// refuse RENAME_NOREPLACE): at four copying threads, 200 pairs leave exactly one file, one
// " : Ok" and one letter-case line each. The source lies on a tmpfs, whose listing gives each
// pair side by side (the newest first), so threads that share a folder take the two copies of
// a pair together; where both run at once, each waits after its look for the other's (the
// window a rename without RENAME_NOREPLACE leaves). Copies of such names must never run at
// once. On exfat-fuse each run has one folder, so all threads share it; fusefat garbles a
// folder that several threads write at once, so there the run spreads over eight.
TEST_F(BackupGuard, NamesThatFoldToOneOnAFoldingDestinationNeverReplaceEachOther)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
    const struct {
        const char* what;
        Fs_IMAGE::Kind kind;
        int runs, folders;  // and 25 pairs a folder (fusefat fails to make more files beside
                            // many whose short names collide)
    } kinds[] = {{"fusefat", Fs_IMAGE::k_FAT, 1, 8}, {"exfat-fuse", Fs_IMAGE::k_ExFAT, 8, 1}};
    const int pairs = 25;
    // Unique names within a run: the look step is told a name alone.
    auto name = [](bool upper, int f, int i) {
        return std::string(upper ? "X" : "x") + std::to_string(f) + "_" + std::to_string(i) + ".txt";
    };
    const wxString letter_case = k_Reason + wxT("コピー先は大文字と小文字だけが違う二つの名前を持てません (EEXIST)\n");
    std::mutex m;
    std::condition_variable cv;
    std::set<std::string> started, looked;  // the copies' names
    auto base = [](const std::string& rel) { return rel.substr(rel.rfind('/') + 1); };
    disk.Act(Disk_STEP::Before_Copy, [&](const std::string& rel) {
        std::lock_guard<std::mutex> lock(m);
        started.insert(rel);
    });
    disk.Act(Disk_STEP::Place_Look, [&](const std::string& n) {
        std::unique_lock<std::mutex> lock(m);
        std::string rel;
        for (const std::string& s : started)
            if (base(s) == n) rel = s;
        looked.insert(rel);
        cv.notify_all();
        std::string partner = rel;
        const size_t at = partner.rfind('/') + 1;
        partner[at] = partner[at] == 'X' ? 'x' : 'X';
        if (started.count(partner))
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return looked.count(partner) != 0; });
    });
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        const std::string S = std::string("s_") + k.what, D = std::string("d_") + k.what;
        t.Make_Dir(S);
        t.Make_Dir(D);
        Fs_IMAGE image;
        const std::string why = image.Mount(k.kind, t.Path(D + ".img"), t.Path(D));
        if (!why.empty()) {
            std::printf("[  SKIPPED ] %s: %s\n", k.what, why.c_str());
            continue;
        }
        if (mount("tmpfs", t.Path(S).c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount tmpfs";
        struct Unmount {
            std::string path;
            ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
        } unmount{t.Path(S)};
        int oks = 0, clashes = 0, errors = 0;
        for (int r = 0; r < k.runs; ++r) {
            const std::string SR = S + "/r" + std::to_string(r), DR = D + "/r" + std::to_string(r);
            Use_Roots(SR, DR);
            for (int f = 0; f < k.folders; ++f) {
                const std::string p = SR + "/p" + std::to_string(f) + "/";
                t.Make_Dir(p);
                for (int i = 0; i < pairs; ++i)
                    for (bool upper : {true, false})
                        Write(p + name(upper, f, i), std::string(upper ? "upper " : "lower ") + std::to_string(i));
            }
            List_Both();
            {
                std::lock_guard<std::mutex> lock(m);
                started.clear();
                looked.clear();
            }
            Backup_THREAD job(&log, &holder);
            std::vector<wxString> lines = Run_With(job, 4);
            errors += job.Errors();

            for (int f = 0; f < k.folders; ++f) {
                const std::string p = "p" + std::to_string(f) + "/";
                EXPECT_EQ(t.Names(DR + "/" + p).size(), (size_t)pairs) << DR << p;
                for (int i = 0; i < pairs; ++i) {
                    const wxString up = From_FS(p + name(true, f, i)), low = From_FS(p + name(false, f, i));
                    const bool up_ok = After_Copy(lines, up) == wxT(" : Ok\n");
                    const bool low_ok = After_Copy(lines, low) == wxT(" : Ok\n");
                    oks += up_ok + low_ok;
                    EXPECT_EQ(up_ok + low_ok, 1) << DR << " " << up;
                    const wxString& lost = up_ok ? low : up;
                    clashes += After_Copy(lines, lost, 2) == letter_case;
                    EXPECT_EQ(After_Copy(lines, lost, 2), letter_case) << DR << " " << lost;
                    // The one file holds what the copy that said Ok wrote (read by its own
                    // name: fusefat may read another cluster through the other spelling).
                    EXPECT_EQ(Read(DR + "/" + p + name(up_ok, f, i)),
                              std::string(up_ok ? "upper " : "lower ") + std::to_string(i))
                        << DR << " " << up;
                }
            }
        }
        EXPECT_EQ(oks, 200);
        EXPECT_EQ(clashes, 200);
        EXPECT_EQ(errors, 200);
        EXPECT_TRUE(Leftovers().empty());
    }
}

// Folders are never more open than their source folder: made private, then given the source's
// bits plus the owner's; an existing destination folder loses what its source does not grant.
TEST_F(BackupGuard, FolderModesFollowTheSource)
{
    struct CASE {
        const char* name;
        mode_t src;
        int dst;  // -1: no destination folder yet
        mode_t want;
    };
    std::vector<CASE> cases = {
        {"private", 0700, -1, 0700},
        {"group", 0750, -1, 0750},
        {"public", 0755, -1, 0755},
        {"was_open", 0700, 0777, 0700},
        {"was_group_write", 0750, 0770, 0750},
        {"keeps_own_narrower", 0755, 0700, 0700},  // never gains bits
        {"other_only", 0705, 0777, 0705},
    };
    // Only root reads a folder that grants its owner nothing.
    if (geteuid() == 0) cases.push_back({"no_owner_bits", 0055, -1, 0755});
    ::umask(022);
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed" : "unlisted");
        const std::string S = listed ? "sl" : "su", D = listed ? "dl" : "du";
        Use_Roots(S, D);
        t.Make_Dir(S + "/p");
        t.Make_Dir(D + "/p");
        for (const auto& c : cases) {
            t.Make_Dir(S + "/p/" + c.name);
            Write(S + "/p/" + c.name + "/f", "f");
            if (c.dst >= 0) {
                t.Make_Dir(D + "/p/" + c.name);
                ASSERT_EQ(chmod(t.Path(D + "/p/" + c.name).c_str(), (mode_t)c.dst), 0);
            }
        }
        List_Both();
        if (listed) List_Both("p");
        for (const auto& c : cases) chmod(t.Path(S + "/p/" + c.name).c_str(), c.src);
        Backup_THREAD job(&log, &holder);
        const std::vector<wxString> lines = Run_With(job, 0);
        for (const auto& c : cases) {
            EXPECT_EQ(Lstat(D + "/p/" + c.name).st_mode & 07777, c.want) << c.name;
            EXPECT_EQ(Read(D + "/p/" + c.name + "/f"), "f") << c.name;
            // An existing folder that was narrowed says so, once; the others say nothing of it.
            const wxString said = wxString::Format(
                wxString::FromUTF8("\rFolder-Permission : [%s] : コピー元のフォルダに合わせてアクセス権を狭めました (%04o -> %04o)\n"),
                t.WxPath(D + "/p/" + c.name), (unsigned)c.dst, (unsigned)c.want);
            const bool narrowed = c.dst >= 0 && (mode_t)c.dst != c.want;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), said), narrowed ? 1 : 0) << c.name;
        }
        EXPECT_EQ(Count_Starting(lines, wxT("\rFolder-Permission")), 3);
        EXPECT_EQ(job.Errors(), 0);
        for (const auto& c : cases) chmod(t.Path(S + "/p/" + c.name).c_str(), 0755);
    }
}

// Run as root, copies and new folders take the source's owner and group.
TEST_F(BackupGuard, AsRootCopiesKeepTheSourceOwner)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    t.Make_Dir("src/sub");
    Write("src/sub/f", "f");
    ASSERT_EQ(symlink("f", t.Path("src/sub/l").c_str()), 0);
    for (const char* rel : {"src/sub", "src/sub/f"}) ASSERT_EQ(chown(t.Path(rel).c_str(), 65534, 65533), 0);
    ASSERT_EQ(lchown(t.Path("src/sub/l").c_str(), 65534, 65533), 0);
    List_Both();
    Run();
    for (const char* rel : {"dst/sub", "dst/sub/f", "dst/sub/l"}) {
        EXPECT_EQ(Lstat(rel).st_uid, 65534u) << rel;
        EXPECT_EQ(Lstat(rel).st_gid, 65533u) << rel;
    }
}

// A source file that changes while it is read, with no copy to keep: the copy is put in place
// but reported and counted, and its time says it is older, so the next run copies it again.
// It grows (its time put back within the dead band of the time it had) or shrinks.
TEST_F(BackupGuard, SourceChangedDuringTheCopyIsCopiedAgainNextTime)
{
    const struct {
        const char* what;
        bool grows;  // else it shrinks to 1000 bytes
    } cases[] = {{"grown", true}, {"shrunk", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string S = "s" + std::to_string(++n), D = "d" + std::to_string(n);
        Use_Roots(S, D);
        Write(S + "/f", std::string(300 * 1024, 'a'), T0);
        List_Both();
        bool changed = false;
        Fault_DISK row;
        // Between the copy's first write and its second.
        row.Act(Disk_STEP::After_Write, [&](const std::string&, int64_t) {
            if (changed) return;
            changed = true;
            if (c.grows) {
                const int fd = open(t.Path(S + "/f").c_str(), O_WRONLY | O_APPEND);
                if (write(fd, "more", 4) != 4) ADD_FAILURE();
                close(fd);
                t.Set_Time(S + "/f", T0 + 500);
            } else {
                if (truncate(t.Path(S + "/f").c_str(), 1000) != 0) ADD_FAILURE();
                t.Set_Time(S + "/f", T0);
            }
        });
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        job.m_Buf_Size = 64 * 1024;
        std::vector<wxString> lines = Run_With(job, 0);

        ASSERT_TRUE(changed);
        EXPECT_TRUE(Exists(D + "/f"));
        EXPECT_EQ(After_Copy(lines, "f"), wxT(" : Error\n"));
        EXPECT_TRUE(After_Copy(lines, "f", 2).StartsWith(k_Reason));
        EXPECT_EQ(job.Errors(), 1);

        List_Both();
        Backup_THREAD again(&log, &holder);
        std::vector<wxString> next = Run_With(again, 0);
        EXPECT_EQ(After_Copy(next, "f"), wxT(" : Ok\n"));
        EXPECT_EQ(Read(D + "/f"), c.grows ? Read(S + "/f") : std::string(1000, 'a'));
        EXPECT_EQ(again.Errors(), 0);
    }
}

// A source rewritten while it is read over a complete older copy: the half-read copy never
// replaces it, whatever changed (the size, or only the change time when the rewrite put the
// old size and time back), with one copying thread or several; the next run copies it.
TEST_F(BackupGuard, SourceChangedDuringTheCopyNeverReplacesACompleteCopy)
{
    const std::string v1(100 * 1024, '1'), v2(300 * 1024, '2');
    const struct {
        const char* what;
        bool same_size;
        int threads;
    } cases[] = {{"grown", false, 0}, {"rewritten in place", true, 0}, {"grown", false, 3}, {"rewritten in place", true, 3}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(c.threads));
        const std::string S = "s" + std::to_string(++n), D = "d" + std::to_string(n);
        Use_Roots(S, D);
        Write(D + "/f", v1, T0);
        Write(S + "/f", v2, T0 + 10000);
        List_Both();
        bool changed = false;
        Fault_DISK row;
        row.Act(Disk_STEP::After_Write, [&](const std::string&, int64_t) {
            if (changed) return;
            changed = true;
            const int fd = open(t.Path(S + "/f").c_str(), O_WRONLY);
            const std::string part(1000, '3');
            if (fd < 0 || pwrite(fd, part.data(), part.size(), c.same_size ? 200 * 1024 : (off_t)v2.size()) !=
                              (ssize_t)part.size())
                ADD_FAILURE();
            close(fd);
            t.Set_Time(S + "/f", T0 + 10000);
        });
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        job.m_Buf_Size = 64 * 1024;
        std::vector<wxString> lines = Run_With(job, c.threads);

        ASSERT_TRUE(changed);
        EXPECT_TRUE(Read(D + "/f") == v1);
        EXPECT_EQ(After_Copy(lines, "f"), wxT(" : Error\n"));
        EXPECT_EQ(After_Copy(lines, "f", 2), wxString::FromUTF8("          理由: コピー中にコピー元が変わりました\n"));
        EXPECT_EQ(job.Errors(), 1);
        EXPECT_TRUE(Leftovers().empty());

        List_Both();
        Backup_THREAD again(&log, &holder);
        std::vector<wxString> next = Run_With(again, c.threads);
        EXPECT_EQ(After_Copy(next, "f"), wxT(" : Ok\n"));
        EXPECT_TRUE(Read(D + "/f") == Read(S + "/f"));
        EXPECT_EQ(again.Errors(), 0);
    }
}

// A sparse file (a disk image, say) does not fill the destination: its holes stay holes.
TEST_F(BackupGuard, SparseFileKeepsItsHoles)
{
    const off_t size = off_t(1) << 30;
    {
        const int fd = open(t.Path("src/image").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string data(3 << 20, 'd');
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), size / 2), (ssize_t)data.size());
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    List_Both();
    Backup_THREAD job(&log, &holder);
    std::vector<wxString> lines = Run_With(job, 0);
    EXPECT_EQ(After_Copy(lines, "image"), wxT(" : Ok\n"));
    const struct stat st = Lstat("dst/image");
    EXPECT_EQ(st.st_size, size);
    EXPECT_LT(st.st_blocks * 512, 8 << 20);
    std::string back(4, 'x');
    const int fd = open(t.Path("dst/image").c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &back[0], 4, size / 2 - 2), 4);
    close(fd);
    EXPECT_EQ(back, std::string("\0\0dd", 4));
}

// A tree deeper than a path can be long: every folder is reached from its parent's descriptor,
// and the walk keeps within a small limit of open files (in a child that lowered its limit).
TEST_F(BackupGuard, TreeDeeperThanPathMaxIsCopied)
{
    const std::string name(20, 'n');
    const int levels = 300;
    {
        int fd = open(t.Path("src").c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < levels; ++i) {
            ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
            const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = next;
            ASSERT_GE(fd, 0);
        }
        const int f = openat(fd, "leaf", O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(f, "deep", 4), 4);
        close(f);
        close(fd);
    }
    List_Both();
    EXPECT_EQ(Run_In_Child_With_Fd_Limit(64, 4, [](Backup_THREAD& job) { return job.Errors() == 0 && !job.Was_Aborted(); }),
              0);
    int fd = open(t.Path("dst").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    const int f = openat(fd, "leaf", O_RDONLY);
    EXPECT_EQ(read(f, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf), "deep");
    close(f);
    close(fd);
    // Removed by descriptors too: the test folder's removal goes by path.
    for (const char* side : {"src", "dst"}) Remove_Chain(t.Path(side), name, levels);
}

// A name cannot break or forge a log line: control characters are shown, never written raw.
TEST_F(BackupGuard, NamesInLogLinesAreShownSafely)
{
    t.Make_Dir("src/sub");
    Write("src/sub/a\n : Ok\rb", "x");
    ASSERT_EQ(mkfifo(t.Path("src/sub/p\ti").c_str(), 0644), 0);
    List_Both();
    std::vector<wxString> lines = Run();
    EXPECT_EQ(Read("dst/sub/a\n : Ok\rb"), "x");
    EXPECT_EQ(After_Copy(lines, wxT("sub/a\\n : Ok\\x0Db")), wxT(" : Ok\n"));
    EXPECT_TRUE(Has(lines, wxT("\rSkip (not a regular file) : <SRC>[sub/p\\x09i]\n")));
    for (const wxString& l : lines) EXPECT_FALSE(l.Contains(wxT("a\n"))) << l;
}

// A deep walk lets go of the folders far above it and opens them again by name on its way
// back: a folder that was replaced meanwhile is not taken for the one the walk left (in a
// child with a small limit of open files, so that the walk lets go after a few levels).
TEST_F(BackupGuard, FolderOpenedAgainOnTheWayBackMustBeTheSame)
{
    std::string deep = "src";
    for (const char* level : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        deep += std::string("/") + level;
        t.Make_Dir(deep);
    }
    Write(deep + "/leaf", "deep");
    Write("src/a/z_after", "z");  // copied after the sub-folder, from the folder opened again
    List_Both();
    disk.Act(Disk_STEP::Before_Copy, [&](const std::string& rel) {
        if (rel.find("leaf") == std::string::npos) return;
        Rename("dst/a", "a_moved");
        t.Make_Dir("dst/a");
    });
    EXPECT_EQ(Run_In_Child_With_Fd_Limit(64, 0, [](Backup_THREAD& job) { return job.Errors() >= 1; }), 0);
    EXPECT_TRUE(t.Names("dst/a").empty());
    EXPECT_FALSE(Exists("a_moved/z_after"));
    // Nor does the copy queued before the move land in the folder moved away.
    EXPECT_FALSE(Exists("a_moved/b/c/d/e/f/g/h/leaf"));
}
