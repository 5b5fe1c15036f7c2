// The listing of one folder from the kernel's records, and the status of an entry: kinds
// from the records or, where a file system does not keep them, from a look at the entry;
// names as bytes; the folder's step once per entry and at the end; statx as fstatat sees it.
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/disk/dir_enum.h"
#include "step_disk.h"
#include "test_fs.h"

namespace {

// A file system that keeps no kinds in its folders (some FUSE and network ones): every
// record comes as DT_UNKNOWN.
class NO_KIND_DISK : public Step_DISK {
public:
    ssize_t Read_Dir_Bytes(int fd, void* buf, size_t n) override
    {
        const ssize_t got = Disk_CALLS::Read_Dir_Bytes(fd, buf, n);
        for (ssize_t at = 0; at < got;) {
            char* rec = static_cast<char*>(buf) + at;
            rec[offsetof(struct dirent64, d_type)] = DT_UNKNOWN;
            unsigned short len;
            std::memcpy(&len, rec + offsetof(struct dirent64, d_reclen), sizeof len);
            at += len;
        }
        return got;
    }
    int Stat_At(int dir_fd, const char* name, struct stat* st, int flags) override
    {
        ++m_Looks;
        return Disk_CALLS::Stat_At(dir_fd, name, st, flags);
    }
    int m_Looks = 0;
};

// statx that leaves the modification time out, as a file system may.
class NO_MTIME_DISK : public Disk_CALLS {
public:
    int Statx(int dir_fd, const char* name, int flags, unsigned mask, struct statx* out) override
    {
        const int r = Disk_CALLS::Statx(dir_fd, name, flags, mask, out);
        if (r == 0) out->stx_mask &= ~(unsigned)STATX_MTIME;
        return r;
    }
    int Stat_At(int dir_fd, const char* name, struct stat* st, int flags) override
    {
        ++m_Looks;
        return Disk_CALLS::Stat_At(dir_fd, name, st, flags);
    }
    int m_Looks = 0;
};

// No statx at all: an old kernel says ENOSYS, a seccomp sandbox of a container EPERM.
class NO_STATX_DISK : public Disk_CALLS {
public:
    explicit NO_STATX_DISK(int err) : m_Err(err) {}
    int Statx(int, const char*, int, unsigned, struct statx*) override
    {
        errno = m_Err;
        return -1;
    }
    const int m_Err;
};

std::map<std::string, bool> Kinds(const std::vector<Dir_Entry>& entries)
{
    std::map<std::string, bool> kinds;
    for (const Dir_Entry& e : entries) EXPECT_TRUE(kinds.emplace(e.m_Bytes, e.m_Is_Dir).second) << e.m_Bytes;
    return kinds;
}

}  // namespace

// Kinds and names are the same whether the records carry the kind or not; a link to a
// folder is not a folder, and a name that is not UTF-8 keeps its bytes.
TEST(DirEnum, KindsWithAndWithoutTheRecordsKind)
{
    Temp_Dir t;
    t.Make_Dir("d/sub");
    t.Make_Dir("d/caf\xe9");
    t.Make_File("d/file", 3);
    t.Make_File("d/.hidden", 1);
    ASSERT_EQ(symlink(t.Path("d/sub").c_str(), t.Path("d/link").c_str()), 0);
    const std::map<std::string, bool> want = {
        {"sub", true}, {"caf\xe9", true}, {"file", false}, {".hidden", false}, {"link", false}};
    Step_DISK plain;
    NO_KIND_DISK no_kind;
    for (Disk_CALLS* disk : {(Disk_CALLS*)&plain, (Disk_CALLS*)&no_kind}) {
        std::vector<Dir_Entry> entries;
        ASSERT_EQ(Read_Dir_Entries(t.WxPath("d"), entries, *disk), 0);
        EXPECT_EQ(Kinds(entries), want);
    }
    EXPECT_EQ(no_kind.m_Looks, 5);  // one look per entry, none for "." and ".."
}

