/*
 * Lists one open folder through a second descriptor and reports a read error as a failure, though
 * out then still holds the entries read before it. A test hook can inject such an error before
 * each read. An atomic flag lets listings skip the hook's mutex while no hook is set.
 */
#include "ops/fd_listing.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_Hook_Lock;
std::function<int(size_t)> g_Hook;
std::atomic<bool> g_Hook_Set{false};

int Fault_From_Hook(size_t so_far)
{
    if (!g_Hook_Set.load(std::memory_order_acquire)) return 0;
    // Held while the hook runs, so a hook must not call Set_List_Fault_Hook itself.
    std::lock_guard<std::mutex> lock(g_Hook_Lock);
    return g_Hook ? g_Hook(so_far) : 0;
}
}  // namespace

void Set_List_Fault_Hook(std::function<int(size_t)> hook)
{
    std::lock_guard<std::mutex> lock(g_Hook_Lock);
    g_Hook = std::move(hook);
    g_Hook_Set.store(static_cast<bool>(g_Hook), std::memory_order_release);
}

int List_Dir_At(int dirfd, std::vector<Dir_Entry>& out)
{
    out.clear();
    // A descriptor of its own: the listing's position must not be shared with dirfd.
    const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    int result = 0;
    for (;;) {
        if (const int fault = Fault_From_Hook(out.size())) {
            result = -fault;
            break;
        }
        // readdir returns null both at the end and on an error; errno, cleared first, tells them
        // apart.
        errno = 0;
        struct dirent* d = ::readdir(dir);
        if (!d) {
            if (errno) result = -errno;
            break;
        }
        const char* n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        Dir_Entry e;
        e.m_Bytes = n;
        if (d->d_type == DT_DIR) {
            e.m_Is_Dir = true;
        } else if (d->d_type == DT_UNKNOWN) {
            // Some file systems give no type. A failed fstatat leaves the entry listed as not a
            // folder.
            struct stat st;
            e.m_Is_Dir = ::fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    return result;
}
