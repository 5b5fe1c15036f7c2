// The restore: each success and each refusal, with the copying threads and without them.
#include <algorithm>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fault_disk.h"
#include "jobs/proc_space.h"
#include "ops/restore/restore.h"
#include "ops/restore/restore_summary.h"
#include "ops/restore/versions.h"
#include "test_fs.h"
#include "util/fs_names.h"

namespace {

constexpr int64_t T0 = 1600000000000;  // ms
constexpr int64_t T_Old = T0 - 3600000, T_New = T0 + 3600000;

struct stat Lstat(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

class Restore_Test : public ::testing::Test {
public:
    void SetUp() override
    {
        t.Make_Dir("src");
        t.Make_Dir("dst");
        t.Make_Dir("other");
    }
    std::string S(const std::string& rel) const { return t.Path("src/" + rel); }
    std::string D(const std::string& rel) const { return t.Path("dst/" + rel); }

    // Runs a restore of items (from == to unless given as "from=>to") on this thread.
    int Run(const std::vector<std::string>& items, int threads, bool overwrite_newer = false,
            const std::string& target = "src")
    {
        Restore_REQUEST req;
        req.m_Dst_Root = t.WxPath("dst");
        req.m_Target_Root = t.WxPath(target);
        req.m_Copy_Threads = threads;
        req.m_Overwrite_Newer = overwrite_newer;
        for (const std::string& i : items) {
            const size_t arrow = i.find("=>");
            req.m_Items.push_back(arrow == std::string::npos ? Restore_ITEM{i, i}
                                                             : Restore_ITEM{i.substr(0, arrow), i.substr(arrow + 2)});
        }
        Restore_THREAD job(&log, req);
        job.Set_Disk(&disk);
        job.Entry();
        failures = job.Failures();
        touched = job.Touched();
        aborted = job.Was_Aborted();
        text.clear();
        for (const wxString& l : log.Lines()) text += Unstamp(l);
        return job.Errors();
    }

    Temp_Dir t;
    Log_RECORDER log;
    Fault_DISK disk;
    std::vector<Restore_FAILURE> failures;
    std::vector<std::string> touched;
    bool aborted = false;
    wxString text;
    ino_t inode = 0;
};

// One case, run with and without copying threads.
struct CASE {
    const char* m_Name;
    std::function<void(Restore_Test&)> m_Setup;
    std::vector<std::string> m_Items;
    bool m_Overwrite_Newer;
    int m_Errors;          // failures expected
    const char* m_Reason;  // a part of the failure's reason
    std::function<void(Restore_Test&)> m_Check;
};

const CASE k_Cases[] = {
    {"file_missing_in_source",
     [](Restore_Test& f) {
         f.t.Make_Dir("dst/a");
         f.t.Put("dst/a/b.txt", "backup");
         ::chmod(f.D("a/b.txt").c_str(), 0640);
         f.t.Set_Time("dst/a/b.txt", T0 + 123);
     },
     {"a/b.txt"}, false, 0, "",
     [](Restore_Test& f) {
         EXPECT_EQ(f.t.Get("src/a/b.txt"), "backup");
         const struct stat s = Lstat(f.S("a/b.txt")), d = Lstat(f.D("a/b.txt"));
         EXPECT_EQ(s.st_mtim.tv_sec, d.st_mtim.tv_sec);
         EXPECT_EQ(s.st_mtim.tv_nsec, d.st_mtim.tv_nsec);
         EXPECT_EQ(s.st_mode & 07777, 0640u);
         // The folder made on the way has the destination folder's times.
         EXPECT_EQ(Lstat(f.S("a")).st_mtim.tv_sec, Lstat(f.D("a")).st_mtim.tv_sec);
     }},
    {"folder_tree_with_link",
     [](Restore_Test& f) {
         f.t.Make_Dir("dst/p/q/r");
         f.t.Put("dst/p/one", "1");
         f.t.Put("dst/p/q/two", "22");
         f.t.Put("dst/p/q/r/three", "333");
         ASSERT_EQ(::symlink("../one", f.D("p/q/ln").c_str()), 0);
         ::chmod(f.D("p/q").c_str(), 0750);
         f.t.Set_Time("dst/p/q/r", T_Old);
         f.t.Set_Time("dst/p/q", T_Old + 1000);
         f.t.Set_Time("dst/p", T_Old + 2000);
         // What the source has beside it stays: a restore never deletes.
         f.t.Make_Dir("src/p");
         f.t.Put("src/p/mine", "m");
     },
     {"p"}, false, 0, "",
     [](Restore_Test& f) {
         EXPECT_EQ(f.t.Get("src/p/one"), "1");
         EXPECT_EQ(f.t.Get("src/p/q/two"), "22");
         EXPECT_EQ(f.t.Get("src/p/q/r/three"), "333");
         EXPECT_EQ(f.t.Get("src/p/mine"), "m");
         char buf[64] = {};
         EXPECT_EQ(::readlink(f.S("p/q/ln").c_str(), buf, sizeof buf - 1), 6);
         EXPECT_STREQ(buf, "../one");
         // Each folder's mode and times, set after its content.
         for (const char* rel : {"p", "p/q", "p/q/r"}) {
             const struct stat s = Lstat(f.S(rel)), d = Lstat(f.D(rel));
             EXPECT_EQ(s.st_mtim.tv_sec, d.st_mtim.tv_sec) << rel;
             EXPECT_EQ(s.st_mode & 07777, d.st_mode & 07777) << rel;
         }
         EXPECT_EQ(Lstat(f.S("p/q")).st_mode & 07777, 0750u);
     }},
    {"older_target_is_replaced",
     [](Restore_Test& f) {
         f.t.Put("dst/f", "backup");
         f.t.Set_Time("dst/f", T0);
         f.t.Put("src/f", "old");
         f.t.Set_Time("src/f", T_Old);
     },
     {"f"}, false, 0, "", [](Restore_Test& f) { EXPECT_EQ(f.t.Get("src/f"), "backup"); }},
    {"same_file_is_left_alone",
     [](Restore_Test& f) {
         f.t.Put("dst/f", "same");
         f.t.Set_Time("dst/f", T0);
         f.t.Put("src/f", "SAME");
         f.t.Set_Time("src/f", T0);
         f.inode = Lstat(f.S("f")).st_ino;
     },
     {"f"}, false, 0, "",
     [](Restore_Test& f) {
         EXPECT_EQ(Lstat(f.S("f")).st_ino, f.inode);
         EXPECT_TRUE(f.text.Contains(wxString::FromUTF8("そのままにしました"))) << f.text;
     }},
    {"newer_target_with_overwrite_newer",
     [](Restore_Test& f) {
         f.t.Put("dst/f", "backup");
         f.t.Set_Time("dst/f", T0);
         f.t.Put("src/f", "newer");
         f.t.Set_Time("src/f", T_New);
     },
     {"f"}, true, 0, "", [](Restore_Test& f) { EXPECT_EQ(f.t.Get("src/f"), "backup"); }},
    {"version_beside",
     [](Restore_Test& f) {
         f.t.Make_Dir("dst/.qlmr-replaced/2026-12-20_100000/a");
         f.t.Put("dst/.qlmr-replaced/2026-12-20_100000/a/b.txt", "old version");
         f.t.Make_Dir("src/a");
         f.t.Put("src/a/b.txt", "current");
         f.t.Set_Time("src/a/b.txt", T_New);
     },
     {".qlmr-replaced/2026-12-20_100000/a/b.txt=>" + Beside_Rel("a/b.txt", "2026-12-20_100000")}, false, 0, "",
     [](Restore_Test& f) {
         EXPECT_EQ(f.t.Get("src/a/b (2026-12-20_100000).txt"), "old version");
         EXPECT_EQ(f.t.Get("src/a/b.txt"), "current");
     }},
    {"refused_reserved_name_at_target_root",
     [](Restore_Test& f) {
         f.t.Make_Dir("dst/.qlmr-replaced/2026-12-20_100000");
         f.t.Put("dst/.qlmr-replaced/2026-12-20_100000/b.txt", "old version");
         f.t.Make_Dir("dst/.qlmr");
         f.t.Put("dst/.qlmr/catalog.sqlite", "rows");
     },
     {".qlmr-replaced/2026-12-20_100000/b.txt", ".qlmr", ".qlmr/catalog.sqlite"}, false, 3, "予約",
     [](Restore_Test& f) { EXPECT_TRUE(f.t.Names("src").empty()); }},
    {"temporary_file_of_a_stopped_backup_left_behind",
     [](Restore_Test& f) {
         f.t.Make_Dir("dst/p");
         f.t.Put("dst/p/g", "whole");
         f.t.Put("dst/p/.g.qlmr-tmp-0123abcd", "half");
     },
     {"p"}, false, 0, "",
     [](Restore_Test& f) { EXPECT_EQ(f.t.Names("src/p"), (std::vector<std::string>{"g"})); }},
    {"refused_newer_target",
     [](Restore_Test& f) {
         f.t.Put("dst/f", "backup");
         f.t.Set_Time("dst/f", T0);
         f.t.Put("src/f", "newer");
         f.t.Set_Time("src/f", T_New);
     },
     {"f"}, false, 1, "新しい", [](Restore_Test& f) { EXPECT_EQ(f.t.Get("src/f"), "newer"); }},
    {"refused_folder_over_file",
     [](Restore_Test& f) {
         f.t.Make_Dir("dst/x");
         f.t.Put("dst/x/in", "1");
         f.t.Put("src/x", "a file");
     },
     {"x"}, false, 1, "種類", [](Restore_Test& f) { EXPECT_EQ(f.t.Get("src/x"), "a file"); }},
    {"refused_file_over_folder",
     [](Restore_Test& f) {
         f.t.Put("dst/x", "a file");
         f.t.Make_Dir("src/x");
     },
     {"x"}, false, 1, "フォルダ", [](Restore_Test& f) { EXPECT_TRUE(S_ISDIR(Lstat(f.S("x")).st_mode)); }},
    {"refused_file_over_link",
     [](Restore_Test& f) {
         f.t.Put("dst/x", "a file");
         f.t.Put("other/target", "theirs");
         ASSERT_EQ(::symlink(f.t.Path("other/target").c_str(), f.S("x").c_str()), 0);
     },
     {"x"}, false, 1, "種類",
     [](Restore_Test& f) {
         EXPECT_TRUE(S_ISLNK(Lstat(f.S("x")).st_mode));
         EXPECT_EQ(f.t.Get("other/target"), "theirs");
     }},
    {"refused_link_in_target_path",
     [](Restore_Test& f) {
         f.t.Make_Dir("dst/a");
         f.t.Put("dst/a/b", "backup");
         ASSERT_EQ(::symlink(f.t.Path("other").c_str(), f.S("a").c_str()), 0);
     },
     {"a/b"}, false, 1, "リンク", [](Restore_Test& f) { EXPECT_FALSE(Exists(f.t.Path("other/b"))); }},
    {"refused_link_in_backup_path",
     [](Restore_Test& f) {
         f.t.Put("other/b", "not the backup");
         ASSERT_EQ(::symlink(f.t.Path("other").c_str(), f.D("a").c_str()), 0);
     },
     {"a/b"}, false, 1, "リンク", [](Restore_Test& f) { EXPECT_FALSE(Exists(f.S("a"))); }},
    {"refused_target_folder_swapped",
     [](Restore_Test& f) {
         f.t.Make_Dir("dst/a");
         f.t.Put("dst/a/b", "backup");
         f.t.Make_Dir("src/a");
         // Just before the copy is put in place, its folder goes away and a link to another
         // folder takes its name.
         f.disk.Act(Disk_STEP::Before_Place, [&f](const std::string&) {
             if (Exists(f.S("a.moved"))) return;
             ASSERT_EQ(::rename(f.S("a").c_str(), f.S("a.moved").c_str()), 0);
             ASSERT_EQ(::symlink(f.t.Path("other").c_str(), f.S("a").c_str()), 0);
         });
     },
     {"a/b"}, false, 1, "置き換え",
     [](Restore_Test& f) {
         EXPECT_FALSE(Exists(f.t.Path("other/b")));
         EXPECT_FALSE(Exists(f.S("a.moved/b")));
         EXPECT_EQ(f.t.Names("src/a.moved").size(), 0u);  // no temporary file left
     }},
    {"refused_name_appeared_meanwhile",
     [](Restore_Test& f) {
         f.t.Put("dst/f", "backup");
         f.t.Set_Time("dst/f", T0);
         // Someone puts an older file at the name while the copy is written.
         f.disk.Act(Disk_STEP::Before_Place, [&f](const std::string&) {
             f.t.Put("src/f", "theirs");
             f.t.Set_Time("src/f", T_Old);
         });
     },
     {"f"}, false, 1, "現れ", [](Restore_Test& f) { EXPECT_EQ(f.t.Get("src/f"), "theirs"); }},
    {"partly_failed",
     [](Restore_Test& f) {
         f.t.Put("dst/good", "g");
         f.t.Put("dst/bad", "b");
         f.t.Set_Time("dst/bad", T0);
         f.t.Put("src/bad", "newer");
         f.t.Set_Time("src/bad", T_New);
     },
     {"bad", "missing", "good"}, false, 2, "",
     [](Restore_Test& f) {
         EXPECT_EQ(f.t.Get("src/good"), "g");
         EXPECT_EQ(f.t.Get("src/bad"), "newer");
         // Each failure named (in the order the copies ended).
         std::vector<std::string> named;
         for (const Restore_FAILURE& x : f.failures) named.push_back(To_FS(x.m_Path));
         std::sort(named.begin(), named.end());
         EXPECT_EQ(named, (std::vector<std::string>{f.S("bad"), f.S("missing")}));
     }},
};

class Restore_Cases : public Restore_Test, public ::testing::WithParamInterface<std::tuple<size_t, int>> {};

TEST_P(Restore_Cases, Result)
{
    const CASE& c = k_Cases[std::get<0>(GetParam())];
    c.m_Setup(*this);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Run(c.m_Items, std::get<1>(GetParam()), c.m_Overwrite_Newer), c.m_Errors) << text;
    EXPECT_FALSE(aborted);
    EXPECT_EQ((int)failures.size(), c.m_Errors);
    if (*c.m_Reason) {
        ASSERT_FALSE(failures.empty());
        EXPECT_NE(failures[0].m_Why.Find(wxString::FromUTF8(c.m_Reason)), wxNOT_FOUND) << failures[0].m_Why;
        EXPECT_NE(text.Find(wxT(" : Error\n")), wxNOT_FOUND) << text;
    }
    c.m_Check(*this);
    // Nothing of ours is left in the target.
    for (const std::string& n : t.Names("src")) EXPECT_EQ(n.find(".qlmr"), std::string::npos) << n;
}

INSTANTIATE_TEST_SUITE_P(Table, Restore_Cases,
                         ::testing::Combine(::testing::Range<size_t>(0, sizeof k_Cases / sizeof k_Cases[0]),
                                            ::testing::Values(0, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, int>>& i) {
                             return std::string(k_Cases[std::get<0>(i.param)].m_Name) + "_threads" +
                                    std::to_string(std::get<1>(i.param));
                         });

TEST_F(Restore_Test, Refuses_Roots_Nested_Or_Locked)
{
    t.Put("dst/f", "x");
    // Into the backup itself.
    EXPECT_EQ(Run({"f"}, 0, false, "dst/sub"), 1);  // missing root: cannot be opened
    EXPECT_TRUE(aborted);
    t.Make_Dir("dst/sub");
    EXPECT_EQ(Run({"f"}, 0, false, "dst/sub"), 1);
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(Exists(D("sub/f")));
    // A target another run holds.
    Held_ROOT other;
    ASSERT_EQ(other.Open(t.WxPath("src")), 0);
    ASSERT_EQ(other.Lock(), 0);
    EXPECT_EQ(Run({"f"}, 0), 1);
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(Exists(S("f")));
}

// A tree of more folders than the process may hold descriptors: each folder is let go once
// its entries are handed on, with the copying threads and without them.
TEST_F(Restore_Test, More_Folders_Than_Descriptors)
{
    constexpr int k_Folders = 200;
    for (int i = 0; i < k_Folders; ++i) {
        t.Make_Dir("dst/tree/f" + std::to_string(i));
        t.Put("dst/tree/f" + std::to_string(i) + "/x", "x");
    }
    ::chmod(D("tree/f7").c_str(), 0750);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    struct Undo {
        rlimit m_Old;
        ~Undo() { setrlimit(RLIMIT_NOFILE, &m_Old); }
    } undo{old};
    for (int threads : {0, 4}) {
        const std::string to = "tree=>t" + std::to_string(threads);
        EXPECT_EQ(Run({to}, threads), 0) << text;
        for (int i = 0; i < k_Folders; ++i)
            ASSERT_EQ(t.Get("src/t" + std::to_string(threads) + "/f" + std::to_string(i) + "/x"), "x") << i;
        EXPECT_EQ(Lstat(S("t" + std::to_string(threads) + "/f7")).st_mode & 07777, 0750u);
    }
}

// A file deeper than a path can name (the folders reached one by one): restored, with the
// copying threads and without them.
TEST_F(Restore_Test, Deeper_Than_A_Path)
{
    const std::string name(200, 'n');
    std::string rel;
    int fd = ::open(D("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(fd = sub, 0);
        rel += (rel.empty() ? "" : "/") + name;
    }
    const int f = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(fd);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, "deep", 4), 4);
    ::close(f);
    ASSERT_GT(rel.size(), (size_t)PATH_MAX);
    for (int threads : {0, 4}) {
        const std::string to = "t" + std::to_string(threads);
        EXPECT_EQ(Run({name + "=>" + to}, threads), 0) << text;
        EXPECT_TRUE(failures.empty()) << (failures.empty() ? wxString() : failures[0].m_Why);
    }
    // Too deep for a removal by paths: taken down folder by folder.
    std::function<void(int, const char*)> remove_at = [&](int parent, const char* n) {
        const int dfd = ::openat(parent, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0) {
            ::unlinkat(parent, n, 0);
            return;
        }
        DIR* d = ::fdopendir(::dup(dfd));
        std::vector<std::string> names;
        while (struct dirent* e = d ? ::readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        if (d) ::closedir(d);
        for (const std::string& c : names) remove_at(dfd, c.c_str());
        ::close(dfd);
        ::unlinkat(parent, n, AT_REMOVEDIR);
    };
    for (const char* top : {"dst", "src"}) remove_at(AT_FDCWD, t.Path(top).c_str());
}

TEST_F(Restore_Test, Stop_Leaves_No_Temporary_File)
{
    t.Put("dst/f", std::string(1 << 20, 'x'));
    Restore_REQUEST req;
    req.m_Dst_Root = t.WxPath("dst");
    req.m_Target_Root = t.WxPath("src");
    req.m_Copy_Threads = 0;
    req.m_Items.push_back({"f", "f"});
    Restore_THREAD job(&log, req);
    disk.Act(Disk_STEP::Before_Place, [&job](const std::string&) { job.m_Go_On = 0; });
    job.Set_Disk(&disk);
    job.Entry();
    EXPECT_EQ(job.Errors(), 0);
    EXPECT_TRUE(t.Names("src").empty());
}

TEST_F(Restore_Test, The_Run_Is_Told_For_Its_Record)
{
    t.Put("dst/f", "12345");
    Restore_REQUEST req;
    req.m_Dst_Root = t.WxPath("dst");
    req.m_Target_Root = t.WxPath("src");
    req.m_Items.push_back({"f", "f"});
    int calls = 0;
    req.m_Record_Run = [&](int dst_fd, const Restore_OUTCOME& o, int64_t start, int64_t end) {
        ++calls;
        struct stat st;
        EXPECT_EQ(::fstat(dst_fd, &st), 0);
        EXPECT_EQ(o.m_Files, 1);
        EXPECT_EQ(o.m_Bytes, 5);
        EXPECT_TRUE(o.m_Done);
        EXPECT_LE(start, end);
    };
    Restore_THREAD job(&log, req);
    job.Entry();
    EXPECT_EQ(calls, 1);
}

TEST(Restore_Versions, Names_Beside)
{
    const std::pair<const char*, const char*> k[] = {
        {"b.txt", "b (R).txt"},
        {".bashrc", ".bashrc (R)"},
        {"archive.tar.gz", "archive.tar (R).gz"},
        {"noext", "noext (R)"},
    };
    for (const auto& c : k) EXPECT_EQ(Beside_Name(c.first, "R"), c.second);
    EXPECT_EQ(Beside_Rel("x/y/b.txt", "R"), "x/y/b (R).txt");
    std::string clean;
    EXPECT_TRUE(Restore_Path_Ok("a//b/", clean));
    EXPECT_EQ(clean, "a/b");
    for (const char* bad : {"", "/a", "a/../b", "./a", "/"}) EXPECT_FALSE(Restore_Path_Ok(bad, clean)) << bad;
}

TEST_F(Restore_Test, Lists_Kept_Versions_Newest_First)
{
    t.Make_Dir("dst/.qlmr-replaced/2026-12-20_100000/a");
    t.Make_Dir("dst/.qlmr-replaced/2026-12-21_100000/a");
    t.Make_Dir("dst/.qlmr-replaced/not-a-run/a");
    t.Make_Dir("dst/.qlmr-replaced/2026-12-22_100000/a/b.txt");  // a folder: no version
    t.Put("dst/.qlmr-replaced/2026-12-20_100000/a/b.txt", "12345");
    t.Put("dst/.qlmr-replaced/2026-12-21_100000/a/b.txt", "12");
    t.Put("dst/.qlmr-replaced/not-a-run/a/b.txt", "x");
    Held_ROOT root;
    ASSERT_EQ(root.Open(t.WxPath("dst")), 0);
    std::vector<Kept_VERSION> v;
    ASSERT_EQ(List_Kept_Versions(root.Fd(), "a/b.txt", v), 0);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].m_Run, "2026-12-21_100000");
    EXPECT_EQ(v[0].m_Size, 2);
    EXPECT_EQ(v[1].m_Run, "2026-12-20_100000");
    EXPECT_EQ(v[1].m_Size, 5);
    // A link planted for the kept folder is never followed.
    ASSERT_EQ(::rename(D(".qlmr-replaced").c_str(), t.Path("other/kept").c_str()), 0);
    ASSERT_EQ(::symlink(t.Path("other/kept").c_str(), D(".qlmr-replaced").c_str()), 0);
    EXPECT_LT(List_Kept_Versions(root.Fd(), "a/b.txt", v), 0);
    EXPECT_TRUE(v.empty());
}

}  // namespace

