#include "ops/dir_enum.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs_names.h"

int Read_Dir_Entries(const wxString& path, std::vector<Dir_Entry>& out)
{
    out.clear();
    int fd = open(To_FS(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // The root a user names may itself be a link to a folder; that one is followed.
        fd = open(To_FS(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -errno;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int err = errno;
        close(fd);
        return -err;
    }
    int result = 0;
    for (;;) {
        errno = 0;
        struct dirent* d = readdir(dir);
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
            struct stat st;
            e.m_Is_Dir = fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(e));
    }
    closedir(dir);
    return result;
}

int Traverse_OneLevel(const wxString& path, My_DirEnumerator& sink, int flags)
{
    std::vector<Dir_Entry> entries;
    if (Read_Dir_Entries(path, entries) < 0 && entries.empty()) return -1;
    const bool hidden = (flags & k_List_Hidden) != 0;
    int count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const bool dirs = pass == 0;
        if (!(flags & (dirs ? k_List_Dirs : k_List_Files))) continue;
        for (const Dir_Entry& e : entries) {
            if (e.m_Is_Dir != dirs || (!hidden && e.m_Bytes[0] == '.')) continue;
            wxString name = From_FS(e.m_Bytes);
            int r = dirs ? sink.OnDir(name) : sink.OnFile(name);
            if (r != 0) break;
            ++count;
        }
    }
    return count;
}
