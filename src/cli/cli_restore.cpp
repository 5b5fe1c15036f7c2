#include "cli/cli_restore.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <wx/app.h>
#include <wx/init.h>

#include "cli/cli_driver.h"
#include "cli/cli_progress.h"
#include "cli/cli_signals.h"
#include "ops/backup/kept_replaced.h"
#include "ops/disk/held_root.h"
#include "ops/restore/restore.h"
#include "ops/restore/versions.h"
#include "session/run_status.h"
#include "settings/setting_file.h"
#include "util/fd_budget.h"
#include "util/fs_names.h"
#include "util/run_log_file.h"
#include "util/text_utils.h"

namespace {

int Usage_Error(const std::string& msg)
{
    std::fprintf(stderr, "quillmere-cli: %s\nTry 'quillmere-cli --help' for more.\n", msg.c_str());
    return 2;
}

enum {
    opt_To = 256,
    opt_Overwrite_Newer,
    opt_In_Place,
    opt_Version,
    opt_Progress,
    opt_No_Progress,
    opt_Copy_Threads,
};

const struct option k_Options[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"to", required_argument, nullptr, opt_To},
    {"overwrite-newer", no_argument, nullptr, opt_Overwrite_Newer},
    {"in-place", no_argument, nullptr, opt_In_Place},
    {"version", required_argument, nullptr, opt_Version},
    {"progress", no_argument, nullptr, opt_Progress},
    {"no-progress", no_argument, nullptr, opt_No_Progress},
    {"copy-threads", required_argument, nullptr, opt_Copy_Threads},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The options of the main parser that take a value, so their values are not taken for the
// command when it is looked for.
bool Takes_Value(const char* arg)
{
    static const char* const k[] = {"--dead-band", "--keep-replaced-days", "--exclude", "--exclude-from",
                                    "--to", "--version", "--copy-threads"};
    if (std::strchr(arg, '=')) return false;
    for (const char* o : k)
        if (std::strcmp(arg, o) == 0) return true;
    return false;
}

// The command word: the first operand, or null.
const char* Command_Of(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) return i + 1 < argc ? argv[i + 1] : nullptr;
        if (a[0] == '-' && a[1]) {
            if (Takes_Value(a)) ++i;
            continue;
        }
        return a;
    }
    return nullptr;
}

// Only the roots of a setting file are wanted here: nothing is listed.
class Roots_SINK : public Setting_File_SINK {
public:
    int Open_RootFolder_OneSide(const wxString& path, int side) override
    {
        m_Root[side & 1] = path;
        return 0;
    }
    void Set_DiffChk_Box(bool) override {}
    void Set_Auto_Backup_Request(int16_t) override {}
    void Log_Line(const wxString&) override {}
    wxString m_Root[2];
};

bool Is_File(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path the user gave: below the root, or a full path inside the destination or the source
// (as a shell completes it), made relative. false when it names nothing below a root.
// The absolute spellings of a folder: as written (made absolute) and with its links resolved.
std::vector<std::string> Spellings(const std::string& folder)
{
    std::vector<std::string> out;
    if (folder.empty()) return out;
    std::string abs = folder;
    char buf[PATH_MAX];
    if (abs[0] != '/' && ::getcwd(buf, sizeof buf)) abs = std::string(buf) + "/" + abs;
    out.push_back(abs);
    if (::realpath(folder.c_str(), buf)) out.push_back(buf);
    for (std::string& s : out)
        while (s.size() > 1 && s.back() == '/') s.pop_back();
    return out;
}

bool Rel_Path(std::string path, const std::string& dst, const std::string& src, std::string& rel)
{
    if (!path.empty() && path[0] == '/') {
        bool found = false;
        for (const std::string& root : {dst, src}) {
            for (const std::string& r : Spellings(root)) {
                if (path.compare(0, r.size() + 1, r + "/") != 0) continue;
                path = path.substr(r.size() + 1);
                found = true;
                break;
            }
            if (found) break;
        }
    }
    return Restore_Path_Ok(path, rel);
}

std::string Local_Time(time_t t)
{
    struct tm tm;
    char buf[32];
    if (!localtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm)) return "?";
    return buf;
}

