#include "ops/verify/verify.h"
#include "ops/verify/verify_catalog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <csetjmp>
#include <csignal>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
// The library's hash picks the widest vector unit of the machine at run time (AVX2 hashes
// a cached file about a third faster than the SSE2 an inlined copy is built for).
#include <xxh_x86dispatch.h>

#include "jobs/job_queue.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/name_pairing.h"
#include "ops/backup/backup.h"
#include "ops/compare/copy_rule.h"
#include "ops/compare/file_compare.h"
#include "ops/compare/time_precision.h"
#include "ops/disk/dir_enum.h"
#include "ops/disk/fail_reason.h"
#include "ops/disk/held_root.h"
#include "util/time_ns.h"
#include "ops/disk/read_ahead.h"
#include "ops/listing/root_hidden.h"
#include "util/commit_file.h"
#include "util/exclude_rules.h"
#include "util/fd_budget.h"
#include "ops/remote/remote_root.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

// The status of rel below root_fd, not followed if a link; a path too long for one call is
// gone down folder by folder. 0 or -1 with errno.
int Lstat_Below(Disk_CALLS& disk, int root_fd, const std::string& rel, struct stat* st)
{
    if (rel.size() < PATH_MAX) return disk.Stat_At(root_fd, rel.c_str(), st, AT_SYMLINK_NOFOLLOW);
    int dir = -1;
    size_t at = 0;
    for (size_t slash; (slash = rel.find('/', at)) != std::string::npos; at = slash + 1) {
        if (slash == at) continue;
        const int sub = Open_Sub_Dir(disk, dir >= 0 ? dir : root_fd, rel.substr(at, slash - at));
        if (dir >= 0) ::close(dir);
        if (sub < 0) {
            errno = -sub;
            return -1;
        }
        dir = sub;
    }
    const int r = disk.Stat_At(dir >= 0 ? dir : root_fd, rel.c_str() + at, st, AT_SYMLINK_NOFOLLOW);
    const int err = errno;
    if (dir >= 0) ::close(dir);
    errno = err;
    return r;
}


constexpr size_t k_Read_Size = 1 << 20;
// Files waiting for a reader, at most: the walk runs no further ahead (and holds no more
// folders open) than that.
constexpr size_t k_Queue_Depth = 512;
// A file this big shows as the one being read.
constexpr int64_t k_Show_Current_Bytes = 8 << 20;
// From this size a file is hashed from its mapped pages, a window at a time: copying it out
// of the page cache costs as much as hashing it (and more when another core reads the copy).
constexpr int64_t k_Map_Bytes = 8 << 20;
constexpr size_t k_Map_Window = 32 << 20;
// MADV_POPULATE_READ (Linux 5.14): reads the pages in and says when it cannot, no SIGBUS.
constexpr int k_Madv_Populate_Read = 22;

// A fault while hashing mapped pages (the file cut short under us): back to the hash's
// caller on the thread that took it, which counts the file unreadable.
thread_local sigjmp_buf* t_Bus_Jump = nullptr;
struct sigaction g_Old_Bus;

void On_Bus(int sig, siginfo_t* info, void* context)
{
    if (t_Bus_Jump) siglongjmp(*t_Bus_Jump, 1);
    // Not ours: as it would have been.
    if (g_Old_Bus.sa_flags & SA_SIGINFO) {
        if (g_Old_Bus.sa_sigaction) {
            g_Old_Bus.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_Old_Bus.sa_handler != SIG_DFL && g_Old_Bus.sa_handler != SIG_IGN) {
        g_Old_Bus.sa_handler(sig);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

bool Hash_Mapped(XXH3_state_t& state, const void* data, size_t n)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = On_Bus;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGBUS, &sa, &g_Old_Bus);
    });
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        t_Bus_Jump = nullptr;
        return false;
    }
    t_Bus_Jump = &jump;
    XXH3_128bits_update(&state, data, n);
    t_Bus_Jump = nullptr;
    return true;
}

int64_t Mtime_Ns(const struct stat& st)
{
    return Timespec_Ns(st.st_mtim);
}

int64_t Wall_Ns()
{
    return Wall_Clock_Ns();
}

wxString U8(const char* s)
{
    return wxString::FromUTF8(s);
}

// A folder held open while files in it wait for their readers.
// count: the walk's folders open, told as they open and close (on any thread).
struct DIR_FD {
    DIR_FD(Disk_CALLS& disk, int fd, std::atomic<int>& count) : m_pDisk(&disk), m_Fd(fd), m_Count(count) { ++m_Count; }
    ~DIR_FD()
    {
        if (m_Fd >= 0) m_pDisk->Close(m_Fd);
        --m_Count;
    }
    DIR_FD(const DIR_FD&) = delete;
    DIR_FD& operator=(const DIR_FD&) = delete;
    Disk_CALLS* m_pDisk;
    int m_Fd;
    std::atomic<int>& m_Count;
};
using DIR_REF = std::shared_ptr<DIR_FD>;

struct FILE_JOB {
    DIR_REF m_Dir[2];  // destination, source (null: not compared)
    std::string m_Name[2];
    std::string m_Rel;  // below the destination root
    struct stat m_St[2] {};
    const Verify_ROW* m_Row = nullptr;
    bool m_Hash = false;  // the destination's bytes are hashed (a row to check, or to record)
    // Results.
    int m_Outcome = vo_Intact;
    int m_Err = 0;           // of an unreadable file
    int m_Src_Err = 0;       // the source could not be read
    bool m_Src_Differs = false;
    bool m_Changed_Reading = false;  // written while it was read
    bool m_Stopped = false;          // the run was asked to stop before its end: no outcome
    Content_HASH m_Digest{};
    int64_t m_Read = 0;
};

