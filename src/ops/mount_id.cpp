#include "ops/mount_id.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_No_Statx_Mnt_Id{false};

// "mnt_id:\t<N>" of the descriptor's fdinfo: per descriptor, as statx is.
int Fdinfo_Mount_Id(int fd, uint64_t& id)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    FILE* f = std::fopen(path, "re");
    if (!f) return -errno;
    char line[256];
    int r = -ENODATA;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "mnt_id:", 7) != 0) continue;
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(line + 7, &end, 10);
        if (errno == 0 && end != line + 7) {
            id = v;
            r = 0;
        }
        break;
    }
    std::fclose(f);
    return r;
}

// A mountinfo path field, whose blank, tab, line break and backslash come as \ooo.
std::string Unescaped(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += (char)((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

int Holds_A_Mount(int parent_fd, const std::string& name)
{
    // Where the folder is now, as the mount table names places.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", parent_fd);
    std::string dir(4096, '\0');
    const ssize_t n = ::readlink(link, &dir[0], dir.size());
    if (n <= 0 || (size_t)n >= dir.size()) return n < 0 ? -errno : -ENAMETOOLONG;
    dir.resize((size_t)n);
    if (dir[0] != '/') return -ENOENT;  // not a place in the tree (deleted, another root)
    const std::string path = (dir == "/" ? std::string() : dir) + "/" + name;

    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return -errno;
    int r = 0;
    std::string line;
    char buf[4096];
    while (r == 0 && std::fgets(buf, sizeof buf, f)) {
        line += buf;
        if (line.empty() || line.back() != '\n') continue;  // a line longer than the buffer
        // "ID PARENT MAJ:MIN ROOT MOUNT_POINT ...": the fifth field.
        size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field) {
            at = line.find(' ', at);
            if (at != std::string::npos) ++at;
        }
        if (at != std::string::npos) {
            const size_t end = line.find(' ', at);
            const std::string point = Unescaped(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (point.compare(0, path.size(), path) == 0 && (point.size() == path.size() || point[path.size()] == '/'))
                r = 1;
        }
        line.clear();
    }
    std::fclose(f);
    return r;
}

void Set_Mount_Id_Test_Seam(bool no_statx_mnt_id)
{
    g_No_Statx_Mnt_Id.store(no_statx_mnt_id);
}

int Mount_Id_Of(int fd, uint64_t& id)
{
    if (fd < 0) return -EBADF;
#ifdef STATX_MNT_ID
    if (!g_No_Statx_Mnt_Id.load()) {
        struct statx sx;
        if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
            (sx.stx_mask & STATX_MNT_ID)) {
            id = sx.stx_mnt_id;
            return 0;
        }
    }
#endif
    return Fdinfo_Mount_Id(fd, id);
}

int Same_Mount(int parent_fd, int child_fd)
{
    struct stat ps, cs;
    if (::fstat(parent_fd, &ps) != 0 || ::fstat(child_fd, &cs) != 0) return -errno;
    if (ps.st_dev != cs.st_dev) return 0;
    uint64_t pid = 0, cid = 0;
    if (Mount_Id_Of(parent_fd, pid) != 0 || Mount_Id_Of(child_fd, cid) != 0) return 1;
    return pid == cid ? 1 : 0;
}
