#include "util/fs_identity.h"

#include "util/mount_table.h"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> Fields_Of(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string f;
    while (in >> f) out.push_back(f);
    return out;
}

std::string Uuid_Of_Device(dev_t rdev, const std::string& by_uuid)
{
    DIR* d = ::opendir(by_uuid.c_str());
    if (!d) return std::string();
    std::string found;
    while (const struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

std::string Identity_Of_Mount_Line(const std::string& line, const std::string& by_uuid)
{
    const std::vector<std::string> f = Fields_Of(line);
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 7 || dash + 2 >= f.size()) return std::string();
    const std::string& type = f[dash + 1];
    const std::string& source = f[dash + 2];
    if (source[0] == '/') {
        struct stat st;
        if (::stat(Unescape_Mount_Field(source).c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            const std::string uuid = Uuid_Of_Device(st.st_rdev, by_uuid);
            if (!uuid.empty()) return "uuid " + uuid + " " + type;
        }
    }
    // Fields as mountinfo escapes them: no blank and no newline inside.
    return "mount " + type + " " + source + " " + f[4];
}

std::string File_System_Identity(int dir_fd)
{
    struct stat st;
    if (::fstat(dir_fd, &st) != 0) return std::string();
    uint64_t mnt_id = 0;
    const bool have_id = Mount_Id_Of(dir_fd, mnt_id) == 0;
    // Without a mount id: the mount of that device whose mount point holds the folder, the
    // deepest of them.
    std::string path;
    if (!have_id) {
        char buf[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return std::string();
        path.assign(buf, (size_t)n);
    }
    FILE* in = std::fopen("/proc/self/mountinfo", "re");
    if (!in) return std::string();
    const std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::string best, line;
    size_t best_len = 0;
    char buf[8192];
    while (std::fgets(buf, sizeof buf, in)) {
        line = buf;
        const std::vector<std::string> f = Fields_Of(line);
        if (f.size() < 7) continue;
        if (have_id) {
            if (f[0] == std::to_string(mnt_id)) {
                best = line;
                break;
            }
            continue;
        }
        if (f[2] != dev) continue;
        const std::string point = Unescape_Mount_Field(f[4]);
        const bool holds = point == "/" || (path.compare(0, point.size(), point) == 0 &&
                                            (path.size() == point.size() || path[point.size()] == '/'));
        if (holds && point.size() >= best_len) {
            best = line;
            best_len = point.size();
        }
    }
    std::fclose(in);
    if (best.empty()) return std::string();
    return Identity_Of_Mount_Line(best, "/dev/disk/by-uuid");
}
