// A folder of very many entries with the walk's backlog at its smallest: the walk waits for
// the copies over and over, and the run still completes, in both walks (a folder listed into
// the tree, and one read from the disk).
#include "backup_fixture.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>

namespace {

class Backup_Backlog : public Backup_Base {};

// QLMR_TEST_WIDE_ENTRIES lowers the count on a slow machine.
int Wide_Entries()
{
    const char* n = std::getenv("QLMR_TEST_WIDE_ENTRIES");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 500000;
}

size_t Count_Entries(const std::string& path)
{
    DIR* d = opendir(path.c_str());
    if (!d) return 0;
    size_t n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
    return n;
}

TEST_F(Backup_Backlog, WideFolderCompletesWithTheSmallestBacklog)
{
    const int entries = Wide_Entries();
    t.Make_Dir("s/wide");
    {
        const int dir = open(t.Path("s/wide").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir, 0);
        char name[32];
        for (int i = 0; i < entries; ++i) {
            snprintf(name, sizeof name, "entry_%07d", i);
            const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << name;
            close(fd);
        }
        close(dir);
    }
    struct ROW {
        const char* what;
        std::string src, dst, wide;  // roots, and where the wide folder lands
    };
    const ROW rows[] = {
        {"listed into the tree", "s/wide", "d_listed", "d_listed"},
        {"read from the disk", "s", "d_disk", "d_disk/wide"},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.what);
        Use_Roots(row.src, row.dst);
        List_Both();
        Backup_THREAD job(nullptr, &holder);  // its lines are not kept: a million of them
        job.m_Backlog_Bytes = 0;  // raised to the smallest bound
        job.m_Copy_Threads = 4;
        job.Set_Disk(&disk);
        job.Entry();
        EXPECT_EQ(job.Errors(), 0);
        EXPECT_FALSE(job.Was_Aborted());
        EXPECT_EQ(Count_Entries(t.Path(row.wide)), (size_t)entries);
    }
}

}  // namespace
