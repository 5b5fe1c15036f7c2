// The one rename without replacing under the destination, through each of its ways: the
// exclusive rename, a hard link where the file system refuses that flag, a look and a plain
// rename where links are refused too; a name already there is never replaced.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "fault_disk.h"
#include "ops/disk/dest_place.h"
#include "test_fs.h"

TEST(DestPlace, EachWayPutsANewNameAndNoneReplacesOne)
{
    const struct {
        const char* what;
        int rename_err;  // of the exclusive rename (0: the kernel's answer)
        int link_err;    // of the hard link (0: the kernel's answer)
        bool taken;      // the name holds another file already
        bool looked;     // the last way was taken
        int err;         // 0: placed; EEXIST: refused as taken; else failed with it
    } cases[] = {
        {"exclusive rename", 0, 0, false, false, 0},
        {"no RENAME_NOREPLACE: a link", EINVAL, 0, false, false, 0},
        {"old kernel: a link", ENOSYS, 0, false, false, 0},
        {"no links either (FAT): look and rename", EINVAL, EPERM, false, true, 0},
        {"a FUSE daemon without links", EINVAL, ENOSYS, false, true, 0},
        {"too many links", EINVAL, EMLINK, false, true, 0},
        {"another file system", EINVAL, EXDEV, false, true, 0},
        {"taken, exclusive rename", 0, 0, true, false, EEXIST},
        {"taken, link", EINVAL, 0, true, false, EEXIST},
        {"taken, look", EINVAL, EPERM, true, false, EEXIST},
        {"the rename fails", EIO, 0, false, false, EIO},
        {"the link fails", EINVAL, EIO, false, false, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Dir t;
        t.Put("temp", "new");
        if (c.taken) t.Put("name", "someone else's");
        Fault_DISK disk;
        disk.m_Rename_At = [&c](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
            if ((flags & RENAME_NOREPLACE) && c.rename_err) return Fault_DISK::Fail(c.rename_err);
            return ::renameat2(from_dir, from, to_dir, to, flags);
        };
        disk.m_Link_At = [&c](int from_dir, const char* from, int to_dir, const char* to, int flags) {
            return c.link_err ? Fault_DISK::Fail(c.link_err) : ::linkat(from_dir, from, to_dir, to, flags);
        };
        bool looked = false;
        disk.Act(Disk_STEP::Place_Look, [&](const std::string& name) { looked = name == "name"; });
        const int dir = open(t.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        const Disk_RESULT r = Place_New(disk, dir, "temp", "name");
        close(dir);

        EXPECT_EQ(looked, c.looked);
        if (c.err == 0) {
            EXPECT_TRUE(r.Is_Ok());
            EXPECT_EQ(t.Get("name"), "new");
            EXPECT_EQ(t.Names(""), std::vector<std::string>{"name"});  // the temporary name went
            continue;
        }
        // Nothing replaced; the temporary entry is the caller's to remove.
        EXPECT_EQ(t.Get("temp"), "new");
        if (c.err == EEXIST) {
            EXPECT_EQ(r.Refusal(), Disk_REFUSAL::Name_Taken);
            EXPECT_EQ(t.Get("name"), "someone else's");
        } else {
            EXPECT_EQ(r.Errno(), c.err);
            EXPECT_FALSE(r.Is_Refused());
        }
    }
}
