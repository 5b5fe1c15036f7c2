// The backup when a side's file system stops answering part-way (an sshfs or NFS mount whose
// connection died, a device unplugged): from the first such error on, every call there fails
// the same way, so the run stops at it instead of failing each entry that is left.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "ops/disk/held_root.h"
#include "sshfs_mount.h"
#include "test_mount.h"

namespace {

using BackupGone = Backup_Base;

enum { at_Dst_Close, at_Dst_Listing, at_Src_Read, at_Src_Listing };

const char* const k_Where[] = {"destination close", "destination listing", "source read", "source listing"};

}  // namespace

// Each error that says the file system no longer answers, from either side, at a file and at
// a folder listing: one line stops the run, the failure is counted, the job is aborted and
// marks the side gone (nothing is read again after it), and nothing after it is tried. EIO
// stops a run only from the destination (which then takes no more writes) and is no sign of
// a gone file system; from the source it fails that one entry. So does an ESTALE of one file
// of either side, or an ETIMEDOUT of one source file, whose root still answers (a file another
// NFS client replaced, one call that timed out).
TEST_F(BackupGone, AnErrorSayingASideNoLongerAnswersStopsTheRunWithOneLine)
{
    const int gone_errs[] = {ENOTCONN, ECONNABORTED, ENODEV, ESTALE, ETIMEDOUT, EHOSTDOWN, ESHUTDOWN};
    std::vector<int> errs(std::begin(gone_errs), std::end(gone_errs));
    errs.push_back(EIO);
    int n = 0;
    for (int where = at_Dst_Close; where <= at_Src_Listing; ++where) {
        const int side = where == at_Src_Read || where == at_Src_Listing ? 0 : 1;
        for (const int err : errs) {
          for (const bool root_answers : {false, true}) {
            // One file's ESTALE, or a source file's ETIMEDOUT, while the root answers.
            if (root_answers && !(err == ESTALE || (where == at_Src_Read && err == ETIMEDOUT))) continue;
            if (root_answers && where != at_Src_Read && where != at_Dst_Close) continue;
            for (const int threads : {0, 4}) {
                SCOPED_TRACE(testing::Message() << k_Where[where] << ", " << strerrorname_np(err) << ", threads "
                                                << threads << (root_answers ? ", the root answers" : ""));
                const std::string tag = std::to_string(++n), S = "s" + tag, D = "d" + tag;
                Use_Roots(S, D);
                for (const char* dir : {"a", "b", "c"}) {
                    t.Make_Dir(S + "/" + dir);
                    for (int f = 0; f < 10; ++f) Write(S + "/" + dir + "/f" + std::to_string(f), "x");
                }
                for (const char* dir : {"a", "b", "c"}) t.Make_Dir(D + "/" + dir);
                // The tree walk takes a, b and c in this order; b is walked from the disk.
                List_Both();
                List_Both("a");
                List_Both("c");
                root->Sort_Children(&holder.m_Sorter);
                // The side dies at b: its listing, or the copy of b/f5; from then on every
                // call there fails, a look at its root too. A source's EIO fails that one call.
                const bool gone = err != EIO && !root_answers;
                const bool lasting = gone || (side == 1 && !root_answers);
                std::atomic<bool> dead{false};
                const std::string dead_dir = t.Path((side == 0 ? S : D) + "/b");
                const std::string side_root = t.Path(side == 0 ? S : D);
                auto dies_at_file = [&](const std::string& rel) {
                    if (rel == "b/f5") {
                        dead = lasting;
                        return err;
                    }
                    return dead ? err : 0;
                };
                Fault_DISK row;
                if (where == at_Dst_Close) row.On(Disk_STEP::Close_Copy, dies_at_file);
                if (where == at_Src_Read)
                    row.On(Disk_STEP::Read_Data, [&](const std::string& rel, int64_t) { return dies_at_file(rel); });
                if (side == 1) row.On(Disk_STEP::Write_Data, [&](const std::string&, int64_t) { return dead ? err : 0; });
                row.On(Disk_STEP::Root_Look, [&](const std::string& path) { return dead && gone && path == side_root ? err : 0; });
                row.m_Read_Folder = [&](const std::string& folder, size_t) {
                    if ((where == at_Dst_Listing || where == at_Src_Listing) && folder == dead_dir) {
                        dead = lasting;
                        return err;
                    }
                    return dead && folder.compare(0, side_root.size(), side_root) == 0 ? err : 0;
                };
                Backup_THREAD job(&log, &holder);
                job.Set_Disk(&row);
                job.m_Look_Threads = 0;  // the walk alone reads the folders, in its order
                const std::vector<wxString> lines = Run_With(job, threads);

                const wxString halt =
                    gone ? wxString::Format(side == 0 ? wxT("\rエラー: コピー元のフォルダ [%s] がなくなりました。バックアップを中止します\n")
                                                      : wxT("\rエラー: コピー先のフォルダ [%s] がなくなりました。バックアップを中止します\n"),
                                            t.WxPath(side == 0 ? S : D))
                         : wxString::Format(wxT("\rエラー: コピー先のフォルダ [%s] に書き込めません。バックアップを中止します\n"),
                                            t.WxPath(D));
                int halts = 0, stops = 0;
                for (const wxString& l : lines) {
                    halts += l == halt ? 1 : 0;
                    stops += l.Contains(wxT("バックアップを中止します")) ? 1 : 0;
                }
                // A copy's reason line names the error; a folder that cannot be read says it
                // as the listing does, in the system's words. A copy beside it that finds the
                // destination root gone at its last look says that.
                const wxString reason = wxString::Format(wxT(" (%s)\n"), strerrorname_np(err));
                const wxString folder_reason = wxString::Format(wxT(" : Error (%s)\n"), strerror(err));
                const int reasons = (int)std::count_if(lines.begin(), lines.end(), [&](const wxString& l) {
                    return l.EndsWith(reason) || (l.StartsWith(wxT("\rFolder-Reading : [")) && l.EndsWith(folder_reason)) ||
                           (side == 1 && l.EndsWith(wxT("コピー先のフォルダがなくなったため、コピーを途中でやめました\n")));
                });
                if ((side == 0 && !gone) || root_answers) {
                    // One entry failed; the rest was copied.
                    EXPECT_EQ(stops, 0);
                    EXPECT_FALSE(job.Was_Aborted());
                    EXPECT_FALSE(job.Was_Gone());
                    EXPECT_EQ(job.Errors(), 1);
                    EXPECT_EQ(reasons, 1);
                    if (root_answers) {
                        EXPECT_EQ(std::count(lines.begin(), lines.end(), wxT(" : Error\n")), 1);
                    }
                    EXPECT_EQ(Read(D + "/c/f9"), "x");
                    EXPECT_EQ(Exists(D + "/b/f0"), where != at_Src_Listing);
                    continue;
                }
                EXPECT_EQ(halts, 1);
                EXPECT_EQ(stops, 1);
                EXPECT_TRUE(job.Was_Aborted());
                EXPECT_EQ(job.Was_Gone(), gone);
                // The failure that stopped it is counted and says why; copies running beside it
                // may fail the same way, each counted, never more than the threads running.
                EXPECT_GE(job.Errors(), 1);
                EXPECT_LE(job.Errors(), threads > 0 ? threads : 1);
                EXPECT_EQ(reasons, job.Errors());
                // What came before was copied, nothing after the failing entry was tried
                // (copying threads run beside the walk and each other, in no fixed order).
                if (threads == 0) {
                    EXPECT_EQ(Read(D + "/a/f9"), "x");
                    EXPECT_EQ(Count_Starting(lines, wxT("\r<SRC>[c/")), 0);
                    EXPECT_TRUE(t.Names(D + "/c").empty());
                    EXPECT_EQ(lines.back(), halt);
                }
                EXPECT_TRUE(Leftovers().empty());
            }
          }
        }
    }
}

