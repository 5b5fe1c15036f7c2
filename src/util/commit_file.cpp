#include "util/commit_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fs_names.h"

namespace {
// Cuts a byte string to at most max bytes without splitting a UTF-8 sequence.
std::string Cut_Name(const std::string& name, size_t max)
{
    if (name.size() <= max) return name;
    // name[cut] is the first byte dropped; while it is a continuation byte, the cut moves back to
    // the lead byte. "aé" (61 C3 A9) with max 2 becomes "a".
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

}  // namespace

std::string Random_Suffix()
{
    // One generator per thread, so no lock is needed.
    static thread_local std::mt19937_64 gen([] {
        std::random_device rd;
        return (uint64_t(rd()) << 32) ^ rd() ^ (uint64_t(getpid()) << 16);
    }());
    static const char hex[] = "0123456789abcdef";
    uint64_t v = gen();
    std::string s(8, '0');
    for (char& c : s) {
        c = hex[v & 15];
        v >>= 4;
    }
    return s;
}

namespace {
const char k_Temp_Tag[] = ".qlmr-tmp-";
}

bool Is_Temp_Name(const std::string& name)
{
    const size_t tag = sizeof k_Temp_Tag - 1;
    // The shortest match is a dot, one name byte, the 10-byte tag and 8 hex digits: 20 bytes. It
    // takes a bare name, not a path.
    if (name.size() < 2 + tag + 8 || name[0] != '.' || name.find('/') != std::string::npos) return false;
    const size_t at = name.size() - 8 - tag;
    if (name.compare(at, tag, k_Temp_Tag) != 0) return false;
    for (size_t i = name.size() - 8; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string Temp_Name_Stem(const std::string& path)
{
    static const char* const tag = k_Temp_Tag;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // With a NAME_MAX of 255 this leaves 236 bytes for the name, so the finished temporary name
    // still fits. Staying in the target's folder keeps the rename within one file system.
    const size_t room = NAME_MAX - 1 - (sizeof k_Temp_Tag - 1) - 8;
    return folder + "." + Cut_Name(name, room) + tag;
}

namespace {

void Sync_Folder(Disk_CALLS& disk, const std::string& folder)
{
    int dfd = disk.Open_At(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    disk.Fsync(dfd);
    disk.Close(dfd);
}
}

Commit_FILE::~Commit_FILE()
{
    Discard();
}

int Commit_FILE::Open(const wxString& target, int mode)
{
    Discard();
    std::string path = To_FS(target);
    if (path.empty()) return -ENOENT;

    // Replace the file a link names, not the link.
    struct stat lst;
    if (m_Disk.Stat_At(AT_FDCWD, path.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return -errno;
        path = real;
        free(real);
    }
    struct stat st;
    bool exists = false;
    if (m_Disk.Stat_At(AT_FDCWD, path.c_str(), &st, 0) == 0) {
        if (S_ISDIR(st.st_mode)) return -EISDIR;
        exists = true;
    }

    if (path.empty() || path.back() == '/') return -EISDIR;
    const std::string stem = Temp_Name_Stem(path);

    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        std::string temp = stem + Random_Suffix();
        int fd = m_Disk.Open_At(AT_FDCWD, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t)mode);
        if (fd >= 0) {
            if (exists) ::fchmod(fd, st.st_mode & 07777);
            m_Fd = fd;
            m_Temp = temp;
            m_Target = path;
            m_Error = 0;
            m_Written = 0;
            return 0;
        }
        err = errno;
    }
    return -err;
}

int Commit_FILE::Fail(int err)
{
    // Later errors do not overwrite the first one.
    if (m_Error == 0) m_Error = -(err > 0 ? err : EIO);
    return m_Error;
}

int Commit_FILE::Write(const void* data, size_t n)
{
    if (m_Fd < 0) return -EBADF;
    if (m_Error) return m_Error;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const size_t chunk = n > (size_t(1) << 30) ? (size_t(1) << 30) : n;
        if (int fault = m_Disk.At(Disk_STEP::Commit_Write, m_Target, (int64_t)m_Written)) return Fail(fault);
        const ssize_t r = m_Disk.Write(m_Fd, p, chunk, (off_t)m_Written);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        if (r == 0) return Fail(EIO);
        p += r;
        n -= size_t(r);
        m_Written += size_t(r);
    }
    return 0;
}

int Commit_FILE::Commit(bool durable)
{
    if (m_Fd < 0) return -EBADF;
    if (m_Error) {
        const int err = m_Error;
        Discard();
        return err;
    }
    if (durable && m_Disk.Fsync(m_Fd) != 0) {
        const int err = -errno;
        Discard();
        return err;
    }
    const int fd = m_Fd;
    m_Fd = -1;
    // A failing close can be the first report of a failed write (NFS, quota).
    if (m_Disk.Close(fd) != 0) {
        const int err = -errno;
        Discard();
        return err;
    }
    if (m_Disk.Rename_At(AT_FDCWD, m_Temp.c_str(), AT_FDCWD, m_Target.c_str()) != 0) {
        const int err = -errno;
        Discard();
        return err;
    }
    if (durable) {
        const size_t slash = m_Target.rfind('/');
        Sync_Folder(m_Disk, slash == std::string::npos ? std::string() : m_Target.substr(0, slash + 1));
    }
    m_Temp.clear();
    m_Target.clear();
    m_Written = 0;
    return 0;
}

void Commit_FILE::Discard()
{
    if (m_Fd >= 0) {
        m_Disk.Close(m_Fd);
        m_Fd = -1;
    }
    if (!m_Temp.empty()) {
        m_Disk.Unlink_At(AT_FDCWD, m_Temp.c_str(), 0);
        m_Temp.clear();
    }
    m_Target.clear();
    m_Error = 0;
    m_Written = 0;
}

wxString Commit_FILE::Temp_Path() const
{
    return From_FS(m_Temp);
}
