#include "ops/disk/root_relation.h"

#include <dirent.h>
#include <fcntl.h>
#include <vector>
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

// The name in the folder up of the entry (dev, ino); false when none is it.
bool Name_In(int up, const struct stat& child, std::string& name)
{
    const int fd = ::dup(up);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    bool found = false;
    while (struct dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        struct stat st;
        if (::fstatat(up, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == child.st_dev &&
            st.st_ino == child.st_ino) {
            name = n;
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// The path of the folder fd below the folder top, climbing by "..". Takes over fd.
std::string Path_Below(int fd, const struct stat& top)
{
    std::vector<std::string> names;
    bool ok = false;
    for (int level = 0; fd >= 0 && level < 100000; ++level) {
        struct stat st;
        if (::fstat(fd, &st) != 0) break;
        if (st.st_dev == top.st_dev && st.st_ino == top.st_ino) {
            ok = true;
            break;
        }
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string name;
        if (up < 0 || !Name_In(up, st, name)) {
            if (up >= 0) ::close(up);
            break;
        }
        names.push_back(name);
        ::close(fd);
        fd = up;
    }
    if (fd >= 0) ::close(fd);
    std::string rel;
    if (!ok) return rel;
    for (size_t i = names.size(); i-- > 0;) {
        if (!rel.empty()) rel += '/';
        rel += names[i];
    }
    return rel;
}

}  // namespace

int Root_Relation(const std::string& src, const std::string& dst, std::string* dst_rel)
{
    if (dst_rel) dst_rel->clear();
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
    const int d2 = dst_rel ? ::dup(d) : -1;
    if (Below_Or_At(d, ss)) {
        ::close(s);
        if (d2 >= 0) *dst_rel = Path_Below(d2, ss);
        return roots_Dst_In_Src;
    }
    if (d2 >= 0) ::close(d2);
    return Below_Or_At(s, ds) ? roots_Src_In_Dst : roots_Apart;
}
