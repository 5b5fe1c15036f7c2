#include "util/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Read_OUTCOME Outcome(int result, int err = 0, mode_t mode = 0)
{
    Read_OUTCOME o;
    o.m_Result = result;
    o.m_Errno = err;
    o.m_Mode = mode;
    return o;
}

Read_OUTCOME Open_Failure(int err)
{
    if (err == ENOENT || err == ENOTDIR) return Outcome(READ_MISSING, err);
    return Outcome(READ_FAILED, err);
}

class FD_CLOSER {
public:
    explicit FD_CLOSER(int fd) : m_Fd(fd) {}
    ~FD_CLOSER() { ::close(m_Fd); }
    FD_CLOSER(const FD_CLOSER&) = delete;
    FD_CLOSER& operator=(const FD_CLOSER&) = delete;

private:
    int m_Fd;
};

}

Read_OUTCOME Read_Small_File(const std::string& fs, std::string& bytes, size_t limit)
{
    bytes.clear();
    if (fs.empty()) return Outcome(READ_MISSING, ENOENT);

    // A look before opening, so that a device is never opened at all (opening some has effects
    // of its own); the check on the descriptor below is the one that counts.
    struct stat st;
    if (::stat(fs.c_str(), &st) != 0) return Open_Failure(errno);
    if (!S_ISREG(st.st_mode)) return Outcome(READ_NOT_REGULAR, 0, st.st_mode);

    const int fd = ::open(fs.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // A socket cannot be opened (ENXIO); name it for what it is.
        if (::stat(fs.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Outcome(READ_NOT_REGULAR, 0, st.st_mode);
        return Open_Failure(err);
    }
    FD_CLOSER closer(fd);
    if (::fstat(fd, &st) != 0) return Outcome(READ_FAILED, errno);
    if (!S_ISREG(st.st_mode)) return Outcome(READ_NOT_REGULAR, 0, st.st_mode);
    if (st.st_size < 0 || uint64_t(st.st_size) > limit) return Outcome(READ_TOO_BIG);

    // A regular file ignores O_NONBLOCK, except on some network and user-space file systems.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    std::string data;
    data.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Outcome(READ_FAILED, errno);
        }
        if (r == 0) break;
        // The size said at open is no promise: the file may grow, or report no size at all.
        if (size_t(r) > limit - data.size()) return Outcome(READ_TOO_BIG);
        data.append(buf, size_t(r));
    }
    bytes.swap(data);
    return Outcome(READ_OK);
}

wxString Read_Refusal_Text(const Read_OUTCOME& o, const wxString& what, size_t limit)
{
    switch (o.m_Result) {
    case READ_OK:
        return wxString();
    case READ_MISSING:
        return wxT("no such ") + what;
    case READ_NOT_REGULAR: {
        const mode_t m = o.m_Mode;
        const wchar_t* kind = S_ISDIR(m)    ? L"a folder"
                              : S_ISFIFO(m) ? L"a named pipe (FIFO)"
                              : S_ISCHR(m)  ? L"a character device"
                              : S_ISBLK(m)  ? L"a block device"
                              : S_ISSOCK(m) ? L"a socket"
                                            : L"a special file";
        return wxString(wxT("is ")) + kind + wxT(", not a ") + what;
    }
    case READ_TOO_BIG:
        if (limit % (size_t(1) << 20) == 0)
            return wxString::Format(wxT("is larger than %u MiB, too large for a "), unsigned(limit >> 20)) + what;
        return wxString::Format(wxT("is larger than %zu bytes, too large for a "), limit) + what;
    default:
        return wxT("the ") + what + wxT(" cannot be read: ") + wxString::FromUTF8(std::strerror(o.m_Errno));
    }
}
