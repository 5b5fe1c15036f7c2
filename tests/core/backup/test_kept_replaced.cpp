#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "ops/disk/fail_reason.h"
#include <dirent.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fault_disk.h"
#include "ops/backup/kept_replaced.h"
#include "test_fs.h"
#include "test_mount.h"

namespace {

const time_t k_Start = Local_Sec(2026, 12, 21, 17, 0, 0);
const std::string k_Run = ".qlmr-replaced/2026-12-21_170000";

// An open folder for the length of a test.
struct FD {
    int m_Fd;
    explicit FD(const std::string& path) : m_Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FD()
    {
        if (m_Fd >= 0) close(m_Fd);
    }
    operator int() const { return m_Fd; }
};

ino_t Inode(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// What the backup does after a successful Keep: a new file put at the name (over the target
// when it is still there).
void Replace(const Temp_Dir& t, const std::string& rel, const std::string& bytes)
{
    t.Put(rel + ".new", bytes);
    ASSERT_EQ(rename(t.Path(rel + ".new").c_str(), t.Path(rel).c_str()), 0);
}

// Every level of rel, as mkdir -p.
void Dirs(const Temp_Dir& t, const std::string& rel)
{
    for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1)) t.Make_Dir(rel.substr(0, at));
    t.Make_Dir(rel);
}

int Open_Fds()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

// A small tmpfs at a folder, unmounted at the end.
struct Mounted {
    std::string m_At;
    bool m_Ok;
    explicit Mounted(const std::string& at) : m_At(at), m_Ok(mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0) {}
    ~Mounted()
    {
        if (m_Ok) umount(m_At.c_str());
    }
};

}  // namespace

TEST(KeptReplaced, NamesOfTheFolderAndOfRunFolders)
{
    for (const char* yes : {".qlmr-replaced", ".QLMR-Replaced"}) EXPECT_TRUE(Is_Replaced_Folder_Name(yes)) << yes;
    for (const char* no : {"qlmr-replaced", ".qlmr-replaced2", ".qlmr-replace", "", ".qlmr-replaced/"})
        EXPECT_FALSE(Is_Replaced_Folder_Name(no)) << no;
    EXPECT_EQ(Replaced_Skip_Line(wxT(".qlmr-replaced")),
              wxT("\rSkip (the folder of kept old versions) : <SRC>[.qlmr-replaced]\n"));

    struct {
        const char* name;
        bool ok;
        time_t when;
    } cases[] = {
        {"2026-12-21_170000", true, k_Start},
        {"2026-12-21_170000-2", true, k_Start},
        {"2026-12-21_170000-17", true, k_Start},
        {"2026-02-28_235959", true, Local_Sec(2026, 2, 28, 23, 59, 59)},
        {"2026-02-30_000000", false, 0},  // no such day
        {"2026-13-01_000000", false, 0},
        {"2026-12-21_240000", false, 0},
        {"2026-12-21_170000-1", false, 0},
        {"2026-12-21_170000-02", false, 0},
        {"2026-12-21_170000-", false, 0},
        {"2026-12-21_170000x", false, 0},
        {"2026-12-21 170000", false, 0},
        {"2026-12-21", false, 0},
        {"notes", false, 0},
    };
    for (const auto& c : cases) {
        time_t when = 0;
        EXPECT_EQ(Parse_Run_Folder_Name(c.name, when), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(when, c.when) << c.name;
        }
    }
}

