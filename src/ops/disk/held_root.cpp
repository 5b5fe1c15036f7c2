#include "ops/disk/held_root.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "util/fs_names.h"

namespace {

// Mount id of an open folder or of a path; 0 when the kernel does not report one.
unsigned long long Mount_Id(Disk_CALLS& disk, int dirfd, const char* path, int flags)
{
#ifdef STATX_MNT_ID
    struct statx sx;
    if (disk.Statx(dirfd, path, flags, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) return sx.stx_mnt_id;
#else
    (void)disk, (void)dirfd, (void)path, (void)flags;
#endif
    return 0;
}

}  // namespace

Held_ROOT::~Held_ROOT()
{
    Close();
}

void Held_ROOT::Close()
{
    if (m_Fd >= 0) ::close(m_Fd);  // also drops the lock
    m_Fd = -1;
}

int Held_ROOT::Open(const wxString& path, Disk_CALLS& disk)
{
    Close();
    m_pDisk = &disk;
    m_Path = To_FS(path);
    struct stat st;
    const int fd = Open_Root_Dir(m_Path, st, disk);
    if (fd < 0) return fd;
    m_Fd = fd;
    m_Dev = st.st_dev;
    m_Ino = st.st_ino;
    m_Mnt_Id = Mount_Id(disk, fd, "", AT_EMPTY_PATH);
    return 0;
}

int Held_ROOT::Lock()
{
    if (m_Fd < 0) return -EBADF;
    for (int tries = 0;;) {
        if (::flock(m_Fd, LOCK_EX | LOCK_NB) == 0) return 0;
        const int err = errno;
        if (err == EINTR) continue;
        if (err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP) return 1;
        if (err != EWOULDBLOCK) return -err;
        if (++tries >= k_Lock_Tries) return -EWOULDBLOCK;
        m_pDisk->At(Disk_STEP::Lock_Retry, m_Path, tries);
        const struct timespec wait = {0, k_Lock_Wait_Ms * 1000000L};
        ::nanosleep(&wait, nullptr);
    }
}

bool Held_ROOT::Still_There(int* err, bool ask_server) const
{
    if (err) *err = 0;
    if (m_Fd < 0) return false;
    if (const int fault = m_pDisk->At(Disk_STEP::Root_Look, m_Path)) {
        if (err) *err = fault;
        return false;
    }
#ifdef STATX_MNT_ID
    // One look gives the device, the inode and the mount: this runs before every copy.
    struct statx sx;
    const int sync = ask_server ? AT_STATX_FORCE_SYNC : 0;
    if (m_pDisk->Statx(AT_FDCWD, m_Path.c_str(), sync, STATX_INO | STATX_MNT_ID, &sx) == 0) {
        if (makedev(sx.stx_dev_major, sx.stx_dev_minor) != m_Dev || sx.stx_ino != m_Ino) return false;
        return m_Mnt_Id == 0 || !(sx.stx_mask & STATX_MNT_ID) || sx.stx_mnt_id == m_Mnt_Id;
    }
    if (errno != ENOSYS) {
        if (err) *err = errno;
        return false;
    }
#endif
    struct stat st;
    if (m_pDisk->Stat_At(AT_FDCWD, m_Path.c_str(), &st, 0) != 0) {
        if (err) *err = errno;
        return false;
    }
    return st.st_dev == m_Dev && st.st_ino == m_Ino;
}

bool Held_By_A_Run(int fd)
{
    for (;;) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            ::flock(fd, LOCK_UN);
            return false;
        }
        if (errno != EINTR) return errno == EWOULDBLOCK;
    }
}

int Open_Root_Dir(const std::string& path, struct stat& st, Disk_CALLS& disk)
{
    const int fd = disk.Open_At(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    if (disk.Fstat(fd, &st) != 0) {
        const int err = errno;
        disk.Close(fd);
        return -err;
    }
    return fd;
}

int Open_Sub_Dir(Disk_CALLS& disk, int parent_fd, const std::string& name)
{
    const int fd = disk.Open_At(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int Reopen_Sub_Dir(int parent_fd, const std::string& name, bool known, dev_t dev, ino_t ino, struct stat& st)
{
    const int fd = Open_Sub_Dir(parent_fd, name);
    if (fd < 0) return fd;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    if (known && (st.st_dev != dev || st.st_ino != ino)) {
        ::close(fd);
        return -ESTALE;
    }
    return fd;
}
