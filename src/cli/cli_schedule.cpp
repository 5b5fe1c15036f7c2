#include "cli/cli_schedule.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session/run_status.h"
#include "settings/setting_file.h"
#include "settings/setting_file_sink.h"
#include "util/commit_file.h"
#include "util/file_bytes.h"
#include "util/fs_names.h"
#include "util/path_search.h"
#include "util/systemd_units.h"
#include "util/text_utils.h"

// Handed to the spawned tools unchanged, since systemctl --user finds the user's instance through
// variables such as XDG_RUNTIME_DIR.
extern char** environ;

namespace {

// Reads a setting file for its two roots only; nothing is opened.
class Roots_SINK : public Setting_File_SINK {
public:
    int Open_RootFolder_OneSide(const wxString&, int side) override
    {
        // The range test keeps any other side number from writing outside m_Named. Returning 0
        // without looking at the folder means that one which is not mounted now can still be
        // scheduled.
        if (side == 0 || side == 1) m_Named[side] = true;
        return 0;
    }
    void Set_DiffChk_Box(bool) override {}
    void Set_Auto_Backup_Request(int16_t) override {}
    void Log_Line(const wxString&) override {}
    bool m_Named[2] = {false, false};
};

// Runs a program found on the PATH with its output (both streams) collected; the exit status,
// or -1 when it could not be started.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr)
{
    int fds[2];
    // O_CLOEXEC closes both pipe ends in the child at exec; the copies that dup2 makes on 1 and 2
    // do not carry the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    // With an empty standard input the child can neither wait for an answer nor take input meant
    // for this program.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call; posix_spawnp wants
    // a list that ends in a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string text;
    if (r == 0) {
        char buf[4096];
        ssize_t n;
        // End of file comes only when no write end is left open, so the parent's own has to be
        // closed before this loop. Reading to the end before waitpid also matters: a child that
        // fills the pipe would block, and waiting for it first would never return.
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) text.append(buf, (size_t)n);
    }
    ::close(fds[0]);
    if (r != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = text;
    // A child ended by a signal is reported as a shell does it: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A user systemd instance that answers: its state is one a timer can be enabled in.
bool User_Instance_Running()
{
    if (Find_On_Path(wxT("systemctl")).empty()) return false;
    std::string state;
    // The exit status is left aside on purpose: systemctl returns nonzero for "degraded", which is
    // good enough here. The printed word decides, and as error text lands in the same string, a
    // message about an unreachable bus matches none of the accepted states.
    Run({"systemctl", "--user", "is-system-running"}, &state);
    while (!state.empty() && (state.back() == '\n' || state.back() == ' ')) state.pop_back();
    return state == "running" || state == "degraded" || state == "starting" || state == "initializing";
}

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// For a shell line the user may copy: one argument in single quotes.
std::string Shell_Quote(const std::string& s)
{
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // \' and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What a user reads on the terminal: bytes that are not printable are written \xNN.
std::string Shown(const std::string& s) { return std::string(Log_Safe(From_FS(s)).utf8_str()); }

// A unit's file name as systemctl takes it: ours are printable ASCII (systemd's own escapes
// in them stay as they are); anything else is shown as a name.
std::string Shown_Unit(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x21 || c > 0x7E) return Shown(s);
    return s;
}

std::string Local_Time(int64_t t)
{
    char buf[32];
    struct tm tm_at;
    const time_t at = (time_t)t;
    localtime_r(&at, &tm_at);
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm_at);
    return buf;
}

// A run going on now: what it does, since when, its progress and its log file.
void Print_Run(FILE* out, const Run_STATUS& r, const char* indent)
{
    std::fprintf(out, "%srunning now: %s %s -> %s (pid %ld, since %s)\n", indent, r.m_Command.c_str(),
                 Shown(r.m_Source).c_str(), Shown(r.m_Destination).c_str(), r.m_Pid, Local_Time(r.m_Started).c_str());
    // Already a line for people (names in it escaped).
    if (!r.m_Progress.empty()) std::fprintf(out, "%s  progress: %s\n", indent, r.m_Progress.c_str());
    if (!r.m_Log_File.empty()) std::fprintf(out, "%s  log: %s\n", indent, Shown(r.m_Log_File).c_str());
}

// The path of the running binary, taken from the kernel because argv[0] may be relative or a bare
// name, which a unit started elsewhere could not use. Empty on failure.
std::string Self_Path()
{
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// The absolute form of a path: resolved when it exists, else joined to the current folder.
std::string Absolute(const std::string& path, bool must_exist)
{
    char real[PATH_MAX];
    // Resolving links gives different spellings of one existing file the same text, and so the
    // same unit name.
    if (::realpath(path.c_str(), real)) return real;
    // Scheduling needs the file to exist; unscheduling passes false, so that a schedule can be
    // removed after its setting file is gone.
    if (must_exist || path.empty()) return std::string();
    if (path[0] == '/') return path;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : std::string();
}

bool Read_Text(const std::string& path, std::string* text)
{
    return Read_Small_File(path, *text).m_Result == READ_OK;
}

// Replaces path with text (a temporary file beside it, then rename). 0 or an errno.
int Write_Text(const std::string& path, const std::string& text)
{
    Commit_FILE file;
    int r = file.Open(From_FS(path), 0644);
    if (r == 0) r = file.Write(text);
    if (r == 0) r = file.Commit();
    else file.Discard();
    // The Commit_FILE results are negated here, as callers hand the value to strerror.
    return -r;
}

// Makes every missing folder of dir (absolute), noting the ones it made, outermost first.
int Make_Dirs(const std::string& dir, std::vector<std::string>* made)
{
    // Starts at 1 so that the leading slash does not yield an empty first part. For "/a/b" it
    // stops at 2 and 4, handling "/a" and then "/a/b".
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0755) == 0) {
            // Only folders that this call really created are noted, because unscheduling later
            // tries to remove the noted ones.
            made->push_back(part);
        } else if (errno != EEXIST) {
            return errno;
        } else {
            struct stat st;
            // stat follows links, so a link to a folder is accepted, while a plain file in the way
            // ends the walk.
            if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
        }
    }
    return 0;
}

