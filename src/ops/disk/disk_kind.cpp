#include "ops/disk/disk_kind.h"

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