namespace {

// The roots of a run: one of them on an sshfs mount of a local folder.
class BackupSshfs : public Backup_Base {
protected:
    // Mounts t's tag + "remote" on tag + "mnt" and sets the roots, the one on the mount being
    // tag + "mnt/root"; empty, or why it cannot mount.
    std::string Mount_Roots(const std::string& tag, int side_on_mount, int files)
    {
        t.Make_Dir(tag + "remote");
        t.Make_Dir(tag + "remote/root");
        t.Make_Dir(tag + "mnt");
        t.Make_Dir(tag + "local");
        // Many tiny files in a few folders, on the source side.
        const std::string src = side_on_mount == 0 ? tag + "remote/root" : tag + "local";
        for (int d = 0; d < 4; ++d) {
            const std::string dir = src + "/d" + std::to_string(d);
            t.Make_Dir(dir);
            for (int f = 0; f < files / 4; ++f) t.Put(dir + "/f" + std::to_string(f), "x");
        }
        mount.Unmount();
        const std::string why = mount.Mount(t.Path(tag + "remote"), t.Path(tag + "mnt"));
        if (!why.empty()) return why;
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        root = holder.Root();
        root->m_Name[side_on_mount] = t.WxPath(tag + "mnt/root");
        root->m_Name[1 - side_on_mount] = t.WxPath(tag + "local");
        root->m_Exist[0] = root->m_Exist[1] = 1;
        return std::string();
    }
    void TearDown() override
    {
        mount.Unmount();
        Backup_Base::TearDown();
    }
    Sshfs_MOUNT mount;
};

}  // namespace

