// A backup that keeps the old versions of the files it replaces.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ops/listing/load_children.h"
#include "backup_fixture.h"
#include "fs_image.h"
#include "ops/backup/kept_replaced.h"
#include "test_mount.h"

namespace {

class Backup_Keep : public Backup_Base {
protected:
    void Keep_On(int days = -1)
    {
        Pair_OPTIONS o;
        o.m_Keep_Replaced = true;
        o.m_Keep_Replaced_Days = days;
        holder.m_Pair.Set_Options(o);
    }
    // The one run folder below dst/.qlmr-replaced ("" when there is none or several).
    std::string Run_Folder(const std::string& dst)
    {
        const std::vector<std::string> runs = t.Names(dst + "/.qlmr-replaced");
        return runs.size() == 1 && runs[0] != "<missing>" ? dst + "/.qlmr-replaced/" + runs[0] : std::string();
    }
};

}  // namespace

TEST_F(Backup_Keep, ReplacedFilesKeepTheirOldVersionAndTheFolderIsNeverListed)
{
    for (int threads : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        const std::string S = "s" + std::to_string(threads), D = "d" + std::to_string(threads);
        Use_Roots(S, D);
        Keep_On();
        t.Make_Dir(S + "/a/b");
        t.Make_Dir(D + "/a/b");
        Write(S + "/a/b/f.txt", "new", T0 + 10000);
        Write(D + "/a/b/f.txt", "old", T0);
        Write(S + "/top.txt", "fresh", T0);  // new at the destination: nothing to keep
        List_Both();
        Backup_THREAD job(&log, &holder);
        const std::vector<wxString> lines = Run_With(job, threads);
        EXPECT_EQ(job.Errors(), 0);
        EXPECT_EQ(Read(D + "/a/b/f.txt"), "new");
        const std::string run = Run_Folder(D);
        ASSERT_FALSE(run.empty());
        EXPECT_EQ(Read(run + "/a/b/f.txt"), "old");
        EXPECT_FALSE(Exists(run + "/top.txt"));
        const wxString kept = wxT("          旧版を保存: <DST>[.qlmr-replaced/") +
                              From_FS(run.substr(run.rfind('/') + 1)) + wxT("/a/b/f.txt]\n");
        EXPECT_EQ(After_Copy(lines, wxT("a/b/f.txt"), 2), kept) << After_Copy(lines, wxT("a/b/f.txt"), 1);

        // Listed again, the destination root shows no such folder: nothing to compare or delete.
        Use_Roots(S, D);
        List_Both();
        EXPECT_EQ(Entry_Of(".qlmr-replaced", true), nullptr);
    }
}

TEST_F(Backup_Keep, AFileWhoseOldVersionCannotBeKeptIsNotReplaced)
{
    Keep_On();
    Write("src/f.txt", "new", T0 + 10000);
    Write("dst/f.txt", "old", T0);
    Write("dst/.qlmr-replaced", "a file where the folder would go");
    List_Both();
    Backup_THREAD job(&log, &holder);
    const std::vector<wxString> lines = Run_With(job, 0);
    EXPECT_EQ(Read("dst/f.txt"), "old");
    EXPECT_EQ(job.Errors(), 1);
    EXPECT_TRUE(After_Copy(lines, wxT("f.txt")).Contains(wxT(" : Error"))) << After_Copy(lines, wxT("f.txt"));
    EXPECT_EQ(Read("dst/.qlmr-replaced"), "a file where the folder would go");
}

// Both names reserved at the destination root (the kept versions', the catalogue's) are left
// out of the source root's listing with a line, and the backup counts each as not copied.
TEST_F(Backup_Keep, OffKeepsNothingAndSourceEntriesOfReservedNamesAreSkippedAndCounted)
{
    Write("src/f.txt", "new", T0 + 10000);
    Write("dst/f.txt", "old", T0);
    t.Make_Dir("src/.qlmr-replaced");
    Write("src/.qlmr-replaced/x", "x");
    t.Make_Dir("src/.QLMR");
    Write("src/.QLMR/catalog.sqlite", "not ours");
    t.Make_Dir("src/sub");
    Write("src/sub/.qlmr", "below the root: an ordinary name");
    for (int side = 0; side < 2; ++side) {
        Proc_SPACE proc(&log, side);
        Load_Children(proc, root);
    }
    EXPECT_EQ(Entry_Of(".qlmr-replaced", true), nullptr);
    EXPECT_EQ(Entry_Of(".QLMR", true), nullptr);
    bool said = false;
    for (const wxString& l : log.Lines()) said = said || Unstamp(l).Contains(wxT(".qlmr-replaced"));
    EXPECT_TRUE(said);
    Backup_THREAD job(&log, &holder);
    const std::vector<wxString> lines = Run_With(job, 0);
    EXPECT_EQ(job.Errors(), 2);
    int reserved = 0;
    for (const wxString& l : lines) reserved += Unstamp(l).StartsWith(wxT("\rSkip (a name reserved at the destination root) : <SRC>["));
    EXPECT_EQ(reserved, 2);
    EXPECT_EQ(Read("dst/f.txt"), "new");
    EXPECT_EQ(Read("dst/sub/.qlmr"), "below the root: an ordinary name");
    EXPECT_EQ(t.Names("dst"), (std::vector<std::string>{"f.txt", "sub"}));
    // The catalogue's folder is ours, not the source's.
    struct stat st;
    EXPECT_EQ(::lstat(t.Path("dst/.qlmr/catalog.sqlite").c_str(), &st), 0);
    EXPECT_NE(t.Get("dst/.qlmr/catalog.sqlite"), "not ours");
}

