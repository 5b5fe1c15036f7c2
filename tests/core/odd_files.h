// Files that are not regular files, for the tests of readers that must refuse them.
#pragma once

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// A sparse regular file of size bytes: large on paper, no room taken on the disk.
inline bool Make_Sparse(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

// A Unix socket bound at path (not listening): its descriptor, or -1. The caller closes it.
inline int Make_Socket(const std::string& path)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// While it lives, a reader that waits for a writer of the FIFO at path is set free after ten
// seconds: a signal interrupts its wait and the handler opens the FIFO for writing. A reader
// that blocks then fails its test instead of hanging the whole suite.
class FIFO_GUARD {
public:
    explicit FIFO_GUARD(const std::string& fifo)
    {
        std::strncpy(Path(), fifo.c_str(), 4095);
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            const int fd = ::open(Path(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the waiting open returns
        ::sigaction(SIGALRM, &sa, &m_Old);
        ::alarm(10);
    }
    ~FIFO_GUARD()
    {
        ::alarm(0);
        ::sigaction(SIGALRM, &m_Old, nullptr);
    }
    FIFO_GUARD(const FIFO_GUARD&) = delete;
    FIFO_GUARD& operator=(const FIFO_GUARD&) = delete;

private:
    static char* Path()
    {
        static char path[4096];
        return path;
    }
    struct sigaction m_Old {};
};
