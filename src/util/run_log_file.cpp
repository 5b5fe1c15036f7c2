#include "util/run_log_file.h"

#include <mutex>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

constexpr size_t k_Buffer_Limit = 256 * 1024;

bool All_Digits(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return n > 0;
}

// YYYYMMDD-HHMMSS-PID.log, or with -N after the PID when two runs of one process met in the
// same second.
bool Is_Our_Name(const char* name)
{
    const size_t n = strlen(name);
    // The shortest name is 16 characters up to the second dash, one digit and ".log": 16 + 1 + 4 =
    // 21. The fixed indexes below rely on this check.
    if (n < 21 || strcmp(name + n - 4, ".log") != 0) return false;
    if (!All_Digits(name, 8) || name[8] != '-' || !All_Digits(name + 9, 6) || name[15] != '-') return false;
    const char* p = name + 16;
    const char* end = name + n - 4;
    const char* dash = static_cast<const char*>(memchr(p, '-', end - p));
    // With "812-2" between the stamp and ".log", the dash splits it into 812 and 2, and both must
    // be digits. A name ending in "812-" is refused, since All_Digits is false for an empty run.
    if (!dash) return All_Digits(p, end - p);
    return All_Digits(p, dash - p) && All_Digits(dash + 1, end - dash - 1);
}

// Whether the writer of a log file still has it open: it holds a lock on it while it writes.
bool Still_Written(int dir_fd, const char* name)
{
    const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int r;
    while ((r = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool held = r != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

wxString Reason(int err)
{
    return wxString::FromUTF8(strerror(err));
}

// Opens (and makes, 0700) each level of path; the last level is never a link.
int Open_Folder_Chain(const std::string& path, int* err)
{
    // Each level is opened relative to the one before, and the parent is closed as soon as its
    // child is open. The caller owns the descriptor returned at the end.
    int fd = open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    size_t pos = 0;
    while (pos < path.size()) {
        while (pos < path.size() && path[pos] == '/') ++pos;
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        if (end == pos) break;
        const std::string part = path.substr(pos, end - pos);
        pos = end;
        size_t rest = pos;
        while (rest < path.size() && path[rest] == '/') ++rest;
        // Trailing slashes are skipped before deciding: in "/a/b//" the last level is b, so it
        // still gets O_NOFOLLOW and mode 0700.
        const bool last = rest >= path.size();
        bool made = false;
        // Making first and accepting EEXIST leaves no gap between a test and the making. What
        // exists may still be a plain file; O_DIRECTORY in the openat below refuses that.
        if (mkdirat(fd, part.c_str(), 0700) == 0) made = true;
        else if (errno != EEXIST) {
            *err = errno;
            close(fd);
            return -1;
        }
        // Levels above ours may be links (a home folder on another disk); ours may not.
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0));
        // Saved here because close may change errno.
        const int open_err = errno;
        close(fd);
        if (next < 0) {
            *err = open_err;
            return -1;
        }
        fd = next;
        // Made by us (the umask may have widened nothing, but may have narrowed it), or ours at
        // the end: private to the user.
        if (made || last) fchmod(fd, 0700);
    }
    return fd;
}

}  // namespace

namespace {
std::mutex g_Current_Log_Lock;
std::string g_Current_Log;
}  // namespace

void Set_Current_Run_Log(const std::string& path)
{
    std::lock_guard<std::mutex> g(g_Current_Log_Lock);
    g_Current_Log = path;
}

std::string Current_Run_Log()
{
    std::lock_guard<std::mutex> g(g_Current_Log_Lock);
    return g_Current_Log;
}

std::string State_Folder()
{
    const char* state = getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/quillmere";
    const char* home = getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.local/state/quillmere";
    return std::string();
}

std::string Run_Log_Folder()
{
    const std::string state = State_Folder();
    return state.empty() ? state : state + "/logs";
}

int Open_Private_Folder(const std::string& path, int* err)
{
    return Open_Folder_Chain(path, err);
}