TEST_F(Backup_Keep, OldRunFoldersArePrunedByTheirDays)
{
    Keep_On(10);
    t.Make_Dir("dst/.qlmr-replaced/2000-01-01_000000");
    Write("dst/.qlmr-replaced/2000-01-01_000000/old.txt", "x");
    t.Make_Dir("dst/.qlmr-replaced/not-a-run");
    List_Both();
    Backup_THREAD job(&log, &holder);
    Run_With(job, 0);
    EXPECT_EQ(t.Names("dst/.qlmr-replaced"), (std::vector<std::string>{"not-a-run"}));
    // 0 keeps them for good.
    Keep_On(0);
    t.Make_Dir("dst/.qlmr-replaced/2000-01-01_000000");
    Backup_THREAD again(&log, &holder);
    Run_With(again, 0);
    EXPECT_EQ(t.Names("dst/.qlmr-replaced"), (std::vector<std::string>{"2000-01-01_000000", "not-a-run"}));
}

// A run folder the pruning cannot remove (another mount inside) is a failure of the run, not
// only a line.
TEST_F(Backup_Keep, APruneThatFailsIsCounted)
{
    Keep_On(10);
    t.Make_Dir("dst/.qlmr-replaced/2000-01-01_000000/mnt");
    Write("dst/.qlmr-replaced/2000-01-01_000000/old.txt", "x");
    Test_MOUNT m;
    const std::string why = m.Tmpfs(t.Path("dst/.qlmr-replaced/2000-01-01_000000/mnt"));
    if (!why.empty()) GTEST_SKIP() << why;
    Write("dst/.qlmr-replaced/2000-01-01_000000/mnt/inner", "y");
    List_Both();
    Backup_THREAD job(&log, &holder);
    Run_With(job, 0);
    EXPECT_EQ(job.Errors(), 1);
    EXPECT_EQ(Read("dst/.qlmr-replaced/2000-01-01_000000/mnt/inner"), "y");
}

// A kill at any step of a replace that keeps the old version (each link or rename, the
// process killed just before it) leaves the old or the new file under the name: with hard
// links, where links fail, where RENAME_NOREPLACE is refused as well, and on FAT and exFAT
// through FUSE (where a way cannot mount, it is left out). The next run then brings the new
// version in.
TEST_F(Backup_Keep, AKillAtAnyStepLeavesTheOldOrTheNewFileUnderTheName)
{
    const struct {
        const char* what;
        int link_errno;
        bool no_noreplace;
        int image;  // -1: none, else an Fs_IMAGE kind mounted at the destination
    } ways[] = {{"hard links", 0, false, -1},
                {"no hard links", EPERM, false, -1},
                {"no hard links, no RENAME_NOREPLACE", EPERM, true, -1},
                {"fusefat", 0, false, Fs_IMAGE::k_FAT},
                {"exfat-fuse", 0, false, Fs_IMAGE::k_ExFAT}};
    const std::string old_text(200 * 1024, 'o'), new_text = "new";
    int n = 0;
    Fs_IMAGE image;
    for (const auto& w : ways) {
        SCOPED_TRACE(w.what);
        // The disk of the way's runs.
        auto way_disk = [&w](Fault_DISK& disk) {
            if (w.link_errno) disk.No_Hard_Links(w.link_errno);
            if (w.no_noreplace) disk.No_Noreplace();
        };
        std::string S, D, why;
        auto fresh = [&] {
            S = "s" + std::to_string(++n);
            D = "d" + std::to_string(n);
            Use_Roots(S, D);
            image.Unmount();
            if (w.image >= 0) why = image.Mount((Fs_IMAGE::Kind)w.image, t.Path(D + ".img"), t.Path(D));
            Keep_On();
            Write(S + "/f.txt", new_text, T0 + 10000);
            Write(D + "/f.txt", old_text, T0);
            List_Both();
        };
        // The steps of one replace.
        std::vector<std::string> steps;
        fresh();
        if (!why.empty()) {
            std::printf("[  SKIPPED ] %s: %s\n", w.what, why.c_str());
            continue;
        }
        {
            Fault_DISK row;
            way_disk(row);
            row.Act(Disk_STEP::Replace_Step, [&](const std::string& step) { steps.push_back(step); });
            Backup_THREAD job(&log, &holder);
            job.Set_Disk(&row);
            Run_With(job, 0);
            EXPECT_EQ(job.Errors(), 0);
        }
        EXPECT_EQ(Read(D + "/f.txt"), new_text);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), "place");
        // Where links fail the old version is copied aside.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "keep-copy"), w.link_errno || w.image >= 0 ? 1 : 0);

        for (size_t k = 0; k < steps.size(); ++k) {
            SCOPED_TRACE("killed before " + steps[k]);
            fresh();
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                size_t at = 0;
                Fault_DISK row;
                way_disk(row);
                row.Act(Disk_STEP::Replace_Step, [&](const std::string&) {
                    if (at++ == k) _exit(0);
                });
                Backup_THREAD job(&log, &holder);
                job.Set_Disk(&row);
                job.m_Copy_Threads = 0;
                job.Entry();
                _exit(1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);  // it did die there
            const std::string now = Read(D + "/f.txt");
            EXPECT_TRUE(now == old_text || now == new_text) << now.size() << " bytes: " << now.substr(0, 20);

            List_Both();
            Fault_DISK row;
            way_disk(row);
            Backup_THREAD again(&log, &holder);
            again.Set_Disk(&row);
            Run_With(again, 0);
            EXPECT_EQ(Read(D + "/f.txt"), new_text);
            EXPECT_EQ(again.Errors(), 0);
        }
    }
    image.Unmount();
}
