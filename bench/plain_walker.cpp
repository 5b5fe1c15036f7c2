// The floor for a walk of trees on disk: readdir and one fstatat per entry, relative to the
// folder's descriptor, with a given number of threads taking folders from one queue.
//   plain_walker THREADS ROOT...
// Prints the entries and folders seen.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_Mutex;
std::condition_variable g_Cv;
std::vector<std::string> g_Queue;
int g_Busy = 0;
std::atomic<long> g_Entries{0}, g_Folders{0};

void Walk_One(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    std::vector<std::string> subs;
    long n = 0;
    for (dirent* e; (e = readdir(d));) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++n;
        if (S_ISDIR(st.st_mode)) subs.push_back(path + "/" + e->d_name);
    }
    closedir(d);
    g_Entries += n;
    ++g_Folders;
    std::lock_guard<std::mutex> lk(g_Mutex);
    for (std::string& s : subs) g_Queue.push_back(std::move(s));
    if (!subs.empty()) g_Cv.notify_all();
}

void Worker()
{
    std::unique_lock<std::mutex> lk(g_Mutex);
    for (;;) {
        g_Cv.wait(lk, [] { return !g_Queue.empty() || g_Busy == 0; });
        if (g_Queue.empty()) return;
        std::string p = std::move(g_Queue.back());
        g_Queue.pop_back();
        ++g_Busy;
        lk.unlock();
        Walk_One(p);
        lk.lock();
        if (--g_Busy == 0 && g_Queue.empty()) g_Cv.notify_all();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: plain_walker THREADS ROOT...\n");
        return 2;
    }
    const int threads = std::max(1, std::atoi(argv[1]));
    for (int i = 2; i < argc; ++i) g_Queue.push_back(argv[i]);
    // The queue holds the roots before any worker starts, so none leaves early.
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(Worker);
    for (std::thread& t : pool) t.join();
    std::printf("%ld entries in %ld folders\n", g_Entries.load(), g_Folders.load());
    return 0;
}
