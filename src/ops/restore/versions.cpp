#include "ops/restore/versions.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/backup/kept_replaced.h"
#include "ops/disk/held_root.h"
#include "ops/listing/root_hidden.h"

namespace {

// The names of the folder fd (which stays the caller's).
int Names_Of(Disk_CALLS& disk, int fd, std::vector<std::string>& names)
{
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return -errno;
    DIR* d = disk.Open_Dir(dup);
    if (!d) {
        const int err = errno;
        ::close(dup);
        return -err;
    }
    errno = 0;
    while (struct dirent* e = disk.Read_Dir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
        errno = 0;
    }
    const int err = errno;
    ::closedir(d);
    return -err;
}

}  // namespace

std::string Kept_Version_Rel(const std::string& run, const std::string& rel)
{
    return std::string(k_Replaced_Folder) + "/" + run + "/" + rel;
}

std::string Beside_Name(const std::string& name, const std::string& run)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + " (" + run + ")";
    return name.substr(0, dot) + " (" + run + ")" + name.substr(dot);
}

std::string Beside_Rel(const std::string& rel, const std::string& run)
{
    const size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return Beside_Name(rel, run);
    return rel.substr(0, slash + 1) + Beside_Name(rel.substr(slash + 1), run);
}

int List_Kept_Versions(int root_fd, const std::string& rel, std::vector<Kept_VERSION>& out, Disk_CALLS& disk)
{
    out.clear();
    const int top = Open_Sub_Dir(disk, root_fd, k_Replaced_Folder);
    if (top == -ENOENT) return 0;
    if (top < 0) return top;
    std::vector<std::string> runs;
    const int r = Names_Of(disk, top, runs);
    if (r < 0) {
        ::close(top);
        return r;
    }
    std::vector<std::string> parts;
    for (size_t at = 0; at <= rel.size();) {
        const size_t slash = rel.find('/', at);
        const size_t end = slash == std::string::npos ? rel.size() : slash;
        if (end > at) parts.push_back(rel.substr(at, end - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    for (const std::string& run : runs) {
        time_t when = 0;
        if (parts.empty() || !Parse_Run_Folder_Name(run, when)) continue;
        int dir = Open_Sub_Dir(disk, top, run);
        for (size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
            const int sub = Open_Sub_Dir(disk, dir, parts[i]);
            ::close(dir);
            dir = sub;
        }
        if (dir < 0) continue;
        struct stat st;
        const bool seen = disk.Stat_At(dir, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        ::close(dir);
        if (!seen || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
        Kept_VERSION v;
        v.m_Run = run;
        v.m_When = when;
        v.m_Size = (int64_t)st.st_size;
        v.m_Mtime = st.st_mtim;
        v.m_Link = S_ISLNK(st.st_mode);
        out.push_back(v);
    }
    ::close(top);
    std::sort(out.begin(), out.end(), [](const Kept_VERSION& a, const Kept_VERSION& b) {
        return a.m_When != b.m_When ? a.m_When > b.m_When : a.m_Run > b.m_Run;
    });
    return 0;
}