// A file's read by fd: pread through the disk, hashed; the other side compared when given.
class FILE_READER {
public:
    FILE_READER(Disk_CALLS& disk, const Proc_SPACE& run)
        : m_Disk(disk), m_Run(run), m_Buf(k_Read_Size), m_Other(k_Read_Size)
    {
    }

    void Run(FILE_JOB& j, Job_PROGRESS& progress)
    {
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        int fd = Open_No_Atime(j.m_Dir[0]->m_Fd, j.m_Name[0], flags);
        if (fd < 0) {
            j.m_Err = errno;
            j.m_Outcome = j.m_Err == ENOENT ? vo_Missing : vo_Unreadable;
            return;
        }
        int sfd = -1;
        if (j.m_Dir[1]) {
            sfd = Open_No_Atime(j.m_Dir[1]->m_Fd, j.m_Name[1], flags);
            if (sfd < 0) j.m_Src_Err = errno;
        }
        struct stat st;
        if (m_Disk.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            j.m_Err = errno ? errno : EINVAL;
            j.m_Outcome = vo_Unreadable;
        } else {
            Read_Both(j, fd, sfd, st, progress);
        }
        if (sfd >= 0) m_Disk.Close(sfd);
        m_Disk.Close(fd);
    }

private:
    int Open_No_Atime(int dir_fd, const std::string& name, int flags)
    {
        // Reading a backup should not dirty every inode; O_NOATIME is refused on files of others.
        int fd = m_Disk.Open_At(dir_fd, name.c_str(), flags | O_NOATIME);
        if (fd < 0 && errno == EPERM) fd = m_Disk.Open_At(dir_fd, name.c_str(), flags);
        return fd;
    }

    void Read_Both(FILE_JOB& j, int fd, int sfd, const struct stat& st, Job_PROGRESS& progress)
    {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        if (sfd >= 0) ::posix_fadvise(sfd, 0, 0, POSIX_FADV_SEQUENTIAL);
        XXH3_state_t state;
        XXH3_128bits_reset(&state);
        Progress_FILE pf;
        const bool shown = st.st_size >= k_Show_Current_Bytes;
        if (shown) progress.Set_Current(From_FS(j.m_Rel), st.st_size, &pf);
        bool compare = sfd >= 0;
        off_t at = 0;
        // Mapping goes around the disk's calls: only on the kernel's own disk.
        if (!compare && st.st_size >= k_Map_Bytes && &m_Disk == &Real_Disk()) {
            at = Map_Hash(j, fd, st.st_size, state, pf, progress);
        } else for (;;) {
            if (!m_Run.Going_On()) {
                j.m_Stopped = true;
                break;
            }
            const ssize_t n = m_Disk.Read(fd, m_Buf.data(), k_Read_Size, at);
            if (n < 0) {
                if (errno == EINTR) continue;
                j.m_Err = errno;
                j.m_Outcome = vo_Unreadable;
                break;
            }
            if (compare) {
                size_t got = 0;
                // The source in the same steps; a short source read is read on.
                while (got < (size_t)n) {
                    const ssize_t m = m_Disk.Read(sfd, m_Other.data() + got, (size_t)n - got, at + (off_t)got);
                    if (m < 0 && errno == EINTR) continue;
                    if (m <= 0) break;
                    got += (size_t)m;
                }
                if (got != (size_t)n || std::memcmp(m_Buf.data(), m_Other.data(), (size_t)n) != 0) {
                    if (got != (size_t)n && errno != 0 && got < (size_t)n) j.m_Src_Err = 0;
                    j.m_Src_Differs = true;
                    compare = false;  // the hash still needs the rest
                }
            }
            if (n == 0) break;
            XXH3_128bits_update(&state, m_Buf.data(), (size_t)n);
            at += n;
            j.m_Read += n;
            progress.Add_Bytes(pf, n);
        }
        if (shown) progress.Set_Current(wxString(), 0);
        if (j.m_Outcome == vo_Unreadable || j.m_Stopped) return;
        // The source longer than the destination.
        if (compare) {
            char extra;
            if (m_Disk.Read(sfd, &extra, 1, at) == 1) j.m_Src_Differs = true;
        }
        XXH128_canonical_t canon;
        XXH128_canonicalFromHash(&canon, XXH3_128bits_digest(&state));
        std::memcpy(j.m_Digest.data(), canon.digest, 16);
        struct stat after;
        if (m_Disk.Fstat(fd, &after) == 0 &&
            (after.st_size != st.st_size || Mtime_Ns(after) != Mtime_Ns(st) || j.m_Read != st.st_size))
            j.m_Changed_Reading = true;
    }

