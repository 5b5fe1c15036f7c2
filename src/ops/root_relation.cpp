#include "ops/root_relation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the folder fd, or one of the folders above it, is the folder (dev, ino). Climbs by
// "..", so no path text is trusted. Takes over fd.
bool Below_Or_At(int fd, const struct stat& target)
{
    bool found = false;
    // Far more than any real depth; a guard against a file system that loops.
    for (int level = 0; fd >= 0 && level < 100000; ++level) {
        struct stat st;
        if (::fstat(fd, &st) != 0) break;
        if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
            found = true;
            break;
        }
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat up_st;
        if (up < 0 || ::fstat(up, &up_st) != 0 || (up_st.st_dev == st.st_dev && up_st.st_ino == st.st_ino)) {
            if (up >= 0) ::close(up);
            break;  // the top of the tree
        }
        ::close(fd);
        fd = up;
    }
    if (fd >= 0) ::close(fd);
    return found;
}

}  // namespace

int Root_Relation(const std::string& src, const std::string& dst)
{
    const int s = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s < 0) return roots_Unknown;
    const int d = ::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) {
        ::close(s);
        return roots_Unknown;
    }
    struct stat ss, ds;
    if (::fstat(s, &ss) != 0 || ::fstat(d, &ds) != 0) {
        ::close(s);
        ::close(d);
        return roots_Unknown;
    }
    if (ss.st_dev == ds.st_dev && ss.st_ino == ds.st_ino) {
        ::close(s);
        ::close(d);
        return roots_Same;
    }
    if (Below_Or_At(d, ss)) {
        ::close(s);
        return roots_Dst_In_Src;
    }
    return Below_Or_At(s, ds) ? roots_Src_In_Dst : roots_Apart;
}
