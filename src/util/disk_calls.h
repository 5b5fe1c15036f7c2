// The disk calls a run makes, behind one interface handed to the run in its context
// (Proc_SPACE::Disk()). The real one passes each call to the kernel; a test gives a run its
// own, to fail a call or to act on the disk at a named step, without any process-wide state.
//
// Each call has the signature and the result of the system call it stands for (-1 with errno
// set on failure), so code and tests read as the system calls do. Steps are the moments a run
// names for tests (before a copy starts, before a rename puts it in place...): the real disk
// goes on at once.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <mutex>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

struct statx;

enum class Disk_STEP {
    Before_Copy,      // a copy was queued and is about to start; what = its path below the root
    Before_Place,     // a finished copy is about to be put in place; what = its path
    After_Write,      // content written; what = path, n = bytes of it written so far
    Read_Data,        // a read of a copy's source; what = path, n = offset. An errno fails it
    Close_Copy,       // the finished copy's close; what = path. An errno fails it
    Place_Look,       // the last fallback looked the name absent, before its plain rename
    Replace_Step,     // a step of keeping an old version; what = the step's name
    Lock_Retry,       // the destination lock is tried again; n = tries so far
    Root_Look,        // a look at a root through its path; what = path. An errno fails it
    Look_Ahead_Done,  // the look-ahead read a folder pair; what = the destination folder's path
    Listing_Read,     // the listing read a folder; what = its path, n = the side
    Read_Folder,      // before each read of a folder's next entries; what = the folder's
                      // path, n = entries so far. An errno fails that read
    Write_Attr,       // an extended attribute or ACL is written; what = its name. An errno fails it
    Commit_Write,     // a committed file's content; n = bytes so far. An errno fails the write
    Write_Data,       // before each write of a copy's content; what = path, n = bytes of it
                      // written so far. An errno fails that write
    Catalog_Step,     // inside a transaction of the catalogue; what = its name
};

class Disk_CALLS {
public:
    virtual ~Disk_CALLS() = default;

    virtual int Open_At(int dir_fd, const char* name, int flags, mode_t mode = 0);
    virtual int Close(int fd);
    virtual int Stat_At(int dir_fd, const char* name, struct stat* st, int flags);
    virtual int Fstat(int fd, struct stat* st);
    virtual int Statx(int dir_fd, const char* name, int flags, unsigned mask, struct statx* out);
    virtual DIR* Open_Dir(int fd);  // fdopendir: the folder then owns fd
    virtual struct dirent* Read_Dir(DIR* dir);
    // getdents64: the folder's next entries (kernel records) into buf from where fd stands;
    // bytes filled, 0 at the end.
    virtual ssize_t Read_Dir_Bytes(int fd, void* buf, size_t n);
    virtual int Mkdir_At(int dir_fd, const char* name, mode_t mode);
    virtual int Rename_At(int from_dir, const char* from, int to_dir, const char* to, unsigned flags = 0);
    virtual int Link_At(int from_dir, const char* from, int to_dir, const char* to, int flags);
    virtual int Symlink_At(const char* target, int dir_fd, const char* name);
    virtual int Unlink_At(int dir_fd, const char* name, int flags);
    virtual ssize_t Read(int fd, void* buf, size_t n, off_t at);    // pread
    virtual ssize_t Write(int fd, const void* buf, size_t n, off_t at);  // pwrite
    virtual ssize_t Copy_Range(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags);
    virtual int Set_Times(int fd, const struct timespec times[2]);
    virtual int Fsync(int fd);

    // A named step: 0 goes on; a test may answer an errno that the step's call then fails with.
    virtual int At(Disk_STEP step, const std::string& what, int64_t n = 0);

    // What a run learnt of a device through this disk (0: nothing yet), kept as long as the
    // disk: for the kernel's, the process; for a test's, the test. (The destination writer
    // notes whether files without a name work there.) From any thread.
    int Device_Note(dev_t dev) const;
    void Set_Device_Note(dev_t dev, int note);

private:
    mutable std::mutex m_Notes_Lock;
    std::vector<std::pair<dev_t, int>> m_Notes;
};

// The kernel's calls; one for the process; it keeps only the device notes.
Disk_CALLS& Real_Disk();
