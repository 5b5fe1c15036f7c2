// A backup stopped midway: the stop line comes after the results of the copies under way and
// nothing is started after it; no folder was made ahead of the copies.
#include "backup_fixture.h"

#include <atomic>
#include <dirent.h>
#include <mutex>
#include <set>

namespace {

class Backup_Stop : public Backup_Base {};

TEST_F(Backup_Stop, StopLineAfterTheCopiesUnderWayAndSummarySaysSo)
{
    const wxString stop = wxString::FromUTF8("\rバックアップを中止します: 残りのファイルはコピーしません\n");
    for (int threads : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        const std::string s = "s" + std::to_string(threads) + "/", d = "d" + std::to_string(threads) + "/";
        Use_Roots(s, d);
        for (int f = 0; f < 500; ++f) {
            const std::string dir = s + "f" + std::to_string(f);
            t.Make_Dir(dir);
            for (int k = 0; k < 20; ++k) Write(dir + "/" + std::to_string(k), "x");
        }
        List_Both();

        Fault_DISK row;
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        std::mutex made_lock;
        std::vector<std::string> made;  // the folders, in the order they were made
        std::set<std::string> made_late;  // by copies under way after the stop
        row.m_Mkdir_At = [&](int dir_fd, const char* name, mode_t mode) {
            std::lock_guard<std::mutex> lock(made_lock);
            const int r = ::mkdirat(dir_fd, name, mode);
            // The catalogue's own folder is not one the walk makes.
            if (r == 0 && std::string(name) != ".qlmr") {
                made.push_back(name);
                if (job.m_Go_On == 0) made_late.insert(name);
            }
            return r;
        };
        std::atomic<int> started{0};
        std::atomic<bool> taken{false};
        // As the window's stop command does: the job is told to stop and handed the line.
        row.Act(Disk_STEP::Before_Copy, [&](const std::string&) {
            if (started.fetch_add(1) + 1 != 1000) return;
            job.m_Go_On = 0;
            taken = job.Take_Stop_Line(stop);
        });
        const std::vector<wxString> lines = Run_With(job, threads);
        EXPECT_TRUE(taken.load());
        size_t at = lines.size();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == stop) {
                EXPECT_EQ(at, lines.size()) << "said twice";
                at = i;
            }
        ASSERT_LT(at, lines.size());
        // Only what the copies under way had to say is before it; nothing is started after it.
        for (size_t i = at + 1; i < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].StartsWith(wxT("\r<SRC>["))) << lines[i];
            EXPECT_FALSE(lines[i].StartsWith(wxT("\rFolder-Creating"))) << lines[i];
        }
        ASSERT_GT(at, 0u);
        EXPECT_TRUE(lines[at - 1].EndsWith(wxT("\n"))) << "the stop line splits " << lines[at - 1];
        EXPECT_EQ(job.Errors(), 0);
        EXPECT_FALSE(job.Take_Stop_Line(stop));  // the run has ended: the caller logs it

        // Folders are logged in the order they were made, and only those of copies done or
        // under way exist: none is empty but where a copy into it was stopped.
        std::vector<std::string> logged;
        std::set<std::string> copied_into;
        for (const wxString& l : lines) {
            if (l.StartsWith(wxT("\rFolder-Creating : [")))
                logged.push_back(To_FS(l.BeforeFirst(']').AfterLast('/')));
            if (l.StartsWith(wxT("\r<SRC>[f"))) copied_into.insert(To_FS(l.Mid(7).BeforeFirst('/')));
        }
        // A stop ends the wait for a folder's turn (the copy before it may have been dropped),
        // so the folders that copies under way make after it may come in their own order;
        // every other folder is logged in the order made, and each folder made is logged.
        std::vector<std::string> logged_early, made_early;
        for (const std::string& f : logged)
            if (!made_late.count(f)) logged_early.push_back(f);
        for (const std::string& f : made)
            if (!made_late.count(f)) made_early.push_back(f);
        EXPECT_EQ(logged_early, made_early);
        EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()), std::set<std::string>(made.begin(), made.end()));
        EXPECT_EQ(logged.size(), made.size());
        EXPECT_GT(made.size(), 40u);
        EXPECT_LT(made.size(), 80u);
        DIR* top = opendir(t.Path(d).c_str());
        ASSERT_NE(top, nullptr);
        size_t folders = 0;
        while (dirent* e = readdir(top)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == ".qlmr") continue;
            ++folders;
            DIR* in = opendir(t.Path(d + name).c_str());
            ASSERT_NE(in, nullptr) << name;
            int files = 0;
            while (dirent* f = readdir(in)) files += f->d_name[0] != '.' ? 1 : 0;
            closedir(in);
            if (files == 0) {
                EXPECT_TRUE(copied_into.count(name)) << "empty and nothing copied into it: " << name;
            }
        }
        closedir(top);
        EXPECT_EQ(folders, made.size());
    }
}