// A folder larger than one read of records: every entry once, the step asked before each
// entry and at the end, each count once; a fault at the end fails the listing, and the
// descriptor then lists the whole folder again, as it does after a whole listing.
TEST(DirEnum, LargeFolderStepsAndRelisting)
{
    Temp_Dir t;
    t.Make_Dir("big");
    const std::string pad(150, 'x');
    constexpr size_t k_Count = 1500;  // about 250 KiB of records: several reads
    for (size_t i = 0; i < k_Count; ++i) t.Make_File("big/" + pad + std::to_string(i));
    const int fd = open(t.Path("big").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Step_DISK disk;
    std::multiset<size_t> steps;
    size_t fail_at = (size_t)-1;
    disk.m_Read_Folder = [&](const std::string&, size_t so_far) {
        steps.insert(so_far);
        return so_far == fail_at ? EIO : 0;
    };
    std::vector<Dir_Entry> entries;
    ASSERT_EQ(Read_Dir_Entries_At(fd, t.Path("big"), entries, disk), 0);
    ASSERT_EQ(entries.size(), k_Count);
    std::set<std::string> names;
    for (const Dir_Entry& e : entries) names.insert(e.m_Bytes);
    EXPECT_EQ(names.size(), k_Count);
    ASSERT_EQ(steps.size(), k_Count + 1);
    for (size_t n = 0; n <= k_Count; ++n) EXPECT_EQ(steps.count(n), 1u) << n;

    for (const size_t at : {k_Count, (size_t)700}) {
        SCOPED_TRACE(at);
        fail_at = at;
        EXPECT_EQ(Read_Dir_Entries_At(fd, t.Path("big"), entries, disk), -EIO);
        EXPECT_EQ(entries.size(), at);
        fail_at = (size_t)-1;
        ASSERT_EQ(Read_Dir_Entries_At(fd, t.Path("big"), entries, disk), 0);
        EXPECT_EQ(entries.size(), k_Count);
    }
    close(fd);
}

// The status through statx is the one fstatat gives, for a file, a folder and a link (not
// followed); a file system that leaves a field out, or a system without statx, is asked
// through fstatat instead.
TEST(DirEnum, EntryStatusAsFstatat)
{
    Temp_Dir t;
    t.Make_Dir("d/sub");
    t.Make_File("d/file", 1234, 1600000000123);
    ASSERT_EQ(symlink("file", t.Path("d/link").c_str()), 0);
    const int fd = open(t.Path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    NO_MTIME_DISK partial;
    NO_STATX_DISK old_kernel(ENOSYS), sandbox(EPERM);
    for (const char* name : {"file", "sub", "link"}) {
        SCOPED_TRACE(name);
        struct stat want;
        ASSERT_EQ(fstatat(fd, name, &want, AT_SYMLINK_NOFOLLOW), 0);
        for (Disk_CALLS* disk : {&Real_Disk(), (Disk_CALLS*)&partial, (Disk_CALLS*)&old_kernel, (Disk_CALLS*)&sandbox}) {
            struct stat got;
            ASSERT_EQ(Stat_Entry_At(fd, name, &got, *disk), 0);
            EXPECT_EQ(got.st_mode, want.st_mode);
            EXPECT_EQ(got.st_size, want.st_size);
            EXPECT_EQ(got.st_mtim.tv_sec, want.st_mtim.tv_sec);
            EXPECT_EQ(got.st_mtim.tv_nsec, want.st_mtim.tv_nsec);
            EXPECT_EQ(got.st_ino, want.st_ino);
            EXPECT_EQ(got.st_dev, want.st_dev);
        }
    }
    EXPECT_EQ(partial.m_Looks, 3);
    struct stat st;
    errno = 0;
    EXPECT_EQ(Stat_Entry_At(fd, "missing", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    close(fd);
}
