#include "util/mount_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

}  // namespace

std::string Unescape_Mount_Field(const std::string& field)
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

int Mount_Id_Of(int fd, uint64_t& id, Disk_CALLS& disk)
{
    if (fd < 0) return -EBADF;
#ifdef STATX_MNT_ID
    struct statx sx;
    if (disk.Statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_mask & STATX_MNT_ID)) {
        id = sx.stx_mnt_id;
        return 0;
    }
#else
    (void)disk;
#endif
    return Fdinfo_Mount_Id(fd, id);
}