int Refuse(FILE* err, const std::string& why)
{
    // The fixed result lets a caller print the reason and leave with status 2 in one return
    // statement.
    std::fprintf(err, "quillmere-cli: %s\n", why.c_str());
    return 2;
}

bool Ends_With(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// What lies in the unit folder of one schedule of ours. A schedule writes the service, then
// the timer, each through a temporary file renamed into place; one stopped on the way leaves
// a service without a timer, or a temporary file of either.
struct Our_UNIT {
    std::string m_Base;
    std::string m_File;                 // the setting file its marker names
    bool m_Timer = false;               // BASE.timer, ours
    bool m_Service = false;             // BASE.service, ours
    std::vector<std::string> m_Temps;  // names of temporary files of either unit
    bool Complete() const { return m_Timer; }
};

// Whether name is a temporary file of unit (a bare name) in the unit folder.
bool Is_Temp_Of(const std::string& name, const std::string& unit)
{
    const std::string stem = Temp_Name_Stem(unit);
    return Is_Temp_Name(name) && name.size() == stem.size() + 8 && name.compare(0, stem.size(), stem) == 0;
}

// Every schedule of ours in the folder, finished or not, by unit name.
std::vector<Our_UNIT> Our_Units(const std::string& dir)
{
    std::vector<Our_UNIT> units;
    auto Unit = [&units](const std::string& base) -> Our_UNIT& {
        for (Our_UNIT& u : units)
            if (u.m_Base == base) return u;
        units.emplace_back();
        units.back().m_Base = base;
        return units.back();
    };
    DIR* d = ::opendir(dir.c_str());
    if (!d) return units;
    while (struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const bool temp = Is_Temp_Name(name) && name.compare(0, 11, ".quillmere-") == 0;
        if (!temp && name.compare(0, 10, "quillmere-") != 0) continue;
        std::string text, file;
        const bool marked = Read_Text(dir + "/" + name, &text) && Parse_Schedule_Timer(text, &file, nullptr, nullptr);
        if (temp) {
            // The unit it was written for: by its marker, else by the name it was cut from.
            std::string base;
            if (marked) base = Schedule_Unit_Base(file);
            if (!Is_Temp_Of(name, base + ".timer") && !Is_Temp_Of(name, base + ".service")) base.clear();
            if (base.empty()) {
                const std::string target = name.substr(1, name.size() - 1 - 18);
                for (const char* suffix : {".timer", ".service"})
                    if (Ends_With(target, suffix)) base = target.substr(0, target.size() - std::strlen(suffix));
            }
            if (base.empty()) continue;
            Our_UNIT& u = Unit(base);
            u.m_Temps.push_back(name);
            if (u.m_File.empty()) u.m_File = file;
        } else if (marked && Ends_With(name, ".timer")) {
            Our_UNIT& u = Unit(name.substr(0, name.size() - 6));
            u.m_Timer = true;
            u.m_File = file;  // the timer's word counts
        } else if (marked && Ends_With(name, ".service")) {
            Our_UNIT& u = Unit(name.substr(0, name.size() - 8));
            u.m_Service = true;
            if (!u.m_Timer) u.m_File = file;
        }
    }
    ::closedir(d);
    for (Our_UNIT& u : units) std::sort(u.m_Temps.begin(), u.m_Temps.end());
    std::sort(units.begin(), units.end(), [](const Our_UNIT& a, const Our_UNIT& b) { return a.m_Base < b.m_Base; });
    return units;
}

// The temporary files that stopped schedules of base left: every one that bears the name of
// either unit, whatever it holds (a name cut to fit is found too).
std::vector<std::string> Temps_Of(const std::string& dir, const std::string& base)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (Is_Temp_Of(name, base + ".timer") || Is_Temp_Of(name, base + ".service")) names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the file at path when it is there; false (and a line on err) when it stays.
bool Remove_File(const std::string& path, FILE* out, FILE* err)
{
    if (::unlink(path.c_str()) == 0) {
        std::fprintf(out, "Removed %s\n", Shown(path).c_str());
        return true;
    }
    if (errno == ENOENT) return true;
    std::fprintf(err, "quillmere-cli: cannot remove %s: %s\n", Shown(path).c_str(), std::strerror(errno));
    return false;
}

}  // namespace

