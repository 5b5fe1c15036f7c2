// The floor for a full backup into an empty destination: threads take folder pairs from one
// queue, make the subfolders, and copy each file with copy_file_range into a name made with
// O_CREAT|O_EXCL, then fchmod and futimens (a folder's times at the end). No checks, no log.
//   limit_copier THREADS SRC DST [sync]     (DST must not exist; sync: syncfs at the end)
// Prints the files and folders copied.
#include <algorithm>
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
#include <utility>
#include <vector>

namespace {

struct PAIR {
    std::string m_Src, m_Dst;
    struct timespec m_Times[2];
};

std::mutex g_Mutex;
std::condition_variable g_Cv;
std::vector<PAIR> g_Queue;
std::vector<PAIR> g_Dirs;  // folders whose times are set at the end
int g_Busy = 0;
std::atomic<long> g_Files{0}, g_Folders{0};

void Copy_File(int sfd, int dfd, const char* name, const struct stat& st)
{
    const int in = openat(sfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return;
    const int out = openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out >= 0) {
        for (off_t left = st.st_size; left > 0;) {
            const ssize_t n = copy_file_range(in, nullptr, out, nullptr, (size_t)left, 0);
            if (n <= 0) break;
            left -= n;
        }
        fchmod(out, st.st_mode & 07777);
        const struct timespec t[2] = {st.st_atim, st.st_mtim};
        futimens(out, t);
        close(out);
        ++g_Files;
    }
    close(in);
}

void Copy_Folder(const PAIR& p, std::vector<PAIR>& subs)
{
    const int sfd = open(p.m_Src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sfd < 0) return;
    const int dfd = open(p.m_Dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = dfd >= 0 ? fdopendir(sfd) : nullptr;
    if (!d) {
        close(sfd);
        if (dfd >= 0) close(dfd);
        return;
    }
    for (dirent* e; (e = readdir(d));) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        struct stat st;
        if (fstatat(sfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (mkdirat(dfd, e->d_name, 0700) != 0) continue;
            subs.push_back({p.m_Src + "/" + e->d_name, p.m_Dst + "/" + e->d_name, {st.st_atim, st.st_mtim}});
            chmod(subs.back().m_Dst.c_str(), st.st_mode & 07777);
            ++g_Folders;
        } else if (S_ISREG(st.st_mode)) {
            Copy_File(sfd, dfd, e->d_name, st);
        }
    }
    closedir(d);
    close(dfd);
}

void Work()
{
    std::unique_lock<std::mutex> lock(g_Mutex);
    for (;;) {
        while (g_Queue.empty() && g_Busy > 0) g_Cv.wait(lock);
        if (g_Queue.empty()) return;
        PAIR p = std::move(g_Queue.back());
        g_Queue.pop_back();
        ++g_Busy;
        lock.unlock();
        std::vector<PAIR> subs;
        Copy_Folder(p, subs);
        lock.lock();
        --g_Busy;
        g_Dirs.push_back(std::move(p));
        for (PAIR& s : subs) g_Queue.push_back(std::move(s));
        g_Cv.notify_all();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: limit_copier THREADS SRC DST [sync]\n");
        return 2;
    }
    const int threads = std::max(1, std::atoi(argv[1]));
    struct stat st;
    if (stat(argv[2], &st) != 0 || mkdir(argv[3], st.st_mode & 07777) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    g_Queue.push_back({argv[2], argv[3], {st.st_atim, st.st_mtim}});
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(Work);
    for (std::thread& t : pool) t.join();
    for (const PAIR& p : g_Dirs) utimensat(AT_FDCWD, p.m_Dst.c_str(), p.m_Times, AT_SYMLINK_NOFOLLOW);
    if (argc > 4 && std::string(argv[4]) == "sync") {
        const int fd = open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
        }
    }
    std::printf("%ld files, %ld folders\n", g_Files.load(), g_Folders.load());
    return 0;
}