    // A large file hashed straight from the page cache (mapped, never copied to a buffer),
    // a window at a time, while a helper thread maps and reads in the next. A window the
    // kernel could not read in goes through pread, which says why; a fault while hashing
    // (the file cut short under us) makes the file unreadable. The offset reached.
    off_t Map_Hash(FILE_JOB& j, int fd, off_t size, XXH3_state_t& state, Progress_FILE& pf, Job_PROGRESS& progress)
    {
        struct WINDOW {
            void* m_Addr = MAP_FAILED;
            size_t m_Len = 0;
            int m_Err = 0;
        };
        auto Map = [fd, size](off_t from, WINDOW& w) {
            w.m_Len = (size_t)std::min<off_t>((off_t)k_Map_Window, size - from);
            void* p = ::mmap(nullptr, w.m_Len, PROT_READ, MAP_SHARED, fd, from);
            if (p == MAP_FAILED) {
                w.m_Err = errno;
                return;
            }
            w.m_Addr = p;
            // Errors come back here instead of as a fault when the pages are touched.
            if (::madvise(p, w.m_Len, k_Madv_Populate_Read) != 0) w.m_Err = errno;
        };
        off_t at = 0;
        WINDOW cur;
        Map(0, cur);
        while (at < size) {
            if (!m_Run.Going_On()) {
                j.m_Stopped = true;
                if (cur.m_Addr != MAP_FAILED) ::munmap(cur.m_Addr, cur.m_Len);
                break;
            }
            WINDOW next;
            const off_t next_at = at + (off_t)cur.m_Len;
            std::thread ahead;
            if (next_at < size) ahead = std::thread([&, next_at] { Map(next_at, next); });
            bool ok;
            if (cur.m_Addr != MAP_FAILED && cur.m_Err == 0) {
                ok = Hash_Mapped(state, cur.m_Addr, cur.m_Len);
                if (!ok) j.m_Err = EIO;
            } else {
                ok = Hash_Read(j, fd, at, cur.m_Len, state);
            }
            if (cur.m_Addr != MAP_FAILED) ::munmap(cur.m_Addr, cur.m_Len);
            if (ahead.joinable()) ahead.join();
            if (!ok) {
                j.m_Outcome = vo_Unreadable;
                if (next.m_Addr != MAP_FAILED) ::munmap(next.m_Addr, next.m_Len);
                break;
            }
            j.m_Read += (int64_t)cur.m_Len;
            progress.Add_Bytes(pf, (int64_t)cur.m_Len);
            at = next_at;
            cur = next;
        }
        return at;
    }

    // len bytes from at through the disk's reads into the hash; false (j.m_Err set) when a
    // read fails or the file ends early.
    bool Hash_Read(FILE_JOB& j, int fd, off_t at, size_t len, XXH3_state_t& state)
    {
        while (len > 0) {
            const ssize_t n = m_Disk.Read(fd, m_Buf.data(), std::min(len, k_Read_Size), at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                j.m_Err = n < 0 ? errno : EIO;
                return false;
            }
            XXH3_128bits_update(&state, m_Buf.data(), (size_t)n);
            at += n;
            len -= (size_t)n;
        }
        return true;
    }

    Disk_CALLS& m_Disk;
    const Proc_SPACE& m_Run;  // a stop ends a large file's read between two chunks
    std::vector<char> m_Buf, m_Other;
};

// The readers: the walk queues files, they read them, the walk takes the results back.
class READ_POOL {
public:
    READ_POOL(int threads, Disk_CALLS& disk, const Proc_SPACE& run, Job_PROGRESS& progress, bool nice)
        : m_Progress(progress)
    {
        for (int i = 0; i < threads; ++i)
            m_Threads.emplace_back([this, &disk, &run, nice] {
                if (nice) Set_Idle_Priority();
                FILE_READER reader(disk, run);
                Work(reader);
            });
    }
    ~READ_POOL()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Quit = true;
        }
        m_Work_Cv.notify_all();
        for (std::thread& t : m_Threads) t.join();
    }

    // Waits while the queue is full; false once stopped.
    void Put(std::unique_ptr<FILE_JOB> job)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Space_Cv.wait(lock, [this] { return m_Queue.size() < k_Queue_Depth || m_Quit; });
        m_Queue.push_back(std::move(job));
        ++m_Pending;
        m_Work_Cv.notify_one();
    }
    // Results so far; with wait, at least one unless nothing is pending.
    std::vector<std::unique_ptr<FILE_JOB>> Take(bool wait_all)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (wait_all) m_Done_Cv.wait(lock, [this] { return m_Pending == 0; });
        std::vector<std::unique_ptr<FILE_JOB>> out;
        out.swap(m_Done);
        return out;
    }
    // Files not yet started are dropped (a stop).
    void Drop_Waiting()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Pending -= (int64_t)m_Queue.size();
        m_Queue.clear();
        m_Space_Cv.notify_all();
        m_Done_Cv.notify_all();
    }

private:
    void Work(FILE_READER& reader)
    {
        for (;;) {
            std::unique_ptr<FILE_JOB> job;
            {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Work_Cv.wait(lock, [this] { return !m_Queue.empty() || m_Quit; });
                if (m_Queue.empty()) return;
                job = std::move(m_Queue.front());
                m_Queue.pop_front();
                m_Space_Cv.notify_one();
            }
            reader.Run(*job, m_Progress);
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Done.push_back(std::move(job));
            --m_Pending;
            m_Done_Cv.notify_all();
        }
    }

    Job_PROGRESS& m_Progress;
    std::mutex m_Mutex;
    std::condition_variable m_Work_Cv, m_Space_Cv, m_Done_Cv;
    std::deque<std::unique_ptr<FILE_JOB>> m_Queue;
    std::vector<std::unique_ptr<FILE_JOB>> m_Done;
    int64_t m_Pending = 0;
    bool m_Quit = false;
    std::vector<std::thread> m_Threads;
};

wxString Reason_Text(int outcome, const FILE_JOB* j)
{
    switch (outcome) {
    case vo_Corrupt:
        if (j && j->m_Src_Differs && !(j->m_Row && j->m_Row->m_Has_Hash && j->m_Digest != j->m_Row->m_Hash))
            return U8("サイズと時刻はコピー元と同じで、内容が違います");
        return U8("サイズと時刻は記録と同じで、内容が違います (ディスク上で変化しました)");
    case vo_Changed:
        return U8("サイズか時刻が記録と違います (バックアップの後に書き換えられました)");
    case vo_Missing:
        return U8("記録にあるファイルがコピー先にありません");
    case vo_Unreadable:
        return U8("読み込めません");
    case vo_Not_Recorded:
        return U8("カタログに記録がありません");
    case vo_Recorded:
        return U8("カタログに記録しました");
    default:
        return wxString();
    }
}

const char* const k_Outcome_Labels[vo_Count] = {"正常", "破損", "変更", "欠落", "読込不可", "未記録", "記録"};

}  // namespace

