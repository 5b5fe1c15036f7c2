#include "session/run_status.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ops/disk/held_root.h"
#include "util/fs_names.h"
#include "util/run_log_file.h"
#include "util/systemd_units.h"
#include "util/text_utils.h"

namespace {

const char k_Head[] = "quillmere-run 1\n";
const char k_Tail[] = "end\n";

bool Write_All(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, (off_t)done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return ftruncate(fd, (off_t)text.size()) == 0;
}

std::string Read_All(int fd)
{
    std::string text;
    char buf[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > 65536) break;
        text.append(buf, (size_t)n);
        at += n;
    }
    return text;
}

bool Locked_By_Someone(int fd)
{
    int r;
    while ((r = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

std::string Last_Name(const std::string& abs_path) { return "last-" + Short_Hash(abs_path) + ".status"; }

// A status file read whole; retried when it was caught half rewritten.
bool Read_Status(int fd, Run_STATUS* s)
{
    for (int tries = 0; tries < 5; ++tries)
        if (Parse_Run_Status(Read_All(fd), s)) return true;
    return false;
}

}  // namespace

std::string Run_Status_Folder()
{
    const std::string state = State_Folder();
    return state.empty() ? state : state + "/runs";
}

std::string Format_Run_Status(const Run_STATUS& s)
{
    auto line = [](const char* key, const std::string& value) {
        return std::string(key) + "=" + Escape_Name_Bytes(value) + "\n";
    };
    std::string t = k_Head;
    t += line("pid", std::to_string(s.m_Pid));
    t += line("command", s.m_Command);
    t += line("source", s.m_Source);
    t += line("destination", s.m_Destination);
    t += line("setting-file", s.m_Setting_File);
    t += line("log", s.m_Log_File);
    t += line("progress", s.m_Progress);
    t += line("started", std::to_string(s.m_Started));
    if (s.m_Exit >= 0) {
        t += line("ended", std::to_string(s.m_Ended));
        t += line("exit", std::to_string(s.m_Exit));
    }
    return t + k_Tail;
}

bool Parse_Run_Status(const std::string& text, Run_STATUS* s)
{
    const size_t head = sizeof k_Head - 1, tail = sizeof k_Tail - 1;
    if (text.size() < head + tail || text.compare(0, head, k_Head) != 0 ||
        text.compare(text.size() - tail, tail, k_Tail) != 0)
        return false;
    Run_STATUS r;
    size_t at = head;
    const size_t end = text.size() - tail;
    while (at < end) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos || nl > end) nl = end;
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = Unescape_Name_Bytes(line.substr(eq + 1));
        if (key == "pid") r.m_Pid = std::atol(value.c_str());
        else if (key == "command") r.m_Command = value;
        else if (key == "source") r.m_Source = value;
        else if (key == "destination") r.m_Destination = value;
        else if (key == "setting-file") r.m_Setting_File = value;
        else if (key == "log") r.m_Log_File = value;
        else if (key == "progress") r.m_Progress = value;
        else if (key == "started") r.m_Started = std::atoll(value.c_str());
        else if (key == "ended") r.m_Ended = std::atoll(value.c_str());
        else if (key == "exit") r.m_Exit = std::atoi(value.c_str());
    }
    if (s) *s = r;
    return true;
}

Run_STATUS_FILE::~Run_STATUS_FILE()
{
    if (m_Fd >= 0) {
        unlinkat(AT_FDCWD, (m_Folder + "/" + m_Name).c_str(), 0);
        close(m_Fd);
    }
}

