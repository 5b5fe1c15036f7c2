#include "ops/disk/dir_enum.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

namespace {

// Entries come from the kernel this many bytes at a time: a folder of a few hundred entries
// in one call, and one more that finds its end.
constexpr size_t k_Dir_Buffer = 64 * 1024;

// One buffer per thread, so a listing allocates nothing; a listing started from within another
// one's take (none does today) gets its own.
struct DIR_BUFFER {
    DIR_BUFFER()
    {
        static thread_local std::unique_ptr<char[]> t_Buffer;
        static thread_local bool t_Busy = false;
        if (!t_Busy) {
            if (!t_Buffer) t_Buffer.reset(new char[k_Dir_Buffer]);
            m_pBusy = &t_Busy;
            t_Busy = true;
            m_pData = t_Buffer.get();
        } else {
            m_Own.reset(new char[k_Dir_Buffer]);
            m_pData = m_Own.get();
        }
    }
    ~DIR_BUFFER()
    {
        if (m_pBusy) *m_pBusy = false;
    }
    DIR_BUFFER(const DIR_BUFFER&) = delete;
    DIR_BUFFER& operator=(const DIR_BUFFER&) = delete;

    char* m_pData = nullptr;
    bool* m_pBusy = nullptr;
    std::unique_ptr<char[]> m_Own;
};

// The name of a kernel record (the layout of struct dirent64 is the kernel's).
constexpr size_t k_Name_At = offsetof(struct dirent64, d_name);

}  // namespace

int Read_Dir_Entries_Each(int dir_fd, const std::string& folder, const std::function<bool(Dir_Entry&)>& take,
                          Disk_CALLS& disk)
{
    // The records come straight from the folder's own descriptor (statx and fstatat relative to
    // it do not care where it stands). A listing leaves it at its end, or at its start when it
    // breaks off; a descriptor at its end is rewound at the first empty read, so any of them
    // lists from the first entry without a rewind of every fresh one. (A folder has "." and
    // ".." at least, so an empty first read is one at the end.)
    DIR_BUFFER buffer;
    char* const buf = buffer.m_pData;
    int result = 0;
    size_t count = 0;
    size_t stepped = (size_t)-1;  // the count the step was last asked at
    bool rewound = false, any = false;
    auto Step = [&]() {
        if (stepped == count) return 0;
        stepped = count;
        return disk.At(Disk_STEP::Read_Folder, folder, (int64_t)count);
    };
    for (bool more = true; more;) {
        if (const int fault = Step()) {
            result = -fault;
            break;
        }
        const ssize_t got = disk.Read_Dir_Bytes(dir_fd, buf, k_Dir_Buffer);
        if (got < 0) {
            result = -errno;
            break;
        }
        if (got == 0) {
            if (any || rewound) break;
            rewound = true;
            if (lseek(dir_fd, 0, SEEK_SET) < 0) {
                result = -errno;
                break;
            }
            continue;
        }
        any = true;
        for (ssize_t at = 0; at < got;) {
            const char* rec = buf + at;
            unsigned short len;
            std::memcpy(&len, rec + offsetof(struct dirent64, d_reclen), sizeof len);
            if (len == 0 || at + (ssize_t)len > got) {
                result = -EIO;  // never from a sound kernel; not a record to read past
                more = false;
                break;
            }
            at += len;
            const char* n = rec + k_Name_At;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
            if (const int fault = Step()) {
                result = -fault;
                more = false;
                break;
            }
            const unsigned char type = (unsigned char)rec[offsetof(struct dirent64, d_type)];
            Dir_Entry e;
            e.m_Bytes = n;
            if (type == DT_DIR) {
                e.m_Is_Dir = true;
            } else if (type == DT_UNKNOWN) {
                // File systems that do not keep the kind in the folder: a look at the entry.
                struct stat st;
                e.m_Is_Dir = disk.Stat_At(dir_fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            ++count;
            if (!take(e)) {
                result = -ECANCELED;
                more = false;
                break;
            }
        }
    }
    // Broken off part-way: back to the start, so the next listing of it is whole.
    if (result < 0 && any) lseek(dir_fd, 0, SEEK_SET);
    return result;
}

int Stat_Entry_At(int dir_fd, const char* name, struct stat* st, Disk_CALLS& disk)
{
    // Kernels or sandboxes without statx: fstatat from then on.
    static std::atomic<bool> s_No_Statx{false};
    constexpr unsigned k_Want = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO;
    if (!s_No_Statx.load(std::memory_order_relaxed)) {
        struct statx sx;
        if (disk.Statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, k_Want, &sx) == 0) {
            // A file system that leaves out a field asked for: its fstatat fills the blanks.
            if ((sx.stx_mask & k_Want) == k_Want) {
                std::memset(st, 0, sizeof *st);
                st->st_mode = sx.stx_mode;
                st->st_ino = sx.stx_ino;
                st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
                st->st_size = (off_t)sx.stx_size;
                st->st_mtim.tv_sec = sx.stx_mtime.tv_sec;
                st->st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
                return 0;
            }
        } else if (errno == ENOSYS || errno == EPERM) {
            // A container's seccomp filter refuses it with EPERM, which statx itself never
            // gives for an entry; that answer is not one to keep (fstatat says what is true).
            if (errno == ENOSYS && &disk == &Real_Disk()) s_No_Statx.store(true, std::memory_order_relaxed);
        } else {
            return -1;
        }
    }
    return disk.Stat_At(dir_fd, name, st, AT_SYMLINK_NOFOLLOW);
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