// A hard link in the run folder, same inode, the target untouched until the caller replaces
// it; folders of the relative path made below the run folder; one run folder for the run; the
// same name kept twice gets a numbered name.
TEST(KeptReplaced, KeepsByHardLinkBelowTheRunFolder)
{
    Temp_Dir t;
    Dirs(t, "dst/a/b");
    t.Put("dst/top.txt", "top old");
    t.Put("dst/a/b/c.txt", "c old");
    const ino_t c_ino = Inode(t.Path("dst/a/b/c.txt"));
    FD root(t.Path("dst"));
    Fault_DISK disk;
    Replaced_KEEPER keeper(disk, root, k_Start);
    EXPECT_EQ(keeper.Run_Rel(), "");

    {
        FD dir(t.Path("dst/a/b"));
        Kept_FILE kept;
        ASSERT_TRUE(keeper.Keep(dir, "c.txt", "a/b/", kept));
        EXPECT_TRUE(kept.Is_Kept());
        EXPECT_EQ(kept.Kept_Rel(), k_Run + "/a/b/c.txt");
        EXPECT_EQ(Inode(t.Path("dst/" + k_Run + "/a/b/c.txt")), c_ino);
        EXPECT_EQ(Inode(t.Path("dst/a/b/c.txt")), c_ino);
        EXPECT_EQ(t.Get("dst/a/b/c.txt"), "c old");
        Replace(t, "dst/a/b/c.txt", "c new");
        kept.Commit();
        EXPECT_FALSE(kept.Is_Kept());
        EXPECT_EQ(kept.Kept_Line(),
                  wxString::FromUTF8("          旧版を保存: <DST>[.qlmr-replaced/2026-12-21_170000/a/b/c.txt]\n"));
    }
    EXPECT_EQ(keeper.Run_Rel(), k_Run);
    EXPECT_EQ(t.Get("dst/" + k_Run + "/a/b/c.txt"), "c old");
    EXPECT_EQ(t.Get("dst/a/b/c.txt"), "c new");

    // At the root ("" and a spelling without the trailing separator alike), same run folder.
    {
        Kept_FILE kept;
        ASSERT_TRUE(keeper.Keep(root, "top.txt", "", kept));
        EXPECT_EQ(kept.Kept_Rel(), k_Run + "/top.txt");
        FD dir(t.Path("dst/a/b"));
        Kept_FILE again;
        ASSERT_TRUE(keeper.Keep(dir, "c.txt", "a/b", again));
        EXPECT_EQ(again.Kept_Rel(), k_Run + "/a/b/c.txt.~2~");
        EXPECT_EQ(t.Get("dst/" + k_Run + "/a/b/c.txt.~2~"), "c new");
    }
    EXPECT_EQ(t.Names("dst/.qlmr-replaced"), std::vector<std::string>{"2026-12-21_170000"});
    EXPECT_EQ(t.Get("dst/" + k_Run + "/a/b/c.txt"), "c old");

    // A way out of the run folder, or a folder as the target, is refused.
    {
        FD dir(t.Path("dst/a/b"));
        Kept_FILE bad;
        EXPECT_EQ(keeper.Keep(dir, "c.txt", "a/../../x", bad).Errno(), EINVAL);
        EXPECT_FALSE(bad.Is_Kept());
        FD a(t.Path("dst/a"));
        EXPECT_EQ(keeper.Keep(a, "b", "a", bad).Errno(), EISDIR);
        EXPECT_EQ(t.Names("dst/a/b"), std::vector<std::string>{"c.txt"});
    }
    // A name that would break the log line is written visibly.
    t.Put("dst/a/x\ny", "odd");
    Kept_FILE odd;
    {
        FD dir(t.Path("dst/a"));
        ASSERT_TRUE(keeper.Keep(dir, "x\ny", "a", odd));
    }
    EXPECT_EQ(odd.Kept_Line(),
              wxString::FromUTF8("          旧版を保存: <DST>[.qlmr-replaced/2026-12-21_170000/a/x\\ny]\n"));
}

// The descriptors a keep holds are given back by Commit and Undo, and the keeper's own at its
// end.
TEST(KeptReplaced, DescriptorsAreGivenBack)
{
    Temp_Dir t;
    Dirs(t, "dst/a");
    t.Put("dst/a/f", "1");
    t.Put("dst/a/g", "1");
    const int before = Open_Fds();
    {
        FD root(t.Path("dst"));
        FD dir(t.Path("dst/a"));
        Fault_DISK disk;
        Replaced_KEEPER keeper(disk, root, k_Start);
        Kept_FILE kept;
        ASSERT_TRUE(keeper.Keep(dir, "f", "a", kept));
        kept.Commit();
        disk.No_Hard_Links(EPERM);
        ASSERT_TRUE(keeper.Keep(dir, "g", "a", kept));
        Kept_FILE moved_on = std::move(kept);
        EXPECT_FALSE(kept.Is_Kept());
        EXPECT_TRUE(moved_on.Undo());
        EXPECT_EQ(keeper.Keep(dir, "missing", "a", kept).Errno(), ENOENT);
    }
    EXPECT_EQ(Open_Fds(), before);
}

