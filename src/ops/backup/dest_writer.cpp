#include "ops/backup/dest_writer.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/disk/dest_place.h"
#include "util/commit_file.h"

namespace {

// The open refuses files without a name: an old kernel (EISDIR), a file system without them
// (EOPNOTSUPP: FAT, FUSE, NFS), or flags it does not know (EINVAL).
bool Unnamed_Refused(int err)
{
    return err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR || err == EINVAL;
}

// The link refuses them: no /proc (ENOENT), a file system or policy without such links.
bool Link_Refused(int err)
{
    return err == ENOENT || err == EPERM || err == EACCES || err == EOPNOTSUPP || err == ENOTSUP ||
           err == EXDEV || err == EINVAL || err == EMLINK;
}

struct Proc_PATH {
    explicit Proc_PATH(int fd) { std::snprintf(m_Text, sizeof m_Text, "/proc/self/fd/%d", fd); }
    char m_Text[40];
};

Disk_RESULT Errno_Result(int r)
{
    return r == 0 ? Disk_RESULT::Ok() : Disk_RESULT::Failed(errno);
}

}  // namespace

Disk_RESULT Dest_WRITER::Look(int dirfd, const std::string& name, struct stat& st) const
{
    return Errno_Result(m_Disk.Stat_At(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW));
}

int Open_Source(Disk_CALLS& disk, int dirfd, const std::string& name)
{
    // O_NOATIME keeps the source's access time as it was (allowed for the owner and root).
    // O_NONBLOCK: should the entry have become a FIFO since it was examined, open must not hang.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = disk.Open_At(dirfd, name.c_str(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = disk.Open_At(dirfd, name.c_str(), flags);
    return fd;
}

bool Read_Link_At(int dirfd, const std::string& name, size_t size_hint, std::string& target)
{
    size_t size = size_hint > 0 ? size_hint + 1 : 256;
    for (;;) {
        target.resize(size);
        const ssize_t n = ::readlinkat(dirfd, name.c_str(), &target[0], size);
        if (n < 0) return false;
        if ((size_t)n < size) {
            target.resize((size_t)n);
            return true;
        }
        size *= 2;
    }
}

Dest_FILE::Dest_FILE(Dest_WRITER& writer, int dirfd, const std::string& name, const std::string& rel)
    : m_Writer(writer), m_Disk(writer.Disk()), m_Dir(dirfd), m_Name(name), m_Rel(rel)
{
}

Dest_FILE::~Dest_FILE()
{
    if (m_Fd >= 0) m_Disk.Close(m_Fd);
    if (!m_Temp.empty()) m_Disk.Unlink_At(m_Dir, m_Temp.c_str(), 0);
}

int Dest_FILE::Link_In(const char* name)
{
    const Proc_PATH path(m_Fd);
    return m_Disk.Link_At(AT_FDCWD, path.m_Text, m_Dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : -errno;
}

int Dest_FILE::Link_Temp()
{
    const std::string stem = Temp_Name_Stem(m_Name);
    int r = -EEXIST;
    for (int attempt = 0; attempt < 100 && r == -EEXIST; ++attempt) {
        const std::string name = stem + Random_Suffix();
        r = Link_In(name.c_str());
        if (r == 0) m_Temp = name;
    }
    return r;
}

Disk_RESULT Dest_FILE::Create_File(bool unnamed_ok, dev_t dev)
{
    if (unnamed_ok && (dev == 0 || m_Writer.Unnamed_State(dev) != Dest_WRITER::unnamed_Not_Here)) {
        m_Fd = m_Disk.Open_At(m_Dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        // EPERM, from the open or the look at the new file, sends this file the named way
        // without learning anything of the device.
        if (m_Fd < 0) {
            const int err = errno;
            if (!Unnamed_Refused(err) && err != EPERM) return Disk_RESULT::Failed(err);
            struct stat dir;
            if (err != EPERM && dev == 0 && m_Disk.Fstat(m_Dir, &dir) == 0) dev = dir.st_dev;
            if (err != EPERM && dev != 0) m_Writer.Learn_Unnamed(dev, Dest_WRITER::unnamed_Not_Here);
        } else if (m_Disk.Fstat(m_Fd, &m_Own) != 0) {
            const int err = errno;
            m_Disk.Close(m_Fd);
            m_Fd = -1;
            if (err != EPERM) return Disk_RESULT::Failed(err);
        } else {
            const int state = m_Writer.Unnamed_State(m_Own.st_dev);
            if (state == Dest_WRITER::unnamed_Works) {
                m_Unnamed = true;
                m_Have_Own = true;
                return Disk_RESULT::Ok();
            }
            if (state == Dest_WRITER::unnamed_Unknown) {
                // The first file of a device is linked to a temporary name at once, to learn
                // whether links work; it then goes on as a named one.
                const int r = Link_Temp();
                if (r == 0) {
                    m_Writer.Learn_Unnamed(m_Own.st_dev, Dest_WRITER::unnamed_Works);
                    m_Have_Own = true;
                    return Disk_RESULT::Ok();
                }
                if (!Link_Refused(-r)) return Disk_RESULT::Failed(-r);  // closed by the end
            }
            if (m_Fd >= 0) {
                m_Writer.Learn_Unnamed(m_Own.st_dev, Dest_WRITER::unnamed_Not_Here);
                m_Disk.Close(m_Fd);
                m_Fd = -1;
            }
        }
    }
    const std::string stem = Temp_Name_Stem(m_Name);
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        const std::string name = stem + Random_Suffix();
        const int fd = m_Disk.Open_At(m_Dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_Temp = name;
            m_Fd = fd;
            return Disk_RESULT::Ok();
        }
        err = errno;
    }
    return Disk_RESULT::Failed(err);
}

Disk_RESULT Dest_FILE::Create_Link(const std::string& target)
{
    const std::string stem = Temp_Name_Stem(m_Name);
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        const std::string name = stem + Random_Suffix();
        if (m_Disk.Symlink_At(target.c_str(), m_Dir, name.c_str()) == 0) {
            m_Temp = name;
            return Disk_RESULT::Ok();
        }
        err = errno;
    }
    return Disk_RESULT::Failed(err);
}

