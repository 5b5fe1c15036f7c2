// The sshfs fixture itself: what it serves is what the mount shows, and a cut connection leaves
// a mount that answers ENOTCONN, the way a dropped network destination does.
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include "sshfs_mount.h"
#include "test_fs.h"

TEST(SshfsMount, ServesTheFolderAndAnswersEnotconnWhenCut)
{
    Temp_Dir tmp;
    tmp.Make_Dir("remote");
    tmp.Make_Dir("mnt");
    Sshfs_MOUNT mount;
    const std::string why = mount.Mount(tmp.Path("remote"), tmp.Path("mnt"));
    if (!why.empty()) GTEST_SKIP() << why;

    tmp.Put("mnt/a.txt", "through the mount");
    EXPECT_EQ(tmp.Get("remote/a.txt"), "through the mount");

    mount.Kill_Connection();
    struct stat st;
    errno = 0;
    EXPECT_NE(::stat(tmp.Path("mnt/a.txt").c_str(), &st), 0);
    EXPECT_EQ(errno, ENOTCONN);
    mount.Unmount();
    EXPECT_EQ(::stat(tmp.Path("mnt").c_str(), &st), 0);
}