bool Hash_Mapped_Bytes(const void* data, size_t n, Content_HASH* out)
{
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    if (!Hash_Mapped(state, data, n)) return false;
    XXH128_canonical_t canon;
    XXH128_canonicalFromHash(&canon, XXH3_128bits_digest(&state));
    if (out) std::memcpy(out->data(), canon.digest, 16);
    return true;
}

const char* Verify_Outcome_Name(int outcome)
{
    static const char* const names[vo_Count] = {"intact",     "corrupt",      "changed", "missing",
                                                "unreadable", "not-recorded", "recorded"};
    return outcome >= 0 && outcome < vo_Count ? names[outcome] : "";
}

Content_HASH Hash_Bytes(const void* data, size_t n)
{
    XXH128_canonical_t canon;
    XXH128_canonicalFromHash(&canon, XXH3_128bits(data, n));
    Content_HASH h;
    std::memcpy(h.data(), canon.digest, 16);
    return h;
}

int Set_Idle_Priority()
{
    // ioprio_set(IOPRIO_WHO_PROCESS, this thread, class idle): no glibc wrapper.
    constexpr int k_Who_Process = 1, k_Class_Idle = 3, k_Class_Shift = 13;
    int r = 0;
    if (::syscall(SYS_ioprio_set, k_Who_Process, 0, k_Class_Idle << k_Class_Shift) != 0) r = -errno;
    // Per thread on Linux: the thread's own id. A thread already nicer stays so.
    const id_t tid = (id_t)::syscall(SYS_gettid);
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && now < 10 && ::setpriority(PRIO_PROCESS, tid, 10) != 0 && r == 0) r = -errno;
    return r;
}

wxString Verify_THREAD::Summary_Line(const Verify_COUNTS& c, int errors, int64_t elapsed_ms, bool stopped)
{
    const wxString dot = U8(" · ");
    wxString line = U8("\r検証の結果: ") + (stopped ? U8("中止") + dot : wxString()) +
                    Format_Num_Comma((uint64_t)c.m_Files) + U8(" ファイル (") + Format_Bytes(c.m_Bytes) + U8(") を検証");
    for (int k = 0; k < vo_Count; ++k) {
        if (c.m_N[k] == 0 && k != vo_Intact && k != vo_Corrupt && k != vo_Missing && k != vo_Unreadable) continue;
        line += dot + U8(k_Outcome_Labels[k]) + wxT(" ") + Format_Num_Comma((uint64_t)c.m_N[k]);
    }
    if (c.m_Removed_Both > 0)
        line += dot + U8("両方から削除 ") + Format_Num_Comma((uint64_t)c.m_Removed_Both);
    if (c.m_Forgotten > 0) line += dot + U8("記録から削除 ") + Format_Num_Comma((uint64_t)c.m_Forgotten);
    line += dot + U8("失敗 ") + Format_Num_Comma((uint64_t)(errors > 0 ? errors : 0)) + U8(" 件") + dot +
            Format_Duration(elapsed_ms);
    if (stopped) line += dot + U8("残りのファイルは検証していません");
    return line + wxT("\n");
}

struct Verify_THREAD::IMPL {
    Verify_THREAD& m_Job;
    Disk_CALLS& m_Disk;
    Held_ROOT m_Held[2];
    Compare_RULE m_Rule;
    std::shared_ptr<const Exclude_RULES> m_Excludes;
    bool m_Fold = true;
    std::vector<Verify_ROW> m_Rows;
    std::unordered_map<std::string, size_t> m_Row_Of;
    std::vector<bool> m_Seen;
    std::vector<std::string> m_Failed_Folders;  // rel paths (with a trailing '/') not listed
    std::unique_ptr<READ_POOL> m_Pool;
    uint64_t m_Queued = 0;
    // Folders held open: by the way down and by files waiting for a reader. Past the budget
    // the walk waits for the readers before it opens another.
    std::atomic<int> m_Open_Dirs{0};
    const int m_Dir_Budget = std::max(8, Fd_Budget() - 8);

    IMPL(Verify_THREAD& job) : m_Job(job), m_Disk(job.Disk()) {}

    void Say(const wxString& what, const std::string& rel, const wxString& why)
    {
        m_Job.LogPut_Msg(wxT("\r") + what + wxT(": <DST>[") + Log_Safe(From_FS(rel)) + wxT("] ") + why + wxT("\n"));
    }

    bool Under_Failed(const std::string& rel) const
    {
        for (const std::string& f : m_Failed_Folders)
            if (f.empty() || rel.compare(0, f.size(), f) == 0) return true;
        return false;
    }

    // k: 0 the destination, 1 the source.
    void Folder_Failed(int k, const std::string& rel, int err)
    {
        const wxString root = From_FS(m_Held[1 - k].Path());
        const wxString path = rel.empty() ? root : root + wxT("/") + From_FS(rel);
        m_Job.LogPut_Msg(Folder_Reading_Error(path, err));
        m_Job.Count_Error();
        ++m_Job.m_Counts.m_Folder_Errors;
        if (k == 0) m_Failed_Folders.push_back(rel.empty() ? std::string() : rel + "/");
    }

    // A folder to walk: open, or to be opened from its parents when its turn comes (so a
    // folder of many folders holds no more descriptors than the way down to one of them).
    struct FOLDER {
        DIR_REF m_Dir[2];
        DIR_REF m_Parent[2];
        std::string m_Name[2];
        std::string m_Rel;
    };
    bool Open_Folder(FOLDER& f);

    void Walk();
    void Visit(FOLDER& f, std::vector<FOLDER>& stack);
    void Take_Results(bool all);
    void Finish_File(FILE_JOB& j);
    void Mark_For_Backup(FILE_JOB& j);
    void Missing_Rows();
};

