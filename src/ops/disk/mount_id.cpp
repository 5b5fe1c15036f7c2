#include "ops/disk/mount_id.h"

#include "util/mount_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
            const std::string point = Unescape_Mount_Field(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (point.compare(0, path.size(), path) == 0 && (point.size() == path.size() || point[path.size()] == '/'))
                r = 1;
        }
        line.clear();
    }
    std::fclose(f);
    return r;
}

int Same_Mount(int parent_fd, int child_fd, Disk_CALLS& disk)
{
    struct stat ps, cs;
    if (disk.Fstat(parent_fd, &ps) != 0 || disk.Fstat(child_fd, &cs) != 0) return -errno;
    if (ps.st_dev != cs.st_dev) return 0;
    uint64_t pid = 0, cid = 0;
    if (Mount_Id_Of(parent_fd, pid, disk) != 0 || Mount_Id_Of(child_fd, cid, disk) != 0) return 1;
    return pid == cid ? 1 : 0;
}