Data_RESULT Dest_FILE::Write_Data(int in, const struct stat& st, char* buf, size_t buf_size, size_t step,
                                  Data_STEPS& steps)
{
    return Copy_Data(m_Disk, m_Rel, in, m_Fd, st, buf, buf_size, step, steps);
}

Disk_RESULT Dest_FILE::Set_Owner(uid_t uid, gid_t gid)
{
    const int r = m_Fd >= 0 ? ::fchown(m_Fd, uid, gid) : ::fchownat(m_Dir, m_Temp.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    return r == 0 || No_Such_Bits(errno) ? Disk_RESULT::Ok() : Disk_RESULT::Failed(errno);
}

Disk_RESULT Dest_FILE::Set_Bits(mode_t mode)
{
    return ::fchmod(m_Fd, mode) == 0 || No_Such_Bits(errno) ? Disk_RESULT::Ok() : Disk_RESULT::Failed(errno);
}

Disk_RESULT Dest_FILE::Set_Times(const struct timespec times[2])
{
    if (m_Fd >= 0) return Errno_Result(m_Disk.Set_Times(m_Fd, times));
    return Errno_Result(::utimensat(m_Dir, m_Temp.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

Disk_RESULT Dest_FILE::Close()
{
    const int fault = m_Disk.At(Disk_STEP::Close_Copy, m_Rel);
    const int r = m_Disk.Close(m_Fd);
    const int err = r != 0 ? errno : 0;
    m_Fd = -1;
    if (fault) return Disk_RESULT::Failed(fault);
    return err ? Disk_RESULT::Failed(err) : Disk_RESULT::Ok();
}

Disk_RESULT Dest_FILE::Place_New()
{
    if (m_Unnamed) {
        const int r = Link_In(m_Name.c_str());
        if (r == -EEXIST) return Disk_RESULT::Refused(Disk_REFUSAL::Name_Taken);
        return r == 0 ? Disk_RESULT::Ok() : Disk_RESULT::Failed(-r);
    }
    const Disk_RESULT r = ::Place_New(m_Disk, m_Dir, m_Temp, m_Name);
    if (r) m_Temp.clear();
    return r;
}

Disk_RESULT Dest_FILE::Replace()
{
    // Replaces the entry itself (a link as a link), never what it points to.
    if (m_Disk.Rename_At(m_Dir, m_Temp.c_str(), m_Dir, m_Name.c_str(), 0) != 0) return Disk_RESULT::Failed(errno);
    m_Temp.clear();
    return Disk_RESULT::Ok();
}

void Dest_FILE::Take_Back()
{
    struct stat now;
    if (m_Disk.Stat_At(m_Dir, m_Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == m_Own.st_dev &&
        now.st_ino == m_Own.st_ino)
        m_Disk.Unlink_At(m_Dir, m_Name.c_str(), 0);
}
