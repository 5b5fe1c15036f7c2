// A disk for one test: each call goes to the kernel unless the test set a function for it,
// and each named step to the function the test gave it. Handed to a run with Set_Disk (the
// backup fixture does so for every run), to fail a call or act on the disk at a step without
// any process-wide state. The functions are set before the run and may be called from any
// of its threads.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>

#include "step_disk.h"
#include "util/disk_calls.h"

// The walks' named steps (Step_DISK's functions) answer where no function of its own is set.
class Fault_DISK : public Step_DISK {
public:
    // -1 with errno set to err: what a failing call answers.
    static int Fail(int err)
    {
        errno = err;
        return -1;
    }

    std::function<int(int dir_fd, const char* name, int flags, mode_t mode)> m_Open_At;
    std::function<int(int fd)> m_Close;
    std::function<int(int dir_fd, const char* name, struct stat* st, int flags)> m_Stat_At;
    std::function<int(int dir_fd, const char* name, mode_t mode)> m_Mkdir_At;
    std::function<int(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)> m_Rename_At;
    std::function<int(int from_dir, const char* from, int to_dir, const char* to, int flags)> m_Link_At;
    std::function<int(int dir_fd, const char* name, int flags)> m_Unlink_At;
    std::function<ssize_t(int fd, void* buf, size_t n, off_t at)> m_Read;
    std::function<ssize_t(int fd, const void* buf, size_t n, off_t at)> m_Write;
    std::function<ssize_t(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags)> m_Copy_Range;
    std::function<int(int fd, const struct timespec times[2])> m_Set_Times;

    // The function of a step: 0 goes on, an errno fails the step's call.
    using STEP = std::function<int(const std::string& what, int64_t n)>;
    void On(Disk_STEP step, STEP fn) { m_Steps[step] = std::move(fn); }
    // The same, by what alone.
    void On(Disk_STEP step, std::function<int(const std::string& what)> fn)
    {
        m_Steps[step] = [fn = std::move(fn)](const std::string& what, int64_t) { return fn(what); };
    }
    // A step that only acts there (a kill point, a change on disk) and goes on.
    void Act(Disk_STEP step, std::function<void(const std::string& what)> fn)
    {
        m_Steps[step] = [fn = std::move(fn)](const std::string& what, int64_t) {
            fn(what);
            return 0;
        };
    }
    void Act(Disk_STEP step, std::function<void(const std::string& what, int64_t n)> fn)
    {
        m_Steps[step] = [fn = std::move(fn)](const std::string& what, int64_t n) {
            fn(what, n);
            return 0;
        };
    }
    void Off(Disk_STEP step) { m_Steps.erase(step); }

    // Ready-made file systems without something:
    // no RENAME_NOREPLACE (FUSE FAT and exFAT, NFS answer EINVAL);
    void No_Noreplace(int err = EINVAL)
    {
        m_Rename_At = [err](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
            return flags & RENAME_NOREPLACE ? Fail(err) : ::renameat2(from_dir, from, to_dir, to, flags);
        };
    }
    // no hard links between named entries (FAT answers EPERM); a file without a name is
    // still linked in through /proc;
    void No_Hard_Links(int err = EPERM)
    {
        m_Link_At = [err](int from_dir, const char* from, int to_dir, const char* to, int flags) {
            return flags & AT_SYMLINK_FOLLOW ? ::linkat(from_dir, from, to_dir, to, flags) : Fail(err);
        };
    }
    // no files without a name: the open refuses them (FAT, FUSE, NFS), or they cannot be
    // linked in (no /proc).
    void No_Unnamed_Open()
    {
        m_Open_At = [](int dir_fd, const char* name, int flags, mode_t mode) {
            return (flags & O_TMPFILE) == O_TMPFILE ? Fail(EOPNOTSUPP) : ::openat(dir_fd, name, flags, mode);
        };
    }
    void No_Unnamed_Link()
    {
        m_Link_At = [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
            return flags & AT_SYMLINK_FOLLOW ? Fail(EPERM) : ::linkat(from_dir, from, to_dir, to, flags);
        };
    }

    int Open_At(int dir_fd, const char* name, int flags, mode_t mode) override
    {
        return m_Open_At ? m_Open_At(dir_fd, name, flags, mode) : Disk_CALLS::Open_At(dir_fd, name, flags, mode);
    }
    int Close(int fd) override { return m_Close ? m_Close(fd) : Disk_CALLS::Close(fd); }
    int Stat_At(int dir_fd, const char* name, struct stat* st, int flags) override
    {
        return m_Stat_At ? m_Stat_At(dir_fd, name, st, flags) : Disk_CALLS::Stat_At(dir_fd, name, st, flags);
    }
    int Mkdir_At(int dir_fd, const char* name, mode_t mode) override
    {
        return m_Mkdir_At ? m_Mkdir_At(dir_fd, name, mode) : Disk_CALLS::Mkdir_At(dir_fd, name, mode);
    }
    int Rename_At(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) override
    {
        return m_Rename_At ? m_Rename_At(from_dir, from, to_dir, to, flags)
                           : Disk_CALLS::Rename_At(from_dir, from, to_dir, to, flags);
    }
    int Link_At(int from_dir, const char* from, int to_dir, const char* to, int flags) override
    {
        return m_Link_At ? m_Link_At(from_dir, from, to_dir, to, flags)
                         : Disk_CALLS::Link_At(from_dir, from, to_dir, to, flags);
    }
    int Unlink_At(int dir_fd, const char* name, int flags) override
    {
        return m_Unlink_At ? m_Unlink_At(dir_fd, name, flags) : Disk_CALLS::Unlink_At(dir_fd, name, flags);
    }
    ssize_t Read(int fd, void* buf, size_t n, off_t at) override
    {
        return m_Read ? m_Read(fd, buf, n, at) : Disk_CALLS::Read(fd, buf, n, at);
    }
    ssize_t Write(int fd, const void* buf, size_t n, off_t at) override
    {
        return m_Write ? m_Write(fd, buf, n, at) : Disk_CALLS::Write(fd, buf, n, at);
    }
    ssize_t Copy_Range(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags) override
    {
        return m_Copy_Range ? m_Copy_Range(in, in_at, out, out_at, n, flags)
                            : Disk_CALLS::Copy_Range(in, in_at, out, out_at, n, flags);
    }
    int Set_Times(int fd, const struct timespec times[2]) override
    {
        return m_Set_Times ? m_Set_Times(fd, times) : Disk_CALLS::Set_Times(fd, times);
    }
    int At(Disk_STEP step, const std::string& what, int64_t n) override
    {
        const auto it = m_Steps.find(step);
        return it == m_Steps.end() ? Step_DISK::At(step, what, n) : it->second(what, n);
    }

private:
    std::map<Disk_STEP, STEP> m_Steps;
};
