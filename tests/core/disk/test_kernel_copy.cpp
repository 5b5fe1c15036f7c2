// The copy of one file's data: by the kernel or by reads and writes, in steps, holes kept.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fault_disk.h"
#include "ops/disk/data_copy.h"
#include "test_fs.h"

namespace {

// What the stand-in for copy_file_range does: pass on, refuse, or copy less than asked.
enum Kernel_WAY { way_Real, way_Refused, way_Short, way_Zero_Later };
Kernel_WAY g_Way = way_Real;
int g_Calls = 0, g_Last_Errno = 0;

ssize_t Stand_In(int in, off_t* off_in, int out, off_t* off_out, size_t n, unsigned flags)
{
    ++g_Calls;
    if (g_Way == way_Refused) {
        errno = EXDEV;
        return -1;
    }
    if (g_Way == way_Short && n > 1000) n = n / 3 + 1;
    if (g_Way == way_Zero_Later && g_Calls > 1) return 0;
    const ssize_t r = ::copy_file_range(in, off_in, out, off_out, n, flags);
    g_Last_Errno = r < 0 ? errno : 0;
    return r;
}

struct Steps : Data_STEPS {
    std::function<bool()> m_Go = [] { return true; };
    std::function<void(int64_t)> m_After;
    int m_Writes = 0;
    int64_t m_Counted = 0;
    bool Go() override { return m_Go(); }
    void Wrote(int64_t n, int64_t so_far) override
    {
        ++m_Writes;
        m_Counted += n;
        EXPECT_EQ(so_far, m_Counted);
        if (m_After) m_After(so_far);
    }
};

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t v = seed * 2654435761u + 1;
    for (char& c : s) {
        v = v * 1103515245u + 12345u;
        c = (char)(v >> 16);
    }
    return s;
}

