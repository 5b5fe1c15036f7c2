// Loaded with LD_PRELOAD by the end-to-end tests: reading the file whose name is
// QLMR_SLOW_FILE takes QLMR_SLOW_MS milliseconds per call, or never returns with -1, as on
// a slow or a hung disk. Every other file reads as usual.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

void Sleep_Ms(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void Maybe_Slow(int fd)
{
    const char* name = getenv("QLMR_SLOW_FILE");
    const char* ms = getenv("QLMR_SLOW_MS");
    if (!name || !*name || !ms) return;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = 0;
    const char* base = strrchr(path, '/');
    if (!base || strcmp(base + 1, name) != 0) return;
    const long wait = atol(ms);
    if (wait >= 0) {
        Sleep_Ms(wait);
        return;
    }
    for (;;) Sleep_Ms(1000);  // hung
}

template <typename FN>
FN Real(const char* name)
{
    return reinterpret_cast<FN>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t n)
{
    static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
    Maybe_Slow(fd);
    return real(fd, buf, n);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t n, off64_t off)
{
    static auto real = Real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    Maybe_Slow(fd);
    return real(fd, buf, n, off);
}

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t off)
{
    return pread64(fd, buf, n, off);
}

extern "C" ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t n, unsigned flags)
{
    static auto real = Real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    Maybe_Slow(in);
    return real(in, in_off, out, out_off, n, flags);
}
