// The bounds of the backup's walk: how deep it goes, roots reached again through a bind mount,
// a destination folder moved away higher up, entries a side cannot examine, and failures of
// the destination outside the copies.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backup_fixture.h"
#include "deep_tree.h"

namespace {

class BackupBounds : public Backup_Base {
protected:
    void TearDown() override
    {
        for (auto it = m_Mounts.rbegin(); it != m_Mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        Backup_Base::TearDown();
    }
    // Binds the folder from at the folder at; false when this system does not let us.
    bool Bind(const std::string& from, const std::string& at)
    {
        if (mount(t.Path(from).c_str(), t.Path(at).c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        m_Mounts.push_back(t.Path(at));
        return true;
    }
    // Follows `levels` folders called name down from base; the deepest one's descriptor or -1.
    static int Open_Chain(const std::string& base, const std::string& name, int levels)
    {
        int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels && fd >= 0; ++i) {
            const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(fd);
            fd = next;
        }
        return fd;
    }

    std::vector<std::string> m_Mounts;
};

const wxString k_Reason = wxT("          理由: ");

}  // namespace

// A tree one level deeper than the walk goes: everything down to the last level is copied, the
// folder below it is not entered (one line, counted), and the run goes on.
TEST_F(BackupBounds, TreeDeeperThanTheWalkGoesIsCutThere)
{
    const int levels = k_Max_Walk_Depth + 1;
    Deep_REMOVER keep_src{t.Path("src"), "n"}, keep_dst{t.Path("dst"), "n"};
    ASSERT_TRUE(Make_Deep_Chain(t.Path("src"), "n", levels, "leaf", 1, T0));
    Write("src/z", "z");
    List_Both();
    Backup_THREAD job(&log, &holder);
    std::vector<wxString> lines = Run_With(job, 4);

    wxString too_deep = wxT("n");
    for (int i = 1; i < levels; ++i) too_deep += wxT("/n");
    EXPECT_TRUE(Has(lines, wxT("\rSkip (folder tree too deep) : <SRC>[") + too_deep + wxT("]\n")));
    EXPECT_EQ(job.Errors(), 1);
    EXPECT_FALSE(job.Was_Aborted());
    EXPECT_EQ(Read("dst/z"), "z");
    const int last = Open_Chain(t.Path("dst"), "n", levels - 1);
    ASSERT_GE(last, 0);
    struct stat st;
    EXPECT_NE(fstatat(last, "n", &st, AT_SYMLINK_NOFOLLOW), 0);
    close(last);
}

// On a thread with a small stack the walk stops where that stack would run out, above the
// level limit: one line, counted, no crash.
TEST_F(BackupBounds, WalkStopsShortOfASmallStack)
{
    const int levels = k_Max_Walk_Depth + 1;
    Deep_REMOVER keep_src{t.Path("src"), "n"}, keep_dst{t.Path("dst"), "n"};
    ASSERT_TRUE(Make_Deep_Chain(t.Path("src"), "n", levels, "leaf", 1, T0));
    List_Both();
    Backup_THREAD job(&log, &holder);
    job.m_Copy_Threads = 0;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* j) -> void* {
        static_cast<Backup_THREAD*>(j)->Entry();
        return nullptr;
    }, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    int too_deep = 0;
    for (const wxString& l : log.Lines()) too_deep += Unstamp(l).StartsWith(wxT("\rSkip (folder tree too deep) : <SRC>[n/")) ? 1 : 0;
    EXPECT_EQ(too_deep, 1);
    EXPECT_EQ(job.Errors(), 1);
    EXPECT_FALSE(job.Was_Aborted());
}

// One root reached again inside the other through a bind mount (which no look at the folders
// above the roots can see): never walked into, one line, counted.
TEST_F(BackupBounds, RootReachedAgainThroughABindMountIsNotWalked)
{
    if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    const struct {
        bool dst_in_src;
        const wchar_t* line;
    } cases[] = {
        {true, L"\rSkip (the destination folder itself) : <SRC>[m]\n"},
        {false, L"\rSkip (the source folder itself) : <DST>[m]\n"},
    };
    for (const auto& c : cases) {
        const std::string S = c.dst_in_src ? "s1" : "s2", D = c.dst_in_src ? "d1" : "d2";
        SCOPED_TRACE(S);
        Use_Roots(S, D);
        t.Make_Dir(S + "/m");
        Write(S + "/m/f", "f");
        Write(S + "/g", "g");
        if (!c.dst_in_src) t.Make_Dir(D + "/m");
        if (!(c.dst_in_src ? Bind(D, S + "/m") : Bind(S, D + "/m"))) GTEST_SKIP() << "mount --bind failed";
        List_Both();
        Backup_THREAD job(&log, &holder);
        std::vector<wxString> lines = Run_With(job, 0);

        EXPECT_TRUE(Has(lines, c.line));
        EXPECT_EQ(job.Errors(), 1);
        EXPECT_EQ(Read(D + "/g"), "g");
        if (c.dst_in_src) {
            EXPECT_EQ(t.Names(D), std::vector<std::string>{"g"});
        } else {
            EXPECT_EQ(t.Names(S), (std::vector<std::string>{"g", "m"}));  // nothing written into the source
            EXPECT_EQ(t.Names(S + "/m"), std::vector<std::string>{"f"});
        }
    }
}

// A folder above the copy's own folder moved away and replaced by a link after the copy was
// queued: the copy's folder is still in its parent, but no longer where the root's path leads.
// The copy fails, and nothing lands in the moved folder.
TEST_F(BackupBounds, FolderMovedHigherUpTakesNoCopies)
{
    for (int threads : {0, 4}) {
        SCOPED_TRACE(threads);
        const std::string S = "s" + std::to_string(threads), D = "d" + std::to_string(threads);
        Use_Roots(S, D);
        t.Make_Dir(S + "/a");
        t.Make_Dir(S + "/a/b");
        Write(S + "/a/b/x", "x");
        t.Make_Dir(D + "/a");
        t.Make_Dir(D + "/a/b");
        List_Both();
        bool swapped = false;
        disk.Act(Disk_STEP::Before_Copy, [&](const std::string& rel) {
            if (rel != "a/b/x") return;
            swapped = true;
            Rename(D + "/a", D + "/moved");
            ASSERT_EQ(symlink("out", t.Path(D + "/a").c_str()), 0);
        });
        Backup_THREAD job(&log, &holder);
        std::vector<wxString> lines = Run_With(job, threads);

        EXPECT_TRUE(swapped);
        EXPECT_FALSE(Exists(D + "/moved/b/x"));
        EXPECT_EQ(After_Copy(lines, "a/b/x"), wxT(" : Error\n"));
        EXPECT_EQ(After_Copy(lines, "a/b/x", 2),
                  k_Reason + wxT("コピー先のフォルダがバックアップの間に移されたか置き換えられました\n"));
        EXPECT_EQ(job.Errors(), 1);
        EXPECT_TRUE(Leftovers().empty());
    }
}

// A ticked entry that a side could not examine is not copied, and says so (counted); one that
// is absent on the source is passed over in silence.
TEST_F(BackupBounds, EntryASideCannotExamineIsAFailure)
{
    const struct {
        const char* name;
        bool is_node;
        int side;
        const wchar_t* line;
    } cases[] = {
        {"f", false, 0, L"\rSkip (cannot be examined) : <SRC>[f]\n"},
        {"f", false, 1, L"\rSkip (cannot be examined) : <DST>[f]\n"},
        {"sub", true, 1, L"\rSkip (cannot be examined) : <DST>[sub]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " side " << c.side);
        const std::string S = std::string("s") + c.name + std::to_string(c.side), D = "d" + S.substr(1);
        Use_Roots(S, D);
        Write(S + "/f", "new", T0 + 100000);
        Write(D + "/f", "old", T0);
        t.Make_Dir(S + "/sub");
        Write(S + "/sub/g", "g");
        Write(D + "/only_dst", "o");
        List_Both();
        Entry_Of(c.name, c.is_node)->m_Exist[c.side] = -1;
        Backup_THREAD job(&log, &holder);
        std::vector<wxString> lines = Run_With(job, 0);

        EXPECT_TRUE(Has(lines, c.line));
        EXPECT_EQ(Count_Starting(lines, wxT("\rSkip (")), 1);
        EXPECT_EQ(job.Errors(), 1);
        EXPECT_EQ(Read(D + "/f"), c.is_node ? "new" : "old");
        EXPECT_EQ(Exists(D + "/sub"), !c.is_node);
    }
}

// A destination folder that fails to list with an I/O error stops the run as a failing copy
// does: one line, aborted, no later file tried.
TEST_F(BackupBounds, FailingDestinationListingStopsTheRun)
{
    t.Make_Dir("src/a_sub");
    Write("src/a_sub/f", "f");
    t.Make_Dir("dst/a_sub");
    Write("src/z", "z");
    List_Both();
    const std::string failing = t.Path("dst/a_sub");
    disk.m_Read_Folder = [&](const std::string& folder, size_t) { return folder == failing ? EIO : 0; };
    Backup_THREAD job(&log, &holder);
    std::vector<wxString> lines = Run_With(job, 0);
    disk.m_Read_Folder = nullptr;

    EXPECT_TRUE(job.Was_Aborted());
    EXPECT_TRUE(Has(lines, wxT("\rFolder-Reading : [") + t.WxPath("dst/a_sub") + wxT("] : Error (Input/output error)\n")));
    EXPECT_EQ(Count_Starting(lines, wxT("\rエラー: コピー先のフォルダ [")), 1);
    EXPECT_EQ(After_Copy(lines, "z"), wxString());
    EXPECT_FALSE(Exists("dst/z"));
    EXPECT_EQ(job.Errors(), 1);
}
