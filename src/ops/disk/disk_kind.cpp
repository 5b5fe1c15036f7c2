#include "ops/disk/disk_kind.h"

#include "util/mount_table.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

std::mutex g_Mutex;
std::map<dev_t, bool> g_Known;

bool Read_Flag(const char* path)
{
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    const int c = std::fgetc(f);
    std::fclose(f);
    return c == '1';
}

bool Ask_System(dev_t dev)
{
    if (major(dev) == 0) return false;  // no block device under it
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(dev), minor(dev));
    char real[PATH_MAX];
    if (!::realpath(link, real)) return false;
    // The device's place in the bus tree names the virtual ones.
    for (const char* virt : {"/virtio", "/xen", "/vmbus", "/VMBUS"})
        if (std::strstr(real, virt)) return false;
    char path[PATH_MAX + 32];
    std::snprintf(path, sizeof path, "%s/queue/rotational", real);
    struct stat st;
    if (::stat(path, &st) != 0) std::snprintf(path, sizeof path, "%s/../queue/rotational", real);
    return Read_Flag(path);
}

}  // namespace

bool Seeks_On_Parallel_Reads(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    {
        std::lock_guard<std::mutex> lk(g_Mutex);
        auto it = g_Known.find(st.st_dev);
        if (it != g_Known.end()) return it->second;
    }
    const bool seeks = Ask_System(st.st_dev);
    std::lock_guard<std::mutex> lk(g_Mutex);
    g_Known[st.st_dev] = seeks;
    return seeks;
}

bool Is_Slow_Fs_Type(const std::string& type)
{
    static const char* const k_Network[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "afs",
                                            "coda", "ncpfs", "gfs2", "ocfs2", "lustre", "glusterfs", "davfs"};
    if (type.compare(0, 4, "fuse") == 0) return true;  // fuse, fuseblk, fuse.sshfs, fuse.rclone...
    for (const char* t : k_Network)
        if (type == t) return true;
    return false;
}

bool On_Slow_File_System(const std::string& path)
{
    if (path.empty() || path[0] != '/') return false;
    FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (!f) return false;
    // The innermost mount holding path decides: the longest mount point that is a prefix.
    size_t best = 0;
    bool slow = false;
    std::string line;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
        line += buf;
        if (line.back() != '\n') continue;  // a line longer than the buffer
        // "ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS"
        size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field) {
            at = line.find(' ', at);
            if (at != std::string::npos) ++at;
        }
        const size_t dash = line.find(" - ");
        if (at != std::string::npos && dash != std::string::npos) {
            const size_t end = line.find(' ', at);
            const std::string point = Unescape_Mount_Field(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            const bool holds = point == "/" || (path.compare(0, point.size(), point) == 0 &&
                                                (path.size() == point.size() || path[point.size()] == '/'));
            // Equal lengths: a later mount on the same place hides the earlier one.
            if (holds && point.size() >= best) {
                best = point.size();
                const size_t type_at = dash + 3, type_end = line.find(' ', type_at);
                slow = Is_Slow_Fs_Type(line.substr(type_at, type_end == std::string::npos ? std::string::npos : type_end - type_at));
            }
        }
        line.clear();
    }
    std::fclose(f);
    return slow;
}