int List_Versions(const std::string& dst, const std::string& rel)
{
    Held_ROOT root;
    const int r = root.Open(From_FS(dst));
    if (r < 0) {
        std::fprintf(stderr, "quillmere-cli: %s: the destination folder cannot be opened: %s\n", dst.c_str(),
                     std::strerror(-r));
        return 2;
    }
    std::vector<Kept_VERSION> v;
    const int e = List_Kept_Versions(root.Fd(), rel, v);
    if (e < 0) {
        std::fprintf(stderr, "quillmere-cli: %s/.qlmr-replaced cannot be read: %s\n", dst.c_str(), std::strerror(-e));
        return 2;
    }
    if (v.empty()) {
        std::fprintf(stderr, "quillmere-cli: no kept versions of %s\n", To_FS(Log_Safe(From_FS(rel))).c_str());
        return 1;
    }
    std::printf("%-20s %-19s %14s  %s\n", "RUN", "RUN TIME", "SIZE", "MODIFIED");
    for (const Kept_VERSION& k : v)
        std::printf("%-20s %-19s %14lld  %s%s\n", k.m_Run.c_str(), Local_Time(k.m_When).c_str(), (long long)k.m_Size,
                    Local_Time(k.m_Mtime.tv_sec).c_str(), k.m_Link ? "  (link)" : "");
    return 0;
}

}  // namespace

