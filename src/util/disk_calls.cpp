#include "util/disk_calls.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int Disk_CALLS::Open_At(int dir_fd, const char* name, int flags, mode_t mode)
{
    return ::openat(dir_fd, name, flags, mode);
}

int Disk_CALLS::Close(int fd) { return ::close(fd); }

int Disk_CALLS::Stat_At(int dir_fd, const char* name, struct stat* st, int flags)
{
    return ::fstatat(dir_fd, name, st, flags);
}

int Disk_CALLS::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

int Disk_CALLS::Statx(int dir_fd, const char* name, int flags, unsigned mask, struct statx* out)
{
    return ::statx(dir_fd, name, flags, mask, out);
}

DIR* Disk_CALLS::Open_Dir(int fd) { return ::fdopendir(fd); }

struct dirent* Disk_CALLS::Read_Dir(DIR* dir) { return ::readdir(dir); }

ssize_t Disk_CALLS::Read_Dir_Bytes(int fd, void* buf, size_t n) { return ::syscall(SYS_getdents64, fd, buf, n); }

int Disk_CALLS::Mkdir_At(int dir_fd, const char* name, mode_t mode) { return ::mkdirat(dir_fd, name, mode); }

int Disk_CALLS::Rename_At(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)
{
    return ::renameat2(from_dir, from, to_dir, to, flags);
}

int Disk_CALLS::Link_At(int from_dir, const char* from, int to_dir, const char* to, int flags)
{
    return ::linkat(from_dir, from, to_dir, to, flags);
}

int Disk_CALLS::Symlink_At(const char* target, int dir_fd, const char* name)
{
    return ::symlinkat(target, dir_fd, name);
}

int Disk_CALLS::Unlink_At(int dir_fd, const char* name, int flags) { return ::unlinkat(dir_fd, name, flags); }

ssize_t Disk_CALLS::Read(int fd, void* buf, size_t n, off_t at) { return ::pread(fd, buf, n, at); }

ssize_t Disk_CALLS::Write(int fd, const void* buf, size_t n, off_t at) { return ::pwrite(fd, buf, n, at); }

ssize_t Disk_CALLS::Copy_Range(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags)
{
    return ::copy_file_range(in, in_at, out, out_at, n, flags);
}

int Disk_CALLS::Set_Times(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }

int Disk_CALLS::Fsync(int fd) { return ::fsync(fd); }

int Disk_CALLS::At(Disk_STEP, const std::string&, int64_t) { return 0; }

int Disk_CALLS::Device_Note(dev_t dev) const
{
    std::lock_guard<std::mutex> lock(m_Notes_Lock);
    for (const auto& d : m_Notes)
        if (d.first == dev) return d.second;
    return 0;
}

void Disk_CALLS::Set_Device_Note(dev_t dev, int note)
{
    std::lock_guard<std::mutex> lock(m_Notes_Lock);
    for (auto& d : m_Notes)
        if (d.first == dev) {
            d.second = note;
            return;
        }
    m_Notes.emplace_back(dev, note);
}

Disk_CALLS& Real_Disk()
{
    static Disk_CALLS real;
    return real;
}
