// Loaded with LD_PRELOAD by the end-to-end tests: the first open of a file whose name is
// QLMR_KILL_AT_OPEN (by its last component, in any folder) first kills the process
// QLMR_KILL_PID (SIGKILL) and waits until the path QLMR_KILL_WAIT no longer answers (ENOTCONN,
// as a FUSE mount whose daemon died), then opens as usual. So a test cuts a network mount at a
// chosen point of a run, the run's own thread waiting for the cut to take effect.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_Done{false};

bool Is_Target(const char* path)
{
    const char* name = getenv("QLMR_KILL_AT_OPEN");
    if (!name || !*name || !path || g_Done.load()) return false;
    const char* base = strrchr(path, '/');
    return strcmp(base ? base + 1 : path, name) == 0;
}

void Cut()
{
    if (g_Done.exchange(true)) return;
    const char* pid = getenv("QLMR_KILL_PID");
    const char* wait = getenv("QLMR_KILL_WAIT");
    if (pid && *pid) kill((pid_t)atol(pid), SIGKILL);
    if (!wait || !*wait) return;
    // Until the kernel has seen the daemon go (at most 10 s, should it never).
    for (int i = 0; i < 10000; ++i) {
        struct stat st;
        if (stat(wait, &st) != 0 && errno == ENOTCONN) return;
        const struct timespec ms = {0, 1000000L};
        nanosleep(&ms, nullptr);
    }
}

template <typename FN>
FN Real(const char* name)
{
    return reinterpret_cast<FN>(dlsym(RTLD_NEXT, name));
}

mode_t Mode_Of(int flags, va_list ap)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

}  // namespace

extern "C" int openat(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = Mode_Of(flags, ap);
    va_end(ap);
    if (Is_Target(path)) Cut();
    static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
    return real(dirfd, path, flags, mode);
}

extern "C" int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = Mode_Of(flags, ap);
    va_end(ap);
    if (Is_Target(path)) Cut();
    static auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
    return real(dirfd, path, flags, mode);
}

extern "C" int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = Mode_Of(flags, ap);
    va_end(ap);
    if (Is_Target(path)) Cut();
    static auto real = Real<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = Mode_Of(flags, ap);
    va_end(ap);
    if (Is_Target(path)) Cut();
    static auto real = Real<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}