// Another file system mounted below the destination: a file on it cannot be kept (no link,
// no move across), so it is not to be replaced; a mount inside a run folder is never emptied
// by the pruning.
TEST(KeptReplaced, AnotherFileSystemIsNeverCrossed)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    Temp_Dir t;
    Dirs(t, "dst/m");
    Dirs(t, "dst/.qlmr-replaced/2026-01-01_000000/a/mnt");
    t.Put("dst/.qlmr-replaced/2026-01-01_000000/a/gone", "x");
    Mounted m(t.Path("dst/m"));
    Mounted inside(t.Path("dst/.qlmr-replaced/2026-01-01_000000/a/mnt"));
    ASSERT_TRUE(m.m_Ok && inside.m_Ok) << strerror(errno);
    t.Put("dst/m/f", "old");
    t.Put("dst/.qlmr-replaced/2026-01-01_000000/a/mnt/stays", "x");

    FD root(t.Path("dst"));
    {
        FD dir(t.Path("dst/m"));
        Fault_DISK disk;
        Replaced_KEEPER keeper(disk, root, k_Start);
        Kept_FILE kept;
        EXPECT_EQ(keeper.Keep(dir, "f", "m", kept).Errno(), EXDEV);
        EXPECT_TRUE(kept.Failure_Reason().EndsWith(wxT(" (EXDEV)\n"))) << kept.Failure_Reason();
    }
    EXPECT_EQ(t.Get("dst/m/f"), "old");
    EXPECT_EQ(t.Names("dst/" + k_Run + "/m"), std::vector<std::string>{});

    std::vector<wxString> lines;
    EXPECT_EQ(Prune_Replaced(root, 30, k_Start, [&](const wxString& s) { lines.push_back(s); }), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].StartsWith(wxString::FromUTF8(
        "\r古い旧版を削除 (30 日を過ぎたもの) : <DST>[.qlmr-replaced/2026-01-01_000000] : Error\n"
        "          理由: "))) << lines[0];
    EXPECT_TRUE(lines[0].EndsWith(wxString::FromUTF8("別のファイルシステムがマウントされています (EXDEV)\n"))) << lines[0];
    EXPECT_EQ(t.Get("dst/.qlmr-replaced/2026-01-01_000000/a/mnt/stays"), "x");
    EXPECT_EQ(t.Names("dst/.qlmr-replaced/2026-01-01_000000/a"), std::vector<std::string>{"mnt"});
}