Verify_THREAD::Verify_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, const Verify_OPTIONS& options,
                             Verify_CATALOG* catalog)
    : MyThread_BASE(k_Job_Verify, frame), m_pHolder(holder), m_Options(options), m_pCatalog(catalog)
{
}

Verify_THREAD::Verify_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, const Verify_OPTIONS& options,
                             std::unique_ptr<Verify_CATALOG> catalog)
    : MyThread_BASE(k_Job_Verify, frame), m_pHolder(holder), m_Options(options), m_pCatalog(catalog.get()),
      m_Own_Catalog(std::move(catalog))
{
}

Verify_THREAD::~Verify_THREAD() = default;

int Verify_THREAD::Entry()
{
    m_Progress.Start(k_Job_Verify);
    const int64_t start_ns = Wall_Ns();
    if (m_Options.m_Nice) Set_Idle_Priority();
    IMPL im(*this);
    wxString roots[2];
    {
        DualTreeCtl_ROOT* root = m_pHolder->Root();
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        roots[0] = wxString(root->m_Name[0].wc_str());
        roots[1] = wxString(root->m_Name[1].wc_str());
    }
    auto Give_Up = [&] {
        m_Not_Started = true;
        Set_Aborted();
        m_Progress.Set_Ended();
        Post_Event(thread_Evt_Verify_Finished);
        return 0;
    };
    if (Is_Remote_Root(roots[1])) {
        // A remote's file is judged by the remote's own hash (md5, sha1 from its listing),
        // which the catalogue never recorded: nothing there can be said corrupt.
        LogPut_Msg(U8("\rこのリモートでは検証できません\n"));
        m_Progress.Set_Ended();
        LogPut_Msg(Summary_Line(m_Counts, Errors(), m_Progress.Snapshot().m_Elapsed_Ms, false));
        Post_Event(thread_Evt_Verify_Finished);
        return 0;
    }
    for (int side = 0; side < 2; ++side) {
        const int r = im.m_Held[side].Open(roots[side], Disk());
        if (r != 0) {
            LogPut_Msg(wxString::Format(side == 0 ? U8("\rエラー: コピー元のフォルダ [%s] を開けません\n")
                                                  : U8("\rエラー: コピー先のフォルダ [%s] を開けません\n"),
                                        Log_Safe(roots[side])));
            LogPut_Msg(Reason_Line(wxString(), -r));
            return Give_Up();
        }
    }
    // Marks for the next backup and the catalogue are written: one run per destination.
    const int locked = im.m_Held[1].Lock();
    if (locked < 0) {
        LogPut_Msg(wxString::Format(locked == -EWOULDBLOCK ? U8("\rエラー: コピー先のフォルダ [%s] は別のバックアップか削除が使用中です\n")
                                                           : U8("\rエラー: コピー先のフォルダ [%s] をロックできません\n"),
                                    Log_Safe(roots[1])));
        return Give_Up();
    }
    if (!m_pCatalog && m_Options.m_Use_Catalog) {
        std::string note, why;
        m_Own_Catalog = Db_Verify_CATALOG::Open(im.m_Held[1].Fd(), im.m_Held[1].Path(), m_Options.m_Record, Disk(),
                                                &note, &why);
        if (!note.empty()) LogPut_Msg(wxT("\r") + From_FS(note) + wxT("\n"));
        if (!why.empty()) {
            LogPut_Msg(U8("\rエラー: カタログを開けません: ") + From_FS(why) + wxT("\n"));
            return Give_Up();
        }
        m_pCatalog = m_Own_Catalog.get();
    }
    if (!m_pCatalog && !m_Options.m_Against_Source) {
        LogPut_Msg(U8("\rエラー: コピー先にカタログがないため検証できません "
                      "(--record で記録を作るか、--against-source でコピー元と比べてください)\n"));
        return Give_Up();
    }
    {
        wxString lines;
        im.m_Rule = Prepare_Check_Rule(m_pHolder->m_Pair, roots[0], roots[1], lines);
        if (!lines.empty()) LogPut_Msg(lines);
    }
    im.m_Excludes = m_pHolder->m_Pair.Excludes();
    im.m_Fold = !g_Case_Sensitive;
    if (m_pCatalog) {
        if (m_pCatalog->Rows(im.m_Rows) != 0) {
            LogPut_Msg(U8("\rエラー: カタログを読み込めません\n"));
            return Give_Up();
        }
        im.m_Row_Of.reserve(im.m_Rows.size());
        for (size_t i = 0; i < im.m_Rows.size(); ++i) im.m_Row_Of.emplace(im.m_Rows[i].m_Path, i);
        im.m_Seen.assign(im.m_Rows.size(), false);
        m_pCatalog->Begin_Run(start_ns);
    }
    LogPut_Msg(U8("\n\r*** 検証 開始 ***\n"));
    int threads = m_Options.m_Threads;
    if (threads <= 0) {
        const Read_Ahead_POLICY& policy = Read_Ahead_POLICY::Or_Machine(Policy());
        threads = policy.Walk_Threads();
        // Parallel reads only make a spinning disk's head jump.
        if (policy.Seeks(im.m_Held[1].Fd()) || (m_Options.m_Against_Source && policy.Seeks(im.m_Held[0].Fd())))
            threads = 1;
    }
    m_Readers = std::max(1, threads);
    im.m_Pool = std::make_unique<READ_POOL>(m_Readers, Disk(), *this, m_Progress, m_Options.m_Nice);
    im.Walk();
    m_Progress.Set_Total_Final();
    if (!Going_On()) im.m_Pool->Drop_Waiting();
    im.Take_Results(true);
    im.m_Pool.reset();
    if (Going_On()) im.Missing_Rows();
    m_Progress.Set_Ended();
    const bool stopped = !Going_On();
    const Progress_SNAPSHOT s = m_Progress.Snapshot();
    LogPut_Msg(Summary_Line(m_Counts, Errors(), s.m_Elapsed_Ms, stopped));
    if (m_pCatalog) {
        const int status = stopped || Was_Aborted() ? 2 : Errors() > 0 ? 1 : 0;
        if (m_pCatalog->End_Run(Wall_Ns(), m_Counts.m_Files, m_Counts.m_Bytes, Errors(), status,
                                m_Options.m_Log_Path) != 0)
            LogPut_Msg(U8("\r警告: カタログにこの検証を記録できませんでした\n"));
    }
    LogPut_Msg(U8("\r*** 検証 終了 ***\n"));
    Post_Event(thread_Evt_Verify_Finished);
    return 0;
}