std::string User_Unit_Dir()
{
    const char* config = getenv("XDG_CONFIG_HOME");
    // A relative value is passed over and HOME is tried instead.
    if (config && config[0] == '/') return std::string(config) + "/systemd/user";
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/systemd/user";
    return std::string();
}

int Schedule_Command(const std::string& file, const std::string& when, const std::vector<std::string>& pass_opts,
                     FILE* out, FILE* err)
{
    const std::string abs = Absolute(file, true);
    struct stat st;
    if (abs.empty() || ::stat(abs.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Refuse(err, "cannot schedule " + Shown(file) + ": no such setting file");
    Roots_SINK roots;
    wxString why;
    if (Read_SettingFile(From_FS(abs), roots, &why) != 0)
        return Refuse(err, "cannot schedule " + Shown(abs) + ": " + std::string(why.utf8_str()));
    if (!roots.m_Named[0] || !roots.m_Named[1])
        return Refuse(err, "cannot schedule " + Shown(abs) + ": it does not name both folders");
    std::string bad;
    if (!Calendar_Text_Ok(when, &bad)) return Refuse(err, bad);
    if (!Find_On_Path(wxT("systemd-analyze")).empty()) {
        std::string said;
        if (Run({"systemd-analyze", "calendar", when}, &said) != 0)
            return Refuse(err, "not a time systemd understands: " + Shown(when) + "\n" + Trimmed(said));
    }
    const std::string dir = User_Unit_Dir();
    if (dir.empty()) return Refuse(err, "cannot tell the user unit folder: neither XDG_CONFIG_HOME nor HOME is set");
    const std::string self = Self_Path();
    if (self.empty()) return Refuse(err, "cannot tell where this program lies");

    const std::string base = Schedule_Unit_Base(abs);
    const std::string timer_path = dir + "/" + base + ".timer";
    // A schedule made again keeps the note of the folders the first one made.
    const std::string service_path = dir + "/" + base + ".service";
    std::vector<std::string> made;
    std::string old;
    if (Read_Text(timer_path, &old) || Read_Text(service_path, &old)) Parse_Schedule_Timer(old, nullptr, nullptr, &made);
    if (const int e = Make_Dirs(dir, &made)) return Refuse(err, "cannot make " + Shown(dir) + ": " + std::strerror(e));
    // Enabling the timer makes its wants folder: that is made for it too.
    const std::string wants = dir + "/timers.target.wants";
    if (::stat(wants.c_str(), &st) != 0) made.push_back(wants);

    std::sort(made.begin(), made.end());  // outer folders sort first
    made.erase(std::unique(made.begin(), made.end()), made.end());

    std::vector<std::string> argv = {self, "--backup", "--notify"};
    argv.insert(argv.end(), pass_opts.begin(), pass_opts.end());
    argv.push_back(abs);
    const Schedule_UNITS units = Make_Schedule_Units(abs, argv, when, made);
    // The timer last: until it is in place nothing starts the service, and a schedule stopped
    // before leaves what `schedules` shows as unfinished and `unschedule` removes.
    if (const int e = Write_Text(service_path, units.m_Service))
        return Refuse(err, "cannot write " + Shown(service_path) + ": " + std::strerror(e));
    if (const int e = Write_Text(timer_path, units.m_Timer))
        return Refuse(err, "cannot write " + Shown(timer_path) + ": " + std::strerror(e));
    std::fprintf(out, "Wrote %s\nWrote %s\n", Shown(service_path).c_str(), Shown(timer_path).c_str());
    // What an earlier schedule of this file left when it was stopped.
    for (const std::string& name : Temps_Of(dir, base)) Remove_File(dir + "/" + name, out, err);

    const std::string timer = base + ".timer";
    if (User_Instance_Running()) {
        std::string said;
        if (Run({"systemctl", "--user", "daemon-reload"}, &said) != 0 ||
            Run({"systemctl", "--user", "enable", "--now", timer}, &said) != 0) {
            std::fprintf(err, "quillmere-cli: systemctl could not enable %s:\n%s\n", Shown_Unit(timer).c_str(),
                         Trimmed(said).c_str());
            return 2;
        }
        std::fprintf(out, "Enabled %s (%s)\n", Shown_Unit(timer).c_str(), Shown(when).c_str());
    } else {
        std::fprintf(out,
                     "No user systemd instance is running here. To start the schedule, run:\n"
                     "  systemctl --user daemon-reload\n"
                     "  systemctl --user enable --now %s\n",
                     Shell_Quote(timer).c_str());
    }
    return 0;
}

int Unschedule_Command(const std::string& file, FILE* out, FILE* err)
{
    const std::string dir = User_Unit_Dir();
    if (dir.empty()) return Refuse(err, "cannot tell the user unit folder: neither XDG_CONFIG_HOME nor HOME is set");
    const std::string abs = Absolute(file, false);
    // The units named after the file where it is now, finished or not; else those whose marker
    // names it (the file may have moved since).
    const std::string here = abs.empty() ? std::string() : Schedule_Unit_Base(abs);
    const std::vector<Our_UNIT> units = Our_Units(dir);
    std::string base;
    for (const Our_UNIT& u : units)
        if (u.m_Base == here) base = here;
    if (base.empty() && !here.empty() && !Temps_Of(dir, here).empty()) base = here;
    if (base.empty())
        for (const Our_UNIT& u : units)
            if (!u.m_File.empty() && (u.m_File == abs || u.m_File == file)) base = u.m_Base;
    if (base.empty()) {
        std::fprintf(err, "quillmere-cli: no schedule for %s\n", Shown(file).c_str());
        return 1;
    }
    const std::string timer = base + ".timer";
    const std::string timer_path = dir + "/" + timer, service_path = dir + "/" + base + ".service";
    // The folders made for it, as the timer notes them, or the service of a schedule stopped
    // before its timer was written. A temporary file may be cut short anywhere: never read.
    std::vector<std::string> made;
    std::string text;
    if (Read_Text(timer_path, &text) || Read_Text(service_path, &text)) Parse_Schedule_Timer(text, nullptr, nullptr, &made);
    const bool running = User_Instance_Running();
    struct stat st;
    const bool had_timer = ::lstat(timer_path.c_str(), &st) == 0;
    if (running && had_timer) Run({"systemctl", "--user", "disable", "--now", timer});
    int rc = 0;
    const std::string link = dir + "/timers.target.wants/" + timer;
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(link.c_str()) != 0) rc = 2;
    std::vector<std::string> paths = {timer_path, service_path};
    for (const std::string& name : Temps_Of(dir, base)) paths.push_back(dir + "/" + name);
    for (const std::string& p : paths)
        if (!Remove_File(p, out, err)) rc = 2;
    if (running) Run({"systemctl", "--user", "daemon-reload"});
    // Innermost first; a folder that still holds anything stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (::rmdir(it->c_str()) == 0) std::fprintf(out, "Removed %s\n", Shown(*it).c_str());
    return rc;
}

int List_Schedules_Command(FILE* out, FILE*)
{
    const std::string dir = User_Unit_Dir();
    const std::vector<Our_UNIT> units = dir.empty() ? std::vector<Our_UNIT>() : Our_Units(dir);
    const std::string status = Run_Status_Folder();
    std::vector<Run_STATUS> runs = Live_Runs(status);
    // Runs of no schedule listed here are shown at the end.
    auto Runs_Of = [&runs](const std::string& file) {
        std::vector<Run_STATUS> mine;
        for (auto it = runs.begin(); it != runs.end();) {
            if (!file.empty() && it->m_Setting_File == file) {
                mine.push_back(*it);
                it = runs.erase(it);
            } else {
                ++it;
            }
        }
        return mine;
    };
    if (units.empty()) std::fprintf(out, "No schedules.\n");
    const bool running = !units.empty() && User_Instance_Running();
    for (const Our_UNIT& u : units) {
        const std::string file = u.m_File.empty() ? std::string("(setting file unknown)") : Shown(u.m_File);
        if (u.Complete()) {
            const std::string timer = u.m_Base + ".timer";
            std::string text, when;
            Read_Text(dir + "/" + timer, &text);
            Parse_Schedule_Timer(text, nullptr, &when, nullptr);
            std::fprintf(out, "%s  %s  %s\n", Shown_Unit(timer).c_str(), Shown(when).c_str(), file.c_str());
            if (running) {
                std::string next;
                if (Run({"systemctl", "--user", "show", "-p", "NextElapseUSecRealtime", "--value", timer}, &next) == 0 &&
                    !Trimmed(next).empty())
                    std::fprintf(out, "  next run: %s\n", Trimmed(next).c_str());
            }
            const std::vector<Run_STATUS> now = Runs_Of(u.m_File);
            for (const Run_STATUS& r : now) Print_Run(out, r, "  ");
            Run_STATUS last;
            if (now.empty() && !u.m_File.empty() && Last_Run_Of(status, u.m_File, &last)) {
                std::fprintf(out, "  last run: %s, exit status %d\n", Local_Time(last.m_Ended).c_str(), last.m_Exit);
                if (!last.m_Log_File.empty()) std::fprintf(out, "    log: %s\n", Shown(last.m_Log_File).c_str());
            }
        } else {
            const std::string name = u.m_Service ? u.m_Base + ".service" : u.m_Temps.front();
            std::fprintf(out, "%s  (unfinished)  %s\n", Shown_Unit(name).c_str(), file.c_str());
            std::fprintf(out, "  a schedule stopped before its timer was written; nothing runs it. "
                              "\"unschedule\" removes it\n");
        }
        for (const std::string& t : u.m_Temps)
            if (u.Complete() || u.m_Service || t != u.m_Temps.front())
                std::fprintf(out, "  left over: %s\n", Shown_Unit(t).c_str());
    }
    for (const Run_STATUS& r : runs) Print_Run(out, r, "");
    return 0;
}
