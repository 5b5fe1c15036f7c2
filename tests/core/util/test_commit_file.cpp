#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_fs.h"
#include "util/commit_file.h"

namespace {

// A disk that fills up: a write past limit bytes of the file fails with ENOSPC.
class Full_DISK : public Disk_CALLS {
public:
    explicit Full_DISK(size_t limit) : m_Limit(limit) {}
    ssize_t Write(int fd, const void* buf, size_t n, off_t at) override
    {
        if ((size_t)at + n > m_Limit) {
            errno = ENOSPC;
            return -1;
        }
        return Disk_CALLS::Write(fd, buf, n, at);
    }
    size_t m_Limit;
};

// The same told at the step before each write: n is the bytes written so far.
class Full_At_Step_DISK : public Disk_CALLS {
public:
    explicit Full_At_Step_DISK(size_t limit) : m_Limit(limit) {}
    int At(Disk_STEP step, const std::string&, int64_t n) override
    {
        return step == Disk_STEP::Commit_Write && (size_t)n >= m_Limit ? ENOSPC : 0;
    }
    size_t m_Limit;
};

class CommitFile : public ::testing::Test {
protected:

    std::string Path(const std::string& name) const { return m_Tmp.Path(name); }
    wxString WxPath(const std::string& name) const { return m_Tmp.WxPath(name); }
    void Put(const std::string& name, const std::string& content) const { m_Tmp.Put(name, content); }
    std::string Get(const std::string& name) const { return m_Tmp.Get(name); }
    std::vector<std::string> Names(const std::string& folder = "") const { return m_Tmp.Names(folder); }

    Temp_Dir m_Tmp;
    const std::string m_Dir = m_Tmp.Path();
};
}

