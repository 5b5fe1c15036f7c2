/*
 * Turns a job's progress snapshot into one line of text, and works out from the stream descriptors
 * whether that line is shown and whether it shares a terminal with the log.
 */
#include "cli/cli_progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include "jobs/job_progress.h"

wxString Cli_Progress_Text(const Progress_SNAPSHOT& s)
{
    wxString text = Progress_Text(s);
    const wxString current = Progress_Current_Text(s);
    if (!current.empty()) text += wxT("  ") + current;
    // One line whatever a name holds.
    text.Replace(wxT("\n"), wxT(" "));
    text.Replace(wxT("\r"), wxT(" "));
    return text;
}

void Cli_PROGRESS::Init_Streams(int err_fd, int out_fd, int mode)
{
    const bool terminal = isatty(err_fd) == 1;
    struct stat e, o;
    // Equal device and inode numbers mean the same terminal; a failed fstat counts as not shared.
    const bool shares = terminal && isatty(out_fd) == 1 && fstat(err_fd, &e) == 0 && fstat(out_fd, &o) == 0 &&
                        e.st_dev == o.st_dev && e.st_ino == o.st_ino && e.st_rdev == o.st_rdev;
    // A descriptor of -1 stands for no line: k_Auto with stderr sent to a file gives -1, while
    // k_On still passes err_fd.
    Init(mode == k_On || (mode == k_Auto && terminal) ? err_fd : -1, terminal, shares);
}