namespace {

// The confirmation lists what comes back and where, an entry inside a listed folder once.
TEST_F(Restore_Test, Confirmation_Counts_And_Paths)
{
    t.Make_Dir("dst/p/q");
    t.Put("dst/p/one", "1");
    t.Put("dst/p/q/two", "22");
    t.Put("dst/f", "4444");
    Del_SNAPSHOT snap;
    Take_Restore_Snapshot(t.WxPath("dst"), {"p/q/two", "p", "f", "gone"}, snap);
    EXPECT_EQ(Restore_Rels(snap), (std::vector<std::string>{"f", "gone", "p"}));
    EXPECT_EQ(snap.m_Bytes, 7u);
    EXPECT_EQ(snap.m_Inner_Files, 2u);
    const wxString text = Restore_Confirm_Text(snap, t.WxPath("src"));
    EXPECT_TRUE(text.StartsWith(wxString::FromUTF8("ファイル 2 個、フォルダ 1 個"))) << text;
    EXPECT_NE(text.Find(wxString::FromUTF8("p/ → ") + t.WxPath("src/p")), wxNOT_FOUND) << text;
    EXPECT_NE(text.Find(wxString::FromUTF8("gone → ")), wxNOT_FOUND) << text;
    // A name that sorts between a folder and what lies inside it ("p q" before "p/"): what
    // lies inside is still taken once, with its folder.
    t.Put("dst/p q", "55555");
    Take_Restore_Snapshot(t.WxPath("dst"), {"p/q/two", "p", "p q"}, snap);
    EXPECT_EQ(Restore_Rels(snap), (std::vector<std::string>{"p q", "p"}));
    EXPECT_EQ(snap.m_Bytes, 8u);
}

}  // namespace