int Run_STATUS_FILE::Begin(const std::string& folder, const Run_STATUS& s)
{
    if (m_Fd >= 0 || folder.empty()) return -EINVAL;
    int err = 0;
    const int dir = Open_Private_Folder(folder, &err);
    if (dir < 0) return -err;
    m_Name = std::to_string((long)getpid()) + ".status";
    // A file of an earlier process of the same number is no longer locked: replaced.
    m_Fd = openat(dir, m_Name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    err = errno;
    close(dir);
    if (m_Fd < 0) return -err;
    if (flock(m_Fd, LOCK_EX | LOCK_NB) != 0) {
        close(m_Fd);
        m_Fd = -1;
        return -EWOULDBLOCK;
    }
    fchmod(m_Fd, 0600);
    m_Folder = folder;
    Update(s);
    return 0;
}

void Run_STATUS_FILE::Update(const Run_STATUS& s)
{
    if (m_Fd >= 0) Write_All(m_Fd, Format_Run_Status(s));
}

void Record_Last_Run(const std::string& folder, const Run_STATUS& s, int exit_status)
{
    if (folder.empty() || s.m_Setting_File.empty()) return;
    int err = 0;
    const int dir = Open_Private_Folder(folder, &err);
    if (dir < 0) return;
    close(dir);
    Run_STATUS last = s;
    last.m_Exit = exit_status;
    last.m_Ended = (int64_t)time(nullptr);
    last.m_Progress.clear();
    // Beside the others, in place at once (a reader sees the old or the new one).
    const std::string path = folder + "/" + Last_Name(s.m_Setting_File);
    const std::string temp = folder + "/." + Last_Name(s.m_Setting_File) + "." + std::to_string((long)getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool ok = Write_All(fd, Format_Run_Status(last));
    close(fd);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) unlink(temp.c_str());
}

void Run_STATUS_FILE::End(const Run_STATUS& s, int exit_status)
{
    if (m_Fd < 0) return;
    Record_Last_Run(m_Folder, s, exit_status);
    unlinkat(AT_FDCWD, (m_Folder + "/" + m_Name).c_str(), 0);
    close(m_Fd);
    m_Fd = -1;
}

std::vector<Run_STATUS> Live_Runs(const std::string& folder)
{
    std::vector<Run_STATUS> runs;
    DIR* d = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!d) return runs;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 8 || name[0] < '0' || name[0] > '9' || name.compare(name.size() - 7, 7, ".status") != 0)
            continue;
        const int fd = openat(dirfd(d), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        Run_STATUS s;
        if (Locked_By_Someone(fd) && Read_Status(fd, &s)) runs.push_back(s);
        close(fd);
    }
    closedir(d);
    std::sort(runs.begin(), runs.end(), [](const Run_STATUS& a, const Run_STATUS& b) {
        return a.m_Started != b.m_Started ? a.m_Started < b.m_Started : a.m_Pid < b.m_Pid;
    });
    return runs;
}

bool Last_Run_Of(const std::string& folder, const std::string& abs_path, Run_STATUS* s)
{
    if (folder.empty()) return false;
    const int fd = open((folder + "/" + Last_Name(abs_path)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    Run_STATUS r;
    const bool ok = Read_Status(fd, &r) && r.m_Setting_File == abs_path;
    close(fd);
    if (ok && s) *s = r;
    return ok;
}

wxString Destination_Busy_Line(const wxString& path, const std::string& status_folder)
{
    struct stat st;
    const int fd = Open_Root_Dir(To_FS(path), st);
    if (fd < 0) return wxString();
    const bool held = Held_By_A_Run(fd);
    close(fd);
    if (!held) return wxString();
    wxString line = wxString::FromUTF8("\r注意: コピー先のフォルダ [") + Log_Safe(path) +
                    wxString::FromUTF8("] は別のバックアップか削除が実行中です");
    // Its status file, when the run is one of ours that can be seen: the same folder.
    for (const Run_STATUS& r : Live_Runs(status_folder)) {
        struct stat other;
        if (stat(r.m_Destination.c_str(), &other) != 0 || other.st_dev != st.st_dev || other.st_ino != st.st_ino)
            continue;
        line += wxString::Format(wxT(" (pid %ld"), r.m_Pid);
        if (!r.m_Progress.empty()) line += wxT(": ") + wxString::FromUTF8(r.m_Progress);
        line += wxT(")");
        if (!r.m_Log_File.empty()) line += wxString::FromUTF8("\n          ログファイル: ") + Log_Safe(From_FS(r.m_Log_File));
        break;
    }
    return line + wxT("\n");
}
