// A root folder held open for the length of a run.
//
// Everything a run does below a root goes through descriptors reached from this one
// (Open_Sub_Dir at every level, never a path string), so a folder swapped for a link, or a
// root whose file system went away, can never send a write somewhere else. The root itself is
// never created by a run; a run that writes takes the lock first, so two runs on this machine
// never write into one destination at once.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <wx/string.h>

#include "util/disk_calls.h"

class Held_ROOT {
public:
    Held_ROOT() = default;
    ~Held_ROOT();
    Held_ROOT(const Held_ROOT&) = delete;
    Held_ROOT& operator=(const Held_ROOT&) = delete;

    // Opens path as a folder. The root the user named may be reached through a link; below it
    // nothing is followed. 0 or -errno (-ENOTDIR when it is not a folder). The looks and the
    // lock go through disk from then on; it must outlive the holding.
    int Open(const wxString& path, Disk_CALLS& disk = Real_Disk());
    void Close();
    bool Is_Open() const { return m_Fd >= 0; }
    int Fd() const { return m_Fd; }
    const std::string& Path() const { return m_Path; }  // as given, kernel bytes
    dev_t Dev() const { return m_Dev; }
    ino_t Ino() const { return m_Ino; }

    // An exclusive lock for a run that writes: 0 = held (until Close); -EWOULDBLOCK = another
    // run holds it; 1 = the file system cannot lock (ENOLCK, EOPNOTSUPP): go on, with a warning.
    // Another run's look (Held_By_A_Run) holds a shared lock for a moment: a refused try is
    // tried again a few times, k_Lock_Tries in all, k_Lock_Wait_Ms apart (after the step
    // Lock_Retry, n = the tries so far).
    int Lock();
    static constexpr int k_Lock_Tries = 10;
    static constexpr int k_Lock_Wait_Ms = 5;
    // The path still names the held folder: same device and inode, on the same mount. err (may
    // be null) receives the errno of a look that failed (a FUSE mount whose daemon died
    // answers ENOTCONN: gone), 0 when the path answered. A network or FUSE file system may
    // answer from what it remembers; ask_server makes it ask its server (a round trip there).
    // Each look comes after the step Root_Look (what = Path()).
    bool Still_There(int* err = nullptr, bool ask_server = false) const;

private:
    Disk_CALLS* m_pDisk = &Real_Disk();
    int m_Fd = -1;
    std::string m_Path;
    dev_t m_Dev = 0;
    ino_t m_Ino = 0;
    unsigned long long m_Mnt_Id = 0;  // 0 when the kernel does not tell
};

// Whether a run holds the folder fd as its root (the exclusive lock of Lock), of whatever
// user: a shared lock is tried without waiting and let go at once. Never to be asked of a
// descriptor that shares its open file with one this process locked (a dup of a held root).
bool Held_By_A_Run(int fd);

// Opens the folder at path as the user named it (a link to a folder is followed there, only
// there) and gives its status. The descriptor, or -errno.
int Open_Root_Dir(const std::string& path, struct stat& st, Disk_CALLS& disk = Real_Disk());

// Opens the folder name inside the folder parent_fd, never through a link (O_NOFOLLOW,
// O_DIRECTORY). The descriptor, or -errno (-ELOOP or -ENOTDIR for a link or another kind).
int Open_Sub_Dir(Disk_CALLS& disk, int parent_fd, const std::string& name);
inline int Open_Sub_Dir(int parent_fd, const std::string& name)
{
    return Open_Sub_Dir(Real_Disk(), parent_fd, name);
}

// Opens a folder again that was let go, as Open_Sub_Dir does; when its identity is known it
// must still be that folder (-ESTALE when something else hangs there now). st receives its
// status. The descriptor, or -errno.
int Reopen_Sub_Dir(int parent_fd, const std::string& name, bool known, dev_t dev, ino_t ino, struct stat& st);