// A bind mount keeps the device of the file system it shows, so only the mount id tells it: a
// run folder that holds one, or is one, is never emptied (its files are elsewhere), nor is a
// .qlmr-replaced that is one; each failure counts.
TEST(KeptReplaced, PruneNeverEntersABindMount)
{
    if (geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    const struct {
        const char* mount_at;  // below dst/.qlmr-replaced
        int removed, failed;
    } cases[] = {
        {"2026-01-01_000000/a/mnt", 1, 1},
        {"2026-01-01_000000", 1, 1},
        {"", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount_at);
        Temp_Dir t;
        Dirs(t, "dst/.qlmr-replaced/2026-01-01_000000/a/mnt");
        Dirs(t, "dst/.qlmr-replaced/2026-01-02_000000");
        t.Put("dst/.qlmr-replaced/2026-01-02_000000/gone", "x");
        Dirs(t, "outside/2026-01-03_000000/a");
        t.Put("outside/2026-01-03_000000/a/stays", "safe");
        t.Put("outside/stays", "safe");
        const std::string at = t.Path("dst/.qlmr-replaced/" + std::string(c.mount_at));
        Test_MOUNT m;
        const std::string why = m.Bind(t.Path("outside"), at);
        if (!why.empty()) GTEST_SKIP() << why;

        FD root(t.Path("dst"));
        std::vector<wxString> lines;
        int failed = -1;
        EXPECT_EQ(Prune_Replaced(root, 30, k_Start, [&](const wxString& s) { lines.push_back(s); }, &failed),
                  c.removed);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(lines.size(), (size_t)(c.removed + c.failed));
        EXPECT_EQ(t.Get("outside/stays"), "safe");
        EXPECT_EQ(t.Get("outside/2026-01-03_000000/a/stays"), "safe");
        if (c.removed) {
            EXPECT_FALSE(Exists(t.Path("dst/.qlmr-replaced/2026-01-02_000000")));
        }
    }
}

// Old versions of private files stay as private as they were: .qlmr-replaced is the owner's
// alone (also one an older run left open), and each folder in the run folder has the mode of
// the destination folder it mirrors, whatever the umask.
TEST(KeptReplaced, FoldersTakeTheModesOfWhatTheyMirror)
{
    Temp_Dir t;
    Dirs(t, "dst/pub/priv");
    Dirs(t, "dst/priv2/pub2");
    for (const char* f : {"dst/pub/priv/f", "dst/priv2/pub2/g"}) t.Put(f, "old");
    ASSERT_EQ(chmod(t.Path("dst").c_str(), 0750), 0);
    ASSERT_EQ(chmod(t.Path("dst/pub").c_str(), 0755), 0);
    ASSERT_EQ(chmod(t.Path("dst/pub/priv").c_str(), 0700), 0);
    ASSERT_EQ(chmod(t.Path("dst/priv2").c_str(), 0711), 0);
    ASSERT_EQ(chmod(t.Path("dst/priv2/pub2").c_str(), 0775), 0);
    auto Mode = [&](const std::string& rel) {
        struct stat st;
        return lstat(t.Path(rel).c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
    };
    for (const bool left_open : {false, true}) {
        SCOPED_TRACE(left_open ? "an open .qlmr-replaced" : "none yet");
        if (left_open) {
            Dirs(t, "dst/.qlmr-replaced");
            ASSERT_EQ(chmod(t.Path("dst/.qlmr-replaced").c_str(), 0755), 0);
        }
        const mode_t old_mask = umask(0);  // the loosest: nothing taken away
        {
            FD root(t.Path("dst"));
            Fault_DISK disk;
            Replaced_KEEPER keeper(disk, root, k_Start + (left_open ? 1 : 0));
            FD a(t.Path("dst/pub/priv")), b(t.Path("dst/priv2/pub2"));
            Kept_FILE k1, k2;
            EXPECT_TRUE(keeper.Keep(a, "f", "pub/priv", k1));
            EXPECT_TRUE(keeper.Keep(b, "g", "priv2/pub2", k2));
            const std::string run = "dst/" + keeper.Run_Rel();
            EXPECT_EQ(Mode("dst/.qlmr-replaced"), 0700);
            EXPECT_EQ(Mode(run), 0750);
            EXPECT_EQ(Mode(run + "/pub"), 0755);
            EXPECT_EQ(Mode(run + "/pub/priv"), 0700);
            EXPECT_EQ(Mode(run + "/priv2"), 0711);
            EXPECT_EQ(Mode(run + "/priv2/pub2"), 0775);
        }
        umask(old_mask);
        if (!left_open) {
            ASSERT_EQ(system(("rm -rf '" + t.Path("dst/.qlmr-replaced") + "'").c_str()), 0);
        }
    }
}

// Several copy threads keep files of one folder at once: each gets its place, none fails on
// a folder another made meanwhile.
TEST(KeptReplaced, ThreadsKeepAtOnce)
{
    Temp_Dir t;
    Dirs(t, "dst/d/e");
    const int n = 8;
    for (int i = 0; i < n; ++i) t.Put("dst/d/e/f" + std::to_string(i), "x");
    FD root(t.Path("dst"));
    Fault_DISK disk;
    Replaced_KEEPER keeper(disk, root, k_Start);
    std::vector<int> results(n, 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            FD dir(t.Path("dst/d/e"));
            Kept_FILE kept;
            results[i] = keeper.Keep(dir, "f" + std::to_string(i), "d/e/", kept).Errno();
            kept.Commit();
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(results[i], 0) << i;
        EXPECT_TRUE(Exists(t.Path("dst/" + k_Run + "/d/e/f" + std::to_string(i)))) << i;
    }
}

// A run folder of that name exists (a run started in the same second, or a restored copy):
// the next free suffix, never the existing folder.
TEST(KeptReplaced, SuffixWhenTheRunFolderExists)
{
    Temp_Dir t;
    Dirs(t, "dst/.qlmr-replaced/2026-12-21_170000");
    Dirs(t, "dst/.qlmr-replaced/2026-12-21_170000-2");
    t.Put("dst/f", "old");
    FD root(t.Path("dst"));
    {
        Fault_DISK disk;
        Replaced_KEEPER keeper(disk, root, k_Start);
        Kept_FILE kept;
        ASSERT_TRUE(keeper.Keep(root, "f", "", kept));
        EXPECT_EQ(kept.Kept_Rel(), ".qlmr-replaced/2026-12-21_170000-3/f");
        EXPECT_EQ(keeper.Run_Rel(), ".qlmr-replaced/2026-12-21_170000-3");
    }
    EXPECT_EQ(t.Names("dst/.qlmr-replaced/2026-12-21_170000"), std::vector<std::string>{});
    EXPECT_EQ(t.Get("dst/.qlmr-replaced/2026-12-21_170000-3/f"), "old");
}

// A link planted at .qlmr-replaced, or at a folder below the run folder, or a file in place of
// .qlmr-replaced: the keep fails with a reason, nothing is written through the link, and the
// target stays.
TEST(KeptReplaced, ALinkInPlaceOfALevelIsRefused)
{
    struct {
        const char* what;
        bool link_top;  // else a link at run/a, planted after the run folder was made
        bool file_top;
    } cases[] = {{"link at the top", true, false}, {"link below", false, false}, {"file at the top", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Dir t;
        Dirs(t, "dst/a");
        t.Make_Dir("outside");
        t.Put("dst/first", "1");
        t.Put("dst/a/f", "old");
        if (c.link_top) {
            ASSERT_EQ(symlink(t.Path("outside").c_str(), t.Path("dst/.qlmr-replaced").c_str()), 0);
        }
        if (c.file_top) t.Put("dst/.qlmr-replaced", "");
        FD root(t.Path("dst"));
        Fault_DISK disk;
        Replaced_KEEPER keeper(disk, root, k_Start);
        if (!c.link_top && !c.file_top) {
            Kept_FILE first;
            ASSERT_TRUE(keeper.Keep(root, "first", "", first));
            first.Commit();
            ASSERT_EQ(symlink(t.Path("outside").c_str(), t.Path("dst/" + k_Run + "/a").c_str()), 0);
        }
        FD dir(t.Path("dst/a"));
        Kept_FILE kept;
        const int r = keeper.Keep(dir, "f", "a", kept).Errno();
        EXPECT_TRUE(r == ELOOP || r == ENOTDIR) << r;
        EXPECT_FALSE(kept.Is_Kept());
        const wxString reason = kept.Failure_Reason();
        EXPECT_TRUE(reason.StartsWith(wxString::FromUTF8("          理由: "))) << reason;
        EXPECT_TRUE(reason.Contains(wxString::FromUTF8("がフォルダではありません"))) << reason;
        EXPECT_EQ(t.Names("outside"), std::vector<std::string>{});
        EXPECT_EQ(t.Get("dst/a/f"), "old");
        // The answer stays for the run once the top level is refused.
        if (c.link_top || c.file_top) {
            EXPECT_EQ(keeper.Keep(root, "first", "", kept).Errno(), r);
        }
    }
}

// No hard links (FAT, some FUSE): the old version is copied to its kept place (its bytes, bits
// and time; a link as a link) and the target stays where it is, so its name is never empty;
// after a failed replace Undo removes the copy. The same on a file system that refuses
// RENAME_NOREPLACE.
TEST(KeptReplaced, CopiedWhereHardLinksFail)
{
    for (bool no_noreplace : {false, true}) {
        SCOPED_TRACE(no_noreplace);
        Temp_Dir t;
        Dirs(t, "dst/a");
        const std::string big(300 * 1024, 'b');
        t.Put("dst/a/ok", big);
        ASSERT_EQ(chmod(t.Path("dst/a/ok").c_str(), 0640), 0);
        t.Set_Time("dst/a/ok", 1600000000123);
        t.Put("dst/a/fails", "fails old");
        ASSERT_EQ(symlink("somewhere", t.Path("dst/a/link").c_str()), 0);
        const ino_t ok_ino = Inode(t.Path("dst/a/ok")), fails_ino = Inode(t.Path("dst/a/fails"));
        FD root(t.Path("dst"));
        FD dir(t.Path("dst/a"));
        Fault_DISK disk;
        disk.No_Hard_Links(EPERM);
        if (no_noreplace) disk.No_Noreplace();
        Replaced_KEEPER keeper(disk, root, k_Start);

        Kept_FILE kept;
        ASSERT_TRUE(keeper.Keep(dir, "ok", "a/", kept));
        EXPECT_EQ(Inode(t.Path("dst/a/ok")), ok_ino);  // still there, untouched
        EXPECT_TRUE(t.Get("dst/" + k_Run + "/a/ok") == big);
        struct stat st;
        ASSERT_EQ(stat(t.Path("dst/" + k_Run + "/a/ok").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ((int64_t)st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000, 1600000000123);
        Replace(t, "dst/a/ok", "ok new");
        kept.Commit();
        EXPECT_EQ(t.Get("dst/a/ok"), "ok new");
        EXPECT_TRUE(t.Get("dst/" + k_Run + "/a/ok") == big);

        ASSERT_TRUE(keeper.Keep(dir, "link", "a/", kept));
        char target[64] = {};
        EXPECT_GT(readlink(t.Path("dst/" + k_Run + "/a/link").c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "somewhere");
        kept.Commit();

        ASSERT_TRUE(keeper.Keep(dir, "fails", "a/", kept));
        EXPECT_TRUE(kept.Undo());  // the replace failed: only the copy goes
        EXPECT_FALSE(kept.Is_Kept());
        EXPECT_EQ(Inode(t.Path("dst/a/fails")), fails_ino);
        EXPECT_EQ(t.Get("dst/a/fails"), "fails old");
        EXPECT_FALSE(Exists(t.Path("dst/" + k_Run + "/a/fails")));
        // Nothing of ours is left beside the kept versions.
        EXPECT_EQ(t.Names("dst/" + k_Run + "/a"), (std::vector<std::string>{"link", "ok"}));
    }
}

// A hard-linked version whose replace failed: the extra link goes, the target stays as it was.
// A keep that cannot link for another reason moves nothing: the caller must not replace.
TEST(KeptReplaced, UndoOfALinkAndAFailedKeep)
{
    Temp_Dir t;
    t.Make_Dir("dst");
    t.Put("dst/f", "old");
    const ino_t ino = Inode(t.Path("dst/f"));
    FD root(t.Path("dst"));
    Fault_DISK disk;
    Replaced_KEEPER keeper(disk, root, k_Start);
    Kept_FILE kept;
    ASSERT_TRUE(keeper.Keep(root, "f", "", kept));
    EXPECT_TRUE(kept.Undo());
    EXPECT_EQ(Inode(t.Path("dst/f")), ino);
    EXPECT_EQ(t.Names("dst/" + k_Run), std::vector<std::string>{});

    disk.No_Hard_Links(EIO);
    EXPECT_EQ(keeper.Keep(root, "f", "", kept).Errno(), EIO);
    EXPECT_FALSE(kept.Is_Kept());
    EXPECT_EQ(kept.Failure_Reason(),
              wxString::FromUTF8("          理由: 旧版を <DST>[.qlmr-replaced/2026-12-21_170000/f] に保存できません: ") +
                  Errno_Text(EIO) + wxT(" (EIO)\n"));
    EXPECT_EQ(Inode(t.Path("dst/f")), ino);
    EXPECT_EQ(t.Names("dst/" + k_Run), std::vector<std::string>{});

    // Nothing to keep: the target went away before the keep.
    disk.No_Hard_Links(EPERM);
    EXPECT_EQ(keeper.Keep(root, "gone", "", kept).Errno(), ENOENT);
}

// Run folders older than the days go, judged by their names; other names, a file or a link
// named like a run folder, and newer runs stay; a link inside a removed run folder is removed
// as a link, its target survives.
TEST(KeptReplaced, PruneByName)
{
    Temp_Dir t;
    const std::string top = "dst/.qlmr-replaced/";
    Dirs(t, top + "2026-11-01_120000/a/b");
    t.Put(top + "2026-11-01_120000/a/b/f", "x");
    t.Put(top + "2026-11-01_120000/g", "x");
    Dirs(t, top + "2026-11-01_120000-2");
    Dirs(t, top + "2026-11-21_170001");  // 29 days 23:59:59 before now: stays
    Dirs(t, top + "2026-12-20_080000");
    Dirs(t, top + "notes");
    Dirs(t, top + "2026-02-30_000000");
    t.Put(top + "2026-10-01_000000", "a file");
    Dirs(t, "outside/sub");
    t.Put("outside/keep.txt", "safe");
    t.Put("outside/sub/deep.txt", "safe");
    ASSERT_EQ(symlink(t.Path("outside").c_str(), t.Path(top + "2026-10-02_000000").c_str()), 0);
    ASSERT_EQ(symlink(t.Path("outside").c_str(), t.Path(top + "2026-11-01_120000/a/to_dir").c_str()), 0);
    ASSERT_EQ(symlink(t.Path("outside/keep.txt").c_str(), t.Path(top + "2026-11-01_120000/to_file").c_str()), 0);
    chmod(t.Path(top + "2026-11-01_120000/a/b").c_str(), 0555);

    FD root(t.Path("dst"));
    std::vector<wxString> lines;
    auto log = [&](const wxString& s) { lines.push_back(s); };
    const time_t now = k_Start;
    EXPECT_EQ(Prune_Replaced(root, 0, now, log), 0);
    EXPECT_TRUE(lines.empty());

    EXPECT_EQ(Prune_Replaced(root, 30, now, log), 2);
    const wxString head = wxString::FromUTF8("\r古い旧版を削除 (30 日を過ぎたもの) : <DST>[.qlmr-replaced/");
    EXPECT_EQ(lines, (std::vector<wxString>{head + wxT("2026-11-01_120000] : Ok\n"),
                                            head + wxT("2026-11-01_120000-2] : Ok\n")}));
    EXPECT_EQ(t.Names("dst/.qlmr-replaced"),
              (std::vector<std::string>{"2026-02-30_000000", "2026-10-01_000000", "2026-10-02_000000",
                                        "2026-11-21_170001", "2026-12-20_080000", "notes"}));
    EXPECT_EQ(t.Get("outside/keep.txt"), "safe");
    EXPECT_EQ(t.Get("outside/sub/deep.txt"), "safe");
    EXPECT_EQ(t.Names("outside"), (std::vector<std::string>{"keep.txt", "sub"}));

    // A day later the next one is due.
    lines.clear();
    EXPECT_EQ(Prune_Replaced(root, 30, now + 86400, log), 1);
    EXPECT_EQ(lines, std::vector<wxString>{head + wxT("2026-11-21_170001] : Ok\n")});
}

// .qlmr-replaced itself a link or a file: a warning line, nothing below it touched; absent:
// nothing to say.
TEST(KeptReplaced, PruneNeverLeavesTheFolder)
{
    Temp_Dir t;
    t.Make_Dir("dst");
    Dirs(t, "outside/2026-01-01_000000");
    FD root(t.Path("dst"));
    std::vector<wxString> lines;
    auto log = [&](const wxString& s) { lines.push_back(s); };
    EXPECT_EQ(Prune_Replaced(root, 1, k_Start, log), 0);
    EXPECT_TRUE(lines.empty());

    ASSERT_EQ(symlink(t.Path("outside").c_str(), t.Path("dst/.qlmr-replaced").c_str()), 0);
    EXPECT_EQ(Prune_Replaced(root, 1, k_Start, log), 0);
    EXPECT_EQ(lines, std::vector<wxString>{wxString::FromUTF8(
                         "\r警告: <DST>[.qlmr-replaced] がフォルダではありません。古い旧版は削除しません\n")});
    EXPECT_EQ(t.Names("outside"), std::vector<std::string>{"2026-01-01_000000"});
}