void Verify_THREAD::IMPL::Walk()
{
    std::vector<FOLDER> stack;
    FOLDER top;
    // Index 0 the destination, 1 the source (held 1 and 0).
    for (int k = 0; k < 2; ++k) {
        if (k == 1 && !m_Job.m_Options.m_Against_Source) continue;
        const int fd = ::fcntl(m_Held[1 - k].Fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            Folder_Failed(k, std::string(), errno);
            return;
        }
        top.m_Dir[k] = std::make_shared<DIR_FD>(m_Disk, fd, m_Open_Dirs);
    }
    stack.push_back(std::move(top));
    while (!stack.empty() && m_Job.Going_On()) {
        FOLDER f = std::move(stack.back());
        stack.pop_back();
        if (Open_Folder(f)) Visit(f, stack);
        Take_Results(false);
    }
}

bool Verify_THREAD::IMPL::Open_Folder(FOLDER& f)
{
    if (m_Open_Dirs.load() + 2 > m_Dir_Budget) Take_Results(true);
    for (int k = 0; k < 2; ++k) {
        if (f.m_Dir[k] || !f.m_Parent[k]) continue;
        const int fd = Open_Sub_Dir(m_Disk, f.m_Parent[k]->m_Fd, f.m_Name[k]);
        f.m_Parent[k].reset();
        if (fd < 0) {
            Folder_Failed(k, f.m_Rel, -fd);
            if (k == 0) return false;
            continue;
        }
        f.m_Dir[k] = std::make_shared<DIR_FD>(m_Disk, fd, m_Open_Dirs);
    }
    return true;
}

