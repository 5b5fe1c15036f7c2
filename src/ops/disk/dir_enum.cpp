#include "ops/disk/dir_enum.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs_names.h"
#include "util/text_utils.h"

wxString Entry_Name(const Dir_Entry& e)
{
    const size_t n = e.m_Bytes.size();
    wchar_t wide[256];
    if (n < sizeof wide / sizeof wide[0]) {
        size_t i = 0;
        for (; i < n; ++i) {
            const unsigned char c = (unsigned char)e.m_Bytes[i];
            if (c >= 0x80) break;
            wide[i] = (wchar_t)c;
        }
        if (i == n) return wxString(wide, n);
    }
    return From_FS(e.m_Bytes);
}

int Read_Dir_Entries_At(int dir_fd, const std::string& folder, std::vector<Dir_Entry>& out, Disk_CALLS& disk)
{
    out.clear();
    return Read_Dir_Entries_Each(
        dir_fd, folder,
        [&out](Dir_Entry& e) {
            out.push_back(std::move(e));
            return true;
        },
        disk);
}

int Read_Dir_Entries_Each(int dir_fd, const std::string& folder, const std::function<bool(Dir_Entry&)>& take,
                          Disk_CALLS& disk)
{
    // The stream gets its own descriptor, rewound, so the caller's stays usable for fstatat.
    const int own = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -errno;
    DIR* dir = disk.Open_Dir(own);
    if (!dir) {
        const int err = errno;
        disk.Close(own);
        return -err;
    }
    rewinddir(dir);
    int result = 0;
    size_t count = 0;
    for (;;) {
        if (const int fault = disk.At(Disk_STEP::Read_Folder, folder, (int64_t)count)) {
            result = -fault;
            break;
        }
        errno = 0;
        struct dirent* d = disk.Read_Dir(dir);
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
            e.m_Is_Dir = disk.Stat_At(dir_fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        ++count;
        if (!take(e)) {
            result = -ECANCELED;
            break;
        }
    }
    closedir(dir);
    return result;
}

int Read_Dir_Entries(const wxString& path, std::vector<Dir_Entry>& out, Disk_CALLS& disk)
{
    out.clear();
    std::string bytes = To_FS(path);
    int fd = disk.Open_At(AT_FDCWD, bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // The root a user names may itself be a link to a folder; that one is followed.
        fd = disk.Open_At(AT_FDCWD, bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -errno;
    }
    while (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
    const int result = Read_Dir_Entries_At(fd, bytes, out, disk);
    disk.Close(fd);
    return result;
}

int Traverse_Entries(const std::vector<Dir_Entry>& entries, My_DirEnumerator& sink, int flags)
{
    const bool hidden = (flags & k_List_Hidden) != 0;
    int count = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const bool dirs = pass == 0;
        if (!(flags & (dirs ? k_List_Dirs : k_List_Files))) continue;
        for (const Dir_Entry& e : entries) {
            if (e.m_Is_Dir != dirs || (!hidden && e.m_Bytes[0] == '.')) continue;
            wxString name = Entry_Name(e);
            int r = dirs ? sink.OnDir(name) : sink.OnFile(name);
            if (r != 0) break;
            ++count;
        }
    }
    return count;
}

int Traverse_OneLevel(const wxString& path, My_DirEnumerator& sink, int flags)
{
    std::vector<Dir_Entry> entries;
    if (Read_Dir_Entries(path, entries) < 0) return -1;
    return Traverse_Entries(entries, sink, flags);
}

namespace {

wxString Reason(int err)
{
    if (err < 0) err = -err;
    if (err == ELOOP || err == ENOTDIR) return wxT("not a folder; links are not followed");
    return wxString::FromUTF8(strerror(err));
}

}  // namespace

wxString Folder_Reading_Error(const wxString& path, int err)
{
    return wxString::Format(wxT("\rFolder-Reading : [%s] : Error (%s)\n"), Log_Safe(path), Reason(err));
}

wxString File_Reading_Error(const wxString& path, int err)
{
    return wxString::Format(wxT("\rFile-Reading : [%s] : Error (%s)\n"), Log_Safe(path), Reason(err));
}
