#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ops/disk/disk_kind.h"

// A folder on no block device (tmpfs) is walked with threads; the test seam overrides.
TEST(DiskKind, NoBlockDeviceDoesNotSeek)
{
    const int fd = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Seeks_On_Parallel_Reads(fd));
    EXPECT_FALSE(Seeks_On_Parallel_Reads(fd));  // the kept answer
    Set_Seeks_For_Test(1);
    EXPECT_TRUE(Seeks_On_Parallel_Reads(fd));
    Set_Seeks_For_Test(-1);
    EXPECT_FALSE(Seeks_On_Parallel_Reads(fd));
    ::close(fd);
}