int Prune_Run_Logs(int dir_fd, int keep_files, int64_t max_bytes)
{
    struct File_ENTRY {
        std::string m_Name;
        int64_t m_Size;
        struct timespec m_Time;
    };
    std::vector<File_ENTRY> files;
    const int list_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) return 0;
    DIR* dir = fdopendir(list_fd);
    if (!dir) {
        close(list_fd);
        return 0;
    }
    while (struct dirent* d = readdir(dir)) {
        if (!Is_Our_Name(d->d_name)) continue;
        struct stat st;
        if (fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({d->d_name, (int64_t)st.st_size, st.st_mtim});
    }
    closedir(dir);
    // Newest first: by time, then by name (a stamp in the name, for equal times).
    std::sort(files.begin(), files.end(), [](const File_ENTRY& a, const File_ENTRY& b) {
        if (a.m_Time.tv_sec != b.m_Time.tv_sec) return a.m_Time.tv_sec > b.m_Time.tv_sec;
        if (a.m_Time.tv_nsec != b.m_Time.tv_nsec) return a.m_Time.tv_nsec > b.m_Time.tv_nsec;
        return a.m_Name > b.m_Name;
    });
    int kept = 0, removed = 0;
    int64_t bytes = 0;
    bool full = false;
    for (const File_ENTRY& f : files) {
        if (!full && kept < keep_files && bytes + f.m_Size <= max_bytes) {
            ++kept;
            bytes += f.m_Size;
            continue;
        }
        // Once one does not fit, every older one goes too: what is kept is the newest run.
        full = true;
        if (Still_Written(dir_fd, f.m_Name.c_str())) continue;
        if (unlinkat(dir_fd, f.m_Name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

// Writes out what is still buffered, but a failure here goes untold; call Flush beforehand to
// learn of it.
Run_LOG_FILE::~Run_LOG_FILE()
{
    if (m_Fd >= 0) {
        Write_Out();
        close(m_Fd);
    }
}

int Run_LOG_FILE::Open(const std::string& folder, wxString* why)
{
    if (m_Fd >= 0) return 0;
    if (folder.empty()) {
        if (why) *why = wxString::FromUTF8("ログファイルを作れません: HOME も XDG_STATE_HOME もありません");
        return -1;
    }
    int err = 0;
    const int dir_fd = Open_Folder_Chain(folder, &err);
    if (dir_fd < 0) {
        if (why)
            *why = wxString::FromUTF8("ログファイルを作れません: ") + Log_Safe(From_FS(folder)) + wxT(": ") +
                   Reason(err);
        return -1;
    }
    // Room for this run's file among the kept ones.
    Prune_Run_Logs(dir_fd, k_Keep_Files - 1, k_Keep_Bytes);
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm_now);
    std::string name;
    for (int n = 1; n < 100; ++n) {
        name = std::string(stamp) + "-" + std::to_string((long)getpid()) + (n > 1 ? "-" + std::to_string(n) : "") +
               ".log";
        m_Fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_Fd >= 0 || errno != EEXIST) break;
    }
    err = errno;
    // Held until the file is closed: another run's pruning leaves a file that is still written.
    // Where the file system cannot lock, the newest files are kept all the same.
    if (m_Fd >= 0) flock(m_Fd, LOCK_EX | LOCK_NB);
    close(dir_fd);
    const wxString path = Log_Safe(From_FS(folder + "/" + name));
    if (m_Fd < 0) {
        if (why) *why = wxString::FromUTF8("ログファイルを作れません: ") + path + wxT(": ") + Reason(err);
        return -1;
    }
    fchmod(m_Fd, 0600);
    m_Path = path;
    Set_Current_Run_Log(folder + "/" + name);
    return 0;
}

void Run_LOG_FILE::Open_When_Written(const std::string& folder)
{
    if (m_Fd >= 0) return;
    m_Pending = true;
    m_Pending_Folder = folder;
}

void Run_LOG_FILE::Add(const wxString& text)
{
    if (m_Pending && !text.empty()) {
        m_Pending = false;
        wxString why;
        if (Open(m_Pending_Folder, &why) != 0) m_Open_Why = why.empty() ? wxString(wxT("?")) : why;
    }
    if (m_Fd < 0) return;
    m_Buffer += To_FS(text);
    if (m_Buffer.size() >= k_Buffer_Limit) Write_Out();
}

// Needs an open m_Fd. A short write carries on from done. On failure the file is closed, the
// buffer dropped and the cause left in m_Errno for Flush, since Add has no way to report it.
int Run_LOG_FILE::Write_Out()
{
    size_t done = 0;
    while (done < m_Buffer.size()) {
        const ssize_t n = write(m_Fd, m_Buffer.data() + done, m_Buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so ENOSPC is recorded; a 0 in m_Errno would
            // look like success to Flush.
            m_Errno = n < 0 ? errno : ENOSPC;
            close(m_Fd);
            m_Fd = -1;
            m_Buffer.clear();
            return -1;
        }
        done += (size_t)n;
    }
    m_Buffer.clear();
    return 0;
}

int Run_LOG_FILE::Flush(wxString* why)
{
    if (!m_Open_Why.empty()) {
        if (why) *why = m_Open_Why;
        m_Open_Why.clear();
        return -1;
    }
    if (m_Fd >= 0) Write_Out();
    if (m_Errno == 0) return 0;
    if (why)
        *why = wxString::FromUTF8("ログファイルに書き込めません（以後は書きません）: ") + m_Path + wxT(": ") +
               Reason(m_Errno);
    m_Errno = 0;
    return -1;
}
