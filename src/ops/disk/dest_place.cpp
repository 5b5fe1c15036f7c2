#include "ops/disk/dest_place.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

bool No_Noreplace_Here(int err)
{
    return err == EINVAL || err == ENOSYS || err == ENOTSUP;
}

bool No_Hard_Links_Here(int err)
{
    return err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == EMLINK || err == ENOSYS || err == EXDEV;
}

Disk_RESULT Place_New(Disk_CALLS& disk, int dirfd, const std::string& temp, const std::string& name)
{
    auto result = [](int err) { return err == EEXIST ? Disk_RESULT::Refused(Disk_REFUSAL::Name_Taken) : Disk_RESULT::Failed(err); };
    if (disk.Rename_At(dirfd, temp.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0) return Disk_RESULT::Ok();
    int err = errno;
    if (!No_Noreplace_Here(err)) return result(err);
    if (disk.Link_At(dirfd, temp.c_str(), dirfd, name.c_str(), 0) == 0) {
        disk.Unlink_At(dirfd, temp.c_str(), 0);
        return Disk_RESULT::Ok();
    }
    err = errno;
    if (!No_Hard_Links_Here(err)) return result(err);
    // Neither an exclusive rename nor a link: look, then rename. An entry made by someone else
    // between the look and the rename would be replaced; this window is all that is left on
    // such file systems.
    struct stat st;
    if (disk.Stat_At(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return result(EEXIST);
    if (errno != ENOENT) return result(errno);
    disk.At(Disk_STEP::Place_Look, name);
    return disk.Rename_At(dirfd, temp.c_str(), dirfd, name.c_str(), 0) == 0 ? Disk_RESULT::Ok() : result(errno);
}

bool Is_Fatal_Write_Errno(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EROFS || err == EIO || Is_Device_Gone_Errno(err);
}

bool Is_Device_Gone_Errno(int err)
{
    switch (err) {
    case ENOTCONN:
    case ECONNABORTED:
    case ENODEV:
    case ESTALE:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case ESHUTDOWN:
        return true;
    default:
        return false;
    }
}

const char* Errno_Name(int err)
{
    const char* name = err > 0 ? ::strerrorname_np(err) : nullptr;
    return name ? name : "E?";
}
