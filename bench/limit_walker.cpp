// The floor for a walk of trees on disk, as close to the kernel as a walk gets: getdents64
// into a 64 KiB buffer on the folder's own descriptor, one statx per entry with the few fields
// a comparison needs, folders opened relative to their parent's descriptor, THREADS threads
// taking folders from one stack (0: as many as the affinity mask has cores).
//   limit_walker THREADS ROOT...
// Prints the entries and folders seen.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct FD {
    int m_Fd;
    explicit FD(int fd) : m_Fd(fd) {}
    ~FD() { close(m_Fd); }
};

struct ITEM {
    std::shared_ptr<FD> m_Parent;  // null: m_Name is a path
    std::string m_Name;
};

struct LINUX_DIRENT64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

std::mutex g_Mutex;
std::condition_variable g_Cv;
std::vector<ITEM> g_Stack;
int g_Busy = 0;
std::atomic<long> g_Entries{0}, g_Folders{0};

constexpr unsigned k_Mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME;

void Walk_One(const ITEM& item, std::vector<ITEM>& subs, char* buf, size_t size)
{
    const int fd = openat(item.m_Parent ? item.m_Parent->m_Fd : AT_FDCWD, item.m_Name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    auto self = std::make_shared<FD>(fd);
    long n = 0;
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buf, size);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const LINUX_DIRENT64* d = reinterpret_cast<const LINUX_DIRENT64*>(buf + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
            struct statx sx;
            if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, k_Mask, &sx) != 0) continue;
            ++n;
            if (S_ISDIR(sx.stx_mode)) subs.push_back({self, name});
        }
    }
    g_Entries += n;
    ++g_Folders;
}

void Worker()
{
    std::vector<char> buf(64 * 1024);
    std::vector<ITEM> subs;
    std::unique_lock<std::mutex> lk(g_Mutex);
    for (;;) {
        g_Cv.wait(lk, [] { return !g_Stack.empty() || g_Busy == 0; });
        if (g_Stack.empty()) return;
        ITEM item = std::move(g_Stack.back());
        g_Stack.pop_back();
        ++g_Busy;
        lk.unlock();
        subs.clear();
        Walk_One(item, subs, buf.data(), buf.size());
        item = ITEM();
        lk.lock();
        for (ITEM& s : subs) g_Stack.push_back(std::move(s));
        if (subs.size() > 1) g_Cv.notify_all();
        else if (subs.size() == 1) g_Cv.notify_one();
        if (--g_Busy == 0 && g_Stack.empty()) g_Cv.notify_all();
    }
}

int Usable_Cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: limit_walker THREADS ROOT...\n");
        return 2;
    }
    int threads = std::atoi(argv[1]);
    if (threads <= 0) threads = Usable_Cores();
    for (int i = 2; i < argc; ++i) g_Stack.push_back({nullptr, argv[i]});
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(Worker);
    for (std::thread& t : pool) t.join();
    std::printf("%ld entries in %ld folders\n", g_Entries.load(), g_Folders.load());
    return 0;
}
