#include "ops/disk/dest_place.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<int> g_Fallback_Level{0};
std::mutex g_Hook_Lock;
std::function<void(const std::string&)> g_Look_Hook;
std::atomic<bool> g_Look_Hook_Set{false};
}

void Set_Place_Look_Hook(std::function<void(const std::string& name)> hook)
{
    std::lock_guard<std::mutex> lock(g_Hook_Lock);
    g_Look_Hook = std::move(hook);
    g_Look_Hook_Set.store(static_cast<bool>(g_Look_Hook));
}

void Set_Place_Fallback_Level(int level)
{
    g_Fallback_Level.store(level);
}

int Place_New(int dirfd, const std::string& temp, const std::string& name)
{
    const int level = g_Fallback_Level.load();
    int err = EINVAL;
    if (level < 1) {
        if (::renameat2(dirfd, temp.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
        err = errno;
        // FUSE file systems (FAT, exFAT) and NFS refuse the flag; older kernels lack the call.
        if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return -err;
    }
    if (level < 2) {
        if (::linkat(dirfd, temp.c_str(), dirfd, name.c_str(), 0) == 0) {
            ::unlinkat(dirfd, temp.c_str(), 0);
            return 0;
        }
        err = errno;
        if (err != EPERM && err != EOPNOTSUPP && err != ENOTSUP && err != EMLINK) return -err;
    }
    // Neither an exclusive rename nor a link: look, then rename. An entry made by someone else
    // between the look and the rename would be replaced; this window is all that is left on
    // such file systems.
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return -EEXIST;
    if (errno != ENOENT) return -errno;
    if (g_Look_Hook_Set.load()) {
        std::function<void(const std::string&)> h;
        {
            std::lock_guard<std::mutex> lock(g_Hook_Lock);
            h = g_Look_Hook;
        }
        if (h) h(name);
    }
    return ::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) == 0 ? 0 : -errno;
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
