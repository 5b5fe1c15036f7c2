/*
 * Turns a setting file into a pair of systemd user units, takes such a pair away again, and lists
 * the ones that exist. No registry is kept: the timer file itself carries the setting file's path,
 * the time and the folders created for it, and Parse_Schedule_Timer reads these back when a
 * schedule is replaced, removed or listed. Scheduling runs its checks before it touches the disk,
 * then writes the units, then asks systemctl to enable them. Calls to the systemd tools go through
 * Run, and commands that change units still do their file work when no user instance answers.
 */
#include "cli/cli_schedule.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The timer file and the setting file it names, of every timer of ours in the folder.
std::vector<std::pair<std::string, std::string>> Our_Timers(const std::string& dir)
{
    std::vector<std::pair<std::string, std::string>> found;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return found;
    while (struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const std::string suffix = ".timer";
        // The length test comes before the suffix comparison because name.size() - suffix.size()
        // would wrap around for a shorter name. The name alone is not enough: the text must also
        // parse as one of our timers.
        if (name.compare(0, 10, "quillmere-") != 0 || name.size() <= suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string text, file;
        if (Read_Text(dir + "/" + name, &text) && Parse_Schedule_Timer(text, &file, nullptr, nullptr))
            found.emplace_back(name, file);
    }
    ::closedir(d);
    // readdir gives no useful order; sorting makes the listing stable.
    std::sort(found.begin(), found.end());
    return found;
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
    // Without systemd-analyze only the check by Calendar_Text_Ok applies. When the tool is found,
    // any nonzero result refuses the time, including the -1 for a failed start.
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
    std::vector<std::string> made;
    std::string old;
    if (Read_Text(timer_path, &old)) Parse_Schedule_Timer(old, nullptr, nullptr, &made);
    // From here on the disk changes; the refusals above leave it as it was. New folders are added
    // to those read from the old timer, because on a second run mkdir finds them present and would
    // note nothing.
    if (const int e = Make_Dirs(dir, &made)) return Refuse(err, "cannot make " + Shown(dir) + ": " + std::strerror(e));
    // Enabling the timer makes its wants folder: that is made for it too.
    const std::string wants = dir + "/timers.target.wants";
    // Noted before systemctl creates it, since afterwards it could not be told from a folder that
    // was there already.
    if (::stat(wants.c_str(), &st) != 0) made.push_back(wants);

    std::sort(made.begin(), made.end());  // outer folders sort first
    // unique drops only neighbours, hence the sort first. A folder appears twice when the old
    // timer noted it, it was deleted since, and it has just been made again.
    made.erase(std::unique(made.begin(), made.end()), made.end());

    // --backup makes the run a backup even if the setting file does not ask for one. The file goes
    // last as the only argument that is not an option, which is the form main accepts with
    // --backup.
    std::vector<std::string> argv = {self, "--backup", "--notify"};
    argv.insert(argv.end(), pass_opts.begin(), pass_opts.end());
    argv.push_back(abs);
    const Schedule_UNITS units = Make_Schedule_Units(abs, argv, when, made);
    const std::string service_path = dir + "/" + base + ".service";
    // The service is written first, so a failure here does not leave a new timer with nothing to
    // start.
    if (const int e = Write_Text(service_path, units.m_Service))
        return Refuse(err, "cannot write " + Shown(service_path) + ": " + std::strerror(e));
    if (const int e = Write_Text(timer_path, units.m_Timer))
        return Refuse(err, "cannot write " + Shown(timer_path) + ": " + std::strerror(e));
    std::fprintf(out, "Wrote %s\nWrote %s\n", Shown(service_path).c_str(), Shown(timer_path).c_str());

    const std::string timer = base + ".timer";
    if (User_Instance_Running()) {
        std::string said;
        // The reload has to come first for systemd to see the new text. The || stops at the first
        // failure, so said holds the output of the command that failed; the unit files stay in
        // place.
        if (Run({"systemctl", "--user", "daemon-reload"}, &said) != 0 ||
            Run({"systemctl", "--user", "enable", "--now", timer}, &said) != 0) {
            std::fprintf(err, "quillmere-cli: systemctl could not enable %s:\n%s\n", Shown(timer).c_str(),
                         Trimmed(said).c_str());
            return 2;
        }
        std::fprintf(out, "Enabled %s (%s)\n", Shown(timer).c_str(), Shown(when).c_str());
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
    std::string base = abs.empty() ? std::string() : Schedule_Unit_Base(abs);
    std::string text;
    if (base.empty() || !Read_Text(dir + "/" + base + ".timer", &text)) {
        // The file may have moved since: look for a timer of ours that names it.
        base.clear();
        // Both the absolute path and the text as typed are compared with the path stored in each
        // timer. Dropping the 6 characters of ".timer" gives the base name.
        for (const auto& t : Our_Timers(dir))
            if (t.second == abs || t.second == file) base = t.first.substr(0, t.first.size() - 6);
        if (base.empty() || !Read_Text(dir + "/" + base + ".timer", &text)) {
            std::fprintf(err, "quillmere-cli: no schedule for %s\n", Shown(file).c_str());
            return 1;
        }
    }
    std::vector<std::string> made;
    // The list of folders is taken from the text before the timer holding it is deleted.
    Parse_Schedule_Timer(text, nullptr, nullptr, &made);
    const std::string timer = base + ".timer";
    const bool running = User_Instance_Running();
    // The result is not needed: the link and both unit files are removed by hand below, which also
    // covers the case without a running instance.
    if (running) Run({"systemctl", "--user", "disable", "--now", timer});
    int rc = 0;
    const std::string link = dir + "/timers.target.wants/" + timer;
    struct stat st;
    // lstat looks at the link itself, so one whose target is gone is still found. Normally disable
    // has already removed it.
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(link.c_str()) != 0) rc = 2;
    for (const std::string& p : {dir + "/" + timer, dir + "/" + base + ".service"}) {
        if (::unlink(p.c_str()) == 0) {
            std::fprintf(out, "Removed %s\n", Shown(p).c_str());
        } else if (errno != ENOENT) {
            // A unit that is already missing is no failure, and an error on the first file does
            // not keep the second from being tried.
            std::fprintf(err, "quillmere-cli: cannot remove %s: %s\n", Shown(p).c_str(), std::strerror(errno));
            rc = 2;
        }
    }
    // Done after the files are gone, so that systemd drops the units from memory.
    if (running) Run({"systemctl", "--user", "daemon-reload"});
    // Innermost first; a folder that still holds anything stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (::rmdir(it->c_str()) == 0) std::fprintf(out, "Removed %s\n", Shown(*it).c_str());
    // A folder that could not be removed does not change the status.
    return rc;
}

int List_Schedules_Command(FILE* out, FILE*)
{
    const std::string dir = User_Unit_Dir();
    // An empty folder name skips the search; the decltype only gives both branches the same type,
    // an empty list.
    const auto timers = dir.empty() ? decltype(Our_Timers(dir))() : Our_Timers(dir);
    if (timers.empty()) {
        std::fprintf(out, "No schedules.\n");
        return 0;
    }
    const bool running = User_Instance_Running();
    for (const auto& t : timers) {
        // Our_Timers returns just the name and the setting file, so the timer is read again for
        // its time.
        std::string text, when;
        Read_Text(dir + "/" + t.first, &text);
        Parse_Schedule_Timer(text, nullptr, &when, nullptr);
        std::fprintf(out, "%s  %s  %s\n", Shown(t.first).c_str(), Shown(when).c_str(), Shown(t.second).c_str());
        if (running) {
            std::string next;
            // Without a value, or when the query fails, the timer is listed with no next-run line.
            if (Run({"systemctl", "--user", "show", "-p", "NextElapseUSecRealtime", "--value", t.first}, &next) == 0 &&
                !Trimmed(next).empty())
                std::fprintf(out, "  next run: %s\n", Trimmed(next).c_str());
        }
    }
    return 0;
}
