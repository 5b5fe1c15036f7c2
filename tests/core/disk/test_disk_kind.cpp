#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ops/disk/disk_kind.h"
#include "ops/disk/read_ahead.h"
#include "util/usable_cores.h"
#include "sshfs_mount.h"
#include "test_fs.h"
#include "test_mount.h"

// A folder on no block device (tmpfs) is walked with threads; a run's policy may answer for
// every device instead, without touching another run's.
TEST(DiskKind, NoBlockDeviceDoesNotSeek)
{
    const int fd = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Seeks_On_Parallel_Reads(fd));
    EXPECT_FALSE(Seeks_On_Parallel_Reads(fd));  // the kept answer
    Read_Ahead_POLICY seeking;
    seeking.m_Seeks = 1;
    EXPECT_TRUE(seeking.Seeks(fd));
    EXPECT_FALSE(Read_Ahead_POLICY::Machine().Seeks(fd));
    // A large folder on a disk that seeks gets one thread for its statuses, unless forced.
    EXPECT_EQ(seeking.Stat_Threads(fd, 100000, 0), 1);
    seeking.m_Stat_Threads = 3;
    EXPECT_EQ(seeking.Stat_Threads(fd, 100000, 0), 3);
    EXPECT_EQ(seeking.Stat_Threads(fd, 10, 0), 1);  // a small one is read by one
    ::close(fd);
}

// One rule for the readers of a walk: the cores the process may run on up to the cap, or
// what the run asks for.
TEST(DiskKind, WalkThreadsKeepToTheCap)
{
    const int machine = Read_Ahead_POLICY::Machine().Walk_Threads();
    EXPECT_GE(machine, 1);
    EXPECT_EQ(machine, std::min(Usable_Cores(), k_Walk_Thread_Cap));
    Read_Ahead_POLICY forced;
    forced.m_Threads = 3;
    EXPECT_EQ(forced.Walk_Threads(), 3);
    EXPECT_GE(Read_Ahead_POLICY::Fd_Readers(4), 1);
}

// Network and FUSE file systems list slowly, local ones do not; a path is judged by the
// innermost mount that holds it (a place whose name only begins like a mount point is not in it).
TEST(DiskKind, SlowFileSystemsAreNetworkAndFuseMounts)
{
    const std::pair<const char*, bool> types[] = {
        {"nfs", true},  {"nfs4", true},   {"cifs", true},    {"smb3", true},  {"9p", true},
        {"fuse", true}, {"fuseblk", true}, {"fuse.sshfs", true}, {"ceph", true}, {"ext4", false},
        {"tmpfs", false}, {"xfs", false}, {"btrfs", false}, {"vfat", false}, {"overlay", false},
    };
    for (const auto& [type, slow] : types) EXPECT_EQ(Is_Slow_Fs_Type(type), slow) << type;
    EXPECT_FALSE(On_Slow_File_System("/proc"));
    EXPECT_FALSE(On_Slow_File_System("relative/path"));

    Temp_Dir tmp;
    tmp.Make_Dir("served/inner");
    tmp.Make_Dir("mnt");
    tmp.Make_Dir("mntx");
    tmp.Make_Dir("fast");
    Sshfs_MOUNT slow;
    const std::string why = slow.Mount(tmp.Path("served"), tmp.Path("mnt"));
    if (!why.empty()) GTEST_SKIP() << why;
    Test_MOUNT fast;
    EXPECT_TRUE(On_Slow_File_System(tmp.Path("mnt")));
    EXPECT_TRUE(On_Slow_File_System(tmp.Path("mnt/inner")));
    EXPECT_FALSE(On_Slow_File_System(tmp.Path("mntx")));
    EXPECT_FALSE(On_Slow_File_System(tmp.Path("")));
    if (fast.Tmpfs(tmp.Path("fast")).empty()) {
        EXPECT_FALSE(On_Slow_File_System(tmp.Path("fast")));
    }
}