void Verify_THREAD::IMPL::Visit(FOLDER& f, std::vector<FOLDER>& stack)
{
    // Index 0 the destination, 1 the source (as in FILE_JOB).
    const int held_side[2] = {1, 0};
    std::vector<Dir_Entry> entries[2];
    for (int k = 0; k < 2; ++k) {
        if (!f.m_Dir[k]) continue;
        const std::string where = f.m_Rel.empty() ? m_Held[held_side[k]].Path() : m_Held[held_side[k]].Path() + "/" + f.m_Rel;
        const int r = Read_Dir_Entries_At(f.m_Dir[k]->m_Fd, where, entries[k], m_Disk);
        if (r < 0) {
            Folder_Failed(k, f.m_Rel, -r);
            if (k == 0) return;
            f.m_Dir[1].reset();
            entries[1].clear();
        }
    }
    if (f.m_Rel.empty()) {
        // The folder of kept versions, the catalogue's own, a trash: never part of the backup.
        const Root_HIDDEN hidden(1, m_Held[1].Fd());
        entries[0].erase(std::remove_if(entries[0].begin(), entries[0].end(),
                                        [&](const Dir_Entry& e) { return hidden.Check(e.m_Bytes) != 0 || e.m_Bytes == ".qlmr"; }),
                         entries[0].end());
        const Root_HIDDEN src_hidden(0, m_Held[0].Fd());
        entries[1].erase(std::remove_if(entries[1].begin(), entries[1].end(),
                                        [&](const Dir_Entry& e) { return src_hidden.Check(e.m_Bytes) != 0 || e.m_Bytes == ".qlmr"; }),
                         entries[1].end());
    }
    std::vector<std::string> names[2];
    for (int k = 0; k < 2; ++k)
        for (const Dir_Entry& e : entries[k]) names[k].push_back(e.m_Bytes);
    std::vector<int> partner[2];
    if (f.m_Dir[1]) Pair_Names(names[0], names[1], m_Fold, partner);
    else partner[0].assign(names[0].size(), -1);
    std::vector<FOLDER> subs;
    for (size_t i = 0; i < names[0].size(); ++i) {
        if (!m_Job.Going_On()) return;
        const std::string& name = names[0][i];
        // A file of ours in the making (or left by a killed run) is no part of the backup.
        if (Is_Temp_Name(name) && !entries[0][i].m_Is_Dir) continue;
        const std::string rel = f.m_Rel.empty() ? name : f.m_Rel + "/" + name;
        struct stat st;
        if (m_Disk.Stat_At(f.m_Dir[0]->m_Fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            if (err == ENOENT) continue;  // gone meanwhile: the rows' pass says so
            m_Job.LogPut_Msg(File_Reading_Error(From_FS(m_Held[1].Path() + "/" + rel), err));
            m_Job.Count_Error();
            m_Failed_Folders.push_back(rel + "/");  // nothing recorded there is "missing"
            auto it = m_Row_Of.find(rel);
            if (it != m_Row_Of.end()) m_Seen[it->second] = true;
            continue;
        }
        const int j = partner[0][i];
        struct stat sst {};
        bool src_ok = false;
        if (j >= 0 && !(m_Excludes && m_Excludes->Excluded(rel, S_ISDIR(st.st_mode))))
            src_ok = m_Disk.Stat_At(f.m_Dir[1]->m_Fd, names[1][(size_t)j].c_str(), &sst, AT_SYMLINK_NOFOLLOW) == 0;
        if (S_ISDIR(st.st_mode)) {
            FOLDER sub;
            sub.m_Rel = rel;
            sub.m_Parent[0] = f.m_Dir[0];
            sub.m_Name[0] = name;
            if (src_ok && S_ISDIR(sst.st_mode)) {
                sub.m_Parent[1] = f.m_Dir[1];
                sub.m_Name[1] = names[1][(size_t)j];
            }
            subs.push_back(std::move(sub));
            continue;
        }
        const Verify_ROW* row = nullptr;
        auto it = m_Row_Of.find(rel);
        if (it != m_Row_Of.end()) {
            m_Seen[it->second] = true;
            row = &m_Rows[it->second];
        }
        if (!S_ISREG(st.st_mode)) continue;  // links and the like hold no content to check
        auto job = std::make_unique<FILE_JOB>();
        job->m_Rel = rel;
        job->m_Name[0] = name;
        job->m_Dir[0] = f.m_Dir[0];
        job->m_St[0] = st;
        job->m_Row = row;
        const bool row_same = row && row->m_Size == (uint64_t)st.st_size && row->m_Mtime_Ns == Mtime_Ns(st);
        if (row && !row_same) job->m_Outcome = vo_Changed;
        job->m_Hash = (row_same && row->m_Has_Hash) || (!row && m_Job.m_pCatalog && m_Job.m_Options.m_Record);
        // The source's content, where size and time say the two are the same.
        if (m_Job.m_Options.m_Against_Source && src_ok && S_ISREG(sst.st_mode)) {
            const int c = Compare_Stats(sst, st, m_Rule);
            if (c == 0 || c == 1) {
                job->m_Dir[1] = f.m_Dir[1];
                job->m_Name[1] = names[1][(size_t)j];
                job->m_St[1] = sst;
            }
        }
        if (!job->m_Hash && !job->m_Dir[1]) {
            // Nothing to read: decided by the record alone.
            if (!row) job->m_Outcome = m_Job.m_pCatalog ? vo_Not_Recorded : vo_Intact;
            if (!row && !m_Job.m_pCatalog) continue;  // not compared: a backup's business
            Finish_File(*job);
            continue;
        }
        m_Job.m_Progress.Add_Total(1, st.st_size);
        m_Pool->Put(std::move(job));
        if (++m_Queued % 256 == 0) Take_Results(false);  // a large folder's results do not pile up
    }
    // Depth first, in the listing's order.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(std::move(*it));
}

void Verify_THREAD::IMPL::Take_Results(bool all)
{
    for (std::unique_ptr<FILE_JOB>& j : m_Pool->Take(all)) {
        m_Job.m_Progress.File_Done(j->m_St[0].st_size - j->m_Read, j->m_Outcome == vo_Unreadable);
        if (!j->m_Stopped) Finish_File(*j);
    }
}

void Verify_THREAD::IMPL::Finish_File(FILE_JOB& j)
{
    Verify_COUNTS& c = m_Job.m_Counts;
    // Gone between the listing and its read: nothing lost unless it was recorded.
    if (j.m_Outcome == vo_Missing && !j.m_Row) return;
    const bool read = j.m_Read > 0 || j.m_Hash || j.m_Dir[1];
    if (read && j.m_Outcome != vo_Missing) {
        ++c.m_Files;
        c.m_Bytes += j.m_Read;
    }
    int outcome = j.m_Outcome;
    wxString why;
    if (outcome == vo_Intact || outcome == vo_Changed) {
        if (j.m_Changed_Reading) {
            outcome = vo_Changed;
            why = U8("読み込みの間に書き換えられました");
        } else if (outcome == vo_Intact) {
            if (j.m_Row && j.m_Row->m_Has_Hash && j.m_Hash && j.m_Digest != j.m_Row->m_Hash) outcome = vo_Corrupt;
            else if (!j.m_Row && m_Job.m_pCatalog) outcome = m_Job.m_Options.m_Record ? vo_Recorded : vo_Not_Recorded;
        }
        if (j.m_Src_Differs && outcome != vo_Changed) outcome = vo_Corrupt;
    }
    if (outcome == vo_Recorded) {
        Verify_ROW row;
        row.m_Path = j.m_Rel;
        row.m_Size = (uint64_t)j.m_St[0].st_size;
        row.m_Mtime_Ns = Mtime_Ns(j.m_St[0]);
        row.m_Has_Hash = true;
        row.m_Hash = j.m_Digest;
        if (m_Job.m_pCatalog->Record(row, j.m_Dir[1] ? (uint64_t)j.m_St[1].st_dev : 0,
                                     j.m_Dir[1] ? (uint64_t)j.m_St[1].st_ino : 0) != 0) {
            outcome = vo_Not_Recorded;
            why = U8("カタログに記録できませんでした");
        }
    }
    ++c.m_N[outcome];
    if (outcome == vo_Corrupt || outcome == vo_Missing || outcome == vo_Unreadable) m_Job.Count_Error();
    if (outcome != vo_Intact) {
        if (why.empty()) why = Reason_Text(outcome, &j);
        if (outcome == vo_Unreadable) why += wxT(" (") + wxString::FromUTF8(std::strerror(j.m_Err)) + wxT(")");
        Say(U8(k_Outcome_Labels[outcome]), j.m_Rel, why);
        Job_ENTRY e;
        e.m_Path = From_FS(j.m_Rel);
        e.m_Result = outcome == vo_Corrupt || outcome == vo_Missing || outcome == vo_Unreadable ? -1 : 0;
        e.m_Size = j.m_St[0].st_size;
        e.m_Verify = outcome;
        m_Job.Report_Entry(e);
    }
    if (j.m_Src_Err != 0) {
        m_Job.LogPut_Msg(File_Reading_Error(From_FS(m_Held[0].Path() + "/" + j.m_Rel), j.m_Src_Err));
        m_Job.Count_Error();
    }
    if (outcome != vo_Corrupt) return;
    // A copy whose bytes are still those recorded at its copy is the good one: the source
    // changed without its size and time, and is not to replace it unasked.
    if (j.m_Row && j.m_Row->m_Has_Hash && j.m_Hash && j.m_Digest == j.m_Row->m_Hash) {
        Say(U8("注意"), j.m_Rel, U8("コピー先は記録と同じ内容のため、次のバックアップでは置き換えられません (コピー元が変化しました)"));
        return;
    }
    Mark_For_Backup(j);
}

void Verify_THREAD::IMPL::Mark_For_Backup(FILE_JOB& j)
{
    // The backup copies by size and time: a copy of the source's size and time is never
    // copied again, however wrong its content. Given a time older than the source's by more
    // than the band and both sides' grain, the next backup replaces it (keeping the old
    // version where asked). Only where the source still has the file as the copy says, and
    // never for a destination newer than its source.
    struct stat src;
    if (j.m_Dir[1]) {
        src = j.m_St[1];
    } else if (Lstat_Below(m_Disk, m_Held[0].Fd(), j.m_Rel, &src) != 0 || !S_ISREG(src.st_mode)) {
        Say(U8("注意"), j.m_Rel, U8("コピー元にないため、次のバックアップでは置き換えられません"));
        return;
    }
    const int c = Compare_Stats(src, j.m_St[0], m_Rule);
    if (c == 11 || c == 2) return;  // the backup copies it anyway
    if (c == 10) {
        Say(U8("注意"), j.m_Rel, U8("コピー先の方が新しいため、次のバックアップでは置き換えられません"));
        return;
    }
    const int64_t margin_ms = m_Rule.m_Band_Ms + 2 * std::max(m_Rule.m_Grain_Ms[0], m_Rule.m_Grain_Ms[1]) + 2000;
    int64_t target_ms = Stat_Time_Ms(src) - margin_ms;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = (time_t)(target_ms >= 0 ? target_ms / 1000 : -((-target_ms + 999) / 1000));
    times[1].tv_nsec = 0;
    bool marked = false;
    const int fd = m_Disk.Open_At(j.m_Dir[0]->m_Fd, j.m_Name[0].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat now, after;
        // Still the file that was read, then the older time, then what the backup will see.
        if (m_Disk.Fstat(fd, &now) == 0 && now.st_ino == j.m_St[0].st_ino && Mtime_Ns(now) == Mtime_Ns(j.m_St[0]) &&
            m_Disk.Set_Times(fd, times) == 0 && m_Disk.Fstat(fd, &after) == 0) {
            const struct stat* dst = &after;
            marked = Leaf_Decision(src, dst, m_Rule) == leaf_Copy;
        }
        m_Disk.Close(fd);
    }
    if (marked) {
        ++m_Job.m_Counts.m_Marked;
        Say(U8("修復予定"), j.m_Rel, U8("次のバックアップがコピー元から置き換えます"));
    } else {
        Say(U8("注意"), j.m_Rel, U8("印を付けられないため、次のバックアップでは置き換えられません"));
    }
}

void Verify_THREAD::IMPL::Missing_Rows()
{
    Verify_COUNTS& c = m_Job.m_Counts;
    for (size_t i = 0; i < m_Rows.size(); ++i) {
        if (m_Seen[i] || !m_Job.Going_On()) continue;
        const std::string& rel = m_Rows[i].m_Path;
        if (Under_Failed(rel)) continue;  // its folder could not be read: counted there
        struct stat st;
        // Gone from the destination: there after all (a name the walk left out) is no loss.
        if (Lstat_Below(m_Disk, m_Held[1].Fd(), rel, &st) == 0) continue;
        const bool src_has = Lstat_Below(m_Disk, m_Held[0].Fd(), rel, &st) == 0;
        // Forgotten when asked; else one gone from both sides becomes history, and one the
        // source still has stays recorded, so that every verify names it until it is back.
        if (m_Job.m_Options.m_Forget_Missing) {
            if (m_Job.m_pCatalog->Gone(rel, true) == 0) ++c.m_Forgotten;
        } else if (!src_has) {
            m_Job.m_pCatalog->Gone(rel, false);
        }
        if (!src_has) {
            ++c.m_Removed_Both;  // the source let it go too: nothing was lost
            continue;
        }
        ++c.m_N[vo_Missing];
        m_Job.Count_Error();
        Say(U8(k_Outcome_Labels[vo_Missing]), rel, Reason_Text(vo_Missing, nullptr));
        Job_ENTRY e;
        e.m_Path = From_FS(rel);
        e.m_Result = -1;
        e.m_Size = (int64_t)m_Rows[i].m_Size;
        e.m_Verify = vo_Missing;
        m_Job.Report_Entry(e);
    }
}

int Start_Verify(Job_QUEUE& queue, DualTree_HOLDER* holder, wxEvtHandler* frame, const Verify_OPTIONS& options,
                 std::unique_ptr<Verify_CATALOG> catalog, const std::function<void(const wxString&)>& log_put)
{
    wxString error_text;
    const int r = Check_Backup_Roots(holder ? holder->Root() : nullptr, &error_text);
    if (r != 0) {
        if (log_put) log_put(error_text);
        return -1;
    }
    queue.Stop_Current_Thread(0);
    auto job = std::make_unique<Verify_THREAD>(frame, holder, options, std::move(catalog));
    return queue.Push_Thread_Queue(std::move(job)) == 0 ? 0 : -2;
}