// A real sshfs mount whose connection is cut after a few hundred of 2,000 tiny files, as the
// destination and as the source: one line stops the run, the few copies under way at the cut
// fail and are counted, the job is aborted and marks the side gone, so nothing reads the dead
// mount again.
TEST_F(BackupSshfs, ACutConnectionStopsTheRunWithOneLine)
{
    for (const int side : {1, 0}) {
        SCOPED_TRACE(side == 1 ? "destination on sshfs" : "source on sshfs");
        const std::string tag = std::to_string(side);
        const std::string why = Mount_Roots(tag, side, 2000);
        if (!why.empty()) GTEST_SKIP() << why;
        List_Both();
        std::atomic<int> started{0};
        Fault_DISK row;
        row.Act(Disk_STEP::Before_Copy, [&](const std::string&) {
            if (++started == 300) mount.Kill_Connection();
        });
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        const std::vector<wxString> lines = Run_With(job, k_Copy_Threads);

        const wxString halt = wxString::Format(side == 0 ? wxT("\rエラー: コピー元のフォルダ [%s] がなくなりました。バックアップを中止します\n")
                                                         : wxT("\rエラー: コピー先のフォルダ [%s] がなくなりました。バックアップを中止します\n"),
                                               t.WxPath(tag + "mnt/root"));
        int halts = 0, stops = 0, errors = 0;
        for (const wxString& l : lines) {
            halts += l == halt ? 1 : 0;
            stops += l.Contains(wxT("バックアップを中止します")) ? 1 : 0;
            errors += l == wxT(" : Error\n") ? 1 : 0;
        }
        EXPECT_EQ(halts, 1);
        EXPECT_EQ(stops, 1);
        EXPECT_TRUE(job.Was_Aborted());
        EXPECT_TRUE(job.Was_Gone());
        // The copies under way at the cut, and the walk's own look at the source.
        EXPECT_GE(job.Errors(), 1);
        EXPECT_LE(job.Errors(), k_Copy_Threads + 1);
        EXPECT_EQ(errors, job.Errors());
        EXPECT_GE(started.load(), 300);
        EXPECT_LT(started.load(), 300 + 2 * k_Copy_Threads);
    }
}

// A source mount whose connection died may answer the call under way with another error (EIO
// for a read that was pending): the run then asks the source root of the server, finds it gone
// and stops there, instead of failing each file that is left.
TEST_F(BackupSshfs, AnotherErrorAtTheCutIsTakenForTheGoneMountItIs)
{
    const std::string why = Mount_Roots("s", 0, 400);
    if (!why.empty()) GTEST_SKIP() << why;
    List_Both();
    int reads = 0;
    disk.On(Disk_STEP::Read_Data, [&](const std::string&, int64_t) {
        if (++reads != 100) return 0;
        mount.Kill_Connection();
        return EIO;
    });
    Backup_THREAD job(&log, &holder);
    job.m_Look_Threads = 0;
    const std::vector<wxString> lines = Run_With(job, 0);

    EXPECT_EQ(reads, 100);
    EXPECT_EQ(job.Errors(), 1);
    EXPECT_TRUE(job.Was_Gone());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], wxT(" : Error\n"));
    EXPECT_TRUE(lines[lines.size() - 2].EndsWith(wxT(" (EIO)\n"))) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), wxString::Format(wxT("\rエラー: コピー元のフォルダ [%s] がなくなりました。バックアップを中止します\n"),
                                             t.WxPath("smnt/root")));
}

