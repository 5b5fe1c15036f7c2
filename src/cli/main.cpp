// quillmere-cli: check or back up a pair of folders without a window.
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <cerrno>
#include <getopt.h>
#include <string>
#include <wx/app.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <wx/init.h>

#include "cli/cli_driver.h"
#include "cli/cli_restore.h"
#include "cli/cli_history.h"
#include "ops/backup/remote_backup.h"
#include "ops/remote/rclone_rc.h"
#include "cli/cli_schedule.h"
#include "cli/cli_signals.h"
#include "model/compare_settings.h"
#include "qlmr_version.h"
#include "model/pair_options.h"
#include "util/exclude_file.h"
#include "util/exclude_rules.h"
#include "util/fd_budget.h"
#include "util/malloc_arenas.h"
#include "util/fs_names.h"

namespace {

const char* k_Usage =
    "Usage: quillmere-cli [OPTIONS] check SOURCE DESTINATION\n"
    "       quillmere-cli [OPTIONS] backup SOURCE DESTINATION\n"
    "       quillmere-cli [OPTIONS] FILE.qlmr\n"
    "       quillmere-cli [OPTIONS] verify FILE.qlmr | SOURCE DESTINATION\n"
    "       quillmere-cli [--json] history FILE.qlmr | DESTINATION\n"
    "       quillmere-cli [COMPARISON OPTIONS] schedule FILE.qlmr WHEN\n"
    "       quillmere-cli unschedule FILE.qlmr\n"
    "       quillmere-cli schedules\n"
    "       quillmere-cli [RESTORE OPTIONS] restore FILE.qlmr|SOURCE DESTINATION PATH...\n"
    "       quillmere-cli versions FILE.qlmr|[SOURCE] DESTINATION PATH\n"
    "Options may stand anywhere, before or after the command and its operands; \"--\" ends\n"
    "them (an operand after it may start with '-'). A value follows \"=\" or comes as the next\n"
    "argument (--dead-band=4, --dead-band 4).\n"
    "\n"
    "  check    compares the two folder trees and prints the log of the check, then one\n"
    "           line per top-level entry that differs, each saying how: source-only,\n"
    "           destination-only, source-newer, destination-newer, size-differs,\n"
    "           folder-differs (something below it differs) or unreadable. Its exit status\n"
    "           says whether a backup would copy anything, by the backup's own rule.\n"
    "  backup   copies what is missing or newer on the source into the destination (never\n"
    "           overwrites a newer destination file, deletes only temporary files a stopped\n"
    "           run of its own left behind), then reads the destination again and checks it.\n"
    "  FILE.qlmr\n"
    "           reads a setting file as the window does at start-up: it sets the source\n"
    "           and destination folders it names and the difference-check mode. When the\n"
    "           file asks for an automatic backup (\".Auto_Backup = ON ;\") this runs\n"
    "           \"backup\", otherwise \"check\", with the same exit status. A file that cannot\n"
    "           be read, that does not name both folders, or whose folders cannot be used\n"
    "           could not start (2).\n"
    "           When the file switches the difference check off (\".Auto_Diff_Check =\n"
    "           OFF ;\"), nothing is checked: without a backup the two folders are only\n"
    "           listed, the log says that the check is off, the top-level entries that\n"
    "           differ by that listing alone are printed and the exit status is 0; with\n"
    "           a backup, no check follows it.\n"
    "  verify FILE.qlmr | SOURCE DESTINATION\n"
    "           reads every destination file the catalogue (DEST/.qlmr/catalog.sqlite)\n"
    "           knows and checks its content against the hash recorded when it was\n"
    "           copied. One line for each file that is not intact: corrupt (same size\n"
    "           and time, other content), changed since the backup (size or time\n"
    "           differ), missing, unreadable, not recorded. A file missing from both\n"
    "           sides (\"removed from both\") does not count. A corrupt copy whose\n"
    "           source still has the file is given an older time, so that the next\n"
    "           backup replaces it. Exit status: 0 everything intact (changed and not\n"
    "           recorded do not count), 1 something corrupt, missing or unreadable, 2\n"
    "           could not start (no catalogue and no --against-source, a folder\n"
    "           missing, the destination in use) or aborted.\n"
    "  history FILE.qlmr | DESTINATION\n"
    "           lists the runs the destination's catalogue holds, newest first: when,\n"
    "           kind (backup, verify, restore), what was copied, verified or restored,\n"
    "           failures, exit status, log file (2: no catalogue there).\n"
    "  schedule FILE.qlmr WHEN\n"
    "           writes a systemd user service and timer (in $XDG_CONFIG_HOME/systemd/user,\n"
    "           default ~/.config/systemd/user) that back up the pair of the setting file\n"
    "           at WHEN: hourly, daily, weekly or any OnCalendar= expression (checked with\n"
    "           systemd-analyze calendar), running \"quillmere-cli --backup --notify\" with\n"
    "           the options given here and the file's absolute path. A run missed while the\n"
    "           machine was off happens at the next boot. With a user systemd instance\n"
    "           running, the timer is enabled at once; otherwise the two commands that do\n"
    "           it are printed. Scheduling the same file again replaces its schedule.\n"
    "           The units run at Nice=10 in the idle I/O class; their names hold the file\n"
    "           name (cut when long) and a hash of its path.\n"
    "  unschedule FILE.qlmr\n"
    "           disables and removes the schedule of that setting file (1: it had none).\n"
    "  schedules\n"
    "           lists the schedules made here, with their next run when systemd can tell,\n"
    "           a run of one going on now (its progress and log file) or how the last one\n"
    "           ended, then the other runs going on now.\n"
    "  restore FILE.qlmr|SOURCE DESTINATION PATH...\n"
    "           copies the named entries of the destination (files, links or whole\n"
    "           folders; PATH below the root, or a full path inside either folder) back into\n"
    "           the source, or with --to into another folder, at the same path below it.\n"
    "           Nothing is deleted; a file is written under a temporary name and renamed;\n"
    "           no link is followed on the way; a newer file is not replaced (unless\n"
    "           --overwrite-newer), nor an entry of another kind, nor a write-protected\n"
    "           file; one of the same size and time is left as it is. Files keep their\n"
    "           time and mode; a restored folder gets the destination folder's mode and\n"
    "           times after its content. The folder written into is locked as a backup\n"
    "           locks its destination. Each failure is named on stderr at the end (exit\n"
    "           status 1).\n"
    "  versions FILE.qlmr|[SOURCE] DESTINATION PATH\n"
    "           lists the old versions of the file PATH that backups kept with\n"
    "           --keep-replaced (DEST/.qlmr-replaced/RUN/PATH), newest first: the run, its\n"
    "           time, the size and the modification time (1: none kept).\n"
    "\n"
    "Restore options:\n"
    "      --to=FOLDER\n"
    "        restore into FOLDER (which must exist) instead of the source: PATH goes to\n"
    "        FOLDER/PATH\n"
    "      --overwrite-newer\n"
    "        also replace a file that is newer than the one restored\n"
    "      --version=RUN\n"
    "        restore the old version kept by the run RUN (as versions lists it) instead of\n"
    "        the current copy; it goes beside the file as \"NAME (RUN).EXT\" unless --to or\n"
    "        --in-place\n"
    "      --in-place\n"
    "        with --version: put the old version at the file's own name (a newer current\n"
    "        file needs --overwrite-newer too)\n"
    "      --copy-threads=N\n"
    "        files copied at once (default 4; 0 copies one after the other)\n"
    "  -q, --quiet, -v, --verbose, --progress, --no-progress\n"
    "        as for a backup\n"
    "\n"
    "SOURCE and DESTINATION are folders, or rclone:REMOTE:PATH for a remote of the user's\n"
    "rclone config (as \"rclone listremotes\" shows it, without its colon) and a path on it;\n"
    "rclone's config holds the credentials (RCLONE_CONFIG is passed through). check works\n"
    "with either side remote; backup onto a remote from a local source (see README,\n"
    "\"Remote sides\").\n"
    "\n"
    "Exit status:\n"
    "  0        finished, nothing failed (check: a backup would copy nothing; the\n"
    "           destination may hold more, or newer files)\n"
    "  1        finished, but something failed or was not copied (check: a backup would\n"
    "           copy something - a file, a folder to create, an entry of another kind in the\n"
    "           way - or something could not be read)\n"
    "  2        could not start or was aborted: a folder missing, the two folders nested or\n"
    "           the same, the destination in use by another run, a bad setting file, the\n"
    "           destination gone, full, read-only or failing, a source or destination on a\n"
    "           network or FUSE mount that stopped answering, a usage error\n"
    "  128+N    stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP): the running copy\n"
    "           is stopped and its temporary file removed, then the program ends by that\n"
    "           signal. A closed output pipe does not stop the run.\n"
    "\n"
    "Options:\n"
    "  -n, --dry-run\n"
    "        a backup only checks: what it would copy, with the check's exit status (with\n"
    "        FILE.qlmr: the file's automatic backup too); nothing is written\n"
    "  -q, --quiet\n"
    "        no log lines on stdout (the log file keeps them all); the difference lines, a\n"
    "        verify's lines (STATE PATH for each file not intact) and errors are still\n"
    "        printed; no progress line unless --progress\n"
    "  -v, --verbose\n"
    "        at the end, the exit status and the path of the run's log file on stderr\n"
    "      --json\n"
    "        stdout carries only JSON, one object a line: one for each entry acted on (a\n"
    "        copy of a backup, a difference of a check, a file of a verify that is not\n"
    "        intact, a run of history) and one summary at the end (see README, \"JSON\n"
    "        output\"); the log goes to the log file only\n"
    "\n"
    "Verify options:\n"
    "      --against-source\n"
    "        also compare the content of each pair whose size and time say equal with\n"
    "        the source file (works without a catalogue)\n"
    "      --record\n"
    "        files the catalogue does not know are hashed now and recorded (makes the\n"
    "        catalogue when there is none: a baseline for a backup made before it)\n"
    "      --forget-missing\n"
    "        drop the catalogue's rows of files no longer at the destination\n"
    "      --nice\n"
    "        read at idle I/O priority and nice 10, so other work goes first\n"
    "\n"
    "Comparison options (a schedule passes them on to its runs):\n"
    "      --dead-band=N\n"
    "        seconds two equal-sized files may differ in time and still count as the\n"
    "        same (default 2)\n"
    "      --case-sensitive\n"
    "        pair names of the two sides exactly (default: ignore letter case and\n"
    "        composed/decomposed spelling when pairing)\n"
    "      --ignore-hour-shift\n"
    "        two files of equal size whose times differ by exactly one hour (within the\n"
    "        dead band) count as the same, as after a daylight-saving change on a FAT or\n"
    "        exFAT disk; a real edit of the same size exactly one hour later is then not\n"
    "        seen. Adds to a setting file's \".Ignore_Hour_Shift = ON ;\" line (default: off)\n"
    "      --keep-replaced\n"
    "        a backup keeps the previous version of each destination file it replaces, at\n"
    "        DEST/.qlmr-replaced/YYYY-MM-DD_HHMMSS/PATH (the run's start, local time); a\n"
    "        file whose old version cannot be kept is not replaced. That folder is never\n"
    "        listed, compared, copied into or deleted. As \".Keep_Replaced = ON ;\"\n"
    "      --keep-replaced-days=N\n"
    "        run folders there older than N days are removed when a backup keeps versions\n"
    "        (default 30; 0 keeps them for good); as \".Keep_Replaced_Days = N ;\"\n"
    "      --xattrs-acls\n"
    "        a copy takes the source's extended attributes (user.*; run as root also\n"
    "        security.* and trusted.*, which are otherwise left out) and its POSIX ACLs\n"
    "        along, a new folder its default ACL too. A destination that refuses them gets\n"
    "        one warning line a run; the copies still count as done. A change of attributes\n"
    "        or ACLs alone is not a difference: check does not report it, and it reaches the\n"
    "        destination when the file is next copied. As \".Keep_Xattrs_Acls = ON ;\"\n"
    "        (default: off)\n"
    "      --exclude=PATTERN\n"
    "        leave out what PATTERN matches, on both sides: not listed, compared, copied or\n"
    "        deleted (repeatable). A pattern without '/' matches a name at any depth (*.tmp,\n"
    "        node_modules); one with '/' at its start or inside matches the path below the\n"
    "        root (/build, docs/*.pdf); '**' matches any number of folders; a trailing '/'\n"
    "        matches folders only; '*', '?' and [...] never match '/'; '\\' escapes;\n"
    "        !PATTERN includes again (not below an excluded folder). Letter case as the case\n"
    "        rule. Added after a setting file's \".Exclude [PATTERN];\" lines\n"
    "      --exclude-from=FILE\n"
    "        the patterns of FILE, one a line (# comments and empty lines are ignored), as\n"
    "        many --exclude options\n"
    "\n"
    "Other options:\n"
    "      --progress\n"
    "        show a progress line on stderr (files and bytes done of the total, percentage,\n"
    "        rate, time left, the file being copied), even when stderr is not a terminal\n"
    "        (default: only on a terminal, and not with --quiet or --json)\n"
    "      --no-progress\n"
    "        never show the progress line\n"
    "      --backup\n"
    "        with FILE.qlmr: back up, whatever its automatic-backup line says\n"
    "      --notify\n"
    "        at the end, a desktop notification with the result (copied, failed, time)\n"
    "        and, when something failed, the log file; nothing when no session bus is there\n"
    "        (none is started for it)\n"
    "      --break-lock\n"
    "        a backup onto a remote takes over the lock another run left at its root\n"
    "        (.qlmr-lock.HOST.PID), even while that run may still live\n"
    "  -h, --help\n"
    "        show this text\n"
    "  -V, --version\n"
    "        show the program's version\n"
    "\n"
    "Usage errors:\n"
    "  An unknown option, a missing or bad value, or the wrong operands: one line saying\n"
    "  what, then \"Try 'quillmere-cli --help' for more.\", on stderr; exit status 2.\n"
    "\n"
    "Names in the output:\n"
    "  In log lines, difference lines and JSON, a name is written so that every name reads\n"
    "  one way only: a backslash as \\\\, a line break as \\n, every other control byte and\n"
    "  each byte that is not UTF-8 as \\xNN (also the bytes of C1 controls and U+2028/9).\n"
    "  Run errors go to stderr; log lines to stdout.\n"
    "\n"
    "One run per destination:\n"
    "  A backup or a deletion locks the destination folder (flock) for its whole run; another\n"
    "  run into it on this machine (a window or quillmere-cli) could not start (2). The lock\n"
    "  does not stop other machines writing the same network share. Where the file system\n"
    "  cannot lock, the run goes on with a warning line.\n"
    "\n"
    "Time precision:\n"
    "  Each side keeps times with its own precision (FAT 2 s, exFAT 10 ms or 1 s, ext4 1 ns).\n"
    "  Files of equal size are compared within the dead band or, where it is wider, the\n"
    "  coarser precision of the two sides; the log names a precision coarser than 1 ms.\n"
    "  The source's comes from its file-system type or the times of its entries; a backup\n"
    "  measures the destination's with a hidden probe file, a check uses what the last\n"
    "  backup found or the type. A source time later than the destination can store (ext4:\n"
    "  2446-05-10) counts as the same as the clamped copy.\n"
    "\n"
    "Log files:\n"
    "  Each run also writes its whole log to\n"
    "  $XDG_STATE_HOME/quillmere/logs/YYYYMMDD-HHMMSS-PID.log (default\n"
    "  ~/.local/state/quillmere/logs); the newest 50 files, at most 200 MiB, are kept. A run\n"
    "  that writes nothing (a usage error, an unreadable setting file) leaves no file.\n"
    "\n"
    "Catalogue:\n"
    "  A backup records each file it copies (path, size, time, source device and inode,\n"
    "  XXH3-128 hash of the bytes as copied) and the run itself in DEST/.qlmr/catalog.sqlite,\n"
    "  or, where the destination is not a local file system mounted writable, in\n"
    "  $XDG_STATE_HOME/quillmere/catalogs/KEY.sqlite (one line says so). Rows of files no\n"
    "  longer at the destination are marked gone. A file moved or renamed at the source\n"
    "  whose recorded copy is still at the destination is made from that copy by a reflink\n"
    "  where the file system can (btrfs, xfs), with a line naming it. .qlmr and\n"
    "  .qlmr-replaced are reserved at the destination root: a source entry of either name\n"
    "  at the source root is not copied (one line, counted: exit 1).\n"
    "\n"
    "Runs in progress:\n"
    "  A run keeps a small status file in $XDG_STATE_HOME/quillmere/runs while it goes on\n"
    "  (its folders, progress and log file): \"schedules\" shows it and, for a schedule,\n"
    "  how its last run ended; a check, or the window, opening a destination that a run\n"
    "  holds says so in one line.\n";

// A usage error: what is wrong and where to read more, never the whole help.
int Usage_Error(const std::string& msg)
{
    std::fprintf(stderr, "quillmere-cli: %s\nTry 'quillmere-cli --help' for more.\n", msg.c_str());
    return 2;
}

// Values of the long options without a short form.
enum {
    opt_Json = 256,
    opt_Break_Lock,
    opt_Dead_Band,
    opt_Case_Sensitive,
    opt_Ignore_Hour_Shift,
    opt_Keep_Replaced,
    opt_Keep_Replaced_Days,
    opt_Xattrs_Acls,
    opt_Exclude,
    opt_Exclude_From,
    opt_Progress,
    opt_No_Progress,
    opt_Backup,
    opt_Notify,
    opt_Restore_Only,  // an option of restore given to another command
    opt_Against_Source,
    opt_Record,
    opt_Forget_Missing,
    opt_Nice,
};

const struct option k_Options[] = {
    {"dry-run", no_argument, nullptr, 'n'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"json", no_argument, nullptr, opt_Json},
    {"dead-band", required_argument, nullptr, opt_Dead_Band},
    {"case-sensitive", no_argument, nullptr, opt_Case_Sensitive},
    {"ignore-hour-shift", no_argument, nullptr, opt_Ignore_Hour_Shift},
    {"keep-replaced", no_argument, nullptr, opt_Keep_Replaced},
    {"keep-replaced-days", required_argument, nullptr, opt_Keep_Replaced_Days},
    {"xattrs-acls", no_argument, nullptr, opt_Xattrs_Acls},
    {"exclude", required_argument, nullptr, opt_Exclude},
    {"exclude-from", required_argument, nullptr, opt_Exclude_From},
    {"progress", no_argument, nullptr, opt_Progress},
    {"no-progress", no_argument, nullptr, opt_No_Progress},
    {"backup", no_argument, nullptr, opt_Backup},
    {"notify", no_argument, nullptr, opt_Notify},
    {"to", required_argument, nullptr, opt_Restore_Only},
    {"overwrite-newer", no_argument, nullptr, opt_Restore_Only},
    {"in-place", no_argument, nullptr, opt_Restore_Only},
    {"copy-threads", required_argument, nullptr, opt_Restore_Only},
    {"against-source", no_argument, nullptr, opt_Against_Source},
    {"record", no_argument, nullptr, opt_Record},
    {"forget-missing", no_argument, nullptr, opt_Forget_Missing},
    {"nice", no_argument, nullptr, opt_Nice},
    {"break-lock", no_argument, nullptr, opt_Break_Lock},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The option as the user wrote it, for a message: "--name" (without "=VALUE") or "-x".
std::string Option_Named(const char* arg, int opt)
{
    if (opt > 0 && opt < 256) return std::string("-") + (char)opt;
    for (const option* o = k_Options; o->name; ++o)
        if (o->val == opt) return std::string("--") + o->name;
    std::string a = arg ? arg : "";
    const size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) a.resize(eq);
    return a;
}

// How many long options start with what was written ("--ex": --exclude and --exclude-from).
int Prefix_Matches(const std::string& written)
{
    if (written.compare(0, 2, "--") != 0 || written.size() < 3) return 0;
    const std::string part = written.substr(2);
    int n = 0;
    for (const option* o = k_Options; o->name; ++o) n += std::strncmp(o->name, part.c_str(), part.size()) == 0;
    return n;
}

// A whole number in [0, max], or -1.
long Number_Arg(const char* text, long max)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || errno != 0 || v < 0 || v > max) return -1;
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    Limit_Malloc_Arenas();
    // restore and versions have options of their own (--version takes a run there).
    if (const int rc = Restore_Cli_Main(argc, argv, k_Usage); rc >= 0) return rc;
    // The comparison options, as a schedule passes them on to its runs.
    std::vector<std::string> pass_opts;
    Pair_OPTIONS options;
    int progress = Cli_PROGRESS::k_Auto;
    Verify_OPTIONS verify;
    bool verify_opts = false;
    bool force_backup = false, notify = false, dry_run = false, quiet = false, verbose = false, json = false;
    // --exclude patterns and --exclude-from files, in their order.
    std::vector<std::pair<bool, std::string>> excludes;
    // Our own messages: getopt's would differ from the rest.
    opterr = 0;
    for (;;) {
        const int before = optind;
        const int c = getopt_long(argc, argv, ":nqvhV", k_Options, nullptr);
        if (c == -1) break;
        // The word getopt looked at (a cluster of short options moves optind only at its end).
        const char* word = argv[optind > before ? optind - 1 : before];
        switch (c) {
        case 'h': std::fputs(k_Usage, stdout); return 0;
        case 'V': std::fputs("quillmere-cli " QLMR_VERSION "\n", stdout); return 0;
        case 'n': dry_run = true; break;
        case 'q': quiet = true; break;
        case 'v': verbose = true; break;
        case opt_Json: json = true; break;
        case opt_Progress: progress = Cli_PROGRESS::k_On; break;
        case opt_No_Progress: progress = Cli_PROGRESS::k_Off; break;
        case opt_Backup: force_backup = true; break;
        case opt_Notify: notify = true; break;
        case opt_Against_Source: verify.m_Against_Source = verify_opts = true; break;
        case opt_Record: verify.m_Record = verify_opts = true; break;
        case opt_Forget_Missing: verify.m_Forget_Missing = verify_opts = true; break;
        case opt_Nice: verify.m_Nice = verify_opts = true; break;
        case opt_Break_Lock: g_Break_Remote_Lock = true; break;
        case opt_Case_Sensitive:
            g_Case_Sensitive = 1;
            pass_opts.push_back("--case-sensitive");
            break;
        case opt_Ignore_Hour_Shift:
            options.m_Ignore_Hour_Shift = true;
            pass_opts.push_back("--ignore-hour-shift");
            break;
        case opt_Keep_Replaced:
            options.m_Keep_Replaced = true;
            pass_opts.push_back("--keep-replaced");
            break;
        case opt_Xattrs_Acls:
            options.m_Keep_Xattrs_Acls = true;
            pass_opts.push_back("--xattrs-acls");
            break;
        case opt_Keep_Replaced_Days: {
            const long v = Number_Arg(optarg, 100000);
            if (v < 0) return Usage_Error("--keep-replaced-days needs a number of days");
            options.m_Keep_Replaced_Days = (int)v;
            pass_opts.insert(pass_opts.end(), {"--keep-replaced-days", std::to_string(v)});
            break;
        }
        case opt_Dead_Band: {
            const long v = Number_Arg(optarg, 1000000);
            if (v < 0) return Usage_Error("--dead-band needs a number of seconds");
            g_DeadBand_Sec = (int)v;
            pass_opts.insert(pass_opts.end(), {"--dead-band", std::to_string(v)});
            break;
        }
        case opt_Exclude:
            if (!*optarg) return Usage_Error("--exclude needs a pattern");
            excludes.push_back({false, optarg});
            break;
        case opt_Exclude_From:
            if (!*optarg) return Usage_Error("--exclude-from needs a file");
            excludes.push_back({true, optarg});
            break;
        case opt_Restore_Only: return Usage_Error("option '" + Option_Named(word, 0) + "' goes with restore");
        case ':':
            return Usage_Error("option '" + Option_Named(word, optopt) + "' needs a value");
        default:
            // An option that takes no value given one ("--backup=x") comes with its value in
            // optopt; anything else is unknown.
            if (optopt >= 256) return Usage_Error("option '" + Option_Named(word, optopt) + "' takes no value");
            if (Prefix_Matches(Option_Named(word, 0)) > 1)
                return Usage_Error("option '" + Option_Named(word, 0) + "' is ambiguous");
            return Usage_Error("unknown option '" + Option_Named(word, optopt) + "'");
        }
    }
    std::vector<std::string> args(argv + optind, argv + argc);
    std::string verb = args.empty() ? std::string() : args[0];
    const bool command = verb == "check" || verb == "backup";
    const bool schedule_verb = verb == "schedule" || verb == "unschedule" || verb == "schedules";
    if (verb == "schedule" && args.size() != 3) return Usage_Error("schedule needs a setting file and a time");
    if (verb == "unschedule" && args.size() != 2) return Usage_Error("unschedule needs a setting file");
    if (verb == "schedules" && args.size() != 1) return Usage_Error("schedules takes no arguments");
    if (args.empty()) return Usage_Error("expected a command and two folders, or one setting file");
    if (verb == "verify" && args.size() != 2 && args.size() != 3)
        return Usage_Error("verify needs a setting file, or a source and a destination folder");
    if (verb == "history" && args.size() != 2) return Usage_Error("history needs a setting file or a destination folder");
    if (verify_opts && verb != "verify")
        return Usage_Error("--against-source, --record, --forget-missing and --nice go with verify");
    if (verb == "history" && (dry_run || quiet || verbose || force_backup || notify))
        return Usage_Error("history takes --json only");
    if (verb == "verify" && (dry_run || force_backup)) return Usage_Error("--dry-run and --backup do not go with verify");
    if (verb == "verify" || verb == "history") {
        // Checked above; the rest of the checks are for the other commands.
    } else if (!schedule_verb && (command ? args.size() != 3 : args.size() != 1))
        return Usage_Error("expected a command and two folders, or one setting file");
    if (force_backup && (command || schedule_verb)) return Usage_Error("--backup goes with a setting file");
    if (schedule_verb && (dry_run || json || quiet || verbose))
        return Usage_Error("--dry-run, --json, --quiet and --verbose go with a run, not with " + verb);
    if (force_backup && dry_run) return Usage_Error("--backup and --dry-run exclude each other");
    // A dry run of a backup is the check: what it would copy, and the check's exit status.
    if (dry_run && verb == "backup") verb = "check";

    wxApp::SetInstance(new wxAppConsole());
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fprintf(stderr, "quillmere-cli: cannot initialise\n");
        return 2;
    }
    Init_FileName_Conv();
    {
        std::vector<std::string> patterns;
        for (const auto& x : excludes) {
            if (!x.first) {
                patterns.push_back(x.second);
                pass_opts.insert(pass_opts.end(), {"--exclude", x.second});
                continue;
            }
            wxString error;
            if (!Read_Exclude_File(From_FS(x.second), &patterns, &error))
                return Usage_Error(("--exclude-from " + x.second + ": " + To_FS(error)).c_str());
            // A scheduled run starts elsewhere: the file by its absolute path.
            std::string abs = x.second;
            if (abs[0] != '/') {
                char cwd[PATH_MAX];
                if (::getcwd(cwd, sizeof cwd)) abs = std::string(cwd) + "/" + abs;
            }
            pass_opts.insert(pass_opts.end(), {"--exclude-from", abs});
        }
        Exclude_RULES check;
        wxString error;
        if (!patterns.empty() && !check.Compile(patterns, g_Case_Sensitive != 0, &error))
            return Usage_Error(("--exclude: " + To_FS(error)).c_str());
        for (const std::string& p : patterns) options.m_Excludes.push_back(From_FS(p));
    }
    if (verb == "schedule") return Schedule_Command(args[1], args[2], pass_opts, stdout, stderr);
    if (verb == "unschedule") return Unschedule_Command(args[1], stdout, stderr);
    if (verb == "schedules") return List_Schedules_Command(stdout, stderr);
    if (verb == "history") return History_Command(args[1], json, stdout, stderr);
    // Idle I/O for this thread and every thread started from it.
    if (verify.m_Nice) Set_Idle_Priority();
    Raise_Open_File_Limit();
    Install_Stop_Signals();
    Cli_DRIVER driver;
    // Quiet or JSON output: no progress line unless asked for.
    driver.Set_Progress(progress == Cli_PROGRESS::k_Auto && (quiet || json) ? Cli_PROGRESS::k_Off : progress);
    driver.Set_Force_Backup(force_backup);
    driver.Set_Dry_Run(dry_run);
    driver.Set_Quiet(quiet);
    driver.Set_Json(json);
    driver.Set_Status_Folder(Run_Status_Folder());
    driver.m_Holder.m_Pair.Set_Command_Line(options);
    driver.Open_Log_File(Run_Log_Folder());
    int rc;
    if (verb == "verify") {
        rc = args.size() == 2 ? driver.Run_Verify_Setting_File(From_FS(args[1]), verify)
                              : driver.Run_Verify(From_FS(args[1]), From_FS(args[2]), verify);
    } else if (!command) {
        rc = driver.Run_Setting_File(From_FS(args[0]));
    } else {
        const wxString src = From_FS(args[1]), dst = From_FS(args[2]);
        rc = verb == "check" ? driver.Run_Check(src, dst) : driver.Run_Backup(src, dst);
    }
    // Stopped by a signal: end by it, without waiting any longer for a job that is stuck.
    driver.Finish();
    End_Shared_Rclone();  // the remote-control server of a remote side, ended by its pid
    driver.End_Status(rc);
    driver.Json_Summary(rc);
    if (verbose) {
        const wxString& log = driver.Log_File_Path();
        std::fprintf(stderr, "quillmere-cli: exit status %d; log file: %s\n", rc,
                     log.empty() ? "(none)" : (const char*)log.utf8_str());
    }
    if (notify) driver.Notify_End(rc, verb == "backup");
    if (const int sig = Stop_Signal_Caught()) Die_By_Signal(sig);
    return rc;
}