TEST_F(CommitFile, CommitReplacesTheTarget)
{
    Put("t.txt", "old content");
    const ino_t old_ino = [&] { struct stat st; stat(Path("t.txt").c_str(), &st); return st.st_ino; }();

    Commit_FILE f;
    ASSERT_EQ(f.Open(WxPath("t.txt")), 0);
    const std::string temp = std::string(f.Temp_Path().utf8_str());
    EXPECT_EQ(temp.rfind(m_Dir + "/.t.txt.qlmr-tmp-", 0), 0u) << temp;
    ASSERT_EQ(f.Write("new ", 4), 0);
    // Until the commit, readers see the old file.
    EXPECT_EQ(Get("t.txt"), "old content");
    ASSERT_EQ(f.Write(std::string("content")), 0);
    ASSERT_EQ(f.Commit(true), 0);

    EXPECT_EQ(Get("t.txt"), "new content");
    struct stat st;
    ASSERT_EQ(stat(Path("t.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_ino, old_ino);  // a rename, not a rewrite in place
    EXPECT_EQ(Names(), (std::vector<std::string>{"t.txt"}));
    EXPECT_EQ(f.Fd(), -1);
}

TEST_F(CommitFile, NewTargetAndPermissionsOfTheReplacedFile)
{
    Commit_FILE f;
    ASSERT_EQ(f.Open(WxPath("fresh"), 0600), 0);
    ASSERT_EQ(f.Write("x", 1), 0);
    ASSERT_EQ(f.Commit(), 0);
    EXPECT_EQ(Get("fresh"), "x");
    struct stat st;
    ASSERT_EQ(stat(Path("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Replacing keeps the bits of the file that was there.
    chmod(Path("fresh").c_str(), 0640);
    ASSERT_EQ(f.Open(WxPath("fresh")), 0);
    ASSERT_EQ(f.Commit(), 0);
    ASSERT_EQ(stat(Path("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Get("fresh"), "");
}

TEST_F(CommitFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    // The disk is "full" in the middle of the file, by its write or at the step before it.
    Full_DISK by_write(100000);
    Full_At_Step_DISK at_step(80000);
    for (Disk_CALLS* disk : {(Disk_CALLS*)&by_write, (Disk_CALLS*)&at_step}) {
        SCOPED_TRACE(disk == &by_write ? "write" : "step");
        Put("t.txt", "precious");
        Commit_FILE f(*disk);
        ASSERT_EQ(f.Open(WxPath("t.txt")), 0);
        const std::string chunk(40000, 'z');
        EXPECT_EQ(f.Write(chunk), 0);
        EXPECT_EQ(f.Write(chunk), 0);
        EXPECT_EQ(f.Write(chunk), -ENOSPC);
        EXPECT_EQ(f.Error(), -ENOSPC);
        EXPECT_EQ(f.Write("a", 1), -ENOSPC);  // stays failed
        EXPECT_EQ(f.Commit(true), -ENOSPC);   // refuses to replace the target

        EXPECT_EQ(Get("t.txt"), "precious");
        EXPECT_EQ(Names(), (std::vector<std::string>{"t.txt"}));
        EXPECT_EQ(f.Fd(), -1);
    }
}

TEST_F(CommitFile, DiscardAndDestructionLeaveTargetAndFolderAsTheyWere)
{
    Put("t.txt", "keep me");
    {
        Commit_FILE f;
        ASSERT_EQ(f.Open(WxPath("t.txt")), 0);
        ASSERT_EQ(f.Write("partial", 7), 0);
        EXPECT_EQ(Names().size(), 2u);
        f.Discard();
        EXPECT_EQ(Names(), (std::vector<std::string>{"t.txt"}));
        f.Discard();  // twice is harmless
        EXPECT_EQ(f.Commit(), -EBADF);
    }
    {
        Commit_FILE f;
        ASSERT_EQ(f.Open(WxPath("t.txt")), 0);
        ASSERT_EQ(f.Write("partial", 7), 0);
    }  // never committed
    EXPECT_EQ(Get("t.txt"), "keep me");
    EXPECT_EQ(Names(), (std::vector<std::string>{"t.txt"}));

    // Reopening discards the earlier uncommitted file.
    Commit_FILE f;
    ASSERT_EQ(f.Open(WxPath("a")), 0);
    ASSERT_EQ(f.Open(WxPath("b")), 0);
    ASSERT_EQ(f.Commit(), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "t.txt"}));
}

TEST_F(CommitFile, OpenFailuresAreReported)
{
    Commit_FILE f;
    EXPECT_EQ(f.Open(WxPath("missing/folder/t.txt")), -ENOENT);
    EXPECT_EQ(f.Fd(), -1);
    EXPECT_EQ(f.Write("x", 1), -EBADF);
    EXPECT_EQ(f.Commit(), -EBADF);
    EXPECT_LT(f.Open(wxString()), 0);

    mkdir(Path("dir").c_str(), 0755);
    EXPECT_EQ(f.Open(WxPath("dir")), -EISDIR);

    if (geteuid() != 0) {
        mkdir(Path("ro").c_str(), 0755);
        Put("ro/t.txt", "old");
        chmod(Path("ro").c_str(), 0555);
        EXPECT_EQ(f.Open(WxPath("ro/t.txt")), -EACCES);
        chmod(Path("ro").c_str(), 0755);
        EXPECT_EQ(Names("ro"), (std::vector<std::string>{"t.txt"}));
    }
}

TEST_F(CommitFile, FailedRenameRemovesTheTemporary)
{
    Commit_FILE f;
    ASSERT_EQ(f.Open(WxPath("t.txt")), 0);
    ASSERT_EQ(f.Write("x", 1), 0);
    // The target became a non-empty folder after Open: rename must fail.
    mkdir(Path("t.txt").c_str(), 0755);
    Put("t.txt/inside", "y");
    EXPECT_LT(f.Commit(), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"t.txt"}));
    EXPECT_EQ(Get("t.txt/inside"), "y");
}

TEST_F(CommitFile, SymlinkTargetKeepsTheLink)
{
    mkdir(Path("real").c_str(), 0755);
    Put("real/data", "old");
    ASSERT_EQ(symlink("real/data", Path("link").c_str()), 0);

    Commit_FILE f;
    ASSERT_EQ(f.Open(WxPath("link")), 0);
    ASSERT_EQ(f.Write("new", 3), 0);
    ASSERT_EQ(f.Commit(), 0);

    struct stat st;
    ASSERT_EQ(lstat(Path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Get("real/data"), "new");
    EXPECT_EQ(Names("real"), (std::vector<std::string>{"data"}));

    // A dangling link is refused rather than replaced by a regular file.
    ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
    EXPECT_EQ(f.Open(WxPath("dangling")), -ENOENT);
    ASSERT_EQ(lstat(Path("dangling").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(CommitFile, LongAndNonUtf8Names)
{
    // A 255-byte name still gets a temporary name the file system accepts.
    const std::string long_name(255, 'n');
    Commit_FILE f;
    ASSERT_EQ(f.Open(WxPath(long_name)), 0);
    ASSERT_EQ(f.Write("L", 1), 0);
    ASSERT_EQ(f.Commit(), 0);
    EXPECT_EQ(Get(long_name), "L");

    // Bytes that are not UTF-8 name the same file after the round trip through wxString.
    const std::string raw = "caf\xE9\xFF";
    const std::string full = Path(raw);
    wxString wx_path = wxString(wxConvFileName->cMB2WC(full.c_str()));
    ASSERT_FALSE(wx_path.empty());
    ASSERT_EQ(f.Open(wx_path), 0);
    ASSERT_EQ(f.Write("R", 1), 0);
    ASSERT_EQ(f.Commit(), 0);
    EXPECT_EQ(Get(raw), "R");
}

TEST_F(CommitFile, RealShortWriteThenErrorFromTheKernel)
{
    // A file-size limit makes the kernel accept part of a write and refuse the rest: the loop
    // must go on after the short write, see the error, and the commit must then refuse.
    Put("t.txt", "old");
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 1 << 20;

    Commit_FILE f;
    ASSERT_EQ(f.Open(WxPath("t.txt")), 0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int r = f.Write(std::string(3 << 20, 'q'));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(r, -EFBIG);
    struct stat st;
    ASSERT_EQ(fstat(f.Fd(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);  // the short write did happen
    EXPECT_EQ(f.Commit(), -EFBIG);
    EXPECT_EQ(Get("t.txt"), "old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"t.txt"}));
}
