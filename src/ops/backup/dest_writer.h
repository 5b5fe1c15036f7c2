// Writing a new entry under the destination, the one way everything that puts a new file or
// link there goes (a backup's copy, a kept old version):
// - a new file is made under a temporary name beside its target (O_CREAT|O_EXCL), or without
//   a name (O_TMPFILE) where the caller asks for it (a big file whose target has no entry)
//   and the device takes such files; a link under a temporary name;
// - its data, owner, bits and times;
// - the look at the target just before it is put in place (the caller applies its rule);
// - put in place: a new name never replaces an entry (Place_New, or the link of a file
//   without a name), a replace renames over the entry looked at;
// - whatever was not put in place is removed when the entry ends, so a failure or a stop
//   leaves the folder as it was.
// Its disk calls go through the run's Disk_CALLS (owner and bits, and a link's target and
// times, which the seam has no call for, go to the kernel directly).
#pragma once

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "ops/disk/data_copy.h"
#include "ops/disk/disk_result.h"
#include "util/disk_calls.h"

// The writer of one run, shared by its copying threads. A file made without a name gets one
// only when it is complete, with a single change of its folder instead of a create and a
// rename, and a kill leaves nothing behind. The name is given through /proc (linkat with
// AT_EMPTY_PATH needs a capability), and a link never replaces an entry. Whether a device
// takes both is learnt at its first file, and noted with the disk (Device_Note) for later runs.
class Dest_WRITER {
public:
    explicit Dest_WRITER(Disk_CALLS& disk) : m_Disk(disk) {}
    Dest_WRITER(const Dest_WRITER&) = delete;
    Dest_WRITER& operator=(const Dest_WRITER&) = delete;

    Disk_CALLS& Disk() const { return m_Disk; }

    // The look before the rename: the entry name of dirfd as it is now, never through a link.
    // Ok with st, or Failed(errno): ENOENT when there is none.
    Disk_RESULT Look(int dirfd, const std::string& name, struct stat& st) const;

private:
    friend class Dest_FILE;
    enum { unnamed_Unknown = 0, unnamed_Works, unnamed_Not_Here };
    int Unnamed_State(dev_t dev) const { return m_Disk.Device_Note(dev); }
    void Learn_Unnamed(dev_t dev, int state) { m_Disk.Set_Device_Note(dev, state); }

    Disk_CALLS& m_Disk;
};

// The smallest new file a backup makes without a name. A smaller one gets a temporary name and
// is renamed: the open without a name and its link through /proc cost more than the copy of a
// small file, and a kill leaves its temporary name to the next run's cleanup. A bigger one
// costs the same either way beside its copy, and a kill during that copy leaves nothing.
constexpr int64_t k_Unnamed_Min_Size = int64_t(1) << 20;

// Opens a source file to copy from: never through a link, never hanging on an entry that
// became a FIFO, keeping its access time where the owner may. The descriptor, or -1 (errno).
int Open_Source(Disk_CALLS& disk, int dirfd, const std::string& name);
// The target of a source link, whatever its length. false when it cannot be read (errno).
bool Read_Link_At(int dirfd, const std::string& name, size_t size_hint, std::string& target);

// One new entry for the name name in the open destination folder dirfd (rel: its path, for
// the named steps).
class Dest_FILE {
public:
    Dest_FILE(Dest_WRITER& writer, int dirfd, const std::string& name, const std::string& rel);
    ~Dest_FILE();
    Dest_FILE(const Dest_FILE&) = delete;
    Dest_FILE& operator=(const Dest_FILE&) = delete;

    // A new private file. unnamed_ok: it may be made without a name (only for a name with no
    // entry); dev: the folder's device when known, else 0. Ok or Failed(errno).
    Disk_RESULT Create_File(bool unnamed_ok, dev_t dev);
    // A new symbolic link to target, under a temporary name. Ok or Failed(errno).
    Disk_RESULT Create_Link(const std::string& target);

    int Fd() const { return m_Fd; }
    bool Unnamed() const { return m_Unnamed; }
    // The new file's own status, where its creation read it (its owner), else null.
    const struct stat* Own() const { return m_Have_Own ? &m_Own : nullptr; }
    const std::string& Temp_Name() const { return m_Temp; }

    // The content of in (st: its fstat) through the run's disk.
    Data_RESULT Write_Data(int in, const struct stat& st, char* buf, size_t buf_size, size_t step, Data_STEPS& steps);
    // Owner, bits and times of the new entry (a link: owner and times). A file system that keeps
    // no owners or bits (FAT, exFAT) refuses them without a failure.
    Disk_RESULT Set_Owner(uid_t uid, gid_t gid);
    Disk_RESULT Set_Bits(mode_t mode);
    Disk_RESULT Set_Times(const struct timespec times[2]);
    // Closes the file (the step Close_Copy first): a failing close can be the first report of
    // a failed write (NFS, quota). Ok or Failed(errno); closed either way.
    Disk_RESULT Close();

    // Puts it at the name, which must be absent: Ok, Refused(Name_Taken) or Failed(errno).
    // A file without a name is linked in (and stays open).
    Disk_RESULT Place_New();
    // Puts it over the entry at the name, looked at just before. Ok or Failed(errno).
    Disk_RESULT Replace();
    // After Place_New of a file without a name whose close failed: the name goes again as
    // long as it is still this file's.
    void Take_Back();

private:
    int Link_In(const char* name);
    // Gives the file without a name a temporary name: 0, or -errno.
    int Link_Temp();

    Dest_WRITER& m_Writer;
    Disk_CALLS& m_Disk;
    const int m_Dir;
    const std::string& m_Name;
    const std::string& m_Rel;
    std::string m_Temp;   // the temporary entry, while it is ours
    int m_Fd = -1;
    bool m_Unnamed = false;
    bool m_Have_Own = false;
    struct stat m_Own{};
};

// The file system keeps no owners or permission bits (FAT, exFAT): nothing to carry over.
inline bool No_Such_Bits(int err)
{
    return err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM;
}