// Folders made by the copies while the walk was far below them, and opened again by name on
// its way back: the files it then copies into them go in (in a child with a small limit of
// open files, so that the walk lets go of the folders above it).
TEST_F(Backup_Stop, FoldersMadeBehindADeepWalkTakeTheFilesAfterIt)
{
    for (int threads : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        const std::string s = "s" + std::to_string(threads), d = "d" + std::to_string(threads);
        Use_Roots(s, d);
        std::string deep = s;
        for (int i = 0; i < 24; ++i) {
            deep += "/n";
            t.Make_Dir(deep);
            Write(deep + "/z_after", "z");  // copied after the sub-folder, on the way back
        }
        List_Both();
        EXPECT_EQ(Run_In_Child_With_Fd_Limit(64, threads, [](Backup_THREAD& job) { return job.Errors() == 0; }), 0);
        std::string back = d;
        for (int i = 0; i < 24; ++i) {
            back += "/n";
            EXPECT_EQ(Read(back + "/z_after"), "z") << back;
        }
    }
}

// A destination that fills up midway halts the run: its line comes once, behind what the walk
// had queued and the results of the copies under way, and each failure says why.
TEST_F(Backup_Stop, HaltLineFollowsEverythingTheWalkQueued)
{
    for (int threads : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        const std::string s = "s" + std::to_string(threads) + "/", d = "d" + std::to_string(threads) + "/";
        Use_Roots(s, d);
        for (int f = 0; f < 100; ++f) {
            const std::string dir = s + "f" + std::to_string(f);
            t.Make_Dir(dir);
            for (int k = 0; k < 20; ++k) Write(dir + "/" + std::to_string(k), "x");
        }
        List_Both();

        Fault_DISK row;
        std::atomic<int> started{0};
        std::atomic<bool> full{false};
        row.Act(Disk_STEP::Before_Copy, [&](const std::string&) {
            if (started.fetch_add(1) + 1 == 500) full = true;
        });
        row.m_Write = [&](int fd, const void* buf, size_t n, off_t at) {
            return full ? (ssize_t)Fault_DISK::Fail(ENOSPC) : ::pwrite(fd, buf, n, at);
        };
        row.m_Copy_Range = [&](int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags) {
            return full ? (ssize_t)Fault_DISK::Fail(ENOSPC) : ::copy_file_range(in, in_at, out, out_at, n, flags);
        };
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        const std::vector<wxString> lines = Run_With(job, threads);
        const wxString halt = wxString::Format(wxT("\rエラー: コピー先のフォルダ [%s] に書き込めません。バックアップを中止します\n"),
                                               t.WxPath(d));
        size_t at = lines.size();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == halt) {
                EXPECT_EQ(at, lines.size()) << "said twice";
                at = i;
            }
        ASSERT_LT(at, lines.size());
        EXPECT_TRUE(job.Was_Aborted());
        for (size_t i = at + 1; i < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].StartsWith(wxT("\r<SRC>["))) << lines[i];
            EXPECT_FALSE(lines[i].StartsWith(wxT("\rFolder-Creating"))) << lines[i];
        }
        int failed = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] != wxT(" : Error\n")) continue;
            ++failed;
            ASSERT_LT(i + 1, lines.size());
            EXPECT_TRUE(lines[i + 1].StartsWith(wxString::FromUTF8("          理由: "))) << lines[i + 1];
        }
        EXPECT_GE(failed, 1);
        EXPECT_EQ(failed, job.Errors());
    }
}

}  // namespace
