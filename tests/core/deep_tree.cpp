/*
 * Builds, rewrites and removes folder chains too deep for one path string, and lowers the
 * open-file limit for a scope. Making and touching a chain share one descent, which goes down a
 * folder at a time by descriptor and hands back the bottom folder. The file there is then written
 * relative to that descriptor, which the caller closes.
 */
#include "deep_tree.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the folder at the bottom of the chain; -1 on failure.
int Open_Chain_Bottom(const std::string& base, const std::string& name, int depth, bool make)
{
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Holds one level open at a time, so depth costs no extra descriptors. A failed openat puts -1
    // in fd, which ends the loop and becomes the result.
    for (int i = 0; fd >= 0 && i < depth; ++i) {
        if (make && mkdirat(fd, name.c_str(), 0755) != 0) {
            close(fd);
            return -1;
        }
        const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = sub;
    }
    return fd;
}

bool Write_File_At(int dir, const std::string& file, size_t size, int64_t mtime_ms)
{
    const int f = openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f < 0) return false;
    const std::string data(size, 'x');
    bool ok = write(f, data.data(), size) == (ssize_t)size;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = mtime_ms / 1000;
    // For 1600000000123 ms this gives 1600000000 s and 123000000 ns.
    ts[0].tv_nsec = ts[1].tv_nsec = (mtime_ms % 1000) * 1000000;
    ok = futimens(f, ts) == 0 && ok;
    close(f);
    return ok;
}

}  // namespace

bool Make_Deep_Chain(const std::string& base, const std::string& name, int depth, const std::string& file,
                     size_t size, int64_t mtime_ms)
{
    const int fd = Open_Chain_Bottom(base, name, depth, true);
    if (fd < 0) return false;
    const bool ok = Write_File_At(fd, file, size, mtime_ms);
    close(fd);
    return ok;
}

bool Touch_Deep_File(const std::string& base, const std::string& name, int depth, const std::string& file,
                     size_t size, int64_t mtime_ms)
{
    const int fd = Open_Chain_Bottom(base, name, depth, false);
    if (fd < 0) return false;
    const bool ok = Write_File_At(fd, file, size, mtime_ms);
    close(fd);
    return ok;
}

void Remove_Deep(const std::string& base, const std::string& name)
{
    // rm walks any depth within a few descriptors; nftw stops at PATH_MAX.
    const std::string cmd = "rm -rf -- '" + base + "/" + name + "'";
    if (system(cmd.c_str()) != 0) return;
}

Fd_Limit_SCOPE::Fd_Limit_SCOPE(rlim_t soft)
{
    if (getrlimit(RLIMIT_NOFILE, &m_Saved) != 0) return;
    struct rlimit rl = m_Saved;
    // A soft limit above the hard one would be refused: asking for 4096 under a hard limit of 1024
    // sets 1024.
    rl.rlim_cur = soft < rl.rlim_max ? soft : rl.rlim_max;
    m_Ok = setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

Fd_Limit_SCOPE::~Fd_Limit_SCOPE()
{
    if (m_Ok) setrlimit(RLIMIT_NOFILE, &m_Saved);
}
