// Putting a finished temporary entry in place inside an open destination folder.
#pragma once

#include <string>

#include "ops/disk/disk_result.h"
#include "util/disk_calls.h"

// Gives temp (an entry of the folder dirfd) the name name, only when name is still absent:
// an entry that appeared there meanwhile is never replaced. Every "rename without replacing"
// under the destination goes this way. Tries rename with RENAME_NOREPLACE; where the file
// system refuses that flag (No_Noreplace_Here), a hard link to the name (then temp is
// removed); where links are impossible too (No_Hard_Links_Here), a look that the name is
// absent (then the step Place_Look), then a plain rename. Ok, Refused(Name_Taken) when the
// name is taken, or Failed(errno). temp is left on any failure.
Disk_RESULT Place_New(Disk_CALLS& disk, int dirfd, const std::string& temp, const std::string& name);

// The file system refuses RENAME_NOREPLACE: FUSE file systems (FAT, exFAT) and NFS answer
// EINVAL, older kernels lack the call (ENOSYS), some file systems say ENOTSUP.
bool No_Noreplace_Here(int err);
// Hard links are not to be had here: FAT and protected hard links (EPERM), a file system
// without them (EOPNOTSUPP; ENOSYS from a FUSE daemon without the call), too many links to the
// file (EMLINK), or another file system below (EXDEV).
bool No_Hard_Links_Here(int err);

// The destination cannot take more writes: out of space or quota, read-only, failing, or its
// file system no longer answers (Is_Device_Gone_Errno).
bool Is_Fatal_Write_Errno(int err);

// The file system behind a folder no longer answers: a network or FUSE mount whose server or
// daemon went away (a killed sshfs answers ENOTCONN), a device unplugged, a handle the server
// forgot. Every further call there fails the same way, on either side of a run.
bool Is_Device_Gone_Errno(int err);

// "ENOSPC" and so on; "E?" for an unknown number.
const char* Errno_Name(int err);