// The destination's file system unmounted lazily (umount -l) part-way, at a copy or as a
// folder is made: the held descriptors still reach it, but nobody will see what goes there.
// The run stops with the one line of a vanished destination; no copy that starts after the
// unmount and no folder made after it says Ok.
TEST_F(BackupGone, ALazilyUnmountedDestinationStopsTheRun)
{
    int n = 0;
    for (const bool at_folder : {false, true})
      for (const int threads : {0, 4}) {
        SCOPED_TRACE(testing::Message() << (at_folder ? "at a folder's make" : "at a copy") << ", threads " << threads);
        const std::string tag = std::to_string(++n), S = "ls" + tag, D = "ld" + tag;
        Use_Roots(S, D);
        Test_MOUNT mnt;
        const std::string why = mnt.Tmpfs(t.Path(D));
        if (!why.empty()) GTEST_SKIP() << why;
        for (const char* dir : {"a", "b", "c"}) {
            t.Make_Dir(S + "/" + dir);
            for (int f = 0; f < 10; ++f) Write(S + "/" + dir + "/f" + std::to_string(f), "x");
        }
        List_Both();
        std::mutex m;
        bool detached = false;
        int makes = 0;
        std::vector<std::string> later, made_later;  // copies started, folders made after it
        auto detach = [&] {
            detached = true;
            ::umount2(t.Path(D).c_str(), MNT_DETACH);
        };
        Fault_DISK row;
        row.Act(Disk_STEP::Before_Copy, [&](const std::string& rel) {
            std::lock_guard<std::mutex> lock(m);
            if (!at_folder && rel == "b/f5" && !detached) detach();
            if (detached) later.push_back(rel);
        });
        row.m_Mkdir_At = [&](int dir_fd, const char* name, mode_t mode) {
            {
                std::lock_guard<std::mutex> lock(m);
                if (at_folder && ++makes == 2 && !detached) detach();
                if (detached) made_later.push_back(name);
            }
            return ::mkdirat(dir_fd, name, mode);
        };
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        job.m_Look_Threads = 0;
        const std::vector<wxString> lines = Run_With(job, threads);
        mnt.Unmount();

        ASSERT_TRUE(detached);
        const wxString halt =
            wxString::Format(wxT("\rエラー: コピー先のフォルダ [%s] がなくなりました。バックアップを中止します\n"), t.WxPath(D));
        EXPECT_EQ(std::count(lines.begin(), lines.end(), halt), 1);
        EXPECT_EQ(Count_Starting(lines, wxT("\rエラー: ")), 1);
        EXPECT_TRUE(job.Was_Aborted());
        // Copies under way beside the one that met the unmount may have been placed before it.
        for (const std::string& rel : later) EXPECT_NE(After_Copy(lines, From_FS(rel)), wxT(" : Ok\n")) << rel;
        // With copy threads another folder's first copy may make it after the unmount at a
        // copy: it must say Error like any folder made then.
        if (at_folder) EXPECT_FALSE(made_later.empty());
        else if (threads == 0) EXPECT_TRUE(made_later.empty());
        for (const std::string& name : made_later) {
            const wxString creating = wxT("\rFolder-Creating : [") + t.WxPath(D + "/" + name) + wxT("] -->");
            const auto at = std::find(lines.begin(), lines.end(), creating);
            ASSERT_TRUE(at != lines.end() && at + 1 != lines.end()) << name;
            EXPECT_EQ(at[1], wxT(" : Error\n")) << name;
        }
        if (threads == 0) {
            if (!at_folder) {
                EXPECT_EQ(After_Copy(lines, wxT("b/f5")), wxT(" : Error\n"));
            }
            EXPECT_EQ(lines.back(), halt);
        }
        EXPECT_TRUE(Leftovers().empty());
      }
}