class KernelCopy : public testing::Test {
protected:
    void SetUp() override
    {
        disk.m_Copy_Range = Stand_In;
        Reset(way_Real);
    }
    void Reset(Kernel_WAY way)
    {
        g_Way = way;
        g_Calls = 0;
        g_Last_Errno = 0;
    }
    // Copies rel to rel + ".copy" with a small buffer and a 1 MiB step.
    Data_RESULT Copy(const std::string& rel, Steps& steps)
    {
        const int in = open(t.Path(rel).c_str(), O_RDONLY | O_CLOEXEC);
        const int out = open(t.Path(rel + ".copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        struct stat st;
        EXPECT_EQ(fstat(in, &st), 0);
        Data_RESULT r = Copy_Data(disk, rel, in, out, st, buf.data(), buf.size(), 1 << 20, steps);
        close(in);
        close(out);
        return r;
    }
    Temp_Dir t;
    Fault_DISK disk;
    std::vector<char> buf = std::vector<char>(64 * 1024);
};

}  // namespace

// Whichever way the data goes, the copy is the same bytes and every byte is counted once.
TEST_F(KernelCopy, CopiesEveryByteWhateverTheKernelDoes)
{
    const std::string data = Pattern((3 << 20) + 12345, 1);
    t.Put("f", data);
    const struct {
        Kernel_WAY way;
        const char* what;
        int min_calls, max_calls;
    } cases[] = {
        {way_Real, "kernel copy in 1 MiB steps", 4, 4},
        {way_Refused, "refused at once: reads and writes", 1, 1},
        {way_Short, "short counts go on", 5, 100},
        {way_Zero_Later, "nothing copied before the end: reads and writes", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset(c.way);
        Steps steps;
        const Data_RESULT r = Copy("f", steps);
        EXPECT_EQ(r.m_Result, data_Done);
        EXPECT_EQ(r.m_Written, (int64_t)data.size());
        EXPECT_EQ(steps.m_Counted, (int64_t)data.size());
        EXPECT_TRUE(t.Get("f.copy") == data);
        EXPECT_GE(g_Calls, c.min_calls);
        EXPECT_LE(g_Calls, c.max_calls);
    }
}

// A stop is seen between steps, by the kernel's and by the read/write way.
TEST_F(KernelCopy, StopsBetweenSteps)
{
    t.Put("f", Pattern(5 << 20, 2));
    for (Kernel_WAY way : {way_Real, way_Refused}) {
        SCOPED_TRACE(way);
        Reset(way);
        Steps steps;
        steps.m_Go = [&] { return steps.m_Counted < (2 << 20); };
        const Data_RESULT r = Copy("f", steps);
        EXPECT_EQ(r.m_Result, data_Cancelled);
        EXPECT_EQ(r.m_Written, 2 << 20);
    }
}

// A sparse file: only its data is copied, the holes stay holes, the size is the same (also
// when it ends in a hole).
TEST_F(KernelCopy, KeepsTheHolesOfASparseFile)
{
    const int64_t size = int64_t(1) << 30;
    const struct {
        int64_t at;
        std::string bytes;
    } parts[] = {{0, Pattern(1 << 20, 3)}, {int64_t(512) << 20, Pattern(2 << 20, 4)}, {(int64_t(900) << 20) + 7, Pattern(100000, 5)}};
    {
        const int fd = open(t.Path("sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        for (const auto& p : parts) ASSERT_EQ(pwrite(fd, p.bytes.data(), p.bytes.size(), p.at), (ssize_t)p.bytes.size());
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    struct stat src;
    ASSERT_EQ(stat(t.Path("sparse").c_str(), &src), 0);
    ASSERT_LT(src.st_blocks * 512, 8 << 20) << "the test folder keeps no holes";
    for (Kernel_WAY way : {way_Real, way_Refused}) {
        SCOPED_TRACE(way);
        Reset(way);
        Steps steps;
        const Data_RESULT r = Copy("sparse", steps);
        EXPECT_EQ(r.m_Result, data_Done);
        // Data extents are whole blocks.
        const int64_t data = (int64_t)(parts[0].bytes.size() + parts[1].bytes.size() + parts[2].bytes.size());
        EXPECT_GE(r.m_Written, data);
        EXPECT_LE(r.m_Written, data + 6 * 4096);
        struct stat st;
        ASSERT_EQ(stat(t.Path("sparse.copy").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, size);
        EXPECT_LE(st.st_blocks, src.st_blocks + 64);
        const int fd = open(t.Path("sparse.copy").c_str(), O_RDONLY);
        for (const auto& p : parts) {
            std::string back(p.bytes.size() + 2, 'x');
            ASSERT_EQ(pread(fd, &back[0], back.size(), p.at - 1 + (p.at == 0)), (ssize_t)back.size());
            if (p.at > 0) {
                EXPECT_EQ(back[0], '\0');
            }
            EXPECT_TRUE(back.compare(p.at > 0, p.bytes.size(), p.bytes) == 0);
        }
        close(fd);
    }
}

// A source that shrinks or grows during the copy: the copy ends at the end it finds or at the
// size it started with, without an error (the caller sees the change by the source's size).
TEST_F(KernelCopy, SourceThatShrinksOrGrowsEndsTheCopyCleanly)
{
    const int64_t size = 3 << 20;
    const struct {
        int64_t new_size;
        int64_t written;
    } cases[] = {{(1 << 20) + 5, (1 << 20) + 5}, {size + (1 << 20), size}};
    for (Kernel_WAY way : {way_Real, way_Refused}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << way << " to " << c.new_size);
            Reset(way);
            t.Put("f", Pattern(size, 6));
            Steps steps;
            steps.m_After = [&](int64_t so_far) {
                if (so_far < (1 << 20)) return;
                EXPECT_EQ(truncate(t.Path("f").c_str(), c.new_size), 0);
                steps.m_After = nullptr;
            };
            const Data_RESULT r = Copy("f", steps);
            EXPECT_EQ(r.m_Result, data_Done);
            EXPECT_EQ(r.m_Written, c.written);
            struct stat st;
            ASSERT_EQ(stat(t.Path("f.copy").c_str(), &st), 0);
            EXPECT_EQ(st.st_size, c.written);
        }
    }
}

// A full disk under the kernel's copy: the short count before it is taken, then the write
// failure says ENOSPC (and no other way is tried for it).
TEST_F(KernelCopy, FullDiskIsAWriteFailure)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    t.Make_Dir("small");
    ASSERT_EQ(mount("tmpfs", t.Path("small").c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    t.Put("small/f", Pattern(700000, 7));
    Steps steps;
    const Data_RESULT r = Copy("small/f", steps);
    const int calls = g_Calls, last = g_Last_Errno;
    umount(t.Path("small").c_str());
    EXPECT_EQ(r.m_Result, data_Write_Failed);
    EXPECT_EQ(r.m_Errno, ENOSPC);
    EXPECT_EQ(last, ENOSPC);
    EXPECT_GE(calls, 2);
    EXPECT_GT(r.m_Written, 0);
    EXPECT_LT(r.m_Written, 700000);
}
