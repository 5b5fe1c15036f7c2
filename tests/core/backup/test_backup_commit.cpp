// How a copied file is put in place: a new big one without a name until it is complete, a
// small one (or one where the file system refuses files without a name) under a temporary
// name, a name that appears meanwhile left alone, a failing close undone; and how the copying
// threads share out the folders.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backup_fixture.h"
#include "ops/backup/backup_parts.h"
#include "ops/backup/copy_pool.h"
#include "ops/backup/dest_writer.h"

namespace {

using namespace backup_parts;

class BackupCommit : public Backup_Base {
protected:
    // Whether the test folder's file system makes files without a name.
    bool Kernel_Has_Unnamed()
    {
        const int fd = open(t.Path().c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    // The content of "a": big enough to be made without a name.
    static const std::string& First()
    {
        static const std::string first = "first" + std::string((size_t)k_Unnamed_Min_Size, '.');
        return first;
    }
    // Fresh roots where an earlier run through row copied "a" (the first file without a name
    // the device sees, which teaches the copy what the device takes), and the source "f" (size
    // bytes) to copy now.
    void Two_Files(const std::string& tag, bool dst_f, Fault_DISK& row, size_t size = 3000)
    {
        Use_Roots("s" + tag, "d" + tag);
        Write("s" + tag + "/a", First(), T0);
        List_Both();
        Backup_THREAD first(&log, &holder);
        first.Set_Disk(&row);
        Run_With(first, 0);
        ASSERT_EQ(Read("d" + tag + "/a"), First());
        Write("s" + tag + "/f", std::string(size, 'f'), T0 + 10000);
        if (dst_f) Write("d" + tag + "/f", "old", T0);
        Use_Roots("s" + tag, "d" + tag);
        List_Both();
    }
};

const wxString k_Reason = wxT("          理由: ");

// How new files without a name fare on the disk of a row: as the file system says, refused by
// the open (a file system without them), or refused by the link (no /proc).
enum Unnamed_WAY { unnamed_Kernel, unnamed_Refused_Open, unnamed_Refused_Link };

void Make_Way(Fault_DISK& disk, Unnamed_WAY how)
{
    if (how == unnamed_Refused_Open) disk.No_Unnamed_Open();
    if (how == unnamed_Refused_Link) disk.No_Unnamed_Link();
}

// A new file big enough to be made without a name, and one too small for it.
const size_t k_Big = (size_t)k_Unnamed_Min_Size, k_Small = 3000;

const struct {
    const char* name;
    Unnamed_WAY how;
    size_t size;
} k_Ways[] = {
    {"unnamed", unnamed_Kernel, k_Big},
    {"small_named", unnamed_Kernel, k_Small},
    {"open_refused", unnamed_Refused_Open, k_Big},
    {"link_refused", unnamed_Refused_Link, k_Big},
};

}  // namespace

// While a new file is written, its folder holds no entry for it (a big one, unnamed) or only a
// temporary one (a small one, and the fallbacks); afterwards the file is there with its
// content, bits and times, and nothing else is left.
TEST_F(BackupCommit, NewFileHasNoNameUntilItIsComplete)
{
    for (const auto& way : k_Ways) {
        if (way.how == unnamed_Kernel && !Kernel_Has_Unnamed()) continue;
        SCOPED_TRACE(way.name);
        const std::string tag = way.name, D = "d" + tag;
        Fault_DISK row;
        Make_Way(row, way.how);
        Two_Files(tag, false, row, way.size);
        chmod(t.Path("s" + tag + "/f").c_str(), 0640);
        std::vector<std::string> seen;
        row.Act(Disk_STEP::After_Write, [&](const std::string& rel, int64_t) {
            if (rel == "f" && seen.empty()) seen = t.Names(D);
        });
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        std::vector<wxString> lines = Run_With(job, 0);

        if (way.how == unnamed_Kernel && way.size == k_Big) {
            EXPECT_EQ(seen, std::vector<std::string>{"a"});
        } else {
            ASSERT_EQ(seen.size(), 2u);
            const std::string other = seen[0] == "a" ? seen[1] : seen[0];
            EXPECT_TRUE(Is_Temp_Name(other)) << other;
        }
        EXPECT_EQ(Read(D + "/f"), std::string(way.size, 'f'));
        EXPECT_EQ(Lstat(D + "/f").st_mode & 0777, 0640u | S_IWUSR);
        EXPECT_EQ(Stat_Time_Ms(Lstat(D + "/f")), T0 + 10000);
        EXPECT_EQ(Read(D + "/a"), First());
        EXPECT_EQ(After_Copy(lines, "f"), wxT(" : Ok\n"));
        EXPECT_EQ(job.Errors(), 0);
        EXPECT_TRUE(Leftovers().empty());
    }
}

// A name that appears between the decision and the link is never replaced: the copy fails
// with its reason, whichever way the file was made.
TEST_F(BackupCommit, NameThatAppearsBeforeTheLinkIsLeftAlone)
{
    for (int threads : {0, 4}) {
        for (const auto& way : k_Ways) {
            SCOPED_TRACE(testing::Message() << way.name << ", threads " << threads);
            const std::string tag = way.name + std::to_string(threads), D = "d" + tag;
            Fault_DISK row;
            Make_Way(row, way.how);
            Two_Files(tag, false, row, way.size);
            row.Act(Disk_STEP::Before_Place, [&](const std::string& rel) {
                if (rel == "f") Write(D + "/f", "someone else's", T0);
            });
            Backup_THREAD job(&log, &holder);
            job.Set_Disk(&row);
            std::vector<wxString> lines = Run_With(job, threads);

            EXPECT_EQ(Read(D + "/f"), "someone else's");
            EXPECT_EQ(After_Copy(lines, "f"), wxT(" : Error\n"));
            EXPECT_EQ(After_Copy(lines, "f", 2),
                      k_Reason + wxT("同じ名前のものがコピーの間に現れました (EEXIST)\n"));
            EXPECT_EQ(job.Errors(), 1);
            EXPECT_EQ(Read(D + "/a"), First());
            EXPECT_TRUE(Leftovers().empty());
        }
    }
}

// A close that fails (the first word of a failed write on some file systems) fails the copy:
// a new file linked in already goes again, unless its name holds another file by then; a
// replaced file stays as it was.
TEST_F(BackupCommit, FailingCloseUndoesTheCopy)
{
    const struct {
        const char* name;
        Unnamed_WAY how;
        bool dst_f;      // an older destination file to replace
        bool taken;      // another file is put at the name just before the close fails
        const char* left;  // what the destination holds afterwards ("" = nothing)
    } cases[] = {
        {"new_unnamed", unnamed_Kernel, false, false, ""},
        {"new_unnamed_name_taken", unnamed_Kernel, false, true, "other"},
        {"new_named", unnamed_Refused_Open, false, false, ""},
        {"replacing", unnamed_Kernel, true, false, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = c.name, D = "d" + tag;
        Fault_DISK row;
        Make_Way(row, c.how);
        Two_Files(tag, c.dst_f, row);
        Write("other_" + tag, "other");
        row.On(Disk_STEP::Close_Copy, [&](const std::string& rel) {
            if (rel != "f") return 0;
            if (c.taken) Rename("other_" + tag, D + "/f");
            return EIO;
        });
        Backup_THREAD job(&log, &holder);
        job.Set_Disk(&row);
        std::vector<wxString> lines = Run_With(job, 0);

        if (*c.left)
            EXPECT_EQ(Read(D + "/f"), c.left);
        else
            EXPECT_FALSE(Exists(D + "/f"));
        EXPECT_EQ(After_Copy(lines, "f"), wxT(" : Error\n"));
        EXPECT_TRUE(After_Copy(lines, "f", 2).EndsWith(wxT(" (EIO)\n"))) << After_Copy(lines, "f", 2);
        EXPECT_EQ(job.Errors(), 1);
        EXPECT_TRUE(job.Was_Aborted());  // an I/O error of the destination ends the run
        EXPECT_EQ(Read(D + "/a"), First());
        EXPECT_TRUE(Leftovers().empty());
    }
}

// The copying threads go to folders no other thread writes into, the head first; where every
// entry in reach is in a busy folder, the first one not taken.
TEST(CopyPoolPick, SpreadsOverFoldersAndTakesTheHeadFirst)
{
    const Dir_REF a = Adopt_Dir(dup(0)), b = Adopt_Dir(dup(0)), c = Adopt_Dir(dup(0));
    // The queue: a a b a c (index 0 is the head), with what is taken already.
    auto queue_of = [&](std::vector<int> taken) {
        std::deque<std::unique_ptr<Copy_POOL::TASK>> q;
        const Dir_REF dirs[] = {a, a, b, a, c};
        for (int i = 0; i < 5; ++i) {
            auto task = std::make_unique<Copy_POOL::TASK>();
            task->m_Copy = true;
            task->m_Req.m_Dst_Dir = dirs[i];
            task->m_Running = std::find(taken.begin(), taken.end(), i) != taken.end();
            q.push_back(std::move(task));
        }
        return q;
    };
    const struct {
        std::vector<int> taken;
        size_t next;
        std::vector<const Owned_FD*> busy;
        size_t picked;
    } cases[] = {
        {{}, 0, {}, 0},                          // nothing runs: the head
        {{}, 0, {a.get()}, 0},                   // the head even though its folder is busy
        {{0}, 1, {a.get()}, 2},                  // the next into another folder
        {{0, 2}, 1, {a.get(), b.get()}, 4},
        {{0, 2, 4}, 1, {a.get(), b.get(), c.get()}, 1},  // all busy: the first not taken
        {{0}, 1, {}, 1},                         // no folder busy: in order
    };
    for (const auto& k : cases) {
        auto q = queue_of(k.taken);
        EXPECT_EQ(Copy_POOL::Pick(q, k.next, k.busy), k.picked) << "next " << k.next << ", busy " << k.busy.size();
    }
    // Beyond the look ahead nothing is looked for.
    std::deque<std::unique_ptr<Copy_POOL::TASK>> q;
    for (size_t i = 0; i < Copy_POOL::k_Look_Ahead + 2; ++i) {
        auto task = std::make_unique<Copy_POOL::TASK>();
        task->m_Req.m_Dst_Dir = i <= Copy_POOL::k_Look_Ahead ? a : b;
        task->m_Running = i == 0;
        q.push_back(std::move(task));
    }
    EXPECT_EQ(Copy_POOL::Pick(q, 1, {a.get()}), 1u);
}

// A copy to a name another entry of its folder folds to waits while any earlier copy into
// that folder is not done; copies into other folders, and copies of other names, never wait.
TEST(CopyPool, CopiesOfNamesThatFoldTogetherWaitForTheEarlierOnesOfTheirFolder)
{
    // a2 is folder a opened again (the walk let go of it far below and came back).
    const Dir_REF a = Adopt_Dir(dup(0)), b = Adopt_Dir(dup(0)), a2 = Adopt_Dir(dup(0));
    // The queue: X (a), y (a), x (a, folds to X), z (b, folds to a name listed there), w (a),
    // W (a2, folds to w).
    const struct {
        const Dir_REF* dir;
        ino_t ino;
        bool alias;
    } tasks[] = {{&a, 10, false}, {&a, 10, false}, {&a, 10, true}, {&b, 11, true}, {&a, 10, false}, {&a2, 10, true}};
    std::deque<std::unique_ptr<Copy_POOL::TASK>> q;
    for (const auto& k : tasks) {
        auto task = std::make_unique<Copy_POOL::TASK>();
        task->m_Copy = true;
        task->m_Req.m_Dst_Dir = *k.dir;
        task->m_Req.m_Dst_Dev = 1;
        task->m_Req.m_Dst_Ino = k.ino;
        task->m_Req.m_Alias = k.alias;
        q.push_back(std::move(task));
    }
    EXPECT_TRUE(Copy_POOL::Waits_For_Earlier(q, 5));   // w, through the other descriptor
    q[0]->m_Running = true;
    EXPECT_TRUE(Copy_POOL::Waits_For_Earlier(q, 2));   // X runs
    EXPECT_FALSE(Copy_POOL::Waits_For_Earlier(q, 3));  // nothing earlier in its folder
    EXPECT_FALSE(Copy_POOL::Waits_For_Earlier(q, 4));  // no name of its folder folds to it
    q[0]->m_Done = true;
    EXPECT_TRUE(Copy_POOL::Waits_For_Earlier(q, 2));   // y, not started yet, is earlier
    q[1]->m_Done = true;
    EXPECT_FALSE(Copy_POOL::Waits_For_Earlier(q, 2));
    q[2]->m_Done = q[4]->m_Done = true;
    EXPECT_FALSE(Copy_POOL::Waits_For_Earlier(q, 5));  // z is in another folder
}

// With the copies shared out over the folders, a tree of many folders gives the log lines and
// the files of the walk's own copying, in its order.
TEST_F(BackupCommit, ThreadsOverManyFoldersLogAsTheWalkAlone)
{
    std::vector<std::vector<wxString>> runs;
    for (int threads : {0, 4}) {
        const std::string S = "s" + std::to_string(threads), D = "d" + std::to_string(threads);
        Use_Roots(S, D);
        for (int d = 0; d < 6; ++d) {
            const std::string dir = "/d" + std::to_string(d);
            t.Make_Dir(S + dir);
            for (int f = 0; f < 7; ++f) Write(S + dir + "/f" + std::to_string(f), dir + std::to_string(f), T0 + f);
        }
        Write(S + "/top", "top");
        List_Both();
        std::vector<std::string> order;
        std::mutex one;
        disk.Act(Disk_STEP::Before_Copy, [&](const std::string& rel) {
            std::lock_guard<std::mutex> lock(one);
            order.push_back(rel);
        });
        Backup_THREAD job(&log, &holder);
        std::vector<wxString> lines = Run_With(job, threads);
        for (wxString& l : lines) l.Replace(t.WxPath(D), wxT("<D>"));
        runs.push_back(lines);
        EXPECT_EQ(order.size(), 43u);
        EXPECT_EQ(job.Errors(), 0);
        for (int d = 0; d < 6; ++d)
            for (int f = 0; f < 7; ++f) {
                const std::string rel = "/d" + std::to_string(d) + "/f" + std::to_string(f);
                EXPECT_EQ(Read(D + rel), "/d" + std::to_string(d) + std::to_string(f));
                EXPECT_EQ(Stat_Time_Ms(Lstat(D + rel)), T0 + f);
            }
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_TRUE(Leftovers().empty());
}

// A run killed while a file is copied leaves nothing under the target's name but what was
// there: no entry at all for a new file made without a name, only a temporary name for one
// made with a name, the old file when it replaces one. A row for each way a file is made.
TEST_F(BackupCommit, KilledCopyLeavesNothingUnderTheName)
{
    const struct {
        const char* name;
        Unnamed_WAY how;
        bool dst_f;
        bool at_place;  // killed just before the link or rename, else after the data's first write
        size_t size;
    } cases[] = {
        {"new_written", unnamed_Kernel, false, false, k_Big},
        {"new_at_place", unnamed_Kernel, false, true, k_Big},
        {"new_small_written", unnamed_Kernel, false, false, k_Small},
        {"new_small_at_place", unnamed_Kernel, false, true, k_Small},
        {"new_named_at_place", unnamed_Refused_Open, false, true, k_Big},
        {"replacing_at_place", unnamed_Kernel, true, true, k_Small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = c.name, D = "d" + tag;
        Fault_DISK row;
        Make_Way(row, c.how);
        Two_Files(tag, c.dst_f, row, c.size);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto kill = [](const std::string& rel) {
                if (rel == "f") _exit(7);
            };
            if (c.at_place)
                row.Act(Disk_STEP::Before_Place, kill);
            else
                row.Act(Disk_STEP::After_Write, [&](const std::string& rel, int64_t) { kill(rel); });
            Backup_THREAD job(&log, &holder);
            job.Set_Disk(&row);
            job.m_Copy_Threads = 0;
            job.Entry();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 7);  // the copy was reached

        std::vector<std::string> names = t.Names(D);
        if (c.dst_f) {
            EXPECT_EQ(Read(D + "/f"), "old");
        } else {
            EXPECT_FALSE(Exists(D + "/f"));
        }
        // A temporary name is what a named file leaves (the next run removes it); one made
        // without a name leaves nothing.
        if (c.how == unnamed_Kernel && !c.dst_f && c.size == k_Big) {
            EXPECT_EQ(names, std::vector<std::string>{"a"});
        } else {
            ASSERT_EQ(names.size(), c.dst_f ? 3u : 2u);
            for (const std::string& n : names) EXPECT_TRUE(n == "a" || n == "f" || Is_Temp_Name(n)) << n;
        }
    }
}

// The walk's look at a target is not what decides the replace: the target swapped after the
// walk (at the step before the rename) is looked at afresh, and the copy rule applied to that
// look keeps a newer file, another kind of entry and a write-protected file.
TEST_F(BackupCommit, TargetSwappedAfterTheWalkIsLookedAtAgain)
{
    enum { newer, folder, write_protected };
    const struct {
        const char* name;
        int swap;
        const wchar_t* reason;
    } cases[] = {
        {"newer", newer, L"コピー先がコピーの間に変わりました"},
        {"folder", folder, L"コピー先の種類がコピーの間に変わりました"},
        {"write_protected", write_protected, L"コピー先のファイルは書き込み禁止です"},
    };
    for (int threads : {0, 4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", threads " << threads);
            const std::string tag = c.name + std::to_string(threads), D = "d" + tag;
            Fault_DISK row;
            Two_Files(tag, true, row);
            row.Act(Disk_STEP::Before_Place, [&](const std::string& rel) {
                if (rel != "f") return;
                const std::string path = t.Path(D + "/f");
                if (c.swap == newer) Write(D + "/f", "newer", T0 + 99000000);
                if (c.swap == folder) {
                    unlink(path.c_str());
                    t.Make_Dir(D + "/f");
                }
                if (c.swap == write_protected) {
                    Write(D + "/f", "kept", T0);
                    chmod(path.c_str(), 0444);
                }
            });
            Backup_THREAD job(&log, &holder);
            job.Set_Disk(&row);
            std::vector<wxString> lines = Run_With(job, threads);

            if (c.swap == folder) EXPECT_TRUE(S_ISDIR(Lstat(D + "/f").st_mode));
            else EXPECT_EQ(Read(D + "/f"), c.swap == newer ? "newer" : "kept");
            EXPECT_EQ(After_Copy(lines, "f"), wxT(" : Error\n"));
            EXPECT_EQ(After_Copy(lines, "f", 2), k_Reason + c.reason + wxT("\n"));
            EXPECT_EQ(job.Errors(), 1);
            EXPECT_TRUE(Leftovers().empty());
            chmod(t.Path(D + "/f").c_str(), 0755);
        }
    }
}

// A copy too small to wake a copying thread for does not wait for the end of the walk: while
// the walk is held on entering its second folder (until a copy has started, or for good), an
// idle thread finds the copy queued in the first.
TEST_F(BackupCommit, FewSmallCopiesStartWhileTheWalkGoesOn)
{
    Use_Roots("s", "d");
    t.Make_Dir("s/a");
    t.Make_Dir("s/b");
    Write("s/a/f", "f");
    Write("s/b/g", "g");
    List_Both();
    std::mutex m;
    std::condition_variable cv;
    bool started = false, held = false, waited = false;
    std::set<std::string> entered;
    Fault_DISK row;
    row.Act(Disk_STEP::Before_Copy, [&](const std::string&) {
        std::lock_guard<std::mutex> lock(m);
        started = true;
        cv.notify_all();
    });
    const std::string src = t.Path("s") + "/";
    row.m_Read_Folder = [&](const std::string& folder, size_t) {
        if (folder.compare(0, src.size(), src) != 0) return 0;
        std::unique_lock<std::mutex> lock(m);
        entered.insert(folder);
        if (entered.size() < 2 || held) return 0;
        held = true;
        // Bounded only so that a failure ends: the copy starts within milliseconds.
        waited = cv.wait_for(lock, std::chrono::seconds(30), [&] { return started; });
        return 0;
    };
    Backup_THREAD job(&log, &holder);
    job.Set_Disk(&row);
    job.m_Look_Threads = 0;  // the walk reads the folders itself, in its order
    std::vector<wxString> lines = Run_With(job, 4);

    EXPECT_TRUE(held);
    EXPECT_TRUE(waited) << "the first folder's copy waited for the end of the walk";
    EXPECT_EQ(Read("d/a/f"), "f");
    EXPECT_EQ(Read("d/b/g"), "g");
    EXPECT_EQ(job.Errors(), 0);
}