int Restore_Cli_Main(int argc, char** argv, const char* usage)
{
    const char* word = Command_Of(argc, argv);
    if (!word || (std::strcmp(word, "restore") != 0 && std::strcmp(word, "versions") != 0)) return -1;
    const std::string verb = word;
    bool quiet = false, verbose = false, overwrite_newer = false, in_place = false;
    int progress = Cli_PROGRESS::k_Auto, threads = 4;
    std::string to, run;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, ":qvh", k_Options, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'h': std::fputs(usage, stdout); return 0;
        case 'q': quiet = true; break;
        case 'v': verbose = true; break;
        case opt_To:
            if (!*optarg) return Usage_Error("--to needs a folder");
            to = optarg;
            break;
        case opt_Overwrite_Newer: overwrite_newer = true; break;
        case opt_In_Place: in_place = true; break;
        case opt_Version: run = optarg; break;
        case opt_Progress: progress = Cli_PROGRESS::k_On; break;
        case opt_No_Progress: progress = Cli_PROGRESS::k_Off; break;
        case opt_Copy_Threads: {
            char* end = nullptr;
            const long n = std::strtol(optarg, &end, 10);
            if (!*optarg || *end || n < 0 || n > 64) return Usage_Error("--copy-threads needs a number from 0 to 64");
            threads = (int)n;
            break;
        }
        case ':': return Usage_Error(std::string("option '") + argv[optind - 1] + "' needs a value");
        default: return Usage_Error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    std::vector<std::string> args(argv + optind, argv + argc);
    // args[0] is the command.
    if (verb == "versions" && (!to.empty() || overwrite_newer || in_place || !run.empty()))
        return Usage_Error("versions takes no --to, --overwrite-newer, --in-place or --version");
    if (in_place && run.empty()) return Usage_Error("--in-place goes with --version");
    if (in_place && !to.empty()) return Usage_Error("--in-place and --to exclude each other");
    time_t when;
    if (!run.empty() && !Parse_Run_Folder_Name(run, when))
        return Usage_Error("--version needs a run folder's name (YYYY-MM-DD_HHMMSS), as versions lists them");

    wxApp::SetInstance(new wxAppConsole());
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fprintf(stderr, "quillmere-cli: cannot initialise\n");
        return 2;
    }
    Init_FileName_Conv();

    // The roots: a setting file, or the folders themselves.
    std::string src, dst;
    size_t first_path;
    if (args.size() >= 2 && Is_File(args[1])) {
        Roots_SINK sink;
        wxString why;
        if (Read_SettingFile(From_FS(args[1]), sink, &why) != 0) {
            std::fprintf(stderr, "quillmere-cli: %s: %s\n", args[1].c_str(), To_FS(why).c_str());
            return 2;
        }
        src = To_FS(sink.m_Root[0]);
        dst = To_FS(sink.m_Root[1]);
        if (dst.empty() || (verb == "restore" && src.empty() && to.empty())) {
            std::fprintf(stderr, "quillmere-cli: %s: names no %s folder\n", args[1].c_str(),
                         dst.empty() ? "destination" : "source");
            return 2;
        }
        first_path = 2;
    } else if (verb == "versions" && args.size() == 3) {
        dst = args[1];
        first_path = 2;
    } else {
        if (args.size() < 4)
            return Usage_Error(verb == "restore" ? "restore needs a setting file or two folders, and the paths to restore"
                                                 : "versions needs a setting file or the folders, and one path");
        src = args[1];
        dst = args[2];
        first_path = 3;
    }
    std::vector<std::string> paths;
    for (size_t i = first_path; i < args.size(); ++i) {
        std::string rel;
        if (!Rel_Path(args[i], dst, src, rel)) return Usage_Error("'" + args[i] + "' names nothing below the root");
        paths.push_back(rel);
    }
    if (paths.empty()) return Usage_Error(verb + " needs a path below the destination root");
    if (verb == "versions") {
        if (paths.size() != 1) return Usage_Error("versions takes one path");
        return List_Versions(dst, paths[0]);
    }

    Restore_REQUEST req;
    req.m_Dst_Root = From_FS(dst);
    req.m_Target_Root = From_FS(to.empty() ? src : to);
    req.m_Overwrite_Newer = overwrite_newer;
    req.m_Copy_Threads = threads;
    req.m_pOutcome = std::make_shared<Restore_OUTCOME>();
    for (const std::string& p : paths) {
        if (run.empty()) req.m_Items.push_back({p, p});
        else req.m_Items.push_back({Kept_Version_Rel(run, p), to.empty() && !in_place ? Beside_Rel(p, run) : p});
    }
    const std::shared_ptr<Restore_OUTCOME> outcome = req.m_pOutcome;

    Raise_Open_File_Limit();
    Install_Stop_Signals();
    int rc;
    {
        Cli_DRIVER driver;
        driver.Set_Progress(progress == Cli_PROGRESS::k_Auto && quiet ? Cli_PROGRESS::k_Off : progress);
        driver.Set_Quiet(quiet);
        driver.Set_Status_Folder(Run_Status_Folder());
        {
            DualTreeCtl_ROOT* root = driver.m_Holder.Root();
            Tree_LOCK lock(root->m_Tree_Lock);
            root->m_Name[0] = req.m_Target_Root;
            root->m_Name[1] = req.m_Dst_Root;
        }
        driver.Open_Log_File(Run_Log_Folder());
        req.m_Record_In_Catalog = true;
        rc = driver.Run_Job(std::make_unique<Restore_THREAD>(&driver, std::move(req)), "restore");
        if (rc == 0) {
            if (!outcome->m_Done || outcome->m_Aborted) {
                driver.Run_Error(wxT("the restore could not start or was aborted (the log says why)"));
                rc = 2;
            } else {
                for (const Restore_FAILURE& f : outcome->m_Failures)
                    driver.Run_Error(wxT("not restored: ") + Log_Safe(f.m_Path) + wxT(": ") + f.m_Why);
                rc = outcome->m_Errors > 0 ? 1 : 0;
            }
        }
        driver.Finish();
        driver.End_Status(rc);
        if (verbose) {
            const wxString& log = driver.Log_File_Path();
            std::fprintf(stderr, "quillmere-cli: exit status %d; log file: %s\n", rc,
                         log.empty() ? "(none)" : (const char*)log.utf8_str());
        }
    }
    if (const int sig = Stop_Signal_Caught()) Die_By_Signal(sig);
    return rc;
}
