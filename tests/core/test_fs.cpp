#include "test_fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <ftw.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>

#include "jobs/proc_space.h"
#include "util/fs_names.h"

Temp_Dir::Temp_Dir()
{
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qlmr-test-XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so the real name is in tmpl only after
    // this call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_Root = tmpl;
}

Temp_Dir::~Temp_Dir()
{
    if (m_Keep) return;
    // Owner-write back on everything first, so read-only leftovers cannot stop the removal.
    nftw(m_Root.c_str(), [](const char* p, const struct stat* st, int type, struct FTW*) {
        if (type == FTW_D || type == FTW_DNR || type == FTW_F) chmod(p, (st->st_mode & 07777) | S_IRWXU);
        return 0;
    }, 16, FTW_PHYS);
    nftw(m_Root.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

std::string Temp_Dir::Path(const std::string& rel) const
{
    return rel.empty() ? m_Root : m_Root + "/" + rel;
}

wxString Temp_Dir::WxPath(const std::string& rel) const
{
    return From_FS(Path(rel));
}

void Temp_Dir::Make_Dir(const std::string& rel) const
{
    // Every missing level, so that a fixture never silently lacks a folder it asked for.
    for (size_t at = 0; at <= rel.size(); ++at) {
        // Stops at each slash and at the end: "a/b" makes "a" at 1 and "a/b" at 3. Position 0
        // would be an empty name and is skipped.
        if (at != rel.size() && rel[at] != '/') continue;
        if (at == 0) continue;
        if (mkdir(Path(rel.substr(0, at)).c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make " + rel.substr(0, at));
    }
}

void Temp_Dir::Make_File(const std::string& rel, size_t size, int64_t mtime_ms) const
{
    int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + rel);
    std::string data(size, 'x');
    if (size && write(fd, data.data(), size) != (ssize_t)size) throw std::runtime_error("short write");
    close(fd);
    // -1 means that the time of writing is kept.
    if (mtime_ms != -1) Set_Time(rel, mtime_ms);
}

void Temp_Dir::Put(const std::string& rel, const std::string& bytes) const
{
    int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + rel);
    if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) throw std::runtime_error("short write");
    close(fd);
}

std::string Temp_Dir::Get(const std::string& rel) const
{
    std::string out;
    int fd = open(Path(rel).c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[4096];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(r));
    close(fd);
    return out;
}

std::vector<std::string> Temp_Dir::Names(const std::string& rel) const
{
    std::vector<std::string> out;
    DIR* d = opendir(Path(rel).c_str());
    if (!d) return {"<missing>"};  // never the same as an empty folder
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != ".qlmr") out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

void Temp_Dir::Set_Time(const std::string& rel, int64_t ms) const
{
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
    // The rest of the second in nanoseconds: 1600000000123 ms becomes 1600000000 s and 123000000
    // ns.
    ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1000000;
    // For a link this sets the time of the link itself, not of its target.
    utimensat(AT_FDCWD, Path(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

Log_RECORDER::Log_RECORDER()
{
    Bind(wxEVT_QLMR_THREAD, [this](wxThreadEvent& ev) {
        // The id of every event is kept, the text only for log messages, so the two lists do not
        // run in step.
        m_Ids.push_back(ev.GetId());
        if (ev.GetId() == thread_Evt_Log_Msg) m_Lines.push_back(ev.GetString());
    });
}

const std::vector<wxString>& Log_RECORDER::Lines()
{
    // Events queued by a job reach the handler only when processed, so this must come before the
    // list is read. The list is not emptied: later calls return the earlier lines as well.
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    return m_Lines;
}

wxString Unstamp(const wxString& line)
{
    wxString out;
    const size_t n = line.length();
    for (size_t i = 0; i < n; ++i) {
        auto digit = [&](size_t k) { return k < n && line[k] >= '0' && line[k] <= '9'; };
        // The length check comes before the direct indexing and keeps it in range; digit() checks
        // its own position. "12:34:56 done" becomes "\rdone".
        if (digit(i) && digit(i + 1) && i + 8 < n && line[i + 2] == ':' && digit(i + 3) && digit(i + 4) &&
            line[i + 5] == ':' && digit(i + 6) && digit(i + 7) && line[i + 8] == ' ') {
            out += '\r';
            // A stamp with its space is nine characters: eight are skipped here and the loop's own
            // step takes the ninth.
            i += 8;
        } else {
            out += line[i];
        }
    }
    return out;
}

bool Strings_Of_Child_As_Nobody(const std::function<std::vector<std::string>()>& body, std::vector<std::string>& out)
{
    out.clear();
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string all;
        for (const std::string& one : body()) all += one + '\x01';
        if (write(fds[1], all.data(), all.size()) != (ssize_t)all.size()) _exit(4);
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    for (size_t pos = 0, end; (end = got.find('\x01', pos)) != std::string::npos; pos = end + 1)
        out.push_back(got.substr(pos, end - pos));
    return true;
}

namespace {

struct tm Calendar(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return tm;
}

}  // namespace

int64_t Local_Sec(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm = Calendar(y, mo, d, h, mi, s);
    return (int64_t)::mktime(&tm);
}

int64_t Utc_Sec(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm = Calendar(y, mo, d, h, mi, s);
    return (int64_t)::timegm(&tm);
}
